#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A small picture of one cycle of an LFO shape (one of tarnwick::LfoShape), started at the
// LFO's phase. The random shapes have no one cycle: they are drawn as a few held steps or a
// smooth line through a few random levels, the same levels every time.
class LfoShapeView : public juce::Component
{
public:
    LfoShapeView();

    void setShape (int shape, float phaseDegrees);
    int getShape() const noexcept    { return shape; }

    void setColour (juce::Colour);

    // The shape's value, -1 … +1, at `position` cycles into the picture (0 … 1), as drawn.
    static float valueAt (int shape, double position) noexcept;

    void paint (juce::Graphics&) override;

private:
    int shape = 0;
    float phase = 0.0f;
    juce::Colour colour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LfoShapeView)
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's drawing style: the framework's dark scheme with the product's own knobs and
// text-button backgrounds. The custom components draw themselves and do not depend on it.
class SynthLookAndFeel : public juce::LookAndFeel_V4
{
public:
    SynthLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    // Where a knob's round face sits in the area the slider gives its knob.
    static juce::Rectangle<float> knobFace (juce::Rectangle<int> area) noexcept;
};

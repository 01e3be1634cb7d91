#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// One step of the sequencer row. It shows the state the editor pushes in and reports clicks
// through the framework button's onClick; it never reads the pattern itself.
class SequencerStepButton : public juce::Button
{
public:
    explicit SequencerStepButton (int stepIndex);

    void setStepState (bool isActive, bool isSelected, bool isPlaying, bool hasLocks, bool isInPattern,
                       int rootNote, int noteCount);

    // Short marks for a step that plays its own way: "?" a condition, "x3" ratchets, "+5" or
    // "-2" an offset in 24ths of a step; empty for a plain step.
    void setTrigMarks (const juce::String& marks);

    // What the button says about its step, in words, for assistive technology.
    juce::String getStateDescription() const;

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    // The framework asks for this only once the component sits in a window; it is not
    // private so that a subclass, or a test without a display, can reach the handler too.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    juce::String getNoteLabel() const;

    const int stepIndex;
    int rootNote = 36;
    int noteCount = 0;
    bool isActive = false;
    bool isSelected = false;
    bool isPlaying = false;
    bool hasLocks = false;
    bool isInPattern = true;
    juce::String trigMarks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerStepButton)
};

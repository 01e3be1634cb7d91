#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The pattern length as a caption and a row of 16 lamps; a click on lamp i asks for length i + 1.
class PatternLengthSelector : public juce::Component,
                              public juce::SettableTooltipClient
{
public:
    PatternLengthSelector();

    void setLength (int newLength);
    int getLength() const noexcept    { return length; }

    std::function<void (int)> onLengthSelected;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

protected:
    // The framework asks for this only once the component sits in a window; it is not
    // private so that a subclass, or a test without a display, can reach the handler too.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    juce::Rectangle<float> getLampArea() const noexcept;
    void selectLength (int newLength);

    int length = 16;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PatternLengthSelector)
};

#pragma once

#include "components/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The look of the small buttons and value bars in the panels' title rows, the chord panel and
// the transport row: dark, lit in an accent when on, never taking the keyboard's focus.
namespace tarnwick::titleRow
{
    inline void styleButton (juce::TextButton& button, juce::Colour on = palette::accentTeal)
    {
        button.setColour (juce::TextButton::buttonColourId, palette::backgroundDark);
        button.setColour (juce::TextButton::buttonOnColourId, on);
        button.setColour (juce::TextButton::textColourOffId, palette::textBright);
        button.setColour (juce::TextButton::textColourOnId, palette::backgroundDeep);
        button.setWantsKeyboardFocus (false);
    }

    // A value dragged up or down, its text on a bar that fills with the value.
    inline void styleValueBar (juce::Slider& slider, const juce::String& title, const char* tooltipUtf8)
    {
        slider.setSliderStyle (juce::Slider::LinearBar);
        slider.setTextBoxStyle (juce::Slider::TextBoxLeft, true, 0, 0);
        slider.setColour (juce::Slider::backgroundColourId, palette::backgroundDark);
        slider.setColour (juce::Slider::trackColourId, palette::accentOrange.withAlpha ((juce::uint8) 0x70));
        slider.setColour (juce::Slider::textBoxTextColourId, palette::textBright);
        slider.setColour (juce::Slider::textBoxOutlineColourId, palette::outlineGrey);
        slider.setTitle (title);
        slider.setTooltip (juce::String::fromUTF8 (tooltipUtf8));
        slider.setWantsKeyboardFocus (false);
    }
}

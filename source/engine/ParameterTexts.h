#pragma once

#include <juce_core/juce_core.h>

// How a parameter's value reads, in the window and in a host's own controls: with its unit and
// as many decimals as matter; and a text typed into a host's field, read back.
namespace tarnwick
{
    juce::String parameterValueText (const juce::String& parameterId, double value);

    // A number with or without its unit ("2.5 kHz", "2500", "1.2 s", "35 %"); the unit the
    // text names is the one taken, so "1.2 s" is 1200 for a time kept in milliseconds.
    double parameterValueFromText (const juce::String& parameterId, const juce::String& text);
}

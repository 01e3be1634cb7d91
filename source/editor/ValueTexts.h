#pragma once

#include <juce_core/juce_core.h>

// The short texts the knobs and value boxes show under or beside themselves. The boxes are
// read-only, so these only ever format; nothing parses the texts back.
namespace tarnwick
{
    // The knob text for a parameter's real (denormalised) value, with its unit.
    juce::String formatKnobValue (const juce::String& parameterId, double value);

    juce::String formatNoteBoxValue (double note);
    juce::String formatBpmBoxValue (double bpm);
    juce::String formatGateBoxValue (double gate);
}

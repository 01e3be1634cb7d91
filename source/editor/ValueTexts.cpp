/*
 * Formats parameter and box values for display, rounding to whole numbers here except where a knob
 * value is passed on to parameterValueText.
 */
#include "editor/ValueTexts.h"
#include "components/NoteNames.h"
#include "engine/ParameterTexts.h"

namespace tarnwick
{
    namespace
    {
        const juce::StringArray& waveNames()
        {
            static const juce::StringArray names { "SAW", "SQUARE", "TRIANGLE", "SINE", "SAMPLE" };
            return names;
        }
    }

    juce::String formatKnobValue (const juce::String& id, double v)
    {
        // Rounding comes before the clamp, so the index stays inside the list: 4.6 rounds to 5, is
        // held to 4 and shows SAMPLE.
        if (id == "osc1Wave" || id == "osc2Wave")
            return waveNames()[juce::jlimit (0, waveNames().size() - 1, juce::roundToInt (v))];

        return parameterValueText (id, v);
    }

    juce::String formatNoteBoxValue (double note)
    {
        return "NOTE " + noteName (juce::roundToInt (note));
    }

    juce::String formatBpmBoxValue (double bpm)
    {
        return juce::String (juce::roundToInt (bpm)) + " BPM";
    }

    juce::String formatGateBoxValue (double gate)
    {
        // The gate is a fraction, so 0.5 reads GATE 50%.
        return "GATE " + juce::String (juce::roundToInt (gate * 100.0)) + "%";
    }
}

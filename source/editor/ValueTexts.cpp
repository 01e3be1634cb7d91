#include "editor/ValueTexts.h"
#include "components/NoteNames.h"

#include <initializer_list>

namespace tarnwick
{
    namespace
    {
        bool isOneOf (const juce::String& id, std::initializer_list<const char*> ids)
        {
            for (auto* candidate : ids)
                if (id == candidate)
                    return true;

            return false;
        }

        // The sign is decided on the unrounded value, so 0.3 reads "+0".
        juce::String signedRounded (double value)
        {
            return (value > 0.0 ? "+" : "") + juce::String (juce::roundToInt (value));
        }

        juce::String percent (double value)
        {
            return juce::String (juce::roundToInt (value * 100.0)) + " %";
        }

        const juce::StringArray& waveNames()
        {
            static const juce::StringArray names { "SAW", "SQUARE", "TRIANGLE", "SINE", "SAMPLE" };
            return names;
        }
    }

    juce::String formatKnobValue (const juce::String& id, double v)
    {
        if (isOneOf (id, { "osc1Wave", "osc2Wave" }))
            return waveNames()[juce::jlimit (0, waveNames().size() - 1, juce::roundToInt (v))];

        if (isOneOf (id, { "osc1Tune", "osc2Tune", "filterEnvAmount" }))
            return signedRounded (v) + " st";

        if (id == "osc2Fine")
            return signedRounded (v) + " ct";

        if (isOneOf (id, { "cutoff", "masterCutoff" }))
        {
            // Whether the text switches to kHz is decided before rounding: 999.6 reads 1000 Hz.
            if (v >= 1000.0)
                return juce::String (v / 1000.0, v < 10000.0 ? 1 : 0) + " kHz";

            return juce::String (juce::roundToInt (v)) + " Hz";
        }

        if (isOneOf (id, { "attack", "decay", "release", "filterAttack", "filterDecay", "filterRelease", "glide", "delayTime" }))
        {
            if (v >= 1000.0)
                return juce::String (v / 1000.0, 1) + " s";

            return juce::String (juce::roundToInt (v)) + " ms";
        }

        if (id == "reverbSize")
            return juce::String (v, 1) + " s";

        if (id == "chorusRate")
            return juce::String (v, 2) + " Hz";

        if (isOneOf (id, { "resonance", "masterResonance", "sustain", "filterSustain", "sub", "oscMix",
                           "reverbMix", "reverbDamping", "delaySend", "delayFeedback", "chorusSend", "chorusDepth" }))
            return percent (v);

        if (isOneOf (id, { "drive", "output" }))
            return juce::String (v, 1) + " dB";

        return juce::String (v, 1);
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
        return "GATE " + juce::String (juce::roundToInt (gate * 100.0)) + "%";
    }
}

/*
 * Builds the plugin's full parameter list, one entry after another, in the order a host will
 * number them. Small helpers in the unnamed namespace each make one kind of parameter and hand it
 * to the layout, which then owns it. Float parameters also get their own conversions between value
 * and 0..1, and text functions tied to their ID. The LFO and matrix entries come from loops whose
 * IDs are put together by the two functions at the end. The lists in Modulation.h, MpeZone.h and
 * ParameterLayout.h supply names and limits, so a choice's index is also the index into its list.
 */
#include "engine/ParameterLayout.h"
#include "engine/Modulation.h"
#include "engine/MpeZone.h"
#include "engine/ParameterTexts.h"

namespace tarnwick
{
namespace
{
    using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

    // The framework's skewed conversion works in single precision: about one value in
    // 400 to 1000 of a skewed range, taken to 0..1 and back, lands on a neighbour, and
    // then every restore of a saved state moves it again. The same mapping worked out in
    // double precision gives every value it produces back unchanged, so a state restores
    // to itself.
    juce::NormalisableRange<float> makeRange (float start, float end, float interval, float skew)
    {
        // An unskewed range bypasses exp, log and pow, so its proportion is only scaled and
        // shifted.
        const auto skewed = skew != 1.0f;

        // The three functions are, in order: 0..1 to value, value to 0..1, and value to nearest
        // legal value. The first two must stay exact inverses; change one and the other has to
        // follow. The end must lie above the start, since the second divides by their difference.
        juce::NormalisableRange<float> range {
            start, end,
            [skewed, skew] (float rangeStart, float rangeEnd, float proportion)
            {
                auto p = (double) proportion;

                // Raises p to 1/skew, so a skew below 1 gives the low end more of the knob's
                // travel. For the cutoff, 40 to 12000 at skew 0.28, the middle position gives
                // 0.5^(1/0.28), about 0.084, which is roughly 1046 Hz. Zero is passed over because
                // its logarithm is minus infinity.
                if (skewed && p > 0.0)
                    p = std::exp (std::log (p) / (double) skew);

                // Rounding to float happens once, at the very end; rounding earlier would bring
                // back the drift to a neighbouring value.
                return (float) ((double) rangeStart + ((double) rangeEnd - (double) rangeStart) * p);
            },
            [skewed, skew] (float rangeStart, float rangeEnd, float value)
            {
                // The clamp also keeps pow from seeing a negative base, which with a fractional
                // skew would give NaN.
                const auto p = juce::jlimit (0.0, 1.0, ((double) value - (double) rangeStart) / ((double) rangeEnd - (double) rangeStart));
                return (float) (skewed ? std::pow (p, (double) skew) : p);
            },
            [interval] (float rangeStart, float rangeEnd, float value)
            {
                // Steps are counted from the start of the range, not from zero, and halves go up:
                // -11.5 in -24 to 24 with step 1 is 12.5 steps, floor (13.0) is 13, so -11. An
                // interval of 0 leaves the value continuous.
                if (interval > 0.0f)
                    value = rangeStart + interval * std::floor ((value - rangeStart) / interval + 0.5f);

                // Rounding up can pass the end when the range is not a whole number of steps, so
                // the limits are applied after the step.
                return (value <= rangeStart || rangeEnd <= rangeStart) ? rangeStart : juce::jmin (value, rangeEnd);
            }
        };

        // Kept for what reads them (a slider's step, a host's display); the conversions
        // above already follow them.
        range.interval = interval;
        range.skew = skew;
        return range;
    }

    // The default is given in the parameter's own units, not as 0..1. Both id and name are copied
    // into strings during the call, so the caller's pointers need only last that long.
    void addFloat (Layout& layout, const char* id, const char* name,
                   float start, float end, float interval, float skew,
                   float defaultValue, const juce::String& label = {})
    {
        // A host shows and reads the value as the window does: with its unit, in sensible decimals.
        const juce::String parameterId { id };
        // The text functions live as long as the parameter, so they capture the ID as a String by
        // value; a captured const char* could dangle for the IDs built in the loops below. The
        // host's maximum text length, the unnamed int, is ignored.
        const auto attributes = juce::AudioParameterFloatAttributes()
            .withLabel (label)
            .withStringFromValueFunction ([parameterId] (float value, int) { return parameterValueText (parameterId, value); })
            .withValueFromStringFunction ([parameterId] (const juce::String& text) { return (float) parameterValueFromText (parameterId, text); });

        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id }, name, makeRange (start, end, interval, skew),
                                                                 defaultValue, attributes));
    }

    // A range even in octaves: the same step of the knob doubles the value anywhere. Worked
    // out in double precision, so that a value read back gives itself.
    juce::NormalisableRange<float> makeOctaveRange (float start, float end)
    {
        // The start must be above zero, because both conversions divide by it. From 0.01 to 50 the
        // ratio is 5000, about 12.3 octaves, so the middle of the knob is 0.01 * sqrt (5000),
        // about 0.71 Hz, and the default 5 Hz sits near 0.73.
        juce::NormalisableRange<float> range {
            start, end,
            [] (float rangeStart, float rangeEnd, float proportion)
            {
                const auto p = juce::jlimit (0.0, 1.0, (double) proportion);
                return (float) ((double) rangeStart * std::pow ((double) rangeEnd / (double) rangeStart, p));
            },
            [] (float rangeStart, float rangeEnd, float value)
            {
                // Clamping first keeps the logarithm's argument at 1 or more, so the result stays
                // within 0..1 even for a value of zero or below.
                const auto v = juce::jlimit ((double) rangeStart, (double) rangeEnd, (double) value);
                return (float) (std::log (v / (double) rangeStart) / std::log ((double) rangeEnd / (double) rangeStart));
            },
            [] (float rangeStart, float rangeEnd, float value)
            {
                // NaN would pass straight through jlimit, as its comparisons are all false, so
                // anything not finite becomes the start, infinity included. There is no step to
                // snap to.
                return std::isfinite (value) ? juce::jlimit (rangeStart, rangeEnd, value) : rangeStart;
            }
        };

        // Interval and skew keep their defaults, so whatever reads those fields sees a continuous,
        // unskewed range; the curve is in the functions alone.
        return range;
    }

    // The parameter's value is an index into the choices, so reordering a list changes what a
    // stored index means. Without a defaultIndex the first entry is the default, which is "None",
    // "Off" or "Free" in the lists that have one.
    void addChoice (Layout& layout, const juce::String& id, const juce::String& name, juce::StringArray choices, int defaultIndex = 0)
    {
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id }, name, std::move (choices), defaultIndex));
    }

    // The size is deduced from the array, so a list can grow without a change here. fromUTF8 is
    // used since String's plain const char* constructor expects ASCII.
    template <size_t size>
    juce::StringArray choiceNames (const std::array<const char*, size>& names)
    {
        juce::StringArray result;

        for (auto* name : names)
            result.add (juce::String::fromUTF8 (name));

        return result;
    }

    // Both oscillators share this one list, so a wave index means the same for either.
    void addWave (Layout& layout, const char* id, const char* name, int defaultIndex)
    {
        layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id }, name,
                                                                  juce::StringArray { "Saw", "Square", "Triangle", "Sine", "Sample" },
                                                                  defaultIndex));
    }
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    Layout layout;

    // These first 32 entries must keep the order of lockParameterIds and the Slot enum: an entry's
    // position here is its lock slot. Inserting, removing or swapping one would make step locks
    // act on the wrong parameter.
    addWave  (layout, "osc1Wave", "Oscillator 1 Wave", 0);
    addFloat (layout, "osc1Tune", "Oscillator 1 Tune", -24.0f, 24.0f, 1.0f, 1.0f, 0.0f, "st");
    addWave  (layout, "osc2Wave", "Oscillator 2 Wave", 1);
    addFloat (layout, "osc2Tune", "Oscillator 2 Tune", -24.0f, 24.0f, 1.0f, 1.0f, -12.0f, "st");
    addFloat (layout, "osc2Fine", "Oscillator 2 Fine", -50.0f, 50.0f, 1.0f, 1.0f, 4.0f, "ct");
    addFloat (layout, "oscMix", "Oscillator Mix", 0.0f, 1.0f, 0.0f, 1.0f, 0.35f);
    addFloat (layout, "cutoff", "Cutoff", 40.0f, 12000.0f, 0.0f, 0.28f, 650.0f, "Hz");
    addFloat (layout, "resonance", "Resonance", 0.0f, 1.0f, 0.0f, 1.0f, 0.28f);
    addFloat (layout, "filterEnvAmount", "Filter Envelope Amount", -72.0f, 72.0f, 1.0f, 1.0f, 24.0f, "st");
    addFloat (layout, "filterAttack", "Filter Envelope Attack", 1.0f, 2000.0f, 0.0f, 0.3f, 5.0f, "ms");
    addFloat (layout, "filterDecay", "Filter Envelope Decay", 1.0f, 5000.0f, 0.0f, 0.3f, 320.0f, "ms");
    addFloat (layout, "filterSustain", "Filter Envelope Sustain", 0.0f, 1.0f, 0.0f, 1.0f, 0.18f);
    addFloat (layout, "filterRelease", "Filter Envelope Release", 1.0f, 5000.0f, 0.0f, 0.3f, 260.0f, "ms");
    addFloat (layout, "attack", "Attack", 1.0f, 500.0f, 0.0f, 0.35f, 5.0f, "ms");
    addFloat (layout, "decay", "Decay", 1.0f, 2000.0f, 0.0f, 0.3f, 180.0f, "ms");
    addFloat (layout, "sustain", "Sustain", 0.0f, 1.0f, 0.0f, 1.0f, 0.35f);
    addFloat (layout, "release", "Release", 1.0f, 2000.0f, 0.0f, 0.3f, 120.0f, "ms");
    addFloat (layout, "glide", "Glide", 0.0f, 500.0f, 0.1f, 0.5f, 45.0f, "ms");
    addFloat (layout, "sub", "Sub", 0.0f, 1.0f, 0.0f, 1.0f, 0.3f);
    addFloat (layout, "drive", "Drive", 0.0f, 24.0f, 0.1f, 1.0f, 7.0f, "dB");
    addFloat (layout, "output", "Output", -24.0f, 6.0f, 0.1f, 1.0f, -6.0f, "dB");
    addFloat (layout, "masterCutoff", "Master Filter Cutoff", 40.0f, 20000.0f, 0.0f, 0.28f, 16000.0f, "Hz");
    addFloat (layout, "masterResonance", "Master Filter Resonance", 0.0f, 1.0f, 0.0f, 1.0f, 0.05f);
    addFloat (layout, "reverbMix", "Reverb Send", 0.0f, 1.0f, 0.0f, 1.0f, 0.18f);
    addFloat (layout, "reverbSize", "Reverb Time", 0.5f, 20.0f, 0.1f, 0.45f, 4.5f, "s");
    addFloat (layout, "reverbDamping", "Reverb Damping", 0.0f, 1.0f, 0.0f, 1.0f, 0.5f);
    addFloat (layout, "delaySend", "Delay Send", 0.0f, 1.0f, 0.0f, 1.0f, 0.18f);
    addFloat (layout, "delayTime", "Delay Time", 20.0f, 1000.0f, 1.0f, 0.45f, 280.0f, "ms");
    addFloat (layout, "delayFeedback", "Delay Feedback", 0.0f, 0.92f, 0.01f, 1.0f, 0.38f);
    addFloat (layout, "chorusSend", "Chorus Send", 0.0f, 1.0f, 0.0f, 1.0f, 0.12f);
    addFloat (layout, "chorusRate", "Chorus Rate", 0.05f, 8.0f, 0.01f, 0.45f, 0.65f, "Hz");
    addFloat (layout, "chorusDepth", "Chorus Depth", 0.0f, 1.0f, 0.0f, 1.0f, 0.42f);

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { SequencerParameterIds::run }, "Sequencer Run", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { SequencerParameterIds::sync }, "Host Sync", false));
    addFloat (layout, SequencerParameterIds::bpm, "Sequencer BPM", 40.0f, 240.0f, 1.0f, 1.0f, 120.0f, "BPM");
    addFloat (layout, SequencerParameterIds::gate, "Sequencer Gate", 0.05f, 0.95f, 0.01f, 1.0f, 0.65f);
    // An integer parameter holds the count itself, 1 to 16, unlike a choice, which counts from 0.
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { SequencerParameterIds::length }, "Sequencer Length", 1, 16, 16));

    // Appended later; hosts know every parameter by its place, so new ones only ever go last.
    addFloat (layout, SequencerParameterIds::swing, "Sequencer Swing", 50.0f, 80.0f, 0.1f, 1.0f, 50.0f, "%");
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { SequencerParameterIds::fill }, "Sequencer Fill", false));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { SequencerParameterIds::direction }, "Sequencer Direction",
                                                              juce::StringArray { "Forward", "Reverse", "Ping-Pong", "Random" }, 0));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { SequencerParameterIds::pattern }, "Sequencer Pattern", 1, 16, 1));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { oscQualityParameterId }, "Oscillator Quality",
                                                              juce::StringArray { "Classic", "HQ" }, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { voiceMixParameterId }, "Voice Mix",
                                                              juce::StringArray { "Normalised", "Fixed" }, 0));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { midiExpressionParameterId }, "MIDI Expression", true));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { bendRangeParameterId }, "Bend Range", 0, 24, 2,
                                                           juce::AudioParameterIntAttributes().withLabel ("st")));

    // The LFOs, then the matrix.
    for (int lfo = 1; lfo <= numLfos; ++lfo)
    {
        // Each LFO adds seven entries in a row. Raising numLfos would therefore push every matrix
        // entry, and all that follow, seven places down for each LFO added.
        const auto id = [lfo] (const char* field) { return lfoParameterId (lfo, field); };
        const auto name = "LFO " + juce::String (lfo) + " ";
        juce::StringArray divisions;

        // Names are taken in table order, so the Sync index reads lfoSyncDivisions directly; index
        // 0, "Free", has 0 quarters and leaves the rate in hertz.
        for (const auto& division : lfoSyncDivisions)
            divisions.add (division.name);

        addChoice (layout, id ("Shape"), name + "Shape", choiceNames (lfoShapeNames));
        // Built by hand because addFloat applies makeRange, while the rate needs the octave range.
        // Each text function captures its own copy of the finished ID.
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { id ("Rate") }, name + "Rate", makeOctaveRange (0.01f, 50.0f), 5.0f,
            juce::AudioParameterFloatAttributes().withLabel ("Hz")
                .withStringFromValueFunction ([rate = id ("Rate")] (float value, int) { return parameterValueText (rate, value); })
                .withValueFromStringFunction ([rate = id ("Rate")] (const juce::String& text) { return (float) parameterValueFromText (rate, text); })));
        addChoice (layout, id ("Sync"), name + "Sync", divisions);
        addChoice (layout, id ("Mode"), name + "Mode", choiceNames (lfoModeNames));
        // The temporary strings behind toRawUTF8 live until the end of this statement, which is
        // long enough because addFloat copies them.
        addFloat (layout, id ("Phase").toRawUTF8(), (name + "Phase").toRawUTF8(), 0.0f, 360.0f, 1.0f, 1.0f, 0.0f, juce::String::fromUTF8 ("\xc2\xb0"));
        addFloat (layout, id ("Delay").toRawUTF8(), (name + "Delay").toRawUTF8(), 0.0f, 5000.0f, 1.0f, 0.4f, 0.0f, "ms");
        addFloat (layout, id ("Fade").toRawUTF8(), (name + "Fade").toRawUTF8(), 0.0f, 5000.0f, 1.0f, 0.4f, 0.0f, "ms");
    }

    for (int slot = 1; slot <= numModulationSlots; ++slot)
    {
        // Each slot adds four entries, so a higher numModulationSlots would move the key, scale,
        // transpose and MPE entries below.
        const auto id = [slot] (const char* field) { return modulationParameterId (slot, field); };
        const auto name = "Mod " + juce::String (slot) + " ";

        addChoice (layout, id ("Source"), name + "Source", choiceNames (modulationSourceNames));
        addChoice (layout, id ("Destination"), name + "Destination", choiceNames (modulationDestinationNames));
        // With the default amount of 0 a slot stays out of use, whatever its source and
        // destination. A negative amount turns the modulation round.
        addFloat (layout, id ("Amount").toRawUTF8(), (name + "Amount").toRawUTF8(), -1.0f, 1.0f, 0.0f, 1.0f, 0.0f);
        // Via picks from the same list as Source, so index 0 is "None" here too.
        addChoice (layout, id ("Via"), name + "Via", choiceNames (modulationSourceNames));
    }

    addChoice (layout, SequencerParameterIds::key, "Sequencer Key", choiceNames (sequencerKeyNames));
    addChoice (layout, SequencerParameterIds::scale, "Sequencer Scale", choiceNames (sequencerScaleNames));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { SequencerParameterIds::transpose }, "Sequencer Transpose",
                                                           -maxSequencerTranspose, maxSequencerTranspose, 0,
                                                           juce::AudioParameterIntAttributes().withLabel ("st")));

    addChoice (layout, mpeModeParameterId, "MPE Mode", choiceNames (mpeModeNames));
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { mpeBendRangeParameterId }, "MPE Bend Range",
                                                           0, maxMpeBendRange, defaultMpeBendRange,
                                                           juce::AudioParameterIntAttributes().withLabel ("st")));

    // The layout owns the parameters through unique pointers, so it is moved out to the caller,
    // not copied.
    return layout;
}

// Numbers count from 1 and are not checked: 2 with "Rate" gives "lfo2Rate", while 0 gives an ID
// that no parameter has. The spelling must match lockParameterIds for the shapes and rates.
juce::String lfoParameterId (int lfo, const char* field)
{
    return "lfo" + juce::String (lfo) + field;
}

// Works the same way for the matrix: slot 8 with "Amount" gives "mod8Amount", the last entry of
// lockParameterIds.
juce::String modulationParameterId (int slot, const char* field)
{
    return "mod" + juce::String (slot) + field;
}
}

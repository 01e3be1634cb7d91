/*
 * Holds the processor's parameters to a written table, so a change to an id, name, class, range,
 * default, unit or position makes a test fail. A first test walks the processor's list and the
 * table side by side; the one after it uses the same table to tie the lock slots to places in the
 * list. The rest set values through the parameter id and read back what the processor stores, what
 * it uses when a lock is active, and what text a host shows and accepts. Each test builds its own
 * processor, so they share only the constant table and may run in any order. A deliberate change
 * to the parameter layout therefore needs a matching change to the table, and to the fixed list
 * indices used below.
 */
#include "RenderHelpers.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace
{
    // Selects which JUCE parameter class a row must have, and whether its interval and skew are
    // compared at all.
    enum class Kind { floating, choice, boolean, integer };

    // An aggregate filled by position, so reordering the fields would reassign the numbers in the
    // rows, often without a compile error because five neighbours are floats.
    struct ParameterCase
    {
        // Serves as the expected id, as the lookup key for the stored value and as the trace text
        // that names the failing row.
        const char* id;
        const char* name;
        Kind kind;
        // These are plain values, not 0 to 1 proportions. For a choice, the value is an index and
        // end is the number of choices less one: 0 to 4 means five waves. An interval of 0 means a
        // continuous range. Interval and skew are compared for floating rows only, so in the other
        // rows they prove nothing.
        float start, end, interval, skew, defaultValue;
        // Held as UTF-8 bytes because the phase rows use a unit outside ASCII; it has to go
        // through fromUTF8 before it is compared.
        const char* label;
    };

    // The host-visible parameter list, in order.
    const ParameterCase parameterTable[] {
        { "osc1Wave", "Oscillator 1 Wave", Kind::choice, 0, 4, 1, 1, 0, "" },
        { "osc1Tune", "Oscillator 1 Tune", Kind::floating, -24, 24, 1, 1, 0, "st" },
        { "osc2Wave", "Oscillator 2 Wave", Kind::choice, 0, 4, 1, 1, 1, "" },
        { "osc2Tune", "Oscillator 2 Tune", Kind::floating, -24, 24, 1, 1, -12, "st" },
        { "osc2Fine", "Oscillator 2 Fine", Kind::floating, -50, 50, 1, 1, 4, "ct" },
        { "oscMix", "Oscillator Mix", Kind::floating, 0, 1, 0, 1, 0.35f, "" },
        { "cutoff", "Cutoff", Kind::floating, 40, 12000, 0, 0.28f, 650, "Hz" },
        { "resonance", "Resonance", Kind::floating, 0, 1, 0, 1, 0.28f, "" },
        { "filterEnvAmount", "Filter Envelope Amount", Kind::floating, -72, 72, 1, 1, 24, "st" },
        { "filterAttack", "Filter Envelope Attack", Kind::floating, 1, 2000, 0, 0.3f, 5, "ms" },
        { "filterDecay", "Filter Envelope Decay", Kind::floating, 1, 5000, 0, 0.3f, 320, "ms" },
        { "filterSustain", "Filter Envelope Sustain", Kind::floating, 0, 1, 0, 1, 0.18f, "" },
        { "filterRelease", "Filter Envelope Release", Kind::floating, 1, 5000, 0, 0.3f, 260, "ms" },
        { "attack", "Attack", Kind::floating, 1, 500, 0, 0.35f, 5, "ms" },
        { "decay", "Decay", Kind::floating, 1, 2000, 0, 0.3f, 180, "ms" },
        { "sustain", "Sustain", Kind::floating, 0, 1, 0, 1, 0.35f, "" },
        { "release", "Release", Kind::floating, 1, 2000, 0, 0.3f, 120, "ms" },
        { "glide", "Glide", Kind::floating, 0, 500, 0.1f, 0.5f, 45, "ms" },
        { "sub", "Sub", Kind::floating, 0, 1, 0, 1, 0.3f, "" },
        { "drive", "Drive", Kind::floating, 0, 24, 0.1f, 1, 7, "dB" },
        { "output", "Output", Kind::floating, -24, 6, 0.1f, 1, -6, "dB" },
        { "masterCutoff", "Master Filter Cutoff", Kind::floating, 40, 20000, 0, 0.28f, 16000, "Hz" },
        { "masterResonance", "Master Filter Resonance", Kind::floating, 0, 1, 0, 1, 0.05f, "" },
        { "reverbMix", "Reverb Send", Kind::floating, 0, 1, 0, 1, 0.18f, "" },
        { "reverbSize", "Reverb Time", Kind::floating, 0.5f, 20, 0.1f, 0.45f, 4.5f, "s" },
        { "reverbDamping", "Reverb Damping", Kind::floating, 0, 1, 0, 1, 0.5f, "" },
        { "delaySend", "Delay Send", Kind::floating, 0, 1, 0, 1, 0.18f, "" },
        { "delayTime", "Delay Time", Kind::floating, 20, 1000, 1, 0.45f, 280, "ms" },
        { "delayFeedback", "Delay Feedback", Kind::floating, 0, 0.92f, 0.01f, 1, 0.38f, "" },
        { "chorusSend", "Chorus Send", Kind::floating, 0, 1, 0, 1, 0.12f, "" },
        { "chorusRate", "Chorus Rate", Kind::floating, 0.05f, 8, 0.01f, 0.45f, 0.65f, "Hz" },
        { "chorusDepth", "Chorus Depth", Kind::floating, 0, 1, 0, 1, 0.42f, "" },
        { "sequencerRun", "Sequencer Run", Kind::boolean, 0, 1, 1, 1, 0, "" },
        { "sequencerSync", "Host Sync", Kind::boolean, 0, 1, 1, 1, 0, "" },
        { "sequencerBpm", "Sequencer BPM", Kind::floating, 40, 240, 1, 1, 120, "BPM" },
        { "sequencerGate", "Sequencer Gate", Kind::floating, 0.05f, 0.95f, 0.01f, 1, 0.65f, "" },
        { "sequencerLength", "Sequencer Length", Kind::integer, 1, 16, 1, 1, 16, "" },
        // Appended after the first 37, which hosts already know by their places.
        { "sequencerSwing", "Sequencer Swing", Kind::floating, 50, 80, 0.1f, 1, 50, "%" },
        { "sequencerFill", "Sequencer Fill", Kind::boolean, 0, 1, 1, 1, 0, "" },
        { "sequencerDirection", "Sequencer Direction", Kind::choice, 0, 3, 1, 1, 0, "" },
        { "sequencerPattern", "Sequencer Pattern", Kind::integer, 1, 16, 1, 1, 1, "" },
        { "oscQuality", "Oscillator Quality", Kind::choice, 0, 1, 1, 1, 0, "" },
        { "voiceMix", "Voice Mix", Kind::choice, 0, 1, 1, 1, 0, "" },
        { "midiExpression", "MIDI Expression", Kind::boolean, 0, 1, 1, 1, 1, "" },
        { "bendRange", "Bend Range", Kind::integer, 0, 24, 1, 1, 2, "st" },
        { "lfo1Shape", "LFO 1 Shape", Kind::choice, 0, 6, 1, 1, 0, "" },
        { "lfo1Rate", "LFO 1 Rate", Kind::floating, 0.01f, 50, 0, 1, 5, "Hz" },
        { "lfo1Sync", "LFO 1 Sync", Kind::choice, 0, 22, 1, 1, 0, "" },
        { "lfo1Mode", "LFO 1 Mode", Kind::choice, 0, 2, 1, 1, 0, "" },
        { "lfo1Phase", "LFO 1 Phase", Kind::floating, 0, 360, 1, 1, 0, "\xc2\xb0" },
        { "lfo1Delay", "LFO 1 Delay", Kind::floating, 0, 5000, 1, 0.4f, 0, "ms" },
        { "lfo1Fade", "LFO 1 Fade", Kind::floating, 0, 5000, 1, 0.4f, 0, "ms" },
        { "lfo2Shape", "LFO 2 Shape", Kind::choice, 0, 6, 1, 1, 0, "" },
        { "lfo2Rate", "LFO 2 Rate", Kind::floating, 0.01f, 50, 0, 1, 5, "Hz" },
        { "lfo2Sync", "LFO 2 Sync", Kind::choice, 0, 22, 1, 1, 0, "" },
        { "lfo2Mode", "LFO 2 Mode", Kind::choice, 0, 2, 1, 1, 0, "" },
        { "lfo2Phase", "LFO 2 Phase", Kind::floating, 0, 360, 1, 1, 0, "\xc2\xb0" },
        { "lfo2Delay", "LFO 2 Delay", Kind::floating, 0, 5000, 1, 0.4f, 0, "ms" },
        { "lfo2Fade", "LFO 2 Fade", Kind::floating, 0, 5000, 1, 0.4f, 0, "ms" },
        { "mod1Source", "Mod 1 Source", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "mod1Destination", "Mod 1 Destination", Kind::choice, 0, 12, 1, 1, 0, "" },
        { "mod1Amount", "Mod 1 Amount", Kind::floating, -1, 1, 0, 1, 0, "" },
        { "mod1Via", "Mod 1 Via", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "mod2Source", "Mod 2 Source", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "mod2Destination", "Mod 2 Destination", Kind::choice, 0, 12, 1, 1, 0, "" },
        { "mod2Amount", "Mod 2 Amount", Kind::floating, -1, 1, 0, 1, 0, "" },
        { "mod2Via", "Mod 2 Via", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "mod3Source", "Mod 3 Source", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "mod3Destination", "Mod 3 Destination", Kind::choice, 0, 12, 1, 1, 0, "" },
        { "mod3Amount", "Mod 3 Amount", Kind::floating, -1, 1, 0, 1, 0, "" },
        { "mod3Via", "Mod 3 Via", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "mod4Source", "Mod 4 Source", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "mod4Destination", "Mod 4 Destination", Kind::choice, 0, 12, 1, 1, 0, "" },
        { "mod4Amount", "Mod 4 Amount", Kind::floating, -1, 1, 0, 1, 0, "" },
        { "mod4Via", "Mod 4 Via", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "mod5Source", "Mod 5 Source", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "mod5Destination", "Mod 5 Destination", Kind::choice, 0, 12, 1, 1, 0, "" },
        { "mod5Amount", "Mod 5 Amount", Kind::floating, -1, 1, 0, 1, 0, "" },
        { "mod5Via", "Mod 5 Via", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "mod6Source", "Mod 6 Source", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "mod6Destination", "Mod 6 Destination", Kind::choice, 0, 12, 1, 1, 0, "" },
        { "mod6Amount", "Mod 6 Amount", Kind::floating, -1, 1, 0, 1, 0, "" },
        { "mod6Via", "Mod 6 Via", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "mod7Source", "Mod 7 Source", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "mod7Destination", "Mod 7 Destination", Kind::choice, 0, 12, 1, 1, 0, "" },
        { "mod7Amount", "Mod 7 Amount", Kind::floating, -1, 1, 0, 1, 0, "" },
        { "mod7Via", "Mod 7 Via", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "mod8Source", "Mod 8 Source", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "mod8Destination", "Mod 8 Destination", Kind::choice, 0, 12, 1, 1, 0, "" },
        { "mod8Amount", "Mod 8 Amount", Kind::floating, -1, 1, 0, 1, 0, "" },
        { "mod8Via", "Mod 8 Via", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "sequencerKey", "Sequencer Key", Kind::choice, 0, 11, 1, 1, 0, "" },
        { "sequencerScale", "Sequencer Scale", Kind::choice, 0, 12, 1, 1, 0, "" },
        { "sequencerTranspose", "Sequencer Transpose", Kind::integer, -24, 24, 1, 1, 0, "st" },
        { "mpeMode", "MPE Mode", Kind::choice, 0, 2, 1, 1, 0, "" },
        { "mpeBendRange", "MPE Bend Range", Kind::integer, 0, 96, 1, 1, 48, "st" },
    };
}

// The row number is the parameter's place in the host's list, so a row inserted in the middle
// would shift all those after it and fail them too.
TEST (ParameterSet, HostSeesEveryParameterInOrderWithItsRangeDefaultAndLabel)
{
    // Left untouched after construction, because the value checks below expect the stored values
    // still to be the defaults.
    KorvaneAudioProcessor processor;
    const auto& list = processor.getParameters();
    // Must stop the test rather than just report: the loop counts over the processor's list but
    // also indexes the table, and a longer list would read past the table's end.
    ASSERT_EQ (list.size(), (int) std::size (parameterTable));

    for (int i = 0; i < list.size(); ++i)
    {
        const auto& expected = parameterTable[i];
        SCOPED_TRACE (expected.id);
        // The range and the conversions used below belong to RangedAudioParameter, not to the base
        // class the list holds. The assert after it leaves the test before a null result could be
        // used.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getParameterID(), expected.id);
        // The argument is a maximum length, well above the longest name in the table, so no name
        // is cut before the comparison.
        EXPECT_EQ (parameter->getName (100), expected.name);
        EXPECT_EQ (parameter->getLabel(), juce::String::fromUTF8 (expected.label));
        // The same hint is expected of all rows, the appended ones included.
        EXPECT_EQ (parameter->getVersionHint(), 0);

        // The range alone cannot tell the classes apart: sequencerFill and oscQuality both run
        // from 0 to 1, yet one is a switch and the other a choice of two.
        switch (expected.kind)
        {
            case Kind::floating: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr); break;
            case Kind::choice:   EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (parameter), nullptr); break;
            case Kind::boolean:  EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameter), nullptr); break;
            case Kind::integer:  EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (parameter), nullptr); break;
        }

        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.start);
        EXPECT_FLOAT_EQ (range.end, expected.end);

        // The bool, choice and int classes set up their own stepping inside JUCE, so only a float
        // parameter's interval and skew come from the layout.
        if (expected.kind == Kind::floating)
        {
            EXPECT_FLOAT_EQ (range.interval, expected.interval);
            EXPECT_FLOAT_EQ (range.skew, expected.skew);
            // A symmetric skew would bend the range outwards from its centre, so the same skew
            // number would give a different curve.
            EXPECT_FALSE (range.symmetricSkew);
        }

        // Skewed ranges round-trip the default through a normalised float.
        const auto tolerance = juce::jmax (1e-4f, std::abs (expected.defaultValue) * 1e-6f);
        // The tolerance grows with the default: 16000 Hz allows 0.016, while defaults up to 100
        // get the floor of 0.0001. This line checks the live value in the parameter state; the
        // next checks the default a host resets to, which is kept as a proportion and has to be
        // converted back.
        EXPECT_NEAR (processor.parameters.getRawParameterValue (expected.id)->load(), expected.defaultValue, tolerance);
        EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getDefaultValue()), expected.defaultValue, tolerance);
    }

    // Index 2 is osc2Wave's row. A choice is stored as an index, so the order of the names matters
    // as much as their spelling: its default of 1 means Square.
    const auto* wave2 = dynamic_cast<juce::AudioParameterChoice*> (list[2]);
    EXPECT_EQ (wave2->choices, (juce::StringArray { "Saw", "Square", "Triangle", "Sine", "Sample" }));
    // Place 39 follows from the table: the first 37 rows take 0 to 36, then swing is 37, fill 38
    // and direction 39.
    const auto* direction = dynamic_cast<juce::AudioParameterChoice*> (list[39]);
    EXPECT_EQ (direction->choices, (juce::StringArray { "Forward", "Reverse", "Ping-Pong", "Random" }));
    const auto* quality = dynamic_cast<juce::AudioParameterChoice*> (list[41]);
    EXPECT_EQ (quality->choices, (juce::StringArray { "Classic", "HQ" }));
}

// Checks the slot-to-parameter mapping from both sides: the id each slot names must exist in the
// processor's list, and its place there must obey the ordering rule. It reads the table by list
// position, so it relies on the two agreeing as the test above requires.
TEST (ParameterSet, LockSlotsAreTheFirst32ParametersThenTheModulationsInOrder)
{
    KorvaneAudioProcessor processor;
    const auto& list = processor.getParameters();
    // Place of the previous slot's parameter. Starting at -1 lets place 0 count as later than it.
    int lastPlace = -1;

    for (int slot = 0; slot < numLockSlots; ++slot)
    {
        // The knobs' slots are their places; the later ones keep the layout's order.
        int place = 0;

        // A linear search by id. If nothing matches, place ends equal to the list's size, which
        // the assert below catches before place is used to index the table.
        while (place < list.size() && dynamic_cast<juce::AudioProcessorParameterWithID*> (list[place])->paramID != lockParameterIds[(size_t) slot])
            ++place;

        ASSERT_LT (place, list.size()) << lockParameterIds[(size_t) slot];
        EXPECT_EQ (processor.getLockParameterId (slot), lockParameterIds[(size_t) slot]);
        EXPECT_STREQ (lockParameterIds[(size_t) slot], parameterTable[place].id);
        // A knob slot must equal its place, so slot 6 is cutoff at place 6. Later slots need only
        // rise strictly: gaps are allowed, which lets the sequencer parameters be skipped, but a
        // repeated or swapped parameter fails.
        EXPECT_TRUE (slot < numKnobLockSlots ? place == slot : place > lastPlace) << lockParameterIds[(size_t) slot];
        lastPlace = place;
    }

    // Pins the offset arithmetic for the amounts: the eighth is seven slots after the first,
    // although in the parameter list neighbouring amounts are four places apart.
    EXPECT_STREQ (lockParameterIds[(size_t) Slot::mod1Amount + 7], "mod8Amount");

    // The sequencer's parameters have no slot: nothing beyond the last slot names them.
    EXPECT_TRUE (processor.getLockParameterId (numLockSlots).isEmpty());
    // A negative slot must give an empty id as well, since -1 is also passed as the slot of a
    // parameter that has none, as with sequencerBpm further down.
    EXPECT_TRUE (processor.getLockParameterId (-1).isEmpty());
}

// Covers two ways a value is held to its range: 7.4 falls between whole numbers and becomes 7, and
// 5.0 lies above the end of 0.92 and is clamped there rather than refused.
TEST (ParameterSet, ValuesSnapToTheirRanges)
{
    KorvaneAudioProcessor processor;
    test::setParameter (processor, "sequencerLength", 7.4f);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("sequencerLength")->load(), 7.0f);

    test::setParameter (processor, "delayFeedback", 5.0f);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("delayFeedback")->load(), 0.92f);
}

// A lock replaces the parameter's value only when it is a finite number. NaN matters most, as it
// is what fillBank in the pattern bank tests puts in the slots of a step that has no lock.
TEST (ParameterSet, EffectiveValueUsesOnlyFiniteLocks)
{
    KorvaneAudioProcessor processor;
    // Differs from both the default of 650 and the finite lock of 2500, so the result shows which
    // source was read.
    test::setParameter (processor, "cutoff", 1000.0f);

    struct Case { float lock; float expected; };
    const Case cases[] {
        { std::numeric_limits<float>::quiet_NaN(), 1000.0f },
        { std::numeric_limits<float>::infinity(), 1000.0f },
        { -std::numeric_limits<float>::infinity(), 1000.0f },
        { 2500.0f, 2500.0f },
    };

    for (const auto& c : cases)
    {
        // One processor serves all the cases, so each pass overwrites the lock left by the one
        // before.
        processor.setActiveLock (Slot::cutoff, c.lock);
        // The slot finds the lock and the id finds the parameter to fall back on, so the two
        // arguments must name the same parameter.
        EXPECT_FLOAT_EQ (processor.getEffectiveParameterValue (Slot::cutoff, "cutoff"), c.expected) << c.lock;
    }

    // A wave lock is a choice index, rounded where it is used: 3.6 plays the sample wave.
    processor.setActiveLock (Slot::osc1Wave, 3.6f);
    // Rounding matters here: 3.6 becomes 4, the last of the five waves, where truncation would
    // give 3, the sine.
    EXPECT_EQ (juce::roundToInt (processor.getEffectiveParameterValue (Slot::osc1Wave, "osc1Wave")), 4);

    // Sequencer parameters are always read plainly.
    EXPECT_FLOAT_EQ (processor.getEffectiveParameterValue (-1, "sequencerBpm"), 120.0f);
}

// A host shows every value as the window does, with its unit and no float noise, and reads a
// text typed in its field back: the text of the value read back is the text typed.
TEST (ParameterSet, HostTextsCarryTheUnitAndReadBack)
{
    KorvaneAudioProcessor processor;

    // getText takes a proportion, so the plain value is normalised first: 650 Hz goes through
    // cutoff's skewed range and must come out as "650 Hz". The id must exist, as the pointer is
    // used without a check.
    const auto textOf = [&] (const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        return parameter->getText (parameter->convertTo0to1 (value), 64);
    };

    struct Case { const char* id; float value; const char* text; };

    // The cases show that the text is more than number plus label: 16000 Hz changes to kHz, 1500
    // ms changes to s, and a 0 to 1 parameter with an empty label is shown as a percentage. Tuning
    // carries an explicit plus sign.
    for (const auto& c : { Case { "masterCutoff", 16000.0f, "16 kHz" }, Case { "cutoff", 650.0f, "650 Hz" },
                           Case { "attack", 5.0f, "5 ms" }, Case { "decay", 1500.0f, "1.5 s" }, Case { "oscMix", 0.35f, "35 %" },
                           Case { "output", -6.0f, "-6.0 dB" }, Case { "osc1Tune", 7.0f, "+7 st" }, Case { "reverbSize", 4.5f, "4.5 s" },
                           Case { "sequencerBpm", 120.0f, "120 BPM" }, Case { "sequencerGate", 0.65f, "65 %" },
                           Case { "sequencerSwing", 66.7f, "66.7 %" } })
        EXPECT_EQ (textOf (c.id, c.value), juce::String (c.text)) << c.id;

    struct Typed { const char* id; const char* text; float value; };

    // The other direction. A bare number is taken in the parameter's own unit, so "800" is 800 Hz,
    // while a typed unit scales it, so "1.2 s" is 1200 ms. A share may be typed as "40 %" or
    // "0.4". Text with no number gives the low end of the range: "fast" sets the attack to 1 ms,
    // not to its default of 5.
    for (const auto& t : { Typed { "cutoff", "2.5 kHz", 2500.0f }, Typed { "cutoff", "800", 800.0f }, Typed { "decay", "1.2 s", 1200.0f },
                           Typed { "decay", "300 ms", 300.0f }, Typed { "sustain", "40 %", 0.4f }, Typed { "sustain", "0.4", 0.4f },
                           Typed { "osc1Tune", "+5 st", 5.0f }, Typed { "output", "-3.5 dB", -3.5f }, Typed { "attack", "fast", 1.0f } })
    {
        auto* parameter = processor.parameters.getParameter (t.id);
        // getValueForText returns a proportion, so it is converted back to compare in the
        // parameter's own unit.
        EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getValueForText (t.text)), t.value, 0.01f) << t.id << " " << t.text;
    }

    // Sweeps the float parameters, so one added later is covered without a new case here.
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::AudioParameterFloat*> (parameter);
        // AudioParameterFloat overrides the text methods privately, so they are called through the
        // base class. Casting a null pointer gives null, so this may stand before the check.
        auto* asParameter = static_cast<juce::AudioProcessorParameter*> (ranged);

        if (ranged == nullptr)
            continue;

        // Both ends of the range and points between that need not fall on a round value.
        for (const auto proportion : { 0.0f, 0.13f, 0.5f, 0.77f, 1.0f })
        {
            const auto text = asParameter->getText (proportion, 64);
            // Rejects exponent notation, and more than two decimals. In "2.5 kHz" the part after
            // the point is "5 kHz", whose leading digits have length 1; a text with no point gives
            // 0. Because letters are searched too, a unit containing an e would fail here.
            EXPECT_FALSE (text.containsAnyOf ("eE") || text.fromFirstOccurrenceOf (".", false, false).initialSectionContainingOnly ("0123456789").length() > 2)
                << ranged->paramID << ": " << text;
            // Read back, the text gives the value it shows (to its decimals), and that value
            // reads back as itself.
            const auto back = asParameter->getValueForText (text);
            const auto span = ranged->getNormalisableRange().getRange().getLength();
            // Compared as plain values, with 2 percent of the whole range allowed for the rounding
            // in the text: for sequencerBpm, with a span of 200, that is 4 BPM.
            EXPECT_NEAR (ranged->convertFrom0to1 (back), ranged->convertFrom0to1 (proportion), 0.02f * span) << ranged->paramID << ": " << text;
            // Exact on purpose. The first reading may move the value to what the text shows, but
            // showing and reading it again must not move it further, or a value would drift each
            // time its text was confirmed.
            EXPECT_EQ (asParameter->getValueForText (asParameter->getText (back, 64)), back) << ranged->paramID << ": " << text;
        }
    }
}

/*
 * Turns a parameter's stored number into the text shown for it, and typed text back into a stored
 * number. Both directions choose their rule by the parameter's id and share the millisecond,
 * fraction and amount groups below, so moving an id between those groups changes display and
 * parsing together. Where storage and display differ in scale, the text is scaled on the way out
 * and the unit found in a typed text decides how to scale back. No state is kept between calls.
 */
#include "engine/ParameterTexts.h"

#include <cmath>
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

    bool isMilliseconds (const juce::String& id)
    {
        return isOneOf (id, { "attack", "decay", "release", "filterAttack", "filterDecay", "filterRelease", "glide", "delayTime",
                              "lfo1Delay", "lfo1Fade", "lfo2Delay", "lfo2Fade" });
    }

    // Kept as 0..1, shown in per cent.
    bool isFraction (const juce::String& id)
    {
        return isOneOf (id, { "resonance", "masterResonance", "sustain", "filterSustain", "sub", "oscMix", "reverbMix",
                              "reverbDamping", "delaySend", "delayFeedback", "chorusSend", "chorusDepth", "sequencerGate" });
    }

    // The matrix's amounts, -1 … +1, shown in signed per cent.
    bool isAmount (const juce::String& id)
    {
        // Whatever stands between prefix and suffix is not looked at, so an id like "mod1Amount"
        // matches without being listed.
        return id.startsWith ("mod") && id.endsWith ("Amount");
    }

    // The sign is decided on the unrounded value, so 0.3 reads "+0".
    juce::String signedRounded (double value)
    {
        // A negative number brings its own minus from the conversion, while -0.3 rounds to 0 and
        // reads "0".
        return (value > 0.0 ? "+" : "") + juce::String (juce::roundToInt (value));
    }
}

juce::String parameterValueText (const juce::String& id, double v)
{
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

    if (isMilliseconds (id))
    {
        // 1500 reads "1.5 s"; the unrounded value decides, so 999.7 still reads "1000 ms".
        if (v >= 1000.0)
            return juce::String (v / 1000.0, 1) + " s";

        return juce::String (juce::roundToInt (v)) + " ms";
    }

    if (id == "reverbSize")
        return juce::String (v, 1) + " s";

    if (id == "chorusRate")
        return juce::String (v, 2) + " Hz";

    if (isOneOf (id, { "lfo1Rate", "lfo2Rate" }))
        return juce::String (v, v < 10.0 ? 2 : 1) + " Hz";

    if (isOneOf (id, { "lfo1Phase", "lfo2Phase" }))
        return juce::String (juce::roundToInt (v)) + juce::String::fromUTF8 ("\xc2\xb0");

    if (isAmount (id))
        return signedRounded (v * 100.0) + " %";

    if (isFraction (id))
        return juce::String (juce::roundToInt (v * 100.0)) + " %";

    if (isOneOf (id, { "drive", "output" }))
        return juce::String (v, 1) + " dB";

    if (id == "sequencerBpm")
        return juce::String (juce::roundToInt (v)) + " BPM";

    // Stored in per cent already, hence no factor of 100 here and no entry in isFraction, which
    // would make parsing divide it.
    if (id == "sequencerSwing")
        return juce::String (v, 1) + " %";

    return juce::String (v, 1);
}

double parameterValueFromText (const juce::String& id, const juce::String& text)
{
    const auto t = text.trim().toLowerCase();
    const auto start = t.indexOfAnyOf ("+-.0123456789");

    // Text without a digit, sign or point, empty text included, counts as 0.
    if (start < 0)
        return 0.0;

    const auto numberText = t.substring (start);
    auto number = (numberText.startsWithChar ('+') ? numberText.substring (1) : numberText).getDoubleValue();
    // The "e" in the set strips an exponent too, so "1e3 hz" leaves "hz".
    const auto unit = t.substring (start).trimCharactersAtStart ("+-.0123456789e").trim();

    // "35 %" becomes 0.35 for "sustain" but stays 35 for "sequencerSwing". A unit not handled
    // here, or none, leaves the number as typed, and the result is not limited to the parameter's
    // range.
    if (unit == "khz")
        number *= 1000.0;
    else if (unit == "s" && isMilliseconds (id))
        number *= 1000.0;
    else if (unit == "ms" && id == "reverbSize")
        number /= 1000.0;
    else if (unit == "%" && (isFraction (id) || isAmount (id)))
        number /= 100.0;

    // An infinite result, as from a huge exponent, must not reach a parameter, so it becomes 0.
    return std::isfinite (number) ? number : 0.0;
}
}

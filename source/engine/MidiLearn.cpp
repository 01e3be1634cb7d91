/*
 * Checks controller mappings and turns controller values into encoder steps or a pickup decision,
 * in functions that keep no state, so whoever calls pickupReached has to hold the previous
 * position.
 */
#include "engine/MidiLearn.h"

#include <algorithm>
#include <cmath>

namespace tarnwick
{
    juce::String midiMapModeToText (MidiMapMode mode)
    {
        return mode == MidiMapMode::relative ? "relative" : "absolute";
    }

    std::optional<MidiMapMode> midiMapModeFromText (const juce::String& text)
    {
        if (text == "absolute")  return MidiMapMode::absolute;
        if (text == "relative")  return MidiMapMode::relative;
        return {};
    }

    std::vector<MidiMapping> usableMidiMappings (const std::vector<MidiMapping>& mappings,
                                                 const std::function<bool (const juce::String&)>& isParameter)
    {
        std::vector<MidiMapping> usable;

        for (const auto& m : mappings)
        {
            if (usable.size() >= (size_t) maxMidiMappings)
                break;

            // The range checks come first, so isParameter is asked only about mappings with a
            // usable controller and channel.
            if (m.controller < 0 || m.controller >= numLearnableControllers || m.channel < 0 || m.channel > 16
                || ! isParameter (m.parameter))
                continue;

            // Only an equal channel number counts as taken: controller 7 on channel 0 and on
            // channel 3 are both kept, though both hear channel 3.
            const auto taken = std::any_of (usable.begin(), usable.end(), [&m] (const MidiMapping& other)
            {
                return other.controller == m.controller && other.channel == m.channel;
            });

            if (! taken)
                usable.push_back (m);
        }

        return usable;
    }

    int relativeSteps (int value) noexcept
    {
        value &= 0x7f;

        if (value == 0 || value == 64)
            return 0;

        if (value < 64)
            return value;

        // 127 gives -1 and 96 gives -32; 65 gives -1 and 95 gives -31.
        return value >= 96 ? value - 128 : -(value - 64);
    }

    bool pickupReached (float previous, float now, float current) noexcept
    {
        constexpr float halfStep = 0.5f / 127.0f;

        if (std::abs (now - current) <= halfStep)
            return true;

        if (previous < 0.0f)
            return false;

        // A fast move counts even if no message lands near the value: going from 0.2 to 0.8 passes
        // 0.5.
        return (previous <= current && now >= current) || (previous >= current && now <= current);
    }
}

#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tarnwick
{
    // A hardware controller bound to a host parameter by MIDI learn. Absolute mappings take
    // the controller's position; relative ones take steps from an endless encoder. Pickup
    // (absolute only) ignores the controller until it passes the control's own value, so a
    // knob that sits elsewhere does not make the sound jump.
    enum class MidiMapMode : std::uint8_t { absolute, relative };

    struct MidiMapping
    {
        int controller = 0;             // 0..119; 0..31 take 32..63 as their fine byte when it comes
        int channel = 0;                // 0: any, 1..16
        juce::String parameter;         // the host parameter's ID
        MidiMapMode mode = MidiMapMode::absolute;
        bool pickup = true;

        bool operator== (const MidiMapping&) const = default;
    };

    inline constexpr int numLearnableControllers = 120;    // 120..127 are channel mode messages
    inline constexpr int maxMidiMappings = 256;

    // As saved: "absolute", "relative"; a text this build does not know is no mode at all.
    juce::String midiMapModeToText (MidiMapMode);
    std::optional<MidiMapMode> midiMapModeFromText (const juce::String&);

    // Whether a controller message on `channel` (1..16) reaches the mapping.
    inline bool mappingHears (const MidiMapping& m, int controller, int channel) noexcept
    {
        return m.controller == controller && (m.channel == 0 || m.channel == channel);
    }

    // The mappings a document may hold: controllers and channels in range, parameters the
    // instrument has, one mapping for each controller and channel (the first wins) and at
    // most maxMidiMappings of them. What is dropped is dropped silently, as a restore drops
    // any entry it cannot use.
    std::vector<MidiMapping> usableMidiMappings (const std::vector<MidiMapping>&,
                                                 const std::function<bool (const juce::String&)>& isParameter);

    // Steps from a relative encoder's value. Encoders send small steps; both common codings
    // agree on increments (1..63) and differ on decrements, which two's complement sends from
    // 127 down and sign-magnitude from 65 up, so a value of 96 or more is taken as two's
    // complement and 65..95 as sign-magnitude. 0 and 64 are no step.
    int relativeSteps (int value) noexcept;

    // Pickup: whether a controller that moved from `previous` to `now` (both 0..1, previous
    // negative when it has not been heard yet) has reached or passed the control's `current`
    // value, within half a controller step.
    bool pickupReached (float previous, float now, float current) noexcept;
}

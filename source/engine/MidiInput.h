#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tarnwick
{
    // The framework hands on note numbers and velocities as the raw data bytes, and some
    // hosts pass on bytes above 127 unchanged. A note message with such a byte is no MIDI
    // at all: it is ignored wherever notes enter (voices, held notes, step recording),
    // since the note number indexes fixed note tables.
    inline bool isUsableMidiMessage (const juce::MidiMessage& message) noexcept
    {
        if (! message.isNoteOnOrOff())
            return true;

        const auto* data = message.getRawData();
        return message.getRawDataSize() >= 3 && data[1] < 128 && data[2] < 128;
    }

    // The same rule for a note that arrives through the keyboard state's listener, which
    // has checked the note number but passes the velocity on as byte / 127.
    inline bool isUsableNoteVelocity (float velocity) noexcept
    {
        return velocity >= 0.0f && velocity <= 1.0f;
    }
}

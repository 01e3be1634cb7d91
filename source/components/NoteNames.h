#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tarnwick
{
    // Sharps and the octave number, with middle C (note 60) counted as octave 3, so note 36 reads C1.
    inline juce::String noteName (int note)
    {
        return juce::MidiMessage::getMidiNoteName (note, true, true, 3);
    }
}

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tarnwick
{
    // A loaded oscillator sample: one channel at the file's own rate. Immutable once published.
    struct SampleData
    {
        juce::AudioBuffer<float> buffer;
        double sampleRate = 44100.0;
    };
}

#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace tarnwick
{
    // Cutoff limits shared by the voice filters and the master filter: at least 20 Hz,
    // at most 0.45 × the sample rate.
    inline float clampCutoff (double cutoffHz, double sampleRate) noexcept
    {
        return cutoffHz < 20.0 ? 20.0f : (float) juce::jmin (cutoffHz, 0.45 * sampleRate);
    }

    // The ladder filter's resonance for a "resonance" setting of 0..1.
    inline float filterResonance (float resonance) noexcept
    {
        return std::pow (juce::jlimit (0.0f, 1.0f, resonance), 0.62f);
    }

    // One "drive" knob also raises the voice filter's own drive: 1 at 0 dB, 2.35 at 24 dB.
    inline float voiceFilterDrive (float driveDecibels) noexcept
    {
        return 1.0f + 1.35f * juce::jlimit (0.0f, 1.0f, driveDecibels / 24.0f);
    }
}

#pragma once

#include "engine/LinearRamp.h"

#include <array>
#include <vector>

namespace tarnwick
{
    // The master filter's knobs, in their own units: cutoff in Hz, resonance 0..1.
    struct MasterSettings
    {
        float cutoffHz = 16000.0f;
        float resonance = 0.05f;

        bool operator== (const MasterSettings&) const = default;
    };

    // The master stage: a 24 dB/octave ladder low-pass, then a tanh soft clip. The
    // ladder computes exactly what the framework's LadderFilter computes in LPF24 mode at
    // drive 1: its 128-point tanh table with linear interpolation for the saturation, its
    // 50 ms linear smoothing of the cutoff transform and of the resonance, its output
    // gain of 1.2.
    class MasterStage
    {
    public:
        MasterStage();

        // Allocates one filter state per channel; the smoothing jumps to the settings
        // last given.
        void prepare (double sampleRate, int maximumBlockSize, int numChannels);

        // Filter state to zero; the smoothing jumps to its targets.
        void reset() noexcept;

        // Processes in place; channels beyond the prepared ones are only soft-clipped.
        // inputIsSilent promises an all-zero block. Returns true when the block was left
        // as it was because the input was silent and the filter had nothing left in it.
        bool process (float* const* channels, int numChannels, int numSamples,
                      const MasterSettings& settings, bool inputIsSilent) noexcept
        {
            // Resting with nothing ramping and nothing changed costs nothing.
            if (inputIsSilent && restingSteadily && settings.cutoffHz == lastCutoffSetting && settings.resonance == lastResonanceSetting)
                return true;

            return processBlock (channels, numChannels, numSamples, settings, inputIsSilent);
        }

        // The framework's saturation table, for tests.
        float saturate (float x) const noexcept;

        static constexpr float restingLevel = 1.0e-7f;
        static constexpr int maxChunk = 256;

    private:
        using State = std::array<float, 5>;

        bool processBlock (float* const* channels, int numChannels, int numSamples,
                           const MasterSettings& settings, bool inputIsSilent) noexcept;
        void updateSettings (const MasterSettings& settings) noexcept;
        void filter (int firstChannel, int count, float* const* channels, int start, int numSamples, bool ramping) noexcept;
        bool stateHasDecayed() const noexcept;

        float gain = 1.0f, gain2 = 1.0f;

        std::vector<State> states;
        LinearRamp cutoffTransform, scaledResonance;
        float cutoffScaler = 0.0f;
        float cutoffHz = 200.0f;  // the framework's filter starts there until told otherwise
        double sampleRate = 44100.0;
        float lastCutoffSetting = -1.0f, lastResonanceSetting = -1.0f;
        bool stateIsZero = true, restingSteadily = false;

        std::array<float, maxChunk> transformValues {}, resonanceValues {};
        std::array<float, maxChunk * 4> rows {};  // the channels' samples side by side
    };
}

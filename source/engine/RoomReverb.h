#pragma once

#include "engine/LinearRamp.h"

#include <array>
#include <vector>

namespace tarnwick
{
    // The send reverb: eight parallel damped combs and four series all-passes per side,
    // tuned like the framework's juce::Reverb and computing exactly what it computes
    // (the same constants, the same 10 ms parameter smoothing, the same anti-denormal
    // rounding), but over the whole block: the eight combs side by side in vector lanes, then
    // an all-pass at a time, so that the work runs as vector loops. Always fully wet at full
    // width.
    class RoomReverb
    {
    public:
        RoomReverb();

        // Sizes the delay lines for the rate (allocates) and clears them; the parameter
        // smoothing jumps to the values last set.
        void prepare (double sampleRate);

        // Clears the delay lines, and the parameter smoothing jumps to the values last set,
        // as after prepare().
        void reset() noexcept;

        // Clears the delay lines, as the framework's reset() does; smoothing keeps going.
        void clear() noexcept;

        // roomSize and damping 0..1, as the framework's parameters of the same names.
        void setParameters (float roomSize, float damping) noexcept;

        void processMono (float* samples, int numSamples) noexcept;
        void processStereo (float* left, float* right, int numSamples) noexcept;

        // Moves the parameter smoothing on as processing numSamples would.
        void skip (int numSamples) noexcept;

        bool isRamping() const noexcept
        {
            return damping.isRamping() || feedback.isRamping() || dryGain.isRamping() || wetGain.isRamping();
        }

        // True once clear() has run and nothing has been processed since.
        bool isClear() const noexcept  { return clearState; }

        static constexpr int maxChunk = 256;

    private:
        struct Line
        {
            std::vector<float> buffer;
            int index = 0;
            float last = 0.0f;  // the comb's damping filter
        };

        static constexpr int numCombs = 8, numAllPasses = 4;

        template <bool ramping>
        void runCombs (int channel, const float* input, float* sum, int numSamples) noexcept;
        void runAllPasses (int channel, float* samples, int numSamples) noexcept;
        bool fillRamps (int numSamples) noexcept;

        std::array<std::array<Line, numCombs>, 2> combs;
        std::array<std::array<Line, numAllPasses>, 2> allPasses;
        LinearRamp damping, feedback, dryGain, wetGain;
        bool clearState = true;
        int chunkSize = maxChunk;

        // Per-chunk scratch; a comb whose chunk wraps round the end of its ring works on a
        // copy at [comb × maxChunk].
        std::array<float, maxChunk> input {}, sumLeft {}, sumRight {};
        std::array<float, maxChunk * numCombs> wrapped {};
        std::array<float, maxChunk> dampingValues {}, feedbackValues {}, dryValues {}, wetValues {};
    };
}

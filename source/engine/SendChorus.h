#pragma once

#include "engine/LinearRamp.h"

#include <array>
#include <vector>

namespace tarnwick
{
    // The send chorus: a sine LFO sweeps the delay of one line per channel, read with
    // linear interpolation, with a little of the echo fed back; then the framework's
    // linear dry/wet mix. It computes what the framework's dsp::Chorus computes, the LFO's
    // phase included to the last bit, with a polynomial sine of the same phase.
    class SendChorus
    {
    public:
        SendChorus();

        // Lines long enough for the longest sweep (allocates); then reset().
        void prepare (double sampleRate, int numChannels);

        // As the framework's reset: lines and feedback cleared, LFO back to phase 0, and
        // every smoothed value at its target.
        void reset() noexcept;

        void setParameters (float rateHz, float depth, float centreDelayMs, float feedback, float mix) noexcept;

        // Processes channels [0, min (numChannels, prepared channels)) in place.
        void process (float* const* channels, int numChannels, int numSamples) noexcept;

        // For silent input while the lines are clear: moves the LFO, the smoothing and the
        // mix on exactly as process() would, and touches nothing else.
        void skip (int numChannels, int numSamples) noexcept;

        // The LFO moved on by `steps` samples; for skipping while nothing is ramping.
        void advanceLfo (long long steps) noexcept;

        bool isRamping() const noexcept
        {
            bool ramping = frequency.isRamping() || oscillatorVolume.isRamping() || dryVolume.isRamping() || wetVolume.isRamping();

            for (const auto& line : lines)
                ramping = ramping || line.feedback.isRamping();

            return ramping;
        }

        // Clears the lines and the feedback; the LFO and smoothing keep their place.
        void clear() noexcept;

        bool isClear() const noexcept  { return clearState; }

        // True when every line has, for at least its length, been written nothing above
        // `quiet`.
        bool holdsOnlyQuiet() const noexcept;

        float getPhase() const noexcept  { return phase; }

        // The LFO phase after `steps` advances by `increment`, wrapped at 2 pi the way
        // the framework does it one step at a time, rounding included, but in a handful
        // of operations.
        struct PhaseRun
        {
            // Steps of `increment` from a phase in [start, limit) add exactly `stride`.
            float increment = 0.0f;
            double start = 0.0, limit = 0.0, stride = 0.0;
        };

        static float advancePhase (float phase, float increment, long long steps, PhaseRun* lastRun = nullptr) noexcept;

        static constexpr float quiet = 1.0e-6f;
        static constexpr int maxChunk = 256;

    private:
        struct Line
        {
            // samples[0] mirrors the last slot, so an interpolated read never wraps.
            std::vector<float> samples;
            int write = 0, dirty = 0;
            long long quietSamples = 0;
            float lastOutput = 0.0f;
            LinearRamp feedback;
        };

        void applyParameters() noexcept;
        void computeDelays (int numSamples) noexcept;
        void processLine (Line& line, const float* input, float* wet, int numSamples) noexcept;
        void writeSlot (Line& line, float value) noexcept;

        std::vector<Line> lines;
        int size = 4;  // slots per line
        double sampleRate = 44100.0;
        float oscillatorRate = 44100.0f;
        bool clearState = true;

        float rate = 1.0f, depth = 0.25f, feedbackAmount = 0.0f, mix = 0.5f, centreDelay = 7.0f;
        float centreDelayTarget = 7.0f, mixTarget = 0.5f;  // as last given, before limiting
        float phase = 0.0f;
        PhaseRun skipRun;
        LinearRamp frequency, oscillatorVolume, dryVolume, wetVolume;

        std::array<int, maxChunk> delayWhole {};
        std::array<float, maxChunk> delayFraction {}, scratch {}, feedbackValues {}, dryValues {}, wetValues {}, volumeValues {};
        std::array<std::array<float, maxChunk>, 2> wetBuffers {};
    };
}

#pragma once

#include <array>
#include <vector>

namespace tarnwick
{
    // The send delay: one line per prepared channel, read with linear interpolation
    // exactly as the framework's DelayLine reads it (read before write, so a delay of d
    // samples is heard d samples later). In stereo each side's echo feeds the other
    // side's line. The echo comes back scaled by the return level; channels the lines were
    // not prepared for carry no echo.
    class PingPongDelay
    {
    public:
        // Lines of two seconds (allocates); clears them.
        void prepare (double sampleRate, int numChannels);
        void clear() noexcept;

        // Replaces the send in channels [0, numChannels) by the echo. Delays in samples.
        void process (float* const* channels, int numChannels, int numSamples,
                      float leftDelay, float rightDelay, float feedback) noexcept;

        int getNumLines() const noexcept        { return (int) lines.size(); }
        int getLineLength() const noexcept      { return size; }

        // True when every line holds only zeros.
        bool isClear() const noexcept           { return clearState; }

        // True when no line holds anything above `quiet`: each has, for at least its own
        // length, been written nothing louder (a line not processed keeps what it had).
        bool holdsOnlyQuiet() const noexcept;

        static constexpr float quiet = 1.0e-6f;  // -120 dBFS
        static constexpr int maxChunk = 256;

    private:
        struct Tap
        {
            int whole;
            float fraction;
        };

        struct Line
        {
            std::vector<float> samples;
            int write = 0;
            int dirty = 0;  // how many slots behind `write` may hold something other than zero
            long long quietSamples = 0;  // consecutive samples written, up to now, at most `quiet`
        };

        Tap tapFor (float delay) const noexcept;
        float read (const Line& line, Tap tap) const noexcept;
        void readRun (const Line& line, Tap tap, float* out, int n) const noexcept;
        int runLength (const Line& line, Tap tap, int wanted) const noexcept;
        void advance (Line& line, int n) noexcept;
        static void noteWritten (Line& line, bool loud, int numSamples) noexcept;

        void processPair (float* x0, float* x1, int numSamples, Tap left, Tap right, float feedback) noexcept;
        void processSingle (int channel, float* x, int numSamples, Tap tap, float feedback, float returnLevel) noexcept;

        std::vector<Line> lines;
        int size = 4;
        bool clearState = true;
        std::array<float, maxChunk> echoA {}, echoB {};
    };
}

/*
 * Runs a feedback delay over ring buffers, replacing the samples it is given by their echoes. A
 * block is cut into runs in which neither reading nor writing wraps, which go through vector
 * loops; a sample that cannot be part of such a run takes a slower path that wraps its indices.
 * The first two channels feed each other's line, a lone channel or one beyond the second feeds
 * itself. Along the way each processed line records how many slots may be non-zero and how long it
 * has been quiet, which makes clearing cheap and lets a caller ask whether an audible tail is
 * left. prepare() has to run before process(), as it creates the lines.
 */
#include "engine/PingPongDelay.h"
#include "engine/EffectLanes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace tarnwick;

namespace
{
    constexpr float monoReturn = 0.72f;
    constexpr float stereoReturn = 0.68f;

    using effectLanes::writeEchoes;

    // Returns 1 or 0 rather than a count, so that results can be joined with | without a branch.
    int countLoud (const float* written, int n) noexcept
    {
        return effectLanes::anyAbove (written, PingPongDelay::quiet, n) ? 1 : 0;
    }
}

void PingPongDelay::prepare (double sampleRate, int numChannels)
{
    // The extra slot makes the longest delay, size - 1, a full two seconds: at 48000 Hz size is
    // 96001 and the limit 96000 samples.
    size = std::max (4, (int) std::lround (2.0 * sampleRate) + 1);
    lines.resize ((size_t) std::max (1, numChannels));

    for (auto& line : lines)
    {
        line.samples.assign ((size_t) size, 0.0f);
        // Both must be zero before clear() runs: it walks back from `write` over `dirty` slots,
        // and values left from a longer line would index outside the new one.
        line.write = line.dirty = 0;
    }

    clear();
}

void PingPongDelay::clear() noexcept
{
    for (auto& line : lines)
    {
        // Only what was written since the last clear can be other than zero.
        for (int i = 0; i < line.dirty; ++i)
        {
            // `dirty` is at most size, so adding size once is enough to bring a negative slot back
            // into the ring.
            auto slot = line.write - 1 - i;
            line.samples[(size_t) (slot < 0 ? slot + size : slot)] = 0.0f;
        }

        line.write = 0;
        line.dirty = 0;
        // A zeroed line counts as quiet over its whole length, so holdsOnlyQuiet() is true
        // straight after a clear.
        line.quietSamples = size;
    }

    clearState = true;
}

bool PingPongDelay::holdsOnlyQuiet() const noexcept
{
    // A shorter quiet stretch is not enough, because the slots written before it may still hold
    // something loud that has yet to be heard.
    for (const auto& line : lines)
        if (line.quietSamples < size)
            return false;

    return true;
}

PingPongDelay::Tap PingPongDelay::tapFor (float delay) const noexcept
{
    // The limit keeps `whole` within the ring, which the single wrap in the read functions relies
    // on. A delay of 100.25 splits into whole 100 and fraction 0.25.
    const auto limited = std::clamp (delay, 0.0f, (float) (size - 1));
    const auto whole = (int) std::floor (limited);
    return { whole, limited - (float) whole };
}

// The sample written `whole` steps ago (a whole delay of 0 reads the slot about to be
// overwritten, which holds the oldest sample), blended towards the one before it.
float PingPongDelay::read (const Line& line, Tap tap) const noexcept
{
    auto newer = line.write - tap.whole;
    newer += newer < 0 ? size : 0;
    auto older = newer - 1;
    older += older < 0 ? size : 0;
    const auto value1 = line.samples[(size_t) newer];
    const auto value2 = line.samples[(size_t) older];
    return value1 + tap.fraction * (value2 - value1);
}

// How many samples from now can be read and written as one run: every read must come
// from before the run (so at most the whole delay), and neither the reads nor the writes
// may wrap. 0 when the next sample needs the wrapping path.
int PingPongDelay::runLength (const Line& line, Tap tap, int wanted) const noexcept
{
    auto older = line.write - tap.whole - 1;
    older += older < 0 ? size : 0;
    // A run of n reads n + 1 slots, from `older` to `older` + n, hence size - 1 - older. With size
    // 96001, write 10 and whole 100, older is 95910 and the run ends after 90 samples; the next
    // sample has older at 96000, the last slot, and gives 0.
    return std::min ({ wanted, tap.whole, size - 1 - older, size - line.write });
}

void PingPongDelay::readRun (const Line& line, Tap tap, float* __restrict out, int n) const noexcept
{
    auto older = line.write - tap.whole - 1;
    older += older < 0 ? size : 0;
    // Neighbouring slots serve as the two interpolation points, the older one first in memory. The
    // caller must have taken n from runLength(), or this reads past the end.
    const auto* value2 = line.samples.data() + older;
    effectLanes::lerpRun (value2 + 1, value2, tap.fraction, out, n);
}

void PingPongDelay::advance (Line& line, int n) noexcept
{
    line.write += n;
    // One subtraction suffices because runLength() never lets a run go beyond the end of the ring.
    line.write -= line.write >= size ? size : 0;
    line.dirty = std::min (size, line.dirty + n);
}

void PingPongDelay::noteWritten (Line& line, bool loud, int numSamples) noexcept
{
    // One loud sample anywhere in the block restarts the count at 0, even if quiet ones followed
    // it, so the count can come out too low but not too high.
    line.quietSamples = loud ? 0 : line.quietSamples + numSamples;
}

void PingPongDelay::processPair (float* x0, float* x1, int numSamples, Tap left, Tap right, float feedback) noexcept
{
    auto& line0 = lines[0];
    auto& line1 = lines[1];
    int loud = 0;

    for (int done = 0; done < numSamples;)
    {
        const auto wanted = std::min (maxChunk, numSamples - done);
        // Both lines move in step, so the run must suit the more restrictive of the two taps. It
        // also stays within maxChunk, the size of the echo buffers.
        const auto n = std::min (runLength (line0, left, wanted), runLength (line1, right, wanted));

        if (n == 0)
        {
            // Both echoes are read before either line is written, since a whole delay of 0 reads
            // the very slot that is overwritten next.
            const auto a = read (line0, left);
            const auto b = read (line1, right);
            // Left stores its input plus the right echo, and right the reverse; this crossing
            // makes the echo alternate between sides. The inputs must be used here, before the
            // echoes replace them below.
            const auto w0 = x0[done] + b * feedback;
            const auto w1 = x1[done] + a * feedback;
            line0.samples[(size_t) line0.write] = w0;
            line1.samples[(size_t) line1.write] = w1;
            loud |= (std::abs (w0) > quiet || std::abs (w1) > quiet) ? 1 : 0;
            x0[done] = a * stereoReturn;
            x1[done] = b * stereoReturn;
            advance (line0, 1);
            advance (line1, 1);
            ++done;
            continue;
        }

        readRun (line0, left, echoA.data(), n);
        readRun (line1, right, echoB.data(), n);
        auto* __restrict target0 = line0.samples.data() + line0.write;
        auto* __restrict target1 = line1.samples.data() + line1.write;
        auto* __restrict io0 = x0 + done;
        auto* __restrict io1 = x1 + done;
        const auto* __restrict a = echoA.data();
        const auto* __restrict b = echoB.data();

        // The argument order carries the crossing: the other side's echo goes into the line, the
        // side's own echo goes to the output.
        writeEchoes (target0, io0, b, a, feedback, stereoReturn, n);
        writeEchoes (target1, io1, a, b, feedback, stereoReturn, n);

        loud |= countLoud (target0, n) | countLoud (target1, n);
        advance (line0, n);
        advance (line1, n);
        done += n;
    }

    // `loud` is shared, so a loud sample on one side restarts the quiet count of both.
    noteWritten (line0, loud != 0, numSamples);
    noteWritten (line1, loud != 0, numSamples);
}

void PingPongDelay::processSingle (int channel, float* x, int numSamples, Tap tap, float feedback, float returnLevel) noexcept
{
    auto& line = lines[(size_t) channel];
    int loud = 0;

    for (int done = 0; done < numSamples;)
    {
        const auto n = runLength (line, tap, std::min (maxChunk, numSamples - done));

        if (n == 0)
        {
            const auto y = read (line, tap);
            const auto written = x[done] + y * feedback;
            line.samples[(size_t) line.write] = written;
            loud |= std::abs (written) > quiet ? 1 : 0;
            x[done] = y * returnLevel;
            advance (line, 1);
            ++done;
            continue;
        }

        readRun (line, tap, echoA.data(), n);
        auto* __restrict target = line.samples.data() + line.write;
        auto* __restrict io = x + done;
        const auto* __restrict y = echoA.data();

        // The input has to reach the line before the same slot of `io` is overwritten with the
        // echo.
        for (int i = 0; i < n; ++i)
        {
            target[i] = io[i] + y[i] * feedback;
            io[i] = y[i] * returnLevel;
        }

        loud |= countLoud (target, n);
        advance (line, n);
        done += n;
    }

    noteWritten (line, loud != 0, numSamples);
}

void PingPongDelay::process (float* const* channels, int numChannels, int numSamples,
                             float leftDelay, float rightDelay, float feedback) noexcept
{
    const auto numLines = std::min (numChannels, (int) lines.size());

    if (numLines <= 0 || numSamples <= 0)
        return;

    // Set before any writing, and after the early return, so a call that processes nothing leaves
    // a clear delay marked clear.
    clearState = false;
    const auto left = tapFor (leftDelay);

    if (numLines == 1)
    {
        processSingle (0, channels[0], numSamples, left, feedback, monoReturn);
        return;
    }

    // Channels from the third on use the left delay and feed back into themselves.
    processPair (channels[0], channels[1], numSamples, left, tapFor (rightDelay), feedback);

    for (int channel = 2; channel < numLines; ++channel)
        processSingle (channel, channels[channel], numSamples, left, feedback, stereoReturn);
}

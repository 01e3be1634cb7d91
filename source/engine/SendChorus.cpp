/*
 * Delays each channel by an amount swept by one shared sine LFO and mixes the result over the
 * input in place. process() works in chunks of at most maxChunk: computeDelays() turns the phase
 * into whole and fractional delays, processLine() runs a channel through its circular line, and
 * the dry and wet gains come last. skip() moves the phase and the ramps by the same number of
 * steps without touching the lines, so it can stand in for process() while the input is silent and
 * the lines are clear. prepare() sizes the lines for the sample rate, so a new rate needs a new
 * call.
 */
#include "engine/SendChorus.h"

#include "engine/EffectLanes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

using namespace tarnwick;

namespace
{
    constexpr float twoPi = 6.28318548f;  // the framework's float 2 pi
    constexpr float pi = 3.14159274f;
    constexpr float maximumDelayModulation = 20.0f;  // ms at full depth, before the 0.5 below
    constexpr float oscillatorVolumeMultiplier = 0.5f;

    inline float stepPhase (float phase, float increment) noexcept
    {
        // A loop, since an increment above 2 pi needs more than one subtraction. The sum is
        // rounded to float here, and advancePhase() has to reproduce that rounding.
        auto next = phase + increment;

        while (next >= twoPi)
            next -= twoPi;

        return next;
    }
}

SendChorus::SendChorus()
{
    frequency.setCurrentAndTarget (rate);
    prepare (44100.0, 2);
}

void SendChorus::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    oscillatorRate = (float) newSampleRate;

    // 10 ms of sweep around a centre of at most 100 ms.
    const auto longest = (int) std::ceil ((maximumDelayModulation * 1.0f * oscillatorVolumeMultiplier + 100.0f) * sampleRate / 1000.0);
    // At 44100 Hz the longest delay is 110 ms, 4851 samples, so size is 4852: the current sample
    // and the one 4851 back fit in the line together.
    size = std::max (4, longest + 1);
    lines.resize ((size_t) std::max (1, numChannels));

    for (auto& line : lines)
    {
        // Slot s lives at samples[s + 1], hence one element more than size. The write position
        // restarts too, as one left from a larger size could lie outside the new line.
        line.samples.assign ((size_t) size + 1, 0.0f);
        line.write = line.dirty = 0;
    }

    // The targets go in before reset(), which leaves the smoothed values resting at them, so
    // playback does not start with a glide.
    applyParameters();
    reset();
}

void SendChorus::reset() noexcept
{
    clear();
    phase = 0.0f;
    frequency.setRampLength ((double) oscillatorRate, 0.05);
    oscillatorVolume.setRampLength (sampleRate, 0.05);
    dryVolume.setRampLength (sampleRate, 0.05);
    wetVolume.setRampLength (sampleRate, 0.05);

    for (auto& line : lines)
        line.feedback.setRampLength (sampleRate, 0.05);
}

void SendChorus::clear() noexcept
{
    for (auto& line : lines)
    {
        // Only slots written since the last clear can be non-zero, so the walk goes back from the
        // write position over `dirty` of them. With size 4852, write 2 and dirty 3 it clears slots
        // 1, 0 and 4851; dirty never exceeds size, so one wrap is enough.
        for (int i = 0; i < line.dirty; ++i)
        {
            const auto slot = line.write - 1 - i;
            line.samples[(size_t) (slot < 0 ? slot + size : slot) + 1] = 0.0f;
        }

        line.samples[0] = 0.0f;
        line.write = line.dirty = 0;
        // A cleared line counts as quiet for its whole length, so holdsOnlyQuiet() is true at
        // once.
        line.quietSamples = size;
        line.lastOutput = 0.0f;
    }

    clearState = true;
}

bool SendChorus::holdsOnlyQuiet() const noexcept
{
    for (const auto& line : lines)
        if (line.quietSamples < size)
            return false;

    return true;
}

void SendChorus::setParameters (float rateHz, float newDepth, float centreDelayMs, float newFeedback, float newMix) noexcept
{
    // Compares with the values as given, not as limited: a centre delay of 150 ms is used as 100,
    // and comparing against 100 would make every repeat of the same call look like a change.
    if (rateHz == rate && newDepth == depth && centreDelayMs == centreDelayTarget && newFeedback == feedbackAmount && newMix == mixTarget)
        return;

    centreDelayTarget = centreDelayMs;
    mixTarget = newMix;
    rate = rateHz;
    depth = newDepth;
    feedbackAmount = newFeedback;
    mix = std::clamp (newMix, 0.0f, 1.0f);
    // The centre delay has no ramp; a new value takes effect whole at the next chunk.
    centreDelay = std::clamp (centreDelayMs, 1.0f, 100.0f);
    applyParameters();
}

void SendChorus::applyParameters() noexcept
{
    frequency.setTarget (rate);
    oscillatorVolume.setTarget (depth * oscillatorVolumeMultiplier);
    dryVolume.setTarget (1.0f - mix);
    wetVolume.setTarget (mix);

    for (auto& line : lines)
        line.feedback.setTarget (feedbackAmount);
}

float SendChorus::advancePhase (float start, float increment, long long steps, PhaseRun* lastRun) noexcept
{
    // Within one binade of the phase, [2^e, 2^(e+1)), every float is a multiple of that
    // binade's ulp u, so each step adds the increment rounded to a multiple of u: the same
    // amount every time, unless the increment lies exactly halfway (then rounding to even
    // alternates). So whole runs of steps that stay inside the binade and below 2 pi are
    // one multiplication, and only the steps across a boundary are taken one by one.
    auto p = start;

    while (steps > 0)
    {
        const auto biasedExponent = (int) ((std::bit_cast<std::uint32_t> (p) >> 23) & 0xffu);

        // Outside these limits the step is taken singly. From phase 0 the first step is such a
        // one; the exponent limits keep the ulp and the top of the binade normal, finite floats.
        if (p >= increment && biasedExponent > 24 && biasedExponent < 254 && increment > 0.0f)
        {
            const auto ulp = (double) std::bit_cast<float> ((std::uint32_t) (biasedExponent - 23) << 23);
            const auto top = (double) std::bit_cast<float> ((std::uint32_t) (biasedExponent + 1) << 23);
            const auto ratio = (double) increment / ulp;  // exact: ulp is a power of 2
            const auto twice = ratio * 2.0;

            // An odd `twice` means a ratio ending in exactly .5, the halfway case. The bound on
            // the ratio keeps the casts to long long in range.
            if (ratio < 1.0e9 && ! (twice == (double) (long long) twice && ((long long) twice & 1) != 0))
            {
                // The increment rounded to whole ulps. For 1 Hz at 44100 Hz and a phase in [4, 8)
                // the ratio is about 298.8, so each step really adds 299 ulps; multiplying the
                // unrounded increment would drift away from the stepped phase.
                const auto stride = (double) (long long) (ratio + 0.5) * ulp;
                const auto room = std::min (top - (double) increment, (double) twoPi - stride) - (double) p;
                // One step fewer than fits, so that the run ends short of the boundary and the
                // crossing is left to stepPhase().
                const auto run = std::min ((long long) (room / stride) - 1, steps);

                if (lastRun != nullptr)
                    *lastRun = { increment, (double) std::bit_cast<float> ((std::uint32_t) biasedExponent << 23),
                                 std::min (top - (double) increment, (double) twoPi - stride), stride };

                if (stride > 0.0 && run > 0)
                {
                    p = (float) ((double) p + (double) run * stride);
                    steps -= run;
                    continue;
                }
            }
        }

        p = stepPhase (p, increment);
        --steps;
    }

    return p;
}

void SendChorus::computeDelays (int n) noexcept
{
    // The LFO: phase - pi into sin, as the framework's oscillator hands its phase over.
    auto* values = scratch.data();
    const auto baseIncrement = twoPi / oscillatorRate;

    if (frequency.isRamping())
    {
        for (int i = 0; i < n; ++i)
        {
            const auto increment = baseIncrement * frequency.next();
            // The value is taken before the step, so sample 0 uses the phase that the previous
            // chunk or skip() left behind.
            values[i] = phase - pi;
            phase = stepPhase (phase, increment);
        }
    }
    else
    {
        // Written as the same float product as in advanceLfo(); a different order of operations
        // could round differently and part the processed phase from the skipped one.
        const auto increment = baseIncrement * frequency.target;
        auto p = phase;

       #pragma GCC unroll 4
        for (int i = 0; i < n; ++i)
        {
            values[i] = p - pi;
            p = stepPhase (p, increment);
        }

        phase = p;
    }

    const auto volumeRamps = oscillatorVolume.isRamping();

    if (volumeRamps)
        oscillatorVolume.fill (volumeValues.data(), n);

    effectLanes::chorusDelays (values, oscillatorVolume.target, volumeRamps ? volumeValues.data() : nullptr, centreDelay,
                               sampleRate, (float) (size - 1), delayWhole.data(), delayFraction.data(), n);
}

void SendChorus::writeSlot (Line& line, float value) noexcept
{
    line.samples[(size_t) line.write + 1] = value;

    // The last slot is copied to samples[0], so that reading slot 0 and its older neighbour takes
    // samples[1] and samples[0] without a wrap.
    if (line.write == size - 1)
        line.samples[0] = value;

    line.write = line.write + 1 == size ? 0 : line.write + 1;
    line.dirty = std::min (size, line.dirty + 1);
}

void SendChorus::processLine (Line& line, const float* input, float* wet, int n) noexcept
{
    // Each sample: write input minus the fed-back echo, then read the echo `delay` samples
    // back (the framework writes before it reads, so a delay of 0 would read this sample).
    // While every delay in a run is longer than the run, the run's reads all come from
    // before it, so they are gathered first and the writes follow as one vector loop.
    const auto* whole = delayWhole.data();
    const auto* fraction = delayFraction.data();
    const auto rampingFeedback = line.feedback.isRamping();

    if (rampingFeedback)
        line.feedback.fill (feedbackValues.data(), n);

    const auto feedbackConstant = line.feedback.target;
    int loud = 0;

    for (int done = 0; done < n;)
    {
        // A run stops at the end of the line, so its writes are contiguous.
        auto length = std::min (n - done, size - line.write);
        int shortest = size, longest = 0;
        effectLanes::wholeRange (whole + done, length, shortest, longest);

        // With a shortest whole delay of 100 the run is at most 100 samples: its last one, index
        // 99, reads no later than one sample before the run.
        length = std::min (length, shortest);

        // A whole delay of 0 reads the sample being written. One of size - 1 has that same slot as
        // its older neighbour, which a gather ahead of the writes would still see with its old
        // content.
        if (length == 0 || longest > size - 2)
        {
            // One sample the slow way.
            const auto feedback = rampingFeedback ? feedbackValues[(size_t) done] : feedbackConstant;
            const auto written = input[done] - line.lastOutput;
            writeSlot (line, written);
            loud |= std::abs (written) > quiet ? 1 : 0;

            // writeSlot() has already moved on, so write - 1 is the current sample. With write 10,
            // a whole delay of 20 and size 4852 this gives -11, then slot 4841.
            auto newer = line.write - 1 - whole[done];
            newer += newer < 0 ? size : 0;
            const auto value1 = line.samples[(size_t) newer + 1];
            const auto value2 = line.samples[(size_t) newer];
            const auto y = value1 + fraction[done] * (value2 - value1);
            wet[done] = y;
            line.lastOutput = y * feedback;
            ++done;
            continue;
        }

        auto* __restrict y = wet + done;
        effectLanes::chorusReads (line.samples.data(), size, line.write, whole + done, fraction + done, y, length);

        auto* __restrict target = line.samples.data() + line.write + 1;
        const auto* __restrict in = input + done;
        auto* __restrict fed = scratch.data();

        if (rampingFeedback)
        {
            for (int i = 0; i < length; ++i)
                fed[i] = y[i] * feedbackValues[(size_t) (done + i)];
        }
        else
        {
            effectLanes::scale (y, fed, feedbackConstant, length);
        }

        // The echo is fed back one sample late: the first write takes the value carried over from
        // the previous run or chunk, the others take their predecessor in this run.
        target[0] = in[0] - line.lastOutput;

        for (int i = 1; i < length; ++i)
            target[i] = in[i] - fed[i - 1];

        line.lastOutput = fed[length - 1];

        loud |= effectLanes::anyAbove (target, quiet, length) ? 1 : 0;

        // The run never passes the end, so the mirror needs renewing only when it stops exactly
        // there.
        if (line.write + length == size)
            line.samples[0] = line.samples[(size_t) size];

        line.write += length;
        line.write -= line.write == size ? size : 0;
        line.dirty = std::min (size, line.dirty + length);
        done += length;
    }

    // Counted by chunk: one loud sample anywhere sets the count to 0, so the line can be quiet
    // slightly longer than the count says, never shorter.
    line.quietSamples = loud != 0 ? 0 : line.quietSamples + n;
}

void SendChorus::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto numLines = std::min (numChannels, (int) lines.size());

    if (numLines <= 0 || numSamples <= 0)
        return;

    // Set even for silent input; only clear() sets it back.
    clearState = false;

    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const auto n = std::min (maxChunk, numSamples - start);

        // computeDelays uses the scratch before processLine reuses it.
        computeDelays (n);

        const auto ramping = dryVolume.isRamping() || wetVolume.isRamping();

        // Both gain ramps are filled once per chunk, ahead of the channel loop, so the channels
        // share the same values. Feedback ramps belong to the lines, since processLine() advances
        // them once per channel.
        if (ramping)
        {
            wetVolume.fill (wetValues.data(), n);
            dryVolume.fill (dryValues.data(), n);
        }

        for (int channel = 0; channel < numLines; ++channel)
        {
            auto* x = channels[channel] + start;
            auto* wet = wetBuffers[0].data();
            processLine (lines[(size_t) channel], x, wet, n);

            if (ramping)
            {
                for (int i = 0; i < n; ++i)
                    x[i] = wet[i] * wetValues[(size_t) i] + x[i] * dryValues[(size_t) i];
            }
            else
            {
                const auto wetGain = wetVolume.target, dryGain = dryVolume.target;

                for (int i = 0; i < n; ++i)
                    x[i] = wet[i] * wetGain + x[i] * dryGain;
            }
        }
    }
}

void SendChorus::skip (int numChannels, int numSamples) noexcept
{
    const auto baseIncrement = twoPi / oscillatorRate;
    auto remaining = (long long) numSamples;

    // Ramp steps have differing increments and are taken singly; the rest share one increment and
    // can be jumped.
    while (remaining > 0 && frequency.isRamping())
    {
        phase = stepPhase (phase, baseIncrement * frequency.next());
        --remaining;
    }

    advanceLfo (remaining);

    oscillatorVolume.skip (numSamples);
    dryVolume.skip (numSamples);
    wetVolume.skip (numSamples);

    const auto numLines = std::min (numChannels, (int) lines.size());

    for (int channel = 0; channel < numLines; ++channel)
        lines[(size_t) channel].feedback.skip (numSamples);
}

void SendChorus::advanceLfo (long long steps) noexcept
{
    // Most skips stay inside the run worked out for the previous one.
    const auto increment = (twoPi / oscillatorRate) * frequency.target;
    // The cached run holds only for the same increment and a phase inside it. At 1 Hz and 44100
    // Hz, phase 4.0 leaves about 16000 steps before 2 pi, so a block of 512 costs one
    // multiplication.
    const auto run = skipRun.stride > 0.0 && increment == skipRun.increment && phase >= skipRun.start
                   ? (long long) ((skipRun.limit - (double) phase) / skipRun.stride) - 1 : 0;

    if (run >= steps)
        phase = (float) ((double) phase + (double) steps * skipRun.stride);
    else
        phase = advancePhase (phase, increment, steps, &skipRun);
}

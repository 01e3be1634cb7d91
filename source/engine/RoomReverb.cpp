#include "engine/RoomReverb.h"

#include <juce_core/juce_core.h>

#include <algorithm>

using namespace tarnwick;

namespace
{
    constexpr float inputGain = 0.015f;

    // The framework's anti-denormal rounding: on Intel it adds and removes 0.1, which
    // snaps tiny values to a grid of about 7.5e-9 (so a reverb tail never quite dies away;
    // see the tail-end rule in SendEffects). Kept so that the sound is the same.
    inline float undenormalise (float x) noexcept
    {
       #if JUCE_INTEL
        x += 0.1f;
        x -= 0.1f;
       #endif
        return x;
    }
}

RoomReverb::RoomReverb()
{
    // The framework's default parameters, which its smoothing starts from.
    const auto wet = 0.33f * 3.0f;
    dryGain.setCurrentAndTarget (0.4f * 2.0f);
    wetGain.setCurrentAndTarget (0.5f * wet * (1.0f + 1.0f));
    damping.setCurrentAndTarget (0.5f * 0.4f);
    feedback.setCurrentAndTarget (0.5f * 0.28f + 0.7f);
    prepare (44100.0);
}

void RoomReverb::prepare (double sampleRate)
{
    static constexpr short combTunings[] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };  // at 44.1 kHz
    static constexpr short allPassTunings[] = { 556, 441, 341, 225 };
    constexpr int stereoSpread = 23;
    const auto rate = (int) sampleRate;

    for (int side = 0; side < 2; ++side)
    {
        for (int i = 0; i < numCombs; ++i)
            combs[(size_t) side][(size_t) i].buffer.assign ((size_t) std::max (1, (rate * (combTunings[i] + side * stereoSpread)) / 44100), 0.0f);

        for (int i = 0; i < numAllPasses; ++i)
            allPasses[(size_t) side][(size_t) i].buffer.assign ((size_t) std::max (1, (rate * (allPassTunings[i] + side * stereoSpread)) / 44100), 0.0f);
    }

    for (auto* ramp : { &damping, &feedback, &dryGain, &wetGain })
        ramp->setRampLength (sampleRate, 0.01);

    clear();
}

void RoomReverb::reset() noexcept
{
    for (auto* ramp : { &damping, &feedback, &dryGain, &wetGain })
        ramp->setCurrentAndTarget (ramp->target);

    clear();
}

void RoomReverb::clear() noexcept
{
    for (auto* lines : { combs[0].data(), combs[1].data() })
        for (int i = 0; i < numCombs; ++i)
        {
            std::fill (lines[i].buffer.begin(), lines[i].buffer.end(), 0.0f);
            lines[i].index = 0;
            lines[i].last = 0.0f;
        }

    for (auto* lines : { allPasses[0].data(), allPasses[1].data() })
        for (int i = 0; i < numAllPasses; ++i)
        {
            std::fill (lines[i].buffer.begin(), lines[i].buffer.end(), 0.0f);
            lines[i].index = 0;
        }

    clearState = true;
}

void RoomReverb::setParameters (float roomSize, float newDamping) noexcept
{
    // Wet level 1, dry level 0, width 1, not frozen.
    dryGain.setTarget (0.0f);
    wetGain.setTarget (0.5f * 3.0f * (1.0f + 1.0f));
    damping.setTarget (newDamping * 0.4f);
    feedback.setTarget (roomSize * 0.28f + 0.7f);
}

void RoomReverb::skip (int numSamples) noexcept
{
    damping.skip (numSamples);
    feedback.skip (numSamples);
    dryGain.skip (numSamples);
    wetGain.skip (numSamples);
}

bool RoomReverb::fillRamps (int numSamples) noexcept
{
    if (! (damping.isRamping() || feedback.isRamping() || dryGain.isRamping() || wetGain.isRamping()))
        return false;

    damping.fill (dampingValues.data(), numSamples);
    feedback.fill (feedbackValues.data(), numSamples);
    dryGain.fill (dryValues.data(), numSamples);
    wetGain.fill (wetValues.data(), numSamples);
    return true;
}

template <bool ramping>
void RoomReverb::runCombs (int channel, const float* inputSamples, float* sum, int numSamples) noexcept
{
    const auto damp = damping.target, dampComplement = 1.0f - damping.target, gain = feedback.target;
    const auto* dampRamp = dampingValues.data();
    const auto* feedbackRamp = feedbackValues.data();
    auto* low = lows.data();

    for (auto& comb : combs[(size_t) channel])
    {
        const auto size = (int) comb.buffer.size();

        for (int done = 0; done < numSamples;)
        {
            // A stretch that does not wrap: each slot is read, then written, once.
            const auto length = std::min (numSamples - done, size - comb.index);
            auto* __restrict line = comb.buffer.data() + comb.index;
            const auto* __restrict in = inputSamples + done;
            auto* __restrict out = sum + done;

            // The damping filter is a recurrence, so it runs sample by sample.
            auto last = comb.last;

            if constexpr (ramping)
            {
                for (int i = 0; i < length; ++i)
                {
                    const auto d = dampRamp[done + i];
                    last = undenormalise (line[i] * (1.0f - d) + last * d);
                    low[i] = last;
                }
            }
            else
            {
                // Unrolled: the loop's own bookkeeping would otherwise cost nearly half as
                // much as the filter.
               #pragma GCC unroll 4
                for (int i = 0; i < length; ++i)
                {
                    last = undenormalise (line[i] * dampComplement + last * damp);
                    low[i] = last;
                }
            }

            comb.last = last;

            for (int i = 0; i < length; ++i)
            {
                const auto g = ramping ? feedbackRamp[done + i] : gain;
                out[i] += line[i];
                line[i] = undenormalise (in[i] + low[i] * g);
            }

            done += length;
            comb.index += length;

            if (comb.index == size)
                comb.index = 0;
        }
    }
}

void RoomReverb::runAllPasses (int channel, float* samples, int numSamples) noexcept
{
    for (auto& allPass : allPasses[(size_t) channel])
    {
        const auto size = (int) allPass.buffer.size();

        for (int done = 0; done < numSamples;)
        {
            const auto length = std::min (numSamples - done, size - allPass.index);
            auto* __restrict line = allPass.buffer.data() + allPass.index;
            auto* __restrict x = samples + done;

            for (int i = 0; i < length; ++i)
            {
                const auto buffered = line[i];
                const auto in = x[i];
                line[i] = undenormalise (in + buffered * 0.5f);
                x[i] = buffered - in;
            }

            done += length;
            allPass.index += length;

            if (allPass.index == size)
                allPass.index = 0;
        }
    }
}

void RoomReverb::processMono (float* samples, int numSamples) noexcept
{
    clearState = false;

    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const auto n = std::min (maxChunk, numSamples - start);
        auto* x = samples + start;

        for (int i = 0; i < n; ++i)
            input[(size_t) i] = x[i] * inputGain;

        std::fill (sumLeft.begin(), sumLeft.begin() + n, 0.0f);

        if (fillRamps (n))
        {
            runCombs<true> (0, input.data(), sumLeft.data(), n);
            runAllPasses (0, sumLeft.data(), n);

            for (int i = 0; i < n; ++i)
                x[i] = sumLeft[(size_t) i] * wetValues[(size_t) i] + x[i] * dryValues[(size_t) i];
        }
        else
        {
            runCombs<false> (0, input.data(), sumLeft.data(), n);
            runAllPasses (0, sumLeft.data(), n);
            const auto wet = wetGain.target, dry = dryGain.target;

            for (int i = 0; i < n; ++i)
                x[i] = sumLeft[(size_t) i] * wet + x[i] * dry;
        }
    }
}

void RoomReverb::processStereo (float* left, float* right, int numSamples) noexcept
{
    clearState = false;

    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const auto n = std::min (maxChunk, numSamples - start);
        auto* l = left + start;
        auto* r = right + start;

        for (int i = 0; i < n; ++i)
            input[(size_t) i] = (l[i] + r[i]) * inputGain;

        std::fill (sumLeft.begin(), sumLeft.begin() + n, 0.0f);
        std::fill (sumRight.begin(), sumRight.begin() + n, 0.0f);
        const auto ramping = fillRamps (n);

        for (int side = 0; side < 2; ++side)
        {
            auto* sum = side == 0 ? sumLeft.data() : sumRight.data();

            if (ramping)
                runCombs<true> (side, input.data(), sum, n);
            else
                runCombs<false> (side, input.data(), sum, n);

            runAllPasses (side, sum, n);
        }

        // The cross-feed of the other side is scaled by 0 at full width, which adds nothing.
        if (ramping)
        {
            for (int i = 0; i < n; ++i)
            {
                l[i] = sumLeft[(size_t) i] * wetValues[(size_t) i] + l[i] * dryValues[(size_t) i];
                r[i] = sumRight[(size_t) i] * wetValues[(size_t) i] + r[i] * dryValues[(size_t) i];
            }
        }
        else
        {
            const auto wet = wetGain.target, dry = dryGain.target;

            for (int i = 0; i < n; ++i)
            {
                l[i] = sumLeft[(size_t) i] * wet + l[i] * dry;
                r[i] = sumRight[(size_t) i] * wet + r[i] * dry;
            }
        }
    }
}

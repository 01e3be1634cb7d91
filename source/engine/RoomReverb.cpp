/*
 * Computes a reverb by sending a scaled mono input through parallel comb filters and the sum
 * through all-passes in series, separately for each side. Blocks are cut into chunks no longer
 * than the shortest comb, which lets a chunk be computed without depending on its own output. For
 * each chunk fillRamps() decides whether the gains and coefficients move sample by sample or stay
 * at their targets, and the rest of the chunk follows that choice. The object is usable from
 * construction, at 44100 Hz, until prepare() sizes it for another rate.
 */
#include "engine/RoomReverb.h"
#include "engine/EffectLanes.h"

#include <juce_core/juce_core.h>

#include <algorithm>

using namespace tarnwick;

namespace
{
    constexpr float inputGain = 0.015f;
}

RoomReverb::RoomReverb()
{
    // The framework's default parameters, which its smoothing starts from.
    const auto wet = 0.33f * 3.0f;
    // These work out as dry 0.8, wet 0.99, damping 0.2 and feedback 0.84. Later targets set by
    // setParameters() are approached from here unless prepare() or reset() jumps to them.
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
    // The rate is cut to a whole number and the lengths below use integer division. At 48000 Hz
    // the first left comb gets 48000 * 1116 / 44100 = 1214 slots and its right counterpart, 23
    // longer in the table, 1239; this difference is what sets the two sides apart.
    const auto rate = (int) sampleRate;

    for (int side = 0; side < 2; ++side)
    {
        // At least one slot, since the ring position is later taken modulo the size.
        for (int i = 0; i < numCombs; ++i)
            combs[(size_t) side][(size_t) i].buffer.assign ((size_t) std::max (1, (rate * (combTunings[i] + side * stereoSpread)) / 44100), 0.0f);

        for (int i = 0; i < numAllPasses; ++i)
            allPasses[(size_t) side][(size_t) i].buffer.assign ((size_t) std::max (1, (rate * (allPassTunings[i] + side * stereoSpread)) / 44100), 0.0f);
    }

    for (auto* ramp : { &damping, &feedback, &dryGain, &wetGain })
        ramp->setRampLength (sampleRate, 0.01);

    // A chunk never holds more samples than the shortest comb, so a comb reads nothing in a
    // chunk that the same chunk wrote (only at very low rates is a comb that short).
    chunkSize = maxChunk;

    for (const auto& lines : combs)
        for (const auto& comb : lines)
            chunkSize = std::min (chunkSize, (int) comb.buffer.size());

    // Also sets the ring positions to 0, which matters when the new buffers are shorter than the
    // old ones.
    clear();
}

void RoomReverb::reset() noexcept
{
    // Ends a ramp in progress at its target, so the next block starts without smoothing.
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
            // The damping filter's memory is part of the tail; left in place it would leak into
            // the next sound.
            lines[i].last = 0.0f;
        }

    for (auto* lines : { allPasses[0].data(), allPasses[1].data() })
        for (int i = 0; i < numAllPasses; ++i)
        {
            std::fill (lines[i].buffer.begin(), lines[i].buffer.end(), 0.0f);
            lines[i].index = 0;
        }

    // Holds until processMono() or processStereo() is next called.
    clearState = true;
}

void RoomReverb::setParameters (float roomSize, float newDamping) noexcept
{
    // Wet level 1, dry level 0, width 1, not frozen.
    dryGain.setTarget (0.0f);
    // The wet target is 3. Only targets are set here; the values move as chunks are processed or
    // skip() is called.
    wetGain.setTarget (0.5f * 3.0f * (1.0f + 1.0f));
    damping.setTarget (newDamping * 0.4f);
    // A room size of 0 to 1 gives a feedback of 0.7 to 0.98, which stays below 1 so that the tail
    // dies away.
    feedback.setTarget (roomSize * 0.28f + 0.7f);
}

void RoomReverb::skip (int numSamples) noexcept
{
    // The four ramps move together, as they do in fillRamps(), so processing can resume where it
    // would have been.
    damping.skip (numSamples);
    feedback.skip (numSamples);
    dryGain.skip (numSamples);
    wetGain.skip (numSamples);
}

bool RoomReverb::fillRamps (int numSamples) noexcept
{
    // On false the value arrays keep old contents, so the caller must use the targets instead. If
    // a single ramp is moving, all four arrays are filled, and the caller can index each of them
    // without asking which one moves. Filling also advances the ramps, so call this once per
    // chunk.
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
    auto& side = combs[(size_t) channel];
    std::array<float*, numCombs> lines {};
    std::array<float, numCombs> last {};

    // Each comb works on its ring in place, unless this chunk wraps round its end: then on a
    // copy, put back afterwards. Every comb is longer than a chunk, so nothing read here is
    // written before it is read.
    for (size_t c = 0; c < (size_t) numCombs; ++c)
    {
        auto& comb = side[c];
        const auto size = (int) comb.buffer.size();
        // The filter memories are gathered in one array so that the eight combs can run side by
        // side, and are put back afterwards.
        last[c] = comb.last;

        if (comb.index + numSamples <= size)
        {
            lines[c] = comb.buffer.data() + comb.index;
            continue;
        }

        // With size 1116, index 1000 and 256 samples, 116 come from the end of the ring and 140
        // from its start. The offset uses maxChunk, giving each comb its own part of `wrapped`.
        auto* copy = wrapped.data() + c * maxChunk;
        const auto before = size - comb.index;
        std::copy_n (comb.buffer.data() + comb.index, before, copy);
        std::copy_n (comb.buffer.data(), numSamples - before, copy + before);
        lines[c] = copy;
    }

    // A null pointer goes with a coefficient that holds its target for the whole chunk.
    effectLanes::runCombs (lines.data(), inputSamples, sum, numSamples, last.data(),
                           damping.target, ramping ? dampingValues.data() : nullptr,
                           feedback.target, ramping ? feedbackValues.data() : nullptr);

    for (size_t c = 0; c < (size_t) numCombs; ++c)
    {
        auto& comb = side[c];
        const auto size = (int) comb.buffer.size();
        comb.last = last[c];

        // A differing address means the comb worked on the copy. The test needs the old index, so
        // it must come before the index moves on.
        if (lines[c] != comb.buffer.data() + comb.index)
        {
            const auto before = size - comb.index;
            std::copy_n (lines[c], before, comb.buffer.data() + comb.index);
            std::copy_n (lines[c] + before, numSamples - before, comb.buffer.data());
        }

        // In the example above the new index is (1000 + 256) % 1116 = 140; a chunk ending exactly
        // at the end gives 0.
        comb.index = (comb.index + numSamples) % size;
    }
}

void RoomReverb::runAllPasses (int channel, float* samples, int numSamples) noexcept
{
    for (auto& allPass : allPasses[(size_t) channel])
    {
        const auto size = (int) allPass.buffer.size();

        for (int done = 0; done < numSamples;)
        {
            // An all-pass may be shorter than a chunk, 225 slots at 44100 Hz against 256 samples.
            // Stopping at the end of the ring means one call does not touch a slot twice, and the
            // next call can read what this one wrote.
            const auto length = std::min (numSamples - done, size - allPass.index);
            effectLanes::allPass (allPass.buffer.data() + allPass.index, samples + done, length);
            done += length;
            allPass.index += length;

            if (allPass.index == size)
                allPass.index = 0;
        }
    }
}

void RoomReverb::processMono (float* samples, int numSamples) noexcept
{
    // Mono uses the lines of side 0; those of side 1 keep what they hold.
    clearState = false;

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const auto n = std::min (chunkSize, numSamples - start);
        auto* x = samples + start;

        // Taken before the loop's end writes the result over x, which until then still serves as
        // the dry signal.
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

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const auto n = std::min (chunkSize, numSamples - start);
        auto* l = left + start;
        auto* r = right + start;

        // Both sides get the same sum of left and right, so their outputs differ through their
        // delay lengths and the dry part.
        effectLanes::sumScaled (l, r, input.data(), inputGain, n);

        std::fill (sumLeft.begin(), sumLeft.begin() + n, 0.0f);
        std::fill (sumRight.begin(), sumRight.begin() + n, 0.0f);
        // Called once, ahead of the loop over the sides, so that both sides see the same values; a
        // call per side would advance the ramps twice.
        const auto ramping = fillRamps (n);

        for (int side = 0; side < 2; ++side)
        {
            // The sides write into separate sums, leaving l and r untouched as the dry signal
            // until the mix below.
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
            effectLanes::wetDry (sumLeft.data(), l, wetGain.target, dryGain.target, n);
            effectLanes::wetDry (sumRight.data(), r, wetGain.target, dryGain.target, n);
        }
    }
}

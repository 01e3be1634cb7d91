/*
 * Runs a block of audio in place through a ladder low-pass and a soft clip, and skips that work
 * once silence has drained the filter. processBlock takes in the settings and cuts the block into
 * chunks of at most maxChunk samples. For each chunk it writes out the two smoothed values if
 * either is ramping, and filter carries up to numLadderLanes channels at a time through
 * renderLadderLanes. The clip then follows over the whole block. states holds the ladder's memory
 * for each prepared channel, and stateIsZero must be true only while that memory is all zero.
 */
#include "engine/MasterStage.h"

#include "engine/FilterSettings.h"
#include "engine/VoiceKernel.h"

#include <algorithm>
#include <cmath>

using namespace tarnwick;

namespace
{
    constexpr float outputGain = 1.2f;
    constexpr float compensation = 0.5f;
    constexpr float smoothingSeconds = 0.05f;
}

MasterStage::MasterStage()
{
    // Drive 1: the framework's gain curve at that drive, and its second drive stage.
    constexpr float drive = 1.0f;
    gain = std::pow (drive, -2.642f) * 0.6103f + 0.3903f;
    const auto drive2 = drive * 0.04f + 0.96f;  // exactly 1
    gain2 = std::pow (drive2, -2.642f) * 0.6103f + 0.3903f;

    // Set before prepare, which keeps this target and jumps to it.
    scaledResonance.setCurrentAndTarget (0.1f);  // resonance 0
    prepare (1000.0, 1, 2);
}

void MasterStage::prepare (double newSampleRate, [[maybe_unused]] int maximumBlockSize, int numChannels)
{
    sampleRate = newSampleRate;
    const auto rate = (float) newSampleRate;
    cutoffScaler = (float) (-2.0 * 3.141592653589793238) / rate;
    cutoffTransform.setRampLength ((double) rate, (double) smoothingSeconds);
    scaledResonance.setRampLength ((double) rate, (double) smoothingSeconds);
    // The transform depends on the rate, so it is worked out again from the cutoff held so far:
    // 200 Hz at a rate of 1000 gives exp (-1.257), about 0.285. Any ramp this starts is ended by
    // reset below.
    cutoffTransform.setTarget (std::exp (cutoffHz * cutoffScaler));
    states.resize ((size_t) std::max (1, numChannels));
    // No knob value in range equals -1, so the next block clamps the cutoff again for the new
    // rate.
    lastCutoffSetting = lastResonanceSetting = -1.0f;
    reset();
}

void MasterStage::reset() noexcept
{
    for (auto& state : states)
        state.fill (0.0f);

    // The state is known to be zero here, but only a silent block in processBlock can find that
    // the filter rests steadily.
    stateIsZero = true;
    restingSteadily = false;
    cutoffTransform.setCurrentAndTarget (cutoffTransform.target);
    scaledResonance.setCurrentAndTarget (scaledResonance.target);
}

float MasterStage::saturate (float x) const noexcept
{
    // The lanes' table: 128 points over -5..5, 12.7 points per unit, linearly interpolated.
    const auto& table = ladderSaturationTable();
    // Written so that a NaN clamps to -5 rather than reaching the cast to an index.
    const auto index = 12.7f * std::min (x > -5.0f ? x : -5.0f, 5.0f) + 63.5f;
    // An input of 1 gives index 76.2, so the result lies a fifth of the way from entry 76 to entry
    // 77.
    const auto i = (int) index;
    const auto f = index - (float) i;
    const auto x0 = table[(size_t) i];
    const auto x1 = table[(size_t) i + 1];
    return x0 + f * (x1 - x0);
}

void MasterStage::updateSettings (const MasterSettings& settings) noexcept
{
    if (settings.cutoffHz == lastCutoffSetting && settings.resonance == lastResonanceSetting)
        return;

    // The knobs are compared as given, before clamping, so a knob that stays still costs no exp or
    // pow.
    if (settings.cutoffHz != lastCutoffSetting)
    {
        lastCutoffSetting = settings.cutoffHz;
        cutoffHz = clampCutoff ((double) settings.cutoffHz, sampleRate);
        cutoffTransform.setTarget (std::exp (cutoffHz * cutoffScaler));
    }

    if (settings.resonance != lastResonanceSetting)
    {
        lastResonanceSetting = settings.resonance;
        // Runs from 0.1 at setting 0, the constructor's value, to 1 at setting 1.
        scaledResonance.setTarget (0.1f + filterResonance (settings.resonance) * (1.0f - 0.1f));
    }
}

void MasterStage::filter (int firstChannel, int count, float* const* channels, int start, int n, bool ramping) noexcept
{
    // The channels run side by side, one per lane.
    std::array<float, 5 * numLadderLanes> laneStates {};

    // Sample i of a lane goes to i * numLadderLanes + lane, and the states are laid out the same
    // way. With fewer channels than lanes, the spare lanes run on zero states and old row values,
    // and their results are not copied back.
    for (int lane = 0; lane < count; ++lane)
    {
        const auto* __restrict x = channels[firstChannel + lane] + start;

        for (int i = 0; i < n; ++i)
            rows[(size_t) i * numLadderLanes + (size_t) lane] = x[i];

        for (size_t k = 0; k < 5; ++k)
            laneStates[k * numLadderLanes + (size_t) lane] = states[(size_t) (firstChannel + lane)][k];
    }

    LadderLaneSettings settings;
    // The two arrays are filled only for a chunk that ramps and hold old values otherwise.
    settings.transforms = ramping ? transformValues.data() : nullptr;
    settings.resonances = ramping ? resonanceValues.data() : nullptr;
    settings.transform = cutoffTransform.target;
    settings.resonance = scaledResonance.target;
    settings.inputGain = gain;
    settings.feedbackGain = gain2;  // the second drive stage is exactly 1 at drive 1
    settings.compensation = compensation;
    renderLadderLanes (laneStates.data(), rows.data(), n, settings);

    // The other taps are weighted 0 in this mode; the output gain is applied with the soft clip.
    for (int lane = 0; lane < count; ++lane)
    {
        auto* __restrict x = channels[firstChannel + lane] + start;

        for (int i = 0; i < n; ++i)
            x[i] = rows[(size_t) i * numLadderLanes + (size_t) lane];

        for (size_t k = 0; k < 5; ++k)
            states[(size_t) (firstChannel + lane)][k] = laneStates[k * numLadderLanes + (size_t) lane];
    }
}

bool MasterStage::stateHasDecayed() const noexcept
{
    float largest = 0.0f;

    for (const auto& state : states)
        for (auto s : state)
            largest = std::max (largest, std::abs (s));

    return largest <= restingLevel;
}

bool MasterStage::processBlock (float* const* channels, int numChannels, int numSamples,
                                const MasterSettings& settings, bool inputIsSilent) noexcept
{
    if (numChannels <= 0 || numSamples <= 0)
        return inputIsSilent;

    // Cleared first, because the new settings may start a ramp; only the silent path below sets it
    // again.
    restingSteadily = false;
    updateSettings (settings);

    // A silent input into a filter with nothing left in it gives silence; the smoothing
    // still moves on.
    if (inputIsSilent && stateIsZero)
    {
        cutoffTransform.skip (numSamples);
        scaledResonance.skip (numSamples);
        // While a ramp is still moving, the next silent block has to come here again to move it
        // on. Once both have ended, process returns by itself until a setting changes or sound
        // arrives.
        restingSteadily = ! (cutoffTransform.isRamping() || scaledResonance.isRamping());
        return true;
    }

    stateIsZero = false;
    const auto filtered = std::min (numChannels, (int) states.size());

    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const auto n = std::min (maxChunk, numSamples - start);
        // Read before fill, which may end the ramp inside this chunk: with 96 steps left and 256
        // samples, isRamping is false afterwards, though the first 95 values are still on their
        // way. Both arrays are filled if either value ramps, since filter hands over both.
        const auto ramping = cutoffTransform.isRamping() || scaledResonance.isRamping();

        if (ramping)
        {
            cutoffTransform.fill (transformValues.data(), n);
            scaledResonance.fill (resonanceValues.data(), n);
        }

        for (int c = 0; c < filtered; c += numLadderLanes)
            filter (c, std::min (numLadderLanes, filtered - c), channels, start, n, ramping);
    }

    for (int c = 0; c < numChannels; ++c)
    {
        auto* x = channels[c];
        const auto scale = c < filtered ? outputGain : 1.0f;

        softClip (x, numSamples, scale);
    }

    // Once a silent input has let the filter decay below the resting level, it rests.
    if (inputIsSilent && stateHasDecayed())
    {
        // The remains are set to exact zero, which is what stateIsZero promises. This block still
        // returns false because its samples were processed; the next silent one takes the short
        // path.
        for (auto& state : states)
            state.fill (0.0f);

        stateIsZero = true;
    }

    return false;
}

#include "engine/MasterStage.h"

#include "engine/FastMath.h"
#include "engine/FilterSettings.h"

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
    // tanh from -5 to 5 in 128 points, plus a guard point, as the framework's table.
    constexpr int numPoints = 128;
    constexpr float minimum = -5.0f, maximum = 5.0f;

    for (int i = 0; i < numPoints; ++i)
    {
        const auto x = minimum + ((maximum - minimum) * ((float) i - 0.0f)) / ((float) (numPoints - 1) - 0.0f);
        table[(size_t) i] = std::tanh (std::clamp (x, minimum, maximum));
    }

    table[numPoints] = table[numPoints - 1];
    scaler = (float) (numPoints - 1) / (maximum - minimum);
    offset = -minimum * scaler;

    // Drive 1: the framework's gain curve at that drive, and its second drive stage.
    constexpr float drive = 1.0f;
    gain = std::pow (drive, -2.642f) * 0.6103f + 0.3903f;
    const auto drive2 = drive * 0.04f + 0.96f;  // exactly 1
    gain2 = std::pow (drive2, -2.642f) * 0.6103f + 0.3903f;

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
    cutoffTransform.setTarget (std::exp (cutoffHz * cutoffScaler));
    states.resize ((size_t) std::max (1, numChannels));
    lastCutoffSetting = lastResonanceSetting = -1.0f;
    reset();
}

void MasterStage::reset() noexcept
{
    for (auto& state : states)
        state.fill (0.0f);

    stateIsZero = true;
    restingSteadily = false;
    cutoffTransform.setCurrentAndTarget (cutoffTransform.target);
    scaledResonance.setCurrentAndTarget (scaledResonance.target);
}

float MasterStage::saturate (float x) const noexcept
{
    const auto index = scaler * std::min (std::max (x, -5.0f), 5.0f) + offset;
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

    if (settings.cutoffHz != lastCutoffSetting)
    {
        lastCutoffSetting = settings.cutoffHz;
        cutoffHz = clampCutoff ((double) settings.cutoffHz, sampleRate);
        cutoffTransform.setTarget (std::exp (cutoffHz * cutoffScaler));
    }

    if (settings.resonance != lastResonanceSetting)
    {
        lastResonanceSetting = settings.resonance;
        scaledResonance.setTarget (0.1f + filterResonance (settings.resonance) * (1.0f - 0.1f));
    }
}

template <bool ramping>
void MasterStage::filter (State& state, float* samples, int n) noexcept
{
    // Members as locals, so that the loops below keep them in registers.
    const auto* __restrict lookup = table.data();
    const auto tableScaler = scaler, tableOffset = offset;
    const auto inputGain = gain, feedbackGain = gain2;

    auto saturation = [lookup, tableScaler, tableOffset] (float x) noexcept
    {
        const auto index = tableScaler * std::min (std::max (x, -5.0f), 5.0f) + tableOffset;
        const auto i = (int) index;
        const auto f = index - (float) i;
        const auto x0 = lookup[i];
        const auto x1 = lookup[i + 1];
        return x0 + f * (x1 - x0);
    };

    // The input's saturation does not depend on the state, so it is done first.
    auto* __restrict dx = drivenInput.data();
    auto* __restrict x = samples;

    for (int i = 0; i < n; ++i)
        dx[i] = inputGain * saturation (x[i]);

    auto s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3], s4 = state[4];
    auto a1 = cutoffTransform.target;
    auto r = scaledResonance.target * -4.0f;
    auto g = a1 * -1.0f + 1.0f;
    auto b0 = g * 0.76923076923f;
    auto b1 = g * 0.23076923076f;
    const auto* __restrict transforms = transformValues.data();
    const auto* __restrict resonances = resonanceValues.data();

   #pragma GCC unroll 2
    for (int i = 0; i < n; ++i)
    {
        if constexpr (ramping)
        {
            a1 = transforms[i];
            r = resonances[i] * -4.0f;
            g = a1 * -1.0f + 1.0f;
            b0 = g * 0.76923076923f;
            b1 = g * 0.23076923076f;
        }

        // The second drive stage multiplies s4 by drive2, which is exactly 1 at drive 1.
        const auto a = dx[i] + r * (feedbackGain * saturation (s4) - dx[i] * compensation);
        const auto b = b1 * s0 + a1 * s1 + b0 * a;
        const auto c = b1 * s1 + a1 * s2 + b0 * b;
        const auto d = b1 * s2 + a1 * s3 + b0 * c;
        const auto e = b1 * s3 + a1 * s4 + b0 * d;
        s0 = a;
        s1 = b;
        s2 = c;
        s3 = d;
        s4 = e;

        // The other taps are weighted 0 in this mode; the output gain is applied with the
        // soft clip.
        x[i] = e;
    }

    state = { s0, s1, s2, s3, s4 };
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

    restingSteadily = false;
    updateSettings (settings);

    // A silent input into a filter with nothing left in it gives silence; the smoothing
    // still moves on.
    if (inputIsSilent && stateIsZero)
    {
        cutoffTransform.skip (numSamples);
        scaledResonance.skip (numSamples);
        restingSteadily = ! (cutoffTransform.isRamping() || scaledResonance.isRamping());
        return true;
    }

    stateIsZero = false;
    const auto filtered = std::min (numChannels, (int) states.size());

    for (int start = 0; start < numSamples; start += maxChunk)
    {
        const auto n = std::min (maxChunk, numSamples - start);
        const auto ramping = cutoffTransform.isRamping() || scaledResonance.isRamping();

        if (ramping)
        {
            cutoffTransform.fill (transformValues.data(), n);
            scaledResonance.fill (resonanceValues.data(), n);
        }

        for (int c = 0; c < filtered; ++c)
        {
            if (ramping)
                filter<true> (states[(size_t) c], channels[c] + start, n);
            else
                filter<false> (states[(size_t) c], channels[c] + start, n);
        }
    }

    for (int c = 0; c < numChannels; ++c)
    {
        auto* x = channels[c];
        const auto scale = c < filtered ? outputGain : 1.0f;

        for (int i = 0; i < numSamples; ++i)
            x[i] = fastmath::tanh (x[i] * scale);
    }

    // Once a silent input has let the filter decay below the resting level, it rests.
    if (inputIsSilent && stateHasDecayed())
    {
        for (auto& state : states)
            state.fill (0.0f);

        stateIsZero = true;
    }

    return false;
}

#include "engine/SendEffects.h"
#include "engine/EffectLanes.h"
#include "engine/VoiceKernel.h"


#include <algorithm>
#include <cmath>

using namespace tarnwick;

namespace
{
    // The reverb's output is taken as over once it has fallen below -80 dBFS.
    constexpr float endOfTail = 1.0e-4f;

    inline void scale (const float* in, float* out, float gain, int n) noexcept
    {
        effectLanes::scale (in, out, gain, n);
    }

    inline void scaleInPlace (float* x, float gain, int n) noexcept
    {
        effectLanes::scale (x, x, gain, n);
    }

    using effectLanes::anyNonZero;
    using effectLanes::anyAtLeast;
}

void SendEffects::prepare (double newSampleRate, [[maybe_unused]] int maximumBlockSize, int numChannels)
{
    sampleRate = newSampleRate;
    preparedChannels = std::max (1, numChannels);

    reverb.prepare (sampleRate);
    delay.prepare (sampleRate, preparedChannels);
    chorus.prepare (sampleRate, preparedChannels);

    reverbReturns.assign ((size_t) (2 * maxChunk), 0.0f);
    delayReturns.assign ((size_t) (preparedChannels * maxChunk), 0.0f);
    chorusReturns.assign ((size_t) (preparedChannels * maxChunk), 0.0f);
    extraReturn.assign ((size_t) (2 * maxChunk), 0.0f);
    zeros.assign ((size_t) maxChunk, 0.0f);
    pointers.assign ((size_t) preparedChannels, nullptr);

    lastReverbSeconds = lastDelayMilliseconds = -1.0f;
    settingsKnown = false;
    reset();
}

void SendEffects::reset()
{
    reverb.reset();
    delay.clear();
    chorus.reset();
    reverbSilentSamples = 0;
    lastActivity = {};
    restingSteadily = false;
}

void SendEffects::updateSettings (const SendSettings& settings) noexcept
{
    if (settingsKnown && settings == lastSettings)
        return;

    settingsKnown = true;
    lastSettings = settings;

    // A reverb time in seconds becomes a room size.
    if (settings.reverbSeconds != lastReverbSeconds)
    {
        lastReverbSeconds = settings.reverbSeconds;
        reverbSeconds = std::clamp (settings.reverbSeconds, 0.5f, 20.0f);
        roomSize = 0.35f + 0.64f * std::sqrt ((reverbSeconds - 0.5f) / 19.5f);
    }

    reverbDamping = settings.reverbDamping;
    reverb.setParameters (roomSize, reverbDamping);

    // The right side's echo comes a third later, within the line's two seconds.
    if (settings.delayMilliseconds != lastDelayMilliseconds)
    {
        lastDelayMilliseconds = settings.delayMilliseconds;
        leftDelay = (float) (sampleRate * 0.001 * settings.delayMilliseconds);
        rightDelay = (float) std::min ((double) leftDelay * 1.333, sampleRate * 1.95);
    }

    chorus.setParameters (settings.chorusRate, settings.chorusDepth, settings.chorusDepth * 18.0f + 5.0f, 0.08f, 1.0f);
}

bool SendEffects::processBlock (float* const* channels, int numChannels, int numSamples,
                                const SendSettings& settings, bool inputIsSilent) noexcept
{
    if (numChannels <= 0 || numSamples <= 0)
        return inputIsSilent;

    restingSteadily = false;
    updateSettings (settings);

    // An effect with silent input whose state is clear would only produce zeros.
    const auto reverbInputSilent = inputIsSilent || settings.reverbSend == 0.0f;
    const auto delayInputSilent = inputIsSilent || settings.delaySend == 0.0f;
    const auto chorusInputSilent = inputIsSilent || settings.chorusSend == 0.0f;
    const auto reverbRuns = numChannels <= 2;  // a reverb return beyond stereo is the dry send

    running.reverb = reverbRuns ? ! (reverbInputSilent && reverb.isClear()) : ! reverbInputSilent;
    running.delay = ! (delayInputSilent && delay.isClear());
    running.chorus = ! (chorusInputSilent && chorus.isClear());

    if (reverbRuns && ! running.reverb)
        reverb.skip (numSamples);

    if (! running.chorus)
        chorus.skip (numChannels, numSamples);

    if (inputIsSilent && ! (running.reverb || running.delay || running.chorus))
    {
        endDecayedReverbTail (true, numSamples, false);
        lastActivity = running;
        restingSteadily = settingsKnown && ! reverb.isRamping() && ! chorus.isRamping();
        return true;
    }

    // The tail-end rule looks at the whole block's reverb return when it may apply.
    const auto mayEndTail = (double) (reverbSilentSamples + numSamples) >= (double) reverbSeconds * sampleRate;
    tailLoud = tailNonZero = false;
    reverbInputNonZero = false;

    for (int start = 0; start < numSamples; start += maxChunk)
        processChunk (channels, numChannels, start, std::min (maxChunk, numSamples - start), settings, mayEndTail);

    endDecayedReverbTail (reverbInputSilent || ! reverbInputNonZero, numSamples, reverbRuns && running.reverb);

    // A delay or chorus whose lines hold nothing audible any more is cleared, and then
    // rests until its input returns.
    if (running.delay && delayInputSilent && delay.holdsOnlyQuiet())
        delay.clear();

    if (running.chorus && chorusInputSilent && chorus.holdsOnlyQuiet())
        chorus.clear();

    lastActivity = running;
    return false;
}

void SendEffects::processChunk (float* const* channels, int numChannels, int start, int n,
                                const SendSettings& settings, bool mayEndTail) noexcept
{
    const auto* zero = zeros.data();

    // Reverb.
    const float* reverbOut[2] = { zero, zero };

    if (running.reverb && numChannels <= 2)
    {
        float* sends[2] = { reverbReturns.data(), reverbReturns.data() + maxChunk };

        for (int c = 0; c < numChannels; ++c)
        {
            scale (channels[c] + start, sends[c], settings.reverbSend, n);
            reverbInputNonZero = reverbInputNonZero || anyNonZero (sends[c], n);
        }

        if (numChannels == 1)
            reverb.processMono (sends[0], n);
        else
            reverb.processStereo (sends[0], sends[1], n);

        for (int c = 0; c < numChannels; ++c)
        {
            scaleInPlace (sends[c], reverbReturn, n);
            reverbOut[c] = sends[c];

            if (mayEndTail)
            {
                tailNonZero = tailNonZero || anyNonZero (sends[c], n);
                tailLoud = tailLoud || anyAtLeast (sends[c], endOfTail, n);
            }
        }
    }

    // Delay, on the channels it has lines for.
    const auto delayChannels = running.delay ? std::min (numChannels, delay.getNumLines()) : 0;

    for (int c = 0; c < delayChannels; ++c)
    {
        pointers[(size_t) c] = delayReturns.data() + c * maxChunk;
        scale (channels[c] + start, pointers[(size_t) c], settings.delaySend, n);
    }

    if (delayChannels > 0)
        delay.process (pointers.data(), delayChannels, n, leftDelay, rightDelay, settings.delayFeedback);

    // Chorus, fully wet, on the channels it has lines for.
    const auto chorusChannels = std::min (numChannels, preparedChannels);

    if (running.chorus)
    {
        for (int c = 0; c < chorusChannels; ++c)
        {
            pointers[(size_t) c] = chorusReturns.data() + c * maxChunk;
            scale (channels[c] + start, pointers[(size_t) c], settings.chorusSend, n);
        }

        chorus.process (pointers.data(), chorusChannels, n);

        for (int c = 0; c < chorusChannels; ++c)
            scaleInPlace (pointers[(size_t) c], chorusReturn, n);
    }

    for (int c = 0; c < numChannels; ++c)
    {
        auto* x = channels[c] + start;
        const auto* r = c < 2 ? reverbOut[c] : zero;
        const auto* d = c < delayChannels ? delayReturns.data() + c * maxChunk : zero;
        const auto* k = zero;

        if (numChannels > 2 && running.reverb)
        {
            // Beyond stereo the reverb does not run, and its send comes back as it went.
            auto* extra = extraReturn.data();
            scale (x, extra, settings.reverbSend, n);
            reverbInputNonZero = reverbInputNonZero || anyNonZero (extra, n);
            scaleInPlace (extra, reverbReturn, n);
            r = extra;

            if (mayEndTail)
            {
                tailNonZero = tailNonZero || anyNonZero (extra, n);
                tailLoud = tailLoud || anyAtLeast (extra, endOfTail, n);
            }
        }

        if (c < chorusChannels)
        {
            if (running.chorus)
                k = chorusReturns.data() + c * maxChunk;
        }
        else if (settings.chorusSend != 0.0f)
        {
            // A channel the chorus has no line for returns its dry send.
            auto* extra = extraReturn.data() + maxChunk;
            scale (x, extra, settings.chorusSend, n);
            scaleInPlace (extra, chorusReturn, n);
            k = extra;
        }

        effectLanes::addReturns (x, r, d, k, n);

        softClip (x, n, 1.0f);
    }
}

void SendEffects::endDecayedReverbTail (bool inputIsSilent, int numSamples, bool reverbRan) noexcept
{
    // The framework-style reverb never dies away completely: its anti-denormal rounding
    // keeps a residue circulating near -100 dBFS for ever. Once the input has been silent
    // for the whole reverb time and what comes out has fallen below -80 dBFS, the tail is
    // over, and the reverb is cleared. (A reverb that ran and returned exact zeros after
    // that time is clear already; clearing it again changes nothing and lets it rest.)
    reverbSilentSamples = inputIsSilent ? reverbSilentSamples + numSamples : 0;

    if ((double) reverbSilentSamples < (double) reverbSeconds * sampleRate || ! running.reverb || tailLoud)
        return;

    if (tailNonZero || reverbRan)
        reverb.clear();
}

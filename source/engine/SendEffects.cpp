#include "engine/PluginProcessor.h"

using namespace tarnwick;

namespace
{
    constexpr float reverbReturn = 0.72f;
    constexpr float monoDelayReturn = 0.72f;
    constexpr float delayReturn = 0.68f;
    constexpr float chorusReturn = 0.68f;

    void fillSend (juce::AudioBuffer<float>& send, const juce::AudioBuffer<float>& source, float level)
    {
        const auto numChannels = source.getNumChannels();
        const auto numSamples = source.getNumSamples();

        // Keeps the memory sized in prepareToPlay; only a larger block than prepared allocates.
        send.setSize (numChannels, numSamples, false, false, true);

        for (int channel = 0; channel < numChannels; ++channel)
            send.copyFrom (channel, 0, source, channel, 0, numSamples);

        send.applyGain (level);
    }
}

void KorvaneAudioProcessor::processChorus (int numChannels, int numSamples) noexcept
{
    // The chorus keeps per-block scratch memory of the prepared size, so a larger block
    // is processed in pieces of that size.
    const auto chunk = juce::jmax (1, preparedBlockSize);
    const auto channels = juce::jmin (numChannels, getTotalNumOutputChannels());

    for (int start = 0; start < numSamples; start += chunk)
    {
        const auto length = juce::jmin (chunk, numSamples - start);
        juce::dsp::AudioBlock<float> block (chorusSendBuffer.getArrayOfWritePointers(), (size_t) channels,
                                            (size_t) start, (size_t) length);
        chorus.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
}

void KorvaneAudioProcessor::endDecayedReverbTail (bool inputIsSilent, float reverbSeconds, int numSamples) noexcept
{
    // The framework's reverb never dies away completely: its anti-denormal rounding keeps
    // a residue circulating near -100 dBFS for ever, and the soft clip and master
    // filter then work on that instead of on silence. Once the input has been silent for
    // the whole reverb time and what comes out has fallen below -80 dBFS, the tail is
    // over, and the reverb is cleared.
    constexpr float endOfTail = 1.0e-4f;

    reverbSilentSamples = inputIsSilent ? reverbSilentSamples + numSamples : 0;

    if ((double) reverbSilentSamples < reverbSeconds * currentSampleRate)
        return;

    const auto peak = reverbSendBuffer.getMagnitude (0, numSamples);

    if (peak > 0.0f && peak < endOfTail)
        reverb.reset();
}

void KorvaneAudioProcessor::processSendEffects (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (numChannels == 0 || numSamples == 0)
        return;

    fillSend (reverbSendBuffer, buffer, effective (Slot::reverbMix));
    fillSend (delaySendBuffer, buffer, effective (Slot::delaySend));
    fillSend (chorusSendBuffer, buffer, effective (Slot::chorusSend));

    // Reverb: a reverb time in seconds becomes a room size.
    {
        const auto time = juce::jlimit (0.5f, 20.0f, effective (Slot::reverbSize));
        juce::Reverb::Parameters settings;
        settings.roomSize = 0.35f + 0.64f * std::sqrt ((time - 0.5f) / 19.5f);
        settings.damping = effective (Slot::reverbDamping);
        settings.wetLevel = 1.0f;
        settings.dryLevel = 0.0f;
        settings.width = 1.0f;
        settings.freezeMode = 0.0f;
        reverb.setParameters (settings);

        const auto inputIsSilent = reverbSendBuffer.getMagnitude (0, numSamples) == 0.0f;

        if (numChannels <= 2)
        {
            juce::dsp::AudioBlock<float> block (reverbSendBuffer);
            reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
        }

        reverbSendBuffer.applyGain (reverbReturn);
        endDecayedReverbTail (inputIsSilent, time, numSamples);
    }

    // Ping-pong delay: in stereo each side's echo feeds the other side's line.
    {
        const auto delayTime = effective (Slot::delayTime);
        const auto feedback = effective (Slot::delayFeedback);
        const auto left = (float) (currentSampleRate * 0.001 * delayTime);
        const auto right = (float) juce::jmin ((double) left * 1.333, currentSampleRate * 1.95);
        const auto lineChannels = juce::jmin (numChannels, getTotalNumOutputChannels());

        if (lineChannels == 1)
        {
            auto* x = delaySendBuffer.getWritePointer (0);

            for (int i = 0; i < numSamples; ++i)
            {
                const auto a = delayLine.popSample (0, left);
                delayLine.pushSample (0, x[i] + a * feedback);
                x[i] = a * monoDelayReturn;
            }
        }
        else if (lineChannels >= 2)
        {
            auto* x0 = delaySendBuffer.getWritePointer (0);
            auto* x1 = delaySendBuffer.getWritePointer (1);

            for (int i = 0; i < numSamples; ++i)
            {
                const auto a = delayLine.popSample (0, left);
                const auto b = delayLine.popSample (1, right);
                delayLine.pushSample (0, x0[i] + b * feedback);
                delayLine.pushSample (1, x1[i] + a * feedback);
                x0[i] = a * delayReturn;
                x1[i] = b * delayReturn;
            }

            for (int channel = 2; channel < lineChannels; ++channel)
            {
                auto* x = delaySendBuffer.getWritePointer (channel);

                for (int i = 0; i < numSamples; ++i)
                {
                    const auto y = delayLine.popSample (channel, left);
                    delayLine.pushSample (channel, x[i] + y * feedback);
                    x[i] = y * delayReturn;
                }
            }
        }

        // Channels the line was not prepared for carry no echo.
        for (int channel = juce::jmax (lineChannels, 0); channel < numChannels; ++channel)
            delaySendBuffer.clear (channel, 0, numSamples);
    }

    // Chorus, fully wet.
    {
        const auto depth = effective (Slot::chorusDepth);
        chorus.setRate (effective (Slot::chorusRate));
        chorus.setDepth (depth);
        chorus.setCentreDelay (depth * 18.0f + 5.0f);
        chorus.setFeedback (0.08f);
        chorus.setMix (1.0f);
        processChorus (numChannels, numSamples);
        chorusSendBuffer.applyGain (chorusReturn);
    }

    for (int channel = 0; channel < numChannels; ++channel)
    {
        buffer.addFrom (channel, 0, reverbSendBuffer, channel, 0, numSamples);
        buffer.addFrom (channel, 0, delaySendBuffer, channel, 0, numSamples);
        buffer.addFrom (channel, 0, chorusSendBuffer, channel, 0, numSamples);

        auto* samples = buffer.getWritePointer (channel);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = std::tanh (samples[i]);
    }
}

/*
 * Hands a block's samples to the send effects and then to the master stage, telling each whether
 * its input is silent. The two methods share silenceHint: processSendEffects replaces it with what
 * the send effects return, and applyMasterStage uses that up, so the sends have to run first
 * within a block.
 */
#include "processor/PluginProcessor.h"

using namespace tarnwick;

namespace
{
    // Whether a block is all zeros. The framework's own flag answers for free when the
    // buffer has not been written since it was cleared; otherwise the first sound stops
    // the search.
    bool isSilent (const juce::AudioBuffer<float>& buffer) noexcept
    {
        if (buffer.hasBeenCleared())
            return true;

        constexpr int stretch = 64;

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const auto* x = buffer.getReadPointer (channel);
            const auto numSamples = buffer.getNumSamples();

            for (int start = 0; start < numSamples; start += stretch)
            {
                // The last stretch may be shorter: 100 samples are read as 0 to 63, then 64 to 99.
                const auto end = juce::jmin (numSamples, start + stretch);
                int any = 0;

                // Without an exit inside the stretch, this loop can be vectorised. NaN counts as
                // sound, negative zero as silence.
                for (int i = start; i < end; ++i)
                    any |= x[i] != 0.0f ? 1 : 0;

                if (any != 0)
                    return false;
            }
        }

        return true;
    }
}

void KorvaneAudioProcessor::processSendEffects (juce::AudioBuffer<float>& buffer) noexcept
{
    SendSettings settings;
    settings.reverbSend = blockValue (Slot::reverbMix);
    settings.reverbSeconds = blockValue (Slot::reverbSize);
    settings.reverbDamping = blockValue (Slot::reverbDamping);
    settings.delaySend = blockValue (Slot::delaySend);
    settings.delayMilliseconds = blockValue (Slot::delayTime);
    settings.delayFeedback = blockValue (Slot::delayFeedback);
    settings.chorusSend = blockValue (Slot::chorusSend);
    settings.chorusRate = blockValue (Slot::chorusRate);
    settings.chorusDepth = blockValue (Slot::chorusDepth);

    // A true hint skips the scan; a false one settles nothing, so the samples themselves decide.
    const auto silent = silenceHint || isSilent (buffer);
    silenceHint = sendEffects.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), settings, silent);
}

void KorvaneAudioProcessor::applyMasterStage (juce::AudioBuffer<float>& buffer) noexcept
{
    MasterSettings settings;
    settings.cutoffHz = blockValue (Slot::masterCutoff);
    settings.resonance = blockValue (Slot::masterResonance);

    const auto silent = silenceHint || isSilent (buffer);
    // Cleared once used, or a true hint left from this block could pass the next one off as silent
    // unscanned.
    silenceHint = false;
    masterStage.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), settings, silent);
}

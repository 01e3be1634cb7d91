#include "engine/PluginProcessor.h"

using namespace tarnwick;

void KorvaneAudioProcessor::applyMasterStage (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (numChannels == 0 || numSamples == 0)
        return;

    const auto cutoff = effective (Slot::masterCutoff);
    masterFilter.setCutoffFrequencyHz (cutoff < 20.0f ? 20.0f : (float) juce::jmin ((double) cutoff, 0.45 * currentSampleRate));
    masterFilter.setResonance (std::pow (juce::jlimit (0.0f, 1.0f, effective (Slot::masterResonance)), 0.62f));

    // The filter holds one state per prepared channel; never hand it more channels than that.
    const auto filteredChannels = juce::jmin ((size_t) numChannels, masterFilter.getNumChannels());
    juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), filteredChannels, (size_t) numSamples);
    masterFilter.process (juce::dsp::ProcessContextReplacing<float> (block));

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        for (int i = 0; i < numSamples; ++i)
            samples[i] = std::tanh (samples[i]);
    }
}

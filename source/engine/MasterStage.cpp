#include "engine/FilterSettings.h"
#include "engine/PluginProcessor.h"

using namespace tarnwick;

void KorvaneAudioProcessor::applyMasterStage (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (numChannels == 0 || numSamples == 0)
        return;

    masterFilter.setCutoffFrequencyHz (clampCutoff ((double) effective (Slot::masterCutoff), currentSampleRate));
    masterFilter.setResonance (filterResonance (effective (Slot::masterResonance)));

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

/*
 * Passes the processor's sound generation on to voiceBank, which does the work behind each method
 * here. Parameter values go in through updateVoiceParameters, audio comes out through
 * renderVoices, and the remaining methods expose single oscillator steps with the same arguments
 * the bank takes.
 */
#include "engine/PluginProcessor.h"

using namespace tarnwick;

void KorvaneAudioProcessor::updateVoiceParameters() noexcept
{
    // Filled afresh on each call and handed over whole, so a new setting needs its line here or
    // the bank gets the struct's own default.
    VoiceSettings settings;
    settings.attackMs = effective (Slot::attack);
    settings.decayMs = effective (Slot::decay);
    settings.sustain = effective (Slot::sustain);
    settings.releaseMs = effective (Slot::release);
    settings.filterAttackMs = effective (Slot::filterAttack);
    settings.filterDecayMs = effective (Slot::filterDecay);
    settings.filterSustain = effective (Slot::filterSustain);
    settings.filterReleaseMs = effective (Slot::filterRelease);
    settings.cutoffHz = effective (Slot::cutoff);
    settings.resonance = effective (Slot::resonance);
    settings.driveDecibels = effective (Slot::drive);
    settings.filterEnvAmount = effective (Slot::filterEnvAmount);
    settings.glideMs = effective (Slot::glide);
    settings.sub = effective (Slot::sub);
    settings.oscMix = effective (Slot::oscMix);
    settings.osc1Tune = effective (Slot::osc1Tune);
    settings.osc2Tune = effective (Slot::osc2Tune);
    settings.osc2Fine = effective (Slot::osc2Fine);
    settings.outputDecibels = effective (Slot::output);
    settings.osc1Wave = effective (Slot::osc1Wave);
    settings.osc2Wave = effective (Slot::osc2Wave);
    voiceBank.setParameters (settings);
}

void KorvaneAudioProcessor::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    // The write pointers mark the start of each channel, not of the range, so startSample has to
    // go along with them.
    voiceBank.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), startSample, numSamples, blockSample);
}

float KorvaneAudioProcessor::renderOscillator (double& phase, int wave, double frequency) const noexcept
{
    // The caller owns the phase and must keep one per oscillator, as it comes in by reference.
    return voiceBank.renderOscillator (phase, wave, frequency);
}

float KorvaneAudioProcessor::polyBlep (float t, float dt) noexcept
{
    return VoiceBank::polyBlep (t, dt);
}

float KorvaneAudioProcessor::renderSampleOscillator (double& position, const SampleData* sample, double frequency) const noexcept
{
    return voiceBank.renderSampleOscillator (position, sample, frequency);
}

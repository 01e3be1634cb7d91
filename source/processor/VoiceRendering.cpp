#include "processor/PluginProcessor.h"

#include <algorithm>

using namespace tarnwick;

void KorvaneAudioProcessor::updateVoiceParameters() noexcept
{
    // Every lockable value once for the block: the voices, the sends and the master stage
    // read this copy.
    const auto read = sequencer.hasActiveLock() || blockValuesHaveLocks || parameterActivity.moved.exchange (false);

    if (read)
    {
        for (int slot = 0; slot < numLockSlots; ++slot)
            blockValues[(size_t) slot] = sequencer.hasActiveLock() ? effective (slot)
                                                       : lockableValues[(size_t) slot]->load (std::memory_order_relaxed);

        blockValuesHaveLocks = sequencer.hasActiveLock();
    }

    // The matrix is built again only when one of its own values moved, or a lockable one of
    // them reads otherwise (moved, or locked by the step that plays). The flag is cleared
    // before the values are read, so a move during the read is taken next block.
    const auto moved = modulationActivity.moved.load (std::memory_order_relaxed);

    if (moved)
        modulationActivity.moved.store (false, std::memory_order_relaxed);

    if (moved || (read && ! std::equal (blockValues.begin() + numKnobLockSlots, blockValues.end(), modulationBlockValues.begin())))
        updateModulation();

    const auto highQuality = oscQualityValue->load (std::memory_order_relaxed) >= 0.5f;
    const auto fixedMix = voiceMixValue->load (std::memory_order_relaxed) >= 0.5f;

    // Nothing moved and the voices have nothing to redo: a quiet block ends here.
    if (! read && ! voiceBank.needsParameters() && highQuality == voiceBank.isHighQuality() && fixedMix == voiceBank.isFixedMix())
        return;

    const auto value = [this] (int slot) { return blockValues[(size_t) slot]; };

    VoiceSettings settings;
    settings.attackMs = value (Slot::attack);
    settings.decayMs = value (Slot::decay);
    settings.sustain = value (Slot::sustain);
    settings.releaseMs = value (Slot::release);
    settings.filterAttackMs = value (Slot::filterAttack);
    settings.filterDecayMs = value (Slot::filterDecay);
    settings.filterSustain = value (Slot::filterSustain);
    settings.filterReleaseMs = value (Slot::filterRelease);
    settings.cutoffHz = value (Slot::cutoff);
    settings.resonance = value (Slot::resonance);
    settings.driveDecibels = value (Slot::drive);
    settings.filterEnvAmount = value (Slot::filterEnvAmount);
    settings.glideMs = value (Slot::glide);
    settings.sub = value (Slot::sub);
    settings.oscMix = value (Slot::oscMix);
    settings.osc1Tune = value (Slot::osc1Tune);
    settings.osc2Tune = value (Slot::osc2Tune);
    settings.osc2Fine = value (Slot::osc2Fine);
    settings.outputDecibels = value (Slot::output);
    settings.osc1Wave = value (Slot::osc1Wave);
    settings.osc2Wave = value (Slot::osc2Wave);
    settings.highQuality = highQuality;
    settings.fixedMix = fixedMix;
    voiceBank.setParameters (settings);
}

void KorvaneAudioProcessor::updateModulation() noexcept
{
    // The shapes, rates and amounts as the step locks them; the rest as the parameters are.
    // Choices are whole, and never negative.
    const auto whole = [] (float value) { return value >= 0.0f && value < 1000.0f ? (int) (value + 0.5f) : 0; };
    ModulationSettings settings;

    for (int lfo = 0; lfo < numLfos; ++lfo)
    {
        auto& s = settings.lfos[(size_t) lfo];
        const auto& values = lfoValues[(size_t) lfo];
        s.shape = whole (blockValues[(size_t) (lfo == 0 ? Slot::lfo1Shape : Slot::lfo2Shape)]);
        s.rateHz = blockValues[(size_t) (lfo == 0 ? Slot::lfo1Rate : Slot::lfo2Rate)];
        s.sync = whole (plainValue (values.sync));
        s.mode = whole (plainValue (values.mode));
        s.phaseDegrees = plainValue (values.phase);
        s.delayMs = plainValue (values.delay);
        s.fadeMs = plainValue (values.fade);
    }

    for (int slot = 0; slot < numModulationSlots; ++slot)
    {
        auto& s = settings.slots[(size_t) slot];
        const auto& values = slotValues[(size_t) slot];
        s.source = whole (plainValue (values.source));
        s.destination = whole (plainValue (values.destination));
        s.via = whole (plainValue (values.via));
        s.amount = blockValues[(size_t) (Slot::mod1Amount + slot)];
    }

    voiceBank.getModulation().setSettings (settings);
    std::copy (blockValues.begin() + numKnobLockSlots, blockValues.end(), modulationBlockValues.begin());
}

void KorvaneAudioProcessor::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    if (voiceBank.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), startSample, numSamples, blockSample))
        silenceHint = false;
}

float KorvaneAudioProcessor::renderOscillator (double& phase, int wave, double frequency) const noexcept
{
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

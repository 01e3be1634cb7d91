/*
 * Hands active locks to the sequencer and looks up parameter values, a matching lock slot's before
 * the raw one.
 */
#include "processor/PluginProcessor.h"

using namespace tarnwick;

void KorvaneAudioProcessor::clearActiveLocks() noexcept
{
    sequencer.clearActiveLocks();
}

void KorvaneAudioProcessor::setActiveLock (int slot, float value) noexcept
{
    sequencer.setActiveLock (slot, value);
}

float KorvaneAudioProcessor::getEffectiveParameterValue (int lockIndex, const juce::String& parameterId) const
{
    // The unsigned cast rejects negative indices too, so one comparison covers both ends.
    if ((unsigned) lockIndex < (unsigned) numLockSlots && parameterId == lockParameterIds[(size_t) lockIndex])
        return effective (lockIndex);

    if (auto* value = parameters.getRawParameterValue (parameterId))
        return value->load();

    return 0.0f;
}

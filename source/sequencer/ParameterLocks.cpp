/*
 * Fills activeLocks, the playing step's parameter locks, and keeps anyActiveLock beside it, so
 * that a parameter can be read with its lock applied or as its plain value.
 */
#include "engine/PluginProcessor.h"

using namespace tarnwick;

void KorvaneAudioProcessor::applyStepLocks (int step) noexcept
{
    if ((unsigned) step >= (unsigned) numSteps)
        return;

    const auto& locks = sequencerSteps[(size_t) step].locks;
    // Lowered first, then raised by the first finite slot, so a step without locks ends with it
    // false.
    anyActiveLock = false;

    for (size_t slot = 0; slot < activeLocks.size(); ++slot)
    {
        activeLocks[slot] = locks[slot].load (std::memory_order_relaxed);
        anyActiveLock = anyActiveLock || std::isfinite (activeLocks[slot]);
    }
}

void KorvaneAudioProcessor::clearActiveLocks() noexcept
{
    activeLocks.fill (std::numeric_limits<float>::quiet_NaN());
    anyActiveLock = false;
}

void KorvaneAudioProcessor::setActiveLock (int slot, float value) noexcept
{
    if ((unsigned) slot >= (unsigned) numLockSlots)
        return;

    activeLocks[(size_t) slot] = value;
    // Can raise the flag but not lower it; applyStepLocks and clearActiveLocks do that.
    anyActiveLock = anyActiveLock || std::isfinite (value);
}

float KorvaneAudioProcessor::getEffectiveParameterValue (int lockIndex, const juce::String& parameterId) const
{
    if ((unsigned) lockIndex < (unsigned) numLockSlots && parameterId == lockParameterIds[(size_t) lockIndex])
        return effective (lockIndex);

    if (auto* value = parameters.getRawParameterValue (parameterId))
        return value->load();

    return 0.0f;
}

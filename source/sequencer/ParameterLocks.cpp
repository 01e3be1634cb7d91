#include "engine/PluginProcessor.h"

using namespace tarnwick;

void KorvaneAudioProcessor::applyStepLocks (int step) noexcept
{
    if ((unsigned) step >= (unsigned) numSteps)
        return;

    const auto& locks = sequencerSteps[(size_t) step].locks;

    for (size_t slot = 0; slot < activeLocks.size(); ++slot)
        activeLocks[slot] = locks[slot].load (std::memory_order_relaxed);
}

void KorvaneAudioProcessor::clearActiveLocks() noexcept
{
    activeLocks.fill (std::numeric_limits<float>::quiet_NaN());
}

float KorvaneAudioProcessor::getEffectiveParameterValue (int lockIndex, const juce::String& parameterId) const
{
    if ((unsigned) lockIndex < (unsigned) numLockSlots && parameterId == lockParameterIds[(size_t) lockIndex])
        return effective (lockIndex);

    if (auto* value = parameters.getRawParameterValue (parameterId))
        return value->load();

    return 0.0f;
}

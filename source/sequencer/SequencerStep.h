#pragma once

#include "engine/ParameterLayout.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace tarnwick
{
    inline constexpr int numSteps = 16;
    inline constexpr int maxStepNotes = 8;
    inline constexpr int defaultStepNote = 36;

    // One step of the pattern. The message thread edits it while the audio thread reads
    // it, so every field is an atomic: the chord as two 64-bit words (bit n of word 0 is
    // note n, bit n of word 1 is note 64 + n), the flag and the locks as relaxed values.
    // A non-finite lock means "no lock".
    struct SequencerStep
    {
        SequencerStep() noexcept;

        std::atomic<bool> active { false };
        std::array<std::atomic<std::uint64_t>, 2> notes {};
        std::array<std::atomic<float>, numLockSlots> locks;
    };

    static_assert (std::atomic<std::uint64_t>::is_always_lock_free);
    static_assert (std::atomic<float>::is_always_lock_free);

    inline std::uint64_t noteBit (int note) noexcept    { return std::uint64_t { 1 } << (note & 63); }
}

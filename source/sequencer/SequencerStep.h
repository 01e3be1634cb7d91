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

    // A chord as the audio thread reads it: one word, so a step is never seen with part of
    // an old chord and part of a new one. Up to maxStepNotes notes, lowest first, one byte
    // each (0x80 | note); unused bytes are zero.
    using PackedChord = std::uint64_t;

    // The same chord as 128 bits: bit n of word 0 is note n, bit n of word 1 is note 64 + n.
    using ChordBits = std::array<std::uint64_t, 2>;

    // Keeps the lowest maxStepNotes notes of a larger chord.
    PackedChord packChord (const ChordBits& bits) noexcept;
    ChordBits unpackChord (PackedChord chord) noexcept;

    // One step of the pattern. The message thread edits it while the audio thread reads
    // it, so every field is an atomic. The chord is stored before the flag that switches
    // the step on (release, read with acquire), so a step just switched on never plays
    // the chord it held before. A non-finite lock means "no lock".
    struct SequencerStep
    {
        SequencerStep() noexcept;

        std::atomic<bool> active { false };
        std::atomic<PackedChord> chord { 0 };
        std::array<std::atomic<float>, numLockSlots> locks;
    };

    static_assert (std::atomic<std::uint64_t>::is_always_lock_free);
    static_assert (std::atomic<float>::is_always_lock_free);

    inline std::uint64_t noteBit (int note) noexcept    { return std::uint64_t { 1 } << (note & 63); }
}

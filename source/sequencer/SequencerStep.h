#pragma once

#include "engine/ParameterLayout.h"

#include <juce_core/juce_core.h>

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

    inline constexpr int maxRatchets = 8;
    inline constexpr int maxMicroTiming = 23;        // in 1/24 of a step, either way
    inline constexpr int defaultStepVelocity = 114;  // what every step played with before steps had one
    inline constexpr int maxSpan = 16;               // steps a chord can hold for
    inline constexpr float maxStrum = 100.0f;        // milliseconds between a strum's notes

    // The order a strum plays a chord's notes in, by pitch.
    enum class StrumOrder : std::uint8_t { up, down, random, numOrders };

    // How ratchets play a chord: every hit the whole chord, or one note a hit in an order.
    enum class RatchetMode : std::uint8_t { chord, up, down, upDown, random, numModes };

    // When a step plays. A probability in per cent; a ratio plays on the a-th of every b
    // passes of the pattern; FILL while fill is held; FIRST on the first pass after a start;
    // PRE when the most recent step before it with a condition other than always and PRE or
    // NOT PRE played.
    enum class ConditionKind : std::uint8_t
    {
        always, probability, ratio, fill, notFill, first, notFirst, pre, notPre, numKinds
    };

    struct Condition
    {
        ConditionKind kind = ConditionKind::always;
        int a = 0, b = 0;

        bool operator== (const Condition&) const = default;
    };

    // A step's own way of playing; the defaults play it as every step played before.
    struct TrigFields
    {
        Condition condition;
        int ratchets = 1;                       // hits within the step, 1..maxRatchets
        int microTiming = 0;                    // the trig's offset from the grid, in 1/24 step
        int velocity = defaultStepVelocity;     // 1..127
        int span = 1;                           // steps the chord holds for, 1..maxSpan
        float strum = 0.0f;                     // ms between successive notes, 0..maxStrum, in 1/100 ms
        StrumOrder strumOrder = StrumOrder::up;
        RatchetMode ratchetMode = RatchetMode::chord;

        TrigFields clamped() const noexcept;    // every field in its range
        bool operator== (const TrigFields&) const = default;
    };

    // A condition as saved and shown: "" (always), "25%", "2:4", "FILL", "!FILL", "1ST", "!1ST",
    // "PRE", "!PRE". A text that is none of these reads as always; numbers are held to range.
    juce::String conditionToText (const Condition&);
    Condition conditionFromText (const juce::String&);

    // One word, so that the audio thread never sees half an edit. The low half holds what
    // steps have had longest; a zero high half plays the chord once, whole, for one step.
    using TrigWord = std::uint64_t;
    TrigWord packTrig (const TrigFields&) noexcept;
    TrigFields unpackTrig (TrigWord) noexcept;
    inline constexpr TrigWord defaultTrigWord = (TrigWord) (maxMicroTiming << 18) | (TrigWord) (defaultStepVelocity << 24);

    // One step of the pattern. The message thread edits it while the audio thread reads
    // it, so every field is an atomic. The chord is stored before the flag that switches
    // the step on (release, read with acquire), so a step just switched on never plays
    // the chord it held before. A non-finite lock means "no lock".
    struct SequencerStep
    {
        SequencerStep() noexcept;

        std::atomic<bool> active { false };
        std::atomic<PackedChord> chord { 0 };
        std::atomic<TrigWord> trig { defaultTrigWord };
        std::array<std::atomic<float>, numLockSlots> locks;
    };

    static_assert (std::atomic<std::uint64_t>::is_always_lock_free);
    static_assert (std::atomic<float>::is_always_lock_free);

    inline std::uint64_t noteBit (int note) noexcept    { return std::uint64_t { 1 } << (note & 63); }
}

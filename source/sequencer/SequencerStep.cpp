/*
 * Converts a step's chord and trig settings between their editable form and the packed words a
 * step holds, and conditions to and from text. TrigFields::clamped is the one place where ranges
 * are enforced: packing, unpacking and both text functions pass through it, so a new field or
 * limit has to be handled there as well as in the bit layout. The chord functions stand apart and
 * keep their own byte format.
 */
#include "sequencer/SequencerStep.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace tarnwick
{
    SequencerStep::SequencerStep() noexcept
    {
        // NaN means no lock, since a lock counts only when finite; a zero here would read as a
        // lock at 0.
        for (auto& lock : locks)
            lock.store (std::numeric_limits<float>::quiet_NaN(), std::memory_order_relaxed);
    }

    // Notes go in from the lowest up, one byte each, with 0x80 marking a used byte so that note 0
    // differs from an empty slot. Notes 60 and 64 become 0xBC and 0xC0, giving 0xC0BC. Past
    // maxStepNotes the highest notes are dropped.
    PackedChord packChord (const ChordBits& bits) noexcept
    {
        PackedChord packed = 0;
        int count = 0;

        for (int word = 0; word < 2 && count < maxStepNotes; ++word)
        {
            // rest &= rest - 1 clears the lowest set bit, so each turn takes the next higher note.
            for (auto rest = bits[(size_t) word]; rest != 0 && count < maxStepNotes; rest &= rest - 1)
            {
                const auto note = 64 * word + std::countr_zero (rest);
                packed |= (PackedChord) (0x80 | note) << (8 * count++);
            }
        }

        return packed;
    }

    ChordBits unpackChord (PackedChord chord) noexcept
    {
        ChordBits bits {};

        for (; chord != 0; chord >>= 8)
        {
            // The first byte without its mark ends the chord, even if higher bytes are set.
            if ((chord & 0x80) == 0)
                break;

            const auto note = (int) (chord & 0x7f);
            bits[(size_t) (note >> 6)] |= noteBit (note);
        }

        return bits;
    }

    //==============================================================================
    // The trig word: bits 0-3 the condition's kind, 4-10 its first number, 11-14 its second,
    // 15-17 the ratchet count less one, 18-23 the offset plus 23, 24-30 the velocity; 32-35
    // the span less one, 36-49 the strum in 1/100 ms, 50-51 its order, 52-54 the ratchet mode.
    TrigFields TrigFields::clamped() const noexcept
    {
        auto result = *this;
        auto& c = result.condition;

        switch (c.kind)
        {
            case ConditionKind::probability:  c.a = std::clamp (c.a, 1, 99); c.b = 0; break;
            // The second number is held first because it bounds the first: 5:3 becomes 3:3.
            case ConditionKind::ratio:        c.b = std::clamp (c.b, 2, 8); c.a = std::clamp (c.a, 1, c.b); break;
            case ConditionKind::always:
            case ConditionKind::fill:
            case ConditionKind::notFill:
            case ConditionKind::first:
            case ConditionKind::notFirst:
            case ConditionKind::pre:
            case ConditionKind::notPre:       c.a = 0; c.b = 0; break;
            case ConditionKind::numKinds:
            default:                          c = {}; break;
        }

        result.ratchets = std::clamp (ratchets, 1, maxRatchets);
        result.microTiming = std::clamp (microTiming, -maxMicroTiming, maxMicroTiming);
        result.velocity = std::clamp (velocity, 1, 127);
        result.span = std::clamp (span, 1, maxSpan);
        // Rounded to the hundredths the trig word stores, so packing loses nothing more; NaN or
        // infinity becomes 0, as clamp and lround can't handle them.
        result.strum = std::isfinite (strum) ? (float) std::lround (std::clamp (strum, 0.0f, maxStrum) * 100.0f) / 100.0f : 0.0f;
        result.strumOrder = strumOrder < StrumOrder::numOrders ? strumOrder : StrumOrder::up;
        result.ratchetMode = ratchetMode < RatchetMode::numModes ? ratchetMode : RatchetMode::chord;
        return result;
    }

    namespace
    {
        struct NamedCondition
        {
            ConditionKind kind;
            const char* text;
        };

        // Read in both directions, so each text parses back to its kind. Entries must be upper
        // case, because the parser raises its input before comparing.
        constexpr std::array<NamedCondition, 6> namedConditions { {
            { ConditionKind::fill, "FILL" }, { ConditionKind::notFill, "!FILL" },
            { ConditionKind::first, "1ST" }, { ConditionKind::notFirst, "!1ST" },
            { ConditionKind::pre, "PRE" }, { ConditionKind::notPre, "!PRE" } } };
    }

    juce::String conditionToText (const Condition& condition)
    {
        const auto c = TrigFields { condition }.clamped().condition;

        if (c.kind == ConditionKind::probability)
            return juce::String (c.a) + "%";

        if (c.kind == ConditionKind::ratio)
            return juce::String (c.a) + ":" + juce::String (c.b);

        for (const auto& named : namedConditions)
            if (named.kind == c.kind)
                return named.text;

        // An unconditional trig has no name in the table and gives an empty text.
        return {};
    }

    Condition conditionFromText (const juce::String& text)
    {
        const auto trimmed = text.trim().toUpperCase();
        const auto number = [] (const juce::String& digits)
        {
            // Four digits at most keep getIntValue from overflowing; -1 marks anything that isn't
            // a plain number.
            return digits.isNotEmpty() && digits.length() <= 4 && digits.containsOnly ("0123456789") ? digits.getIntValue() : -1;
        };

        for (const auto& named : namedConditions)
            if (trimmed == named.text)
                return { named.kind, 0, 0 };

        // Out-of-range numbers are held, not refused: 150% becomes 99% and 0% becomes 1%.
        if (trimmed.endsWithChar ('%'))
            if (const auto percent = number (trimmed.dropLastCharacters (1)); percent >= 0)
                return TrigFields { { ConditionKind::probability, percent, 0 } }.clamped().condition;

        if (trimmed.containsChar (':'))
        {
            const auto a = number (trimmed.upToFirstOccurrenceOf (":", false, false));
            const auto b = number (trimmed.fromFirstOccurrenceOf (":", false, false));

            if (a >= 0 && b >= 0)
                return TrigFields { { ConditionKind::ratio, a, b } }.clamped().condition;
        }

        // Unrecognised text, such as 1:2:3, gives the default condition, not an error.
        return {};
    }

    TrigWord packTrig (const TrigFields& fields) noexcept
    {
        // Clamping comes first, since a negative or oversized field would spill into its
        // neighbours' bits.
        const auto f = fields.clamped();
        return (TrigWord) f.condition.kind
             | (TrigWord) f.condition.a << 4
             | (TrigWord) f.condition.b << 11
             | (TrigWord) (f.ratchets - 1) << 15
             | (TrigWord) (f.microTiming + maxMicroTiming) << 18
             | (TrigWord) f.velocity << 24
             | (TrigWord) (f.span - 1) << 32
             | (TrigWord) std::lround (f.strum * 100.0f) << 36
             | (TrigWord) f.strumOrder << 50
             | (TrigWord) f.ratchetMode << 52;
    }

    TrigFields unpackTrig (TrigWord word) noexcept
    {
        TrigFields f;
        f.condition.kind = (ConditionKind) (word & 0xf);
        f.condition.a = (int) ((word >> 4) & 0x7f);
        f.condition.b = (int) ((word >> 11) & 0xf);
        f.ratchets = (int) ((word >> 15) & 0x7) + 1;
        f.microTiming = (int) ((word >> 18) & 0x3f) - maxMicroTiming;
        f.velocity = (int) ((word >> 24) & 0x7f);
        f.span = (int) ((word >> 32) & 0xf) + 1;
        f.strum = (float) ((word >> 36) & 0x3fff) / 100.0f;
        f.strumOrder = (StrumOrder) ((word >> 50) & 0x3);
        f.ratchetMode = (RatchetMode) ((word >> 52) & 0x7);
        // The bits can hold values no field allows, so they are clamped again. An all-zero word
        // isn't a neutral trig: it reads as the earliest offset and velocity 1.
        return f.clamped();
    }
}

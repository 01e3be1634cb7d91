/*
 * Reads and edits the steps of the pattern, held as atomics: two 64-bit words of notes, an active
 * flag, and a float per lock slot where a non-finite value means no lock. Methods that take a step
 * number turn away one out of range, the readers answering with a neutral value. Single-note edits
 * end in setStepNote, which holds a chord to maxStepNotes, while capturePattern copies steps out
 * and applyPatternChange writes back the differences between two snapshots. The length lives in a
 * host parameter, not with the steps.
 */
#include "engine/PluginProcessor.h"

using namespace tarnwick;

namespace
{
    constexpr auto relaxed = std::memory_order_relaxed;

    // The cast folds two tests into one: -1 becomes 4294967295 and fails the same comparison as a
    // number too high.
    bool isValidStep (int step) noexcept  { return (unsigned) step < (unsigned) numSteps; }
    bool isValidNote (int note) noexcept  { return (unsigned) note < 128u; }
    bool isValidSlot (int index) noexcept { return (unsigned) index < (unsigned) numLockSlots; }

    // A plain copy of a step's two note words, so several questions can be put to one reading.
    // Notes below 64 are bits of low, the rest bits of high from bit 0: note 72 is bit 8 of high.
    struct Chord
    {
        std::uint64_t low = 0, high = 0;

        bool contains (int note) const noexcept   { return ((note < 64 ? low : high) & noteBit (note)) != 0; }
        int count() const noexcept                { return std::popcount (low) + std::popcount (high); }
        bool isEmpty() const noexcept             { return (low | high) == 0; }
        // Both ends give -1 for an empty chord, which is no note, so callers test isEmpty first.
        // For note 72 alone, highest finds 55 zeros above bit 8 and returns 127 - 55 = 72.
        int lowest() const noexcept               { return low != 0 ? std::countr_zero (low) : (high != 0 ? 64 + std::countr_zero (high) : -1); }
        int highest() const noexcept              { return high != 0 ? 127 - std::countl_zero (high) : (low != 0 ? 63 - std::countl_zero (low) : -1); }
    };

    Chord readChord (const SequencerStep& step) noexcept
    {
        return { step.notes[0].load(), step.notes[1].load() };
    }
}

SequencerStep::SequencerStep() noexcept
{
    // Zero is finite and would count as a lock, so each slot has to start as NaN.
    for (auto& lock : locks)
        lock.store (std::numeric_limits<float>::quiet_NaN(), relaxed);
}

juce::String KorvaneAudioProcessor::getLockParameterId (int index) const
{
    return isValidSlot (index) ? juce::String (lockParameterIds[(size_t) index]) : juce::String();
}

void KorvaneAudioProcessor::setPatternLength (int length)
{
    auto* parameter = parameters.getParameter (SequencerParameterIds::length);

    if (parameter == nullptr)
        return;

    // Held to the range before the conversion, since convertTo0to1 works on the parameter's plain
    // value. The gesture around the change lets a host treat it as one user edit.
    const auto clamped = juce::jlimit (1, numSteps, length);
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) clamped));
    parameter->endChangeGesture();
}

int KorvaneAudioProcessor::getPatternLength() const noexcept
{
    return juce::jlimit (1, numSteps, juce::roundToInt (plainValue (lengthValue)));
}

// Empties the notes, flags and locks; the pattern length stays as it is.
void KorvaneAudioProcessor::clearSequence() noexcept
{
    for (int step = 0; step < numSteps; ++step)
    {
        auto& s = sequencerSteps[(size_t) step];
        s.active.store (false, relaxed);
        s.notes[0].store (0);
        s.notes[1].store (0);
        clearStepLocks (step);
    }
}

void KorvaneAudioProcessor::setStepActive (int step, bool shouldBeActive) noexcept
{
    if (! isValidStep (step))
        return;

    // An empty step gets the default note before its flag is set, so switching it on gives it
    // something to play. Switching off keeps the chord for the next time.
    if (shouldBeActive && getStepNoteCount (step) == 0)
        setStepSingleNote (step, defaultStepNote);

    sequencerSteps[(size_t) step].active.store (shouldBeActive, relaxed);
}

bool KorvaneAudioProcessor::isStepActive (int step) const noexcept
{
    return isValidStep (step) && sequencerSteps[(size_t) step].active.load (relaxed);
}

juce::BigInteger KorvaneAudioProcessor::getStepNotes (int step) const
{
    juce::BigInteger notes;

    if (isValidStep (step))
    {
        const auto chord = readChord (sequencerSteps[(size_t) step]);

        for (int note = 0; note < 128; ++note)
            if (chord.contains (note))
                notes.setBit (note);
    }

    return notes;
}

int KorvaneAudioProcessor::getStepNoteCount (int step) const noexcept
{
    return isValidStep (step) ? readChord (sequencerSteps[(size_t) step]).count() : 0;
}

bool KorvaneAudioProcessor::isStepNoteOn (int step, int note) const noexcept
{
    return isValidStep (step) && isValidNote (note) && readChord (sequencerSteps[(size_t) step]).contains (note);
}

bool KorvaneAudioProcessor::setStepNote (int step, int note, bool shouldBeOn) noexcept
{
    if (! isValidStep (step) || ! isValidNote (note))
        return false;

    auto& word = sequencerSteps[(size_t) step].notes[note < 64 ? 0 : 1];

    if (shouldBeOn)
    {
        const auto chord = readChord (sequencerSteps[(size_t) step]);

        // A full chord refuses only a new note; setting one it already holds still succeeds.
        if (! chord.contains (note) && chord.count() >= maxStepNotes)
            return false;

        // Changes one bit atomically, so another write to the same word is not lost as it could be
        // with a load and a store.
        word.fetch_or (noteBit (note));
    }
    else
    {
        word.fetch_and (~noteBit (note));
    }

    return true;
}

bool KorvaneAudioProcessor::toggleStepNote (int step, int note) noexcept
{
    return setStepNote (step, note, ! isStepNoteOn (step, note));
}

void KorvaneAudioProcessor::setStepSingleNote (int step, int note) noexcept
{
    if (! isValidStep (step))
        return;

    // Cleared first, so the limit on notes cannot refuse the new one.
    clearStepNotes (step);
    setStepNote (step, juce::jlimit (0, 127, note), true);
}

void KorvaneAudioProcessor::clearStepNotes (int step) noexcept
{
    if (! isValidStep (step))
        return;

    sequencerSteps[(size_t) step].notes[0].store (0);
    sequencerSteps[(size_t) step].notes[1].store (0);
}

int KorvaneAudioProcessor::getStepRootNote (int step) const noexcept
{
    if (! isValidStep (step))
        return defaultStepNote;

    const auto chord = readChord (sequencerSteps[(size_t) step]);
    return chord.isEmpty() ? defaultStepNote : chord.lowest();
}

// Moves the whole chord so that its lowest note lands on the given one, keeping the intervals; an
// empty step simply gets that note.
void KorvaneAudioProcessor::setStepRootNote (int step, int note) noexcept
{
    if (! isValidStep (step))
        return;

    const auto chord = readChord (sequencerSteps[(size_t) step]);

    if (chord.isEmpty())
    {
        setStepSingleNote (step, note);
        return;
    }

    const auto target = juce::jlimit (0, 127, note);
    // The shift stops where the highest note reaches 127, so the root may land lower than asked.
    // For 60 64 67 and a root of 125, the smaller of 65 and 60 is taken, giving 120 124 127. The
    // bottom needs no such test, as target is never below 0.
    const auto offset = juce::jmin (target - chord.lowest(), 127 - chord.highest());

    if (offset == 0)
        return;

    clearStepNotes (step);

    // Rebuilt from the copy read earlier, since the step itself is empty by now.
    for (int n = 0; n < 128; ++n)
        if (chord.contains (n))
            setStepNote (step, n + offset, true);
}

void KorvaneAudioProcessor::clearStepLocks (int step) noexcept
{
    if (! isValidStep (step))
        return;

    for (auto& lock : sequencerSteps[(size_t) step].locks)
        lock.store (std::numeric_limits<float>::quiet_NaN(), relaxed);
}

int KorvaneAudioProcessor::getStepLockCount (int step) const noexcept
{
    if (! isValidStep (step))
        return 0;

    int count = 0;

    for (const auto& lock : sequencerSteps[(size_t) step].locks)
        if (std::isfinite (lock.load (relaxed)))
            ++count;

    return count;
}

bool KorvaneAudioProcessor::stepHasLocks (int step) const noexcept
{
    return getStepLockCount (step) > 0;
}

bool KorvaneAudioProcessor::hasStepLock (int step, int index) const noexcept
{
    return std::isfinite (getStepLock (step, index));
}

void KorvaneAudioProcessor::setStepLock (int step, int index, float value) noexcept
{
    // Storing a non-finite value here removes the lock, as the readers test with isfinite.
    if (isValidStep (step) && isValidSlot (index))
        sequencerSteps[(size_t) step].locks[(size_t) index].store (value, relaxed);
}

float KorvaneAudioProcessor::getStepLock (int step, int index) const noexcept
{
    // NaN makes a bad step or slot read as no lock, which hasStepLock relies on.
    if (! isValidStep (step) || ! isValidSlot (index))
        return std::numeric_limits<float>::quiet_NaN();

    return sequencerSteps[(size_t) step].locks[(size_t) index].load (relaxed);
}

// Loads each atomic on its own, so an edit made meanwhile can show up in part.
PatternSnapshot KorvaneAudioProcessor::capturePattern() const noexcept
{
    PatternSnapshot snapshot;

    for (size_t i = 0; i < snapshot.steps.size(); ++i)
    {
        const auto& step = sequencerSteps[i];
        auto& copy = snapshot.steps[i];
        copy.active = step.active.load (relaxed);
        copy.notes = { step.notes[0].load(), step.notes[1].load() };

        for (size_t slot = 0; slot < copy.locks.size(); ++slot)
            copy.locks[slot] = step.locks[slot].load (relaxed);
    }

    snapshot.length = getPatternLength();
    return snapshot;
}

// Compares the two snapshots with each other, not with the live steps: a value equal in both is
// not written, and whatever the step holds there now stays.
void KorvaneAudioProcessor::applyPatternChange (const PatternSnapshot& from, const PatternSnapshot& to)
{
    for (size_t i = 0; i < to.steps.size(); ++i)
    {
        const auto& was = from.steps[i];
        const auto& target = to.steps[i];
        auto& step = sequencerSteps[i];

        // The chord goes in before the flag, so a step switched on never plays an old chord.
        if (was.notes != target.notes)
        {
            step.notes[0].store (target.notes[0]);
            step.notes[1].store (target.notes[1]);
        }

        for (size_t slot = 0; slot < target.locks.size(); ++slot)
            if (! isSameLock (was.locks[slot], target.locks[slot]))
                step.locks[slot].store (target.locks[slot], relaxed);

        if (was.active != target.active)
            step.active.store (target.active, relaxed);
    }

    // Skipped when equal, so the host sees no parameter gesture for an edit that left the length
    // alone.
    if (from.length != to.length)
        setPatternLength (to.length);
}

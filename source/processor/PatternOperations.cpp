/*
 * Reads and changes single steps of the edited pattern, captures patterns as plain snapshots and
 * applies the difference between two snapshots. The step setters check their indices, then write
 * straight to the sequencer's atomics, with no lock and no history entry. Recorded edits, undo and
 * redo go through applyPatternChange() instead, under patternChangeLock; undo passes it the same
 * two snapshots as redo, the other way round. A chord is one atomic value, so readers see it
 * change as a whole.
 */
#include "processor/PluginProcessor.h"

using namespace tarnwick;

namespace
{
    // For values that stand alone, such as locks and trig words. Chords and active flags use
    // acquire and release here, because their order matters.
    constexpr auto relaxed = std::memory_order_relaxed;

    bool isValidStep (int step) noexcept  { return (unsigned) step < (unsigned) numSteps; }
    bool isValidNote (int note) noexcept  { return (unsigned) note < 128u; }
    bool isValidSlot (int index) noexcept { return (unsigned) index < (unsigned) numLockSlots; }

    // A set of notes with one bit each: 0 to 63 in low, 64 to 127 in high. Bit 6 of high is note
    // 70.
    struct Chord
    {
        std::uint64_t low = 0, high = 0;

        bool contains (int note) const noexcept   { return ((note < 64 ? low : high) & noteBit (note)) != 0; }
        int count() const noexcept                { return std::popcount (low) + std::popcount (high); }
        bool isEmpty() const noexcept             { return (low | high) == 0; }
        // Both ends give -1 for an empty chord, so callers check isEmpty() before they calculate
        // with them.
        int lowest() const noexcept               { return low != 0 ? std::countr_zero (low) : (high != 0 ? 64 + std::countr_zero (high) : -1); }
        // With bit 6 of high as the top note, 57 zeros lead the word, and 127 - 57 gives 70.
        int highest() const noexcept              { return high != 0 ? 127 - std::countl_zero (high) : (low != 0 ? 63 - std::countl_zero (low) : -1); }
    };

    // One load fills both words, so they belong to the same chord.
    Chord readChord (const SequencerStep& step) noexcept
    {
        const auto bits = unpackChord (step.chord.load (std::memory_order_acquire));
        return { bits[0], bits[1] };
    }

    // NaN stands for "no lock". The slots are cleared one by one, so a reader may meet some of
    // them still set.
    void clearLocks (SequencerStep& step) noexcept
    {
        for (auto& lock : step.locks)
            lock.store (std::numeric_limits<float>::quiet_NaN(), relaxed);
    }

    void writeChord (SequencerStep& step, const Chord& chord) noexcept
    {
        step.chord.store (packChord ({ chord.low, chord.high }), std::memory_order_release);
    }
}

juce::String KorvaneAudioProcessor::getLockParameterId (int index) const
{
    return isValidSlot (index) ? juce::String (lockParameterIds[(size_t) index]) : juce::String();
}

// The pattern is written directly, so its length is right even without the parameter. The
// parameter then follows as a host gesture, and its listener stores the same length once more.
void KorvaneAudioProcessor::setPatternLength (int length)
{
    const auto clamped = juce::jlimit (1, numSteps, length);
    sequencer.setPatternLength (getEditedPattern(), clamped);

    auto* parameter = parameters.getParameter (SequencerParameterIds::length);

    if (parameter == nullptr)
        return;

    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) clamped));
    parameter->endChangeGesture();
}

int KorvaneAudioProcessor::getPatternLength() const noexcept
{
    return sequencer.patternLength (getEditedPattern());
}

// Carries a length set by the host or a control into the edited pattern. While mirroring is above
// zero, showEditedLength() is only displaying a length, and the change must not be written back.
void KorvaneAudioProcessor::LengthFollower::parameterChanged (const juce::String&, float value)
{
    if (mirroring.load() == 0)
        processor.sequencer.setPatternLength (processor.getEditedPattern(), juce::roundToInt (value));
}

void KorvaneAudioProcessor::clearSequence() noexcept
{
    // The edited pattern is found once: the whole clear lands in one pattern even when the one
    // that plays changes meanwhile.
    for (auto& s : editedSteps())
    {
        // Off before the chord is emptied, the reverse of switching a step on. The pattern's
        // length and name stay as they are.
        s.active.store (false, std::memory_order_release);
        s.chord.store (0, std::memory_order_release);
        s.trig.store (defaultTrigWord, relaxed);
        clearLocks (s);
    }
}

void KorvaneAudioProcessor::setStepActive (int step, bool shouldBeActive) noexcept
{
    if (! isValidStep (step))
        return;

    // An empty step gets a note first. The flag's release store comes after it, so a reader that
    // sees the step on sees the note too. Switching a step off keeps its notes.
    if (shouldBeActive && getStepNoteCount (step) == 0)
        setStepSingleNote (step, defaultStepNote);

    editedSteps()[(size_t) step].active.store (shouldBeActive, std::memory_order_release);
}

bool KorvaneAudioProcessor::isStepActive (int step) const noexcept
{
    return isValidStep (step) && editedSteps()[(size_t) step].active.load (std::memory_order_acquire);
}

juce::BigInteger KorvaneAudioProcessor::getStepNotes (int step) const
{
    juce::BigInteger notes;

    if (isValidStep (step))
    {
        // Read once, so that all the notes reported come from one chord.
        const auto chord = readChord (editedSteps()[(size_t) step]);

        for (int note = 0; note < 128; ++note)
            if (chord.contains (note))
                notes.setBit (note);
    }

    return notes;
}

int KorvaneAudioProcessor::getStepNoteCount (int step) const noexcept
{
    return isValidStep (step) ? readChord (editedSteps()[(size_t) step]).count() : 0;
}

bool KorvaneAudioProcessor::isStepNoteOn (int step, int note) const noexcept
{
    return isValidStep (step) && isValidNote (note) && readChord (editedSteps()[(size_t) step]).contains (note);
}

// Returns false for a bad index or when the chord has no room for another note; the step is then
// unchanged.
bool KorvaneAudioProcessor::setStepNote (int step, int note, bool shouldBeOn) noexcept
{
    if (! isValidStep (step) || ! isValidNote (note))
        return false;

    auto& packed = editedSteps()[(size_t) step].chord;
    auto before = packed.load (std::memory_order_acquire);

    // A failed exchange loads the present chord into before, and the limit and the edit are worked
    // out again from that. A plain store could lose a note added by another thread, or let two
    // threads pass the limit together.
    for (;;)
    {
        const auto bits = unpackChord (before);
        Chord chord { bits[0], bits[1] };

        // Only a note that is not there yet can be refused: setting one already in a full chord
        // succeeds and changes nothing.
        if (shouldBeOn && ! chord.contains (note) && chord.count() >= maxStepNotes)
            return false;

        auto& word = note < 64 ? chord.low : chord.high;
        word = shouldBeOn ? (word | noteBit (note)) : (word & ~noteBit (note));

        if (packed.compare_exchange_weak (before, packChord ({ chord.low, chord.high }), std::memory_order_acq_rel))
            return true;
    }
}

bool KorvaneAudioProcessor::toggleStepNote (int step, int note) noexcept
{
    return setStepNote (step, note, ! isStepNoteOn (step, note));
}

void KorvaneAudioProcessor::setStepSingleNote (int step, int note) noexcept
{
    if (! isValidStep (step))
        return;

    // Notes out of range are clamped here, 130 to 127 for example, where setStepNote() refuses
    // them.
    const auto clamped = juce::jlimit (0, 127, note);
    Chord chord;
    (clamped < 64 ? chord.low : chord.high) = noteBit (clamped);
    writeChord (editedSteps()[(size_t) step], chord);
}

// The active flag stays as it is, and getStepRootNote() gives the default note from then on.
void KorvaneAudioProcessor::clearStepNotes (int step) noexcept
{
    if (! isValidStep (step))
        return;

    editedSteps()[(size_t) step].chord.store (0, std::memory_order_release);
}

void KorvaneAudioProcessor::setStepChord (int step, const ChordBits& notes) noexcept
{
    if (isValidStep (step))
        editedSteps()[(size_t) step].chord.store (packChord (notes), std::memory_order_release);
}

// The root is simply the lowest note; an empty or invalid step gives defaultStepNote.
int KorvaneAudioProcessor::getStepRootNote (int step) const noexcept
{
    if (! isValidStep (step))
        return defaultStepNote;

    const auto chord = readChord (editedSteps()[(size_t) step]);
    return chord.isEmpty() ? defaultStepNote : chord.lowest();
}

// Moves the whole chord so that its lowest note lands on the given one, keeping the intervals. An
// empty step gets the note by itself.
void KorvaneAudioProcessor::setStepRootNote (int step, int note) noexcept
{
    if (! isValidStep (step))
        return;

    auto& edited = editedSteps()[(size_t) step];    // read and written in the same pattern
    const auto chord = readChord (edited);

    if (chord.isEmpty())
    {
        setStepSingleNote (step, note);
        return;
    }

    const auto target = juce::jlimit (0, 127, note);
    // The top note limits the way up: 100, 110, 120 asked to start at 110 would move by 10, but
    // only 7 are left below 127, so it becomes 107, 117, 127. Downwards the clamped target already
    // keeps the lowest note at 0 or above.
    const auto offset = juce::jmin (target - chord.lowest(), 127 - chord.highest());

    if (offset == 0)
        return;

    // The moved chord replaces the old one in one store, so a step that triggers meanwhile
    // plays one or the other, never part of either.
    Chord moved;

    for (int n = 0; n < 128; ++n)
        if (chord.contains (n))
            (n + offset < 64 ? moved.low : moved.high) |= noteBit (n + offset);

    writeChord (edited, moved);
}

void KorvaneAudioProcessor::clearStepLocks (int step) noexcept
{
    if (! isValidStep (step))
        return;

    clearLocks (editedSteps()[(size_t) step]);
}

int KorvaneAudioProcessor::getStepLockCount (int step) const noexcept
{
    if (! isValidStep (step))
        return 0;

    int count = 0;

    // Infinities count as no lock, just as NaN does.
    for (const auto& lock : editedSteps()[(size_t) step].locks)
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

// The value is stored as given, without a range check; storing NaN takes the lock away.
void KorvaneAudioProcessor::setStepLock (int step, int index, float value) noexcept
{
    if (isValidStep (step) && isValidSlot (index))
        editedSteps()[(size_t) step].locks[(size_t) index].store (value, relaxed);
}

// NaN serves both for a free slot and for a bad index, so hasStepLock() needs no checks of its
// own.
float KorvaneAudioProcessor::getStepLock (int step, int index) const noexcept
{
    if (! isValidStep (step) || ! isValidSlot (index))
        return std::numeric_limits<float>::quiet_NaN();

    return editedSteps()[(size_t) step].locks[(size_t) index].load (relaxed);
}

PatternSnapshot KorvaneAudioProcessor::capturePattern() const
{
    return capturePattern (getEditedPattern());
}

PatternSnapshot KorvaneAudioProcessor::capturePattern (int index) const
{
    PatternSnapshot snapshot;
    // An index out of range is clamped to the nearest pattern, and the snapshot records which one
    // was really read.
    snapshot.pattern = juce::jlimit (0, numPatterns - 1, index);
    const auto& pattern = sequencer.patternAt (snapshot.pattern);

    for (size_t i = 0; i < snapshot.steps.size(); ++i)
    {
        const auto& step = pattern.steps[i];
        auto& copy = snapshot.steps[i];
        // The flag is read before the chord, matching the order of writing: a step seen as on
        // comes with the chord stored ahead of it, or a later one.
        copy.active = step.active.load (std::memory_order_acquire);
        copy.notes = unpackChord (step.chord.load (std::memory_order_acquire));
        copy.trig = step.trig.load (relaxed);

        for (size_t slot = 0; slot < copy.locks.size(); ++slot)
            copy.locks[slot] = step.locks[slot].load (relaxed);
    }

    snapshot.length = sequencer.patternLength (snapshot.pattern);
    // From here on, all but the name belongs to the whole state and not to this pattern.
    // recordPatternEdit() sorts out which of it an edit may change.
    snapshot.seed = sequencer.getSeed();
    snapshot.name = getPatternName (snapshot.pattern);
    snapshot.chain = getChain();
    snapshot.chainMode = sequencer.chainMode();
    snapshot.chainLoops = sequencer.chainLoops();
    snapshot.key = juce::roundToInt (plainValue (keyValue));
    snapshot.scale = juce::roundToInt (plainValue (scaleValue));
    snapshot.scaleLock = scaleLock.load (relaxed) ? 1 : 0;
    return snapshot;
}

std::optional<PatternAction> KorvaneAudioProcessor::undoPatternEdit()
{
    return stepThroughHistory (true);
}

std::optional<PatternAction> KorvaneAudioProcessor::redoPatternEdit()
{
    return stepThroughHistory (false);
}

// Returns the action taken, or nothing when the history has none to give in that direction.
std::optional<PatternAction> KorvaneAudioProcessor::stepThroughHistory (bool back)
{
    // A preset load comes back whole: one at a time with restores and other loads.
    const std::scoped_lock whole (wholeStateLock);
    // Taken after wholeStateLock. It is a unique_lock so that it can be released before a whole
    // state is restored.
    std::unique_lock change (patternChangeLock);
    auto action = back ? patternHistory.takeUndo() : patternHistory.takeRedo();

    if (action && action->changesWholeState())
    {
        // A loaded preset: the state on the other side of it comes back, the transport staying
        // as it is now. The restore takes the edit mark's new baseline.
        change.unlock();
        patternHistory.endEditsBegunBefore();
        restoreKeepingTransport (back ? *action->stateBefore : *action->stateAfter);
    }
    else if (action)
    {
        // Only what differs between the two sides is written, so changes made elsewhere since the
        // edit survive.
        applyPatternChange (back ? action->after : action->before, back ? action->before : action->after);
    }

    return action;
}

// Call with patternChangeLock held. The snapshots are compared with each other, not with the live
// pattern, and both must describe the same pattern, as only to.pattern is written.
void KorvaneAudioProcessor::applyPatternChange (const PatternSnapshot& from, const PatternSnapshot& to)
{
    auto& pattern = sequencer.patternAt (to.pattern);

    for (size_t i = 0; i < to.steps.size(); ++i)
    {
        const auto& was = from.steps[i];
        const auto& target = to.steps[i];
        auto& step = pattern.steps[i];

        // The chord goes in before the flag, so a step switched on never plays an old chord.
        if (was.notes != target.notes)
            step.chord.store (packChord (target.notes), std::memory_order_release);

        // A plain != would find two free slots different, since NaN never equals itself.
        for (size_t slot = 0; slot < target.locks.size(); ++slot)
            if (! isSameLock (was.locks[slot], target.locks[slot]))
                step.locks[slot].store (target.locks[slot], relaxed);

        if (was.trig != target.trig)
            step.trig.store (target.trig, relaxed);

        // Last of the step's fields, so a step switched on already has its chord, locks and trig
        // settings in place.
        if (was.active != target.active)
            step.active.store (target.active, std::memory_order_release);
    }

    // The length goes into the pattern it belongs to, whichever is edited meanwhile; the length
    // parameter then shows the edited pattern's.
    if (from.length != to.length)
    {
        sequencer.setPatternLength (to.pattern, to.length);
        showEditedLength();
    }

    if (from.seed != to.seed)
        sequencer.setSeed (to.seed);

    if (from.name != to.name)
        setPatternNameNow (to.pattern, to.name);

    if (from.chain != to.chain)
        setChain (to.chain);

    if (from.chainMode != to.chainMode)
        sequencer.setChainMode (to.chainMode);

    if (from.chainLoops != to.chainLoops)
        sequencer.setChainLoops (to.chainLoops);

    // A negative value means the snapshot does not carry this setting. Unless both sides have it,
    // the present one stays.
    if (from.scaleLock >= 0 && to.scaleLock >= 0 && from.scaleLock != to.scaleLock)
        scaleLock.store (to.scaleLock != 0);

    // As a host's gesture, so that it hears of the key or scale coming back.
    for (const auto& [id, was, target] : { std::tuple { SequencerParameterIds::key, from.key, to.key },
                                           std::tuple { SequencerParameterIds::scale, from.scale, to.scale } })
    {
        if (was >= 0 && target >= 0 && was != target)
        {
            if (auto* parameter = parameters.getParameter (id))
            {
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) target));
                parameter->endChangeGesture();
            }
        }
    }
}

void KorvaneAudioProcessor::setStepTrig (int step, const TrigFields& fields) noexcept
{
    // All the fields travel in one word, so a reader never gets a mix of two edits.
    if (isValidStep (step))
        editedSteps()[(size_t) step].trig.store (packTrig (fields), relaxed);
}

TrigFields KorvaneAudioProcessor::getStepTrig (int step) const noexcept
{
    // An invalid step gives the default fields.
    return isValidStep (step) ? unpackTrig (editedSteps()[(size_t) step].trig.load (relaxed)) : TrigFields {};
}

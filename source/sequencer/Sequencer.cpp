#include "sequencer/Sequencer.h"
#include "engine/Dice.h"

#include <algorithm>
#include <cmath>

namespace tarnwick
{
Sequencer::Sequencer() noexcept
{
    clearActiveLocks();
}

void Sequencer::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    reset();
}

void Sequencer::reset() noexcept
{
    framesUntilNextStep = 0.0;
    numNotes = 0;
    nextNoteDue = std::numeric_limits<std::int64_t>::max();
    lastHostStep = noHostStep;
    hostSyncActive = false;
    forgetHostTransport();
    hostTransportStale.store (false);
    playing.exchange (-1);
    clearActiveLocks();
    restartPattern();
}

void Sequencer::restartPattern() noexcept
{
    started = false;
    current = {};
    current.pattern = firstPattern();
    publishPattern (current.pattern);
    queuedPatternIndex.store (-1, std::memory_order_relaxed);
    chainPlace.store (-1, std::memory_order_relaxed);
    jumpPending = false;
    firedAhead = std::numeric_limits<std::int64_t>::min();
    numPending = 0;
    hitsLeft = 0;
    earlyDue.reset();
    earlyPassed = std::numeric_limits<std::int64_t>::min();
    lastConditionPlayed = false;
}

void Sequencer::copyPatternFrom (const Sequencer& other) noexcept
{
    for (size_t p = 0; p < bank.size(); ++p)
    {
        for (size_t i = 0; i < numSteps; ++i)
        {
            const auto& from = other.bank[p].steps[i];
            auto& to = bank[p].steps[i];
            to.chord.store (from.chord.load());
            to.trig.store (from.trig.load());

            for (size_t slot = 0; slot < to.locks.size(); ++slot)
                to.locks[slot].store (from.locks[slot].load());

            to.active.store (from.active.load());
        }

        bank[p].length.store (other.bank[p].length.load());
    }

    for (size_t i = 0; i < chain.size(); ++i)
        chain[i].store (other.chain[i].load());

    chainLength.store (other.chainLength.load());
    chainOn.store (other.chainOn.load());
    chainRepeats.store (other.chainRepeats.load());
    seed.store (other.seed.load());
}

int Sequencer::patternLength (int index) const noexcept
{
    return juce::jlimit (1, numSteps, patternAt (index).length.load (std::memory_order_relaxed));
}

void Sequencer::setPatternLength (int index, int length) noexcept
{
    patternAt (index).length.store (juce::jlimit (1, numSteps, length));
}

void Sequencer::setEditedPattern (int index, bool followPlaying) noexcept
{
    editFollows.store (followPlaying);
    edited.store (juce::jlimit (0, numPatterns - 1, index));
}

ChainEntry Sequencer::chainEntry (int index) const noexcept
{
    if ((unsigned) index >= (unsigned) maxChainEntries)
        return {};

    return unpackChainEntry (chain[(size_t) index].load (std::memory_order_relaxed));
}

void Sequencer::setChain (const ChainEntry* entries, int count) noexcept
{
    count = juce::jlimit (0, maxChainEntries, count);

    // A shorter chain is published first and a longer one last, so the audio thread never
    // counts an entry that is not written yet.
    chainLength.store (std::min (count, chainLength.load()));

    for (int i = 0; i < count; ++i)
        chain[(size_t) i].store (packChainEntry (entries[i]));

    chainLength.store (count);
}

namespace
{
    // The steps of one pass there and back for ping-pong, of one pass otherwise.
    int cycleOf (int length, PlayDirection direction) noexcept
    {
        return direction == PlayDirection::pingPong && length > 1 ? 2 * length - 2 : length;
    }
}

std::int64_t Sequencer::chainSteps (PlayDirection direction) const noexcept
{
    return chainSteps (chainLength.load (std::memory_order_relaxed), direction);
}

std::int64_t Sequencer::chainSteps (int size, PlayDirection direction) const noexcept
{
    std::int64_t total = 0;

    for (int i = 0; i < size; ++i)
    {
        const auto entry = chainEntry (i);
        total += (std::int64_t) cycleOf (patternLength (entry.pattern), direction) * entry.repeats;
    }

    return total;
}

int Sequencer::firstPattern() const noexcept
{
    return chainActive() ? chainEntry (0).pattern : requested;
}

void Sequencer::publishPattern (int index) noexcept
{
    playingPatternIndex.store (index, std::memory_order_relaxed);
}

const SequencerStep* Sequencer::stepOf (const GridStep& grid) const noexcept
{
    if ((unsigned) grid.step >= (unsigned) numSteps)
        return nullptr;

    return &patternAt (grid.pattern).steps[(size_t) grid.step];
}

//==============================================================================
void Sequencer::setActiveLock (int slot, float value) noexcept
{
    if ((unsigned) slot >= (unsigned) numLockSlots)
        return;

    locks[(size_t) slot] = value;
    anyLock = anyLock || std::isfinite (value);
}

void Sequencer::clearActiveLocks() noexcept
{
    locks.fill (std::numeric_limits<float>::quiet_NaN());
    anyLock = false;
}

void Sequencer::findNextNoteDue() noexcept
{
    nextNoteDue = std::numeric_limits<std::int64_t>::max();

    for (int i = 0; i < numNotes; ++i)
        nextNoteDue = std::min (nextNoteDue, notes[(size_t) i].sounding ? notes[(size_t) i].end : notes[(size_t) i].start);
}

void Sequencer::removeNote (int index, juce::MidiBuffer& midi, int frame) noexcept
{
    const auto& n = notes[(size_t) index];

    if (n.sounding)
        midi.addEvent (juce::MidiMessage::noteOff (1, n.note, (juce::uint8) 0), frame);

    std::copy (notes.begin() + index + 1, notes.begin() + numNotes, notes.begin() + index);
    --numNotes;
}

void Sequencer::releaseNotes (juce::MidiBuffer& midi, int frame) noexcept
{
    for (int i = 0; i < numNotes; ++i)
        if (notes[(size_t) i].sounding)
            midi.addEvent (juce::MidiMessage::noteOff (1, notes[(size_t) i].note, (juce::uint8) 0), frame);

    numNotes = 0;
    nextNoteDue = std::numeric_limits<std::int64_t>::max();
}

// A hit cuts the earlier hits of its own trig, and every note of another trig but a held chord.
void Sequencer::releaseFor (int trig, juce::MidiBuffer& midi, int frame) noexcept
{
    for (int i = numNotes; --i >= 0;)
        if (notes[(size_t) i].trig == trig || ! notes[(size_t) i].held)
            removeNote (i, midi, frame);

    findNextNoteDue();
}

// Starts a note of the hit that plays now, or later within a strum. A note of the same pitch
// that still sounds ends first, so a voice never hears the same key struck twice; with the
// list full, the oldest goes.
void Sequencer::addNote (int note, std::int64_t start, double length, juce::MidiBuffer& midi, int frame) noexcept
{
    if (numNotes == maxSequencedNotes)
        removeNote (0, midi, frame);

    SequencedNote n;
    n.note = note;
    n.start = start;
    n.length = length;
    n.end = start + (std::int64_t) std::ceil (length);
    n.trig = hitTrig;
    n.velocity = hitVelocity;
    n.held = hitFields.span > 1;
    notes[(size_t) numNotes++] = n;

    if (start <= clock)
        serviceNotes (midi, frame);
    else
        nextNoteDue = std::min (nextNoteDue, start);
}

// The notes whose gate has passed end, in the order they started; those whose strum comes
// due start, ending any of their pitch that still sounds.
void Sequencer::serviceNotes (juce::MidiBuffer& midi, int frame) noexcept
{
    for (int i = 0; i < numNotes;)
    {
        auto& n = notes[(size_t) i];

        if (n.sounding && clock >= n.end)
        {
            removeNote (i, midi, frame);
            continue;
        }

        if (! n.sounding && clock >= n.start)
        {
            for (int j = numNotes; --j >= 0;)
            {
                if (j != i && notes[(size_t) j].sounding && notes[(size_t) j].note == n.note)
                {
                    removeNote (j, midi, frame);
                    i -= j < i ? 1 : 0;
                }
            }

            auto& starting = notes[(size_t) i];
            midi.addEvent (juce::MidiMessage::noteOn (1, starting.note, starting.velocity), frame);
            starting.sounding = true;
            starting.end = clock + (starting.end - starting.start);
            starting.start = clock;
        }

        ++i;
    }

    findNextNoteDue();
}

double Sequencer::noteLength (int note) const noexcept
{
    for (int i = numNotes; --i >= 0;)
        if (notes[(size_t) i].sounding && notes[(size_t) i].note == note)
            return notes[(size_t) i].length;

    return 0.0;
}

void Sequencer::stop (juce::MidiBuffer& midi) noexcept
{
    releaseNotes (midi, 0);
    playing.exchange (-1);
    clearActiveLocks();
    restartPattern();
}

void Sequencer::triggerStep (int step, int frame, double stepLengthFrames, double gate, juce::MidiBuffer& midi) noexcept
{
    SequencerSettings settings;
    settings.gate = gate;
    GridStep grid;
    grid.step = step;
    grid.pattern = editedPattern();
    fire (grid, frame, 0.0, stepLengthFrames, settings, midi);
}

//==============================================================================
namespace
{
    // A whole number below `range`, from the upper half of a dice word.
    int below (std::uint64_t word, int range) noexcept
    {
        return (int) (((word >> 32) * (std::uint64_t) range) >> 32);
    }

    std::int64_t floorDivide (std::int64_t a, std::int64_t b) noexcept
    {
        const auto quotient = a / b;
        return (a % b != 0 && (a < 0) != (b < 0)) ? quotient - 1 : quotient;
    }

    std::int64_t floorModulo (std::int64_t a, std::int64_t b) noexcept
    {
        return a - floorDivide (a, b) * b;
    }

    constexpr int randomStepDice = 1000;    // the dice's purpose for a random direction's step

    // The pattern step a grid step plays, for the directions that are a function of the count.
    int stepForCount (std::int64_t count, int length, PlayDirection direction, std::uint64_t seed) noexcept
    {
        switch (direction)
        {
            case PlayDirection::reverse:
                return length - 1 - (int) floorModulo (count, length);

            case PlayDirection::pingPong:
            {
                if (length == 1)
                    return 0;

                const auto period = 2 * length - 2;
                const auto place = (int) floorModulo (count, period);
                return place < length ? place : period - place;
            }

            case PlayDirection::random:
                return below (diceWord (seed, count, randomStepDice), length);

            case PlayDirection::forward:
            default:
                return (int) floorModulo (count, length);
        }
    }
}

int rollDice (std::uint64_t seed, std::int64_t count, int what) noexcept
{
    return below (diceWord (seed, count, what), 100);
}

// The step and pass of a grid step from its count since its pattern began.
Sequencer::GridStep Sequencer::placeByCount (GridStep grid, const SequencerSettings& settings) const noexcept
{
    // A pass is what a chain counts as one repeat: for ping-pong the way there and back.
    const auto length = patternLength (grid.pattern);
    grid.step = stepForCount (grid.count - grid.origin, length, settings.direction, seed.load (std::memory_order_relaxed));
    grid.pass = floorDivide (grid.count - grid.origin, cycleOf (length, settings.direction));
    return grid;
}

Sequencer::GridStep Sequencer::nextInternalStep (const GridStep& now, bool hasStarted, const SequencerSettings& settings) const noexcept
{
    const auto forward = settings.direction == PlayDirection::forward;
    const auto size = chainOn.load (std::memory_order_relaxed) ? chainLength.load (std::memory_order_relaxed) : 0;
    const auto chained = size > 0;

    if (! hasStarted)
    {
        GridStep first;
        first.pattern = chained ? chainEntry (0).pattern : requested;
        first.entry = chained ? 0 : -1;
        return placeByCount (first, settings);
    }

    auto next = now;
    next.count = now.count + 1;

    // On from the step that played, and back to the first after the last: a pattern made
    // shorter while it plays goes on from where it was. The other directions follow the
    // count. A chain that ended goes on once it is switched off, set to loop or made longer.
    const auto length = patternLength (now.pattern);
    const auto cycle = cycleOf (length, settings.direction);
    const auto ended = now.step < 0;
    const auto atEnd = ended || (forward ? now.step >= length - 1 : floorModulo (next.count - now.origin, cycle) == 0);
    auto switched = false;

    if (atEnd)
    {
        const auto passes = forward ? now.pass + 1 : floorDivide (next.count - now.origin, cycle);
        const auto loops = chainRepeats.load (std::memory_order_relaxed);

        if (chained)
        {
            auto entry = now.entry;
            auto advanced = false;

            if (ended)
            {
                if (now.entry < 0 || now.entry >= size)
                {
                    if (! loops)
                        return next;

                    entry = 0;
                }
            }
            else if (now.entry < 0)
            {
                entry = 0;    // the chain was switched on meanwhile
            }
            else if (now.entry >= size || passes >= chainEntry (now.entry).repeats)
            {
                // A chain that wraps back to the entry it leaves (a chain of one) begins that
                // entry anew, as it would any other.
                advanced = true;
                entry = now.entry + 1;

                if (entry >= size)
                {
                    if (! loops)
                    {
                        next.step = -1;
                        next.entry = size;
                        return next;
                    }

                    entry = 0;
                }
            }

            if (ended || advanced || entry != now.entry)
            {
                next.entry = entry;
                next.pattern = chainEntry (entry).pattern;
                switched = true;
            }
        }
        else if (ended || now.entry >= 0 || requested != now.pattern)
        {
            next.pattern = requested;
            next.entry = -1;
            switched = true;
        }

        next.pass = switched ? 0 : passes;
    }
    else if (! chained && now.entry >= 0)
    {
        next.entry = -1;    // the chain was switched off: its pattern plays on to its end
    }
    else if (jumpPending && ! chained && requested != now.pattern)
    {
        next.pattern = requested;    // at the same place in the pattern
    }

    if (switched)
        next.origin = next.count;

    if (! forward)
        return placeByCount (next, settings);

    next.step = atEnd ? 0 : (now.step + 1) % patternLength (next.pattern);
    return next;
}

Sequencer::GridStep Sequencer::chainGridStep (std::int64_t sixteenth, int size, std::int64_t total, const SequencerSettings& settings) const noexcept
{
    GridStep grid;
    grid.count = sixteenth;
    auto place = chainRepeats.load (std::memory_order_relaxed) ? floorModulo (sixteenth, total) : sixteenth;

    if (place < 0 || place >= total)
    {
        grid.step = -1;
        grid.entry = size;
        grid.pattern = current.pattern;
        return grid;
    }

    for (int i = 0; i < size; ++i)
    {
        const auto entry = chainEntry (i);
        const auto span = (std::int64_t) cycleOf (patternLength (entry.pattern), settings.direction) * entry.repeats;

        if (place < span || i == size - 1)
        {
            grid.entry = i;
            grid.pattern = entry.pattern;
            grid.origin = sixteenth - place;
            break;
        }

        place -= span;
    }

    return placeByCount (grid, settings);
}

Sequencer::GridStep Sequencer::hostGridStep (std::int64_t sixteenth, const SequencerSettings& settings) const noexcept
{
    // The chain's size is read once: the window may change it meanwhile.
    if (const auto size = chainOn.load (std::memory_order_relaxed) ? chainLength.load (std::memory_order_relaxed) : 0; size > 0)
        if (const auto total = chainSteps (size, settings.direction); total > 0)
            return chainGridStep (sixteenth, size, total, settings);

    GridStep grid;
    grid.count = sixteenth;
    grid.pattern = requested;

    if (started && current.entry < 0)
    {
        // The pattern asked for goes at the end of the one that plays: the first of its
        // boundaries after the step that played last, counted from where it began.
        grid.pattern = current.pattern;
        grid.origin = current.origin;

        if (requested != current.pattern)
        {
            const auto cycle = cycleOf (patternLength (current.pattern), settings.direction);
            const auto boundary = current.origin + (floorDivide (current.count - current.origin, cycle) + 1) * cycle;

            if (jumpPending)
            {
                grid.pattern = requested;
            }
            else if (sixteenth >= boundary)
            {
                grid.pattern = requested;
                grid.origin = boundary;
            }
        }
    }

    // Otherwise (not started, or the chain was switched off while it played) the pattern asked
    // for plays as if it had played from the host's start.
    return placeByCount (grid, settings);
}

double Sequencer::trigDelay (const GridStep& grid, const SequencerSettings& settings) const noexcept
{
    const auto swing = (grid.count & 1) != 0 ? (juce::jlimit (50.0, 80.0, settings.swing) - 50.0) / 50.0 : 0.0;
    const auto* step = stepOf (grid);
    const auto fields = unpackTrig (step != nullptr ? step->trig.load (std::memory_order_relaxed) : defaultTrigWord);
    return swing + fields.microTiming / 24.0;
}

bool Sequencer::conditionSays (const GridStep& grid, const TrigFields& fields, const SequencerSettings& settings) noexcept
{
    const auto& condition = fields.condition;
    bool plays = true;

    switch (condition.kind)
    {
        case ConditionKind::always:       return true;
        case ConditionKind::pre:          return lastConditionPlayed;
        case ConditionKind::notPre:       return ! lastConditionPlayed;
        case ConditionKind::probability:  plays = rollDice (seed.load (std::memory_order_relaxed), grid.count, grid.step) < condition.a; break;
        case ConditionKind::ratio:        plays = floorModulo (grid.pass, condition.b) == condition.a - 1; break;
        case ConditionKind::fill:         plays = settings.fill; break;
        case ConditionKind::notFill:      plays = ! settings.fill; break;
        case ConditionKind::first:        plays = grid.pass == startPass; break;
        case ConditionKind::notFirst:     plays = grid.pass != startPass; break;
        case ConditionKind::numKinds:
        default:                          return true;
    }

    lastConditionPlayed = plays;
    return plays;
}

namespace
{
    constexpr int strumDice = 1100;      // the dice's purpose for a random strum's order
    constexpr int ratchetDice = 1200;    // and for a random ratchet's note, plus the hit

    // The place in the chord of the note that hit `hit` of a one-note-a-hit ratchet plays.
    int ratchetNote (RatchetMode mode, int hit, int count, std::uint64_t seed, std::int64_t gridCount) noexcept
    {
        switch (mode)
        {
            case RatchetMode::down:    return count - 1 - hit % count;
            case RatchetMode::upDown:
            {
                if (count == 1)
                    return 0;

                const auto place = hit % (2 * count - 2);
                return place < count ? place : 2 * count - 2 - place;
            }
            case RatchetMode::random:  return below (diceWord (seed, gridCount, ratchetDice + hit), count);
            case RatchetMode::up:
            case RatchetMode::chord:
            case RatchetMode::numModes:
            default:                   return hit % count;
        }
    }
}

void Sequencer::startHit (int frame, juce::MidiBuffer& midi) noexcept
{
    releaseFor (hitTrig, midi, frame);

    // The chord's notes moved by the transposition, lowest first; those it moves out of
    // range are left out.
    std::array<int, maxStepNotes> chord {};
    int count = 0;

    for (auto packed = hitChord; (packed & 0x80) != 0 && count < maxStepNotes; packed >>= 8)
        if (const auto note = (int) (packed & 0x7f) + hitTranspose; note >= 0 && note <= 127)
            chord[(size_t) count++] = note;

    const auto hit = hitIndex++;
    soundingStepIndex = hitStep;
    soundingPatternIndex = hitPattern;

    if (count == 0)
        return;

    // The last hit of a held chord lasts until the chord's end.
    const auto last = hitsLeft == 0;
    const auto length = last && hitFields.span > 1 ? std::max (hitGate, hitSpanEnd - (double) clock) : hitGate;

    if (hitFields.ratchetMode != RatchetMode::chord && hitFields.ratchets > 1)
    {
        const auto seedNow = seed.load (std::memory_order_relaxed);
        addNote (chord[(size_t) ratchetNote (hitFields.ratchetMode, hit, count, seedNow, hitCount)], clock, length, midi, frame);
        return;
    }

    // A strum plays the notes one after another in its order; without one they all start now.
    std::array<int, maxStepNotes> order {};

    for (int i = 0; i < count; ++i)
        order[(size_t) i] = hitFields.strumOrder == StrumOrder::down ? chord[(size_t) (count - 1 - i)] : chord[(size_t) i];

    if (hitFields.strumOrder == StrumOrder::random && strumFrames > 0.0)
    {
        const auto seedNow = seed.load (std::memory_order_relaxed);

        for (int i = count - 1; i > 0; --i)
            std::swap (order[(size_t) i], order[(size_t) below (diceWord (seedNow, hitCount, strumDice + i), i + 1)]);
    }

    for (int i = 0; i < count; ++i)
        addNote (order[(size_t) i], clock + (std::int64_t) std::llround (i * strumFrames), length, midi, frame);
}

void Sequencer::fire (const GridStep& grid, int frame, double position, double stepLength, const SequencerSettings& settings, juce::MidiBuffer& midi) noexcept
{
    const auto* stepPointer = stepOf (grid);

    if (stepPointer == nullptr)
    {
        playing.exchange (-1);
        return;
    }

    const auto& s = *stepPointer;
    const auto fields = unpackTrig (s.trig.load (std::memory_order_relaxed));

    // The flag first: the chord stored before it was switched on is the one read here.
    const auto active = s.active.load (std::memory_order_acquire);

    // A trig its condition holds back plays nothing and loads nothing; the step still plays.
    // A step without a trig (locks only) has no condition to ask. Neither cuts what an
    // earlier trig's offset or ratchets carried into this step: its gate ends it.
    const auto holdsBack = active && ! conditionSays (grid, fields, settings);

    if (active && ! holdsBack)
    {
        releaseFor (-1, midi, frame);   // a held chord plays on under it
        hitsLeft = 0;
    }

    if (holdsBack)
    {
        playing.exchange (grid.step);
        return;
    }

    anyLock = false;

    for (size_t slot = 0; slot < locks.size(); ++slot)
    {
        locks[slot] = s.locks[slot].load (std::memory_order_relaxed);
        anyLock = anyLock || std::isfinite (locks[slot]);
    }

    playing.exchange (grid.step);

    if (! active)
        return;

    hitChord = s.chord.load (std::memory_order_acquire);

    if ((hitChord & 0x80) == 0)
        return;

    hitVelocity = (juce::uint8) fields.velocity;
    hitStep = grid.step;
    hitPattern = grid.pattern;
    hitGate = juce::jmax (settings.gate * stepLength / fields.ratchets, 1.0);
    hitFields = fields;
    hitTrig = ++trigSerial;
    hitIndex = 0;
    hitCount = grid.count;
    hitTranspose = juce::jlimit (-maxSequencerTranspose, maxSequencerTranspose, settings.transpose);
    strumFrames = (double) fields.strum * 0.001 * sampleRate * settings.strumScale;

    // A chord held over several steps never holds past the pattern's last step.
    hitFields.span = std::min (fields.span, std::max (1, patternLength (grid.pattern) - grid.step));
    hitSpanEnd = (double) clock + (hitFields.span - 1 + settings.gate) * stepLength;

    // The further hits fall evenly within the step from where the trig belongs on the grid;
    // a trig played late (after a jump) skips the hits whose place has passed.
    hitSpacing = 1.0 / fields.ratchets;
    nextHitPosition = (double) grid.count + trigDelay (grid, settings) + hitSpacing;
    hitsLeft = fields.ratchets - 1;

    while (hitsLeft > 0 && nextHitPosition <= position)
    {
        --hitsLeft;
        nextHitPosition += hitSpacing;
        ++hitIndex;
    }

    startHit (frame, midi);
}

void Sequencer::runDue (double position, int frame, double stepLength, const SequencerSettings& settings, juce::MidiBuffer& midi) noexcept
{
    constexpr double tolerance = 1e-9;

    // Trigs held back by the swing or a positive offset, oldest first.
    while (numPending > 0 && position + tolerance >= pending[0].due)
    {
        const auto due = pending[0].grid;
        std::copy (pending.begin() + 1, pending.begin() + numPending, pending.begin());
        --numPending;
        fire (due, frame, position, stepLength, settings, midi);
    }

    // The next grid step's trig, when an offset puts it before its grid.
    if (earlyDue && position + tolerance >= *earlyDue)
    {
        const auto next = earlyStep;
        earlyDue.reset();
        firedAhead = next.count;
        firedAheadStep = next.step;
        firedAheadGrid = next;
        fire (next, frame, position, stepLength, settings, midi);
    }

    // Ratchets: the trig's further hits.
    if (hitsLeft > 0 && position + tolerance >= nextHitPosition)
    {
        // Hits whose place a tempo change has carried past are left out; the latest plays.
        while (hitsLeft > 1 && position + tolerance >= nextHitPosition + hitSpacing)
        {
            --hitsLeft;
            nextHitPosition += hitSpacing;
            ++hitIndex;
        }

        --hitsLeft;
        nextHitPosition += hitSpacing;
        startHit (frame, midi);
    }
}

// Whether the grid step after the current one plays before its grid, and from where.
void Sequencer::lookAhead (const SequencerSettings& settings) noexcept
{
    earlyDue.reset();

    if (! started)
        return;

    const auto next = hostPosition ? hostGridStep (current.count + 1, settings)
                                   : nextInternalStep (current, true, settings);

    if (next.count == firedAhead || next.count == earlyPassed)
        return;

    if (const auto delay = trigDelay (next, settings); delay < 0.0)
    {
        earlyStep = next;
        earlyDue = (double) next.count + delay;
    }
}

// The start of a grid step: its trig plays now, or later when the swing or its offset holds
// it back, or has played already when its offset put it before the grid.
void Sequencer::enterGridStep (const GridStep& gridStep, bool jumped, int frame, double position, double stepLength,
                               const SequencerSettings& settings, juce::MidiBuffer& midi) noexcept
{
    auto grid = gridStep;

    // A trig that played early for this step decided its pattern: a change asked for after
    // it waits for the next boundary instead of leaving the step without its own trig.
    if (grid.count == firedAhead && grid.pattern != firedAheadGrid.pattern)
    {
        const auto count = grid.count;
        grid = firedAheadGrid;
        grid.count = count;
    }

    // FIRST means the first pass after a start or a change of pattern. A jump of the host's
    // transport is a start: the same position plays the same notes however it was reached.
    if (! started || jumped || grid.pattern != current.pattern || grid.origin != current.origin)
        startPass = grid.pass;

    if (jumped)
        lastConditionPlayed = false;

    if (grid.pattern != current.pattern || ! started)
        publishPattern (grid.pattern);

    if (grid.pattern == requested)
    {
        jumpPending = false;
        queuedPatternIndex.store (-1, std::memory_order_relaxed);
    }

    chainPlace.store (grid.entry >= 0 && grid.step >= 0 ? grid.entry : -1, std::memory_order_relaxed);
    current = grid;
    started = true;
    lookAhead (settings);

    // After a start or a jump, an early trig of the next step whose place has passed plays at
    // its grid instead of at once.
    if (jumped && earlyDue && *earlyDue <= position)
    {
        earlyPassed = earlyStep.count;
        earlyDue.reset();
    }

    if (grid.count == firedAhead)
        return;

    const auto due = (double) grid.count + trigDelay (grid, settings);

    if (position + 1e-9 >= due || numPending == (int) pending.size())
    {
        fire (grid, frame, position, stepLength, settings, midi);
        return;
    }

    // In the order they fall due: a trig held back further than the next one plays after it.
    auto place = numPending;

    while (place > 0 && pending[(size_t) place - 1].due > due)
    {
        pending[(size_t) place] = pending[(size_t) place - 1];
        --place;
    }

    pending[(size_t) place] = { grid, due };
    ++numPending;
}

//==============================================================================
void Sequencer::forgetHostTransport() noexcept
{
    hostSaidStopped = false;
    hostPpqKnown = false;
    hostPpq = 0.0;
    hostBpm = 120.0;
    hostBpmKnown = false;
    hostFrameKnown = false;
    hostNextFrame = 0;
    hostFrameOffsetKnown = false;
}

// The beat of a host that counts in frames and bars, as its first position or after a jump.
// At a steady tempo since the song's start the frame places it exactly. After a tempo change
// the frame at today's tempo is off the host's grid: a jump into a stretch of tempo played
// through since its change is placed by what the frames lacked there, when that lands in the
// bar the host names. Anything else keeps the frame's place (the wrapper passes on no beat
// within the bar, and the bar alone cannot place one: the metre may have changed before it).
double Sequencer::placeHostFrame (const HostTransport& host, double tempo) const noexcept
{
    const auto byFrames = quartersAtFrame (*host.frame, tempo);

    if (! hostFrameOffsetKnown || hostFrameOffsetTempo != tempo || *host.frame < hostFrameOffsetFrom
        || ! host.bar || ! (host.barQuarters > 0.0))
        return byFrames;

    const auto learned = byFrames + hostFrameOffset;
    const auto barStart = (double) *host.bar * host.barQuarters;
    return learned > barStart - 1.0e-6 && learned < barStart + host.barQuarters - 1.0e-6 ? learned : byFrames;
}

void Sequencer::readHostTransport (const SequencerSettings& settings, const HostTransport& host) noexcept
{
    hostStopped = false;
    hostPosition = false;
    blockPpq = 0.0;
    blockBpm = settings.bpm;

    if (! settings.sync)
        return;

    // Some hosts give the position only when the transport changes, and the LV2 wrapper
    // forgets it after every block; a block without one goes on from the last one given.
    // Only a host that has never given one leaves the clock to run on its own.
    if (host.given)
    {
        // A host may report anything; a tempo that is not a number would stall the clock.
        if (host.bpm && std::isfinite (*host.bpm))
        {
            hostBpm = *host.bpm;
            hostBpmKnown = true;
        }

        hostSaidStopped = ! host.playing;

        if (host.ppq)
        {
            hostPpq = *host.ppq;
            hostPpqKnown = std::isfinite (hostPpq);
        }
        else if (host.frame && hostBpmKnown)
        {
            // A host that counts its transport in frames and bars gives no beat. While the
            // frames run on without a jump, the position carried from the last block is kept:
            // it has followed every tempo the host gave.
            const auto tempo = juce::jlimit (slowestTempo, fastestTempo, hostBpm);

            if (hostPpqKnown && hostFrameKnown && *host.frame == hostNextFrame)
            {
                const auto offset = hostPpq - quartersAtFrame (*host.frame, tempo);
                const auto sameStretch = hostFrameOffsetKnown && hostFrameOffsetTempo == tempo
                                      && std::abs (offset - hostFrameOffset) < 1.0e-6;

                hostFrameOffsetFrom = sameStretch ? std::min (hostFrameOffsetFrom, *host.frame) : *host.frame;
                hostFrameOffset = offset;
                hostFrameOffsetTempo = tempo;
                hostFrameOffsetKnown = std::isfinite (offset);
            }
            else
            {
                hostPpq = placeHostFrame (host, tempo);
                hostPpqKnown = std::isfinite (hostPpq);
            }
        }

        hostFrameKnown = host.frame.has_value();
        hostNextFrame = host.frame.value_or (0);
    }

    hostStopped = hostSaidStopped;

    if (hostBpmKnown)
        blockBpm = hostBpm;
}

void Sequencer::process (juce::MidiBuffer& midi, int numFrames, const SequencerSettings& settings, const HostTransport& host) noexcept
{
    if (hostTransportStale.exchange (false))
        forgetHostTransport();

    // Switched off and on again, sync waits for the host to speak anew.
    if (! settings.sync)
        forgetHostTransport();

    readHostTransport (settings, host);
    const auto bpm = juce::jlimit (slowestTempo, fastestTempo, blockBpm);

    requested = juce::jlimit (0, numPatterns - 1, settings.pattern);
    if (jumpRequest.load (std::memory_order_relaxed))
        jumpPending = jumpRequest.exchange (false);

    jumpPending = jumpPending && ! chainActive();

    if (settings.sync && ! hostStopped && hostPpqKnown)
    {
        blockPpq = hostPpq;
        hostPosition = true;

        // While the transport rolls, the next block starts where this one ends.
        hostPpq += (double) numFrames * bpm / (sampleRate * 60.0);
        hostNextFrame = (std::int64_t) ((std::uint64_t) hostNextFrame + (std::uint64_t) numFrames);  // wraps on an absurd frame instead of overflowing
    }

    // Stopped, or not started yet, a pattern asked for is the one that plays first.
    if (! started && current.pattern != firstPattern())
        restartPattern();

    queuedPatternIndex.store (started && ! chainActive() && requested != current.pattern ? requested : -1, std::memory_order_relaxed);

    if (! settings.run)
    {
        stop (midi);
        framesUntilNextStep = 0.0;
        lastHostStep = noHostStep;
        hostSyncActive = false;
        return;
    }

    if (hostStopped)
    {
        stop (midi);
        hostSyncActive = true;
        lastHostStep = noHostStep;
        return;
    }

    const auto stepLength = sampleRate * 60.0 / bpm * 0.25;

    // The pattern or the settings may have changed since the last block.
    lookAhead (settings);

    if (hostPosition)
    {
        if (! hostSyncActive)
        {
            stop (midi);
            lastHostStep = noHostStep;
        }

        hostSyncActive = true;
        const auto quartersPerFrame = bpm / (sampleRate * 60.0);

        for (int i = 0; i < numFrames; ++i)
        {
            const auto position = ((double) i * quartersPerFrame + blockPpq) * 4.0;
            const auto sixteenth = (std::int64_t) juce::jlimit (-9.0e18, 9.0e18, std::floor (position + 1e-9));

            if (sixteenth != lastHostStep)
            {
                // A jump of the host's transport: what was held back belongs to where it was.
                const auto jumped = lastHostStep == noHostStep || sixteenth != lastHostStep + 1;

                if (jumped && lastHostStep == noHostStep)
                {
                    numPending = 0;
                    hitsLeft = 0;
                    firedAhead = std::numeric_limits<std::int64_t>::min();
                }
                else if (jumped)
                {
                    // A host's loop or a relocation: what was held back or still repeats
                    // moves with the transport, and a trig played early for the step that
                    // was next counts for the same step where the transport landed.
                    const auto expected = lastHostStep + 1;
                    const auto shift = (double) (sixteenth - expected);

                    for (int k = 0; k < numPending; ++k)
                    {
                        pending[(size_t) k].due += shift;
                        pending[(size_t) k].grid.count += sixteenth - expected;
                    }

                    nextHitPosition += shift;
                    const auto sameStepFiredEarly = firedAhead == expected && firedAheadStep == hostGridStep (sixteenth, settings).step;
                    firedAhead = sameStepFiredEarly ? sixteenth : std::numeric_limits<std::int64_t>::min();
                }

                enterGridStep (hostGridStep (sixteenth, settings), jumped, i, position, stepLength, settings, midi);
                lastHostStep = sixteenth;
            }

            if (numPending > 0 || hitsLeft > 0 || earlyDue)
                runDue (position, i, stepLength, settings, midi);

            if (clock >= nextNoteDue)
                serviceNotes (midi, i);

            ++clock;
        }

        return;
    }

    if (hostSyncActive)
    {
        stop (midi);
        framesUntilNextStep = 0.0;
        hostSyncActive = false;
    }

    for (int i = 0; i < numFrames; ++i)
    {
        // Frames in which nothing is due (no step starts, no gate ends, nothing is held
        // back) only count down, and are passed over together. Both counts are positive
        // and lose nothing to rounding while they fall by whole frames.
        if (numPending == 0 && hitsLeft == 0 && ! earlyDue && framesUntilNextStep > 0.0)
        {
            auto quiet = std::min ((double) (numFrames - i), std::ceil (framesUntilNextStep));

            if (numNotes > 0)
                quiet = std::min (quiet, (double) std::max<std::int64_t> (0, nextNoteDue - clock));

            if (quiet >= 1.0)
            {
                framesUntilNextStep -= quiet;
                clock += (std::int64_t) quiet;
                i += (int) quiet - 1;
                continue;
            }
        }

        if (clock >= nextNoteDue)
            serviceNotes (midi, i);

        if (framesUntilNextStep <= 0.0)
        {
            const auto grid = nextInternalStep (current, started, settings);
            framesUntilNextStep += stepLength;
            enterGridStep (grid, ! started, i, (double) grid.count + 1.0 - framesUntilNextStep / stepLength, stepLength, settings, midi);
        }

        // Where this frame lies on the grid, in steps: the step that started last, and how
        // far into it the frames until the next one say this frame is.
        if (numPending > 0 || hitsLeft > 0 || earlyDue)
            runDue ((double) current.count + 1.0 - framesUntilNextStep / stepLength, i, stepLength, settings, midi);

        framesUntilNextStep -= 1.0;
        ++clock;
    }
}
}

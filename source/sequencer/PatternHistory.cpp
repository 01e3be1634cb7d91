/*
 * Keeps recorded edits in two lists and moves an action between them as it is undone or redone. An
 * editor reads getGeneration when an edit begins and hands that number to add when it ends; if
 * clear or endEditsBegunBefore ran in between, the numbers differ and the edit is dropped. Each
 * public method takes the lock for its whole work on the lists and counters.
 */
#include "sequencer/PatternHistory.h"

#include <algorithm>
#include <cmath>

namespace tarnwick
{
    bool operator== (const PatternSnapshot::Step& a, const PatternSnapshot::Step& b) noexcept
    {
        // Locks need isSameLock because NaN never equals itself: a plain comparison would call two
        // steps without locks different.
        return a.active == b.active && a.notes == b.notes && a.trig == b.trig
            && std::equal (a.locks.begin(), a.locks.end(), b.locks.begin(), isSameLock);
    }

    bool operator== (const PatternSnapshot& a, const PatternSnapshot& b) noexcept
    {
        return a.length == b.length && a.seed == b.seed && a.pattern == b.pattern && a.name == b.name && a.steps == b.steps
            && a.chain == b.chain && a.chainMode == b.chainMode && a.chainLoops == b.chainLoops
            && a.key == b.key && a.scale == b.scale && a.scaleLock == b.scaleLock;
    }

    std::uint64_t PatternHistory::getGeneration() const
    {
        const std::scoped_lock sl (lock);
        return generation;
    }

    bool PatternHistory::add (const PatternAction& action, std::uint64_t generationAtStart)
    {
        // An edit that began on one pattern and ended on another (the window followed the
        // playing pattern meanwhile) has no meaning to undo.
        if (! action.changesWholeState() && (action.before == action.after || action.before.pattern != action.after.pattern))
            return false;

        const std::scoped_lock sl (lock);

        // Checked under the same lock as the push, so no clear can slip in between. A refused edit
        // leaves the redo list as it was.
        if (generationAtStart != generation)
            return false;

        redoable.clear();
        undoable.push_back (action);
        // The stored copy is numbered, not the caller's action. clear leaves lastSerial alone, so
        // a serial is not given twice.
        undoable.back().serial = ++lastSerial;

        while (undoable.size() > (size_t) maxActions)
            undoable.pop_front();

        return true;
    }

    std::optional<PatternAction> PatternHistory::takeUndo()
    {
        const std::scoped_lock sl (lock);

        if (undoable.empty())
            return std::nullopt;

        redoable.push_back (std::move (undoable.back()));
        undoable.pop_back();
        return redoable.back();
    }

    std::optional<PatternAction> PatternHistory::takeRedo()
    {
        const std::scoped_lock sl (lock);

        if (redoable.empty())
            return std::nullopt;

        // Needs no trimming: redoable actions came out of undoable, so the two lists together stay
        // within maxActions.
        undoable.push_back (std::move (redoable.back()));
        redoable.pop_back();
        return undoable.back();
    }

    bool PatternHistory::canUndo() const
    {
        const std::scoped_lock sl (lock);
        return ! undoable.empty();
    }

    bool PatternHistory::canRedo() const
    {
        const std::scoped_lock sl (lock);
        return ! redoable.empty();
    }

    int PatternHistory::getNumUndoable() const
    {
        const std::scoped_lock sl (lock);
        return (int) undoable.size();
    }

    std::uint64_t PatternHistory::getNewestSerial() const
    {
        const std::scoped_lock sl (lock);
        // With serials 6 and 7 recorded this gives 7, after one undo 6, and after the redo 7
        // again.
        return undoable.empty() ? 0 : undoable.back().serial;
    }

    void PatternHistory::endEditsBegunBefore()
    {
        const std::scoped_lock sl (lock);
        ++generation;
    }

    void PatternHistory::clear()
    {
        const std::scoped_lock sl (lock);
        undoable.clear();
        redoable.clear();
        ++generation;
    }
}

#pragma once

#include "sequencer/Sequencer.h"
#include "sequencer/SequencerStep.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarnwick
{
    // Everything of the pattern an edit in the window can change, copied out of the atomics.
    // A non-finite lock means "no lock", as in the step itself.
    struct PatternSnapshot
    {
        struct Step
        {
            bool active = false;
            std::array<std::uint64_t, 2> notes {};
            std::array<float, numLockSlots> locks {};
            TrigWord trig = defaultTrigWord;
        };

        std::array<Step, numSteps> steps {};
        int length = numSteps;
        std::uint64_t seed = 0;     // the dice's
        int pattern = 0;            // which pattern of the bank
        juce::String name;

        // The chain belongs to the state, not to a pattern; it rides along so that its edits
        // are actions of the same history.
        std::vector<ChainEntry> chain;
        bool chainMode = false, chainLoops = true;

        // So do the key and scale the window marks ("sequencerKey", "sequencerScale") and
        // whether step recording keeps to them, when the snapshot was taken from the
        // processor; -1: unknown, and nothing to apply.
        int key = -1, scale = -1, scaleLock = -1;
    };

    // Every "no lock" is the same, whatever NaN or infinity stands for it.
    inline bool isSameLock (float a, float b) noexcept
    {
        return std::isfinite (a) ? a == b : ! std::isfinite (b);
    }

    bool operator== (const PatternSnapshot::Step&, const PatternSnapshot::Step&) noexcept;
    bool operator== (const PatternSnapshot&, const PatternSnapshot&) noexcept;

    // One edit: the pattern before and after it, and the step to show when it is undone or redone.
    // Loading a preset changes the whole state: such an action carries the saved states
    // before and after it, and its snapshots only tell the window what to show.
    struct PatternAction
    {
        PatternSnapshot before, after;
        int step = 0;
        std::shared_ptr<const juce::MemoryBlock> stateBefore {}, stateAfter {};
        std::uint64_t serial = 0;   // given by the history, one per recorded action

        bool changesWholeState() const noexcept   { return stateBefore != nullptr && stateAfter != nullptr; }
    };

    // The window's pattern edits, newest last, for undo and redo. The processor owns it so the
    // history outlives the window. The window uses it on the message thread, but a host may
    // restore a state, which clears it, from a thread of its own; the lock is only ever taken
    // by those two, never by the audio thread, which does not know the history exists.
    class PatternHistory
    {
    public:
        static constexpr int maxActions = 256;

        // Changes with every clear(), so an edit begun before a restored state cannot be
        // recorded on top of it.
        std::uint64_t getGeneration() const;

        // Records an edit unless it changed nothing or the history was cleared since it began;
        // a new edit ends what could be redone. Returns whether it was recorded.
        bool add (const PatternAction& action, std::uint64_t generationAtStart);

        // The action to undo (or redo), moved to the other side of the history.
        std::optional<PatternAction> takeUndo();
        std::optional<PatternAction> takeRedo();

        bool canUndo() const;
        bool canRedo() const;
        int getNumUndoable() const;

        // The newest action that can be undone, by its serial (0: none). It names the point the
        // history stands at: an edit moves it, undoing that edit brings it back.
        std::uint64_t getNewestSerial() const;

        void clear();

        // Ends every edit begun before now, as clear() does, keeping what can be undone: the
        // whole state changed under them.
        void endEditsBegunBefore();

    private:
        mutable std::mutex lock;
        std::deque<PatternAction> undoable, redoable;
        std::uint64_t generation = 0, lastSerial = 0;
    };
}

/*
 * Exercises the step pattern of a KorvaneAudioProcessor through its own calls: notes, root, locks,
 * active flag and pattern length, then the same data under two threads. Each test builds its own
 * processors, so no state passes from one test to another. The earlier tests edit and read back on
 * one thread. The last two run a second thread against the same processor, with an atomic flag to
 * end the racing loop and a join before the final checks.
 */
#include "RenderHelpers.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace tarnwick;
using test::notes;

TEST (Pattern, NewProcessorHoldsTheDefaultPattern)
{
    KorvaneAudioProcessor processor;

    for (int step = 0; step < numSteps; ++step)
    {
        // -1 stands for a step that is off and empty. So steps 0 and 4 expect note 36, step 8
        // expects 39, step 12 expects 34 and the other steps expect no note at all.
        const auto expectedNote = step == 0 || step == 4 ? 36 : step == 8 ? 39 : step == 12 ? 34 : -1;
        EXPECT_EQ (processor.isStepActive (step), expectedNote >= 0) << step;
        EXPECT_EQ (notes (processor.getStepNotes (step)), expectedNote >= 0 ? std::vector<int> { expectedNote } : std::vector<int> {}) << step;
        EXPECT_FALSE (processor.stepHasLocks (step));
    }

    EXPECT_EQ (processor.getPatternLength(), 16);
    EXPECT_EQ (processor.getPlayingStep(), -1);
}

TEST (Pattern, ChordHoldsAtMostEightNotes)
{
    KorvaneAudioProcessor processor;
    processor.clearSequence();

    // Notes 60 to 67 fill the eight places, so the ninth, 68, must be refused by both the setter
    // and the toggle.
    for (int note = 60; note < 68; ++note)
        EXPECT_TRUE (processor.setStepNote (3, note, true));

    EXPECT_FALSE (processor.setStepNote (3, 68, true));
    EXPECT_FALSE (processor.toggleStepNote (3, 68));
    EXPECT_EQ (processor.getStepNoteCount (3), 8);
    EXPECT_TRUE (processor.setStepNote (3, 60, true));   // present: carried out, nothing changes
    EXPECT_TRUE (processor.setStepNote (3, 99, false));  // absent: carried out, nothing changes
    EXPECT_EQ (processor.getStepNoteCount (3), 8);
    // Toggling 60 off frees one place, which 127 can then take. The root is the lowest note held,
    // so it moves from 60 to 61.
    EXPECT_TRUE (processor.toggleStepNote (3, 60));
    EXPECT_FALSE (processor.isStepNoteOn (3, 60));
    EXPECT_TRUE (processor.setStepNote (3, 127, true));
    EXPECT_EQ (processor.getStepRootNote (3), 61);
}

TEST (Pattern, OutOfRangeArgumentsGiveNeutralAnswersAndChangeNothing)
{
    KorvaneAudioProcessor processor;
    const auto before = processor.getStepNotes (0);

    // Each pair has just one argument out of range, so each bound is tested alone: 16 and 128 are
    // one past the last step and note, -1 is one before the first.
    for (auto [step, note] : { std::pair { 16, 60 }, { -1, 60 }, { 0, 128 }, { 0, -1 } })
    {
        EXPECT_FALSE (processor.toggleStepNote (step, note));
        EXPECT_FALSE (processor.setStepNote (step, note, true));
        EXPECT_FALSE (processor.isStepNoteOn (step, note));
    }

    EXPECT_EQ (processor.getStepNotes (0), before);
    // A step out of range reports the same root, 36, as a step without notes.
    EXPECT_EQ (processor.getStepRootNote (16), 36);
    EXPECT_EQ (processor.getStepNoteCount (-3), 0);
    EXPECT_FALSE (processor.isStepActive (16));
    // NaN means no lock. It never compares equal, even to itself, so it has to be tested with
    // isnan.
    EXPECT_TRUE (std::isnan (processor.getStepLock (16, 0)));
    EXPECT_TRUE (std::isnan (processor.getStepLock (0, numLockSlots)));
    EXPECT_EQ (processor.getStepLockCount (99), 0);

    processor.setStepActive (16, true);
    processor.setStepLock (-1, 0, 1.0f);
    processor.setStepLock (0, numLockSlots, 1.0f);
    processor.setStepRootNote (16, 60);
    processor.clearStepNotes (-2);
    EXPECT_EQ (processor.getStepNotes (0), before);
    EXPECT_FALSE (processor.stepHasLocks (0));
}

TEST (Pattern, ActivatingAnEmptyStepGivesItTheDefaultNote)
{
    KorvaneAudioProcessor processor;
    processor.setStepActive (5, true);
    EXPECT_EQ (notes (processor.getStepNotes (5)), std::vector<int> { 36 });

    processor.setStepNote (5, 48, true);
    processor.setStepLock (5, 6, 900.0f);
    // Switching a step off only silences it: its notes and locks stay for when it is switched on
    // again.
    processor.setStepActive (5, false);
    EXPECT_EQ (notes (processor.getStepNotes (5)), (std::vector<int> { 36, 48 }));
    EXPECT_TRUE (processor.hasStepLock (5, 6));

    processor.setStepActive (5, true);
    // Clearing the notes leaves the step active, so active with no notes is a valid state. The
    // default note is given at activation, not when the last note goes.
    processor.clearStepNotes (5);
    EXPECT_TRUE (processor.isStepActive (5));
    EXPECT_EQ (processor.getStepNoteCount (5), 0);
    EXPECT_EQ (processor.getStepRootNote (5), 36);
}

TEST (Pattern, RootNoteMovesTheWholeChord)
{
    struct Case { int target; std::vector<int> expected; };
    // The chord keeps its intervals, so its root is limited by its top note. 60, 64, 67 spans 7
    // semitones, so the highest root is 120 (120 + 7 = 127), and targets 125 and 300 both end
    // there; -5 ends at 0.
    const Case cases[] {
        { 62, { 62, 66, 69 } },
        { 125, { 120, 124, 127 } },
        { 60, { 60, 64, 67 } },
        { -5, { 0, 4, 7 } },
        { 300, { 120, 124, 127 } },
    };

    for (const auto& c : cases)
    {
        KorvaneAudioProcessor processor;
        processor.clearStepNotes (2);

        for (auto n : { 60, 64, 67 })
            processor.setStepNote (2, n, true);

        processor.setStepRootNote (2, c.target);
        EXPECT_EQ (notes (processor.getStepNotes (2)), c.expected) << c.target;
    }

    KorvaneAudioProcessor processor;
    processor.setStepRootNote (7, 200);  // empty step: a single clamped note
    EXPECT_EQ (notes (processor.getStepNotes (7)), std::vector<int> { 127 });
    processor.setStepSingleNote (7, -4);
    EXPECT_EQ (notes (processor.getStepNotes (7)), std::vector<int> { 0 });
}

TEST (Pattern, PatternLengthIsClampedAndSetAsOneHostGesture)
{
    // Counts only parameter index 36, which depends on the order in which the processor adds its
    // parameters. Moving the pattern length in that order means changing the number here.
    struct GestureCounter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override            { if (index == 36) ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override                  {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override         { if (index == 36) ++begins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override           { if (index == 36) ++ends; }
        int changes = 0, begins = 0, ends = 0;
    };

    KorvaneAudioProcessor processor;
    GestureCounter counter;
    processor.addListener (&counter);

    // From the initial 16 the length goes 1, 16, 5, 1. Every request changes the value, so the
    // expected four of each callback don't depend on how a repeated value is reported.
    for (auto [requested, expected] : { std::pair { 0, 1 }, { 40, 16 }, { 5, 5 }, { -7, 1 } })
    {
        processor.setPatternLength (requested);
        EXPECT_EQ (processor.getPatternLength(), expected) << requested;
    }

    EXPECT_EQ (counter.begins, 4);
    EXPECT_EQ (counter.ends, 4);
    EXPECT_EQ (counter.changes, 4);
    // The counter is destroyed before the processor, which must not be left holding a pointer to
    // it.
    processor.removeListener (&counter);
}

TEST (Pattern, OnlyFiniteValuesCountAsLocks)
{
    KorvaneAudioProcessor processor;
    processor.setStepLock (1, 0, std::numeric_limits<float>::infinity());
    processor.setStepLock (1, 1, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE (processor.stepHasLocks (1));
    EXPECT_FALSE (processor.hasStepLock (1, 0));

    processor.setStepLock (1, 6, 1200.0f);
    // Zero is a real lock value: this one counts, giving two locks with the 1200 above.
    processor.setStepLock (1, 31, 0.0f);
    EXPECT_EQ (processor.getStepLockCount (1), 2);
    EXPECT_FLOAT_EQ (processor.getStepLock (1, 6), 1200.0f);

    processor.clearStepLocks (1);
    EXPECT_EQ (processor.getStepLockCount (1), 0);

    processor.setStepLock (2, 3, 1.0f);
    processor.clearSequence();
    EXPECT_FALSE (processor.stepHasLocks (2));
    EXPECT_FALSE (processor.isStepActive (0));
    EXPECT_EQ (processor.getStepNoteCount (0), 0);
}

// The audio thread reads a step's chord while the window moves its root or records a new
// one: each trigger must play one whole chord, the old or the new, never part of either.
TEST (Pattern, AChordCanNoLongerBePlayedInPart)
{
    KorvaneAudioProcessor processor;
    processor.clearSequence();
    // The lists ascend because they are compared with the notes in the order they are played. High
    // is low moved up by two semitones.
    const std::vector<int> low { 48, 52, 55 }, high { 50, 54, 57 }, recorded { 60, 63, 67, 70 };

    for (const auto note : low)
        processor.setStepNote (0, note, true);

    processor.setStepActive (0, true);
    processor.prepareToPlay (48000.0, 512);
    std::atomic<bool> done { false };

    // Packs a chord into words of 64 notes. Low and high lie wholly in word 0, but recorded has 60
    // and 63 in word 0 and 67 and 70 in word 1, so a read that mixed two chords could give 60, 63
    // alone.
    const auto bits = [] (const std::vector<int>& chord)
    {
        ChordBits result {};

        for (const auto note : chord)
            result[(size_t) (note >> 6)] |= noteBit (note);

        return result;
    };

    // Moves the root up and back, then records a chord of four and puts the first one back.
    std::thread editor ([&]
    {
        for (int round = 0; ! done.load(); ++round)
        {
            // The order matters: moving the root to 50 gives the high chord only when the low one
            // is in place, so the last case puts it back before the next round.
            switch (round % 4)
            {
                case 0:  processor.setStepRootNote (0, 50); break;
                case 1:  processor.setStepRootNote (0, 48); break;
                case 2:  processor.setStepChord (0, bits (recorded)); break;
                default: processor.setStepChord (0, bits (low)); break;
            }
        }
    });

    std::set<std::vector<int>> heard;
    int partial = 0;

    for (int trigger = 0; trigger < 200000; ++trigger)
    {
        juce::MidiBuffer midi;
        processor.triggerStep (0, 0, 1000.0, midi);
        std::vector<int> played;

        for (const auto metadata : midi)
            if (metadata.getMessage().isNoteOn())
                played.push_back (metadata.getMessage().getNoteNumber());

        // Note-offs were skipped above, so only the notes this trigger starts are compared.
        if (played != low && played != high && played != recorded)
            ++partial;

        heard.insert (played);
    }

    // The editor loops until it sees this flag, so joining first would wait for ever.
    done.store (true);
    editor.join();
    EXPECT_EQ (partial, 0);
    // Hearing at least two different chords shows that edits landed between triggers. Without
    // that, a count of zero partial chords would prove nothing.
    EXPECT_GE (heard.size(), 2u);
}

// A host restores a state on its own thread while the window undoes and redoes: whatever the
// interleaving, the pattern afterwards is exactly the restored one, and the history is empty.
TEST (Pattern, UndoOrRedoRacingARestoreNoLongerChangesTheRestoredPattern)
{
    KorvaneAudioProcessor restored;
    restored.clearSequence();

    // The restored pattern has only steps 8 to 15 on, while the edits below touch only steps 0 to
    // 7, so any edit that leaks past the restore shows up in the comparison.
    for (int step = 8; step < numSteps; ++step)
        restored.setStepActive (step, true);

    const auto state = test::stateOf (restored);
    const auto expected = restored.capturePattern();

    for (int attempt = 0; attempt < 200; ++attempt)
    {
        KorvaneAudioProcessor processor;
        processor.clearSequence();

        // Eight recorded edits, each switching one of the first eight steps on.
        for (int step = 0; step < 8; ++step)
        {
            // The edit is recorded by hand from snapshots taken on either side of it, under the
            // history's current generation.
            const auto before = processor.capturePattern();
            processor.setStepActive (step, true);
            ASSERT_TRUE (processor.patternHistory.add ({ before, processor.capturePattern(), step },
                                                       processor.patternHistory.getGeneration()));
        }

        // Four of the eight edits are undone, so the history has work in both directions when the
        // restore arrives.
        for (int undone = 0; undone < 4; ++undone)
            processor.undoPatternEdit();

        // From here this flag hides the processor of the same name, whose state was already
        // captured above.
        std::atomic<bool> restored { false };
        std::thread host ([&]
        {
            test::restoreState (processor, state);
            restored.store (true);
        });

        // Undo and redo alternate around the middle of the history, so neither end is reached. The
        // flag is set only after the restore returns, so the calls can fall before, during and
        // just after it.
        for (int i = 0; ! restored.load(); ++i)
            (i % 2 == 0) ? processor.undoPatternEdit() : processor.redoPatternEdit();

        host.join();
        // The fatal assertions come after the join: one that returned earlier would destroy a
        // running thread and end the whole test program.
        ASSERT_EQ (processor.capturePattern(), expected) << "attempt " << attempt;
        ASSERT_FALSE (processor.patternHistory.canUndo());
        ASSERT_FALSE (processor.patternHistory.canRedo());
    }
}

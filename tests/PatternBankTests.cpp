// The bank of patterns and the chain as the processor keeps them: saved and restored, edited
// through the history, and "sequencerLength" as the edited pattern's length.
#include "RenderHelpers.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <random>

using namespace tarnwick;

namespace tarnwick
{
    // Enough of a snapshot to see where two differ.
    void PrintTo (const PatternSnapshot& s, std::ostream* os)
    {
        *os << "pattern " << s.pattern << " length " << s.length << " name '" << s.name << "' seed " << s.seed << ":";

        for (const auto& step : s.steps)
        {
            *os << " [" << step.active << " " << step.notes[0] << "/" << step.notes[1] << " " << step.trig;

            for (const auto lock : step.locks)
                if (std::isfinite (lock))
                    *os << " " << lock;

            *os << "]";
        }
    }
}

namespace
{
    // Every pattern with something of its own: chords, flags, locks, fields, a length, a name.
    void fillBank (KorvaneAudioProcessor& processor, std::uint32_t seed)
    {
        std::mt19937 random (seed);
        const auto below = [&] (int n) { return (int) (random() % (std::uint32_t) n); };

        for (int p = 0; p < numPatterns; ++p)
        {
            auto pattern = processor.capturePattern (p);
            pattern.length = 1 + below (16);
            pattern.name = "P" + juce::String (p + 1) + (p % 3 == 0 ? " verse" : "");

            for (auto& step : pattern.steps)
            {
                step.active = below (2) == 0;
                step.notes = {};

                for (int n = 1 + below (4); n-- > 0;)    // a step always holds a note (its default, at least)
                    step.notes[(size_t) below (2)] |= noteBit (below (64));

                step.notes = unpackChord (packChord (step.notes));
                step.locks.fill (std::numeric_limits<float>::quiet_NaN());

                if (below (3) == 0)
                    step.locks[(size_t) below (numLockSlots)] = (float) below (1000) / 1000.0f;

                TrigFields fields;
                fields.ratchets = 1 + below (maxRatchets);
                fields.velocity = 1 + below (127);
                step.trig = packTrig (fields);
            }

            processor.applyPatternChange (processor.capturePattern (p), pattern);
        }

        std::vector<ChainEntry> chain;

        for (int i = 0; i < maxChainEntries; ++i)
            chain.push_back ({ below (numPatterns), 1 + below (maxChainRepeats) });

        processor.setChain (chain);
        processor.setChainMode (true);
        processor.setChainLoops (false);
    }

    juce::String documentOf (KorvaneAudioProcessor& processor)
    {
        const auto block = test::stateOf (processor);
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize())->toString();
    }

    void restoreDocument (KorvaneAudioProcessor& processor, const juce::String& text)
    {
        test::restoreState (processor, test::wrapState (text));
    }
}

// All sixteen patterns, their lengths and names, the chain and its switches come back exactly;
// the first pattern stays where every earlier build reads it, with its own length.
TEST (PatternBank, EveryPatternAndTheChainSurviveASaveAndRestore)
{
    KorvaneAudioProcessor source;
    fillBank (source, 7);
    test::setParameter (source, SequencerParameterIds::pattern, 5.0f);
    source.editPattern (9);    // "sequencerLength" now shows pattern 10's length

    KorvaneAudioProcessor copy;
    test::restoreState (copy, test::stateOf (source));

    for (int p = 0; p < numPatterns; ++p)
        EXPECT_EQ (copy.capturePattern (p), source.capturePattern (p)) << p;

    EXPECT_EQ (copy.getChain(), source.getChain());
    EXPECT_TRUE (copy.isChainMode());
    EXPECT_FALSE (copy.doesChainLoop());
    EXPECT_EQ (copy.getSelectedPattern(), 4);

    // Restored, the window edits the pattern that plays first, and the length shows its own.
    EXPECT_EQ (copy.getEditedPattern(), copy.getCurrentPattern());
    EXPECT_EQ (copy.getPatternLength(), source.capturePattern (copy.getCurrentPattern()).length);
    EXPECT_EQ ((int) copy.parameters.getRawParameterValue (SequencerParameterIds::length)->load(), copy.getPatternLength());

    const auto xml = juce::parseXML (documentOf (source));
    const auto* first = xml->getChildByName ("SEQUENCER");
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getNumChildElements(), numSteps);
    EXPECT_EQ (first->getStringAttribute ("name"), "P1 verse");

    const auto* lengthEntry = xml->getChildByAttribute ("id", SequencerParameterIds::length);
    ASSERT_NE (lengthEntry, nullptr);
    EXPECT_EQ (lengthEntry->getIntAttribute ("value"), source.capturePattern (0).length);

    // Only patterns with something in them are written; a bank with nothing in it writes
    // nothing new.
    KorvaneAudioProcessor plain;
    const auto plainXml = juce::parseXML (documentOf (plain));
    EXPECT_EQ (plainXml->getChildByName ("PATTERN"), nullptr);
    EXPECT_EQ (plainXml->getChildByName ("CHAIN"), nullptr);

    plain.editChain ({ { 2, 2 } }, true, false);
    plain.renamePattern (3, "Named");
    const auto chainedXml = juce::parseXML (documentOf (plain));
    EXPECT_EQ (chainedXml->getNumChildElements() - plainXml->getNumChildElements(), 2);    // pattern 4 and the chain
}

// What an earlier build reads of a new document, the first pattern and the parameters it
// knows, plays the first pattern as this build does; and an earlier document loads as pattern 1
// with every other pattern empty.
TEST (PatternBank, EarlierAndLaterBuildsReadTheFirstPatternAlike)
{
    KorvaneAudioProcessor source;
    fillBank (source, 11);
    source.setChainMode (false);
    source.setChainLoops (true);
    source.setChain ({});    // what an earlier build cannot read is not part of what is compared

    auto xml = juce::parseXML (documentOf (source));
    xml->deleteAllChildElementsWithTagName ("PATTERN");
    xml->deleteAllChildElementsWithTagName ("CHAIN");

    KorvaneAudioProcessor earlierView;
    restoreDocument (earlierView, xml->toString());
    EXPECT_EQ (earlierView.capturePattern (0), source.capturePattern (0));

    for (int p = 1; p < numPatterns; ++p)
        EXPECT_TRUE (earlierView.isPatternEmpty (p)) << p;

    EXPECT_TRUE (earlierView.getChain().empty());
    EXPECT_EQ (earlierView.getCurrentPattern(), 0);

    // Restored into an instance that was on another pattern, with a chain in CHAIN mode.
    earlierView.selectPattern (4);
    earlierView.editChain ({ { 3, 1 } }, true, true);
    restoreDocument (earlierView, "<PARAMETERS korvaneStateVersion=\"12\"><PARAM id=\"sequencerLength\" value=\"7\"/>"
                                  "<SEQUENCER><STEP index=\"2\" active=\"1\" notes=\"40,44\"/></SEQUENCER></PARAMETERS>");
    EXPECT_EQ (earlierView.getCurrentPattern(), 0);
    EXPECT_FALSE (earlierView.isChainMode());
    EXPECT_EQ (earlierView.getPatternLength(), 7);
    EXPECT_EQ (test::notes (earlierView.getStepNotes (2)), (std::vector<int> { 40, 44 }));

    for (int p = 1; p < numPatterns; ++p)
        EXPECT_TRUE (earlierView.isPatternEmpty (p)) << p;
}

// Pattern numbers, lengths, chain entries and counts out of range or unreadable are dropped or
// held to range; a repeated pattern number keeps its first element.
TEST (PatternBank, MalformedPatternsAndChainEntriesAreDroppedOrClamped)
{
    KorvaneAudioProcessor processor;
    restoreDocument (processor,
        "<PARAMETERS korvaneStateVersion=\"13\"><PARAM id=\"sequencerPattern\" value=\"99\"/>"
        "<PATTERN number=\"0\"><STEP index=\"0\" active=\"1\"/></PATTERN>"
        "<PATTERN number=\"17\"><STEP index=\"0\" active=\"1\"/></PATTERN>"
        "<PATTERN number=\"x\"><STEP index=\"0\" active=\"1\"/></PATTERN>"
        "<PATTERN number=\"1\"><STEP index=\"0\" active=\"1\"/></PATTERN>"
        "<PATTERN number=\"3\" length=\"99\" name=\"A name far longer than twelve\"><STEP index=\"1\" active=\"1\" notes=\"50\"/></PATTERN>"
        "<PATTERN number=\"3\" length=\"2\"><STEP index=\"5\" active=\"1\"/></PATTERN>"
        "<PATTERN number=\"4\" length=\"-5\"><STEP index=\"99\" active=\"1\"/></PATTERN>"
        "<CHAIN mode=\"7\" loop=\"no\">"
        "<ENTRY pattern=\"0\" repeats=\"2\"/><ENTRY pattern=\"17\"/><ENTRY pattern=\"2\" repeats=\"99\"/>"
        "<ENTRY pattern=\"16\" repeats=\"-3\"/><ENTRY repeats=\"2\"/><ENTRY pattern=\"5\" repeats=\"x\"/>"
        "</CHAIN></PARAMETERS>");

    EXPECT_EQ (processor.getSelectedPattern(), numPatterns - 1);
    EXPECT_TRUE (processor.isPatternEmpty (1));

    const auto third = processor.capturePattern (2);
    EXPECT_EQ (third.length, 16);
    EXPECT_EQ (third.name, "A name far l");
    EXPECT_TRUE (third.steps[1].active);
    EXPECT_FALSE (third.steps[5].active);

    EXPECT_EQ (processor.capturePattern (3).length, 1);
    EXPECT_TRUE (processor.isPatternEmpty (3));
    EXPECT_EQ (processor.getChain(), (std::vector<ChainEntry> { { 1, 16 }, { 15, 1 }, { 4, 1 } }));
    EXPECT_TRUE (processor.isChainMode());      // 7 held to on
    EXPECT_TRUE (processor.doesChainLoop());    // unreadable: the default

    // More than 64 entries: the first 64 stay.
    juce::String many = "<PARAMETERS><CHAIN>";

    for (int i = 0; i < 100; ++i)
        many << "<ENTRY pattern=\"" << (i % 16 + 1) << "\" repeats=\"1\"/>";

    restoreDocument (processor, many + "</CHAIN></PARAMETERS>");
    EXPECT_EQ ((int) processor.getChain().size(), maxChainEntries);
}

// Copy, paste, clear, rename, a step copied to another pattern and a chain edit are one action
// each, and undo and redo bring back exactly what was before and after; none touches the chain
// but the chain edit.
TEST (PatternBank, PatternOperationsAreOneUndoableActionEach)
{
    KorvaneAudioProcessor processor;
    fillBank (processor, 3);
    processor.patternHistory.clear();
    const auto before = [&] { std::vector<PatternSnapshot> all; for (int p = 0; p < numPatterns; ++p) all.push_back (processor.capturePattern (p)); return all; };

    struct Case
    {
        const char* name;
        std::function<bool()> edit;
        std::function<void (const std::vector<PatternSnapshot>& was)> check;
    };

    const Case cases[] {
        { "paste", [&] { processor.copyPattern (2); return processor.pastePattern (6); },
          [&] (const auto& was) { auto expected = was[2]; expected.pattern = 6; EXPECT_EQ (processor.capturePattern (6), expected); } },
        { "clear", [&] { return processor.clearPattern (4); },
          [&] (const auto&) { EXPECT_TRUE (processor.isPatternEmpty (4)); EXPECT_EQ (processor.capturePattern (4).length, 16);
                              EXPECT_EQ (processor.getPatternName (4), ""); } },
        { "rename", [&] { return processor.renamePattern (5, "  Chorus\n2 "); },
          [&] (const auto&) { EXPECT_EQ (processor.getPatternName (5), "Chorus2"); } },
        { "step", [&] { return processor.copyStep (1, 3, 8, 12); },
          [&] (const auto& was) { EXPECT_EQ (processor.capturePattern (8).steps[12], was[1].steps[3]); } },
        { "chain", [&] { return processor.editChain ({ { 2, 3 }, { 17, 40 } }, false, true); },
          [&] (const auto&) { EXPECT_EQ (processor.getChain(), (std::vector<ChainEntry> { { 2, 3 }, { 15, 16 } }));
                              EXPECT_FALSE (processor.isChainMode()); EXPECT_TRUE (processor.doesChainLoop()); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto was = before();
        const auto undoable = processor.patternHistory.getNumUndoable();
        ASSERT_TRUE (c.edit());
        EXPECT_EQ (processor.patternHistory.getNumUndoable(), undoable + 1);
        c.check (was);
        const auto after = before();

        ASSERT_TRUE (processor.undoPatternEdit());
        EXPECT_EQ (before(), was);
        ASSERT_TRUE (processor.redoPatternEdit());
        EXPECT_EQ (before(), after);
    }

    // Out of range, nothing happens and nothing is recorded.
    const auto undoable = processor.patternHistory.getNumUndoable();
    EXPECT_FALSE (processor.pastePattern (16));
    EXPECT_FALSE (processor.clearPattern (-1));
    EXPECT_FALSE (processor.copyStep (0, 16, 1, 0));
    EXPECT_EQ (processor.patternHistory.getNumUndoable(), undoable);
}

// "sequencerLength" is the edited pattern's: moving it sets that pattern's length, and editing
// another pattern shows that one's without changing the first.
TEST (PatternBank, TheLengthParameterIsTheEditedPatterns)
{
    KorvaneAudioProcessor processor;
    test::setParameter (processor, SequencerParameterIds::length, 5.0f);    // as a host's automation would
    EXPECT_EQ (processor.capturePattern (0).length, 5);

    processor.editPattern (3);
    EXPECT_TRUE (processor.isEditHeld());
    EXPECT_EQ ((int) processor.parameters.getRawParameterValue (SequencerParameterIds::length)->load(), 16);
    EXPECT_EQ (processor.capturePattern (0).length, 5);

    test::setParameter (processor, SequencerParameterIds::length, 9.0f);
    EXPECT_EQ (processor.capturePattern (3).length, 9);
    EXPECT_EQ (processor.capturePattern (0).length, 5);

    // Stopped, a pattern chosen is the current one at once, and the window follows it.
    processor.selectPattern (3);
    EXPECT_EQ (processor.getCurrentPattern(), 3);
    EXPECT_FALSE (processor.isEditHeld());
    EXPECT_EQ (processor.getEditedPattern(), 3);
}

// Without a window the processor's own operations edit the pattern that is current: chosen
// through "sequencerPattern" while stopped, it takes the next edit and the length automation;
// playing, the one that plays does until the one asked for takes over.
TEST (PatternBank, WithoutAWindowTheEditsFollowTheCurrentPattern)
{
    auto processor = test::makeProcessor();
    test::setParameter (*processor, SequencerParameterIds::pattern, 2.0f);
    EXPECT_EQ (processor->getEditedPattern(), 1);

    processor->setStepSingleNote (0, 70);
    processor->setStepActive (0, true);
    test::setParameter (*processor, SequencerParameterIds::length, 6.0f);
    tarnwick::ChordBits note70 {};
    note70[1] = tarnwick::noteBit (70);
    EXPECT_TRUE (processor->capturePattern (1).steps[0].notes == note70);
    EXPECT_TRUE (processor->capturePattern (1).steps[0].active);
    EXPECT_FALSE (processor->capturePattern (0).steps[0].notes == note70);
    EXPECT_EQ (processor->capturePattern (1).length, 6);
    EXPECT_EQ (processor->capturePattern (0).length, 16);

    // Playing pattern 2, pattern 3 is asked for: the edits still go to pattern 2 until it ends.
    test::setParameter (*processor, SequencerParameterIds::run, 1.0f);
    test::render (*processor, 2000, 500);
    test::setParameter (*processor, SequencerParameterIds::pattern, 3.0f);
    EXPECT_EQ (processor->getEditedPattern(), 1);
    processor->setStepSingleNote (1, 72);
    EXPECT_TRUE (processor->capturePattern (1).steps[1].notes != tarnwick::ChordBits {});
    EXPECT_TRUE (processor->capturePattern (2).steps[1].notes == tarnwick::ChordBits {});
}

// A host that automates "sequencerPattern" under host sync: the pattern changes where the
// host's position puts the end of the playing one, not where the automation arrived.
TEST (PatternBank, HostAutomationOfThePatternLandsOnTheHostsPatternBoundary)
{
    auto processor = test::makeProcessor (48000.0, 1000);

    for (const auto pattern : { 0, 1 })
    {
        processor->editPattern (pattern);
        processor->setPatternLength (4);

        for (int step = 0; step < 4; ++step)
            processor->setStepActive (step, true);
    }

    processor->editPattern (0);
    test::setParameter (*processor, "sequencerRun", 1.0f);
    test::setParameter (*processor, "sequencerSync", 1.0f);
    test::FakePlayHead playHead;
    playHead.ppq = 0.5;    // sixteenth 2; a sixteenth is 6000 frames at 120 BPM and 48 kHz

    test::render (*processor, 1000, 1000, {}, &playHead);
    EXPECT_EQ (processor->getPlayingStep(), 2);
    test::setParameter (*processor, SequencerParameterIds::pattern, 2.0f);
    test::render (*processor, 11000, 1000, {}, &playHead);
    EXPECT_EQ (processor->sequencer.playingPattern(), 0);
    EXPECT_EQ (processor->getPlayingStep(), 3);
    EXPECT_EQ (processor->getQueuedPattern(), 1);

    test::render (*processor, 1000, 1000, {}, &playHead);
    EXPECT_EQ (processor->sequencer.playingPattern(), 1);
    EXPECT_EQ (processor->getPlayingStep(), 0);
    EXPECT_EQ (processor->getQueuedPattern(), -1);
    EXPECT_EQ (processor->getEditedPattern(), 1);    // the pattern that plays, with or without a window
    processor->followCurrentPattern();               // the window's tick shows its length
    EXPECT_EQ (processor->getEditedPattern(), 1);
    EXPECT_EQ ((int) processor->parameters.getRawParameterValue (SequencerParameterIds::length)->load(), 4);
}

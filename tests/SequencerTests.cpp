#include "RenderHelpers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tarnwick;
using test::FakePlayHead;

namespace
{
    struct Event
    {
        int position;
        bool noteOn;
        int note;
        int velocity;

        bool operator== (const Event&) const = default;
    };

    std::ostream& operator<< (std::ostream& os, const Event& e)
    {
        return os << (e.noteOn ? "on " : "off ") << e.note << " @" << e.position;
    }

    // Runs only the clock over numSamples in blocks, as processBlock would, and returns
    // the events it writes with their absolute sample positions.
    std::vector<Event> clockEvents (KorvaneAudioProcessor& processor, int numSamples, int blockSize,
                                    FakePlayHead* playHead = nullptr)
    {
        std::vector<Event> events;
        juce::MidiBuffer midi;
        processor.setPlayHead (playHead);

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const auto length = std::min (blockSize, numSamples - start);
            midi.clear();
            processor.advanceSequencer (midi, length);

            for (const auto metadata : midi)
            {
                const auto message = metadata.getMessage();
                EXPECT_EQ (message.getChannel(), 1);
                events.push_back ({ start + metadata.samplePosition, message.isNoteOn(), message.getNoteNumber(),
                                    message.isNoteOn() ? (int) message.getVelocity() : 0 });
            }

            if (playHead != nullptr)
                playHead->advance (length, processor.currentSampleRate);
        }

        processor.setPlayHead (nullptr);
        return events;
    }

    std::vector<int> noteOnPositions (const std::vector<Event>& events)
    {
        std::vector<int> positions;

        for (const auto& e : events)
            if (e.noteOn)
                positions.push_back (e.position);

        return positions;
    }

    std::unique_ptr<KorvaneAudioProcessor> runningProcessor (double rate = 48000.0)
    {
        auto processor = test::makeProcessor (rate);
        test::setParameter (*processor, "sequencerRun", 1.0f);
        return processor;
    }

    void activateEveryStep (KorvaneAudioProcessor& processor)
    {
        for (int step = 0; step < numSteps; ++step)
            processor.setStepActive (step, true);
    }

    // Runs the clock in blocks; before each block `host` decides what the play head tells
    // (it is given the block's first sample), while its transport runs on as it plays.
    std::vector<Event> clockEventsWithHost (KorvaneAudioProcessor& processor, int numSamples, int blockSize,
                                            FakePlayHead& playHead, const std::function<void (int, FakePlayHead&)>& host)
    {
        std::vector<Event> events;

        for (int start = 0; start < numSamples; start += blockSize)
        {
            host (start, playHead);

            for (auto e : clockEvents (processor, std::min (blockSize, numSamples - start), blockSize, &playHead))
            {
                e.position += start;
                events.push_back (e);
            }
        }

        return events;
    }

    void expectWithin (const std::vector<int>& found, const std::vector<int>& expected, int tolerance, const char* name)
    {
        ASSERT_EQ (found.size(), expected.size()) << name << ": " << testing::PrintToString (found);

        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_NEAR (found[i], expected[i], tolerance) << name << ", note " << i;
    }
}

TEST (SequencerClock, StepsStartOnTheFirstSampleAtOrAfterTheirTime)
{
    struct Case { double rate; std::vector<int> starts; };
    const Case cases[] {
        { 48000.0, { 0, 6000, 12000, 18000 } },
        { 44100.0, { 0, 5513, 11025, 16538 } },
    };

    for (const auto& c : cases)
    {
        auto processor = runningProcessor (c.rate);
        activateEveryStep (*processor);
        const auto events = clockEvents (*processor, c.starts.back() + 1, 512);
        EXPECT_EQ (noteOnPositions (events), c.starts) << c.rate;
    }
}

// The pattern wraps from its last step to step 1 on the very next step, not one late.
TEST (SequencerClock, ThePatternWrapsToItsFirstStepRightAfterItsLast)
{
    for (const auto length : { 16, 5, 1 })
    {
        auto processor = runningProcessor();
        processor->setPatternLength (length);

        for (int step = 0; step < numSteps; ++step)
            processor->setStepSingleNote (step, 40 + step), processor->setStepActive (step, true);

        const auto stepsToPlay = 2 * length + 1;
        std::vector<Event> expected, played;

        for (int k = 0; k < stepsToPlay; ++k)
            expected.push_back ({ 6000 * k, true, 40 + k % length, 114 });

        for (const auto& e : clockEvents (*processor, 6000 * (stepsToPlay - 1) + 1, 512))
            if (e.noteOn)
                played.push_back (e);

        EXPECT_EQ (played, expected) << "length " << length;
    }
}

TEST (SequencerClock, DefaultGateEndsStepZeroAt3900AndOffsPrecedeOns)
{
    auto processor = runningProcessor();
    const auto events = clockEvents (*processor, 24001, 512);

    const std::vector<Event> expected {
        { 0, true, 36, 114 }, { 3900, false, 36, 0 },
        { 24000, true, 36, 114 },
    };
    EXPECT_EQ (events, expected);
    EXPECT_EQ (processor->getPlayingStep(), 4);

    // A chord that is still sounding when the next step starts ends on that sample first.
    auto jumpy = runningProcessor();
    test::setParameter (*jumpy, "sequencerGate", 0.95f);
    jumpy->setStepActive (1, true);
    jumpy->setStepNote (1, 40, true);
    const auto chordEvents = clockEvents (*jumpy, 6001, 500);
    const std::vector<Event> expectedChord {
        { 0, true, 36, 114 }, { 5700, false, 36, 0 },
        { 6000, true, 36, 114 }, { 6000, true, 40, 114 },
    };
    EXPECT_EQ (chordEvents, expectedChord);
}

TEST (SequencerClock, BlockSizeDoesNotMoveAnyEvent)
{
    auto reference = runningProcessor (44100.0);
    activateEveryStep (*reference);
    const auto expected = clockEvents (*reference, 60000, 60000);
    ASSERT_GT (expected.size(), 20u);

    for (int blockSize : { 1, 100, 441, 512 })
    {
        auto processor = runningProcessor (44100.0);
        activateEveryStep (*processor);
        EXPECT_EQ (clockEvents (*processor, 60000, blockSize), expected) << blockSize;
    }
}

TEST (SequencerClock, AGateBelowOneSampleStillHoldsTheNoteForOneSample)
{
    auto processor = runningProcessor (10.0);  // 0.625 samples a step at 240 BPM
    test::setParameter (*processor, "sequencerBpm", 240.0f);
    test::setParameter (*processor, "sequencerGate", 0.05f);
    processor->clearSequence();
    processor->setStepActive (0, true);

    const auto events = clockEvents (*processor, 2, 2);
    const std::vector<Event> expected { { 0, true, 36, 114 }, { 1, false, 36, 0 } };
    EXPECT_EQ (events, expected);
}

TEST (SequencerClock, InactiveAndEmptySteps)
{
    auto processor = runningProcessor();
    processor->clearSequence();
    processor->setStepActive (0, true);
    processor->setStepActive (1, true);
    processor->clearStepNotes (1);                  // active but empty
    processor->setStepLock (2, Slot::cutoff, 321);  // inactive with a lock
    test::setParameter (*processor, "sequencerGate", 0.95f);

    auto events = clockEvents (*processor, 6001, 512);
    const std::vector<Event> expected { { 0, true, 36, 114 }, { 5700, false, 36, 0 } };
    EXPECT_EQ (events, expected);
    EXPECT_EQ (processor->getPlayingStep(), 1);

    events = clockEvents (*processor, 6000, 512);
    EXPECT_TRUE (events.empty());
    EXPECT_EQ (processor->getPlayingStep(), 2);
    EXPECT_FLOAT_EQ (processor->sequencer.activeLocks()[Slot::cutoff], 321.0f);
}

TEST (SequencerClock, StoppingReleasesEverythingAtTheNextBlockStart)
{
    auto processor = runningProcessor();
    processor->setStepNote (0, 43, true);
    processor->setStepLock (0, Slot::output, -12);
    clockEvents (*processor, 1000, 500);
    ASSERT_EQ (processor->getPlayingStep(), 0);

    test::setParameter (*processor, "sequencerRun", 0.0f);
    const auto events = clockEvents (*processor, 1000, 500);
    const std::vector<Event> expected { { 0, false, 36, 0 }, { 0, false, 43, 0 } };
    EXPECT_EQ (events, expected);
    EXPECT_EQ (processor->getPlayingStep(), -1);
    EXPECT_TRUE (std::isnan (processor->sequencer.activeLocks()[Slot::output]));

    // Starting again plays step 0 on the first sample.
    test::setParameter (*processor, "sequencerRun", 1.0f);
    EXPECT_EQ (noteOnPositions (clockEvents (*processor, 10, 10)), (std::vector<int> { 0, 0 }));
}

TEST (SequencerClock, ShorteningThePatternWrapsAtTheNextStep)
{
    auto processor = runningProcessor();
    activateEveryStep (*processor);
    clockEvents (*processor, 6000 * 5 + 1, 512);  // steps 0..5 started
    ASSERT_EQ (processor->getPlayingStep(), 5);

    processor->setPatternLength (4);
    clockEvents (*processor, 6000, 512);
    EXPECT_EQ (processor->getPlayingStep(), 0);
    clockEvents (*processor, 6000, 512);
    EXPECT_EQ (processor->getPlayingStep(), 1);
}

TEST (HostSync, StepFollowsTheHostPosition)
{
    struct Case { double ppq; int length; int step; };
    const Case cases[] {
        { 7.3, 4, 1 },     // sixteenth 29
        { -0.25, 16, 15 }, // sixteenth -1 during pre-roll
        { 0.0, 16, 0 },
        { 3.9999999999, 16, 0 },  // a hair before a sixteenth counts as on it
    };

    for (const auto& c : cases)
    {
        auto processor = runningProcessor();
        activateEveryStep (*processor);
        test::setParameter (*processor, "sequencerSync", 1.0f);
        processor->setPatternLength (c.length);
        FakePlayHead playHead;
        playHead.ppq = c.ppq;

        const auto events = clockEvents (*processor, 1, 1, &playHead);
        EXPECT_EQ (processor->getPlayingStep(), c.step) << c.ppq;
        EXPECT_EQ (noteOnPositions (events), std::vector<int> { 0 }) << c.ppq;
    }
}

TEST (HostSync, PausedHostStopsAndResumingTriggersAtOnce)
{
    auto processor = runningProcessor();
    activateEveryStep (*processor);
    test::setParameter (*processor, "sequencerSync", 1.0f);
    FakePlayHead playHead;
    playHead.ppq = 1.1;
    clockEvents (*processor, 512, 512, &playHead);
    ASSERT_EQ (processor->getPlayingStep(), 4);

    playHead.playing = false;
    auto events = clockEvents (*processor, 512, 512, &playHead);
    EXPECT_EQ (events, (std::vector<Event> { { 0, false, 36, 0 } }));
    EXPECT_EQ (processor->getPlayingStep(), -1);

    playHead.playing = true;
    events = clockEvents (*processor, 512, 512, &playHead);
    ASSERT_FALSE (events.empty());
    EXPECT_EQ (events.front(), (Event { 0, true, 36, 114 }));
    EXPECT_EQ (processor->getPlayingStep(), 4);
}

TEST (HostSync, SwitchingModesStopsFirst)
{
    auto processor = runningProcessor();
    activateEveryStep (*processor);
    processor->setStepLock (0, Slot::cutoff, 500);
    clockEvents (*processor, 3000, 512);  // internal clock, step 0 sounding

    test::setParameter (*processor, "sequencerSync", 1.0f);
    FakePlayHead playHead;
    playHead.ppq = 0.5;  // sixteenth 2
    auto events = clockEvents (*processor, 512, 512, &playHead);
    ASSERT_GE (events.size(), 2u);
    EXPECT_EQ (events[0], (Event { 0, false, 36, 0 }));
    EXPECT_EQ (events[1], (Event { 0, true, 36, 114 }));
    EXPECT_EQ (processor->getPlayingStep(), 2);
    EXPECT_TRUE (std::isnan (processor->sequencer.activeLocks()[Slot::cutoff]));

    // Back to the internal clock: stop, then step 0 at sample 0.
    test::setParameter (*processor, "sequencerSync", 0.0f);
    events = clockEvents (*processor, 512, 512);
    ASSERT_GE (events.size(), 2u);
    EXPECT_EQ (events[0], (Event { 0, false, 36, 0 }));
    EXPECT_EQ (events[1], (Event { 0, true, 36, 114 }));
    EXPECT_EQ (processor->getPlayingStep(), 0);
}

TEST (HostSync, NoUsablePositionFallsBackToTheInternalClock)
{
    auto withoutPosition = [] (auto configure)
    {
        auto processor = runningProcessor();
        activateEveryStep (*processor);
        test::setParameter (*processor, "sequencerSync", 1.0f);
        test::setParameter (*processor, "sequencerBpm", 60.0f);
        FakePlayHead playHead;
        configure (playHead);
        return noteOnPositions (clockEvents (*processor, 24001, 512, &playHead));
    };

    const std::vector<int> internalAt60 { 0, 12000, 24000 };
    EXPECT_EQ (withoutPosition ([] (FakePlayHead& p) { p.hasPosition = false; }), internalAt60);
    EXPECT_EQ (withoutPosition ([] (FakePlayHead& p) { p.ppq.reset(); p.bpm.reset(); }), internalAt60);
    // A host tempo without a position still sets the tempo.
    EXPECT_EQ (withoutPosition ([] (FakePlayHead& p) { p.ppq.reset(); p.bpm = 120.0; }), (std::vector<int> { 0, 6000, 12000, 18000, 24000 }));
    // Host tempi are clamped to 20..400 BPM.
    EXPECT_EQ (withoutPosition ([] (FakePlayHead& p) { p.ppq.reset(); p.bpm = 1.0; }), (std::vector<int> { 0 }));

    auto processor = runningProcessor();
    test::setParameter (*processor, "sequencerSync", 1.0f);
    EXPECT_EQ (noteOnPositions (clockEvents (*processor, 6001, 512)), (std::vector<int> { 0 }));  // no play head at all
}

// Hosts that count their transport in frames and bars give no beat, and some give the
// position only when the transport starts or stops; the LV2 wrapper reports nothing in the
// blocks between. Notes must still fall on the host's sixteenths, and none while it is stopped.
TEST (HostSync, FollowsHostsThatGiveFramesOrSpeakOnlyOfChanges)
{
    constexpr double hostTempo = 90.0;
    constexpr juce::int64 startFrame = 12345;  // between sixteenths
    constexpr int sixteenth = 8000, blockSize = 500, total = 96000, change = 60000;
    constexpr int oneMillisecond = 48;

    // The host's sixteenths as render positions, for a transport that starts at `from` and
    // stops at `to`; the step it starts in is played at once.
    auto hostGrid = [] (int from, int to)
    {
        std::vector<int> grid { from };

        for (auto frame = (startFrame / sixteenth + 1) * sixteenth; frame - startFrame + from < to; frame += sixteenth)
            grid.push_back ((int) (frame - startFrame) + from);

        return grid;
    };

    struct Case
    {
        const char* name;
        bool beat;  // a ppq position rather than frames and bars
        std::function<void (int, FakePlayHead&)> host;
        std::vector<int> expected;
    };

    const Case cases[] {
        { "frames in every block", false, [] (int, FakePlayHead&) {}, hostGrid (0, total) },
        { "frames once", false, [] (int start, FakePlayHead& p) { p.hasPosition = start == 0; }, hostGrid (0, total) },
        { "beat once", true, [] (int start, FakePlayHead& p) { p.hasPosition = start == 0; }, hostGrid (0, total) },
        { "frames once, then a stop", false,
          [] (int start, FakePlayHead& p) { p.hasPosition = start == 0 || start == change; p.playing = start < change; },
          hostGrid (0, change) },
        { "a stop, then frames once", false,
          [] (int start, FakePlayHead& p) { p.hasPosition = start == 0 || start == change; p.playing = start >= change; },
          hostGrid (change, total) },
    };

    for (const auto& c : cases)
    {
        auto processor = runningProcessor();
        activateEveryStep (*processor);
        test::setParameter (*processor, "sequencerSync", 1.0f);
        FakePlayHead playHead;
        playHead.bpm = hostTempo;

        if (c.beat)
            playHead.ppq = (double) startFrame / 48000.0 * hostTempo / 60.0;
        else
        {
            playHead.ppq.reset();
            playHead.timeInSamples = startFrame;
        }

        const auto events = clockEventsWithHost (*processor, total, blockSize, playHead, c.host);
        expectWithin (noteOnPositions (events), c.expected, oneMillisecond, c.name);

        if (! playHead.playing)
        {
            // The note sounding when the host stops is released there.
            ASSERT_FALSE (events.empty()) << c.name;
            EXPECT_EQ (events.back(), (Event { change, false, 36, 0 })) << c.name;
            EXPECT_EQ (processor->getPlayingStep(), -1) << c.name;
        }
    }
}

// A host that sends frames in every block and changes its tempo: the beat goes on from where
// the old tempo left it, rather than jumping to where the new tempo would put the frame.
TEST (HostSync, FramesFollowATempoChangeWithoutAJump)
{
    auto processor = runningProcessor();
    activateEveryStep (*processor);
    test::setParameter (*processor, "sequencerSync", 1.0f);
    FakePlayHead playHead;
    playHead.bpm = 90.0;  // sixteenths of 8000 samples, then of 6000
    playHead.ppq.reset();
    playHead.timeInSamples = 0;

    const auto events = clockEventsWithHost (*processor, 48000, 500, playHead,
                                             [] (int start, FakePlayHead& p) { if (start == 20000) p.bpm = 120.0; });

    // At 20000 the host is half way through its third sixteenth.
    expectWithin (noteOnPositions (events), { 0, 8000, 16000, 23000, 29000, 35000, 41000, 47000 }, 1, "tempo change");
}

// A host that counts in frames and bars is moved while it plays. Past a tempo change played
// through, the steps go on from the host's own beat, where the frames at today's tempo alone
// would be off; anywhere else they keep the place the frames give, right for a tempo steady
// since the start (also after a change of metre).
TEST (HostSync, ALocateLandsOnTheHostsGridAfterATempoChange)
{
    // A tempo map of the host: its quarters and tempo at a frame (48 kHz), and its bar at a quarter.
    struct Map
    {
        std::function<double (juce::int64)> quarters;
        std::function<double (juce::int64)> tempo;
        std::function<juce::int64 (double)> bar;
    };

    const auto steady = [] (double q) { return (juce::int64) std::floor (q / 4.0); };

    const Map ninetyThen120 { [] (juce::int64 f) { return f < 128000 ? (double) f / 32000.0 : 4.0 + (double) (f - 128000) / 24000.0; },
                              [] (juce::int64 f) { return f < 128000 ? 90.0 : 120.0; }, steady };

    // 120 BPM for two bars, a bar at 90, then 120 again.
    const Map back120 { [] (juce::int64 f) { return f < 192000 ? (double) f / 24000.0
                                                  : f < 320000 ? 8.0 + (double) (f - 192000) / 32000.0
                                                               : 12.0 + (double) (f - 320000) / 24000.0; },
                        [] (juce::int64 f) { return f >= 192000 && f < 320000 ? 90.0 : 120.0; }, steady };

    // A steady 120 BPM with a bar of two quarters before the bars of four.
    const Map pickup { [] (juce::int64 f) { return (double) f / 24000.0; }, [] (juce::int64) { return 120.0; },
                       [] (double q) { return q < 2.0 ? (juce::int64) 0 : 1 + (juce::int64) std::floor ((q - 2.0) / 4.0); } };

    struct Case
    {
        const char* name;
        const Map& map;
        int locateAt;        // the render position of the jump
        juce::int64 target;  // the host's frame after it
        int total;
        std::vector<int> expected;  // note-ons from the jump on
    };

    const Case cases[] {
        { "past the change, to quarter 13", ninetyThen120, 200000, 344000, 230000, { 200000, 206000, 212000, 218000, 224000 } },
        { "back before the change, to quarter 3", back120, 360000, 72000, 384000, { 360000, 366000, 372000, 378000 } },
        { "after a short bar, to quarter 7", pickup, 50000, 168000, 74000, { 50000, 56000, 62000, 68000 } },
    };

    for (const auto& c : cases)
    {
        auto processor = runningProcessor();
        activateEveryStep (*processor);
        test::setParameter (*processor, "sequencerSync", 1.0f);
        FakePlayHead playHead;
        playHead.ppq.reset();
        playHead.timeInSamples = 0;
        playHead.metre = juce::AudioPlayHead::TimeSignature { 4, 4 };

        const auto events = clockEventsWithHost (*processor, c.total, 500, playHead, [&] (int start, FakePlayHead& p)
        {
            if (start == c.locateAt)
                p.timeInSamples = c.target;

            p.bpm = c.map.tempo (*p.timeInSamples);
            p.bar = c.map.bar (c.map.quarters (*p.timeInSamples));
        });

        std::vector<int> afterLocate;

        for (auto position : noteOnPositions (events))
            if (position >= c.locateAt)
                afterLocate.push_back (position);

        expectWithin (afterLocate, c.expected, 1, c.name);
    }
}

// A restart forgets the host's last word: without a new one the sequencer runs on its own clock.
TEST (HostSync, ARestartForgetsTheLastHostPosition)
{
    struct Case
    {
        const char* name;
        std::function<void (KorvaneAudioProcessor&)> restart;
        std::vector<int> expected;  // own clock at 120 BPM
    };

    const Case cases[] {
        { "prepareToPlay", [] (KorvaneAudioProcessor& p) { p.prepareToPlay (48000.0, 512); }, { 0, 6000, 12000 } },
        { "reset", [] (KorvaneAudioProcessor& p) { p.reset(); }, { 0, 6000, 12000 } },
        { "sync off for a block", [] (KorvaneAudioProcessor& p)
          {
              test::setParameter (p, "sequencerSync", 0.0f);
              clockEvents (p, 1000, 1000);  // the own clock starts here
              test::setParameter (p, "sequencerSync", 1.0f);
          },
          { 5000, 11000 } },
    };

    for (const auto& c : cases)
    {
        auto processor = runningProcessor();
        activateEveryStep (*processor);
        test::setParameter (*processor, "sequencerSync", 1.0f);
        FakePlayHead playHead;
        playHead.bpm = 90.0;
        playHead.ppq = 0.3;
        clockEvents (*processor, 512, 512, &playHead);
        playHead.hasPosition = false;
        clockEvents (*processor, 4096, 512, &playHead);
        ASSERT_EQ (processor->getPlayingStep(), 1) << c.name;  // still following the host

        c.restart (*processor);
        expectWithin (noteOnPositions (clockEvents (*processor, 12001, 512, &playHead)), c.expected, 0, c.name);
    }
}

// The host's transport is followed while the sequencer is switched off, so that switched on
// again it lands on the host's grid.
TEST (HostSync, SwitchedOnAgainItLandsOnTheGridOfAHostThatSaidItOnce)
{
    auto processor = runningProcessor();
    activateEveryStep (*processor);
    test::setParameter (*processor, "sequencerSync", 1.0f);
    FakePlayHead playHead;
    playHead.bpm = 90.0;  // sixteenths of 8000 samples
    playHead.ppq.reset();
    playHead.timeInSamples = 0;
    clockEvents (*processor, 512, 512, &playHead);

    playHead.hasPosition = false;
    test::setParameter (*processor, "sequencerRun", 0.0f);
    clockEvents (*processor, 20000, 500, &playHead);  // the host is at frame 20512

    test::setParameter (*processor, "sequencerRun", 1.0f);
    const auto events = clockEvents (*processor, 20000, 500, &playHead);
    expectWithin (noteOnPositions (events), { 0, 24000 - 20512, 32000 - 20512, 40000 - 20512 }, 1, "run again");
    EXPECT_EQ (processor->getPlayingStep(), 5);  // the host's sixteenth 5 began at frame 40000
}

TEST (ParameterLocks, AStepsLocksGovernTheWholeBlockItStartsIn)
{
    auto processor = runningProcessor();
    processor->setStepLock (1, Slot::cutoff, 2000.0f);
    processor->setStepLock (1, Slot::masterCutoff, 900.0f);
    processor->setStepLock (1, Slot::output, -20.0f);
    processor->setStepLock (2, Slot::osc1Wave, 3.6f);
    processor->setStepLock (3, Slot::cutoff, std::numeric_limits<float>::infinity());

    auto effectiveCutoffDuringBlock = [&] (int blockSize)
    {
        juce::AudioBuffer<float> audio (2, blockSize);
        juce::MidiBuffer midi;
        processor->processBlock (audio, midi);
        return processor->getEffectiveParameterValue (Slot::cutoff, "cutoff");
    };

    EXPECT_FLOAT_EQ (effectiveCutoffDuringBlock (5000), 650.0f);   // step 0 has no locks
    EXPECT_FLOAT_EQ (effectiveCutoffDuringBlock (1001), 2000.0f);  // step 1 starts at 6000, inside this block
    EXPECT_FLOAT_EQ (processor->getEffectiveParameterValue (Slot::masterCutoff, "masterCutoff"), 900.0f);
    EXPECT_FLOAT_EQ (processor->getEffectiveParameterValue (Slot::output, "output"), -20.0f);
    EXPECT_FLOAT_EQ (processor->parameters.getRawParameterValue ("cutoff")->load(), 650.0f);  // the parameter itself is untouched

    effectiveCutoffDuringBlock (6000);  // step 2: no cutoff lock, a wave lock
    EXPECT_FLOAT_EQ (processor->getEffectiveParameterValue (Slot::cutoff, "cutoff"), 650.0f);
    EXPECT_EQ (juce::roundToInt (processor->getEffectiveParameterValue (Slot::osc1Wave, "osc1Wave")), 4);

    effectiveCutoffDuringBlock (6000);  // step 3: an infinite value is no lock
    EXPECT_FLOAT_EQ (processor->getEffectiveParameterValue (Slot::cutoff, "cutoff"), 650.0f);

    test::setParameter (*processor, "sequencerRun", 0.0f);
    effectiveCutoffDuringBlock (16);
    for (auto lock : processor->sequencer.activeLocks())
        EXPECT_TRUE (std::isnan (lock));
}

// A step's velocity reaches the voices as a played note's does: a softer step sounds softer.
TEST (SequencerClock, AStepsVelocityReachesTheVoices)
{
    const auto level = [] (int velocity)
    {
        auto processor = runningProcessor();
        TrigFields fields;
        fields.velocity = velocity;
        processor->setStepTrig (0, fields);
        const auto result = test::render (*processor, 4800, 480);
        return test::rms (result.audio, 0, 480, 3000);
    };

    const auto soft = level (30), standard = level (defaultStepVelocity), loud = level (127);
    EXPECT_GT (standard, soft * 1.5);
    EXPECT_GT (loud, standard);
    std::cout << "[ velocity ] RMS at 30, 114, 127: " << soft << ", " << standard << ", " << loud << "\n";
}

TEST (ParameterLocks, ALockedOutputLevelIsHeard)
{
    auto level = [] (float outputLock)
    {
        auto processor = runningProcessor();
        processor->setStepLock (0, Slot::output, outputLock);
        const auto result = test::render (*processor, 4800, 480);
        return test::rms (result.audio, 0, 480, 3000);
    };

    const auto quiet = level (-24.0f);
    const auto loud = level (0.0f);
    EXPECT_GT (loud / quiet, 8.0);
}

TEST (ParameterLocks, OutOfRangeLocksAreHeldToTheParameterRange)
{
    KorvaneAudioProcessor processor;
    processor.setActiveLock (Slot::drive, -300.0f);
    processor.setActiveLock (Slot::delayFeedback, 7.0f);
    processor.setActiveLock (Slot::glide, 1.0e30f);
    EXPECT_FLOAT_EQ (processor.getEffectiveParameterValue (Slot::drive, "drive"), 0.0f);
    EXPECT_FLOAT_EQ (processor.getEffectiveParameterValue (Slot::delayFeedback, "delayFeedback"), 0.92f);
    EXPECT_FLOAT_EQ (processor.getEffectiveParameterValue (Slot::glide, "glide"), 500.0f);
}

// Every lockable parameter, one at a time: a lock on step 1 sounds exactly as if the
// parameter itself held the lock's value while step 1 plays (the blocks start with the
// steps), the sound goes back with step 2, which has no lock, and the lock is heard.
TEST (ParameterLocks, EachOfThe32LocksSoundsLikeItsParameterForItsStepOnly)
{
    constexpr int block = 500, stepLength = 6000, length = 4 * stepLength;

    test::TempFolder temp;
    const auto wav = test::writeAudioFile (temp / "loop.wav", test::sineLoop (1, 4410, 0.031f), 44100.0);

    // Two full chords a step, so the second steals voices that are still releasing and
    // glides; all sends open and echoes short enough to feed back within a step, so that
    // every setting is heard.
    auto makePatch = [&]
    {
        auto processor = runningProcessor();
        EXPECT_TRUE (processor->loadSample (wav));

        // Every value as the host's normalised default gives it, which is also what a
        // parameter returns to below.
        for (int slot = 0; slot < numKnobLockSlots; ++slot)
            processor->getParameters()[slot]->setValueNotifyingHost (processor->getParameters()[slot]->getDefaultValue());

        for (auto [id, value] : { std::pair { "reverbMix", 0.5f }, { "delaySend", 0.5f }, { "chorusSend", 0.5f }, { "delayTime", 60.0f } })
            test::setParameter (*processor, id, value);

        for (int step = 0; step < 3; ++step)
        {
            processor->clearStepNotes (step);

            for (int n = 0; n < maxStepNotes; ++n)
                processor->setStepNote (step, 40 + step * 3 + n * 5, true);

            processor->setStepActive (step, true);
        }

        return processor;
    };

    auto renderWith = [&] (KorvaneAudioProcessor& processor, const std::function<void (int)>& beforeBlock)
    {
        juce::AudioBuffer<float> out (2, length), audio (2, block);
        juce::MidiBuffer midi;

        for (int start = 0; start < length; start += block)
        {
            beforeBlock (start);
            midi.clear();
            processor.processBlock (audio, midi);

            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, audio, c, 0, block);
        }

        return out;
    };

    auto difference = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        double peak = 0.0, sum = 0.0;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
            {
                const auto d = std::abs ((double) a.getSample (c, i) - b.getSample (c, i));
                peak = std::max (peak, d);
                sum += d * d;
            }

        return std::pair { peak, std::sqrt (sum / (2.0 * a.getNumSamples())) };
    };

    const auto reference = makePatch();
    const auto plain = renderWith (*reference, [] (int) {});

    for (int slot = 0; slot < numKnobLockSlots; ++slot)
    {
        const auto* id = lockParameterIds[(size_t) slot];
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (reference->getParameters()[slot]);
        ASSERT_EQ (parameter->getParameterID(), id);

        // The wave locks are rounded to the nearest wave (3.6 is the sample); the others
        // take a value their parameter can hold, far from its default.
        const auto isWave = slot == Slot::osc1Wave || slot == Slot::osc2Wave;
        const auto lock = isWave ? 3.6f : parameter->convertFrom0to1 (parameter->getDefaultValue() < 0.5f ? 0.9f : 0.1f);
        const auto heldByParameter = isWave ? 4.0f : lock;

        auto locked = makePatch();
        locked->setStepLock (1, slot, lock);
        const auto withLock = renderWith (*locked, [] (int) {});

        auto moved = makePatch();
        const auto patchValue = moved->getParameters()[slot]->getValue();
        const auto withParameter = renderWith (*moved, [&] (int start)
        {
            if (start == stepLength)      test::setParameter (*moved, id, heldByParameter);
            if (start == 2 * stepLength)  moved->getParameters()[slot]->setValueNotifyingHost (patchValue);
        });

        const auto [peakFromParameter, rmsFromParameter] = difference (withLock, withParameter);
        EXPECT_LE (peakFromParameter, 1e-6) << id << " locked to " << lock;

        const auto [peakFromPlain, rmsFromPlain] = difference (withLock, plain);
        EXPECT_GT (rmsFromPlain, 1e-4) << id << " locked to " << lock << " is not heard";
    }
}

#include "AllocationCounter.h"
#include "RenderHelpers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace
{
    constexpr int maximumBlock = 512;

    juce::File writeLoop (const juce::File& file)
    {
        return test::writeAudioFile (file, test::sineLoop (2, 4410, 0.05f), 44100.0);
    }

    // Runs blocks of every size from 1 to the prepared maximum, with chords that steal
    // voices, and returns the heap calls made inside processBlock.
    long heapCallsWhileProcessing (KorvaneAudioProcessor& processor, test::FakePlayHead* playHead)
    {
        juce::AudioBuffer<float> audio (2, maximumBlock);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        processor.setPlayHead (playHead);
        juce::Random random (1);
        long calls = 0;

        for (int round = 0; round < 3; ++round)
        {
            for (int size = 1; size <= maximumBlock; ++size)
            {
                audio.setSize (2, size, false, false, true);
                midi.clear();

                if (size % 7 == 0)
                    for (int n = 0; n < 5; ++n)
                        midi.addEvent (juce::MidiMessage::noteOn (1 + n, 36 + random.nextInt (60), 1.0f), random.nextInt (size));

                if (size % 11 == 0)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 36 + random.nextInt (60)), size - 1);

                if (size % 97 == 0)
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 0);

                // Learned controllers: absolute with pickup, a 14-bit pair, a relative encoder.
                if (size % 5 == 0)
                {
                    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, random.nextInt (128)), 0);
                    midi.addEvent (juce::MidiMessage::controllerEvent (2, 1, random.nextInt (128)), 0);
                    midi.addEvent (juce::MidiMessage::controllerEvent (2, 33, random.nextInt (128)), 0);
                    midi.addEvent (juce::MidiMessage::controllerEvent (3, 20, random.nextBool() ? 1 : 127), 0);
                }

                // An expressive controller's notes each bent, pressed and slid on their own
                // channels, and its zone set up again now and then.
                if (size % 3 == 0)
                {
                    midi.addEvent (juce::MidiMessage::pitchWheel (2 + random.nextInt (4), random.nextInt (16384)), random.nextInt (size));
                    midi.addEvent (juce::MidiMessage::channelPressureChange (2 + random.nextInt (4), random.nextInt (128)), random.nextInt (size));
                    midi.addEvent (juce::MidiMessage::controllerEvent (2 + random.nextInt (4), 74, random.nextInt (128)), random.nextInt (size));
                }

                if (size % 61 == 0)
                    for (const auto& [number, value] : { std::pair { 101, 0 }, { 100, 6 }, { 6, random.nextInt (16) } })
                        midi.addEvent (juce::MidiMessage::controllerEvent (1, number, value), 0);

                // Patterns asked for, some to go at once.
                if (size % 53 == 0)
                    test::setParameter (processor, "sequencerPattern", (float) (1 + (size / 53) % 2));

                if (size % 89 == 0)
                    processor.sequencer.requestJump();

                // The oscillators' quality changed while notes sound, and changed back on the
                // next block, within the crossfade.
                if (size % 41 == 0 || size % 41 == 1)
                    test::setParameter (processor, "oscQuality", (float) ((size % 41) == 0 ? 1 : 0));

                test::startCountingAllocations();
                processor.processBlock (audio, midi);
                calls += test::stopCountingAllocations();

                if (playHead != nullptr)
                    *playHead->ppq += size * 120.0 / (60.0 * 48000.0);
            }
        }

        processor.setPlayHead (nullptr);
        return calls;
    }

    std::unique_ptr<KorvaneAudioProcessor> busyProcessor()
    {
        auto processor = test::makeProcessor (48000.0, maximumBlock);

        for (auto [id, value] : std::initializer_list<std::pair<const char*, float>> {
                 { "sequencerRun", 1 }, { "sequencerBpm", 240 }, { "reverbMix", 1 }, { "delaySend", 1 }, { "chorusSend", 1 },
                 // The matrix at work on every kind of destination: levels, pitch, filter, LFO rate.
                 { "lfo1Shape", 5 }, { "lfo2Sync", 8 }, { "lfo2Mode", 1 },
                 { "mod1Source", 1 }, { "mod1Destination", 6 }, { "mod1Amount", 0.5f },
                 { "mod2Source", 2 }, { "mod2Destination", 1 }, { "mod2Amount", 0.1f }, { "mod2Via", 7 },
                 { "mod3Source", 10 }, { "mod3Destination", 9 }, { "mod3Amount", 0.3f },
                 { "mod4Source", 4 }, { "mod4Destination", 8 }, { "mod4Amount", 0.4f },
                 { "mod5Source", 3 }, { "mod5Destination", 11 }, { "mod5Amount", 0.5f },
                 // Each note's own pressure and slide.
                 { "mod6Source", 8 }, { "mod6Destination", 9 }, { "mod6Amount", -0.3f },
                 { "mod7Source", 11 }, { "mod7Destination", 6 }, { "mod7Amount", 0.4f } })
            test::setParameter (*processor, id, value);

        // Chords and locks on every step.
        for (int step = 0; step < numSteps; ++step)
        {
            for (int n = 0; n < maxStepNotes; ++n)
                processor->setStepNote (step, 40 + step + n * 3, true);

            processor->setStepActive (step, true);

            for (int slot = 0; slot < numLockSlots; slot += 3)
                processor->setStepLock (step, slot, processor->getEffectiveParameterValue (slot, lockParameterIds[(size_t) slot]));

            processor->setStepLock (step, Slot::osc1Wave, (float) (step % 5));
            processor->setStepLock (step, Slot::osc2Wave, 4.0f);

            // Every kind of condition, ratchets and offsets either way.
            // Held, strummed and arpeggiated chords of every kind.
            TrigFields fields { { (ConditionKind) (step % (int) ConditionKind::numKinds), 1 + step % 3, 2 + step % 4 },
                                1 + step % 8, (step % 5 - 2) * 9, 40 + step * 5 };
            fields.span = 1 + (step * 5) % maxSpan;
            fields.strum = (float) (step % 4) * 30.0f;
            fields.strumOrder = (StrumOrder) (step % 3);
            fields.ratchetMode = (RatchetMode) (step % 5);
            processor->setStepTrig (step, fields);
        }

        test::setParameter (*processor, "sequencerSwing", 70.0f);
        test::setParameter (*processor, "sequencerDirection", 3.0f);
        processor->setMidiMappings ({ { 74, 0, "cutoff" }, { 1, 2, "resonance", MidiMapMode::absolute, false },
                                      { 20, 0, "osc1Wave", MidiMapMode::relative, false } });
        test::setParameter (*processor, "mpeMode", 1.0f);

        // A tuning that leaves keys out as well.
        processor->setTuning (readTuning ("realtime", "Fifths\n2\n3/2\n2/1\n", "12\n0\n127\n60\n69\n440\n2\n0\nx\n1\n").contents);

        // A second pattern of another length, and a chain of both.
        processor->copyPattern (0);
        processor->pastePattern (1);
        processor->editPattern (1);
        processor->setPatternLength (5);
        processor->editPattern (0);
        processor->setChain ({ { 0, 1 }, { 1, 2 } });

        return processor;
    }
}

TEST (RealtimeSafety, TheCounterSeesHeapCalls)
{
    test::startCountingAllocations();
    auto vector = std::make_unique<std::vector<int>> (100);
    juce::AudioBuffer<float> buffer (2, 64);
    vector.reset();
    EXPECT_GE (test::stopCountingAllocations(), 4);
}

TEST (RealtimeSafety, ProcessBlockNeverTouchesTheHeap)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tarnwick-rt-loop.wav");
    writeLoop (file);

    {
        auto processor = busyProcessor();
        ASSERT_TRUE (processor->loadSample (file));
        EXPECT_EQ (heapCallsWhileProcessing (*processor, nullptr), 0);
    }

    {
        auto processor = busyProcessor();
        ASSERT_TRUE (processor->loadSample (file));
        test::setParameter (*processor, "sequencerSync", 1.0f);
        test::FakePlayHead playHead;
        playHead.ppq = 3.3;
        EXPECT_EQ (heapCallsWhileProcessing (*processor, &playHead), 0);
    }

    for (const auto sync : { false, true })
    {
        auto processor = busyProcessor();
        processor->setChainMode (true);
        test::setParameter (*processor, "sequencerSync", sync ? 1.0f : 0.0f);
        test::FakePlayHead playHead;
        playHead.ppq = 1.7;
        EXPECT_EQ (heapCallsWhileProcessing (*processor, sync ? &playHead : nullptr), 0) << "chain, sync " << sync;
    }

    file.deleteFile();
}

// A host that keeps little room for MIDI (2 048 bytes asked, as the VST3 wrapper does), passes
// blocks of 8 192 frames and plays at 400 BPM, the fastest tempo the sequencer follows:
// eight-note chords ratcheted eight times with micro-timing still take nothing from the heap
// (they write about 4.7 kB of MIDI a block), and they sound.
TEST (RealtimeSafety, TheBusiestPatternNeedsNoRoomFromTheHost)
{
    constexpr int block = 8192;
    auto processor = test::makeProcessor (44100.0, block);
    test::setParameter (*processor, "sequencerRun", 1.0f);
    test::setParameter (*processor, "sequencerSync", 1.0f);
    test::setParameter (*processor, "sequencerSwing", 75.0f);
    test::FakePlayHead playHead;
    playHead.bpm = 400.0;
    processor->setPlayHead (&playHead);

    for (int step = 0; step < numSteps; ++step)
    {
        for (int n = 0; n < maxStepNotes; ++n)
            processor->setStepNote (step, 40 + n * 5, true);

        processor->setStepActive (step, true);
        TrigFields fields { {}, maxRatchets, step % 2 == 0 ? 23 : -23, 100 };
        fields.span = maxSpan;
        fields.strum = step % 2 == 0 ? 0.0f : maxStrum;
        fields.strumOrder = StrumOrder::random;
        processor->setStepTrig (step, fields);
    }

    juce::AudioBuffer<float> audio (2, block);
    juce::MidiBuffer midi;
    midi.ensureSize (2048);
    long calls = 0;
    double level = 0.0;

    for (int round = 0; round < 40; ++round)
    {
        midi.clear();
        test::startCountingAllocations();
        processor->processBlock (audio, midi);
        calls += test::stopCountingAllocations();
        level = std::max (level, test::rms (audio, 0, 0, block));
        playHead.advance (block, 44100.0);
    }

    processor->setPlayHead (nullptr);
    EXPECT_EQ (calls, 0);
    EXPECT_GT (level, 0.01);
}

TEST (RealtimeSafety, ABlockLargerThanPreparedStillWorks)
{
    auto processor = busyProcessor();
    juce::AudioBuffer<float> audio (2, maximumBlock * 5);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 1000);
    processor->processBlock (audio, midi);

    EXPECT_EQ (test::firstUnsoundSample (audio), "");
    EXPECT_GT (test::rms (audio, 0, 0, audio.getNumSamples()), 0.01);
}

// The audio thread renders without pause while this thread does everything an editor and
// a user can do, and a host thread restores and saves states, all at the same time. In the normal run it checks that the output
// stays sound; built with -DTARNWICK_SANITIZERS=thread it is the race detector's workload.
// TARNWICK_STRESS_SECONDS sets how long it runs (default 2).
#include "RenderHelpers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace tarnwick;

namespace
{
    double stressSeconds()
    {
        if (const auto* text = std::getenv ("TARNWICK_STRESS_SECONDS"))
            return juce::jlimit (0.1, 3600.0, juce::String (text).getDoubleValue());

        return 2.0;
    }

    struct AudioThreadReport
    {
        long blocks = 0;
        long badSamples = 0;
        float peak = 0.0f;
    };
}

TEST (ConcurrencyStress, EditsRestoresAndSampleLoadsWhileTheAudioThreadRuns)
{
    constexpr int blockSize = 256;
    auto processor = test::makeProcessor (48000.0, blockSize);

    test::TempFolder temp;
    const auto loopA = test::writeAudioFile (temp / "a.wav", test::sineLoop (2, 2205, 0.05f), 44100.0);
    const auto loopB = test::writeAudioFile (temp / "b.aiff", test::sineLoop (1, 4800, 0.11f), 48000.0, 16);
    ASSERT_TRUE (processor->loadSample (loopA));

    // States to restore: the current one with its sample, one with another pattern and no
    // sample, and a truncated copy that must change nothing.
    juce::MemoryBlock withSample, withoutSample;
    test::setParameter (*processor, "osc1Wave", 4.0f);
    test::setParameter (*processor, "sequencerRun", 1.0f);
    test::setParameter (*processor, "sequencerBpm", 240.0f);
    processor->getStateInformation (withSample);
    {
        KorvaneAudioProcessor other;
        other.setStepSingleNote (2, 70);
        other.setStepActive (2, true);
        other.setStepLock (2, Slot::cutoff, 400.0f);
        test::setParameter (other, "sequencerRun", 1.0f);
        other.getStateInformation (withoutSample);
    }
    const juce::MemoryBlock truncated (withSample.getData(), withSample.getSize() / 2);

    std::atomic<bool> running { true };
    AudioThreadReport report;

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> audio (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        juce::Random random (7);

        while (running.load (std::memory_order_relaxed))
        {
            midi.clear();

            if (report.blocks % 5 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 30 + random.nextInt (60), 0.8f), random.nextInt (blockSize));

            if (report.blocks % 7 == 0)
                midi.addEvent (juce::MidiMessage::noteOff (1, 30 + random.nextInt (60)), random.nextInt (blockSize));

            processor->processBlock (audio, midi);
            ++report.blocks;

            for (int c = 0; c < audio.getNumChannels(); ++c)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto x = audio.getSample (c, i);

                    if (! test::isSoundSample (x))
                        ++report.badSamples;
                    else
                        report.peak = juce::jmax (report.peak, std::abs (x));
                }
        }
    });

    // A host restores and saves states on a thread of its own, while the message thread
    // below loads samples: both replace the loaded sample.
    std::atomic<long> hostOperations { 0 };

    std::thread hostThread ([&]
    {
        juce::Random hostRandom (13);

        while (running.load (std::memory_order_relaxed))
        {
            switch (hostRandom.nextInt (4))
            {
                case 0:  test::restoreState (*processor, withSample); break;
                case 1:  test::restoreState (*processor, withoutSample); break;
                case 2:  test::restoreState (*processor, truncated); break;
                default: test::stateOf (*processor); break;
            }

            ++hostOperations;
        }
    });

    juce::Random random (11);
    const auto& parameters = processor->getParameters();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (stressSeconds());
    long operations = 0;

    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto step = random.nextInt (numSteps);
        const auto note = random.nextInt (128);

        switch (random.nextInt (16))
        {
            case 0:  processor->setStepNote (step, note, random.nextBool()); break;
            case 1:  processor->toggleStepNote (step, note); break;
            case 2:  processor->setStepSingleNote (step, note); break;
            case 3:  processor->setStepRootNote (step, note); break;
            case 4:  processor->clearStepNotes (step); break;
            case 5:  processor->setStepActive (step, random.nextBool()); break;
            case 6:  processor->setPatternLength (1 + random.nextInt (16)); break;
            case 7:
            {
                const auto slot = random.nextInt (numLockSlots);
                processor->setStepLock (step, slot, processor->parameters.getParameter (lockParameterIds[(size_t) slot])
                                                        ->convertFrom0to1 (random.nextFloat()));
                break;
            }
            case 8:  processor->clearStepLocks (step); break;
            case 9:  parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat()); break;
            case 10: processor->keyboardState.noteOn (1, note, 0.7f); break;
            case 11: processor->keyboardState.noteOff (1, note, 0.0f); break;
            case 12:
            {
                // What an editor's timer reads.
                [[maybe_unused]] const auto playing = processor->getPlayingStep();
                [[maybe_unused]] const auto chord = processor->getStepNotes (step);
                [[maybe_unused]] const auto name = processor->getSampleDisplayName();
                break;
            }
            default:
            {
                // The slow operations, less often.
                if (operations % 8 != 0)
                    break;

                processor->loadSample (random.nextBool() ? loopA : loopB);
                break;
            }
        }

        ++operations;
    }

    running = false;
    audioThread.join();
    hostThread.join();
    std::printf ("%ld audio blocks against %ld edits and %ld host restores and saves\n", report.blocks, operations, hostOperations.load());

    EXPECT_GT (report.blocks, 10);
    EXPECT_GT (operations, 100);
    EXPECT_GT (hostOperations.load(), 10);
    EXPECT_EQ (report.badSamples, 0);
    EXPECT_GT (report.peak, 0.0f);

    // The pattern is whole afterwards: a length in range and at most eight notes a step.
    EXPECT_GE (processor->getPatternLength(), 1);
    EXPECT_LE (processor->getPatternLength(), numSteps);

    for (int step = 0; step < numSteps; ++step)
        EXPECT_LE (processor->getStepNoteCount (step), maxStepNotes);
}

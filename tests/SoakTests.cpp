/*
 * Soak run of the whole processor with a fixed random seed, so a failing block number can be
 * reproduced. It fills the sequencer pattern first, then renders block after block while
 * parameters, modulation routings, step locks, tempo and MIDI notes keep changing. The last phase
 * stops the note sources, renders on without input and looks at the voice flags.
 */
#include "RenderHelpers.h"

#include <gtest/gtest.h>

using namespace tarnwick;

// Minutes of audio with every parameter and lock jumping across its full range, the ends
// favoured: the output stays finite and inside (-1, 1), and every voice ends afterwards.
TEST (Soak, RandomParametersAndLocksNeverBreakTheOutput)
{
    auto processor = test::makeProcessor (48000.0, 256);
    juce::Random random (20261215);

    auto extremeOrRandom = [&random]
    {
        // Of four picks, 0 gives the minimum, 1 the maximum and 2 or 3 a random value, so half the
        // draws land on an end.
        const auto pick = random.nextInt (4);
        return pick == 0 ? 0.0f : pick == 1 ? 1.0f : random.nextFloat();
    };

    for (int step = 0; step < numSteps; ++step)
    {
        processor->setStepActive (step, random.nextBool());

        for (int n = 0; n < 6; ++n)
            processor->setStepNote (step, random.nextInt (128), true);
    }

    test::setParameter (*processor, "sequencerRun", 1.0f);
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    // Integer division gives 187, not 187.5, so the main loop runs 187 * 150 = 28050 blocks, just
    // under 150 seconds.
    const int blocksPerSecond = 48000 / 256;
    const int seconds = 150;

    for (int block = 0; block < blocksPerSecond * seconds; ++block)
    {
        if (block % 16 == 0)
        {
            auto* parameter = processor->parameters.getParameter (lockParameterIds[(size_t) random.nextInt (numLockSlots)]);
            parameter->setValueNotifyingHost (extremeOrRandom());

            // The matrix routes anything to anything on the way.
            const auto routed = 1 + random.nextInt (numModulationSlots);
            processor->parameters.getParameter (modulationParameterId (routed, random.nextBool() ? "Source" : "Destination"))
                ->setValueNotifyingHost (random.nextFloat());

            const auto slot = random.nextInt (numLockSlots);
            auto* locked = processor->parameters.getParameter (lockParameterIds[(size_t) slot]);
            // Locks are stored in the parameter's own units, unlike setValueNotifyingHost, which
            // takes 0 to 1, hence the conversion.
            processor->setStepLock (random.nextInt (numSteps), slot, locked->convertFrom0to1 (extremeOrRandom()));
        }

        if (block % 400 == 0)
            test::setParameter (*processor, "sequencerBpm", 40.0f + random.nextFloat() * 200.0f);

        midi.clear();

        // Velocity starts at 1 because a note-on with velocity 0 counts as a note-off.
        if (block % 37 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, random.nextInt (128), (juce::uint8) (1 + random.nextInt (127))), random.nextInt (256));

        if (block % 53 == 0)
            midi.addEvent (juce::MidiMessage::noteOff (1, random.nextInt (128)), random.nextInt (256));

        processor->processBlock (audio, midi);

        ASSERT_EQ (test::firstUnsoundSample (audio), "") << "block " << block;
    }

    // Stop everything with short tails; every voice must end.
    test::setParameter (*processor, "sequencerRun", 0.0f);
    test::setParameter (*processor, "release", 1.0f);
    test::setParameter (*processor, "sustain", 0.0f);
    midi.clear();
    // Controller 123 is all notes off; it is needed because the random note-offs above seldom
    // match a held note.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 0);
    processor->processBlock (audio, midi);

    for (int block = 0; block < blocksPerSecond; ++block)
    {
        midi.clear();
        processor->processBlock (audio, midi);
    }

    for (const auto& voice : processor->voiceBank.getVoices())
        EXPECT_FALSE (voice.active);
}

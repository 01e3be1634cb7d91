/*
 * Drives the processor as a host would and checks what it reports and renders at block level:
 * fixed answers, bus layouts, where MIDI events land in the audio, what a second prepare resets,
 * and how silence returns. Each test builds its own processor, so no voice or pattern carries
 * over. Those that render use the helper that prepares it first, at 48 kHz and 512 frames by
 * default, then call processBlock and inspect the audio, the voice bank or the sequencer directly.
 */
#include "RenderHelpers.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace
{
    // Looks at channel 0 alone and compares with exact zero, so even the faintest output counts as
    // sound. An entirely silent buffer gives -1.
    int firstNonSilentSample (const juce::AudioBuffer<float>& audio)
    {
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (audio.getSample (0, i) != 0.0f)
                return i;

        return -1;
    }
}

TEST (ProcessorFrame, FixedAnswersToTheFramework)
{
    // Constructed without prepareToPlay, so the sample rate and channel counts checked here are
    // the ones the constructor leaves.
    KorvaneAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Tarnwick");
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 30.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    // A lower bound, so presets can be added without touching the test, while index 0 must stay
    // "Default".
    EXPECT_GE (processor.getNumPrograms(), 66);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Default");
    EXPECT_DOUBLE_EQ (processor.currentSampleRate, 44100.0);
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
}

TEST (ProcessorFrame, AcceptsMonoAndStereoOutputOnly)
{
    KorvaneAudioProcessor processor;

    struct Case { juce::AudioChannelSet set; bool accepted; };
    const Case cases[] {
        { juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::createLCR(), false },
        { juce::AudioChannelSet::quadraphonic(), false },
        { juce::AudioChannelSet::disabled(), false },
    };

    for (const auto& c : cases)
    {
        // The framework compares the number of buses before it asks the processor about channel
        // sets, so the layout holds one output bus and no input bus.
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.set);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted) << c.set.getDescription();
    }
}

TEST (ProcessorFrame, MidiBufferIsEmptyAfterEveryBlock)
{
    auto processor = test::makeProcessor();
    test::setParameter (*processor, "sequencerRun", 1.0f);
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 10);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 20);
    processor->processBlock (audio, midi);
    // With the sequencer running, neither the host's events nor notes of its own may be left for
    // the host to pass on.
    EXPECT_TRUE (midi.isEmpty());
}

TEST (ProcessorFrame, EventsReachTheVoicesAtTheirSamplePosition)
{
    // Rendering is split at each event, so a note is silent up to its own sample. The
    // voice's ladder filter answers one sample late, so sound appears on the next one.
    for (int position : { 0, 1, 100, 510 })
    {
        auto processor = test::makeProcessor();
        juce::AudioBuffer<float> audio (2, 512);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), position);
        processor->processBlock (audio, midi);
        EXPECT_EQ (firstNonSilentSample (audio), position + 1);
    }
}

TEST (ProcessorFrame, TwoEventsAtOnePositionAreHandledTogether)
{
    auto processor = test::makeProcessor();
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 100);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 1.0f), 100);
    processor->processBlock (audio, midi);

    EXPECT_EQ (firstNonSilentSample (audio), 101);
    EXPECT_EQ (processor->voiceBank.getVoices()[0].note, 60);
    EXPECT_EQ (processor->voiceBank.getVoices()[1].note, 64);
    // Notes 60 and 64 fall in different words of the held-note set, so each word must equal
    // exactly one bit.
    EXPECT_EQ (processor->heldNotes[0].load(), noteBit (60));
    EXPECT_EQ (processor->heldNotes[1].load(), noteBit (64));
}

TEST (ProcessorFrame, AnEventBeyondTheBlockIsHandledAfterTheWholeBlock)
{
    auto processor = test::makeProcessor();
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), 600);
    processor->processBlock (audio, midi);

    EXPECT_EQ (firstNonSilentSample (audio), -1);
    EXPECT_TRUE (processor->voiceBank.getVoices()[0].active);
    EXPECT_EQ (processor->voiceBank.getVoices()[0].note, 60);

    midi.clear();
    processor->processBlock (audio, midi);
    // The late note started once the first block was done, so it sounds from the top of this one:
    // at sample 1, not at 600 - 512 + 1 = 89.
    EXPECT_EQ (firstNonSilentSample (audio), 1);
}

// Tells the lock stored in the pattern, which must survive, from the lock in force while a step
// plays, which must not.
TEST (ProcessorFrame, PrepareResetsClockAndLocksButKeepsThePattern)
{
    auto processor = test::makeProcessor();
    processor->setStepLock (0, Slot::cutoff, 300.0f);
    test::setParameter (*processor, "sequencerRun", 1.0f);
    test::render (*processor, 1024, 256);
    EXPECT_EQ (processor->getPlayingStep(), 0);
    EXPECT_FLOAT_EQ (processor->sequencer.activeLocks()[Slot::cutoff], 300.0f);

    processor->prepareToPlay (44100.0, 128);
    EXPECT_EQ (processor->getPlayingStep(), -1);
    // NaN marks a slot with no lock in force. It equals nothing, itself included, so it needs
    // isnan.
    EXPECT_TRUE (std::isnan (processor->sequencer.activeLocks()[Slot::cutoff]));
    EXPECT_DOUBLE_EQ (processor->currentSampleRate, 44100.0);
    EXPECT_TRUE (processor->isStepActive (0));
    EXPECT_FLOAT_EQ (processor->getStepLock (0, Slot::cutoff), 300.0f);

    for (const auto& voice : processor->voiceBank.getVoices())
    {
        EXPECT_FALSE (voice.active);
        // 65.406 Hz is MIDI note 36: 440 * 2^((36 - 69) / 12). Every voice's smoothed frequency
        // must rest there after a prepare.
        EXPECT_NEAR (voice.frequency.getCurrentValue(), 65.406, 1e-3);
    }
}

TEST (ProcessorFrame, OnceEveryTailHasEndedTheOutputIsExactlyZero)
{
    // A loud chord on the default patch, all three sends fed, then silence: the tails end
    // within seconds and every block after that is exact zeros, and stays so.
    auto processor = test::makeProcessor (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;

    for (int n = 0; n < 8; ++n)
        midi.addEvent (juce::MidiMessage::noteOn (1, 48 + 3 * n, 1.0f), 0);

    for (int block = 0; block < 47; ++block)  // half a second
    {
        processor->processBlock (audio, midi);
        midi.clear();
    }

    for (int n = 0; n < 8; ++n)
        midi.addEvent (juce::MidiMessage::noteOff (1, 48 + 3 * n), 0);

    int blocksUntilZero = -1;

    // 94 blocks of 512 frames last about one second at 48 kHz, so the search gives up after 40
    // seconds, twice the limit checked below. A slow ending is thus told from none.
    for (int block = 0; block < 94 * 40 && blocksUntilZero < 0; ++block)
    {
        processor->processBlock (audio, midi);
        midi.clear();

        if (block == 10)
            ASSERT_GT (audio.getMagnitude (0, 512), 1.0e-3f);  // the tails do sound

        // The magnitude is the peak over both channels, so zero here means every sample of the
        // block is zero.
        if (audio.getMagnitude (0, 512) == 0.0f)
            blocksUntilZero = block;
    }

    ASSERT_GE (blocksUntilZero, 0) << "the tails never ended";
    EXPECT_LT (blocksUntilZero, 94 * 20);

    // One zero block could be a mere gap between echoes, so about four more seconds must be zero
    // too.
    for (int block = 0; block < 94 * 4; ++block)
    {
        processor->processBlock (audio, midi);
        ASSERT_EQ (audio.getMagnitude (0, 512), 0.0f) << block;
    }
}

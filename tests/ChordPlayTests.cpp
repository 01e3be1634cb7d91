// The chord tools as a listener hears them: a strummed chord's notes start one strum apart,
// a held chord sounds through its span from one onset, arpeggiated ratchets play the chord's
// notes in order at their hits, and a transposition moves the pitch; the latch turns a key
// into a transposition.
#include "processor/PluginProcessor.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace tarnwick;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int stepFrames = 6000;    // 120 BPM

    // Plain sines (see makeSineProcessor), and the pattern at 120 BPM.
    std::unique_ptr<KorvaneAudioProcessor> sineProcessor()
    {
        auto processor = test::makeSineProcessor (rate, 512);

        for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
                 { "sequencerBpm", 120.0f }, { "sequencerGate", 0.5f }, { "sequencerLength", 16.0f } })
            test::setParameter (*processor, id, value);

        return processor;
    }

    void setChord (KorvaneAudioProcessor& processor, int step, std::initializer_list<int> notes, const TrigFields& fields = {})
    {
        ChordBits chord {};

        for (const auto note : notes)
            chord[(size_t) (note >> 6)] |= noteBit (note);

        processor.setStepChord (step, chord);
        processor.setStepTrig (step, fields);
        processor.setStepActive (step, true);
    }

    // Half a second for the parameters' smoothing to settle, then the sequencer from its start.
    juce::AudioBuffer<float> play (KorvaneAudioProcessor& processor, int frames, const std::vector<test::TimedMidi>& events = {})
    {
        test::render (processor, 24000, 256);
        test::setParameter (processor, "sequencerRun", 1.0f);
        return test::render (processor, frames, 256, events).audio;
    }

    double frequencyOf (int note)    { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

    // Where a partial at `frequency` starts, in frames: where a Hann window centred on it holds
    // half the level the partial has at `steadyAt`. Neighbours a few semitones away leak in
    // at a few per cent.
    double halfLevelTime (const juce::AudioBuffer<float>& audio, double frequency, int steadyAt)
    {
        constexpr int window = 960, hop = 12;
        const auto* x = audio.getReadPointer (0);
        const auto level = [&] (int start)
        {
            double re = 0.0, im = 0.0;

            for (int i = 0; i < window; ++i)
            {
                const auto w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (window - 1));
                const auto phase = juce::MathConstants<double>::twoPi * frequency * (start + i) / rate;
                re += w * x[start + i] * std::cos (phase);
                im += w * x[start + i] * std::sin (phase);
            }

            return std::hypot (re, im);
        };

        const auto steady = level (steadyAt);
        auto previous = 0.0;

        for (int start = 0; start + window < audio.getNumSamples(); start += hop)
        {
            const auto now = level (start);

            if (now >= 0.5 * steady)
                return start - hop + hop * (0.5 * steady - previous) / (now - previous) + window / 2.0;

            previous = now;
        }

        return -1.0;
    }
}

TEST (ChordPlay, AStrummedChordsNotesStartOneStrumApart)
{
    for (const auto& [order, expected] : { std::pair { StrumOrder::up, std::array<int, 3> { 0, 1, 2 } },
                                           std::pair { StrumOrder::down, std::array<int, 3> { 2, 1, 0 } } })
    {
        auto processor = sineProcessor();
        TrigFields fields;
        fields.strum = 30.0f;
        fields.strumOrder = order;
        setChord (*processor, 1, { 84, 88, 91 }, fields);    // after a step of silence, to measure the first note's start too
        test::setParameter (*processor, "sequencerGate", 0.9f);

        const auto audio = play (*processor, stepFrames + 9000);
        const std::array<int, 3> notes { 84, 88, 91 };
        std::array<double, 3> starts {};

        for (size_t i = 0; i < notes.size(); ++i)
            starts[i] = halfLevelTime (audio, frequencyOf (notes[i]), stepFrames + 3600);

        // Each note 30 ms (1440 frames) after the one before it in the strum's order, within 1 ms.
        const auto first = starts[(size_t) expected[0]];

        for (size_t k = 1; k < 3; ++k)
            EXPECT_NEAR ((starts[(size_t) expected[k]] - first) / rate * 1000.0, 30.0 * (double) k, 1.0)
                << "order " << (int) order << ", note " << notes[(size_t) expected[k]];

        std::cout << "[ strum " << (order == StrumOrder::up ? "up" : "down") << " ] notes start "
                  << juce::String ((starts[(size_t) expected[1]] - first) / rate * 1000.0, 2) << " and "
                  << juce::String ((starts[(size_t) expected[2]] - first) / rate * 1000.0, 2) << " ms after the first\n";
    }
}

TEST (ChordPlay, AHeldChordStartsOnceAndSoundsThroughItsSpan)
{
    auto processor = sineProcessor();
    TrigFields held;
    held.span = 4;
    setChord (*processor, 0, { 57, 64 }, held);

    const auto audio = play (*processor, stepFrames * 5);

    // Sound in every quarter of the four steps but the last half step, where the gate ends it
    // (3.5 steps at gate 0.5), and (near) silence after.
    for (int quarter = 0; quarter < 14; ++quarter)
        EXPECT_GT (test::rms (audio, 0, quarter * stepFrames / 4 + 200, stepFrames / 4 - 400), 0.02) << "quarter " << quarter;

    EXPECT_LT (test::rms (audio, 0, 4 * stepFrames - 1500, 1400), 0.005);    // 30 dB below, what the output stage's tail leaves

    // One onset: the level never dips between steps the way a re-struck chord's release does.
    double lowest = 1.0;

    for (int start = 400; start < 3 * stepFrames + 2000; start += 200)
        lowest = std::min (lowest, test::rms (audio, 0, start, 200));

    EXPECT_GT (lowest, 0.02);
    std::cout << "[ span 4 ] lowest RMS in 4 ms windows through 3.5 steps " << juce::String (lowest, 3)
              << ", after the end " << juce::String (test::rms (audio, 0, 4 * stepFrames - 1500, 1400), 5) << "\n";
}

TEST (ChordPlay, UpRatchetsPlayTheChordLowToHighOneNoteAHit)
{
    auto processor = sineProcessor();
    TrigFields fields;
    fields.ratchets = 3;
    fields.ratchetMode = RatchetMode::up;
    setChord (*processor, 0, { 67, 60, 64 }, fields);

    const auto audio = play (*processor, stepFrames);
    const auto hit = stepFrames / 3;

    for (const auto& [index, note] : { std::pair { 0, 60 }, std::pair { 1, 64 }, std::pair { 2, 67 } })
    {
        // The hit sounds from its place, for its share of the gate (1000 frames), and not before.
        EXPECT_NEAR (test::zeroCrossingFrequency (audio, index * hit + 50, 900, rate), frequencyOf (note), 1.0) << "hit " << index;
        if (index > 0)
            EXPECT_LT (test::rms (audio, 0, index * hit - 900, 800), 0.005) << "hit " << index;

        std::cout << "[ ratchets UP ] hit " << index << " at frame " << index * hit << ": "
                  << juce::String (test::zeroCrossingFrequency (audio, index * hit + 50, 900, rate), 2) << " Hz (note " << note << ")\n";
    }
}

TEST (ChordPlay, TransposeRaisesEveryStepAndTheLatchSetsItFromAKey)
{
    const auto pitchAt = [] (const juce::AudioBuffer<float>& audio, int step)
    {
        return 12.0 * std::log2 (test::zeroCrossingFrequency (audio, step * stepFrames + 200, 2000, rate) / frequencyOf (57));
    };

    {
        auto processor = sineProcessor();
        setChord (*processor, 0, { 57 });
        setChord (*processor, 1, { 57 });
        test::setParameter (*processor, "sequencerTranspose", 7.0f);
        const auto audio = play (*processor, stepFrames * 2);
        EXPECT_NEAR (pitchAt (audio, 0), 7.0, 0.02);
        EXPECT_NEAR (pitchAt (audio, 1), 7.0, 0.02);
    }

    // Under the latch a key from the host moves the pattern from the next step on and is not
    // heard; the parameter takes the value over on the message thread.
    auto processor = sineProcessor();

    for (int step = 0; step < 4; ++step)
        setChord (*processor, step, { 57 });

    processor->transposeLatch.store (true);
    const auto audio = play (*processor, stepFrames * 4, { { 3000, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100) },
                                                            { 3300, juce::MidiMessage::noteOff (1, 62) } });
    EXPECT_NEAR (pitchAt (audio, 0), 0.0, 0.02);
    EXPECT_NEAR (pitchAt (audio, 1), 2.0, 0.02);
    EXPECT_NEAR (pitchAt (audio, 3), 2.0, 0.02);
    EXPECT_LT (test::rms (audio, 0, 3100, 2800), 0.005) << "the key itself is silent between the steps";

    processor->transposeFollower.timerCallback();
    EXPECT_EQ (processor->parameters.getRawParameterValue ("sequencerTranspose")->load(), 2.0f);

    // Stopped, the latch lets keys play again.
    test::setParameter (*processor, "sequencerRun", 0.0f);
    processor->clearSequence();
    const auto played = test::render (*processor, 9600, 256, { { 0, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100) } }).audio;
    EXPECT_NEAR (test::zeroCrossingFrequency (played, 2400, 4800, rate), frequencyOf (62), 0.5);
}

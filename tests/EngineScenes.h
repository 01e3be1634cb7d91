#pragma once

// Short, fixed pieces of playing for comparing one build of the engine with another.
// A scene touches the processor only as a host or the editor would (parameters, pattern
// edits, a sample file, prepareToPlay and processBlock), so it keeps working while the
// engine's insides change.

#include "RenderHelpers.h"
#include "TestFiles.h"

#include <ostream>
#include <string>
#include <vector>

namespace tarnwick::test
{
    struct EngineScene
    {
        struct Note
        {
            int note;
            int on, off;  // sample positions; an off at or past the end is never sent
        };

        const char* name = "";  // also the reference file's name
        double sampleRate = 48000.0;
        int blockSize = 512;
        int numSamples = 0;
        std::vector<std::pair<const char*, float>> patch {};  // real values over the default patch
        std::vector<Note> notes {};

        // Note-on positions (or sequencer steps) the output is silent before, so that where
        // the sound starts can be compared to the sample.
        std::vector<int> startsFromSilence {};

        void (*setUp) (KorvaneAudioProcessor&) = nullptr;  // pattern edits, a sample
    };

    inline void PrintTo (const EngineScene& scene, std::ostream* os)  { *os << scene.name; }

    inline int lockSlot (const char* parameterId)
    {
        for (int slot = 0; slot < numLockSlots; ++slot)
            if (juce::String (lockParameterIds[(size_t) slot]) == parameterId)
                return slot;

        jassertfalse;
        return -1;
    }

    // A loop of exactly 100 periods at 44100 / 168 = 262.5 Hz, near the sample's own pitch
    // of middle C: twenty harmonics falling as 1/k, a tremolo over the whole loop, and the
    // phases different in each channel so that the import's mix to mono has work to do.
    inline juce::AudioBuffer<float> harmonicLoop()
    {
        constexpr int period = 168, length = 100 * period;
        juce::AudioBuffer<float> audio (2, length);
        double peak = 0.0;
        std::vector<double> x ((size_t) length);

        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < length; ++i)
            {
                const auto cycles = (double) i / period;
                double sum = 0.0;

                for (int k = 1; k <= 20; ++k)
                    sum += std::sin (juce::MathConstants<double>::twoPi * k * cycles + 0.7 * k * c) / k;

                x[(size_t) i] = sum * (1.0 + 0.3 * std::sin (juce::MathConstants<double>::twoPi * i / length));
                peak = std::max (peak, std::abs (x[(size_t) i]));
            }

            for (int i = 0; i < length; ++i)
                audio.setSample (c, i, (float) x[(size_t) i]);
        }

        audio.applyGain ((float) (0.9 / peak));
        return audio;
    }

    inline void loadHarmonicSample (KorvaneAudioProcessor& processor)
    {
        TempFolder temp;
        [[maybe_unused]] const auto loaded = processor.loadSample (writeAudioFile (temp / "harmonic.wav", harmonicLoop(), 44100.0));
        jassert (loaded);
    }

    // Locks on cutoff and the three sends, on sounding steps and on a silent one; two more
    // steps with notes, one a chord.
    inline void lockPattern (KorvaneAudioProcessor& processor)
    {
        processor.setStepActive (6, true);
        processor.setStepSingleNote (6, 48);
        processor.setStepNote (6, 55, true);
        processor.setStepActive (14, true);
        processor.setStepSingleNote (14, 41);

        const struct { int step; const char* id; float value; } locks[] {
            { 0, "cutoff", 2400.0f },
            { 2, "cutoff", 5000.0f },
            { 4, "reverbMix", 0.7f },
            { 6, "delaySend", 0.8f },    { 6, "cutoff", 300.0f },
            { 10, "chorusSend", 0.9f },
            { 12, "reverbMix", 0.0f },   { 12, "delaySend", 0.0f }, { 12, "chorusSend", 0.0f }, { 12, "cutoff", 9000.0f },
        };

        for (const auto& lock : locks)
            processor.setStepLock (lock.step, lockSlot (lock.id), lock.value);
    }

    // The LFOs and the matrix: a slow sine on the cutoff, a retriggered sample-and-hold at
    // the sixteenth on oscillator 2's pitch, per-note random on the mix, the amp envelope on
    // the drive, velocity on the amp; one step locks the cutoff's amount, another the rate.
    inline void modulationPattern (KorvaneAudioProcessor& processor)
    {
        const struct { const char* id; float value; } values[] {
            { "lfo1Rate", 3.0f }, { "lfo2Shape", 5.0f }, { "lfo2Sync", 5.0f }, { "lfo2Mode", 1.0f }, { "lfo1Delay", 50.0f }, { "lfo1Fade", 200.0f },
            { "mod1Source", 1.0f }, { "mod1Destination", 6.0f }, { "mod1Amount", 0.3f },
            { "mod2Source", 2.0f }, { "mod2Destination", 3.0f }, { "mod2Amount", 0.05f },
            { "mod3Source", 10.0f }, { "mod3Destination", 4.0f }, { "mod3Amount", 0.3f },
            { "mod4Source", 4.0f }, { "mod4Destination", 8.0f }, { "mod4Amount", -0.25f },
            { "mod5Source", 5.0f }, { "mod5Destination", 9.0f }, { "mod5Amount", 0.4f }, { "mod5Via", 1.0f },
        };

        for (const auto& v : values)
            setParameter (processor, v.id, v.value);

        processor.setStepActive (6, true);
        processor.setStepSingleNote (6, 48);
        processor.setStepNote (6, 55, true);
        processor.setStepLock (4, lockSlot ("mod1Amount"), 0.9f);
        processor.setStepLock (8, lockSlot ("lfo1Rate"), 11.0f);
    }

    // Eight notes (48 + 3n) held for half a second, then 0.4 s of release and tail.
    inline EngineScene heldChord (const char* name, int wave, void (*setUp) (KorvaneAudioProcessor&) = nullptr)
    {
        EngineScene scene { .name = name, .numSamples = 43200, .patch = { { "osc1Wave", (float) wave }, { "osc2Wave", (float) wave } },
                            .startsFromSilence = { 0 }, .setUp = setUp };

        for (int n = 0; n < 8; ++n)
            scene.notes.push_back ({ 48 + 3 * n, 0, 24000 });

        return scene;
    }

    // Notes on and off at odd positions, some on the same sample, some overlapping.
    inline EngineScene oddOffsets (const char* name, int blockSize)
    {
        return { .name = name, .blockSize = blockSize, .numSamples = 36000,
                 .notes = { { 60, 1, 4097 }, { 64, 333, 20011 }, { 67, 9001, 24577 }, { 55, 15873, 27777 }, { 72, 20011, 29989 } },
                 .startsFromSilence = { 1 } };
    }

    // Four notes held for half a second, then 0.4 s of release and tail.
    inline EngineScene atRate (const char* name, double rate)
    {
        const auto half = (int) (rate * 0.5);
        return { .name = name, .sampleRate = rate, .numSamples = (int) (rate * 0.9),
                 .notes = { { 45, 0, half }, { 52, 0, half }, { 57, 0, half }, { 64, 0, half } },
                 .startsFromSilence = { 0 } };
    }

    inline const std::vector<EngineScene>& engineScenes()
    {
        static const std::vector<EngineScene> scenes {
            // The default pattern, two bars at the default 120 BPM: 32 steps of 6000 samples.
            { .name = "defaultPattern", .numSamples = 192000, .patch = { { "sequencerRun", 1.0f } }, .startsFromSilence = { 0 } },

            heldChord ("heldSaw", 0),
            heldChord ("heldSquare", 1),
            heldChord ("heldTriangle", 2),
            heldChord ("heldSine", 3),
            heldChord ("heldSample", 4, loadHarmonicSample),

            // A poly engine glides on a voice that is still sounding: eight overlapping notes
            // take every voice, and each later one steals the oldest and slides from its pitch.
            { .name = "glide", .numSamples = 43200, .patch = { { "glide", 150.0f } },
              .notes = { { 48, 0, 33600 }, { 51, 1201, 33600 }, { 55, 2402, 33600 }, { 58, 3603, 33600 },
                         { 62, 4804, 33600 }, { 65, 6005, 33600 }, { 69, 7206, 33600 }, { 72, 8407, 33600 },
                         { 79, 12007, 33600 }, { 43, 16001, 33600 }, { 67, 20011, 33600 }, { 84, 24001, 33600 } },
              .startsFromSilence = { 0 } },

            { .name = "resonanceDrive", .numSamples = 43200, .patch = { { "resonance", 0.8f }, { "drive", 18.0f } },
              .notes = { { 36, 0, 24000 }, { 43, 9600, 24000 }, { 55, 14400, 28800 } },
              .startsFromSilence = { 0 } },

            // One bar at 240 BPM (16 steps of 3000 samples) with locks.
            { .name = "parameterLocks", .numSamples = 48000, .patch = { { "sequencerRun", 1.0f }, { "sequencerBpm", 240.0f } },
              .startsFromSilence = { 0 }, .setUp = lockPattern },

            oddOffsets ("block1", 1),
            oddOffsets ("block64", 64),
            oddOffsets ("block512", 512),
            oddOffsets ("block4096", 4096),

            // No sends and a short release, so that every note starts after the last has died away.
            { .name = "dryGaps", .numSamples = 48000,
              .patch = { { "reverbMix", 0.0f }, { "delaySend", 0.0f }, { "chorusSend", 0.0f }, { "release", 30.0f } },
              .notes = { { 60, 1, 4097 }, { 64, 12345, 16411 }, { 67, 12345, 16411 }, { 52, 25111, 29999 }, { 72, 37777, 41234 } },
              .startsFromSilence = { 1, 12345, 25111, 37777 } },

            atRate ("rate44100", 44100.0),
            atRate ("rate96000", 96000.0),

            // The high-quality oscillators: a bright chord up to the top of the keyboard with
            // the drive up and a glide, and the sample read with its windowed sinc.
            { .name = "hqChord", .numSamples = 43200,
              .patch = { { "oscQuality", 1.0f }, { "drive", 12.0f }, { "cutoff", 9000.0f }, { "glide", 80.0f }, { "sub", 0.6f } },
              .notes = { { 60, 0, 24000 }, { 67, 0, 24000 }, { 72, 2401, 24000 }, { 76, 4801, 26000 }, { 84, 9601, 26000 },
                         { 91, 12001, 28000 }, { 96, 14401, 28000 }, { 103, 16001, 28000 }, { 79, 20001, 30000 } },
              .startsFromSilence = { 0 } },
            heldChord ("hqSample", 4, [] (KorvaneAudioProcessor& processor)
            {
                loadHarmonicSample (processor);
                setParameter (processor, "oscQuality", 1.0f);
            }),

            // The default pattern, one bar at 120 BPM, with modulation everywhere.
            { .name = "modulation", .numSamples = 96000, .patch = { { "sequencerRun", 1.0f } },
              .startsFromSilence = { 0 }, .setUp = modulationPattern },
        };

        return scenes;
    }

    // Sets the scene up as a host would (state first, then prepareToPlay) and renders it.
    inline juce::AudioBuffer<float> renderScene (const EngineScene& scene)
    {
        auto processor = std::make_unique<KorvaneAudioProcessor>();

        for (const auto& [id, value] : scene.patch)
            setParameter (*processor, id, value);

        if (scene.setUp != nullptr)
            scene.setUp (*processor);

        processor->setRateAndBufferSizeDetails (scene.sampleRate, scene.blockSize);
        processor->prepareToPlay (scene.sampleRate, scene.blockSize);

        std::vector<TimedMidi> events;

        for (const auto& n : scene.notes)
        {
            events.push_back ({ n.on, juce::MidiMessage::noteOn (1, n.note, (juce::uint8) 100) });

            if (n.off < scene.numSamples)
                events.push_back ({ n.off, juce::MidiMessage::noteOff (1, n.note) });
        }

        return render (*processor, scene.numSamples, scene.blockSize, events).audio;
    }
}

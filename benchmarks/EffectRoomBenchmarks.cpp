// The send effects and the master stage alone, stereo 512-sample blocks at 48 kHz, with
// the default settings. Each scene times one `timedBlock…` function, kept out of line so
// that a profiler can count just it:
//   valgrind --tool=callgrind --toggle-collect='*timedBlock*' TarnwickBenchmarks --benchmark_filter=EffectRooms
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    // A voice sum stand-in: noise at about -12 dBFS.
    void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, (random.nextFloat() - 0.5f) * 0.5f);
    }

    struct Rooms
    {
        tarnwick::SendEffects sends;
        tarnwick::MasterStage master;
        tarnwick::SendSettings sendSettings;
        tarnwick::MasterSettings masterSettings;

        Rooms()
        {
            sends.prepare (sampleRate, blockSize, 2);
            master.prepare (sampleRate, blockSize, 2);
        }
    };

    [[gnu::noinline]] void timedBlockRooms (Rooms& rooms, juce::AudioBuffer<float>& audio, bool silent)
    {
        auto* const* channels = audio.getArrayOfWritePointers();
        const auto sendsSilent = rooms.sends.process (channels, 2, blockSize, rooms.sendSettings, silent);
        rooms.master.process (channels, 2, blockSize, rooms.masterSettings, sendsSilent);
        benchmark::DoNotOptimize (channels[0]);
    }

    [[gnu::noinline]] void timedBlockProcessor (KorvaneAudioProcessor& processor, juce::AudioBuffer<float>& audio)
    {
        processor.processSendEffects (audio);
        processor.applyMasterStage (audio);
        benchmark::DoNotOptimize (audio.getReadPointer (0));
    }

    // Noise for a second, then, for the silent scene, a minute of silence so that every
    // tail has ended before the timing starts.
    template <typename Render>
    void warmUp (juce::AudioBuffer<float>& audio, juce::Random& random, bool silent, Render&& render)
    {
        for (int i = 0; i < (int) (sampleRate / blockSize); ++i)
        {
            fillNoise (audio, random);
            render (false);
        }

        if (silent)
        {
            for (int i = 0; i < (int) (60.0 * sampleRate / blockSize); ++i)
            {
                audio.clear();
                render (true);
            }
        }
    }

    void roomsScene (benchmark::State& state, bool silent)
    {
        Rooms rooms;
        juce::AudioBuffer<float> audio (2, blockSize);
        juce::Random random (1);
        warmUp (audio, random, silent, [&] (bool s)
        {
            auto* const* channels = audio.getArrayOfWritePointers();
            rooms.master.process (channels, 2, blockSize, rooms.masterSettings,
                                  rooms.sends.process (channels, 2, blockSize, rooms.sendSettings, s));
        });

        for (auto _ : state)
        {
            if (silent)
                audio.clear();
            else
                fillNoise (audio, random);

            timedBlockRooms (rooms, audio, silent);
        }
    }

    void processorScene (benchmark::State& state, bool silent)
    {
        juce::ScopedJuceInitialiser_GUI framework;
        KorvaneAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        juce::AudioBuffer<float> audio (2, blockSize);
        juce::Random random (1);
        juce::ScopedNoDenormals noDenormals;
        warmUp (audio, random, silent, [&] (bool)
        {
            processor.processSendEffects (audio);
            processor.applyMasterStage (audio);
        });

        for (auto _ : state)
        {
            if (silent)
                audio.clear();
            else
                fillNoise (audio, random);

            timedBlockProcessor (processor, audio);
        }
    }
}

// The rooms alone, told by the caller whether the input is silent.
static void EffectRoomsNoisyInput (benchmark::State& s)                { juce::ScopedNoDenormals d; roomsScene (s, false); }
static void EffectRoomsSilentAfterTails (benchmark::State& s)          { juce::ScopedNoDenormals d; roomsScene (s, true); }

// The same through the processor's own entry points, which find out about silence themselves.
static void EffectRoomsViaProcessorNoisyInput (benchmark::State& s)         { processorScene (s, false); }
static void EffectRoomsViaProcessorSilentAfterTails (benchmark::State& s)   { processorScene (s, true); }

BENCHMARK (EffectRoomsNoisyInput);
BENCHMARK (EffectRoomsSilentAfterTails);
BENCHMARK (EffectRoomsViaProcessorNoisyInput);
BENCHMARK (EffectRoomsViaProcessorSilentAfterTails);

// Whole processBlock at 48 kHz, stereo. "rt_factor" is audio seconds rendered per CPU second.
#include "engine/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

namespace
{
    constexpr double sampleRate = 48000.0;

    void setParameter (KorvaneAudioProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    enum class Scene { idle, heldNotes, sequencer, sampleNotes };

    void runScene (benchmark::State& state, Scene scene, int blockSize)
    {
        juce::ScopedJuceInitialiser_GUI framework;
        KorvaneAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> audio (2, blockSize);
        juce::MidiBuffer midi;

        if (scene == Scene::sampleNotes)
        {
            const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tarnwick-bench.wav");
            juce::AudioBuffer<float> loop (1, 44100);
            for (int i = 0; i < loop.getNumSamples(); ++i)
                loop.setSample (0, i, std::sin ((float) i * 0.03f));
            juce::WavAudioFormat wav;
            file.deleteFile();
            {
                std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 24, {}, 0));
                writer->writeFromAudioSampleBuffer (loop, 0, loop.getNumSamples());
            }
            processor.loadSample (file);
            setParameter (processor, "osc1Wave", 4);
            setParameter (processor, "osc2Wave", 4);
            file.deleteFile();
        }

        if (scene == Scene::sequencer)
        {
            setParameter (processor, "sequencerRun", 1);
            processor.setStepLock (4, 6, 2400.0f);
            processor.setStepLock (8, 21, 3000.0f);
            processor.setStepLock (12, 27, 140.0f);
        }

        if (scene == Scene::heldNotes || scene == Scene::sampleNotes)
            for (int n = 0; n < 8; ++n)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + n * 3, 1.0f), 0);

        processor.processBlock (audio, midi);

        for (auto _ : state)
        {
            midi.clear();
            processor.processBlock (audio, midi);
            benchmark::DoNotOptimize (audio.getReadPointer (0));
        }

        state.counters["rt_factor"] = benchmark::Counter ((double) blockSize / sampleRate * (double) state.iterations(),
                                                          benchmark::Counter::kIsRate);
    }
}

static void Idle (benchmark::State& s)                 { runScene (s, Scene::idle, 512); }
static void EightHeldNotes (benchmark::State& s)       { runScene (s, Scene::heldNotes, 512); }
static void PatternWithLocks (benchmark::State& s)     { runScene (s, Scene::sequencer, 512); }
static void EightSampleNotes (benchmark::State& s)     { runScene (s, Scene::sampleNotes, 512); }
static void EightHeldNotesBlock32 (benchmark::State& s){ runScene (s, Scene::heldNotes, 32); }

BENCHMARK (Idle);
BENCHMARK (EightHeldNotes);
BENCHMARK (PatternWithLocks);
BENCHMARK (EightSampleNotes);
BENCHMARK (EightHeldNotesBlock32);

BENCHMARK_MAIN();

// Whole processBlock at 48 kHz, stereo. "rt_factor" is audio seconds rendered per CPU second.
#include "RenderHelpers.h"
#include "TestFiles.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <utility>
#include <juce_events/juce_events.h>

namespace
{
    // Seconds are turned into block counts and blocks into audio seconds with this one constant,
    // so the processor must be prepared at the same rate or rt_factor would be wrong.
    constexpr double sampleRate = 48000.0;

    using tarnwick::test::setParameter;

    // The timed call, kept out of line so that a profiler can count just this part
    // (valgrind --tool=callgrind --toggle-collect='*timedBlock*').
    [[gnu::noinline]] void timedBlock (KorvaneAudioProcessor& processor, juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
    {
        // Clearing comes before the call because an event still in the buffer would be played
        // again in each timed block.
        midi.clear();
        processor.processBlock (audio, midi);
        // Marks the output as used, so the compiler cannot drop work whose result nobody reads.
        benchmark::DoNotOptimize (audio.getReadPointer (0));
    }

    enum class Scene { idle, heldNotes, sequencer, sampleNotes, silenceAfterChord, ratchetsAndConditions };

    // `modulated`: both LFOs running (one free, one retriggered) into four slots of the
    // matrix: the cutoff, the pitch, the amp and the oscillator mix.
    void runScene (benchmark::State& state, Scene scene, int blockSize, bool highQuality = false, bool modulated = false, bool tuned = false)
    {
        // Declared first so that it is destroyed last: JUCE's message manager then exists for the
        // processor's whole life.
        juce::ScopedJuceInitialiser_GUI framework;
        KorvaneAudioProcessor processor;
        // Rate and block size are set before prepareToPlay, and the buffer rendered below must
        // have this same block size.
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        // Nineteen equal tones, every key mapped.
        if (tuned)
        {
            // Laid out like a Scala file: a description line, the number of notes, then one pitch
            // a line. Values with a decimal point are cents, so step 1 is 1200 / 19 = 63.15789.
            juce::String scale = "19 equal\n19\n";

            // Stops at step 18, because the nineteenth pitch is the octave, appended below as the
            // ratio 2/1.
            for (int step = 1; step < 19; ++step)
                scale << juce::String (1200.0 * step / 19.0, 5) << "\n";

            processor.setTuning (tarnwick::readTuning ("19", scale + "2/1\n").contents);
        }

        juce::AudioBuffer<float> audio (2, blockSize);
        juce::MidiBuffer midi;

        if (highQuality)
            setParameter (processor, "oscQuality", 1);

        if (modulated)
        {
            using namespace tarnwick;
            setParameter (processor, "lfo1Rate", 0.7f);
            setParameter (processor, "lfo2Rate", 5.5f);
            setParameter (processor, "lfo2Mode", (float) LfoMode::retrigger);

            // The first entry is spelled out as std::tuple so that the list has a type; the other
            // three are converted to it. Each names a slot, counted from 1, and what that slot
            // connects.
            for (auto [slot, source, destination, amount] : { std::tuple { 1, ModSource::lfo1, ModDestination::cutoff, 0.3f },
                                                              { 2, ModSource::lfo2, ModDestination::pitch, 0.02f },
                                                              { 3, ModSource::lfo1, ModDestination::amp, 0.2f },
                                                              { 4, ModSource::lfo2, ModDestination::oscMix, 0.2f } })
            {
                setParameter (processor, modulationParameterId (slot, "Source"), (float) source);
                setParameter (processor, modulationParameterId (slot, "Destination"), (float) destination);
                setParameter (processor, modulationParameterId (slot, "Amount"), amount);
            }
        }

        // Renders whole blocks, rounded down: one second at 512 samples is 93 blocks (93.75), at
        // 32 samples 1500. It empties the MIDI buffer before each block, so events that must be
        // heard have to go through a direct processBlock call first.
        auto renderSeconds = [&] (double seconds)
        {
            for (int i = 0; i < (int) (seconds * sampleRate / blockSize); ++i)
            {
                midi.clear();
                processor.processBlock (audio, midi);
            }
        };

        if (scene == Scene::sampleNotes)
        {
            // The sample is written to a temporary file, loaded from there and the file deleted
            // before the first block is rendered.
            const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tarnwick-bench.wav");
            tarnwick::test::writeAudioFile (file, tarnwick::test::sineLoop (1, 44100, 0.03f), 44100.0);
            processor.loadSample (file);
            setParameter (processor, "osc1Wave", 4);
            setParameter (processor, "osc2Wave", 4);
            file.deleteFile();
        }

        if (scene == Scene::sequencer)
        {
            setParameter (processor, "sequencerRun", 1);
            // Three steps get one lock each, and each lock is on a different slot.
            processor.setStepLock (4, 6, 2400.0f);
            processor.setStepLock (8, 21, 3000.0f);
            processor.setStepLock (12, 27, 140.0f);
        }

        // Every step a chord with a condition of its own, 8 ratchets and an offset, swung.
        if (scene == Scene::ratchetsAndConditions)
        {
            using namespace tarnwick;
            setParameter (processor, "sequencerRun", 1);
            setParameter (processor, "sequencerSwing", 62.0f);
            // A fixed seed makes the probability condition fall the same way in every run, so that
            // runs do the same work.
            processor.sequencer.setSeed (99);
            // Four kinds of condition, dealt out by step % 4 below.
            const std::array<Condition, 4> conditions { { { ConditionKind::probability, 70 }, { ConditionKind::ratio, 1, 2 },
                                                          { ConditionKind::notPre }, { ConditionKind::notFirst } } };

            for (int step = 0; step < numSteps; ++step)
            {
                // 0x249249 has eight bits set, each three apart (0, 3, 6 ... 21), the same spacing
                // as the held chord. Shifted by 12 to 15 the top bit lands on 33 to 36, which is
                // why the constant is widened to 64 bits before the shift.
                processor.setStepChord (step, { (std::uint64_t) 0x249249 << (12 + step % 4), 0 });
                processor.setStepActive (step, true);
                // The offset cycles through -1, 0 and 1 over steps 0, 1 and 2, so neighbouring
                // steps never share one.
                processor.setStepTrig (step, { conditions[(size_t) step % 4], 8, (step % 3) - 1, 100 });
            }
        }

        // Eight notes a minor third apart, 48 to 69, all at the first sample of the block and at
        // full velocity.
        if (scene == Scene::heldNotes || scene == Scene::sampleNotes || scene == Scene::silenceAfterChord)
            for (int n = 0; n < 8; ++n)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + n * 3, 1.0f), 0);

        // Delivers the note-ons directly, since renderSeconds would clear them unheard. The other
        // scenes render an ordinary empty block here.
        processor.processBlock (audio, midi);

        if (scene == Scene::silenceAfterChord)
        {
            // A loud chord on the default patch (all three sends fed), released after a
            // second; the tails then decay for a minute and a half before the timed
            // silence, which must cost no more than Idle.
            renderSeconds (1.0);
            // Without this, the note-offs could be joined by events still in the buffer.
            midi.clear();

            for (int n = 0; n < 8; ++n)
                midi.addEvent (juce::MidiMessage::noteOff (1, 48 + n * 3), 0);

            processor.processBlock (audio, midi);
            renderSeconds (90.0);
        }

        // One second before timing, so that envelopes and glides have settled and held
        // notes are measured in their sustain.
        renderSeconds (1.0);

        // Only the loop body is timed. The library may call the whole function several times while
        // it looks for an iteration count, and all the preparation above is then done again on a
        // new processor.
        for (auto _ : state)
            timedBlock (processor, audio, midi);

        // The counter holds the audio seconds rendered, and kIsRate divides them by the measured
        // time. A 512-sample block is 10.67 ms, so 1000 blocks in 0.5 s give about 21.3.
        state.counters["rt_factor"] = benchmark::Counter ((double) blockSize / sampleRate * (double) state.iterations(),
                                                          benchmark::Counter::kIsRate);
    }
}

static void Idle (benchmark::State& s)                 { runScene (s, Scene::idle, 512); }
static void EightHeldNotes (benchmark::State& s)       { runScene (s, Scene::heldNotes, 512); }
static void PatternWithLocks (benchmark::State& s)     { runScene (s, Scene::sequencer, 512); }
static void EightSampleNotes (benchmark::State& s)     { runScene (s, Scene::sampleNotes, 512); }
// Each iteration renders a sixteenth of the audio of the 512-sample scenes, so compare it with
// them by rt_factor and not by time per iteration.
static void EightHeldNotesBlock32 (benchmark::State& s){ runScene (s, Scene::heldNotes, 32); }
static void SilenceAfterChord (benchmark::State& s)    { runScene (s, Scene::silenceAfterChord, 512); }
static void RatchetsAndConditions (benchmark::State& s){ runScene (s, Scene::ratchetsAndConditions, 512); }
static void EightHeldNotesHQ (benchmark::State& s)     { runScene (s, Scene::heldNotes, 512, true); }
static void PatternWithLocksHQ (benchmark::State& s)   { runScene (s, Scene::sequencer, 512, true); }
static void EightSampleNotesHQ (benchmark::State& s)   { runScene (s, Scene::sampleNotes, 512, true); }
static void EightHeldNotesModulated (benchmark::State& s)   { runScene (s, Scene::heldNotes, 512, false, true); }
static void EightHeldNotesModulatedHQ (benchmark::State& s) { runScene (s, Scene::heldNotes, 512, true, true); }
static void EightHeldNotesTuned (benchmark::State& s)  { runScene (s, Scene::heldNotes, 512, false, false, true); }
static void PatternWithLocksTuned (benchmark::State& s){ runScene (s, Scene::sequencer, 512, false, false, true); }

// Registers the scenes at run time, not with the BENCHMARK macro, so that the iteration count can
// still be fixed for each before the run starts.
int main (int argc, char** argv)
{
    // TARNWICK_BENCHMARK_BLOCKS=N times exactly N blocks of every scene, the same ones in
    // every build, instead of as many as the timing asks for: for counting instructions.
    const auto* fixed = std::getenv ("TARNWICK_BENCHMARK_BLOCKS");
    // atoll returns 0 for text that is not a number, so an unset, unreadable, zero or negative
    // value leaves the normal timing in force.
    const auto blocks = fixed != nullptr ? std::atoll (fixed) : 0;

    for (auto [name, scene] : { std::pair { "Idle", &Idle }, { "EightHeldNotes", &EightHeldNotes }, { "PatternWithLocks", &PatternWithLocks },
                                { "EightSampleNotes", &EightSampleNotes }, { "EightHeldNotesBlock32", &EightHeldNotesBlock32 },
                                { "SilenceAfterChord", &SilenceAfterChord }, { "RatchetsAndConditions", &RatchetsAndConditions },
                                { "EightHeldNotesHQ", &EightHeldNotesHQ }, { "PatternWithLocksHQ", &PatternWithLocksHQ },
                                { "EightSampleNotesHQ", &EightSampleNotesHQ }, { "EightHeldNotesModulated", &EightHeldNotesModulated },
                                { "EightHeldNotesModulatedHQ", &EightHeldNotesModulatedHQ },
                                { "EightHeldNotesTuned", &EightHeldNotesTuned }, { "PatternWithLocksTuned", &PatternWithLocksTuned } })
    {
        auto* registered = benchmark::RegisterBenchmark (name, scene);

        if (blocks > 0)
            registered->Iterations ((benchmark::IterationCount) blocks);
    }

    // Takes the library's own flags out of argv; whatever remains is reported as unrecognised and
    // ends the program with 1 before anything is timed.
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

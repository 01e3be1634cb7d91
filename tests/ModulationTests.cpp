#include "RenderHelpers.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using test::TimedMidi;

namespace
{
    constexpr double rate = 48000.0;

    juce::MidiMessage on (int note, int velocity = 100)     { return juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity); }
    juce::MidiMessage off (int note)                        { return juce::MidiMessage::noteOff (1, note); }
    juce::MidiMessage controller (int number, int value)    { return juce::MidiMessage::controllerEvent (1, number, value); }
    juce::MidiMessage bend (int value)                      { return juce::MidiMessage::pitchWheel (1, value); }

    void set (KorvaneAudioProcessor& processor, std::initializer_list<std::pair<juce::String, float>> values)
    {
        for (const auto& [id, value] : values)
            test::setParameter (processor, id, value);
    }

    // A held, plain patch: sine oscillators an octave apart would hide the filter, so saws
    // for the filter's tests and sines for pitch and level; no sends, no master filter.
    std::unique_ptr<KorvaneAudioProcessor> measuringProcessor (bool saws)
    {
        auto processor = test::makeProcessor (rate);
        set (*processor, { { "osc1Wave", saws ? 0.0f : 3.0f }, { "osc2Wave", saws ? 0.0f : 3.0f }, { "osc2Tune", 0 }, { "osc2Fine", 0 },
                           { "sub", 0 }, { "cutoff", saws ? 800.0f : 12000.0f }, { "filterEnvAmount", 0 }, { "resonance", 0 },
                           { "drive", 0 }, { "sustain", 1 }, { "attack", 1 }, { "reverbMix", 0 }, { "delaySend", 0 },
                           { "chorusSend", 0 }, { "masterCutoff", 20000 }, { "masterResonance", 0 }, { "output", -12 }, { "glide", 0 } });
        return processor;
    }

    void route (KorvaneAudioProcessor& processor, int slot, int source, int destination, float amount, int via = ModSource::none)
    {
        set (processor, { { modulationParameterId (slot, "Source"), (float) source },
                          { modulationParameterId (slot, "Destination"), (float) destination },
                          { modulationParameterId (slot, "Amount"), amount },
                          { modulationParameterId (slot, "Via"), (float) via } });
    }

    // The spectral centroid of 2048-sample Hann frames every `hop` samples, in hertz.
    std::vector<double> centroids (const juce::AudioBuffer<float>& audio, int start, int end, int hop)
    {
        constexpr int order = 11, size = 1 << order;
        juce::dsp::FFT fft (order);
        std::vector<float> frame (2 * size);
        std::vector<double> result;

        for (int at = start; at + size <= end; at += hop)
        {
            std::fill (frame.begin(), frame.end(), 0.0f);

            for (int i = 0; i < size; ++i)
                frame[(size_t) i] = audio.getSample (0, at + i) * (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / size));

            fft.performFrequencyOnlyForwardTransform (frame.data());
            double weighted = 0.0, total = 0.0;

            for (int bin = 1; bin < size / 2; ++bin)
            {
                weighted += bin * rate / size * frame[(size_t) bin];
                total += frame[(size_t) bin];
            }

            result.push_back (total > 0.0 ? weighted / total : 0.0);
        }

        return result;
    }

    // How often a series crosses its mean upwards, per second of series.
    double crossingRate (const std::vector<double>& series, double secondsPerPoint)
    {
        double mean = 0.0;

        for (auto v : series)
            mean += v / (double) series.size();

        int first = -1, last = -1, crossings = 0;

        for (size_t i = 1; i < series.size(); ++i)
        {
            if (series[i - 1] < mean && series[i] >= mean)
            {
                if (first < 0)
                    first = (int) i;
                else
                    ++crossings;

                last = (int) i;
            }
        }

        return crossings > 0 ? crossings / ((last - first) * secondsPerPoint) : 0.0;
    }

    double largestStep (const juce::AudioBuffer<float>& audio, int start, int end)
    {
        double largest = 0.0;

        for (int i = start + 1; i < end; ++i)
            largest = std::max (largest, (double) std::abs (audio.getSample (0, i) - audio.getSample (0, i - 1)));

        return largest;
    }

    double cents (double measured, double expected)     { return 1200.0 * std::log2 (measured / expected); }

    int voiceOf (const KorvaneAudioProcessor& processor, int note)
    {
        for (int i = 0; i < KorvaneAudioProcessor::numVoices; ++i)
            if (processor.voiceBank.getVoices()[(size_t) i].active && processor.voiceBank.getVoices()[(size_t) i].note == note)
                return i;

        return 0;
    }
}

// An LFO on the cutoff moves the spectral centroid at the LFO's rate; at amount 0 it stands.
TEST (Modulation, AnLfoOnTheCutoffMovesTheCentroidAtItsRate)
{
    for (const auto& rateAndQuality : { std::pair { 2.0f, 0.0f }, { 3.0f, 1.0f } })
    {
        const auto lfoRate = rateAndQuality.first, quality = rateAndQuality.second;
        const auto spread = [&] (float amount)
        {
            auto processor = measuringProcessor (true);
            set (*processor, { { "lfo1Rate", lfoRate }, { "oscQuality", quality } });
            route (*processor, 1, ModSource::lfo1, ModDestination::cutoff, amount);
            const auto audio = test::render (*processor, 4 * (int) rate, 512, { { 0, on (48) } }).audio;
            EXPECT_EQ (test::firstUnsoundSample (audio), "");

            const auto series = centroids (audio, (int) rate / 2, 4 * (int) rate, 480);
            const auto [low, high] = std::minmax_element (series.begin(), series.end());
            return std::pair { *high / *low, crossingRate (series, 0.01) };
        };

        const auto [still, unused] = spread (0.0f);
        const auto [moving, measuredRate] = spread (0.4f);
        EXPECT_LT (still, 1.02) << lfoRate;
        EXPECT_GT (moving, 1.5) << lfoRate;
        EXPECT_NEAR (measuredRate, lfoRate, 0.05 * lfoRate);
    }
}

// A static source shows the scale of each pitch destination exactly: the wheel at its top
// through "Pitch" at 7/12 is a fifth up, within a cent; at its bottom, nothing moves.
TEST (Modulation, PitchDestinationsMoveByTheirSemitones)
{
    struct Case { int destination; float amount; int wheel; double semitones; };

    for (const auto& c : { Case { ModDestination::pitch, 7.0f / 12.0f, 127, 7.0 }, Case { ModDestination::pitch, 7.0f / 12.0f, 0, 0.0 },
                           Case { ModDestination::pitch, -1.0f, 127, -12.0 }, Case { ModDestination::osc1Pitch, 0.25f, 127, 3.0 } })
    {
        auto processor = measuringProcessor (false);
        set (*processor, { { "oscMix", 0.0f } });   // osc 1 alone
        route (*processor, 1, ModSource::modWheel, c.destination, c.amount);
        const auto audio = test::render (*processor, (int) rate, 512, { { 0, controller (1, c.wheel) }, { 0, controller (33, c.wheel) },
                                                                        { 100, on (69) } }).audio;
        EXPECT_NEAR (cents (test::zeroCrossingFrequency (audio, 9600, 28800, rate), 440.0 * std::exp2 (c.semitones / 12.0)), 0.0, 1.0)
            << modulationDestinationNames[(size_t) c.destination] << " " << c.amount << " wheel " << c.wheel;
    }
}

// Vibrato on the mod wheel: an LFO through "Pitch", via the wheel. Wheel down, the note is
// steady; wheel up, it swings both ways around the note.
TEST (Modulation, VibratoComesWithTheWheel)
{
    auto processor = measuringProcessor (false);
    set (*processor, { { "lfo1Rate", 5.0f } });
    route (*processor, 1, ModSource::lfo1, ModDestination::pitch, 0.5f / 12.0f, ModSource::modWheel);
    const auto audio = test::render (*processor, 2 * (int) rate, 512, { { 0, on (69) }, { (int) rate, controller (1, 127) } }).audio;

    const auto swing = [&] (int from)
    {
        double low = 1.0e9, high = 0.0;

        for (int at = from; at < from + (int) rate / 2; at += 1200)
        {
            const auto f = test::zeroCrossingFrequency (audio, at, 1200, rate);
            low = std::min (low, f);
            high = std::max (high, f);
        }

        return std::pair { cents (low, 440.0), cents (high, 440.0) };
    };

    const auto [stillLow, stillHigh] = swing (12000);
    const auto [low, high] = swing ((int) rate + 4800);
    EXPECT_GT (stillLow, -2.0);
    EXPECT_LT (stillHigh, 2.0);
    EXPECT_LT (low, -30.0);
    EXPECT_GT (high, 30.0);
    EXPECT_EQ (test::firstUnsoundSample (audio), "");
}

// A square or sample-and-hold LFO on the levels and the filter steps as its shape asks, but
// each step is a ramp: no sample jumps further than with the smooth shape that reaches the
// same values (a sine, smooth random), where a click would jump many times as far.
TEST (Modulation, SquareAndSampleAndHoldStepWithoutAClick)
{
    const auto largestStepWith = [] (int shape, int destination)
    {
        auto processor = measuringProcessor (false);
        set (*processor, { { "lfo1Shape", (float) shape }, { "lfo1Rate", 8.0f }, { "osc2Tune", 12.0f }, { "cutoff", 3000.0f },
                           { "drive", 6.0f }, { "sub", 0.3f }, { "resonance", 0.3f } });
        route (*processor, 1, ModSource::lfo1, destination, 0.5f);
        const auto audio = test::render (*processor, (int) rate, 512, { { 0, on (57) } }).audio;
        EXPECT_EQ (test::firstUnsoundSample (audio), "");
        return largestStep (audio, 4800, (int) rate);
    };

    for (const auto& [stepped, smooth] : { std::pair { LfoShape::square, LfoShape::sine }, { LfoShape::sampleAndHold, LfoShape::smoothRandom } })
    {
        for (const auto destination : { ModDestination::amp, ModDestination::oscMix, ModDestination::drive, ModDestination::cutoff,
                                        ModDestination::resonance, ModDestination::sub, ModDestination::pitch })
        {
            EXPECT_LT (largestStepWith (stepped, destination), 1.25 * largestStepWith (smooth, destination))
                << lfoShapeNames[(size_t) stepped] << " on " << modulationDestinationNames[(size_t) destination];
        }
    }
}

// Defaults change nothing: an empty matrix, or slots at amount 0 with LFOs set however,
// render sample for sample what a processor without them renders. A random LFO renders the
// same twice.
TEST (Modulation, AnUnusedMatrixChangesNothingAndRandomShapesRepeat)
{
    const auto renderWith = [] (const std::function<void (KorvaneAudioProcessor&)>& setUp)
    {
        auto processor = test::makeProcessor (rate);
        setUp (*processor);
        test::setParameter (*processor, "sequencerRun", 1.0f);
        return test::render (*processor, (int) rate, 512, { { 0, on (60) }, { 20000, off (60) } }).audio;
    };

    const auto plain = renderWith ([] (KorvaneAudioProcessor&) {});
    const auto unused = renderWith ([] (KorvaneAudioProcessor& p)
    {
        set (p, { { "lfo1Shape", 5 }, { "lfo1Rate", 9 }, { "lfo2Mode", 1 }, { "lfo2Delay", 300 } });
        route (p, 1, ModSource::lfo1, ModDestination::cutoff, 0.0f);
        route (p, 2, ModSource::none, ModDestination::pitch, 0.7f);
        route (p, 3, ModSource::lfo2, ModDestination::none, 0.7f);
    });

    for (int c = 0; c < plain.getNumChannels(); ++c)
        for (int i = 0; i < plain.getNumSamples(); ++i)
            ASSERT_EQ (plain.getSample (c, i), unused.getSample (c, i)) << "channel " << c << ", sample " << i;

    const auto random = [] (KorvaneAudioProcessor& p)
    {
        set (p, { { "lfo1Shape", (float) LfoShape::sampleAndHold }, { "lfo2Shape", (float) LfoShape::smoothRandom }, { "lfo2Mode", 1 } });
        route (p, 1, ModSource::lfo1, ModDestination::cutoff, 0.5f);
        route (p, 2, ModSource::lfo2, ModDestination::pitch, 0.1f);
        route (p, 3, ModSource::random, ModDestination::oscMix, 0.5f);
    };

    const auto first = renderWith (random), second = renderWith (random);
    EXPECT_EQ (test::firstUnsoundSample (first), "");

    for (int i = 0; i < first.getNumSamples(); ++i)
        ASSERT_EQ (first.getSample (0, i), second.getSample (0, i)) << i;

    double difference = 0.0;

    for (int i = 0; i < first.getNumSamples(); ++i)
        difference = std::max (difference, (double) std::abs (first.getSample (0, i) - plain.getSample (0, i)));

    EXPECT_GT (difference, 0.01);
}

// The LFOs' modes, phase, delay and fade, and their clock, as the matrix computes them.
TEST (Modulation, LfoModesPhaseDelayFadeAndSync)
{
    const auto matrixWith = [] (const LfoSettings& lfo)
    {
        ModulationMatrix matrix;
        matrix.prepare (rate);
        ModulationSettings settings;
        settings.lfos[0] = lfo;
        settings.slots[0] = { ModSource::lfo1, ModDestination::cutoff, ModSource::none, 1.0f };
        matrix.setSettings (settings);
        return matrix;
    };

    // The LFO's value, as the cutoff's offset (72 semitones at amount 1).
    const auto value = [] (const ModulationMatrix& matrix, VoiceModulation& voice, int samples)
    {
        return matrix.evaluate (voice, {}, samples).cutoff / 72.0f;
    };

    {
        // Retrigger: each note starts at the phase (90°: a sine's top).
        LfoSettings lfo;
        lfo.mode = LfoMode::retrigger;
        lfo.phaseDegrees = 90.0f;
        auto matrix = matrixWith (lfo);
        VoiceModulation voice;
        matrix.startVoice (voice, 1);
        EXPECT_NEAR (value (matrix, voice, 1), 1.0f, 1.0e-3f);
        EXPECT_NEAR (value (matrix, voice, 2399), 0.0f, 1.0e-3f);    // a quarter of 5 Hz on
        matrix.startVoice (voice, 2);
        EXPECT_NEAR (value (matrix, voice, 1), 1.0f, 1.0e-3f);
    }

    {
        // One shot: one cycle of a rising saw, then its end held.
        LfoSettings lfo;
        lfo.mode = LfoMode::oneShot;
        lfo.shape = LfoShape::sawUp;
        lfo.rateHz = 10.0f;
        auto matrix = matrixWith (lfo);
        VoiceModulation voice;
        matrix.startVoice (voice, 1);
        EXPECT_NEAR (value (matrix, voice, 2400), 0.0f, 1.0e-3f);
        EXPECT_NEAR (value (matrix, voice, 9600), 1.0f, 1.0e-3f);
        EXPECT_NEAR (value (matrix, voice, 48000), 1.0f, 1.0e-3f);
    }

    {
        // Delay, then the depth fades in.
        LfoSettings lfo;
        lfo.mode = LfoMode::retrigger;
        lfo.shape = LfoShape::square;
        lfo.delayMs = 100.0f;
        lfo.fadeMs = 200.0f;
        auto matrix = matrixWith (lfo);
        VoiceModulation voice;
        matrix.startVoice (voice, 1);
        EXPECT_EQ (value (matrix, voice, 4700), 0.0f);
        EXPECT_NEAR (std::abs (value (matrix, voice, 4900)), 0.5f, 1.0e-3f);   // 200 ms in: half way
        EXPECT_NEAR (std::abs (value (matrix, voice, 9600)), 1.0f, 1.0e-3f);
    }

    {
        // Synced and free, the phase is where the song is: two instances, one started later
        // in the song, agree once they reach the same place.
        LfoSettings lfo;
        lfo.sync = 11;   // 1/4
        ASSERT_STREQ (lfoSyncDivisions[11].name, "1/4");
        auto early = matrixWith (lfo), late = matrixWith (lfo);
        const double start = 3.0, later = 3.25;
        early.setClock (120.0, &start);
        late.setClock (120.0, &later);
        early.advance (6000 + 480);   // 0.25 quarter at 120 BPM is 6000 samples
        late.advance (480);
        VoiceModulation a, b;
        early.startVoice (a, 1);
        late.startVoice (b, 2);
        EXPECT_NEAR (value (early, a, 1), value (late, b, 1), 1.0e-4f);
        EXPECT_NEAR (value (early, a, 0), (float) std::sin (juce::MathConstants<double>::twoPi * 0.27), 1.0e-3f);
    }
}

// A step that locks an amount plays it on that step only.
TEST (Modulation, AStepLocksAnAmount)
{
    auto processor = measuringProcessor (false);
    set (*processor, { { "oscMix", 0.0f }, { "sequencerBpm", 120.0f }, { "sequencerGate", 0.95f }, { "release", 5.0f } });
    route (*processor, 1, ModSource::ampEnvelope, ModDestination::pitch, 0.0f);
    processor->clearSequence();

    for (int step = 0; step < 2; ++step)
    {
        processor->setStepActive (step, true);
        processor->setStepSingleNote (step, 57);
    }

    processor->setPatternLength (2);
    processor->setStepLock (1, Slot::mod1Amount + 0, 7.0f / 12.0f);
    test::setParameter (*processor, "sequencerRun", 1.0f);

    // A sixteenth at 120 BPM is 6000 samples; each step's second half is measured.
    const auto audio = test::render (*processor, 4 * 6000, 500).audio;
    EXPECT_NEAR (cents (test::zeroCrossingFrequency (audio, 3000, 2800, rate), 220.0), 0.0, 2.0);
    EXPECT_NEAR (cents (test::zeroCrossingFrequency (audio, 9000, 2800, rate), 220.0 * std::exp2 (7.0 / 12.0)), 0.0, 2.0);
    EXPECT_NEAR (cents (test::zeroCrossingFrequency (audio, 15000, 2800, rate), 220.0), 0.0, 2.0);
}

// Every new parameter and lock comes back from a saved state; a state from before them
// plays an empty matrix.
TEST (Modulation, TheSavedStateKeepsEveryNewParameterAndLock)
{
    auto processor = test::makeProcessor (rate);
    juce::Random random (37);
    std::map<juce::String, float> moved;

    for (auto* parameter : processor->getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        const auto id = ranged->getParameterID();

        if (id.startsWith ("lfo") || id.startsWith ("mod"))
        {
            ranged->setValueNotifyingHost (0.1f + 0.8f * random.nextFloat());
            moved[id] = ranged->getValue();
        }
    }

    ASSERT_EQ (moved.size(), 46u);

    for (int slot = numKnobLockSlots; slot < numLockSlots; ++slot)
        processor->setStepLock (slot % numSteps, slot, slot == Slot::lfo1Rate ? 0.5f : 1.0f);

    auto restored = test::makeProcessor (rate);
    test::restoreState (*restored, test::stateOf (*processor));

    for (const auto& [id, value] : moved)
        EXPECT_FLOAT_EQ (restored->parameters.getParameter (id)->getValue(), value) << id;

    for (int slot = numKnobLockSlots; slot < numLockSlots; ++slot)
        EXPECT_EQ (restored->getStepLock (slot % numSteps, slot), slot == Slot::lfo1Rate ? 0.5f : 1.0f) << lockParameterIds[(size_t) slot];

    auto old = test::makeProcessor (rate);
    test::restoreState (*old, test::wrapState ("<PARAMETERS korvaneStateVersion=\"12\"><PARAM id=\"cutoff\" value=\"900\"/></PARAMETERS>"));

    for (int slot = 1; slot <= numModulationSlots; ++slot)
        EXPECT_EQ (old->parameters.getRawParameterValue (modulationParameterId (slot, "Source"))->load(), 0.0f);

    EXPECT_FALSE (old->voiceBank.getModulation().isActive());
}

// Hostile input gets the neutral answer: a document with indices outside the lists and
// amounts that are no numbers, settings handed straight to the matrix, controller values
// out of range and registered-parameter sequences broken off halfway.
TEST (Modulation, HostileInputGetsTheNeutralAnswer)
{
    ModulationMatrix matrix;
    matrix.prepare (rate);
    ModulationSettings settings;
    settings.lfos[0] = { 99, std::numeric_limits<float>::quiet_NaN(), -4, 17, std::numeric_limits<float>::infinity(), -1.0f, 1.0e9f };
    settings.slots[0] = { 42, -3, 1000, 0.5f };
    settings.slots[1] = { ModSource::lfo1, ModDestination::cutoff, ModSource::none, std::numeric_limits<float>::quiet_NaN() };
    settings.slots[2] = { ModSource::lfo1, ModDestination::pitch, ModSource::none, 7.0f };
    matrix.setSettings (settings);
    VoiceModulation voice;
    matrix.startVoice (voice, 1);

    for (int run = 0; run < 100; ++run)
    {
        const auto offsets = matrix.evaluate (voice, {}, 32);
        ASSERT_TRUE (std::isfinite (offsets.pitch) && std::abs (offsets.pitch) <= 12.0f) << offsets.pitch;
        ASSERT_EQ (offsets.cutoff, 0.0f);
    }

    auto processor = measuringProcessor (true);
    test::restoreState (*processor, test::wrapState (
        "<PARAMETERS korvaneStateVersion=\"12\"><PARAM id=\"mod1Source\" value=\"99\"/><PARAM id=\"mod1Destination\" value=\"-7\"/>"
        "<PARAM id=\"mod1Amount\" value=\"nan\"/><PARAM id=\"mod2Source\" value=\"1\"/><PARAM id=\"mod2Destination\" value=\"6\"/>"
        "<PARAM id=\"mod2Amount\" value=\"inf\"/><PARAM id=\"lfo1Rate\" value=\"-5\"/><PARAM id=\"lfo1Delay\" value=\"1e30\"/></PARAMETERS>"));
    const auto audio = test::render (*processor, 24000, 512, { { 0, on (60) }, { 100, juce::MidiMessage::pitchWheel (1, 20000) },
                                                               { 200, controller (1, 300) }, { 300, juce::MidiMessage::channelPressureChange (1, 400) } }).audio;
    EXPECT_EQ (test::firstUnsoundSample (audio), "");

    // The bend range: registered parameter 0 sets it, and nothing else does.
    const auto bentPitch = [] (const std::vector<TimedMidi>& controllers)
    {
        auto p = measuringProcessor (false);
        auto events = controllers;
        events.push_back ({ 1000, on (69) });
        events.push_back ({ 1000, bend (16383) });
        const auto a = test::render (*p, 24000, 512, events).audio;
        return std::round (12.0 * std::log2 (test::zeroCrossingFrequency (a, 9600, 9600, rate) / 440.0));
    };

    EXPECT_EQ (bentPitch ({ { 0, controller (101, 0) }, { 0, controller (100, 0) }, { 0, controller (6, 7) } }), 7.0);
    EXPECT_EQ (bentPitch ({ { 0, controller (101, 0) }, { 0, controller (100, 0) }, { 0, controller (6, 100) } }), 24.0);
    EXPECT_EQ (bentPitch ({ { 0, controller (6, 7) } }), 2.0);                                                     // none chosen
    EXPECT_EQ (bentPitch ({ { 0, controller (101, 0) }, { 0, controller (6, 7) } }), 2.0);                          // broken off
    EXPECT_EQ (bentPitch ({ { 0, controller (101, 0) }, { 0, controller (100, 0) }, { 0, controller (99, 1) },
                            { 0, controller (6, 7) } }), 2.0);                                                      // then a non-registered one
    EXPECT_EQ (bentPitch ({ { 0, controller (101, 0) }, { 0, controller (100, 1) }, { 0, controller (6, 7) } }), 2.0);  // fine tuning, not the range
}

// The wheel's two bytes, channel and poly pressure and controller 74 reach the matrix;
// Reset All Controllers takes them back, and without MIDI Expression none of them arrive.
TEST (Expression, WheelPressureAndSlideReachTheMatrix)
{
    auto processor = measuringProcessor (false);
    const auto& inputs = processor->voiceBank.getModulation().inputs;
    test::render (*processor, 512, 512, { { 0, controller (1, 64) }, { 0, controller (33, 64) }, { 0, controller (74, 127) },
                                          { 0, juce::MidiMessage::channelPressureChange (1, 32) },
                                          { 0, juce::MidiMessage::aftertouchChange (1, 60, 127) } });
    EXPECT_FLOAT_EQ (inputs.modWheel, (64 * 128 + 64) / 16383.0f);
    EXPECT_FLOAT_EQ (inputs.slide, 1.0f);
    EXPECT_FLOAT_EQ (inputs.pressure, 32.0f / 127.0f);
    EXPECT_FLOAT_EQ (inputs.notePressure[60], 1.0f);

    // Aftertouch: the note's own pressure where one came, the channel's elsewhere.
    route (*processor, 1, ModSource::aftertouch, ModDestination::pitch, 1.0f);
    test::render (*processor, 4800, 512, { { 0, on (60) }, { 0, on (69) }, { 100, juce::MidiMessage::aftertouchChange (1, 69, 127) } });
    EXPECT_FLOAT_EQ (processor->voiceBank.getVoiceModulation (voiceOf (*processor, 69)).offsets.pitch, 12.0f);
    EXPECT_FLOAT_EQ (processor->voiceBank.getVoiceModulation (voiceOf (*processor, 60)).offsets.pitch, 12.0f * 32.0f / 127.0f);
    EXPECT_FLOAT_EQ (inputs.notePressure[60], -1.0f);   // struck again: no pressure of its own yet

    test::render (*processor, 512, 512, { { 0, controller (121, 0) } });
    EXPECT_EQ (inputs.modWheel, 0.0f);
    EXPECT_EQ (inputs.pressure, 0.0f);

    test::setParameter (*processor, "midiExpression", 0.0f);
    test::render (*processor, 512, 512, { { 0, controller (1, 127) }, { 0, juce::MidiMessage::channelPressureChange (1, 127) } });
    EXPECT_EQ (inputs.modWheel, 0.0f);
    EXPECT_EQ (inputs.pressure, 0.0f);
}

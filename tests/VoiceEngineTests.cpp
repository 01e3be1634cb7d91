#include "RenderHelpers.h"
#include "TestFiles.h"
#include "engine/FilterSettings.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using test::TimedMidi;

namespace
{
    juce::MidiMessage on (int note, int channel = 1)   { return juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100); }
    juce::MidiMessage off (int note, int channel = 1)  { return juce::MidiMessage::noteOff (channel, note); }

    void send (KorvaneAudioProcessor& processor, const juce::MidiMessage& message, int samplesAfter = 64)
    {
        test::render (processor, samplesAfter, samplesAfter, { { 0, message } });
    }

    int voiceWithNote (const KorvaneAudioProcessor& processor, int note)
    {
        for (int i = 0; i < KorvaneAudioProcessor::numVoices; ++i)
            if (processor.voiceBank.getVoices()[(size_t) i].active && processor.voiceBank.getVoices()[(size_t) i].note == note)
                return i;

        return -1;
    }

    // A plain patch for measuring: sine oscillators, no sub, open filter, no sends.
    void setMeasuringPatch (KorvaneAudioProcessor& processor)
    {
        for (auto [id, value] : std::initializer_list<std::pair<const char*, float>> {
                 { "osc1Wave", 3 }, { "osc2Wave", 3 }, { "osc2Tune", 0 }, { "osc2Fine", 0 }, { "sub", 0 },
                 { "cutoff", 12000 }, { "filterEnvAmount", 0 }, { "resonance", 0 }, { "drive", 0 },
                 { "sustain", 1 }, { "attack", 1 }, { "reverbMix", 0 }, { "delaySend", 0 }, { "chorusSend", 0 },
                 { "masterCutoff", 20000 }, { "masterResonance", 0 }, { "output", -24 }, { "glide", 0 } })
            test::setParameter (processor, id, value);
    }
}

TEST (Voices, NinthNoteStealsTheOldestVoice)
{
    auto processor = test::makeProcessor();

    for (int n = 0; n < 8; ++n)
        send (*processor, on (60 + n));

    send (*processor, on (80));
    EXPECT_EQ (voiceWithNote (*processor, 80), 0);
    EXPECT_EQ (voiceWithNote (*processor, 60), -1);

    send (*processor, on (81));
    EXPECT_EQ (voiceWithNote (*processor, 81), 1);
}

TEST (Voices, AReleasingVoiceIsBusyWhileAFreeOneExists)
{
    auto processor = test::makeProcessor();
    send (*processor, on (60));
    send (*processor, off (60));
    ASSERT_TRUE (processor->voiceBank.getVoices()[0].active);
    ASSERT_FALSE (processor->voiceBank.getVoices()[0].gate);

    send (*processor, on (62));
    EXPECT_EQ (voiceWithNote (*processor, 62), 1);
    EXPECT_EQ (processor->voiceBank.getVoices()[0].note, 60);
}

TEST (Voices, RestruckHeldNoteReusesItsVoiceAndRestartsTheEnvelopes)
{
    auto processor = test::makeProcessor();
    send (*processor, on (60), 4800);
    auto probe = processor->voiceBank.getVoices()[0].ampEnvelope;  // a copy: the voice keeps its state
    const auto levelBefore = probe.getNextSample();
    ASSERT_GT (levelBefore, 0.3f);

    juce::AudioBuffer<float> audio (2, 1);
    juce::MidiBuffer midi;
    midi.addEvent (on (60), 0);
    processor->processBlock (audio, midi);

    EXPECT_EQ (voiceWithNote (*processor, 60), 0);
    EXPECT_FALSE (processor->voiceBank.getVoices()[1].active);
    // One sample of attack from zero: far below where the envelope was.
    probe = processor->voiceBank.getVoices()[0].ampEnvelope;
    EXPECT_LT (probe.getNextSample(), 0.01f);
    // The pitch had arrived, so there is nothing to glide.
    EXPECT_FALSE (processor->voiceBank.getVoices()[0].frequency.isSmoothing());
}

TEST (Voices, ChannelsAreNotDistinguished)
{
    auto channel1 = test::makeProcessor();
    auto channel10 = test::makeProcessor();
    const auto a = test::render (*channel1, 4096, 512, { { 0, on (57, 1) }, { 2000, off (57, 1) } });
    const auto b = test::render (*channel10, 4096, 512, { { 0, on (57, 10) }, { 2000, off (57, 10) } });

    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (a.audio.getSample (0, i), b.audio.getSample (0, i)) << i;
}

TEST (Voices, AllNotesOffRingsOutAndAllSoundOffSilencesAtOnce)
{
    auto processor = test::makeProcessor();
    send (*processor, on (60));
    send (*processor, on (64));
    send (*processor, juce::MidiMessage::controllerEvent (3, 123, 0));
    EXPECT_EQ (processor->heldNotes[0].load() | processor->heldNotes[1].load(), 0u);
    EXPECT_TRUE (processor->voiceBank.getVoices()[0].active);
    EXPECT_FALSE (processor->voiceBank.getVoices()[0].gate);

    auto other = test::makeProcessor();
    setMeasuringPatch (*other);
    test::setParameter (*other, "masterCutoff", 20000);
    send (*other, on (60), 4800);

    // All sound off at sample 100: the voice contributes nothing from the next sample on.
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 120, 0), 100);
    other->processBlock (audio, midi);

    for (const auto& voice : other->voiceBank.getVoices())
        EXPECT_FALSE (voice.active);

    EXPECT_GT (test::rms (audio, 0, 0, 100), 1e-3);
    EXPECT_LT (test::rms (audio, 0, 120, 392), 1e-4);  // only the master filter's last echo before that
}

// (With MIDI expression off, as in every document from before it: the pedal and the bend
// wheel are then messages like any other; see the Expression tests for them on.)
TEST (Voices, OtherMessagesAndUnknownNoteOffsChangeNothing)
{
    auto processor = test::makeProcessor();
    test::setParameter (*processor, "midiExpression", 0.0f);
    send (*processor, on (60));
    send (*processor, off (61));
    send (*processor, juce::MidiMessage::controllerEvent (1, 64, 127));
    send (*processor, juce::MidiMessage::pitchWheel (1, 0));
    send (*processor, juce::MidiMessage::programChange (1, 5));
    EXPECT_TRUE (processor->voiceBank.getVoices()[0].gate);
    EXPECT_EQ (processor->heldNotes[0].load(), noteBit (60));

    send (*processor, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0));  // velocity 0 is a note-off
    EXPECT_FALSE (processor->voiceBank.getVoices()[0].gate);
    EXPECT_EQ (processor->heldNotes[0].load(), 0u);
}

TEST (Glide, AStolenVoiceSlidesOverExactlyTheGlideTime)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        auto processor = test::makeProcessor (rate);
        send (*processor, on (60));

        for (int n = 1; n < 8; ++n)
            send (*processor, on (60 + n));

        // All voices busy: the ninth note takes voice 0, which plays note 60.
        juce::AudioBuffer<float> audio (2, 1);
        juce::MidiBuffer midi;
        midi.addEvent (on (72), 0);
        processor->processBlock (audio, midi);

        auto frequency = processor->voiceBank.getVoices()[0].frequency;  // a copy: the voice keeps its own
        const auto rampLength = (int) std::floor (0.045 * rate);
        const auto target = 440.0 * std::pow (2.0, 3.0 / 12.0);

        // One sample has been rendered; take the rest of the ramp by hand.
        double value = 0.0;
        int steps = 1;

        while (frequency.isSmoothing())
        {
            value = frequency.getNextValue();
            ++steps;
        }

        EXPECT_EQ (steps, rampLength) << rate;
        EXPECT_DOUBLE_EQ (value, target);
    }

    // The first sample of the slide starts just above 261.63 Hz.
    auto processor = test::makeProcessor();

    for (int n = 0; n < 8; ++n)
        send (*processor, on (60 + n));

    processor->startVoice (72, 1.0f);
    EXPECT_NEAR (processor->voiceBank.getVoices()[0].frequency.getCurrentValue(), 261.6256, 1e-3);
    EXPECT_TRUE (processor->voiceBank.getVoices()[0].frequency.isSmoothing());
}

TEST (Glide, AFreeVoiceStartsAtItsPitch)
{
    auto processor = test::makeProcessor();
    send (*processor, on (60));
    send (*processor, on (72));
    EXPECT_FALSE (processor->voiceBank.getVoices()[1].frequency.isSmoothing());
    EXPECT_DOUBLE_EQ (processor->voiceBank.getVoices()[1].frequency.getCurrentValue(), 523.2511306011972);
}

TEST (Glide, ChangingTheGlideTimeEndsARunningGlide)
{
    auto processor = test::makeProcessor();

    for (int n = 0; n < 8; ++n)
        send (*processor, on (60 + n));

    processor->startVoice (48, 1.0f);
    ASSERT_TRUE (processor->voiceBank.getVoices()[0].frequency.isSmoothing());

    // A lock can hold what the parameter's 0.1 ms grid cannot: 5 µs off is below the
    // 10 µs that counts as a change, 20 µs off is above it.
    processor->setActiveLock (Slot::glide, 45.005f);
    processor->updateVoiceParameters();
    EXPECT_TRUE (processor->voiceBank.getVoices()[0].frequency.isSmoothing());

    processor->setActiveLock (Slot::glide, 45.02f);
    processor->updateVoiceParameters();
    EXPECT_FALSE (processor->voiceBank.getVoices()[0].frequency.isSmoothing());

    processor->clearActiveLocks();
    processor->startVoice (50, 1.0f);
    ASSERT_TRUE (processor->voiceBank.getVoices()[1].frequency.isSmoothing());

    test::setParameter (*processor, "glide", 100.0f);
    processor->updateVoiceParameters();
    EXPECT_FALSE (processor->voiceBank.getVoices()[1].frequency.isSmoothing());
    EXPECT_NEAR (processor->voiceBank.getVoices()[1].frequency.getCurrentValue(), 146.8324, 1e-3);
}

TEST (Oscillators, WaveFormulasInSinglePrecision)
{
    KorvaneAudioProcessor processor;  // 44100 Hz until prepared
    const auto sr = 44100.0;

    auto blep = [] (float t, float dt)
    {
        if (t < dt)         { const auto u = t / dt; return 2.0f * u - u * u - 1.0f; }
        if (t > 1.0f - dt)  { const auto u = (t - 1.0f) / dt; return u * u + 2.0f * u + 1.0f; }
        return 0.0f;
    };

    struct Case { int wave; double phase; double frequency; };
    const Case cases[] {
        { 0, 0.0, 440.0 }, { 0, 0.995, 440.0 }, { 0, 0.3, 1000.0 }, { -3, 0.3, 1000.0 },
        { 1, 0.0, 440.0 }, { 1, 0.49, 880.0 }, { 1, 0.995, 440.0 },
        { 2, 0.0, 440.0 }, { 2, 0.25, 440.0 },
        { 3, 0.1, 440.0 }, { 7, 0.1, 440.0 },
        { 0, 0.2, 1.0e6 }, { 1, 0.2, -50.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "wave " << c.wave << " phase " << c.phase << " f " << c.frequency);
        auto dtDouble = c.frequency / sr;
        dtDouble = dtDouble < 0.0 ? 0.0 : std::min (dtDouble, 0.49);
        const auto dt = (float) dtDouble;
        auto expectedPhase = c.phase + (double) dt;
        expectedPhase -= std::floor (expectedPhase);
        const auto t = (float) expectedPhase;

        float expected = 0.0f;

        if (c.wave == 1)
        {
            auto t2 = t + 0.5f;
            t2 = t2 >= 1.0f ? t2 - 1.0f : t2;
            expected = (t < 0.5f ? 1.0f : -1.0f) + blep (t, dt) - blep (t2, dt);
        }
        else if (c.wave == 2)  expected = 1.0f - 4.0f * std::abs (t - 0.5f);
        else if (c.wave >= 3)  expected = std::sin (2.0f * juce::MathConstants<float>::pi * t);
        else                   expected = 2.0f * t - 1.0f - blep (t, dt);

        double phase = c.phase;
        EXPECT_FLOAT_EQ (processor.renderOscillator (phase, c.wave, c.frequency), expected);
        EXPECT_DOUBLE_EQ (phase, expectedPhase);
    }

    // A fresh triangle's first sample: the phase moves before the sample is taken.
    double phase = 0.0;
    const auto dt = (float) (440.0 / sr);
    EXPECT_FLOAT_EQ (processor.renderOscillator (phase, 2, 440.0), 1.0f - 4.0f * std::abs (dt - 0.5f));

    // Above 0.49 of the rate the phase advances 0.49 of a cycle per sample, no more.
    phase = 0.0;
    processor.renderOscillator (phase, 0, 440.0 * std::pow (2.0, (127 + 24 - 69) / 12.0));
    EXPECT_DOUBLE_EQ (phase, (double) 0.49f);
}

TEST (Oscillators, SampleOscillatorLoopsAndFollowsPitch)
{
    tarnwick::VoiceBank processor;
    processor.prepare (48000.0, 64);

    double position = 5.0;
    EXPECT_EQ (processor.renderSampleOscillator (position, nullptr, 261.63), 0.0f);
    EXPECT_EQ (position, 5.0);

    KorvaneAudioProcessor::SampleData twoFrames;
    twoFrames.buffer.setSize (1, 2);
    twoFrames.buffer.setSample (0, 0, 0.0f);
    twoFrames.buffer.setSample (0, 1, 1.0f);
    twoFrames.sampleRate = 48000.0;

    // Half a frame per sample: 0 → 1 on the way up, 1 → 0 across the loop point.
    const auto halfSpeed = 261.6255653005986 * 0.5;
    position = 0.0;
    const float expected[] { 0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.5f };

    for (auto value : expected)
        EXPECT_FLOAT_EQ (processor.renderSampleOscillator (position, &twoFrames, halfSpeed), value);

    KorvaneAudioProcessor::SampleData ramp;
    ramp.buffer.setSize (1, 1000);

    for (int i = 0; i < 1000; ++i)
        ramp.buffer.setSample (0, i, (float) i / 1000.0f);

    ramp.sampleRate = 48000.0;

    struct Case { int note; double framesPerSample; };

    for (const auto& c : { Case { 60, 1.0 }, Case { 72, 2.0 }, Case { 48, 0.5 } })
    {
        position = 0.0;
        processor.renderSampleOscillator (position, &ramp, 440.0 * std::pow (2.0, (c.note - 69) / 12.0));
        EXPECT_NEAR (position, c.framesPerSample, 1e-12) << c.note;
    }

    KorvaneAudioProcessor::SampleData oneFrame;
    oneFrame.buffer.setSize (1, 1);
    position = 0.0;
    EXPECT_EQ (processor.renderSampleOscillator (position, &oneFrame, 261.63), 0.0f);

    // Positions far outside the sample wrap into it.
    position = 1000.0 * 7 + 3.0;
    EXPECT_FLOAT_EQ (processor.renderSampleOscillator (position, &ramp, 261.6255653005986), 0.003f);
    position = -2.0;
    EXPECT_FLOAT_EQ (processor.renderSampleOscillator (position, &ramp, 261.6255653005986), 0.998f);
}

TEST (Sound, NoteHasItsPitch)
{
    for (auto [note, hz] : { std::pair { 69, 440.0 }, { 57, 220.0 }, { 81, 880.0 } })
    {
        auto processor = test::makeProcessor (48000.0);
        setMeasuringPatch (*processor);
        const auto result = test::render (*processor, 48000, 512, { { 0, on (note) } });
        EXPECT_NEAR (test::zeroCrossingFrequency (result.audio, 4800, 38400, 48000.0), hz, hz * 0.002) << note;
    }
}

TEST (Sound, VoiceCountNormalisesTheSum)
{
    auto level = [] (std::vector<int> notesToPlay)
    {
        auto processor = test::makeProcessor (48000.0);
        setMeasuringPatch (*processor);
        test::setParameter (*processor, "output", -24.0f);
        std::vector<TimedMidi> events;

        for (auto n : notesToPlay)
            events.push_back ({ 0, on (n) });

        const auto result = test::render (*processor, 24000, 512, events);
        return test::rms (result.audio, 0, 4800, 19200);
    };

    // Four unrelated sines add in power (×2 in RMS) and are scaled by 1/sqrt(4).
    const auto one = level ({ 60 });
    const auto four = level ({ 60, 67, 73, 78 });
    EXPECT_NEAR (four / one, 1.0, 0.05);

    // "output" scales the voice sum: -24 dB against -18 dB is a factor of two in level.
    auto processor = test::makeProcessor (48000.0);
    setMeasuringPatch (*processor);
    test::setParameter (*processor, "output", -18.0f);
    const auto louder = test::rms (test::render (*processor, 24000, 512, { { 0, on (60) } }).audio, 0, 4800, 19200);
    EXPECT_NEAR (louder / one, std::pow (10.0, 6.0 / 20.0), 0.03);
}

namespace
{
    // The first channel above 5 kHz: an eighth-order Butterworth high-pass, as four biquads.
    // A sine of a few hundred hertz comes out nearly 180 dB down, so what is left is the
    // edges: onsets, ends, and any step in the level.
    std::vector<double> above5kHz (const juce::AudioBuffer<float>& audio, double rate)
    {
        std::vector<double> x ((size_t) audio.getNumSamples());

        for (size_t i = 0; i < x.size(); ++i)
            x[i] = audio.getSample (0, (int) i);

        const auto w = juce::MathConstants<double>::twoPi * 5000.0 / rate;

        for (const auto q : { 0.50980, 0.60134, 0.89998, 2.56292 })
        {
            const auto alpha = std::sin (w) / (2.0 * q), cosw = std::cos (w), a0 = 1.0 + alpha;
            const auto b0 = (1.0 + cosw) / 2.0 / a0, b1 = -(1.0 + cosw) / a0, b2 = b0;
            const auto a1 = -2.0 * cosw / a0, a2 = (1.0 - alpha) / a0;
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

            for (auto& v : x)
            {
                const auto y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
                x2 = x1; x1 = v; y2 = y1; y1 = y;
                v = y;
            }
        }

        return x;
    }

    double peakBetween (const std::vector<double>& x, int from, int to)
    {
        double peak = 0.0;

        for (int i = juce::jmax (0, from); i < juce::jmin ((int) x.size(), to); ++i)
            peak = std::max (peak, std::abs (x[(size_t) i]));

        return peak;
    }

    std::vector<TimedMidi> noteEvents (const std::vector<std::array<int, 3>>& notes)  // note, on, off
    {
        std::vector<TimedMidi> events;

        for (const auto& [note, start, end] : notes)
        {
            events.push_back ({ start, on (note) });
            events.push_back ({ end, off (note) });
        }

        return events;
    }
}

// A voice that starts, or whose release ends, beside a sounding one moves the mix's gain;
// that must not click. The edge may put no more above 5 kHz than the same note alone does
// (6 dB of room), in both qualities of the oscillators.
TEST (Sound, AVoiceComingOrGoingBesideAHeldOneDoesNotClick)
{
    constexpr int start = 24000, end = 48000, length = 72000;

    for (const auto quality : { 0.0f, 1.0f })
    {
        const auto highPassed = [quality] (std::vector<std::array<int, 3>> notes)
        {
            auto processor = test::makeProcessor (48000.0);
            setMeasuringPatch (*processor);

            for (auto [id, value] : { std::pair { "attack", 5.0f }, { "release", 100.0f }, { "oscQuality", quality } })
                test::setParameter (*processor, id, value);

            return above5kHz (test::render (*processor, length, 512, noteEvents (notes)).audio, 48000.0);
        };

        const auto alone = highPassed ({ { 67, start, end } });
        const auto beside = highPassed ({ { 60, 0, length }, { 67, start, end } });

        // The second note's onset, then its release and its end (100 ms after the note-off).
        for (const auto& [what, from, to] : { std::tuple { "onset", start - 480, start + 4800 }, { "release end", end, end + 9600 } })
        {
            const auto own = peakBetween (alone, from, to), added = peakBetween (beside, from, to);
            ASSERT_GT (own, 0.0) << what;
            std::cout << "[ " << what << (quality > 0 ? ", HQ" : ", Classic") << " ] above 5 kHz: " << juce::Decibels::gainToDecibels (own)
                      << " dBFS alone, " << juce::Decibels::gainToDecibels (added) << " dBFS beside a held note" << std::endl;
            EXPECT_LE (juce::Decibels::gainToDecibels (added / own), 6.0)
                << what << (quality > 0 ? " (HQ)" : " (Classic)") << ": " << juce::Decibels::gainToDecibels (own) << " dBFS alone, "
                << juce::Decibels::gainToDecibels (added) << " dBFS beside a held note";
        }
    }
}

// Normalised, the voices settle to 1/√n of their sum, as they always did; Fixed sums them at a
// four-note chord's gain from the start, so a held note keeps its level as others join.
TEST (Sound, TheVoiceMixSettlesAtItsLawAndFixedNeverDucks)
{
    constexpr int length = 28800, lastStart = 14400, settled = lastStart + 2400;
    const std::vector<std::array<int, 3>> chord { { 57, 0, length }, { 60, 4800, length }, { 64, 9600, length }, { 67, lastStart, length } };

    const auto renderOf = [] (float mix, std::vector<std::array<int, 3>> notes)
    {
        auto processor = test::makeProcessor (48000.0);
        setMeasuringPatch (*processor);
        test::setParameter (*processor, "voiceMix", mix);
        return test::render (*processor, length, 512, noteEvents (notes)).audio;
    };

    // Each note alone, summed: the chord without any normalising.
    const auto sumAlone = [&] (float mix)
    {
        juce::AudioBuffer<float> sum (2, length);
        sum.clear();

        for (const auto& note : chord)
        {
            const auto alone = renderOf (mix, { note });

            for (int c = 0; c < 2; ++c)
                sum.addFrom (c, 0, alone, c, 0, length);
        }

        return sum;
    };

    // The largest difference from `expected` × gain from `from` on, against the chord's peak.
    // (The master stage's saturation keeps sums from adding exactly, by about -45 dB here.)
    const auto mismatch = [] (const juce::AudioBuffer<float>& audio, const juce::AudioBuffer<float>& expected, float gain, int from)
    {
        double difference = 0.0;

        for (int i = from; i < audio.getNumSamples(); ++i)
            difference = std::max (difference, (double) std::abs (audio.getSample (0, i) - gain * expected.getSample (0, i)));

        return juce::Decibels::gainToDecibels (difference / audio.getMagnitude (0, from, audio.getNumSamples() - from));
    };

    const auto normalised = renderOf (0.0f, chord);
    const auto normalisedSum = sumAlone (0.0f);
    EXPECT_LT (mismatch (normalised, normalisedSum, 0.5f, settled), -40.0);
    EXPECT_NEAR (juce::Decibels::gainToDecibels (test::rms (normalised, 0, settled, length - settled)
                                                 / (0.5 * test::rms (normalisedSum, 0, settled, length - settled))), 0.0, 0.5);

    // Fixed: every note at half the normalised single note's level, so the four-note chord
    // is where the normalised one settles, and the sum holds from the first sample.
    const auto fixed = renderOf (1.0f, chord);
    const auto fixedSum = sumAlone (1.0f);
    EXPECT_LT (mismatch (fixed, fixedSum, 1.0f, 0), -40.0);
    EXPECT_LT (mismatch (fixedSum, normalisedSum, 0.5f, 0), -40.0);
}

// The drive makes an offset from an asymmetric mix; each voice takes it out after the drive,
// so a held triangle and saw at full drive carry no DC (before, -44 to -58 dBFS of it here).
TEST (Sound, NoDcAfterTheDrive)
{
    for (const auto quality : { 0.0f, 1.0f })
    {
        for (const auto [note, output] : { std::pair { 48, -6.0f }, { 48, 0.0f }, { 69, -6.0f }, { 69, 0.0f } })
        {
            auto processor = test::makeProcessor (48000.0);

            for (auto [id, value] : { std::pair { "osc1Wave", 2.0f }, { "osc2Wave", 0.0f }, { "drive", 24.0f },
                                      { "output", output }, { "oscQuality", quality } })
                test::setParameter (*processor, id, value);

            const auto audio = test::render (*processor, 96000, 512, { { 0, on (note) } }).audio;
            double sum = 0.0;

            for (int i = 24000; i < 96000; ++i)
                sum += audio.getSample (0, i);

            const auto dc = std::abs (sum / 72000.0);
            EXPECT_LT (juce::Decibels::gainToDecibels (dc), -60.0) << note << " at " << output << " dB, " << (quality > 0 ? "HQ" : "Classic");
            EXPECT_GT (test::rms (audio, 0, 24000, 72000), 0.03);   // and the note still sounds
        }
    }
}

TEST (Sound, ExtremeSettingsStayFiniteAndInsideTheUnitRange)
{
    struct Case { const char* name; std::vector<std::pair<const char*, float>> settings; };
    const Case cases[] {
        { "hot drive and resonance", { { "drive", 24 }, { "resonance", 1 }, { "output", 6 }, { "masterResonance", 1 } } },
        { "cutoff floor, amount -72", { { "cutoff", 40 }, { "filterEnvAmount", -72 }, { "masterCutoff", 40 } } },
        { "cutoff ceiling, amount +72", { { "cutoff", 12000 }, { "filterEnvAmount", 72 }, { "resonance", 1 }, { "drive", 24 }, { "output", 6 } } },
        { "long tails", { { "reverbSize", 20 }, { "delayFeedback", 0.92f }, { "delaySend", 1 }, { "reverbMix", 1 }, { "chorusSend", 1 }, { "output", 6 } } },
    };

    for (const auto& c : cases)
    {
        for (double rate : { 44100.0, 96000.0 })
        {
            auto processor = test::makeProcessor (rate);

            for (auto [id, value] : c.settings)
                test::setParameter (*processor, id, value);

            std::vector<TimedMidi> events;

            for (int n = 0; n < 8; ++n)
                events.push_back ({ 0, on (24 + n * 12 % 96) });

            for (int n = 0; n < 8; ++n)
                events.push_back ({ 20000, off (24 + n * 12 % 96) });

            const auto result = test::render (*processor, 40000, 512, events);

            ASSERT_EQ (test::firstUnsoundSample (result.audio), "") << c.name;
        }
    }
}

TEST (FilterSettings, ArithmeticOfCutoffResonanceAndDrive)
{
    EXPECT_NEAR (filterResonance (0.5f), 0.6507f, 1e-4f);
    EXPECT_NEAR (filterResonance (0.28f), 0.4542f, 1e-4f);
    EXPECT_NEAR (filterResonance (0.05f), 0.156f, 1e-3f);
    EXPECT_EQ (filterResonance (2.0f), 1.0f);
    EXPECT_EQ (filterResonance (-1.0f), 0.0f);

    EXPECT_FLOAT_EQ (voiceFilterDrive (7.0f), 1.39375f);
    EXPECT_FLOAT_EQ (voiceFilterDrive (0.0f), 1.0f);
    EXPECT_FLOAT_EQ (voiceFilterDrive (24.0f), 2.35f);
    EXPECT_NEAR (juce::Decibels::decibelsToGain (7.0f), 2.2387f, 1e-4f);
    EXPECT_NEAR (juce::Decibels::decibelsToGain (-24.0f), 0.0631f, 1e-4f);

    struct Case { double cutoff, rate; float expected; };
    const Case cases[] {
        { 40.0 * std::pow (2.0, -6.0), 44100.0, 20.0f },
        { 12000.0 * 64.0, 44100.0, 19845.0f },
        { 12000.0 * 64.0, 48000.0, 21600.0f },
        { 20000.0, 32000.0, 14400.0f },
        { 650.0, 48000.0, 650.0f },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (clampCutoff (c.cutoff, c.rate), c.expected) << c.cutoff << " at " << c.rate;
}

// A release falls from the level at note-off to silence in the release time, whatever
// the sustain level: with a sustain of 0 it once ended at the next block, a click.
TEST (Envelopes, AReleaseFadesFromItsLevelToSilenceInTheReleaseTime)
{
    struct Case
    {
        const char* name;
        bool filterEnvelope;
        float sustain, decayMs;
    };

    const Case cases[] {
        { "amplitude, sustain 0, released in the decay", false, 0.0f, 2000.0f },
        { "amplitude, low sustain, released in the sustain", false, 0.1f, 10.0f },
        { "amplitude, released above the sustain level", false, 0.2f, 2000.0f },
        { "filter, sustain 0, released in the decay", true, 0.0f, 2000.0f },
        { "filter, released above the sustain level", true, 0.3f, 2000.0f },
    };

    constexpr int block = 240, releaseSamples = 9600;  // 200 ms at 48 kHz, 40 blocks

    for (const auto& c : cases)
    {
        auto processor = test::makeProcessor (48000.0, block);
        const juce::String prefix = c.filterEnvelope ? "filter" : "";
        auto id = [&] (const char* name) { return c.filterEnvelope ? prefix + juce::String (name).substring (0, 1).toUpperCase() + juce::String (name).substring (1) : juce::String (name); };

        test::setParameter (*processor, id ("sustain"), c.sustain);
        test::setParameter (*processor, id ("decay"), c.decayMs);
        test::setParameter (*processor, id ("release"), 200.0f);

        if (c.filterEnvelope)  // keep the voice sounding for the whole filter release
        {
            test::setParameter (*processor, "sustain", 1.0f);
            test::setParameter (*processor, "release", 2000.0f);
        }

        auto& voice = processor->voiceBank.getVoices()[0];
        auto& envelope = c.filterEnvelope ? voice.filterEnvelope : voice.ampEnvelope;
        auto levelNow = [&] { auto probe = envelope; return probe.getNextSample(); };  // a copy: the voice keeps its own

        test::render (*processor, 20 * block, block, { { 0, on (60) } });
        const auto atNoteOff = levelNow();
        ASSERT_GT (atNoteOff, 0.05f) << c.name;

        test::render (*processor, releaseSamples / 4, block, { { 0, off (60) } });
        EXPECT_NEAR (levelNow(), 0.75f * atNoteOff, 0.01f) << c.name;

        test::render (*processor, releaseSamples / 4, block);
        EXPECT_NEAR (levelNow(), 0.5f * atNoteOff, 0.01f) << c.name;

        test::render (*processor, releaseSamples / 2 - block, block);
        EXPECT_TRUE (envelope.isActive()) << c.name << ": ended early";

        test::render (*processor, 2 * block, block);
        EXPECT_FALSE (envelope.isActive()) << c.name << ": still sounding after the release time";
    }
}

TEST (Envelopes, AReleaseTimeChangedDuringTheReleaseAppliesFromTheLevelReached)
{
    auto processor = test::makeProcessor (48000.0, 240);
    test::setParameter (*processor, "sustain", 0.5f);
    test::setParameter (*processor, "decay", 10.0f);
    test::setParameter (*processor, "release", 200.0f);
    test::render (*processor, 4800, 240, { { 0, on (60) } });
    test::render (*processor, 4800, 240, { { 0, off (60) } });  // half of the release

    auto probe = processor->voiceBank.getVoices()[0].ampEnvelope;
    const auto halfway = probe.getNextSample();
    EXPECT_NEAR (halfway, 0.25f, 0.01f);

    test::setParameter (*processor, "release", 50.0f);  // the remaining quarter now fades in 50 ms
    test::render (*processor, 1200, 240);
    probe = processor->voiceBank.getVoices()[0].ampEnvelope;
    EXPECT_NEAR (probe.getNextSample(), 0.5f * halfway, 0.01f);

    test::render (*processor, 1440, 240);
    EXPECT_FALSE (processor->voiceBank.getVoices()[0].active);
}

TEST (Envelopes, RaisedSustainCatchesAVoiceInItsDecay)
{
    auto processor = test::makeProcessor (48000.0, 256);
    test::setParameter (*processor, "sustain", 0.2f);
    test::setParameter (*processor, "decay", 2000.0f);
    test::render (*processor, 2048, 256, { { 0, on (60) } });

    auto& envelope = processor->voiceBank.getVoices()[0].ampEnvelope;
    auto probe = envelope;  // copies: the processor's own envelope keeps its state
    const auto levelInDecay = probe.getNextSample();
    ASSERT_GT (levelInDecay, 0.9f);

    test::setParameter (*processor, "sustain", 0.99f);
    test::render (*processor, 256, 256);
    probe = envelope;
    EXPECT_FLOAT_EQ (probe.getNextSample(), 0.99f);
}

// The framework hands raw data bytes on as note numbers, so "90 C4 64" once wrote past
// the held-note words into the loaded sample's pointer, and "80 80 00" into the playing
// step. Such messages, and velocities above 127, are now ignored.
TEST (MidiInput, NoteBytesAbove127NoLongerWriteOutsideTheNoteTables)
{
    struct Case { const char* name; std::array<juce::uint8, 3> bytes; };

    const Case cases[] {
        { "note-on, note 196", { 0x90, 0xc4, 0x64 } },
        { "note-off, note 128", { 0x80, 0x80, 0x00 } },
        { "note-on, note 255", { 0x9f, 0xff, 0x7f } },
        { "note-on, velocity 255", { 0x90, 0x40, 0xff } },
        { "note-off of a held note, velocity 200", { 0x80, 0x30, 0xc8 } },
    };

    test::TempFolder temp;
    const auto wav = test::writeAudioFile (temp / "loop.wav", test::sineLoop (1, 256, 0.1f), 48000.0);

    for (const auto& c : cases)
    {
        auto processor = test::makeProcessor();
        ASSERT_TRUE (processor->loadSample (wav));
        test::setParameter (*processor, "osc1Wave", 4.0f);
        test::render (*processor, 512, 512, { { 0, juce::MidiMessage::noteOn (1, 0x30, 1.0f) } });

        const auto* sample = processor->getLoadedSample().get();
        const auto held = std::pair { processor->heldNotes[0].load(), processor->heldNotes[1].load() };
        const auto voicesBefore = std::count_if (processor->voiceBank.getVoices().begin(), processor->voiceBank.getVoices().end(), [] (auto& v) { return v.gate; });

        juce::AudioBuffer<float> audio (2, 512);
        juce::MidiBuffer midi;
        midi.addEvent (c.bytes.data(), 3, 0);
        processor->processBlock (audio, midi);

        EXPECT_EQ (processor->getLoadedSample().get(), sample) << c.name;
        EXPECT_EQ (processor->getPlayingStep(), -1) << c.name;
        EXPECT_EQ (processor->heldNotes[0].load(), held.first) << c.name;
        EXPECT_EQ (processor->heldNotes[1].load(), held.second) << c.name;
        EXPECT_EQ (std::count_if (processor->voiceBank.getVoices().begin(), processor->voiceBank.getVoices().end(), [] (auto& v) { return v.gate; }), voicesBefore) << c.name;
    }

    // The same bytes within range still play.
    auto processor = test::makeProcessor();
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    const juce::uint8 valid[] { 0x90, 0x44, 0x64 };
    midi.addEvent (valid, 3, 0);
    processor->processBlock (audio, midi);
    EXPECT_EQ (processor->heldNotes[1].load(), noteBit (0x44));
    EXPECT_GT (test::rms (audio, 0, 0, 512), 0.01);
}

//==============================================================================
namespace
{
    juce::MidiMessage bend (int value)              { return juce::MidiMessage::pitchWheel (1, value); }
    juce::MidiMessage controller (int number, int value) { return juce::MidiMessage::controllerEvent (1, number, value); }

    // The level of the first channel over the 2400 samples before `end`.
    double levelBefore (const juce::AudioBuffer<float>& audio, int end)  { return test::rms (audio, 0, end - 2400, 2400); }
}

// The bend wheel's ends move a note by exactly the bend range, up and down, and a range set
// while the wheel is held applies at once.
TEST (Expression, TheBendWheelMovesEverySoundingNoteByTheBendRange)
{
    for (const auto quality : { 0.0f, 1.0f })
    {
        for (const auto range : { 2, 12, 24, 0 })
        {
            for (const auto wheel : { 16383, 0 })
            {
                auto processor = test::makeProcessor (48000.0);
                setMeasuringPatch (*processor);
                test::setParameter (*processor, "bendRange", (float) range);
                test::setParameter (*processor, "oscQuality", quality);
                const auto audio = test::render (*processor, 48000, 512, { { 0, on (69) }, { 4800, bend (wheel) } }).audio;

                const auto expected = 440.0 * std::pow (2.0, (wheel > 8192 ? range : -range) / 12.0);
                const auto measured = test::zeroCrossingFrequency (audio, 9600, 38400, 48000.0);
                EXPECT_NEAR (1200.0 * std::log2 (measured / expected), 0.0, 1.0)
                    << range << " semitones, wheel at " << wheel << (quality > 0 ? ", HQ" : ", Classic");
                EXPECT_EQ (test::firstUnsoundSample (audio), "");
            }
        }
    }

    // The centre is the note's own pitch, and a bend glides there without a click.
    auto processor = test::makeProcessor (48000.0);
    setMeasuringPatch (*processor);
    const auto audio = test::render (*processor, 48000, 512, { { 0, on (69) }, { 2400, bend (16383) }, { 4800, bend (8192) } }).audio;
    EXPECT_NEAR (test::zeroCrossingFrequency (audio, 9600, 38400, 48000.0), 440.0, 440.0 * 0.0006);
    EXPECT_EQ (test::firstUnsoundSample (audio), "");
}

// The sustain pedal holds a live note after its key comes up, until the pedal lifts; the key
// struck again restarts the note on its own voice. Sostenuto holds only the notes whose keys
// were down as it went down. Reset All Controllers lifts the pedals and centres the bend.
TEST (Expression, PedalsHoldLiveNotesUntilTheyLift)
{
    const auto release = [] (KorvaneAudioProcessor& processor) { test::setParameter (processor, "release", 30.0f); };

    {
        auto processor = test::makeProcessor (48000.0);
        setMeasuringPatch (*processor);
        release (*processor);
        const auto audio = test::render (*processor, 48000, 512, { { 0, on (60) }, { 2400, controller (64, 127) }, { 4800, off (60) },
                                                                   { 9600, on (60) }, { 12000, off (60) }, { 24000, controller (64, 0) } }).audio;
        EXPECT_GT (levelBefore (audio, 24000), 0.5 * levelBefore (audio, 4800));   // held over the key's release
        EXPECT_LT (levelBefore (audio, 48000), 1.0e-5);                           // and let go with the pedal
        EXPECT_EQ (std::count_if (processor->voiceBank.getVoices().begin(), processor->voiceBank.getVoices().end(),
                                  [] (const Voice& v) { return v.startOrder > 0; }), 1);   // one voice, struck twice
    }

    {
        // Sostenuto down with 60 held: 60 is kept, 64 (struck after) is not.
        auto processor = test::makeProcessor (48000.0);
        setMeasuringPatch (*processor);
        release (*processor);
        test::render (*processor, 9600, 512, { { 0, on (60) }, { 2400, controller (66, 127) }, { 4800, off (60) }, { 4800, on (64) }, { 7200, off (64) } });
        EXPECT_NE (voiceWithNote (*processor, 60), -1);
        EXPECT_EQ (voiceWithNote (*processor, 64), -1);

        // Reset All Controllers lets 60 go too.
        test::render (*processor, 4800, 512, { { 0, controller (121, 0) } });
        EXPECT_EQ (voiceWithNote (*processor, 60), -1);
    }

    {
        // The sequencer's notes are no player's fingers: the pedal does not hold them.
        auto processor = test::makeProcessor (48000.0);
        setMeasuringPatch (*processor);
        release (*processor);
        test::setParameter (*processor, "sequencerRun", 1.0f);
        test::render (*processor, 512, 512, { { 0, controller (64, 127) } });
        test::render (*processor, 24000, 512);
        EXPECT_LE (std::count_if (processor->voiceBank.getVoices().begin(), processor->voiceBank.getVoices().end(),
                                  [] (const Voice& v) { return v.active && v.gate; }), 1);
    }
}

// A document saved before MIDI expression existed ignores bend and pedals exactly as before;
// switching it off lets go of what a pedal held and centres the bend.
TEST (Expression, OffItIgnoresTheGesturesAsBefore)
{
    auto processor = test::makeProcessor (48000.0);
    EXPECT_EQ (processor->parameters.getRawParameterValue ("midiExpression")->load(), 1.0f);   // a new instance has it

    test::restoreState (*processor, test::wrapState ("<PARAMETERS korvaneStateVersion=\"12\"><PARAM id=\"osc1Wave\" value=\"3\"/>"
                                                     "<PARAM id=\"osc2Wave\" value=\"3\"/><PARAM id=\"sub\" value=\"0\"/></PARAMETERS>"));
    EXPECT_EQ (processor->parameters.getRawParameterValue ("midiExpression")->load(), 0.0f);
    setMeasuringPatch (*processor);
    const auto audio = test::render (*processor, 48000, 512, { { 0, on (69) }, { 0, controller (64, 127) }, { 0, bend (16383) },
                                                               { 24000, off (69) } }).audio;
    EXPECT_NEAR (test::zeroCrossingFrequency (audio, 4800, 19200, 48000.0), 440.0, 440.0 * 0.0006);
    EXPECT_LT (levelBefore (audio, 48000), 1.0e-5);

    // On, held by the pedal and bent; then off.
    test::setParameter (*processor, "midiExpression", 1.0f);
    test::render (*processor, 4800, 512, { { 0, controller (64, 127) }, { 0, on (69) }, { 0, bend (16383) }, { 2400, off (69) } });
    EXPECT_NE (voiceWithNote (*processor, 69), -1);
    test::setParameter (*processor, "midiExpression", 0.0f);
    test::render (*processor, 9600, 512);
    EXPECT_EQ (voiceWithNote (*processor, 69), -1);
    const auto after = test::render (*processor, 24000, 512, { { 0, on (69) } }).audio;
    EXPECT_NEAR (test::zeroCrossingFrequency (after, 4800, 19200, 48000.0), 440.0, 440.0 * 0.0006);
}

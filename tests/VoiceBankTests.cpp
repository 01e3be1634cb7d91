// The voice bank driven alone, on plain buffers: no processor, no parameters.
#include "engine/VoiceBank.h"
#include "engine/Envelope.h"
#include "engine/LinearRamp.h"
#include "engine/SampleData.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <vector>

using tarnwick::VoiceBank;
using tarnwick::VoiceSettings;

namespace
{
    struct Output
    {
        std::vector<float> left, right;
    };

    // Renders numSamples in pieces of pieceSize into two channels that start at `start`.
    Output render (VoiceBank& bank, int numSamples, int pieceSize, float start = 0.0f)
    {
        Output out { std::vector<float> ((size_t) numSamples, start), std::vector<float> ((size_t) numSamples, start) };
        float* channels[] { out.left.data(), out.right.data() };

        for (int done = 0; done < numSamples; done += pieceSize)
            bank.process (channels, 2, done, std::min (pieceSize, numSamples - done), nullptr);

        return out;
    }

    int zeroCrossingsUp (const std::vector<float>& x, size_t from)
    {
        int count = 0;

        for (size_t i = from + 1; i < x.size(); ++i)
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
                ++count;

        return count;
    }

    // A plain sine through an open filter: the voice's pitch can be counted.
    VoiceSettings sineSettings()
    {
        VoiceSettings s;
        s.osc1Wave = s.osc2Wave = 3.0f;
        s.sub = 0.0f;
        s.cutoffHz = 12000.0f;
        s.resonance = 0.0f;
        s.filterEnvAmount = 0.0f;
        s.driveDecibels = 0.0f;
        s.osc2Tune = s.osc2Fine = 0.0f;
        s.sustain = 1.0f;
        s.releaseMs = 50.0f;
        s.outputDecibels = 0.0f;
        return s;
    }
}

TEST (VoiceBank, ANotePlaysAtItsPitchAddsToTheBufferAndEndsWithItsRelease)
{
    constexpr double rate = 48000.0;
    VoiceBank bank;
    bank.prepare (rate, 256);
    bank.setParameters (sineSettings());
    EXPECT_TRUE (bank.isSilent());

    // Silent: nothing is added, whatever the buffer holds.
    const auto before = render (bank, 512, 256, 0.25f);
    EXPECT_EQ (before.left, std::vector<float> (512, 0.25f));

    bank.startVoice (69, 1.0f);
    EXPECT_FALSE (bank.isSilent());
    const auto held = render (bank, 48000, 256, 0.0f);

    EXPECT_EQ (held.left, held.right);
    EXPECT_NEAR (zeroCrossingsUp (held.left, 4800), 396, 2);  // 440 Hz over 0.9 s

    float peak = 0.0f;

    for (size_t i = 4800; i < held.left.size(); ++i)
        peak = std::max (peak, std::abs (held.left[i]));

    EXPECT_GT (peak, 0.5f);
    EXPECT_LT (peak, 1.5f);

    bank.releaseNote (69);
    const auto tail = render (bank, 4800, 256);  // 100 ms: twice the release

    EXPECT_TRUE (bank.isSilent());
    EXPECT_GT (std::abs (tail.left[100]), 0.0f);

    // After the release, only the DC blocker's tail is left, far below the note, and within
    // a second it rests at exactly nothing.
    EXPECT_LT (std::abs (tail.left.back()), 1.0e-4f * peak);
    const auto after = render (bank, 48000, 256);
    EXPECT_EQ (after.left.back(), 0.0f);
}

TEST (VoiceBank, RunsLongerThanPreparedAreRenderedInPiecesThatAgree)
{
    // The same notes rendered in one run of 3000 samples (with room for 64 at a time) and
    // in runs of the prepared size: the lanes see the same samples either way.
    auto play = [] (int prepared, int piece)
    {
        VoiceBank bank;
        bank.prepare (44100.0, prepared);
        bank.setParameters ({});

        for (int n = 0; n < 8; ++n)
            bank.startVoice (40 + 5 * n, 0.5f + 0.05f * (float) n);

        return render (bank, 3000, piece);
    };

    const auto whole = play (64, 3000);
    const auto pieces = play (3000, 3000);

    ASSERT_EQ (whole.left.size(), pieces.left.size());

    for (size_t i = 0; i < whole.left.size(); ++i)
        ASSERT_EQ (whole.left[i], pieces.left[i]) << i;
}

TEST (VoiceBank, ASampleVoiceKeepsItsOtherOscillatorsGoingUntilItsLastSample)
{
    // A sample in one oscillator, a saw and the sub beside it, and a release that ends in
    // the middle of a run: rendered in runs of 512 and of one sample, it sounds the same
    // to the last sample (the saw and the sub stand still in neither).
    tarnwick::SampleData sample;
    sample.buffer.setSize (1, 1000);

    for (int i = 0; i < 1000; ++i)
        sample.buffer.setSample (0, i, std::sin (0.05f * (float) i));

    auto play = [&sample] (int run)
    {
        VoiceBank bank;
        bank.prepare (48000.0, 512);
        VoiceSettings settings;
        settings.osc1Wave = 4.0f;
        settings.osc2Wave = 0.0f;
        settings.glideMs = 0.0f;
        settings.releaseMs = 30.0f;
        bank.setParameters (settings);
        bank.startVoice (48, 0.8f);

        std::vector<float> left (6000), right (6000);
        float* channels[] { left.data(), right.data() };

        for (int done = 0; done < 6000; done += run)
        {
            if (done == 1024)
                bank.releaseNote (48);

            bank.process (channels, 2, done, std::min (run, 6000 - done), &sample);
        }

        return left;
    };

    const auto runs = play (512), single = play (1);
    float loudest = 0.0f;

    for (size_t i = 0; i < runs.size(); ++i)
    {
        ASSERT_NEAR (runs[i], single[i], 1.0e-6f) << i;
        loudest = std::max (loudest, std::abs (runs[i]));
    }

    EXPECT_GT (loudest, 0.01f);
    EXPECT_LT (std::abs (runs.back()), 1.0e-3f * loudest);  // the release has ended; the DC blocker rings out
}

// An envelope's runs and a ramp's fills give exactly the values of as many single steps,
// whatever stage they start in or cross, and however they are cut into runs.
TEST (VoiceBank, EnvelopeRunsAndRampFillsAreTheirSingleStepsExactly)
{
    struct Case { float attack, decay, sustain, release; int noteOffAt; };
    const Case cases[] {
        { 0.005f, 0.18f, 0.35f, 0.12f, 4000 },   // every stage in turn
        { 0.0f, 0.05f, 0.5f, 0.02f, 100 },        // no attack: straight into the decay
        { 0.002f, 0.0f, 0.7f, 0.01f, 3000 },      // no decay: the attack lands on the sustain
        { 0.01f, 0.01f, 0.0f, 0.0f, 2000 },       // no release: a note off ends at once
        { 0.01f, 0.3f, 1.0f, 0.004f, 200 },       // released during the attack
    };

    for (const auto& c : cases)
    {
        for (int run : { 1, 7, 64, 512 })
        {
            tarnwick::Envelope stepped, rendered;

            for (auto* e : { &stepped, &rendered })
            {
                e->setSampleRate (48000.0);
                e->setParameters ({ c.attack, c.decay, c.sustain, c.release });
                e->noteOn();
            }

            std::vector<float> values ((size_t) run);

            for (int done = 0; done < 6000; done += run)
            {
                if (done <= c.noteOffAt && c.noteOffAt < done + run)
                {
                    // The note off lands inside this run: the run is cut there.
                    const auto before = c.noteOffAt - done;
                    ASSERT_EQ (rendered.render (values.data(), 1, before), -1);

                    for (int i = 0; i < before; ++i)
                        ASSERT_EQ (values[(size_t) i], stepped.getNextSample()) << done + i;

                    stepped.noteOff();
                    rendered.noteOff();
                    const auto end = rendered.render (values.data(), 1, run - before);
                    const auto releasing = stepped.isActive();
                    int expectedEnd = -1;

                    for (int i = 0; i < run - before; ++i)
                    {
                        ASSERT_EQ (values[(size_t) i], stepped.getNextSample()) << done + before + i;

                        if (releasing && expectedEnd < 0 && ! stepped.isActive())
                            expectedEnd = i;
                    }

                    ASSERT_EQ (end, expectedEnd) << done;
                    continue;
                }

                const auto end = rendered.render (values.data(), 1, run);
                const auto wasActive = stepped.isActive();
                int expectedEnd = -1;

                for (int i = 0; i < run; ++i)
                {
                    ASSERT_EQ (values[(size_t) i], stepped.getNextSample()) << done + i;

                    if (wasActive && expectedEnd < 0 && ! stepped.isActive())
                        expectedEnd = i;
                }

                ASSERT_EQ (end, expectedEnd) << done;
            }
        }
    }

    for (int steps : { 0, 1, 2, 5, 480 })
    {
        for (int n : { 0, 1, 3, 4, 5, 6, 700 })
        {
            tarnwick::LinearRamp stepped, filled;

            for (auto* r : { &stepped, &filled })
            {
                r->setCurrentAndTarget (0.25f);
                r->stepsToTarget = steps;
                r->setTarget (0.9f);
            }

            std::vector<float> values ((size_t) n + 1);
            filled.fill (values.data(), n);

            for (int i = 0; i < n; ++i)
                ASSERT_EQ (values[(size_t) i], stepped.next()) << steps << ", " << n << ", " << i;

            EXPECT_EQ (filled.current, stepped.current) << steps << ", " << n;
            EXPECT_EQ (filled.isRamping(), stepped.isRamping()) << steps << ", " << n;
            EXPECT_EQ (filled.next(), stepped.next()) << steps << ", " << n;
        }
    }
}

TEST (VoiceBank, EveryBuildOfTheLanesSoundsLikeThePortableOne)
{
    // Every wave (the sample one both held and gliding, round a short loop whose steps
    // can pass its end), a glide and a moving filter envelope in all eight lanes, through
    // every build this processor runs and through the portable one-lane build.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::vector<float> frames (37);

    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = std::sin (0.17f * (float) i * (float) i) * 0.8f;

    // Both qualities: the high one also corrects edges lane by lane and reads the sample with
    // its windowed sinc.
    for (int variant = 0; variant < 16; ++variant)
    {
        // Waves 0..5 with every row given; then two with nothing but held values.
        const auto highQuality = variant >= 8;
        const auto wave = variant % 8 < 6 ? variant % 8 : (variant % 8 == 6 ? 1 : 4);
        const auto heldRows = variant % 8 >= 6;
        const auto sampleGlides = variant % 8 == 5;
        tarnwick::VoiceLaneState lanes;
        tarnwick::VoiceKernelSettings settings;
        settings.highQuality = highQuality;
        settings.wave1 = std::min (wave, 4);
        settings.wave2 = wave >= 4 ? 4 : (wave + 1) % 4;
        settings.sampleFrames = frames.data();
        settings.sampleLength = (int) frames.size();
        settings.subLevel = 0.2f;
        settings.oscLevel = 0.9f;
        settings.mix = 0.4f;
        settings.driveGain = 2.0f;
        settings.inverseDriveSaturation = std::tanh (2.0f);
        settings.cutoffHz = 800.0f;
        settings.envelopeSemitones = 30.0f;
        settings.maximumCutoffHz = 21600.0f;
        settings.cutoffScaler = (float) (-2.0 * juce::MathConstants<double>::pi) / 48000.0f;
        settings.smoothingSteps = 2400.0f;
        settings.filterDrive = 1.5f;
        settings.filterDrive2 = 1.02f;
        settings.filterGain = 0.6f;
        settings.filterGain2 = 0.95f;

        for (size_t l = 0; l < 8; ++l)
        {
            lanes.osc1Phase[l] = unit (random);
            lanes.sample1Position[l] = 36.0 * unit (random);
            lanes.sample1Step[l] = 0.3 + 9.0 * (double) l;  // the last lanes pass the loop's end in one step
            lanes.sample2Step[l] = 40.0 * (double) l;
            lanes.cutoff[l] = lanes.cutoffTarget[l] = 0.9f;
            lanes.resonance[l] = lanes.resonanceTarget[l] = 0.1f + 0.1f * (float) l;
            lanes.lastFilterEnvelope[l] = std::numeric_limits<float>::quiet_NaN();
            lanes.velocity[l] = 1.0f;
            lanes.dt1[l] = 0.003f + 0.001f * (float) l;
            lanes.dt2[l] = 0.002f + 0.0007f * (float) l;
            lanes.dtSub[l] = 0.0015f + 0.0005f * (float) l;
            lanes.heldAmplitude[l] = 0.1f * (float) (l + 1);
            lanes.heldFilterEnvelope[l] = 0.05f * (float) l;
        }

        constexpr int n = 2000;
        std::vector<float> amplitude (n * 8), envelope (n * 8), dt (n * 8);
        std::vector<double> steps (n * 8);

        for (size_t i = 0; i < amplitude.size(); ++i)
        {
            amplitude[i] = 0.5f;
            envelope[i] = std::exp (-(float) (i / 8) / 500.0f) * (float) (i % 8) / 8.0f;
            dt[i] = 0.002f + 0.0004f * (float) (i % 8) + 1.0e-6f * (float) (i / 8);
            steps[i] = 0.5 + 0.25 * (double) (i % 8) + 1.0e-4 * (double) (i / 8);
        }

        tarnwick::VoiceKernelRows rows;

        if (! heldRows)
        {
            rows.amplitude = amplitude.data();
            rows.filterEnvelope = envelope.data();
            rows.dt1 = rows.dt2 = rows.dtSub = dt.data();
        }

        if (sampleGlides)
            rows.sample1Step = rows.sample2Step = steps.data();

        auto portableLanes = lanes;
        std::vector<float> portable (n);
        ASSERT_TRUE (tarnwick::renderVoiceLanesWith (tarnwick::LaneBuild::portable, portableLanes, settings, rows, portable.data(), n));

        // The sample positions move exactly as a single sample oscillator moves.
        if (wave >= 4)
        {
            for (size_t l = 0; l < 8; ++l)
            {
                auto position = lanes.sample1Position[l];

                for (size_t i = 0; i < (size_t) n; ++i)
                    tarnwick::readSampleFrame (position, frames.data(), (int) frames.size(), sampleGlides ? steps[i * 8 + l] : lanes.sample1Step[l]);

                EXPECT_EQ (portableLanes.sample1Position[l], position) << "lane " << l;
            }
        }

        float peak = 0.0f;

        for (auto x : portable)
            peak = std::max (peak, std::abs (x));

        EXPECT_GT (peak, 0.1f) << variant;

        for (auto build : { tarnwick::LaneBuild::sse4, tarnwick::LaneBuild::avx2 })
        {
            auto builtLanes = lanes;
            std::vector<float> built (n);

            if (! tarnwick::renderVoiceLanesWith (build, builtLanes, settings, rows, built.data(), n))
                continue;

            float worst = 0.0f;

            for (int i = 0; i < n; ++i)
                worst = std::max (worst, std::abs (built[(size_t) i] - portable[(size_t) i]));

            EXPECT_LT (worst, 1.0e-4f) << "variant " << variant << ", build " << (int) build;

            for (size_t l = 0; l < 8; ++l)
                EXPECT_EQ (builtLanes.sample1Position[l], portableLanes.sample1Position[l]) << "variant " << variant << ", lane " << l;
        }
    }
}

// Each wave of the lanes on its own, so that a fault in one names it: the pitch, the level
// against the sine's, and the corrected edges' aliasing (non-harmonic energy against
// harmonic, one high note through the open filter).
TEST (VoiceBank, EachWaveOfTheLanesHasItsPitchLevelAndCleanEdges)
{
    constexpr double rate = 48000.0;
    constexpr int fftOrder = 16, fftSize = 1 << fftOrder;

    struct Measured
    {
        int crossings;
        double rms, aliasDecibels;
    };

    const auto measure = [&] (float wave, int note)
    {
        VoiceBank bank;
        bank.prepare (rate, 256);
        auto settings = sineSettings();
        settings.osc1Wave = settings.osc2Wave = wave;
        settings.cutoffHz = 20000.0f;
        bank.setParameters (settings);
        bank.startVoice (note, 1.0f);
        const auto out = render (bank, 4800 + fftSize, 256);

        Measured m { zeroCrossingsUp (out.left, 4800) - zeroCrossingsUp (out.left, 4800 + 43200), 0.0, 0.0 };
        std::vector<float> spectrum (2 * fftSize, 0.0f);

        for (int i = 0; i < fftSize; ++i)
        {
            const auto x = out.left[(size_t) (4800 + i)];
            m.rms += (double) x * x;
            spectrum[(size_t) i] = x * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / fftSize));
        }

        m.rms = std::sqrt (m.rms / fftSize);
        juce::dsp::FFT (fftOrder).performFrequencyOnlyForwardTransform (spectrum.data());

        const auto f0 = 440.0 * std::pow (2.0, (note - 69) / 12.0);
        const auto binHz = rate / fftSize;
        double harmonic = 0.0, other = 0.0;

        for (int bin = 1; bin < fftSize / 2; ++bin)
        {
            const auto hz = bin * binHz;
            const auto nearest = std::round (hz / f0) * f0;
            const auto power = (double) spectrum[(size_t) bin] * spectrum[(size_t) bin];
            (std::abs (hz - nearest) <= 4.0 * binHz && nearest > 0.0 ? harmonic : other) += power;
        }

        m.aliasDecibels = 10.0 * std::log10 (other / harmonic);
        return m;
    };

    const auto sine = measure (3.0f, 69);
    EXPECT_NEAR (sine.crossings, 396, 2);

    // Unsaturated, the levels against the sine's would be 0.82, 1.41 and 0.82; the drive's and
    // the ladder's soft saturation bring the square's down most. Uncorrected edges alias at
    // about -17 dB here; the two-sample correction gives -30 dB, the triangle's kink -45 dB.
    struct Case { const char* name; float wave; double rmsAgainstSine, worstAliasDecibels; };
    const Case cases[] { { "saw", 0.0f, 0.865, -27.0 }, { "square", 1.0f, 1.248, -27.0 }, { "triangle", 2.0f, 0.874, -40.0 } };

    for (const auto& c : cases)
    {
        const auto low = measure (c.wave, 69);
        EXPECT_NEAR (low.crossings, 396, 2) << c.name;
        EXPECT_NEAR (low.rms / sine.rms, c.rmsAgainstSine, 0.03 * c.rmsAgainstSine) << c.name;

        const auto high = measure (c.wave, 100);
        std::cout << c.name << ": level " << low.rms / sine.rms << " of the sine's, aliasing at note 100 "
                  << high.aliasDecibels << " dB" << std::endl;
        EXPECT_LT (high.aliasDecibels, c.worstAliasDecibels) << c.name;
    }
}

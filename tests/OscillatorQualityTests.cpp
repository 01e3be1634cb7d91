// The oscillators' two qualities measured as a listener would hear them: how much of a held
// note's energy lies off its harmonics (aliasing), how bright its top harmonics stay, and
// what a change of quality does to notes that sound.
#include "engine/VoiceBank.h"
#include "engine/VoiceKernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <iostream>
#include <vector>

using tarnwick::VoiceBank;
using tarnwick::VoiceSettings;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int transformSize = 1 << 16;

    // An in-place radix-2 transform in double precision: its own rounding lies far under
    // anything measured here.
    void transform (std::vector<std::complex<double>>& x)
    {
        const auto n = x.size();

        for (size_t i = 1, j = 0; i < n; ++i)
        {
            auto bit = n >> 1;

            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;

            j ^= bit;

            if (i < j)
                std::swap (x[i], x[j]);
        }

        for (size_t length = 2; length <= n; length <<= 1)
        {
            const auto angle = -2.0 * M_PI / (double) length;

            for (size_t start = 0; start < n; start += length)
                for (size_t k = 0; k < length / 2; ++k)
                {
                    const auto w = std::polar (1.0, angle * (double) k);
                    const auto a = x[start + k], b = x[start + k + length / 2] * w;
                    x[start + k] = a + b;
                    x[start + k + length / 2] = a - b;
                }
        }
    }

    // Power per bin of the last transformSize samples, through a Kaiser window (beta 20)
    // whose side lobes lie some 150 dB down.
    std::vector<double> powerSpectrum (const std::vector<float>& signal)
    {
        std::vector<std::complex<double>> x (transformSize);
        const auto offset = signal.size() - (size_t) transformSize;
        const auto beta = 20.0;

        for (int i = 0; i < transformSize; ++i)
        {
            const auto r = 2.0 * i / (transformSize - 1) - 1.0;
            const auto window = std::cyl_bessel_i (0.0, beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / std::cyl_bessel_i (0.0, beta);
            x[(size_t) i] = (double) signal[offset + (size_t) i] * window;
        }

        transform (x);
        std::vector<double> power (transformSize / 2 + 1);

        for (size_t i = 0; i < power.size(); ++i)
            power[i] = std::norm (x[i]);

        return power;
    }

    // The windowed bins around each harmonic of f0.
    std::vector<bool> harmonicBins (double f0, size_t bins)
    {
        std::vector<bool> harmonic (bins, false);

        for (int k = 1; k * f0 < rate / 2 + f0; ++k)
        {
            const auto centre = (int) std::lround (k * f0 * transformSize / rate);

            for (int b = std::max (0, centre - 9); b <= centre + 9 && b < (int) bins; ++b)
                harmonic[(size_t) b] = true;
        }

        return harmonic;
    }

    // Energy off the harmonics from 20 Hz to 12 kHz against the energy on them, in dB.
    double aliasing (const std::vector<float>& signal, double f0)
    {
        const auto power = powerSpectrum (signal);
        const auto harmonic = harmonicBins (f0, power.size());
        double on = 0.0, off = 0.0;

        for (size_t b = 0; b < power.size(); ++b)
        {
            const auto hz = (double) b * rate / transformSize;

            if (harmonic[b])
                on += power[b];
            else if (hz >= 20.0 && hz <= 12000.0)
                off += power[b];
        }

        return 10.0 * std::log10 (off / on);
    }

    double frequencyOf (int note)   { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

    VoiceSettings heldNoteSettings (int wave, float driveDecibels, bool highQuality)
    {
        VoiceSettings s;
        s.osc1Wave = s.osc2Wave = (float) wave;
        s.oscMix = 0.0f;
        s.sub = 0.0f;
        s.cutoffHz = 12000.0f;
        s.resonance = 0.0f;
        s.filterEnvAmount = 0.0f;
        s.driveDecibels = driveDecibels;
        s.attackMs = 1.0f;
        s.sustain = 1.0f;
        s.outputDecibels = 0.0f;
        s.highQuality = highQuality;
        return s;
    }

    // One held note, filter open, after the filter's smoothing has settled.
    std::vector<float> heldNote (int wave, int note, float driveDecibels, bool highQuality)
    {
        VoiceBank bank;
        bank.prepare (rate, 512);
        bank.setParameters (heldNoteSettings (wave, driveDecibels, highQuality));
        bank.startVoice (note, 1.0f);

        std::vector<float> out ((size_t) (transformSize + 9600), 0.0f);
        float* channels[] { out.data() };

        for (size_t done = 0; done < out.size(); done += 512)
            bank.process (channels, 1, (int) done, (int) std::min<size_t> (512, out.size() - done), nullptr);

        return out;
    }

    const char* waveName (int wave)
    {
        static const char* names[] { "saw", "square", "triangle", "sine" };
        return names[wave];
    }
}

// Energy off the harmonics (20 Hz to 12 kHz, against the energy on them) of one held note with
// the filter open. HQ meets its targets; Classic stays where it has always been, so a change
// to its sound shows here too.
TEST (OscillatorQuality, AliasingOfAHeldNoteMeetsTheTargetsAndClassicStaysPut)
{
    struct Case { int wave; float drive; int note; double classic; };
    const Case cases[] {
        { 0, 0.0f, 36, -48.4 },
        { 0, 0.0f, 60, -42.2 },
        { 0, 0.0f, 84, -36.2 },
        { 0, 0.0f, 96, -33.3 },
        { 0, 0.0f, 108, -30.2 },
        { 0, 7.0f, 36, -42.2 },
        { 0, 7.0f, 60, -36.0 },
        { 0, 7.0f, 84, -30.0 },
        { 0, 7.0f, 96, -27.0 },
        { 0, 7.0f, 108, -23.8 },
        { 1, 0.0f, 36, -48.5 },
        { 1, 0.0f, 60, -42.3 },
        { 1, 0.0f, 84, -36.0 },
        { 1, 0.0f, 96, -32.9 },
        { 1, 0.0f, 108, -29.3 },
        { 1, 7.0f, 36, -40.7 },
        { 1, 7.0f, 60, -34.5 },
        { 1, 7.0f, 84, -28.3 },
        { 1, 7.0f, 96, -25.1 },
        { 1, 7.0f, 108, -21.6 },
        { 2, 0.0f, 36, -104.5 },
        { 2, 0.0f, 60, -86.3 },
        { 2, 0.0f, 84, -69.1 },
        { 2, 0.0f, 96, -59.5 },
        { 2, 0.0f, 108, -51.1 },
        { 2, 7.0f, 36, -105.5 },
        { 2, 7.0f, 60, -88.3 },
        { 2, 7.0f, 84, -79.8 },
        { 2, 7.0f, 96, -79.2 },
        { 2, 7.0f, 108, -53.6 }
    };

    for (const auto& c : cases)
    {
        const auto classic = aliasing (heldNote (c.wave, c.note, c.drive, false), frequencyOf (c.note));
        const auto hq = aliasing (heldNote (c.wave, c.note, c.drive, true), frequencyOf (c.note));
        std::cout << waveName (c.wave) << " drive " << c.drive << " note " << c.note << ": classic " << classic << " dB, HQ " << hq << " dB\n";
        EXPECT_NEAR (classic, c.classic, 0.5) << waveName (c.wave) << " drive " << c.drive << " note " << c.note;

        // The targets: without drive -90 dB up to note 96 and -80 dB at 108; with the default
        // drive of 7 dB, -70 dB up to note 84.
        if (c.drive == 0.0f)
        {
            EXPECT_LE (hq, c.note <= 96 ? -90.0 : -80.0) << waveName (c.wave) << " note " << c.note;
        }
        else if (c.note <= 84)
        {
            EXPECT_LE (hq, -70.0) << waveName (c.wave) << " drive 7 note " << c.note;
        }
    }
}

// Two oscillators and the sub at once: a unison of saws (both edges in the same sample) and
// the default patch's saw, square an octave down and sub, measured against the lowest
// oscillator's harmonics.
TEST (OscillatorQuality, MixesOfOscillatorsMeetTheTargetsToo)
{
    struct Mix { const char* name; int wave2; float tune2, sub; double lowest; };
    const Mix mixes[] { { "unison saws", 0, 0.0f, 0.0f, 1.0 }, { "saw, square -12 and sub", 1, -12.0f, 0.3f, 0.5 } };

    for (const auto& mix : mixes)
        for (float drive : { 0.0f, 7.0f })
            for (int note : { 36, 60, 84, 96 })
            {
                if (drive > 0.0f && note > 84)
                    continue;

                VoiceBank bank;
                bank.prepare (rate, 512);
                auto settings = heldNoteSettings (0, drive, true);
                settings.osc2Wave = (float) mix.wave2;
                settings.osc2Tune = mix.tune2;
                settings.osc2Fine = 0.0f;
                settings.oscMix = 0.5f;
                settings.sub = mix.sub;
                bank.setParameters (settings);
                bank.startVoice (note, 1.0f);

                std::vector<float> out ((size_t) (transformSize + 9600), 0.0f);
                float* channels[] { out.data() };

                for (size_t done = 0; done < out.size(); done += 512)
                    bank.process (channels, 1, (int) done, (int) std::min<size_t> (512, out.size() - done), nullptr);

                const auto figure = aliasing (out, frequencyOf (note) * mix.lowest);
                std::cout << mix.name << " drive " << drive << " note " << note << ": HQ " << figure << " dB\n";
                EXPECT_LE (figure, drive == 0.0f ? -90.0 : -70.0) << mix.name << " drive " << drive << " note " << note;
            }
}

// The measure's own floor: a sine computed in double precision, and a sine through the HQ voice
// where its drive adds nothing that folds, lie far enough under every target.
TEST (OscillatorQuality, TheMeasureSeesFarUnderTheTargets)
{
    for (int note : { 36, 60, 84, 96, 108 })
    {
        const auto f0 = frequencyOf (note);
        std::vector<float> sine ((size_t) transformSize);

        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = (float) std::sin (2.0 * M_PI * f0 * (double) i / rate);

        EXPECT_LE (aliasing (sine, f0), -130.0) << "note " << note;

        if (note <= 96)
        {
            EXPECT_LE (aliasing (heldNote (3, note, 0.0f, true), f0), -100.0) << "note " << note;
        }
    }
}

namespace
{
    // The lanes alone with one voice whose drive, saturation and ladder are made plain: the
    // shaping all but linear, the ladder's poles at zero (each stage then only averages
    // 0.769 and 0.231 of two samples) and no resonance. What comes out is the oscillator
    // through a known filter.
    std::vector<float> plainOscillator (int wave, double f0, bool highQuality)
    {
        tarnwick::VoiceLaneState lanes;
        lanes.dt1[0] = (float) (f0 / rate);
        lanes.velocity[0] = 1.0f;
        lanes.heldAmplitude[0] = 1.0f;

        tarnwick::VoiceKernelSettings settings;
        settings.wave1 = settings.wave2 = wave;
        settings.highQuality = highQuality;
        settings.mix = 0.0f;
        settings.oscLevel = 1.0f;
        settings.driveGain = 1.0e-3f;
        settings.inverseDriveSaturation = std::tanh (1.0e-3f);
        settings.filterDrive = 1.0e-3f;
        settings.filterGain = 1.0e3f;

        std::vector<float> out ((size_t) (transformSize + 4800), 0.0f);

        for (size_t done = 0; done < out.size(); done += 512)
            tarnwick::renderVoiceLanes (lanes, settings, {}, out.data() + done, (int) std::min<size_t> (512, out.size() - done));

        return out;
    }

    // The amplitude of harmonic k of a wave with amplitude 1, as the ideal (unlimited) wave has it.
    double idealHarmonic (int wave, int k)
    {
        switch (wave)
        {
            case 0:  return 2.0 / (M_PI * k);
            case 1:  return k % 2 == 1 ? 4.0 / (M_PI * k) : 0.0;
            default: return k % 2 == 1 ? 8.0 / (M_PI * M_PI * k * k) : 0.0;
        }
    }

    // The level of harmonic k against the fundamental, in dB, as measured and as the ideal wave
    // through the same four averaging stages has it.
    std::pair<double, double> topHarmonicLevel (int wave, double f0, int k, bool highQuality)
    {
        const auto power = powerSpectrum (plainOscillator (wave, f0, highQuality));
        const auto energyAt = [&] (double hz)
        {
            const auto centre = (int) std::lround (hz * transformSize / rate);
            double sum = 0.0;

            for (int b = centre - 9; b <= centre + 9; ++b)
                sum += power[(size_t) b];

            return sum;
        };
        const auto stages = [&] (double hz) { return std::pow (std::abs (0.76923076923 + 0.23076923076 * std::polar (1.0, -2.0 * M_PI * hz / rate)), 4.0); };

        const auto measured = 10.0 * std::log10 (energyAt (k * f0) / energyAt (f0));
        const auto ideal = 20.0 * std::log10 (idealHarmonic (wave, k) * stages (k * f0) / (idealHarmonic (wave, 1) * stages (f0)));
        return { measured, ideal };
    }
}

TEST (OscillatorQuality, TopHarmonicsKeepTheirLevel)
{
    for (int wave : { 0, 1, 2 })
        for (int note : { 60, 84, 96 })
        {
            const auto f0 = frequencyOf (note);
            auto k = (int) std::floor (16000.0 / f0);

            if (wave != 0 && k % 2 == 0)
                --k;   // the square's and triangle's even harmonics are missing

            const auto [classic, ideal] = topHarmonicLevel (wave, f0, k, false);
            const auto hq = topHarmonicLevel (wave, f0, k, true).first;
            std::cout << waveName (wave) << " note " << note << " harmonic " << k << " (" << k * f0 << " Hz): ideal " << ideal
                      << " dB, classic " << classic << " dB, HQ " << hq << " dB\n";
            EXPECT_NEAR (hq, ideal, 0.5) << waveName (wave) << " note " << note;
        }
}

namespace
{
    std::vector<double> thirdDifference (const std::vector<float>& x)
    {
        std::vector<double> d (x.size(), 0.0);

        for (size_t i = 3; i < x.size(); ++i)
            d[i] = (double) x[i] - 3.0 * x[i - 1] + 3.0 * x[i - 2] - x[i - 3];

        return d;
    }

    // An eight-note chord on the default patch, in blocks of blockSize, with the quality
    // changed before the blocks listed.
    std::vector<float> chordWithQualityChanges (std::vector<std::pair<int, bool>> changes, bool startHighQuality, int blockSize = 256)
    {
        VoiceBank bank;
        bank.prepare (rate, blockSize);
        VoiceSettings settings;
        settings.sustain = 0.8f;
        settings.highQuality = startHighQuality;
        bank.setParameters (settings);

        for (int note : { 48, 52, 55, 59, 62, 64, 67, 71 })
            bank.startVoice (note, 0.9f);

        std::vector<float> out (256 * 200, 0.0f);
        float* channels[] { out.data() };

        for (int block = 0; block < 256 * 200 / blockSize; ++block)
        {
            for (const auto& [at, highQuality] : changes)
            {
                if (at == block)
                {
                    settings.highQuality = highQuality;
                    bank.setParameters (settings);
                }
            }

            bank.process (channels, 1, block * blockSize, blockSize, nullptr);
        }

        return out;
    }
}

// Changing the quality while a chord sounds crossfades: every sample finite, and no step, also
// when it changes back before the crossfade has ended. A step of h shows in the third
// difference as up to 3h more than either quality alone has at that moment.
TEST (OscillatorQuality, ChangingItWhileNotesSoundDoesNotClick)
{
    const auto classic = thirdDifference (chordWithQualityChanges ({}, false));
    const auto hq = thirdDifference (chordWithQualityChanges ({}, true));

    struct Case { std::vector<std::pair<int, bool>> changes; bool start; int blockSize; };
    const Case cases[] {
        { { { 40, true } }, false, 256 },
        { { { 40, false } }, true, 256 },
        { { { 40, true }, { 41, false }, { 42, true }, { 120, false } }, false, 256 },
        { { { 160, true }, { 161, false }, { 162, true }, { 163, false } }, false, 64 },   // back and forth within one crossfade
    };

    for (const auto& [changes, start, blockSize] : cases)
    {
        const auto out = chordWithQualityChanges (changes, start, blockSize);
        EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return std::isfinite (x); }));

        const auto changed = thirdDifference (out);
        double excess = 0.0;

        for (size_t i = 0; i < changed.size(); ++i)
            excess = std::max (excess, std::abs (changed[i]) - std::max (std::abs (classic[i]), std::abs (hq[i])));

        const auto excessDb = 20.0 * std::log10 (std::max (excess, 1.0e-12) / 3.0);
        std::cout << "largest step a change added: " << excessDb << " dBFS\n";
        EXPECT_LE (excessDb, -60.0);
    }
}

// A bright, quiet sine sample (2620 whole cycles in one second at 44.1 kHz, so that it loops
// without a seam; quiet, so that the drive adds nothing) played two octaves up and down: what
// the read adds off the sine. HQ's windowed sinc keeps the images under -70 dB, where the
// straight line between frames does not.
TEST (OscillatorQuality, ASampleReadLeavesNoImages)
{
    tarnwick::SampleData sample;
    sample.sampleRate = 44100.0;
    sample.buffer.setSize (1, 44100);

    for (int i = 0; i < 44100; ++i)
        sample.buffer.setSample (0, i, (float) (0.05 * std::sin (2.0 * M_PI * 2620.0 * i / 44100.0)));

    for (int note : { 36, 84 })
    {
        const auto f0 = 2620.0 * std::pow (2.0, (note - 60) / 12.0);
        double figures[2] {};

        for (bool highQuality : { false, true })
        {
            VoiceBank bank;
            bank.prepare (rate, 512);
            auto settings = heldNoteSettings (4, 0.0f, highQuality);
            bank.setParameters (settings);
            bank.startVoice (note, 1.0f);

            std::vector<float> out ((size_t) (transformSize + 9600), 0.0f);
            float* channels[] { out.data() };

            for (size_t done = 0; done < out.size(); done += 512)
                bank.process (channels, 1, (int) done, (int) std::min<size_t> (512, out.size() - done), &sample);

            figures[highQuality ? 1 : 0] = aliasing (out, f0);
        }

        std::cout << "sine sample at note " << note << ": classic " << figures[0] << " dB, HQ " << figures[1] << " dB\n";
        EXPECT_LE (figures[1], -70.0) << "note " << note;
        EXPECT_GT (figures[0], -70.0) << "note " << note;
    }
}

// A square whose phase comes within a rounding of its half: the level changes on the sample the
// edge is corrected for, so the wave is what a phase a hair earlier gives, not a one-sample spike.
TEST (OscillatorQuality, ASquareChangesLevelWhereItsEdgeIsCorrected)
{
    const auto render = [] (double phase)
    {
        tarnwick::VoiceLaneState lanes;
        lanes.osc1Phase[0] = phase;
        lanes.dt1[0] = 0.01f;
        lanes.velocity[0] = 1.0f;
        lanes.heldAmplitude[0] = 1.0f;

        tarnwick::VoiceKernelSettings settings;
        settings.wave1 = settings.wave2 = 1;
        settings.highQuality = true;
        settings.mix = 0.0f;
        settings.driveGain = 1.0e-3f;
        settings.inverseDriveSaturation = std::tanh (1.0e-3f);
        settings.filterDrive = 1.0e-3f;
        settings.filterGain = 1.0e3f;

        std::vector<float> out (64, 0.0f);
        tarnwick::renderVoiceLanes (lanes, settings, {}, out.data(), (int) out.size());
        return out;
    };

    // After one step the phase lies 1e-9 under the half, which single precision rounds to it.
    const auto dt = (double) 0.01f;
    const auto close = render (0.5 - 1.0e-9 - dt);
    const auto earlier = render (0.5 - 1.0e-6 - dt);
    double worst = 0.0;

    for (size_t i = 0; i < close.size(); ++i)
        worst = std::max (worst, (double) std::abs (close[i] - earlier[i]));

    EXPECT_LT (worst, 1.0e-3);
}

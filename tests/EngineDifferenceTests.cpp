// The engine against golden renders of itself, scene by scene (tests/EngineScenes.h). Each
// render in tests/reference was made by the engine of the commit that last wrote it, and a
// faster engine must sound the same to within what nobody can hear: peak difference at
// most -60 dBFS, RMS difference at most -80 dBFS, and every note that starts from silence
// starting on the same sample.
//
// With TARNWICK_WRITE_REFERENCE naming a folder, the test writes the renders there instead
// of comparing. When that may be done, and how to make a lost file again from the engine
// that wrote it, is in tests/reference/README.md.

#include "EngineScenes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>

using tarnwick::test::EngineScene;

namespace
{
    constexpr double peakLimit = 1.0e-3;       // -60 dBFS
    constexpr double rmsLimit = 1.0e-4;        // -80 dBFS
    constexpr float onsetThreshold = 1.0e-4f;  // -80 dBFS
    constexpr int silenceBeforeStart = 256;    // samples that must be silent before a start

    juce::File referenceFile (const juce::File& folder, const EngineScene& scene)
    {
        return folder.getChildFile (juce::String (scene.name) + ".flac");
    }

    bool writeReference (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
    {
        file.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (file);

        if (! stream->openedOk())
            return false;

        juce::FlacAudioFormat flac;
        const auto highestCompression = flac.getQualityOptions().size() - 1;
        const std::unique_ptr<juce::AudioFormatWriter> writer (
            flac.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), 24, {}, highestCompression));

        if (writer == nullptr)
            return false;

        stream.release();  // the writer owns it now
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    struct Reference
    {
        juce::AudioBuffer<float> audio;
        double sampleRate = 0.0;
    };

    std::optional<Reference> readReference (const juce::File& file)
    {
        juce::FlacAudioFormat flac;
        const std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (file.createInputStream().release(), true));

        if (reader == nullptr)
            return {};

        Reference reference;
        reference.sampleRate = reader->sampleRate;
        reference.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);

        if (! reader->read (&reference.audio, 0, (int) reader->lengthInSamples, 0, true, true))
            return {};

        return reference;
    }

    struct Residual
    {
        double peak = 0.0, rms = 0.0;
    };

    Residual residual (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        Residual r;
        double sum = 0.0;

        for (int c = 0; c < a.getNumChannels(); ++c)
        {
            for (int i = 0; i < a.getNumSamples(); ++i)
            {
                const auto d = (double) a.getSample (c, i) - (double) b.getSample (c, i);
                r.peak = std::max (r.peak, std::abs (d));
                sum += d * d;
            }
        }

        r.rms = std::sqrt (sum / std::max (1, a.getNumChannels() * a.getNumSamples()));
        return r;
    }

    std::string dbfs (double level)
    {
        if (level <= 0.0)
            return "-inf dBFS";

        std::ostringstream text;
        text << std::fixed << std::setprecision (1) << 20.0 * std::log10 (level) << " dBFS";
        return text.str();
    }

    bool isLoud (const juce::AudioBuffer<float>& audio, int i)
    {
        for (int c = 0; c < audio.getNumChannels(); ++c)
            if (std::abs (audio.getSample (c, i)) > onsetThreshold)
                return true;

        return false;
    }

    // The first sample at or after `from` above the threshold in any channel, or -1.
    int onsetFrom (const juce::AudioBuffer<float>& audio, int from)
    {
        for (int i = from; i < audio.getNumSamples(); ++i)
            if (isLoud (audio, i))
                return i;

        return -1;
    }

    bool silentBefore (const juce::AudioBuffer<float>& audio, int position)
    {
        for (int i = std::max (0, position - silenceBeforeStart); i < position; ++i)
            if (isLoud (audio, i))
                return false;

        return true;
    }
}

class EngineDifference : public ::testing::TestWithParam<EngineScene>
{
};

TEST_P (EngineDifference, SoundsLikeTheReferenceEngine)
{
    const auto& scene = GetParam();
    const auto audio = tarnwick::test::renderScene (scene);

    if (const auto* folder = std::getenv ("TARNWICK_WRITE_REFERENCE"); folder != nullptr && *folder != 0)
    {
        const auto file = referenceFile (juce::File (folder), scene);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (writeReference (file, audio, scene.sampleRate)) << file.getFullPathName();
        std::cout << "wrote " << file.getFullPathName() << std::endl;
        return;
    }

    const auto file = referenceFile (juce::File (TARNWICK_REFERENCE_RENDERS), scene);
    ASSERT_TRUE (file.existsAsFile()) << "no reference render " << file.getFullPathName()
                                      << "; tests/reference/README.md says how to make it";
    const auto reference = readReference (file);
    ASSERT_TRUE (reference.has_value()) << "unreadable: " << file.getFullPathName();

    EXPECT_EQ (reference->sampleRate, scene.sampleRate);
    ASSERT_EQ (audio.getNumChannels(), reference->audio.getNumChannels());
    ASSERT_EQ (audio.getNumSamples(), reference->audio.getNumSamples());

    const auto r = residual (audio, reference->audio);
    std::cout << "[ " << scene.name << " ] peak residual " << dbfs (r.peak) << ", RMS residual " << dbfs (r.rms) << std::endl;
    RecordProperty ("peakResidual", dbfs (r.peak));
    RecordProperty ("rmsResidual", dbfs (r.rms));
    EXPECT_LE (r.peak, peakLimit);
    EXPECT_LE (r.rms, rmsLimit);

    ASSERT_FALSE (scene.startsFromSilence.empty());

    for (const auto start : scene.startsFromSilence)
    {
        // Guards the scene itself: a start over a tail would measure nothing.
        ASSERT_TRUE (silentBefore (reference->audio, start)) << "the reference is not silent before " << start;
        const auto expected = onsetFrom (reference->audio, start);
        ASSERT_GE (expected, 0) << "the reference stays silent after " << start;
        EXPECT_EQ (onsetFrom (audio, start), expected) << "the note at " << start;
    }
}

INSTANTIATE_TEST_SUITE_P (Scenes, EngineDifference, ::testing::ValuesIn (tarnwick::test::engineScenes()),
                          [] (const auto& scene) { return std::string (scene.param.name); });

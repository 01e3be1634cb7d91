#include "RenderHelpers.h"
#include "components/PresetBrowser.h"
#include "TestFiles.h"
#include "processor/PluginProcessor.h"
#include "render/RenderCommand.h"
#include "state/PresetLibrary.h"
#include "state/StateCheck.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <mutex>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using tarnwick::test::TempFolder;

namespace
{
    const PresetEntry& factoryPreset (const juce::String& path)
    {
        for (const auto& entry : getFactoryPresets())
            if (entry.getPath() == path)
                return entry;

        static const PresetEntry none;
        ADD_FAILURE() << "no factory preset " << path;
        return none;
    }

    // The document with what only says where it came from taken out, to compare what plays.
    juce::String playedDocument (juce::AudioProcessor& processor)
    {
        const auto state = test::stateOf (processor);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

        if (xml == nullptr)
            return {};

        for (const auto* attribute : { "presetName", "presetCategory", "presetEdited" })
            xml->removeAttribute (attribute);

        return xml->toString (juce::XmlElement::TextFormat().singleLine());
    }

    // Every parameter's value and every pattern, as the engine gets them.
    std::pair<std::map<juce::String, float>, std::vector<PatternSnapshot>> playedValues (KorvaneAudioProcessor& processor)
    {
        std::map<juce::String, float> values;

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                values[ranged->paramID] = ranged->convertFrom0to1 (ranged->getValue());

        std::vector<PatternSnapshot> patterns;

        for (int pattern = 0; pattern < numPatterns; ++pattern)
            patterns.push_back (processor.capturePattern (pattern));

        return { values, patterns };
    }

    float parameterValue (KorvaneAudioProcessor& processor, const char* id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    struct CommandResult
    {
        int code;
        std::string out, err;
    };

    CommandResult runRenderer (const juce::File& folder, const juce::StringArray& args)
    {
        std::ostringstream out, err;
        const auto code = render::runRenderCommand (args, { out, err, false }, folder);
        return { code, out.str(), err.str() };
    }

    //==============================================================================
    // What a listener would check of a preset: levels, offset, and the shape of its spectrum.
    struct Listening
    {
        double peakDb = -200.0, rmsDb = -200.0, dcDb = -200.0;
        bool finite = true;
        std::vector<double> bandProfile;   // dB per band, less the mean over the bands
    };

    double toDb (double x) { return 20.0 * std::log10 (std::max (x, 1.0e-10)); }

    Listening listen (const juce::AudioBuffer<float>& audio, int barFrames, double sampleRate)
    {
        Listening result;
        const auto channels = audio.getNumChannels();
        const auto frames = audio.getNumSamples();
        barFrames = std::min (barFrames, frames);
        double sumSquares = 0.0, peak = 0.0;

        for (int c = 0; c < channels; ++c)
        {
            double sumBars = 0.0, sumAll = 0.0;

            for (int i = 0; i < frames; ++i)
            {
                const auto x = (double) audio.getSample (c, i);
                result.finite = result.finite && std::isfinite (x);
                peak = std::max (peak, std::abs (x));
                sumAll += x;

                if (i < barFrames)
                {
                    sumBars += x;
                    sumSquares += x * x;
                }
            }

            result.dcDb = std::max ({ result.dcDb, toDb (std::abs (sumBars) / barFrames), toDb (std::abs (sumAll) / frames) });
        }

        result.peakDb = toDb (peak);
        result.rmsDb = toDb (std::sqrt (sumSquares / (channels * (double) barFrames)));

        // The mean magnitude spectrum of the bars (2048-point Hann frames, hop 1024, both
        // channels summed) in 40 bands spaced evenly in log frequency from 40 Hz to 16 kHz: each
        // band the mean of the bins it holds, or, narrower than a bin, the spectrum at its centre.
        constexpr int order = 11, size = 1 << order, hop = size / 2, bands = 40;
        juce::dsp::FFT fft (order);
        std::vector<float> window (size), buffer (2 * size);
        std::vector<double> magnitude (size / 2 + 1, 0.0);
        int count = 0;

        for (int i = 0; i < size; ++i)
            window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / size));

        for (int start = 0; start <= std::max (barFrames - size, 0); start += hop, ++count)
        {
            std::fill (buffer.begin(), buffer.end(), 0.0f);

            for (int i = 0; i < size && start + i < barFrames; ++i)
            {
                float mono = 0.0f;

                for (int c = 0; c < channels; ++c)
                    mono += audio.getSample (c, start + i);

                buffer[(size_t) i] = mono * window[(size_t) i];
            }

            fft.performFrequencyOnlyForwardTransform (buffer.data(), true);

            for (size_t k = 0; k < magnitude.size(); ++k)
                magnitude[k] += buffer[k];
        }

        for (auto& m : magnitude)
            m /= std::max (count, 1);

        const auto binHz = sampleRate / size;
        std::vector<double> profile;
        double mean = 0.0;

        for (int band = 0; band < bands; ++band)
        {
            const auto low = 40.0 * std::pow (400.0, (double) band / bands), high = 40.0 * std::pow (400.0, (double) (band + 1) / bands);
            double sum = 0.0;
            int bins = 0;

            for (size_t k = 0; k < magnitude.size(); ++k)
            {
                if (low <= (double) k * binHz && (double) k * binHz < high)
                {
                    sum += magnitude[k];
                    ++bins;
                }
            }

            auto value = sum / std::max (bins, 1);

            if (bins == 0)
            {
                const auto f = std::sqrt (low * high) / binHz;
                const auto k0 = (size_t) f;
                value = magnitude[k0] + (magnitude[k0 + 1] - magnitude[k0]) * (f - (double) k0);
            }

            profile.push_back (20.0 * std::log10 (std::max (value, 1.0e-12)));
            mean += profile.back();
        }

        mean /= bands;

        for (auto p : profile)
            result.bandProfile.push_back (p - mean);

        return result;
    }

    double spectralDistance (const Listening& a, const Listening& b)
    {
        double sum = 0.0;

        for (size_t i = 0; i < a.bandProfile.size(); ++i)
            sum += (a.bandProfile[i] - b.bandProfile[i]) * (a.bandProfile[i] - b.bandProfile[i]);

        return std::sqrt (sum / (double) a.bandProfile.size());
    }

    double presetTempo (int program)
    {
        const auto xml = juce::XmlDocument::parse (getFactoryPresetText (program));

        if (xml != nullptr)
            if (const auto* bpm = xml->getChildByAttribute ("id", "sequencerBpm"))
                return bpm->getDoubleAttribute ("value", 120.0);

        return 120.0;
    }
}

namespace
{
    //==============================================================================
    // The bank's level rules are stated in two measures: loudness per ITU-R BS.1770-4, and a
    // distance between third-octave spectra. Both as the bank measuring script computes them
    // (bank-measure.py), at 48 kHz.

    // Integrated loudness: K-weighting, 400 ms blocks every 100 ms, the absolute gate at
    // -70 LUFS and the relative one 10 LU below the gated mean; -inf for silence.
    double integratedLoudness (const juce::AudioBuffer<float>& audio)
    {
        const auto frames = audio.getNumSamples();
        std::vector<std::vector<double>> weighted;

        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            std::vector<double> y ((size_t) frames);

            for (int i = 0; i < frames; ++i)
                y[(size_t) i] = audio.getSample (c, i);

            const double stages[2][5] { { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 },
                                        { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 } };

            for (const auto& k : stages)
            {
                double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

                for (auto& v : y)
                {
                    const auto out = k[0] * v + k[1] * x1 + k[2] * x2 - k[3] * y1 - k[4] * y2;
                    x2 = x1; x1 = v; y2 = y1; y1 = out;
                    v = out;
                }
            }

            weighted.push_back (std::move (y));
        }

        constexpr int block = 19200, step = 4800;
        std::vector<double> powers;

        for (int start = 0; start + block <= frames; start += step)
        {
            double power = 0.0;

            for (const auto& y : weighted)
            {
                double sum = 0.0;

                for (int i = start; i < start + block; ++i)
                    sum += y[(size_t) i] * y[(size_t) i];

                power += sum / block;
            }

            powers.push_back (power);
        }

        const auto loudnessOf = [] (double power) { return -0.691 + 10.0 * std::log10 (power); };
        const auto gatedMean = [&] (double gate)
        {
            double sum = 0.0;
            int count = 0;

            for (auto z : powers)
                if (loudnessOf (z + 1.0e-30) > gate)
                    sum += z, ++count;

            return count > 0 ? sum / count : 0.0;
        };

        const auto absolute = gatedMean (-70.0);

        if (absolute <= 0.0)
            return -std::numeric_limits<double>::infinity();

        return loudnessOf (gatedMean (loudnessOf (absolute) - 10.0));
    }

    // Third-octave band levels (20 Hz to 20 kHz) of the channels' mean over the whole render,
    // in dB of the render's total; two sounds' distance is the mean absolute difference.
    std::vector<double> thirdOctaveProfile (const juce::AudioBuffer<float>& audio, double rate)
    {
        const auto frames = audio.getNumSamples();
        int order = 1;

        while ((1 << order) < frames)
            ++order;

        const auto size = 1 << order;
        juce::dsp::FFT fft (order);
        std::vector<float> buffer ((size_t) (2 * size), 0.0f);

        for (int i = 0; i < frames; ++i)
        {
            float sum = 0.0f;

            for (int c = 0; c < audio.getNumChannels(); ++c)
                sum += audio.getSample (c, i);

            buffer[(size_t) i] = sum / (float) audio.getNumChannels();
        }

        fft.performFrequencyOnlyForwardTransform (buffer.data(), true);
        std::vector<double> levels;
        double total = 0.0;

        for (int k = -17; k <= 13; ++k)
        {
            const auto centre = 1000.0 * std::pow (2.0, k / 3.0);
            double sum = 0.0;

            for (int bin = 0; bin <= size / 2; ++bin)
            {
                const auto f = bin * rate / size;

                if (f >= centre * std::pow (2.0, -1.0 / 6.0) && f < centre * std::pow (2.0, 1.0 / 6.0))
                    sum += (double) buffer[(size_t) bin] * buffer[(size_t) bin];
            }

            levels.push_back (sum + 1.0e-30);
            total += sum + 1.0e-30;
        }

        for (auto& level : levels)
            level = 10.0 * std::log10 (level / total);

        return levels;
    }

    double thirdOctaveDistance (const std::vector<double>& a, const std::vector<double>& b)
    {
        double sum = 0.0;

        for (size_t i = 0; i < a.size(); ++i)
            sum += std::abs (a[i] - b[i]);

        return sum / (double) a.size();
    }

    // The short performance every preset is played with: middle C alone for 2 s, then E-flat,
    // G and B-flat join it for 2 s, then sixteen sixteenths at 120 BPM with velocities from 35
    // to 127, the sequencer not running. Byte for byte the measuring script's file.
    juce::MemoryBlock performanceMidi()
    {
        const auto vlq = [] (std::uint32_t n)
        {
            std::vector<std::uint8_t> out { (std::uint8_t) (n & 0x7f) };

            while ((n >>= 7) != 0)
                out.insert (out.begin(), (std::uint8_t) ((n & 0x7f) | 0x80));

            return out;
        };

        struct Event { int tick; std::vector<std::uint8_t> bytes; };
        std::vector<Event> events;

        for (int note : { 0x3c, 0x3f, 0x43, 0x46 })
            events.push_back ({ note == 0x3c ? 0 : 1920, { 0x90, (std::uint8_t) note, 0x64 } });

        for (int note : { 0x3c, 0x3f, 0x43, 0x46 })
            events.push_back ({ 3840, { 0x80, (std::uint8_t) note, 0 } });

        for (int i = 0; i < 16; ++i)
        {
            const int offsets[] { 0, 3, 7, 10, 12, 10, 7, 3 };
            const auto t = 3840 + 120 * i, note = 60 + offsets[i % 8], velocity = 35 + (92 * i) / 15;
            events.push_back ({ t, { 0x90, (std::uint8_t) note, (std::uint8_t) velocity } });
            events.push_back ({ t + 100, { 0x80, (std::uint8_t) note, 0 } });
        }

        std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b)
        {
            return std::pair (a.tick, a.bytes[0] == 0x90) < std::pair (b.tick, b.bytes[0] == 0x90);
        });

        std::vector<std::uint8_t> body { 0x00, 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20 };
        int last = 0;

        for (const auto& e : events)
        {
            for (auto b : vlq ((std::uint32_t) (e.tick - last)))
                body.push_back (b);

            body.insert (body.end(), e.bytes.begin(), e.bytes.end());
            last = e.tick;
        }

        body.insert (body.end(), { 0x00, 0xff, 0x2f, 0x00 });

        juce::MemoryOutputStream file;
        file.write ("MThd", 4);
        file.writeIntBigEndian (6);
        file.writeShortBigEndian (0);
        file.writeShortBigEndian (1);
        file.writeShortBigEndian (480);
        file.write ("MTrk", 4);
        file.writeIntBigEndian ((int) body.size());
        file.write (body.data(), body.size());
        return file.getMemoryBlock();
    }
}

//==============================================================================
// Every factory preset as the renderer plays it, 4 bars and its tail at 48 kHz, held to the
// levels a bank must keep; and no two alike. Init plays nothing: it is the blank page.
//
// The bank is level-matched: every preset's pattern (but the Default's, the instrument's own
// first sound, and Init's) plays at -16 ± 1.5 LUFS, and every preset but the Default played
// from keys (the short performance above) lies within 2 LU of the bank's median, so that
// browsing does not jump in level. No two patterns are closer than 3 dB by either distance.
TEST (FactoryPresets, EachRendersCleanlyAndNoTwoSoundAlike)
{
    const TempFolder folder;
    const test::UserDataHome home (folder.folder);
    std::map<juce::String, Listening> heard;
    std::map<juce::String, std::vector<double>> spectra;
    std::map<juce::String, double> patternLoudness, playedLoudness;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    const auto performance = folder.folder.getChildFile ("performance.mid");
    ASSERT_TRUE (performance.replaceWithData (performanceMidi().getData(), performanceMidi().getSize()));

    const auto renderOf = [&] (const juce::File& wav, juce::StringArray arguments)
    {
        arguments.addArray ({ "-o", wav.getFullPathName(), "--bits", "32f", "--rate", "48000", "--quiet" });
        const auto result = runRenderer (folder.folder, arguments);
        EXPECT_EQ (result.code, 0) << result.err;
        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (wav));
        juce::AudioBuffer<float> audio (reader != nullptr ? (int) reader->numChannels : 0, reader != nullptr ? (int) reader->lengthInSamples : 0);

        if (reader != nullptr)
            reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);

        return audio;
    };

    for (const auto& entry : getFactoryPresets())
    {
        SCOPED_TRACE (entry.getPath());
        const auto played = renderOf (folder.folder.getChildFile ("played-" + juce::String (entry.program) + ".wav"),
                                      { "--preset", entry.getPath(), "--midi", performance.getFullPathName() });
        ASSERT_GT (played.getNumSamples(), 0);

        if (entry.program != 0)
            playedLoudness[entry.getPath()] = integratedLoudness (played);

        if (entry.getPath() == "Init")
            continue;

        const auto audio = renderOf (folder.folder.getChildFile ("render-" + juce::String (entry.program) + ".wav"),
                                     { "--preset", entry.getPath(), "--bars", "4", "--tail", "auto" });
        ASSERT_GT (audio.getNumSamples(), 0);

        if (entry.program != 0)
        {
            patternLoudness[entry.getPath()] = integratedLoudness (audio);
            spectra[entry.getPath()] = thirdOctaveProfile (audio, 48000.0);
        }

        const auto barFrames = (int) std::llround (48000.0 * 60.0 / presetTempo (entry.program) * 16.0);
        const auto heardHere = listen (audio, barFrames, 48000.0);
        EXPECT_TRUE (heardHere.finite);
        EXPECT_LE (heardHere.peakDb, -1.0);
        EXPECT_GE (heardHere.rmsDb, -30.0);
        EXPECT_LE (heardHere.rmsDb, -10.0);
        // Default is the sound a new instance has always made, offset and all (its saw and
        // square start every note at the same phase, and the drive bends that into an offset);
        // it stays as it is, and its figure is shown.
        if (entry.program == 0)
            std::cout << "[ figures  ] Default: DC offset " << juce::String (heardHere.dcDb, 1) << " dBFS, kept as it always was\n";
        else
            EXPECT_LT (heardHere.dcDb, -60.0);

        heard[entry.getPath()] = heardHere;
    }

    double smallest = 1.0e9;
    juce::String pair;

    for (auto a = heard.begin(); a != heard.end(); ++a)
    {
        for (auto b = std::next (a); b != heard.end(); ++b)
        {
            const auto distance = spectralDistance (a->second, b->second);
            EXPECT_GE (distance, 3.0) << a->first << " and " << b->first << " sound alike";

            if (distance < smallest)
            {
                smallest = distance;
                pair = a->first + " and " + b->first;
            }
        }
    }

    std::cout << "[ figures  ] " << heard.size() << " presets; the nearest pair, " << pair << ", differ by "
              << juce::String (smallest, 2) << " dB across the spectrum\n";

    // The level rules.
    auto quietest = std::pair { 0.0, juce::String() }, loudest = std::pair { -100.0, juce::String() };

    for (const auto& [name, loudness] : patternLoudness)
    {
        EXPECT_NEAR (loudness, -16.0, 1.5) << name << ": its pattern's loudness in LUFS";
        quietest = std::min (quietest, std::pair { loudness, name });
        loudest = std::max (loudest, std::pair { loudness, name });
    }

    std::vector<double> played;

    for (const auto& entry : playedLoudness)
        played.push_back (entry.second);

    std::sort (played.begin(), played.end());
    const auto median = played.size() % 2 == 1 ? played[played.size() / 2] : 0.5 * (played[played.size() / 2 - 1] + played[played.size() / 2]);

    for (const auto& [name, loudness] : playedLoudness)
        EXPECT_NEAR (loudness, median, 2.0) << name << ": played, against the bank's median, in LUFS";

    auto nearest = std::tuple { 1.0e9, juce::String(), juce::String() };

    for (auto a = spectra.begin(); a != spectra.end(); ++a)
    {
        for (auto b = std::next (a); b != spectra.end(); ++b)
        {
            const auto distance = thirdOctaveDistance (a->second, b->second);
            EXPECT_GE (distance, 3.0) << a->first << " and " << b->first << " are this close in third octaves";
            nearest = std::min (nearest, std::tuple { distance, a->first, b->first });
        }
    }

    std::cout << "[ figures  ] patterns " << juce::String (quietest.first, 1) << " (" << quietest.second << ") to "
              << juce::String (loudest.first, 1) << " LUFS (" << loudest.second << "); played within "
              << juce::String (std::max (median - played.front(), played.back() - median), 1) << " LU of the median, "
              << juce::String (median, 1) << " LUFS; nearest in third octaves " << std::get<1> (nearest) << " and "
              << std::get<2> (nearest) << ", " << juce::String (std::get<0> (nearest), 2) << " dB\n";
}

// The presets that hold their chords over several steps fit in the eight voices: no note takes
// a voice that is still sounding (a stolen voice cuts its release, and a pad of them throbs and
// clicks). A held chord keeps its voices to the end of its span and lets them go only as its
// release ends, so a release longer than the time to the chord after next steals. Four bars of
// each (its chain, where it plays one), watched every 32 samples.
TEST (FactoryPresets, ChordsHeldOverStepsNeverStealAVoice)
{
    int holding = 0;

    for (const auto& entry : getFactoryPresets())
    {
        SCOPED_TRACE (entry.getPath());
        auto processor = test::makeProcessor (48000.0, 32);
        ASSERT_TRUE (processor->loadFactoryPreset (entry.program));

        bool holds = false;

        for (int pattern = 0; pattern < numPatterns; ++pattern)
            for (const auto& step : processor->capturePattern (pattern).steps)
                holds = holds || (step.active && unpackTrig (step.trig).span > 1);

        if (! holds)
            continue;

        ++holding;
        test::setParameter (*processor, "sequencerRun", 1.0f);

        const auto bars = (int) std::llround (48000.0 * 60.0 / presetTempo (entry.program) * 16.0);
        juce::AudioBuffer<float> block (2, 32);
        juce::MidiBuffer midi;
        std::array<std::uint64_t, KorvaneAudioProcessor::numVoices> started {};
        std::array<bool, KorvaneAudioProcessor::numVoices> sounding {};
        std::array<int, KorvaneAudioProcessor::numVoices> notes {};
        int steals = 0, starts = 0;

        for (int done = 0; done < bars; done += 32)
        {
            block.clear();
            midi.clear();
            processor->processBlock (block, midi);

            for (size_t v = 0; v < started.size(); ++v)
            {
                const auto& voice = processor->voiceBank.getVoices()[v];

                // A note struck again while it sounds takes its own voice again; that is no steal.
                if (voice.startOrder != started[v])
                {
                    ++starts;
                    steals += sounding[v] && voice.note != notes[v] ? 1 : 0;
                }

                started[v] = voice.startOrder;
                notes[v] = voice.note;
                sounding[v] = voice.active && voice.ampEnvelope.isActive();
            }
        }

        EXPECT_GT (starts, 0);
        EXPECT_EQ (steals, 0) << "of " << starts << " notes";
    }

    EXPECT_GT (holding, 0);
}

// The bank as files: one per preset, named and filed as the document says, every name
// unique, every category one the browser lists, and Default and Init first.
TEST (FactoryPresets, AreNamedAndFiledAsTheirDocumentsSay)
{
    const auto& bank = getFactoryPresets();
    ASSERT_GE (bank.size(), 2u);
    EXPECT_EQ (bank[0].getPath(), "Default");
    EXPECT_EQ (bank[1].getPath(), "Init");

    std::set<juce::String> names;
    std::map<juce::String, int> perCategory;

    for (const auto& entry : bank)
    {
        SCOPED_TRACE (entry.getPath());
        EXPECT_TRUE (names.insert (entry.name).second) << "two presets are called " << entry.name;
        EXPECT_TRUE (entry.name.isNotEmpty() && entry.name.length() <= 24 && entry.name.containsOnly (
                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -'&"));
        EXPECT_TRUE (entry.readable && entry.isFactory);
        EXPECT_EQ (getFactoryPresetFile (entry.program), entry.getPath() + ".xml");

        if (entry.program >= 2)
        {
            EXPECT_TRUE (std::find (presetCategories.begin(), presetCategories.end(), entry.category) != presetCategories.end());
            ++perCategory[entry.category];
        }

        // The document is a saved state the restore reads whole.
        const auto state = getFactoryPresetState (entry.program);
        EXPECT_TRUE (isReadableState (state.getData(), (int) state.getSize()));
    }

    for (const auto* category : presetCategories)
        EXPECT_GE (perCategory[category], 9) << category;

    EXPECT_GE (bank.size(), 77u) << "Default, Init and at least 75 in the categories";
}

//==============================================================================
// A new instance is the Default preset, shown as such; loading Default after anything else
// gives exactly what a new instance plays.
TEST (Presets, DefaultIsWhatANewInstancePlays)
{
    KorvaneAudioProcessor fresh;
    EXPECT_EQ (fresh.getCurrentPreset().name, "Default");
    EXPECT_FALSE (fresh.isPresetEdited());
    EXPECT_EQ (fresh.getCurrentProgram(), 0);

    KorvaneAudioProcessor processor;
    ASSERT_TRUE (processor.loadFactoryPreset (factoryPreset ("Bass/Iron Stepper").program));
    ASSERT_NE (playedValues (processor), playedValues (fresh));
    ASSERT_TRUE (processor.loadFactoryPreset (0));
    EXPECT_EQ (playedValues (processor), playedValues (fresh));

    // Init: a plain, open saw and nothing in the pattern.
    ASSERT_TRUE (processor.loadFactoryPreset (factoryPreset ("Init").program));
    EXPECT_EQ (parameterValue (processor, "osc1Wave"), 0.0f);
    EXPECT_EQ (parameterValue (processor, "osc2Wave"), 0.0f);
    EXPECT_EQ (parameterValue (processor, "cutoff"), 12000.0f);
    for (const auto* off : { "filterEnvAmount", "drive", "reverbMix", "delaySend", "chorusSend" })
        EXPECT_EQ (parameterValue (processor, off), 0.0f) << off;
    for (int pattern = 0; pattern < numPatterns; ++pattern)
        EXPECT_TRUE (processor.isPatternEmpty (pattern)) << pattern;
}

// Loading a preset: the sound, and the patterns unless they are kept; the transport never
// moves; one undo brings back exactly what was there, and redo the preset again.
TEST (Presets, LoadingIsOneUndoableStepThatKeepsTheTransport)
{
    for (const bool keepsPattern : { false, true })
    {
        SCOPED_TRACE (keepsPattern ? "pattern kept" : "whole preset");
        KorvaneAudioProcessor processor;
        test::setParameter (processor, "cutoff", 3000.0f);
        test::setParameter (processor, "sequencerRun", 1.0f);
        test::setParameter (processor, "sequencerSync", 1.0f);
        test::setParameter (processor, "sequencerBpm", 77.0f);
        processor.setStepSingleNote (2, 70);
        const auto before = playedValues (processor);
        const auto patternBefore = processor.capturePattern (0);

        // A knob held in the window when the load comes (from the host, say) is no edit of the preset.
        const auto editBegun = processor.patternHistory.getGeneration();

        processor.keepPatternOnLoad = keepsPattern;
        const auto& preset = factoryPreset ("Pad/Slow Tide");
        ASSERT_TRUE (processor.loadFactoryPreset (preset.program));

        KorvaneAudioProcessor reference;
        ASSERT_TRUE (reference.loadFactoryPreset (preset.program));

        EXPECT_EQ (processor.getCurrentPreset().name, "Slow Tide");
        EXPECT_EQ (processor.getCurrentProgram(), preset.program);
        EXPECT_FALSE (processor.isPresetEdited());
        EXPECT_EQ (parameterValue (processor, "cutoff"), parameterValue (reference, "cutoff"));
        EXPECT_EQ (parameterValue (processor, "release"), parameterValue (reference, "release"));
        EXPECT_EQ (parameterValue (processor, "sequencerRun"), 1.0f);
        EXPECT_EQ (parameterValue (processor, "sequencerSync"), 1.0f);
        EXPECT_EQ (parameterValue (processor, "sequencerBpm"), keepsPattern ? 77.0f : parameterValue (reference, "sequencerBpm"));
        EXPECT_EQ (processor.capturePattern (0) == patternBefore, keepsPattern);

        PatternAction lateEdit;
        lateEdit.after.steps[0].active = true;
        EXPECT_FALSE (processor.patternHistory.add (lateEdit, editBegun));

        // Undo and redo bring back the sound and patterns; the transport stays as it is now.
        test::setParameter (processor, "sequencerRun", 0.0f);
        ASSERT_TRUE (processor.undoPatternEdit().has_value());
        EXPECT_EQ (parameterValue (processor, "sequencerRun"), 0.0f);
        EXPECT_EQ (parameterValue (processor, "sequencerSync"), 1.0f);
        test::setParameter (processor, "sequencerRun", 1.0f);
        EXPECT_EQ (playedValues (processor), before);
        EXPECT_EQ (processor.getCurrentPreset().name, "Default");
        EXPECT_TRUE (processor.isPresetEdited());

        test::setParameter (processor, "sequencerSync", 0.0f);
        ASSERT_TRUE (processor.redoPatternEdit().has_value());
        EXPECT_EQ (parameterValue (processor, "sequencerSync"), 0.0f);
        EXPECT_EQ (processor.getCurrentPreset().name, "Slow Tide");
        EXPECT_EQ (parameterValue (processor, "cutoff"), parameterValue (reference, "cutoff"));
        EXPECT_FALSE (processor.isPresetEdited());
    }
}

// The edit mark follows the history's newest action, also once the history is full.
TEST (Presets, TheEditMarkHoldsWithAFullHistory)
{
    KorvaneAudioProcessor processor;
    PatternAction edit;
    edit.after.steps[0].active = true;

    for (int i = 0; i < PatternHistory::maxActions + 10; ++i)
        ASSERT_TRUE (processor.patternHistory.add (edit, processor.patternHistory.getGeneration()));

    ASSERT_TRUE (processor.loadFactoryPreset (factoryPreset ("Keys/Satin EP").program));
    EXPECT_FALSE (processor.isPresetEdited());
    ASSERT_TRUE (processor.patternHistory.add (edit, processor.patternHistory.getGeneration()));
    EXPECT_TRUE (processor.isPresetEdited());
    processor.patternHistory.takeUndo();
    EXPECT_FALSE (processor.isPresetEdited());
}

// A preset that is no state the restore reads changes nothing.
TEST (Presets, AnUnreadablePresetChangesNothing)
{
    KorvaneAudioProcessor processor;
    ASSERT_TRUE (processor.loadFactoryPreset (factoryPreset ("Keys/Satin EP").program));
    const auto before = playedDocument (processor);

    for (const auto& data : { juce::MemoryBlock(), test::wrapState ("<PARAMETERS><PARAM id=\"cutoff\""),
                              test::wrapState ("<OTHER/>"), juce::MemoryBlock ("junk junk junk", 14) })
    {
        EXPECT_FALSE (processor.loadPreset (data, factoryPreset ("Init")));
        EXPECT_EQ (playedDocument (processor), before);
        EXPECT_EQ (processor.getCurrentPreset().name, "Satin EP");
    }
}

// The edit mark: a moved knob or a pattern edit marks the preset; a saved state keeps the
// name and the mark, and a host's restore brings both back without choosing a program.
TEST (Presets, AnEditIsMarkedAndTheStateKeepsThePresetsName)
{
    KorvaneAudioProcessor processor;
    const auto& preset = factoryPreset ("Lead/Glass Solo");
    ASSERT_TRUE (processor.loadFactoryPreset (preset.program));
    EXPECT_FALSE (processor.isPresetEdited());

    test::setParameter (processor, "sequencerRun", 1.0f);   // the transport is no edit
    EXPECT_FALSE (processor.isPresetEdited());
    test::setParameter (processor, "drive", 12.0f);
    EXPECT_TRUE (processor.isPresetEdited());

    const auto saved = test::stateOf (processor);
    KorvaneAudioProcessor restored;
    test::restoreState (restored, saved);
    EXPECT_EQ (restored.getCurrentPreset().name, "Glass Solo");
    EXPECT_EQ (restored.getCurrentPreset().category, "Lead");
    EXPECT_TRUE (restored.isPresetEdited());
    EXPECT_EQ (restored.getCurrentProgram(), preset.program);
    EXPECT_EQ (playedDocument (restored), playedDocument (processor));

    // A state from before presets names none: it is the Default only when it plays just that.
    // A new instance's state is written as before presets, and reads back as the Default.
    KorvaneAudioProcessor older;
    test::restoreState (older, test::wrapState ("<PARAMETERS korvaneStateVersion=\"13\"><PARAM id=\"cutoff\" value=\"300\"/></PARAMETERS>"));
    EXPECT_TRUE (older.getCurrentPreset().name.isEmpty());
    EXPECT_EQ (older.getCurrentProgram(), 0);

    KorvaneAudioProcessor fresh;
    const auto freshState = test::stateOf (fresh);
    EXPECT_FALSE (juce::AudioProcessor::getXmlFromBinary (freshState.getData(), (int) freshState.getSize())->hasAttribute ("presetName"));
    test::restoreState (older, freshState);
    EXPECT_EQ (older.getCurrentPreset().name, "Default");
    EXPECT_FALSE (older.isPresetEdited());
}

// The host's program calls, through the public interface: the bank with Default at 0, every
// number loading its preset, numbers out of range held to the bank.
TEST (Presets, TheHostsProgramsAreTheFactoryBank)
{
    KorvaneAudioProcessor processor;
    juce::AudioProcessor& asHost = processor;
    const auto& bank = getFactoryPresets();
    ASSERT_EQ (asHost.getNumPrograms(), (int) bank.size());
    EXPECT_EQ (asHost.getProgramName (0), "Default");
    EXPECT_EQ (asHost.getProgramName (1), "Init");
    EXPECT_EQ (asHost.getProgramName (2), bank[2].category + ": " + bank[2].name);
    EXPECT_TRUE (asHost.getProgramName (-1).isEmpty());
    EXPECT_TRUE (asHost.getProgramName ((int) bank.size()).isEmpty());

    std::set<juce::String> programNames;

    for (int program = 0; program < asHost.getNumPrograms(); ++program)
    {
        EXPECT_TRUE (programNames.insert (asHost.getProgramName (program)).second);
        asHost.setCurrentProgram (program);
        EXPECT_EQ (asHost.getCurrentProgram(), program);
        EXPECT_EQ (processor.getCurrentPreset().name, bank[(size_t) program].name);
    }

    asHost.setCurrentProgram (3);
    asHost.setCurrentProgram (100000);
    EXPECT_EQ (asHost.getCurrentProgram(), asHost.getNumPrograms() - 1);
    asHost.setCurrentProgram (-5);
    EXPECT_EQ (asHost.getCurrentProgram(), 0);

    // A project saved after choosing a program, then edited, restores exactly as it was.
    asHost.setCurrentProgram (3);
    test::setParameter (processor, "cutoff", 200.0f);
    const auto saved = test::stateOf (processor);
    KorvaneAudioProcessor other;
    other.setCurrentProgram (7);
    test::restoreState (other, saved);
    EXPECT_EQ (playedDocument (other), playedDocument (processor));
    EXPECT_EQ (other.getCurrentProgram(), 3);
    EXPECT_NEAR (parameterValue (other, "cutoff"), 200.0f, 0.01f);
}

//==============================================================================
// User presets on disk: save, replace only when asked, rename, delete; names that cannot be
// files are refused with a reason and write nothing.
TEST (UserPresets, SaveRenameAndDeleteCheckEveryName)
{
    const TempFolder folder;
    const UserPresetFolder user (folder.folder.getChildFile ("Presets"));
    KorvaneAudioProcessor processor;
    const auto state = test::stateOf (processor);

    using Outcome = UserPresetFolder::Result::Outcome;
    struct Case { const char* category; juce::String name; Outcome outcome; };
    const Case cases[] {
        { "Bass", "My Bass", Outcome::done },
        { "Bass", "My Bass", Outcome::exists },              // asks before replacing
        { "Pad", "  Wide & Warm (2) ", Outcome::done },
        { "Bass", "", Outcome::refused },
        { "Bass", "   ", Outcome::refused },
        { "Bass", juce::String::repeatedString ("x", 65), Outcome::refused },
        { "Bass", juce::String::repeatedString ("x", 64), Outcome::done },
        { "Bass", "a/b", Outcome::refused },
        { "Bass", "..\\up", Outcome::refused },
        { "Bass", "tab\there", Outcome::refused },
        { "Bass", "..", Outcome::refused },
        { "Bass", ".hidden", Outcome::refused },
        { "Bass", "~home", Outcome::refused },
        { "Bass", juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9"), 64), Outcome::refused },   // 256 bytes
        { "Bass", "Iron Stepper", Outcome::refused },         // a factory preset's
        { "Bass", "iron stepper", Outcome::refused },         // whatever the case
        { "Bass", " IRON STEPPER ", Outcome::refused },
        { "Bass", juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x8e\xb9"), 61), Outcome::done },   // 244 bytes
        { "../..", "Escape", Outcome::refused },
        { "Nowhere", "Fine", Outcome::refused },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((c.category + ("/" + c.name)).toStdString());
        const auto result = user.save (c.category, c.name, state, false);
        EXPECT_EQ (result.outcome, c.outcome) << result.message;
        EXPECT_EQ (result.message.isEmpty(), c.outcome == Outcome::done);
    }

    // Only the four that were done are on disk, and nothing else (no temporaries, nothing outside).
    auto files = folder.folder.findChildFiles (juce::File::findFiles, true, "*");
    EXPECT_EQ (files.size(), 4);
    auto listed = user.scan();
    ASSERT_EQ (listed.size(), 4u);
    EXPECT_EQ (listed[1].getPath(), "Bass/My Bass");
    EXPECT_EQ (listed[3].getPath(), "Pad/Wide & Warm (2)");
    std::swap (listed[0], listed[1]);    // My Bass first below

    // Replacing, when asked, writes the new state.
    KorvaneAudioProcessor changed;
    test::setParameter (changed, "cutoff", 99.0f);
    ASSERT_TRUE (user.save ("Bass", "My Bass", test::stateOf (changed), true).ok());
    KorvaneAudioProcessor reader;
    ASSERT_TRUE (reader.loadPreset (*user.read (listed[0]), listed[0]));
    EXPECT_NEAR (parameterValue (reader, "cutoff"), 99.0f, 0.01f);
    EXPECT_EQ (reader.getCurrentPreset().name, "My Bass");
    EXPECT_FALSE (reader.getCurrentPreset().isFactory);

    // Rename: a clash asks; a bad name is refused; a good one moves the file.
    EXPECT_EQ (user.rename (listed[0], "Pad", "Wide & Warm (2)", false).outcome, Outcome::exists);
    EXPECT_EQ (user.rename (listed[0], "Bass", "a/b", false).outcome, Outcome::refused);
    const auto renamed = user.rename (listed[0], "Lead", "Now A Lead", false);
    ASSERT_TRUE (renamed.ok()) << renamed.message;
    EXPECT_FALSE (listed[0].file.exists());
    EXPECT_TRUE (renamed.entry.file.existsAsFile());
    const auto afterRename = user.scan();
    EXPECT_TRUE (std::any_of (afterRename.begin(), afterRename.end(), [] (auto& e) { return e.getPath() == "Lead/Now A Lead"; }));

    // Delete takes only a user file inside the folder.
    EXPECT_FALSE (user.remove (factoryPreset ("Init")));
    EXPECT_TRUE (user.remove (renamed.entry));
    EXPECT_EQ (user.scan().size(), 3u);
}

// A save that cannot be written (here the folder is a file) says so and leaves the current
// preset and its edit mark as they were.
TEST (UserPresets, AFailedSaveChangesNothing)
{
    const TempFolder folder;
    const auto notAFolder = folder.folder.getChildFile ("Presets");
    ASSERT_TRUE (notAFolder.replaceWithText ("a file where the folder should be"));
    PresetBrowser browser { UserPresetFolder (notAFolder) };
    KorvaneAudioProcessor processor;
    browser.onSaveState = [&] (const PresetEntry& entry) { return processor.getStateAsPreset (entry); };
    browser.onSaved = [&] (const PresetEntry& entry) { processor.markPresetSaved (entry); };
    test::setParameter (processor, "cutoff", 500.0f);

    const auto result = browser.saveAs ("Bass", "Lost", false);
    EXPECT_EQ (result.outcome, UserPresetFolder::Result::Outcome::failed);
    EXPECT_TRUE (browser.getMessage().contains ("Could not write"));
    EXPECT_EQ (processor.getCurrentPreset().name, "Default");
    EXPECT_TRUE (processor.isPresetEdited());
    EXPECT_EQ (notAFolder.loadFileAsString(), "a file where the folder should be");
}

// A damaged or foreign file in the folder is listed as unreadable, refuses to load and
// leaves the sound alone; the favourites survive a new folder object (a restart).
TEST (UserPresets, DamagedAndForeignFilesAreListedButNeverLoaded)
{
    const TempFolder folder;
    const UserPresetFolder user (folder.folder);
    KorvaneAudioProcessor processor;
    auto state = test::stateOf (processor);
    ASSERT_TRUE (user.save ("Keys", "Good", state, false).ok());

    const auto keys = folder.folder.getChildFile ("Keys");
    keys.getChildFile ("Truncated.tarnwick").replaceWithData (state.getData(), state.getSize() / 2);
    keys.getChildFile ("Foreign.tarnwick").replaceWithText ("<html>not a preset</html>");
    keys.getChildFile ("Empty.tarnwick").create();
    auto garbled = state;
    static_cast<char*> (garbled.getData())[8] = 'x';   // the header holds, the document does not
    keys.getChildFile ("Garbled.tarnwick").replaceWithData (garbled.getData(), garbled.getSize());
    keys.getChildFile ("notes.txt").replaceWithText ("not listed");

    test::setParameter (processor, "cutoff", 1234.0f);
    const auto before = playedDocument (processor);
    std::map<juce::String, bool> readable;

    for (const auto& entry : user.scan())
    {
        readable[entry.name] = entry.readable;
        const auto data = user.read (entry);
        EXPECT_EQ (data.has_value(), entry.name == "Good") << entry.name;

        if (! data)
            EXPECT_FALSE (processor.loadPreset (juce::MemoryBlock(), entry));
    }

    EXPECT_EQ (readable, (std::map<juce::String, bool> { { "Empty", false }, { "Foreign", false }, { "Garbled", true },
                                                         { "Good", true }, { "Truncated", false } }));
    EXPECT_EQ (playedDocument (processor), before);

    const std::set<juce::String> favourites { "factory:Bass/Iron Stepper", "user:Keys/Good" };
    ASSERT_TRUE (user.saveFavourites (favourites));
    EXPECT_EQ (UserPresetFolder (folder.folder).loadFavourites(), favourites);
    ASSERT_TRUE (user.saveFavourites ({}));     // the last star taken away
    EXPECT_TRUE (UserPresetFolder (folder.folder).loadFavourites().empty());
}

// A favourites file the browser cannot read is neither waited on nor replaced by the next star:
// a pipe under its name, and (for a user other than root, who reads everything) a file without
// read permission.
TEST (UserPresets, AFavouritesFileThatCannotBeReadIsLeftAsItIs)
{
    const TempFolder folder;
    const UserPresetFolder user (folder.folder);
    const auto file = folder.folder.getChildFile ("Favourites.txt");
    const std::set<juce::String> star { "user:Keys/Good" };

    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0644), 0);
    auto loaded = std::async (std::launch::async, [&] { return user.loadFavourites(); });

    if (loaded.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        juce::FileOutputStream unblock (file);   // a writer lets the blocked reader go
        FAIL() << "reading the favourites waited on a pipe";
    }

    EXPECT_TRUE (loaded.get().empty());
    EXPECT_FALSE (user.saveFavourites (star));
    struct stat info {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));

    if (::geteuid() == 0)
        return;

    ASSERT_TRUE (file.deleteFile());
    ASSERT_TRUE (file.replaceWithText ("factory:Bass/Iron Stepper\nuser:Keys/Other\n"));
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0), 0);
    EXPECT_TRUE (user.loadFavourites().empty());
    EXPECT_FALSE (user.saveFavourites (star));
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_EQ (user.loadFavourites(), (std::set<juce::String> { "factory:Bass/Iron Stepper", "user:Keys/Other" }));
}

// The browser's list: user presets before factory ones, narrowed by category, favourites and
// every word of the search.
TEST (UserPresets, TheListPutsUserPresetsFirstAndFilters)
{
    std::vector<PresetEntry> user (2);
    user[0].category = "Bass";  user[0].name = "Mine";      user[0].isFactory = false;
    user[1].category = "Pad";   user[1].name = "Wash";      user[1].isFactory = false;
    const auto& factory = getFactoryPresets();
    const std::set<juce::String> favourites { "user:Pad/Wash", "factory:Bass/Iron Stepper" };

    const auto paths = [&] (const PresetFilter& filter)
    {
        juce::StringArray result;

        for (const auto& e : filterPresets (user, factory, filter, favourites))
            result.add (e.getPath());

        return result.joinIntoString ("|");
    };

    EXPECT_TRUE (paths ({}).startsWith ("Bass/Mine|Pad/Wash|Default|Init|"));
    EXPECT_EQ (paths ({ "", "", true }), "Pad/Wash|Bass/Iron Stepper");
    EXPECT_EQ (paths ({ "Bass", "iron" }), "Bass/Iron Stepper");
    EXPECT_EQ (paths ({ "", "bass MINE" }), "Bass/Mine");
    EXPECT_EQ (paths ({ "", "no such thing" }), "");
}

//==============================================================================
// The renderer plays a preset by name, factory or user, and lists them all.
TEST (Presets, TheRendererPlaysAndListsPresetsByName)
{
    const TempFolder folder;
    const test::UserDataHome home (folder.folder);
    KorvaneAudioProcessor processor;
    ASSERT_TRUE (processor.loadFactoryPreset (factoryPreset ("FX/Tension Riser").program));
    ASSERT_TRUE (UserPresetFolder().save ("FX", "My Riser", test::stateOf (processor), false).ok());
    folder.folder.getChildFile ("Tarnwick/Presets/FX/Broken.tarnwick").replaceWithText ("broken");

    const auto listed = runRenderer (folder.folder, { "--list-presets" });
    EXPECT_EQ (listed.code, 0);
    EXPECT_NE (listed.out.find ("Default\nInit\nBass/"), std::string::npos);
    EXPECT_NE (listed.out.find ("FX/My Riser  (user)\n"), std::string::npos);
    EXPECT_NE (listed.out.find ("FX/Broken  (user, unreadable)\n"), std::string::npos);

    const auto factoryRender = runRenderer (folder.folder, { "--preset", "FX/Tension Riser", "-o", "factory.wav", "--bits", "32f", "--quiet" });
    const auto userRender = runRenderer (folder.folder, { "--preset", "FX/My Riser", "-o", "user.wav", "--bits", "32f", "--quiet" });
    ASSERT_EQ (factoryRender.code, 0) << factoryRender.err;
    ASSERT_EQ (userRender.code, 0) << userRender.err;
    const auto a = folder.folder.getChildFile ("factory.wav"), b = folder.folder.getChildFile ("user.wav");
    EXPECT_GT (a.getSize(), 10000);
    EXPECT_TRUE (a.hasIdenticalContentTo (b));

    struct Case { juce::StringArray args; int code; const char* error; };
    const Case refusals[] {
        { { "--preset", "Bass/Nothing", "-o", "x.wav" }, 1, "no such preset" },
        { { "--preset", "FX/Broken", "-o", "x.wav" }, 1, "not a readable saved state" },
        { { "--preset", "", "-o", "x.wav" }, 2, "--preset needs a name" },
        { { "state.bin", "--preset", "Init", "-o", "x.wav" }, 2, "not both" },
    };

    for (const auto& c : refusals)
    {
        const auto result = runRenderer (folder.folder, c.args);
        EXPECT_EQ (result.code, c.code) << c.args.joinIntoString (" ");
        EXPECT_NE (result.err.find (c.error), std::string::npos) << result.err;
        EXPECT_FALSE (folder.folder.getChildFile ("x.wav").exists());
    }
}

// The oscillators' quality is the player's, like the transport: a preset loads in the quality
// chosen (unless it asks for HQ), and choosing it is no edit of the preset.
TEST (Presets, LoadingKeepsTheOscillatorQuality)
{
    KorvaneAudioProcessor processor;
    test::setParameter (processor, "oscQuality", 1.0f);
    EXPECT_FALSE (processor.isPresetEdited());

    ASSERT_TRUE (processor.loadFactoryPreset (factoryPreset ("Pad/Slow Tide").program));
    EXPECT_EQ (processor.parameters.getRawParameterValue ("oscQuality")->load(), 1.0f);
    EXPECT_FALSE (processor.isPresetEdited());

    // Taking the load back keeps it too.
    ASSERT_TRUE (processor.undoPatternEdit().has_value());
    EXPECT_EQ (processor.parameters.getRawParameterValue ("oscQuality")->load(), 1.0f);

    test::setParameter (processor, "oscQuality", 0.0f);
    ASSERT_TRUE (processor.loadFactoryPreset (factoryPreset ("Init").program));
    EXPECT_EQ (processor.parameters.getRawParameterValue ("oscQuality")->load(), 0.0f);

    // A preset that would alias in Classic asks for HQ and gets it; the next one that does not
    // ask leaves it on.
    ASSERT_TRUE (processor.loadFactoryPreset (factoryPreset ("Lead/Growl Lead").program));
    EXPECT_EQ (processor.parameters.getRawParameterValue ("oscQuality")->load(), 1.0f);
    EXPECT_FALSE (processor.isPresetEdited());
    ASSERT_TRUE (processor.loadFactoryPreset (factoryPreset ("Pad/Slow Tide").program));
    EXPECT_EQ (processor.parameters.getRawParameterValue ("oscQuality")->load(), 1.0f);
}

// Renaming another user preset leaves the current one alone, even one of the same name in
// another category; renaming the current one renames it in the state too.
TEST (UserPresets, RenamingAnotherPresetLeavesTheCurrentOne)
{
    KorvaneAudioProcessor processor;
    processor.markPresetSaved ({ "Keys", "X", false });
    processor.markPresetRenamed ({ "Bass", "X", false }, { "Bass", "Y", false });
    processor.markPresetRenamed ({ "Keys", "Z", false }, { "Keys", "Y", false });

    const auto named = [&]
    {
        const auto block = test::stateOf (processor);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        return xml->getStringAttribute ("presetCategory") + "/" + xml->getStringAttribute ("presetName");
    };

    EXPECT_EQ (processor.getCurrentPreset().category + "/" + processor.getCurrentPreset().name, "Keys/X");
    EXPECT_EQ (named(), "Keys/X");

    processor.markPresetRenamed ({ "Keys", "X", false }, { "Keys", "W", false });
    EXPECT_EQ (named(), "Keys/W");
}

namespace
{
    // The VST3 wrapper's program parameter: it loads a program only when it differs from the
    // current one.
    void chooseProgramAsVst3 (juce::AudioProcessor& processor, int program)
    {
        if (program != processor.getCurrentProgram())
            processor.setCurrentProgram (program);
    }

    std::unique_ptr<KorvaneAudioProcessor> makeVst3Instance()
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        auto processor = std::make_unique<KorvaneAudioProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return processor;
    }
}

// In a VST3 host a user preset, an edited factory preset or a state from no preset reports
// the program "(user)" after the bank, so the host can choose Default or the preset just
// edited and have it load; choosing "(user)" keeps the sound.
TEST (Presets, AVst3HostCanChooseDefaultAfterAUserPreset)
{
    auto instance = makeVst3Instance();
    auto& processor = *instance;
    juce::AudioProcessor& asHost = processor;
    const auto& bank = getFactoryPresets();
    const auto user = (int) bank.size();
    ASSERT_EQ (asHost.getNumPrograms(), user + 1);
    EXPECT_EQ (asHost.getProgramName (user), "(user)");
    EXPECT_EQ (asHost.getCurrentProgram(), 0);

    KorvaneAudioProcessor source;
    test::setParameter (source, "cutoff", 321.0f);
    ASSERT_TRUE (processor.loadPreset (source.getStateAsPreset ({ "Bass", "Mine", false }), { "Bass", "Mine", false }));
    EXPECT_EQ (asHost.getCurrentProgram(), user);

    chooseProgramAsVst3 (asHost, user);
    EXPECT_NEAR (parameterValue (processor, "cutoff"), 321.0f, 0.01f);

    chooseProgramAsVst3 (asHost, 0);
    EXPECT_EQ (processor.getCurrentPreset().name, "Default");
    EXPECT_EQ (asHost.getCurrentProgram(), 0);
    EXPECT_NE (parameterValue (processor, "cutoff"), 321.0f);

    // An edited factory preset: chosen again, it loads again, as it was saved.
    chooseProgramAsVst3 (asHost, 3);
    const auto cutoff = parameterValue (processor, "cutoff");
    test::setParameter (processor, "cutoff", cutoff > 1000.0f ? 200.0f : 5000.0f);
    EXPECT_EQ (asHost.getCurrentProgram(), user);
    chooseProgramAsVst3 (asHost, 3);
    EXPECT_EQ (asHost.getCurrentProgram(), 3);
    EXPECT_NEAR (parameterValue (processor, "cutoff"), cutoff, 0.01f);

    // Other formats list the bank alone.
    KorvaneAudioProcessor plain;
    EXPECT_EQ (plain.getNumPrograms(), user);
}

// A program chosen in the window reaches a VST3 host's own preset display: after the call, the
// host hears through its unit handler that the program list changed and reads the program.
// A program the host chose itself, or a build of another format, tells it nothing.
TEST (Presets, AProgramChosenInTheWindowIsToldToAVst3Host)
{
    struct UnitHandler : Steinberg::Vst::IUnitHandler
    {
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
        {
            const auto is = [&] (const Steinberg::TUID other) { return std::memcmp (iid, other, sizeof (Steinberg::TUID)) == 0; };
            *object = is (Steinberg::Vst::IUnitHandler_iid) || is (Steinberg::FUnknown_iid) ? this : nullptr;

            if (*object == nullptr)
                return Steinberg::kNoInterface;

            addRef();   // an interface handed out is referenced, as a host's is
            return Steinberg::kResultOk;
        }

        Steinberg::uint32 PLUGIN_API addRef() override   { return (Steinberg::uint32) ++references; }
        Steinberg::uint32 PLUGIN_API release() override  { return (Steinberg::uint32) --references; }
        Steinberg::tresult PLUGIN_API notifyUnitSelection (Steinberg::Vst::UnitID) override  { return Steinberg::kResultOk; }

        Steinberg::tresult PLUGIN_API notifyProgramListChange (Steinberg::Vst::ProgramListID, Steinberg::int32) override
        {
            programsRead.push_back (plugin->getCurrentProgram());
            return Steinberg::kResultOk;
        }

        juce::AudioProcessor* plugin = nullptr;
        std::vector<int> programsRead;
        int references = 0;
    } host;

    auto instance = makeVst3Instance();
    host.plugin = instance.get();
    instance->setIComponentHandler (&host);

    ASSERT_TRUE (instance->loadFactoryPreset (3));   // the window's < and >
    EXPECT_TRUE (host.programsRead.empty());         // never within the call
    instance->tellHostNow();
    EXPECT_EQ (host.programsRead, (std::vector<int> { 3 }));

    chooseProgramAsVst3 (*instance, 5);
    instance->tellHostNow();
    EXPECT_EQ (host.programsRead, (std::vector<int> { 3 }));

    {
        KorvaneAudioProcessor plain;
        host.plugin = &plain;
        plain.setIComponentHandler (&host);
        ASSERT_TRUE (plain.loadFactoryPreset (2));
        plain.tellHostNow();
        EXPECT_EQ (host.programsRead, (std::vector<int> { 3 }));
    }

    // The handler is held with a reference while the plug-in lives, and let go with it.
    EXPECT_EQ (host.references, 1);
    instance.reset();
    EXPECT_EQ (host.references, 0);
}

// A host that holds a lock of its own across a program change and takes it again when it
// hears of the change (as a VST3 host's restartComponent does) would wait for ever on a call
// back from within the change: the plug-in tells it afterwards, from the message thread.
TEST (Presets, AProgramChangeNeverCallsBackIntoTheHostWithinTheCall)
{
    struct LockingHost : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // The real host would block here; the stand-in counts it instead.
            if (! hostLock.try_lock())
            {
                ++calledWhileLocked;
                return;
            }

            hostLock.unlock();
            programChanges += details.programChanged ? 1 : 0;
            stateChanges += details.nonParameterStateChanged ? 1 : 0;
        }

        std::mutex hostLock;
        int calledWhileLocked = 0, programChanges = 0, stateChanges = 0;
    } host;

    auto instance = makeVst3Instance();
    instance->addListener (&host);

    for (const auto program : { 3, 0, 5 })
    {
        {
            const std::scoped_lock held (host.hostLock);
            chooseProgramAsVst3 (*instance, program);
        }

        instance->tellHostNow();
    }

    EXPECT_EQ (host.calledWhileLocked, 0);
    EXPECT_EQ (host.programChanges, 3);
    EXPECT_EQ (instance->getCurrentProgram(), 5);

    // The host knows what it loaded: a state change besides would read as an edit of the preset.
    // A load from the window is news to it, patterns and all.
    EXPECT_EQ (host.stateChanges, 0);
    ASSERT_TRUE (instance->loadFactoryPreset (7));
    instance->tellHostNow();
    EXPECT_EQ (host.stateChanges, 1);
    EXPECT_EQ (host.programChanges, 4);
    instance->removeListener (&host);
}

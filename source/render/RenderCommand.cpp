#include "render/RenderCommand.h"

#include "engine/PluginProcessor.h"
#include "state/StateCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace tarnwick::render
{
namespace
{
    constexpr int exitOk = 0, exitFailure = 1, exitUsage = 2;
    constexpr double silenceThreshold = 3.1622776601683794e-5;  // -90 dBFS
    constexpr double silenceSeconds = 0.1, longestAutoTail = 30.0;

    struct Failure
    {
        int code;
        juce::String message;
    };

    juce::String quoted (const juce::File& file)  { return file.getFullPathName(); }

    // Where a file will be written: refuse to replace one unless asked, and a folder that is not there.
    std::optional<Failure> checkTarget (const juce::File& target, bool force)
    {
        if (target.isDirectory())
            return Failure { exitFailure, quoted (target) + ": is a folder" };

        if (target.existsAsFile() && ! force)
            return Failure { exitFailure, quoted (target) + ": already exists (give --force to replace it)" };

        if (! target.getParentDirectory().isDirectory())
            return Failure { exitFailure, quoted (target) + ": its folder does not exist" };

        return {};
    }

    int bitsOf (SampleFormat format)
    {
        switch (format)
        {
            case SampleFormat::int16:    return 16;
            case SampleFormat::int24:    return 24;
            case SampleFormat::float32:  return 32;
        }

        return 24;
    }

    juce::String formatName (SampleFormat format)
    {
        return format == SampleFormat::float32 ? "32-bit float" : juce::String (bitsOf (format)) + "-bit";
    }

    class ProgressBar
    {
    public:
        ProgressBar (std::ostream& s, bool enabled) : stream (s), shown (enabled) {}

        void update (std::int64_t done, std::int64_t total, bool inTail)
        {
            if (! shown)
                return;

            const auto percent = total > 0 ? (int) juce::jlimit<std::int64_t> (0, 100, done * 100 / total) : 100;

            if (percent == lastPercent && inTail == lastInTail)
                return;

            lastPercent = percent;
            lastInTail = inTail;
            constexpr int width = 40;
            const auto filled = percent * width / 100;
            stream << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.')
                   << "] " << percent << "%" << (inTail ? " tail" : "") << std::flush;
        }

        void finish()
        {
            if (shown && lastPercent >= 0)
                stream << "\r\033[K" << std::flush;
        }

    private:
        std::ostream& stream;
        bool shown;
        int lastPercent = -1;
        bool lastInTail = false;
    };

    void setParameter (KorvaneAudioProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    double tempoOf (KorvaneAudioProcessor& processor)
    {
        // As the clock reads it: the parameter's float value.
        return (double) processor.parameters.getRawParameterValue ("sequencerBpm")->load();
    }

    struct AudioResult
    {
        std::int64_t frames = 0;
        float peak = 0.0f;
    };

    // Renders into the writer: the main part with the pattern or the file's notes, then the
    // tail once every note is released. Stops on the exact frame, whatever the block size.
    AudioResult renderAudio (KorvaneAudioProcessor& processor, const RenderOptions& options,
                             std::int64_t mainFrames, const std::vector<TimedMessage>& events,
                             juce::AudioFormatWriter& writer, ProgressBar& progress)
    {
        const auto rate = options.sampleRate;
        const auto blockSize = options.blockSize;
        const auto channels = processor.getTotalNumOutputChannels();
        const auto tailFrames = options.tailSeconds ? (std::int64_t) std::llround (*options.tailSeconds * rate)
                                                    : (std::int64_t) std::llround (longestAutoTail * rate);
        const auto silentFramesWanted = (std::int64_t) std::llround (silenceSeconds * rate);
        const auto totalLimit = mainFrames + tailFrames;

        juce::AudioBuffer<float> block (channels, blockSize);
        juce::MidiBuffer midi;
        AudioResult result;
        size_t nextEvent = 0;
        std::int64_t silentRun = 0;
        bool released = false;

        while (result.frames < totalLimit)
        {
            const auto inTail = result.frames >= mainFrames;

            if (inTail && ! released)
            {
                // The end of the part: the pattern stops and notes a file left held are let go,
                // so the tail is the sound's own release.
                setParameter (processor, "sequencerRun", 0.0f);
                midi.addEvent (juce::MidiMessage::allNotesOff (1), 0);
                released = true;
            }

            const auto boundary = inTail ? totalLimit : mainFrames;
            const auto length = (int) std::min<std::int64_t> (blockSize, boundary - result.frames);
            block.setSize (channels, length, false, false, true);

            for (; nextEvent < events.size() && events[nextEvent].frame < result.frames + length; ++nextEvent)
                if (events[nextEvent].frame <= mainFrames)  // a file's last note-offs fall on the end
                    midi.addEvent (events[nextEvent].message, (int) (events[nextEvent].frame - result.frames));

            processor.processBlock (block, midi);
            midi.clear();

            auto framesToWrite = length;

            for (int i = 0; i < length; ++i)
            {
                float loudest = 0.0f;

                for (int c = 0; c < channels; ++c)
                    loudest = std::max (loudest, std::abs (block.getSample (c, i)));

                result.peak = std::max (result.peak, loudest);

                if (! inTail || options.tailSeconds)
                    continue;

                silentRun = loudest < silenceThreshold ? silentRun + 1 : 0;

                if (silentRun >= silentFramesWanted)
                {
                    framesToWrite = i + 1;
                    break;
                }
            }

            writer.writeFromAudioSampleBuffer (block, 0, framesToWrite);
            result.frames += framesToWrite;
            progress.update (std::min (result.frames, mainFrames), mainFrames, inTail);

            if (framesToWrite < length)
                break;
        }

        return result;
    }

    std::unique_ptr<juce::AudioFormatWriter> createWriter (const juce::File& target, const juce::File& file,
                                                           const RenderOptions& options, int channels)
    {
        auto stream = std::make_unique<juce::FileOutputStream> (file);

        if (! stream->openedOk())
            return {};

        std::unique_ptr<juce::AudioFormat> format;

        if (target.hasFileExtension (".flac"))
            format = std::make_unique<juce::FlacAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();

        // No metadata: the writers then add nothing that changes from one run to the next.
        const auto quality = target.hasFileExtension (".flac") ? 5 : 0;
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), options.sampleRate,
                                                                                 (unsigned) channels, bitsOf (options.format),
                                                                                 {}, quality));
        if (writer != nullptr)
            stream.release();  // the writer owns it now

        return writer;
    }

    int run (const juce::StringArray& args, RenderIo io, const juce::File& workingFolder)
    {
        const auto parsed = parseRenderOptions (args, workingFolder);

        if (! parsed.options)
        {
            io.err << "tarnwick-render: " << parsed.error << " (see tarnwick-render --help)" << std::endl;
            return exitUsage;
        }

        const auto& options = *parsed.options;

        if (options.help)
        {
            io.out << usageText();
            return exitOk;
        }

        const auto fail = [&] (const Failure& failure)
        {
            io.err << "tarnwick-render: " << failure.message << std::endl;
            return failure.code;
        };

        // The state, read and checked before anything is written.
        if (! options.state.existsAsFile())
            return fail ({ exitFailure, quoted (options.state) + (options.state.isDirectory() ? ": is a folder, not a state file"
                                                                                               : ": no such file") });

        // Saved states are a few kilobytes; anything huge is some other file and is not read whole.
        if (options.state.getSize() > 64 * 1024 * 1024)
            return fail ({ exitFailure, quoted (options.state) + ": is far too large to be a saved state" });

        juce::MemoryBlock stateData;

        if (! options.state.loadFileAsData (stateData))
            return fail ({ exitFailure, quoted (options.state) + ": cannot be read" });

        const auto stateSize = (int) std::min<size_t> (stateData.getSize(), (size_t) std::numeric_limits<int>::max());
        const auto check = checkSavedState (stateData.getData(), stateSize);

        if (check.problem != StateProblem::none)
            return fail ({ exitFailure, quoted (options.state) + ": " + describeStateProblem (check.problem) });

        MidiFileEvents midiEvents;
        const auto playsFile = options.midiIn != juce::File();

        if (playsFile)
        {
            if (! options.midiIn.existsAsFile())
                return fail ({ exitFailure, quoted (options.midiIn) + ": no such file" });

            midiEvents = readMidiFileEvents (options.midiIn, options.sampleRate);

            if (midiEvents.error.isNotEmpty())
                return fail ({ exitFailure, quoted (options.midiIn) + ": " + midiEvents.error });
        }

        for (const auto& target : { options.output, options.midiOut })
            if (target != juce::File())
                if (const auto problem = checkTarget (target, options.force))
                    return fail (*problem);

        // The processor as a host would set it up: restored, then prepared.
        const auto owner = std::make_unique<KorvaneAudioProcessor>();
        auto& processor = *owner;
        processor.setRateAndBufferSizeDetails (options.sampleRate, options.blockSize);
        processor.setStateInformation (stateData.getData(), stateSize);

        if (check.samplePath.isNotEmpty() && processor.getSampleDisplayName() == "NO SAMPLE" && ! options.quiet)
            io.err << "tarnwick-render: warning: " << quoted (options.state) << ": its sample '" << check.samplePath
                   << "' cannot be loaded; the sample wave stays silent" << std::endl;

        if (options.bpm)
            setParameter (processor, "sequencerBpm", (float) *options.bpm);

        // Free-running from step 1, whatever the saved run and sync switches.
        setParameter (processor, "sequencerSync", 0.0f);
        setParameter (processor, "sequencerRun", (! playsFile || options.withSequencer) ? 1.0f : 0.0f);

        const auto bpm = tempoOf (processor);
        const auto steps = options.bars.value_or (1) * 16;
        std::int64_t mainFrames = 0;
        int exportedSteps = steps;

        if (options.seconds)
            mainFrames = std::llround (*options.seconds * options.sampleRate);
        else if (playsFile && ! options.bars)
            mainFrames = midiEvents.endFrame;
        else
            mainFrames = stepStartFrames (options.sampleRate, bpm, steps).back();

        if (options.seconds || (playsFile && ! options.bars))
        {
            // The steps that start within the render, as the sequencer would place them.
            const auto stepsToCover = (int) std::ceil ((double) mainFrames / options.sampleRate * bpm / 15.0) + 1;
            const auto starts = stepStartFrames (options.sampleRate, bpm, stepsToCover);
            exportedSteps = (int) (std::lower_bound (starts.begin(), starts.end(), mainFrames) - starts.begin());
        }

        if (options.midiOut != juce::File())
        {
            const auto file = patternAsMidiFile (processor, exportedSteps, bpm);
            juce::TemporaryFile temporary (options.midiOut);
            bool written = false;

            {
                juce::FileOutputStream stream (temporary.getFile());
                written = stream.openedOk() && file.writeTo (stream, 1);
                stream.flush();
                written = written && stream.getStatus().wasOk();
            }

            if (! written || ! temporary.overwriteTargetFileWithTemporary())
                return fail ({ exitFailure, quoted (options.midiOut) + ": cannot be written" });

            if (! options.quiet)
                io.out << options.midiOut.getFullPathName() << ": " << exportedSteps << " steps at " << bpm << " BPM" << std::endl;
        }

        if (options.output == juce::File())
            return exitOk;

        processor.prepareToPlay (options.sampleRate, options.blockSize);

        const auto channels = processor.getTotalNumOutputChannels();
        juce::TemporaryFile temporary (options.output);
        AudioResult result;
        const auto startTime = std::chrono::steady_clock::now();

        {
            const auto writer = createWriter (options.output, temporary.getFile(), options, channels);

            if (writer == nullptr)
                return fail ({ exitFailure, quoted (options.output) + ": cannot be written" });

            ProgressBar progress (io.err, io.errIsTerminal && ! options.quiet);
            result = renderAudio (processor, options, mainFrames, midiEvents.events, *writer, progress);
            progress.finish();
        }  // the writer completes its header and closes the file here

        processor.releaseResources();
        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - startTime).count();

        if (temporary.getFile().getSize() <= 0 || ! temporary.overwriteTargetFileWithTemporary())
            return fail ({ exitFailure, quoted (options.output) + ": cannot be written" });

        if (! options.quiet)
        {
            const auto seconds = (double) result.frames / options.sampleRate;
            const auto peak = result.peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (result.peak, -1000.0f), 1) + " dBFS"
                                                 : juce::String ("silent");
            io.out << options.output.getFullPathName() << ": " << juce::String (seconds, 3) << " s (" << result.frames
                   << " frames), " << juce::String (juce::roundToInt (options.sampleRate)) << " Hz, " << formatName (options.format)
                   << ", peak " << peak << ", " << juce::String (seconds / std::max (elapsed, 1e-6), 1)
                   << "x real time" << std::endl;
        }

        return exitOk;
    }
}

int runRenderCommand (const juce::StringArray& args, RenderIo io, const juce::File& workingFolder)
{
    return run (args, io, workingFolder);
}
}

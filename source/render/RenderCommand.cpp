/*
 * Renders a saved state or preset offline to an audio file, a MIDI file or both, as the options
 * ask. The run checks the state, tuning and MIDI input, then the targets, and only after that
 * creates a processor and applies overrides to it. playEvents pulls audio from the processor block
 * by block and hands it to a sink, here an audio writer on top of a buffered descriptor stream.
 * Outputs go to temporary files next to their targets and are renamed once written. A small static
 * table of paths is shared with the signal handler, so that an interrupt can remove them.
 */
#include "render/RenderCommand.h"

#include "processor/PluginProcessor.h"
#include "state/StateCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <atomic>
#include <csignal>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::render
{
namespace
{
    constexpr int exitOk = 0, exitFailure = 1, exitUsage = 2;
    constexpr double silenceThreshold = 3.1622776601683794e-5;  // -90 dBFS
    // How long an automatic tail must stay below the threshold before it ends: 4800 frames at 48
    // kHz.
    constexpr double silenceSeconds = 0.1;

    // Why the run stops: the exit code to return, and the text printed after the program's name.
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

        // stat follows links, so a link to a regular file passes. For a path that does not exist
        // it fails, and the target passes too, since there is nothing to replace.
        struct stat info {};

        // Only a file is replaced: a device or a pipe under the name would be swapped for one.
        if (::stat (target.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
            return Failure { exitFailure, quoted (target) + ": is not a regular file" };

        if (target.existsAsFile() && ! force)
            return Failure { exitFailure, quoted (target) + ": already exists (give --force to replace it)" };

        // The temporary file is created in this same folder, so a missing one is reported now and
        // not at the open.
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

        // The three cases above return on their own; this gives a result for a value outside them.
        return 24;
    }

    juce::String formatName (SampleFormat format)
    {
        return format == SampleFormat::float32 ? "32-bit float" : juce::String (bitsOf (format)) + "-bit";
    }

    // Draws a bar on one line by returning to its start and overwriting it. It redraws when the
    // percentage or the tail mark changes, so it can be updated after each block with little
    // output.
    class ProgressBar
    {
    public:
        ProgressBar (std::ostream& s, bool enabled) : stream (s), shown (enabled) {}

        void update (std::int64_t done, std::int64_t total, bool inTail)
        {
            if (! shown)
                return;

            // A total of zero counts as done, which also avoids the division. Multiplying first
            // keeps the integer result useful: 24000 of 96000 frames gives 25.
            const auto percent = total > 0 ? (int) juce::jlimit<std::int64_t> (0, 100, done * 100 / total) : 100;

            if (percent == lastPercent && inTail == lastInTail)
                return;

            lastPercent = percent;
            lastInTail = inTail;
            constexpr int width = 40;
            // Rounded down: 25 percent gives 10 marks and 30 dots, and 99 percent gives 39 marks,
            // so the bar is full only at 100.
            const auto filled = percent * width / 100;
            stream << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.')
                   << "] " << percent << "%" << (inTail ? " tail" : "") << std::flush;
        }

        // Erases the bar so that the next message starts on an empty line. Does nothing if no bar
        // was drawn.
        void finish()
        {
            if (shown && lastPercent >= 0)
                stream << "\r\033[K" << std::flush;
        }

    private:
        std::ostream& stream;
        bool shown;
        // Outside 0 to 100, so the first update draws whatever its percentage is, and finish can
        // tell that nothing was drawn.
        int lastPercent = -1;
        bool lastInTail = false;
    };

    // Takes the value in the parameter's own units, as setValueNotifyingHost expects it scaled to
    // 0 to 1. The id must name an existing parameter, because the lookup result is used directly.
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

    juce::String describeError (int error)  { return std::strerror (error); }

    // Temporary files being written, for the signal handler to remove: plain buffers, as
    // nothing else may be touched there.
    struct InterruptSlot
    {
        // Nonzero while the path is one to remove. The type lets the handler read it whole even
        // when it interrupts the code that sets it.
        volatile std::sig_atomic_t used = 0;
        char path[4096] {};
    };

    // Two slots, as a run has at most two outputs, audio and MIDI, and each pending file holds one
    // slot at a time.
    InterruptSlot interruptSlots[2];

    // Keeps to unlink, signal and raise, which may be called inside a signal handler. Restoring
    // the default action and raising the signal again ends the process by that signal, so a shell
    // sees an interrupt and not a normal exit.
    extern "C" void removeTemporariesAndStop (int signal)
    {
        for (auto& slot : interruptSlots)
            if (slot.used != 0)
                ::unlink (slot.path);

        ::signal (signal, SIG_DFL);
        ::raise (signal);
    }

    // A file opened with write(2), buffered, that keeps the first error of any write, seek,
    // flush or close; the framework's stream takes a short write for a whole one. The
    // error lives outside, as an audio writer owns and deletes its stream.
    class CheckedFileOutput final : public juce::OutputStream
    {
    public:
        // The referenced error must outlive the stream, as even the destructor may record into it.
        // PendingFile passes its own field and can so read the outcome after an audio writer has
        // deleted the stream.
        CheckedFileOutput (int fileDescriptor, int& firstError) : fd (fileDescriptor), error (firstError)
        {
            // Reserved once. A write that would pass the capacity flushes first, so the vector
            // does not have to grow.
            buffer.reserve (capacity);
        }

        ~CheckedFileOutput() override  { close(); }

        // Writes what is buffered, forces it to the disk, where a full disk or a quota may
        // only now show, and closes.
        void close()
        {
            // Makes a second close do nothing, which happens when the destructor follows an
            // explicit close.
            if (fd < 0)
                return;

            // The result can be ignored: a failure is already recorded, and the descriptor must be
            // closed either way.
            flushBuffer();

            // EINVAL and EROFS mean that the descriptor does not support syncing, which says
            // nothing about the data written to it.
            if (::fsync (fd) != 0 && errno != EINVAL && errno != EROFS)
                record (errno);

            // EINTR is neither counted as an error nor retried: on Linux the descriptor is already
            // released by then, and its number may be in use again.
            if (::close (fd) != 0 && errno != EINTR)
                record (errno);

            fd = -1;
        }

        // Hands the buffer to the system without forcing it to the disk; close does that.
        void flush() override  { flushBuffer(); }

        // The logical position, which includes bytes still waiting in the buffer.
        juce::int64 getPosition() override  { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            // Buffered bytes belong at the old offset, so they must be written before the seek. A
            // WAV writer goes back this way to complete its header.
            if (! flushBuffer())
                return false;

            if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
            {
                record (errno);
                return false;
            }

            position = newPosition;
            return true;
        }

        bool write (const void* data, size_t numBytes) override
        {
            // After the first error nothing more is accepted, so no data is written behind a gap.
            if (error != 0 || fd < 0)
                return false;

            // With 60000 bytes waiting and 10000 coming in, the sum passes 65536: the 60000 are
            // written first, and the 10000 then start a new buffer.
            if (buffer.size() + numBytes > capacity)
            {
                if (! flushBuffer())
                    return false;

                // A piece this large skips the buffer. The flush above has just emptied it, so the
                // order of the bytes is kept.
                if (numBytes >= capacity)
                {
                    const auto ok = writeAll (static_cast<const char*> (data), numBytes);
                    position += ok ? (juce::int64) numBytes : 0;
                    return ok;
                }
            }

            buffer.insert (buffer.end(), static_cast<const char*> (data), static_cast<const char*> (data) + numBytes);
            position += (juce::int64) numBytes;
            return true;
        }

    private:
        static constexpr size_t capacity = 1 << 16;

        void record (int e)
        {
            // Later errors are often consequences of the first, so the first is the one kept for
            // the message.
            if (error == 0)
                error = e;
        }

        bool writeAll (const char* data, size_t numBytes)
        {
            // write may take fewer bytes than it was given. If it takes 4096 of 10000, the next
            // pass goes on with the remaining 5904.
            while (numBytes > 0)
            {
                const auto written = ::write (fd, data, numBytes);

                // A signal came before a byte was taken, so the same write is tried again.
                if (written < 0 && errno == EINTR)
                    continue;

                if (written <= 0)
                {
                    // A result of zero sets no errno, so EIO stands in for it; without a nonzero
                    // code the failure would look like success later.
                    record (written < 0 ? errno : EIO);
                    return false;
                }

                data += written;
                numBytes -= (size_t) written;
            }

            return true;
        }

        bool flushBuffer()
        {
            if (error != 0)
                return false;

            // An empty buffer writes nothing and succeeds. The buffer is cleared after a failure
            // too, as the recorded error refuses later writes anyway.
            const auto ok = writeAll (buffer.data(), buffer.size());
            buffer.clear();
            return ok;
        }

        int fd;
        int& error;
        std::vector<char> buffer;
        juce::int64 position = 0;
    };

    // How the framework names a temporary file beside its target: the target's name, "_temp",
    // a random number in hex, the target's extension.
    bool isTemporaryOf (const juce::String& name, const juce::File& target)
    {
        const auto prefix = target.getFileNameWithoutExtension() + "_temp";
        const auto extension = target.getFileExtension();

        if (! name.startsWith (prefix) || ! name.endsWith (extension))
            return false;

        // For a target song.wav, the name song_temp3fa9.wav matches. In song_temp.wav the number
        // is empty and in song_tempo.wav it is the letter o, so both files are left alone.
        const auto number = name.substring (prefix.length(), name.length() - extension.length());
        // The number is a 32-bit int, which takes one to eight hex digits.
        return number.length() >= 1 && number.length() <= 8 && number.containsOnly ("0123456789abcdef");
    }

    // Temporaries of this target that an interrupted or killed run left behind.
    void removeStaleTemporaries (const juce::File& target)
    {
        for (const auto& entry : juce::RangedDirectoryIterator (target.getParentDirectory(), false, "*", juce::File::findFiles))
        {
            const auto& file = entry.getFile();
            // lstat does not follow links, so a symbolic link that happens to bear such a name is
            // kept.
            struct stat info {};

            if (isTemporaryOf (file.getFileName(), target)
                && ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
                ::unlink (file.getFullPathName().toRawUTF8());
        }
    }

    // An output written beside its target under a temporary name, which takes the target's
    // place only once everything was written; removed otherwise, and on an interrupt.
    class PendingFile
    {
    public:
        // Tries up to 16 random names. A name already taken leads to the next try; another error,
        // such as a folder without write permission, ends the search. Failure is not thrown but
        // kept: openStream then returns null and problem gives the reason.
        explicit PendingFile (const juce::File& target_) : target (target_)
        {
            for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
            {
                temporary = target.getSiblingFile (target.getFileNameWithoutExtension() + "_temp"
                                                   + juce::String::toHexString (juce::Random::getSystemRandom().nextInt())
                                                   + target.getFileExtension());

                // Named for the signal handler before the file exists, so that an interrupt
                // at any moment after it does leaves nothing behind.
                claimInterruptSlot();
                // O_EXCL makes the open fail when the name exists, so a file that belongs to
                // something else is neither opened nor emptied. The process's umask narrows 0666
                // to its usual permissions for new files.
                fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

                if (fd >= 0)
                    break;

                // Taken at once, before another call can change errno.
                const auto openError = errno;
                // No file was created under this name, so the handler must not remove whatever is
                // there.
                releaseInterruptSlot();

                if (openError != EEXIST)
                {
                    writeError = openError;
                    return;
                }
            }

            if (fd < 0)
                writeError = EEXIST;
        }

        ~PendingFile()
        {
            releaseInterruptSlot();

            // Once a stream has been handed out it owns the descriptor. Closing the number here as
            // well could hit another file that has received it since.
            if (! streamOpened && fd >= 0)
                ::close (fd);

            // fd keeps its number after the stream has closed it, and serves here as the sign that
            // this object created the file.
            if (! committed && fd >= 0)
                ::unlink (temporary.getFullPathName().toRawUTF8());
        }

        // The stream to write to, once; its owner closes it.
        std::unique_ptr<CheckedFileOutput> openStream()
        {
            // Null when the file could not be created or the stream was already handed out;
            // createWriter passes the null on to its caller.
            if (fd < 0 || streamOpened)
                return {};

            streamOpened = true;
            return std::make_unique<CheckedFileOutput> (fd, writeError);
        }

        // Why the file cannot be written, once its stream is closed: empty when it was.
        juce::String problem() const
        {
            return writeError != 0 ? quoted (target) + ": cannot be written (" + describeError (writeError) + ")" : juce::String();
        }

        // Call it after the stream is closed, because syncing and closing can still record an
        // error. The rename stays within one folder and replaces the target in one step, so a
        // reader finds either the old file or the new one. Returns an empty string on success.
        juce::String commit()
        {
            if (auto why = problem(); why.isNotEmpty())
                return why;

            if (::rename (temporary.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
                return quoted (target) + ": cannot be replaced (" + describeError (errno) + ")";

            committed = true;

            // Freed after the rename. An interrupt before it still removes the temporary file, and
            // one just after it finds nothing under that path.
            if (interruptSlot != nullptr)
                interruptSlot->used = 0;

            interruptSlot = nullptr;
            return {};
        }

    private:
        // Copies the path now, as the handler cannot build strings. The length test leaves room
        // for the ending zero. With no free slot or a longer path the file is still written, but
        // an interrupt leaves it for removeStaleTemporaries in a later run.
        void claimInterruptSlot()
        {
            const auto path = temporary.getFullPathName();

            for (auto& slot : interruptSlots)
            {
                if (slot.used == 0 && (size_t) path.getNumBytesAsUTF8() < sizeof (slot.path))
                {
                    path.copyToUTF8 (slot.path, sizeof (slot.path));
                    std::atomic_signal_fence (std::memory_order_seq_cst);  // the path is whole before it counts
                    slot.used = 1;
                    interruptSlot = &slot;
                    return;
                }
            }
        }

        void releaseInterruptSlot()
        {
            if (interruptSlot != nullptr)
                interruptSlot->used = 0;

            interruptSlot = nullptr;
        }

        juce::File target, temporary;
        // writeError is 0 as long as nothing failed. The constructor writes to it, and so does the
        // stream through its reference.
        int fd = -1, writeError = 0;
        bool streamOpened = false, committed = false;
        InterruptSlot* interruptSlot = nullptr;

        // A copy would unlink the same temporary file a second time. The stream also refers to
        // writeError, so this object has to stay where it is and outlive the stream.
        JUCE_DECLARE_NON_COPYABLE (PendingFile)
    };

    // Returns null without a stream, or when the format refuses the sample rate, channels or bit
    // depth. The stream is then still owned here and is closed on the way out, so the caller can
    // ask the pending file for its problem.
    std::unique_ptr<juce::AudioFormatWriter> createWriter (const juce::File& target, std::unique_ptr<CheckedFileOutput> stream,
                                                           const RenderOptions& options, int channels)
    {
        if (stream == nullptr)
            return {};

        std::unique_ptr<juce::AudioFormat> format;

        if (target.hasFileExtension (".flac"))
            format = std::make_unique<juce::FlacAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();

        // No metadata: the writers then add nothing that changes from one run to the next.
        const auto quality = target.hasFileExtension (".flac") ? 5 : 0;
        // createWriterFor takes over the stream only when it succeeds, so it gets the bare
        // pointer, and ownership is given up after the check.
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), options.sampleRate,
                                                                                 (unsigned) channels, bitsOf (options.format),
                                                                                 {}, quality));
        if (writer != nullptr)
            stream.release();  // the writer owns it now

        return writer;
    }

    // Does the whole command and returns its exit code: 2 for arguments that cannot be parsed, 1
    // for a failure with an input, a target or the writing, 0 otherwise.
    int run (const juce::StringArray& args, RenderIo io, const juce::File& workingFolder)
    {
        // Taken before parsing, so the speed printed at the end includes reading and setup.
        const auto startTime = std::chrono::steady_clock::now();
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

        if (options.version)
        {
            io.out << versionText();
            return exitOk;
        }

        // Prints the message and hands back the code, so a failed check can leave in one
        // statement. Leaving destroys the pending files, which removes their temporaries.
        const auto fail = [&] (const Failure& failure)
        {
            io.err << "tarnwick-render: " << failure.message << std::endl;
            return failure.code;
        };

        if (options.listPresets)
        {
            for (const auto& entry : getFactoryPresets())
                io.out << entry.getPath() << "\n";

            for (const auto& entry : UserPresetFolder().scan())
                io.out << entry.getPath() << (entry.readable ? "  (user)" : "  (user, unreadable)") << "\n";

            return exitOk;
        }

        // The state, read and checked before anything is written.
        juce::MemoryBlock stateData;
        // How later messages name the input: the preset as it was given, or the full path of the
        // state file.
        const auto source = options.preset.isNotEmpty() ? "preset \"" + options.preset + "\"" : quoted (options.state);

        if (options.preset.isNotEmpty())
        {
            const UserPresetFolder userFolder;
            const auto entry = findPreset (options.preset, userFolder.scan());

            if (! entry)
                return fail ({ exitFailure, source + ": no such preset (see --list-presets)" });

            // A user preset is read from its file, which can fail although the scan found it, so
            // it has its own message.
            if (entry->isFactory)
                stateData = getFactoryPresetState (entry->program);
            else if (auto data = userFolder.read (*entry))
                stateData = std::move (*data);
            else
                return fail ({ exitFailure, source + ": " + quoted (entry->file) + " is not a readable saved state" });
        }
        else
        {
            if (const auto problem = inputProblem (options.state, "state file"); problem.isNotEmpty())
                return fail ({ exitFailure, quoted (options.state) + ": " + problem });

            // Saved states are a few kilobytes; anything huge is some other file and is not read whole.
            if (options.state.getSize() > limits::largestStateBytes)
                return fail ({ exitFailure, quoted (options.state) + ": is far too large to be a saved state (more than "
                                                + juce::File::descriptionOfSizeInBytes (limits::largestStateBytes) + ")" });

            if (! options.state.loadFileAsData (stateData))
                return fail ({ exitFailure, quoted (options.state) + ": cannot be read" });
        }

        // setStateInformation takes an int, so a larger size is held at the maximum instead of
        // wrapping to a negative one.
        const auto stateSize = (int) std::min<size_t> (stateData.getSize(), (size_t) std::numeric_limits<int>::max());
        const auto check = checkSavedState (stateData.getData(), stateSize);

        if (check.problem != StateProblem::none)
            return fail ({ exitFailure, source + ": " + describeStateProblem (check.problem) });

        // A tuning asked for: both files read before anything is written.
        std::optional<Tuning> tuning;

        if (options.scale != juce::File())
        {
            juce::String texts[2];
            int index = 0;

            for (const auto& file : { options.scale, options.keyboardMapping })
            {
                // The index moves on before the test for a file that was not given, so texts[0]
                // belongs to the scale and texts[1] to the mapping. Without a mapping, texts[1]
                // stays empty.
                auto& text = texts[index++];

                if (file == juce::File())
                    continue;

                if (const auto problem = inputProblem (file, "tuning file"); problem.isNotEmpty())
                    return fail ({ exitFailure, quoted (file) + ": " + problem });

                juce::MemoryBlock bytes;

                // The size is tested before loading, so a huge file is not read into memory.
                if (file.getSize() > (juce::int64) maxTuningFileBytes || ! file.loadFileAsData (bytes))
                    return fail ({ exitFailure, quoted (file) + ": is no tuning file (larger than 1 MB, or unreadable)" });

                const auto decoded = tuningFileText (bytes.getData(), bytes.getSize());

                if (! decoded)
                    return fail ({ exitFailure, quoted (file) + ": is no tuning file (larger than 1 MB)" });

                text = *decoded;
            }

            auto reading = readTuning (options.scale.getFileNameWithoutExtension(), texts[0], texts[1]);

            if (! reading.contents)
            {
                // The error's first words tell which file is meant; the message shows that file's
                // path instead and keeps what follows the first comma. "scale, bad line" becomes
                // the scale's path, a colon and "bad line".
                const auto& culprit = reading.error.startsWith ("scale") ? options.scale : options.keyboardMapping;
                return fail ({ exitFailure, quoted (culprit) + ": " + reading.error.fromFirstOccurrenceOf (", ", false, false) });
            }

            tuning = std::move (reading.contents);
        }

        MidiFileEvents midiEvents;
        const auto playsFile = options.midiIn != juce::File();

        if (playsFile)
        {
            midiEvents = readMidiFileEvents (options.midiIn, options.sampleRate);

            if (midiEvents.error.isNotEmpty())
                return fail ({ exitFailure, quoted (options.midiIn) + ": " + midiEvents.error });
        }

        // Both targets are checked before a leftover is removed, so a refused second target leaves
        // the first one's folder untouched.
        for (const auto& target : { options.output, options.midiOut })
            if (target != juce::File())
                if (const auto problem = checkTarget (target, options.force))
                    return fail (*problem);

        for (const auto& target : { options.output, options.midiOut })
            if (target != juce::File())
                removeStaleTemporaries (target);

        // The processor as a host would set it up: restored, then prepared.
        const auto owner = std::make_unique<KorvaneAudioProcessor>();
        auto& processor = *owner;
        // prepareToPlay comes later, after the overrides, and only when audio is wanted.
        processor.setRateAndBufferSizeDetails (options.sampleRate, options.blockSize);
        processor.setStateInformation (stateData.getData(), stateSize);

        // A sample that cannot be loaded does not end the run. The saved path together with the
        // placeholder name shows that the load failed.
        if (check.samplePath.isNotEmpty() && processor.getSampleDisplayName() == "NO SAMPLE" && ! options.quiet)
            io.err << "tarnwick-render: warning: " << source << ": its sample '" << check.samplePath
                   << "' cannot be loaded; the sample wave stays silent" << std::endl;

        // The overrides from here on must follow setStateInformation, which would otherwise
        // replace them with the saved values.
        if (options.bpm)
            setParameter (processor, "sequencerBpm", (float) *options.bpm);

        if (options.seed)
            processor.sequencer.setSeed (*options.seed);

        if (options.fill)
            setParameter (processor, "sequencerFill", 1.0f);

        if (options.transpose)
            setParameter (processor, SequencerParameterIds::transpose, (float) *options.transpose);

        if (tuning)
            processor.setTuning (std::move (tuning));

        if (options.highQuality)
            setParameter (processor, "oscQuality", *options.highQuality ? 1.0f : 0.0f);

        if (options.pattern)
        {
            // A state may have been saved in chain mode, so that is turned off before a single
            // pattern is chosen.
            processor.setChainMode (false);
            setParameter (processor, "sequencerPattern", (float) *options.pattern);
        }

        if (options.chain)
        {
            // Can be checked only now, as the chain comes with the restored state.
            if (processor.getChain().empty())
                return fail ({ exitFailure, source + ": has no chain to play" });

            processor.setChainMode (true);
            processor.setChainLoops (false);
        }

        // Free-running from step 1, whatever the saved run and sync switches.
        setParameter (processor, "sequencerSync", 0.0f);
        // With a MIDI file the sequencer stays off unless it was asked for; without one it has to
        // run, as there are no other notes to play.
        setParameter (processor, "sequencerRun", (! playsFile || options.withSequencer) ? 1.0f : 0.0f);

        // Read back from the processor and not from the options, since the tempo may come from the
        // saved state.
        const auto bpm = tempoOf (processor);
        const auto direction = (PlayDirection) juce::jlimit (0, 3, juce::roundToInt (processor.parameters.getRawParameterValue (SequencerParameterIds::direction)->load()));
        // A bar has 16 steps, so 4 bars give 64, and one bar is the default. A chain without a bar
        // count plays its own length, up to 64 * 16 * 30 = 30720 steps.
        const auto steps = options.chain && ! options.bars ? (int) std::min<std::int64_t> (processor.sequencer.chainSteps (direction), 64 * 16 * 30)
                                                           : options.bars.value_or (1) * 16;
        std::int64_t mainFrames = 0;
        int exportedSteps = steps;

        // A length in seconds comes first, then a bar count, then the end of the MIDI file.
        // Without these the default step count decides.
        if (options.seconds)
            mainFrames = std::llround (*options.seconds * options.sampleRate);
        else if (playsFile && ! options.bars)
            mainFrames = midiEvents.endFrame;
        else
            mainFrames = stepStartFrames (options.sampleRate, bpm, steps).back();

        // The outputs go to temporaries first: none replaces its target unless all were written.
        std::optional<PendingFile> midiFile, audioFile;

        if (options.midiOut != juce::File())
        {
            if (options.seconds || (playsFile && ! options.bars))
            {
                // The steps that start within the render, as the sequencer would place them.
                // Counting them takes a moment for a long render, so only an export does.
                const auto stepsToCover = (int) std::ceil ((double) mainFrames / options.sampleRate * bpm / 15.0) + 1;
                // A step lasts 15 / bpm seconds, so 2 s at 120 BPM hold 16 steps. The one added
                // step gives the search below a start at or past the end to stop on.
                const auto starts = stepStartFrames (options.sampleRate, bpm, stepsToCover);
                // Counts the starts before the end; one exactly on it is left out. With starts at
                // 0, 6000 and 12000 and an end at 12000, the count is 2.
                exportedSteps = (int) (std::lower_bound (starts.begin(), starts.end(), mainFrames) - starts.begin());
            }

            // Built before the audio is played, because playEvents switches the sequencer off when
            // the main part ends.
            const auto file = patternAsMidiFile (processor, exportedSteps, bpm);
            midiFile.emplace (options.midiOut);

            bool written = false;

            if (auto stream = midiFile->openStream(); stream != nullptr)
            {
                written = file.writeTo (*stream, 1);
                stream->close();
            }

            // Asked after the close, when sync and close errors are known too. The written flag
            // covers a failure that left no system error.
            if (const auto problem = midiFile->problem(); problem.isNotEmpty() || ! written)
                return fail ({ exitFailure, problem.isNotEmpty() ? problem : quoted (options.midiOut) + ": cannot be written" });
        }

        PlayResult result;

        if (options.output != juce::File())
        {
            processor.prepareToPlay (options.sampleRate, options.blockSize);
            audioFile.emplace (options.output);

            {
                const auto writer = createWriter (options.output, audioFile->openStream(), options,
                                                  processor.getTotalNumOutputChannels());

                if (writer == nullptr)
                {
                    const auto problem = audioFile->problem();
                    return fail ({ exitFailure, problem.isNotEmpty() ? problem : quoted (options.output) + ": cannot be written" });
                }

                // Shown on a terminal only, as the bar depends on carriage returns to overwrite
                // itself.
                ProgressBar progress (io.err, io.errIsTerminal && ! options.quiet);
                const PlayPlan plan { options.sampleRate, options.blockSize, mainFrames, options.tailSeconds };

                result = playEvents (processor, plan, midiEvents.events,
                                     [&writer] (const juce::AudioBuffer<float>& block, int numFrames)
                                     {
                                         // A false result makes playEvents stop and mark its
                                         // result as stopped.
                                         return writer->writeFromAudioSampleBuffer (block, 0, numFrames);
                                     },
                                     [&progress, mainFrames] (std::int64_t done, bool inTail)
                                     {
                                         // In the tail the count runs past mainFrames. Holding it
                                         // there keeps the bar at 100 with the tail mark.
                                         progress.update (std::min (done, mainFrames), mainFrames, inTail);
                                     });
                progress.finish();
            }  // the writer completes its header and closes the file here

            processor.releaseResources();

            // Asked after the writer is gone, as completing the header, syncing and closing can
            // still fail. It comes before the test of result.stopped because it can name the
            // reason.
            if (const auto problem = audioFile->problem(); problem.isNotEmpty())
                return fail ({ exitFailure, problem });

            if (result.stopped)
                return fail ({ exitFailure, quoted (options.output) + ": cannot be written" });
        }

        // Both files are complete here. Each rename is a step of its own, audio first, so a MIDI
        // rename that fails leaves the new audio file in place.
        for (auto* pending : { &audioFile, &midiFile })
            if (pending->has_value())
                if (const auto problem = (*pending)->commit(); problem.isNotEmpty())
                    return fail ({ exitFailure, problem });

        const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - startTime).count();

        if (options.quiet)
            return exitOk;

        if (options.midiOut != juce::File())
            io.out << options.midiOut.getFullPathName() << ": " << exportedSteps << " steps at " << bpm << " BPM" << std::endl;

        if (options.output != juce::File())
        {
            // Counts the frames written, tail included, so it can be longer than the length asked
            // for.
            const auto seconds = (double) result.frames / options.sampleRate;
            // A peak of 0.5 prints as -6.0 dBFS. The floor of -1000 lets very quiet peaks show
            // their level instead of stopping at the default floor; an exact zero prints as
            // silent.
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

// Plays the main part and then the tail, one block at a time. The events must be sorted by frame,
// because nextEvent only moves forward. The processor must already be prepared for this sample
// rate and block size.
PlayResult playEvents (KorvaneAudioProcessor& processor, const PlayPlan& plan, const std::vector<TimedMessage>& events,
                       const BlockSink& sink, const ProgressCallback& progress)
{
    const auto rate = plan.sampleRate;
    const auto blockSize = plan.blockSize;
    const auto mainFrames = plan.mainFrames;
    const auto channels = processor.getTotalNumOutputChannels();
    // A tail length that was given is played in full. Without one this is only the upper limit,
    // and silence can end the tail sooner.
    const auto tailFrames = (std::int64_t) std::llround (plan.tailSeconds.value_or (limits::longestAutoTailSeconds) * rate);
    const auto silentFramesWanted = (std::int64_t) std::llround (silenceSeconds * rate);
    const auto totalLimit = mainFrames + tailFrames;

    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    PlayResult result;
    size_t nextEvent = 0;
    std::int64_t silentRun = 0;
    bool released = false;

    while (result.frames < totalLimit)
    {
        const auto inTail = result.frames >= mainFrames;

        // Runs once, before the first tail block. With a tail of 0 s the loop ends at mainFrames
        // and this is not reached.
        if (inTail && ! released)
        {
            // The end of the part: the pattern stops and notes a file left held are let go,
            // so the tail is the sound's own release. What falls on this frame comes first,
            // but a note that would start here never sounds.
            setParameter (processor, "sequencerRun", 0.0f);

            // Takes events up to and including the end frame and places them at the start of the
            // tail. Later events are not played, which happens when the render is shorter than its
            // MIDI file.
            for (; nextEvent < events.size() && events[nextEvent].frame <= mainFrames; ++nextEvent)
                if (! events[nextEvent].message.isNoteOn())
                    appendInOrder (midi, events[nextEvent].message, 0);

            appendInOrder (midi, juce::MidiMessage::allNotesOff (1), 0);
            released = true;
        }

        const auto boundary = inTail ? totalLimit : mainFrames;
        // A block stops at the boundary, so it is either main part or tail. With 1000 main frames
        // and blocks of 512, the lengths are 512 and 488, and the tail starts a new block at frame
        // 1000.
        const auto length = (int) std::min<std::int64_t> (blockSize, boundary - result.frames);
        // The last argument keeps the allocated memory when a block is shorter, so the buffer is
        // not allocated again in the loop.
        block.setSize (channels, length, false, false, true);

        // Frames become offsets within the block: an event at frame 700, in the block that starts
        // at 512, gets offset 188.
        if (! inTail)
            for (; nextEvent < events.size() && events[nextEvent].frame < result.frames + length; ++nextEvent)
                appendInOrder (midi, events[nextEvent].message, (int) (events[nextEvent].frame - result.frames));

        processor.processBlock (block, midi);
        // The same buffer serves the next block, where events left in it would play again.
        midi.clear();

        auto framesToWrite = length;

        for (int i = 0; i < length; ++i)
        {
            float loudest = 0.0f;

            for (int c = 0; c < channels; ++c)
                loudest = std::max (loudest, std::abs (block.getSample (c, i)));

            result.peak = std::max (result.peak, loudest);

            // Silence ends only an automatic tail; a pause in the main part or in a tail of given
            // length is kept.
            if (! inTail || plan.tailSeconds)
                continue;

            // The run carries on from block to block, and one frame at the threshold or above, in
            // whichever channel, starts it again from zero.
            silentRun = loudest < silenceThreshold ? silentRun + 1 : 0;

            if (silentRun >= silentFramesWanted)
            {
                // Cuts the block just after the frame that completes the run: if that is index 99,
                // 100 frames are written.
                framesToWrite = i + 1;
                break;
            }
        }

        // A refused block is not added to result.frames.
        if (! sink (block, framesToWrite))
        {
            result.stopped = true;
            break;
        }

        result.frames += framesToWrite;

        if (progress)
            progress (result.frames, inTail);

        // Only the search for silence shortens what is written, so a short block here means that
        // the tail has ended.
        if (framesToWrite < length)
            break;
    }

    return result;
}

// The handlers hold for the whole process. They have to be installed before a render starts, or an
// interrupt leaves its temporary files behind.
void removeTemporariesOnInterrupt()
{
    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        ::signal (signal, removeTemporariesAndStop);

    // Past a file-size limit, a write then fails and is reported like a full disk instead
    // of the signal ending the run with the temporary left behind.
    ::signal (SIGXFSZ, SIG_IGN);
}

// Returns an empty string for a regular file, otherwise words to put after the file's name. Pipes
// are refused before they are opened, as opening one can wait for a writer. Read permission is not
// tested, so the caller still has to check that loading works.
juce::String inputProblem (const juce::File& file, const char* what)
{
    struct stat info {};

    // A missing file gets plain words; other errors, such as a folder on the path that may not be
    // searched, bring the system's own text.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return errno == ENOENT ? juce::String ("no such file") : "cannot be read (" + describeError (errno) + ")";

    if (S_ISDIR (info.st_mode))
        return juce::String ("is a folder, not a ") + what;

    if (! S_ISREG (info.st_mode))
        return "is not a regular file (a pipe or a device cannot be read)";

    return {};
}

int runRenderCommand (const juce::StringArray& args, RenderIo io, const juce::File& workingFolder)
{
    return run (args, io, workingFolder);
}
}

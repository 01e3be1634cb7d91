#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "state/StateText.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

class KorvaneAudioProcessor;

namespace tarnwick::render
{
    enum class SampleFormat { int16, int24, float32 };

    struct RenderOptions
    {
        juce::File state, output, midiIn, midiOut;  // output / midiIn / midiOut: default File() when not given
        std::optional<int> bars;
        std::optional<double> seconds;
        std::optional<double> tailSeconds;  // empty: until the output falls silent
        double sampleRate = 48000.0;
        int blockSize = 512;
        SampleFormat format = SampleFormat::int24;
        std::optional<double> bpm;
        std::optional<std::uint64_t> seed;  // the dice's seed instead of the state's
        bool fill = false;                  // FILL held for the whole render
        std::optional<int> pattern;         // 1..16: this pattern instead of the state's
        std::optional<int> transpose;       // -24..24 semitones instead of the state's
        std::optional<bool> highQuality;    // the oscillators' quality instead of the state's
        juce::File scale, keyboardMapping;  // a Scala tuning instead of the state's (--scl, --kbm)
        bool chain = false;                 // the state's chain once from the top
        juce::String preset;                // "Category/Name": a preset instead of a STATE file
        bool listPresets = false;
        bool withSequencer = false, force = false, quiet = false, help = false, version = false;
    };

    // What the renderer takes from outside and how long it plays, shown by --help.
    namespace limits
    {
        constexpr double longestRenderSeconds = 3600.0;   // --seconds, and a MIDI file's length
        constexpr double longestTailSeconds = 600.0;      // an explicit --tail
        constexpr double longestAutoTailSeconds = 30.0;   // --tail auto
        constexpr std::int64_t largestStateBytes = 8 + (std::int64_t) maxStateTextBytes + 1;  // header, text, zero
        constexpr std::int64_t largestMidiFileBytes = 8 * 1024 * 1024;
        constexpr double slowestMidiBpm = 1.0, fastestMidiBpm = 1000.0;
    }

    juce::String versionText();

    struct ParsedOptions
    {
        std::optional<RenderOptions> options;
        juce::String error;  // set when options is empty
    };

    // Relative paths are taken from the given folder.
    ParsedOptions parseRenderOptions (const juce::StringArray& args, const juce::File& workingFolder);

    juce::String usageText();

    // The first sample of each of the first numStepsToPlay + 1 steps, as the sequencer's
    // clock places them: it keeps the time to the next step as a double and starts a step
    // on the first sample at or after it. The last entry is where the steps end.
    std::vector<std::int64_t> stepStartFrames (double sampleRate, double bpm, int numStepsToPlay);

    struct TimedMessage
    {
        std::int64_t frame;
        juce::MidiMessage message;
    };

    // Note and controller events of every track of a MIDI file in one list, in time order
    // at the given rate with the file's tempo map; empty with the reason when unreadable.
    // A note still held where the file ends is released there, and one that would start
    // there is left out. Files longer than an hour, or with a tempo outside 1 to 1000 BPM,
    // are refused.
    struct MidiFileEvents
    {
        std::vector<TimedMessage> events;
        std::int64_t endFrame = 0;  // where the file's last event falls
        juce::String error;
    };

    MidiFileEvents readMidiFileEvents (const juce::File& file, double sampleRate);

    // Why a file named as input cannot be read, or empty: inputs must be regular files, as a
    // FIFO or a device would block the read or never end it. `what` names it ("MIDI file").
    juce::String inputProblem (const juce::File& file, const char* what);
    MidiFileEvents readMidiFileEvents (juce::InputStream& stream, double sampleRate);

    // A file's tempo changes, read once, turning ticks into seconds in one step each.
    class TempoMap
    {
    public:
        // timeFormat as the file's header gives it: ticks per quarter, or negative for SMPTE.
        TempoMap (int timeFormat, const juce::MidiFile& file);

        double secondsAt (double tick) const;

        // The slowest and fastest tempo the file asks for, in BPM; 120 when it gives none.
        double slowestBpm() const  { return slowest; }
        double fastestBpm() const  { return fastest; }

        // A tempo change too short to hold its three bytes; taken as 120 BPM.
        bool hasDamagedTempo() const  { return damaged; }

    private:
        struct Change
        {
            double tick, seconds, secondsPerTick;
        };

        int timeFormat;
        std::vector<Change> changes;  // the first at tick 0
        double slowest = 120.0, fastest = 120.0;
        bool damaged = false;
    };

    // Adds events to a buffer that holds none later than them, in constant time each: the
    // buffer's own addEvent looks for its place from the start, which turns many events at
    // one time into quadratic work.
    void appendInOrder (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int sampleNumber);

    // The notes the sequencer plays over numStepsToPlay steps as a type-1 MIDI file at
    // 96 ticks per quarter: a tempo track, then each active step's chord at its step for
    // the gated length.
    juce::MidiFile patternAsMidiFile (const KorvaneAudioProcessor& processor, int numStepsToPlay, double bpm);

    struct PlayPlan
    {
        double sampleRate = 48000.0;
        int blockSize = 512;
        std::int64_t mainFrames = 0;
        std::optional<double> tailSeconds;  // empty: until the output falls silent, at most 30 s
    };

    struct PlayResult
    {
        std::int64_t frames = 0;  // handed to the sink and taken by it
        float peak = 0.0f;
        bool stopped = false;     // the sink refused a block
    };

    // Plays the events through a prepared processor block by block: the main part with the
    // pattern or the events, then the tail once every note is released. Stops on the exact
    // frame, whatever the block size. The sink gets each block with the frames to keep and
    // returns false to stop (a failed write).
    using BlockSink = std::function<bool (const juce::AudioBuffer<float>& block, int numFrames)>;
    using ProgressCallback = std::function<void (std::int64_t framesDone, bool inTail)>;

    PlayResult playEvents (KorvaneAudioProcessor& processor, const PlayPlan& plan,
                           const std::vector<TimedMessage>& events, const BlockSink& sink,
                           const ProgressCallback& progress = {});

    struct RenderIo
    {
        std::ostream& out;
        std::ostream& err;
        bool errIsTerminal = false;  // draws the progress bar on err
    };

    // The whole command: 0 when done, 2 for wrong usage, 1 for any other failure, with one
    // line on err naming the file and the problem.
    int runRenderCommand (const juce::StringArray& args, RenderIo io,
                          const juce::File& workingFolder = juce::File::getCurrentWorkingDirectory());

    // For the program only: on SIGINT or SIGTERM, the temporary files a run is writing are
    // removed before it ends as the signal would end it.
    void removeTemporariesOnInterrupt();
}

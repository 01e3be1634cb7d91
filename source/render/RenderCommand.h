#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>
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
        bool withSequencer = false, force = false, quiet = false, help = false;
    };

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
    struct MidiFileEvents
    {
        std::vector<TimedMessage> events;
        std::int64_t endFrame = 0;  // where the file's last event falls
        juce::String error;
    };

    MidiFileEvents readMidiFileEvents (const juce::File& file, double sampleRate);

    // The notes the sequencer plays over numStepsToPlay steps as a type-1 MIDI file at
    // 96 ticks per quarter: a tempo track, then each active step's chord at its step for
    // the gated length.
    juce::MidiFile patternAsMidiFile (const KorvaneAudioProcessor& processor, int numStepsToPlay, double bpm);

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
}

#include "render/RenderCommand.h"

#include "engine/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::render
{
namespace
{
    constexpr int ticksPerQuarter = 96;
    constexpr int ticksPerStep = ticksPerQuarter / 4;
    constexpr juce::uint8 sequencerVelocity = 114;  // what the sequencer plays
}

MidiFileEvents readMidiFileEvents (const juce::File& file, double sampleRate)
{
    MidiFileEvents result;
    juce::FileInputStream stream (file);

    if (! stream.openedOk())
    {
        result.error = "cannot be opened (" + stream.getStatus().getErrorMessage() + ")";
        return result;
    }

    juce::MidiFile midi;
    int type = -1;

    if (! midi.readFrom (stream, true, &type))
    {
        result.error = "is not a standard MIDI file";
        return result;
    }

    if (type != 0 && type != 1)
    {
        result.error = "is a type " + juce::String (type) + " MIDI file (only types 0 and 1 can be played)";
        return result;
    }

    // A time format of zero ticks would divide every time stamp by zero.
    if (midi.getTimeFormat() == 0 || (midi.getTimeFormat() < 0 && (midi.getTimeFormat() & 0xff) == 0))
    {
        result.error = "has an invalid time format";
        return result;
    }

    midi.convertTimestampTicksToSeconds();

    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        const auto& track = *midi.getTrack (t);

        for (const auto* holder : track)
        {
            const auto& message = holder->message;
            const auto seconds = message.getTimeStamp();

            if (! std::isfinite (seconds) || seconds < 0.0 || seconds > 24.0 * 3600.0)
            {
                result.events.clear();
                result.error = "has an event at an impossible time";
                return result;
            }

            const auto frame = (std::int64_t) std::llround (seconds * sampleRate);
            result.endFrame = std::max (result.endFrame, frame);

            if (message.isNoteOnOrOff() || message.isController() || message.isPitchWheel())
                result.events.push_back ({ frame, message });
        }
    }

    // Tracks merged by time; at one time, in file order, so the result never depends on the sort.
    std::stable_sort (result.events.begin(), result.events.end(),
                      [] (const auto& a, const auto& b) { return a.frame < b.frame; });

    if (result.events.empty())
        result.error = "holds no notes";

    return result;
}

juce::MidiFile patternAsMidiFile (const KorvaneAudioProcessor& processor, int numStepsToPlay, double bpm)
{
    juce::MidiMessageSequence tempoTrack;
    tempoTrack.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0);
    tempoTrack.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60'000'000.0 / bpm)), 0);
    tempoTrack.addEvent (juce::MidiMessage::endOfTrack(), (double) numStepsToPlay * ticksPerStep);

    const auto gate = (double) processor.parameters.getRawParameterValue ("sequencerGate")->load();
    const auto gateTicks = std::max (1, (int) std::lround (gate * ticksPerStep));
    const auto length = processor.getPatternLength();

    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::textMetaEvent (3, "Tarnwick pattern"), 0);

    for (int position = 0; position < numStepsToPlay; ++position)
    {
        const auto step = position % length;

        if (! processor.isStepActive (step))
            continue;

        const auto chord = processor.getStepNotes (step);
        const auto start = (double) position * ticksPerStep;
        int played = 0;

        // The sequencer sounds the lowest notes of a chord when it holds more than it can play.
        for (int note = chord.findNextSetBit (0); note >= 0 && played < maxStepNotes; note = chord.findNextSetBit (note + 1), ++played)
        {
            notes.addEvent (juce::MidiMessage::noteOn (1, note, sequencerVelocity), start);
            notes.addEvent (juce::MidiMessage::noteOff (1, note, (juce::uint8) 0), start + gateTicks);
        }
    }

    notes.sort();
    notes.updateMatchedPairs();
    notes.addEvent (juce::MidiMessage::endOfTrack(), (double) numStepsToPlay * ticksPerStep);

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    file.addTrack (tempoTrack);
    file.addTrack (notes);
    return file;
}
}

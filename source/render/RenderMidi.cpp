#include "render/RenderCommand.h"

#include "engine/MidiInput.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace tarnwick::render
{
namespace
{
    constexpr int ticksPerQuarter = 96;
    constexpr int ticksPerStep = ticksPerQuarter / 4;
}

TempoMap::TempoMap (int format, const juce::MidiFile& file)
    : timeFormat (format)
{
    if (timeFormat <= 0)
        return;  // frames of SMPTE time need no tempo

    // Every track's tempo changes in time order, those at one tick in track order, so the
    // last of them holds from that tick on.
    struct Tempo
    {
        double tick, secondsPerQuarter;
    };

    std::vector<Tempo> tempos;

    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const auto* holder : *file.getTrack (t))
            if (const auto& message = holder->message; message.isTempoMetaEvent())
            {
                // Read here rather than by the message, which takes three bytes however
                // many the event holds.
                const auto* d = message.getMetaEventData();
                if (message.getMetaEventLength() < 3)
                {
                    damaged = true;
                    continue;
                }

                tempos.push_back ({ message.getTimeStamp(), ((d[0] << 16) | (d[1] << 8) | d[2]) / 1.0e6 });
            }

    std::stable_sort (tempos.begin(), tempos.end(), [] (const auto& a, const auto& b) { return a.tick < b.tick; });

    const auto secondsPerTickAt120 = 0.5 / timeFormat;
    changes.push_back ({ 0.0, 0.0, secondsPerTickAt120 });
    bool first = true;

    for (const auto& tempo : tempos)
    {
        const auto bpm = tempo.secondsPerQuarter > 0.0 ? 60.0 / tempo.secondsPerQuarter
                                                       : std::numeric_limits<double>::infinity();
        slowest = first ? bpm : std::min (slowest, bpm);
        fastest = first ? bpm : std::max (fastest, bpm);
        first = false;

        auto& last = changes.back();
        const auto secondsPerTick = tempo.secondsPerQuarter / timeFormat;

        if (tempo.tick <= last.tick)
            last.secondsPerTick = secondsPerTick;
        else
            changes.push_back ({ tempo.tick, last.seconds + (tempo.tick - last.tick) * last.secondsPerTick, secondsPerTick });
    }
}

double TempoMap::secondsAt (double tick) const
{
    if (timeFormat < 0)
        return tick / (-(timeFormat >> 8) * (timeFormat & 0xff));

    // The last change at or before the tick.
    const auto after = std::upper_bound (changes.begin(), changes.end(), tick,
                                         [] (double t, const Change& change) { return t < change.tick; });
    const auto& change = after == changes.begin() ? changes.front() : *(after - 1);
    return change.seconds + (tick - change.tick) * change.secondsPerTick;
}

void appendInOrder (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int sampleNumber)
{
    const auto size = message.getRawDataSize();

    // The buffer's layout: the sample number, the message's length, its bytes.
    constexpr auto headerSize = (int) (sizeof (juce::int32) + sizeof (juce::uint16));

    if (size <= 0 || size > std::numeric_limits<juce::uint16>::max())
    {
        buffer.addEvent (message, sampleNumber);
        return;
    }

    auto& data = buffer.data;
    const auto offset = data.size();
    data.insertMultiple (offset, 0, headerSize + size);
    auto* d = data.begin() + offset;
    juce::writeUnaligned<juce::int32> (d, sampleNumber);
    juce::writeUnaligned<juce::uint16> (d + sizeof (juce::int32), (juce::uint16) size);
    std::memcpy (d + headerSize, message.getRawData(), (size_t) size);
}

MidiFileEvents readMidiFileEvents (const juce::File& file, double sampleRate)
{
    MidiFileEvents result;
    result.error = inputProblem (file, "MIDI file");

    if (result.error.isEmpty() && file.getSize() > limits::largestMidiFileBytes)
        result.error = "is " + juce::String (file.getSize()) + " bytes; MIDI files larger than "
                       + juce::File::descriptionOfSizeInBytes (limits::largestMidiFileBytes) + " are not read";

    if (result.error.isNotEmpty())
        return result;

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
    {
        result.error = "cannot be opened (" + stream.getStatus().getErrorMessage() + ")";
        return result;
    }

    return readMidiFileEvents (stream, sampleRate);
}

MidiFileEvents readMidiFileEvents (juce::InputStream& stream, double sampleRate)
{
    MidiFileEvents result;

    // Real MIDI files are a few hundred kilobytes at most; the framework's reader takes
    // some fifty times a file's size in memory.
    juce::MemoryBlock bytes;
    stream.readIntoMemoryBlock (bytes, (ssize_t) limits::largestMidiFileBytes + 1);

    if ((std::int64_t) bytes.getSize() > limits::largestMidiFileBytes)
    {
        result.error = "is larger than " + juce::File::descriptionOfSizeInBytes (limits::largestMidiFileBytes)
                       + "; larger MIDI files are not read";
        return result;
    }

    juce::MemoryInputStream memory (bytes, false);
    juce::MidiFile midi;
    int type = -1;

    // Without the reader's note-off matching, which searches ahead from every note-on.
    if (! midi.readFrom (memory, false, &type))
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
    const auto timeFormat = (int) midi.getTimeFormat();

    if (timeFormat == 0 || (timeFormat < 0 && (timeFormat & 0xff) == 0))
    {
        result.error = "has an invalid time format";
        return result;
    }

    const TempoMap tempoMap (timeFormat, midi);

    // A tempo of a few microseconds per quarter puts every note at time 0; one of hours
    // makes a file of a few notes last for days.
    if (tempoMap.hasDamagedTempo())
    {
        result.error = "has a damaged tempo change";
        return result;
    }

    for (const auto bpm : { tempoMap.slowestBpm(), tempoMap.fastestBpm() })
        if (! (bpm >= limits::slowestMidiBpm && bpm <= limits::fastestMidiBpm))
        {
            result.error = "has a tempo of " + (std::isfinite (bpm) ? juce::String (bpm, 2) + " BPM" : juce::String ("0 microseconds a quarter note"))
                           + " (tempos from 1 to 1000 BPM can be played)";
            return result;
        }

    double lastSeconds = 0.0;

    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        // As the framework's reader would pair them: a note struck again while it sounds
        // is released just before.
        std::array<std::array<bool, 128>, 16> sounding {};

        for (const auto* holder : *midi.getTrack (t))
        {
            const auto& message = holder->message;
            const auto seconds = tempoMap.secondsAt (message.getTimeStamp());

            if (! std::isfinite (seconds) || seconds < 0.0)
            {
                result.events.clear();
                result.error = "has an event at an impossible time";
                return result;
            }

            lastSeconds = std::max (lastSeconds, seconds);

            if (lastSeconds > limits::longestRenderSeconds)
                break;  // refused below, with its length

            const auto frame = (std::int64_t) std::llround (seconds * sampleRate);
            result.endFrame = std::max (result.endFrame, frame);

            // A note or velocity byte above 127 is no MIDI; the processor drops such notes too.
            if (! isUsableMidiMessage (message))
                continue;

            if (message.isNoteOnOrOff())
            {
                auto& on = sounding[(size_t) message.getChannel() - 1][(size_t) message.getNoteNumber()];

                if (message.isNoteOn() && on)
                    result.events.push_back ({ frame, juce::MidiMessage::noteOff (message.getChannel(), message.getNoteNumber()) });

                on = message.isNoteOn();
            }

            if (message.isNoteOnOrOff() || message.isController() || message.isPitchWheel() || message.isChannelPressure()
                || message.isAftertouch())
                result.events.push_back ({ frame, message });
        }
    }

    if (lastSeconds > limits::longestRenderSeconds)
    {
        result.events.clear();
        result.error = "lasts " + juce::String (lastSeconds, 1) + " s or more; files longer than "
                       + juce::String ((int) limits::longestRenderSeconds) + " s (an hour) are not played";
        return result;
    }

    // Tracks merged by time; at one time, in file order, so the result never depends on the sort.
    std::stable_sort (result.events.begin(), result.events.end(),
                      [] (const auto& a, const auto& b) { return a.frame < b.frame; });

    // Where the file ends, every note stops: one that would start there has no length and
    // is left out, and one still held is released there.
    std::array<std::array<bool, 128>, 16> held {};
    std::vector<bool> leftOut (result.events.size(), false);

    for (size_t i = 0; i < result.events.size(); ++i)
        if (const auto& message = result.events[i].message; message.isNoteOnOrOff())
        {
            if (message.isNoteOn() && result.events[i].frame >= result.endFrame)
                leftOut[i] = true;
            else
                held[(size_t) message.getChannel() - 1][(size_t) message.getNoteNumber()] = message.isNoteOn();
        }

    std::vector<TimedMessage> releases;

    for (int channel = 0; channel < 16; ++channel)
        for (int note = 0; note < 128; ++note)
            if (held[(size_t) channel][(size_t) note])
                releases.push_back ({ result.endFrame, juce::MidiMessage::noteOff (channel + 1, note) });

    size_t kept = 0;

    for (size_t i = 0; i < result.events.size(); ++i)
        if (! leftOut[i])
        {
            // Not onto itself: a message moved onto itself is left empty.
            if (kept != i)
                result.events[kept] = std::move (result.events[i]);

            ++kept;
        }

    result.events.resize (kept);
    result.events.insert (result.events.end(), releases.begin(), releases.end());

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

    // The pattern played by a sequencer of its own, one frame a tick: the conditions, the dice
    // with the state's seed, ratchets, offsets, swing and direction resolve as they sound.
    const auto value = [&] (const char* id) { return (double) processor.parameters.getRawParameterValue (id)->load(); };
    SequencerSettings settings;
    settings.run = true;
    settings.bpm = bpm;
    settings.gate = value (SequencerParameterIds::gate);
    settings.pattern = processor.getSelectedPattern();
    settings.swing = value (SequencerParameterIds::swing);
    settings.fill = value (SequencerParameterIds::fill) >= 0.5;
    settings.direction = (PlayDirection) juce::jlimit (0, 3, (int) std::lround (value (SequencerParameterIds::direction)));
    settings.transpose = (int) std::lround (value (SequencerParameterIds::transpose));

    // At 60 BPM and 96 frames a second a step is exactly 24 frames, one a tick, whatever the
    // tempo the file states; a strum's milliseconds are the file's.
    settings.bpm = 60.0;
    settings.strumScale = juce::jlimit (slowestTempo, fastestTempo, bpm) / 60.0;
    const auto sequencer = std::make_unique<Sequencer>();
    sequencer->copyPatternFrom (processor.sequencer);
    sequencer->prepare (ticksPerStep * 4);

    // Each note ends where the sequencer ends it (a later hit, the next trig, the end), and no
    // later than its gate (the step's gate shared among its ratchets, or a held chord's
    // length), rounded to a tick.
    struct Hit { int tick, note, velocity, end; };
    std::vector<Hit> hits;
    std::array<int, 128> soundingHit;
    soundingHit.fill (-1);
    juce::MidiBuffer midi;
    const auto totalTicks = (int) std::min<std::int64_t> ((std::int64_t) numStepsToPlay * ticksPerStep, std::numeric_limits<int>::max());

    for (int tick = 0; tick < totalTicks; ++tick)
    {
        midi.clear();
        sequencer->process (midi, 1, settings, {});

        for (const auto metadata : midi)
        {
            const auto message = metadata.getMessage();
            const auto note = message.getNoteNumber();

            if (message.isNoteOff() && soundingHit[(size_t) note] >= 0)
            {
                auto& hit = hits[(size_t) soundingHit[(size_t) note]];
                hit.end = std::min (hit.end, tick);
                soundingHit[(size_t) note] = -1;
            }
            else if (message.isNoteOn())
            {
                const auto gateTicks = std::max (1, (int) std::lround (sequencer->noteLength (note)));
                soundingHit[(size_t) note] = (int) hits.size();
                hits.push_back ({ tick, note, message.getVelocity(), tick + gateTicks });
            }
        }
    }

    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::textMetaEvent (3, "Tarnwick pattern"), 0);

    for (const auto& hit : hits)
    {
        notes.addEvent (juce::MidiMessage::noteOn (1, hit.note, (juce::uint8) hit.velocity), hit.tick);
        notes.addEvent (juce::MidiMessage::noteOff (1, hit.note, (juce::uint8) 0), std::max (hit.end, hit.tick + 1));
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

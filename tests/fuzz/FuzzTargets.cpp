/*
 * Feeds arbitrary bytes to the plug-in's input paths: saved state, sample files, live MIDI with
 * edits, state XML, MIDI files for rendering, and tuning texts. Each run function returns an empty
 * string when the rules held, or a text naming the first broken one. Where a reader may refuse its
 * input, a proper refusal also counts as success. Targets that need a processor build a new one
 * per call, so no plug-in state carries over between inputs. The shared helpers render audio
 * looking for unsound samples and check that the step pattern stays within its limits.
 */
#include "fuzz/FuzzTargets.h"

#include "engine/Tuning.h"
#include "render/RenderCommand.h"
#include "state/StateText.h"
#include "RenderHelpers.h"
#include "TestFiles.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::fuzz
{
namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 128;

    using test::setParameter;

    // Renders a few blocks with a chord held and checks every sample.
    std::string renderAndCheck (KorvaneAudioProcessor& processor, int numBlocks)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> audio (2, blockSize);
        juce::MidiBuffer midi;

        for (int block = 0; block < numBlocks; ++block)
        {
            // Cleared on each pass so that the chord goes in with block 0 only. No note-offs
            // follow, so the notes stay held for the whole render.
            midi.clear();

            if (block == 0)
                for (auto note : { 36, 60, 64, 67, 127 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), 0);

            processor.processBlock (audio, midi);

            if (auto problem = test::firstUnsoundSample (audio); ! problem.empty())
                return "output " + problem + " in block " + std::to_string (block);
        }

        return {};
    }

    // Returns an empty string when the pattern is within bounds. A playing step of -1 is accepted
    // alongside 0 to numSteps - 1, and note counts are checked for all numSteps steps, including
    // those beyond the current pattern length.
    std::string checkPattern (const KorvaneAudioProcessor& processor)
    {
        const auto length = processor.getPatternLength();

        if (length < 1 || length > numSteps)
            return "pattern length " + std::to_string (length);

        if (const auto playing = processor.getPlayingStep(); playing < -1 || playing >= numSteps)
            return "playing step " + std::to_string (playing);

        for (int step = 0; step < numSteps; ++step)
            if (const auto count = processor.getStepNoteCount (step); count > maxStepNotes)
                return "step " + std::to_string (step) + " holds " + std::to_string (count) + " notes";

        return {};
    }

    // A file of the given extension in a temporary folder of this process, removed at exit.
    juce::File scratchFile (const char* extension)
    {
        // Built on the first call and kept until the process exits, so each extension maps to one
        // fixed path that later calls write again.
        static const test::TempFolder scratch;
        return scratch.folder.getChildFile (juce::String ("input") + extension);
    }
}

std::string runSavedState (const std::uint8_t* data, std::size_t size)
{
    // The processor takes the size as an int, so a larger size is clamped to keep the cast from
    // turning negative.
    const auto bytes = (int) std::min<std::size_t> (size, (std::size_t) std::numeric_limits<int>::max());

    KorvaneAudioProcessor processor;
    processor.setStateInformation (data, bytes);

    if (auto problem = checkPattern (processor); ! problem.empty())
        return "after restore: " + problem;

    // Whatever was accepted must survive saving and restoring unchanged.
    juce::MemoryBlock saved, savedAgain;
    // Compares the first save with a second one made by a fresh processor, not with the input.
    // Arbitrary bytes may be refused or corrected on the way in, but what the processor writes
    // itself has to come back identical.
    processor.getStateInformation (saved);
    {
        KorvaneAudioProcessor copy;
        copy.setStateInformation (saved.getData(), (int) saved.getSize());
        copy.getStateInformation (savedAgain);
    }

    if (saved != savedAgain)
    {
        auto text = [] (const juce::MemoryBlock& block)
        {
            return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize())->toString().toStdString();
        };

        return "a saved state does not restore to itself:\n" + text (saved) + "\nversus\n" + text (savedAgain);
    }

    // Play the restored pattern quickly, with the chord on top.
    setParameter (processor, "sequencerRun", 1.0f);
    // 24 blocks of 128 frames last only 64 ms, about a third of a beat at 300 BPM; a slower tempo
    // would get through even less of the pattern.
    setParameter (processor, "sequencerBpm", 300.0f);
    return renderAndCheck (processor, 24);
}

// Offers the same bytes under four extensions to one processor, so a refusal is also tested while
// a sample from an earlier extension is loaded. loadedFormats may be null; it receives a count
// from 0 to 4, and only when no problem was found.
std::string runSampleImport (const std::uint8_t* data, std::size_t size, int* loadedFormats)
{
    int loaded = 0;
    KorvaneAudioProcessor processor;

    for (const auto* extension : { ".wav", ".aiff", ".flac", ".ogg" })
    {
        const auto file = scratchFile (extension);

        if (! file.replaceWithData (data, size))
            return "cannot write the scratch file " + file.getFullPathName().toStdString();

        const auto nameBefore = processor.getSampleDisplayName();
        // Kept for an identity check after a refusal. The pointer is only compared, never
        // dereferenced, so it doesn't matter whether the sample still exists by then.
        const auto* sampleBefore = processor.getLoadedSample().get();

        if (processor.loadSample (file))
        {
            ++loaded;
            setParameter (processor, "osc1Wave", 4.0f);
            setParameter (processor, "osc2Wave", 4.0f);

            if (auto problem = renderAndCheck (processor, 4); ! problem.empty())
                return std::string ("as ") + extension + ": " + problem;
        }
        else if (processor.getSampleDisplayName() != nameBefore || processor.getLoadedSample().get() != sampleBefore)
        {
            return std::string ("as ") + extension + ": a refused file changed the loaded sample";
        }

        file.deleteFile();
    }

    if (loadedFormats != nullptr)
        *loadedFormats = loaded;

    return {};
}

namespace
{
    // Reads the fuzzer's bytes one at a time; past the end every byte is 0.
    struct ByteReader
    {
        const std::uint8_t* data;
        std::size_t size, position = 0;

        bool atEnd() const noexcept        { return position >= size; }
        // Reading past the end leaves position where it is, so a loop that has to finish must test
        // atEnd() rather than wait for a particular byte.
        std::uint8_t next() noexcept       { return atEnd() ? 0 : data[position++]; }
    };

    // Counts an element and its descendants, raising deepest to the greatest depth met. JUCE keeps
    // text as child elements too, so those are skipped: <a><b/><b>x</b></a> gives 3 elements and,
    // starting at depth 1, a deepest of 2.
    int countElements (const juce::XmlElement& element, int depth, int& deepest)
    {
        deepest = std::max (deepest, depth);
        int count = 1;

        for (auto* child : element.getChildIterator())
            if (! child->isTextElement())
                count += countElements (*child, depth + 1, deepest);

        return count;
    }
}

// Treats the input as a small program: operations queue MIDI, change parameters, edit the pattern
// or render a block. Queued events pile up in midi until the next render, which consumes and
// clears them.
std::string runMidiStream (const std::uint8_t* data, std::size_t size)
{
    constexpr int maximumBlock = 96;
    KorvaneAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, maximumBlock);
    processor.prepareToPlay (sampleRate, maximumBlock);
    setParameter (processor, "sequencerRun", 1.0f);
    setParameter (processor, "sequencerBpm", 240.0f);

    const auto& parameters = processor.getParameters();
    juce::AudioBuffer<float> audio (2, maximumBlock);
    juce::MidiBuffer midi;
    ByteReader in { data, size };
    std::uint8_t runningStatus = 0;
    std::vector<std::uint8_t> pending;
    int blocks = 0;

    auto renderBlock = [&] (int length) -> std::string
    {
        // The buffer was allocated for maximumBlock frames and the last argument keeps that
        // memory, so changing the length between blocks does not reallocate.
        audio.setSize (2, length, false, false, true);
        processor.processBlock (audio, midi);
        midi.clear();
        ++blocks;

        if (auto problem = test::firstUnsoundSample (audio); ! problem.empty())
            return "output " + problem + " in block " + std::to_string (blocks);

        return checkPattern (processor);
    };

    // Every pass consumes at least the operation byte, so the loop ends for any input.
    while (! in.atEnd())
    {
        const auto op = in.next();

        // The low three bits pick the operation, with 6 and 7 both rendering. The upper five bits
        // matter only for raw events, where they set the length: 0x2a gives case 2 and 1 + 5 = 6
        // bytes.
        switch (op & 7)
        {
            case 0: case 1: case 2:
            {
                // A raw event, as a plug-in client hands it on: the bytes as they come.
                const auto time = in.next() % maximumBlock;
                // Cut to the bytes that remain, which may be none if the time byte was the last
                // one. The inner min keeps the unsigned subtraction from wrapping.
                const auto length = std::min<std::size_t> (1 + (op >> 3) % 12, in.size - std::min (in.size, in.position));

                if (length > 0)
                    midi.addEvent (in.data + in.position, (int) length, time);

                in.position += length;
                break;
            }
            case 3:
            {
                // A byte stream with running status, as a device delivers it.
                for (auto count = in.next() % 24; count > 0 && ! in.atEnd(); --count)
                {
                    const auto byte = in.next();

                    if (byte >= 0x80)
                    {
                        // Only channel messages set a running status. After a byte of 0xf0 or
                        // above, data bytes are dropped until the next channel status. Both
                        // runningStatus and pending outlive this operation, so a message may be
                        // completed by a later one.
                        runningStatus = byte < 0xf0 ? byte : 0;
                        pending.clear();
                    }
                    else if (runningStatus != 0)
                    {
                        pending.push_back (byte);
                        const auto needed = juce::MidiMessage::getMessageLengthFromFirstByte (runningStatus) - 1;

                        // The status is kept after a message completes, so 90 3c 40 3e 40 queues
                        // two note-ons. The last data byte also serves as the time: 0x40 puts both
                        // at frame 64. One-data-byte messages leave the third array element
                        // unused.
                        if ((int) pending.size() >= needed)
                        {
                            const juce::uint8 bytes[] { runningStatus, pending[0], needed > 1 ? pending[1] : (juce::uint8) 0 };
                            midi.addEvent (bytes, needed + 1, (int) (byte % maximumBlock));
                            pending.clear();
                        }
                    }
                }
                break;
            }
            case 4:
            {
                const auto index = in.next() % parameters.size();
                parameters[index]->setValueNotifyingHost (in.next() / 255.0f);
                break;
            }
            case 5:
            {
                const auto kind = in.next() % 8;
                const auto step = (int) (std::int8_t) in.next();  // out of range now and then
                // Gives -64 to 191, so notes, pattern lengths and lock indices also fall outside
                // their ranges on both sides.
                const auto note = (int) in.next() - 64;

                switch (kind)
                {
                    case 0:  processor.setStepNote (step, note, true); break;
                    case 1:  processor.toggleStepNote (step, note); break;
                    case 2:  processor.setStepSingleNote (step, note); break;
                    case 3:  processor.setStepActive (step, (note & 1) != 0); break;
                    case 4:  processor.setPatternLength (note); break;
                    case 5:  processor.setStepLock (step, note, (float) in.next() * 100.0f - 12800.0f); break;
                    case 6:  processor.clearStepLocks (step); break;
                    default: processor.clearStepNotes (step); break;
                }
                break;
            }
            default:
                if (auto problem = renderBlock (1 + in.next() % maximumBlock); ! problem.empty())
                    return problem;
                break;
        }
    }

    // Flushes events still queued when the input ran out, then renders one more block without new
    // ones. Even empty input gets these two checks.
    for (int i = 0; i < 2; ++i)
        if (auto problem = renderBlock (maximumBlock); ! problem.empty())
            return problem;

    // No operation above loads a sample, so one present here came from somewhere it shouldn't.
    if (processor.getLoadedSample() != nullptr)
        return "a sample appeared without being loaded";

    return {};
}

std::string runStateXml (const std::uint8_t* data, std::size_t size)
{
    constexpr int depthLimit = 64;
    const std::string_view text (reinterpret_cast<const char*> (data), size);

    if (! isStrictUtf8 (text))
        return {};

    // Scanning comes before parsing, so text the scan refuses never reaches the parser. Such a
    // refusal is a valid outcome, but once text is accepted, a parser failure is reported.
    const auto shape = scanStateXml (text, depthLimit);

    if (! shape.accepted)
        return {};

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));

    if (xml == nullptr)
        return "accepted text the reader could not read";

    int deepest = 0;
    const auto elements = countElements (*xml, 1, deepest);

    // The scan's limits mean something only if it sees the same tree as the parser, so both the
    // element count and the depth must agree exactly.
    if (elements != shape.elements || deepest != shape.maximumDepth)
        return "the reader built " + std::to_string (elements) + " elements " + std::to_string (deepest) + " deep; the check saw "
             + std::to_string (shape.elements) + ", " + std::to_string (shape.maximumDepth) + " deep";

    return {};
}
std::string runRenderMidi (const std::uint8_t* data, std::size_t size)
{
    constexpr double rate = 8000.0;
    constexpr std::int64_t longestPlay = 2 * (std::int64_t) rate;

    // The stream reads data in place without copying it, so the input must stay valid while the
    // events are read.
    juce::MemoryInputStream stream (data, size, false);
    const auto read = render::readMidiFileEvents (stream, rate);

    // A refusal has to be complete: an error together with leftover events is a failure.
    if (read.error.isNotEmpty())
        return read.events.empty() ? std::string() : "refused with events kept: " + read.error.toStdString();

    if (read.events.empty())
        return "accepted with no events";

    if (read.endFrame < 0 || (double) read.endFrame > render::limits::longestRenderSeconds * rate + 1.0)
        return "end frame " + std::to_string (read.endFrame);

    for (size_t i = 0; i < read.events.size(); ++i)
    {
        const auto frame = read.events[i].frame;

        // Frames must not decrease, though several events may share one. Other events may sit
        // exactly on endFrame, but the check below wants a note-on strictly before it.
        if (frame < 0 || frame > read.endFrame || (i > 0 && frame < read.events[i - 1].frame))
            return "event " + std::to_string (i) + " at frame " + std::to_string (frame);

        if (read.events[i].message.isNoteOn() && frame >= read.endFrame)
            return "a note starts where the file ends";
    }

    KorvaneAudioProcessor processor;
    processor.clearSequence();
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    setParameter (processor, "sequencerRun", 0.0f);

    // Caps the main part at two seconds, however long the file claims to be. An endFrame of 100000
    // becomes 16000, and the 0.25 s tail adds 2000, so 18000 frames are expected below.
    const render::PlayPlan plan { rate, blockSize, std::min (read.endFrame, longestPlay), 0.25 };
    std::string problem;

    const auto played = render::playEvents (processor, plan, read.events, [&problem] (const juce::AudioBuffer<float>& block, int numFrames)
    {
        // Looks only at the first numFrames samples of the block. The break leaves the inner loop
        // and the problem.empty() test ends the outer one, so the first bad sample is the one
        // reported.
        for (int c = 0; c < block.getNumChannels() && problem.empty(); ++c)
            for (int i = 0; i < numFrames; ++i)
                if (! test::isSoundSample (block.getSample (c, i)))
                {
                    problem = "output " + std::to_string (block.getSample (c, i)) + " on channel " + std::to_string (c);
                    break;
                }

        return problem.empty();
    });

    // Tested before the frame count, so that a bad sample is named rather than a length mismatch
    // that stopping early could cause.
    if (! problem.empty())
        return problem;

    if (played.frames != plan.mainFrames + (std::int64_t) (0.25 * rate))
        return "played " + std::to_string (played.frames) + " frames";

    return {};
}

std::string runTuningFiles (const std::uint8_t* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const char*> (data);
    // The first zero byte divides the scale text from the mapping text; later ones belong to the
    // mapping. Without a zero byte the mapping is a present but empty string, since an empty
    // optional would be taken as too large.
    const auto split = std::find (bytes, bytes + size, '\0');
    const auto scale = tuningFileText (bytes, (std::size_t) (split - bytes));
    const auto mapping = split < bytes + size ? tuningFileText (split + 1, (std::size_t) (bytes + size - split - 1)) : std::optional<juce::String> (juce::String());

    if (! scale || ! mapping)
        return {};   // too large: refused before it is read

    const auto first = readTuning ("fuzz", *scale, *mapping);

    // Refusing is fine as long as the message points to a line, which is looked for as the text
    // "line ".
    if (! first.contents)
        return first.error.contains ("line ") ? std::string() : "a refusal that names no line: " + first.error.toStdString();

    for (size_t note = 0; note < first.contents->frequencies.size(); ++note)
    {
        const auto frequency = first.contents->frequencies[note];

        if (! std::isfinite (frequency) || frequency < 0.0 || frequency > 1.0e5)
            return "note " + std::to_string (note) + " at " + std::to_string (frequency) + " Hz";
    }

    const auto again = readTuning ("fuzz", *scale, *mapping);

    // Frequencies are compared exactly. The loop above has already rejected NaN, which never
    // equals itself, so a mismatch means the two reads really differed.
    if (! again.contents || again.contents->frequencies != first.contents->frequencies || again.contents->scale != first.contents->scale)
        return "read differently the second time";

    return {};
}
}

/*
 * Exercises the offline render command from the outside: a test sets up a processor, saves its
 * state into a temporary folder, hands a command line to runCommand and judges the exit code,
 * messages, audio and exported MIDI. Audio passes through readAudio and onsets, which reduce it to
 * the samples where notes begin, to be compared with the step positions stepFrame computes.
 * Exported MIDI is reduced to ticks, notes and lengths in the same way. The processor must be
 * saved after its last change and before the command runs, because the command sees only the file.
 */
#include "RenderHelpers.h"
#include "TestFiles.h"

#include "render/RenderCommand.h"
#include "state/StateCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <sstream>
#include <thread>
#include <tuple>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick;
using tarnwick::test::TempFolder;

namespace
{
    struct CommandResult
    {
        // 0 is success, 1 a failure with an input or output file, and 2 a mistake in the command
        // line itself.
        int code;
        std::string out, err;
    };

    // Runs the command inside the test process, with both text streams captured and relative file
    // names resolved against the given folder. The line is split at each single space, so two
    // spaces in a row or one at the end produce an empty argument; callers that append optional
    // text trim the end for that reason.
    CommandResult runCommand (const juce::File& folder, const juce::String& commandLine)
    {
        std::ostringstream out, err;
        const auto code = render::runRenderCommand (juce::StringArray::fromTokens (commandLine, " ", "\""),
                                                    { out, err, false }, folder);
        return { code, out.str(), err.str() };
    }

    // A dry, open voice with an instant attack and release, so every note's start stands out of silence.
    std::unique_ptr<KorvaneAudioProcessor> dryProcessor (float bpm)
    {
        // A test gets its own processor, so steps and parameters set in one cannot leak into
        // another.
        auto processor = std::make_unique<KorvaneAudioProcessor>();
        processor->clearSequence();

        // The short gate matters as much as the dry sound. At 120 BPM a step is 6000 samples at 48
        // kHz and a gate of 0.3 holds the note for 1800, which leaves roughly 4200 samples before
        // the next step, far more than the 200 quiet ones onsets needs to count a new note.
        for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
                 { "attack", 1.0f }, { "release", 1.0f }, { "filterRelease", 1.0f }, { "glide", 0.0f },
                 { "reverbMix", 0.0f }, { "delaySend", 0.0f }, { "chorusSend", 0.0f }, { "sustain", 1.0f },
                 { "cutoff", 12000.0f }, { "filterEnvAmount", 0.0f }, { "resonance", 0.0f },
                 { "sequencerBpm", bpm }, { "sequencerGate", 0.3f } })
            test::setParameter (*processor, id, value);

        return processor;
    }

    // Writes over an existing file, so a test can change the processor and save again under the
    // same name. A change made after the save has no effect on a render until the state is saved
    // again.
    juce::File saveState (KorvaneAudioProcessor& processor, const juce::File& file)
    {
        const auto block = test::stateOf (processor);
        file.replaceWithData (block.getData(), block.getSize());
        return file;
    }

    // The defaults double as the result of a failed read: no samples and a rate of 0, which the
    // tests' comparisons of length or rate then reject.
    struct AudioFile
    {
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        int bits = 0;
        bool floatingPoint = false;
    };

    // Decodes the whole file into memory as floats, whatever its sample format, and keeps the
    // stored rate, bit depth and number type alongside, since the samples alone no longer show
    // them.
    AudioFile readAudio (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        AudioFile result;

        // No reader means that the file is absent or in no registered format. Returning the empty
        // result lets the caller's own expectation fail instead of dereferencing null.
        if (reader == nullptr)
            return result;

        result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
        result.rate = reader->sampleRate;
        result.bits = (int) reader->bitsPerSample;
        result.floatingPoint = reader->usesFloatingPointData;
        return result;
    }

    // Where sound rises above -80 dBFS after at least a few milliseconds below it.
    std::vector<int> onsets (const juce::AudioBuffer<float>& audio, int quietFrames = 200)
    {
        std::vector<int> found;
        // Starting with the full quiet count lets a sound on the very first sample count as an
        // onset.
        int quiet = quietFrames;

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // Only the first channel is searched.
            const auto level = std::abs (audio.getSample (0, i));

            // The test comes before the count is updated, so it sees the quiet samples that
            // precede this one. A tone's own zero crossings stay under the threshold for just a
            // few samples and cannot reach 200, about 4 ms at 48 kHz, so a held note is found
            // once.
            if (level >= 1.0e-4f && quiet >= quietFrames)
                found.push_back (i);

            // A single loud sample sets the count back to zero; the quiet samples must be
            // consecutive.
            quiet = level < 1.0e-4f ? quiet + 1 : 0;
        }

        return found;
    }

    // Each onset on its own sample or within the two after it, where the attack's first
    // samples may still lie below the threshold.
    void expectOnsetsAt (const std::vector<int>& found, const std::vector<int>& expected)
    {
        // The loop below indexes both lists by the same i, so unequal sizes must stop here. The
        // assertion leaves this helper only, and the calling test carries on.
        ASSERT_EQ (found.size(), expected.size()) << ::testing::PrintToString (found);

        for (size_t i = 0; i < found.size(); ++i)
        {
            EXPECT_GE (found[i], expected[i]) << i;
            EXPECT_LE (found[i], expected[i] + 2) << i;
        }
    }

    // Start tick, note number and length in ticks of every note of a type-1 file at 96 ticks
    // per quarter with the sequencer's velocity.
    std::vector<std::tuple<int, int, int>> exportedNotes (const juce::File& file, juce::MidiMessageSequence& tempos)
    {
        // The notes of all tracks land in one list, so a caller need not know which track the
        // exporter chose. A file that cannot be read gives an empty list and leaves tempos as it
        // was.
        juce::FileInputStream stream (file);
        juce::MidiFile midi;
        int type = -1;
        std::vector<std::tuple<int, int, int>> notes;

        // The true asks the reader to pair each note-on with its note-off; the lengths below are
        // taken from those pairs.
        if (! midi.readFrom (stream, true, &type))
            return notes;

        EXPECT_EQ (type, 1);
        EXPECT_EQ (midi.getTimeFormat(), 96);
        // findAllTempoEvents adds to the sequence it is given, and tests pass the same one for
        // several files. Without the clear, the tempos of an earlier export would be counted
        // again.
        tempos.clear();
        midi.findAllTempoEvents (tempos);

        for (int t = 0; t < midi.getNumTracks(); ++t)
            for (const auto* event : *midi.getTrack (t))
                if (event->message.isNoteOn())
                {
                    // An unpaired note is reported here and then left out of the list, because its
                    // length cannot be computed.
                    EXPECT_NE (event->noteOffObject, nullptr);
                    EXPECT_EQ (event->message.getVelocity(), 114);

                    if (event->noteOffObject != nullptr)
                        notes.emplace_back ((int) event->message.getTimeStamp(), event->message.getNoteNumber(),
                                            (int) (event->noteOffObject->message.getTimeStamp() - event->message.getTimeStamp()));
                }

        // Tuples compare by tick, then note, then length, so a chord comes out from its lowest
        // note upwards. Expected lists have to be written in that order.
        std::sort (notes.begin(), notes.end());
        return notes;
    }

    // Meant for a name not yet in use: a FileOutputStream opens an existing file at its end and
    // would append. The stream closes on return, so the bytes are on disk before a command reads
    // them.
    juce::File writeMidi (const juce::File& file, const juce::MidiFile& midi, int type = 1)
    {
        juce::FileOutputStream out (file);
        EXPECT_TRUE (midi.writeTo (out, type));
        return file;
    }

    // One track at 480 ticks per quarter, 120 BPM unless the file says otherwise.
    juce::MidiFile oneTrack (const juce::MidiMessageSequence& track, int ticksPerQuarter = 480)
    {
        // The sequence is copied into the file, so the caller may go on using its own.
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (ticksPerQuarter);
        midi.addTrack (track);
        return midi;
    }

    // Builds notes of a single pitch on channel 1 from pairs of on and off ticks. A negative off
    // tick leaves the note without a release, as in { 960, -1 }, which tests use for notes that
    // hang or start at the very end.
    juce::MidiMessageSequence notesOn (std::initializer_list<std::pair<int, int>> onAndOffTicks, int note = 60)
    {
        juce::MidiMessageSequence track;

        for (const auto& [on, off] : onAndOffTicks)
        {
            track.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), on);

            if (off >= 0)
                track.addEvent (juce::MidiMessage::noteOff (1, note), off);
        }

        // Links each note-on with its note-off, which the sequence does not do by itself as events
        // are added.
        track.updateMatchedPairs();
        return track;
    }

    // Names in a folder, sorted, to show what a run left behind.
    std::vector<juce::String> namesIn (const juce::File& folder)
    {
        // Folders are listed as well as files. The directory gives its entries in no fixed order,
        // so the sort is what allows two listings to be compared directly.
        std::vector<juce::String> names;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.push_back (entry.getFile().getFileName());

        std::sort (names.begin(), names.end());
        return names;
    }

    // Where step k starts: the first sample at or after k step lengths.
    std::int64_t stepFrame (int k, double rate, double bpm)
    {
        // A step is a quarter of a beat, so its length is rate * 60 / bpm / 4. At 48000 Hz and 137
        // BPM step 1 starts at 5255.47 and gives 5256; at 120 BPM step 16 is exactly 96000 and
        // stays there. Multiplying by k before the divisions avoids adding up the rounding of
        // single steps.
        return (std::int64_t) std::ceil ((long double) k * rate * 60.0L / bpm / 4.0L);
    }
}

// A tempo whose step length is no whole number of samples: 48000 * 60 / 137 / 4 = 5255.47...
TEST (RenderCommand, RendersAStateToItsExactLengthWithNotesOnTheSteps)
{
    // Renders two bars and checks both the file's length and the sample of every note, then
    // repeats the run with the same and with another block size.
    TempFolder temp;
    auto processor = dryProcessor (137.0f);

    // Not step 1: the engine's level settles over the first few dozen samples after it is prepared.
    for (const auto step : { 1, 3, 10 })
    {
        processor->setStepSingleNote (step, 57);
        processor->setStepActive (step, true);
    }

    test::setParameter (*processor, "sequencerRun", 0.0f);  // played whatever the saved switch
    saveState (*processor, temp / "pattern.tarnwick");

    // The tail is switched off so that the length is that of the 32 steps alone.
    const auto first = runCommand (temp.folder, "pattern.tarnwick -o a.wav --bars 2 --tail 0");
    ASSERT_EQ (first.code, 0) << first.err;
    EXPECT_NE (first.out.find ("a.wav"), std::string::npos);
    EXPECT_NE (first.out.find ("peak"), std::string::npos);

    const auto rendered = readAudio (temp / "a.wav");
    EXPECT_EQ (rendered.audio.getNumChannels(), 2);
    EXPECT_EQ (rendered.rate, 48000.0);
    EXPECT_EQ (rendered.bits, 24);
    // 32 steps of 5255.474 samples make 168175.18, so the file must hold 168176 frames. Adding up
    // steps already rounded to 5255 or 5256 would miss this.
    EXPECT_EQ (rendered.audio.getNumSamples(), stepFrame (32, 48000.0, 137.0));

    std::vector<int> expected;

    // The 16-step pattern plays twice, which makes six notes. The first pass expects them at 5256,
    // 15767 and 52555.
    for (int k = 0; k < 32; ++k)
        if (k % 16 == 1 || k % 16 == 3 || k % 16 == 10)
            expected.push_back ((int) stepFrame (k, 48000.0, 137.0));

    const auto found = onsets (rendered.audio);
    expectOnsetsAt (found, expected);

    // The same command writes the same bytes; another block size moves no note.
    ASSERT_EQ (runCommand (temp.folder, "pattern.tarnwick -o b.wav --bars 2 --tail 0").code, 0);
    EXPECT_TRUE ((temp / "a.wav").hasIdenticalContentTo (temp / "b.wav"));

    ASSERT_EQ (runCommand (temp.folder, "pattern.tarnwick -o c.wav --bars 2 --tail 0 --block 77").code, 0);
    const auto otherBlocks = readAudio (temp / "c.wav");
    EXPECT_EQ (otherBlocks.audio.getNumSamples(), rendered.audio.getNumSamples());
    // The positions must match the first render exactly, without the two samples of slack that
    // expectOnsetsAt allows.
    EXPECT_EQ (onsets (otherBlocks.audio), found);
}

// The renderer plays the state's oscillator quality; --quality plays the other instead.
TEST (RenderCommand, PlaysTheStatesOscillatorQualityOrTheOneAskedFor)
{
    // Renders two states with and without the option, in a cross: a and d should use the classic
    // oscillators, b and c the better ones. Each pair reaches the same quality once through the
    // state and once through the option.
    TempFolder temp;
    auto processor = dryProcessor (120.0f);
    processor->setStepSingleNote (0, 84);
    processor->setStepActive (0, true);
    saveState (*processor, temp / "classic.tarnwick");
    // The first state is already on disk, so this change goes into the second file only. The two
    // states differ in nothing else.
    test::setParameter (*processor, "oscQuality", 1.0f);
    saveState (*processor, temp / "hq.tarnwick");

    for (const auto* arguments : { "classic.tarnwick -o a.wav", "classic.tarnwick -o b.wav --quality hq",
                                   "hq.tarnwick -o c.wav", "hq.tarnwick -o d.wav --quality classic" })
        ASSERT_EQ (runCommand (temp.folder, juce::String (arguments) + " --bars 1 --tail 0").code, 0) << arguments;

    // The qualities must sound different here, or the two equalities below would hold even if the
    // option were ignored.
    EXPECT_FALSE ((temp / "a.wav").hasIdenticalContentTo (temp / "b.wav"));
    EXPECT_TRUE ((temp / "b.wav").hasIdenticalContentTo (temp / "c.wav"));
    EXPECT_TRUE ((temp / "a.wav").hasIdenticalContentTo (temp / "d.wav"));
}

// Checks that the header of the written file and its number of frames follow the options, and that
// an automatic tail ends on exactly the right frame.
TEST (RenderCommand, FormatsRatesLengthsAndTails)
{
    TempFolder temp;
    auto processor = dryProcessor (120.0f);
    processor->setStepSingleNote (0, 48);
    processor->setStepActive (0, true);
    test::setParameter (*processor, "reverbMix", 0.5f);  // a tail to wait for
    saveState (*processor, temp / "s.tarnwick");

    struct Case
    {
        // Appended to a common start of the command line that names the state and allows
        // overwriting.
        const char* arguments;
        const char* file;
        double rate;
        int bits;
        bool floatingPoint;
        std::int64_t frames;  // -1: an automatic tail
    };

    // Without options the render is one bar, 48 kHz and 24 bits. One bar is 96000 frames at 120
    // BPM, 88200 at a rate of 44100 and 128000 at 90 BPM. A quarter of a second is 12000 frames,
    // and a tail of 0.5 s adds 24000 to make 36000.
    const Case cases[] {
        { "-o x.wav --bits 16 --tail 0", "x.wav", 48000.0, 16, false, stepFrame (16, 48000.0, 120.0) },
        { "-o x.wav --bits 32f --rate 44100 --tail 0", "x.wav", 44100.0, 32, true, stepFrame (16, 44100.0, 120.0) },
        { "-o x.flac --tail 0 --bpm 90", "x.flac", 48000.0, 24, false, stepFrame (16, 48000.0, 90.0) },
        { "-o x.flac --bits 16 --seconds 0.25 --tail 0", "x.flac", 48000.0, 16, false, 12000 },
        { "-o x.wav --seconds 0.25 --tail 0.5", "x.wav", 48000.0, 24, false, 36000 },
        { "-o x.wav --seconds 0.25", "x.wav", 48000.0, 24, false, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        // Several rows write to the same name, so each run needs permission to replace the file
        // before it.
        const auto result = runCommand (temp.folder, juce::String ("s.tarnwick --force ") + c.arguments);
        ASSERT_EQ (result.code, 0) << result.err;
        const auto file = readAudio (temp / c.file);
        EXPECT_EQ (file.rate, c.rate);
        EXPECT_EQ (file.bits, c.bits);
        EXPECT_EQ (file.floatingPoint, c.floatingPoint);

        if (c.frames >= 0)
        {
            // A length known beforehand must match exactly; only the row with the automatic tail
            // goes on to the checks below.
            EXPECT_EQ (file.audio.getNumSamples(), c.frames);
            continue;
        }

        // Until the sound has stayed below -90 dBFS for 100 ms, and not a frame longer.
        const auto length = file.audio.getNumSamples();
        // 12000 frames are the quarter second asked for and 4800 are the 100 ms of quiet. More
        // than their sum means that the reverb really was waited for.
        ASSERT_GT (length, 12000 + 4800);
        // An automatic tail may last at most 30 s, and a reverb that dies away must end before
        // that limit cuts it off.
        EXPECT_LT (length, 12000 + 30 * 48000);
        // -90 dBFS is an amplitude of 3.162e-5. The two bounds, 3.2e-5 and 3.1e-5, sit just either
        // side of it to allow for the rounding of 24-bit samples.
        EXPECT_LT (file.audio.getMagnitude (length - 4800, 4800), 3.2e-5f);
        // The frame just before the quiet stretch must still reach the threshold. Together with
        // the check above this fixes the length to one frame: a later end would make this sample
        // too quiet, an earlier one would leave sound in the last 4800.
        EXPECT_GE (file.audio.getMagnitude (length - 4801, 1), 3.1e-5f);
    }
}

// Sets up one folder of good, damaged and awkward files, then runs a table of command lines that
// must each fail with the right code and one line of text, and leave the folder as it was.
TEST (RenderErrors, BadInputGetsItsExitCodeAndLeavesNothingBehind)
{
    TempFolder temp;
    auto processor = dryProcessor (120.0f);
    const auto valid = test::stateOf (*processor);
    saveState (*processor, temp / "good.tarnwick");
    (temp / "truncated.tarnwick").replaceWithData (valid.getData(), valid.getSize() / 2);
    (temp / "text.tarnwick").replaceWithText ("not a state at all");
    (temp / "empty.tarnwick").create();
    // A well-formed container around another program's settings, so that only the check of the
    // content can refuse it.
    const auto foreign = test::wrapState ("<OTHERPLUGIN><PARAM id=\"drive\" value=\"1\"/></OTHERPLUGIN>");
    (temp / "foreign.tarnwick").replaceWithData (foreign.getData(), foreign.getSize());
    // A hundred thousand nested elements that are never closed. Reading it must end in an error
    // message, not in running out of stack.
    const auto hostile = test::wrapState ("<PARAMETERS>" + juce::String::repeatedString ("<a>", 100000));
    (temp / "hostile.tarnwick").replaceWithData (hostile.getData(), hostile.getSize());
    (temp / "bad.mid").replaceWithText ("MThd but not really");
    (temp / "taken.wav").replaceWithText ("keep me");

    // MIDI files that once asked for a day of audio or collapsed to silence, and files
    // that are no files at all.
    for (const auto* name : { "regression-day-long-note", "regression-zero-tempo", "regression-short-tempo-event" })
        ASSERT_TRUE (juce::File (TARNWICK_FUZZ_CORPUS).getChildFile ("rendermidi").getChildFile (name)
                         .copyFileTo (temp.folder.getChildFile (name).withFileExtension ("mid")));

    // A tempo event gives microseconds per quarter note, so 1 means 60,000,000 BPM, the figure the
    // table expects in the message.
    juce::MidiMessageSequence fast;
    fast.addEvent (juce::MidiMessage::tempoMetaEvent (1), 0);
    fast.addSequence (notesOn ({ { 0, 480 } }), 0);
    writeMidi (temp / "one-microsecond.mid", oneTrack (fast));
    // 8 * 1024 * 1024 + 1 is 8388609 bytes, one more than the 8 MB allowed, so the limit itself is
    // what gets tested.
    ASSERT_TRUE ((temp / "huge.mid").replaceWithData (juce::MemoryBlock (8 * 1024 * 1024 + 1, true).getData(), 8 * 1024 * 1024 + 1));
    // Opening a pipe for reading waits until someone writes to it. A command that opened these
    // before looking at the file type would hang the test instead of failing it.
    ASSERT_EQ (::mkfifo ((temp / "pipe.mid").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::mkfifo ((temp / "pipe.tarnwick").getFullPathName().toRawUTF8(), 0600), 0);

    // Names that reach an input through a link.
    writeMidi (temp / "in.mid", oneTrack (notesOn ({ { 0, 480 } })));
    // link.mid is the link and in.mid the file it points to, so an export to in.mid would
    // overwrite an input that was given under the other name.
    ASSERT_TRUE ((temp / "in.mid").createSymbolicLink (temp / "link.mid", false));
    // Kept for the comparison at the end, to show that the refused runs did not touch the input.
    const auto inputMidi = (temp / "in.mid").loadFileAsString();
    // A hard link is a second name for the same file, with no path to follow. Comparing resolved
    // names cannot reveal it; the identity of the file itself has to be compared.
    ASSERT_EQ (::link ((temp / "good.tarnwick").getFullPathName().toRawUTF8(), (temp / "hard.wav").getFullPathName().toRawUTF8()), 0);
    // Two outputs under different names that end in one file: whichever was written second would
    // replace the first.
    ASSERT_TRUE ((temp / "taken.wav").createSymbolicLink (temp / "taken.mid", false));

    struct Case
    {
        const char* arguments;
        int code;
        const char* message;
    };

    // Rows with code 2 are refused for what the command line says, and rows with code 1 for what a
    // named file turns out to be. The message is only a part of the expected text, long enough to
    // show that the right option or file is blamed.
    const Case cases[] {
        { "", 2, "no STATE" },
        { "good.tarnwick", 2, "nothing to write" },
        { "good.tarnwick -o out.wav --loud", 2, "unknown option '--loud'" },
        { "good.tarnwick -o", 2, "-o needs a value" },
        { "good.tarnwick -o out.wav --bars 0", 2, "--bars '0'" },
        { "good.tarnwick -o out.wav --bars two", 2, "--bars 'two'" },
        { "good.tarnwick -o out.wav --seconds nan", 2, "--seconds 'nan'" },
        { "good.tarnwick -o out.wav --bpm 300", 2, "--bpm '300'" },
        { "good.tarnwick -o out.wav --rate 100", 2, "--rate '100'" },
        { "good.tarnwick -o out.wav --rate 44100.5", 2, "--rate '44100.5' must be a whole number" },
        { "good.tarnwick -o out.wav --block 0", 2, "--block '0'" },
        { "good.tarnwick -o out.wav --bits 20", 2, "--bits '20'" },
        { "good.tarnwick -o out.wav --tail forever", 2, "--tail 'forever'" },
        { "good.tarnwick -o out.wav --bars 2 --seconds 1", 2, "cannot both" },
        { "good.tarnwick -o out.wav --with-sequencer", 2, "needs --midi" },
        { "good.tarnwick -o out.wav --pattern 17", 2, "--pattern '17'" },
        { "good.tarnwick -o out.wav --quality best", 2, "--quality 'best' must be classic or hq" },
        { "good.tarnwick -o out.wav --pattern 2 --chain", 2, "cannot both" },
        { "good.tarnwick -o out.wav --chain --midi in.mid", 2, "--chain with --midi needs --with-sequencer" },
        { "good.tarnwick -o out.wav --chain", 1, "good.tarnwick: has no chain to play" },
        { "good.tarnwick -o out.mp3", 2, "unknown output type '.mp3'" },
        { "good.tarnwick -o out.flac --bits 32f", 2, "FLAC" },
        { "good.tarnwick --export-midi out.txt", 2, "unknown MIDI file type" },
        { "good.tarnwick --export-midi in.mid --midi in.mid --force", 2, "overwrite an input" },
        { "missing.tarnwick -o out.wav", 1, "missing.tarnwick: no such file" },
        { "empty.tarnwick -o out.wav", 1, "empty.tarnwick: is empty" },
        { "text.tarnwick -o out.wav", 1, "text.tarnwick: is not a saved state" },
        { "truncated.tarnwick -o out.wav", 1, "truncated.tarnwick: is truncated" },
        { "foreign.tarnwick -o out.wav", 1, "foreign.tarnwick: is not a Tarnwick state" },
        { "hostile.tarnwick -o out.wav", 1, "hostile.tarnwick: is damaged" },
        { "good.tarnwick -o out.wav --midi bad.mid", 1, "bad.mid: is not a standard MIDI file" },
        { "good.tarnwick -o out.wav --midi gone.mid", 1, "gone.mid: no such file" },
        { "good.tarnwick -o taken.wav", 1, "taken.wav: already exists" },
        { "good.tarnwick -o nowhere/out.wav", 1, "out.wav: its folder does not exist" },
        { "good.tarnwick -o out.wav --export-midi taken.wav.mid --midi bad.mid", 1, "bad.mid" },
        { "good.tarnwick -o a.wav -o b.wav", 2, "-o is given more than once" },
        { "good.tarnwick -o a.wav --seconds 1 --seconds 2", 2, "--seconds is given more than once" },
        { "good.tarnwick --midi link.mid --export-midi in.mid --force", 2, "overwrite an input" },
        { "good.tarnwick -o hard.wav --force", 2, "overwrite an input" },
        { "good.tarnwick -o taken.wav --export-midi taken.mid --force", 2, "name the same file" },
        { "good.tarnwick -o out.wav --midi regression-day-long-note.mid --export-midi out.mid", 1,
          "regression-day-long-note.mid: lasts 86402.7 s" },
        { "good.tarnwick -o out.wav --midi regression-zero-tempo.mid", 1, "tempos from 1 to 1000 BPM" },
        { "good.tarnwick -o out.wav --midi one-microsecond.mid", 1, "has a tempo of 60000000.00 BPM" },
        { "good.tarnwick -o out.wav --midi regression-short-tempo-event.mid", 1, "damaged tempo" },
        { "good.tarnwick -o out.wav --midi huge.mid", 1, "huge.mid: is 8388609 bytes" },
        { "good.tarnwick -o out.wav --midi pipe.mid", 1, "pipe.mid: is not a regular file" },
        { "pipe.tarnwick -o out.wav", 1, "pipe.tarnwick: is not a regular file" },
    };

    // Counted after the last file is set up; a file added below this line would make every row
    // fail.
    const auto filesBefore = temp.folder.findChildFiles (juce::File::findFiles, false).size();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        const auto result = runCommand (temp.folder, c.arguments);
        EXPECT_EQ (result.code, c.code);
        EXPECT_NE (result.err.find (c.message), std::string::npos) << result.err;
        // Exactly one line break: one complaint per run, with neither a second message following
        // from the first nor a missing end of line.
        EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_TRUE (result.out.empty());
        // The count catches a finished output as well as a temporary file. It does not show
        // changed contents, which are compared after the loop.
        EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFiles, false).size(), filesBefore);
    }

    // The rows aimed at these files, some of them with --force, must have left the contents alone.
    EXPECT_EQ ((temp / "taken.wav").loadFileAsString(), "keep me");
    EXPECT_EQ ((temp / "good.tarnwick").getSize(), (juce::int64) valid.getSize());
    EXPECT_EQ ((temp / "in.mid").loadFileAsString(), inputMidi);

    // With --force and no other objection the same target is replaced. 0.1 s is 4800 frames, and
    // the pattern is empty, so the automatic tail adds just its 100 ms of quiet, another 4800.
    ASSERT_EQ (runCommand (temp.folder, "good.tarnwick -o taken.wav --force --quiet --seconds 0.1").code, 0);
    EXPECT_EQ (readAudio (temp / "taken.wav").audio.getNumSamples(), 4800 + 4800);  // a silent state's tail is 100 ms

    // Only the state's own checks decide: what the processor saves always reads back.
    EXPECT_TRUE (isReadableState (valid.getData(), (int) valid.getSize()));
}

TEST (RenderCommand, AMissingSampleIsAWarningNotAFailure)
{
    TempFolder temp;
    const auto sample = tarnwick::test::writeAudioFile (temp / "wave.wav", tarnwick::test::sineLoop (1, 4800, 0.05f), 48000.0);
    auto processor = dryProcessor (120.0f);
    ASSERT_TRUE (processor->loadSample (sample));
    saveState (*processor, temp / "s.tarnwick");
    // Deleted only after the state has been saved, so the state still names a wave that is no
    // longer there.
    ASSERT_TRUE (sample.deleteFile());

    const auto result = runCommand (temp.folder, "s.tarnwick -o out.wav --tail 0");
    // The render goes ahead without the wave. The text on the error stream is therefore no sign of
    // failure here, and the exit code alone tells the two apart.
    EXPECT_EQ (result.code, 0);
    EXPECT_NE (result.err.find ("warning"), std::string::npos);
    EXPECT_NE (result.err.find ("wave.wav"), std::string::npos);
    EXPECT_TRUE ((temp / "out.wav").existsAsFile());
}

// Exports a pattern as MIDI only and reads it back with JUCE, first over whole bars and then over
// a length given in seconds.
TEST (RenderMidi, ExportedPatternReadsBackWithTheFrameworksReader)
{
    TempFolder temp;
    auto processor = dryProcessor (100.0f);
    processor->setStepNote (0, 60, true);
    processor->setStepNote (0, 64, true);
    processor->setStepNote (0, 67, true);
    processor->setStepActive (0, true);
    processor->setStepSingleNote (6, 50);
    processor->setStepActive (6, true);
    processor->setStepSingleNote (3, 70);  // an inactive step plays nothing
    // With eight steps the pattern goes round four times in the 32 steps of two bars.
    processor->setPatternLength (8);
    test::setParameter (*processor, "sequencerGate", 0.5f);
    saveState (*processor, temp / "s.tarnwick");

    const auto result = runCommand (temp.folder, "s.tarnwick --bars 2 --export-midi out.mid");
    ASSERT_EQ (result.code, 0) << result.err;
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles), 2);  // the state and the export, no audio

    juce::MidiMessageSequence tempos;
    const auto notes = exportedNotes (temp / "out.mid", tempos);
    ASSERT_EQ (tempos.getNumEvents(), 1);
    // 60 s / 100 BPM is 0.6 s per quarter note.
    EXPECT_DOUBLE_EQ (tempos.getEventPointer (0)->message.getTempoSecondsPerQuarterNote(), 0.6);

    std::vector<std::tuple<int, int, int>> expected;

    // A step is 24 ticks, so position 6 is tick 144, and a gate of 0.5 gives 12 ticks of length.
    // The chord's notes are listed upwards to match the sorted result.
    for (const auto position : { 0, 6, 8, 14, 16, 22, 24, 30 })  // steps 0 and 6 of an 8-step pattern, 32 steps
        for (const auto note : position % 8 == 0 ? std::vector<int> { 60, 64, 67 } : std::vector<int> { 50 })
            expected.emplace_back (position * 24, note, 12);

    EXPECT_EQ (notes, expected);

    // A length in seconds covers the steps that start within it: at 100 BPM, 0.9 s is the
    // seventh step's start, 1.05 s the eighth's.
    ASSERT_EQ (runCommand (temp.folder, "s.tarnwick --seconds 1 --export-midi short.mid").code, 0);
    // Only steps 0 to 6 begin before 1 s. Among them just 0 and 6 play, with three notes and one,
    // so the first four entries of the list remain.
    expected.resize (4);
    EXPECT_EQ (exportedNotes (temp / "short.mid", tempos), expected);
}

// Plays a file whose tempo changes and whose notes are spread over two tracks, then adds the
// state's own sequencer to the same file.
TEST (RenderMidi, PlaysAMidiFileWithItsTempoMap)
{
    TempFolder temp;
    auto processor = dryProcessor (120.0f);
    processor->setStepSingleNote (8, 40);  // a pattern that must stay silent without --with-sequencer
    processor->setStepActive (8, true);
    saveState (*processor, temp / "s.tarnwick");

    // Type 1 at 480 ticks per quarter: 120 BPM for the first beat, then 60. The notes sit
    // in two tracks: 0.25 s to 0.28 s, 0.5 s to 0.75 s and 1.5 s to 1.75 s.
    juce::MidiMessageSequence conductor, first, second;
    conductor.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
    // The change sits on tick 480, so 480 ticks take 0.5 s before it and 1 s after it. Tick 960 is
    // therefore at 0.5 + 1.0 = 1.5 s, and tick 1080 at 1.75 s.
    conductor.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 480);
    first.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 240);
    first.addEvent (juce::MidiMessage::noteOff (1, 60), 300);
    first.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100), 960);
    first.addEvent (juce::MidiMessage::noteOff (1, 67), 1080);
    second.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 100), 480);
    second.addEvent (juce::MidiMessage::noteOff (2, 64), 600);

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (conductor);
    midi.addTrack (first);
    midi.addTrack (second);
    {
        // The inner block closes the stream, which writes out what it still buffers, before the
        // command opens the file.
        juce::FileOutputStream out (temp / "in.mid");
        ASSERT_TRUE (midi.writeTo (out, 1));
    }

    const auto result = runCommand (temp.folder, "s.tarnwick --midi in.mid -o out.wav --tail 0");
    ASSERT_EQ (result.code, 0) << result.err;
    const auto rendered = readAudio (temp / "out.wav");
    EXPECT_EQ (rendered.audio.getNumSamples(), 84000);  // the last note-off, at 1.75 s

    // The times 0.25, 0.5 and 1.5 s at 48 kHz. Ignoring the second tempo would put the last note
    // at 1 s, on sample 48000.
    expectOnsetsAt (onsets (rendered.audio), { 12000, 24000, 72000 });

    // With the sequencer the pattern's ninth step sounds as well, at its own sample.
    ASSERT_EQ (runCommand (temp.folder, "s.tarnwick --midi in.mid --with-sequencer -o seq.wav --tail 0").code, 0);
    // The ninth step is expected at 8 * 6000 = 48000, which is its place at the state's 120 BPM.
    // The sequencer keeps that tempo; following the file's change to 60 BPM would move the step to
    // 72000.
    expectOnsetsAt (onsets (readAudio (temp / "seq.wav").audio), { 12000, 24000, 48000, 72000 });
}

// A file's wheel, pressure and controllers reach the matrix: pressure through "Pitch" at
// amount 1 lifts the note an octave while it is pressed (channel pressure, then the note's own).
TEST (RenderMidi, PlaysTheWheelPressureAndControllersOfAFile)
{
    TempFolder temp;
    auto processor = dryProcessor (120.0f);

    // Both oscillators play the same wave without detuning, sub or drive, so a single steady pitch
    // is left for the zero crossings to measure.
    for (const auto& [id, value] : std::initializer_list<std::pair<juce::String, float>> {
             { "osc1Wave", 3.0f }, { "osc2Wave", 3.0f }, { "osc2Tune", 0.0f }, { "osc2Fine", 0.0f }, { "sub", 0.0f }, { "drive", 0.0f },
             { "mod1Source", (float) ModSource::aftertouch }, { "mod1Destination", (float) ModDestination::pitch }, { "mod1Amount", 1.0f } })
        test::setParameter (*processor, id, value);

    saveState (*processor, temp / "s.tarnwick");

    // At 120 BPM and 480 ticks a quarter, 960 ticks are a second.
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
    track.addEvent (juce::MidiMessage::channelPressureChange (1, 127), 960);
    track.addEvent (juce::MidiMessage::channelPressureChange (1, 0), 1920);
    track.addEvent (juce::MidiMessage::aftertouchChange (1, 57, 127), 2880);
    // These two controllers change no pitch here. They are in the file so that the count of events
    // below shows that they are passed on.
    track.addEvent (juce::MidiMessage::controllerEvent (1, 1, 100), 2880);
    track.addEvent (juce::MidiMessage::controllerEvent (1, 74, 100), 2880);
    track.addEvent (juce::MidiMessage::noteOff (1, 57), 3840);

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);
    {
        juce::FileOutputStream out (temp / "in.mid");
        ASSERT_TRUE (midi.writeTo (out, 1));
    }

    const auto events = render::readMidiFileEvents (temp / "in.mid", 48000.0);
    // The note-on, the two channel pressures, the note's own pressure, the two controllers and the
    // note-off.
    EXPECT_EQ (events.events.size(), 7u);

    ASSERT_EQ (runCommand (temp.folder, "s.tarnwick --midi in.mid -o out.wav --tail 0").code, 0);
    const auto audio = readAudio (temp / "out.wav").audio;
    // Measures from 0.1 s to 0.9 s of the given second, so the changes that fall on whole seconds,
    // and any glide after them, stay outside the window.
    const auto pitchOf = [&] (int second) { return test::zeroCrossingFrequency (audio, second * 48000 + 4800, 38400, 48000.0); };
    // Note 57 is 220 Hz. The pressed seconds, 1 and 3, must read an octave higher, and second 2
    // shows that releasing the pressure brings the pitch back.
    EXPECT_NEAR (pitchOf (0), 220.0, 0.2);
    EXPECT_NEAR (pitchOf (1), 440.0, 0.4);
    EXPECT_NEAR (pitchOf (2), 220.0, 0.2);
    EXPECT_NEAR (pitchOf (3), 440.0, 0.4);
}

// Checks three things in one file, a second apart: the plain note, its bend under MPE rules, and a
// controller the state has learned. The measurements per second depend on that spacing.
TEST (RenderMidi, PlaysAnExpressiveControllersNotesAndTheStatesLearnedControllers)
{
    TempFolder temp;
    auto processor = dryProcessor (120.0f);

    for (const auto& [id, value] : std::initializer_list<std::pair<juce::String, float>> {
             { "osc1Wave", 3.0f }, { "osc2Wave", 3.0f }, { "osc2Tune", 0.0f }, { "osc2Fine", 0.0f }, { "sub", 0.0f },
             { "drive", 0.0f }, { "voiceMix", 1.0f } })
        test::setParameter (*processor, id, value);

    // Controller 21 is tied to the output level. The mapping is saved with the state, which is how
    // the render learns of it.
    processor->setMidiMappings ({ { 21, 0, "output", MidiMapMode::absolute, false } });
    saveState (*processor, temp / "s.tarnwick");

    // The zone set up by the file itself, a note on its own channel bent two octaves up over
    // the default 48 semitones, then the learned controller turning the output down to -24 dB.
    juce::MidiMessageSequence track;

    // The order is part of the message: controllers 101 and 100 select registered parameter 6, the
    // MPE configuration, and only then does controller 6 set it, here to 15 member channels. Sent
    // on channel 1 it makes the lower zone, whose notes play on channels 2 and up.
    for (const auto& [number, value] : { std::pair { 101, 0 }, { 100, 6 }, { 6, 15 } })
        track.addEvent (juce::MidiMessage::controllerEvent (1, number, value), 0);

    track.addEvent (juce::MidiMessage::noteOn (2, 57, (juce::uint8) 100), 0);
    // The wheel rests at 8192 and this is half way to its top, so 48 semitones become 24.
    track.addEvent (juce::MidiMessage::pitchWheel (2, 8192 + 4096), 960);
    track.addEvent (juce::MidiMessage::controllerEvent (5, 21, 0), 1920);
    track.addEvent (juce::MidiMessage::noteOff (2, 57), 2880);

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);
    {
        juce::FileOutputStream out (temp / "in.mid");
        ASSERT_TRUE (midi.writeTo (out, 1));
    }

    ASSERT_EQ (runCommand (temp.folder, "s.tarnwick --midi in.mid -o out.wav --tail 0").code, 0);
    const auto audio = readAudio (temp / "out.wav").audio;
    const auto pitchOf = [&] (int second) { return test::zeroCrossingFrequency (audio, second * 48000 + 4800, 38400, 48000.0); };
    // Uses the same window as pitchOf, so level and pitch are read from the same steady part of
    // each second.
    const auto levelOf = [&] (int second) { return test::rms (audio, 0, second * 48000 + 4800, 38400); };
    EXPECT_NEAR (pitchOf (0), 220.0, 0.2);
    // Above its centre the wheel has 8191 steps, not 8192, so the bend is 4096 / 8191 * 48 =
    // 24.003 semitones and the pitch about 880.15 Hz instead of 880.
    EXPECT_NEAR (pitchOf (1), 220.0 * std::pow (2.0, 4096.0 / 8191.0 * 48.0 / 12.0), 0.8);
    // The controller at 0 puts the output at -24 dB, and the drop of 18 dB means that it stood at
    // -6 dB in the second before.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (levelOf (2) / levelOf (1)), -18.0, 0.5);
}

TEST (RenderMidi, PlaysInTheTuningOfScalaFilesOrSaysWhichLineIsWrong)
{
    TempFolder temp;
    auto processor = dryProcessor (120.0f);

    for (const auto& [id, value] : std::initializer_list<std::pair<juce::String, float>> {
             { "osc1Wave", 3.0f }, { "osc2Wave", 3.0f }, { "osc2Tune", 0.0f }, { "osc2Fine", 0.0f }, { "sub", 0.0f }, { "drive", 0.0f } })
        test::setParameter (*processor, id, value);

    saveState (*processor, temp / "s.tarnwick");
    (temp / "nineteen.scl").replaceWithText ("! nineteen.scl\n19 equal\n19\n" + [] {
        // Writes the 18 inner degrees of the scale. The decimal places are needed: a Scala pitch
        // with a point is read in cents, and one without it as a ratio. The first is 1200 / 19 =
        // 63.15789, and the closing 2/1 is the nineteenth.
        juce::String pitches;
        for (int step = 1; step < 19; ++step)
            pitches << juce::String (1200.0 * step / 19.0, 5) << "\n";
        return pitches; }() + "2/1\n");
    (temp / "at432.kbm").replaceWithText ("0\n0\n127\n60\n69\n432.0\n19\n");
    (temp / "bad.scl").replaceWithText ("Bad\n2\n-3/2\n2/1\n");

    // Note 69 is the one that the keyboard map tunes to 432 Hz, so the expected pitch follows from
    // the map alone, without working out a degree of the scale.
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
    track.addEvent (juce::MidiMessage::noteOff (1, 69), 960);
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);
    {
        juce::FileOutputStream out (temp / "in.mid");
        ASSERT_TRUE (midi.writeTo (out, 1));
    }

    ASSERT_EQ (runCommand (temp.folder, "s.tarnwick --midi in.mid -o out.wav --tail 0 --scl nineteen.scl --kbm at432.kbm").code, 0);
    const auto audio = readAudio (temp / "out.wav").audio;
    // In the usual tuning the note would be 440 Hz, well outside this tolerance.
    EXPECT_NEAR (test::zeroCrossingFrequency (audio, 4800, 38400, 48000.0), 432.0, 0.1);

    const auto bad = runCommand (temp.folder, "s.tarnwick --midi in.mid -o bad.wav --scl bad.scl");
    EXPECT_EQ (bad.code, 1);
    EXPECT_NE (bad.err.find ("bad.scl"), std::string::npos) << bad.err;
    EXPECT_NE (bad.err.find ("line 3: the ratio -3/2 is not above zero"), std::string::npos) << bad.err;
    EXPECT_FALSE ((temp / "bad.wav").exists());

    // A keyboard map without a scale is refused as a mistake in the command line, so the code is 2
    // and not the 1 that a faulty scale file gives.
    EXPECT_EQ (runCommand (temp.folder, "s.tarnwick --midi in.mid -o none.wav --kbm at432.kbm").code, 2);
}

#ifdef TARNWICK_RENDER_BINARY
// Starts the built program itself, which covers the path from its real arguments to its exit
// status that runCommand bypasses.
TEST (RenderBinary, TheProgramRendersAndReportsUsageErrors)
{
    TempFolder temp;
    auto processor = dryProcessor (120.0f);
    processor->setStepSingleNote (0, 60);
    processor->setStepActive (0, true);
    // The program is started in whatever folder the test runs in, so both files are handed over
    // with their full paths.
    const auto state = saveState (*processor, temp / "s.tarnwick");
    const auto output = temp / "out.wav";

    juce::ChildProcess render;
    ASSERT_TRUE (render.start (juce::StringArray { juce::String (TARNWICK_RENDER_BINARY), state.getFullPathName(), juce::String ("-o"), output.getFullPathName() }));
    // The output is read to its end before waiting. A child that fills the pipe stops until
    // someone reads, and waiting first could then last until the timeout.
    const auto text = render.readAllProcessOutput();
    ASSERT_TRUE (render.waitForProcessToFinish (60000));
    EXPECT_EQ (render.getExitCode(), 0u) << text;
    EXPECT_TRUE (text.contains ("peak")) << text;
    EXPECT_GT (readAudio (output).audio.getNumSamples(), 96000);  // a bar at 120 BPM, then the tail

    juce::ChildProcess wrong;
    ASSERT_TRUE (wrong.start (juce::StringArray { juce::String (TARNWICK_RENDER_BINARY), juce::String ("--bars") }));
    const auto complaint = wrong.readAllProcessOutput();
    ASSERT_TRUE (wrong.waitForProcessToFinish (60000));
    EXPECT_EQ (wrong.getExitCode(), 2u);
    EXPECT_TRUE (complaint.contains ("--bars needs a value")) << complaint;
}
#endif

// Covers the boundary of a render: notes due exactly on its last frame must not start, and notes
// still sounding there must be released so that the tail can fade out.
TEST (RenderMidi, ANoteOnTheLastFrameIsReleasedAndNoneStartsThere)
{
    TempFolder temp;
    auto processor = dryProcessor (120.0f);
    saveState (*processor, temp / "s.tarnwick");

    // Two bars of quarter notes at 120 BPM: one on every half second.
    writeMidi (temp / "two-bars.mid", oneTrack (notesOn ({ { 0, 240 }, { 480, 720 }, { 960, 1200 }, { 1440, 1680 },
                                                          { 1920, 2160 }, { 2400, 2640 }, { 2880, 3120 }, { 3360, 3600 } })));
    // Its last event starts a note, at 1 s.
    writeMidi (temp / "last-note-on.mid", oneTrack (notesOn ({ { 0, 240 }, { 960, -1 } })));
    // A note never released while another plays until 0.5 s.
    auto held = notesOn ({ { 0, -1 } }, 48);
    held.addSequence (notesOn ({ { 240, 480 } }, 72), 0);
    writeMidi (temp / "held.mid", oneTrack (held));

    struct Case
    {
        const char* arguments;
        // Frames before the tail, which comes from --bars, from --seconds or, without either, from
        // the end of the file.
        std::int64_t mainFrames;
        std::vector<int> onsets;
    };

    // In the first row the fifth note is due at 2 s, on frame 96000 where the bar ends, so four
    // are left; in the second the note at 1.5 s drops out in the same way. The third file ends on
    // the note that starts it at 1 s. In the last row the low note sounds on under the higher one,
    // so there is no silence and only one onset.
    const Case cases[] {
        { "--midi two-bars.mid --bars 1", 96000, { 0, 24000, 48000, 72000 } },
        { "--midi two-bars.mid --seconds 1.5", 72000, { 0, 24000, 48000 } },
        { "--midi last-note-on.mid", 48000, { 0 } },
        { "--midi held.mid --bars 1", 96000, { 0 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        const auto result = runCommand (temp.folder, juce::String ("s.tarnwick -o out.wav --force ") + c.arguments);
        ASSERT_EQ (result.code, 0) << result.err;
        const auto audio = readAudio (temp / "out.wav").audio;

        // Released where the part ends: the auto tail is the release and 100 ms of silence.
        EXPECT_GT (audio.getNumSamples(), c.mainFrames);
        EXPECT_LT (audio.getNumSamples(), c.mainFrames + 24000);
        EXPECT_EQ (onsets (audio).size(), c.onsets.size()) << ::testing::PrintToString (onsets (audio));
    }

    // The held note stops where the file ends, not where the bar does (after its release and
    // the voices' DC blocker's tail).
    const auto audio = readAudio (temp / "out.wav").audio;
    // The file ends on frame 24000. Another 14400 frames, 0.3 s, are left for the fading, and the
    // remaining 57600 up to the end of the bar must be silent.
    EXPECT_LT (audio.getMagnitude (24000 + 14400, 96000 - 24000 - 14400), 1.0e-4f);

    juce::FileInputStream stream (temp / "last-note-on.mid");
    const auto read = render::readMidiFileEvents (stream, 48000.0);
    ASSERT_TRUE (read.error.isEmpty()) << read.error;
    EXPECT_EQ (read.endFrame, 48000);
    // The note that starts on the end frame is taken out while the file is read, so nothing later
    // in the render has to deal with it.
    EXPECT_TRUE (std::none_of (read.events.begin(), read.events.end(), [] (const auto& e) { return e.message.isNoteOn() && e.frame == 48000; }));
}

// Checks the tempo map first against times worked out by hand and then against JUCE's own
// conversion of a random file.
TEST (RenderMidi, TheTempoMapConvertsTicksAsTheFrameworkDoes)
{
    // 120 BPM, then 60 from beat 2, 240 from beat 3; at beat 4 two changes, the last of
    // which (150 BPM) holds.
    juce::MidiMessageSequence tempos;

    for (const auto& [tick, microseconds] : std::initializer_list<std::pair<int, int>> {
             { 0, 500000 }, { 480, 1000000 }, { 960, 250000 }, { 1440, 2000000 }, { 1440, 400000 } })
        tempos.addEvent (juce::MidiMessage::tempoMetaEvent (microseconds), tick);

    const render::TempoMap map (480, oneTrack (tempos));

    // The segments add up from one change to the next: 0.5 s to tick 480, another 1 s to 960,
    // another 0.25 s to 1440, and 480 ticks at 150 BPM add 0.4 s to make 2.15. Ticks between the
    // changes show that each uses the tempo of its own segment.
    for (const auto& [tick, seconds] : std::initializer_list<std::pair<double, double>> {
             { 0, 0.0 }, { 240, 0.25 }, { 480, 0.5 }, { 720, 1.0 }, { 960, 1.5 }, { 1200, 1.625 }, { 1440, 1.75 }, { 1920, 2.15 } })
        EXPECT_DOUBLE_EQ (map.secondsAt (tick), seconds) << tick;

    // 30 BPM comes from the 2,000,000 microseconds at tick 1440. It is replaced on the same tick
    // and so lasts no time, but it still counts towards the extremes.
    EXPECT_DOUBLE_EQ (map.slowestBpm(), 30.0);
    EXPECT_DOUBLE_EQ (map.fastestBpm(), 240.0);

    // SMPTE time, 25 frames of 40 ticks a second, has no tempo.
    EXPECT_DOUBLE_EQ (render::TempoMap ((-25 * 256) | 40, oneTrack (tempos)).secondsAt (1000), 1.0);

    // Against the framework's own conversion, tempo changes spread over two tracks.
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (96);
    // A fixed seed gives the same file on every run, so a failure can be repeated.
    juce::Random random (7);

    for (int t = 0; t < 2; ++t)
    {
        juce::MidiMessageSequence track;

        for (int i = 0; i < 200; ++i)
        {
            const auto tick = random.nextInt (5000);
            // Every fourth event changes the tempo, to between 60000 and 2059999 microseconds a
            // quarter. The notes between them provide further ticks to convert.
            track.addEvent (i % 4 == 0 ? juce::MidiMessage::tempoMetaEvent (60000 + random.nextInt (2000000))
                                       : juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), tick);
        }

        track.sort();
        midi.addTrack (track);
    }

    const render::TempoMap ours (96, midi);
    // The conversion replaces the ticks by seconds in place, so it works on a copy. The original
    // keeps the ticks that are fed to the map below, and event i is the same event in both.
    auto converted = midi;
    converted.convertTimestampTicksToSeconds();

    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < midi.getTrack (t)->getNumEvents(); ++i)
            EXPECT_NEAR (ours.secondsAt (midi.getTrack (t)->getEventPointer (i)->message.getTimeStamp()),
                         converted.getTrack (t)->getEventPointer (i)->message.getTimeStamp(), 1.0e-9);
}

// Compares the append function with JUCE's, then sends a file of 300,001 events through the
// command, which finishes quickly only if the work per event does not grow with their number.
TEST (RenderMidi, ManyEventsAtOneTimeOrManyTempoChangesNoLongerTakeQuadraticTime)
{
    // Appending gives the very buffer the framework's addEvent builds, same times included.
    juce::MidiBuffer appended, added;

    // The times rise or repeat but never go back, which is the order that appending relies on.
    for (const auto& [time, note] : std::initializer_list<std::pair<int, int>> { { 0, 60 }, { 0, 61 }, { 5, 62 }, { 5, 63 }, { 511, 64 } })
    {
        render::appendInOrder (appended, juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), time);
        added.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), time);
    }

    render::appendInOrder (appended, juce::MidiMessage::pitchWheel (2, 9000), 600);
    added.addEvent (juce::MidiMessage::pitchWheel (2, 9000), 600);
    // The sizes must agree before the bytes are compared, or the comparison could read past the
    // shorter buffer.
    ASSERT_EQ (appended.data.size(), added.data.size());
    EXPECT_EQ (std::memcmp (appended.data.begin(), added.data.begin(), (size_t) added.data.size()), 0);

    // One note struck 200 000 times at once and 100 000 tempo changes: minutes of work
    // when each event searched the block or the tempo map from the start.
    TempFolder temp;
    auto processor = dryProcessor (120.0f);
    saveState (*processor, temp / "s.tarnwick");
    juce::MidiMessageSequence track;

    for (int i = 0; i < 200000; ++i)
        track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

    // The tempo changes on every tick, so no two neighbouring ticks share one and the map cannot
    // merge any of them.
    for (int tick = 0; tick < 100000; ++tick)
        track.addEvent (juce::MidiMessage::tempoMetaEvent (tick % 2 == 0 ? 500000 : 400000), tick);

    track.addEvent (juce::MidiMessage::noteOff (1, 60), 100000);
    // A single track is written as type 0.
    writeMidi (temp / "many.mid", oneTrack (track, 96), 0);

    // Only 2400 frames are rendered, so the time goes into reading the events and handling the
    // block that receives 200,000 of them at once.
    const auto result = runCommand (temp.folder, "s.tarnwick --midi many.mid -o out.wav --seconds 0.05 --tail 0");
    ASSERT_EQ (result.code, 0) << result.err;
    EXPECT_EQ (readAudio (temp / "out.wav").audio.getNumSamples(), 2400);

    juce::FileInputStream stream (temp / "many.mid");
    const auto read = render::readMidiFileEvents (stream, 48000.0);
    ASSERT_TRUE (read.error.isEmpty()) << read.error;
    // Half of the ticks run at 0.5 s a quarter and half at 0.4 s: 45000 / 96 is 468.75 s, or frame
    // 22,500,000. An error that builds up over the changes would show in this sum.
    EXPECT_EQ (read.endFrame, std::llround ((50000 * 0.5 + 50000 * 0.4) / 96.0 * 48000.0));
}

// The export writes what plays: each ratchet hit with its share of the gate, offsets, the
// step's velocity, FILL held by --fill, and the dice resolved with the seed; the audio of the
// same state is the same bytes every time, and another seed plays other notes.
TEST (RenderMidi, TheExportAndTheAudioPlayTheStepsOwnWays)
{
    // Gives four steps a behaviour each, exports them under different options and compares the
    // notes; the last part renders audio from the same state and exports it again at another
    // tempo.
    TempFolder temp;
    auto processor = dryProcessor (120.0f);
    processor->setPatternLength (8);
    test::setParameter (*processor, "sequencerGate", 0.5f);

    const auto setStep = [&] (int step, int note, TrigFields fields)
    {
        processor->setStepSingleNote (step, note);
        processor->setStepActive (step, true);
        processor->setStepTrig (step, fields);
    };

    // Four hits share the 24 ticks of a step, so they start 6 ticks apart and, with a gate of 0.5,
    // last 3 ticks each.
    setStep (0, 60, { {}, 4, 0, 40 });                                  // four hits at velocity 40
    setStep (2, 62, { { ConditionKind::fill } });                       // only with --fill
    setStep (4, 64, { {}, 1, 12 });                                     // half a step late
    setStep (6, 66, { { ConditionKind::probability, 50 } });            // the dice decide
    processor->sequencer.setSeed (5);
    saveState (*processor, temp / "s.tarnwick");

    // The comparison is defaulted so that whole lists of notes can be checked with one EXPECT_EQ.
    struct Note { int tick, note, velocity, length; bool operator== (const Note&) const = default; };
    const auto exported = [&] (const juce::String& arguments)
    {
        // Four bars are 64 steps, so the pattern of eight goes round eight times. With no extra
        // arguments the line would end in a space and gain an empty argument, hence the trimEnd.
        const auto result = runCommand (temp.folder, ("s.tarnwick --bars 4 --export-midi out.mid --force " + arguments).trimEnd());
        EXPECT_EQ (result.code, 0) << result.err;
        juce::FileInputStream stream (temp / "out.mid");
        juce::MidiFile midi;
        midi.readFrom (stream);
        std::vector<Note> notes;

        // The notes are in the second track of the export. They are kept in the order of the file,
        // without sorting.
        for (const auto* event : *midi.getTrack (1))
            if (event->message.isNoteOn())
                notes.push_back ({ (int) event->message.getTimeStamp(), event->message.getNoteNumber(), event->message.getVelocity(),
                                   (int) (event->noteOffObject->message.getTimeStamp() - event->message.getTimeStamp()) });

        return notes;
    };

    const auto plain = exported ("");
    // The first five notes are settled before the dice matter: four hits of step 0 and the late
    // step 4. Step 2 is silent without --fill, and step 6 would come after them.
    const auto firstBar = std::vector<Note> (plain.begin(), plain.begin() + 5);
    // Step 4 starts at 4 * 24 = 96 and its offset of 12 moves it to 108. It has no velocity of its
    // own and gets 114, while the hits of step 0 carry their 40.
    EXPECT_EQ (firstBar, (std::vector<Note> { { 0, 60, 40, 3 }, { 6, 60, 40, 3 }, { 12, 60, 40, 3 }, { 18, 60, 40, 3 }, { 108, 64, 114, 12 } }));

    const auto count = [] (const std::vector<Note>& notes, int note)
    {
        return std::count_if (notes.begin(), notes.end(), [note] (const Note& n) { return n.note == note; });
    };

    EXPECT_EQ (count (plain, 62), 0);
    // One note for each of the eight rounds.
    EXPECT_EQ (count (exported ("--fill"), 62), 8);
    // The dice are thrown again in this run and must fall the same way, since the seed comes from
    // the state.
    EXPECT_EQ (exported (""), plain);

    // Eight trigs of a 50 % step: the seed decides which, the same each time.
    const auto withSeed = [&] (int seed)
    {
        std::vector<int> ticks;

        for (const auto& n : exported ("--seed " + juce::String (seed)))
            if (n.note == 66)
                ticks.push_back (n.tick);

        return ticks;
    };

    EXPECT_EQ (withSeed (5), withSeed (5));
    EXPECT_NE (withSeed (5), withSeed (6));
    // Without --seed the render uses the seed stored in the state, so it must play as many of
    // these notes as a run that asks for 5.
    EXPECT_EQ (count (plain, 66), (long) withSeed (5).size()) << "the state's own seed is 5";

    ASSERT_EQ (runCommand (temp.folder, "s.tarnwick -o a.wav --bars 4 --tail 0 --force").code, 0);
    ASSERT_EQ (runCommand (temp.folder, "s.tarnwick -o b.wav --bars 4 --tail 0 --force --block 33").code, 0);
    juce::MemoryBlock a, b;
    (temp / "a.wav").loadFileAsData (a);
    (temp / "b.wav").loadFileAsData (b);
    // Stricter than comparing onsets: every sample has to agree, although the blocks of the second
    // run end in different places from those of the first.
    EXPECT_TRUE (a == b) << "the same render, whatever the block size";

    // At any tempo a step is 24 ticks, and a ratchet carried by its offset into an empty step
    // keeps its own share of the gate.
    processor->setStepTrig (0, { {}, 4, 12, 40 });
    saveState (*processor, temp / "s.tarnwick");
    const auto at83 = exported ("--bpm 83");
    // Guards the range and the index below, which would otherwise run past the end of a short
    // list.
    ASSERT_GE (at83.size(), 5u);
    EXPECT_EQ (std::vector<Note> (at83.begin(), at83.begin() + 4),
               (std::vector<Note> { { 12, 60, 40, 3 }, { 18, 60, 40, 3 }, { 24, 60, 40, 3 }, { 30, 60, 40, 3 } }));
    EXPECT_EQ (at83[4].tick, 108);

    // A negative number, 2 to the power of 64, which is one more than 64 bits can hold, digits
    // followed by a letter, and no value at all.
    for (const auto* wrong : { "--seed -1", "--seed 18446744073709551616", "--seed 12x", "--seed" })
        EXPECT_EQ (runCommand (temp.folder, juce::String ("s.tarnwick -o c.wav ") + wrong).code, 2) << wrong;
}

// Held, strummed and arpeggiated chords and the transposition reach the file as they sound:
// at 120 BPM a step is 24 ticks and 125 ms, so a 50 ms strum is 9.6 ticks.
TEST (RenderMidi, TheExportPlaysHeldStrummedAndArpeggiatedChordsAndTheTransposition)
{
    // Puts three kinds of chord into one bar, each on steps of its own, and compares the export
    // with ticks worked out by hand, first as written and then transposed.
    TempFolder temp;
    auto processor = dryProcessor (120.0f);
    test::setParameter (*processor, "sequencerGate", 0.5f);

    const auto setChord = [&] (int step, std::initializer_list<int> notes, const TrigFields& fields)
    {
        ChordBits chord {};

        // A chord is stored in words of 64 notes each. Note 60 goes into word 0, while 64 and 67
        // go into word 1, so the held chord also covers the boundary between them.
        for (const auto note : notes)
            chord[(size_t) (note >> 6)] |= noteBit (note);

        processor->setStepChord (step, chord);
        processor->setStepTrig (step, fields);
        processor->setStepActive (step, true);
    };

    TrigFields held, strummed, arpeggiated;
    // Four steps with a gate of 0.5 on the last: 3.5 * 24 = 84 ticks.
    held.span = 4;
    strummed.strum = 50.0f;
    strummed.strumOrder = StrumOrder::down;
    arpeggiated.ratchets = 3;
    arpeggiated.ratchetMode = RatchetMode::up;
    setChord (0, { 60, 64, 67 }, held);
    setChord (4, { 48, 52, 55 }, strummed);
    // Listed out of order on purpose: the arpeggio must play 72, 76, 79 whatever order the notes
    // were given in.
    setChord (8, { 79, 72, 76 }, arpeggiated);
    saveState (*processor, temp / "s.tarnwick");

    struct Note { int tick, note, length; bool operator== (const Note&) const = default; };
    const auto exported = [&] (const juce::String& arguments)
    {
        const auto result = runCommand (temp.folder, ("s.tarnwick --export-midi out.mid --force " + arguments).trimEnd());
        EXPECT_EQ (result.code, 0) << result.err;
        juce::FileInputStream stream (temp / "out.mid");
        juce::MidiFile midi;
        midi.readFrom (stream);
        std::vector<Note> notes;

        for (const auto* event : *midi.getTrack (1))
            if (event->message.isNoteOn())
                notes.push_back ({ (int) event->message.getTimeStamp(), event->message.getNoteNumber(),
                                   (int) (event->noteOffObject->message.getTimeStamp() - event->message.getTimeStamp()) });

        // Notes of a held chord share a tick, so they are ordered by note as well, to match the
        // list below.
        std::sort (notes.begin(), notes.end(), [] (const Note& a, const Note& b) { return std::tie (a.tick, a.note) < std::tie (b.tick, b.note); });
        return notes;
    };

    // The strum starts at tick 96 with the highest note and goes on at 105.6 and 115.2, rounded to
    // 106 and 115. Three hits in a step are 8 ticks apart and last 4 each.
    const std::vector<Note> expected { { 0, 60, 84 }, { 0, 64, 84 }, { 0, 67, 84 },            // 3.5 steps
                                       { 96, 55, 12 }, { 106, 52, 12 }, { 115, 48, 12 },       // down, 9.6 ticks apart
                                       { 192, 72, 4 }, { 200, 76, 4 }, { 208, 79, 4 } };       // one note a hit, upwards
    EXPECT_EQ (exported (""), expected);

    auto transposed = expected;

    for (auto& n : transposed)
        n.note += 7;

    EXPECT_EQ (exported ("--transpose 7"), transposed);
    // The first note of the export is 60, and 60 - 24 = 36. This is also the lowest transposition
    // accepted.
    EXPECT_EQ (exported ("--transpose -24").front().note, 36);

    // 25 and -25 lie one semitone beyond the range, the others are not whole numbers, and the last
    // has no value.
    for (const auto* wrong : { "--transpose 25", "--transpose -25", "--transpose 1.5", "--transpose x", "--transpose" })
        EXPECT_EQ (runCommand (temp.folder, juce::String ("s.tarnwick -o c.wav ") + wrong).code, 2) << wrong;
}

TEST (RenderMidi, ExportedNoteLengthsRoundTheGate)
{
    TempFolder temp;
    auto processor = dryProcessor (120.0f);
    processor->setStepSingleNote (0, 60);
    processor->setStepActive (0, true);

    // The gate as a host sets it; 0.65 is held as 0.64999998, whose 15.6 ticks must give 16.
    for (const auto& [gate, ticks] : std::initializer_list<std::pair<float, int>> {
             { 0.05f, 1 }, { 0.5f, 12 }, { 0.52f, 12 }, { 0.65f, 16 }, { 0.95f, 23 } })
    {
        SCOPED_TRACE (gate);
        test::setParameter (*processor, "sequencerGate", gate);
        saveState (*processor, temp / "s.tarnwick");
        ASSERT_EQ (runCommand (temp.folder, "s.tarnwick --export-midi out.mid --force").code, 0);
        juce::MidiMessageSequence tempos;
        EXPECT_EQ (exportedNotes (temp / "out.mid", tempos), (std::vector<std::tuple<int, int, int>> { { 0, 60, ticks } }));
    }
}

TEST (RenderMidi, AnExportEndingOnAStepBoundaryLeavesThatStepOut)
{
    TempFolder temp;
    auto processor = dryProcessor (120.0f);

    // Every step plays, so the number of exported notes is the number of steps that fit.
    for (int step = 0; step < 16; ++step)
    {
        processor->setStepSingleNote (step, 60);
        processor->setStepActive (step, true);
    }

    saveState (*processor, temp / "s.tarnwick");

    // The audio stops before the step that starts on its last frame, so the export does too.
    for (const auto& [arguments, steps] : std::initializer_list<std::pair<const char*, int>> {
             { "--seconds 0.9", 8 }, { "--seconds 1", 8 }, { "--seconds 1.001", 9 }, { "--seconds 0.9 --bpm 100", 6 } })
    {
        SCOPED_TRACE (arguments);
        ASSERT_EQ (runCommand (temp.folder, juce::String ("s.tarnwick --export-midi out.mid --force ") + arguments).code, 0);
        juce::MidiMessageSequence tempos;
        EXPECT_EQ (exportedNotes (temp / "out.mid", tempos).size(), (size_t) steps);
    }
}

TEST (RenderCommand, VersionAndHelpGiveTheProductVersionAndEveryLimit)
{
    TempFolder temp;
    const auto version = runCommand (temp.folder, "--version");
    EXPECT_EQ (version.code, 0);
    // The whole output is compared, line break included, so nothing else may be printed with the
    // version.
    EXPECT_EQ (version.out, "tarnwick-render " JucePlugin_VersionString "\n");

    const auto help = runCommand (temp.folder, "--help");
    EXPECT_EQ (help.code, 0);

    // Each limit is looked for by its wording, so changing a limit or its phrase in the help means
    // changing this list as well.
    for (const auto* text : { "at most 1000", "at most 3600", "at most 30 s", "at most 600", "8 MB", "an hour long",
                              "4 MB", "1 to 1000 BPM", "own tempo", "--version" })
        EXPECT_NE (help.out.find (text), std::string::npos) << text;
}

#ifdef TARNWICK_RENDER_BINARY
namespace
{
    // A state that keeps the audio busy, so that little of it compresses.
    juce::File busyState (const juce::File& folder)
    {
        auto processor = dryProcessor (120.0f);

        // Three notes on each of the 16 steps, a semitone higher every time, from 48, 55 and 64 up
        // to 63, 70 and 79.
        for (int step = 0; step < 16; ++step)
        {
            for (const auto note : { 48, 55, 64 })
                processor->setStepNote (step, note + step, true);

            processor->setStepActive (step, true);
        }

        test::setParameter (*processor, "sequencerGate", 0.9f);
        return saveState (*processor, folder.getChildFile ("s.tarnwick"));
    }

    // The program, with its output on a pipe, its exit status as the shell gives it.
    std::pair<int, juce::String> runProgram (const juce::String& shellCommands, const juce::StringArray& arguments)
    {
        // Bash takes the argument after the script as $0, here the program, and the rest as $@,
        // quoted so that paths with spaces stay whole. exec replaces the shell, so limits set by
        // the commands before it apply to the program, and the exit status is the program's own.
        juce::StringArray command { "/bin/bash", "-c", shellCommands + "; exec \"$0\" \"$@\"", TARNWICK_RENDER_BINARY };
        command.addArray (arguments);
        juce::ChildProcess program;

        if (! program.start (command))
            return { -1, "cannot start" };

        // Reading until the pipe closes has to come first, because a full pipe would stop the
        // program and the wait has no timeout.
        const auto output = program.readAllProcessOutput();
        program.waitForProcessToFinish (-1);
        return { (int) program.getExitCode(), output };
    }
}

TEST (RenderBinary, AFailedWriteNoLongerReportsSuccessNorDestroysTheEarlierFile)
{
    // Each run is over a file-size limit of 16 kB; earlier files stand at every target.
    struct Case
    {
        const char* arguments;
        std::vector<const char*> earlier;
    };

    // Four bars of 24-bit stereo are 8 s * 48000 * 6 = 2,304,000 bytes. A hundred bars of MIDI
    // hold 1600 steps with three notes each, 9600 events of at least 3 bytes, which also exceeds
    // 16 kB. In the last row only the audio fails, yet the earlier MIDI file must survive too.
    const Case cases[] {
        { "-o song.wav --bars 4", { "song.wav" } },
        { "-o song.flac --bars 4", { "song.flac" } },
        { "--export-midi song.mid --bars 100", { "song.mid" } },
        { "-o song.wav --export-midi song.mid --bars 4", { "song.wav", "song.mid" } },  // the MIDI is small enough
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments);
        TempFolder temp;
        const auto state = busyState (temp.folder);

        for (const auto* name : c.earlier)
            (temp / name).replaceWithText (juce::String ("earlier ") + name);

        const auto before = namesIn (temp.folder);
        auto arguments = juce::StringArray::fromTokens (c.arguments, " ", "");

        // Only the output names become full paths, since the program does not run in the temporary
        // folder; options and numbers pass unchanged.
        for (auto& argument : arguments)
            if (argument.startsWith ("song."))
                argument = (temp / argument.toRawUTF8()).getFullPathName();

        arguments.insert (0, state.getFullPathName());
        arguments.add ("--force");
        const auto [code, output] = runProgram ("ulimit -f 16", arguments);

        // Going over the size limit raises SIGXFSZ, which ends a process by default. The code 1
        // and the message below therefore show that the program received the failed write as an
        // error and reported it.
        EXPECT_EQ (code, 1) << output;
        EXPECT_TRUE (output.contains ("File too large")) << output;
        // The listing was taken with the earlier files in place, so an added temporary file and a
        // lost target would both show.
        EXPECT_EQ (namesIn (temp.folder), before);

        for (const auto* name : c.earlier)
            EXPECT_EQ ((temp / name).loadFileAsString(), juce::String ("earlier ") + name);
    }
}

TEST (RenderBinary, AFullDiskIsReportedAndLeavesTheEarlierFile)
{
    // Skipping keeps the test usable for ordinary accounts and in containers that do not allow
    // mounting.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a small disk of its own needs root to mount";

    TempFolder temp;
    const auto disk = temp / "disk";
    ASSERT_TRUE (disk.createDirectory());

    if (::mount ("tarnwick-test", disk.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror (errno);

    // Unmounted before the folder is removed, whatever fails on the way.
    const std::unique_ptr<const juce::File, void (*) (const juce::File*)> mounted (
        &disk, [] (const juce::File* folder) { ::umount2 (folder->getFullPathName().toRawUTF8(), MNT_DETACH); });

    busyState (temp.folder);
    disk.getChildFile ("song.wav").replaceWithText ("earlier");
    disk.getChildFile ("song.mid").replaceWithText ("earlier");

    // The four bars need about 2.3 MB, more than twice the size of the disk.
    const auto wav = runCommand (temp.folder, "s.tarnwick -o disk/song.wav --bars 4 --force");
    EXPECT_EQ (wav.code, 1);
    EXPECT_NE (wav.err.find ("No space left on device"), std::string::npos) << wav.err;

    // Full to the last few kilobytes, where a long export cannot fit.
    {
        juce::FileOutputStream filler (disk.getChildFile ("filler"));
        const std::vector<char> chunk (4096, 'x');

        // Flushing after each chunk brings the full disk to light soon, since the stream buffers
        // its writes. The bound of 2 MB ends the loop should the writes keep succeeding.
        while (filler.write (chunk.data(), chunk.size()) && filler.getPosition() < 2 * 1024 * 1024)
            filler.flush();
    }

    disk.getChildFile ("filler").getSize();
    // Frees 8 kB again, enough to begin a file but not for the export, which needs more than 28
    // kB. The failure then comes in the middle of writing.
    ASSERT_EQ (::truncate (disk.getChildFile ("filler").getFullPathName().toRawUTF8(), std::max<juce::int64> (0, disk.getChildFile ("filler").getSize() - 8192)), 0);

    const auto midi = runCommand (temp.folder, "s.tarnwick --export-midi disk/song.mid --bars 100 --force");
    EXPECT_EQ (midi.code, 1);
    EXPECT_NE (midi.err.find ("No space left on device"), std::string::npos) << midi.err;

    EXPECT_EQ (disk.getChildFile ("song.wav").loadFileAsString(), "earlier");
    EXPECT_EQ (disk.getChildFile ("song.mid").loadFileAsString(), "earlier");
    // Both targets and the filler are there, and nothing of the two failed attempts.
    EXPECT_EQ (namesIn (disk), (std::vector<juce::String> { "filler", "song.mid", "song.wav" }));
}

TEST (RenderBinary, AnInterruptedRenderRemovesItsTemporaryFile)
{
    TempFolder temp;
    const auto state = busyState (temp.folder);

    for (const auto signal : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signal);
        // Nothing but exec after the fork: the test's other threads may hold the heap's lock.
        const auto statePath = state.getFullPathName().toStdString(), output = (temp / "out.wav").getFullPathName().toStdString();
        const auto pid = ::fork();
        ASSERT_GE (pid, 0);

        if (pid == 0)
        {
            ::execl (TARNWICK_RENDER_BINARY, TARNWICK_RENDER_BINARY, statePath.c_str(), "-o", output.c_str(),
                     "--seconds", "3600", "--quiet", (char*) nullptr);
            ::_exit (127);
        }

        // An hour of audio takes far longer to render than the generous wait for it to begin.
        bool started = false;

        // Waits up to 6000 * 20 ms, two minutes, for the temporary file to show that the render is
        // under way. A signal sent earlier might arrive before there is anything to clean up.
        for (int i = 0; i < 6000 && ! started; ++i)
        {
            const auto names = namesIn (temp.folder);
            started = std::any_of (names.begin(), names.end(), [] (const auto& name) { return name.startsWith ("out_temp"); });

            if (! started)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        // An expectation and not an assertion, so that a child that was slow to start is still
        // signalled and collected below.
        EXPECT_TRUE (started);
        ::kill (pid, signal);
        int status = 0;
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        // The program must die of the signal itself and not return an ordinary exit code after its
        // clean-up, so that whoever started it can see it was interrupted.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signal) << status;
        EXPECT_EQ (namesIn (temp.folder), (std::vector<juce::String> { "s.tarnwick" }));
    }

    // A killed run cannot clean up; the next one for the same target does, and touches
    // nothing else.
    for (const auto* name : { "out_temp1a2b3c4d.wav", "out_tempf.wav", "out_tempnothex.wav", "out_temp1a2b.flac",
                              "other_temp1a2b.wav", "out_temp1a2b3c4d5.wav" })
        (temp / name).replaceWithText ("left behind");

    ASSERT_EQ (runCommand (temp.folder, "s.tarnwick -o out.wav --seconds 0.1 --tail 0").code, 0);
    EXPECT_EQ (namesIn (temp.folder), (std::vector<juce::String> { "other_temp1a2b.wav", "out.wav", "out_temp1a2b.flac",
                                                                   "out_temp1a2b3c4d5.wav", "out_tempnothex.wav", "s.tarnwick" }));
}
#endif

// One pattern of the bank, or the chain once from the top for its own length, in the audio
// and in the exported MIDI alike.
TEST (RenderCommand, RendersOnePatternOrTheChainOnce)
{
    // Renders a small bank in two ways, as a chain and as a single pattern, and checks that audio
    // and MIDI agree on where the notes fall.
    TempFolder temp;
    auto processor = dryProcessor (120.0f);
    processor->clearSequence();

    // A: four steps, its first plays 57; B: two steps, its first plays 64.
    for (const auto& [pattern, length, note] : { std::tuple { 0, 4, 57 }, { 1, 2, 64 } })
    {
        processor->editPattern (pattern);
        processor->setPatternLength (length);
        processor->setStepSingleNote (0, note);
        processor->setStepActive (0, true);
    }

    // Goes back to the first pattern before saving, since the loop leaves the second one selected.
    processor->editPattern (0);
    // Each pair is a pattern and how often it repeats: 4 + 2 * 2 = 8 steps.
    processor->setChain ({ { 0, 1 }, { 1, 2 } });    // A once, B twice: eight steps
    saveState (*processor, temp / "song.tarnwick");

    ASSERT_EQ (runCommand (temp.folder, "song.tarnwick -o chain.wav --chain --tail 0 --export-midi chain.mid").code, 0);
    const auto chain = readAudio (temp / "chain.wav");
    // Eight steps of 6000 samples, 48000 frames: the chain sets the length, with neither --bars
    // nor --seconds given.
    EXPECT_EQ (chain.audio.getNumSamples(), stepFrame (8, 48000.0, 120.0));
    const auto found = onsets (chain.audio);    // the first, out of the engine's settling, is found late
    // The line below starts from the second onset, which an empty list does not have.
    ASSERT_FALSE (found.empty());
    // The two rounds of B begin at steps 4 and 6, on samples 24000 and 36000.
    expectOnsetsAt ({ found.begin() + 1, found.end() }, { (int) stepFrame (4, 48000.0, 120.0), (int) stepFrame (6, 48000.0, 120.0) });

    juce::MidiMessageSequence tempos;
    // The gate of 0.3 gives 7.2 ticks, rounded to 7. The MIDI confirms the first note at tick 0,
    // which the audio check leaves out.
    EXPECT_EQ (exportedNotes (temp / "chain.mid", tempos),
               (std::vector<std::tuple<int, int, int>> { { 0, 57, 7 }, { 4 * 24, 64, 7 }, { 6 * 24, 64, 7 } }));

    // Patterns are counted from 1 on the command line, so 2 is the one edited above as index 1.
    ASSERT_EQ (runCommand (temp.folder, "song.tarnwick --pattern 2 --bars 1 --export-midi b.mid").code, 0);
    std::vector<std::tuple<int, int, int>> everyOther;

    // A pattern of two steps goes round eight times in a bar and plays on every even step.
    for (int step = 0; step < 16; step += 2)
        everyOther.emplace_back (step * 24, 64, 7);    // a gate of 0.3

    EXPECT_EQ (exportedNotes (temp / "b.mid", tempos), everyOther);
}

// Replays the fuzzers' corpus (seeds and every input a fuzzer once tripped over) through
// the same entry points the fuzzers use.
#include "fuzz/FuzzTargets.h"
#include "RenderHelpers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

namespace
{
    // Lists the files lying directly in the target's folder, without going into subfolders.
    // Sorting matters because a directory listing has no fixed order, and a failing run should
    // meet the files in the same order again. A folder that does not exist gives an empty array,
    // which replay() turns into a failure.
    juce::Array<juce::File> corpus (const char* target)
    {
        const auto folder = juce::File (TARNWICK_FUZZ_CORPUS).getChildFile (target);
        auto files = folder.findChildFiles (juce::File::findFiles, false);
        files.sort();
        return files;
    }

    // Loads each file of one target's corpus and hands its raw bytes to run. The fatal assertions
    // return from this function only, so a caller that did more work afterwards would still carry
    // on with it.
    template <typename Run>
    void replay (const char* target, Run&& run)
    {
        const auto files = corpus (target);
        // At least four files are needed. Without this check a missing or misspelt folder would
        // run the loop zero times and the test would pass.
        ASSERT_GT (files.size(), 3) << "no corpus for " << target;

        for (const auto& file : files)
        {
            // Declared inside the loop because loadFileAsData appends to what the block already
            // holds. The pointer given to run is good only until the end of this pass.
            juce::MemoryBlock bytes;
            ASSERT_TRUE (file.loadFileAsData (bytes));
            run (file, static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
        }
    }
}

TEST (FuzzCorpus, SavedStatesReplay)
{
    replay ("state", [] (const juce::File& file, const std::uint8_t* data, std::size_t size)
    {
        // A mismatch prints the text the target returned beside the file's name, and the replay
        // goes on to the next file.
        EXPECT_EQ (tarnwick::fuzz::runSavedState (data, size), "") << file.getFileName();
    });
}

TEST (FuzzCorpus, AudioFilesReplay)
{
    replay ("sample", [] (const juce::File& file, const std::uint8_t* data, std::size_t size)
    {
        // Reset for each file and filled through the pointer, so a count from an earlier file
        // cannot satisfy the check on a later one.
        int loaded = 0;
        EXPECT_EQ (tarnwick::fuzz::runSampleImport (data, size, &loaded), "") << file.getFileName();

        // Seeds named valid-* are real files: each must load under its own extension.
        if (file.getFileName().startsWith ("valid-"))
        {
            EXPECT_GE (loaded, 1) << file.getFileName();
        }
    });
}

TEST (FuzzCorpus, MidiStreamsReplay)
{
    replay ("midi", [] (const juce::File& file, const std::uint8_t* data, std::size_t size)
    {
        EXPECT_EQ (tarnwick::fuzz::runMidiStream (data, size), "") << file.getFileName();
    });
}

TEST (FuzzCorpus, StateTextsReplay)
{
    replay ("xml", [] (const juce::File& file, const std::uint8_t* data, std::size_t size)
    {
        EXPECT_EQ (tarnwick::fuzz::runStateXml (data, size), "") << file.getFileName();
    });
}

TEST (FuzzCorpus, RenderMidiFilesReplay)
{
    // DISABLED_WriteSeeds writes nothing to this folder or to the tuning one, so running it does
    // not restore their files.
    replay ("rendermidi", [] (const juce::File& file, const std::uint8_t* data, std::size_t size)
    {
        EXPECT_EQ (tarnwick::fuzz::runRenderMidi (data, size), "") << file.getFileName();
    });
}

TEST (FuzzCorpus, TuningFilesReplay)
{
    replay ("tuning", [] (const juce::File& file, const std::uint8_t* data, std::size_t size)
    {
        EXPECT_EQ (tarnwick::fuzz::runTuningFiles (data, size), "") << file.getFileName();
    });
}

// Writes the seed files. Run by hand after a format change:
//   TarnwickTests --gtest_also_run_disabled_tests --gtest_filter=FuzzCorpus.DISABLED_WriteSeeds
TEST (FuzzCorpus, DISABLED_WriteSeeds)
{
    using namespace tarnwick;
    // The same root that corpus() reads. Seeds are replaced by name, and files with other names
    // stay as they are.
    const auto root = juce::File (TARNWICK_FUZZ_CORPUS);

    // The assertion leaves the lambda only, so after a failed write the test is marked failed but
    // still tries the remaining seeds.
    auto writeState = [&root] (const char* name, const juce::MemoryBlock& block)
    {
        root.getChildFile ("state").createDirectory();
        ASSERT_TRUE (root.getChildFile ("state").getChildFile (name).replaceWithData (block.getData(), block.getSize()));
    };

    {
        KorvaneAudioProcessor processor;
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        writeState ("valid-default", block);
    }
    {
        KorvaneAudioProcessor processor;
        // Empties the default pattern first, so that the saved steps are the ones set below.
        processor.clearSequence();

        // Eight notes on one step, up to 127, the highest MIDI note; step 3 takes 0, the lowest.
        for (auto note : { 36, 40, 43, 47, 50, 54, 57, 127 })
            processor.setStepNote (0, note, true);

        processor.setStepActive (0, true);
        processor.setStepNote (3, 0, true);
        processor.setStepLock (3, Slot::osc1Wave, 4.0f);
        processor.setStepLock (3, Slot::cutoff, 1234.5f);
        processor.setStepLock (15, Slot::output, -23.9f);
        processor.setStepActive (9, true);
        // Steps count from 0, so a length of 11 covers steps 0 to 10 and the lock on step 15 is
        // saved from beyond the pattern's end.
        processor.setPatternLength (11);
        test::setParameter (processor, "reverbSize", 12.0f);
        test::setParameter (processor, "drive", 24.0f);
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        writeState ("valid-rich-pattern", block);
    }

    // Covers both ways a step can name its notes, a comma-separated list on step 2 and a single
    // note on step 7, along with a sample path that leads nowhere.
    writeState ("valid-old-version", test::wrapState ("<PARAMETERS korvaneStateVersion=\"5\" sampleFilePath=\"/nonexistent/loop.wav\">"
                                           "<PARAM id=\"reverbSize\" value=\"0.5\"/><PARAM id=\"cutoff\" value=\"800\"/>"
                                           "<SEQUENCER><STEP index=\"2\" active=\"1\" notes=\"40,44,47\" reverbSize=\"1.0\"/>"
                                           "<STEP index=\"7\" note=\"48\"/></SEQUENCER></PARAMETERS>"));
    // Has no SEQUENCER element and a single parameter, so the loader has to manage without the
    // rest.
    writeState ("valid-params-only", test::wrapState ("<PARAMETERS korvaneStateVersion=\"12\"><PARAM id=\"cutoff\" value=\"5000\"/></PARAMETERS>"));

    // Document texts for the check before the XML reader: the states above, unwrapped,
    // and small forms of the documents that once crashed or hung the reader.
    auto writeFile = [&root] (const char* folder, const char* name, const void* bytes, size_t size)
    {
        root.getChildFile (folder).createDirectory();
        ASSERT_TRUE (root.getChildFile (folder).getChildFile (name).replaceWithData (bytes, size));
    };

    for (const auto* name : { "valid-default", "valid-rich-pattern" })
    {
        juce::MemoryBlock block;
        // Reads back what writeState wrote above, so the state seeds must come first.
        ASSERT_TRUE (root.getChildFile ("state").getChildFile (name).loadFileAsData (block));
        // Drops the 8 bytes before the XML text and the one after it: a block of 1009 bytes gives
        // 1000 bytes of text, starting at offset 8. The sizes are unsigned, so the block must hold
        // at least 9 bytes.
        writeFile ("xml", name, static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
    }

    // The bytes c0 bc are a two-byte UTF-8 form of 3c, the less-than sign. Those literals are
    // split before the letter a, which would otherwise be read as another hex digit of the escape.
    const std::pair<const char*, std::string> texts[] {
        { "hostile-closing-marks-in-a-value", "<PARAMETERS x=\"/>/>/>\"><a><a><a>" },
        { "hostile-entity-past-closing-tags", "<PARAMETERS>&</x></x>;<a><a>" },
        { "hostile-entity-past-a-quote", "<PARAMETERS><a x=\"&\"/>;\"><a x=\"&\"/>;\">" },
        { "hostile-unquoted-attribute", "<PARAMETERS><a x=1 y=\"<b>\"/><a x=1 y=\"<b>\"/>" },
        { "hostile-comment-in-a-tag", "<PARAMETERS><a <!--/>-->><a <!--/>-->>" },
        { "hostile-overlong-less-than", "<PARAMETERS>\xc0\xbc" "a>\xc0\xbc" "a>" },
        { "hostile-doctype-entity", "<!DOCTYPE PARAMETERS [<!ENTITY e \"&e;\">]><PARAMETERS>&e;</PARAMETERS>" },
        { "hostile-processing-instruction-then-text", "<PARAMETERS><?p?>x</PARAMETERS>" },
        { "valid-comments-and-references", "<?xml version=\"1.0\"?><!--c--><PARAMETERS a='&amp;&#233;&#x1F3B9;'><!--d--><B/></PARAMETERS>" },
    };

    for (const auto& [name, text] : texts)
        writeFile ("xml", name, text.data(), text.size());

    // Programs for the MIDI stream target: notes, a raw note with a byte above 127
    // (which once wrote outside the held-note words), running status and edits.
    const std::pair<const char*, std::vector<std::uint8_t>> programs[] {
        { "valid-notes-and-blocks", { 0x12, 0, 0x90, 0x3c, 0x64, 0x07, 0x40, 0x12, 0x20, 0x80, 0x3c, 0x00, 0x07, 0x5f } },
        { "regression-note-byte-above-127", { 0x12, 0, 0x90, 0xc4, 0x64, 0x07, 0x40, 0x12, 0, 0x80, 0x80, 0x00, 0x07, 0x40 } },
        { "valid-running-status", { 0x03, 10, 0x90, 0x40, 0x50, 0x43, 0x50, 0x47, 0x50, 0x80, 0x40, 0, 0x07, 0x3f } },
        { "valid-edits-and-moves", { 0x05, 0, 3, 100, 0x05, 4, 0, 68, 0x04, 6, 255, 0x04, 36, 0, 0x07, 0x5f, 0x07, 0x5f } },
    };

    // Each vector carries its own length, so the zero bytes inside a program are written too.
    for (const auto& [name, bytes] : programs)
        writeFile ("midi", name, bytes.data(), bytes.size());

    auto writeSample = [&root] (const char* name, const juce::AudioBuffer<float>& audio, double rate, int bits)
    {
        root.getChildFile ("sample").createDirectory();
        const auto file = test::writeAudioFile (root.getChildFile ("sample").getChildFile (name), audio, rate, bits);
        // getSize gives 0 for a missing file as well as an empty one, so this catches both.
        ASSERT_TRUE (file.getSize() > 0) << name;
    };

    // Tiny files, so that the fuzzer mutates headers rather than audio.
    writeSample ("valid-mono16.wav", test::sineLoop (1, 16, 0.4f), 44100.0, 16);
    // The names start with valid-, so AudioFilesReplay requires each of these to load. A build
    // that cannot read WAV, AIFF, FLAC or Ogg fails there.
    writeSample ("valid-stereo24.wav", test::sineLoop (2, 12, 0.3f), 48000.0, 24);
    writeSample ("valid-float32.wav", test::sineLoop (1, 8, 0.5f), 22050.0, 32);
    writeSample ("valid-stereo16.aiff", test::sineLoop (2, 10, 0.2f), 44100.0, 16);
    writeSample ("valid-mono16.flac", test::sineLoop (1, 32, 0.1f), 44100.0, 16);
    writeSample ("valid-mono.ogg", test::sineLoop (1, 64, 0.1f), 44100.0, 16);
}

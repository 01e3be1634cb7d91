/*
 * Saves and restores the synth processor's state in memory and checks that sound, pattern and
 * sample survive, and that malformed, oversized or older documents are refused, held to range or
 * migrated. The usual path is that a processor is edited or a document is written as XML text,
 * stateOf or wrapState makes the block a host would hold, restore hands it to a processor, and
 * getters, a Snapshot or a further save are compared. Import tests write small audio files to a
 * temporary folder, which must outlive the loads because a state refers to its sample by path. Two
 * tests use a second thread, one to time a restore that could block and one to save while restores
 * run.
 */
#include "RenderHelpers.h"
#include "TestFiles.h"

#include "state/StateCheck.h"
#include "state/StateText.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <valgrind/callgrind.h>

#include <atomic>
#include <fcntl.h>
#include <future>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using test::notes;

namespace
{
    // Holds copies, so a snapshot taken before a restore stays as it was and can be compared
    // afterwards. The trig fields and the seed are not part of it, and of the sample it knows only
    // the name; tests that care about those read the processor directly.
    struct Snapshot
    {
        // Normalised values, in the order of getParameters(), so two snapshots line up entry by
        // entry.
        std::vector<float> parameterValues;
        std::vector<bool> active;
        std::vector<std::vector<int>> chords;
        // One row per step and one entry per lock slot. An entry may be NaN, which is why the rows
        // have a comparison of their own.
        std::vector<std::vector<float>> locks;
        juce::String sampleName;

        // Both sides are expected to come from snapshot(), which fills numSteps rows of
        // numLockSlots entries each; the loops rely on that when they index the other side by this
        // side's sizes.
        bool operator== (const Snapshot& other) const
        {
            // NaN is unequal to itself, so comparing the rows with the vector's == would call two
            // identical snapshots different. A pair of NaNs counts as equal here, while a NaN
            // against a number still differs.
            auto sameLocks = [] (const std::vector<float>& a, const std::vector<float>& b)
            {
                for (size_t i = 0; i < a.size(); ++i)
                    if (! (a[i] == b[i] || (std::isnan (a[i]) && std::isnan (b[i]))))
                        return false;

                return a.size() == b.size();
            };

            for (size_t s = 0; s < locks.size(); ++s)
                if (! sameLocks (locks[s], other.locks[s]))
                    return false;

            return parameterValues == other.parameterValues && active == other.active
                && chords == other.chords && sampleName == other.sampleName;
        }
    };

    // Reads through the public getters and takes no lock of its own, so it describes one moment
    // only while nothing else is changing the processor.
    Snapshot snapshot (const KorvaneAudioProcessor& processor)
    {
        Snapshot s;

        for (auto* parameter : processor.getParameters())
            s.parameterValues.push_back (parameter->getValue());

        for (int step = 0; step < numSteps; ++step)
        {
            s.active.push_back (processor.isStepActive (step));
            s.chords.push_back (notes (processor.getStepNotes (step)));
            std::vector<float> stepLocks;

            // Slots are read whether or not they hold a lock, which keeps the rows equally long.
            for (int slot = 0; slot < numLockSlots; ++slot)
                stepLocks.push_back (processor.getStepLock (step, slot));

            s.locks.push_back (stepLocks);
        }

        s.sampleName = processor.getSampleDisplayName();
        return s;
    }

    using test::stateOf;
    using test::wrapState;

    // For blocks that exist as a MemoryBlock. Tests that need an odd pointer or size call
    // setStateInformation directly.
    void restore (KorvaneAudioProcessor& processor, const juce::MemoryBlock& block)  { test::restoreState (processor, block); }

    // Gives the value in the parameter's own units, unlike getValue(): a cutoff of 5000 reads as
    // 5000, not as a fraction of the range. The id must exist, because JUCE returns a null pointer
    // for an unknown one and the result is dereferenced.
    float value (const KorvaneAudioProcessor& processor, const char* id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    // Writes a small WAV file (32 bits: floating point) with the framework's writer.
    juce::File writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate, int bits = 32)
    {
        // The first channel sets the length, so there must be at least one channel and none may be
        // longer than the first.
        juce::AudioBuffer<float> audio ((int) channels.size(), (int) channels[0].size());

        for (size_t c = 0; c < channels.size(); ++c)
            for (size_t i = 0; i < channels[c].size(); ++i)
                audio.setSample ((int) c, (int) i, channels[c][i]);

        return test::writeAudioFile (file, audio, rate, bits);
    }

    using test::TempFolder;

    // Copies the first channel only, which is enough because an import mixes its channels down to
    // one. An empty result means that no sample is loaded.
    std::vector<float> sampleFrames (const KorvaneAudioProcessor& processor)
    {
        const auto sample = processor.getLoadedSample();

        if (sample == nullptr)
            return {};

        const auto* data = sample->buffer.getReadPointer (0);
        return { data, data + sample->buffer.getNumSamples() };
    }
}

TEST (SavedState, RichPatternSurvivesARoundTrip)
{
    // Declared before the processors, so the folder and the WAV file still exist when the copy
    // restores its sample from the saved path.
    TempFolder temp;
    const auto wav = writeWav (temp / "Pad loop.wav", { { 0.1f, 0.2f, 0.3f } }, 44100.0);

    KorvaneAudioProcessor source;
    source.clearSequence();
    // Eight notes are as many as a step keeps when it is read back (see StepReaderCases), and 127
    // is the highest MIDI note.
    for (auto n : { 36, 40, 43, 47, 50, 54, 57, 127 }) source.setStepNote (0, n, true);
    // The active flag is separate from the notes: step 3 below gets notes but stays off, and both
    // facts have to survive.
    source.setStepActive (0, true);
    source.setStepNote (3, 0, true);  // inactive step holding notes
    source.setStepNote (3, 64, true);
    source.setStepLock (3, Slot::osc1Wave, 4.0f);
    // A value with many digits shows that a lock is not rounded on its way through the text.
    source.setStepLock (3, Slot::cutoff, 1234.5678f);
    // A lock at zero must come back as a lock, not be taken for an empty slot.
    source.setStepLock (15, Slot::chorusDepth, 0.0f);
    source.setStepLock (15, Slot::output, -23.9f);
    source.setStepActive (9, true);
    test::setParameter (source, "cutoff", 3000.0f);
    test::setParameter (source, "sequencerLength", 11.0f);
    ASSERT_TRUE (source.loadSample (wav));

    KorvaneAudioProcessor copy;
    restore (copy, stateOf (source));
    // The snapshot has just the sample's name, so the frames are compared separately below to show
    // that the audio came back too.
    EXPECT_EQ (snapshot (copy), snapshot (source));
    EXPECT_EQ (copy.getSampleDisplayName(), "PAD LOOP");
    EXPECT_EQ (sampleFrames (copy), sampleFrames (source));
    EXPECT_EQ (copy.getPatternLength(), 11);

    // The document itself: version, sample path, and the pattern as the last child.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (stateOf (source).getData(), (int) stateOf (source).getSize());
    // Ends the test on a parse failure, since the checks below dereference the document.
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("korvaneStateVersion"), 12);
    EXPECT_EQ (xml->getStringAttribute ("sampleFilePath"), wav.getFullPathName());
    const auto* sequencer = xml->getChildElement (xml->getNumChildElements() - 1);
    ASSERT_TRUE (sequencer->hasTagName ("SEQUENCER"));
    // All 16 steps are written, empty ones included: step 5 has no notes and still appears, with
    // an empty list.
    ASSERT_EQ (sequencer->getNumChildElements(), 16);
    const auto* step0 = sequencer->getChildElement (0);
    EXPECT_EQ (step0->getStringAttribute ("notes"), "36,40,43,47,50,54,57,127");
    // The single note repeats the first of the chord. The reader falls back on it when a step has
    // no list, as StepReaderCases shows.
    EXPECT_EQ (step0->getIntAttribute ("note"), 36);
    const auto* step3 = sequencer->getChildElement (3);
    EXPECT_EQ (step3->getStringAttribute ("active"), "0");
    // A lock is an attribute named after its slot, and a slot without a lock writes none. The
    // absence of the attribute is therefore what says "not locked".
    EXPECT_TRUE (step3->hasAttribute ("osc1Wave"));
    EXPECT_FALSE (step3->hasAttribute ("osc2Wave"));
    EXPECT_EQ (sequencer->getChildElement (5)->getStringAttribute ("notes"), "");
}

// A step's condition, ratchets, offset, velocity, span, strum and ratchet mode and the dice's seed come back; they are
// written only where they differ from how steps played before, and a saved text out of range
// is held to the range.
TEST (SavedState, StepFieldsAndTheSeedRoundTripAndAreHeldToTheirRanges)
{
    KorvaneAudioProcessor source;
    TrigFields fields;
    fields.condition = { ConditionKind::ratio, 3, 4 };
    fields.ratchets = 5;
    fields.microTiming = -7;
    fields.velocity = 20;
    fields.span = 6;
    fields.strum = 12.5f;
    fields.strumOrder = StrumOrder::random;
    fields.ratchetMode = RatchetMode::down;
    source.setStepTrig (4, fields);
    // Only the condition is given, so the other fields keep their defaults; the count of
    // attributes below depends on that.
    source.setStepTrig (8, { { ConditionKind::probability, 35 } });
    // The top bit of this seed is set, so it would not fit a signed 64-bit number. All 64 bits
    // have to survive the text.
    source.sequencer.setSeed (0xfeedf00dcafe1234ull);

    // JUCE's binary form puts eight bytes, a magic number and the text's length, in front of the
    // XML.
    const auto text = juce::String::fromUTF8 ((const char*) stateOf (source).getData() + 8);
    // Compared as one string, so the order of the attributes counts as well. The strum order and
    // ratchet mode are saved as numbers (random is 2, down is 2), so renumbering those enums would
    // change what existing states mean.
    EXPECT_TRUE (text.contains ("condition=\"3:4\" ratchets=\"5\" microTiming=\"-7\" velocity=\"20\" span=\"6\" strum=\"12.5\" strumOrder=\"2\" ratchetMode=\"2\""));
    EXPECT_TRUE (text.contains ("condition=\"35%\""));

    // Equal first and last positions mean that the text occurs at most once, and step 4 accounts
    // for that one; step 8 must not add a second. The "=" in "strum=" keeps it from matching
    // strumOrder as well.
    for (const auto* attribute : { "ratchets", "span=", "strum=", "strumOrder", "ratchetMode" })
        EXPECT_EQ (text.indexOf (attribute), text.lastIndexOf (attribute)) << attribute << ": only where not the default";

    KorvaneAudioProcessor copy;
    restore (copy, stateOf (source));
    EXPECT_EQ (copy.getStepTrig (4), fields);
    EXPECT_EQ (copy.getStepTrig (8).condition, (Condition { ConditionKind::probability, 35 }));
    // A step that was never touched must read back as plain defaults.
    EXPECT_EQ (copy.getStepTrig (0), TrigFields {});
    EXPECT_EQ (copy.sequencer.getSeed(), 0xfeedf00dcafe1234ull);

    struct Case { const char* attributes; TrigFields expected; };
    // Sets the first four fields and leaves the chord fields at their defaults; withChord does the
    // reverse.
    const auto with = [] (Condition c, int ratchets, int micro, int velocity) { return TrigFields { c, ratchets, micro, velocity }; };
    const auto withChord = [] (int span, float strum, StrumOrder order, RatchetMode mode)
    {
        TrigFields f;
        f.span = span;
        f.strum = strum;
        f.strumOrder = order;
        f.ratchetMode = mode;
        return f;
    };

    // Numbers out of range go to the nearest end: 99 ratchets become 8, an offset of -400 becomes
    // -23, velocity 300 becomes 127, and 12:40 becomes 8:8. Text that is no number takes the
    // default, such as velocity 114, and so does a ratchet count too long for an integer. An
    // exponent is refused in a whole-number field ("1e3" gives offset 0) but read in strum, where
    // "1e1" is 10. An enum number outside its list falls back to the first entry instead of the
    // nearest.
    for (const auto& c : std::initializer_list<Case> {
             { "ratchets=\"99\" microTiming=\"-400\" velocity=\"0\"", with ({}, 8, -23, 1) },
             { "ratchets=\"-2\" microTiming=\"24\" velocity=\"300\"", with ({}, 1, 23, 127) },
             { "ratchets=\"x\" microTiming=\"1e3\" velocity=\"\"", with ({}, 1, 0, 114) },
             { "ratchets=\"+3\" microTiming=\"+5\" velocity=\" +100 \"", with ({}, 3, 5, 100) },
             { "condition=\"12:40\"", with ({ ConditionKind::ratio, 8, 8 }, 1, 0, 114) },
             { "condition=\"maybe\" ratchets=\"99999999999999999999\"", with ({}, 1, 0, 114) },
             { "span=\"40\" strum=\"250\" strumOrder=\"1\" ratchetMode=\"4\"", withChord (16, 100.0f, StrumOrder::down, RatchetMode::random) },
             { "span=\"0\" strum=\"-3\" strumOrder=\"7\" ratchetMode=\"-1\"", withChord (1, 0.0f, StrumOrder::up, RatchetMode::chord) },
             { "span=\"x\" strum=\"nan\" strumOrder=\"\" ratchetMode=\"5\"", withChord (1, 0.0f, StrumOrder::up, RatchetMode::chord) },
             { "span=\"3\" strum=\"1e1\" ratchetMode=\"3\"", withChord (3, 10.0f, StrumOrder::up, RatchetMode::upDown) } })
    {
        KorvaneAudioProcessor processor;
        // The seed is unreadable in these documents too, and that must not keep the step from
        // being restored.
        restore (processor, wrapState (juce::String ("<PARAMETERS korvaneStateVersion=\"12\"><SEQUENCER seed=\"zz\"><STEP index=\"2\" active=\"1\" notes=\"40\" ")
                                       + c.attributes + "/></SEQUENCER></PARAMETERS>"));
        EXPECT_EQ (processor.getStepTrig (2), c.expected) << c.attributes;
        // A bad field costs only itself; the step stays active.
        EXPECT_TRUE (processor.isStepActive (2));
    }
}

// Older documents hold the reverb size as a fraction v, which becomes seconds. The expected
// numbers fit 0.5 + 19.5 * v * v with v first held to 0 or more: 0.5 gives 0.5 + 19.5 * 0.25 =
// 5.375, the lock's 1.0 gives 20, and -3 gives 0.5. A document without a version counts as old,
// while in version 12 the value is already in seconds and stays as it is.
TEST (SavedState, OldReverbValuesAreMigratedToSeconds)
{
    struct Case { const char* versionAttribute; const char* stored; float parameter; float lock; };
    const Case cases[] {
        { "korvaneStateVersion=\"5\"", "0.5", 5.375f, 20.0f },
        { "", "0.5", 5.375f, 20.0f },
        { "korvaneStateVersion=\"5\"", "-3", 0.5f, 20.0f },
        { "korvaneStateVersion=\"12\"", "0.5", 0.5f, 1.0f },
    };

    for (const auto& c : cases)
    {
        KorvaneAudioProcessor processor;
        const auto text = juce::String ("<PARAMETERS ") + c.versionAttribute + "><PARAM id=\"reverbSize\" value=\"" + c.stored
                        + "\"/><SEQUENCER><STEP index=\"2\" active=\"1\" notes=\"40\" reverbSize=\"1.0\"/></SEQUENCER></PARAMETERS>";
        restore (processor, wrapState (text));
        // Snapping moves a value by at most 0.05, so 5.375 may read as 5.4. The lock's expected
        // values are compared as exact.
        EXPECT_NEAR (value (processor, "reverbSize"), c.parameter, 0.051f) << text;  // the parameter snaps to 0.1 s
        EXPECT_FLOAT_EQ (processor.getStepLock (2, Slot::reverbSize), c.lock) << text;
    }
}

TEST (SavedState, StepReaderCases)
{
    struct Case { const char* step; int index; bool active; std::vector<int> chord; };
    // In the first case "abc" reads as 0, 200 is dropped as no MIDI note, and the rest comes back
    // sorted. A step with an empty list, or with neither "notes" nor "note", gets 36. In the fifth
    // case +62 and 63x read as 62 and 63, -5 is dropped, and the first eight notes are kept, so 6
    // and 7 no longer fit. A number too long for an integer is dropped rather than read as 0, and
    // a repeated note counts once.
    const Case cases[] {
        { "<STEP index=\"1\" notes=\"60,abc,200,64\"/>", 1, false, { 0, 60, 64 } },
        { "<STEP index=\"2\" active=\"1\" notes=\"\"/>", 2, true, { 36 } },
        { "<STEP index=\"3\" note=\"48\"/>", 3, false, { 48 } },
        { "<STEP index=\"4\"/>", 4, false, { 36 } },
        { "<STEP index=\"5\" notes=\" 61,+62,-5,63x,1,2,3,4,5,6,7\"/>", 5, false, { 1, 2, 3, 4, 5, 61, 62, 63 } },
        { "<STEP index=\"6\" notes=\"99999999999999999999,70\"/>", 6, false, { 70 } },
        { "<STEP index=\"7\" active=\"1\" notes=\"70,70,71\"/>", 7, true, { 70, 71 } },
    };

    for (const auto& c : cases)
    {
        KorvaneAudioProcessor processor;
        restore (processor, wrapState (juce::String ("<PARAMETERS korvaneStateVersion=\"12\"><SEQUENCER>") + c.step + "</SEQUENCER></PARAMETERS>"));
        EXPECT_EQ (processor.isStepActive (c.index), c.active) << c.step;
        EXPECT_EQ (notes (processor.getStepNotes (c.index)), c.chord) << c.step;

        // A pattern in the document replaces the whole pattern. Steps it does not mention end up
        // off and without notes, unlike a step that is present but has no list, which gets 36.
        for (int other = 0; other < numSteps; ++other)
        {
            if (other != c.index)
            {
                EXPECT_FALSE (processor.isStepActive (other) || processor.getStepNoteCount (other) > 0) << c.step;
            }
        }
    }

    // A missing index means the position; indices outside 0..15 are skipped.
    KorvaneAudioProcessor processor;
    // Skipped elements still take up a position: those with index 16 and -1 are the third and
    // fourth, so the last one, which has no index, is step 4.
    restore (processor, wrapState ("<PARAMETERS korvaneStateVersion=\"12\"><SEQUENCER><STEP active=\"1\" notes=\"50\"/>"
                              "<STEP active=\"1\" notes=\"51\"/><STEP index=\"16\" active=\"1\"/><STEP index=\"-1\" active=\"1\"/>"
                              "<STEP active=\"1\" notes=\"52\" cutoff=\"nan\" drive=\"3.5\" bogus=\"1\"/></SEQUENCER></PARAMETERS>"));
    EXPECT_EQ (notes (processor.getStepNotes (0)), std::vector<int> { 50 });
    EXPECT_EQ (notes (processor.getStepNotes (1)), std::vector<int> { 51 });
    EXPECT_EQ (notes (processor.getStepNotes (4)), std::vector<int> { 52 });
    // A lock that is no number is dropped instead of held to the range, and an unknown attribute
    // is ignored, which leaves drive as the step's one lock.
    EXPECT_FALSE (processor.hasStepLock (4, Slot::cutoff));
    EXPECT_FLOAT_EQ (processor.getStepLock (4, Slot::drive), 3.5f);
    EXPECT_EQ (processor.getStepLockCount (4), 1);
}

TEST (SavedState, ADocumentWithoutAPatternLeavesThePatternAlone)
{
    KorvaneAudioProcessor processor;
    processor.setStepNote (6, 77, true);
    const auto before = snapshot (processor);
    restore (processor, wrapState ("<PARAMETERS korvaneStateVersion=\"12\"><PARAM id=\"cutoff\" value=\"5000\"/></PARAMETERS>"));
    EXPECT_NEAR (value (processor, "cutoff"), 5000.0f, 0.01f);
    // Only the chords are compared, because the cutoff was meant to change.
    EXPECT_EQ (snapshot (processor).chords, before.chords);
}

TEST (SavedState, ForeignTruncatedOrHostileDataChangesNothing)
{
    TempFolder temp;
    const auto wav = writeWav (temp / "keep.wav", { { 0.1f, 0.2f } }, 44100.0);

    KorvaneAudioProcessor processor;
    processor.setStepNote (2, 70, true);
    processor.setStepLock (2, Slot::cutoff, 999.0f);
    test::setParameter (processor, "drive", 13.0f);
    ASSERT_TRUE (processor.loadSample (wav));
    // Taken after all the edits, so the note, the lock, the drive and the sample must each outlast
    // every block below.
    const auto before = snapshot (processor);
    const auto valid = stateOf (processor);

    std::vector<juce::MemoryBlock> hostile;
    hostile.push_back (juce::MemoryBlock (valid.getData(), valid.getSize() / 2));  // truncated
    // Just past the eight bytes of the header, with a single character of text.
    hostile.push_back (juce::MemoryBlock (valid.getData(), 9));
    hostile.push_back (wrapState ("<OTHERPLUGIN><PARAM id=\"drive\" value=\"1\"/></OTHERPLUGIN>"));
    hostile.push_back (juce::MemoryBlock ("not a state at all", 18));
    hostile.push_back (valid);
    // The byte 0xff occurs nowhere in valid UTF-8.
    static_cast<char*> (hostile.back().getData())[valid.getSize() - 2] = (char) 0xff;  // malformed UTF-8 at the end
    // The fixed seed makes the same noise in each run, so a failure can be repeated.
    juce::Random random (42);

    for (int i = 0; i < 20; ++i)
    {
        // nextInt gives 0 to 1999, so the added 1 means a block is never empty.
        juce::MemoryBlock noise ((size_t) random.nextInt (2000) + 1);
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        hostile.push_back (noise);
    }

    // None of these elements is closed, and they nest 100000 deep. A parser that recurses once per
    // level could run out of stack before it finds the end missing.
    hostile.push_back (wrapState ("<PARAMETERS>" + juce::String::repeatedString ("<a>", 100000)));

    for (const auto& block : hostile)
    {
        // The blocks all go to the same processor, so the assertion stops at the first change;
        // later comparisons would otherwise start from a state that is already wrong.
        restore (processor, block);
        ASSERT_EQ (snapshot (processor), before) << block.getSize();
    }

    // A null pointer with a size, and a negative size, cannot be put into a MemoryBlock, so these
    // calls skip the helper.
    processor.setStateInformation (nullptr, 1000);
    processor.setStateInformation (valid.getData(), -5);
    EXPECT_EQ (snapshot (processor), before);
}

TEST (SavedState, ARepeatedAttributeCountsOnceAndSavesAsPlayed)
{
    KorvaneAudioProcessor processor;
    // In both places the first of the two values is the one that counts: 40 rather than 0.65, and
    // on rather than off.
    restore (processor, wrapState ("<PARAMETERS korvaneStateVersion=\"12\"><PARAM id=\"attack\" value=\"40\" value=\"0.65\"/>"
                              "<SEQUENCER><STEP index=\"3\" active=\"1\" active=\"0\" notes=\"50\"/></SEQUENCER></PARAMETERS>"));
    EXPECT_FLOAT_EQ (value (processor, "attack"), 40.0f);
    EXPECT_TRUE (processor.isStepActive (3));

    KorvaneAudioProcessor copy;
    // Restoring the saved form shows that the second value was not carried along to win at the
    // next load.
    restore (copy, stateOf (processor));
    EXPECT_FLOAT_EQ (value (copy, "attack"), 40.0f);
    EXPECT_TRUE (copy.isStepActive (3));
}

TEST (SavedState, HostileValuesNeverReachTheEngine)
{
    KorvaneAudioProcessor processor;
    // 600000 characters that come down to one note, and the comma at the end leaves an empty piece
    // behind it.
    const auto hugeNotes = juce::String::repeatedString ("60,", 200000);

    restore (processor, wrapState ("<PARAMETERS korvaneStateVersion=\"12\"><PARAM id=\"cutoff\" value=\"nan\"/>"
                              "<PARAM id=\"drive\" value=\"inf\"/><PARAM id=\"output\" value=\"-1e308\"/>"
                              "<SEQUENCER><STEP index=\"0\" active=\"1\" notes=\"" + hugeNotes + "\" sustain=\"1e30\" output=\"1e38\" glide=\"-inf\"/></SEQUENCER></PARAMETERS>"));

    // Values that are no numbers count as missing and take the defaults; a huge one is
    // held to the end of the range.
    EXPECT_FLOAT_EQ (value (processor, "cutoff"), 650.0f);
    EXPECT_FLOAT_EQ (value (processor, "drive"), 7.0f);
    EXPECT_FLOAT_EQ (value (processor, "output"), -24.0f);
    EXPECT_EQ (notes (processor.getStepNotes (0)), (std::vector<int> { 0, 60 }));  // the empty last piece reads as 0

    // Tells the processor its rate and block size first, because JUCE's prepareToPlay does not set
    // them by itself.
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    // With the sequencer running, step 0 plays and brings its extreme locks to the engine along
    // with the parameters.
    test::setParameter (processor, "sequencerRun", 1.0f);
    const auto result = test::render (processor, 48000, 512, { { 0, juce::MidiMessage::noteOn (1, 60, 1.0f) } });

    // An empty string means that no bad sample was found. Silence would pass this as well, so the
    // level is checked next.
    EXPECT_EQ (test::firstUnsoundSample (result.audio), "");
    EXPECT_GT (test::rms (result.audio, 0, 0, 48000), 0.01);
}

TEST (SampleImport, LoadsMixesAndLimits)
{
    TempFolder temp;

    struct Case { const char* name; std::vector<std::vector<float>> channels; std::vector<float> expected; };
    // The first two channels are averaged and further ones ignored: in six.wav 0.2 and 0.4 give
    // 0.3, whatever the four channels at 1.0 hold. A mix that peaks above 1 is scaled down as a
    // whole, so 2.0, -1.0, 0.5 is halved, but a quieter one is not raised. NaN and infinity become
    // 0, and they do not affect the scaling of the other frames.
    const Case cases[] {
        { "opposite.wav", { { 0.8f, 0.5f }, { -0.8f, 0.5f } }, { 0.0f, 0.5f } },
        { "equal.wav", { { 0.8f, 0.8f }, { 0.8f, 0.8f } }, { 0.8f, 0.8f } },
        { "hot.wav", { { 2.0f, -1.0f, 0.5f } }, { 1.0f, -0.5f, 0.25f } },
        { "quiet.wav", { { 0.3f, -0.1f } }, { 0.3f, -0.1f } },
        { "two frames.wav", { { 0.25f, -0.25f } }, { 0.25f, -0.25f } },
        { "six.wav", { { 0.2f, 0.2f }, { 0.4f, 0.0f }, { 1.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, 1.0f }, { 1.0f, 1.0f } }, { 0.3f, 0.1f } },
        { "nan.wav", { { 0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() } }, { 0.5f, 0.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        KorvaneAudioProcessor processor;
        // The default of 32-bit floating point matters here: an integer format could not hold 2.0,
        // NaN or infinity.
        const auto file = writeWav (temp / c.name, c.channels, 22050.0);
        ASSERT_TRUE (processor.loadSample (file)) << c.name;
        const auto frames = sampleFrames (processor);
        // The loop below indexes the expected values by the number of frames, so the sizes have to
        // agree first.
        ASSERT_EQ (frames.size(), c.expected.size()) << c.name;

        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_NEAR (frames[i], c.expected[i], 1e-6f) << c.name << " frame " << i;

        // The file's own rate is kept; loading does not resample.
        EXPECT_DOUBLE_EQ (processor.getLoadedSample()->sampleRate, 22050.0);
    }
}

TEST (SampleImport, RefusalsKeepThePreviousSample)
{
    TempFolder temp;
    KorvaneAudioProcessor processor;
    const auto good = writeWav (temp / "good.wav", { { 0.1f, 0.2f } }, 44100.0);
    ASSERT_TRUE (processor.loadSample (good));
    // Held to compare against after each refusal: the very same sample must still be in place, not
    // a reloaded one.
    const auto kept = processor.getLoadedSample();

    const auto text = temp / "notes.wav";
    // The name says WAV but the content does not, so the extension alone must not be enough.
    text.replaceWithText ("this is not audio");
    // One frame is refused, while the two frames of the previous test are enough.
    const auto oneFrame = writeWav (temp / "one.wav", { { 0.5f } }, 44100.0);

    // A plain header that claims two billion frames per second and far more audio than
    // the file holds.
    auto bogus = temp / "bogus.wav";
    {
        juce::MemoryOutputStream out;
        // RIFF numbers are little-endian, which is what writeInt and writeShort produce. The
        // format is plain PCM with one channel of 16 bits; the data chunk claims 0x7ffffff0 bytes,
        // about two gigabytes, and four follow.
        out.write ("RIFF", 4); out.writeInt (0x7fffffff); out.write ("WAVEfmt ", 8);
        out.writeInt (16); out.writeShort (1); out.writeShort (1); out.writeInt (2000000000);
        out.writeInt (2000000000); out.writeShort (2); out.writeShort (16);
        out.write ("data", 4); out.writeInt (0x7ffffff0); out.writeInt (0x12345678);
        bogus.replaceWithData (out.getData(), out.getDataSize());
    }

    // An AIFF header with frames of zero bits and no sound chunk: the framework's reader
    // would divide by zero.
    auto zeroBits = temp / "zero.aiff";
    {
        juce::MemoryOutputStream out;
        // AIFF numbers are big-endian. The size counts the 4 bytes of the form type, the COMM
        // chunk's 8 + 18 and the 100 bytes of filler.
        out.write ("FORM", 4); out.writeIntBigEndian (4 + 26 + 100); out.write ("AIFF", 4);
        // COMM's 18 bytes are 2 for the channels, 4 for the frames, 2 for the bits per sample and
        // 10 for the rate, which AIFF stores as an extended float.
        out.write ("COMM", 4); out.writeIntBigEndian (18); out.writeShortBigEndian (2); out.writeIntBigEndian (100);
        out.writeShortBigEndian (0);
        const juce::uint8 rate44100[] { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
        out.write (rate44100, sizeof (rate44100));
        out.writeRepeatedByte (0, 100);
        zeroBits.replaceWithData (out.getData(), out.getDataSize());
    }

    // A missing file, a folder and an empty File object have to fail in the same way as unreadable
    // content.
    for (const auto& file : { text, oneFrame, bogus, zeroBits, temp / "missing.wav", temp.folder, juce::File() })
    {
        EXPECT_FALSE (processor.loadSample (file)) << file.getFullPathName();
        // Both the sample and its name must be untouched, so an import may replace them only once
        // the new file has been accepted.
        EXPECT_EQ (processor.getLoadedSample(), kept);
        EXPECT_EQ (processor.getSampleDisplayName(), "GOOD");
    }
}

TEST (SampleImport, ReadsAtMost120Seconds)
{
    TempFolder temp;
    KorvaneAudioProcessor processor;
    // 130 * 100 frames at 100 Hz last 130 seconds, and the limit keeps 120 * 100 = 12000 of them.
    // The very low rate makes a long file small.
    const auto file = writeWav (temp / "long.wav", { std::vector<float> (130 * 100, 0.1f) }, 100.0, 16);
    ASSERT_TRUE (processor.loadSample (file));
    EXPECT_EQ (sampleFrames (processor).size(), 12000u);
}

// A few hundred bytes of FLAC once had a gigabyte allocated for what their header claimed.
TEST (SampleImport, ACompressedHeaderClaimingMoreThanItsBytesCouldHoldIsRefused)
{
    TempFolder temp;
    const auto file = test::writeAudioFile (temp / "tiny.flac", test::sineLoop (1, 32, 0.1f), 44100.0, 16);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // The edits below reach byte 25, so the file must be longer than that.
    ASSERT_GT (bytes.getSize(), 26u);

    KorvaneAudioProcessor processor;
    // The untouched file has to load, so that the later refusal can only come from the changed
    // count.
    ASSERT_TRUE (processor.loadSample (file));

    // The stream header's 36-bit sample count (after rate, channels and bit depth) set to its maximum.
    auto* header = static_cast<juce::uint8*> (bytes.getData());
    // The count's top four bits are the low half of byte 21, whose high half belongs to the bit
    // depth and must stay. The four bytes after it hold the other 32 bits, 4 + 32 = 36.
    header[21] |= 0x0f;

    for (size_t i = 22; i < 26; ++i)
        header[i] = 0xff;

    const auto claiming = temp / "claiming.flac";
    ASSERT_TRUE (claiming.replaceWithData (bytes.getData(), bytes.getSize()));

    EXPECT_FALSE (processor.loadSample (claiming));
    // The refused file leaves the sample loaded before it in place.
    EXPECT_EQ (processor.getSampleDisplayName(), "TINY");
}

TEST (SampleImport, DisplayNames)
{
    KorvaneAudioProcessor processor;
    EXPECT_EQ (processor.getSampleDisplayName(), "NO SAMPLE");

    // The name comes from the path alone: a dot in a folder name is no extension.
    {
        // The path is shared state behind this lock, so the test takes it too when it writes the
        // path directly.
        const juce::ScopedLock lock (processor.sampleLock);
        processor.sampleFilePath = "/home/user/takes.v2/Loop";
    }
    EXPECT_EQ (processor.getSampleDisplayName(), "LOOP");

    TempFolder temp;
    // Only the last extension is removed, so the inner dot of "a.b" stays.
    const auto cases = { std::pair { temp / "Pad loop.wav", juce::String ("PAD LOOP") },
                         std::pair { temp / "a.b.wav", juce::String ("A.B") } };

    for (const auto& [file, name] : cases)
    {
        writeWav (file, { { 0.1f, 0.2f } }, 44100.0);
        ASSERT_TRUE (processor.loadSample (file)) << file.getFullPathName();
        EXPECT_EQ (processor.getSampleDisplayName(), name);
    }

    // Restoring a state whose sample is gone leaves no sample.
    juce::MemoryBlock state;
    // The loop ended with a.b.wav, so that is the path in this state and the file to delete before
    // restoring it.
    processor.getStateInformation (state);
    (temp / "a.b.wav").deleteFile();
    processor.setStateInformation (state.getData(), (int) state.getSize());
    // A restore differs from a refused import here: the sample that was loaded does not stay,
    // because the restored state did not get one.
    EXPECT_EQ (processor.getSampleDisplayName(), "NO SAMPLE");
    EXPECT_EQ (processor.getLoadedSample(), nullptr);
}

namespace
{
    // A file that cannot be read gives an empty block, so callers check the size first; an empty
    // block would be refused and could let a test pass without testing anything.
    juce::MemoryBlock corpusState (const char* name)
    {
        juce::MemoryBlock block;
        juce::File (TARNWICK_FUZZ_CORPUS).getChildFile ("state").getChildFile (name).loadFileAsData (block);
        return block;
    }
}

// The byte pair C1 AD in an element name passed the framework's UTF-8 check, and the name
// lost a byte at every save and restore. Such text is refused like any foreign state.
TEST (SavedState, OverlongUtf8InAnElementNameIsRefused)
{
    const auto finding = corpusState ("regression-overlong-utf8-in-element-name");
    ASSERT_GT (finding.getSize(), 100u);

    KorvaneAudioProcessor processor;
    processor.setStepNote (9, 50, true);
    // The saved bytes are compared rather than a Snapshot, so a change in any saved field would
    // show.
    const auto before = stateOf (processor);
    restore (processor, finding);
    EXPECT_EQ (stateOf (processor), before);
}

// A value off its parameter's grid, such as a release of 120.9999466 ms, moved a little at
// every save and restore, so a preset changed whenever it was merely opened and saved.
// After its first restore a state now saves back byte for byte.
TEST (SavedState, ValuesNoLongerDriftOnEverySaveAndRestore)
{
    // The recorded state comes first, followed by 150 generated ones.
    std::vector<juce::MemoryBlock> states { corpusState ("regression-release-value-drifts-on-round-trip") };
    ASSERT_GT (states.front().getSize(), 100u);

    juce::Random random (3);
    // Serves only as the list of parameters and their ranges; nothing is restored into it.
    const KorvaneAudioProcessor reference;

    for (int round = 0; round < 150; ++round)
    {
        juce::String text ("<PARAMETERS korvaneStateVersion=\"12\">");

        for (auto* parameter : reference.getParameters())
        {
            const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);
            const auto range = ranged->getNormalisableRange();
            // Picks values anywhere between the ends of the range, so they mostly fall between the
            // steps a parameter snaps to. The many decimals written below keep them there.
            const auto value = range.start + (range.end - range.start) * random.nextDouble();
            text << "<PARAM id=\"" << ranged->getParameterID() << "\" value=\"" << juce::String (value, 17) << "\"/>";
        }

        states.push_back (wrapState (text + "</PARAMETERS>"));
    }

    for (const auto& state : states)
    {
        KorvaneAudioProcessor first;
        restore (first, state);
        const auto once = stateOf (first);

        KorvaneAudioProcessor second;
        restore (second, once);
        // Compares the second save with the first, not with the original text: the first restore
        // may still move a value onto its grid, and after that nothing may move.
        ASSERT_EQ (stateOf (second), once) << juce::AudioProcessor::getXmlFromBinary (once.getData(), (int) once.getSize())->toString();
    }
}

// A saved sample path naming a FIFO blocked the restore for ever in the open call. Only
// regular files are read; links are followed.
TEST (SampleImport, AFifoAsSamplePathNoLongerHangsTheRestore)
{
    TempFolder temp;
    const auto fifo = temp / "pipe.wav";
    // Nothing ever opens this pipe for writing, so an ordinary open for reading would wait without
    // end.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    KorvaneAudioProcessor processor;
    const auto state = wrapState ("<PARAMETERS korvaneStateVersion=\"12\" sampleFilePath=\"" + fifo.getFullPathName() + "\"/>");
    // Runs on a thread of its own so that a blocked restore can be noticed after ten seconds
    // instead of hanging the whole test run.
    auto restoring = std::async (std::launch::async, [&] { restore (processor, state); });

    if (restoring.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        // Give the blocked reader a writer that closes at once, so the test can end.
        const auto writer = open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        close (writer);
        // The lambda holds references to the processor and the state, so it must have finished
        // before FAIL leaves the test and destroys them.
        restoring.wait();
        FAIL() << "the restore blocked on the FIFO";
    }

    EXPECT_EQ (processor.getSampleDisplayName(), "NO SAMPLE");
    // The direct import must refuse the pipe as well. It runs on this thread, after the restore
    // has shown that it does not block.
    EXPECT_FALSE (processor.loadSample (fifo));
    EXPECT_FALSE (processor.loadSample (temp.folder));

    const auto wav = writeWav (temp / "real.wav", { { 0.1f, 0.2f, 0.3f } }, 44100.0);
    const auto link = temp / "link.wav";
    ASSERT_TRUE (wav.createSymbolicLink (link, false));
    EXPECT_TRUE (processor.loadSample (link));
    // The name comes from the link's own path, not from the file it points to, or it would be
    // "REAL".
    EXPECT_EQ (processor.getSampleDisplayName(), "LINK");
}

namespace
{
    struct OversizedDocument
    {
        // Names the case in failure messages and in the label of the Callgrind dump.
        const char* name;
        std::string text;
        // Whether the check should accept the document. A refused one must leave the processor
        // exactly as it was.
        bool restores;
    };

    // `count` attributes named by `name` (numbered when it ends in '#').
    std::string attributes (int count, const std::string& name)
    {
        // With a count of 2, "a#" gives a0 and a1, while "r" gives r twice, as a repeated
        // attribute. The space in front of each lets the result follow a tag name directly. The
        // name must not be empty, since its last character is read.
        std::string text;

        for (int i = 0; i < count; ++i)
            text += " " + (name.back() == '#' ? name.substr (0, name.size() - 1) + std::to_string (i) : name) + "=\"1\"";

        return text;
    }

    // The root, the drive at 3, an empty pattern and elements - 1 more elements: elements + 2 in all.
    std::string parametersDocument (const std::string& rootAttributes, int elements, const std::string& elementAttributes)
    {
        std::string text = "<PARAMETERS korvaneStateVersion=\"12\"" + rootAttributes + "><PARAM id=\"drive\" value=\"3\"/><SEQUENCER/>";
        // Reserving up front avoids regrowing a text that can hold very many elements.
        text.reserve (text.size() + (size_t) elements * (elementAttributes.size() + 12));

        for (int i = 1; i < elements; ++i)
            text += "<X" + elementAttributes + "/>";

        return text + "</PARAMETERS>";
    }

    std::vector<OversizedDocument> oversizedDocuments()
    {
        // The limits are hit exactly. The root already has its version attribute, so the maximum
        // number of extra ones is one too many. A count of maxStateElements - 1 makes
        // maxStateElements + 1 elements with the fixed ones included, and maxStateElements - 2
        // makes just the maximum. In textTooLong the attribute's value alone fills the allowed
        // bytes, so the markup around it goes over.
        return {
            { "attributes20000", parametersDocument (attributes (20000, "a#"), 1, ""), false },
            { "attributes80000", parametersDocument (attributes (80000, "a#"), 1, ""), false },
            { "attributesOneTooMany", parametersDocument (attributes (maxStateAttributesPerElement, "a#"), 1, ""), false },
            { "elementsOneTooMany", parametersDocument ("", maxStateElements - 1, ""), false },
            { "textTooLong", parametersDocument (" a=\"" + std::string (maxStateTextBytes, 'x') + "\"", 1, ""), false },
            { "elementsAtTheLimit", parametersDocument ("", maxStateElements - 2, ""), true },
            { "attributesAtTheLimit", parametersDocument ("", 3000, attributes (maxStateAttributesPerElement, "b#")), true },
            { "repeatsAtTheLimit", parametersDocument ("", 3000, attributes (maxStateAttributesPerElement, "r")), true },
        };
    }

    // Measured one at a time when run under callgrind (tests/restore_budget.sh).
    [[gnu::noinline]] void restoreMeasured (KorvaneAudioProcessor& processor, const juce::MemoryBlock& block, const std::string& label)
    {
        // Zeroing just before and dumping just after leaves only the restore in the count. Outside
        // Valgrind these requests have no effect.
        CALLGRIND_ZERO_STATS;
        restore (processor, block);
        CALLGRIND_DUMP_STATS_AT (label.c_str());
    }
}

// A restore once walked an element's attributes once per attribute: 80 000 of them took
// minutes and hung the host. Documents beyond what the product writes are refused whole;
// those at the limits restore. Run under callgrind, each restore's instruction count is
// held to a budget proportional to its size (see tests/restore_budget.sh).
TEST (SavedState, RestoreTimeNoLongerGrowsWithTheSquareOfTheAttributeCount)
{
    for (const auto& document : oversizedDocuments())
    {
        SCOPED_TRACE (document.name);
        KorvaneAudioProcessor processor;
        // The drive at 13 and step 5 differ from what the documents hold, a drive of 3 and an
        // empty pattern, so both a restore and a refusal can be recognised afterwards.
        test::setParameter (processor, "drive", 13.0f);
        processor.clearSequence();
        processor.setStepActive (5, true);
        const auto block = wrapState (document.text);
        // An accepted document must act like the same one without its filler. For a refused one
        // the expectation is the processor's own state, which has to be saved before the restore
        // runs.
        const auto expected = document.restores ? wrapState (parametersDocument ("", 1, "")) : stateOf (processor);

        // Asks the check itself, which shows that the outcome is decided there and not by a later
        // step of the restore.
        if (document.restores)
            EXPECT_EQ (checkSavedState (block.getData(), (int) block.getSize()).problem, StateProblem::none);
        else
            EXPECT_NE (checkSavedState (block.getData(), (int) block.getSize()).problem, StateProblem::none);

        // Budget: 600 instructions per byte of text, plus 40 million for a restore of any size.
        // The densest documents the check accepts take about 500 per byte; 80 000 attributes
        // on one element once took about a million per byte.
        const auto budget = 40'000'000 + 600 * (juce::int64) document.text.size();
        // The budget travels in the dump's label, where the script can find it. The test itself
        // compares only the results and never the instruction count.
        restoreMeasured (processor, block, std::string ("restore ") + document.name + " budget " + std::to_string (budget));

        EXPECT_FLOAT_EQ (value (processor, "drive"), document.restores ? 3.0f : 13.0f);
        EXPECT_EQ (processor.isStepActive (5), ! document.restores);

        // Restoring the expectation into a fresh processor lets both sides be compared as
        // snapshots.
        KorvaneAudioProcessor reference;
        restore (reference, expected);
        EXPECT_EQ (snapshot (processor), snapshot (reference));
    }
}

// The oscillators' quality is written only when it is HQ, so a classic state reads as before;
// a document from before the switch plays Classic whatever played before it.
// The document is format version 12 and names every host parameter, the oscillators' quality
// included; a document without it (every one before the switch) plays the classic oscillators,
// and one that says version 13 (written by a few builds) reads as 12.
TEST (SavedState, EveryParameterIsWrittenAndOlderStatesPlayClassic)
{
    const auto document = [] (KorvaneAudioProcessor& processor)
    {
        const auto block = stateOf (processor);
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    };

    KorvaneAudioProcessor processor;

    // Goes through both settings, so the classic one must be written and found as well.
    for (const auto quality : { 0.0f, 1.0f })
    {
        test::setParameter (processor, "oscQuality", quality);
        const auto xml = document (processor);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getIntAttribute ("korvaneStateVersion"), 12);

        for (auto* parameter : processor.getParameters())
        {
            const auto id = dynamic_cast<juce::RangedAudioParameter&> (*parameter).paramID;
            const auto* entry = xml->getChildByAttribute ("id", id);
            ASSERT_NE (entry, nullptr) << id;
            EXPECT_TRUE (entry->hasAttribute ("value")) << id;
        }

        KorvaneAudioProcessor restored;
        restore (restored, stateOf (processor));
        EXPECT_EQ (value (restored, "oscQuality"), quality);
    }

    // A document from before these switches plays the classic oscillators, normalised, and
    // ignores the keyboard player's gestures.
    KorvaneAudioProcessor restored;
    // Moved away from the values expected below, so the restore has to reset them actively and not
    // merely leave them alone.
    test::setParameter (restored, "oscQuality", 1.0f);
    test::setParameter (restored, "voiceMix", 1.0f);
    test::setParameter (restored, "bendRange", 12.0f);
    // The default is on, yet a document that does not mention the switch turns it off below. For
    // these older documents, missing does not mean default.
    EXPECT_EQ (value (restored, "midiExpression"), 1.0f);
    restore (restored, wrapState ("<PARAMETERS korvaneStateVersion=\"13\"><PARAM id=\"cutoff\" value=\"5000\"/></PARAMETERS>"));
    EXPECT_EQ (value (restored, "oscQuality"), 0.0f);
    EXPECT_EQ (value (restored, "voiceMix"), 0.0f);
    EXPECT_EQ (value (restored, "midiExpression"), 0.0f);
    EXPECT_EQ (value (restored, "bendRange"), 2.0f);
    EXPECT_EQ (value (restored, "cutoff"), 5000.0f);
    // The format is always written as 12, even after reading a document that said 13.
    EXPECT_EQ (document (restored)->getIntAttribute ("korvaneStateVersion"), 12);

    // Values from outside the lists take the nearest end; one that is no number counts as
    // given without a value, and the parameter takes its default.
    restore (restored, wrapState ("<PARAMETERS><PARAM id=\"bendRange\" value=\"1e9\"/><PARAM id=\"midiExpression\" value=\"nan\"/>"
                                  "<PARAM id=\"voiceMix\" value=\"-7\"/></PARAMETERS>"));
    // Out-of-range values end at the nearest limit: 1e9 becomes 24 and -7 becomes 0.
    EXPECT_EQ (value (restored, "bendRange"), 24.0f);
    // The entry is present but unreadable, so it takes the default of 1, where a missing entry
    // gave 0 above.
    EXPECT_EQ (value (restored, "midiExpression"), 1.0f);
    EXPECT_EQ (value (restored, "voiceMix"), 0.0f);
}

// A document with two sequencer elements plays the first, as every build has, and leaves
// nothing of the second behind: an edit made after the restore is what the next save keeps.
TEST (SavedState, ADocumentWithTwoSequencersKeepsTheEditMadeAfterIt)
{
    KorvaneAudioProcessor processor;
    restore (processor, wrapState ("<PARAMETERS korvaneStateVersion=\"12\"><SEQUENCER><STEP index=\"0\" active=\"1\" notes=\"40\"/></SEQUENCER>"
                                   "<SEQUENCER><STEP index=\"0\" active=\"1\" notes=\"50\"/></SEQUENCER></PARAMETERS>"));
    EXPECT_EQ (test::notes (processor.getStepNotes (0)), (std::vector<int> { 40 }));

    // The edit goes to the step that both elements describe, so a second one left in the state
    // would show up as note 50.
    processor.setStepSingleNote (0, 60);
    const auto saved = stateOf (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    int sequencers = 0;

    for (auto* child : xml->getChildWithTagNameIterator ("SEQUENCER"))
        sequencers += child != nullptr ? 1 : 0;

    EXPECT_EQ (sequencers, 1);

    // The first round opens the save made after the edit. The processor then takes over the
    // reopened state, so the second round tests a save that has been through two restores.
    for (int round = 0; round < 2; ++round)
    {
        KorvaneAudioProcessor reopened;
        restore (reopened, round == 0 ? saved : stateOf (processor));
        EXPECT_EQ (test::notes (reopened.getStepNotes (0)), (std::vector<int> { 60 })) << round;
        restore (processor, stateOf (reopened));
    }
}

// While a restore runs (on whatever thread the host calls it), the edited pattern stays the one
// the window shows until the restored one takes over: an edit made meanwhile never lands in
// pattern 1. The document's length is still pattern 1's.
TEST (SavedState, TheEditedPatternStaysPutWhileARestoreRuns)
{
    KorvaneAudioProcessor processor;
    // Patterns count from 0 here but from 1 in the document, so index 2 is the pattern with number
    // 3.
    processor.selectPattern (2, false);
    ASSERT_EQ (processor.getEditedPattern(), 2);

    // The callback comes while the restore is setting the cutoff, which makes it a probe into the
    // middle of the restore.
    struct Watcher : juce::AudioProcessorValueTreeState::Listener
    {
        explicit Watcher (KorvaneAudioProcessor& p) : processor (p) {}
        void parameterChanged (const juce::String&, float) override   { seen.push_back (processor.getEditedPattern()); }
        KorvaneAudioProcessor& processor;
        std::vector<int> seen;
    } watcher (processor);

    processor.parameters.addParameterListener ("cutoff", &watcher);
    // The cutoff must differ from its default of 650, or no change would be reported and the
    // watcher would see nothing.
    restore (processor, wrapState ("<PARAMETERS korvaneStateVersion=\"12\"><PARAM id=\"cutoff\" value=\"700\"/>"
                                   "<PARAM id=\"sequencerPattern\" value=\"3\"/><PARAM id=\"sequencerLength\" value=\"8\"/>"
                                   "<PATTERN number=\"3\" length=\"5\"/></PARAMETERS>"));
    // The watcher is destroyed before the processor, so it has to be removed while it still
    // exists.
    processor.parameters.removeParameterListener ("cutoff", &watcher);

    // One change was reported, and the edited pattern was still index 2 at that moment.
    EXPECT_EQ (watcher.seen, (std::vector<int> { 2 }));
    EXPECT_EQ (processor.getEditedPattern(), 2);
    // The length parameter of 8 goes to the first pattern, while the third takes 5 from its own
    // element and is the one the processor reports as edited.
    EXPECT_EQ (processor.sequencer.patternLength (0), 8);
    EXPECT_EQ (processor.sequencer.patternLength (2), 5);
    EXPECT_EQ (processor.getPatternLength(), 5);
}

// A save while restores and preset loads run on another thread is one whole state: the
// cutoff and the bass step of the same sound, never one sound's cutoff with the other's steps.
TEST (SavedState, ASaveDuringRestoresIsOneWholeState)
{
    // Every part follows from the two arguments, so a mixture can be recognised: note 40 puts 40
    // on step 0, 41 on step 5 and 42 in pattern 2, always together with its cutoff.
    const auto sound = [] (int cutoff, int note)
    {
        return wrapState ("<PARAMETERS korvaneStateVersion=\"12\"><PARAM id=\"cutoff\" value=\"" + std::to_string (cutoff) + "\"/>"
                          "<SEQUENCER><STEP index=\"0\" active=\"1\" notes=\"" + std::to_string (note) + "\"/>"
                          "<STEP index=\"5\" active=\"1\" notes=\"" + std::to_string (note + 1) + "\"/></SEQUENCER>"
                          "<PATTERN number=\"2\" length=\"4\"><STEP index=\"0\" active=\"1\" notes=\"" + std::to_string (note + 2) + "\"/></PATTERN></PARAMETERS>");
    };

    const std::array<juce::MemoryBlock, 2> sounds { sound (300, 40), sound (5000, 50) };
    const std::array<tarnwick::PresetEntry, 2> entries { tarnwick::PresetEntry { "Bass", "Low", false }, tarnwick::PresetEntry { "Bass", "High", false } };

    KorvaneAudioProcessor processor;
    // Done before the thread starts, so even the first save must match one of the two sounds.
    restore (processor, sounds[0]);
    std::atomic<bool> done { false };
    std::thread restorer ([&]
    {
        for (int i = 0; ! done.load(); ++i)
        {
            // Four passes make a cycle: the first sound as a state and as a preset, then the
            // second in both ways. Both routes into the processor thus run against the saves.
            if (i % 2 == 0)
                processor.setStateInformation (sounds[(size_t) (i / 2) % 2].getData(), (int) sounds[(size_t) (i / 2) % 2].getSize());
            else
                processor.loadPreset (sounds[(size_t) (i / 2) % 2], entries[(size_t) (i / 2) % 2]);
        }
    });

    int mixed = 0;

    for (int i = 0; i < 400; ++i)
    {
        // Alternates between the two ways of saving, since each has to be whole.
        const auto block = i % 2 == 0 ? stateOf (processor) : processor.getStateAsPreset ({ "Bass", "Saved", false });
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());

        // A block that does not parse counts as a failed save, and the lookups below would have
        // nothing to read.
        if (xml == nullptr)
        {
            ++mixed;
            continue;
        }

        const auto cutoff = juce::roundToInt (xml->getChildByAttribute ("id", "cutoff")->getDoubleAttribute ("value"));
        const auto* steps = xml->getChildByName ("SEQUENCER");
        const auto* second = xml->getChildByName ("PATTERN");
        // Steps are written in order, so child 0 is step 0 and child 5 is step 5. A missing
        // element gives -1, which matches neither sound.
        const auto note = steps != nullptr ? steps->getChildElement (0)->getIntAttribute ("note") : -1;
        const auto sixth = steps != nullptr ? steps->getChildElement (5)->getIntAttribute ("note") : -1;
        const auto secondNote = second != nullptr ? second->getChildElement (0)->getIntAttribute ("note") : -1;
        const auto low = cutoff == 300 && note == 40 && sixth == 41 && secondNote == 42;
        const auto high = cutoff == 5000 && note == 50 && sixth == 51 && secondNote == 52;
        mixed += low || high ? 0 : 1;

        // This failure does not leave the test. Returning early would destroy a thread that has
        // not been joined, and that ends the program.
        if (! (low || high))
            ADD_FAILURE() << "cutoff " << cutoff << ", steps " << note << " " << sixth << ", pattern 2 " << secondNote;
    }

    // The flag must be set before the join, or the thread would loop for ever; the join must come
    // before the processor and the sounds it uses go out of scope.
    done.store (true);
    restorer.join();
    EXPECT_EQ (mixed, 0);
}

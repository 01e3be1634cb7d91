// The Scala readers and the frequencies a scale and a keyboard mapping give the notes, with
// the quirks real files have and a table of the files that must be refused.
#include "engine/Tuning.h"
#include "processor/PluginProcessor.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace tarnwick;

namespace
{
    // Tests tunings first as numbers and then as sound. Scala texts, written out here or built for
    // equal scales, go through the readers, and the resulting table of note frequencies is
    // compared with intervals worked out by hand; malformed texts must give an error that names
    // the file and line. The later tests hand the same readings to a processor playing a sine,
    // measure each key's pitch from its zero crossings, and follow a tuning through saved states
    // and presets. Intervals are compared in cents, positive when the first frequency is the
    // higher.
    double cents (double a, double b)   { return 1200.0 * std::log2 (a / b); }

    // Only the last entry follows the period; the steps before it are always equal parts of 1200
    // cents. With 13 steps and 3/1 the twelfth entry is 1107.69 cents and the next jumps to about
    // 1901.96, so such a scale is good for checking whole periods, not single steps.
    juce::String equalScale (int steps, const juce::String& period = "2/1")
    {
        juce::String text = "! " + juce::String (steps) + "-tone equal\n" + juce::String (steps) + "-tone equal temperament\n "
                          + juce::String (steps) + "\n!\n";

        // Stops one short because the period is the last pitch: 19 steps give 18 lines of cents
        // and then the ratio. The five decimals also guarantee a point in each number, which marks
        // it as cents and not a ratio.
        for (int step = 1; step < steps; ++step)
            text << juce::String (1200.0 * step / steps, 5) << "\n";

        return text + period + "\n";
    }

    // An empty mapping text stands for no mapping, which leaves note 69 at 440 Hz. A failed
    // reading is reported with EXPECT, since ASSERT cannot be used in a function that returns a
    // value, and the caller then goes on with a default table.
    NoteFrequencies frequenciesOf (const juce::String& scl, const juce::String& kbm = {})
    {
        const auto tuning = readTuning ("test", scl, kbm);
        EXPECT_TRUE (tuning.contents.has_value()) << tuning.error;
        return tuning.contents ? tuning.contents->frequencies : NoteFrequencies {};
    }
}

TEST (Tuning, EqualScalesKeepTheirStepsAndPeriod)
{
    // Nineteen tones: 63.16 cents a key, the octave nineteen keys up; note 69 stays at 440 Hz.
    const auto nineteen = frequenciesOf (equalScale (19));
    // One step is 1200 / 19 = 63.158 cents, so the tolerance has room for the rounding in the
    // expected value and in the text.
    EXPECT_NEAR (cents (nineteen[61], nineteen[60]), 63.16, 0.005);
    EXPECT_NEAR (cents (nineteen[79], nineteen[60]), 1200.0, 0.5);
    EXPECT_NEAR (nineteen[69], 440.0, 1.0e-9);

    // A period of 3/1: thirteen keys up is a tritave, not an octave.
    const auto tritave = frequenciesOf (equalScale (13, "3/1"));
    EXPECT_NEAR (tritave[73] / tritave[60], 3.0, 1.0e-9);
    // Keys below the middle note must repeat the period downwards: 47 is thirteen keys under 60
    // and gets a third of its frequency.
    EXPECT_NEAR (tritave[47] / tritave[60], 1.0 / 3.0, 1.0e-9);

    // Twelve equal tones read as cents give exactly what the instrument plays untuned.
    const auto twelve = frequenciesOf (equalScale (12));

    // The tolerance grows with the frequency, so low and high notes are held to the same relative
    // accuracy. Steps of 100 cents lose nothing in the text's five decimals.
    for (int note = 0; note < 128; ++note)
        EXPECT_NEAR (twelve[(size_t) note], 440.0 * std::pow (2.0, (note - 69) / 12.0), 1.0e-9 * twelve[(size_t) note]) << note;
}

TEST (Tuning, AKeyboardMappingPlacesTheScaleAndLeavesKeysOut)
{
    // Reference note 69 at 432 Hz, middle note 60, every key mapped.
    const auto at432 = frequenciesOf (equalScale (12), "! 432\n0\n0\n127\n60\n69\n432.0\n12\n");
    // The mapping's lines are its size, first note, last note, middle note, reference note,
    // reference frequency and octave degree. A size of 0 means no list of entries: the keys simply
    // follow the scale.
    EXPECT_NEAR (at432[69], 432.0, 1.0e-9);
    EXPECT_NEAR (at432[57], 216.0, 1.0e-9);

    // A just major scale on the white keys: the black keys are "x", and the map's last
    // entries, left out of the file, do not sound either.
    const juce::String just = "Just major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
    // Twelve entries are announced but ten are given. Entry n belongs to the key n above middle
    // note 60 and names a scale degree, 0 being 1/1: key 64 is entry 4, degree 2, so 5/4, and key
    // 67 is entry 7, degree 4, so 3/2.
    const juce::String whiteKeys = "12\n0\n127\n60\n60\n261.6255653\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\n";
    const auto white = frequenciesOf (just, whiteKeys);
    EXPECT_NEAR (white[60], 261.6255653, 1.0e-6);
    EXPECT_NEAR (white[64] / white[60], 5.0 / 4.0, 1.0e-12);
    EXPECT_NEAR (white[67] / white[60], 3.0 / 2.0, 1.0e-12);
    // Key 72 starts the next round of the map: entry 0 again, raised by the octave degree 7, which
    // is 2/1.
    EXPECT_NEAR (white[72] / white[60], 2.0, 1.0e-12);
    // Below the middle note the map repeats as well, so 59 falls on entry 11. A silent key is
    // marked by a frequency of exactly 0, hence the exact comparison.
    EXPECT_EQ (white[59], 0.0) << "entry 11 is left out of the file";
    EXPECT_EQ (white[71], 0.0);
    EXPECT_EQ (white[61], 0.0);
    EXPECT_EQ (white[70], 0.0) << "entry 10 is left out of the file";
    EXPECT_NEAR (white[69] / white[60], 5.0 / 3.0, 1.0e-12);

    // Keys outside the first and last note do not sound.
    const auto narrow = frequenciesOf (equalScale (12), "0\n48\n72\n60\n69\n440\n12\n");
    // Both limits are inclusive: 48 and 72 still sound, their outer neighbours do not.
    EXPECT_EQ (narrow[47], 0.0);
    EXPECT_GT (narrow[48], 0.0);
    EXPECT_GT (narrow[72], 0.0);
    EXPECT_EQ (narrow[73], 0.0);
}

TEST (Tuning, RealFilesQuirksAreRead)
{
    // The expected cents leave out the implied 1/1, so their number equals the count in the file.
    // The description is given in UTF-8 whatever the encoding of the file's bytes.
    struct Case { const char* what; std::string bytes; std::vector<double> cents; const char* description; };

    // A point decides how a pitch is read: "100." is 100 cents, while "2" is the ratio 2/1, 1200
    // cents. 5/4 comes to 386.314 cents. What follows the number on its line is ignored.
    for (const auto& c : std::initializer_list<Case> {
             { "CRLF line ends", "! a.scl\r\n!\r\nFifths\r\n 2\r\n!\r\n 3/2\r\n 2/1\r\n", { 701.955, 1200.0 }, "Fifths" },
             { "Latin-1 text", "! caf\xe9.scl\nTonleiter f\xfcr Streicher\n1\n2/1\n", { 1200.0 }, "Tonleiter f\xc3\xbcr Streicher" },
             { "a byte-order mark", "\xef\xbb\xbf" "Marked\n1\n2/1\n", { 1200.0 }, "Marked" },
             { "text after the values, whole numbers, cents without decimals after the point",
               "Odd\n 3 notes\n100. first\n5/4 third\n2 octave\n", { 100.0, 386.314, 1200.0 }, "Odd" },
             { "comments between the pitches and blank lines at the end", "Commented\n2\n! the fifth\n3/2\n!\n2/1\n\n\n", { 701.955, 1200.0 }, "Commented" },
             { "an empty description", "!\n\n1\n1200.0\n", { 1200.0 }, "" },
             { "no pitches at all", "Unison\n0\n", {}, "Unison" },
             { "negative cents", "Down\n2\n-50.0\n1200.0\n", { -50.0, 1200.0 }, "Down" } })
    {
        SCOPED_TRACE (c.what);
        // The bytes take the same two steps as a file: first into text, whatever their encoding,
        // then into a scale.
        const auto text = tuningFileText (c.bytes.data(), c.bytes.size());
        ASSERT_TRUE (text.has_value());
        const auto scale = readScale (*text);
        ASSERT_TRUE (scale.contents.has_value()) << scale.error;
        EXPECT_EQ (scale.contents->description, juce::String::fromUTF8 (c.description));
        // Must stop here on a mismatch, since the loop below indexes both lists by the expected
        // size.
        ASSERT_EQ (scale.contents->cents.size(), c.cents.size());

        for (size_t i = 0; i < c.cents.size(); ++i)
            EXPECT_NEAR (scale.contents->cents[i], c.cents[i], 1.0e-3);
    }

    // A scale of no pitches plays every key at the reference pitch.
    const auto unison = frequenciesOf ("Unison\n0\n");
    EXPECT_EQ (unison[20], 440.0);
    EXPECT_EQ (unison[100], 440.0);

    // One byte over the limit is refused before there is any text to parse.
    const std::string huge (maxTuningFileBytes + 1, ' ');
    EXPECT_FALSE (tuningFileText (huge.data(), huge.size()).has_value());
}

TEST (Tuning, MalformedFilesAreRefusedNamingTheLine)
{
    struct Case { const char* scl; const char* kbm; const char* error; };

    for (const auto& c : std::initializer_list<Case> {
             { "", "", "scale, line 1: the scale has no description" },
             { "Only a description\n", "", "scale, line 2: the number of pitches is missing" },
             { "Bad count\nmany\n1/1\n", "", "scale, line 2: 'many' is no number of pitches" },
             { "Too many\n5000\n", "", "scale, line 2: '5000' is no number of pitches from 0 to 4096" },
             { "Short\n3\n3/2\n2/1\n", "", "scale, line 5: the scale ends after 2 of its 3 pitches" },
             { "Negative\n1\n-3/2\n", "", "scale, line 3: the ratio -3/2 is not above zero" },
             { "Zero\n2\n0/1\n2/1\n", "", "scale, line 3: the ratio 0/1 is not above zero" },
             { "Division by zero\n1\n3/0\n", "", "scale, line 3: the ratio 3/0 is not above zero" },
             { "Words\n1\nfifth\n", "", "scale, line 3: 'fifth' is neither cents nor a ratio" },
             { "Far\n1\n1e9.0\n", "", "scale, line 3: '1e9.0' is no number of cents" },
             { "Too far\n1\n250000.0\n", "", "scale, line 3: '250000.0' cents is out of range" },
             { "Fine\n1\n2/1\n", "12\n0\n127\n60\n", "keyboard mapping, line 5: the reference note is missing" },
             { "Fine\n1\n2/1\n", "12\n0\n200\n60\n69\n440\n12\n", "keyboard mapping, line 3: the last note '200' is not a whole number from 0 to 127" },
             { "Fine\n1\n2/1\n", "0\n80\n40\n60\n69\n440\n12\n", "keyboard mapping, line 2: the first note is above the last" },
             { "Fine\n1\n2/1\n", "0\n0\n127\n60\n69\n0\n12\n", "keyboard mapping, line 6: the reference frequency '0' is not a number of hertz" },
             { "Fine\n1\n2/1\n", "0\n0\n127\n60\n69\n440\n", "keyboard mapping, line 7: the octave degree is missing" },
             { "Fine\n1\n2/1\n", "2\n0\n127\n60\n69\n440\n1\n0\ny\n", "keyboard mapping, line 9: the map entry 'y' is neither a scale degree nor x" },
             { "Fine\n1\n2/1\n", "-1\n0\n127\n60\n69\n440\n1\n", "keyboard mapping, line 1: the map size '-1' is not a whole number" } })
    {
        const auto tuning = readTuning ("bad", c.scl, c.kbm);
        EXPECT_FALSE (tuning.contents.has_value()) << c.error;
        // Only the beginning is compared, so a message may go on after the expected words.
        EXPECT_TRUE (tuning.error.startsWith (c.error)) << tuning.error << "\n  expected: " << c.error;
    }
}

//==============================================================================
// The tuning as a listener hears it: each note's pitch, measured on the sound.
namespace
{
    std::unique_ptr<KorvaneAudioProcessor> sineProcessor()
    {
        auto processor = test::makeSineProcessor (48000.0, 256);
        // Runs a tenth of a second with no notes, so that whatever moves after setup has settled
        // before the first measurement.
        test::render (*processor, 4800, 256);
        return processor;
    }

    // The pitch of a key held alone, from zero crossings; 0 when it does not sound.
    double pitchOf (KorvaneAudioProcessor& processor, int key)
    {
        // The key is held for 23000 of the 24000 samples. Measuring starts at sample 4800, leaving
        // out the onset, and is over before the note off, so neither attack nor release disturbs
        // the count.
        const auto played = test::render (processor, 24000, 256, { { 0, juce::MidiMessage::noteOn (1, key, 0.8f) }, { 23000, juce::MidiMessage::noteOff (1, key) } }).audio;
        // Lets the release die away unheard; otherwise the end of this note would mix into the
        // next key's measurement.
        test::render (processor, 4800, 256);
        // Zero crossings in near silence would give a meaningless frequency, so a level at or
        // below 0.001 counts as no sound. The result is then exactly 0, which callers compare
        // against directly.
        return test::rms (played, 0, 4800, 14400) > 1.0e-3 ? test::zeroCrossingFrequency (played, 4800, 14400, 48000.0) : 0.0;
    }

    // A failed ASSERT leaves only this function, not the test: the caller goes on with the tuning
    // the processor had before.
    void tune (KorvaneAudioProcessor& processor, const juce::String& scl, const juce::String& kbm = {})
    {
        auto reading = readTuning ("test", scl, kbm);
        ASSERT_TRUE (reading.contents.has_value()) << reading.error;
        processor.setTuning (std::move (reading.contents));
    }
}

TEST (TuningPlay, NotesSoundAtTheTuningsPitches)
{
    auto processor = sineProcessor();
    tune (*processor, equalScale (19));
    // The three keys are played one after another in this order. Keys 61 and 79 are judged by
    // their distance from 60, so the absolute pitch does not matter here.
    const auto c = pitchOf (*processor, 60), next = pitchOf (*processor, 61), octave = pitchOf (*processor, 79);
    std::cout << "19 tones: 60 -> 61 " << cents (next, c) << " cents, 60 -> 79 " << cents (octave, c) << " cents\n";
    EXPECT_NEAR (cents (next, c), 63.16, 0.5);
    EXPECT_NEAR (cents (octave, c), 1200.0, 0.5);

    tune (*processor, equalScale (12), "0\n0\n127\n60\n69\n432.0\n12\n");
    // Here the absolute pitch counts: the sounding note is held against the mapping's own 432 Hz.
    EXPECT_NEAR (cents (pitchOf (*processor, 69), 432.0), 0.0, 0.5);

    tune (*processor, equalScale (13, "3/1"));
    // The two keys may be played in either order, as C++ does not fix the order of arguments. That
    // does no harm, because pitchOf renders past the release before it returns. A ratio of 3 is
    // about 1901.96 cents.
    EXPECT_NEAR (cents (pitchOf (*processor, 73), pitchOf (*processor, 60)), 1200.0 * std::log2 (3.0), 0.5);

    // A key the mapping leaves out does not sound; without a tuning, twelve equal tones again.
    tune (*processor, equalScale (12), "12\n0\n127\n60\n69\n440.0\n12\n0\nx\n2\n");
    // The map's entry 1 is "x" and entry 2 a degree, so the silent key has a sounding neighbour; a
    // processor that had gone silent altogether would fail the second check.
    EXPECT_EQ (pitchOf (*processor, 61), 0.0);
    EXPECT_GT (pitchOf (*processor, 62), 0.0);
    // An empty optional removes the tuning.
    processor->setTuning ({});
    EXPECT_NEAR (cents (pitchOf (*processor, 69), 440.0), 0.0, 0.5);
}

TEST (TuningPlay, TheStateKeepsTheFilesAndAPresetKeepsTheTuning)
{
    auto processor = sineProcessor();
    tune (*processor, equalScale (19), "0\n0\n127\n60\n69\n432.0\n19\n");
    const auto saved = test::stateOf (*processor);

    // Another instance, on another machine: the files' texts come with the state.
    auto other = sineProcessor();
    test::restoreState (*other, saved);
    ASSERT_TRUE (other->getTuning().has_value());
    // The text must come back character for character, not merely as equal frequencies, so that
    // the file can be recovered from the state.
    EXPECT_EQ (other->getTuning()->scaleText, equalScale (19));
    // The scale text alone would put this key at 440 Hz; 432 shows that the mapping travelled too.
    EXPECT_NEAR (cents (pitchOf (*other, 69), 432.0), 0.0, 0.5);

    // A preset without a tuning keeps the one there is.
    ASSERT_TRUE (other->loadFactoryPreset (2));
    EXPECT_TRUE (other->getTuning().has_value());

    // A document from before tunings plays in twelve equal tones.
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    // Makes the older document from a new one by taking out its TUNING element and leaving the
    // rest as saved.
    xml->deleteAllChildElementsWithTagName ("TUNING");
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (*xml, old);
    // This instance still has its tuning, so the restore has to clear it. A state without a tuning
    // removes the current one, while a preset without one leaves it alone.
    test::restoreState (*other, old);
    EXPECT_FALSE (other->getTuning().has_value());
    EXPECT_NEAR (cents (pitchOf (*other, 69), 440.0), 0.0, 0.5);
}

TEST (TuningPlay, FactoryPresetsCarryTheirTunings)
{
    auto processor = sineProcessor();
    const auto bank = getFactoryPresets();
    // Counts the presets actually checked. Without it, renaming either preset would let the loop
    // skip it and the test pass with nothing tested.
    int tuned = 0;

    for (const auto& entry : bank)
    {
        if (entry.getPath() != "Keys/Pure Thirds" && entry.getPath() != "FX/Tritave Bells")
            continue;

        // Both presets load into the same processor, so the second must replace the first one's
        // tuning for its ratio to hold.
        ASSERT_TRUE (processor->loadFactoryPreset (entry.program)) << entry.getPath();
        const auto tuning = processor->getTuning();
        ASSERT_TRUE (tuning.has_value()) << entry.getPath();
        ++tuned;

        // Just thirds over C; a tritave thirteen keys up.
        if (entry.getPath() == "Keys/Pure Thirds")
            EXPECT_NEAR (tuning->frequencies[64] / tuning->frequencies[60], 5.0 / 4.0, 1.0e-9);
        else
            EXPECT_NEAR (tuning->frequencies[82] / tuning->frequencies[69], 3.0, 1.0e-9);
    }

    EXPECT_EQ (tuned, 2);
}

// The check a saved document passes before the framework's XML reader sees it.
#include "state/StateText.h"
#include "RenderHelpers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace
{
    // Checks the gate in front of the XML reader from both sides: what it must let through and
    // what it must refuse. Small helpers build documents by repetition and measure parsed trees,
    // so the scanner's element count and depth can be compared with the framework reader's own.
    // One set of hostile documents serves twice, short for the scanner alone and long for a whole
    // restore. The last test saves randomly filled processors and expects their states to pass the
    // scanner and come back unchanged.
    constexpr int depthLimit = 64;

    // Zero times gives an empty string; a negative count would turn into a huge reserve through
    // the cast.
    std::string repeated (std::string_view piece, int times)
    {
        std::string text;
        text.reserve (piece.size() * (size_t) times);

        for (int i = 0; i < times; ++i)
            text += piece;

        return text;
    }

    // An element without children has depth 1, so the root itself counts as a level: a root around
    // 63 nested elements gives 64. The recursion takes one stack frame per level, which is fine
    // here because it runs on documents the scanner has already held to depthLimit.
    int depthOf (const juce::XmlElement& element)
    {
        int deepest = 0;

        for (auto* child : element.getChildIterator())
            deepest = std::max (deepest, depthOf (*child));

        return deepest + 1;
    }

    int countElements (const juce::XmlElement& element)
    {
        // The framework keeps text as nodes of its own kind; these add nothing, so that the sum
        // counts tags alone, as the scanner does.
        int count = element.isTextElement() ? 0 : 1;

        for (auto* child : element.getChildIterator())
            count += countElements (*child);

        return count;
    }

    // The states these documents stand for, each of which crashed, hung or deceived a
    // simpler check when the framework's reader was given it.
    struct HostileDocument
    {
        const char* fault;
        std::string text;
    };

    // The count sets how often the harmful piece is repeated. The self-referring entity and the
    // processing instruction ignore it, being harmful at any size.
    std::vector<HostileDocument> hostileDocuments (int times)
    {
        const auto nest = repeated ("<a>", times);

        // The overlong pair C0 BC carries the bits of 3C, which a lenient decoder turns into '<',
        // so a check on raw bytes would miss the tag. Its literal is split before "a>" because a
        // hex escape takes every hex digit that follows, and the 'a' would join the BC.
        return {
            { "closing marks inside an attribute value", "<PARAMETERS x=\"" + repeated ("/>", times) + "\">" + nest },
            { "an entity running on past closing tags", "<PARAMETERS>&" + repeated ("</x>", times) + ";" + nest },
            { "an entity in a value running past its quote", "<PARAMETERS>" + repeated ("<a x=\"&\"/>;\">", times) },
            { "an unquoted attribute", "<PARAMETERS>" + repeated ("<a x=1 y=\"<b>\"/>", times) },
            { "a comment inside a tag", "<PARAMETERS>" + repeated ("<a <!--/>-->>", times) },
            { "'<' written as an overlong pair", "<PARAMETERS>" + repeated ("\xc0\xbc" "a>", times) },
            { "a DOCTYPE entity that refers to itself", "<!DOCTYPE PARAMETERS [<!ENTITY e \"&e;\">]><PARAMETERS>&e;</PARAMETERS>" },
            { "a DOCTYPE entity that holds the nesting", "<!DOCTYPE PARAMETERS [<!ENTITY e \"" + nest + "\">]><PARAMETERS>&e;</PARAMETERS>" },
            { "a processing instruction before text in an element", "<PARAMETERS><?p?>x</PARAMETERS>" },
        };
    }
}

TEST (StateText, StrictUtf8)
{
    // The bytes are a std::string and not a plain pointer, so that a case can hold a NUL.
    struct Case { const char* name; std::string bytes; bool valid; };

    // The refused values sit right beside allowed ones: F4 8F BF BF is U+10FFFF and F4 90 80 80 is
    // U+110000, one past the end. ED A0 80 would be U+D800, the first surrogate. The NUL case
    // gives its length of 3, since without it the string would end after "a" and be valid.
    const Case cases[] {
        { "ASCII", "PARAMETERS", true },
        { "two, three and four bytes", "\xc3\xa9 \xe4\xb8\xad \xf0\x9d\x84\x9e", true },
        { "the last code point", "\xf4\x8f\xbf\xbf", true },
        { "U+FFFF", "\xef\xbf\xbf", true },
        { "overlong '<' (C0 BC)", "\xc0\xbc", false },
        { "overlong C1 AD", "\xc1\xad", false },
        { "overlong three bytes", "\xe0\x80\xaf", false },
        { "overlong four bytes", "\xf0\x80\x80\xaf", false },
        { "a surrogate", "\xed\xa0\x80", false },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false },
        { "lead byte F5", "\xf5\x80\x80\x80", false },
        { "lead byte FF", "\xff", false },
        { "a lone continuation byte", "a\x80", false },
        { "cut short at the end", "a\xe4\xb8", false },
        { "a bad continuation", "\xe4\x41\x80", false },
        { "NUL", std::string ("a\0b", 3), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isStrictUtf8 (c.bytes), c.valid) << c.name;
}

TEST (StateText, ScanAgreesWithTheFrameworkReaderOnEverythingItAccepts)
{
    // The last document puts 63 elements inside the root, exactly 64 levels, so the limit itself
    // must still pass. The others hold what a strict scanner might wrongly refuse: both kinds of
    // quotes, CRLF, named and numeric references, a double hyphen and a tag inside a comment, and
    // a space in a closing tag.
    const std::string accepted[] {
        "<PARAMETERS/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PARAMETERS a=\"1\"\r\n    b='x \"&amp;&lt;&gt;&quot;&apos;&#10;&#x1F3B9;\xc3\xa9'>\r\n  <PARAM id=\"cutoff\" value=\"650.0\"/>\r\n</PARAMETERS>\r\n",
        "<!-- before --><PARAMETERS><!-- a -- comment <b> --><A><B/><B></B ></A></PARAMETERS><!-- after -->  ",
        "<PARAMETERS>" + repeated ("<a>", depthLimit - 1) + repeated ("</a>", depthLimit - 1) + "</PARAMETERS>",
    };

    for (const auto& text : accepted)
    {
        const auto shape = scanStateXml (text, depthLimit);
        ASSERT_TRUE (shape.accepted) << text;

        const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
        ASSERT_NE (xml, nullptr) << text;
        // Being accepted is not enough: the scanner must have seen the same structure. For the
        // document with A and B both sides give 4 elements and depth 3, although its comment
        // contains something like a tag.
        EXPECT_EQ (countElements (*xml), shape.elements) << text;
        EXPECT_EQ (depthOf (*xml), shape.maximumDepth) << text;
    }
}

TEST (StateText, RefusesWhatTheReaderWouldMisread)
{
    struct Case { const char* name; std::string text; };

    // The first case has 64 elements inside the root, 65 levels, one more than the deepest
    // document accepted above. The NUL case counts 14 bytes: 13 for the tag and one for the NUL.
    std::vector<Case> cases {
        { "deeper than the limit", "<PARAMETERS>" + repeated ("<a>", depthLimit) + repeated ("</a>", depthLimit) + "</PARAMETERS>" },
        { "unclosed root", "<PARAMETERS>" },
        { "mismatched closing tag", "<PARAMETERS></PARAM>" },
        { "text content", "<PARAMETERS>x</PARAMETERS>" },
        { "CDATA", "<PARAMETERS><![CDATA[<a>]]></PARAMETERS>" },
        { "an unknown entity", "<PARAMETERS a=\"&e;\"/>" },
        { "an unterminated reference", "<PARAMETERS a=\"&amp\"/>" },
        { "a reference to NUL", "<PARAMETERS a=\"&#0;\"/>" },
        { "a reference to a surrogate", "<PARAMETERS a=\"&#xD800;\"/>" },
        { "a reference beyond Unicode", "<PARAMETERS a=\"&#x110000;\"/>" },
        { "'<' in a value", "<PARAMETERS a=\"<\"/>" },
        { "attributes without space between", "<PARAMETERS a=\"1\"b=\"2\"/>" },
        { "a gap before the name", "< PARAMETERS/>" },
        { "unterminated comment", "<PARAMETERS><!-- /></PARAMETERS>" },
        { "a second root", "<PARAMETERS/><PARAMETERS/>" },
        { "trailing text", "<PARAMETERS/>x" },
        { "a byte-order mark", "\xef\xbb\xbf<PARAMETERS/>" },
        { "NUL inside", std::string ("<PARAMETERS/>\0", 14) },
        { "empty", "" },
    };

    // With three repetitions the nesting stays far below depthLimit, so these must be refused for
    // their syntax and not for their depth.
    for (auto& document : hostileDocuments (3))
        cases.push_back ({ document.fault, document.text });

    for (const auto& c : cases)
        EXPECT_FALSE (scanStateXml (c.text, depthLimit).accepted) << c.name;
}

// Each of these crashed (stack overflow) or hung the framework's reader inside
// setStateInformation; now they are refused like any foreign state, quickly.
TEST (SavedState, HostileDocumentsNoLongerCrashOrHangTheRestore)
{
    // A note and a lock are set first so that the state differs from a fresh one; a restore that
    // reset the processor would then show up as a change.
    KorvaneAudioProcessor processor;
    processor.setStepNote (5, 61, true);
    processor.setStepLock (5, Slot::cutoff, 321.0f);
    const auto before = test::stateOf (processor);

    // The same processor takes every document in turn, so each refusal must leave it fit for the
    // next. A stack overflow would end the whole test run and not just fail one expectation.
    for (const auto& document : hostileDocuments (200000))
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        test::restoreState (processor, test::wrapState (document.text));
        EXPECT_EQ (test::stateOf (processor), before) << document.fault;
        // The time includes taking the state again for the comparison above. The five seconds are
        // a wide margin meant to catch a hang, not to measure speed.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0) << document.fault;
    }
}

// Nothing the product saves may be refused: sample paths with every kind of character,
// full chords, locks at the ends of their ranges, extreme parameter values.
TEST (StateText, StatesTheProductWritesAreAccepted)
{
    test::TempFolder temp;
    // The fixed seed gives the same notes, locks and values on each run, so a failure can be
    // repeated.
    juce::Random random (5);

    for (const auto* name : { "plain.wav", "quotes \"'&<>; and tab\t.wav", "line\nbreak\x01\x1f.wav", "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9d\x84\x9e.wav" })
    {
        KorvaneAudioProcessor processor;
        const auto file = test::writeAudioFile (temp.folder.getChildFile (juce::String::fromUTF8 (name)), test::sineLoop (1, 64, 0.2f), 44100.0);
        ASSERT_TRUE (processor.loadSample (file)) << name;

        for (int step = 0; step < numSteps; ++step)
        {
            // Draws may repeat a note within a step, so a chord can end up with fewer than
            // maxStepNotes different notes.
            for (int n = 0; n < maxStepNotes; ++n)
                processor.setStepNote (step, random.nextInt (128), true);

            processor.setStepActive (step, random.nextBool());

            // The slot number also serves as the parameter's index, so this needs the lockable
            // parameters to come first in the processor's list, in slot order. Half of the locks
            // land exactly on an end of the range, since nextInt (2) gives 0 or 1; convertFrom0to1
            // turns that into the parameter's own units, which setStepLock takes.
            for (int slot = 0; slot < numLockSlots; ++slot)
                if (random.nextBool())
                    processor.setStepLock (step, slot, dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[slot])
                                                           ->convertFrom0to1 (random.nextBool() ? (float) random.nextInt (2) : random.nextFloat()));
        }

        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (random.nextFloat());

        const auto state = test::stateOf (processor);
        // The framework's binary form puts 8 bytes, a marker and a length, before the XML and a
        // NUL after it. Cutting 9 bytes in all leaves the bare text: a 22-byte block holds 13
        // characters. The NUL must go, because the scanner refuses one. The view points into the
        // state, which has to outlive it.
        const std::string_view text (static_cast<const char*> (state.getData()) + 8, state.getSize() - 9);
        EXPECT_TRUE (isStrictUtf8 (text)) << name;
        EXPECT_TRUE (scanStateXml (text, depthLimit).accepted) << name;

        KorvaneAudioProcessor copy;
        test::restoreState (copy, state);
        EXPECT_EQ (copy.getSampleDisplayName(), processor.getSampleDisplayName()) << name;
        // Saving the copy must give the same bytes again, which catches a value that is accepted
        // but altered on its way through the text.
        EXPECT_EQ (test::stateOf (copy), state) << name;
    }
}

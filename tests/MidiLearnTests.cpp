// MIDI learn's mappings: the controller arithmetic they run on, how a saved state keeps
// them, refuses what it may not hold, and keeps them across a preset load, and the default
// mappings file a new instance starts from.
#include "engine/MidiLearn.h"
#include "processor/PluginProcessor.h"
#include "state/MidiMapDocument.h"
#include "RenderHelpers.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tarnwick;

TEST (MidiLearn, RelativeEncodersStepBothWays)
{
    struct Case { int value, steps; };

    for (const auto& c : std::initializer_list<Case> {
             { 0, 0 }, { 64, 0 }, { 1, 1 }, { 5, 5 }, { 63, 63 },
             { 127, -1 }, { 120, -8 }, { 96, -32 },     // two's complement
             { 65, -1 }, { 72, -8 }, { 95, -31 },       // sign-magnitude
             { 128 + 3, 3 } })                          // only the data bits count
        EXPECT_EQ (relativeSteps (c.value), c.steps) << c.value;
}

TEST (MidiLearn, PickupWaitsUntilTheControllerReachesTheValue)
{
    struct Case { float previous, now, current; bool reached; };

    for (const auto& c : std::initializer_list<Case> {
             { -1.0f, 0.2f, 0.6f, false },              // first message, elsewhere
             { -1.0f, 0.6f, 0.6f, true },               // first message, on the value
             { -1.0f, 0.6f + 0.3f / 127.0f, 0.6f, true },
             { 0.2f, 0.5f, 0.6f, false },               // moving towards it
             { 0.5f, 0.7f, 0.6f, true },                // crossing upwards
             { 0.9f, 0.4f, 0.6f, true },                // crossing downwards
             { 0.9f, 0.7f, 0.6f, false } })
        EXPECT_EQ (pickupReached (c.previous, c.now, c.current), c.reached) << c.previous << " -> " << c.now << " at " << c.current;
}

TEST (MidiLearn, OnlyUsableMappingsAreKept)
{
    const auto known = [] (const juce::String& id) { return id == "cutoff" || id == "resonance"; };
    const std::vector<MidiMapping> asked {
        { 74, 0, "cutoff" },
        { 74, 0, "resonance" },                          // the controller is taken on every channel
        { 74, 2, "resonance", MidiMapMode::relative, false },
        { 120, 0, "cutoff" }, { -1, 0, "cutoff" },       // channel mode messages and nonsense
        { 10, 17, "cutoff" }, { 11, 0, "noSuchKnob" }, { 12, 0, "" },
    };

    const auto usable = usableMidiMappings (asked, known);
    ASSERT_EQ (usable.size(), 2u);
    EXPECT_EQ (usable[0], asked[0]);
    EXPECT_EQ (usable[1], asked[2]);

    std::vector<MidiMapping> many;

    for (int i = 0; i < 2000; ++i)
        many.push_back ({ i % numLearnableControllers, i / numLearnableControllers, "cutoff" });

    EXPECT_EQ ((int) usableMidiMappings (many, known).size(), maxMidiMappings);
    EXPECT_EQ (midiMapModeFromText ("relative"), MidiMapMode::relative);
    EXPECT_FALSE (midiMapModeFromText ("Relative").has_value());
}

TEST (MidiLearn, MappingsSurviveASaveAndAPresetLoadAndBadOnesAreDropped)
{
    KorvaneAudioProcessor source;
    const std::vector<MidiMapping> mappings { { 74, 0, "cutoff" }, { 1, 3, "resonance", MidiMapMode::relative, false },
                                              { 20, 16, "mod1Amount", MidiMapMode::absolute, false } };
    source.setMidiMappings (mappings);

    const auto state = test::stateOf (source);
    const auto text = juce::String::fromUTF8 ((const char*) state.getData() + 8);
    EXPECT_TRUE (text.contains ("<MAP controller=\"74\" channel=\"0\" parameter=\"cutoff\" mode=\"absolute\" pickup=\"1\"/>")) << text;

    KorvaneAudioProcessor copy;
    test::restoreState (copy, state);
    EXPECT_EQ (copy.getMidiMappings(), mappings);
    EXPECT_EQ (test::stateOf (copy), state) << "written once, not again beside the restored element";

    // A preset is a sound: loading one keeps the player's mappings.
    ASSERT_TRUE (copy.loadFactoryPreset (3));
    EXPECT_EQ (copy.getMidiMappings(), mappings);

    // A document from before has none.
    test::restoreState (copy, test::wrapState ("<PARAMETERS korvaneStateVersion=\"12\"/>"));
    EXPECT_TRUE (copy.getMidiMappings().empty());

    // Unknown parameters, controllers out of range, a mode this build does not know and
    // thousands of entries: the usable ones, at most the most a state holds. (A document of
    // more than 4 096 elements is refused whole before any of this.)
    juce::String hostile ("<PARAMETERS korvaneStateVersion=\"12\"><MIDIMAP>"
                          "<MAP controller=\"7\" parameter=\"noSuchKnob\"/><MAP controller=\"130\" parameter=\"cutoff\"/>"
                          "<MAP controller=\"8\" channel=\"99\" parameter=\"cutoff\"/><MAP controller=\"9\" parameter=\"cutoff\" mode=\"wobbly\"/>"
                          "<MAP controller=\"21\" parameter=\"drive\" pickup=\"x\"/><OTHER controller=\"22\" parameter=\"drive\"/>");

    for (int i = 0; i < 3000; ++i)
        hostile << "<MAP controller=\"" << (i % 100) << "\" channel=\"" << (i / 100) % 17 << "\" parameter=\"sub\"/>";

    hostile << "</MIDIMAP></PARAMETERS>";
    test::restoreState (copy, test::wrapState (hostile));
    const auto restored = copy.getMidiMappings();
    ASSERT_EQ ((int) restored.size(), maxMidiMappings);
    EXPECT_EQ (restored[0], (MidiMapping { 21, 0, "drive", MidiMapMode::absolute, true }));
    EXPECT_TRUE (std::all_of (restored.begin() + 1, restored.end(), [] (const MidiMapping& m) { return m.parameter == "sub"; }));
}

//==============================================================================
namespace
{
    juce::MidiMessage cc (int channel, int number, int value)    { return juce::MidiMessage::controllerEvent (channel, number, value); }

    float normalised (KorvaneAudioProcessor& processor, const char* id)
    {
        auto* parameter = processor.parameters.getParameter (id);
        return parameter->convertTo0to1 (processor.parameters.getRawParameterValue (id)->load());
    }

    // The spectral centroid of the last 4 096 frames of the left channel, in Hz.
    double centroid (const juce::AudioBuffer<float>& audio, double rate)
    {
        constexpr int order = 12, size = 1 << order;
        juce::dsp::FFT fft (order);
        std::vector<float> data (2 * size, 0.0f);
        const auto* x = audio.getReadPointer (0, audio.getNumSamples() - size);

        for (int i = 0; i < size; ++i)
            data[(size_t) i] = x[i] * (0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) (size - 1)));

        fft.performFrequencyOnlyForwardTransform (data.data());
        double weighted = 0.0, total = 0.0;

        for (int bin = 1; bin < size / 2; ++bin)
        {
            weighted += data[(size_t) bin] * bin * rate / size;
            total += data[(size_t) bin];
        }

        return total > 0.0 ? weighted / total : 0.0;
    }

    struct GestureCounter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override  { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override  { ++begins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override    { ++ends; }
        int changes = 0, begins = 0, ends = 0;
    };
}

// A controller mapped to the cutoff moves the sound's brightness as the knob does: the same
// centroid at each of five positions, reached by the controller or by the knob.
TEST (MidiLearn, AMappedControllerMovesTheCutoffAsTheKnobDoes)
{
    constexpr double rate = 48000.0;
    const auto brightness = [&] (bool byController)
    {
        auto processor = test::makeProcessor (rate, 256);
        processor->clearSequence();
        test::setParameter (*processor, "reverbMix", 0.0f);
        test::setParameter (*processor, "delaySend", 0.0f);
        test::setParameter (*processor, "chorusSend", 0.0f);
        test::setParameter (*processor, "filterEnvAmount", 0.0f);
        test::setParameter (*processor, "sustain", 1.0f);
        processor->setMidiMappings ({ { 74, 0, "cutoff", MidiMapMode::absolute, false } });
        test::render (*processor, 4800, 256, { { 0, juce::MidiMessage::noteOn (1, 45, (juce::uint8) 100) } });
        std::vector<double> found;

        for (const auto position : { 0, 32, 64, 96, 127 })
        {
            if (byController)
            {
                test::render (*processor, 256, 256, { { 0, cc (1, 74, position) } });
            }
            else
            {
                auto* cutoff = processor->parameters.getParameter ("cutoff");
                cutoff->setValueNotifyingHost ((float) position / 127.0f);
            }

            found.push_back (centroid (test::render (*processor, 12000, 256).audio, rate));
        }

        return found;
    };

    const auto controller = brightness (true), knob = brightness (false);

    for (size_t i = 0; i < controller.size(); ++i)
        EXPECT_NEAR (controller[i], knob[i], knob[i] * 0.01) << "position " << i;

    EXPECT_GT (controller.back(), 2.0 * controller.front()) << "the sweep is heard";
}

TEST (MidiLearn, PickupFourteenBitsRelativeStepsAndChannels)
{
    auto processor = test::makeProcessor();
    processor->setMidiMappings ({ { 74, 0, "cutoff" },                                           // pickup on
                                  { 1, 2, "resonance", MidiMapMode::absolute, false },            // channel 2, 14 bits
                                  { 20, 0, "osc1Wave", MidiMapMode::relative, false } });
    test::setParameter (*processor, "cutoff", processor->parameters.getParameter ("cutoff")->convertFrom0to1 (0.5f));

    const auto send = [&] (std::initializer_list<juce::MidiMessage> messages)
    {
        std::vector<test::TimedMidi> events;

        for (const auto& m : messages)
            events.push_back ({ 0, m });

        test::render (*processor, 64, 64, events);
    };

    // The controller sits below the knob: nothing moves until it passes it.
    send ({ cc (1, 74, 10) });
    send ({ cc (1, 74, 40) });
    EXPECT_NEAR (normalised (*processor, "cutoff"), 0.5f, 1.0e-4f);
    send ({ cc (1, 74, 70) });
    EXPECT_NEAR (normalised (*processor, "cutoff"), 70.0f / 127.0f, 2.0e-3f);
    send ({ cc (1, 74, 20) });
    EXPECT_NEAR (normalised (*processor, "cutoff"), 20.0f / 127.0f, 2.0e-3f) << "once picked up, it follows";

    // Another channel is not heard; the coarse byte alone, then the pair as 14 bits.
    send ({ cc (3, 1, 127) });
    EXPECT_NEAR (normalised (*processor, "resonance"), 0.28f, 0.02f) << "unchanged";
    send ({ cc (2, 1, 64) });
    EXPECT_NEAR (normalised (*processor, "resonance"), 64.0f / 127.0f, 1.0e-3f);
    send ({ cc (2, 1, 64), cc (2, 33, 100) });
    EXPECT_NEAR (normalised (*processor, "resonance"), (64.0f * 128.0f + 100.0f) / 16383.0f, 1.0e-4f);

    // An encoder steps through the waves one at a time, both codings.
    const auto wave = [&] { return processor->parameters.getRawParameterValue ("osc1Wave")->load(); };
    const auto start = wave();
    send ({ cc (5, 20, 1) });
    EXPECT_EQ (wave(), start + 1.0f);
    send ({ cc (5, 20, 127) });
    send ({ cc (5, 20, 65) });
    EXPECT_EQ (wave(), std::max (0.0f, start - 1.0f));

    // The host hears the moves as gestures, on the message thread: one while the controller
    // moves, ended a quarter of a second after it stopped.
    processor->tellHostOfMidiMovesNow();
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    processor->tellHostOfMidiMovesNow();
    GestureCounter counter;
    processor->addListener (&counter);
    send ({ cc (1, 74, 90) });
    processor->tellHostOfMidiMovesNow();
    send ({ cc (1, 74, 95) });
    processor->tellHostOfMidiMovesNow();
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 0);
    EXPECT_NEAR (processor->parameters.getParameter ("cutoff")->getValue(), 95.0f / 127.0f, 2.0e-3f);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    processor->tellHostOfMidiMovesNow();
    EXPECT_EQ (counter.ends, 1);
    processor->removeListener (&counter);

    // The controller learn listens for is the latest one heard.
    send ({ cc (9, 17, 3) });
    EXPECT_EQ (processor->learnHeard.load(), (9 << 8) | 17);

    // A 14-bit pair is learned by its coarse controller; a fine number alone is learned as itself.
    send ({ cc (9, 7, 3), cc (9, 39, 100) });
    EXPECT_EQ (processor->learnHeard.load(), (9 << 8) | 7);
    send ({ cc (9, 40, 5) });
    EXPECT_EQ (processor->learnHeard.load(), (9 << 8) | 40);
}

//==============================================================================
// The default file: written by Save as default, read by every new instance, replaced by a
// restored state's mappings (or their absence).
TEST (MidiLearnDefaults, TheDefaultFileSeedsANewInstanceAndARestoreReplacesIt)
{
    const test::TempFolder folder;
    const test::UserConfigHome home (folder.folder);
    const std::vector<MidiMapping> mappings { { 74, 1, "cutoff" }, { 16, 0, "resonance", MidiMapMode::relative, false } };

    KorvaneAudioProcessor first;
    EXPECT_TRUE (first.getMidiMappings().empty()) << "no file yet";
    first.setMidiMappings (mappings);
    ASSERT_TRUE (first.saveMidiMappingsAsDefault().wasOk());
    EXPECT_TRUE ((folder / "Tarnwick").getChildFile ("MidiMappings.xml").existsAsFile());

    KorvaneAudioProcessor second;
    EXPECT_EQ (second.getMidiMappings(), mappings);

    // A state from before mappings existed has none, and a state with its own brings those.
    test::restoreState (second, test::wrapState ("<PARAMETERS korvaneStateVersion=\"12\"/>"));
    EXPECT_TRUE (second.getMidiMappings().empty());

    first.setMidiMappings ({ { 1, 0, "drive" } });
    test::restoreState (second, test::stateOf (first));
    EXPECT_EQ (second.getMidiMappings(), (std::vector<MidiMapping> { { 1, 0, "drive" } }));

    // Saving no mappings is a default too: new instances start with none.
    first.setMidiMappings ({});
    ASSERT_TRUE (first.saveMidiMappingsAsDefault().wasOk());
    EXPECT_TRUE (KorvaneAudioProcessor().getMidiMappings().empty());
}

TEST (MidiLearnDefaults, ABadDefaultFileGivesNoMappings)
{
    const test::TempFolder folder;
    const test::UserConfigHome home (folder.folder);
    const auto file = defaultMidiMapFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());

    const juce::String good ("<MAP controller=\"74\" channel=\"1\" parameter=\"cutoff\" mode=\"absolute\" pickup=\"1\"/>");
    juce::String oversized ("<MIDIMAP>");

    while (oversized.length() <= (int) maxMidiMapFileBytes)
        oversized << good << "<!-- " << juce::String::repeatedString ("x", 1000) << " -->";

    oversized << "</MIDIMAP>";

    struct Case { const char* name; juce::MemoryBlock bytes; size_t expected; };
    const auto text = [] (const juce::String& t) { return juce::MemoryBlock (t.toRawUTF8(), t.getNumBytesAsUTF8()); };
    const Case cases[] {
        { "truncated",              text ("<MIDIMAP>" + good.dropLastCharacters (10)), 0 },
        { "another document",       text ("<PARAMETERS>" + good + "</PARAMETERS>"), 0 },
        { "not text",               juce::MemoryBlock ("\xff\xfe\x00\x01\x80<MIDIMAP/>", 15), 0 },
        { "an entity",              text ("<!DOCTYPE m [<!ENTITY a \"aaaa\">]><MIDIMAP>" + good + "</MIDIMAP>"), 0 },
        { "too deep",               text ("<MIDIMAP><MAP><MAP/></MAP>" + good + "</MIDIMAP>"), 0 },
        { "larger than 1 MB",       text (oversized), 0 },
        { "empty",                  {}, 0 },
        // Entries the instrument cannot use are dropped as a restore drops them; the rest stay.
        { "bad entries, one good",  text ("<MIDIMAP><MAP controller=\"300\" parameter=\"cutoff\"/><MAP controller=\"5\" parameter=\"noSuchKnob\"/>"
                                          + good + "<MAP controller=\"74\" channel=\"1\" parameter=\"drive\"/></MIDIMAP>"), 1 },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()) || c.bytes.isEmpty()) << c.name;
        EXPECT_EQ (KorvaneAudioProcessor().getMidiMappings().size(), c.expected) << c.name;
    }

    EXPECT_EQ (KorvaneAudioProcessor().getMidiMappings().front(), (MidiMapping { 74, 1, "cutoff" }));

    // A folder where the file should be.
    ASSERT_TRUE (file.deleteFile() && file.createDirectory().wasOk());
    EXPECT_TRUE (KorvaneAudioProcessor().getMidiMappings().empty());
}

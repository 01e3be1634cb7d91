// MIDI learn's mappings: the controller arithmetic they run on, and how a saved state keeps
// them, refuses what it may not hold, and keeps them across a preset load.
#include "engine/MidiLearn.h"
#include "processor/PluginProcessor.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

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

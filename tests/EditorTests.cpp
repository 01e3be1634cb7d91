#include "editor/PluginEditor.h"
#include "editor/ValueTexts.h"
#include "state/MidiMapDocument.h"
#include "components/EditorLayout.h"
#include "components/Palette.h"
#include "RenderHelpers.h"

#include "RepaintCounter.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <vector>

#include <sys/resource.h>

using namespace tarnwick;
using Rect = juce::Rectangle<int>;
using ButtonId = KorvaneAudioProcessorEditor::ButtonId;

namespace
{
    juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods = {})
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position, mods.withFlags (juce::ModifierKeys::leftButtonModifier),
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                 now, position, now, 1, false };
    }

    // A press and release inside the button, as the mouse delivers them.
    void click (juce::Button& button)
    {
        const auto centre = button.getLocalBounds().getCentre().toFloat();
        auto& component = static_cast<juce::Component&> (button);    // the button's own handlers are protected
        component.mouseDown (mouseEventAt (button, centre));
        component.mouseUp (mouseEventAt (button, centre));
    }

    juce::BigInteger notesOf (std::initializer_list<int> notes)
    {
        juce::BigInteger set;

        for (auto note : notes)
            set.setBit (note);

        return set;
    }

    juce::MidiMessage noteOn (int note, int velocityByte = 100)
    {
        return juce::MidiMessage (0x90, note, velocityByte);
    }

    // Plays the notes into the processor at the start of one block, as a MIDI input would.
    void playIntoProcessor (KorvaneAudioProcessor& processor, std::vector<juce::MidiMessage> messages, int numSamples = 512)
    {
        std::vector<test::TimedMidi> events;

        for (auto& message : messages)
            events.push_back ({ 0, message });

        test::render (processor, numSamples, 512, events);
    }

    struct EditorTest : public ::testing::Test
    {
        std::unique_ptr<KorvaneAudioProcessor> processor = test::makeProcessor();
        std::unique_ptr<KorvaneAudioProcessorEditor> editor { dynamic_cast<KorvaneAudioProcessorEditor*> (processor->createEditor()) };

        float parameter (const char* id)    { return processor->parameters.getRawParameterValue (id)->load(); }
    };

    const auto normalLabel = palette::textBright.withAlpha ((juce::uint8) 0xEB);

    // A mouse event part of a drag that began at downPosition.
    juce::MouseEvent dragEventAt (juce::Component& component, juce::Point<float> downPosition, juce::Point<float> position)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position,
                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                 now, downPosition, now, 1, position != downPosition };
    }

    // Drags a knob upwards through several values, as the mouse would.
    void dragKnobUp (juce::Slider& slider, std::initializer_list<float> distances, bool release = true)
    {
        auto& component = static_cast<juce::Component&> (slider);
        const auto start = slider.getLocalBounds().getCentre().toFloat();
        component.mouseDown (dragEventAt (slider, start, start));

        for (auto distance : distances)
            component.mouseDrag (dragEventAt (slider, start, start.translated (0.0f, -distance)));

        if (release)
            component.mouseUp (dragEventAt (slider, start, start.translated (0.0f, -*(distances.end() - 1))));
    }

    juce::KeyPress ctrlKey (juce::juce_wchar letter, bool shift = false)
    {
        const auto mods = juce::ModifierKeys::commandModifier | (shift ? juce::ModifierKeys::shiftModifier : 0);
        return juce::KeyPress ((int) letter, juce::ModifierKeys (mods), letter);
    }
}

//==============================================================================
// The header once showed a version of its own; it shows the one the build gives the product.
TEST (EditorLayout, TheHeaderShowsTheProductsOneVersion)
{
    EXPECT_EQ (tarnwick::layout::versionCaption(), "V " TARNWICK_PROJECT_VERSION);
}

TEST (EditorLayout, SynthViewMatchesTheWorkedExampleAt1280x960)
{
    const auto view = layout::layOutSynthView (1280, 960);
    using namespace layout;

    struct Case { const char* item; Rect actual, expected; };
    const Case cases[] {
        { "header",              view.header,                             { 22, 22, 1236, 68 } },
        { "oscillator",          view.panels[oscillatorPanel],            { 22, 90, 977, 146 } },
        { "master filter",       view.panels[masterFilterPanel],          { 1011, 90, 247, 146 } },
        { "voice filter",        view.panels[voiceFilterPanel],           { 22, 248, 192, 146 } },
        { "filter envelope",     view.panels[filterEnvelopePanel],        { 226, 248, 408, 146 } },
        { "amp envelope",        view.panels[ampEnvelopePanel],           { 646, 248, 324, 146 } },
        { "voice and output",    view.panels[voiceOutputPanel],           { 982, 248, 276, 146 } },
        { "reverb",              view.panels[reverbPanel],                { 22, 406, 404, 146 } },
        { "delay",               view.panels[delayPanel],                 { 438, 406, 410, 146 } },
        { "chorus",              view.panels[chorusPanel],                { 860, 406, 398, 146 } },
        { "sequencer",           view.panels[sequencerPanel],             { 22, 564, 1236, 212 } },
        { "keyboard panel",      view.panels[keyboardPanel],              { 22, 788, 1236, 150 } },
        { "pattern row",         view.patternRow,                         { 34, 598, 1212, 26 } },
        { "length selector",     view.lengthSelector,                     { 32, 632, 1216, 18 } },
        { "step 1",              view.stepButtons[0],                     { 34, 654, 70, 62 } },
        { "step 5",              view.stepButtons[4],                     { 337, 654, 70, 62 } },
        { "step 16",             view.stepButtons[15],                    { 1165, 654, 70, 62 } },
        { "play",                view.transport[playControl],             { 32, 730, 58, 28 } },
        { "view",                view.transport[viewControl],             { 872, 730, 104, 28 } },
        { "transpose",           view.transport[transposeControl],        { 982, 730, 104, 28 } },
        { "keyboard",            view.keyboard,                           { 32, 822, 1216, 106 } },
        { "clear notes",         view.clearNotesButton,                   { 1150, 792, 96, 20 } },
        { "step info",           view.stepInfoLabel,                      { 914, 792, 228, 20 } },
        { "load sample",         view.loadSampleButton,                   { 827, 94, 102, 20 } },
        { "sample label",        view.sampleLabel,                        { 629, 94, 190, 20 } },
        { "first knob label",    view.knobs[0].label,                     { 36, 124, 150, 18 } },
        { "first knob slider",   view.knobs[0].slider,                    { 36, 142, 150, 84 } },
        { "undo",                layOutHeaderButtons (1280).undo,         { 897, 21, 64, 28 } },
        { "redo",                layOutHeaderButtons (1280).redo,         { 969, 21, 64, 28 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.item;

    EXPECT_NEAR (view.keyWidth, 1216.0f / 29.0f, 0.5f);

    const auto roll = layout::layOutPianoRollView (1280, 960);
    EXPECT_EQ (roll.panel, Rect (22, 90, 1236, 848));
    EXPECT_EQ (roll.pianoRoll, Rect (32, 126, 1216, 802));
    EXPECT_EQ (roll.viewButton, Rect (1060, 94, 114, 20));
}

// The keys once stopped at 36 pixels wide and left the rest of the panel blank.
// The header's buttons keep clear of each other and of the subtitle down to the smallest window,
// where the preset strip still shows a name.
TEST (EditorLayout, TheHeaderButtonsDoNotOverlapAtTheSmallestWindow)
{
    for (const auto width : { 1120, 1280, 1800 })
    {
        const auto header = layout::layOutHeaderButtons (width);
        const std::array<Rect, 6> buttons { header.preset, header.midi, header.modulation, header.scale, header.undo, header.redo };

        for (size_t i = 0; i < buttons.size(); ++i)
        {
            EXPECT_GE (buttons[i].getX(), 372) << width << ": " << i;
            EXPECT_LE (buttons[i].getRight(), width - 235) << width << ": " << i << " reaches the status pill";

            for (size_t j = i + 1; j < buttons.size(); ++j)
                EXPECT_FALSE (buttons[i].intersects (buttons[j])) << width << ": " << i << " and " << j;
        }

        EXPECT_GE (header.preset.getWidth(), 130) << width;
    }
}

TEST (EditorLayout, TheKeyboardsKeysFillItsPanelAtEverySize)
{
    juce::MidiKeyboardState state;
    PerformanceKeyboardComponent keyboard (state);
    keyboard.setAvailableRange (layout::keyboardLowestNote, layout::keyboardHighestNote);
    keyboard.setLowestVisibleKey (layout::keyboardLowestNote);
    keyboard.setScrollButtonsVisible (false);

    for (const auto& [width, height] : { std::pair { 1120, 880 }, { 1280, 960 }, { 1437, 1001 }, { 1800, 1200 } })
    {
        const auto view = layout::layOutSynthView (width, height);
        keyboard.setBounds (view.keyboard);
        keyboard.setKeyWidth (view.keyWidth);
        EXPECT_NEAR (keyboard.getTotalKeyboardWidth(), (float) view.keyboard.getWidth(), 1.0f) << width << " x " << height;
    }
}

TEST (EditorLayout, RowHeightsAndStepWidthsAtTheSizeLimits)
{
    struct Case { int width, height; int rowA, rowB, rowC, stepWidth; };
    const Case cases[] {
        { 1120, 880, 119, 119, 120, 60 },
        { 1800, 1200, 226, 226, 226, 103 },
    };

    for (const auto& c : cases)
    {
        const auto view = layout::layOutSynthView (c.width, c.height);
        SCOPED_TRACE (testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ (view.panels[layout::oscillatorPanel].getHeight(), c.rowA);
        EXPECT_EQ (view.panels[layout::voiceFilterPanel].getHeight(), c.rowB);
        EXPECT_EQ (view.panels[layout::reverbPanel].getHeight(), c.rowC);

        for (const auto& step : view.stepButtons)
            EXPECT_EQ (step.getWidth(), c.stepWidth);
    }
}

TEST (EditorLayout, KnobColumnsAreAtMost150WideAndCentredInTheirCells)
{
    // Oscillator cells are 159 px wide and centre a 150 px column; the master filter's
    // 113 px cells shrink it, keeping 3 px at each side.
    const auto view = layout::layOutSynthView (1280, 960);

    struct Case { int slot; int x, width; };
    const Case cases[] {
        { Slot::osc1Tune,        195, 150 },
        { Slot::oscMix,          831, 150 },
        { Slot::masterCutoff,    1024, 107 },
        { Slot::masterResonance, 1137, 107 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (view.knobs[(size_t) c.slot].slider.getX(), c.x) << lockParameterIds[(size_t) c.slot];
        EXPECT_EQ (view.knobs[(size_t) c.slot].slider.getWidth(), c.width) << lockParameterIds[(size_t) c.slot];
        EXPECT_EQ (view.knobs[(size_t) c.slot].label.getX(), c.x);
    }
}

//==============================================================================
TEST (EditorValueFormat, KnobTextsForEveryKindOfParameter)
{
    struct Case { const char* id; double value; const char* text; };
    const Case cases[] {
        { "osc1Wave", 0.0, "SAW" },            { "osc2Wave", 1.0, "SQUARE" },
        { "osc1Wave", 4.0, "SAMPLE" },         { "osc1Wave", 7.0, "SAMPLE" },        { "osc2Wave", -1.0, "SAW" },
        { "osc1Wave", 2.5, "TRIANGLE" },       // halves go to the even neighbour
        { "osc2Tune", -12.0, "-12 st" },       { "osc1Tune", 0.0, "0 st" },          { "osc1Tune", -7.0, "-7 st" },
        { "filterEnvAmount", 24.0, "+24 st" }, { "osc1Tune", 0.3, "+0 st" },         // the sign is decided before rounding
        { "osc2Fine", 4.0, "+4 ct" },
        { "cutoff", 650.0, "650 Hz" },         { "cutoff", 999.6, "1000 Hz" },       { "cutoff", 1000.0, "1.0 kHz" },
        { "cutoff", 2500.0, "2.5 kHz" },       { "masterCutoff", 10000.0, "10 kHz" }, { "masterCutoff", 12500.0, "12.5 kHz" },
        { "masterCutoff", 16000.0, "16 kHz" },
        { "attack", 5.0, "5 ms" },             { "decay", 999.7, "1000 ms" },        { "decay", 1000.0, "1.0 s" },
        { "filterRelease", 2000.0, "2.0 s" },  { "delayTime", 280.0, "280 ms" },     { "glide", 0.5, "0 ms" },
        { "reverbSize", 4.5, "4.5 s" },        { "chorusRate", 0.65, "0.65 Hz" },
        { "oscMix", 0.35, "35 %" },            { "sustain", 0.125, "12 %" },         { "delayFeedback", 0.92, "92 %" },
        { "drive", 7.0, "7.0 dB" },            { "output", -6.0, "-6.0 dB" },
        { "somethingElse", 3.25, "3.2" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (formatKnobValue (c.id, c.value), juce::String (c.text)) << c.id << " " << c.value;

    // Every knob falls into a row of its own: none uses the unit-less fallback.
    for (int slot = 0; slot < numKnobLockSlots; ++slot)
        EXPECT_NE (formatKnobValue (lockParameterIds[(size_t) slot], 3.25), juce::String ("3.2")) << lockParameterIds[(size_t) slot];
}

TEST (EditorValueFormat, NoteBpmAndGateBoxTexts)
{
    struct Case { juce::String actual; const char* expected; };
    const Case cases[] {
        { formatNoteBoxValue (24.0), "NOTE C0" },  { formatNoteBoxValue (36.0), "NOTE C1" },
        { formatNoteBoxValue (62.0), "NOTE D3" },  { formatNoteBoxValue (61.0), "NOTE C#3" },
        { formatNoteBoxValue (72.0), "NOTE C4" },
        { formatBpmBoxValue (120.0), "120 BPM" },  { formatBpmBoxValue (92.5), "92 BPM" },
        { formatGateBoxValue (0.65), "GATE 65%" }, { formatGateBoxValue (0.05), "GATE 5%" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.actual, juce::String (c.expected));
}

// The gate is held as a float: 0.65 is 0.64999998, which truncation would show as 64 %.
TEST (EditorValueFormat, EveryGatePercentTheParameterCanHoldReadsAsItself)
{
    KorvaneAudioProcessor processor;
    auto* gate = processor.parameters.getParameter (SequencerParameterIds::gate);

    for (int percent = 5; percent <= 95; ++percent)
    {
        gate->setValueNotifyingHost (gate->convertTo0to1 ((float) percent / 100.0f));
        const auto held = processor.parameters.getRawParameterValue (SequencerParameterIds::gate)->load();
        EXPECT_EQ (formatGateBoxValue ((double) held), "GATE " + juce::String (percent) + "%") << held;
    }
}

//==============================================================================
TEST_F (EditorTest, OpensAt1280x960WithResizeLimitsAndTheDefaultPattern)
{
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1280);
    EXPECT_EQ (editor->getHeight(), 960);
    EXPECT_TRUE (editor->isResizable());

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 1120);
    EXPECT_EQ (constrainer->getMinimumHeight(), 880);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1800);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1200);

    // The controls sit where the layout puts them, also after a resize.
    EXPECT_EQ (editor->getStepButton (4).getBounds(), Rect (337, 654, 70, 62));
    EXPECT_FLOAT_EQ (editor->getKeyboard().getKeyWidth(), 1216.0f / 29.0f);  // 29 white keys fill the panel
    editor->setSize (1120, 880);
    EXPECT_EQ (editor->getStepButton (0).getWidth(), 60);
    EXPECT_FLOAT_EQ (editor->getKeyboard().getKeyWidth(), 1056.0f / 29.0f);

    EXPECT_EQ (editor->getStepInfoLabel().getText(), juce::String::fromUTF8 ("STEP 01  \xe2\x80\xa2  C1"));
    EXPECT_EQ (editor->getNoteBox().getTextFromValue (editor->getNoteBox().getValue()), "NOTE C1");
    EXPECT_EQ (editor->getButton (ButtonId::play).getButtonText(), "PLAY");
}

// The window scale: the window and its limits grow or shrink around the same content, the
// choice outlives the window, and a settings file that says anything else opens at 100 %.
TEST_F (EditorTest, TheWindowScaleSizesTheWindowAndItsLimitsAndIsRemembered)
{
    const auto settings = tarnwick::windowScale::settingsFile();
    settings.deleteFile();

    struct Case { int percent, width, height, minWidth, minHeight, maxWidth, maxHeight; };

    for (const auto& c : { Case { 75, 960, 720, 840, 660, 1350, 900 },
                           Case { 90, 1152, 864, 1008, 792, 1620, 1080 },
                           Case { 200, 2560, 1920, 2240, 1760, 3600, 2400 },
                           Case { 100, 1280, 960, 1120, 880, 1800, 1200 } })
    {
        SCOPED_TRACE (c.percent);
        editor->setWindowScale (c.percent);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        const auto* constrainer = editor->getConstrainer();
        EXPECT_EQ (constrainer->getMinimumWidth(), c.minWidth);
        EXPECT_EQ (constrainer->getMinimumHeight(), c.minHeight);
        EXPECT_EQ (constrainer->getMaximumWidth(), c.maxWidth);
        EXPECT_EQ (constrainer->getMaximumHeight(), c.maxHeight);

        // The content keeps its layout; the window shows it at the scale.
        auto& step = editor->getStepButton (4);
        EXPECT_EQ (step.getBounds(), Rect (337, 654, 70, 62));
        EXPECT_EQ (editor->getLocalArea (&step, step.getLocalBounds()),
                   (Rect (337, 654, 70, 62).toFloat() * ((float) c.percent / 100.0f)).getSmallestIntegerContainer());
        EXPECT_EQ (editor->getButton (ButtonId::scale).getButtonText(), juce::String (c.percent) + " %");

        // A window opened next opens at the scale last picked.
        editor->setWindowScale (c.percent);
        const auto next = std::unique_ptr<juce::AudioProcessorEditor> (processor->createEditor());
        EXPECT_EQ (next->getWidth(), c.width);
    }

    // At 75 % the default window fits a 1366 × 768 screen with room for a title bar.
    editor->setWindowScale (75);
    EXPECT_LE (editor->getHeight() + 40, 768);

    // A resize at the scale keeps the content's proportions.
    editor->setSize (900, 700);
    EXPECT_EQ (editor->getContent().getWidth(), 1200);
    EXPECT_EQ (editor->getContent().getHeight(), 933);

    // Only the listed scales are taken, from the window and from the file alike.
    editor->setWindowScale (33);
    EXPECT_EQ (editor->getWindowScale(), 75);

    for (const auto* text : { "", "<PROPERTIES><VALUE name=\"windowScalePercent\" val=\"33\"/></PROPERTIES>",
                              "<PROPERTIES><VALUE name=\"windowScalePercent\" val=\"75x\"/></PROPERTIES>", "not xml" })
    {
        ASSERT_TRUE (settings.replaceWithText (text));
        EXPECT_FALSE (tarnwick::windowScale::read (settings).has_value()) << text;
    }

    settings.deleteFile();
    EXPECT_FALSE (tarnwick::windowScale::read (settings).has_value());
}

// Until the user picks a scale, the window opens at 100 % unless that is too big for the
// screen: then at the largest scale that fits.
TEST (EditorLayout, TheFirstWindowFitsTheScreen)
{
    struct Case { int width, height, expected; };

    for (const auto& c : { Case { 1920, 1080, 100 }, Case { 1280, 1024, 100 }, Case { 1366, 768, 75 },
                           Case { 1280, 800, 75 }, Case { 1280, 950, 90 }, Case { 1024, 600, 75 }, Case { 0, 0, 100 } })
    {
        const auto area = c.width > 0 ? std::optional<Rect> (Rect (0, 0, c.width, c.height)) : std::nullopt;
        EXPECT_EQ (tarnwick::windowScale::largestThatFits ({ 1280, 960 }, area), c.expected) << c.width << " x " << c.height;
    }
}

// A remembered scale opens only where the window fits the screen at it, else at the largest
// smaller scale that fits: 125 % chosen on a large screen opens at 100 % on a 1080-line one.
TEST (EditorLayout, ARememberedScaleOpensOnlyWhereItFits)
{
    struct Case { int stored, width, height, expected; };

    for (const auto& c : { Case { 125, 1920, 1080, 100 }, Case { 125, 2560, 1440, 125 }, Case { 200, 2560, 1440, 125 },
                           Case { 100, 1366, 768, 75 }, Case { 75, 1920, 1080, 75 }, Case { 150, 0, 0, 150 },
                           Case { 90, 1024, 600, 75 } })
    {
        const auto area = c.width > 0 ? std::optional<Rect> (Rect (0, 0, c.width, c.height)) : std::nullopt;
        EXPECT_EQ (tarnwick::windowScale::opening (c.stored, { 1280, 960 }, area), c.expected)
            << c.stored << " % on " << c.width << " x " << c.height;
        EXPECT_EQ (tarnwick::windowScale::fits ({ 1280, 960 }, c.stored, area), c.expected == c.stored) << c.stored;
    }
}

// The selected step's condition, ratchets, offset and velocity are edited in the sequencer's
// title row, each edit one undo action; the steps show which play their own way; swing, FILL,
// direction and the dice are there too.
TEST_F (EditorTest, TheStepsOwnWaysOfPlayingAreEditedInTheWindow)
{
    editor->selectStep (3);
    editor->setSelectedStepCondition ({ ConditionKind::ratio, 2, 4 });
    EXPECT_EQ (processor->getStepTrig (3).condition, (Condition { ConditionKind::ratio, 2, 4 }));
    EXPECT_EQ (editor->getConditionButton().getButtonText(), "2:4");
    EXPECT_EQ (editor->getConditionButton().getTitle(), "Step condition: 2:4");

    editor->getRatchetsBox().setValue (3.0, juce::sendNotificationSync);
    editor->getMicroTimingBox().setValue (-5.0, juce::sendNotificationSync);
    editor->getVelocityBox().setValue (90.0, juce::sendNotificationSync);
    EXPECT_EQ (processor->getStepTrig (3), (TrigFields { { ConditionKind::ratio, 2, 4 }, 3, -5, 90 }));
    EXPECT_EQ (editor->getRatchetsBox().getTextFromValue (3.0), "RATCH 3");
    EXPECT_EQ (editor->getMicroTimingBox().getTextFromValue (-5.0), "MICRO -5");
    EXPECT_TRUE (editor->getStepButton (3).getStateDescription().contains ("plays ? x3 -5"));

    // Another step shows its own fields; undo takes the edits back one at a time.
    editor->selectStep (0);
    EXPECT_EQ (editor->getConditionButton().getButtonText(), "ALWAYS");
    EXPECT_EQ (editor->getVelocityBox().getValue(), 114.0);

    for (const auto& expected : { TrigFields { { ConditionKind::ratio, 2, 4 }, 3, -5, 114 }, TrigFields { { ConditionKind::ratio, 2, 4 }, 3, 0, 114 },
                                  TrigFields { { ConditionKind::ratio, 2, 4 }, 1, 0, 114 }, TrigFields {} })
    {
        editor->undo();
        EXPECT_EQ (processor->getStepTrig (3), expected);
    }

    // The dice's seed is part of the pattern's history as well.
    const auto seed = processor->sequencer.getSeed();
    editor->getRerollButton().onClick();
    EXPECT_NE (processor->sequencer.getSeed(), seed);
    editor->undo();
    EXPECT_EQ (processor->sequencer.getSeed(), seed);

    editor->setDirection (PlayDirection::pingPong);
    EXPECT_EQ (parameter ("sequencerDirection"), 2.0f);
    EXPECT_EQ (editor->getDirectionButton().getButtonText(), "PING-PONG");

    editor->setFillHeld (true);
    EXPECT_EQ (parameter ("sequencerFill"), 1.0f);
    EXPECT_TRUE (editor->getFillButton().getToggleState());
    editor->setFillHeld (false);
    EXPECT_EQ (parameter ("sequencerFill"), 0.0f);

    editor->getSwingBox().setValue (66.7, juce::sendNotificationSync);
    EXPECT_NEAR (parameter ("sequencerSwing"), 66.7f, 1e-4f);

    for (auto* control : std::initializer_list<juce::Component*> { &editor->getConditionButton(), &editor->getRatchetsBox(),
                                                                   &editor->getMicroTimingBox(), &editor->getVelocityBox(),
                                                                   &editor->getSwingBox(), &editor->getFillButton(),
                                                                   &editor->getDirectionButton(), &editor->getRerollButton() })
    {
        EXPECT_TRUE (control->getTitle().isNotEmpty());
        EXPECT_TRUE (control->isVisible());
        EXPECT_TRUE (editor->getContent().getLocalBounds().contains (control->getBounds())) << control->getTitle();
    }
}

TEST_F (EditorTest, KnobsShowTheirNamesOwnTextsAndReturnToTheirDefaults)
{
    struct Case { int slot; const char* label; const char* tooltip; juce::Colour fill; double defaultValue; const char* text; };
    const Case cases[] {
        { Slot::osc1Wave,        "OSC 1 WAVE",       "Osc 1 Wave",       palette::accentOrange,      0.0,     "SAW" },
        { Slot::cutoff,          "CUTOFF",           "Cutoff",           palette::lockYellow,        650.0,   "650 Hz" },
        { Slot::filterEnvAmount, "ENV AMOUNT",       "Env Amount",       palette::accentTeal,        24.0,    "+24 st" },
        { Slot::release,         "RELEASE",          "Release",          palette::accentPurple,      120.0,   "120 ms" },
        { Slot::masterCutoff,    "MASTER CUTOFF",    "Master Cutoff",    palette::accentOrangeLight, 16000.0, "16 kHz" },
        { Slot::reverbSize,      "REVERB TIME",      "Reverb Time",      palette::accentPink,        4.5,     "4.5 s" },
        { Slot::delayFeedback,   "DELAY FEEDBACK",   "Delay Feedback",   palette::accentBlue,        0.38,    "38 %" },
        { Slot::chorusDepth,     "CHORUS DEPTH",     "Chorus Depth",     palette::accentGreen,       0.42,    "42 %" },
    };

    for (const auto& c : cases)
    {
        auto& knob = editor->getKnob (c.slot);
        SCOPED_TRACE (c.label);
        EXPECT_EQ (knob.label.getText(), c.label);
        EXPECT_EQ (knob.slider.getTooltip(), c.tooltip);
        EXPECT_EQ (knob.slider.findColour (juce::Slider::rotarySliderFillColourId), c.fill);
        EXPECT_TRUE (knob.slider.isDoubleClickReturnEnabled());
        EXPECT_FLOAT_EQ ((float) knob.slider.getDoubleClickReturnValue(), (float) c.defaultValue);
        EXPECT_EQ (knob.slider.getTextFromValue (knob.slider.getValue()), c.text);
    }
}

TEST_F (EditorTest, PLockRecordsTheSelectedStepsLockAndLeavingPutsTheKnobsBack)
{
    auto& cutoff = editor->getKnob (Slot::cutoff);
    auto& resonance = editor->getKnob (Slot::resonance);

    click (editor->getButton (ButtonId::pLock));
    ASSERT_TRUE (editor->isPLockModeOn());
    EXPECT_EQ (editor->getButton (ButtonId::pLock).getButtonText(), "P-LOCK ON");

    editor->selectStep (2);
    cutoff.slider.setValue (2000.0, juce::sendNotificationSync);

    EXPECT_FLOAT_EQ (parameter ("cutoff"), 650.0f);               // the parameter does not move
    EXPECT_NEAR (processor->getStepLock (2, Slot::cutoff), 2000.0f, 0.5f);
    EXPECT_TRUE (std::isnan (processor->getStepLock (2, Slot::resonance)));
    EXPECT_EQ (cutoff.label.findColour (juce::Label::textColourId), palette::lockYellow);
    EXPECT_EQ (resonance.label.findColour (juce::Label::textColourId), normalLabel);
    EXPECT_EQ (cutoff.slider.getTextFromValue (cutoff.slider.getValue()), "2.0 kHz");

    // A step without locks shows the values the knobs had when the mode started.
    editor->selectStep (3);
    EXPECT_NEAR (cutoff.slider.getValue(), 650.0, 0.5);
    editor->selectStep (2);
    EXPECT_NEAR (cutoff.slider.getValue(), 2000.0, 0.5);

    // Meanwhile the host moves the parameter; leaving shows and drives the parameter again.
    test::setParameter (*processor, "cutoff", 900.0f);
    click (editor->getButton (ButtonId::pLock));
    ASSERT_FALSE (editor->isPLockModeOn());
    EXPECT_FALSE (editor->getButton (ButtonId::pLock).getToggleState());
    EXPECT_NEAR (cutoff.slider.getValue(), 900.0, 0.5);
    EXPECT_EQ (cutoff.label.findColour (juce::Label::textColourId), normalLabel);
    EXPECT_EQ (cutoff.slider.getTextFromValue (cutoff.slider.getValue()), "900 Hz");

    cutoff.slider.setValue (1200.0, juce::sendNotificationSync);
    EXPECT_NEAR (parameter ("cutoff"), 1200.0f, 0.5f);
    EXPECT_NEAR (processor->getStepLock (2, Slot::cutoff), 2000.0f, 0.5f);

    // CLR LOCK outside the mode removes the locks and moves no knob.
    click (editor->getButton (ButtonId::clearLock));
    EXPECT_FALSE (processor->stepHasLocks (2));
    EXPECT_NEAR (cutoff.slider.getValue(), 1200.0, 0.5);
}

TEST_F (EditorTest, ClearButtonsEmptyThePatternOrTheSelectedStep)
{
    editor->selectStep (8);                                        // the default pattern has 39 here
    EXPECT_EQ (editor->getNoteBox().getValue(), 39.0);

    click (editor->getButton (ButtonId::clearNotes));
    EXPECT_FALSE (processor->isStepActive (8));
    EXPECT_EQ (processor->getStepNoteCount (8), 0);
    EXPECT_EQ (editor->getNoteBox().getValue(), 39.0);            // not updated until the selection changes
    EXPECT_EQ (editor->getStepInfoLabel().getText(), juce::String::fromUTF8 ("STEP 09  \xe2\x80\xa2  CLICK KEYS TO ADD NOTES"));

    processor->setStepLock (4, Slot::drive, 3.0f);
    click (editor->getButton (ButtonId::clearSequence));

    for (int step = 0; step < numSteps; ++step)
    {
        EXPECT_FALSE (processor->isStepActive (step)) << step;
        EXPECT_EQ (processor->getStepNoteCount (step), 0) << step;
        EXPECT_FALSE (processor->stepHasLocks (step)) << step;
    }

    EXPECT_EQ (editor->getSelectedStep(), 0);
    EXPECT_EQ (editor->getNoteBox().getValue(), 36.0);
}

TEST_F (EditorTest, ShorterPatternMovesTheSelectionIntoIt)
{
    // Chosen on the lamp row.
    editor->selectStep (9);
    editor->getLengthSelector().onLengthSelected (4);
    EXPECT_EQ (processor->getPatternLength(), 4);
    EXPECT_EQ (editor->getSelectedStep(), 3);
    EXPECT_FALSE (editor->getStepButton (4).isEnabled());

    // Set by automation: the next tick catches up.
    test::setParameter (*processor, SequencerParameterIds::length, 16.0f);
    editor->selectStep (12);
    test::setParameter (*processor, SequencerParameterIds::length, 6.0f);
    editor->runRefreshTick();
    EXPECT_EQ (editor->getSelectedStep(), 5);
    EXPECT_EQ (editor->getLengthSelector().getLength(), 6);
}

TEST_F (EditorTest, KeyboardAndPianoRollClicksToggleChordNotes)
{
    auto& keyboard = editor->getKeyboard();
    keyboard.onKeyClicked (60);
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 36, 60 }));
    keyboard.onKeyClicked (36);
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 60 }));
    EXPECT_EQ (editor->getNoteBox().getValue(), 60.0);
    EXPECT_EQ (editor->getStepInfoLabel().getText(), juce::String::fromUTF8 ("STEP 01  \xe2\x80\xa2  C3"));

    keyboard.onKeyClicked (60);                                    // the last note leaves: the step goes off
    EXPECT_EQ (processor->getStepNoteCount (0), 0);
    EXPECT_FALSE (processor->isStepActive (0));

    for (int note = 48; note < 56; ++note)
        keyboard.onKeyClicked (note);

    keyboard.onKeyClicked (70);                                    // a ninth note is refused
    EXPECT_EQ (processor->getStepNoteCount (0), 8);
    EXPECT_FALSE (processor->isStepNoteOn (0, 70));
    EXPECT_TRUE (processor->isStepActive (0));

    // A piano-roll cell selects its step and toggles the note there; the new root shows.
    editor->getPianoRoll().onNoteToggled (5, 64);
    EXPECT_EQ (editor->getSelectedStep(), 5);
    EXPECT_EQ (processor->getStepNotes (5), notesOf ({ 64 }));
    EXPECT_TRUE (processor->isStepActive (5));
    EXPECT_EQ (editor->getNoteBox().getValue(), 64.0);

    editor->getPianoRoll().onNoteToggled (0, 71);                  // refused: the step stays selected
    EXPECT_EQ (editor->getSelectedStep(), 0);
    EXPECT_FALSE (processor->isStepNoteOn (0, 71));
}

TEST_F (EditorTest, NoteBoxMovesTheSelectedStepsRoot)
{
    editor->selectStep (8);
    editor->getNoteBox().setValue (46.0, juce::sendNotificationSync);
    EXPECT_EQ (processor->getStepRootNote (8), 46);
    EXPECT_EQ (editor->getNoteBox().getTextFromValue (46.0), "NOTE A#1");

    // A root outside the box's range shows the nearest limit and stays until the box moves.
    processor->setStepSingleNote (9, 84);
    editor->selectStep (9);
    EXPECT_EQ (editor->getNoteBox().getValue(), 72.0);
    EXPECT_EQ (processor->getStepRootNote (9), 84);
}

TEST_F (EditorTest, ViewSwitchShowsOnlyThePianoRollAndTheViewButton)
{
    auto& viewButton = editor->getButton (ButtonId::view);
    click (viewButton);

    ASSERT_TRUE (editor->isPianoRollVisible());
    EXPECT_EQ (viewButton.getButtonText(), "SYNTH VIEW");
    EXPECT_TRUE (viewButton.isVisible());
    EXPECT_TRUE (editor->getPianoRoll().isVisible());
    EXPECT_EQ (editor->getPianoRoll().getBounds(), Rect (32, 126, 1216, 802));
    EXPECT_EQ (viewButton.getBounds(), Rect (1060, 94, 114, 20));

    const std::vector<juce::Component*> synthControls {
        &editor->getKnob (0).slider, &editor->getKnob (31).label, &editor->getStepButton (7), &editor->getLengthSelector(),
        &editor->getKeyboard(), &editor->getNoteBox(), &editor->getStepInfoLabel(), &editor->getSampleLabel(),
        &editor->getButton (ButtonId::play), &editor->getButton (ButtonId::loadSample)
    };

    for (auto* component : synthControls)
        EXPECT_FALSE (component->isVisible());

    click (viewButton);
    EXPECT_EQ (viewButton.getButtonText(), "PIANO ROLL");
    EXPECT_FALSE (editor->getPianoRoll().isVisible());
    EXPECT_EQ (viewButton.getBounds(), Rect (872, 730, 104, 28));

    for (auto* component : synthControls)
        EXPECT_TRUE (component->isVisible());
}

TEST_F (EditorTest, TransportButtonsFollowTheirParametersWithinOneTick)
{
    test::setParameter (*processor, SequencerParameterIds::run, 1.0f);
    test::setParameter (*processor, SequencerParameterIds::sync, 1.0f);
    editor->runRefreshTick();
    EXPECT_EQ (editor->getButton (ButtonId::play).getButtonText(), "STOP");
    EXPECT_EQ (editor->getButton (ButtonId::sync).getButtonText(), "HOST");

    click (editor->getButton (ButtonId::play));                    // no handler of its own: the tick relabels it
    EXPECT_EQ (parameter (SequencerParameterIds::run), 0.0f);
    editor->runRefreshTick();
    EXPECT_EQ (editor->getButton (ButtonId::play).getButtonText(), "PLAY");

    click (editor->getButton (ButtonId::stepRec));
    EXPECT_TRUE (editor->isStepRecordEnabled());
    EXPECT_EQ (editor->getButton (ButtonId::stepRec).getButtonText(), "STEP REC ON");
}

TEST_F (EditorTest, AnUnchangedTickRepaintsNothing)
{
    auto* counter = &tarnwick::test::countRepaints (*editor);

    editor->runRefreshTick();
    counter->count = 0;

    for (int i = 0; i < 5; ++i)
        editor->runRefreshTick();

    EXPECT_EQ (counter->count, 0);

    editor->getPianoRoll().setVisible (true);    // also while the roll is up, nothing changed means no repaint
    editor->runRefreshTick();
    counter->count = 0;
    editor->runRefreshTick();
    EXPECT_EQ (counter->count, 0);

    // A change does get drawn, so the counter is really listening.
    processor->setStepActive (7, true);
    editor->runRefreshTick();
    EXPECT_GT (counter->count, 0);
}

//==============================================================================
TEST_F (EditorTest, StepRecordingWritesCapturedChordsIntoTheSelectedStep)
{
    struct Case
    {
        const char* name;
        bool stepRecord;
        int length, selected;
        std::vector<int> played;
        std::initializer_list<int> expectedChord;
        int expectedSelection;
    };

    const Case cases[] {
        { "triad, STEP REC on",        true,  16, 3, { 67, 60, 64 },                          { 60, 64, 67 },                     4 },
        { "STEP REC off stays",        false, 16, 1, { 62 },                                  { 62 },                             1 },
        { "ten notes keep the lowest", true,  16, 0, { 70, 69, 68, 67, 66, 65, 64, 63, 62, 61 }, { 61, 62, 63, 64, 65, 66, 67, 68 }, 1 },
        { "wraps at the length",       true,  4,  3, { 50 },                                  { 50 },                             0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor->clearSequence();
        test::setParameter (*processor, SequencerParameterIds::length, (float) c.length);

        if (editor->isStepRecordEnabled() != c.stepRecord)
            click (editor->getButton (ButtonId::stepRec));

        editor->selectStep (c.selected);

        std::vector<juce::MidiMessage> messages;

        for (auto note : c.played)
            messages.push_back (noteOn (note));

        playIntoProcessor (*processor, messages);
        editor->runRefreshTick();

        EXPECT_EQ (processor->getStepNotes (c.selected), notesOf (c.expectedChord));
        EXPECT_TRUE (processor->isStepActive (c.selected));
        EXPECT_EQ (editor->getSelectedStep(), c.expectedSelection);
        EXPECT_EQ (editor->getNoteBox().getValue(), (double) processor->getStepRootNote (c.expectedSelection));

        // Notes still held from this tick are no part of the next one.
        playIntoProcessor (*processor, {});
        editor->runRefreshTick();
        EXPECT_EQ (editor->getSelectedStep(), c.expectedSelection);
    }
}

TEST_F (EditorTest, StepRecordingIgnoresTheSequencerAndNotesThatAreNoMidi)
{
    processor->clearSequence();
    processor->setStepActive (0, true);
    processor->setStepNote (0, 48, true);
    processor->setStepNote (0, 36, false);
    test::setParameter (*processor, SequencerParameterIds::run, 1.0f);
    editor->selectStep (5);

    // A second of the sequencer playing step 1 again and again, and a velocity byte above 127.
    test::render (*processor, 48000, 512, { { 100, noteOn (70, 200) } });
    editor->runRefreshTick();

    EXPECT_EQ (processor->getStepNoteCount (5), 0);
    EXPECT_FALSE (processor->isStepActive (5));
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 48 }));

    // A note played while the sequencer runs is recorded all the same.
    playIntoProcessor (*processor, { noteOn (55) });
    editor->runRefreshTick();
    EXPECT_EQ (processor->getStepNotes (5), notesOf ({ 55 }));
}

TEST (EditorLifetime, NotesPlayedWithoutAnEditorAreNeverRecordedAndReopeningIsClean)
{
    auto processor = test::makeProcessor();

    // A host opens and closes the window many times, with notes arriving in between.
    for (int i = 0; i < 20; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        playIntoProcessor (*processor, { noteOn (40 + i) });
        editor.reset();
        playIntoProcessor (*processor, { juce::MidiMessage::noteOff (1, 40 + i), noteOn (70) });
    }

    std::unique_ptr<KorvaneAudioProcessorEditor> editor (dynamic_cast<KorvaneAudioProcessorEditor*> (processor->createEditor()));
    ASSERT_NE (editor, nullptr);
    editor->runRefreshTick();
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 36 }));    // nothing from before this editor

    playIntoProcessor (*processor, { noteOn (72) });
    editor->runRefreshTick();
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 72 }));
}

//==============================================================================
// These need an X display (the step click asks the window system for the Ctrl key); the
// test suite runs them under a virtual one and skips them where there is none.
namespace
{
    bool hasDisplay()    { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

    struct EditorWindowTest : public EditorTest
    {
        void SetUp() override
        {
            if (! hasDisplay())
                GTEST_SKIP() << "no X display";

            editor->setTopLeftPosition (0, 0);
            editor->addToDesktop (0);
            editor->setVisible (true);
        }

        void TearDown() override
        {
            juce::ModifierKeys::currentModifiers = {};
        }
    };

    ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 6)
    {
        const auto close = [tolerance] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= tolerance; };

        if (close (actual.getRed(), expected.getRed()) && close (actual.getGreen(), expected.getGreen())
            && close (actual.getBlue(), expected.getBlue()))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (false)
                                             << ", expected " << expected.toDisplayString (false);
    }
}

namespace
{
    // Regenerates a picture in docs/ when the variable names where to write it.
    void writeScreenshotIfAsked (const juce::Image& image, const char* variable)
    {
        if (const auto path = juce::SystemStats::getEnvironmentVariable (variable, {}); path.isNotEmpty())
        {
            juce::File file (path);
            file.deleteFile();
            juce::FileOutputStream stream (file);
            ASSERT_TRUE (stream.openedOk());
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
        }
    }
}

TEST_F (EditorWindowTest, StepClickTogglesAndCtrlClickOnlySelects)
{
    auto& step5 = editor->getStepButton (4);
    ASSERT_TRUE (processor->isStepActive (4));

    click (step5);
    EXPECT_EQ (editor->getSelectedStep(), 4);
    EXPECT_FALSE (processor->isStepActive (4));

    click (editor->getStepButton (1));                             // an empty step gets note 36
    EXPECT_TRUE (processor->isStepActive (1));
    EXPECT_EQ (processor->getStepNotes (1), notesOf ({ 36 }));

    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    click (step5);
    EXPECT_EQ (editor->getSelectedStep(), 4);
    EXPECT_FALSE (processor->isStepActive (4));
}

TEST_F (EditorWindowTest, DefaultStateShowsTheLayoutInItsColours)
{
    editor->runRefreshTick();
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    ASSERT_EQ (image.getWidth(), 1280);
    ASSERT_EQ (image.getHeight(), 960);

    ASSERT_NO_FATAL_FAILURE (writeScreenshotIfAsked (image, "TARNWICK_EDITOR_SCREENSHOT"));

    const auto at = [&image] (int x, int y) { return image.getPixelAt (x, y); };

    EXPECT_TRUE (colourNear (at (640, 1), palette::accentOrange)) << "top bar";
    EXPECT_TRUE (colourNear (at (40, 102), palette::accentOrange)) << "oscillator panel's accent bar";
    EXPECT_TRUE (colourNear (at (1030, 102), palette::accentOrangeLight)) << "master filter panel's accent bar";
    EXPECT_TRUE (colourNear (at (40, 799), palette::accentTeal)) << "keyboard panel's accent bar";
    EXPECT_TRUE (colourNear (at (32 + 54, 918), palette::whiteKeyFill)) << "a white key of the keyboard";
    EXPECT_GT (at (445, 480).getPerceivedBrightness(), at (434, 480).getPerceivedBrightness() + 0.02f) << "delay panel against the gap beside it";

    // Step 1 is active (orange body), step 2 is not (dark body).
    const auto active = at (34 + 8, 654 + 58), inactive = at (108 + 8, 654 + 58);
    EXPECT_GT (active.getRed(), 180);
    EXPECT_LT (active.getGreen(), 120);
    EXPECT_TRUE (colourNear (inactive, palette::backgroundDark)) << "an inactive step";
}

// The browser opens over the panels from the header's preset name, the loaded preset
// marked in its list; the header names it.
TEST_F (EditorWindowTest, ThePresetBrowserOpensOverThePanels)
{
    // The browser reads the user's folder afresh as it opens: here the test's own.
    const test::TempFolder folder;
    const test::UserDataHome home (folder.folder);
    auto& browser = editor->getPresetBrowser();
    ASSERT_TRUE (processor->loadFactoryPreset (tarnwick::findPreset ("Pad/Slow Tide", {})->program));
    click (editor->getPresetBar().nameButton);
    browser.setCategory ("Pad");
    browser.toggleFavourite (1);
    editor->runRefreshTick();
    ASSERT_TRUE (browser.isShowing());

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    ASSERT_NO_FATAL_FAILURE (writeScreenshotIfAsked (image, "TARNWICK_PRESETS_SCREENSHOT"));

    EXPECT_EQ (editor->getPresetBar().getShownText(), "SLOW TIDE");
    const auto bounds = browser.getBounds();
    int orangest = -255;

    for (int y = bounds.getY(); y < bounds.getY() + 4; ++y)
        orangest = std::max (orangest, (int) image.getPixelAt (bounds.getCentreX(), y).getRed() - (int) image.getPixelAt (bounds.getCentreX(), y).getGreen());

    EXPECT_GT (orangest, 40) << "the browser's orange outline";
    EXPECT_TRUE (colourNear (image.getPixelAt (bounds.getX() + 10, bounds.getBottom() - 40), palette::panelFill, 20)) << "its body";

    const auto& shown = browser.getShownEntries();
    ASSERT_FALSE (shown.empty());
    EXPECT_TRUE (std::all_of (shown.begin(), shown.end(), [] (auto& e) { return e.category == "Pad"; }));
    EXPECT_EQ (shown[(size_t) browser.getSelectedRow()].name, "Slow Tide");
}

// Four patterns chained, the window held on the third while the first is current: the pads
// and the chain show it.
TEST_F (EditorWindowTest, ThePatternRowShowsTheBankAndTheChain)
{
    const std::array<const char*, 4> names { "Intro", "Verse", "Chorus", "Break" };

    for (int p = 0; p < 4; ++p)
    {
        processor->editPattern (p);
        processor->clearSequence();
        processor->setPatternLength (p == 3 ? 8 : 16);

        for (int step = 0; step < 16; step += (p == 1 ? 2 : 4))
        {
            for (const auto interval : { 0, 3 + (p % 2), 7, p == 2 ? 10 : 12 })
                processor->setStepNote (step, 45 + 2 * p + interval + (step % 8 == 4 ? 5 : 0), true);

            processor->setStepActive (step, true);
        }

        processor->setStepLock (p * 2 + 1, Slot::cutoff, 1200.0f + 400.0f * (float) p);
        processor->renamePattern (p, names[(size_t) p]);
    }

    processor->editChain ({ { 0, 1 }, { 1, 2 }, { 2, 2 }, { 1, 1 }, { 3, 1 } }, true, true);
    processor->editPattern (2);
    editor->runRefreshTick();

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    ASSERT_NO_FATAL_FAILURE (writeScreenshotIfAsked (image, "TARNWICK_PATTERNS_SCREENSHOT"));

    const auto& bank = editor->getPatternBank();
    const auto padAt = [&] (int p) { return bank.getBoundsInParent().getPosition() + bank.boundsOf ({ PatternBankComponent::Part::pad, p }).getPosition(); };
    const auto pixel = [&] (juce::Point<int> at) { return image.getPixelAt (at.x, at.y); };

    EXPECT_TRUE (colourNear (pixel (padAt (0).translated (4, 4)), palette::accentOrange)) << "the current pattern's pad";
    EXPECT_TRUE (colourNear (pixel (padAt (2).translated (15, 24)), palette::accentTeal)) << "the held pattern's mark";
    EXPECT_TRUE (colourNear (pixel (padAt (5).translated (4, 4)), palette::rowDark)) << "an empty pattern's pad";
    EXPECT_EQ (bank.getView().chain.size(), 5u);
    EXPECT_TRUE (bank.getView().editHeld);
    EXPECT_EQ (editor->getRollPatternLabel().getText(), "EDITING PATTERN 3 CHORUS");    // the piano-roll view's title

    // The steps show the held pattern, not the one that would play.
    EXPECT_EQ (processor->getPatternLength(), 16);
    EXPECT_TRUE (processor->isStepActive (8));
    EXPECT_FALSE (processor->isStepActive (2));
}

//==============================================================================
// Undo and redo of pattern edits.
TEST_F (EditorWindowTest, UndoAndRedoPutBackExactlyWhatEachPatternEditChanged)
{
    // A pattern with locks on two steps, so clearing and locking have something to change.
    processor->setStepLock (6, Slot::drive, 3.0f);
    processor->setStepLock (2, Slot::resonance, 0.5f);
    juce::MemoryBlock start;
    processor->getStateInformation (start);

    auto& cutoff = editor->getKnob (Slot::cutoff).slider;
    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);

    struct Case
    {
        const char* name;
        int selectFirst;
        std::function<void()> edit;
        int shownStep;            // where undo and redo put the selection
        bool pLock = false;
        bool changesNothing = false;
    };

    const Case cases[] {
        { "step switched on",      0, [&] { click (editor->getStepButton (1)); }, 1 },
        { "step switched off",     0, [&] { click (editor->getStepButton (4)); }, 4 },
        { "step Ctrl-clicked",     0, [&] { juce::ModifierKeys::currentModifiers = ctrl; click (editor->getStepButton (4)); }, 4, false, true },
        { "pattern length",        9, [&] { editor->getLengthSelector().onLengthSelected (4); }, 3 },
        { "piano-roll cell",       0, [&] { editor->getPianoRoll().onNoteToggled (5, 64); }, 5 },
        { "keyboard key",          2, [&] { editor->getKeyboard().onKeyClicked (60); }, 2 },
        { "NOTE box",              8, [&] { editor->getNoteBox().setValue (46.0, juce::sendNotificationSync); }, 8 },
        { "lock from a knob",      2, [&] { cutoff.setValue (2000.0, juce::sendNotificationSync); }, 2, true },
        { "CLR LOCK",              6, [&] { click (editor->getButton (ButtonId::clearLock)); }, 6 },
        { "CLEAR SEQ",             9, [&] { click (editor->getButton (ButtonId::clearSequence)); }, 0 },
        { "CLEAR NOTES",           8, [&] { click (editor->getButton (ButtonId::clearNotes)); }, 8 },
        { "step-recorded chord",   3, [&] { playIntoProcessor (*processor, { noteOn (64), noteOn (60) }); editor->runRefreshTick(); }, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        processor->setStateInformation (start.getData(), (int) start.getSize());    // also empties the history
        juce::ModifierKeys::currentModifiers = {};

        if (editor->isPLockModeOn() != c.pLock)
            click (editor->getButton (ButtonId::pLock));

        editor->selectStep (c.selectFirst);
        const auto before = processor->capturePattern();
        c.edit();
        juce::ModifierKeys::currentModifiers = {};
        const auto after = processor->capturePattern();

        ASSERT_EQ (before == after, c.changesNothing);
        editor->runRefreshTick();
        EXPECT_EQ (editor->getButton (ButtonId::undo).isEnabled(), ! c.changesNothing);
        EXPECT_FALSE (editor->getButton (ButtonId::redo).isEnabled());

        if (c.changesNothing)
            continue;

        EXPECT_EQ (processor->patternHistory.getNumUndoable(), 1);
        const auto elsewhere = c.shownStep == 0 ? 1 : 0;

        editor->selectStep (elsewhere);
        click (editor->getButton (ButtonId::undo));
        EXPECT_TRUE (processor->capturePattern() == before);
        EXPECT_EQ (editor->getSelectedStep(), c.shownStep);
        EXPECT_FALSE (editor->getButton (ButtonId::undo).isEnabled());
        EXPECT_TRUE (editor->getButton (ButtonId::redo).isEnabled());

        if (c.pLock)
        {
            EXPECT_NEAR (cutoff.getValue(), 650.0, 0.5);    // the knob shows the step's value again
        }

        editor->selectStep (elsewhere);
        click (editor->getButton (ButtonId::redo));
        EXPECT_TRUE (processor->capturePattern() == after);
        EXPECT_EQ (editor->getSelectedStep(), c.shownStep);
        EXPECT_TRUE (editor->getButton (ButtonId::undo).isEnabled());
        EXPECT_FALSE (editor->getButton (ButtonId::redo).isEnabled());
    }
}

TEST_F (EditorTest, UndoTakesBackOnlyItsOwnChangeAndNothingOutsideThePattern)
{
    // Undoing a step's chord must not put back a length the host set after it, and knob
    // moves outside P-LOCK mode are no pattern edits at all.
    editor->getKeyboard().onKeyClicked (60);
    test::setParameter (*processor, SequencerParameterIds::length, 8.0f);
    editor->getKnob (Slot::cutoff).slider.setValue (2000.0, juce::sendNotificationSync);
    dragKnobUp (editor->getKnob (Slot::drive).slider, { 10.0f, 30.0f });
    ASSERT_EQ (processor->patternHistory.getNumUndoable(), 1);

    editor->undo();
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 36 }));
    EXPECT_EQ (processor->getPatternLength(), 8);
    EXPECT_NEAR (parameter ("cutoff"), 2000.0f, 0.5f);
}

TEST_F (EditorTest, UndoTakesBackAWholePLockDragAtOnce)
{
    auto& drive = editor->getKnob (Slot::drive).slider;
    click (editor->getButton (ButtonId::pLock));
    editor->selectStep (2);

    std::vector<float> seen;
    const auto watch = [&] { seen.push_back (processor->getStepLock (2, Slot::drive)); };
    auto& component = static_cast<juce::Component&> (drive);
    const auto start = drive.getLocalBounds().getCentre().toFloat();
    component.mouseDown (dragEventAt (drive, start, start));

    for (auto distance : { 15.0f, 40.0f, 70.0f })
    {
        component.mouseDrag (dragEventAt (drive, start, start.translated (0.0f, -distance)));
        watch();
    }

    editor->runRefreshTick();    // the window's tick during the drag records nothing of it
    component.mouseUp (dragEventAt (drive, start, start.translated (0.0f, -70.0f)));

    ASSERT_EQ (seen.size(), 3u);
    EXPECT_TRUE (std::isfinite (seen[0]));
    EXPECT_LT (seen[0], seen[1]);
    EXPECT_LT (seen[1], seen[2]);
    EXPECT_EQ (processor->patternHistory.getNumUndoable(), 1);

    editor->undo();
    EXPECT_FALSE (processor->hasStepLock (2, Slot::drive));
    EXPECT_FALSE (processor->patternHistory.canUndo());

    editor->redo();
    EXPECT_FLOAT_EQ (processor->getStepLock (2, Slot::drive), seen.back());
}

TEST_F (EditorTest, TheHistoryKeepsTheLast256ActionsAndANewEditEndsRedo)
{
    auto& keyboard = editor->getKeyboard();

    for (int i = 0; i < PatternHistory::maxActions + 1; ++i)    // note 60 on, off, on, ...: on at the end
        keyboard.onKeyClicked (60);

    EXPECT_EQ (processor->patternHistory.getNumUndoable(), PatternHistory::maxActions);

    for (int i = 0; i < PatternHistory::maxActions; ++i)
        editor->undo();

    // The first action, which put note 60 in, is gone: the note stays.
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 36, 60 }));
    EXPECT_FALSE (editor->getButton (ButtonId::undo).isEnabled());
    editor->undo();
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 36, 60 }));

    editor->redo();
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 36 }));
    keyboard.onKeyClicked (48);
    EXPECT_FALSE (processor->patternHistory.canRedo());
}

TEST_F (EditorTest, TheHistoryOutlivesTheWindowAndARestoredStateClearsIt)
{
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    click (editor->getButton (ButtonId::clearSequence));

    // Closed and opened again, as a host does: the edit can still be undone.
    editor.reset (dynamic_cast<KorvaneAudioProcessorEditor*> (processor->createEditor()));
    ASSERT_TRUE (editor->getButton (ButtonId::undo).isEnabled());
    editor->undo();
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 36 }));
    editor->redo();

    // A drag still held while the host restores a state belongs to the old pattern.
    click (editor->getButton (ButtonId::pLock));
    dragKnobUp (editor->getKnob (Slot::drive).slider, { 20.0f }, false);
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    static_cast<juce::Component&> (editor->getKnob (Slot::drive).slider)
        .mouseUp (mouseEventAt (editor->getKnob (Slot::drive).slider, {}));

    EXPECT_FALSE (processor->patternHistory.canUndo());
    EXPECT_FALSE (processor->patternHistory.canRedo());
    editor->runRefreshTick();
    EXPECT_FALSE (editor->getButton (ButtonId::undo).isEnabled());
    EXPECT_FALSE (editor->getButton (ButtonId::redo).isEnabled());
}

TEST_F (EditorTest, UndoShortcutsReachTheEditor)
{
    struct Case { const char* name; juce::KeyPress key; bool taken; bool noteOnAfter; };
    const Case cases[] {
        { "Ctrl+Z undoes",         ctrlKey ('z'),       true,  false },
        { "Ctrl+Shift+Z redoes",   ctrlKey ('Z', true), true,  true },
        { "Ctrl+Z again",          ctrlKey ('z'),       true,  false },
        { "Ctrl+Y redoes",         ctrlKey ('y'),       true,  true },
        { "plain Z is not ours",   juce::KeyPress ('z'), false, true },
        { "Ctrl+Shift+Y neither",  ctrlKey ('y', true), false, true },
    };

    editor->getKeyboard().onKeyClicked (60);

    for (const auto& c : cases)
    {
        EXPECT_EQ (editor->keyPressed (c.key), c.taken) << c.name;
        EXPECT_EQ (processor->isStepNoteOn (0, 60), c.noteOnAfter) << c.name;
    }

    // Clicks on steps and knobs hand the focus to the window, and keys the focused keyboard
    // does not use come up to it.
    EXPECT_TRUE (editor->getWantsKeyboardFocus());
    EXPECT_FALSE (editor->getStepButton (0).getWantsKeyboardFocus());
    EXPECT_FALSE (editor->getKnob (Slot::cutoff).slider.getWantsKeyboardFocus());
    EXPECT_FALSE (editor->getButton (ButtonId::undo).getWantsKeyboardFocus());
    EXPECT_FALSE (editor->getKeyboard().keyPressed (ctrlKey ('z')));
}

TEST_F (EditorWindowTest, UndoShortcutFromTheWindowSystemAfterAStepClick)
{
    click (editor->getStepButton (1));
    ASSERT_TRUE (processor->isStepActive (1));

    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    EXPECT_TRUE (peer->handleKeyPress (ctrlKey ('z')));
    EXPECT_FALSE (processor->isStepActive (1));
    EXPECT_EQ (editor->getSelectedStep(), 1);
}

// The header's preset strip and the browser, as a user works them: open, search, load with
// Return, see the edit mark, undo the load, step with the arrows, keep the pattern, save a
// preset of one's own, star it, and delete it. User presets go to a test's own folder.
TEST (EditorPresets, TheHeaderAndTheBrowserLoadStepSaveAndDelete)
{
    const test::TempFolder folder;
    const test::UserDataHome home (folder.folder);
    auto processor = test::makeProcessor();
    std::unique_ptr<KorvaneAudioProcessorEditor> editor (dynamic_cast<KorvaneAudioProcessorEditor*> (processor->createEditor()));
    auto& bar = editor->getPresetBar();
    auto& browser = editor->getPresetBrowser();
    EXPECT_EQ (bar.getShownText(), "DEFAULT");
    EXPECT_FALSE (browser.isVisible());

    click (bar.nameButton);
    EXPECT_TRUE (browser.isVisible());
    browser.setSearchText ("iron");
    ASSERT_EQ (browser.getShownEntries().size(), 1u);
    EXPECT_TRUE (browser.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    editor->runRefreshTick();
    EXPECT_EQ (processor->getCurrentPreset().name, "Iron Stepper");
    EXPECT_EQ (bar.getShownText(), "IRON STEPPER");

    test::setParameter (*processor, "drive", 20.0f);
    editor->runRefreshTick();
    EXPECT_EQ (bar.getShownText(), "IRON STEPPER *");

    editor->undo();
    editor->runRefreshTick();
    EXPECT_EQ (bar.getShownText(), "DEFAULT");
    editor->redo();
    editor->runRefreshTick();
    EXPECT_EQ (bar.getShownText(), "IRON STEPPER");

    // The arrows walk the list the browser shows, round its ends.
    browser.setSearchText ("");
    click (bar.nextButton);
    editor->runRefreshTick();
    EXPECT_EQ (bar.getShownText(), "OCTAVE DISCO");
    browser.setCategory ("Bass");
    // Four back from Octave Disco: Iron Stepper, Dub Weight, Acid Etch, then round to the last.
    click (bar.previousButton);
    click (bar.previousButton);
    click (bar.previousButton);
    click (bar.previousButton);
    editor->runRefreshTick();
    EXPECT_EQ (bar.getShownText(), "WOBBLE EIGHTHS");

    // KEEP PATTERN: the next load leaves the pattern that plays.
    browser.setKeepPattern (true);
    EXPECT_TRUE (processor->keepPatternOnLoad.load());
    const auto pattern = processor->capturePattern (0);
    click (bar.nextButton);
    EXPECT_EQ (processor->getCurrentPreset().name, "Acid Etch");
    EXPECT_TRUE (processor->capturePattern (0) == pattern);
    browser.setKeepPattern (false);

    // A preset of one's own: saved, listed first, refused a second time, starred, deleted.
    const auto saved = browser.saveAs ("Bass", "My Line", false);
    ASSERT_TRUE (saved.ok()) << saved.message;
    EXPECT_TRUE (folder.folder.getChildFile ("Tarnwick/Presets/Bass/My Line.tarnwick").existsAsFile());
    editor->runRefreshTick();
    EXPECT_EQ (bar.getShownText(), "MY LINE");
    EXPECT_EQ (browser.getShownEntries().front().getPath(), "Bass/My Line");
    EXPECT_FALSE (browser.getShownEntries().front().isFactory);
    EXPECT_EQ (browser.saveAs ("Bass", "My Line", false).outcome, tarnwick::UserPresetFolder::Result::Outcome::exists);
    EXPECT_TRUE (browser.getMessage().contains ("already"));
    EXPECT_EQ (browser.saveAs ("Bass", "bad/name", false).outcome, tarnwick::UserPresetFolder::Result::Outcome::refused);

    browser.toggleFavourite (0);
    browser.setFavouritesOnly (true);
    ASSERT_EQ (browser.getShownEntries().size(), 1u);
    EXPECT_TRUE (folder.folder.getChildFile ("Tarnwick/Presets/Favourites.txt").loadFileAsString().contains ("user:Bass/My Line"));
    EXPECT_TRUE (browser.deleteRow (0));
    EXPECT_FALSE (folder.folder.getChildFile ("Tarnwick/Presets/Bass/My Line.tarnwick").exists());
    EXPECT_FALSE (browser.deleteRow (0));   // nothing left to delete, and factory presets stay

    EXPECT_TRUE (browser.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (browser.isVisible());
}

// The HQ switch in the oscillator panel's title row and the FIXED one in the output panel's:
// each follows its host parameter, sets it when clicked, and says what it does.
TEST_F (EditorTest, TheTitleRowSwitchesFollowAndSetTheirParameters)
{
    for (const auto& [id, parameterId, said] : { std::tuple { ButtonId::quality, oscQualityParameterId, "dubbelt" },
                                                 std::tuple { ButtonId::voiceMix, voiceMixParameterId, "pads" } })
    {
        SCOPED_TRACE (parameterId);
        auto& button = editor->getButton (id);
        EXPECT_TRUE (button.isVisible());
        EXPECT_FALSE (button.getToggleState());
        EXPECT_TRUE (button.getTooltip().contains (said));

        test::setParameter (*processor, parameterId, 1.0f);
        editor->runRefreshTick();
        EXPECT_TRUE (button.getToggleState());

        click (button);
        EXPECT_EQ (parameter (parameterId), 0.0f);
        click (button);
        EXPECT_EQ (parameter (parameterId), 1.0f);
    }
}

//==============================================================================
// The MOD page.
TEST_F (EditorTest, TheModButtonSwitchesBetweenTheSoundPanelsAndThePage)
{
    auto& mod = editor->getButton (ButtonId::modulation);
    auto& page = editor->getModulationPage();
    ASSERT_FALSE (page.isVisible());

    const std::vector<juce::Component*> soundControls {
        &editor->getKnob (Slot::cutoff).slider, &editor->getKnob (Slot::chorusDepth).label, &editor->getSampleLabel(),
        &editor->getButton (ButtonId::loadSample), &editor->getButton (ButtonId::quality)
    };

    click (mod);
    EXPECT_TRUE (page.isVisible());
    EXPECT_TRUE (mod.getToggleState());
    EXPECT_EQ (page.getBounds(), layout::layOutSynthView (1280, 960).modulationPage);

    for (auto* component : soundControls)
        EXPECT_FALSE (component->isVisible());

    // The sequencer stays, so steps can be picked for the page's locks.
    EXPECT_TRUE (editor->getStepButton (3).isVisible());
    EXPECT_TRUE (editor->getButton (ButtonId::pLock).isVisible());

    click (mod);
    EXPECT_FALSE (page.isVisible());
    EXPECT_FALSE (mod.getToggleState());

    for (auto* component : soundControls)
        EXPECT_TRUE (component->isVisible());

    // From the piano roll, one click reaches the page; the roll's view button comes back to it.
    click (editor->getButton (ButtonId::view));
    EXPECT_TRUE (mod.isVisible());
    click (mod);
    EXPECT_FALSE (editor->isPianoRollVisible());
    EXPECT_TRUE (page.isVisible());
    click (editor->getButton (ButtonId::view));
    EXPECT_FALSE (page.isVisible());
    EXPECT_FALSE (mod.getToggleState());
    click (editor->getButton (ButtonId::view));
    EXPECT_TRUE (page.isVisible());
}

TEST_F (EditorTest, ThePagesControlsMoveTheirParametersAndFollowThem)
{
    auto& page = editor->getModulationPage();

    // Every LFO and matrix parameter has its control.
    for (int n = 1; n <= 2; ++n)
        for (auto* field : { "Shape", "Rate", "Sync", "Mode", "Phase", "Delay", "Fade" })
            EXPECT_NE (page.getControl (lfoParameterId (n, field)), nullptr) << n << field;

    for (int n = 1; n <= numModulationSlots; ++n)
        for (auto* field : { "Source", "Destination", "Amount", "Via" })
            EXPECT_NE (page.getControl (modulationParameterId (n, field)), nullptr) << n << field;

    // The boxes list the parameters' own choices.
    EXPECT_EQ (page.getComboBox ("mod1Destination")->getItemText (ModDestination::filterEnvAmount), "Filter Env Amount");
    EXPECT_EQ (page.getComboBox ("lfo2Sync")->getItemText (1), "1/32T");
    EXPECT_EQ (page.getComboBox ("mod8Via")->getNumItems(), (int) ModSource::count);

    struct Case { const char* id; double value; };

    for (const auto& c : { Case { "lfo1Shape", LfoShape::square }, Case { "lfo2Sync", 11 }, Case { "mod3Source", ModSource::modWheel },
                           Case { "mod3Destination", ModDestination::cutoff }, Case { "mod5Via", ModSource::velocity } })
    {
        page.getComboBox (c.id)->setSelectedItemIndex ((int) c.value, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (parameter (c.id), (float) c.value) << c.id;
    }

    for (const auto& c : { Case { "lfo2Rate", 0.5 }, Case { "lfo1Phase", 90.0 }, Case { "lfo1Fade", 1200.0 }, Case { "mod4Amount", -0.35 } })
    {
        page.getSlider (c.id)->setValue (c.value, juce::sendNotificationSync);
        EXPECT_NEAR (parameter (c.id), (float) c.value, 1.0e-4f) << c.id;
    }

    EXPECT_EQ (page.getSlider ("mod4Amount")->getTextFromValue (-0.35), "-35 %");
    EXPECT_EQ (page.getSlider ("lfo2Rate")->getTextFromValue (0.5), "0.50 Hz");

    // The shape's picture follows its box; the host's changes reach the controls.
    EXPECT_EQ (page.getShapeView (0).getShape(), LfoShape::square);
    test::setParameter (*processor, "lfo1Shape", (float) LfoShape::smoothRandom);
    test::setParameter (*processor, "mod2Amount", 0.6f);
    EXPECT_EQ (page.getComboBox ("lfo1Shape")->getSelectedItemIndex(), LfoShape::smoothRandom);
    EXPECT_EQ (page.getShapeView (0).getShape(), LfoShape::smoothRandom);
    EXPECT_NEAR (page.getSlider ("mod2Amount")->getValue(), 0.6, 1.0e-6);
}

TEST_F (EditorTest, PLockOnThePageLocksTheLfosShapesAndRatesAndTheAmounts)
{
    auto& page = editor->getModulationPage();
    click (editor->getButton (ButtonId::modulation));
    click (editor->getButton (ButtonId::pLock));
    editor->selectStep (5);

    page.getSlider ("lfo2Rate")->setValue (2.0, juce::sendNotificationSync);
    page.getComboBox ("lfo1Shape")->setSelectedItemIndex (LfoShape::sampleAndHold, juce::sendNotificationSync);
    page.getSlider ("mod7Amount")->setValue (-0.5, juce::sendNotificationSync);
    page.getComboBox ("lfo1Sync")->setSelectedItemIndex (8, juce::sendNotificationSync);    // not lockable: moves its parameter

    struct Case { int slot; const char* id; float lock, parameterValue; };

    for (const auto& c : { Case { Slot::lfo2Rate, "lfo2Rate", 2.0f, 5.0f }, Case { Slot::lfo1Shape, "lfo1Shape", (float) LfoShape::sampleAndHold, 0.0f },
                           Case { Slot::mod1Amount + 6, "mod7Amount", -0.5f, 0.0f } })
    {
        EXPECT_NEAR (processor->getStepLock (5, c.slot), c.lock, 1.0e-4f) << c.id;
        EXPECT_FLOAT_EQ (parameter (c.id), c.parameterValue) << c.id;
    }

    EXPECT_FLOAT_EQ (parameter ("lfo1Sync"), 8.0f);
    EXPECT_TRUE (std::isnan (processor->getStepLock (5, Slot::lfo1Rate)));
    EXPECT_EQ (processor->getStepLockCount (5), 3);

    // Another step shows the values from before the mode; the locked one shows its locks.
    editor->selectStep (6);
    EXPECT_NEAR (page.getSlider ("lfo2Rate")->getValue(), 5.0, 1.0e-4);
    EXPECT_EQ (page.getShapeView (0).getShape(), LfoShape::sine);
    editor->selectStep (5);
    EXPECT_NEAR (page.getSlider ("mod7Amount")->getValue(), -0.5, 1.0e-4);
    EXPECT_EQ (page.getShapeView (0).getShape(), LfoShape::sampleAndHold);

    // Out of the mode the controls move their parameters again.
    click (editor->getButton (ButtonId::pLock));
    EXPECT_NEAR (page.getSlider ("mod7Amount")->getValue(), 0.0, 1.0e-6);
    page.getSlider ("mod7Amount")->setValue (0.25, juce::sendNotificationSync);
    EXPECT_NEAR (parameter ("mod7Amount"), 0.25f, 1.0e-6f);
    EXPECT_NEAR (processor->getStepLock (5, Slot::mod1Amount + 6), -0.5f, 1.0e-6f);
}

TEST_F (EditorTest, AModulatedKnobShowsTheRangeTheMatrixReachesAsARing)
{
    const auto setSlot = [this] (int n, int source, int destination, float amount)
    {
        test::setParameter (*processor, modulationParameterId (n, "Source"), (float) source);
        test::setParameter (*processor, modulationParameterId (n, "Destination"), (float) destination);
        test::setParameter (*processor, modulationParameterId (n, "Amount"), amount);
    };

    editor->runRefreshTick();

    for (const auto& target : modulationRing::targets)
        if (target.lockSlot < numKnobLockSlots)
            EXPECT_FALSE (modulationRing::span (editor->getKnob (target.lockSlot).slider).has_value()) << target.lockSlot;

    setSlot (1, ModSource::lfo1, ModDestination::cutoff, 0.25f);             // 18 semitones each way from 650 Hz
    setSlot (2, ModSource::velocity, ModDestination::resonance, -0.5f);      // the two reach past both ends
    setSlot (3, ModSource::modWheel, ModDestination::resonance, 0.3f);
    setSlot (4, ModSource::none, ModDestination::drive, 1.0f);               // no source: moves nothing
    setSlot (5, ModSource::lfo2, ModDestination::pitch, 0.5f);               // 6 semitones on both oscillators
    setSlot (6, ModSource::note, ModDestination::osc2Pitch, -0.25f);         // and 3 more on the second
    setSlot (7, ModSource::random, ModDestination::filterEnvAmount, 0.25f);  // 18 semitones from +24
    editor->runRefreshTick();

    struct Case { int slot; double low, high; };

    for (const auto& c : { Case { Slot::cutoff, 650.0 / std::pow (2.0, 1.5), 650.0 * std::pow (2.0, 1.5) },
                           Case { Slot::resonance, 0.0, 1.0 },
                           Case { Slot::osc1Tune, -6.0, 6.0 },
                           Case { Slot::osc2Tune, -21.0, -3.0 },
                           Case { Slot::filterEnvAmount, 6.0, 42.0 } })
    {
        auto& slider = editor->getKnob (c.slot).slider;
        const auto span = modulationRing::span (slider);
        ASSERT_TRUE (span.has_value()) << c.slot;
        EXPECT_NEAR (span->getStart(), slider.valueToProportionOfLength (c.low), 1.0e-4) << c.slot;
        EXPECT_NEAR (span->getEnd(), slider.valueToProportionOfLength (c.high), 1.0e-4) << c.slot;
    }

    for (const auto slot : { Slot::drive, Slot::sub, Slot::oscMix })
        EXPECT_FALSE (modulationRing::span (editor->getKnob (slot).slider).has_value()) << slot;

    // An unchanged tick repaints nothing; a changed slot moves the ring.
    auto* counter = &test::countRepaints (*editor);
    editor->runRefreshTick();
    counter->count = 0;
    editor->runRefreshTick();
    EXPECT_EQ (counter->count, 0);

    setSlot (1, ModSource::none, ModDestination::cutoff, 0.25f);
    editor->runRefreshTick();
    EXPECT_FALSE (modulationRing::span (editor->getKnob (Slot::cutoff).slider).has_value());
    EXPECT_GT (counter->count, 0);
}

// The page is laid out in the content and shown at the window's scale: at each scale and at
// the smallest and the standard content size every control lies in the window, clear of the
// others and big enough to use.
TEST_F (EditorTest, ThePageFitsTheWindowAtEveryScaleAndSize)
{
    auto& page = editor->getModulationPage();
    click (editor->getButton (ButtonId::modulation));

    for (const auto percent : { 75, 100 })
    {
        for (const auto& [width, height] : { std::pair { 1280, 960 }, { 1120, 880 } })
        {
            SCOPED_TRACE (testing::Message() << percent << " %, " << width << " x " << height);
            editor->setWindowScale (percent);
            const auto scale = (float) percent / 100.0f;
            editor->setSize (juce::roundToInt ((float) width * scale), juce::roundToInt ((float) height * scale));

            std::vector<Rect> placed;

            for (const auto& id : page.getParameterIds())
            {
                auto* control = page.getControl (id);
                const auto area = editor->getLocalArea (control, control->getLocalBounds());
                EXPECT_TRUE (control->isShowing() || ! editor->isShowing()) << id;
                EXPECT_TRUE (editor->getLocalBounds().contains (area)) << id << " at " << area.toString();

                // In the window's pixels: boxes and bars readable, knobs with room for a knob and its text.
                const auto isKnob = dynamic_cast<juce::Slider*> (control) != nullptr
                                 && static_cast<juce::Slider*> (control)->isRotary();
                EXPECT_GE (area.getWidth(), juce::roundToInt ((isKnob ? 52.0f : 88.0f) * scale)) << id;
                EXPECT_GE (area.getHeight(), juce::roundToInt ((isKnob ? 80.0f : 22.0f) * scale)) << id;

                for (const auto& other : placed)
                    EXPECT_FALSE (area.intersects (other)) << id << " overlaps another control";

                placed.push_back (area);
            }

            for (int lfo = 0; lfo < numLfos; ++lfo)
            {
                auto& view = page.getShapeView (lfo);
                const auto area = editor->getLocalArea (&view, view.getLocalBounds());
                EXPECT_TRUE (editor->getLocalBounds().contains (area));
                EXPECT_GE (area.getHeight(), juce::roundToInt (60.0f * scale));
            }
        }
    }

    editor->setWindowScale (100);
    tarnwick::windowScale::settingsFile().deleteFile();
}

//==============================================================================
TEST (EditorLayout, TheChordToolsFitTheirRowsAtEverySize)
{
    for (const auto& [width, height] : { std::pair { 1120, 880 }, { 1280, 960 }, { 1800, 1200 } })
    {
        SCOPED_TRACE (testing::Message() << width << " x " << height);
        const auto view = layout::layOutSynthView (width, height);
        const auto sequencer = view.panels[layout::sequencerPanel];

        // Right of the panel's title, and apart from one another.
        EXPECT_GE (view.trigControls[layout::spanControl].getX(), sequencer.getX() + 156);
        EXPECT_LE (view.trigControls[layout::rerollControl].getRight(), sequencer.getRight() - 4);

        for (int i = 1; i < layout::numTrigControls; ++i)
            EXPECT_GE (view.trigControls[(size_t) i].getX(), view.trigControls[(size_t) i - 1].getRight() + 4) << i;

        EXPECT_LE (view.transport[layout::transposeControl].getRight(), sequencer.getRight() - 10);
        EXPECT_LE (view.scaleControls[layout::scaleLockControl].getRight(), view.stepInfoLabel.getX());
        EXPECT_GE (view.scaleControls[layout::keyControl].getX(), view.panels[layout::keyboardPanel].getX() + 190);

        // The tuning sits left of the key, clear of the panel's title.
        EXPECT_LE (view.tuningButton.getRight() + 4, view.scaleControls[layout::keyControl].getX());
        EXPECT_GE (view.tuningButton.getX(), view.panels[layout::keyboardPanel].getX() + 190);
    }
}

TEST_F (EditorTest, TheChordPanelWritesTheSelectedStepsInOneEditOrSaysWhyNot)
{
    processor->clearSequence();
    processor->setStepSingleNote (0, 48);
    processor->setStepSingleNote (1, 50);
    processor->setStepSingleNote (2, 120);
    editor->selectStep (0);
    editor->extendSelection (1);
    EXPECT_EQ (editor->getSelectedSteps(), juce::Range<int> (0, 2));

    click (editor->getStepChordControls().chordButton);
    ASSERT_TRUE (editor->isChordPanelVisible());
    auto& panel = editor->getChordPanel();
    const auto undoable = processor->patternHistory.getNumUndoable();

    // m7 on each step's own root, then its second inversion: each click one edit.
    panel.chooseQuality (ChordQuality::minorSeventh);
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 48, 51, 55, 58 }));
    EXPECT_EQ (processor->getStepNotes (1), notesOf ({ 50, 53, 57, 60 }));
    EXPECT_TRUE (processor->isStepActive (1));
    panel.chooseInversion (2);
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 55, 58, 60, 63 }));
    EXPECT_EQ (processor->patternHistory.getNumUndoable(), undoable + 2);

    editor->undo();
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 48, 51, 55, 58 }));
    editor->undo();
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 48 }));
    EXPECT_EQ (processor->getStepNotes (1), notesOf ({ 50 }));

    // The fifth degree's seventh chord in C major, near the step's root.
    panel.chooseInversion (0);
    panel.chooseSeventh (true);
    panel.chooseDegree (4);
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 43, 47, 50, 53 }));

    // A chord that would leave the keyboard is not written, and the panel says so.
    editor->selectStep (2);
    panel.chooseOctave (2);
    panel.chooseQuality (ChordQuality::ninth);
    EXPECT_EQ (processor->getStepNotes (2), notesOf ({ 120 }));
    EXPECT_TRUE (panel.getMessage().startsWith ("NOT WRITTEN")) << panel.getMessage();

    click (editor->getStepChordControls().chordButton);
    EXPECT_FALSE (editor->isChordPanelVisible());
}

TEST_F (EditorTest, ChordLengthStrumRatchetModeKeyAndScaleAreEditsThatUndoTakesBack)
{
    processor->clearSequence();
    editor->selectStep (4);
    editor->extendSelection (6);
    auto& controls = editor->getStepChordControls();

    controls.spanBox.setValue (4.0, juce::sendNotificationSync);
    controls.strumBox.setValue (25.0, juce::sendNotificationSync);
    controls.chooseRatchetMode (RatchetMode::upDown);

    for (int step = 4; step <= 6; ++step)
    {
        EXPECT_EQ (processor->getStepTrig (step).span, 4) << step;
        EXPECT_EQ (processor->getStepTrig (step).strum, 25.0f) << step;
        EXPECT_EQ (processor->getStepTrig (step).ratchetMode, RatchetMode::upDown) << step;
    }

    EXPECT_EQ (processor->getStepTrig (7), TrigFields {});

    auto& scales = editor->getScaleControls();
    scales.chooseKey (9);
    scales.chooseScale ((int) ScaleKind::minor);
    EXPECT_EQ (parameter ("sequencerKey"), 9.0f);
    EXPECT_EQ (parameter ("sequencerScale"), 2.0f);
    EXPECT_EQ (scales.keyButton.getButtonText(), "KEY A");
    EXPECT_EQ (scales.scaleButton.getButtonText(), "MINOR");

    editor->undo();
    editor->undo();
    EXPECT_EQ (parameter ("sequencerKey"), 0.0f);
    EXPECT_EQ (parameter ("sequencerScale"), 0.0f);

    editor->undo();
    EXPECT_EQ (processor->getStepTrig (5).ratchetMode, RatchetMode::chord);
    EXPECT_EQ (processor->getStepTrig (5).strum, 25.0f);
    editor->undo();
    editor->undo();
    EXPECT_EQ (processor->getStepTrig (5), TrigFields {});

    editor->redo();
    EXPECT_EQ (processor->getStepTrig (6).span, 4);
}

TEST_F (EditorTest, ScaleLockKeepsRecordedNotesInTheScaleAndTheLatchRecordsNothing)
{
    processor->clearSequence();
    test::setParameter (*processor, "sequencerKey", 2.0f);                        // D
    test::setParameter (*processor, "sequencerScale", (float) ScaleKind::major);
    editor->selectStep (0);

    // Unlocked a note stays where it was played; locked, it moves to the nearest note of D major
    // (C# stays, F goes down to E on a tie between E and F#, G# goes down to G).
    playIntoProcessor (*processor, { noteOn (65) });
    editor->runRefreshTick();
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 65 }));

    click (editor->getScaleControls().scaleLockButton);
    EXPECT_TRUE (processor->scaleLock.load());
    editor->undo();
    EXPECT_FALSE (processor->scaleLock.load());
    editor->redo();
    EXPECT_TRUE (processor->scaleLock.load());

    // The lock is kept with the state; a state from before it has none.
    {
        KorvaneAudioProcessor copy;
        test::restoreState (copy, test::stateOf (*processor));
        EXPECT_TRUE (copy.scaleLock.load());
        test::restoreState (copy, test::wrapState ("<PARAMETERS korvaneStateVersion=\"12\"><SEQUENCER/></PARAMETERS>"));
        EXPECT_FALSE (copy.scaleLock.load());
    }

    playIntoProcessor (*processor, { noteOn (61), noteOn (65), noteOn (68) });
    editor->runRefreshTick();
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 61, 64, 67 }));

    // Under the latch, with the sequencer running, a key transposes and is no chord.
    click (editor->getScaleControls().transposeButton);
    test::setParameter (*processor, "sequencerRun", 1.0f);
    playIntoProcessor (*processor, { noteOn (72) });
    editor->runRefreshTick();
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 61, 64, 67 }));
    processor->transposeFollower.timerCallback();
    editor->runRefreshTick();
    EXPECT_EQ (parameter ("sequencerTranspose"), 12.0f);
    EXPECT_EQ (editor->getScaleControls().transposeButton.getButtonText(), "TRANSP +12");

    // So does a click on the on-screen keyboard, which otherwise edits the chord.
    editor->getKeyboard().onKeyClicked (55);
    EXPECT_EQ (parameter ("sequencerTranspose"), -5.0f);
    EXPECT_EQ (processor->getStepNotes (0), notesOf ({ 61, 64, 67 }));
}

//==============================================================================
// MIDI learn in the window.
namespace
{
    // Runs the item of a menu (or of its submenus) whose text starts with `text`, as a click would.
    bool choose (const juce::PopupMenu& menu, const juce::String& text)
    {
        for (juce::PopupMenu::MenuItemIterator items (menu, true); items.next();)
        {
            auto& item = items.getItem();

            if (item.text.startsWith (text) && item.action != nullptr && item.isEnabled)
            {
                item.action();
                return true;
            }
        }

        return false;
    }

    juce::StringArray itemTexts (const juce::PopupMenu& menu)
    {
        juce::StringArray texts;

        for (juce::PopupMenu::MenuItemIterator items (menu, true); items.next();)
            texts.add (items.getItem().text);

        return texts;
    }

    // Pixels of the control close to the MIDI colour.
    int midiPixels (juce::Component& control)
    {
        const auto image = control.createComponentSnapshot (control.getLocalBounds());
        int count = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (const auto c = image.getPixelAt (x, y); std::abs (c.getRed() - palette::accentGreen.getRed()) < 12
                    && std::abs (c.getGreen() - palette::accentGreen.getGreen()) < 12 && std::abs (c.getBlue() - palette::accentGreen.getBlue()) < 12)
                    ++count;

        return count;
    }

    juce::MidiMessage cc (int channel, int number, int value = 64)    { return juce::MidiMessage::controllerEvent (channel, number, value); }
}

// Right-click → MIDI Learn on a knob waits for a controller; the controller played into the
// processor binds it (on its channel, absolute, with pickup); the knob then shows a mark and
// names the controller in its tooltip. Learning elsewhere, Escape and Forget end what they should.
TEST_F (EditorTest, MidiLearnBindsTheNextControllerToTheKnobAndForgetUnbindsIt)
{
    auto& learning = editor->getMidiLearning();
    learning.report = [] (bool, const juce::String&, const juce::String&) {};
    auto& cutoff = editor->getKnob (Slot::cutoff).slider;
    cutoff.setSize (150, 84);
    const auto baseTooltip = cutoff.getTooltip();
    editor->runRefreshTick();
    EXPECT_EQ (midiPixels (cutoff), 0);

    playIntoProcessor (*processor, { cc (3, 20) });       // heard before learning began: not taken
    ASSERT_TRUE (choose (learning.menuFor ("cutoff"), "MIDI Learn"));
    editor->runRefreshTick();
    EXPECT_EQ (cutoff.getMidiLearn(), LearnableControl::Learn::waiting);
    EXPECT_GT (midiPixels (cutoff), 200) << "the outline";
    EXPECT_TRUE (processor->getMidiMappings().empty());

    playIntoProcessor (*processor, { cc (1, 74) });
    editor->runRefreshTick();
    EXPECT_EQ (processor->getMidiMappings(), (std::vector<MidiMapping> { { 74, 1, "cutoff", MidiMapMode::absolute, true } }));
    EXPECT_EQ (cutoff.getMidiLearn(), LearnableControl::Learn::learned);
    EXPECT_EQ (cutoff.getTooltip(), baseTooltip + "\n" + juce::String::fromUTF8 ("CC 74 · kanal 1"));
    EXPECT_GT (midiPixels (cutoff), 10);
    EXPECT_LT (midiPixels (cutoff), 100) << "a small mark, not the outline";

    // The same controller learned by another knob moves to it; a switch learns without pickup.
    // Learning elsewhere ends the first wait, and Escape ends the second.
    ASSERT_TRUE (choose (learning.menuFor ("drive"), "MIDI Learn"));
    ASSERT_TRUE (choose (learning.menuFor ("resonance"), "MIDI Learn"));
    EXPECT_EQ (learning.getLearningParameter(), "resonance");
    playIntoProcessor (*processor, { cc (1, 74) });
    editor->runRefreshTick();
    ASSERT_TRUE (choose (learning.menuFor (SequencerParameterIds::run), "MIDI Learn"));
    playIntoProcessor (*processor, { cc (10, 64, 127) });
    editor->runRefreshTick();
    EXPECT_EQ (processor->getMidiMappings(), (std::vector<MidiMapping> { { 74, 1, "resonance", MidiMapMode::absolute, true },
                                                                         { 64, 10, SequencerParameterIds::run, MidiMapMode::absolute, false } }));
    EXPECT_EQ (cutoff.getMidiLearn(), LearnableControl::Learn::none);
    EXPECT_EQ (cutoff.getTooltip(), baseTooltip);

    ASSERT_TRUE (choose (learning.menuFor ("drive"), "MIDI Learn"));
    EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (learning.isLearning());
    playIntoProcessor (*processor, { cc (1, 75) });
    editor->runRefreshTick();
    EXPECT_EQ (processor->getMidiMappings().size(), 2u);

    // The menu's mode, pickup and channel, then Forget.
    const auto menu = learning.menuFor ("resonance");
    EXPECT_TRUE (itemTexts (menu).contains ("Forget MIDI"));
    ASSERT_TRUE (choose (menu, "Relative"));
    ASSERT_TRUE (choose (learning.menuFor ("resonance"), "Any channel"));
    EXPECT_EQ (processor->getMidiMappings().back(), (MidiMapping { 74, 0, "resonance", MidiMapMode::relative, false }));
    EXPECT_TRUE (editor->getKnob (Slot::resonance).slider.getTooltip().endsWith (juce::String::fromUTF8 ("CC 74 · alla kanaler · relativ")));

    ASSERT_TRUE (choose (learning.menuFor ("resonance"), "Forget MIDI"));
    EXPECT_EQ (processor->getMidiMappings().size(), 1u);
    EXPECT_EQ (editor->getKnob (Slot::resonance).slider.getMidiLearn(), LearnableControl::Learn::none);
    EXPECT_FALSE (itemTexts (learning.menuFor ("resonance")).contains ("Forget MIDI"));
}

// Every control bound to a parameter offers the menu, the pads in their own menu; the header's
// MIDI menu lists the mappings by name and clears them; a restored state's mappings show at
// the next tick.
TEST_F (EditorTest, TheMidiMenuListsEveryMappingAndControlsFollowARestore)
{
    for (auto* control : std::initializer_list<juce::Component*> {
             &editor->getButton (ButtonId::play), &editor->getButton (ButtonId::quality), &editor->getSwingBox(),
             &editor->getFillButton(), &editor->getDirectionButton(), &editor->getLengthSelector(), &editor->getScaleControls().keyButton,
             editor->getModulationPage().getControl (modulationParameterId (1, "Amount")),
             editor->getModulationPage().getControl (lfoParameterId (2, "Shape")) })
    {
        auto* learnable = dynamic_cast<LearnableControl*> (control);
        ASSERT_NE (learnable, nullptr) << control->getTitle();
        EXPECT_NE (learnable->onContextMenu, nullptr) << control->getTitle();
    }

    juce::PopupMenu pad;
    ASSERT_NE (editor->getPatternBank().addToPadMenu, nullptr);
    editor->getPatternBank().addToPadMenu (pad);
    EXPECT_TRUE (itemTexts (pad).contains ("MIDI Learn"));

    auto& learning = editor->getMidiLearning();
    EXPECT_TRUE (itemTexts (learning.overviewMenu()).contains ("Save as default"));

    KorvaneAudioProcessor other;
    other.setMidiMappings ({ { 74, 1, "cutoff" }, { 7, 0, modulationParameterId (1, "Amount") } });
    test::restoreState (*processor, test::stateOf (other));
    editor->runRefreshTick();

    const auto texts = itemTexts (learning.overviewMenu());
    EXPECT_TRUE (texts.contains (juce::String::fromUTF8 ("CC 74 (channel 1) → Cutoff"))) << texts.joinIntoString (" | ").toStdString();
    EXPECT_TRUE (texts.contains (juce::String::fromUTF8 ("CC 7 (any channel) → Mod 1 Amount"))) << texts.joinIntoString (" | ").toStdString();
    EXPECT_EQ (editor->getKnob (Slot::cutoff).slider.getMidiLearn(), LearnableControl::Learn::learned);
    auto* amount = dynamic_cast<LearnableControl*> (editor->getModulationPage().getControl (modulationParameterId (1, "Amount")));
    EXPECT_TRUE (amount->asComponent().getTitle().isNotEmpty());
    EXPECT_EQ (amount->getMidiLearn(), LearnableControl::Learn::learned);

    ASSERT_TRUE (choose (learning.overviewMenu(), "Forget"));    // the first mapping's
    EXPECT_EQ (processor->getMidiMappings(), (std::vector<MidiMapping> { { 7, 0, modulationParameterId (1, "Amount") } }));
    ASSERT_TRUE (choose (learning.overviewMenu(), "Clear all"));
    EXPECT_TRUE (processor->getMidiMappings().empty());
    EXPECT_EQ (amount->getMidiLearn(), LearnableControl::Learn::none);
}

// Save as default says so when the file cannot be written (no folder can be made; the disk
// fills up on the way) and leaves the file that was there whole.
TEST_F (EditorTest, AFailedSaveAsDefaultIsReportedAndKeepsTheOldFile)
{
    const test::TempFolder folder;
    auto& learning = editor->getMidiLearning();
    std::vector<std::pair<bool, juce::String>> reports;
    learning.report = [&reports] (bool failed, const juce::String&, const juce::String& message) { reports.push_back ({ failed, message }); };

    {
        // The config home is a file, so no folder can be made in it.
        ASSERT_TRUE ((folder / "plain-file").replaceWithText ("x"));
        const test::UserConfigHome home (folder / "plain-file");
        EXPECT_TRUE (learning.saveAsDefault().failed());
        ASSERT_EQ (reports.size(), 1u);
        EXPECT_TRUE (reports.back().first);
        EXPECT_TRUE (reports.back().second.contains ("plain-file")) << reports.back().second;
    }

    const test::UserConfigHome home (folder.folder);
    processor->setMidiMappings ({ { 74, 1, "cutoff" } });
    ASSERT_TRUE (learning.saveAsDefault().wasOk());
    EXPECT_FALSE (reports.back().first);
    const auto saved = defaultMidiMapFile().loadFileAsString();

    std::vector<MidiMapping> many;

    for (int i = 0; i < 150; ++i)
        many.push_back ({ i % numLearnableControllers, 1 + i / numLearnableControllers, "cutoff" });

    processor->setMidiMappings (many);

    // A disk that fills up: no file may grow past 1 kB (the new document is some 12 kB, less
    // than the file stream buffers, so the failure comes as it flushes).
    rlimit before {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &before), 0);
    rlimit small { 1024, before.rlim_max };
    auto* const previousHandler = ::signal (SIGXFSZ, SIG_IGN);
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &small), 0);
    const auto result = learning.saveAsDefault();
    ::setrlimit (RLIMIT_FSIZE, &before);
    ::signal (SIGXFSZ, previousHandler);

    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (reports.back().first);
    EXPECT_EQ (defaultMidiMapFile().loadFileAsString(), saved);
    EXPECT_EQ (defaultMidiMapFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
        << "no temporary file left behind";
    EXPECT_EQ (KorvaneAudioProcessor().getMidiMappings(), (std::vector<MidiMapping> { { 74, 1, "cutoff" } }));
}

// A right-click on a knob or a switch opens the menu and leaves the control as it was; on a
// pad, the pad's own menu opens.
TEST_F (EditorWindowTest, ARightClickOpensTheMidiMenuAndMovesNothing)
{
    const auto rightClick = [] (juce::Component& control)
    {
        const auto centre = control.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e { juce::Desktop::getInstance().getMainMouseSource(), centre,
                                   juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier),
                                   juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &control, &control, now, centre, now, 1, false };
        control.mouseDown (e);
        control.mouseUp (e);
    };

    auto& cutoff = editor->getKnob (Slot::cutoff).slider;
    auto& play = editor->getButton (ButtonId::play);
    const auto value = cutoff.getValue();

    for (auto* control : std::initializer_list<juce::Component*> { &cutoff, &play, &editor->getPatternBank() })
    {
        rightClick (*control);
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "a menu opened";
    }

    EXPECT_EQ (cutoff.getValue(), value);
    EXPECT_FALSE (play.getToggleState());
    EXPECT_EQ (parameter (SequencerParameterIds::run), 0.0f);
}

// Microtuning from the window: files loaded from the TUNING menu or dropped on the window, the
// button's caption naming the scale, and a file that does not read reported with its line.
TEST_F (EditorTest, TuningFilesLoadFromTheMenuOrADropAndABadOneIsReported)
{
    const test::TempFolder folder;
    const test::UserConfigHome home (folder.folder);
    std::vector<juce::String> problems;
    editor->reportTuningProblem = [&problems] (const juce::String& problem) { problems.push_back (problem); };

    ASSERT_TRUE ((folder / "fifths.scl").replaceWithText ("! fifths.scl\nPythagorean fifths\n2\n3/2\n2/1\n"));
    ASSERT_TRUE ((folder / "at432.kbm").replaceWithText ("0\n0\n127\n60\n69\n432.0\n2\n"));
    ASSERT_TRUE ((folder / "bad.scl").replaceWithText ("Bad\n2\n-3/2\n2/1\n"));

    editor->runRefreshTick();
    EXPECT_EQ (editor->getTuningButton().getButtonText(), "12-TET");

    ASSERT_TRUE (editor->loadTuningFiles (folder / "fifths.scl", {}));
    editor->runRefreshTick();
    EXPECT_EQ (editor->getTuningButton().getButtonText(), "PYTHAGOREAN FIFTHS");
    EXPECT_TRUE (editor->getTuningButton().getToggleState());

    // A mapping alone applies to the scale that plays.
    ASSERT_TRUE (editor->loadTuningFiles ({}, folder / "at432.kbm"));
    EXPECT_NEAR (processor->tunedFrequency (69), 432.0, 1.0e-9);

    // A bad file is reported with its line; the tuning stays.
    EXPECT_FALSE (editor->loadTuningFiles (folder / "bad.scl", {}));
    ASSERT_EQ (problems.size(), 1u);
    EXPECT_EQ (problems.back(), "bad.scl: line 3: the ratio -3/2 is not above zero");
    EXPECT_NEAR (processor->tunedFrequency (69), 432.0, 1.0e-9);

    // Dropped on the window: the scale and its mapping together; other files are no concern.
    EXPECT_FALSE (editor->isInterestedInFileDrag ({ (folder / "notes.txt").getFullPathName() }));
    EXPECT_TRUE (editor->isInterestedInFileDrag ({ (folder / "fifths.scl").getFullPathName() }));
    processor->setTuning ({});
    editor->filesDropped ({ (folder / "at432.kbm").getFullPathName(), (folder / "fifths.scl").getFullPathName() }, 10, 10);
    EXPECT_NEAR (processor->tunedFrequency (69), 432.0, 1.0e-9);
    EXPECT_TRUE ((folder / "Tarnwick").getChildFile ("RecentTunings.txt").loadFileAsString().contains ("fifths.scl\t"));

    processor->setTuning ({});
    editor->runRefreshTick();
    EXPECT_EQ (editor->getTuningButton().getButtonText(), "12-TET");
}

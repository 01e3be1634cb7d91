#include "components/Palette.h"
#include "components/PatternLengthSelector.h"
#include "components/SequencerStepButton.h"
#include "components/SynthLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

using namespace tarnwick;

namespace
{
    // The colour a stack of layers shows when each is painted over the ones before it.
    juce::Colour composite (std::initializer_list<juce::Colour> layers)
    {
        auto result = juce::Colours::transparentBlack;

        for (auto layer : layers)
            result = result.overlaidWith (layer);

        return result;
    }

    ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 4)
    {
        const auto close = [tolerance] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= tolerance; };

        if (close (actual.getRed(), expected.getRed()) && close (actual.getGreen(), expected.getGreen())
            && close (actual.getBlue(), expected.getBlue()) && close (actual.getAlpha(), expected.getAlpha()))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (true)
                                             << ", expected " << expected.toDisplayString (true);
    }

    // Paints the component and its children the way a window would, over an opaque backdrop.
    juce::Image paintOver (juce::Component& component, juce::Colour backdrop)
    {
        juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
        juce::Graphics g (image);
        g.fillAll (backdrop);
        component.paintEntireComponent (g, true);
        return image;
    }

    juce::Colour pixel (const juce::Image& image, juce::Point<float> at)
    {
        return image.getPixelAt ((int) std::floor (at.x), (int) std::floor (at.y));
    }

    // Counts repaint requests: the framework hands every repaint of a component with a
    // cached image to that image first, so no window is needed to observe them.
    struct RepaintCounter : public juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override    {}
        bool invalidateAll() override            { ++count; return true; }
        bool invalidate (const juce::Rectangle<int>&) override    { ++count; return true; }
        void releaseResources() override         {}

        int count = 0;
    };

    RepaintCounter& countRepaints (juce::Component& component)
    {
        component.setVisible (true);
        auto* counter = new RepaintCounter();
        component.setCachedComponentImage (counter);    // the component owns it, and repaints on receiving it
        counter->count = 0;
        return *counter;
    }

    juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position, bool wasDragged = false)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                 now, position, now, 1, wasDragged };
    }

    // Without a window the framework hands out no accessibility handler, so tests ask the
    // component for a fresh one directly.
    template <typename ComponentType>
    struct AccessibilityProbe : public ComponentType
    {
        using ComponentType::ComponentType;
        using ComponentType::createAccessibilityHandler;
    };

    juce::BigInteger notesOf (std::initializer_list<int> notes)
    {
        juce::BigInteger set;

        for (auto note : notes)
            set.setBit (note);

        return set;
    }

    const auto backdrop = palette::backgroundLow;
}

//==============================================================================
TEST (SynthLookAndFeel, ValueArcCoversTheTrackUpToTheValue)
{
    SynthLookAndFeel lookAndFeel;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel (&lookAndFeel);
    knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    knob.setColour (juce::Slider::rotarySliderFillColourId, palette::accentBlue);
    knob.setRange (0.0, 1.0);
    knob.setBounds (0, 0, 150, 95);

    // A 95 px high area gives a 77 px knob one pixel below centre; the arcs run 2 px outside it.
    const juce::Point<float> centre { 75.0f, 47.5f + 1.0f };
    const auto arcRadius = 77.0f * 0.5f + 2.0f;
    const auto arcPoint = [&] (float proportion)
    {
        const auto angle = juce::MathConstants<float>::pi * (1.25f + 1.5f * proportion);
        return juce::Point<float> { centre.x + std::sin (angle) * arcRadius, centre.y - std::cos (angle) * arcRadius };
    };

    struct Case { double value; float along; juce::Colour expected; };
    const Case cases[] = {
        { 0.0, 0.1f, palette::lineGrey },
        { 0.0, 0.5f, palette::lineGrey },
        { 0.0, 0.9f, palette::lineGrey },
        { 0.5, 0.25f, palette::accentBlue },
        { 0.5, 0.75f, palette::lineGrey },
        { 1.0, 0.1f, palette::accentBlue },
        { 1.0, 0.5f, palette::accentBlue },
        { 1.0, 0.9f, palette::accentBlue },
    };

    for (const auto& c : cases)
    {
        knob.setValue (c.value, juce::dontSendNotification);
        const auto image = paintOver (knob, backdrop);
        EXPECT_TRUE (colourNear (pixel (image, arcPoint (c.along)), c.expected)) << "value " << c.value << " at " << c.along;
    }

    knob.setLookAndFeel (nullptr);
}

TEST (SynthLookAndFeel, KnobStaysBetween34And84Pixels)
{
    SynthLookAndFeel lookAndFeel;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel (&lookAndFeel);
    knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    knob.setValue (0.0);

    // At 9 o'clock the track lies just outside the body's left edge and no scale tick is
    // near, so the track's position there pins the knob's size.
    struct Case { int width, height; float expectedSize; };
    const Case cases[] = { { 200, 40, 34.0f }, { 200, 200, 84.0f }, { 150, 95, 77.0f } };

    for (const auto& c : cases)
    {
        knob.setBounds (0, 0, c.width, c.height);
        const auto image = paintOver (knob, backdrop);
        const auto left = ((float) c.width - c.expectedSize) * 0.5f;
        const auto centreY = ((float) c.height - c.expectedSize) * 0.5f + 1.0f + c.expectedSize * 0.5f;

        EXPECT_TRUE (colourNear (pixel (image, { left - 2.0f, centreY }), palette::lineGrey)) << c.width << "x" << c.height;
        EXPECT_TRUE (colourNear (pixel (image, { left - 6.5f, centreY }), backdrop)) << c.width << "x" << c.height;
        EXPECT_FALSE (colourNear (pixel (image, { left + 6.0f, centreY }), backdrop)) << c.width << "x" << c.height;
    }

    knob.setLookAndFeel (nullptr);
}

TEST (SynthLookAndFeel, ButtonBackgroundPressWinsOverHoverAndToggleBrightensOutline)
{
    SynthLookAndFeel lookAndFeel;
    juce::TextButton button;
    button.setBounds (0, 0, 80, 28);
    const auto background = palette::backgroundDark;

    struct Case { bool highlighted, down, toggled; juce::Colour body; };
    const Case cases[] = {
        { false, false, false, background },
        { true,  false, false, background.brighter (0.12f) },
        { false, true,  false, background.darker (0.18f) },
        { true,  true,  false, background.darker (0.18f) },
        { true,  true,  true,  background.darker (0.18f) },
    };

    for (const auto& c : cases)
    {
        button.setToggleState (c.toggled, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 80, 28, true);
        {
            juce::Graphics g (image);
            g.fillAll (backdrop);
            lookAndFeel.drawButtonBackground (g, button, background, c.highlighted, c.down);
        }

        const auto expectedOutline = c.toggled ? c.body.brighter (0.28f) : palette::outlineGrey;
        EXPECT_TRUE (colourNear (image.getPixelAt (40, 14), c.body)) << c.highlighted << c.down << c.toggled;
        EXPECT_TRUE (colourNear (image.getPixelAt (0, 14), expectedOutline)) << c.highlighted << c.down << c.toggled;
    }
}

//==============================================================================
namespace
{
    struct StepState
    {
        bool isActive = false, isSelected = false, isPlaying = false, hasLocks = false, isInPattern = true;
        int rootNote = 36, noteCount = 0;
    };

    void apply (SequencerStepButton& button, const StepState& s)
    {
        button.setStepState (s.isActive, s.isSelected, s.isPlaying, s.hasLocks, s.isInPattern, s.rootNote, s.noteCount);
    }
}

TEST (SequencerStepButton, PaintsBodyPlayingBarAndLockDotForEachState)
{
    constexpr int width = 70, height = 62;
    const auto shadow = palette::black (0x47);
    const auto lockDot = juce::Point<float> ((float) width - 6.75f, 7.75f);
    const auto bodySpot = juce::Point<float> (8.0f, 24.0f);    // between the step number and the note label
    const auto barSpot = juce::Point<float> ((float) width * 0.5f, 5.5f);

    const auto teal = palette::accentTeal.withAlpha ((juce::uint8) 0xC7);
    const auto bar = composite ({ backdrop, shadow, teal, palette::textBright.withAlpha ((juce::uint8) 0xE6) });

    struct Case { const char* name; StepState state; juce::Colour body; bool lockDotShown; bool barShown; };
    const Case cases[] = {
        { "inactive",             {},                                                      palette::backgroundDark, false, false },
        { "active",               { .isActive = true },                                    composite ({ backdrop, shadow, palette::accentOrange.withAlpha ((juce::uint8) 0xB8) }), false, false },
        { "playing, inactive",    { .isPlaying = true },                                   composite ({ backdrop, shadow, teal }), false, true },
        { "playing, active",      { .isActive = true, .isPlaying = true },                 composite ({ backdrop, shadow, teal }), false, true },
        { "active with locks",    { .isActive = true, .hasLocks = true },                  composite ({ backdrop, shadow, palette::accentOrange.withAlpha ((juce::uint8) 0xB8) }), true, false },
        { "outside, active, locked", { .isActive = true, .hasLocks = true, .isInPattern = false }, palette::backgroundDark.darker (0.36f), false, false },
    };

    for (const auto& c : cases)
    {
        SequencerStepButton button (4);
        button.setBounds (0, 0, width, height);
        apply (button, c.state);
        const auto image = paintOver (button, backdrop);

        EXPECT_TRUE (colourNear (pixel (image, bodySpot), c.body)) << c.name;
        EXPECT_EQ (colourNear (pixel (image, lockDot), palette::lockYellow), c.lockDotShown) << c.name;
        EXPECT_EQ (colourNear (pixel (image, barSpot), bar), c.barShown) << c.name;
    }
}

TEST (SequencerStepButton, IsNamedAfterItsStepAndEnabledOnlyInsideThePattern)
{
    SequencerStepButton first (0), last (15);
    EXPECT_EQ (first.getName(), "Step 1");
    EXPECT_EQ (last.getName(), "Step 16");
    EXPECT_FALSE (first.getWantsKeyboardFocus());
    EXPECT_TRUE (first.isEnabled());

    apply (first, { .isInPattern = false });
    EXPECT_FALSE (first.isEnabled());
    apply (first, { .isInPattern = true });
    EXPECT_TRUE (first.isEnabled());
}

TEST (SequencerStepButton, RepaintsOnlyWhenTheStateChanges)
{
    SequencerStepButton button (2);
    button.setBounds (0, 0, 70, 62);
    auto& repaints = countRepaints (button);

    apply (button, {});    // the initial state
    EXPECT_EQ (repaints.count, 0);

    const StepState changed { .isActive = true, .rootNote = 48, .noteCount = 3 };
    apply (button, changed);
    const auto afterChange = repaints.count;
    EXPECT_GT (afterChange, 0);

    apply (button, changed);
    EXPECT_EQ (repaints.count, afterChange);
}

TEST (SequencerStepButton, ExposesTitleToggleRoleAndStateToAssistiveTechnology)
{
    AccessibilityProbe<SequencerStepButton> button (2);
    const auto handler = button.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    ASSERT_NE (handler->getValueInterface(), nullptr);

    EXPECT_EQ (handler->getTitle(), "Step 3");
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::toggleButton);

    // The note label's three forms, as the button shows and announces them.
    struct Case { StepState state; juce::String value; bool checked; };
    const Case cases[] = {
        { {},                                                           "inactive, no notes", false },
        { { .isActive = true, .rootNote = 63, .noteCount = 1 },          "active, D#3", true },
        { { .isActive = true, .isSelected = true, .hasLocks = true, .rootNote = 36, .noteCount = 3 },
                                                                        "active, selected, parameter locks, C1 +2", true },
        { { .isPlaying = true, .rootNote = 48, .noteCount = 3 },         "inactive, playing, C2 +2", false },
        { { .isActive = true, .isInPattern = false },                   "outside the pattern", true },
    };

    for (const auto& c : cases)
    {
        apply (button, c.state);
        EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), c.value);
        EXPECT_EQ (handler->getCurrentState().isChecked(), c.checked) << c.value;
    }
}

//==============================================================================
namespace
{
    constexpr int selectorWidth = 82 + 16 * 12;    // 12 px per lamp after the caption
    constexpr int selectorHeight = 18;

    juce::Point<float> lampCentre (int index)
    {
        return { 82.0f + 12.0f * (float) index + 6.0f, (float) selectorHeight * 0.5f };
    }
}

TEST (PatternLengthSelector, LightsLampsUpToTheLength)
{
    PatternLengthSelector selector;
    selector.setBounds (0, 0, selectorWidth, selectorHeight);
    selector.setLength (5);
    const auto image = paintOver (selector, backdrop);

    struct Case { int lamp; juce::Colour expected; };
    const Case cases[] = {
        { 0, palette::accentOrange },
        { 3, palette::accentOrange },
        { 4, palette::accentOrangeLight },
        { 5, palette::outlineGrey },
        { 15, palette::outlineGrey },
    };

    for (const auto& c : cases)
        EXPECT_TRUE (colourNear (pixel (image, lampCentre (c.lamp)), c.expected)) << "lamp " << c.lamp;
}

TEST (PatternLengthSelector, ClampsTheLengthAndRepaintsOnlyOnChange)
{
    PatternLengthSelector selector;
    selector.setBounds (0, 0, selectorWidth, selectorHeight);
    auto& repaints = countRepaints (selector);

    selector.setLength (16);
    EXPECT_EQ (repaints.count, 0);

    struct Case { int requested, shown; };
    for (auto c : { Case { 0, 1 }, Case { 40, 16 }, Case { 7, 7 } })
    {
        selector.setLength (c.requested);
        EXPECT_EQ (selector.getLength(), c.shown) << c.requested;
    }

    const auto afterChanges = repaints.count;
    selector.setLength (7);
    EXPECT_EQ (repaints.count, afterChanges);
}

TEST (PatternLengthSelector, ClickSelectsTheLampUnderTheMouse)
{
    struct Case { float x; std::optional<int> selected; };
    const Case cases[] = {
        { 0.0f, std::nullopt },                              // caption
        { 81.0f, std::nullopt },                             // last caption pixel
        { 82.0f, 1 },
        { 82.0f + 12.0f * 4.0f + 1.0f, 5 },
        { (float) selectorWidth - 1.0f, 16 },                // last pixel of the lamp row
    };

    for (const auto& c : cases)
    {
        PatternLengthSelector selector;
        selector.setBounds (0, 0, selectorWidth, selectorHeight);
        std::optional<int> reported;
        selector.onLengthSelected = [&] (int length) { reported = length; };

        selector.mouseDown (mouseEventAt (selector, { c.x, 9.0f }));

        EXPECT_EQ (reported, c.selected) << "x " << c.x;
        EXPECT_EQ (selector.getLength(), c.selected.value_or (16)) << "x " << c.x;
    }
}

TEST (PatternLengthSelector, ClickOnTheCurrentLengthReportsItWithoutRepainting)
{
    PatternLengthSelector selector;
    selector.setBounds (0, 0, selectorWidth, selectorHeight);
    selector.setLength (5);
    auto& repaints = countRepaints (selector);
    std::vector<int> reported;
    selector.onLengthSelected = [&] (int length) { reported.push_back (length); };

    selector.mouseDown (mouseEventAt (selector, lampCentre (4)));

    EXPECT_EQ (reported, std::vector<int> { 5 });
    EXPECT_EQ (repaints.count, 0);
}

TEST (PatternLengthSelector, IsASettableValueForAssistiveTechnology)
{
    AccessibilityProbe<PatternLengthSelector> selector;
    std::vector<int> reported;
    selector.onLengthSelected = [&] (int length) { reported.push_back (length); };

    const auto handler = selector.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    auto* value = handler->getValueInterface();
    ASSERT_NE (value, nullptr);

    EXPECT_EQ (handler->getTitle(), "Pattern length");
    EXPECT_EQ (handler->getHelp(), selector.getTooltip());
    EXPECT_FALSE (value->isReadOnly());
    EXPECT_EQ (value->getRange().getMinimumValue(), 1.0);
    EXPECT_EQ (value->getRange().getMaximumValue(), 16.0);

    value->setValue (9.0);
    EXPECT_EQ (selector.getLength(), 9);
    EXPECT_EQ (value->getCurrentValue(), 9.0);
    EXPECT_EQ (reported, std::vector<int> { 9 });
}

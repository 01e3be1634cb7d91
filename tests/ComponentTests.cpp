/*
 * Checks the synth's controls by painting them into off-screen images and comparing single pixels
 * with colours worked out from the palette, and by calling mouse, state and accessibility entry
 * points directly. Most tests follow one path: build a control, give it a size, set its state,
 * then read pixels, callbacks or a repaint count. The sizes are fixed so that a probe point can be
 * calculated by hand, which ties the tests to the layout constants of the controls. Helper
 * functions in anonymous namespaces supply images, events and note sets. Only the immutable
 * backdrop and layout constants are shared between tests.
 */
#include "components/LfoShapeView.h"
#include "components/ModulationRing.h"
#include "components/Palette.h"
#include "components/PatternBankComponent.h"
#include "components/PatternLengthSelector.h"
#include "components/PerformanceKeyboardComponent.h"
#include "components/PianoRollComponent.h"
#include "components/SequencerStepButton.h"
#include "components/SynthLookAndFeel.h"

#include "RepaintCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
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
        // Starting from transparent black makes the first layer come out unchanged. The list runs
        // from bottom to top, so swapping two translucent layers gives a different expected
        // colour.
        auto result = juce::Colours::transparentBlack;

        for (auto layer : layers)
            result = result.overlaidWith (layer);

        return result;
    }

    ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 4)
    {
        // The tolerance is inclusive and applies to each channel on its own: with 4, a red of 100
        // matches 104 but not 105. It absorbs the rounding that blending in 8 bits leaves behind.
        const auto close = [tolerance] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= tolerance; };

        if (close (actual.getRed(), expected.getRed()) && close (actual.getGreen(), expected.getGreen())
            && close (actual.getBlue(), expected.getBlue()) && close (actual.getAlpha(), expected.getAlpha()))
            return ::testing::AssertionSuccess();

        // Both colours are printed with their alpha, so a failure shows which channel is off
        // without opening an image.
        return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (true)
                                             << ", expected " << expected.toDisplayString (true);
    }

    // Paints the component and its children the way a window would, over an opaque backdrop.
    juce::Image paintOver (juce::Component& component, juce::Colour backdrop)
    {
        // A component of zero width or height still gets a 1 x 1 image, because an image needs at
        // least one pixel in each direction to be drawn into.
        juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
        juce::Graphics g (image);
        g.fillAll (backdrop);
        // Passing true ignores the component's own alpha level, so the image shows what its paint
        // code draws at full strength. Children are painted too.
        component.paintEntireComponent (g, true);
        return image;
    }

    // Reads the pixel that contains a point given in component coordinates, so a probe at x = 48.5
    // reads column 48. The result outside the image is transparent black, which makes a probe that
    // misses the image fail against an opaque expectation.
    juce::Colour pixel (const juce::Image& image, juce::Point<float> at)
    {
        return image.getPixelAt ((int) std::floor (at.x), (int) std::floor (at.y));
    }

    using test::RepaintCounter;
    using test::countRepaints;

    // Builds a left-button event to hand straight to a mouse handler, with no window involved. The
    // position doubles as the mouse-down position, so even with wasDragged set the event reports
    // no distance travelled. Event and originating component are the same, so no coordinates are
    // converted.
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

    // Bit n stands for MIDI note n, so order and duplicates in the list make no difference, and an
    // empty list gives the empty set. Notes must not be negative, since they are used as bit
    // positions.
    juce::BigInteger notesOf (std::initializer_list<int> notes)
    {
        juce::BigInteger set;

        for (auto note : notes)
            set.setBit (note);

        return set;
    }

    // Every expected colour that involves a translucent layer starts from this one, so the image
    // and the calculation must use the same backdrop.
    const auto backdrop = palette::backgroundLow;
}

//==============================================================================
TEST (SynthLookAndFeel, ValueArcCoversTheTrackUpToTheValue)
{
    SynthLookAndFeel lookAndFeel;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel (&lookAndFeel);
    // JUCE measures rotary angles clockwise from 12 o'clock. The sweep therefore starts at 225
    // degrees, or half past seven, and runs 270 degrees to half past four; arcPoint below repeats
    // these numbers and must change with them.
    knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    knob.setColour (juce::Slider::rotarySliderFillColourId, palette::accentBlue);
    knob.setRange (0.0, 1.0);
    knob.setBounds (0, 0, 150, 95);

    // A 95 px high area gives a 77 px knob one pixel below centre; the arcs run 2 px outside it.
    const juce::Point<float> centre { 75.0f, 47.5f + 1.0f };
    // 38.5 px of knob radius plus 2 px puts the probe circle at 40.5 px, in the middle of the
    // track.
    const auto arcRadius = 77.0f * 0.5f + 2.0f;
    const auto arcPoint = [&] (float proportion)
    {
        // Proportion 0 is the start of the sweep and 1 its end. Halfway gives an angle of 2 pi, so
        // the sine is 0 and the cosine 1, and the probe lands straight above the centre at (75,
        // 8). The cosine is subtracted because y grows downwards.
        const auto angle = juce::MathConstants<float>::pi * (1.25f + 1.5f * proportion);
        return juce::Point<float> { centre.x + std::sin (angle) * arcRadius, centre.y - std::cos (angle) * arcRadius };
    };

    // "along" is where on the sweep the pixel is read, "value" is where the knob stands. At 0.5
    // the pixel at 0.25 must be filled and the one at 0.75 still grey. No probe sits exactly at
    // the value, where the end of the arc would blur the colour.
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

    // The knob holds on to the look and feel it was given, so it is detached before the local
    // object goes out of scope.
    knob.setLookAndFeel (nullptr);
}

// A modulated knob's ring covers the span the matrix reaches, around the value, and no more.
TEST (SynthLookAndFeel, AModulationRingSpansTheReachAroundTheValue)
{
    SynthLookAndFeel lookAndFeel;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel (&lookAndFeel);
    knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    knob.setRange (0.0, 1.0);
    knob.setValue (0.5, juce::dontSendNotification);
    knob.setBounds (0, 0, 150, 95);

    // The 77 px knob of a 95 px area; the ring runs 7.5 px outside it.
    const juce::Point<float> centre { 75.0f, 48.5f };
    // 38.5 px plus 7.5 px gives a radius of 46 px, well clear of the value arc at 40.5 px, so a
    // ring probe cannot pick up the colour of the arc.
    const auto ringRadius = 77.0f * 0.5f + 7.5f;
    const auto ringPoint = [&] (float proportion)
    {
        const auto angle = juce::MathConstants<float>::pi * (1.25f + 1.5f * proportion);
        return juce::Point<float> { centre.x + std::sin (angle) * ringRadius, centre.y - std::cos (angle) * ringRadius };
    };
    // The ring counts as present when the pixel is within 8 of magenta in each channel, a little
    // wider than the default because the ring is a thin curved line.
    const auto isRing = [&] (const juce::Image& image, float proportion)
    {
        return colourNear (pixel (image, ringPoint (proportion)), palette::modulationMagenta, 8);
    };

    // A knob has no span until a reach has been set. The return value of set tells the caller
    // whether anything changed, and with that whether a repaint is due.
    EXPECT_FALSE (modulationRing::span (knob).has_value());
    EXPECT_TRUE (modulationRing::set (knob, 0.2f, false));
    EXPECT_FALSE (modulationRing::set (knob, 0.2f, false));    // unchanged: nothing to repaint

    // A reach of 0.2 around the value 0.5 covers 0.3 to 0.7. The probes at 0.33 and 0.67 lie just
    // inside the two ends, those at 0.2 and 0.8 just outside, so a ring that is too long, too
    // short or one-sided fails.
    auto image = paintOver (knob, backdrop);
    EXPECT_TRUE (isRing (image, 0.33f));
    EXPECT_TRUE (isRing (image, 0.67f));
    EXPECT_FALSE (isRing (image, 0.2f));
    EXPECT_FALSE (isRing (image, 0.8f));

    // The ring follows the knob and stops at the end of its travel.
    knob.setValue (0.9, juce::dontSendNotification);
    // The check has to be an ASSERT, because the next lines dereference the optional.
    ASSERT_TRUE (modulationRing::span (knob).has_value());
    // 0.9 plus 0.2 would be 1.1, so the upper end is cut at the knob's maximum of 1.0 while the
    // lower end stays at 0.7. The span is worked out from the current value: nothing was set again
    // after the knob moved.
    EXPECT_DOUBLE_EQ (modulationRing::span (knob)->getEnd(), 1.0);
    // The reach is a float, and 0.2f is slightly more than 0.2 as a double, so the start can only
    // be compared with a small margin.
    EXPECT_NEAR (modulationRing::span (knob)->getStart(), 0.7, 1.0e-6);

    // A reach of zero counts as a change and removes the span altogether instead of leaving an
    // empty one behind. The pixel at 0.9 is the knob's own position, where a leftover ring would
    // show.
    EXPECT_TRUE (modulationRing::set (knob, 0.0f, false));
    image = paintOver (knob, backdrop);
    EXPECT_FALSE (isRing (image, 0.9f));
    EXPECT_FALSE (modulationRing::span (knob).has_value());

    knob.setLookAndFeel (nullptr);
}

// The random shapes are drawn as held steps and as a line without jumps.
TEST (LfoShapeView, RandomShapesAreStepsOrASmoothLine)
{
    // Both shapes are sampled at the same 600 phases over one cycle, from 0 up to but not
    // including 1.
    std::vector<float> held, smooth;

    for (int i = 0; i < 600; ++i)
    {
        held.push_back (LfoShapeView::valueAt (LfoShape::sampleAndHold, i / 600.0));
        smooth.push_back (LfoShapeView::valueAt (LfoShape::smoothRandom, i / 600.0));
    }

    int changes = 0;
    auto largestStep = 0.0f;

    for (size_t i = 1; i < held.size(); ++i)
    {
        // Held values can be compared exactly, since within one step the same value is returned
        // again and again. Each inequality between neighbours marks the edge of a step.
        changes += held[i] != held[i - 1] ? 1 : 0;
        largestStep = juce::jmax (largestStep, std::abs (smooth[i] - smooth[i - 1]));
    }

    // The bounds on the number of edges separate a stepped curve from a flat one, with no edges,
    // and from a continuous one, which would change at nearly every sample.
    EXPECT_GE (changes, 3);
    EXPECT_LE (changes, 8);
    // A limit of 0.05 per sample means that a rise of 1.0 has to spread over more than 20 samples,
    // so a jump cannot pass.
    EXPECT_LT (largestStep, 0.05f);
    // A flat line would also pass the test for jumps. Requiring more than 1.0 between the lowest
    // and highest value proves that the smooth shape really moves.
    EXPECT_GT (*std::max_element (smooth.begin(), smooth.end()) - *std::min_element (smooth.begin(), smooth.end()), 1.0f);
}

// The knob follows the height of its area between two limits: 40 px of height still gives 34 px of
// knob, 200 px stops at 84, and 95 px falls between them at 77.
TEST (SynthLookAndFeel, KnobStaysBetween34And84Pixels)
{
    SynthLookAndFeel lookAndFeel;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel (&lookAndFeel);
    knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    // With the value at 0 the value arc is empty, so the grey track is visible at 9 o'clock, which
    // lies one sixth of the way along the sweep.
    knob.setValue (0.0);

    // At 9 o'clock the track lies just outside the body's left edge and no scale tick is
    // near, so the track's position there pins the knob's size.
    struct Case { int width, height; float expectedSize; };
    const Case cases[] = { { 200, 40, 34.0f }, { 200, 200, 84.0f }, { 150, 95, 77.0f } };

    for (const auto& c : cases)
    {
        knob.setBounds (0, 0, c.width, c.height);
        const auto image = paintOver (knob, backdrop);
        // For the 150 x 95 area this gives (150 - 77) / 2 = 36.5 for the left edge of the body.
        // The line below gives 9 + 1 + 38.5 = 48.5 for its centre, including the 1 px shift
        // downwards.
        const auto left = ((float) c.width - c.expectedSize) * 0.5f;
        const auto centreY = ((float) c.height - c.expectedSize) * 0.5f + 1.0f + c.expectedSize * 0.5f;

        // Three probes on one row bracket the edge of the knob: 2 px outside the body is track,
        // 6.5 px outside is bare backdrop, and 6 px inside is something other than backdrop. A
        // knob of clearly the wrong size moves the track away from the first probe.
        EXPECT_TRUE (colourNear (pixel (image, { left - 2.0f, centreY }), palette::lineGrey)) << c.width << "x" << c.height;
        EXPECT_TRUE (colourNear (pixel (image, { left - 6.5f, centreY }), backdrop)) << c.width << "x" << c.height;
        EXPECT_FALSE (colourNear (pixel (image, { left + 6.0f, centreY }), backdrop)) << c.width << "x" << c.height;
    }

    knob.setLookAndFeel (nullptr);
}

// Draws only the background, passing the hover and press flags directly, so combinations can be
// tested without a mouse. With both flags set the body must be the plain darkened colour, with no
// trace of the hover brightening.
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
            // The inner scope ends the graphics context before the pixels are read, so all drawing
            // has reached the image by then.
            juce::Graphics g (image);
            g.fillAll (backdrop);
            lookAndFeel.drawButtonBackground (g, button, background, c.highlighted, c.down);
        }

        // A toggled button takes its outline from the body as drawn, here the pressed and darkened
        // one, while an untoggled button keeps the same grey outline whatever its body colour.
        const auto expectedOutline = c.toggled ? c.body.brighter (0.28f) : palette::outlineGrey;
        EXPECT_TRUE (colourNear (image.getPixelAt (40, 14), c.body)) << c.highlighted << c.down << c.toggled;
        // Column 0 at half height lies on the outline, away from the rounded corners.
        EXPECT_TRUE (colourNear (image.getPixelAt (0, 14), expectedOutline)) << c.highlighted << c.down << c.toggled;
    }
}

//==============================================================================
namespace
{
    // The defaults equal the state of a newly built step button. The repaint test relies on this
    // when it applies an empty StepState and expects no repaint, so a change here has to match the
    // button. Cases name just the fields that differ.
    struct StepState
    {
        bool isActive = false, isSelected = false, isPlaying = false, hasLocks = false, isInPattern = true;
        int rootNote = 36, noteCount = 0;
    };

    // setStepState takes five bools in a row, which are easy to swap. Going through the named
    // fields keeps that order in one place.
    void apply (SequencerStepButton& button, const StepState& s)
    {
        button.setStepState (s.isActive, s.isSelected, s.isPlaying, s.hasLocks, s.isInPattern, s.rootNote, s.noteCount);
    }
}

// Compares three spots of the button in each state: the body, the bar shown while the step is
// playing and the dot for parameter locks. The expected colours are built up from the backdrop
// because the button's layers are translucent.
TEST (SequencerStepButton, PaintsBodyPlayingBarAndLockDotForEachState)
{
    constexpr int width = 70, height = 62;
    const auto shadow = palette::black (0x47);
    // This reads pixel (63, 7), near the top right corner.
    const auto lockDot = juce::Point<float> ((float) width - 6.75f, 7.75f);
    const auto bodySpot = juce::Point<float> (8.0f, 24.0f);    // between the step number and the note label
    const auto barSpot = juce::Point<float> ((float) width * 0.5f, 5.5f);

    const auto teal = palette::accentTeal.withAlpha ((juce::uint8) 0xC7);
    // The bar lies on top of the teal body, so its colour includes each layer beneath it. It is
    // compared in every case, also where the body is not teal, to show that the bar is absent
    // there.
    const auto bar = composite ({ backdrop, shadow, teal, palette::textBright.withAlpha ((juce::uint8) 0xE6) });

    // Playing wins over active: both playing cases expect the same teal body. Outside the pattern
    // the body is darkened and the lock dot is hidden, although the step is active and has locks.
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
        // Each case gets a new button, so no state carries over from the case before.
        SequencerStepButton button (4);
        button.setBounds (0, 0, width, height);
        apply (button, c.state);
        const auto image = paintOver (button, backdrop);

        EXPECT_TRUE (colourNear (pixel (image, bodySpot), c.body)) << c.name;
        // Comparing the match with the expected bool tests both directions: the dot has to be
        // there when it should be and missing when it should not.
        EXPECT_EQ (colourNear (pixel (image, lockDot), palette::lockYellow), c.lockDotShown) << c.name;
        EXPECT_EQ (colourNear (pixel (image, barSpot), bar), c.barShown) << c.name;
    }
}

// Step indices count from 0 and names from 1, so index 15 becomes "Step 16". Membership of the
// pattern drives the enabled flag in both directions, so a step comes back to life when the
// pattern grows over it again.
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

// Step states may be sent again unchanged, so the button has to compare before it repaints.
TEST (SequencerStepButton, RepaintsOnlyWhenTheStateChanges)
{
    SequencerStepButton button (2);
    button.setBounds (0, 0, 70, 62);
    // The counter is attached after the size has been set, so that repaints caused by resizing do
    // not end up in the count.
    auto& repaints = countRepaints (button);

    apply (button, {});    // the initial state
    EXPECT_EQ (repaints.count, 0);

    const StepState changed { .isActive = true, .rootNote = 48, .noteCount = 3 };
    apply (button, changed);
    // Three fields change in one call. The test asks for at least one repaint and not for an exact
    // number, then uses the count as the base for the repeated call.
    const auto afterChange = repaints.count;
    EXPECT_GT (afterChange, 0);

    apply (button, changed);
    EXPECT_EQ (repaints.count, afterChange);
}

// One handler is created up front and queried after each state change, so it must read the button
// live and not keep a copy of the state it was created with.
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

    // Lamp 0 has its centre at x = 88 and lamp 4 at x = 136. Indices count from 0, so lamp 4
    // stands for length 5.
    juce::Point<float> lampCentre (int index)
    {
        return { 82.0f + 12.0f * (float) index + 6.0f, (float) selectorHeight * 0.5f };
    }
}

// With length 5, lamps 0 to 3 are lit in the normal orange, lamp 4 marks the end in a lighter one,
// and the rest are grey. The probes sit on both sides of each change.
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

// A new selector already has length 16, so setting 16 repaints nothing. Requests outside 1 to 16
// are moved to the nearest limit: 0 becomes 1 and 40 becomes 16.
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

    // The loop ends on length 7, so setting 7 once more must leave the count as it is.
    const auto afterChanges = repaints.count;
    selector.setLength (7);
    EXPECT_EQ (repaints.count, afterChanges);
}

// The lamp row starts exactly at x = 82 and each lamp owns 12 px. A click at 131 is 49 px in, and
// 49 / 12 rounds down to index 4, which is length 5. Clicks on the caption neither report nor
// change anything.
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
        // Where no lamp is hit the length must still be 16, the value a new selector starts with.
        EXPECT_EQ (selector.getLength(), c.selected.value_or (16)) << "x " << c.x;
    }
}

// Reporting and repainting are separate decisions. A click on the lamp that already marks the end
// still calls the callback, so the listener hears of every choice, but nothing on screen changes.
// Leaving early on an equal length would break the first half.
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

// A value set through the accessibility interface has to act like a click: it changes the length
// and is reported exactly once. Without the report the selector would show a length its listener
// does not know about.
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
    // The help text is compared with the tooltip itself and not with a literal, so the wording can
    // change without touching this test.
    EXPECT_EQ (handler->getHelp(), selector.getTooltip());
    EXPECT_FALSE (value->isReadOnly());
    EXPECT_EQ (value->getRange().getMinimumValue(), 1.0);
    EXPECT_EQ (value->getRange().getMaximumValue(), 16.0);

    value->setValue (9.0);
    EXPECT_EQ (selector.getLength(), 9);
    EXPECT_EQ (value->getCurrentValue(), 9.0);
    EXPECT_EQ (reported, std::vector<int> { 9 });
}

//==============================================================================
namespace
{
    // 40 px columns and 10 px rows after the key column and the header.
    constexpr int rollWidth = 88 + 16 * 40;
    // 49 rows cover notes 72 down to 24, both included: 72 - 24 + 1 = 49.
    constexpr int rollHeight = 30 + 49 * 10;

    // Rows run downwards from note 72, so higher notes have smaller y. Step 5 and note 60 give x =
    // 88 + 200 + 20 = 308 and y = 30 + 120 + 5 = 155.
    juce::Point<float> cellCentre (int step, int note)
    {
        return { 88.0f + 40.0f * (float) step + 20.0f, 30.0f + 10.0f * (float) (72 - note) + 5.0f };
    }
}

// Compares the centre of one row at several steps with the stack of layers expected there. The
// order of the layers is part of what is tested: the shade past the end lies over the lane but
// under the blocks.
TEST (PianoRollComponent, PaintsBlocksByStepStateAndShadesTheEndOfThePattern)
{
    PianoRollComponent roll;
    roll.setBounds (0, 0, rollWidth, rollHeight);

    PianoRollComponent::Pattern pattern;
    // The first flag decides whether the block is painted as active. Step 13 lies beyond the
    // length of 12 set below, which gives a block in the shaded part.
    pattern[0] = { notesOf ({ 60 }), true, false };
    pattern[1] = { notesOf ({ 60 }), false, false };
    pattern[2] = { notesOf ({ 60 }), false, false };
    pattern[13] = { notesOf ({ 60 }), true, false };
    roll.setPattern (pattern);
    roll.setSequencerState (15, 2, 12);    // selected beyond the pattern, so no selection tint
    const auto image = paintOver (roll, backdrop);

    // Note 60 is a white-key row; every block throws a shadow onto its own centre.
    const auto lane = composite ({ palette::backgroundDark, palette::rowDark.withAlpha ((juce::uint8) 0xE0) });
    const auto shadow = palette::black (0x4C);
    // Blocks past the end are dimmed twice: the lane beneath them is shaded, and their own alpha
    // falls from 0xE0 to 0x52.
    const auto endShade = palette::black (0x70);
    const auto body = [] (juce::Colour c, juce::uint8 alpha) { return c.withAlpha (alpha); };

    // The playing step tints its whole lane before the shadow is drawn, and its block turns teal
    // even though the step is inactive.
    struct Case { const char* name; int step; juce::Colour expected; };
    const Case cases[] = {
        { "active step",             0,  composite ({ lane, shadow, body (palette::accentOrange, 0xE0) }) },
        { "inactive step",           1,  composite ({ lane, shadow, body (palette::textMuted, 0xE0) }) },
        { "playing, inactive step",  2,  composite ({ lane, palette::accentTeal.withAlpha ((juce::uint8) 0x21), shadow, body (palette::accentTeal, 0xE0) }) },
        { "empty lane",              5,  lane },
        { "active beyond the end",   13, composite ({ lane, endShade, shadow, body (palette::accentOrange, 0x52) }) },
        { "empty lane beyond the end", 14, composite ({ lane, endShade }) },
    };

    for (const auto& c : cases)
        EXPECT_TRUE (colourNear (pixel (image, cellCentre (c.step, 60)), c.expected)) << c.name;

    // x is 88 + 480 - 0.5 = 567.5, the last pixel column inside step 11, so the bar sits just
    // before the boundary. y = 200 falls in the row of note 55, which is empty in this pattern, so
    // no block covers the bar.
    const auto endBar = juce::Point<float> (88.0f + 12.0f * 40.0f - 0.5f, 200.0f);
    EXPECT_TRUE (colourNear (pixel (image, endBar), palette::accentOrangeLight));

    // At the full 16 steps there is nothing beyond the end, so both the shade and the bar have to
    // disappear.
    roll.setSequencerState (15, 2, 16);
    const auto fullPattern = paintOver (roll, backdrop);
    EXPECT_TRUE (colourNear (pixel (fullPattern, cellCentre (14, 60)), lane)) << "no end shade for a full pattern";
    EXPECT_FALSE (colourNear (pixel (fullPattern, endBar), palette::accentOrangeLight)) << "no end bar for a full pattern";
}

// Each cell includes its left and top edge and excludes its right and bottom one. y = 30 is the
// first row, note 72, while y = 519 gives 489 / 10, row 48, note 24. With length 12, x = 568
// already belongs to step 12 and is ignored, while 567 still toggles step 11.
TEST (PianoRollComponent, ClickTogglesTheCellUnderTheMouseInsideThePattern)
{
    struct Case { const char* name; int length; float x, y; std::optional<std::pair<int, int>> toggled; };
    const Case cases[] = {
        { "bottom pixel row",        16, 100.0f, (float) rollHeight - 1.0f, std::pair { 0, 24 } },
        { "just below the header",   16, 100.0f, 30.0f,  std::pair { 0, 72 } },
        { "cell of step 6, note 60", 16, cellCentre (5, 60).x, cellCentre (5, 60).y, std::pair { 5, 60 } },
        { "last pixel column",       16, (float) rollWidth - 1.0f, 200.0f, std::pair { 15, 55 } },
        { "header",                  16, 100.0f, 29.0f,  std::nullopt },
        { "key column",              16, 87.0f,  200.0f, std::nullopt },
        { "beyond the length",       12, 88.0f + 12.0f * 40.0f, 200.0f, std::nullopt },
        { "last step of the length", 12, 88.0f + 12.0f * 40.0f - 1.0f, 200.0f, std::pair { 11, 55 } },
    };

    for (const auto& c : cases)
    {
        PianoRollComponent roll;
        roll.setBounds (0, 0, rollWidth, rollHeight);
        // Only the length matters to these cases. The -1 means that no step is playing.
        roll.setSequencerState (0, -1, c.length);
        // An optional tells "not called" apart from a call with step 0, which plain integers could
        // not do.
        std::optional<std::pair<int, int>> toggled;
        roll.onNoteToggled = [&] (int step, int note) { toggled = std::pair { step, note }; };

        roll.mouseDown (mouseEventAt (roll, { c.x, c.y }));

        EXPECT_EQ (toggled, c.toggled) << c.name;
    }
}

// The key column takes 88 px and the header 30 px, so the first two sizes leave no width or no
// height for cells, and the last leaves neither.
TEST (PianoRollComponent, TooSmallForAGridIgnoresClicks)
{
    for (auto size : { juce::Point<int> { 88, 400 }, juce::Point<int> { 400, 30 }, juce::Point<int> {} })
    {
        PianoRollComponent roll;
        roll.setBounds (0, 0, size.x, size.y);
        bool toggled = false;
        roll.onNoteToggled = [&] (int, int) { toggled = true; };

        // The handler is called directly, so this point reaches it even when it lies outside the
        // component. The second click falls in the corner shared by the key column and the header.
        roll.mouseDown (mouseEventAt (roll, { 200.0f, 200.0f }));
        roll.mouseDown (mouseEventAt (roll, { 87.0f, 29.0f }));
        EXPECT_FALSE (toggled) << size.x << "x" << size.y;
    }
}

// State is compared after clamping: a selection of -3 becomes 0 and a length of 40 becomes 16,
// which is what a new roll already has. Comparing the raw arguments would cause a repaint here.
TEST (PianoRollComponent, RepaintsOnlyWhenItsStateChanges)
{
    PianoRollComponent roll;
    roll.setBounds (0, 0, rollWidth, rollHeight);
    auto& repaints = countRepaints (roll);

    roll.setSequencerState (0, -1, 16);    // the initial state
    roll.setSequencerState (-3, -1, 40);   // clamps to the same
    roll.setPattern ({});
    EXPECT_EQ (repaints.count, 0);

    PianoRollComponent::Pattern pattern;
    pattern[3] = { notesOf ({ 40, 43 }), true, true };

    roll.setSequencerState (3, 3, 8);
    roll.setPattern (pattern);
    const auto afterChanges = repaints.count;
    // One repaint for each setter, so neither of them may invalidate the roll twice.
    EXPECT_EQ (afterChanges, 2);

    roll.setSequencerState (3, 3, 8);
    // The same pattern is passed again as an equal value, so the comparison has to look at the
    // content of the steps.
    roll.setPattern (pattern);
    EXPECT_EQ (repaints.count, afterChanges);
}

//==============================================================================
namespace
{
    // Sets up a keyboard on which each note has a known place. 24 to 72 is four octaves plus one
    // key, and 4 x 7 + 1 = 29 white keys of 24 px fill the width exactly, so nothing is scrolled
    // or cut off.
    struct KeyboardFixture
    {
        KeyboardFixture()
        {
            // Configured as the editor does: 29 white keys of 24 px from note 24 to 72.
            keyboard.setAvailableRange (24, 72);
            keyboard.setLowestVisibleKey (24);
            keyboard.setScrollButtonsVisible (false);
            keyboard.setKeyWidth (24.0f);
            keyboard.setBounds (0, 0, 29 * 24, 106);
            keyboard.setVisible (true);    // the base class finds keys only on a showing component
        }

        // Asks the keyboard for the key's rectangle, so the same formula serves black and white
        // keys. The first key spans 0 to 24 and gives x = 11.5, which is pixel column 11.
        juce::Point<float> lampCentre (int note) const
        {
            return { keyboard.getRectangleForKey (note).getCentreX() - 0.5f, 6.5f };
        }

        // The state must stay declared before the keyboard, which is constructed with a reference
        // to it and has to be destroyed first.
        juce::MidiKeyboardState state;
        PerformanceKeyboardComponent keyboard { state };
    };
}

// Held notes fill the lamp near the top of a key, chord notes draw a ring around it. Note 67 is in
// both sets and must show both marks, note 60 only the lamp and note 64 only the ring.
TEST (PerformanceKeyboardComponent, MarksHeldNotesWithLampsAndChordNotesWithRings)
{
    KeyboardFixture f;
    f.keyboard.setHeldNotes (notesOf ({ 60, 61, 67 }));
    f.keyboard.setChordNotes (notesOf ({ 64, 67 }));
    const auto image = paintOver (f.keyboard, backdrop);

    // The chord mark also lays a thin teal tint over the lamp inside its ring, so a lamp that is
    // both held and in the chord is not pure orange.
    const auto heldAndChord = composite ({ palette::accentOrangeLight, palette::accentTeal.withAlpha ((juce::uint8) 0x40) });
    // 4 px above the lamp's centre is y = 2.5, on the ring line itself.
    const auto ringTop = [&] (int note) { return f.lampCentre (note) - juce::Point<float> (0.0f, 4.0f); };

    struct Case { const char* name; juce::Point<float> spot; juce::Colour expected; };
    const Case cases[] = {
        { "held white key",       f.lampCentre (60), palette::accentOrangeLight },
        { "held black key",       f.lampCentre (61), palette::accentOrangeLight },
        { "unlit lamp",           f.lampCentre (62), palette::outlineGrey.brighter (0.1f) },
        { "chord ring",           ringTop (64),      palette::accentTeal },
        { "held and in chord",    f.lampCentre (67), heldAndChord },
        { "held note's ring",     ringTop (67),      palette::accentTeal },
    };

    for (const auto& c : cases)
        EXPECT_TRUE (colourNear (pixel (image, c.spot), c.expected, 12)) << c.name;

    // A wide tolerance makes a negative check stricter: the pixel must be more than 40 away from
    // teal in at least one channel.
    EXPECT_FALSE (colourNear (pixel (image, ringTop (60)), palette::accentTeal, 40)) << "a held note outside the chord has no ring";
}

TEST (PerformanceKeyboardComponent, ClickReportsTheKeyWithoutSoundingItAndDragDoesNothing)
{
    // The base class finds the key under the mouse only in a window (its hit test asks the
    // window), then plays it only when these two hooks say so; so the hooks are driven directly.
    struct Probe : public PerformanceKeyboardComponent
    {
        using PerformanceKeyboardComponent::PerformanceKeyboardComponent;
        using PerformanceKeyboardComponent::mouseDownOnKey;
        using PerformanceKeyboardComponent::mouseDraggedToKey;
    };

    juce::MidiKeyboardState state;
    Probe keyboard (state);
    keyboard.setAvailableRange (24, 72);
    keyboard.setBounds (0, 0, 29 * 24, 106);
    std::vector<int> clicked;
    keyboard.onKeyClicked = [&] (int note) { clicked.push_back (note); };

    const auto press = mouseEventAt (keyboard, { 10.0f, 90.0f });
    const auto drag = mouseEventAt (keyboard, { 60.0f, 90.0f }, true);

    // Returning false tells the base class not to play the key, so the click is passed on through
    // onKeyClicked alone. Dragging onto key 64 returns false as well and reports nothing.
    EXPECT_FALSE (keyboard.mouseDownOnKey (60, press));
    EXPECT_FALSE (keyboard.mouseDraggedToKey (64, drag));
    // MIDI notes end at 127, so 128 must be dropped before the callback. The list below would
    // otherwise hold a second entry.
    EXPECT_FALSE (keyboard.mouseDownOnKey (128, press));
    EXPECT_EQ (clicked, std::vector<int> { 60 });

    // Calling an empty std::function throws, so the keyboard has to check the callback before
    // using it.
    keyboard.onKeyClicked = nullptr;
    EXPECT_FALSE (keyboard.mouseDownOnKey (61, press));

    // The whole press-drag-release through the public handlers leaves the state silent too.
    keyboard.mouseDown (press);
    keyboard.mouseDrag (drag);
    keyboard.mouseUp (drag);

    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE (state.isNoteOnForChannels (0xffff, note)) << note;
}

// Each setter compares the new set with the one it holds. Every pair of equal calls adds exactly
// one repaint, and setting the empty set on a new keyboard adds none.
TEST (PerformanceKeyboardComponent, RepaintsOnlyWhenANoteSetChanges)
{
    KeyboardFixture f;
    auto& repaints = countRepaints (f.keyboard);

    f.keyboard.setHeldNotes ({});
    f.keyboard.setChordNotes ({});
    EXPECT_EQ (repaints.count, 0);

    f.keyboard.setHeldNotes (notesOf ({ 48 }));
    f.keyboard.setHeldNotes (notesOf ({ 48 }));
    EXPECT_EQ (repaints.count, 1);

    f.keyboard.setChordNotes (notesOf ({ 48, 52 }));
    f.keyboard.setChordNotes (notesOf ({ 48, 52 }));
    EXPECT_EQ (repaints.count, 2);
}

// The keyboard is given its tooltip here, while the roll already carries one when it is created.
// Both must hand it on as the accessibility help text.
TEST (PerformanceKeyboardComponent, AndPianoRollExposeTitleAndTooltipAsHelp)
{
    juce::MidiKeyboardState state;
    AccessibilityProbe<PerformanceKeyboardComponent> keyboard (state);
    keyboard.setTooltip (PerformanceKeyboardComponent::getDefaultTooltip());
    AccessibilityProbe<PianoRollComponent> roll;

    const auto keyboardHandler = keyboard.createAccessibilityHandler();
    const auto rollHandler = roll.createAccessibilityHandler();

    EXPECT_EQ (keyboardHandler->getTitle(), "Performance keyboard");
    EXPECT_EQ (rollHandler->getTitle(), "Piano roll");
    // The expected texts contain letters outside ASCII, so they are decoded explicitly as UTF-8; a
    // plain char literal is expected to be ASCII by juce::String.
    EXPECT_TRUE (keyboardHandler->getHelp().startsWith (juce::String::fromUTF8 ("Välj ett sequencersteg och klicka")));
    EXPECT_TRUE (rollHandler->getHelp().startsWith (juce::String::fromUTF8 ("Klicka i rutnätet för att")));

    // Help follows the tooltip rather than keeping its own copy.
    keyboard.setTooltip ("changed");
    EXPECT_EQ (keyboardHandler->getHelp(), "changed");
}

//==============================================================================
TEST (ComponentBounds, DegenerateSizesPaintWithoutFault)
{
    // Declared ahead of the knob and the button, so it outlives them.
    SynthLookAndFeel lookAndFeel;
    juce::MidiKeyboardState state;

    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel (&lookAndFeel);
    juce::TextButton button ("PLAY");
    button.setLookAndFeel (&lookAndFeel);
    SequencerStepButton step (0);
    PatternLengthSelector selector;
    PianoRollComponent roll;
    PerformanceKeyboardComponent keyboard (state);
    keyboard.setAvailableRange (24, 72);
    keyboard.setScrollButtonsVisible (false);

    // Every flag is switched on and the note sets are filled, so that the paint code goes through
    // its optional parts such as bar, lock dot, blocks, lamps and rings at each size.
    step.setStepState (true, true, true, true, true, 36, 3);
    roll.setSequencerState (3, 3, 8);
    PianoRollComponent::Pattern pattern;
    pattern[3] = { notesOf ({ 24, 60, 72 }), true, true };
    roll.setPattern (pattern);
    keyboard.setHeldNotes (notesOf ({ 24, 60 }));
    keyboard.setChordNotes (notesOf ({ 60, 72 }));

    // The list only points at the locals above and owns nothing.
    const std::vector<juce::Component*> components { &knob, &button, &step, &selector, &roll, &keyboard };

    // The sizes are empty, a single pixel, extremely wide and flat, and extremely narrow and tall.
    // Widths or heights left over after fixed margins become zero or negative here.
    for (auto size : { juce::Point<int> {}, juce::Point<int> { 1, 1 }, juce::Point<int> { 6000, 40 }, juce::Point<int> { 3, 900 } })
    {
        for (auto* component : components)
        {
            component->setBounds (0, 0, size.x, size.y);
            // The image stays at 64 x 64 whatever the component's size, so larger components are
            // clipped and a 6000 px width needs no large buffer.
            juce::Image image (juce::Image::ARGB, 64, 64, true);
            juce::Graphics g (image);
            component->paintEntireComponent (g, true);
        }
    }

    knob.setLookAndFeel (nullptr);
    button.setLookAndFeel (nullptr);
    // There is nothing to compare: reaching this point without a crash is the result.
    SUCCEED();
}

//==============================================================================
// Not part of the run: writes each component at its size in the default window to
// /tmp/tarnwick-preview-*.png, to look at after changing how something draws.
TEST (ComponentPreview, DISABLED_WritesPngsAtTypicalSizes)
{
    // The ASSERT inside leaves only this lambda, so when one picture cannot be written the test is
    // marked as failed but goes on with the next.
    const auto save = [] (juce::Component& component, const juce::String& name)
    {
        const auto image = paintOver (component, backdrop);
        juce::File file ("/tmp/tarnwick-preview-" + name + ".png");
        // FileOutputStream appends to an existing file, so the old picture has to go first.
        // Otherwise the new data would land behind the old and viewers would keep showing the old
        // image.
        file.deleteFile();
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk());
        juce::PNGImageFormat().writeImageToStream (image, stream);
    };

    SynthLookAndFeel lookAndFeel;
    juce::Component knobs;
    knobs.setBounds (0, 0, 620, 120);
    // addAndMakeVisible does not take ownership, so the array keeps the sliders alive. It is
    // declared after the parent and is therefore destroyed before it, and each slider removes
    // itself from the parent.
    juce::OwnedArray<juce::Slider> sliders;
    const float values[] = { 0.0f, 0.3f, 0.75f, 1.0f };

    for (int i = 0; i < 4; ++i)
    {
        auto* knob = sliders.add (new juce::Slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox));
        knob->setLookAndFeel (&lookAndFeel);
        knob->setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
        knob->setColour (juce::Slider::rotarySliderFillColourId, i % 2 == 0 ? palette::accentBlue : palette::accentOrange);
        knob->setRange (0.0, 1.0);
        knob->setValue (values[i], juce::dontSendNotification);
        // A pitch of 155 px leaves 5 px between knobs, and the fourth ends at 465 + 150 = 615,
        // inside the 620 px parent.
        knob->setBounds (i * 155, 10, 150, 95);
        knobs.addAndMakeVisible (knob);
    }

    save (knobs, "knobs");

    juce::Component buttons;
    buttons.setBounds (0, 0, 400, 50);
    juce::TextButton play ("PLAY"), clear ("CLEAR SEQ");
    for (auto* b : { &play, &clear })
    {
        b->setLookAndFeel (&lookAndFeel);
        b->setColour (juce::TextButton::buttonColourId, palette::backgroundDark);
        b->setColour (juce::TextButton::buttonOnColourId, palette::accentOrange);
        b->setColour (juce::TextButton::textColourOffId, palette::textBright);
        b->setColour (juce::TextButton::textColourOnId, palette::backgroundDeep);
        buttons.addAndMakeVisible (b);
    }
    // One button is on and the other off, so both pairs of colours appear in the picture.
    play.setToggleState (true, juce::dontSendNotification);
    play.setBounds (10, 10, 58, 28);
    clear.setBounds (90, 10, 96, 28);
    save (buttons, "buttons");

    juce::Component row;
    row.setBounds (0, 0, 16 * 74 + 30, 62 + 30);
    juce::OwnedArray<SequencerStepButton> steps;
    PatternLengthSelector selector;
    selector.setLength (12);
    selector.setBounds (0, 0, row.getWidth(), 18);
    row.addAndMakeVisible (selector);

    for (int i = 0; i < 16; ++i)
    {
        auto* step = steps.add (new SequencerStepButton (i));
        // Every fourth step is followed by 7 px of extra space, so the beats stand apart. Step 15
        // starts at 1110 + 21 + 2 = 1133 and ends at 1203, within the row's 1214 px.
        step->setBounds (i * 74 + (i / 4) * 7 + 2, 22, 70, 62);
        // The formulas spread the states over the row: steps 0, 4, 6, 8 and 12 are active, 4 is
        // selected, 8 is playing, 0 and 13 have locks, and those from 12 on lie outside the
        // pattern. That limit matches the length of 12 given to the selector above.
        step->setStepState (i % 4 == 0 || i == 6, i == 4, i == 8, i == 0 || i == 13, i < 12, 36 + i, i % 3);
        row.addAndMakeVisible (step);
    }

    save (row, "steps");

    PianoRollComponent roll;
    roll.setBounds (0, 0, 1216, 802);
    PianoRollComponent::Pattern pattern;
    pattern[0] = { notesOf ({ 36, 40, 43 }), true, true };
    pattern[4] = { notesOf ({ 48 }), true, false };
    pattern[6] = { notesOf ({ 60, 63 }), false, false };
    // Includes 72 and 24, the top and bottom rows of the grid, to show how blocks meet its edges.
    pattern[8] = { notesOf ({ 39, 72, 24 }), true, false };
    pattern[13] = { notesOf ({ 50, 53 }), true, true };
    roll.setPattern (pattern);
    // Step 4 is selected, step 8 is playing and the length is 12, so the notes on step 13 appear
    // in the dimmed style used past the end.
    roll.setSequencerState (4, 8, 12);
    save (roll, "pianoroll");

    juce::MidiKeyboardState state;
    PerformanceKeyboardComponent keyboard (state);
    keyboard.setAvailableRange (24, 72);
    keyboard.setLowestVisibleKey (24);
    keyboard.setScrollButtonsVisible (false);
    keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, palette::whiteKeyFill);
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, palette::blackKeyFill);
    keyboard.setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, palette::lineGrey);
    keyboard.setColour (juce::MidiKeyboardComponent::textLabelColourId, palette::textMuted);
    keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, palette::accentOrange);
    keyboard.setColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, palette::accentOrange.withAlpha ((juce::uint8) 0x3D));
    // 29 white keys of 36 px take 1044 px of the 1216 px width, so the picture also shows the area
    // beside the last key.
    keyboard.setKeyWidth (36.0f);
    keyboard.setBounds (0, 0, 1216, 106);
    keyboard.setHeldNotes (notesOf ({ 36, 40, 43, 61 }));
    // 36, 40 and 43 carry both marks, 61 is only held and 66 only in the chord, so each
    // combination appears, on black keys too.
    keyboard.setChordNotes (notesOf ({ 36, 40, 43, 66 }));
    // Sounding a note in the shared state makes the keyboard draw its key-down overlay, which held
    // and chord notes do not do by themselves.
    state.noteOn (1, 36, 1.0f);
    save (keyboard, "keyboard");

    for (auto* knob : sliders)
        knob->setLookAndFeel (nullptr);
    play.setLookAndFeel (nullptr);
    clear.setLookAndFeel (nullptr);
}

//==============================================================================
namespace
{
    // Takes the press position apart from the current one, which a drag needs: the component can
    // then tell where the gesture began and how far it has moved. For a click both are the same
    // point.
    juce::MouseEvent bankEvent (juce::Component& component, juce::Point<int> at, juce::ModifierKeys mods, juce::Point<int> downAt, bool dragged = false)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(), mods,
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                 now, downAt.toFloat(), now, 1, dragged };
    }

    // A click (press and release in place) with the given modifiers.
    void clickBank (PatternBankComponent& bank, PatternBankComponent::Hit hit, int modifierFlags = 0)
    {
        // The point comes from the component's own layout, so clicks keep hitting their target
        // when the layout changes. For an entry of the chain, that entry must exist in the current
        // view.
        const auto at = bank.boundsOf (hit).getCentre();
        const juce::ModifierKeys mods (juce::ModifierKeys::leftButtonModifier | modifierFlags);
        bank.mouseDown (bankEvent (bank, at, mods, at));
        bank.mouseUp (bankEvent (bank, at, mods, at));
    }
}

// A plain click asks for the pattern to play, the command modifier asks for it at once, and alt
// asks for it to be edited. Pads count from 0. Comparing the whole list also proves that each
// click makes exactly one call.
TEST (PatternBankComponent, PadsAskForPatternsAsTheModifiersSay)
{
    PatternBankComponent bank;
    bank.setBounds (0, 0, 1212, 26);
    std::vector<std::string> asked;
    bank.onSelect = [&] (int p, bool now) { asked.push_back ((now ? "now " : "play ") + std::to_string (p)); };
    bank.onEdit = [&] (int p) { asked.push_back ("edit " + std::to_string (p)); };

    using Part = PatternBankComponent::Part;
    clickBank (bank, { Part::pad, 0 });
    clickBank (bank, { Part::pad, 15 }, juce::ModifierKeys::commandModifier);
    clickBank (bank, { Part::pad, 7 }, juce::ModifierKeys::altModifier);
    EXPECT_EQ (asked, (std::vector<std::string> { "play 0", "now 15", "edit 7" }));

    // Every pad, toggle and the add button is found where it is drawn, and nothing overlaps.
    for (int i = 0; i < numPatterns; ++i)
    {
        // Goes from drawing to hit testing and back: the centre of the area given for a pad must
        // be recognised as that same pad.
        const auto hit = bank.hitAt (bank.boundsOf ({ Part::pad, i }).getCentre());
        EXPECT_EQ (hit.part, Part::pad);
        EXPECT_EQ (hit.index, i);
    }

    for (const auto part : { Part::chainToggle, Part::loopToggle, Part::addEntry })
        EXPECT_EQ (bank.hitAt (bank.boundsOf ({ part, 0 }).getCentre()).part, part);
}

TEST (PatternBankComponent, TheChainIsEditedWithTheMouse)
{
    PatternBankComponent bank;
    bank.setBounds (0, 0, 1212, 26);
    PatternBankView view;
    view.edited = 9;
    // Each entry holds a pattern and its number of repeats, so the chain starts as patterns 0, 1
    // and 2, played once each.
    view.chain = { { 0, 1 }, { 1, 1 }, { 2, 1 } };
    bank.setView (view);

    std::vector<ChainEntry> changed;
    // The bank reports the complete new chain and not just the edit. The test takes the place of
    // its owner, storing the chain and handing it back through setView.
    bank.onChainChanged = [&] (const std::vector<ChainEntry>& chain) { changed = chain; };
    std::vector<std::string> toggled;
    bank.onChainMode = [&] (bool on) { toggled.push_back (on ? "chain on" : "chain off"); };
    bank.onChainLoops = [&] (bool loops) { toggled.push_back (loops ? "loop" : "once"); };

    using Part = PatternBankComponent::Part;
    // The cases build on each other: each starts from the chain the previous one left behind, so
    // they cannot be reordered or dropped without changing the expected values that follow.
    struct Case { const char* what; std::function<void()> act; std::vector<ChainEntry> expected; };
    const Case cases[] {
        { "click adds a repeat",        [&] { clickBank (bank, { Part::entry, 0 }); },                                  { { 0, 2 }, { 1, 1 }, { 2, 1 } } },
        { "shift-click takes one",      [&] { clickBank (bank, { Part::entry, 0 }, juce::ModifierKeys::shiftModifier); }, { { 0, 1 }, { 1, 1 }, { 2, 1 } } },
        { "below one wraps to 16",      [&] { clickBank (bank, { Part::entry, 1 }, juce::ModifierKeys::shiftModifier); }, { { 0, 1 }, { 1, 16 }, { 2, 1 } } },
        { "plus adds the edited one",   [&] { clickBank (bank, { Part::addEntry, 0 }); },                               { { 0, 1 }, { 1, 16 }, { 2, 1 }, { 9, 1 } } },
        { "a drag moves an entry",      [&]
          {
              // Positions are looked up when the action runs, after the earlier cases have changed
              // the chain, because the layout may have moved by then.
              const auto from = bank.boundsOf ({ Part::entry, 0 }).getCentre();
              // The drop point is 2 px past the right edge of entry 2, in front of entry 3. Entry
              // 0 is therefore taken out and put back after entry 2, which turns patterns 0, 1, 2,
              // 9 into 1, 2, 0, 9, with the repeats moving along.
              const auto to = bank.boundsOf ({ Part::entry, 2 }).getTopRight().translated (2, 10);
              const juce::ModifierKeys mods (juce::ModifierKeys::leftButtonModifier);
              bank.mouseDown (bankEvent (bank, from, mods, from));
              bank.mouseDrag (bankEvent (bank, to, mods, from, true));
              bank.mouseUp (bankEvent (bank, to, mods, from, true));
          },                                                                                                              { { 1, 16 }, { 2, 1 }, { 0, 1 }, { 9, 1 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.act();
        EXPECT_EQ (changed, c.expected);
        view.chain = changed;
        // Feeding the result back gives the next case an up-to-date chain to click on.
        bank.setView (view);
    }

    clickBank (bank, { Part::chainToggle, 0 });
    clickBank (bank, { Part::loopToggle, 0 });
    // The callbacks carry the wanted new state. A default view has the chain off and looping on,
    // so one click on each asks for "chain on" and "once".
    EXPECT_EQ (toggled, (std::vector<std::string> { "chain on", "once" }));

    // A full chain takes no more.
    view.chain.assign (maxChainEntries, { 3, 2 });
    bank.setView (view);
    // Clearing the list first removes the result of the drag case, so it can only be non-empty
    // afterwards if the click on the add button reported a chain.
    changed.clear();
    clickBank (bank, { Part::addEntry, 0 });
    EXPECT_TRUE (changed.empty());
}

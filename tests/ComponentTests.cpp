#include "components/Palette.h"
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

/*
 * Draws the buttons and rotary knobs and sets default colours for slider text boxes and labels.
 * All geometry is worked out anew at each paint from the size given. A knob is built from back to
 * front around the circle that knobFace returns: ticks, track, value arc and modulation ring, then
 * shadow, face, pointer and hub. Later layers cover earlier ones, so the order of the calls
 * matters.
 */
#include "components/SynthLookAndFeel.h"
#include "components/ModulationRing.h"
#include "components/Palette.h"

using namespace tarnwick;

namespace
{
    // The cosine is subtracted because y grows downwards: angle 0 at distance 10 lands ten pixels
    // above the centre, and a quarter turn lands ten to its right.
    juce::Point<float> pointOnCircle (juce::Point<float> centre, float angle, float distance) noexcept
    {
        // The framework's rotary angles run clockwise from 12 o'clock.
        return { centre.x + std::sin (angle) * distance, centre.y - std::cos (angle) * distance };
    }

    void strokeArc (juce::Graphics& g, juce::Point<float> centre, float radius, float from, float to)
    {
        // The stroke is four pixels wide with rounded ends, so it reaches two pixels to either
        // side of the radius and a little past both angles.
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, from, to, true);
        g.strokePath (arc, juce::PathStrokeType (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    void drawScaleTicks (juce::Graphics& g, juce::Point<float> centre, float radius, float start, float end)
    {
        constexpr int numTicks = 11;

        for (int i = 0; i < numTicks; ++i)
        {
            // Eleven ticks make ten equal gaps, so the first falls exactly on start and the last
            // on end. From -2 to 2, tick 5 sits at 0 and is drawn long like the two ends.
            const auto angle = start + ((float) i / (float) (numTicks - 1)) * (end - start);
            const auto isEnd = i == 0 || i == numTicks - 1;
            const auto isMajor = isEnd || i == numTicks / 2;

            g.setColour ((isEnd ? palette::textMuted : palette::outlineGrey).withAlpha ((juce::uint8) 0xB2));
            // Ticks begin five pixels outside the face, just clear of the track, whose outer edge
            // is at radius + 4.
            g.drawLine ({ pointOnCircle (centre, angle, radius + 5.0f),
                          pointOnCircle (centre, angle, radius + (isMajor ? 9.0f : 7.0f)) },
                        isMajor ? 1.4f : 1.0f);
        }
    }
}

SynthLookAndFeel::SynthLookAndFeel()
{
    // Colours set on the look-and-feel are fallbacks: a component that sets its own colour for the
    // same id keeps it.
    setColour (juce::Slider::textBoxTextColourId, palette::textBright);
    setColour (juce::Slider::textBoxBackgroundColourId, palette::backgroundDark);
    setColour (juce::Slider::textBoxOutlineColourId, palette::lineGrey);
    setColour (juce::Slider::textBoxHighlightColourId, palette::accentOrange.withAlpha ((juce::uint8) 0x59));
    setColour (juce::Label::textColourId, palette::textBright);
}

void SynthLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The half-pixel inset puts the one-pixel outline on whole pixels. At width 80 the rectangle
    // runs from 0.5 to 79.5 and its outline fills the outermost pixel on each side.
    const auto bounds = juce::Rectangle<float> (0.5f, 0.5f,
                                                juce::jmax (0.0f, (float) button.getWidth() - 1.0f),
                                                juce::jmax (0.0f, (float) button.getHeight() - 1.0f));
    constexpr float cornerRadius = 5.0f;

    // A press wins over the hover, so a button pressed under the mouse never lights up.
    auto base = backgroundColour;

    if (shouldDrawButtonAsDown)
        base = base.darker (0.18f);
    else if (shouldDrawButtonAsHighlighted)
        base = base.brighter (0.12f);

    g.setColour (palette::black (0x38));
    g.fillRoundedRectangle (bounds.translated (0.0f, 2.0f), cornerRadius);

    g.setColour (base);
    g.fillRoundedRectangle (bounds, cornerRadius);

    // A button that is switched on gets an outline derived from base, so the outline follows press
    // and hover too. When it is off the outline stays grey.
    g.setColour (button.getToggleState() ? base.brighter (0.28f) : palette::outlineGrey);
    g.drawRoundedRectangle (bounds, cornerRadius, 1.0f);
}

juce::Rectangle<float> SynthLookAndFeel::knobFace (juce::Rectangle<int> area) noexcept
{
    // The knob keeps a readable size in cramped areas (it may overflow them) and stops
    // growing in large ones.
    const auto size = juce::jlimit (34.0f, 84.0f, (float) juce::jmin (area.getWidth(), area.getHeight()) - 18.0f);
    // Taking off 18 leaves nine pixels on each side, as far as the long ticks reach. An area of
    // 100 by 80 gives a face of 62, placed 19 from the left and 10 from the top, including the
    // one-pixel shift down.
    return { (float) area.getX() + ((float) area.getWidth() - size) * 0.5f,
             (float) area.getY() + ((float) area.getHeight() - size) * 0.5f + 1.0f, size, size };
}

void SynthLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                                         float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    const auto face = knobFace ({ x, y, width, height });
    const auto size = face.getWidth(), left = face.getX(), top = face.getY();
    const auto radius = size * 0.5f;
    const juce::Point<float> centre { left + radius, top + radius };

    // The position runs from 0 to 1, so 0.5 lands midway between the two angles. The value arc and
    // the pointer share this angle and therefore always agree.
    const auto toAngle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId, true);

    drawScaleTicks (g, centre, radius, rotaryStartAngle, rotaryEndAngle);

    // The track covers the whole range and is drawn first, so the value arc can lie on top of its
    // lower part.
    g.setColour (palette::lineGrey);
    strokeArc (g, centre, radius + 2.0f, rotaryStartAngle, rotaryEndAngle);

    g.setColour (slider.isMouseOverOrDragging() ? fill.brighter (0.25f) : fill);
    strokeArc (g, centre, radius + 2.0f, rotaryStartAngle, toAngle);

    // A modulated knob: the span the matrix can push it over, over the scale's ticks.
    if (const auto span = modulationRing::span (slider))
    {
        // Maps a proportion of the range to an angle just as toAngle does, so the ring lines up
        // with the value arc.
        const auto angleAt = [&] (double proportion) { return rotaryStartAngle + (float) proportion * (rotaryEndAngle - rotaryStartAngle); };
        juce::Path ring;
        // At least one hundredth of the range is drawn, so a span from 0.4 to 0.4 becomes 0.40 to
        // 0.41 and remains visible. The three-pixel stroke covers radius + 6 to radius + 9.
        ring.addCentredArc (centre.x, centre.y, radius + 7.5f, radius + 7.5f, 0.0f,
                            angleAt (span->getStart()), angleAt (juce::jmax (span->getEnd(), span->getStart() + 0.01)), true);
        g.setColour (palette::modulationMagenta);
        g.strokePath (ring, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // Sits four pixels lower than the face, which is painted over it next and leaves only the
    // lower rim showing.
    g.setColour (palette::black (0x6B));
    g.fillEllipse (left, top + 4.0f, size, size);

    g.setGradientFill (juce::ColourGradient (palette::panelFill.brighter (0.12f), left, top,
                                             palette::backgroundDark, left + size, top + size, false));
    g.fillEllipse (left, top, size, size);

    g.setColour (palette::outlineGrey.brighter (0.14f));
    g.drawEllipse (left + 0.5f, top + 0.5f, juce::jmax (0.0f, size - 1.0f), juce::jmax (0.0f, size - 1.0f), 1.2f);

    g.setColour (palette::white (0x0A));
    g.drawEllipse (left + 3.0f, top + 3.0f, juce::jmax (0.0f, size - 6.0f), juce::jmax (0.0f, size - 6.0f), 1.0f);

    g.setColour (palette::textBright);
    // The pointer's ends scale with the knob: a radius of 30 puts them 5.4 and 20.4 pixels from
    // the centre.
    g.drawLine ({ pointOnCircle (centre, toAngle, 0.18f * radius), pointOnCircle (centre, toAngle, 0.68f * radius) }, 3.2f);

    g.setColour (palette::backgroundDark);
    // The hub has a fixed size. On the smallest knob, radius 17, the pointer starts at 3.06
    // pixels, just outside the hub's radius of 3.
    g.fillEllipse (centre.x - 3.0f, centre.y - 3.0f, 6.0f, 6.0f);
    g.setColour (fill.withAlpha ((juce::uint8) 0xD9));
    g.fillEllipse (centre.x - 1.25f, centre.y - 1.25f, 2.5f, 2.5f);
}

/*
 * Paints an LFO shape as a curve sampled from lfoShapeValue. setShape and setColour store what to
 * show and ask for a repaint; paint then walks across the width, takes a value from valueAt for
 * each point and strokes the path they make.
 */
#include "components/LfoShapeView.h"
#include "components/Palette.h"
#include "engine/Modulation.h"

#include <cstdint>

using namespace tarnwick;

namespace
{
    // The random shapes are drawn over this many of their cycles, with one fixed roll of the
    // engine's dice (a picture that swings both ways), so the picture never flickers.
    constexpr int randomSteps = 6;
    constexpr std::uint64_t pictureSeed = 2;
}

LfoShapeView::LfoShapeView() : colour (palette::modulationMagenta)
{
    // Clicks go through the picture to whatever lies behind it.
    setInterceptsMouseClicks (false, false);
}

void LfoShapeView::setShape (int newShape, float phaseDegrees)
{
    if (newShape == shape && phaseDegrees == phase)
        return;

    shape = newShape;
    phase = phaseDegrees;
    repaint();
}

void LfoShapeView::setColour (juce::Colour newColour)
{
    colour = newColour;
    repaint();
}

float LfoShapeView::valueAt (int shape, double position) noexcept
{
    // A random shape's position is stretched over its cycles, so 0.5 is read at 3.0; the other
    // shapes use it as it is.
    const auto random = shape == LfoShape::sampleAndHold || shape == LfoShape::smoothRandom;
    return lfoShapeValue (shape, random ? position * randomSteps : position, pictureSeed);
}

void LfoShapeView::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat().reduced (0.5f);

    g.setColour (palette::backgroundDark);
    g.fillRoundedRectangle (bounds, 5.0f);
    g.setColour (palette::outlineGrey);
    g.drawRoundedRectangle (bounds, 5.0f, 1.0f);

    const auto area = bounds.reduced (8.0f, 10.0f);

    if (area.getWidth() < 4.0f || area.getHeight() < 4.0f)
        return;

    g.setColour (palette::lineGrey);
    g.drawHorizontalLine (juce::roundToInt (area.getCentreY()), area.getX(), area.getRight());

    // The random shapes ignore the phase, as a random cycle has no place to start from.
    const auto random = shape == LfoShape::sampleAndHold || shape == LfoShape::smoothRandom;
    // A phase of 90 degrees starts at 0.25, and the curve then runs to just under 1.25.
    const auto start = random ? 0.0 : (double) phase / 360.0;
    // The y axis points down, so +1 lands at the top of the area and -1 at the bottom.
    const auto yOf = [&area] (float value) { return area.getCentreY() - value * area.getHeight() * 0.5f; };

    juce::Path path;
    const auto numPoints = juce::jmax (2, (int) area.getWidth());

    for (int i = 0; i <= numPoints; ++i)
    {
        const auto position = (double) i / (double) numPoints;
        const auto x = area.getX() + (float) position * area.getWidth();
        // The last point stops just short of a full cycle; at 1.0 it would take the next cycle's
        // first value and could end the curve with a jump.
        const auto y = yOf (valueAt (shape, start + juce::jmin (position, 0.99999)));

        if (i == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }

    // A wide, faint stroke goes under the thin one as a glow.
    g.setColour (colour.withAlpha ((juce::uint8) 0x30));
    g.strokePath (path, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

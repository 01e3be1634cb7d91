#include "components/LfoShapeView.h"
#include "components/Palette.h"
#include "engine/Modulation.h"

#include <cmath>

using namespace tarnwick;

namespace
{
    // The random shapes' levels across the picture: fixed, so the picture never flickers.
    constexpr std::array<float, 7> randomLevels { 0.35f, -0.7f, 0.85f, -0.15f, 0.55f, -0.9f, 0.35f };
    constexpr int randomSteps = (int) randomLevels.size() - 1;
}

LfoShapeView::LfoShapeView() : colour (palette::modulationMagenta)
{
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
    const auto p = position - std::floor (position);

    switch (shape)
    {
        case LfoShape::triangle:  return (float) (p < 0.25 ? 4.0 * p : p < 0.75 ? 2.0 - 4.0 * p : 4.0 * p - 4.0);
        case LfoShape::sawUp:     return (float) (2.0 * p - 1.0);
        case LfoShape::sawDown:   return (float) (1.0 - 2.0 * p);
        case LfoShape::square:    return p < 0.5 ? 1.0f : -1.0f;
        case LfoShape::sampleAndHold:
            return randomLevels[(size_t) juce::jlimit (0, randomSteps - 1, (int) (p * randomSteps))];
        case LfoShape::smoothRandom:
        {
            const auto x = p * randomSteps;
            const auto i = juce::jlimit (0, randomSteps - 1, (int) x);
            const auto t = (float) (x - i);
            const auto s = t * t * (3.0f - 2.0f * t);
            return randomLevels[(size_t) i] + (randomLevels[(size_t) i + 1] - randomLevels[(size_t) i]) * s;
        }
        default:                  return (float) std::sin (juce::MathConstants<double>::twoPi * p);
    }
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
    const auto start = random ? 0.0 : (double) phase / 360.0;
    const auto yOf = [&area] (float value) { return area.getCentreY() - value * area.getHeight() * 0.5f; };

    juce::Path path;
    const auto numPoints = juce::jmax (2, (int) area.getWidth());

    for (int i = 0; i <= numPoints; ++i)
    {
        const auto position = (double) i / (double) numPoints;
        const auto x = area.getX() + (float) position * area.getWidth();
        const auto y = yOf (valueAt (shape, start + juce::jmin (position, 0.99999)));

        if (i == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }

    g.setColour (colour.withAlpha ((juce::uint8) 0x30));
    g.strokePath (path, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

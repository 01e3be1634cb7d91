/*
 * Draws the pattern length as lamps and turns a press or an accessibility value into a new length.
 * Both inputs meet in selectLength, which updates the display through setLength and then runs the
 * callback. Calling setLength directly changes the display without the callback, so a length can
 * be pushed in from outside without being reported back. Painting and hit testing share
 * getLampArea, which keeps the lamps and their click targets aligned.
 */
#include "components/PatternLengthSelector.h"
#include "components/Palette.h"
#include "components/TooltipHelpAccessibilityHandler.h"

using namespace tarnwick;

namespace
{
    constexpr int numLamps = 16;
    constexpr int captionWidth = 82;

    // A screen reader sees the selector as a setting of 1..16; setting it acts like clicking that lamp.
    class LengthValue : public juce::AccessibilityRangedNumericValueInterface
    {
    public:
        // The callable stands in for selectLength, which is private to the selector.
        LengthValue (PatternLengthSelector& s, std::function<void (int)> selectLength)
            : selector (s), select (std::move (selectLength)) {}

        bool isReadOnly() const override                { return false; }
        double getCurrentValue() const override         { return selector.getLength(); }
        // No range check is needed here, because setLength clamps: 20.0 ends as 16, and 0.2 rounds
        // to 0 and ends as 1.
        void setValue (double newValue) override        { select (juce::roundToInt (newValue)); }
        AccessibleValueRange getRange() const override  { return { { 1.0, (double) numLamps }, 1.0 }; }

    private:
        PatternLengthSelector& selector;
        std::function<void (int)> select;
    };
}

PatternLengthSelector::PatternLengthSelector()
{
    setTooltip (juce::String::fromUTF8 ("Klicka på en lampa för att välja pattern length 1-16."));
    setTitle ("Pattern length");
    setWantsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void PatternLengthSelector::setLength (int newLength)
{
    // Clamped before the comparison, so an out-of-range request that lands on the current length
    // also counts as no change.
    newLength = juce::jlimit (1, numLamps, newLength);

    if (newLength == length)
        return;

    length = newLength;
    repaint();

    // The handler is null until the component sits in a window, hence the test.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

juce::Rectangle<float> PatternLengthSelector::getLampArea() const noexcept
{
    // The caption takes its width first. At 402 px wide the lamps get 320 px, 20 px each; at 82 px
    // or less their area is empty.
    const auto labelWidth = juce::jmin (getWidth(), captionWidth);
    return juce::Rectangle<int> (labelWidth, 0, getWidth() - labelWidth, getHeight()).toFloat();
}

void PatternLengthSelector::paint (juce::Graphics& g)
{
    const auto lamps = getLampArea();

    g.setColour (palette::textMuted);
    g.setFont (juce::Font (9.5f, juce::Font::bold).withExtraKerningFactor (0.08f));
    g.drawText ("LENGTH " + juce::String (length), juce::Rectangle<float> (0.0f, 0.0f, lamps.getX(), lamps.getHeight()),
                juce::Justification::centredLeft, true);

    const auto cellWidth = lamps.getWidth() / (float) numLamps;
    const auto cy = lamps.getHeight() * 0.5f;

    const auto fillCircle = [&g] (juce::Point<float> centre, float diameter)
    {
        g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (centre));
    };

    for (int i = 0; i < numLamps; ++i)
    {
        const juce::Point<float> centre { lamps.getX() + ((float) i + 0.5f) * cellWidth, cy };
        const auto isCurrent = length == i + 1;

        if (isCurrent)
        {
            g.setColour (palette::accentOrange.withAlpha ((juce::uint8) 0x38));
            fillCircle (centre, 13.0f);
        }

        g.setColour (palette::black (0xC7));
        fillCircle (centre, 8.0f);

        // With length 5, lamps 0 to 3 are orange, lamp 4 is the larger bright one, and 5 to 15 are
        // grey.
        g.setColour (isCurrent ? palette::accentOrangeLight : i + 1 < length ? palette::accentOrange : palette::outlineGrey);
        fillCircle (centre, isCurrent ? 5.0f : 3.5f);
    }
}

void PatternLengthSelector::mouseDown (const juce::MouseEvent& e)
{
    const auto lamps = getLampArea();

    // An empty area contains no point, so this also prevents a division by zero below.
    if (! lamps.contains (e.position))
        return;

    // In a 320 px area, a press 130 px in gives 130 / 320 * 16 = 6.5, floored to 6, so length 7.
    selectLength (juce::jlimit (1, numLamps, (int) std::floor ((e.position.x - lamps.getX()) / lamps.getWidth() * (float) numLamps) + 1));
}

void PatternLengthSelector::selectLength (int newLength)
{
    // Shown at once, before the processor has taken it; the callback runs even for the
    // current length so the editor can re-assert it.
    setLength (newLength);

    // Passes the stored length, not newLength, so the listener receives the clamped value.
    if (onLengthSelected)
        onLengthSelected (length);
}

std::unique_ptr<juce::AccessibilityHandler> PatternLengthSelector::createAccessibilityHandler()
{
    return std::make_unique<TooltipHelpAccessibilityHandler> (
        *this, *this, juce::AccessibilityRole::slider, juce::AccessibilityActions{},
        juce::AccessibilityHandler::Interfaces { std::make_unique<LengthValue> (*this, [this] (int l) { selectLength (l); }) });
}

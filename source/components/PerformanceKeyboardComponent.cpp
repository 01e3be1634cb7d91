/*
 * Adds chord editing and note markers to JUCE's MIDI keyboard. The base class draws the keys and
 * lights them from the shared keyboard state, while mouse presses are diverted to onKeyClicked.
 * Two note sets and a scale mask are kept apart from that state; their setters repaint only on a
 * real change, and paint lays them over the finished keys.
 */
#include "components/PerformanceKeyboardComponent.h"
#include "components/Palette.h"
#include "components/TooltipHelpAccessibilityHandler.h"

using namespace tarnwick;

// The base class keeps a reference to keyboardState, so the state must outlive this component.
PerformanceKeyboardComponent::PerformanceKeyboardComponent (juce::MidiKeyboardState& keyboardState)
    : juce::MidiKeyboardComponent (keyboardState, horizontalKeyboard)
{
    setTitle ("Performance keyboard");
}

juce::String PerformanceKeyboardComponent::getDefaultTooltip()
{
    return juce::String::fromUTF8 ("Välj ett sequencersteg och klicka flera tangenter. "
                                   "Varje tangent togglar en not i stegets ackord.");
}

void PerformanceKeyboardComponent::setHeldNotes (const juce::BigInteger& notes)
{
    // Comparing first keeps repeated updates with the same notes from repainting the whole
    // keyboard.
    if (notes == heldNoteMarks)
        return;

    heldNoteMarks = notes;
    repaint();
}

void PerformanceKeyboardComponent::setChordNotes (const juce::BigInteger& notes)
{
    if (notes == chordNoteMarks)
        return;

    chordNoteMarks = notes;
    repaint();
}

bool PerformanceKeyboardComponent::mouseDownOnKey (int midiNoteNumber, const juce::MouseEvent&)
{
    // MIDI notes end at 127; a key beyond that is not reported.
    if (midiNoteNumber >= 128)
        return false;

    if (onKeyClicked)
        onKeyClicked (midiNoteNumber);

    // Returning false keeps the base class from sending a note-on: a click edits the chord
    // of the selected step and is never heard.
    return false;
}

bool PerformanceKeyboardComponent::mouseDraggedToKey (int, const juce::MouseEvent&)
{
    // Refusing drags means that sliding over the keys neither plays notes nor calls onKeyClicked,
    // so one press reports one key at most.
    return false;
}

void PerformanceKeyboardComponent::setScaleMask (std::uint16_t mask)
{
    if (mask != scaleMask)
    {
        scaleMask = mask;
        repaint();
    }
}

void PerformanceKeyboardComponent::paint (juce::Graphics& g)
{
    // The base class goes first because the strip covers the top of the keys. The strip is painted
    // before the mask test, so its markers show even without a scale.
    juce::MidiKeyboardComponent::paint (g);
    paintMarkerStrip (g);

    // The scale's notes: a bar at the foot of each key.
    if (scaleMask == 0)
        return;

    for (int note = getRangeStart(); note <= getRangeEnd(); ++note)
    {
        // For C major the mask is 0xAB5. Note 64 has 64 % 12 = 4 and bit 4 is set, so it gets a
        // bar; note 61 gives bit 1, which is clear, so it is skipped.
        if ((scaleMask & (1u << (note % 12))) == 0)
            continue;

        const auto key = getRectangleForKey (note);
        g.setColour (palette::accentTeal.withAlpha ((juce::uint8) 0xB0));
        // The bar takes the middle 60 % of the key: on a 20 px key it starts 4 px in and is 12 px
        // wide.
        g.fillRoundedRectangle (key.getX() + key.getWidth() * 0.2f, key.getBottom() - 17.0f, key.getWidth() * 0.6f, 3.0f, 1.5f);
    }
}

void PerformanceKeyboardComponent::paintMarkerStrip (juce::Graphics& g)
{
    const auto width = (float) getWidth();

    g.setColour (palette::backgroundDark.withAlpha ((juce::uint8) 0xE0));
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, width, (float) markerStripHeight));

    if (width > 0.0f)
    {
        g.setColour (palette::lineGrey);
        g.drawHorizontalLine (markerStripHeight, 0.0f, width);
    }

    const auto circle = [&g] (float left, float top, float diameter) { g.fillEllipse (left, top, diameter, diameter); };

    for (int note = getRangeStart(); note <= getRangeEnd(); ++note)
    {
        // Every circle below is centred on y = 7, half of markerStripHeight (3 + 8 / 2, 1 + 12 / 2
        // and so on). A new strip height needs new offsets.
        const auto m = getRectangleForKey (note).getCentreX();

        g.setColour (palette::black (0xB8));
        circle (m - 4.0f, 3.0f, 8.0f);

        if (heldNoteMarks[note])
        {
            g.setColour (palette::accentOrange.withAlpha ((juce::uint8) 0x47));
            circle (m - 6.0f, 1.0f, 12.0f);
            g.setColour (palette::accentOrangeLight);
            circle (m - 2.5f, 4.5f, 5.0f);
        }
        else
        {
            g.setColour (palette::outlineGrey.brighter (0.1f));
            circle (m - 1.5f, 5.5f, 3.0f);
        }

        // Tested separately from the held state, since a note can be both. The 9 px ring is
        // hollow, so the 5 px held dot stays visible inside it.
        if (chordNoteMarks[note])
        {
            g.setColour (palette::accentTeal.withAlpha ((juce::uint8) 0x40));
            circle (m - 6.0f, 1.0f, 12.0f);
            g.setColour (palette::accentTeal);
            g.drawEllipse (m - 4.5f, 2.5f, 9.0f, 9.0f, 1.5f);
        }
    }
}

std::unique_ptr<juce::AccessibilityHandler> PerformanceKeyboardComponent::createAccessibilityHandler()
{
    return std::make_unique<TooltipHelpAccessibilityHandler> (*this, *this, juce::AccessibilityRole::group);
}

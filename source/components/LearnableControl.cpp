/*
 * Draws a control's MIDI learn state over it and keeps the controller's line in its tooltips.
 * showMidiLearn stores the new state and line, updates the control's labels and asks for a
 * repaint. The stored line then joins the control's own tooltip each time withControllerLine is
 * called, and paintMidiLearn draws from the stored state.
 */
#include "components/LearnableControl.h"
#include "components/Palette.h"
#include "components/SynthLookAndFeel.h"

using namespace tarnwick;

namespace
{
    // Takes the line out only where it is the whole tooltip or its last line: "Cutoff\nCC 74"
    // loses six characters, the five of the line and the break before it.
    juce::String withoutLine (const juce::String& tooltip, const juce::String& line)
    {
        if (line.isEmpty())
            return tooltip;

        if (tooltip == line)
            return {};

        return tooltip.endsWith ("\n" + line) ? tooltip.dropLastCharacters (line.length() + 1) : tooltip;
    }

    // Adding a line that is already at the end changes nothing, so it never shows twice in a row.
    juce::String withLine (const juce::String& tooltip, const juce::String& line)
    {
        if (line.isEmpty() || tooltip == line || tooltip.endsWith ("\n" + line))
            return tooltip;

        return tooltip.isEmpty() ? line : tooltip + "\n" + line;
    }
}

juce::String LearnableControl::withControllerLine (const juce::String& tooltip) const
{
    return withLine (tooltip, line);
}

void LearnableControl::showMidiLearn (Learn newLearn, const juce::String& newLine)
{
    auto& component = asComponent();

    if (newLine != line)
    {
        // A slider's text box and a combo box's text are labels that carry the control's own
        // tooltip, and the tooltip window asks them, not the control, when the mouse is over them.
        for (auto* child : component.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getTooltip().isNotEmpty())
                label->setTooltip (withLine (withoutLine (label->getTooltip(), line), newLine));

        // Stored only after the loop, which needs the old line to take it out of the labels.
        line = newLine;
    }

    if (newLearn != learn)
    {
        learn = newLearn;
        component.repaint();
    }
}

void LearnableControl::paintMidiLearn (juce::Graphics& g)
{
    if (learn == Learn::none)
        return;

    auto& component = asComponent();
    const auto bounds = component.getLocalBounds().toFloat();

    if (learn == Learn::waiting)
    {
        g.setColour (palette::accentGreen.withAlpha ((juce::uint8) 0x24));
        g.fillRoundedRectangle (bounds.reduced (1.0f), 5.0f);
        g.setColour (palette::accentGreen);
        g.drawRoundedRectangle (bounds.reduced (1.0f), 5.0f, 2.0f);
        return;
    }

    // The mark: at the top right of a knob's face, or in the top right corner of anything else.
    auto centre = bounds.getTopRight().translated (-5.0f, 5.0f);

    if (auto* slider = dynamic_cast<juce::Slider*> (&component); slider != nullptr && slider->isRotary())
    {
        // A rotary slider's bounds can also hold its text box, so the mark follows the knob's face
        // instead.
        const auto face = SynthLookAndFeel::knobFace (slider->getLookAndFeel().getSliderLayout (*slider).sliderBounds);
        centre = face.getTopRight().translated (1.0f, 1.0f);
    }

    constexpr float radius = 3.0f;
    g.setColour (palette::backgroundDeep);
    // The dark disc is 8 pixels wide and the green dot 6, which leaves a one-pixel rim around the
    // dot.
    g.fillEllipse (juce::Rectangle<float> (2.0f * radius + 2.0f, 2.0f * radius + 2.0f).withCentre (centre));
    g.setColour (palette::accentGreen);
    g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre));
}

/*
 * Builds a rotary slider with its caption and ties the slider to a parameter through an attachment
 * that can be dropped and made again. While detached, the slider keeps its value and can still be
 * turned.
 */
#include "editor/ParameterKnob.h"
#include "editor/ValueTexts.h"
#include "components/Palette.h"

using namespace tarnwick;

ParameterKnob::ParameterKnob (juce::AudioProcessorValueTreeState& stateToUse, const juce::String& id, const juce::String& displayName)
    : state (stateToUse), parameterId (id)
{
    constexpr auto pi = juce::MathConstants<float>::pi;

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // Angles run clockwise from the top: from 225 degrees, lower left, through 270 degrees of
    // travel to the lower right. The last argument stops the knob at its ends.
    slider.setRotaryParameters (1.25f * pi, 2.75f * pi, true);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 88, 22);
    slider.setMouseDragSensitivity (180);
    slider.setScrollWheelEnabled (true);
    slider.setTooltip (displayName);
    slider.setColour (juce::Slider::rotarySliderFillColourId, palette::accentOrange);

    if (auto* parameter = state.getParameter (parameterId))
    {
        // The parameter gives its default on the 0 to 1 scale, while the slider works in plain
        // values.
        const auto defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        slider.setDoubleClickReturnValue (true, (double) defaultValue);
    }

    label.setText (displayName.toUpperCase(), juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setFont (juce::Font (12.0f, juce::Font::bold).withExtraKerningFactor (0.06f));
    label.setColour (juce::Label::textColourId, palette::textBright.withAlpha ((juce::uint8) 0xEB));
    label.setInterceptsMouseClicks (false, false);

    attach();
}

void ParameterKnob::attach()
{
    if (attachment != nullptr)
        return;

    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterId, slider);

    // The attachment installs the parameter's own text function; ours has to come after it.
    slider.textFromValueFunction = [id = parameterId] (double value) { return formatKnobValue (id, value); };
    slider.updateText();
}

void ParameterKnob::detach()
{
    attachment.reset();
}

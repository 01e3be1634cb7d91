#pragma once

#include "components/LearnableControl.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// One rotary knob with its caption, bound to a parameter. P-LOCK mode detaches it, so that
// turning it writes a step's lock instead of moving the parameter.
class ParameterKnob
{
public:
    ParameterKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& displayName);

    void attach();
    void detach();
    bool isAttached() const noexcept    { return attachment != nullptr; }

    const juce::String& getParameterId() const noexcept    { return parameterId; }

    Learnable<juce::Slider> slider;
    juce::Label label;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    juce::AudioProcessorValueTreeState& state;
    juce::String parameterId;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParameterKnob)
};

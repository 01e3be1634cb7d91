#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "engine/Envelope.h"

#include <cstdint>

namespace tarnwick
{
    // The framework's ladder filter, fed one sample at a time. Processing a sample here
    // does exactly what processing a one-sample, one-channel block does (advance the
    // cutoff and resonance smoothing one step, then filter), without building a block.
    class VoiceFilter : public juce::dsp::LadderFilter<float>
    {
    public:
        float processNextSample (float input) noexcept
        {
            updateSmoothers();
            return processSample (input, 0);
        }
    };

    struct Voice
    {
        VoiceFilter filter;
        Envelope ampEnvelope;
        Envelope filterEnvelope;
        juce::SmoothedValue<double, juce::ValueSmoothingTypes::Multiplicative> frequency;  // base pitch in Hz; its ramp is the glide
        double osc1Phase = 0.0, osc2Phase = 0.0, subPhase = 0.0;                           // cycles, [0, 1)
        double osc1SamplePosition = 0.0, osc2SamplePosition = 0.0;                         // frames of the loaded sample
        std::uint64_t startOrder = 0;                                                      // larger is younger
        float velocity = 1.0f;
        float glideSeconds = -1.0f;                                                        // -1: never applied
        int note = -1;
        bool active = false;
        bool gate = false;
    };
}

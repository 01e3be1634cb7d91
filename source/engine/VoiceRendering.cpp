#include "engine/FilterSettings.h"
#include "engine/PluginProcessor.h"

using namespace tarnwick;

namespace
{
    constexpr int sampleWave = 4;
    constexpr int squareWave = 1;
    constexpr double middleC = 261.6255653005986;  // 440 × 2^-0.75 Hz: a sample's own pitch
}

float KorvaneAudioProcessor::polyBlep (float t, float dt) noexcept
{
    if (t < dt)
    {
        const auto u = t / dt;
        return 2.0f * u - u * u - 1.0f;
    }

    if (t > 1.0f - dt)
    {
        const auto u = (t - 1.0f) / dt;
        return u * u + 2.0f * u + 1.0f;
    }

    return 0.0f;
}

float KorvaneAudioProcessor::oscillatorIncrement (double frequency) const noexcept
{
    const auto dt = frequency / currentSampleRate;
    return (float) (dt < 0.0 ? 0.0 : juce::jmin (dt, 0.49));
}

float KorvaneAudioProcessor::advanceOscillator (double& phase, int wave, float dt) noexcept
{
    // The phase stays in [0, 1) and dt is at most 0.49, so one subtraction wraps it.
    phase += (double) dt;

    if (phase >= 1.0)
        phase -= 1.0;

    const auto t = (float) phase;

    switch (wave)
    {
        case 1:
        {
            auto t2 = t + 0.5f;

            if (t2 >= 1.0f)
                t2 -= 1.0f;

            return (t < 0.5f ? 1.0f : -1.0f) + polyBlep (t, dt) - polyBlep (t2, dt);
        }
        case 2:
            return 1.0f - 4.0f * std::abs (t - 0.5f);
        default:
            break;
    }

    if (wave >= 3)
        return std::sin (juce::MathConstants<float>::twoPi * t);

    return 2.0f * t - 1.0f - polyBlep (t, dt);
}

float KorvaneAudioProcessor::renderOscillator (double& phase, int wave, double frequency) const noexcept
{
    return advanceOscillator (phase, wave, oscillatorIncrement (frequency));
}

double KorvaneAudioProcessor::sampleIncrement (const SampleData* sample, double frequency) const noexcept
{
    if (sample == nullptr)
        return 0.0;

    const auto ratio = juce::jlimit (0.01, 64.0, frequency / middleC);
    return (sample->sampleRate / currentSampleRate) * ratio;
}

float KorvaneAudioProcessor::advanceSampleOscillator (double& position, const SampleData* sample, double increment) noexcept
{
    if (sample == nullptr)
        return 0.0f;

    const auto length = sample->buffer.getNumSamples();

    if (length < 2 || sample->sampleRate <= 0.0 || sample->buffer.getNumChannels() < 1)
        return 0.0f;

    const auto len = (double) length;

    if (position >= len || position < 0.0)
    {
        position = std::fmod (position, len);

        if (position < 0.0)
            position += len;

        if (position >= len)  // fmod of a value just below zero can round up to len
            position = 0.0;
    }

    const auto* frames = sample->buffer.getReadPointer (0);
    const auto index = juce::jlimit (0, length - 1, (int) position);
    const auto a = frames[index];
    const auto b = frames[(index + 1) % length];
    const auto frac = (float) (position - std::floor (position));
    const auto output = a + frac * (b - a);

    position += increment;
    return output;
}

float KorvaneAudioProcessor::renderSampleOscillator (double& position, const SampleData* sample, double frequency) const noexcept
{
    return advanceSampleOscillator (position, sample, sampleIncrement (sample, frequency));
}

void KorvaneAudioProcessor::updateVoiceParameters() noexcept
{
    const auto sr = currentSampleRate;

    const Envelope::Parameters ampParameters { effective (Slot::attack) * 0.001f, effective (Slot::decay) * 0.001f,
                                                 effective (Slot::sustain), effective (Slot::release) * 0.001f };
    const Envelope::Parameters filterParameters { effective (Slot::filterAttack) * 0.001f, effective (Slot::filterDecay) * 0.001f,
                                                    effective (Slot::filterSustain), effective (Slot::filterRelease) * 0.001f };

    const auto baseCutoff = clampCutoff ((double) effective (Slot::cutoff), sr);
    const auto resonance = filterResonance (effective (Slot::resonance));
    const auto filterDrive = voiceFilterDrive (effective (Slot::drive));
    const auto glide = effective (Slot::glide) * 0.001f;

    for (auto& voice : voices)
    {
        voice.ampEnvelope.setParameters (ampParameters);
        voice.filterEnvelope.setParameters (filterParameters);

        voice.filter.setCutoffFrequencyHz (baseCutoff);
        voice.filter.setResonance (resonance);
        voice.filter.setDrive (filterDrive);

        if (std::abs (voice.glideSeconds - glide) > 0.00001f)
        {
            voice.glideSeconds = glide;
            voice.frequency.reset (sr, (double) glide);
        }
    }
}

void KorvaneAudioProcessor::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    const auto sub = effective (Slot::sub);
    const auto wave1 = juce::roundToInt (effective (Slot::osc1Wave));
    const auto tune1 = effective (Slot::osc1Tune);
    const auto wave2 = juce::roundToInt (effective (Slot::osc2Wave));
    const auto tune2 = effective (Slot::osc2Tune);
    const auto fine2 = effective (Slot::osc2Fine);
    const auto mix = effective (Slot::oscMix);
    const auto cutoff = effective (Slot::cutoff);
    const auto envelopeAmount = effective (Slot::filterEnvAmount);
    const auto driveGain = juce::Decibels::decibelsToGain (effective (Slot::drive));
    const auto outputGain = juce::Decibels::decibelsToGain (effective (Slot::output));

    const auto sample = sampleData.load();

    int activeCount = 0;

    for (const auto& voice : voices)
        if (voice.active)
            ++activeCount;

    const auto norm = 1.0f / std::sqrt ((float) juce::jmax (activeCount, 1));

    // Per-block constants of the voice step, hoisted out of the sample loop.
    const auto tuneRatio1 = std::pow (2.0, (double) tune1 / 12.0);
    const auto tuneRatio2 = std::pow (2.0, (double) fine2 / 1200.0 + (double) tune2 / 12.0);
    const auto driveSaturation = std::tanh (driveGain);
    const auto subLevel = sub * 0.5f;
    const auto oscLevel = 1.0f - 0.25f * sub;
    const auto sr = currentSampleRate;

    const auto numChannels = buffer.getNumChannels();

    // What each voice computed last from its pitch and its filter envelope. Both hold still
    // for most of a note (after the glide, in the sustain), and the same inputs give the
    // same increments and the same cutoff, so they are worked out again only on a change.
    struct VoiceStep
    {
        double pitch = std::numeric_limits<double>::quiet_NaN();
        float dt1 = 0.0f, dt2 = 0.0f, dtSub = 0.0f;
        double sampleStep1 = 0.0, sampleStep2 = 0.0;
        float filterEnvelope = std::numeric_limits<float>::quiet_NaN();
    };

    std::array<VoiceStep, numVoices> steps;
    const auto* sampleRecord = sample.get();

    for (int j = 0; j < numSamples; ++j)
    {
        float sum = 0.0f;

        for (size_t v = 0; v < voices.size(); ++v)
        {
            auto& voice = voices[v];

            if (! voice.active)
                continue;

            if (! voice.ampEnvelope.isActive())
            {
                voice.filterEnvelope.reset();
                voice.active = false;
                voice.gate = false;
                voice.note = -1;
                continue;
            }

            auto& step = steps[v];
            const auto pitch = voice.frequency.getNextValue();

            if (pitch != step.pitch)
            {
                step.pitch = pitch;
                const auto f1 = pitch * tuneRatio1;
                const auto f2 = pitch * tuneRatio2;

                if (wave1 == sampleWave)
                    step.sampleStep1 = sampleIncrement (sampleRecord, f1);
                else
                    step.dt1 = oscillatorIncrement (f1);

                if (wave2 == sampleWave)
                    step.sampleStep2 = sampleIncrement (sampleRecord, f2);
                else
                    step.dt2 = oscillatorIncrement (f2);

                step.dtSub = oscillatorIncrement (pitch * 0.5);
            }

            const auto o1 = wave1 == sampleWave ? advanceSampleOscillator (voice.osc1SamplePosition, sampleRecord, step.sampleStep1)
                                                : advanceOscillator (voice.osc1Phase, wave1, step.dt1);
            const auto o2 = wave2 == sampleWave ? advanceSampleOscillator (voice.osc2SamplePosition, sampleRecord, step.sampleStep2)
                                                : advanceOscillator (voice.osc2Phase, wave2, step.dt2);
            const auto s = advanceOscillator (voice.subPhase, squareWave, step.dtSub);

            const auto x = s * subLevel + ((1.0f - mix) * o1 + mix * o2) * oscLevel;
            const auto driven = std::tanh (x * driveGain) / driveSaturation;

            const auto fe = voice.filterEnvelope.getNextSample();

            if (fe != step.filterEnvelope)
            {
                step.filterEnvelope = fe;
                const auto fc = cutoff * std::exp2 (fe * envelopeAmount / 12.0f);
                voice.filter.setCutoffFrequencyHz (clampCutoff ((double) fc, sr));
            }

            const auto y = voice.filter.processNextSample (driven);

            const auto a = voice.ampEnvelope.getNextSample();
            sum += a * y * voice.velocity;
        }

        const auto value = sum * norm * outputGain;

        for (int channel = 0; channel < numChannels; ++channel)
            buffer.setSample (channel, startSample + j, value);
    }
}

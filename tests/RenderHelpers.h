#pragma once

#include "processor/PluginProcessor.h"

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::test
{
    struct TimedMidi
    {
        int sample;  // absolute position in the render
        juce::MidiMessage message;
    };

    // A play head that reports a fixed transport, advanced by the render helper.
    class FakePlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            if (! hasPosition)
                return {};

            PositionInfo info;
            info.setIsPlaying (playing);

            if (bpm)
                info.setBpm (*bpm);

            if (ppq)
                info.setPpqPosition (*ppq);

            // Hosts that count in frames give the bar with them (here of four quarters at the
            // present tempo, unless the test names the bar).
            if (timeInSamples)
            {
                info.setTimeInSamples (*timeInSamples);
                info.setBarCount (bar.value_or ((juce::int64) std::floor ((double) *timeInSamples / sampleRate * bpm.value_or (120.0) / 240.0)));
            }

            if (metre)
                info.setTimeSignature (*metre);

            return info;
        }

        // Moves the transport on while it plays, whether or not it is being reported.
        void advance (int numSamples, double rate)
        {
            if (! playing)
                return;

            const auto quarters = numSamples * bpm.value_or (120.0) / (60.0 * rate);

            if (ppq)
                *ppq += quarters;

            if (timeInSamples)
                *timeInSamples += numSamples;
        }

        bool hasPosition = true;  // false: the host says nothing in this block
        bool playing = true;
        std::optional<double> bpm = 120.0;
        std::optional<double> ppq = 0.0;
        std::optional<juce::int64> timeInSamples;
        std::optional<juce::int64> bar;
        std::optional<TimeSignature> metre;
        double sampleRate = 48000.0;  // the transport's, for the bar count
    };

    struct Render
    {
        juce::AudioBuffer<float> audio;
        std::vector<std::pair<int, juce::MidiMessage>> sequencerEvents;  // absolute positions
    };

    inline void setParameter (KorvaneAudioProcessor& processor, const juce::String& id, float realValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        jassert (parameter != nullptr);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
    }

    inline std::unique_ptr<KorvaneAudioProcessor> makeProcessor (double sampleRate = 48000.0, int blockSize = 512,
                                                                 bool mono = false)
    {
        auto processor = std::make_unique<KorvaneAudioProcessor>();

        if (mono)
        {
            auto layout = processor->getBusesLayout();
            layout.getChannelSet (false, 0) = juce::AudioChannelSet::mono();
            [[maybe_unused]] const auto accepted = processor->setBusesLayout (layout);
            jassert (accepted);
        }

        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        return processor;
    }

    // Sine oscillators at one pitch, an instant attack and release, no filter movement, no
    // effects and a fixed level per voice, and an empty pattern: each note is one steady
    // partial that starts where its note starts.
    inline std::unique_ptr<KorvaneAudioProcessor> makeSineProcessor (double sampleRate, int blockSize)
    {
        auto processor = makeProcessor (sampleRate, blockSize);
        processor->clearSequence();

        for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
                 { "attack", 1.0f }, { "release", 1.0f }, { "filterRelease", 1.0f }, { "glide", 0.0f },
                 { "reverbMix", 0.0f }, { "delaySend", 0.0f }, { "chorusSend", 0.0f }, { "sustain", 1.0f },
                 { "cutoff", 16000.0f }, { "filterEnvAmount", 0.0f }, { "resonance", 0.0f }, { "voiceMix", 1.0f },
                 { "osc1Wave", 3.0f }, { "osc2Wave", 3.0f }, { "osc2Tune", 0.0f }, { "osc2Fine", 0.0f }, { "sub", 0.0f },
                 { "drive", 0.0f } })
            setParameter (*processor, id, value);

        return processor;
    }

    // Renders numSamples in blocks of blockSize, feeding events at their absolute
    // positions. When the play head is given, its ppq advances with the rendered time.
    inline Render render (KorvaneAudioProcessor& processor, int numSamples, int blockSize,
                          const std::vector<TimedMidi>& events = {}, FakePlayHead* playHead = nullptr)
    {
        Render result;
        const auto channels = processor.getTotalNumOutputChannels();
        result.audio.setSize (channels, numSamples);
        juce::AudioBuffer<float> block (channels, blockSize);
        juce::MidiBuffer midi;
        processor.setPlayHead (playHead);

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const auto length = juce::jmin (blockSize, numSamples - start);
            block.setSize (channels, length, false, false, true);
            midi.clear();

            for (const auto& e : events)
                if (e.sample >= start && e.sample < start + length)
                    midi.addEvent (e.message, e.sample - start);

            processor.processBlock (block, midi);

            for (int c = 0; c < channels; ++c)
                result.audio.copyFrom (c, start, block, c, 0, length);

            if (playHead != nullptr)
                playHead->advance (length, processor.getSampleRate());
        }

        processor.setPlayHead (nullptr);
        return result;
    }

    inline double rms (const juce::AudioBuffer<float>& audio, int channel, int start, int length)
    {
        double sum = 0.0;

        for (int i = start; i < start + length; ++i)
            sum += (double) audio.getSample (channel, i) * audio.getSample (channel, i);

        return std::sqrt (sum / juce::jmax (1, length));
    }

    // Frequency from rising zero crossings, with linear interpolation between samples.
    inline double zeroCrossingFrequency (const juce::AudioBuffer<float>& audio, int start, int length, double sampleRate)
    {
        const auto* x = audio.getReadPointer (0);
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (int i = start + 1; i < start + length; ++i)
        {
            if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            {
                const auto position = (i - 1) + (double) -x[i - 1] / (double) (x[i] - x[i - 1]);

                if (first < 0.0)
                    first = position;
                else
                    ++crossings;

                last = position;
            }
        }

        return crossings > 0 ? sampleRate * crossings / (last - first) : 0.0;
    }

    // Every rendered sample must be a number, and the final soft clip keeps it below full
    // scale. Returns where the first one that is not lies, or an empty string.
    inline bool isSoundSample (float x) noexcept  { return std::isfinite (x) && std::abs (x) < 1.0f; }

    inline std::string firstUnsoundSample (const juce::AudioBuffer<float>& audio)
    {
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                if (const auto x = audio.getSample (c, i); ! isSoundSample (x))
                    return "channel " + std::to_string (c) + ", sample " + std::to_string (i) + ": " + std::to_string (x);

        return {};
    }

    // Wraps document text, byte for byte and whether or not it parses, the way the
    // framework wraps a saved state: a magic number, the text's length, the text, a zero.
    inline juce::MemoryBlock wrapState (const std::string& text)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    }

    inline juce::MemoryBlock wrapState (const juce::String& text)  { return wrapState (text.toStdString()); }
    inline juce::MemoryBlock wrapState (const char* text)          { return wrapState (std::string (text)); }

    inline juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    inline void restoreState (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
    {
        processor.setStateInformation (block.getData(), (int) block.getSize());
    }

    inline std::vector<int> notes (const juce::BigInteger& set)
    {
        std::vector<int> result;

        for (int n = set.findNextSetBit (0); n >= 0; n = set.findNextSetBit (n + 1))
            result.push_back (n);

        return result;
    }
}

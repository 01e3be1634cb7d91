// Plays the VST3 build through the framework's own VST3 host, as a DAW would load it: the
// parameters a host sees, and a host's automation of a matrix amount heard in the audio.
//
//   Vst3Check <Tarnwick.vst3 bundle>
//
// A square LFO on the amp: with the amount at 0 the held note keeps its level; once the host
// moves "Mod 1 Amount" to +100 % the LFO gates it. Exit status: 0 all good, 1 a check failed,
// 2 the bundle cannot be loaded.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        for (auto* parameter : plugin.getParameters())
            if (parameter->getName (100) == name)
                return parameter;

        return nullptr;
    }

    // The ratio of the loudest to the quietest 20 ms of `audio`'s first channel.
    double levelSwing (const juce::AudioBuffer<float>& audio)
    {
        double low = 1.0e9, high = 0.0;

        for (int at = 0; at + 960 <= audio.getNumSamples(); at += 960)
        {
            double sum = 0.0;

            for (int i = at; i < at + 960; ++i)
                sum += (double) audio.getSample (0, i) * audio.getSample (0, i);

            low = std::min (low, sum);
            high = std::max (high, sum);
        }

        return high / std::max (low, 1.0e-12);
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: Vst3Check <Tarnwick.vst3 bundle>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).getFullPathName());

    if (found.isEmpty())
    {
        std::cerr << "no VST3 plug-in in " << argv[1] << "\n";
        return 2;
    }

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*found[0], sampleRate, blockSize, error);

    if (plugin == nullptr)
    {
        std::cerr << "the plug-in did not load: " << error << "\n";
        return 2;
    }

    int failures = 0;
    const auto check = [&failures] (bool good, const juce::String& what)
    {
        std::cout << (good ? "ok   " : "FAIL ") << what << "\n";
        failures += good ? 0 : 1;
    };

    // The host sees the new parameters after the older ones, in the order they were appended.
    const auto& parameters = plugin->getParameters();
    const auto first = parameterNamed (*plugin, "LFO 1 Shape"), last = parameterNamed (*plugin, "Mod 8 Via");
    check (first != nullptr && last != nullptr && parameters.indexOf (first) == 45 && parameters.indexOf (last) == 90,
           "the LFOs and the matrix follow the 45 parameters before them");
    const auto key = parameterNamed (*plugin, "Sequencer Key"), transpose = parameterNamed (*plugin, "Sequencer Transpose");
    check (key != nullptr && transpose != nullptr && parameters.indexOf (key) == 91 && parameters.indexOf (transpose) == 93,
           "key, scale and transposition follow the matrix");
    const auto mpeMode = parameterNamed (*plugin, "MPE Mode"), mpeRange = parameterNamed (*plugin, "MPE Bend Range");
    check (mpeMode != nullptr && mpeRange != nullptr && parameters.indexOf (mpeMode) == 94 && parameters.indexOf (mpeRange) == 95,
           "the expressive controller's zone and bend range come last");

    plugin->setPlayConfigDetails (0, 2, sampleRate, blockSize);
    plugin->prepareToPlay (sampleRate, blockSize);

    // Normalised values: a choice's index over the last one; the rate's range is even in octaves.
    const struct { const char* name; float value; } setUp[] {
        { "LFO 1 Shape", 4.0f / 6.0f }, { "LFO 1 Rate", (float) (std::log (4.0 / 0.01) / std::log (50.0 / 0.01)) },
        { "Mod 1 Source", 1.0f / 11.0f }, { "Mod 1 Destination", 9.0f / 12.0f }, { "Mod 1 Amount", 0.5f },
        { "Reverb Send", 0.0f }, { "Delay Send", 0.0f }, { "Chorus Send", 0.0f }, { "Sustain", 1.0f },
    };

    for (const auto& value : setUp)
    {
        auto* parameter = parameterNamed (*plugin, value.name);

        if (parameter == nullptr)
        {
            check (false, juce::String ("the host sees \"") + value.name + "\"");
            return 1;
        }

        parameter->setValueNotifyingHost (value.value);
    }

    const auto play = [&] (double seconds, bool startNote)
    {
        const auto blocks = (int) (seconds * sampleRate / blockSize);
        juce::AudioBuffer<float> audio (2, blocks * blockSize), block (2, blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            midi.clear();

            if (startNote && b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);

            block.clear();
            plugin->processBlock (block, midi);

            for (int c = 0; c < 2; ++c)
                audio.copyFrom (c, b * blockSize, block, c, 0, blockSize);
        }

        return audio;
    };

    play (0.5, true);
    const auto still = levelSwing (play (0.5, false));
    parameterNamed (*plugin, "Mod 1 Amount")->setValueNotifyingHost (1.0f);
    play (0.1, false);
    const auto gated = levelSwing (play (0.5, false));

    std::cout << "level swing in 20 ms windows: " << juce::String (10.0 * std::log10 (still), 1) << " dB at amount 0, "
              << juce::String (10.0 * std::log10 (gated), 1) << " dB at +100 %\n";
    check (still < 1.5, "at amount 0 the held note keeps its level");
    check (gated > 100.0, "the host's move of the amount to +100 % lets the square LFO gate the note");

    plugin->releaseResources();
    return failures == 0 ? 0 : 1;
}

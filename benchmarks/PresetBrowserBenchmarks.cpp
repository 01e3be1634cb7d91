#include "processor/PluginProcessor.h"
#include "state/PresetLibrary.h"

#include <benchmark/benchmark.h>

// Opening the browser on a folder of 2 000 user presets: the folder is listed (each file's
// header read) and the list built, user presets first. The target is under 100 ms.
static void PresetBrowserOpens2000UserPresets (benchmark::State& state)
{
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("tarnwick-bench-presets-" + juce::Uuid().toDashedString());
    const tarnwick::UserPresetFolder folder (root);
    KorvaneAudioProcessor processor;
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    for (int i = 0; i < 2000; ++i)
        folder.save (tarnwick::presetCategories[(size_t) (i % 8)], "Preset " + juce::String (i), saved, true);

    for (auto _ : state)
    {
        const auto user = folder.scan();
        const auto favourites = folder.loadFavourites();
        auto shown = tarnwick::filterPresets (user, tarnwick::getFactoryPresets(), {}, favourites);
        benchmark::DoNotOptimize (shown.data());

        if (user.size() != 2000)
            state.SkipWithError ("the folder does not list 2 000 presets");
    }

    root.deleteRecursively();
}

BENCHMARK (PresetBrowserOpens2000UserPresets)->Unit (benchmark::kMillisecond);

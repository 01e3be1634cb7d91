#include "fuzz/FuzzTargets.h"

#include "RenderHelpers.h"
#include "TestFiles.h"

#include <cmath>

namespace tarnwick::fuzz
{
namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 128;

    using test::setParameter;

    // Renders a few blocks with a chord held and checks every sample.
    std::string renderAndCheck (KorvaneAudioProcessor& processor, int numBlocks)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> audio (2, blockSize);
        juce::MidiBuffer midi;

        for (int block = 0; block < numBlocks; ++block)
        {
            midi.clear();

            if (block == 0)
                for (auto note : { 36, 60, 64, 67, 127 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), 0);

            processor.processBlock (audio, midi);

            if (auto problem = test::firstUnsoundSample (audio); ! problem.empty())
                return "output " + problem + " in block " + std::to_string (block);
        }

        return {};
    }

    std::string checkPattern (const KorvaneAudioProcessor& processor)
    {
        const auto length = processor.getPatternLength();

        if (length < 1 || length > numSteps)
            return "pattern length " + std::to_string (length);

        for (int step = 0; step < numSteps; ++step)
            if (const auto count = processor.getStepNoteCount (step); count > maxStepNotes)
                return "step " + std::to_string (step) + " holds " + std::to_string (count) + " notes";

        return {};
    }

    // A file of the given extension in a temporary folder of this process, removed at exit.
    juce::File scratchFile (const char* extension)
    {
        static const test::TempFolder scratch;
        return scratch.folder.getChildFile (juce::String ("input") + extension);
    }
}

std::string runSavedState (const std::uint8_t* data, std::size_t size)
{
    const auto bytes = (int) std::min<std::size_t> (size, (std::size_t) std::numeric_limits<int>::max());

    KorvaneAudioProcessor processor;
    processor.setStateInformation (data, bytes);

    if (auto problem = checkPattern (processor); ! problem.empty())
        return "after restore: " + problem;

    // Whatever was accepted must survive saving and restoring unchanged.
    juce::MemoryBlock saved, savedAgain;
    processor.getStateInformation (saved);
    {
        KorvaneAudioProcessor copy;
        copy.setStateInformation (saved.getData(), (int) saved.getSize());
        copy.getStateInformation (savedAgain);
    }

    if (saved != savedAgain)
    {
        auto text = [] (const juce::MemoryBlock& block)
        {
            return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize())->toString().toStdString();
        };

        return "a saved state does not restore to itself:\n" + text (saved) + "\nversus\n" + text (savedAgain);
    }

    // Play the restored pattern quickly, with the chord on top.
    setParameter (processor, "sequencerRun", 1.0f);
    setParameter (processor, "sequencerBpm", 300.0f);
    return renderAndCheck (processor, 24);
}

std::string runSampleImport (const std::uint8_t* data, std::size_t size, int* loadedFormats)
{
    int loaded = 0;
    KorvaneAudioProcessor processor;

    for (const auto* extension : { ".wav", ".aiff", ".flac", ".ogg" })
    {
        const auto file = scratchFile (extension);

        if (! file.replaceWithData (data, size))
            return "cannot write the scratch file " + file.getFullPathName().toStdString();

        const auto nameBefore = processor.getSampleDisplayName();
        const auto* sampleBefore = processor.sampleData.load().get();

        if (processor.loadSample (file))
        {
            ++loaded;
            setParameter (processor, "osc1Wave", 4.0f);
            setParameter (processor, "osc2Wave", 4.0f);

            if (auto problem = renderAndCheck (processor, 4); ! problem.empty())
                return std::string ("as ") + extension + ": " + problem;
        }
        else if (processor.getSampleDisplayName() != nameBefore || processor.sampleData.load().get() != sampleBefore)
        {
            return std::string ("as ") + extension + ": a refused file changed the loaded sample";
        }

        file.deleteFile();
    }

    if (loadedFormats != nullptr)
        *loadedFormats = loaded;

    return {};
}
}

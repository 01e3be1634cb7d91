#include "processor/PluginProcessor.h"

using namespace tarnwick;

namespace
{
    const juce::Identifier tuningTag { "TUNING" };
    const juce::Identifier scaleAttribute { "scl" };
    const juce::Identifier mappingAttribute { "kbm" };
    const juce::Identifier nameAttribute { "name" };
}

void KorvaneAudioProcessor::setTuning (std::optional<Tuning> newTuning)
{
    {
        const std::scoped_lock lock (tuningLock);

        if (newTuning)
        {
            // The table first, then the switch: no note finds the switch on and the table empty.
            for (size_t note = 0; note < tunedFrequencies.size(); ++note)
                tunedFrequencies[note].store (newTuning->frequencies[note], std::memory_order_relaxed);

            tuned.store (true, std::memory_order_release);
        }
        else
        {
            tuned.store (false, std::memory_order_release);
        }

        tuning = std::move (newTuning);
    }

    tuningVersion.fetch_add (1);
}

std::optional<Tuning> KorvaneAudioProcessor::getTuning() const
{
    const std::scoped_lock lock (tuningLock);
    return tuning;
}

// The files' texts and the tuning's name, in a TUNING element earlier builds pass over; none
// in twelve equal tones.
void KorvaneAudioProcessor::writeTuning (juce::ValueTree& state) const
{
    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild (i).hasType (tuningTag))
            state.removeChild (i, nullptr);

    if (const auto current = getTuning())
    {
        juce::ValueTree tree (tuningTag);
        tree.setProperty (nameAttribute, current->name, nullptr);
        tree.setProperty (scaleAttribute, current->scaleText, nullptr);

        if (current->mappingText.isNotEmpty())
            tree.setProperty (mappingAttribute, current->mappingText, nullptr);

        state.appendChild (tree, nullptr);
    }
}

// The first TUNING, read as the files would be; a document without one, or with one that does
// not read, plays in twelve equal tones. Removes what it read.
void KorvaneAudioProcessor::readTuning (juce::ValueTree& state)
{
    const auto tree = state.getChildWithName (tuningTag);
    std::optional<Tuning> restored;

    if (tree.isValid())
        if (auto reading = tarnwick::readTuning (tree.getProperty (nameAttribute).toString(), tree.getProperty (scaleAttribute).toString(),
                                                 tree.getProperty (mappingAttribute).toString());
            reading.contents)
            restored = std::move (reading.contents);

    setTuning (std::move (restored));

    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild (i).hasType (tuningTag))
            state.removeChild (i, nullptr);
}

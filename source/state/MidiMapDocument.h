#pragma once

#include "engine/MidiLearn.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace tarnwick
{
    // The mappings as documents keep them: a MIDIMAP element with one MAP per mapping
    // (attributes "controller", "channel", "parameter", "mode" and "pickup"). A saved state
    // holds it beside the parameters; the default mappings file holds it alone.
    inline constexpr const char* midiMapTag = "MIDIMAP";

    juce::ValueTree midiMapTree (const std::vector<MidiMapping>&);

    // The entries of a MIDIMAP element, in order. An entry of another kind or with a mode this
    // build does not know is passed over, and reading stops once four times the most a state
    // holds were taken; what is out of range is left for usableMidiMappings to drop, which
    // also knows the parameters.
    std::vector<MidiMapping> readMidiMapTree (const juce::ValueTree& mapTree);

    // The mappings a new instance starts with, saved by the player: MidiMappings.xml in the
    // user's config folder (see userConfigFolder).
    juce::File defaultMidiMapFile();

    // What the file holds is written by this build, but anything may have replaced it; a file
    // larger than this is not read.
    inline constexpr juce::int64 maxMidiMapFileBytes = 1024 * 1024;

    // The file's mappings; none when it is missing, too large, or anything but a MIDIMAP
    // document the restore's own checks accept.
    std::vector<MidiMapping> readMidiMapFile (const juce::File&);

    // Replaces the file whole: the document goes to a temporary file beside it, which is then
    // renamed over it, so a failure at any point (no folder, a full disk) leaves the old file
    // as it was. The result says why it failed.
    juce::Result writeMidiMapFile (const juce::File&, const std::vector<MidiMapping>&);
}

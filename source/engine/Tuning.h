#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <vector>

// Microtuning from the Scala pair of files: a scale (.scl) and a keyboard mapping (.kbm), read
// as the Scala documentation defines them, and the frequency they give each MIDI note.
namespace tarnwick
{
    // A scale: its description, and its pitches in cents above the 1/1, in file order. The
    // 1/1 itself is implicit; the last pitch is the period the scale repeats at.
    struct TuningScale
    {
        juce::String description;
        std::vector<double> cents;

        bool operator== (const TuningScale&) const = default;
    };

    // A keyboard mapping. With a map size of 0 every key is the next degree of the scale,
    // counted from the middle note; otherwise the map repeats every `mapSize` keys, each
    // repeat moving by the scale degree `octaveDegree`. -1 in the map: the key does not sound.
    struct KeyboardMapping
    {
        int mapSize = 0, firstNote = 0, lastNote = 127, middleNote = 60, referenceNote = 69;
        double referenceFrequency = 440.0;
        int octaveDegree = 0;
        std::vector<int> map;

        bool operator== (const KeyboardMapping&) const = default;
    };

    // A reading either gives the file's contents or says what is wrong, naming the line.
    template <class Contents>
    struct TuningReading
    {
        std::optional<Contents> contents;
        juce::String error;
    };

    // The limits of what a file may hold; beyond them it is refused, not read.
    inline constexpr int maxScalePitches = 4096;
    inline constexpr int maxKeyboardMapSize = 2048;
    inline constexpr std::size_t maxTuningFileBytes = 1 << 20;
    inline constexpr double maxPitchCents = 1.0e5;   // over eight octaves a step: no real scale

    // The bytes of a file as text: UTF-8 when they are, else Latin-1 (as older tuning tools
    // write); a byte-order mark is dropped. None when the file is larger than the limit.
    std::optional<juce::String> tuningFileText (const void* data, std::size_t size);

    TuningReading<TuningScale> readScale (const juce::String& text);
    TuningReading<KeyboardMapping> readKeyboardMapping (const juce::String& text);

    // Each MIDI note's frequency in hertz; 0 for a key that does not sound (or would sound
    // above 100 kHz). The default mapping (middle note 60, note 69 at 440 Hz) is the one
    // without a .kbm.
    using NoteFrequencies = std::array<double, 128>;
    NoteFrequencies noteFrequencies (const TuningScale&, const KeyboardMapping& = {});

    // Both files' texts read together, as a tuning the instrument can play.
    struct Tuning
    {
        juce::String name, scaleText, mappingText;
        TuningScale scale;
        KeyboardMapping mapping;
        NoteFrequencies frequencies {};
    };

    TuningReading<Tuning> readTuning (const juce::String& name, const juce::String& scaleText, const juce::String& mappingText = {});
}

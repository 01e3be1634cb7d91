#pragma once

#include "sequencer/SequencerStep.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick
{
    // Scales and chords for the sequencer room. Plain functions of their arguments: the
    // editor calls them to fill a step, and nothing here touches a step or the audio thread.

    //==============================================================================
    enum class ScaleKind
    {
        chromatic, major, minor, dorian, phrygian, lydian, mixolydian, locrian,
        harmonicMinor, melodicMinor, majorPentatonic, minorPentatonic, blues
    };

    // The names are the parameters' choices ("sequencerKey", "sequencerScale"); Minor is the
    // natural minor, Melodic Minor its ascending form.
    inline constexpr auto& scaleNames = sequencerScaleNames;
    inline constexpr auto& keyNames = sequencerKeyNames;
    inline constexpr int numScales = (int) scaleNames.size();
    inline constexpr int numKeys = (int) keyNames.size();
    static_assert (numScales == (int) ScaleKind::blues + 1);

    // The scales take a key and a scale as plain numbers, as the parameters hold them: the key
    // wraps round the twelve pitch classes and the scale is held to the list.

    // Bit n set when pitch class n (0 = C) is in the scale.
    std::uint16_t scaleMask (int key, int scale) noexcept;
    bool isInScale (int note, int key, int scale) noexcept;

    // The scale's note nearest to `note`, the lower one on a tie, always within 0..127 (near
    // either end the nearest one inside wins). A note outside 0..127 is first held to it.
    int snapToScale (int note, int key, int scale) noexcept;

    //==============================================================================
    enum class ChordQuality
    {
        maj, min, dim, aug, sus2, sus4, six, minorSix, seventh, majorSeventh, minorSeventh,
        halfDiminished, diminishedSeventh, add9, ninth, minorNinth,
        majorNinth, seventhSus4, minorMajorSeventh, augmentedMajorSeventh
    };

    inline constexpr int numChordQualities = 20;

    inline constexpr std::array<const char*, numChordQualities> chordQualityNames {
        "maj", "min", "dim", "aug", "sus2", "sus4", "6", "m6", "7", "maj7", "m7",
        "m7b5", "dim7", "add9", "9", "m9",
        "maj9", "7sus4", "mMaj7", "maj7#5"
    };

    // The quality's notes in semitones above its root, lowest first (9 = 0 4 7 10 14).
    std::span<const int> chordIntervals (ChordQuality) noexcept;

    enum class ChordVoicing { close, open, drop2, spread };

    inline constexpr int numChordVoicings = 4;
    inline constexpr std::array<const char*, numChordVoicings> chordVoicingNames { "Close", "Open", "Drop 2", "Spread" };

    struct ChordRequest
    {
        int root = 60;                                  // MIDI note
        ChordQuality quality = ChordQuality::maj;
        int inversion = 0;                              // 0..3, held to one less than the chord's notes
        ChordVoicing voicing = ChordVoicing::close;
        int octave = 0;                                 // -2..+2, added to the root
    };

    struct ChordResult
    {
        enum class Problem { none, tooManyNotes, outOfRange };

        ChordBits notes {};
        int count = 0;                                  // distinct notes in `notes`
        Problem problem = Problem::none;

        bool ok() const noexcept    { return problem == Problem::none; }
    };

    // The chord as a step holds it. A chord with a note outside 0..127 is refused whole
    // (outOfRange, no notes) rather than folded, so what is heard is always the chord asked for.
    // Inversion k takes the lowest note up an octave k times; the voicing then acts on the
    // result, its notes counted from the lowest:
    //   Close  - as it stands;
    //   Open   - the second note up an octave, whatever the size (C G E for a C triad);
    //   Drop 2 - the second-highest note down an octave;
    //   Spread - the second, fourth, ... notes up an octave, each once only, so the chord
    //            spans at most an octave more than its close form (under three octaves).
    ChordResult buildChord (const ChordRequest&) noexcept;

    //==============================================================================
    // A chord built from the scale's own notes on one of its degrees: every other note of the
    // scale from the degree up, three of them or four with the seventh, going up an octave
    // where the scale wraps. Chromatic builds on the key's major scale. The pentatonics and
    // the Blues follow the same rule on their own five or six notes, so their chords stay in
    // the scale but are not always thirds (C E A on C major pentatonic; the Blues' fourth note
    // is its root an octave up). The degree wraps round the scale's degreeCount.
    struct DiatonicRequest
    {
        int key = 0;
        int scale = (int) ScaleKind::major;
        int degree = 0;                                 // 0 = I
        bool seventh = false;
        int rootNear = 60;                              // the root lands near this note ...
        int octave = 0;                                 // ... then moves by -2..+2 octaves
        int inversion = 0;
        ChordVoicing voicing = ChordVoicing::close;
    };

    // The degrees a scale offers: 7, or 5 and 6 for the pentatonics and the Blues.
    int degreeCount (int scale) noexcept;

    // The root is the degree's pitch class nearest to rootNear, the lower one on a tie (so
    // within rootNear-6..rootNear+5), moved an octave inward if that leaves 0..127; then the
    // octave, inversion and voicing act as in buildChord, range refusal included.
    ChordResult diatonicChord (const DiatonicRequest&) noexcept;

    // The quality the degree's chord makes, if it is one in the list (stacks of the
    // pentatonics and the Blues often are not). The key moves the chord, not its shape.
    std::optional<ChordQuality> diatonicQuality (int scale, int degree, bool seventh) noexcept;

    // "I" .. "VII" for degree 0..6; an empty text outside that.
    juce::String romanNumeral (int degree);
}

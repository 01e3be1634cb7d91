// The sequencer room's scale and chord tables: snapping to a scale, named chords with their
// inversions and voicings, and chords built on a scale's degrees.
#include "sequencer/ChordTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace tarnwick;

namespace
{
    // Unpacks the bit set by testing notes 0 to 127, each in word n >> 6 (note 63 in word 0, note
    // 64 in word 1). The result is in rising order without repeats, so the expected lists in the
    // tests below must be written lowest note first.
    std::vector<int> notesOf (const ChordBits& bits)
    {
        std::vector<int> notes;

        for (int n = 0; n < 128; ++n)
            if ((bits[(size_t) (n >> 6)] & noteBit (n)) != 0)
                notes.push_back (n);

        return notes;
    }

    // For chords that are meant to succeed. The checks are EXPECTs, so a refused chord still
    // returns its notes and the caller's comparison is reported too. The count has to match the
    // number of distinct notes in the set, since two equal notes share one bit.
    std::vector<int> notesOf (const ChordResult& result)
    {
        EXPECT_EQ (result.problem, ChordResult::Problem::none);
        const auto notes = notesOf (result.notes);
        EXPECT_EQ (result.count, (int) notes.size());
        return notes;
    }

    // The scale functions take a plain int, which lets the tests also pass values that no
    // enumerator has, such as -3 and 99.
    constexpr int scaleOf (ScaleKind kind)    { return (int) kind; }
}

//==============================================================================
TEST (ChordToolsScales, MasksFollowTheKeyAndHoldArgumentsToRange)
{
    // Bit n of a mask stands for pitch class n counted from C, whatever the key. 0xab5 has bits 0,
    // 2, 4, 5, 7, 9 and 11 set; moving the key to D turns the same pattern into 1, 2, 4, 6, 7, 9
    // and 11, the C# having wrapped round to bit 1.
    EXPECT_EQ (scaleMask (0, scaleOf (ScaleKind::major)), 0xab5);           // C D E F G A B
    EXPECT_EQ (scaleMask (2, scaleOf (ScaleKind::major)), 0xad6);           // D E F# G A B C#
    EXPECT_EQ (scaleMask (9, scaleOf (ScaleKind::blues)), 0x29d);           // A C D D# E G
    // Keys wrap by octaves in both directions: -10 + 12 and 26 - 24 are both 2. The negative case
    // matters because % in C++ keeps the sign, so -10 % 12 alone is -10.
    EXPECT_EQ (scaleMask (-10, scaleOf (ScaleKind::major)), scaleMask (2, scaleOf (ScaleKind::major)));
    EXPECT_EQ (scaleMask (26, scaleOf (ScaleKind::major)), scaleMask (2, scaleOf (ScaleKind::major)));
    EXPECT_EQ (scaleMask (0, -3), 0xfff);                                   // held to Chromatic
    // Unlike keys, scale numbers are clamped and do not wrap: one past the end gives the last
    // scale, so this line also fixes blues as the last.
    EXPECT_EQ (scaleMask (0, 99), scaleMask (0, scaleOf (ScaleKind::blues)));

    EXPECT_TRUE (isInScale (66, 2, scaleOf (ScaleKind::major)));            // F# in D major
    EXPECT_FALSE (isInScale (65, 2, scaleOf (ScaleKind::major)));
    EXPECT_TRUE (isInScale (-1, 0, scaleOf (ScaleKind::major)));            // a B, an octave below note 11

    // Each mode is the major scale started on another of its notes.
    const std::pair<ScaleKind, int> modes[] = {
        { ScaleKind::dorian, 2 }, { ScaleKind::phrygian, 4 }, { ScaleKind::lydian, 5 },
        { ScaleKind::mixolydian, 7 }, { ScaleKind::minor, 9 }, { ScaleKind::locrian, 11 }
    };

    // Moving the key to the mode's own starting note must give back the very notes of C major. D
    // dorian, for one, is D E F G A B C, the same seven bits as 0xab5.
    for (const auto& [mode, majorKey] : modes)
        EXPECT_EQ (scaleMask (majorKey, scaleOf (mode)), scaleMask (0, scaleOf (ScaleKind::major))) << scaleNames[(size_t) mode];
}

// Hand-picked cases for the tie rule and for both ends of the note range. Arguments outside 0 to
// 127 are clamped before the search, so -5 in D major is treated as 0 and then snaps to 1.
TEST (ChordToolsScales, SnapCases)
{
    struct Case { int note, key; ScaleKind scale; int expected; };

    // Where the nearer scale note lies outside 0 to 127, the search has to carry on the other way.
    // For 127 in A harmonic minor, G# at 128 is one away but is no note, so F at 125, two away, is
    // the answer.
    const Case cases[] = {
        { 61, 0, ScaleKind::major, 60 },                // C#: C and D equally near, the lower wins
        { 66, 0, ScaleKind::major, 65 },                // F#: F or G, F
        { 60, 0, ScaleKind::major, 60 },
        { 64, 0, ScaleKind::majorPentatonic, 64 },      // E stays
        { 65, 0, ScaleKind::majorPentatonic, 64 },      // F: one from E, two from G
        { 66, 0, ScaleKind::majorPentatonic, 67 },      // F#: two from E, one from G
        { 61, 0, ScaleKind::chromatic, 61 },
        { 0, 2, ScaleKind::major, 1 },                  // B below 0 would tie with C#; only C# is a note
        { 127, 9, ScaleKind::harmonicMinor, 125 },      // G# above 127 is nearer; F is the nearest inside
        { 127, 0, ScaleKind::major, 127 },
        { -5, 2, ScaleKind::major, 1 },                 // held to 0 first
        { 200, 0, ScaleKind::chromatic, 127 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (snapToScale (c.note, c.key, scaleOf (c.scale)), c.expected)
            << c.note << " in " << keyNames[(size_t) c.key] << " " << scaleNames[(size_t) c.scale];
}

// Compares the function with a plain search over every note, so a faster or rewritten snapToScale
// can be checked against it. The search relies on isInScale, which the mask test above covers with
// its own fixed values.
TEST (ChordToolsScales, SnapIsTheNearestNoteInsideTheRangeForEveryKeyAndScale)
{
    for (int scale = 0; scale < numScales; ++scale)
    {
        for (int key = 0; key < numKeys; ++key)
        {
            for (int note = 0; note < 128; ++note)
            {
                // The lowest of the scale's notes in 0..127 at the least distance.
                int best = -1;

                // Candidates rise and the comparison is strict, so on a tie the lower note, found
                // first, stays. For 61 in C major, 60 is taken at distance 1 and 62, also at
                // distance 1, does not replace it. The best < 0 test lets the first scale note in.
                for (int candidate = 0; candidate < 128; ++candidate)
                    if (isInScale (candidate, key, scale) && (best < 0 || std::abs (candidate - note) < std::abs (best - note)))
                        best = candidate;

                // ASSERT leaves the test at the first mismatch, which keeps one broken rule from
                // printing a failure for each note, key and scale.
                ASSERT_EQ (snapToScale (note, key, scale), best) << note << " in " << keyNames[(size_t) key] << " " << scaleNames[(size_t) scale];
            }
        }
    }
}

//==============================================================================
TEST (ChordToolsChords, EveryQualityOnTwoRoots)
{
    // Intervals are semitones above the root in rising order, so adding the root gives a list that
    // can be compared directly with what notesOf returns.
    struct Case { ChordQuality quality; const char* name; std::vector<int> intervals; };

    const std::vector<Case> cases = {
        { ChordQuality::maj, "maj", { 0, 4, 7 } },
        { ChordQuality::min, "min", { 0, 3, 7 } },
        { ChordQuality::dim, "dim", { 0, 3, 6 } },
        { ChordQuality::aug, "aug", { 0, 4, 8 } },
        { ChordQuality::sus2, "sus2", { 0, 2, 7 } },
        { ChordQuality::sus4, "sus4", { 0, 5, 7 } },
        { ChordQuality::six, "6", { 0, 4, 7, 9 } },
        { ChordQuality::minorSix, "m6", { 0, 3, 7, 9 } },
        { ChordQuality::seventh, "7", { 0, 4, 7, 10 } },
        { ChordQuality::majorSeventh, "maj7", { 0, 4, 7, 11 } },
        { ChordQuality::minorSeventh, "m7", { 0, 3, 7, 10 } },
        { ChordQuality::halfDiminished, "m7b5", { 0, 3, 6, 10 } },
        { ChordQuality::diminishedSeventh, "dim7", { 0, 3, 6, 9 } },
        { ChordQuality::add9, "add9", { 0, 4, 7, 14 } },
        { ChordQuality::ninth, "9", { 0, 4, 7, 10, 14 } },
        { ChordQuality::minorNinth, "m9", { 0, 3, 7, 10, 14 } },
        { ChordQuality::majorNinth, "maj9", { 0, 4, 7, 11, 14 } },
        { ChordQuality::seventhSus4, "7sus4", { 0, 5, 7, 10 } },
        { ChordQuality::minorMajorSeventh, "mMaj7", { 0, 3, 7, 11 } },
        { ChordQuality::augmentedMajorSeventh, "maj7#5", { 0, 4, 8, 11 } },
    };

    // A quality added to the enumeration and its count without a row here stops the test, so new
    // qualities cannot go untested unnoticed.
    ASSERT_EQ ((int) cases.size(), numChordQualities);

    for (const auto& c : cases)
    {
        // The quality's number is the index into the name table, so the enumerators and the names
        // must stay in the same order.
        EXPECT_STREQ (chordQualityNames[(size_t) c.quality], c.name);

        // Two roots in different words of the bit set: 47 + 14 crosses from word 0 to word 1.
        for (const auto root : { 47, 60 })
        {
            // On root 60 a major chord is 60, 64 and 67: the root is in word 0 of the set and the
            // other two are in word 1, so a wrong word index shows up here.
            std::vector<int> expected;

            for (auto i : c.intervals)
                expected.push_back (root + i);

            EXPECT_EQ (notesOf (buildChord ({ root, c.quality })), expected) << c.name << " on " << root;
        }
    }
}

// Each inversion lifts the lowest note by an octave, and the octave setting shifts the whole chord
// by 12 semitones a step. Both are clamped: inversions to between 0 and one less than the number
// of chord notes, which is why 3 on a triad gives the same as 2.
TEST (ChordToolsChords, InversionsAndOctaves)
{
    struct Case { ChordRequest request; std::vector<int> expected; };

    // A request lists root, quality, inversion, voicing and octave in that order, and those left
    // off the end keep their defaults. Ninth, inversion 2: 60 64 67 70 74 has 60 lifted to 72 and
    // 64 to 76, which gives 67 70 72 74 76 once sorted.
    const Case cases[] = {
        { { 60, ChordQuality::maj, 1 }, { 64, 67, 72 } },                      // E4 G4 C5
        { { 60, ChordQuality::maj, 2 }, { 67, 72, 76 } },
        { { 60, ChordQuality::maj, 3 }, { 67, 72, 76 } },                      // a triad has only two
        { { 60, ChordQuality::maj, -1 }, { 60, 64, 67 } },
        { { 60, ChordQuality::majorSeventh, 3 }, { 71, 72, 76, 79 } },
        { { 60, ChordQuality::ninth, 2 }, { 67, 70, 72, 74, 76 } },
        { { 60, ChordQuality::add9, 1 }, { 64, 67, 72, 74 } },                 // the ninth stays above the raised root
        { { 60, ChordQuality::maj, 0, ChordVoicing::close, -1 }, { 48, 52, 55 } },
        { { 60, ChordQuality::maj, 0, ChordVoicing::close, 5 }, { 84, 88, 91 } }, // held to +2
    };

    for (const auto& c : cases)
        EXPECT_EQ (notesOf (buildChord (c.request)), c.expected)
            << chordQualityNames[(size_t) c.request.quality] << " inversion " << c.request.inversion << " octave " << c.request.octave;
}

TEST (ChordToolsChords, Voicings)
{
    struct Case { ChordRequest request; std::vector<int> expected; };

    // From the close chord 60 64 67 71, open lifts the second note from the bottom an octave (64
    // to 76), drop2 lowers the second from the top (67 to 55), and spread lifts the second and
    // fourth (64 to 76, 71 to 83). In the five-note ninth, spread likewise moves 64 and 70 and
    // leaves 74 alone.
    const Case cases[] = {
        { { 60, ChordQuality::majorSeventh, 0, ChordVoicing::close }, { 60, 64, 67, 71 } },
        { { 60, ChordQuality::majorSeventh, 0, ChordVoicing::open }, { 60, 67, 71, 76 } },
        { { 60, ChordQuality::majorSeventh, 0, ChordVoicing::drop2 }, { 55, 60, 64, 71 } },
        { { 60, ChordQuality::majorSeventh, 0, ChordVoicing::spread }, { 60, 67, 76, 83 } },
        { { 60, ChordQuality::maj, 0, ChordVoicing::open }, { 60, 67, 76 } },
        { { 60, ChordQuality::ninth, 0, ChordVoicing::spread }, { 60, 67, 74, 76, 82 } },
        // The voicing acts on the inverted chord: E G C, then G down.
        { { 60, ChordQuality::maj, 1, ChordVoicing::drop2 }, { 55, 64, 72 } },
        { { 60, ChordQuality::majorSeventh, 3, ChordVoicing::spread }, { 71, 76, 84, 91 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (notesOf (buildChord (c.request)), c.expected)
            << chordQualityNames[(size_t) c.request.quality] << " " << chordVoicingNames[(size_t) c.request.voicing]
            << " inversion " << c.request.inversion;
}

// The range applies to the finished notes, after inversion, voicing and octave, and the root has
// to be a valid note as well. One note outside refuses the chord; it is neither trimmed nor folded
// back.
TEST (ChordToolsChords, ChordsLeavingTheMidiRangeAreRefusedWhole)
{
    struct Case { ChordRequest request; bool fits; };

    // The rows show each way out of the range. Drop2 on 0 4 7 takes the 4 down to -8, and an
    // octave down takes root 3 to -9. The last row would come out as 3, 6 and 11, all inside, and
    // is refused for its root of -1 alone.
    const Case cases[] = {
        { { 120, ChordQuality::ninth, 0, ChordVoicing::close, 2 }, false },
        { { 116, ChordQuality::majorSeventh }, true },                          // B up to 127 exactly
        { { 117, ChordQuality::majorSeventh }, false },
        { { 116, ChordQuality::majorSeventh, 1 }, false },                      // the raised root is 128
        { { 0, ChordQuality::maj }, true },
        { { 0, ChordQuality::maj, 0, ChordVoicing::drop2 }, false },
        { { 3, ChordQuality::min, 0, ChordVoicing::close, -1 }, false },
        { { 128, ChordQuality::maj }, false },
        { { -1, ChordQuality::maj, 1 }, false },                                // no chord on a root that is no note
    };

    for (const auto& c : cases)
    {
        const auto result = buildChord (c.request);
        // The first part is made a std::string so that + joins text; on a plain character pointer
        // it would not.
        const auto label = std::string (chordQualityNames[(size_t) c.request.quality]) + " on " + std::to_string (c.request.root);

        if (c.fits)
        {
            EXPECT_TRUE (result.ok()) << label;
        }
        else
        {
            // A refusal must also leave the count at zero and the set empty, so a caller that
            // overlooks the problem gets no part of a chord.
            EXPECT_EQ (result.problem, ChordResult::Problem::outOfRange) << label;
            EXPECT_EQ (result.count, 0) << label;
            EXPECT_EQ (result.notes, ChordBits {}) << label;
        }
    }
}

//==============================================================================
TEST (ChordToolsDiatonic, CMajorDegrees)
{
    struct Case { int degree; bool seventh; std::vector<int> expected; ChordQuality quality; };

    // Roots nearest middle C: V and vii° fall below it.
    const Case cases[] = {
        { 0, false, { 60, 64, 67 }, ChordQuality::maj },
        { 1, false, { 62, 65, 69 }, ChordQuality::min },
        { 2, false, { 64, 67, 71 }, ChordQuality::min },
        { 3, false, { 65, 69, 72 }, ChordQuality::maj },
        { 4, false, { 55, 59, 62 }, ChordQuality::maj },
        { 5, false, { 57, 60, 64 }, ChordQuality::min },
        { 6, false, { 59, 62, 65 }, ChordQuality::dim },
        { 0, true, { 60, 64, 67, 71 }, ChordQuality::majorSeventh },
        { 1, true, { 62, 65, 69, 72 }, ChordQuality::minorSeventh },
        { 4, true, { 55, 59, 62, 65 }, ChordQuality::seventh },
        { 6, true, { 59, 62, 65, 69 }, ChordQuality::halfDiminished },
    };

    // Each chord stacks every other note of the scale from its degree, counted from 0. Degree 4 is
    // G: 55 lies five below middle C and 67 seven above, so 55 is the root, and B, D and, for the
    // seventh, F follow as 59, 62 and 65.
    for (const auto& c : cases)
    {
        // Key, scale and rootNear are left at their defaults, so the expected notes also pin those
        // down as C, major and 60.
        DiatonicRequest request;
        request.degree = c.degree;
        request.seventh = c.seventh;

        EXPECT_EQ (notesOf (diatonicChord (request)), c.expected) << romanNumeral (c.degree) << (c.seventh ? "7" : "");
        // The quality depends on the scale and the degree only, so no key is passed. It comes back
        // as an optional, and an empty one never equals a quality, so a missing name fails here
        // too.
        EXPECT_EQ (diatonicQuality (scaleOf (ScaleKind::major), c.degree, c.seventh), c.quality) << romanNumeral (c.degree);
    }
}

TEST (ChordToolsDiatonic, OtherScalesAndKeys)
{
    // An empty quality means that the stacked notes form no named chord; the notes themselves are
    // still built and compared.
    struct Case { int key; ScaleKind scale; int degree; bool seventh; int near; std::vector<int> expected; std::optional<ChordQuality> quality; };

    // In scales with fewer than seven notes, every other note need not be a third. C major
    // pentatonic gives C E A, and in blues the fourth pick runs past the sixth note and lands on
    // the C an octave up. Degrees wrap both ways: 7 becomes 0, and -1 becomes 6.
    const Case cases[] = {
        { 9, ScaleKind::minor, 0, false, 57, { 57, 60, 64 }, ChordQuality::min },              // A minor i
        { 9, ScaleKind::minor, 4, false, 57, { 52, 55, 59 }, ChordQuality::min },              // v: E G B
        { 9, ScaleKind::minor, 6, false, 57, { 55, 59, 62 }, ChordQuality::maj },              // VII: G B D
        { 9, ScaleKind::harmonicMinor, 4, true, 60, { 64, 68, 71, 74 }, ChordQuality::seventh }, // E7
        { 9, ScaleKind::harmonicMinor, 0, true, 57, { 57, 60, 64, 68 }, ChordQuality::minorMajorSeventh },
        { 2, ScaleKind::dorian, 0, true, 62, { 62, 65, 69, 72 }, ChordQuality::minorSeventh },  // Dm7
        { 2, ScaleKind::dorian, 3, false, 62, { 67, 71, 74 }, ChordQuality::maj },             // IV: G B D
        { 0, ScaleKind::chromatic, 4, false, 60, { 55, 59, 62 }, ChordQuality::maj },          // as C major
        { 0, ScaleKind::majorPentatonic, 0, false, 60, { 60, 64, 69 }, std::nullopt },         // C E A
        { 0, ScaleKind::blues, 0, true, 60, { 60, 65, 67, 72 }, std::nullopt },                // C F G C
        { 0, ScaleKind::major, 7, false, 60, { 60, 64, 67 }, ChordQuality::maj },              // the degree wraps
        { 0, ScaleKind::major, -1, false, 60, { 59, 62, 65 }, ChordQuality::dim },
    };

    for (const auto& c : cases)
    {
        DiatonicRequest request;
        request.key = c.key;
        request.scale = scaleOf (c.scale);
        request.degree = c.degree;
        request.seventh = c.seventh;
        request.rootNear = c.near;

        const auto label = std::string (keyNames[(size_t) c.key]) + " " + scaleNames[(size_t) c.scale] + " degree " + std::to_string (c.degree);
        EXPECT_EQ (notesOf (diatonicChord (request)), c.expected) << label;
        EXPECT_EQ (diatonicQuality (request.scale, c.degree, c.seventh), c.quality) << label;
    }
}

TEST (ChordToolsDiatonic, EveryDegreeOfTheSevenNoteScalesHasANamedChord)
{
    for (int scale = 0; scale < numScales; ++scale)
    {
        // Chromatic counts as seven degrees, not twelve, because its chords are built as in the
        // major scale.
        const auto degrees = degreeCount (scale);
        const auto kind = (ScaleKind) scale;
        const auto fewer = kind == ScaleKind::majorPentatonic || kind == ScaleKind::minorPentatonic || kind == ScaleKind::blues;
        // Blues is tested first because it is also among the fewer-note scales and would otherwise
        // be expected to have five degrees.
        EXPECT_EQ (degrees, kind == ScaleKind::blues ? 6 : fewer ? 5 : 7) << scaleNames[(size_t) scale];

        // Stacks in these scales may match no quality, as C E A shows in the test above, so only
        // the seven-note ones are held to having a name.
        if (fewer)
            continue;

        for (int degree = 0; degree < degrees; ++degree)
            for (const auto seventh : { false, true })
                EXPECT_TRUE (diatonicQuality (scale, degree, seventh).has_value())
                    << scaleNames[(size_t) scale] << " " << romanNumeral (degree) << (seventh ? "7" : "");
    }
}

TEST (ChordToolsDiatonic, RootPlacementOctaveVoicingAndRange)
{
    // Key and scale stay at their defaults, so every chord below is in C major and only the
    // placement and shape vary.
    const auto chord = [] (int degree, bool seventh, int near, int octave = 0, int inversion = 0, ChordVoicing voicing = ChordVoicing::close)
    {
        DiatonicRequest request;
        request.degree = degree;
        request.seventh = seventh;
        request.rootNear = near;
        request.octave = octave;
        request.inversion = inversion;
        request.voicing = voicing;
        return diatonicChord (request);
    };

    EXPECT_EQ (notesOf (chord (0, false, 66)), (std::vector<int> { 60, 64, 67 }));     // C six below and above: the lower
    // From 67, C at 72 is five away and C at 60 is seven, so the root moves up; one note lower the
    // two were level.
    EXPECT_EQ (notesOf (chord (0, false, 67)), (std::vector<int> { 72, 76, 79 }));
    // The octave is applied after the root is placed: 60 is chosen first and then lowered to 48.
    EXPECT_EQ (notesOf (chord (0, false, 60, -1)), (std::vector<int> { 48, 52, 55 }));
    EXPECT_EQ (notesOf (chord (6, false, 0)), (std::vector<int> { 11, 14, 17 }));      // B at -1 moves up inside
    EXPECT_EQ (notesOf (chord (0, false, 127)), (std::vector<int> { 120, 124, 127 })); // C at 132 moves down
    // Only the root is brought inside the range. It goes to 120 as in the line above, and the
    // chord is not moved down a further octave to make room for its seventh at 120 + 11.
    EXPECT_EQ (chord (0, true, 127).problem, ChordResult::Problem::outOfRange);        // its B would be 131
    EXPECT_EQ (chord (0, false, 120, 1).problem, ChordResult::Problem::outOfRange);
    // Voicing works on diatonic chords as on named ones: D minor seventh is 62 65 69 72, and drop2
    // takes the 69 down to 57.
    EXPECT_EQ (notesOf (chord (1, true, 62, 0, 0, ChordVoicing::drop2)), (std::vector<int> { 57, 62, 65, 72 }));
    EXPECT_EQ (notesOf (chord (0, false, 60, 0, 1)), (std::vector<int> { 64, 67, 72 }));
}

TEST (ChordToolsDiatonic, RomanNumerals)
{
    // Degrees count from 0, so 3 is the fourth. The numeral carries no quality: degree 6 reads VII
    // although its triad in C major is diminished.
    EXPECT_EQ (romanNumeral (0), "I");
    EXPECT_EQ (romanNumeral (3), "IV");
    EXPECT_EQ (romanNumeral (6), "VII");
    EXPECT_EQ (romanNumeral (7), "");
    EXPECT_EQ (romanNumeral (-1), "");
}

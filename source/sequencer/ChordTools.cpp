/*
 * Builds chords as sets of MIDI notes and answers which notes belong to a scale and which of them
 * is nearest. Scales are twelve-bit masks and chord qualities short lists of intervals, both in
 * constant tables, so nothing is kept between calls. A named chord takes its intervals from the
 * table, a diatonic one stacks every other scale note on a degree; both end in voiceChord, which
 * inverts, voices and checks the range. A chord that leaves the MIDI range comes back as a
 * refusal.
 */
#include "sequencer/ChordTools.h"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <utility>

namespace tarnwick
{
    namespace
    {
        // Each scale's notes above its key, bit n for n semitones.
        constexpr std::uint16_t maskOf (std::initializer_list<int> steps) noexcept
        {
            // Steps are expected from 0 to 11, as scaleMask rotates within twelve bits. { 0, 2, 4
            // } gives 1 + 4 + 16 = 21.
            std::uint16_t mask = 0;

            for (auto s : steps)
                mask = (std::uint16_t) (mask | (1u << s));

            return mask;
        }

        // Indexed by scale number, so the rows must keep the order of ScaleKind. If numScales grew
        // without a new row, the last mask would be 0, and stackOnDegree would divide by a note
        // count of 0.
        constexpr std::array<std::uint16_t, numScales> scaleShapes {
            maskOf ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }),
            maskOf ({ 0, 2, 4, 5, 7, 9, 11 }),
            maskOf ({ 0, 2, 3, 5, 7, 8, 10 }),
            maskOf ({ 0, 2, 3, 5, 7, 9, 10 }),
            maskOf ({ 0, 1, 3, 5, 7, 8, 10 }),
            maskOf ({ 0, 2, 4, 6, 7, 9, 11 }),
            maskOf ({ 0, 2, 4, 5, 7, 9, 10 }),
            maskOf ({ 0, 1, 3, 5, 6, 8, 10 }),
            maskOf ({ 0, 2, 3, 5, 7, 8, 11 }),
            maskOf ({ 0, 2, 3, 5, 7, 9, 11 }),
            maskOf ({ 0, 2, 4, 7, 9 }),
            maskOf ({ 0, 3, 5, 7, 10 }),
            maskOf ({ 0, 3, 5, 6, 7, 10 }),
        };

        // In C++ the remainder keeps the sign, so -1 % 12 is -1; adding 12 and taking it again
        // gives 11.
        int pitchClass (int note) noexcept       { return ((note % 12) + 12) % 12; }
        int heldScale (int scale) noexcept       { return std::clamp (scale, 0, numScales - 1); }
        bool hasClass (std::uint16_t mask, int pc) noexcept     { return ((unsigned) mask >> (unsigned) pc & 1u) != 0; }

        struct QualityShape
        {
            std::array<int, 5> steps;
            int count;
        };

        // Rows follow the order of ChordQuality, which indexes them. A ninth is written 14, not 2,
        // to place it above the octave. Steps rise within a row, as diatonicQuality compares them
        // place by place with a rising stack.
        constexpr std::array<QualityShape, numChordQualities> qualityShapes { {
            { { 0, 4, 7 }, 3 },             // maj
            { { 0, 3, 7 }, 3 },             // min
            { { 0, 3, 6 }, 3 },             // dim
            { { 0, 4, 8 }, 3 },             // aug
            { { 0, 2, 7 }, 3 },             // sus2
            { { 0, 5, 7 }, 3 },             // sus4
            { { 0, 4, 7, 9 }, 4 },          // 6
            { { 0, 3, 7, 9 }, 4 },          // m6
            { { 0, 4, 7, 10 }, 4 },         // 7
            { { 0, 4, 7, 11 }, 4 },         // maj7
            { { 0, 3, 7, 10 }, 4 },         // m7
            { { 0, 3, 6, 10 }, 4 },         // m7b5
            { { 0, 3, 6, 9 }, 4 },          // dim7
            { { 0, 4, 7, 14 }, 4 },         // add9
            { { 0, 4, 7, 10, 14 }, 5 },     // 9
            { { 0, 3, 7, 10, 14 }, 5 },     // m9
            { { 0, 4, 7, 11, 14 }, 5 },     // maj9
            { { 0, 5, 7, 10 }, 4 },         // 7sus4
            { { 0, 3, 7, 11 }, 4 },         // mMaj7
            { { 0, 4, 8, 11 }, 4 },         // maj7#5
        } };

        // The scale's notes above the key, lowest first; Chromatic stands on the major scale
        // when chords are built from it, since stacking semitones would make clusters.
        struct ScaleNotes
        {
            std::array<int, 12> steps {};
            int count = 0;
        };

        ScaleNotes chordScaleNotes (int scale) noexcept
        {
            scale = heldScale (scale);

            if (scale == (int) ScaleKind::chromatic)
                scale = (int) ScaleKind::major;

            ScaleNotes notes;

            for (int s = 0; s < 12; ++s)
                if (hasClass (scaleShapes[(size_t) scale], s))
                    notes.steps[(size_t) notes.count++] = s;

            return notes;
        }

        // The degree's chord: its root's steps above the key and its notes above that root.
        struct Stack
        {
            int rootStep = 0;
            std::array<int, 4> intervals {};
            int count = 0;
        };

        // Degrees count from 0 and wrap, so -1 in a scale of seven notes is 6. Major, degree 4
        // with a seventh takes the steps 7, 11, 14 and 17, which above the root are 0, 4, 7, 10.
        Stack stackOnDegree (int scale, int degree, bool seventh) noexcept
        {
            const auto notes = chordScaleNotes (scale);
            const auto d = ((degree % notes.count) + notes.count) % notes.count;

            Stack stack;
            stack.rootStep = notes.steps[(size_t) d];
            stack.count = seventh ? 4 : 3;

            for (int i = 0; i < stack.count; ++i)
            {
                const auto j = d + 2 * i;
                stack.intervals[(size_t) i] = notes.steps[(size_t) (j % notes.count)] + 12 * (j / notes.count) - stack.rootStep;
            }

            return stack;
        }

        // A chord's few notes, lowest first.
        void sortNotes (std::array<int, maxStepNotes>& notes, int count) noexcept
        {
            for (int i = 1; i < count; ++i)
                for (int j = i; j > 0 && notes[(size_t) j - 1] > notes[(size_t) j]; --j)
                    std::swap (notes[(size_t) j - 1], notes[(size_t) j]);
        }

        ChordResult refuse (ChordResult::Problem problem) noexcept
        {
            ChordResult result;
            result.problem = problem;
            return result;
        }

        // Shared by named and diatonic chords: lays the intervals on the root, inverts, voices,
        // and refuses what leaves the MIDI range.
        ChordResult voiceChord (int root, std::span<const int> intervals, int inversion, ChordVoicing voicing) noexcept
        {
            // No shape here has more than five notes; a longer one is refused, never cut short.
            if (intervals.size() > (size_t) maxStepNotes)
                return refuse (ChordResult::Problem::tooManyNotes);

            std::array<int, maxStepNotes> notes {};
            const auto n = (int) intervals.size();

            // Also keeps the clamp below valid, whose upper bound n - 1 would otherwise be under
            // its lower bound.
            if (n == 0)
                return {};

            for (int i = 0; i < n; ++i)
                notes[(size_t) i] = root + intervals[(size_t) i];

            sortNotes (notes, n);

            // Each turn lifts the lowest note an octave and sorts again, so that the next turn
            // finds the new lowest in notes[0]. 60 64 67 becomes 64 67 72, then 67 72 76.
            for (int k = std::clamp (inversion, 0, std::min (3, n - 1)); k > 0; --k)
            {
                notes[0] += 12;
                sortNotes (notes, n);
            }

            // Works on the inverted, sorted notes. From 60 64 67 71, open gives 60 67 71 76, drop2
            // gives 55 60 64 71, and spread gives 60 67 76 83.
            switch (voicing)
            {
                case ChordVoicing::open:    if (n > 1) notes[1] += 12; break;
                case ChordVoicing::drop2:   if (n > 1) notes[(size_t) (n - 2)] -= 12; break;
                case ChordVoicing::spread:  for (int i = 1; i < n; i += 2) notes[(size_t) i] += 12; break;
                case ChordVoicing::close:
                default:                    break;
            }

            sortNotes (notes, n);
            const auto first = notes.begin(), last = notes.begin() + n;

            // Tested last, because inversion and voicing between them move notes up and down. It
            // also guards the indexing below.
            if (std::any_of (first, last, [] (int note) { return note < 0 || note > 127; }))
                return refuse (ChordResult::Problem::outOfRange);

            ChordResult result;

            for (auto it = first; it != last; ++it)
                result.notes[(size_t) (*it >> 6)] |= noteBit (*it);

            result.count = std::popcount (result.notes[0]) + std::popcount (result.notes[1]);
            return result;
        }
    }

    //==============================================================================
    std::uint16_t scaleMask (int key, int scale) noexcept
    {
        // Turns the twelve bits left by the key. For major on key 2, bit 11 moves to 13, which the
        // mask cuts off, and returns as bit 1 through the right shift by 10.
        const auto shape = (unsigned) scaleShapes[(size_t) heldScale (scale)];
        const auto k = (unsigned) pitchClass (key);
        return (std::uint16_t) (((shape << k) | (shape >> (12 - k))) & 0xfffu);
    }

    bool isInScale (int note, int key, int scale) noexcept
    {
        return hasClass (scaleMask (key, scale), pitchClass (note));
    }

    int snapToScale (int note, int key, int scale) noexcept
    {
        note = std::clamp (note, 0, 127);
        const auto mask = scaleMask (key, scale);
        // The limits matter at the ends: with major on key 2, note 0 could go down to -1, whose
        // class 11 is in the scale, but that is refused and the result is 1.
        const auto fits = [mask] (int n) { return n >= 0 && n <= 127 && hasClass (mask, pitchClass (n)); };

        // Every scale has a note in any six semitones, so this ends long before twelve;
        // the one below is tried first, which settles ties downward.
        for (int distance = 0; distance < 12; ++distance)
        {
            if (fits (note - distance))
                return note - distance;

            if (fits (note + distance))
                return note + distance;
        }

        return note;
    }

    //==============================================================================
    std::span<const int> chordIntervals (ChordQuality quality) noexcept
    {
        const auto& shape = qualityShapes[(size_t) std::clamp ((int) quality, 0, numChordQualities - 1)];
        return { shape.steps.data(), (size_t) shape.count };
    }

    ChordResult buildChord (const ChordRequest& request) noexcept
    {
        // Tests the root as given. After the octave shift it may lie outside, since inversion can
        // bring the chord back: major on root 5 one octave down is -7 -3 0, and its second
        // inversion 0 5 9 is accepted.
        if (request.root < 0 || request.root > 127)
            return refuse (ChordResult::Problem::outOfRange);

        const auto root = request.root + 12 * std::clamp (request.octave, -2, 2);
        return voiceChord (root, chordIntervals (request.quality), request.inversion, request.voicing);
    }

    //==============================================================================
    int degreeCount (int scale) noexcept
    {
        return chordScaleNotes (scale).count;
    }

    ChordResult diatonicChord (const DiatonicRequest& request) noexcept
    {
        const auto stack = stackOnDegree (request.scale, request.degree, request.seventh);
        const auto rootClass = pitchClass (request.key + stack.rootStep);

        // The lowest note of the window rootNear-6..rootNear+5 with the root's pitch class.
        const auto near = std::clamp (request.rootNear, 0, 127);
        // Twelve notes in a row hold each pitch class once, so the offset from the window's bottom
        // is the class difference wrapped to 0 to 11. For rootNear 60 and class 7 that is 54 + 1 =
        // 55.
        auto root = near - 6 + pitchClass (rootClass - (near - 6));

        // Near the ends the window passes the MIDI range: for rootNear 0 and class 10 the root is
        // -2 and becomes 10.
        if (root < 0)
            root += 12;
        else if (root > 127)
            root -= 12;

        root += 12 * std::clamp (request.octave, -2, 2);
        return voiceChord (root, std::span<const int> (stack.intervals.data(), (size_t) stack.count),
                           request.inversion, request.voicing);
    }

    std::optional<ChordQuality> diatonicQuality (int scale, int degree, bool seventh) noexcept
    {
        const auto stack = stackOnDegree (scale, degree, seventh);
        const std::span<const int> stacked (stack.intervals.data(), (size_t) stack.count);

        // The first row equal in length and in each interval wins. A stack may match none: the
        // first degree of { 0, 2, 4, 7, 9 } gives 0, 4, 9, and the result is empty.
        for (int q = 0; q < numChordQualities; ++q)
        {
            const auto shape = chordIntervals ((ChordQuality) q);

            if (std::equal (shape.begin(), shape.end(), stacked.begin(), stacked.end()))
                return (ChordQuality) q;
        }

        return std::nullopt;
    }

    juce::String romanNumeral (int degree)
    {
        static constexpr std::array<const char*, 7> numerals { "I", "II", "III", "IV", "V", "VI", "VII" };
        return degree >= 0 && degree < 7 ? juce::String (numerals[(size_t) degree]) : juce::String();
    }
}

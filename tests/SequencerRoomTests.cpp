// The sequencer on its own, on plain data: trig conditions, the dice, ratchets, offsets from
// the grid, swing, velocity and play directions.
#include "sequencer/Sequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace tarnwick;

namespace
{
    struct Onset
    {
        std::int64_t frame;
        int note, velocity;

        bool operator== (const Onset&) const = default;
    };

    std::ostream& operator<< (std::ostream& os, const Onset& o)
    {
        return os << o.note << "/" << o.velocity << " @" << o.frame;
    }

    struct Room
    {
        explicit Room (double rate = 48000.0) : rateValue (rate)    { sequencer.prepare (rate); settings.run = true; }

        // One step with a single note (its number tells the step) and the given fields.
        void setStep (int step, TrigFields fields = {}, int note = -1)
        {
            auto& s = sequencer.steps()[(size_t) step];
            s.chord.store (packChord (chordOf (note < 0 ? 60 + step : note)));
            s.trig.store (packTrig (fields));
            s.active.store (true);
        }

        static ChordBits chordOf (int note)
        {
            ChordBits bits {};
            bits[(size_t) (note >> 6)] |= noteBit (note);
            return bits;
        }

        // Runs `frames` frames in blocks of `blockSize`; returns the note-ons, frames counted
        // from the first block this room ever ran.
        std::vector<Onset> run (std::int64_t frames, int blockSize = 512, const HostTransport* host = nullptr)
        {
            std::vector<Onset> onsets;

            for (std::int64_t done = 0; done < frames; done += blockSize)
            {
                const auto length = (int) std::min<std::int64_t> (blockSize, frames - done);
                juce::MidiBuffer midi;
                HostTransport transport;

                if (host != nullptr)
                {
                    transport = *host;
                    transport.ppq = *host->ppq + (double) (elapsed + done - hostStart) / rate() * *host->bpm / 60.0;
                }

                sequencer.process (midi, length, settings, transport);

                for (const auto metadata : midi)
                {
                    const auto m = metadata.getMessage();

                    if (m.isNoteOn())
                        onsets.push_back ({ elapsed + done + metadata.samplePosition, m.getNoteNumber(), m.getVelocity() });
                    else if (m.isNoteOff())
                        offsets.push_back ({ elapsed + done + metadata.samplePosition, m.getNoteNumber(), 0 });
                }
            }

            elapsed += frames;
            return onsets;
        }

        double rate() const { return rateValue; }

        Sequencer sequencer;
        SequencerSettings settings;
        std::vector<Onset> offsets;    // every note-off so far
        std::int64_t elapsed = 0, hostStart = 0;
        double rateValue = 48000.0;
    };

    // Which of `passes` passes of a one-step pattern played: "x" played, "." did not.
    std::string passesPlayed (Room& room, int passes)
    {
        room.sequencer.setPatternLength (0, 1);
        const auto stepLength = 6000;    // 120 BPM at 48 kHz
        std::string played ((size_t) passes, '.');

        for (const auto& onset : room.run ((std::int64_t) passes * stepLength))
            played[(size_t) (onset.frame / stepLength)] = 'x';

        return played;
    }

    Condition condition (ConditionKind kind, int a = 0, int b = 0) { return { kind, a, b }; }
}

TEST (SequencerRoom, EachConditionPlaysOnItsPasses)
{
    struct Case { Condition condition; bool fill; const char* expected; };

    for (const auto& c : std::initializer_list<Case> {
             { {}, false,                                        "xxxxxxxxxxxxxxxx" },
             { condition (ConditionKind::ratio, 1, 2), false,    "x.x.x.x.x.x.x.x." },
             { condition (ConditionKind::ratio, 2, 2), false,    ".x.x.x.x.x.x.x.x" },
             { condition (ConditionKind::ratio, 3, 4), false,    "..x...x...x...x." },
             { condition (ConditionKind::ratio, 8, 8), false,    ".......x.......x" },
             { condition (ConditionKind::ratio, 1, 7), false,    "x......x......x." },
             { condition (ConditionKind::first), false,          "x..............." },
             { condition (ConditionKind::notFirst), false,       ".xxxxxxxxxxxxxxx" },
             { condition (ConditionKind::fill), false,           "................" },
             { condition (ConditionKind::fill), true,            "xxxxxxxxxxxxxxxx" },
             { condition (ConditionKind::notFill), false,        "xxxxxxxxxxxxxxxx" },
             { condition (ConditionKind::notFill), true,         "................" },
             { condition (ConditionKind::pre), false,            "................" },   // nothing before it played
             { condition (ConditionKind::notPre), false,         "xxxxxxxxxxxxxxxx" } })
    {
        SCOPED_TRACE (conditionToText (c.condition).toStdString() + (c.fill ? " with fill" : ""));
        Room room;
        room.settings.fill = c.fill;
        room.setStep (0, { c.condition });
        EXPECT_EQ (passesPlayed (room, 16), c.expected);
    }
}

// PRE and NOT PRE follow the most recent step with a condition of its own, and a FILL held
// for a while plays its steps only then.
TEST (SequencerRoom, PreFollowsTheLastConditionAndFillOnlyWhileHeld)
{
    for (const auto kind : { ConditionKind::pre, ConditionKind::notPre })
    {
        Room room;
        room.sequencer.setPatternLength (0, 2);
        room.setStep (0, { condition (ConditionKind::ratio, 1, 3) });
        room.setStep (1, { condition (kind) });
        std::string second (12, '.');

        for (const auto& onset : room.run (24 * 6000))
            if (onset.note == 61)
                second[(size_t) (onset.frame / 12000)] = 'x';

        EXPECT_EQ (second, kind == ConditionKind::pre ? "x..x..x..x.." : ".xx.xx.xx.xx");
    }

    Room room;
    room.setStep (0, { condition (ConditionKind::fill) });
    room.sequencer.setPatternLength (0, 1);
    std::string played;

    for (int pass = 0; pass < 8; ++pass)
    {
        room.settings.fill = pass >= 3 && pass < 6;    // held from the fourth pass to the sixth
        played += room.run (6000, 1000).empty() ? "." : "x";
    }

    EXPECT_EQ (played, "...xxx..");
}

// The dice depend on the seed, the step count and the step alone: the same seed plays the
// same trigs, another seed others, and over many trigs the rate is the setting's.
TEST (SequencerRoom, ProbabilityIsRepeatableAndKeepsItsRate)
{
    const auto played = [] (std::uint64_t seed)
    {
        Room room;
        room.sequencer.setSeed (seed);
        room.setStep (0, { condition (ConditionKind::probability, 50) });
        return passesPlayed (room, 64);
    };

    EXPECT_EQ (played (1234), played (1234));
    EXPECT_NE (played (1234), played (1235));

    for (const auto percent : { 10, 50, 90 })
    {
        int hits = 0;

        for (std::int64_t count = 0; count < 10000; ++count)
            hits += rollDice (99, count, 3) < percent ? 1 : 0;

        EXPECT_NEAR (hits / 100.0, percent, 2.0) << percent << " %";
    }
}

// Ratchets, offsets and swing land on their exact frames, whatever the block size, across a
// block's edge and across the pattern's loop point, at 44.1 and 48 kHz.
TEST (SequencerRoom, RatchetsOffsetsAndSwingLandOnTheirFrames)
{
    for (const auto rate : { 44100.0, 48000.0 })
    {
        const auto stepLength = rate * 60.0 / 120.0 / 4.0;
        const auto frameOf = [&] (double steps) { return (std::int64_t) std::ceil (steps * stepLength - 1e-6); };

        struct Case { const char* name; double swing; std::vector<std::pair<int, TrigFields>> steps; std::vector<double> expected; };

        const auto micro = [] (int offset) { TrigFields f; f.microTiming = offset; return f; };
        const auto ratchets = [] (int count) { TrigFields f; f.ratchets = count; return f; };

        for (const auto& c : std::initializer_list<Case> {
                 // Step 0 early by half a step: at the start on the first pass, then within step 3.
                 { "offset before the loop point", 50.0, { { 0, micro (-12) } }, { 0.0, 3.5, 7.5 } },
                 { "offsets either way", 50.0, { { 1, micro (23) }, { 2, micro (-23) } },
                   { 1.0 + 1.0 / 24.0, 1.0 + 23.0 / 24.0, 5.0 + 1.0 / 24.0, 5.0 + 23.0 / 24.0 } },
                 { "ratchets 3", 50.0, { { 1, ratchets (3) } }, { 1.0, 1.0 + 1.0 / 3.0, 1.0 + 2.0 / 3.0, 5.0, 5.0 + 1.0 / 3.0, 5.0 + 2.0 / 3.0 } },
                 { "ratchets 8", 50.0, { { 0, ratchets (8) } }, { 0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 4, 4.125, 4.25, 4.375, 4.5, 4.625, 4.75, 4.875 } },
                 { "swing 66.7", 66.7, { { 0, {} }, { 1, {} }, { 3, {} } }, { 0.0, 1.334, 3.334, 4.0, 5.334, 7.334 } },
                 { "swing 75", 75.0, { { 1, {} }, { 2, {} } }, { 1.5, 2.0, 5.5, 6.0 } } })
        {
            std::vector<std::vector<Onset>> byBlockSize;

            for (const auto blockSize : { 1, 64, 512, 4096 })
            {
                Room room (rate);
                room.sequencer.setPatternLength (0, 4);
                room.settings.swing = c.swing;

                for (const auto& [step, fields] : c.steps)
                    room.setStep (step, fields);

                byBlockSize.push_back (room.run ((std::int64_t) std::ceil (8 * stepLength), blockSize));
            }

            SCOPED_TRACE (std::string (c.name) + " at " + std::to_string ((int) rate));
            ASSERT_EQ (byBlockSize[0].size(), c.expected.size());

            for (size_t i = 0; i < c.expected.size(); ++i)
                EXPECT_EQ (byBlockSize[0][i].frame, frameOf (c.expected[i])) << "onset " << i;

            for (size_t b = 1; b < byBlockSize.size(); ++b)
                EXPECT_EQ (byBlockSize[b], byBlockSize[0]) << "block size index " << b;
        }
    }
}

// Every ratchet count and a sweep of offsets: a step's hits and its trig land where its place
// on the grid says, at both rates and whatever the block size.
TEST (SequencerRoom, EveryRatchetCountAndOffsetLandsOnItsFrames)
{
    for (const auto rate : { 44100.0, 48000.0 })
    {
        const auto stepLength = rate * 60.0 / 120.0 / 4.0;

        for (int ratchets = 1; ratchets <= maxRatchets; ++ratchets)
        {
            for (const auto micro : { -23, -12, -1, 0, 1, 12, 23 })
            {
                std::vector<std::int64_t> expected;

                for (const auto pass : { 0, 1 })
                    for (int hit = 0; hit < ratchets; ++hit)
                        expected.push_back ((std::int64_t) std::ceil ((4.0 * pass + 2.0 + micro / 24.0 + (double) hit / ratchets) * stepLength - 1e-6));

                for (const auto blockSize : { 1, 64, 512, 4096 })
                {
                    Room room (rate);
                    room.sequencer.setPatternLength (0, 4);
                    TrigFields fields;
                    fields.ratchets = ratchets;
                    fields.microTiming = micro;
                    room.setStep (2, fields);
                    std::vector<std::int64_t> frames;

                    for (const auto& onset : room.run ((std::int64_t) std::ceil (8 * stepLength), blockSize))
                        frames.push_back (onset.frame);

                    EXPECT_EQ (frames, expected) << "ratchets " << ratchets << ", offset " << micro << ", block " << blockSize << " at " << rate;
                }
            }
        }
    }
}

// Trigs that the swing or an offset carry past their step keep their whole gate and their
// place, however the next steps are set, and a start or a host's loop plays each trig once.
TEST (SequencerRoom, LateAndEarlyTrigsKeepTheirPlaceAndGate)
{
    constexpr double stepLength = 6000.0;    // 120 BPM at 48 kHz
    const auto frameOf = [] (double steps) { return (std::int64_t) std::ceil (steps * stepLength - 1e-6); };
    const auto micro = [] (int offset) { TrigFields f; f.microTiming = offset; return f; };

    struct Note { std::int64_t on, off; int note; bool operator== (const Note&) const = default; };
    const auto notesOf = [] (const Room& room, const std::vector<Onset>& ons)
    {
        std::vector<Note> notes;

        for (const auto& on : ons)
        {
            std::int64_t off = -1;

            // A note-off on the note-on's own frame ends the note before it.
            for (const auto& o : room.offsets)
                if (o.note == on.note && o.frame > on.frame && off < 0)
                    off = o.frame;

            notes.push_back ({ on.frame, off, on.note });
        }

        return notes;
    };

    struct Case { const char* name; double swing; std::vector<std::pair<int, TrigFields>> steps; std::vector<Note> expected; };

    for (const auto& c : std::initializer_list<Case> {
             // Late into an empty step: the gate (0.65 of a step) ends it, not the empty step.
             { "late into an empty step", 50.0, { { 1, micro (20) } }, { { frameOf (1 + 20.0 / 24), frameOf (1 + 20.0 / 24) + 3900, 61 } } },
             { "swung into an empty step", 80.0, { { 1, {} } }, { { frameOf (1.6), frameOf (1.6) + 3900, 61 } } },
             // Held back past the next step's own late trig: each plays at its own place.
             { "two late trigs out of order", 80.0, { { 1, micro (23) }, { 2, micro (1) } },
               { { frameOf (2 + 1.0 / 24), frameOf (1.6 + 23.0 / 24), 62 }, { frameOf (1.6 + 23.0 / 24), frameOf (1.6 + 23.0 / 24) + 3900, 61 } } },
             // The first step after a start is late as asked; only an early one plays at once.
             { "late first step", 50.0, { { 0, micro (12) } }, { { 3000, 6900, 60 } } } })
    {
        SCOPED_TRACE (c.name);
        Room room;
        room.sequencer.setPatternLength (0, 4);
        room.settings.swing = c.swing;

        for (const auto& [step, fields] : c.steps)
            room.setStep (step, fields);

        const auto notes = notesOf (room, room.run (4 * 6000, 256));
        EXPECT_EQ (notes.size(), c.expected.size());

        for (size_t i = 0; i < std::min (notes.size(), c.expected.size()); ++i)
        {
            EXPECT_EQ (notes[i].on, c.expected[i].on) << "note " << i;
            EXPECT_EQ (notes[i].off, c.expected[i].off) << "note " << i;
            EXPECT_EQ (notes[i].note, c.expected[i].note) << "note " << i;
        }
    }

    // A host that starts late in step 0: step 1's early trig, whose place has passed, plays
    // at its grid instead of on top of step 0.
    {
        Room room;
        room.settings.sync = true;
        room.setStep (0);
        room.setStep (1, micro (-12));
        HostTransport host { true, true, 120.0, 0.9 / 4.0, std::nullopt };
        const auto ons = room.run (6000, 128, &host);
        ASSERT_EQ (ons.size(), 2u);
        EXPECT_EQ (ons[0].frame, 0);
        EXPECT_EQ (ons[1].frame, 600);    // step 1's grid, 0.1 of a step after the start
    }

    // A host looping one bar: an early first step and a late last one play once a pass.
    {
        Room room;
        room.settings.sync = true;
        room.settings.swing = 80.0;
        room.setStep (0, micro (-12));
        room.setStep (15, micro (12));
        std::vector<Onset> all;

        for (int pass = 0; pass < 3; ++pass)
        {
            HostTransport host { true, true, 120.0, 0.0, std::nullopt };
            room.hostStart = room.elapsed;
            const auto ons = room.run (16 * 6000, 500, &host);
            all.insert (all.end(), ons.begin(), ons.end());
        }

        const auto count = [&] (int note) { return std::count_if (all.begin(), all.end(), [note] (const Onset& o) { return o.note == note; }); };
        // Step 0 plays at the start and then half a step before each pass: 4 times. Step 15's
        // trig falls 0.1 of a step into the next pass: twice within the three.
        EXPECT_EQ (count (60), 4);
        EXPECT_EQ (count (75), 2);
    }
}

// Each hit of a ratchet gets the step's gate divided by the count; the velocity is the step's.
TEST (SequencerRoom, RatchetHitsShareTheGateAndCarryTheStepsVelocity)
{
    Room room;
    room.settings.gate = 0.5;
    TrigFields fields;
    fields.ratchets = 4;
    fields.velocity = 33;
    room.setStep (0, fields);
    room.sequencer.setPatternLength (0, 16);

    juce::MidiBuffer midi;
    room.sequencer.process (midi, 6000, room.settings, {});
    std::vector<std::pair<int, bool>> events;

    for (const auto metadata : midi)
    {
        const auto m = metadata.getMessage();
        events.emplace_back (metadata.samplePosition, m.isNoteOn());

        if (m.isNoteOn())
        {
            EXPECT_EQ (m.getVelocity(), 33);
        }
    }

    // Hits every 1500 frames, each sounding 0.5 * 6000 / 4 = 750 frames.
    const std::vector<std::pair<int, bool>> expected {
        { 0, true }, { 750, false }, { 1500, true }, { 2250, false }, { 3000, true }, { 3750, false }, { 4500, true }, { 5250, false }
    };
    EXPECT_EQ (events, expected);
}

TEST (SequencerRoom, DirectionsPlayTheirOrder)
{
    struct Case { PlayDirection direction; std::vector<int> expected; };

    for (const auto& c : std::initializer_list<Case> {
             { PlayDirection::forward,  { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1 } },
             { PlayDirection::reverse,  { 3, 2, 1, 0, 3, 2, 1, 0, 3, 2 } },
             { PlayDirection::pingPong, { 0, 1, 2, 3, 2, 1, 0, 1, 2, 3 } } })
    {
        Room room;
        room.sequencer.setPatternLength (0, 4);
        room.settings.direction = c.direction;

        for (int step = 0; step < 4; ++step)
            room.setStep (step);

        std::vector<int> steps;

        for (const auto& onset : room.run (10 * 6000))
            steps.push_back (onset.note - 60);

        EXPECT_EQ (steps, c.expected) << (int) c.direction;
    }

    // Random: every step of the pattern, in an order the seed decides.
    const auto randomOrder = [] (std::uint64_t seed)
    {
        Room room;
        room.sequencer.setSeed (seed);
        room.sequencer.setPatternLength (0, 4);
        room.settings.direction = PlayDirection::random;

        for (int step = 0; step < 4; ++step)
            room.setStep (step);

        std::vector<int> steps;

        for (const auto& onset : room.run (64 * 6000))
            steps.push_back (onset.note - 60);

        return steps;
    };

    const auto order = randomOrder (7);
    EXPECT_EQ (order, randomOrder (7));
    EXPECT_NE (order, randomOrder (8));

    for (int step = 0; step < 4; ++step)
        EXPECT_NE (std::find (order.begin(), order.end(), step), order.end()) << step;
}

// Under host sync the dice and the pass count come from the host's position: two runs from
// bar 17 play the same notes, and a jump lands on the pass the position says.
TEST (SequencerRoom, HostSyncFromTheSameBarPlaysTheSameNotes)
{
    const auto fromBar17 = []
    {
        Room room;
        room.sequencer.setSeed (42);
        room.settings.sync = true;
        room.settings.direction = PlayDirection::random;

        for (int step = 0; step < 16; ++step)
            room.setStep (step, { condition (ConditionKind::probability, 60) });

        room.setStep (5, { condition (ConditionKind::ratio, 2, 4) });
        HostTransport host;
        host.given = true;
        host.playing = true;
        host.bpm = 120.0;
        host.ppq = 64.0;    // bar 17
        return room.run (48000 * 8, 480, &host);
    };

    const auto first = fromBar17();
    EXPECT_FALSE (first.empty());
    EXPECT_EQ (first, fromBar17());

    // At bar 17 the 16-step pattern starts its pass 16 (counted from 0), the first of a 1:4
    // and not of a 2:4, however the sequencer got there.
    for (const auto a : { 1, 2 })
    {
        Room room;
        room.settings.sync = true;
        room.setStep (0, { condition (ConditionKind::ratio, a, 4) });
        HostTransport host { true, true, 120.0, 64.0, std::nullopt };
        EXPECT_EQ (room.run (6000, 480, &host).size(), a == 1 ? 1u : 0u) << a << ":4";
    }
}

TEST (SequencerRoom, StepFieldsAreOneWordAndAlwaysInRange)
{
    EXPECT_EQ (packTrig ({}), defaultTrigWord);

    TrigFields wild;
    wild.condition = { ConditionKind::ratio, 9, 12 };
    wild.ratchets = 40;
    wild.microTiming = -99;
    wild.velocity = 0;
    const auto back = unpackTrig (packTrig (wild));
    EXPECT_EQ (back.condition, (Condition { ConditionKind::ratio, 8, 8 }));
    EXPECT_EQ (back.ratchets, 8);
    EXPECT_EQ (back.microTiming, -23);
    EXPECT_EQ (back.velocity, 1);

    struct Text { const char* text; Condition expected; const char* written; };

    for (const auto& t : std::initializer_list<Text> {
             { "", {}, "" }, { "25%", { ConditionKind::probability, 25 }, "25%" }, { "0%", { ConditionKind::probability, 1 }, "1%" },
             { "250%", { ConditionKind::probability, 99 }, "99%" }, { "3:4", { ConditionKind::ratio, 3, 4 }, "3:4" },
             { "9:4", { ConditionKind::ratio, 4, 4 }, "4:4" }, { "1:1", { ConditionKind::ratio, 1, 2 }, "1:2" },
             { "fill", { ConditionKind::fill }, "FILL" }, { "!1ST", { ConditionKind::notFirst }, "!1ST" },
             { "PRE", { ConditionKind::pre }, "PRE" }, { "-3:4", {}, "" }, { "x%", {}, "" }, { "1e9:2", {}, "" } })
    {
        EXPECT_EQ (conditionFromText (t.text), t.expected) << t.text;
        EXPECT_EQ (conditionToText (conditionFromText (t.text)), t.written) << t.text;
    }
}

//==============================================================================
namespace
{
    // Pattern `index` with every step on; the note tells the pattern and the step.
    void fillPattern (Room& room, int index, int length)
    {
        room.sequencer.setPatternLength (index, length);

        for (int step = 0; step < numSteps; ++step)
        {
            auto& s = room.sequencer.patternAt (index).steps[(size_t) step];
            s.chord.store (packChord (Room::chordOf (20 * (index + 1) + step)));
            s.active.store (true);
        }
    }

    std::vector<int> notesOf (const std::vector<Onset>& onsets)
    {
        std::vector<int> notes;

        for (const auto& o : onsets)
            notes.push_back (o.note);

        return notes;
    }

    std::vector<std::int64_t> framesOf (const std::vector<Onset>& onsets)
    {
        std::vector<std::int64_t> frames;

        for (const auto& o : onsets)
            frames.push_back (o.frame);

        return frames;
    }
}

// A pattern asked for while another plays starts one step after the other's last step, on
// the same grid; asked for again, the playing one cancels the wait; a second choice replaces it.
TEST (SequencerRoom, APatternAskedForStartsWhenThePlayingOneEnds)
{
    struct Case { int second; std::vector<int> expected; };

    for (const auto rate : { 44100.0, 48000.0 })
    {
        for (const auto blockSize : { 1, 64, 4096 })
        {
            // The grid: a single pattern of sixteen steps, run the same way.
            Room reference (rate);
            fillPattern (reference, 0, 16);
            const auto total = (std::int64_t) (rate / 8.0 * 12.5);
            const auto grid = framesOf (reference.run (total, blockSize));

            for (const auto& c : std::initializer_list<Case> {
                     { 1, { 20, 21, 22, 40, 41, 42, 43, 44, 40, 41, 42, 43, 44 } },   // B (five steps) after A (three)
                     { 0, { 20, 21, 22, 20, 21, 22, 20, 21, 22, 20, 21, 22, 20 } },   // asked for A again: no change
                     { 2, { 20, 21, 22, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60 } } }) // C (one step) replaces B
            {
                SCOPED_TRACE (std::to_string ((int) rate) + " Hz, blocks of " + std::to_string (blockSize) + ", then " + std::to_string (c.second));
                Room room (rate);
                fillPattern (room, 0, 3);
                fillPattern (room, 1, 5);
                fillPattern (room, 2, 1);

                auto onsets = room.run (4096, blockSize);
                room.settings.pattern = 1;
                const auto more = room.run (4096, blockSize);
                EXPECT_EQ (room.sequencer.queuedPattern(), 1);
                room.settings.pattern = c.second;
                const auto rest = room.run (total - 8192, blockSize);
                onsets.insert (onsets.end(), more.begin(), more.end());
                onsets.insert (onsets.end(), rest.begin(), rest.end());

                EXPECT_EQ (notesOf (onsets), c.expected);
                EXPECT_EQ (framesOf (onsets), grid);
                EXPECT_EQ (room.sequencer.playingPattern(), c.second);
            }
        }
    }
}

// A jump goes at the next step and keeps the place in the pattern; stopped, the pattern asked
// for is the one that starts.
TEST (SequencerRoom, AJumpKeepsThePlaceAndAStoppedSequencerStartsThePatternAskedFor)
{
    Room room;
    fillPattern (room, 0, 4);
    fillPattern (room, 1, 4);
    auto onsets = room.run (6000 + 100);      // A1 has started
    room.settings.pattern = 1;
    room.sequencer.requestJump();
    const auto rest = room.run (6 * 6000 - 100);
    onsets.insert (onsets.end(), rest.begin(), rest.end());
    EXPECT_EQ (notesOf (onsets), (std::vector<int> { 20, 21, 42, 43, 40, 41, 42 }));

    room.settings.run = false;
    room.run (512);
    room.settings.pattern = 0;
    room.run (512);
    EXPECT_EQ (room.sequencer.playingPattern(), 0);
    room.settings.run = true;
    EXPECT_EQ (notesOf (room.run (2 * 6000)), (std::vector<int> { 20, 21 }));
}

// The chain plays its entries in order, each pattern its repeats, and loops or ends; under
// host sync where it is follows from the host's position alone.
TEST (SequencerRoom, TheChainPlaysItsEntriesInOrderAndFollowsTheHost)
{
    const std::vector<ChainEntry> chain { { 0, 2 }, { 1, 1 }, { 2, 1 } };   // A A B C: 2 + 2 + 3 + 1 steps
    const auto makeRoom = [&] (bool loops)
    {
        auto room = std::make_unique<Room>();
        fillPattern (*room, 0, 2);
        fillPattern (*room, 1, 3);
        fillPattern (*room, 2, 1);
        room->sequencer.setChain (chain.data(), (int) chain.size());
        room->sequencer.setChainMode (true);
        room->sequencer.setChainLoops (loops);
        room->settings.pattern = 3;    // asked for, but the chain decides
        return room;
    };

    const std::vector<int> once { 20, 21, 20, 21, 40, 41, 42, 60 };
    auto twice = once;
    twice.insert (twice.end(), once.begin(), once.end());

    for (const auto blockSize : { 1, 512, 4096 })
    {
        auto looping = makeRoom (true);
        const auto onsets = looping->run (16 * 6000, blockSize);
        EXPECT_EQ (notesOf (onsets), twice) << blockSize;

        for (size_t i = 0; i < onsets.size(); ++i)
            EXPECT_EQ (onsets[i].frame, (std::int64_t) i * 6000) << blockSize;

        auto ending = makeRoom (false);
        EXPECT_EQ (notesOf (ending->run (16 * 6000, blockSize)), once) << blockSize;
        EXPECT_EQ (ending->sequencer.playingStep(), -1);
    }

    // Host sync: a start at any sixteenth lands on the entry and step that position has in the
    // chain, looped; a jump of the transport likewise.
    for (const auto ppq : { 0.0, 1.25, 3.75, 5.5, 250.0 })
    {
        auto room = makeRoom (true);
        room->settings.sync = true;
        HostTransport host { true, true, 120.0, ppq, std::nullopt };
        const auto sixteenth = (int) std::lround (ppq * 4.0);
        std::vector<int> expected;

        for (int k = 0; k < 5; ++k)
            expected.push_back (once[(size_t) ((sixteenth + k) % 8)]);

        EXPECT_EQ (notesOf (room->run (5 * 6000, 480, &host)), expected) << ppq;
        const auto last = (sixteenth + 4) % 8;
        EXPECT_EQ (room->sequencer.chainPosition(), last < 4 ? 0 : (last < 7 ? 1 : 2)) << ppq;

        // The transport jumps back to sixteenth 5.
        room->hostStart = room->elapsed;
        host.ppq = 1.25;
        EXPECT_EQ (notesOf (room->run (2 * 6000, 480, &host)), (std::vector<int> { 41, 42 })) << ppq;
    }

    // Under host sync a pattern asked for goes at the end of the playing one too.
    Room room;
    fillPattern (room, 0, 3);
    fillPattern (room, 1, 2);
    room.settings.sync = true;
    HostTransport host { true, true, 120.0, 0.0, std::nullopt };
    auto onsets = room.run (6000 + 480, 480, &host);
    room.settings.pattern = 1;
    const auto rest = room.run (6 * 6000 - 480, 480, &host);
    onsets.insert (onsets.end(), rest.begin(), rest.end());
    EXPECT_EQ (notesOf (onsets), (std::vector<int> { 20, 21, 22, 40, 41, 40, 41 }));
}

// Ping-pong changes pattern at the end of a whole bounce; a chain that ended plays again once
// switched off; a change asked for after the next step's trig played early waits for the
// next boundary instead of leaving a step out.
TEST (SequencerRoom, PatternChangesRespectBouncesEndedChainsAndEarlyTrigs)
{
    {
        Room room;
        room.settings.direction = PlayDirection::pingPong;
        fillPattern (room, 0, 3);    // 0 1 2 1, then again
        fillPattern (room, 1, 2);
        auto onsets = room.run (6000 + 100);
        room.settings.pattern = 1;
        const auto rest = room.run (7 * 6000 - 200);
        onsets.insert (onsets.end(), rest.begin(), rest.end());
        EXPECT_EQ (notesOf (onsets), (std::vector<int> { 20, 21, 22, 21, 40, 41, 40, 41 }));
    }

    {
        Room room;
        fillPattern (room, 0, 2);
        fillPattern (room, 1, 1);
        const std::vector<ChainEntry> chain { { 1, 1 } };
        room.sequencer.setChain (chain.data(), 1);
        room.sequencer.setChainMode (true);
        room.sequencer.setChainLoops (false);
        EXPECT_EQ (notesOf (room.run (3 * 6000)), (std::vector<int> { 40 }));
        room.sequencer.setChainMode (false);
        EXPECT_EQ (notesOf (room.run (3 * 6000)), (std::vector<int> { 20, 21, 20 }));
    }

    {
        Room room;
        fillPattern (room, 0, 2);
        fillPattern (room, 1, 2);
        TrigFields early;
        early.microTiming = -12;    // half a step before its grid
        room.sequencer.patternAt (0).steps[0].trig.store (packTrig (early));
        auto onsets = room.run (9500);    // A's step 1 has played, and step 0 of its next pass early
        room.settings.pattern = 1;
        const auto rest = room.run (4 * 6000);
        onsets.insert (onsets.end(), rest.begin(), rest.end());
        EXPECT_EQ (notesOf (onsets), (std::vector<int> { 20, 21, 20, 21, 40, 41 }));
        EXPECT_EQ (framesOf (onsets), (std::vector<std::int64_t> { 0, 6000, 9000, 18000, 24000, 30000 }));
    }
}

//==============================================================================
// A pass is what a chain counts as one repeat: a bounce of ping-pong (2 length - 2 steps), a
// pass of the pattern in the other directions; free-running and synced alike. Every step is
// 1:2, so each one plays in the even passes only.
TEST (SequencerRoom, ConditionsCountPassesAsTheChainDoesInEveryDirection)
{
    for (const auto direction : { PlayDirection::forward, PlayDirection::reverse, PlayDirection::pingPong, PlayDirection::random })
    {
        for (const auto synced : { false, true })
        {
            SCOPED_TRACE (std::to_string ((int) direction) + (synced ? " synced" : " free"));
            Room room;
            room.sequencer.setSeed (7);
            room.settings.direction = direction;
            room.settings.sync = synced;
            room.sequencer.setPatternLength (0, 4);

            for (int step = 0; step < 4; ++step)
                room.setStep (step, { condition (ConditionKind::ratio, 1, 2) });

            const auto cycle = direction == PlayDirection::pingPong ? 6 : 4;
            HostTransport host { true, true, 120.0, 0.0, std::nullopt };
            std::array<std::string, 4> perStep;
            perStep.fill (std::string (10, '.'));
            std::string anyStep (10, '.');

            for (const auto& onset : room.run (10 * cycle * 6000, 480, synced ? &host : nullptr))
            {
                const auto pass = (size_t) (onset.frame / (cycle * 6000));
                perStep[(size_t) (onset.note - 60)][pass] = 'x';
                anyStep[pass] = 'x';
            }

            EXPECT_EQ (anyStep, "x.x.x.x.x.");

            if (direction != PlayDirection::random)
                for (int step = 0; step < 4; ++step)
                    EXPECT_EQ (perStep[(size_t) step], "x.x.x.x.x.") << "step " << step + 1;
        }
    }
}

// A chain of one entry that loops begins its entry anew at every wrap, as a chain of two
// begins each entry: the pass count starts again, and FIRST plays again.
TEST (SequencerRoom, AChainOfOneBeginsItsEntryAnewAtEveryWrap)
{
    struct Case { Condition condition; const char* expected; };

    for (const auto synced : { false, true })
    {
        for (const auto& c : std::initializer_list<Case> {
                 { condition (ConditionKind::first),       "x.x.x.x.x.x." },
                 { condition (ConditionKind::notFirst),    ".x.x.x.x.x.x" },
                 { condition (ConditionKind::ratio, 1, 3), "x.x.x.x.x.x." },
                 { condition (ConditionKind::ratio, 2, 2), ".x.x.x.x.x.x" } })
        {
            SCOPED_TRACE (conditionToText (c.condition).toStdString() + (synced ? " synced" : " free"));
            Room room;
            room.sequencer.setPatternLength (0, 1);
            room.setStep (0, { c.condition });
            const ChainEntry entry { 0, 2 };
            room.sequencer.setChain (&entry, 1);
            room.sequencer.setChainMode (true);
            room.sequencer.setChainLoops (true);
            room.settings.sync = synced;
            HostTransport host { true, true, 120.0, 0.0, std::nullopt };
            std::string played (12, '.');

            for (const auto& onset : room.run (12 * 6000, 480, synced ? &host : nullptr))
                played[(size_t) (onset.frame / 6000)] = 'x';

            EXPECT_EQ (played, c.expected);
        }
    }
}

// A locate of the host's transport while it plays is a start for the pass counters and for
// PRE: moved to quarter 37 after 21 steps from 0, the sequencer plays what it plays when the
// host starts at quarter 37.
TEST (SequencerRoom, ALocateWhilePlayingPlaysWhatAStartThereDoes)
{
    const auto makeRoom = []
    {
        auto room = std::make_unique<Room>();
        room->settings.sync = true;
        room->setStep (2, { condition (ConditionKind::ratio, 2, 2) });   // plays in pass 1, before the locate
        room->setStep (4, { condition (ConditionKind::notPre) });
        room->setStep (6, { condition (ConditionKind::first) });
        room->setStep (9, { condition (ConditionKind::first) });
        room->setStep (10, { condition (ConditionKind::pre) });
        room->setStep (12, { condition (ConditionKind::notFirst) });
        return room;
    };

    auto started = makeRoom();
    HostTransport at37 { true, true, 120.0, 37.0, std::nullopt };
    const auto expected = notesOf (started->run (12 * 6000, 480, &at37));
    EXPECT_EQ (expected, (std::vector<int> { 64, 66, 69, 70 }));

    auto moved = makeRoom();
    HostTransport fromZero { true, true, 120.0, 0.0, std::nullopt };
    moved->run (21 * 6000, 480, &fromZero);
    moved->hostStart = moved->elapsed;
    EXPECT_EQ (notesOf (moved->run (12 * 6000, 480, &at37)), expected);
}

// PRE and NOT PRE forget what played once the sequencer stops: after a restart a PRE step
// before any other step with a condition is silent in the first pass, and NOT PRE plays.
TEST (SequencerRoom, AStopAndStartForgetsWhatTheLastConditionDid)
{
    for (const auto kind : { ConditionKind::pre, ConditionKind::notPre })
    {
        Room room;
        room.sequencer.setPatternLength (0, 2);
        room.setStep (0, { condition (kind) });
        room.setStep (1, { condition (ConditionKind::ratio, 1, 1) });
        std::string played;

        for (int round = 0; round < 2; ++round)
        {
            room.settings.run = true;

            for (int step = 0; step < 4; ++step)
            {
                const auto onsets = room.run (6000, 500);
                played += std::any_of (onsets.begin(), onsets.end(), [] (const Onset& o) { return o.note == 60; }) ? "x" : ".";
            }

            room.settings.run = false;
            room.run (500, 500);
            played += "|";
        }

        EXPECT_EQ (played, kind == ConditionKind::pre ? "..x.|..x.|" : "x...|x...|");
    }
}

// The dice at the edges of the range: a 1 % step plays exactly where its roll is 0, a 99 %
// step everywhere but where it is 99, on a fixed seed.
TEST (SequencerRoom, ProbabilityPlaysExactlyWhereItsRollsSay)
{
    constexpr int passes = 1000;
    constexpr std::uint64_t seed = 0x5eed;

    for (const auto percent : { 1, 99 })
    {
        Room room;
        room.sequencer.setSeed (seed);
        room.setStep (0, { condition (ConditionKind::probability, percent) });
        std::string expected;
        auto boundaryRolls = 0;

        for (int pass = 0; pass < passes; ++pass)
        {
            const auto roll = rollDice (seed, pass, 0);
            expected += roll < percent ? "x" : ".";
            boundaryRolls += roll == percent ? 1 : 0;
        }

        ASSERT_GT (boundaryRolls, 0) << "the seed rolls no " << percent << " to tell < from <=";
        EXPECT_EQ (passesPlayed (room, passes), expected) << percent << " %";
    }
}

//==============================================================================
namespace
{
    void setChordStep (Room& room, int step, std::initializer_list<int> chord, TrigFields fields = {})
    {
        ChordBits bits {};

        for (const auto note : chord)
            bits[(size_t) (note >> 6)] |= noteBit (note);

        auto& s = room.sequencer.steps()[(size_t) step];
        s.chord.store (packChord (bits));
        s.trig.store (packTrig (fields));
        s.active.store (true);
    }

    std::vector<int> pitchesOf (const std::vector<Onset>& onsets)
    {
        std::vector<int> pitches;

        for (const auto& o : onsets)
            pitches.push_back (o.note);

        return pitches;
    }

    constexpr std::int64_t stepFrames = 6000;    // 120 BPM at 48 kHz
}

TEST (SequencerRoom, StrumPlaysTheChordInItsOrderOneStrumApart)
{
    for (const auto order : { StrumOrder::up, StrumOrder::down, StrumOrder::random })
    {
        Room room;
        room.sequencer.setPatternLength (0, 1);
        room.sequencer.setSeed (7);
        TrigFields fields;
        fields.strum = 30.0f;
        fields.strumOrder = order;
        setChordStep (room, 0, { 60, 64, 67 }, fields);

        const auto onsets = room.run (stepFrames * 2, 256);
        ASSERT_EQ (onsets.size(), 6u);

        for (size_t i = 0; i < onsets.size(); ++i)
            EXPECT_EQ (onsets[i].frame, (std::int64_t) (i / 3) * stepFrames + (std::int64_t) (i % 3) * 1440) << i;

        auto pitches = pitchesOf (onsets);
        const std::vector<int> firstPass (pitches.begin(), pitches.begin() + 3);

        if (order == StrumOrder::up)
            EXPECT_EQ (firstPass, (std::vector<int> { 60, 64, 67 }));
        else if (order == StrumOrder::down)
            EXPECT_EQ (firstPass, (std::vector<int> { 67, 64, 60 }));
        else
            EXPECT_TRUE (std::is_permutation (firstPass.begin(), firstPass.end(), std::vector<int> { 60, 64, 67 }.begin()));

        // Every note keeps the whole gate from its own start, unless the next trig comes first.
        for (size_t i = 0; i < 3; ++i)
        {
            const Onset end { std::min (onsets[i].frame + 3900, stepFrames), onsets[i].note, 0 };
            EXPECT_TRUE (std::find (room.offsets.begin(), room.offsets.end(), end) != room.offsets.end()) << onsets[i];
        }
    }

    // The random order is the dice's: the same seed plays it again, and over a few passes it
    // is not always the same.
    const auto randomOrder = [] (std::uint64_t seed)
    {
        Room room;
        room.sequencer.setPatternLength (0, 1);
        room.sequencer.setSeed (seed);
        TrigFields fields;
        fields.strum = 10.0f;
        fields.strumOrder = StrumOrder::random;
        setChordStep (room, 0, { 48, 52, 55, 59 }, fields);
        return pitchesOf (room.run (stepFrames * 8, 333));
    };

    EXPECT_EQ (randomOrder (3), randomOrder (3));
    const auto played = randomOrder (3);
    std::set<std::vector<int>> orders;

    for (size_t pass = 0; pass < 8; ++pass)
        orders.insert (std::vector<int> (played.begin() + (long) pass * 4, played.begin() + (long) pass * 4 + 4));

    EXPECT_GT (orders.size(), 2u);
}

TEST (SequencerRoom, AHeldChordSoundsThroughItsSpanUnderTheStepsItCovers)
{
    Room room;
    TrigFields held;
    held.span = 4;
    setChordStep (room, 0, { 48, 55 }, held);
    setChordStep (room, 2, { 72 });
    setChordStep (room, 14, { 50 }, held);    // would run past the pattern's end: ends with it

    room.run (stepFrames * 16, 512);

    const auto offFrames = [&] (int note)
    {
        std::vector<std::int64_t> frames;

        for (const auto& o : room.offsets)
            if (o.note == note)
                frames.push_back (o.frame);

        return frames;
    };

    // Span 4 at gate 0.65: 3.65 steps; the trig on step 3 neither cuts it nor is cut.
    EXPECT_EQ (offFrames (48), (std::vector<std::int64_t> { 21900 }));
    EXPECT_EQ (offFrames (55), (std::vector<std::int64_t> { 21900 }));
    EXPECT_EQ (offFrames (72), (std::vector<std::int64_t> { 2 * stepFrames + 3900 }));
    EXPECT_EQ (offFrames (50), (std::vector<std::int64_t> { 14 * stepFrames + 9900 }));

    // A jump to another pattern leaves the chord to end where it would have.
    Room jumped;
    jumped.sequencer.setPatternLength (0, 4);
    setChordStep (jumped, 0, { 40, 47 }, held);
    jumped.run (stepFrames, 512);
    jumped.settings.pattern = 1;
    jumped.sequencer.requestJump();
    jumped.run (stepFrames * 4, 512);
    EXPECT_EQ (jumped.offsets, (std::vector<Onset> { { 21900, 40, 0 }, { 21900, 47, 0 } }));

    // A stop ends what still holds, so nothing is left hanging.
    Room stopped;
    setChordStep (stopped, 0, { 40, 47 }, held);
    stopped.run (stepFrames, 512);
    EXPECT_TRUE (stopped.offsets.empty());
    stopped.settings.run = false;
    stopped.run (512, 512);
    EXPECT_EQ (stopped.offsets.size(), 2u);
}

TEST (SequencerRoom, ArpeggiatedRatchetsPlayOneNoteAHitInTheirOrder)
{
    struct Case { RatchetMode mode; int ratchets; std::vector<int> expected; };

    for (const auto& c : std::initializer_list<Case> {
             { RatchetMode::chord, 2, { 60, 64, 67, 60, 64, 67 } },
             { RatchetMode::up, 3, { 60, 64, 67 } },
             { RatchetMode::down, 3, { 67, 64, 60 } },
             { RatchetMode::up, 4, { 60, 64, 67, 60 } },
             { RatchetMode::upDown, 6, { 60, 64, 67, 64, 60, 64 } } })
    {
        Room room;
        room.sequencer.setPatternLength (0, 1);
        TrigFields fields;
        fields.ratchets = c.ratchets;
        fields.ratchetMode = c.mode;
        setChordStep (room, 0, { 67, 60, 64 }, fields);

        const auto onsets = room.run (stepFrames, 128);
        EXPECT_EQ (pitchesOf (onsets), c.expected) << (int) c.mode;

        for (const auto& o : onsets)
            EXPECT_EQ (o.frame % (stepFrames / c.ratchets), 0) << o;
    }

    // Random: each hit one of the chord's notes, the same again for the same seed.
    const auto randomHits = [] (std::uint64_t seed)
    {
        Room room;
        room.sequencer.setPatternLength (0, 1);
        room.sequencer.setSeed (seed);
        TrigFields fields;
        fields.ratchets = 8;
        fields.ratchetMode = RatchetMode::random;
        setChordStep (room, 0, { 60, 64, 67 }, fields);
        return pitchesOf (room.run (stepFrames * 2, 500));
    };

    const auto hits = randomHits (11);
    EXPECT_EQ (hits, randomHits (11));
    ASSERT_EQ (hits.size(), 16u);
    EXPECT_TRUE (std::all_of (hits.begin(), hits.end(), [] (int n) { return n == 60 || n == 64 || n == 67; }));
    EXPECT_GT (std::set<int> (hits.begin(), hits.end()).size(), 1u);
}

TEST (SequencerRoom, TransposeMovesEveryNoteAndLeavesOutThoseItPushesOutOfRange)
{
    Room room;
    room.sequencer.setPatternLength (0, 2);
    setChordStep (room, 0, { 60, 64 });
    setChordStep (room, 1, { 120, 124 });
    room.settings.transpose = 7;

    EXPECT_EQ (pitchesOf (room.run (stepFrames * 2, 512)), (std::vector<int> { 67, 71, 127 }));
    EXPECT_EQ (room.offsets.size(), 3u);
}

TEST (SequencerRoom, TheNewFieldsShareTheTrigWordAndKeepToTheirRanges)
{
    TrigFields fields;
    fields.velocity = 90;
    fields.span = 16;
    fields.strum = 33.337f;
    fields.strumOrder = StrumOrder::down;
    fields.ratchetMode = RatchetMode::upDown;
    const auto back = unpackTrig (packTrig (fields));
    EXPECT_EQ (back.span, 16);
    EXPECT_FLOAT_EQ (back.strum, 33.34f);
    EXPECT_EQ (back.strumOrder, StrumOrder::down);
    EXPECT_EQ (back.ratchetMode, RatchetMode::upDown);
    EXPECT_EQ (back.velocity, 90);
    EXPECT_EQ (unpackTrig (packTrig (back)), back);

    TrigFields wild;
    wild.span = 99;
    wild.strum = std::numeric_limits<float>::quiet_NaN();
    wild.strumOrder = (StrumOrder) 9;
    wild.ratchetMode = (RatchetMode) 200;
    const auto held = unpackTrig (packTrig (wild));
    EXPECT_EQ (held.span, maxSpan);
    EXPECT_EQ (held.strum, 0.0f);
    EXPECT_EQ (held.strumOrder, StrumOrder::up);
    EXPECT_EQ (held.ratchetMode, RatchetMode::chord);

    wild.strum = 1.0e9f;
    EXPECT_EQ (unpackTrig (packTrig (wild)).strum, maxStrum);
}

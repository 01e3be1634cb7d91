#pragma once

#include "sequencer/SequencerStep.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>

namespace tarnwick
{
    // What the host told of its transport for one block, if anything.
    struct HostTransport
    {
        bool given = false;                    // the host answered at all
        bool playing = false;
        std::optional<double> bpm, ppq;        // tempo, and position in quarter notes
        std::optional<std::int64_t> frame;     // position in frames
        std::optional<std::int64_t> bar;       // the bar the position lies in, from 0
        double barQuarters = 0.0;              // quarter notes in a bar, when the host gave its metre
    };

    // The tempi the sequencer follows, its own or a host's; others are held to them.
    inline constexpr double slowestTempo = 20.0, fastestTempo = 400.0;

    enum class PlayDirection { forward, reverse, pingPong, random };

    inline constexpr int numPatterns = 16;
    inline constexpr int maxChainEntries = 64;
    inline constexpr int maxChainRepeats = 16;

    // One pattern of the bank: its steps and how many of them play.
    struct SequencerPattern
    {
        std::array<SequencerStep, numSteps> steps;
        std::atomic<int> length { numSteps };
    };

    // One entry of the chain: a pattern (0-based) and how many times it plays in a row.
    struct ChainEntry
    {
        int pattern = 0;
        int repeats = 1;

        bool operator== (const ChainEntry&) const = default;
    };

    // One byte, so the audio thread never reads half an entry.
    inline std::uint8_t packChainEntry (ChainEntry e) noexcept
    {
        return (std::uint8_t) ((juce::jlimit (0, numPatterns - 1, e.pattern) << 4) | (juce::jlimit (1, maxChainRepeats, e.repeats) - 1));
    }

    inline ChainEntry unpackChainEntry (std::uint8_t byte) noexcept   { return { byte >> 4, (byte & 15) + 1 }; }

    // The pattern-wide settings for one block, read from the parameters.
    struct SequencerSettings
    {
        bool run = false;
        bool sync = false;
        double bpm = 120.0;
        double gate = 0.65;     // of a step
        int pattern = 0;        // the pattern asked for (0-based): it plays from the end of the one that plays
        double swing = 50.0;    // per cent: the second sixteenth of each pair starts (swing - 50) / 50 of a step late
        bool fill = false;
        PlayDirection direction = PlayDirection::forward;
        int transpose = 0;         // semitones added to every note at its trig
        double strumScale = 1.0;   // a strum's millisecond lasts this many of the clock's (a bounce at another tempo)
    };

    // The dice: a number 0..99 that depends on nothing but the seed, the step count since the
    // start point and what it is for, so the same state played from the same point plays
    // the same notes.
    int rollDice (std::uint64_t seed, std::int64_t count, int what) noexcept;

    // The step sequencer: the bank of patterns and the chain, the clock and the locks of the
    // step that plays. Each block it writes the notes it plays into the block's MIDI buffer,
    // following either its own tempo or the host's transport. The message thread edits the
    // steps, lengths and chain while the audio thread plays them (see SequencerStep); the
    // rest belongs to the audio thread, which publishes where it is through atomics.
    //
    // A pattern asked for while another plays waits for the end of the one that plays (its
    // own length); a jump asked for goes at the next step and keeps the place in the pattern.
    // In chain mode the chain decides which pattern plays, and under host sync where the
    // chain is is a function of the host's position.
    class Sequencer
    {
    public:
        Sequencer() noexcept;

        void prepare (double sampleRate) noexcept;

        // Forgets where the pattern was and what the host said; the next start plays step 1.
        void reset() noexcept;

        // Any thread: the audio thread forgets the host's transport at its next block.
        void forgetHostTransportLater() noexcept    { hostTransportStale.store (true); }

        void process (juce::MidiBuffer& midi, int numFrames, const SequencerSettings&, const HostTransport&) noexcept;

        // Plays one step at `frame` as a plain trig: releases what sounds, loads the step's
        // locks, starts its chord.
        void triggerStep (int step, int frame, double stepLengthFrames, double gate, juce::MidiBuffer& midi) noexcept;

        // Another sequencer's steps and seed, as they are now (message thread).
        void copyPatternFrom (const Sequencer& other) noexcept;

        // The dice's seed, kept with the pattern.
        void setSeed (std::uint64_t newSeed) noexcept                       { seed.store (newSeed); }
        std::uint64_t getSeed() const noexcept                              { return seed.load(); }

        // The pattern the window edits (the steps() of every pattern operation).
        std::array<SequencerStep, numSteps>& steps() noexcept               { return bank[(size_t) editedPattern()].steps; }
        const std::array<SequencerStep, numSteps>& steps() const noexcept   { return bank[(size_t) editedPattern()].steps; }

        SequencerPattern& patternAt (int index) noexcept                    { return bank[(size_t) juce::jlimit (0, numPatterns - 1, index)]; }
        const SequencerPattern& patternAt (int index) const noexcept        { return bank[(size_t) juce::jlimit (0, numPatterns - 1, index)]; }
        int patternLength (int index) const noexcept;
        void setPatternLength (int index, int length) noexcept;

        // The pattern the window edits; the window keeps it on the one that plays unless it
        // holds another (message thread).
        int editedPattern() const noexcept                                  { return edited.load(); }
        bool editFollowsPlaying() const noexcept                            { return editFollows.load(); }
        void setEditedPattern (int index, bool followPlaying) noexcept;

        // Where the audio thread is: the pattern that plays (or would play first when stopped),
        // the one waiting for its end (-1: none) and the chain entry that plays (-1: none).
        int playingPattern() const noexcept                                 { return playingPatternIndex.load(); }
        int queuedPattern() const noexcept                                  { return queuedPatternIndex.load(); }
        int chainPosition() const noexcept                                  { return chainPlace.load(); }

        // Any thread: the pattern asked for next goes at the next step instead of at the end.
        void requestJump() noexcept                                         { jumpRequest.store (true); }

        // The chain (message thread writes, audio thread reads).
        int chainSize() const noexcept                                      { return chainLength.load(); }
        ChainEntry chainEntry (int index) const noexcept;
        void setChain (const ChainEntry* entries, int count) noexcept;
        bool chainMode() const noexcept                                     { return chainOn.load(); }
        void setChainMode (bool on) noexcept                                { chainOn.store (on); }
        bool chainLoops() const noexcept                                    { return chainRepeats.load(); }
        void setChainLoops (bool loops) noexcept                            { chainRepeats.store (loops); }
        // The steps the chain takes once through, 0 without one. A repeat of a pattern is
        // its length, or for ping-pong its way there and back (2 length - 2 steps).
        std::int64_t chainSteps (PlayDirection) const noexcept;

        int playingStep() const noexcept                                    { return playing.load(); }

        // The step whose chord sounded last (audio thread): unlike the playing step, it stays
        // on a step whose trig carries on into steps without one.
        int soundingStep() const noexcept                                   { return soundingStepIndex; }
        int soundingPattern() const noexcept                                { return soundingPatternIndex; }

        // The gate in frames of the sounding note `note` started by the sequencer (0: none).
        double noteLength (int note) const noexcept;

        // The locks of the step that plays (a non-finite value: no lock), for the block.
        const std::array<float, numLockSlots>& activeLocks() const noexcept { return locks; }
        bool hasActiveLock() const noexcept                                 { return anyLock; }
        void setActiveLock (int slot, float value) noexcept;
        void clearActiveLocks() noexcept;

        static constexpr juce::uint8 velocity = 114;

    private:
        // A grid step: its count since the start point, the pattern step it plays (-1: none,
        // a chain that has ended) and the pass it belongs to; the pattern, the count at which
        // that pattern began to play and the chain entry (-1: not in a chain).
        struct GridStep
        {
            std::int64_t count = 0;
            int step = 0;
            std::int64_t pass = 0;
            int pattern = 0;
            std::int64_t origin = 0;
            int entry = -1;
        };

        bool chainActive() const noexcept      { return chainOn.load (std::memory_order_relaxed) && chainLength.load (std::memory_order_relaxed) > 0; }
        const SequencerStep* stepOf (const GridStep&) const noexcept;
        GridStep placeByCount (GridStep, const SequencerSettings&) const noexcept;
        std::int64_t chainSteps (int size, PlayDirection) const noexcept;
        GridStep chainGridStep (std::int64_t sixteenth, int size, std::int64_t total, const SequencerSettings&) const noexcept;
        int firstPattern() const noexcept;
        void publishPattern (int index) noexcept;

        double quartersAtFrame (std::int64_t frame, double tempo) const noexcept   { return (double) frame / sampleRate * tempo / 60.0; }
        double placeHostFrame (const HostTransport&, double tempo) const noexcept;
        void readHostTransport (const SequencerSettings&, const HostTransport&) noexcept;
        void forgetHostTransport() noexcept;
        void releaseNotes (juce::MidiBuffer& midi, int frame) noexcept;
        void releaseFor (int trig, juce::MidiBuffer& midi, int frame) noexcept;    // what a new hit of `trig` cuts
        void removeNote (int index, juce::MidiBuffer& midi, int frame) noexcept;
        void addNote (int note, std::int64_t start, double length, juce::MidiBuffer& midi, int frame) noexcept;
        void serviceNotes (juce::MidiBuffer& midi, int frame) noexcept;         // the starts and ends due now
        void findNextNoteDue() noexcept;
        void stop (juce::MidiBuffer& midi) noexcept;
        void restartPattern() noexcept;

        GridStep nextInternalStep (const GridStep& current, bool started, const SequencerSettings&) const noexcept;
        GridStep hostGridStep (std::int64_t sixteenth, const SequencerSettings&) const noexcept;
        double trigDelay (const GridStep&, const SequencerSettings&) const noexcept;   // in steps, from the grid
        bool conditionSays (const GridStep&, const TrigFields&, const SequencerSettings&) noexcept;

        // The trig of a grid step: its decision, locks and first hit; later hits follow.
        void fire (const GridStep&, int frame, double position, double stepLength, const SequencerSettings&, juce::MidiBuffer&) noexcept;
        void startHit (int frame, juce::MidiBuffer&) noexcept;
        void lookAhead (const SequencerSettings&) noexcept;
        void enterGridStep (const GridStep&, bool jumped, int frame, double position, double stepLength, const SequencerSettings&, juce::MidiBuffer&) noexcept;
        // What is due at one frame, `position` being where it lies in steps of the grid.
        void runDue (double position, int frame, double stepLength, const SequencerSettings&, juce::MidiBuffer&) noexcept;

        static constexpr auto noHostStep = std::numeric_limits<std::int64_t>::min();

        std::array<SequencerPattern, numPatterns> bank;
        std::atomic<int> edited { 0 };
        std::atomic<bool> editFollows { true };
        std::atomic<int> playingPatternIndex { 0 }, queuedPatternIndex { -1 }, chainPlace { -1 };
        std::atomic<bool> jumpRequest { false };
        std::array<std::atomic<std::uint8_t>, maxChainEntries> chain {};
        std::atomic<int> chainLength { 0 };
        std::atomic<bool> chainOn { false }, chainRepeats { true };
        int requested = 0;           // the pattern asked for in the latest block
        bool jumpPending = false;    // and that it goes at the next step

        std::atomic<int> playing { -1 };
        std::array<float, numLockSlots> locks {};
        bool anyLock = false;

        double sampleRate = 44100.0;
        double framesUntilNextStep = 0.0;

        // The notes the sequencer started, or will start within a strum, oldest first. Each
        // sounds from `start` until `end`, frames of the sequencer's own clock; a chord that
        // holds over several steps is `held`, and only its own end or a note of the same
        // pitch cuts it.
        struct SequencedNote
        {
            std::int64_t start = 0, end = 0;
            double length = 0.0;
            int note = 0, trig = 0;
            juce::uint8 velocity = 0;
            bool held = false, sounding = false;
        };

        static constexpr int maxSequencedNotes = 32;
        std::array<SequencedNote, maxSequencedNotes> notes {};
        int numNotes = 0;
        std::int64_t clock = 0;
        std::int64_t nextNoteDue = std::numeric_limits<std::int64_t>::max();
        std::int64_t lastHostStep = noHostStep;
        bool hostSyncActive = false;

        // What the host last told of its transport. Some hosts tell it only when it changes,
        // so a block without a position goes on from here.
        bool hostSaidStopped = false;     // its last word was that the transport stopped
        bool hostPpqKnown = false;        // hostPpq holds a position it gave, carried forward
        double hostPpq = 0.0;             // quarter notes at the start of the next block
        double hostBpm = 120.0;           // the tempo it last gave, when hostBpmKnown
        bool hostBpmKnown = false;
        std::int64_t hostNextFrame = 0;   // its frame at the start of the next block, when hostFrameKnown
        bool hostFrameKnown = false;
        // What the carried position adds to the frames at hostFrameOffsetTempo, learned while
        // the frames ran on from hostFrameOffsetFrom: it places a jump later in the same
        // stretch of tempo.
        double hostFrameOffset = 0.0, hostFrameOffsetTempo = 0.0;
        std::int64_t hostFrameOffsetFrom = 0;
        bool hostFrameOffsetKnown = false;
        std::atomic<bool> hostTransportStale { false };

        // For this block, after readHostTransport.
        bool hostStopped = false, hostPosition = false;
        double blockPpq = 0.0, blockBpm = 120.0;

        // The grid step whose boundary passed last, and the one after it once its trig has
        // been played early (an offset before the grid).
        GridStep current;
        bool started = false;
        std::int64_t firedAhead = std::numeric_limits<std::int64_t>::min();
        std::optional<double> earlyDue;    // where the next grid step's early trig plays, if it is early
        GridStep earlyStep;
        int firedAheadStep = -1;
        GridStep firedAheadGrid;       // the grid step whose trig played early, as it was then
        std::int64_t earlyPassed = std::numeric_limits<std::int64_t>::min();   // plays at its grid: its early place passed before a start
        std::int64_t startPass = 0;    // the pass the sequencer started in, for FIRST

        // Trigs that the swing or a positive offset hold back past their grid step's start:
        // a few at most, since a trig is never more than two steps late.
        struct PendingTrig
        {
            GridStep grid;
            double due = 0.0;    // in steps of the grid
        };

        std::array<PendingTrig, 4> pending {};
        int numPending = 0;

        // The hits of the trig that plays.
        PackedChord hitChord = 0;
        juce::uint8 hitVelocity = velocity;
        TrigFields hitFields;
        int hitTrig = 0, hitIndex = 0, hitTranspose = 0, trigSerial = 0;
        std::int64_t hitCount = 0;
        double hitSpanEnd = 0.0, strumFrames = 0.0;   // where a held chord ends, on the clock
        int hitStep = 0, soundingStepIndex = -1;
        int hitPattern = 0, soundingPatternIndex = 0;
        int hitsLeft = 0;
        double nextHitPosition = 0.0, hitSpacing = 1.0, hitGate = 0.0;   // positions in steps of the grid

        bool lastConditionPlayed = false;    // for PRE and NOT PRE
        std::atomic<std::uint64_t> seed { 0 };
    };
}

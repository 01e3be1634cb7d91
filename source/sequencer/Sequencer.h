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
    };

    // The pattern-wide settings for one block, read from the parameters.
    struct SequencerSettings
    {
        bool run = false;
        bool sync = false;
        double bpm = 120.0;
        double gate = 0.65;     // of a step
        int length = numSteps;
    };

    // The step sequencer: the pattern, its clock and the locks of the step that plays. Each
    // block it writes the notes it plays into the block's MIDI buffer, following either its
    // own tempo or the host's transport. The message thread edits the steps while the audio
    // thread plays them (see SequencerStep); everything else belongs to the audio thread.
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

        // Plays one step at `frame`: releases what sounds, loads the step's locks, starts its chord.
        void triggerStep (int step, int frame, double stepLengthFrames, double gate, juce::MidiBuffer& midi) noexcept;

        std::array<SequencerStep, numSteps>& steps() noexcept               { return pattern; }
        const std::array<SequencerStep, numSteps>& steps() const noexcept   { return pattern; }

        int playingStep() const noexcept                                    { return playing.load(); }

        // The locks of the step that plays (a non-finite value: no lock), for the block.
        const std::array<float, numLockSlots>& activeLocks() const noexcept { return locks; }
        bool hasActiveLock() const noexcept                                 { return anyLock; }
        void setActiveLock (int slot, float value) noexcept;
        void clearActiveLocks() noexcept;

        static constexpr juce::uint8 velocity = 114;

    private:
        void readHostTransport (const SequencerSettings&, const HostTransport&) noexcept;
        void forgetHostTransport() noexcept;
        void releaseNotes (juce::MidiBuffer& midi, int frame) noexcept;
        void stop (juce::MidiBuffer& midi) noexcept;

        static constexpr auto noHostStep = std::numeric_limits<std::int64_t>::min();

        std::array<SequencerStep, numSteps> pattern;
        std::atomic<int> playing { -1 };
        std::array<float, numLockSlots> locks {};
        bool anyLock = false;

        double sampleRate = 44100.0;
        double framesUntilNextStep = 0.0, gateFramesRemaining = 0.0;
        int internalStep = -1;
        std::array<int, maxStepNotes> soundingNotes;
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
        std::atomic<bool> hostTransportStale { false };

        // For this block, after readHostTransport.
        bool hostStopped = false, hostPosition = false;
        double blockPpq = 0.0, blockBpm = 120.0;
    };
}

#pragma once

#include "engine/PingPongDelay.h"
#include "engine/RoomReverb.h"
#include "engine/SendChorus.h"

#include <cstring>
#include <vector>

namespace tarnwick
{
    // The send levels and effect settings for one block, in the parameters' own units.
    struct SendSettings
    {
        float reverbSend = 0.18f;
        float reverbSeconds = 4.5f;
        float reverbDamping = 0.5f;
        float delaySend = 0.18f;
        float delayMilliseconds = 280.0f;
        float delayFeedback = 0.38f;
        float chorusSend = 0.12f;
        float chorusRate = 0.65f;
        float chorusDepth = 0.42f;

        bool operator== (const SendSettings&) const = default;
    };

    // The send stage: the dry voice sum feeds a reverb, a ping-pong delay and a chorus at
    // their send levels; their returns are added to it and the sum is soft-clipped.
    // Each effect that is silent, and whose input is silent, does no work; its clocks (LFO,
    // smoothing) still move on, so what follows sounds the same.
    class SendEffects
    {
    public:
        // Allocates; numChannels is the number of channels the delay and chorus lines
        // keep (a block may bring more: the extra ones get no echo and a dry chorus send).
        void prepare (double sampleRate, int maximumBlockSize, int numChannels);

        // Clears every line and tail, the LFO back to its start.
        void reset();

        // Processes the block in place. inputIsSilent promises that every sample is zero
        // (false makes no promise). Returns true when the output is all zeros because
        // nothing had anything to say (the block is then left untouched).
        bool process (float* const* channels, int numChannels, int numSamples,
                      const SendSettings& settings, bool inputIsSilent) noexcept
        {
            // Resting with nothing ramping and nothing changed: only the LFO and the
            // reverb's silence count move on.
            if (inputIsSilent && restingSteadily && std::memcmp (&settings, &lastSettings, sizeof (SendSettings)) == 0)
            {
                chorus.advanceLfo (numSamples);
                reverbSilentSamples += numSamples;
                return true;
            }

            return processBlock (channels, numChannels, numSamples, settings, inputIsSilent);
        }

        // What ran in the last block, for tests and profiling.
        struct Activity
        {
            bool reverb = false, delay = false, chorus = false;
        };

        Activity getLastActivity() const noexcept       { return lastActivity; }

        // The reverb's settings as last given, in the framework reverb's terms.
        struct ReverbParameters
        {
            float roomSize, damping, wetLevel = 1.0f, dryLevel = 0.0f, width = 1.0f;
        };

        ReverbParameters getReverbParameters() const noexcept  { return { roomSize, reverbDamping }; }
        const SendChorus& getChorus() const noexcept    { return chorus; }

        static constexpr float reverbReturn = 0.72f;
        static constexpr float chorusReturn = 0.68f;

    private:
        bool processBlock (float* const* channels, int numChannels, int numSamples,
                           const SendSettings& settings, bool inputIsSilent) noexcept;
        void updateSettings (const SendSettings& settings) noexcept;
        void processChunk (float* const* channels, int numChannels, int start, int numSamples,
                           const SendSettings& settings, bool mayEndTail) noexcept;
        void endDecayedReverbTail (bool inputIsSilent, int numSamples, bool reverbRan) noexcept;

        RoomReverb reverb;
        PingPongDelay delay;
        SendChorus chorus;

        double sampleRate = 44100.0;
        int preparedChannels = 1;

        // Settings worked out once per change.
        float lastReverbSeconds = -1.0f, reverbSeconds = 0.5f, roomSize = 0.35f, reverbDamping = 0.5f;
        float leftDelay = 0.0f, rightDelay = 0.0f, lastDelayMilliseconds = -1.0f;

        // The reverb's tail-end rule.
        long long reverbSilentSamples = 0;
        bool tailLoud = false, tailNonZero = false;

        Activity lastActivity, running;
        SendSettings lastSettings;
        bool settingsKnown = false, restingSteadily = false;
        bool reverbInputNonZero = false;

        static constexpr int maxChunk = 256;
        std::vector<float> reverbReturns, delayReturns, chorusReturns, extraReturn, zeros;
        std::vector<float*> pointers;
    };
}

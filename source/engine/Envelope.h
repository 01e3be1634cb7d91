#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tarnwick
{
    // A linear attack-decay-sustain-release envelope that steps exactly as the framework's
    // ADSR does, except in its release. The framework recomputes every rate whenever its
    // parameters are set, and the voices set them every block, so a running release would
    // continue at sustain / release time: cut dead at the next block with a sustain of 0
    // (a click), longer than its setting when released above the sustain level. Here a
    // release falls from the level at note-off to silence in the release time, and a
    // release time changed on the way applies from the level reached.
    class Envelope
    {
    public:
        using Parameters = juce::ADSR::Parameters;

        Envelope() noexcept  { recalculateRates(); }

        void setSampleRate (double newSampleRate) noexcept  { sampleRate = newSampleRate; }

        void setParameters (const Parameters& newParameters) noexcept
        {
            parameters = newParameters;
            recalculateRates();
        }

        const Parameters& getParameters() const noexcept    { return parameters; }
        bool isActive() const noexcept                      { return state != State::idle; }

        // True while the level holds (sustain or idle): the next samples all equal it.
        bool isHolding() const noexcept                     { return state == State::sustain || state == State::idle; }
        float getHeldLevel() const noexcept                 { return state == State::sustain ? parameters.sustain : 0.0f; }

        void reset() noexcept
        {
            level = 0.0f;
            state = State::idle;
        }

        void noteOn() noexcept
        {
            if (attackRate > 0.0f)
            {
                state = State::attack;
            }
            else if (decayRate > 0.0f)
            {
                level = 1.0f;
                state = State::decay;
            }
            else
            {
                level = parameters.sustain;
                state = State::sustain;
            }
        }

        void noteOff() noexcept
        {
            if (state == State::idle)
                return;

            if (parameters.release > 0.0f)
                startRelease();
            else
                reset();
        }

        float getNextSample() noexcept
        {
            switch (state)
            {
                case State::idle:
                    return 0.0f;

                case State::attack:
                    level += attackRate;

                    if (level >= 1.0f)
                    {
                        level = 1.0f;
                        state = decayRate > 0.0f ? State::decay : State::sustain;
                    }
                    break;

                case State::decay:
                    level -= decayRate;

                    if (level <= parameters.sustain)
                    {
                        level = parameters.sustain;
                        state = State::sustain;
                    }
                    break;

                case State::sustain:
                    level = parameters.sustain;
                    break;

                case State::release:
                    level -= releaseRate;

                    if (level <= 0.0f)
                        reset();
                    break;
            }

            return level;
        }

        // Writes the next numSamples values to out[0], out[stride], ... exactly as as many
        // calls of getNextSample would. Returns the index of the sample at which the envelope
        // came to its end (its value there is 0), or -1 when it is still running.
        int render (float* out, size_t stride, int numSamples) noexcept
        {
            // A loop per stage, each step as getNextSample takes it.
            int i = 0;

            while (i < numSamples)
            {
                switch (state)
                {
                    case State::idle:
                    case State::sustain:
                        // Both hold their level; there is nothing to step.
                        level = state == State::sustain ? parameters.sustain : 0.0f;

                        for (; i < numSamples; ++i)
                            out[(size_t) i * stride] = level;

                        return -1;

                    case State::attack:
                        for (; i < numSamples && state == State::attack; ++i)
                        {
                            level += attackRate;

                            if (level >= 1.0f)
                            {
                                level = 1.0f;
                                state = decayRate > 0.0f ? State::decay : State::sustain;
                            }

                            out[(size_t) i * stride] = level;
                        }
                        break;

                    case State::decay:
                        for (; i < numSamples && state == State::decay; ++i)
                        {
                            level -= decayRate;

                            if (level <= parameters.sustain)
                            {
                                level = parameters.sustain;
                                state = State::sustain;
                            }

                            out[(size_t) i * stride] = level;
                        }
                        break;

                    case State::release:
                        for (; i < numSamples; ++i)
                        {
                            level -= releaseRate;

                            if (level <= 0.0f)
                            {
                                reset();

                                for (int j = i; j < numSamples; ++j)
                                    out[(size_t) j * stride] = 0.0f;

                                return i;
                            }

                            out[(size_t) i * stride] = level;
                        }
                        break;
                }
            }

            return -1;
        }

    private:
        enum class State { idle, attack, decay, sustain, release };

        static float rate (float distance, float seconds, double sampleRate) noexcept
        {
            return seconds > 0.0f ? (float) (distance / (seconds * sampleRate)) : -1.0f;
        }

        void startRelease() noexcept
        {
            releaseSeconds = parameters.release;
            releaseRate = (float) (level / (releaseSeconds * sampleRate));
            state = State::release;
        }

        void recalculateRates() noexcept
        {
            attackRate = rate (1.0f, parameters.attack, sampleRate);
            decayRate = rate (1.0f - parameters.sustain, parameters.decay, sampleRate);

            if (state == State::attack && attackRate <= 0.0f)
                state = decayRate > 0.0f ? State::decay : State::sustain;
            else if (state == State::decay && (decayRate <= 0.0f || level <= parameters.sustain))
                state = State::sustain;
            else if (state == State::release && parameters.release != releaseSeconds)
                noteOff();
        }

        Parameters parameters;
        double sampleRate = 44100.0;
        float level = 0.0f, attackRate = 0.0f, decayRate = 0.0f, releaseRate = 0.0f;
        float releaseSeconds = 0.0f;
        State state = State::idle;
    };
}

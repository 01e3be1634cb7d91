/*
 * Turns modulation slots into offsets for a voice's parameters. setSettings brings the settings
 * into range and reduces the slots to a short list, which offsetsFor sums. advanceRunning moves
 * the clock and the free LFOs that the voices share, while evaluate moves one voice's age and its
 * own LFOs and then returns that voice's offsets. Offsets that change an LFO's rate act on the
 * following call, so an LFO can modulate a rate, even its own, without a circular calculation.
 * startVoice has to run for a new note, since evaluate builds on what the voice has stored.
 */
#include "engine/Modulation.h"
#include "engine/Dice.h"

#include <algorithm>
#include <cmath>

namespace tarnwick
{
    namespace
    {
        constexpr double minimumRateHz = 0.001, maximumRateHz = 200.0;
        constexpr std::uint64_t lfoDiceSeed = 0x4c464f, randomSourceSeed = 0x52414e44;

        // The cycles an LFO has run, kept small enough that a double resolves its phase finely;
        // the dice count the cycles on from where they wrapped.
        double wrapCycles (double cycles) noexcept
        {
            // Taking off a whole number of cycles leaves the phase where it was: 1000000.25
            // becomes 0.25.
            return cycles >= 1.0e6 ? cycles - 1.0e6 : cycles;
        }

        // Where a destination's offset goes, and its units for an amount of 1.
        float ModulationOffsets::* offsetOf (int destination) noexcept
        {
            switch (destination)
            {
                case ModDestination::pitch:           return &ModulationOffsets::pitch;
                case ModDestination::osc1Pitch:       return &ModulationOffsets::osc1Pitch;
                case ModDestination::osc2Pitch:       return &ModulationOffsets::osc2Pitch;
                case ModDestination::oscMix:          return &ModulationOffsets::oscMix;
                case ModDestination::sub:             return &ModulationOffsets::sub;
                case ModDestination::cutoff:          return &ModulationOffsets::cutoff;
                case ModDestination::resonance:       return &ModulationOffsets::resonance;
                case ModDestination::drive:           return &ModulationOffsets::drive;
                case ModDestination::amp:             return &ModulationOffsets::amp;
                case ModDestination::filterEnvAmount: return &ModulationOffsets::filterEnvAmount;
                case ModDestination::lfo1Rate:        return &ModulationOffsets::lfo1Rate;
                // A destination of none would land here too, so setSettings leaves such slots out
                // before asking.
                default:                              return &ModulationOffsets::lfo2Rate;
            }
        }

        float unitsOf (int destination) noexcept
        {
            switch (destination)
            {
                case ModDestination::pitch:
                case ModDestination::osc1Pitch:
                case ModDestination::osc2Pitch:       return 12.0f;   // semitones
                case ModDestination::cutoff:
                case ModDestination::filterEnvAmount: return 72.0f;   // semitones
                case ModDestination::drive:           return 24.0f;   // decibels
                case ModDestination::lfo1Rate:
                case ModDestination::lfo2Rate:        return 4.0f;    // octaves
                default:                              return 1.0f;
            }
        }

        int choice (int value, int count) noexcept
        {
            // An index out of range becomes 0, not the nearest end, so a table lookup with the
            // result stays in range.
            return value >= 0 && value < count ? value : 0;
        }

        float within (float value, float low, float high, float otherwise) noexcept
        {
            // std::clamp would let a NaN through, so values that are not finite take the fallback.
            return std::isfinite (value) ? std::clamp (value, low, high) : otherwise;
        }

        // sin (2π p) for p in [0, 1), within 4e-6: folded to a quarter wave, then its Taylor series.
        float sineOfCycle (double p) noexcept
        {
            // Folds p to -0.25..0.25, where the short series is accurate: 0.4 becomes 0.1 and 0.75
            // becomes -0.25, both with the same sine as before.
            const auto x = (float) (p < 0.25 ? p : p < 0.75 ? 0.5 - p : p - 1.0);
            const auto z = 6.2831853f * x, z2 = z * z;
            return z * (1.0f + z2 * (-1.0f / 6.0f + z2 * (1.0f / 120.0f + z2 * (-1.0f / 5040.0f + z2 * (1.0f / 362880.0f)))));
        }
    }

    float lfoShapeValue (int shape, double position, std::uint64_t seed) noexcept
    {
        // Never negative: the phase and the cycles run are not.
        const auto count = (std::int64_t) position;
        // The whole part of the position picks the random value, the fraction the place within the
        // cycle.
        const auto p = position - (double) count;

        switch (shape)
        {
            // Starts at 0 like the sine and peaks at a quarter: 0.1 gives 0.4, 0.5 gives 0 and
            // 0.75 gives -1.
            case LfoShape::triangle:  return (float) (p < 0.25 ? 4.0 * p : p < 0.75 ? 2.0 - 4.0 * p : 4.0 * p - 4.0);
            case LfoShape::sawUp:     return (float) (2.0 * p - 1.0);
            case LfoShape::sawDown:   return (float) (1.0 - 2.0 * p);
            case LfoShape::square:    return p < 0.5 ? 1.0f : -1.0f;
            case LfoShape::sampleAndHold:
                return bipolarDice (diceWord (seed, count, 0));
            case LfoShape::smoothRandom:
            {
                const auto from = bipolarDice (diceWord (seed, count, 0));
                // The value this cycle heads for is the one the next cycle starts from, so the
                // curve has no jump at the join. The easing below is flat at both ends, so it has
                // no corner there either.
                const auto to = bipolarDice (diceWord (seed, count + 1, 0));
                const auto s = (float) (p * p * (3.0 - 2.0 * p));
                return from + (to - from) * s;
            }
            default:                  return sineOfCycle (p);
        }
    }

    void ModulationMatrix::prepare (double newSampleRate) noexcept
    {
        // The rate is a divisor in advanceRunning and evaluate, so zero, negative and NaN rates
        // are replaced.
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
        reset();
    }

    void ModulationMatrix::reset() noexcept
    {
        // Phases, clock and inputs start over; the settings and the tempo stay.
        freeTravelled = {};
        freeRateOctaves = {};
        clockQuarters = 0.0;
        songPositionKnown = false;
        inputs = {};
    }

    void ModulationMatrix::setSettings (const ModulationSettings& newSettings) noexcept
    {
        // The stored settings are the ones already brought into range. Settings with a value that
        // had to be altered therefore differ from them and go through the whole pass again, with
        // the same result.
        if (newSettings == settings)
            return;

        settings = newSettings;

        for (auto& lfo : settings.lfos)
        {
            lfo.shape = choice (lfo.shape, LfoShape::count);
            lfo.mode = choice (lfo.mode, LfoMode::count);
            lfo.sync = choice (lfo.sync, (int) lfoSyncDivisions.size());
            lfo.rateHz = within (lfo.rateHz, 0.01f, 50.0f, 5.0f);
            lfo.phaseDegrees = within (lfo.phaseDegrees, 0.0f, 360.0f, 0.0f);
            lfo.delayMs = within (lfo.delayMs, 0.0f, 5000.0f, 0.0f);
            lfo.fadeMs = within (lfo.fadeMs, 0.0f, 5000.0f, 0.0f);
        }

        // The masks and the list are rebuilt from nothing, so no slot of the earlier settings
        // lingers.
        destinations = 0;
        sourcesUsed = 0;
        numActiveSlots = 0;

        for (auto& slot : settings.slots)
        {
            slot.source = choice (slot.source, ModSource::count);
            slot.via = choice (slot.via, ModSource::count);
            slot.destination = choice (slot.destination, ModDestination::count);
            slot.amount = within (slot.amount, -1.0f, 1.0f, 0.0f);

            // A slot that could add nothing is left out here, so offsetsFor does not have to test
            // for it on each call.
            if (slot.source != ModSource::none && slot.destination != ModDestination::none && slot.amount != 0.0f)
            {
                destinations |= 1u << slot.destination;
                // A via of none sets its bit as well, which does no harm in offsetsFor, where only
                // the LFO bits are tested.
                sourcesUsed |= (1u << slot.source) | (1u << slot.via);
                // The units are multiplied in once, here: an amount of 0.5 on pitch is stored as 6
                // semitones, and -0.25 on cutoff as -18.
                activeSlots[(size_t) numActiveSlots++] = { slot.source, slot.via, offsetOf (slot.destination),
                                                            slot.amount * unitsOf (slot.destination) };
            }
        }

        active = destinations != 0;
    }

    void ModulationMatrix::setClock (double newBpm, const double* songQuarters) noexcept
    {
        bpm = std::isfinite (newBpm) && newBpm > 0.0 ? newBpm : 120.0;
        // Without a usable position, clockQuarters is left alone and runs on from where
        // advanceRunning took it.
        songPositionKnown = songQuarters != nullptr && std::isfinite (*songQuarters);

        if (songPositionKnown)
            clockQuarters = *songQuarters;
    }

    void ModulationMatrix::startVoice (VoiceModulation& voice, std::uint64_t noteOrder) const noexcept
    {
        // Wipes what an earlier note left behind: its age, its LFO travel and the offsets that
        // would steer the first LFO rates.
        voice = {};
        voice.noteOrder = noteOrder;
        // Drawn once from the note's order, so the random source holds still for the whole note.
        voice.random = bipolarDice (diceWord (randomSourceSeed, (std::int64_t) noteOrder, 0));
    }

    double ModulationMatrix::lfoRate (int lfo, float octaves) const noexcept
    {
        const auto& s = settings.lfos[(size_t) lfo];
        const auto quarters = lfoSyncDivisions[(size_t) s.sync].quarters;
        // One cycle lasts that many quarter notes: at 120 bpm, 1 quarter gives 2 Hz and half a
        // quarter gives 4 Hz.
        const auto base = quarters > 0.0 ? bpm / (60.0 * quarters) : (double) s.rateHz;
        // One octave up turns 5 Hz into 10 Hz; four octaves above 50 Hz would be 800 Hz and stop
        // at 200. With no modulation the base rate is returned without a clamp.
        return octaves == 0.0f ? base : std::clamp (base * std::exp2 ((double) octaves), minimumRateHz, maximumRateHz);
    }

    void ModulationMatrix::advanceRunning (int numSamples) noexcept
    {
        const auto seconds = numSamples / sampleRate;
        clockQuarters += bpm / 60.0 * seconds;

        for (int lfo = 0; lfo < numLfos; ++lfo)
        {
            // Unsynced, the free phase runs at its rate; synced, it is where the clock is.
            const auto& s = settings.lfos[(size_t) lfo];
            const auto quarters = lfoSyncDivisions[(size_t) s.sync].quarters;
            auto& travelled = freeTravelled[(size_t) lfo];

            // The synced phase is taken from the clock instead of being added up, so the same song
            // position gives the same phase, and rate modulation has no effect on it. The unsynced
            // phase uses the octaves left by the previous call.
            if (quarters > 0.0)
                travelled = clockQuarters / quarters;
            else
                travelled = wrapCycles (travelled + lfoRate (lfo, freeRateOctaves[(size_t) lfo]) * seconds);
        }

        // A free LFO's rate follows only what is the same for every voice.
        if (modulates (ModDestination::lfo1Rate) || modulates (ModDestination::lfo2Rate))
        {
            const auto offsets = offsetsFor (nullptr, {});
            freeRateOctaves = { offsets.lfo1Rate, offsets.lfo2Rate };
        }
    }

    float ModulationMatrix::lfoValue (int lfo, const VoiceModulation* voice) const noexcept
    {
        const auto& s = settings.lfos[(size_t) lfo];
        // 90 degrees start a sine at its peak. 360 degrees give the same phase as 0 but one cycle
        // further on, so the random shapes draw other values.
        const auto start = s.phaseDegrees / 360.0;
        const auto random = s.shape == LfoShape::sampleAndHold || s.shape == LfoShape::smoothRandom;
        // The seed comes from the note and the LFO's index, so notes and LFOs get separate random
        // sequences. Free LFOs pass 0 for the note and share one sequence among the voices.
        const auto seedFor = [lfo, random] (std::uint64_t note) { return random ? diceWord (lfoDiceSeed, (std::int64_t) note, lfo) : 0; };

        if (s.mode == LfoMode::free)
        {
            const auto value = lfoShapeValue (s.shape, freeTravelled[(size_t) lfo] + start, seedFor (0));

            if (voice == nullptr)
                return value;

            // The wave is shared, but delay and fade follow this voice's own age.
            return value * (float) depth (s, voice->ageSeconds);
        }

        // LFOs in the other modes run inside a voice, so without one they add nothing.
        if (voice == nullptr)
            return 0.0f;

        // The limit just below 1 keeps a finished one-shot in its first cycle: a rising saw at
        // phase 0 stays near 1, where a full 1.0 would wrap it to -1.
        auto travelled = voice->travelled[(size_t) lfo];

        // One shot: a single cycle, then the value it ended on.
        if (s.mode == LfoMode::oneShot)
            travelled = std::min (travelled, 1.0 - 1.0e-9);

        return lfoShapeValue (s.shape, travelled + start, seedFor (voice->noteOrder)) * (float) depth (s, voice->ageSeconds);
    }

    double ModulationMatrix::depth (const LfoSettings& s, double ageSeconds) noexcept
    {
        // Nothing through the delay, then the depth fades in.
        if (s.delayMs == 0.0f && s.fadeMs == 0.0f)
            return 1.0;

        // With a delay of 200 ms and a fade of 400 ms, an age of 0.3 s is 0.1 s into the fade and
        // gives a depth of 0.25.
        const auto sinceDelay = ageSeconds - s.delayMs * 0.001;

        if (sinceDelay < 0.0)
            return 0.0;

        const auto fade = s.fadeMs * 0.001;
        return fade > 0.0 ? std::min (1.0, sinceDelay / fade) : 1.0;
    }

    float ModulationMatrix::sourceValue (int source, const VoiceModulation* voice, const VoiceSources& sources) const noexcept
    {
        // Gives 0 without a voice or with a channel outside 1..16, so the callers test for more
        // than 0 before using it as an index.
        const auto ownChannel = [] (const VoiceModulation* v, const VoiceSources& s)
        {
            return v != nullptr && s.channel > 0 && s.channel <= 16 ? (size_t) s.channel : (size_t) 0;
        };

        // Sources that belong to a note read as 0 when there is no voice, as in the call from
        // advanceRunning.
        const auto ofVoice = [voice] (float value) { return voice != nullptr ? value : 0.0f; };

        switch (source)
        {
            case ModSource::lfo1:           return lfoValue (0, voice);
            case ModSource::lfo2:           return lfoValue (1, voice);
            case ModSource::filterEnvelope: return ofVoice (sources.filterEnvelope);
            case ModSource::ampEnvelope:    return ofVoice (sources.ampEnvelope);
            case ModSource::velocity:       return ofVoice (sources.velocity);
            // Note 60 is the centre: 90 gives 0.5, 0 gives -1, and notes from 120 up stop at 1.
            case ModSource::note:           return ofVoice (std::clamp ((float) (sources.note - 60) / 60.0f, -1.0f, 1.0f));
            case ModSource::modWheel:       return inputs.modWheel;
            case ModSource::aftertouch:
            {
                // The most specific pressure wins: the voice's own, then its channel's, then its
                // key's, then the whole instrument's. A negative value for the voice or the key
                // means there is none, and the search goes on.
                if (voice != nullptr && sources.pressure >= 0.0f)
                    return sources.pressure;

                if (const auto channel = ownChannel (voice, sources); channel > 0)
                    return inputs.channelPressure[channel];

                // Clamped because the note indexes a fixed table.
                const auto note = (size_t) std::clamp (sources.note, 0, 127);
                return voice != nullptr && inputs.notePressure[note] >= 0.0f ? inputs.notePressure[note] : inputs.pressure;
            }
            case ModSource::pitchBend:
            {
                // A note of its own channel bends with the whole instrument and by itself.
                if (const auto channel = ownChannel (voice, sources); channel > 0)
                    return std::clamp (inputs.bend + inputs.channelBend[channel], -1.0f, 1.0f);

                return inputs.bend;
            }
            case ModSource::random:         return voice != nullptr ? voice->random : 0.0f;
            case ModSource::slide:
            {
                if (voice != nullptr && sources.slide >= 0.0f)
                    return sources.slide;

                if (const auto channel = ownChannel (voice, sources); channel > 0)
                    return inputs.channelSlide[channel];

                return inputs.slide;
            }
            // A source with no case of its own is a constant 1, so its slot adds the full scaled
            // amount.
            default:                        return 1.0f;
        }
    }

    ModulationOffsets ModulationMatrix::offsetsFor (const VoiceModulation* voice, const VoiceSources& sources) const noexcept
    {
        ModulationOffsets o;

        // Each LFO is worked out once, however many slots read it.
        std::array<float, numLfos> lfos {};

        // An LFO that no active slot reads is skipped; its 0 is not used.
        for (int lfo = 0; lfo < numLfos; ++lfo)
            if ((sourcesUsed & (1u << (ModSource::lfo1 + lfo))) != 0)
                lfos[(size_t) lfo] = lfoValue (lfo, voice);

        const auto value = [&] (int source)
        {
            return source == ModSource::lfo1 || source == ModSource::lfo2 ? lfos[(size_t) (source - ModSource::lfo1)]
                                                                           : sourceValue (source, voice, sources);
        };

        for (int i = 0; i < numActiveSlots; ++i)
        {
            const auto& slot = activeSlots[(size_t) i];
            // The via source scales the main one: 6 semitones with an LFO at 0.5 and a mod wheel
            // at 0.5 give 1.5 semitones.
            auto v = slot.scaledAmount * value (slot.source);

            if (slot.via != ModSource::none)
                v *= value (slot.via);

            // Slots with the same destination add up, and the sum is not limited here.
            o.*slot.offset += v;
        }

        return o;
    }

    ModulationOffsets ModulationMatrix::evaluate (VoiceModulation& voice, const VoiceSources& sources, int numSamples) const noexcept
    {
        const auto seconds = numSamples / sampleRate;
        voice.ageSeconds += seconds;

        for (int lfo = 0; lfo < numLfos; ++lfo)
        {
            // Free LFOs are moved by advanceRunning; moving them here would advance them once per
            // voice.
            if (settings.lfos[(size_t) lfo].mode == LfoMode::free)
                continue;

            auto& travelled = voice.travelled[(size_t) lfo];
            // Uses the offsets of the voice's previous call, since the new ones depend on the
            // phases being moved here.
            travelled = wrapCycles (travelled + lfoRate (lfo, voice.offsets.lfoRate (lfo)) * seconds);

            // Stopping at 1 keeps a long note from reaching the wrap, which would bring the travel
            // back to the start and play the shot again.
            if (settings.lfos[(size_t) lfo].mode == LfoMode::oneShot)
                travelled = std::min (travelled, 1.0);
        }

        // Worked out after age and phases have moved, and stored because the next call takes its
        // LFO rates from them.
        voice.offsets = offsetsFor (&voice, sources);
        return voice.offsets;
    }
}

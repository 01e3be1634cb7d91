#include "engine/Modulation.h"
#include "engine/Dice.h"

#include <algorithm>
#include <cmath>

namespace tarnwick
{
    namespace
    {
        constexpr double twoPi = 6.283185307179586;
        constexpr double minimumRateHz = 0.001, maximumRateHz = 200.0;
        constexpr std::uint64_t lfoDiceSeed = 0x4c464f, randomSourceSeed = 0x52414e44;

        int choice (int value, int count) noexcept
        {
            return value >= 0 && value < count ? value : 0;
        }

        float within (float value, float low, float high, float otherwise) noexcept
        {
            return std::isfinite (value) ? std::clamp (value, low, high) : otherwise;
        }

        // One value of a shape, -1 … +1, at `position` cycles (its whole part counts the cycles).
        float shapeValue (int shape, double position, std::uint64_t seed) noexcept
        {
            const auto cycle = std::floor (position);
            const auto p = position - cycle;
            const auto count = (std::int64_t) cycle;

            switch (shape)
            {
                case LfoShape::triangle:  return (float) (p < 0.25 ? 4.0 * p : p < 0.75 ? 2.0 - 4.0 * p : 4.0 * p - 4.0);
                case LfoShape::sawUp:     return (float) (2.0 * p - 1.0);
                case LfoShape::sawDown:   return (float) (1.0 - 2.0 * p);
                case LfoShape::square:    return p < 0.5 ? 1.0f : -1.0f;
                case LfoShape::sampleAndHold:
                    return bipolarDice (diceWord (seed, count, 0));
                case LfoShape::smoothRandom:
                {
                    const auto from = bipolarDice (diceWord (seed, count, 0));
                    const auto to = bipolarDice (diceWord (seed, count + 1, 0));
                    const auto s = (float) (p * p * (3.0 - 2.0 * p));
                    return from + (to - from) * s;
                }
                default:                  return (float) std::sin (twoPi * p);
            }
        }
    }

    void ModulationMatrix::prepare (double newSampleRate) noexcept
    {
        sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
        reset();
    }

    void ModulationMatrix::reset() noexcept
    {
        freeTravelled = {};
        freeRateOctaves = {};
        clockQuarters = 0.0;
        songPositionKnown = false;
        inputs = {};
    }

    void ModulationMatrix::setSettings (const ModulationSettings& newSettings) noexcept
    {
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

        destinations = 0;

        for (auto& slot : settings.slots)
        {
            slot.source = choice (slot.source, ModSource::count);
            slot.via = choice (slot.via, ModSource::count);
            slot.destination = choice (slot.destination, ModDestination::count);
            slot.amount = within (slot.amount, -1.0f, 1.0f, 0.0f);

            if (slot.source != ModSource::none && slot.destination != ModDestination::none && slot.amount != 0.0f)
                destinations |= 1u << slot.destination;
        }

        active = destinations != 0;
    }

    void ModulationMatrix::setClock (double newBpm, const double* songQuarters) noexcept
    {
        bpm = std::isfinite (newBpm) && newBpm > 0.0 ? newBpm : 120.0;
        songPositionKnown = songQuarters != nullptr && std::isfinite (*songQuarters);

        if (songPositionKnown)
            clockQuarters = *songQuarters;
    }

    void ModulationMatrix::startVoice (VoiceModulation& voice, std::uint64_t noteOrder) const noexcept
    {
        voice = {};
        voice.noteOrder = noteOrder;
        voice.random = bipolarDice (diceWord (randomSourceSeed, (std::int64_t) noteOrder, 0));
    }

    double ModulationMatrix::lfoRate (int lfo, float octaves) const noexcept
    {
        const auto& s = settings.lfos[(size_t) lfo];
        const auto quarters = lfoSyncDivisions[(size_t) s.sync].quarters;
        const auto base = quarters > 0.0 ? bpm / (60.0 * quarters) : (double) s.rateHz;
        return std::clamp (base * std::exp2 ((double) octaves), minimumRateHz, maximumRateHz);
    }

    void ModulationMatrix::advance (int numSamples) noexcept
    {
        const auto seconds = numSamples / sampleRate;
        clockQuarters += bpm / 60.0 * seconds;

        if (! active)
            return;

        for (int lfo = 0; lfo < numLfos; ++lfo)
        {
            // Unsynced, the free phase runs at its rate; synced, it is where the clock is.
            const auto& s = settings.lfos[(size_t) lfo];
            const auto quarters = lfoSyncDivisions[(size_t) s.sync].quarters;
            auto& travelled = freeTravelled[(size_t) lfo];

            if (quarters > 0.0)
                travelled = clockQuarters / quarters;
            else
                travelled = std::fmod (travelled + lfoRate (lfo, freeRateOctaves[(size_t) lfo]) * seconds, 1.0e6);
        }

        // A free LFO's rate follows only what is the same for every voice.
        if (modulates (ModDestination::lfo1Rate) || modulates (ModDestination::lfo2Rate))
            freeRateOctaves = offsetsFor (nullptr, {}).lfoRate;
    }

    float ModulationMatrix::lfoValue (int lfo, const VoiceModulation* voice) const noexcept
    {
        const auto& s = settings.lfos[(size_t) lfo];
        const auto start = s.phaseDegrees / 360.0;
        const auto seedFor = [lfo] (std::uint64_t note) { return diceWord (lfoDiceSeed, (std::int64_t) note, lfo); };

        if (s.mode == LfoMode::free)
        {
            const auto value = shapeValue (s.shape, freeTravelled[(size_t) lfo] + start, seedFor (0));

            if (voice == nullptr)
                return value;

            return value * (float) depth (s, voice->ageSeconds);
        }

        if (voice == nullptr)
            return 0.0f;

        auto travelled = voice->travelled[(size_t) lfo];

        // One shot: a single cycle, then the value it ended on.
        if (s.mode == LfoMode::oneShot)
            travelled = std::min (travelled, 1.0 - 1.0e-9);

        return shapeValue (s.shape, travelled + start, seedFor (voice->noteOrder)) * (float) depth (s, voice->ageSeconds);
    }

    double ModulationMatrix::depth (const LfoSettings& s, double ageSeconds) noexcept
    {
        // Nothing through the delay, then the depth fades in.
        const auto sinceDelay = ageSeconds - s.delayMs * 0.001;

        if (sinceDelay < 0.0)
            return 0.0;

        const auto fade = s.fadeMs * 0.001;
        return fade > 0.0 ? std::min (1.0, sinceDelay / fade) : 1.0;
    }

    float ModulationMatrix::sourceValue (int source, const VoiceModulation* voice, const VoiceSources& sources) const noexcept
    {
        const auto ofVoice = [voice] (float value) { return voice != nullptr ? value : 0.0f; };

        switch (source)
        {
            case ModSource::lfo1:           return lfoValue (0, voice);
            case ModSource::lfo2:           return lfoValue (1, voice);
            case ModSource::filterEnvelope: return ofVoice (sources.filterEnvelope);
            case ModSource::ampEnvelope:    return ofVoice (sources.ampEnvelope);
            case ModSource::velocity:       return ofVoice (sources.velocity);
            case ModSource::note:           return ofVoice (std::clamp ((float) (sources.note - 60) / 60.0f, -1.0f, 1.0f));
            case ModSource::modWheel:       return inputs.modWheel;
            case ModSource::aftertouch:
            {
                const auto note = (size_t) std::clamp (sources.note, 0, 127);
                return voice != nullptr && inputs.notePressure[note] >= 0.0f ? inputs.notePressure[note] : inputs.pressure;
            }
            case ModSource::pitchBend:      return inputs.bend;
            case ModSource::random:         return voice != nullptr ? voice->random : 0.0f;
            case ModSource::slide:          return inputs.slide;
            default:                        return 1.0f;
        }
    }

    ModulationOffsets ModulationMatrix::offsetsFor (const VoiceModulation* voice, const VoiceSources& sources) const noexcept
    {
        ModulationOffsets o;

        for (const auto& slot : settings.slots)
        {
            if (slot.source == ModSource::none || slot.destination == ModDestination::none || slot.amount == 0.0f)
                continue;

            auto v = slot.amount * sourceValue (slot.source, voice, sources);

            if (slot.via != ModSource::none)
                v *= sourceValue (slot.via, voice, sources);

            switch (slot.destination)
            {
                case ModDestination::pitch:           o.pitch += 12.0f * v; break;
                case ModDestination::osc1Pitch:       o.osc1Pitch += 12.0f * v; break;
                case ModDestination::osc2Pitch:       o.osc2Pitch += 12.0f * v; break;
                case ModDestination::oscMix:          o.oscMix += v; break;
                case ModDestination::sub:             o.sub += v; break;
                case ModDestination::cutoff:          o.cutoff += 72.0f * v; break;
                case ModDestination::resonance:       o.resonance += v; break;
                case ModDestination::drive:           o.drive += 24.0f * v; break;
                case ModDestination::amp:             o.amp += v; break;
                case ModDestination::filterEnvAmount: o.filterEnvAmount += 72.0f * v; break;
                case ModDestination::lfo1Rate:        o.lfoRate[0] += 4.0f * v; break;
                case ModDestination::lfo2Rate:        o.lfoRate[1] += 4.0f * v; break;
                default: break;
            }
        }

        return o;
    }

    ModulationOffsets ModulationMatrix::evaluate (VoiceModulation& voice, const VoiceSources& sources, int numSamples) const noexcept
    {
        const auto seconds = numSamples / sampleRate;
        voice.ageSeconds += seconds;

        for (int lfo = 0; lfo < numLfos; ++lfo)
        {
            if (settings.lfos[(size_t) lfo].mode == LfoMode::free)
                continue;

            auto& travelled = voice.travelled[(size_t) lfo];
            travelled = std::fmod (travelled + lfoRate (lfo, voice.offsets.lfoRate[(size_t) lfo]) * seconds, 1.0e6);

            if (settings.lfos[(size_t) lfo].mode == LfoMode::oneShot)
                travelled = std::min (travelled, 1.0);
        }

        voice.offsets = offsetsFor (&voice, sources);
        return voice.offsets;
    }
}

#pragma once

#include <array>
#include <cstdint>

namespace tarnwick
{
    inline constexpr int numLfos = 2;
    inline constexpr int numModulationSlots = 8;

    // The choices of the LFO and matrix parameters, in the order the parameters list them.
    namespace LfoShape
    {
        enum : int { sine, triangle, sawUp, sawDown, square, sampleAndHold, smoothRandom, count };
    }

    namespace LfoMode
    {
        enum : int { free, retrigger, oneShot, count };
    }

    namespace ModSource
    {
        enum : int { none, lfo1, lfo2, filterEnvelope, ampEnvelope, velocity, note, modWheel, aftertouch, pitchBend, random, slide, count };
    }

    namespace ModDestination
    {
        enum : int { none, pitch, osc1Pitch, osc2Pitch, oscMix, sub, cutoff, resonance, drive, amp, filterEnvAmount, lfo1Rate, lfo2Rate, count };
    }

    inline constexpr std::array<const char*, LfoShape::count> lfoShapeNames {
        "Sine", "Triangle", "Saw Up", "Saw Down", "Square", "Sample & Hold", "Smooth Random"
    };

    inline constexpr std::array<const char*, LfoMode::count> lfoModeNames { "Free", "Retrigger", "One Shot" };

    inline constexpr std::array<const char*, ModSource::count> modulationSourceNames {
        "None", "LFO 1", "LFO 2", "Filter Envelope", "Amp Envelope", "Velocity", "Note", "Mod Wheel",
        "Aftertouch", "Pitch Bend", "Random", "Slide"
    };

    inline constexpr std::array<const char*, ModDestination::count> modulationDestinationNames {
        "None", "Pitch", "Osc 1 Pitch", "Osc 2 Pitch", "Osc Mix", "Sub", "Cutoff", "Resonance", "Drive", "Amp",
        "Filter Env Amount", "LFO 1 Rate", "LFO 2 Rate"
    };

    // A synced LFO's cycle, in quarter notes; a bar is four of them.
    struct LfoDivision
    {
        const char* name;
        double quarters;   // 0: "Free", the rate in hertz
    };

    inline constexpr std::array<LfoDivision, 23> lfoSyncDivisions { {
        { "Free", 0.0 },
        { "1/32T", 1.0 / 12.0 }, { "1/32", 0.125 }, { "1/32D", 0.1875 },
        { "1/16T", 1.0 / 6.0 },  { "1/16", 0.25 },  { "1/16D", 0.375 },
        { "1/8T", 1.0 / 3.0 },   { "1/8", 0.5 },    { "1/8D", 0.75 },
        { "1/4T", 2.0 / 3.0 },   { "1/4", 1.0 },    { "1/4D", 1.5 },
        { "1/2T", 4.0 / 3.0 },   { "1/2", 2.0 },    { "1/2D", 3.0 },
        { "1 Bar T", 8.0 / 3.0 }, { "1 Bar", 4.0 }, { "1 Bar D", 6.0 },
        { "2 Bars", 8.0 }, { "4 Bars", 16.0 }, { "8 Bars", 32.0 }, { "16 Bars", 64.0 }
    } };

    // One value of an LFO shape, -1 … +1, at `position` cycles (not negative; its whole part
    // counts the cycles, which the random shapes' dice roll with `seed`).
    float lfoShapeValue (int shape, double position, std::uint64_t seed) noexcept;

    struct LfoSettings
    {
        int shape = LfoShape::sine;
        float rateHz = 5.0f;
        int sync = 0;            // index into lfoSyncDivisions
        int mode = LfoMode::free;
        float phaseDegrees = 0.0f, delayMs = 0.0f, fadeMs = 0.0f;

        bool operator== (const LfoSettings&) const = default;
    };

    struct ModulationSlot
    {
        int source = ModSource::none, destination = ModDestination::none, via = ModSource::none;
        float amount = 0.0f;

        bool operator== (const ModulationSlot&) const = default;
    };

    // The LFOs and the matrix for one block, as plain values.
    struct ModulationSettings
    {
        std::array<LfoSettings, numLfos> lfos {};
        std::array<ModulationSlot, numModulationSlots> slots {};

        bool operator== (const ModulationSettings&) const = default;
    };

    // The player's controllers: the mod wheel, channel pressure and controller 74 (0 … 1),
    // the bend wheel (-1 … +1), and each note's own pressure (negative: none came). A note
    // played on an expressive controller's own channel (1 … 16) has that channel's bend,
    // pressure and controller 74 to itself; index 0 is no such channel.
    struct PerformanceInputs
    {
        float modWheel = 0.0f, pressure = 0.0f, bend = 0.0f, slide = 0.0f;
        std::array<float, 128> notePressure;
        std::array<float, 17> channelBend {}, channelPressure {}, channelSlide {};

        PerformanceInputs()     { notePressure.fill (-1.0f); }
    };

    // What the matrix adds to a voice's effective values: semitones for the pitches, the
    // cutoff and the envelope amount, decibels for the drive, octaves for the LFO rates, the
    // parameter's own units for the rest. The amp's level is scaled by max (0, 1 + amp).
    struct ModulationOffsets
    {
        float pitch = 0.0f, osc1Pitch = 0.0f, osc2Pitch = 0.0f, oscMix = 0.0f, sub = 0.0f, cutoff = 0.0f,
              resonance = 0.0f, drive = 0.0f, amp = 0.0f, filterEnvAmount = 0.0f, lfo1Rate = 0.0f, lfo2Rate = 0.0f;

        float lfoRate (int lfo) const noexcept      { return lfo == 0 ? lfo1Rate : lfo2Rate; }
    };

    // One voice's LFOs and its offsets at the end of the last run.
    struct VoiceModulation
    {
        std::array<double, numLfos> travelled {};  // cycles since the note started
        double ageSeconds = 0.0;
        std::uint64_t noteOrder = 0;              // which note of the bank's life this is: the dice's count
        float random = 0.0f;
        ModulationOffsets offsets;
        bool fresh = true;                        // no run since the note started
    };

    // What a voice tells the matrix at the end of a run.
    struct VoiceSources
    {
        float filterEnvelope = 0.0f, ampEnvelope = 0.0f, velocity = 0.0f;
        int note = 60;
        int channel = 0;   // the note's own expression channel, 0: none
        float pressure = -1.0f, slide = -1.0f;   // the note's own, as a host's note expressions set them; negative: none
    };

    // The LFOs and the eight-slot matrix. Runs on the audio thread; neither locks nor allocates.
    class ModulationMatrix
    {
    public:
        void prepare (double sampleRate) noexcept;
        void reset() noexcept;

        // The settings for the coming block; values outside the lists or not finite are taken
        // as "None", 0 or the nearest end of their range.
        void setSettings (const ModulationSettings& settings) noexcept;

        // The tempo synced LFOs follow, and where the song is (in quarter notes) at the start
        // of the block when the host says so; without it the clock runs on at the tempo.
        void setClock (double bpm, const double* songQuarters) noexcept;

        // True when some slot has a source, a destination and an amount.
        bool isActive() const noexcept               { return active; }
        bool modulates (int destination) const noexcept { return (destinations & (1u << destination)) != 0; }

        void startVoice (VoiceModulation& voice, std::uint64_t noteOrder) const noexcept;

        // The free-running LFOs and the clock, moved on by a run of numSamples; once a run,
        // before the voices are evaluated. The clock stands while no slot is in use.
        void advance (int numSamples) noexcept      { if (active) advanceRunning (numSamples); }

        // Moves the voice's LFOs on by numSamples and returns its offsets at the end of the run.
        ModulationOffsets evaluate (VoiceModulation& voice, const VoiceSources& sources, int numSamples) const noexcept;

        PerformanceInputs inputs;

    private:
        void advanceRunning (int numSamples) noexcept;
        double lfoRate (int lfo, float octaves) const noexcept;
        static double depth (const LfoSettings& lfo, double ageSeconds) noexcept;
        float lfoValue (int lfo, const VoiceModulation* voice) const noexcept;
        float sourceValue (int source, const VoiceModulation* voice, const VoiceSources& sources) const noexcept;
        ModulationOffsets offsetsFor (const VoiceModulation* voice, const VoiceSources& sources) const noexcept;

        ModulationSettings settings;
        bool active = false;
        unsigned destinations = 0, sourcesUsed = 0;
        // The slots in use, in order: what each reads, and the offset it adds to, its amount
        // already in the offset's units.
        struct ActiveSlot
        {
            int source = 0, via = 0;
            float ModulationOffsets::* offset = nullptr;
            float scaledAmount = 0.0f;
        };

        std::array<ActiveSlot, numModulationSlots> activeSlots {};
        int numActiveSlots = 0;
        double sampleRate = 44100.0;
        double bpm = 120.0, clockQuarters = 0.0;
        bool songPositionKnown = false;

        // The free-running LFOs' one phase each: cycles since the reset.
        std::array<double, numLfos> freeTravelled {};
        std::array<float, numLfos> freeRateOctaves {};
    };
}

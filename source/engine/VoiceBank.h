#pragma once

#include "engine/Envelope.h"
#include "engine/Modulation.h"
#include "engine/SampleData.h"
#include "engine/VoiceKernel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tarnwick
{
    // What a voice is doing: its note, its envelopes and its pitch. The voice's sound-making
    // state (oscillator phases, filter) lives in its lane of the bank's lane state.
    struct Voice
    {
        Envelope ampEnvelope;
        Envelope filterEnvelope;
        juce::SmoothedValue<double, juce::ValueSmoothingTypes::Multiplicative> frequency;  // base pitch in Hz; its ramp is the glide
        std::uint64_t startOrder = 0;                                                      // larger is younger
        // The note's own bend, as a ratio of frequencies gliding linearly to its target:
        // only a note on an expressive controller's own channel has one.
        double noteBend = 1.0, noteBendTarget = 1.0, noteBendStep = 0.0;
        int noteBendCountdown = 0;
        float velocity = 1.0f;
        float glideSeconds = -1.0f;                                                        // -1: never applied
        int note = -1;
        int channel = 0;                                                                   // its own expression channel, 0: none
        float expressionPressure = -1.0f, expressionSlide = -1.0f;                         // a host's note expressions; negative: none
        bool active = false;
        bool gate = false;
    };

    // The voice parameters of one block, read once. The defaults are the default patch's.
    struct VoiceSettings
    {
        float attackMs = 5.0f, decayMs = 180.0f, sustain = 0.35f, releaseMs = 120.0f;
        float filterAttackMs = 5.0f, filterDecayMs = 320.0f, filterSustain = 0.18f, filterReleaseMs = 260.0f;
        float cutoffHz = 650.0f, resonance = 0.28f, driveDecibels = 7.0f, filterEnvAmount = 24.0f, glideMs = 45.0f;
        float sub = 0.3f, oscMix = 0.35f, osc1Tune = 0.0f, osc2Tune = -12.0f, osc2Fine = 4.0f, outputDecibels = -6.0f;
        float osc1Wave = 0.0f, osc2Wave = 1.0f;
        bool highQuality = false;
        bool fixedMix = false;   // the voices summed at one gain instead of 1/√(voices sounding)

        bool operator== (const VoiceSettings&) const = default;
    };

    // The gain the sounding voices are summed at. It follows its target through two one-pole
    // smoothers in a row, so that neither the gain nor its slope ever jumps: a voice that
    // starts or ends beside others moves their level without a click.
    struct VoiceMixGain
    {
        float first = 0.0f, gain = 0.0f, target = 0.0f;
        float coefficient = 0.0f;   // per sample, towards the target

        void prepare (double sampleRate) noexcept;

        // Straight to the target: where nothing sounded before, nothing can click.
        void jumpTo (float value) noexcept    { first = gain = target = value; }

        bool isSettled() const noexcept       { return first == target && gain == target; }

        float next() noexcept;
    };

    // A one-pole DC blocker: y[n] = x[n] - x[n-1] + pole × y[n-1].
    struct DcBlocker
    {
        float pole = 0.0f, input = 0.0f, output = 0.0f;

        // Filters numSamples samples in place.
        void process (float* samples, int numSamples) noexcept;

        void reset() noexcept   { input = output = 0.0f; }
    };

    // The eight voices: note handling, voice allocation and rendering, on plain buffers.
    // Everything but prepare runs on the audio thread and neither locks nor allocates.
    class VoiceBank
    {
    public:
        static constexpr int numVoices = numVoiceLanes;

        VoiceBank();

        // Sizes the scratch rows for blocks of up to maximumBlockSize (larger ones are
        // rendered in pieces) and resets every voice.
        void prepare (double sampleRate, int maximumBlockSize);

        // Every voice silent and as new; the settings are kept.
        void reset() noexcept;

        // Envelopes, filters and glide of all voices for the coming block.
        void setParameters (const VoiceSettings& settings) noexcept;

        // False when setting the settings last set again would change nothing.
        bool needsParameters() const noexcept   { return ! (settingsApplied && lanesOnBaseTargets); }

        // Every voice's pitch, sounding or to come, bent by this many semitones; the bend
        // glides there over about a millisecond.
        void setPitchBend (double semitones) noexcept;

        // The LFOs and the matrix: their settings, clock and the player's controllers are
        // set through this before each block.
        ModulationMatrix& getModulation() noexcept                          { return modulation; }
        const VoiceModulation& getVoiceModulation (int voice) const noexcept { return voiceModulation[(size_t) voice]; }

        // `channel` 1 … 16: the note has that channel's expression to itself, starting bent
        // by `bendSemitones`; a note struck again restarts its voice only on the same
        // channel. 0: a note of the whole instrument, as every note was before.
        // `frequency`: the note's own pitch in hertz, as a tuning gives it; 0, twelve equal tones.
        void startVoice (int note, float velocity, int channel = 0, double bendSemitones = 0.0, double frequency = 0.0) noexcept;
        // Lets go of the note; with a channel, only of the note on that channel.
        void releaseNote (int note, int channel = 0) noexcept;

        // Bends the notes of one expression channel (1 … 16), gliding as the whole bend does.
        void setChannelBend (int channel, double semitones) noexcept;

        // A host's expressions of one sounding note (its key; with a channel above 0, only the
        // note of that expression channel): its own bend in semitones, its own pressure and
        // slide (0 … 1) for the matrix's Aftertouch and Slide sources.
        enum class NoteExpression { bend, pressure, slide };
        void setNoteExpression (int note, int channel, NoteExpression, double value) noexcept;
        void allNotesOff (bool immediate) noexcept;

        // Adds the voices' sum over numSamples samples from startSample to every channel.
        // `sample` is the loaded oscillator sample, or null. Returns false when no voice
        // sounded, and nothing was added.
        bool process (float* const* channels, int numChannels, int startSample, int numSamples,
                      const SampleData* sample) noexcept;

        bool isHighQuality() const noexcept    { return kernelSettings.highQuality; }
        bool isFixedMix() const noexcept       { return settings.fixedMix; }

        // True when no voice is sounding: process would add nothing.
        bool isSilent() const noexcept;

        const std::array<Voice, numVoices>& getVoices() const noexcept     { return voices; }

        // One oscillator step, as each lane takes it: the phase advances by frequency /
        // sample rate (limited to 0.49) and the wave is read at the new phase.
        float renderOscillator (double& phase, int wave, double frequency) const noexcept;
        float renderSampleOscillator (double& position, const SampleData* sample, double frequency) const noexcept;
        static float polyBlep (float t, float dt) noexcept;

    private:
        float oscillatorIncrement (double frequency) const noexcept;
        double sampleIncrement (const SampleData* sample, double frequency) const noexcept;
        static float advanceSampleOscillator (double& position, const SampleData* sample, double increment) noexcept;

        void resetVoice (int index) noexcept;
        void bendVoice (Voice&, double semitones) const noexcept;   // glides there as the whole bend does
        void changeQuality (bool highQuality) noexcept;
        void syncFadeLanes() noexcept;
        void deactivate (int index) noexcept;
        void setCutoffTarget (int lane, float target) noexcept;
        void setResonanceTarget (int lane, float target) noexcept;
        void aimLane (int lane, float target, const LaneFloats& current, LaneFloats& targets,
                      LaneFloats& steps, LaneFloats& countdowns) const noexcept;
        void renderPiece (int numSamples, const SampleData* sample, int samplesLeftInRun) noexcept;
        bool ringOutDcBlocker (float* const* channels, int numChannels, int startSample, int numSamples) noexcept;

        // A voice's levels as its modulation moves them, for the lanes' ramps.
        struct ModulatedLevels
        {
            float mix, oscLevel, subLevel, driveGain, driveSaturation, filterDrive, filterGain, amplitude;
        };

        ModulatedLevels levelsFor (const ModulationOffsets& offsets) const noexcept;
        void holdLevels (int lane) noexcept;
        void rampLevels (int lane, bool fresh, const ModulationOffsets& to, int numSamples) noexcept;

        std::array<Voice, numVoices> voices;
        VoiceLaneState lanes;

        // For a while after the quality changes while voices sound, the lanes also play in the
        // quality they had, and the two are crossfaded. These lanes keep only their own filter
        // and ring; everything else is the main lanes'.
        VoiceLaneState fadeLanes;
        int fadeRemaining = 0, fadeLength = 1;
        VoiceKernelSettings kernelSettings;
        VoiceSettings settings;
        bool settingsApplied = false;     // false until set after prepare
        bool lanesOnBaseTargets = false;  // every lane's smoothing aims at the base values
        double sampleRate = 44100.0;
        double tuneRatio1 = 1.0, tuneRatio2 = 1.0;
        float outputGain = 1.0f;
        VoiceMixGain mixGain;

        // The pitch bend as a ratio of frequencies, gliding linearly to its target.
        double bendRatio = 1.0, bendTarget = 1.0, bendStep = 0.0;
        int bendCountdown = 0, bendSteps = 1;
        std::vector<double> bendRow;

        // The offset an asymmetric mix takes through the drive comes out of every voice's
        // output with a DC blocker of a few hertz. The blocker is linear and alike in every
        // voice, so it runs once, on their sum; after the last voice its tail rings out.
        DcBlocker dcBlocker;

        // While some slot of the matrix is in use, the voices render in runs of at most this
        // many samples; at the end of each run the matrix is worked out again. Pitch, cutoff
        // and resonance take their new values run by run (the filter's own smoothing and the
        // oscillators' running phase keep them continuous); the levels ramp sample by sample.
        static constexpr int modulationRun = 64;
        ModulationMatrix modulation;
        std::array<VoiceModulation, numVoices> voiceModulation {};
        LaneLevelRamps levelRamps;
        std::array<ModulatedLevels, numVoices> lastLevels {};
        juce::Range<float> cutoffShiftRange;
        float cutoffShiftRangeFor = -1.0f;        // the cutoff cutoffShiftRange was worked out for

        bool silentBefore = true;   // no voice sounded at the end of the last run
        float baseCutoffTarget = 1.0f;
        std::uint64_t voiceStartCounter = 0;

        // Per-sample rows for the lanes, maximumBlockSize × numVoices each, and the mix.
        int capacity = 0;
        std::vector<float> amplitudeRows, filterEnvelopeRows, dt1Rows, dt2Rows, dtSubRows, mixRow, fadeMixRow;
        std::vector<double> sample1StepRows, sample2StepRows;

        // How many leading samples of each lane's envelope rows, and of its pitch rows, are
        // known to hold zeros, as a silent lane's rows must.
        std::array<int, numVoices> zeroEnvelopeRows {}, zeroPitchRows {};
    };
}

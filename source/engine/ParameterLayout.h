#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace tarnwick
{
    // The sound parameters that a sequencer step can lock. The first 32 are the first
    // entries of the layout and the window's knobs, their position there their lock slot;
    // the LFOs' shapes and rates and the matrix's amounts came later and follow them.
    inline constexpr int numKnobLockSlots = 32;
    inline constexpr int numLockSlots = numKnobLockSlots + 12;

    // Lock slot → parameter ID, in host-visible parameter order.
    inline constexpr std::array<const char*, numLockSlots> lockParameterIds {
        "osc1Wave", "osc1Tune", "osc2Wave", "osc2Tune", "osc2Fine", "oscMix",
        "cutoff", "resonance", "filterEnvAmount", "filterAttack", "filterDecay",
        "filterSustain", "filterRelease", "attack", "decay", "sustain", "release",
        "glide", "sub", "drive", "output", "masterCutoff", "masterResonance",
        "reverbMix", "reverbSize", "reverbDamping", "delaySend", "delayTime",
        "delayFeedback", "chorusSend", "chorusRate", "chorusDepth",
        "lfo1Shape", "lfo1Rate", "lfo2Shape", "lfo2Rate",
        "mod1Amount", "mod2Amount", "mod3Amount", "mod4Amount",
        "mod5Amount", "mod6Amount", "mod7Amount", "mod8Amount"
    };

    // Lock slots by name, for the engine's reads of effective values.
    namespace Slot
    {
        enum : int
        {
            osc1Wave, osc1Tune, osc2Wave, osc2Tune, osc2Fine, oscMix,
            cutoff, resonance, filterEnvAmount, filterAttack, filterDecay,
            filterSustain, filterRelease, attack, decay, sustain, release,
            glide, sub, drive, output, masterCutoff, masterResonance,
            reverbMix, reverbSize, reverbDamping, delaySend, delayTime,
            delayFeedback, chorusSend, chorusRate, chorusDepth,
            lfo1Shape, lfo1Rate, lfo2Shape, lfo2Rate,
            mod1Amount   // the eight amounts follow in order
        };
    }

    // The sequencer's own parameters; they have no lock slot.
    namespace SequencerParameterIds
    {
        inline constexpr const char* run    = "sequencerRun";
        inline constexpr const char* sync   = "sequencerSync";
        inline constexpr const char* bpm    = "sequencerBpm";
        inline constexpr const char* gate   = "sequencerGate";
        inline constexpr const char* length = "sequencerLength";
        inline constexpr const char* swing  = "sequencerSwing";
        inline constexpr const char* fill   = "sequencerFill";
        inline constexpr const char* direction = "sequencerDirection";
        inline constexpr const char* pattern = "sequencerPattern";
        inline constexpr const char* key = "sequencerKey";
        inline constexpr const char* scale = "sequencerScale";
        inline constexpr const char* transpose = "sequencerTranspose";
    }

    // The key and scale the window marks and step recording may keep to, and how far every
    // note the sequencer plays is moved (a performance setting: no preset edit, kept when a
    // preset loads, as the transport is).
    inline constexpr std::array<const char*, 12> sequencerKeyNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    inline constexpr std::array<const char*, 13> sequencerScaleNames {
        "Chromatic", "Major", "Minor", "Dorian", "Phrygian", "Lydian", "Mixolydian", "Locrian",
        "Harmonic Minor", "Melodic Minor", "Major Pentatonic", "Minor Pentatonic", "Blues" };
    inline constexpr int maxSequencerTranspose = 24;

    // The oscillators' quality: "Classic" (0) or "HQ" (1): edges band-limited after the drive,
    // smooth saturation, samples read with a windowed sinc. Not lockable, and kept when a
    // preset loads, like a setting of the instrument.
    inline constexpr const char* oscQualityParameterId = "oscQuality";

    // How the sounding voices are summed: "Normalised" (0) at 1/√(voices sounding), so that a
    // chord is about as loud as a note; "Fixed" (1) at one gain (a four-note chord's), so that
    // held notes keep their level as others come and go. Part of the sound, not lockable.
    inline constexpr const char* voiceMixParameterId = "voiceMix";

    // Whether the instrument plays the keyboard player's gestures: pitch bend over
    // "bendRange" semitones, the sustain and sostenuto pedals, and Reset All Controllers. On
    // for a new instance and every factory preset; a document saved before it existed plays
    // with it off, ignoring them as it always did. A setting of the player, like the
    // oscillators' quality: loading a preset sets it, changing it edits no preset.
    inline constexpr const char* midiExpressionParameterId = "midiExpression";
    inline constexpr const char* bendRangeParameterId = "bendRange";

    // The LFOs' and the matrix's parameters, n counting from 1: "lfo{n}Shape", "lfo{n}Rate",
    // "lfo{n}Sync", "lfo{n}Mode", "lfo{n}Phase", "lfo{n}Delay", "lfo{n}Fade"; "mod{n}Source",
    // "mod{n}Destination", "mod{n}Amount", "mod{n}Via".
    juce::String lfoParameterId (int lfo, const char* field);
    juce::String modulationParameterId (int slot, const char* field);

    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
}

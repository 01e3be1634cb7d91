/*
 * Turns MIDI messages into state changes on the voices. A note-on claims a voice and restarts it
 * from phase zero, a note-off closes the gate and starts both envelopes' release, and controllers
 * 120 and 123 act on every voice at once. Held keys are also kept as bits in two atomic words,
 * apart from the voices.
 */
#include "engine/PluginProcessor.h"
#include "engine/MidiInput.h"

using namespace tarnwick;

void KorvaneAudioProcessor::handleMidiEvent (const juce::MidiMessage& message) noexcept
{
    if (! isUsableMidiMessage (message))
        return;

    if (message.isNoteOn())  // velocity above 0
    {
        const auto note = message.getNoteNumber();
        // The shift picks the word: notes 0 to 63 use the first, 64 to 127 the second, so note 69
        // lands in word 1.
        heldNotes[(size_t) (note >> 6)].fetch_or (noteBit (note));
        startVoice (note, message.getVelocity() / 127.0f);
    }
    else if (message.isNoteOff())  // includes note-on with velocity 0
    {
        const auto note = message.getNoteNumber();
        heldNotes[(size_t) (note >> 6)].fetch_and (~noteBit (note));
        releaseNote (note);
    }
    else if (message.isControllerOfType (123) || message.isControllerOfType (120))
    {
        heldNotes[0].store (0);
        heldNotes[1].store (0);
        allNotesOff (message.isControllerOfType (120));
    }
}

void KorvaneAudioProcessor::startVoice (int note, float velocity) noexcept
{
    // Preference order: the voice already holding this note, so a repeat doesn't stack, then a
    // silent one, then the lowest startOrder, even if its key is still down.
    auto chooseVoice = [this, note]() -> Voice&
    {
        for (auto& voice : voices)
            if (voice.active && voice.gate && voice.note == note)
                return voice;

        for (auto& voice : voices)
            if (! voice.active || ! voice.ampEnvelope.isActive())
                return voice;

        auto* oldest = &voices[0];

        for (auto& voice : voices)
            if (voice.startOrder < oldest->startOrder)
                oldest = &voice;

        return *oldest;
    };

    auto& voice = chooseVoice();
    // Read this and the pitch before the resets below, which would wipe out both.
    const auto wasSounding = voice.active && voice.ampEnvelope.isActive();
    const auto startPitch = voice.frequency.getCurrentValue();
    const auto targetPitch = 440.0 * std::pow (2.0, (note - 69) / 12.0);

    voice.velocity = velocity;
    voice.active = true;
    voice.gate = true;
    voice.note = note;
    voice.startOrder = ++voiceStartCounter;

    voice.osc1Phase = voice.osc2Phase = voice.subPhase = 0.0;
    voice.osc1SamplePosition = voice.osc2SamplePosition = 0.0;
    voice.filter.reset();
    voice.ampEnvelope.reset();
    voice.filterEnvelope.reset();

    const auto glide = (double) voice.glideSeconds;
    // Glide length in whole samples: 0.5 s at 48000 Hz gives 24000.
    voice.frequency.reset ((int) std::floor (juce::jmax (glide, 0.0) * currentSampleRate));

    // Only a voice taken while sounding glides, from the pitch it had reached; others start on the
    // note.
    if (wasSounding && glide > 0.0)
    {
        voice.frequency.setCurrentAndTargetValue (startPitch);
        voice.frequency.setTargetValue (targetPitch);
    }
    else
    {
        voice.frequency.setCurrentAndTargetValue (targetPitch);
    }

    voice.ampEnvelope.noteOn();
    voice.filterEnvelope.noteOn();
}

void KorvaneAudioProcessor::releaseNote (int note) noexcept
{
    for (auto& voice : voices)
    {
        // The gate test keeps a voice already in release from being released again.
        if (voice.active && voice.gate && voice.note == note)
        {
            voice.gate = false;
            voice.ampEnvelope.noteOff();
            voice.filterEnvelope.noteOff();
        }
    }
}

void KorvaneAudioProcessor::allNotesOff (bool immediate) noexcept
{
    for (auto& voice : voices)
    {
        voice.gate = false;

        if (immediate)
        {
            voice.ampEnvelope.reset();
            voice.filterEnvelope.reset();
            voice.filter.reset();
            voice.active = false;
            voice.note = -1;
        }
        else if (voice.active)
        {
            voice.ampEnvelope.noteOff();
            voice.filterEnvelope.noteOff();
        }
    }
}

#include "processor/PluginProcessor.h"
#include "engine/MidiInput.h"

using namespace tarnwick;

void KorvaneAudioProcessor::handleMidiEvent (const juce::MidiMessage& message) noexcept
{
    if (! isUsableMidiMessage (message))
        return;

    if (message.isNoteOn())  // velocity above 0
    {
        const auto note = message.getNoteNumber();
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
    voiceBank.startVoice (note, velocity);
}

void KorvaneAudioProcessor::releaseNote (int note) noexcept
{
    voiceBank.releaseNote (note);
}

void KorvaneAudioProcessor::allNotesOff (bool immediate) noexcept
{
    voiceBank.allNotesOff (immediate);
}

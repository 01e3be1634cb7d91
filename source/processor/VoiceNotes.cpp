#include "processor/PluginProcessor.h"
#include "engine/MidiInput.h"

using namespace tarnwick;

void KorvaneAudioProcessor::handleMidiEvent (const juce::MidiMessage& message, bool live) noexcept
{
    if (! isUsableMidiMessage (message))
        return;

    const auto bitOf = [] (std::array<std::uint64_t, 2>& words, int note) -> std::uint64_t& { return words[(size_t) (note >> 6)]; };

    // A learned controller moves its parameter whatever else the controller does.
    if (live && message.isController())
        handleMappedController (message.getChannel(), message.getControllerNumber(), juce::jlimit (0, 127, message.getControllerValue()));

    if (message.isNoteOn())  // velocity above 0
    {
        const auto note = message.getNoteNumber();

        // A key under the transpose latch moves the pattern from the next step on, silently.
        if (live && transposeLatchActive)
        {
            transposeFromKey = juce::jlimit (-maxSequencerTranspose, maxSequencerTranspose, note - 60);
            transposeFollower.pending.store (transposeFromKey);
            return;
        }

        heldNotes[(size_t) (note >> 6)].fetch_or (noteBit (note));

        // A key struck again while a pedal holds its note restarts the note on its own voice.
        if (live && expression.on)
        {
            bitOf (expression.keysDown, note) |= noteBit (note);
            bitOf (expression.heldByPedal, note) &= ~noteBit (note);
        }

        // A new note has no pressure of its own until one comes.
        voiceBank.getModulation().inputs.notePressure[(size_t) note] = -1.0f;

        startVoice (note, message.getVelocity() / 127.0f);
    }
    else if (message.isNoteOff())  // includes note-on with velocity 0
    {
        const auto note = message.getNoteNumber();
        heldNotes[(size_t) (note >> 6)].fetch_and (~noteBit (note));

        if (live && expression.on)
        {
            bitOf (expression.keysDown, note) &= ~noteBit (note);

            // A live note lets go only once no pedal holds it; the sequencer's always do.
            if (expression.sustain || (bitOf (expression.caughtBySostenuto, note) & noteBit (note)) != 0)
            {
                bitOf (expression.heldByPedal, note) |= noteBit (note);
                return;
            }
        }

        releaseNote (note);
    }
    else if (message.isControllerOfType (123) || message.isControllerOfType (120))
    {
        heldNotes[0].store (0);
        heldNotes[1].store (0);
        expression.keysDown = expression.heldByPedal = expression.caughtBySostenuto = {};
        allNotesOff (message.isControllerOfType (120));
    }
    else if (expression.on)
    {
        handleExpression (message);
    }
}

void KorvaneAudioProcessor::handleExpression (const juce::MidiMessage& message) noexcept
{
    auto& inputs = voiceBank.getModulation().inputs;
    const auto seven = [] (int value) { return (float) juce::jlimit (0, 127, value) / 127.0f; };

    if (message.isPitchWheel())
    {
        // 14 bits, centre 8192; both ends reach the whole range.
        const auto offset = juce::jlimit (0, 16383, message.getPitchWheelValue()) - 8192;
        expression.bend = offset / (offset >= 0 ? 8191.0 : 8192.0);
        inputs.bend = (float) expression.bend;
        voiceBank.setPitchBend (expression.bend * expression.bendRange);
    }
    else if (message.isChannelPressure())
    {
        inputs.pressure = seven (message.getChannelPressureValue());
    }
    else if (message.isAftertouch())
    {
        inputs.notePressure[(size_t) juce::jlimit (0, 127, message.getNoteNumber())] = seven (message.getAfterTouchValue());
    }
    else if (message.isController() && ! message.isSustainPedalOn() && ! message.isSustainPedalOff()
             && ! message.isSostenutoPedalOn() && ! message.isSostenutoPedalOff() && ! message.isResetAllControllers())
    {
        handleController (message.getControllerNumber(), juce::jlimit (0, 127, message.getControllerValue()));
    }
    else if (message.isSustainPedalOn() || message.isSustainPedalOff())
    {
        expression.sustain = message.isSustainPedalOn();

        if (! expression.sustain)
            releasePedalledNotes();
    }
    else if (message.isSostenutoPedalOn() || message.isSostenutoPedalOff())
    {
        const auto down = message.isSostenutoPedalOn();

        if (down && ! expression.sostenuto)
            expression.caughtBySostenuto = expression.keysDown;

        expression.sostenuto = down;

        if (! down)
        {
            expression.caughtBySostenuto = {};
            releasePedalledNotes();
        }
    }
    else if (message.isResetAllControllers())
    {
        expression.bend = 0.0;
        expression.wheelCoarse = expression.wheelFine = 0;
        expression.registeredCoarse = expression.registeredFine = 127;
        voiceBank.setPitchBend (0.0);
        inputs.bend = inputs.modWheel = inputs.pressure = 0.0f;
        inputs.notePressure.fill (-1.0f);
        liftPedals();
    }
}

void KorvaneAudioProcessor::handleController (int number, int value) noexcept
{
    auto& inputs = voiceBank.getModulation().inputs;

    switch (number)
    {
        // The mod wheel, coarse then fine; a new coarse value starts its fine one afresh.
        case 1:   expression.wheelCoarse = value; expression.wheelFine = 0; break;
        case 33:  expression.wheelFine = value; break;
        case 74:  inputs.slide = (float) value / 127.0f; return;

        // Registered parameter 0, the bend range, in whole semitones. Choosing a
        // non-registered parameter, or the null one, leaves no registered parameter chosen,
        // and data entry then changes nothing.
        case 101: expression.registeredCoarse = value; return;
        case 100: expression.registeredFine = value; return;
        case 99:
        case 98:  expression.registeredCoarse = expression.registeredFine = 127; return;
        case 6:
            if (expression.registeredCoarse == 0 && expression.registeredFine == 0)
            {
                const auto range = juce::jlimit (0, 24, value);
                expression.bendRange = range;
                voiceBank.setPitchBend (expression.bend * range);
                bendRangeFollower.pending.store (range);
            }
            return;
        default:  return;
    }

    inputs.modWheel = (float) (expression.wheelCoarse * 128 + expression.wheelFine) / 16383.0f;
}

void KorvaneAudioProcessor::liftPedals() noexcept
{
    expression.sustain = expression.sostenuto = false;
    expression.caughtBySostenuto = {};
    releasePedalledNotes();
}

void KorvaneAudioProcessor::releasePedalledNotes() noexcept
{
    // Lets go of every note a pedal held whose key is up and that no pedal still holds.
    for (size_t word = 0; word < 2; ++word)
    {
        auto held = expression.heldByPedal[word] & ~expression.keysDown[word];
        held &= expression.sustain ? 0 : ~expression.caughtBySostenuto[word];

        expression.heldByPedal[word] &= ~held;

        for (int bit = 0; held != 0; ++bit, held >>= 1)
            if ((held & 1) != 0)
                releaseNote ((int) word * 64 + bit);
    }
}

void KorvaneAudioProcessor::changeExpression (float switchValue, float rangeValue) noexcept
{
    const auto on = switchValue >= 0.5f;
    const auto range = juce::jlimit (0, 24, juce::roundToInt (rangeValue));

    if (on != expression.on)
    {
        // Switched off: whatever the gestures held or bent goes back to how it plays without them.
        if (! on)
        {
            liftPedals();
            expression = {};
            voiceBank.setPitchBend (0.0);
            voiceBank.getModulation().inputs = {};
        }

        expression.on = on;
    }

    expression.switchValue = switchValue;
    expression.rangeValue = rangeValue;

    if (range != expression.bendRange)
    {
        expression.bendRange = range;

        if (on)
            voiceBank.setPitchBend (expression.bend * range);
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

void KorvaneAudioProcessor::ParameterFollower::timerCallback()
{
    const auto value = pending.exchange (noValue);

    if (value == noValue)
        return;

    // As a gesture, so that a host records it like a move of the control.
    if (auto* parameter = processor.parameters.getParameter (parameterId))
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) value));
        parameter->endChangeGesture();
    }
}

#include "processor/PluginProcessor.h"
#include "engine/MidiInput.h"

#include <bit>
#include <utility>

using namespace tarnwick;

void KorvaneAudioProcessor::handleMidiEvent (const juce::MidiMessage& message, bool live) noexcept
{
    if (! isUsableMidiMessage (message))
        return;

    const auto bitOf = [] (std::array<std::uint64_t, 2>& words, int note) -> std::uint64_t& { return words[(size_t) (note >> 6)]; };

    const auto channel = message.getChannel();

    if (message.isController())
    {
        const auto number = message.getControllerNumber();
        const auto value = juce::jlimit (0, 127, message.getControllerValue());

        // A learned controller moves its parameter whatever else the controller does.
        if (live)
            handleMappedController (channel, number, value);

        if (followRegisteredParameter (channel, number, value))
            return;
    }

    // A note of an expressive controller's own channel; the sequencer's notes never are.
    const auto member = live && mpe.zone.isMember (channel);
    const auto pedals = live && (expression.on || mpe.zone.isOn());

    if (member && message.isNoteOnOrOff())
    {
        const auto note = message.getNoteNumber();
        auto& held = mpe.heldByPedal[(size_t) channel][(size_t) (note >> 6)];

        if (message.isNoteOn())
        {
            struckNotes[(size_t) (note >> 6)].fetch_or (noteBit (note));

            if (transposeLatchActive)
            {
                transposeFromKey = juce::jlimit (-maxSequencerTranspose, maxSequencerTranspose, note - 60);
                transposeFollower.pending.store (transposeFromKey);
                return;
            }

            heldNotes[(size_t) (note >> 6)].fetch_or (noteBit (note));
            held &= ~noteBit (note);

            if (const auto frequency = tunedFrequency (note); frequency >= 0.0)
                voiceBank.startVoice (note, message.getVelocity() / 127.0f, channel, mpe.bend[(size_t) channel] * mpe.bendRange, frequency);

            return;
        }

        heldNotes[(size_t) (note >> 6)].fetch_and (~noteBit (note));

        if (expression.sustain)
            held |= noteBit (note);
        else
            voiceBank.releaseNote (note, channel);

        return;
    }

    if (message.isNoteOn())  // velocity above 0
    {
        const auto note = message.getNoteNumber();

        if (live)
            struckNotes[(size_t) (note >> 6)].fetch_or (noteBit (note));

        // A key under the transpose latch moves the pattern from the next step on, silently.
        if (live && transposeLatchActive)
        {
            transposeFromKey = juce::jlimit (-maxSequencerTranspose, maxSequencerTranspose, note - 60);
            transposeFollower.pending.store (transposeFromKey);
            return;
        }

        heldNotes[(size_t) (note >> 6)].fetch_or (noteBit (note));

        // A key struck again while a pedal holds its note restarts the note on its own voice.
        if (pedals)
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

        if (pedals)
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
        mpe.heldByPedal = {};
        allNotesOff (message.isControllerOfType (120));
    }
    else if (member)
    {
        handleMemberExpression (channel, message);
    }
    else if (expression.on || mpe.zone.isManager (channel))
    {
        handleExpression (message);
    }
}

void KorvaneAudioProcessor::playKeyboardKeys() noexcept
{
    const auto scope = keyboardActivity.fifo.read (keyboardActivity.fifo.getNumReady());

    scope.forEach ([this] (int index)
    {
        const auto& key = keyboardActivity.keys[(size_t) index];

        if (! juce::isPositiveAndBelow (key.note, 128) || ! isUsableNoteVelocity (key.velocity))
            return;

        const auto channel = juce::jlimit (1, 16, key.channel);
        handleMidiEvent (key.on ? juce::MidiMessage::noteOn (channel, key.note, key.velocity)
                                : juce::MidiMessage::noteOff (channel, key.note, key.velocity), true);
    });
}

bool KorvaneAudioProcessor::followRegisteredParameter (int channel, int number, int value) noexcept
{
    if (channel < 1 || channel > 16)
        return false;

    auto& coarse = mpe.registeredCoarse[(size_t) channel];
    auto& fine = mpe.registeredFine[(size_t) channel];

    // Each channel chooses its own registered parameter; the instrument's own bend range
    // (see handleController) still hears these as well.
    switch (number)
    {
        case 101: coarse = (std::uint8_t) value; return false;
        case 100: fine = (std::uint8_t) value; return false;
        case 99:
        case 98:  coarse = fine = 127; return false;
        case 6:   break;
        default:  return false;
    }

    // The configuration message: registered parameter 6 on channel 1 sets up a lower zone
    // with that many note channels, on channel 16 an upper one; none switches that zone off.
    if (coarse == 0 && fine == 6 && (channel == 1 || channel == 16))
    {
        const auto mode = channel == 1 ? MpeMode::lowerZone : MpeMode::upperZone;
        const auto members = juce::jmin (value, maxMpeMembers);

        if (members > 0)
            setMpeZone ({ mode, members });
        else if (mpe.zone.mode == mode)
            setMpeZone ({});

        mpeModeFollower.pending.store (mpe.zone.mode);
        return true;
    }

    // The bend range of the note channels, from any of them.
    if (coarse == 0 && fine == 0 && mpe.zone.isMember (channel))
    {
        setMpeBendRange (juce::jmin (value, maxMpeBendRange));
        mpeBendRangeFollower.pending.store (mpe.bendRange);
        return true;
    }

    return false;
}

void KorvaneAudioProcessor::handleMemberExpression (int channel, const juce::MidiMessage& message) noexcept
{
    auto& inputs = voiceBank.getModulation().inputs;
    const auto index = (size_t) channel;
    const auto seven = [] (int value) { return (float) juce::jlimit (0, 127, value) / 127.0f; };

    if (message.isPitchWheel())
    {
        const auto offset = juce::jlimit (0, 16383, message.getPitchWheelValue()) - 8192;
        mpe.bend[index] = offset / (offset >= 0 ? 8191.0 : 8192.0);
        inputs.channelBend[index] = (float) mpe.bend[index];
        voiceBank.setChannelBend (channel, mpe.bend[index] * mpe.bendRange);
    }
    else if (message.isChannelPressure())
    {
        inputs.channelPressure[index] = seven (message.getChannelPressureValue());
    }
    else if (message.isControllerOfType (74))
    {
        inputs.channelSlide[index] = seven (message.getControllerValue());
    }
    else if (message.isResetAllControllers())
    {
        mpe.bend[index] = 0.0;
        inputs.channelBend[index] = inputs.channelPressure[index] = inputs.channelSlide[index] = 0.0f;
        voiceBank.setChannelBend (channel, 0.0);
    }
}

void KorvaneAudioProcessor::setMpeZone (MpeZone zone) noexcept
{
    if (zone.mode == mpe.zone.mode && zone.members == mpe.zone.members)
        return;

    // What the old note channels bent or held goes back to how it plays without them.
    auto& inputs = voiceBank.getModulation().inputs;

    for (int channel = 1; channel <= 16; ++channel)
    {
        if (! mpe.zone.isMember (channel))
            continue;

        const auto index = (size_t) channel;
        mpe.bend[index] = 0.0;
        inputs.channelBend[index] = inputs.channelPressure[index] = inputs.channelSlide[index] = 0.0f;
        voiceBank.setChannelBend (channel, 0.0);

        for (size_t word = 0; word < 2; ++word)
            for (auto held = std::exchange (mpe.heldByPedal[index][word], 0); held != 0; held &= held - 1)
                voiceBank.releaseNote ((int) word * 64 + std::countr_zero (held), channel);
    }

    mpe.zone = zone;
}

void KorvaneAudioProcessor::setMpeBendRange (int semitones) noexcept
{
    if (semitones == mpe.bendRange)
        return;

    mpe.bendRange = semitones;

    for (int channel = 1; channel <= 16; ++channel)
        if (mpe.zone.isMember (channel))
            voiceBank.setChannelBend (channel, mpe.bend[(size_t) channel] * semitones);
}

void KorvaneAudioProcessor::changeMpe (float modeValue, float rangeValue) noexcept
{
    // A zone the parameter names has every note channel; one the configuration message set
    // up keeps its count when the parameter catches up with it.
    if (modeValue != mpe.modeValue)
    {
        const auto mode = juce::jlimit (0, MpeMode::count - 1, juce::roundToInt (modeValue));

        if (mode != mpe.zone.mode)
            setMpeZone ({ mode, maxMpeMembers });
    }

    if (rangeValue != mpe.rangeValue)
        setMpeBendRange (juce::jlimit (0, maxMpeBendRange, juce::roundToInt (rangeValue)));

    mpe.modeValue = modeValue;
    mpe.rangeValue = rangeValue;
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

    // The note channels' notes wait only for the sustain pedal.
    if (! expression.sustain)
        for (size_t channel = 1; channel <= 16; ++channel)
            for (size_t word = 0; word < 2; ++word)
                for (auto held = std::exchange (mpe.heldByPedal[channel][word], 0); held != 0; held &= held - 1)
                    voiceBank.releaseNote ((int) word * 64 + std::countr_zero (held), (int) channel);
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
    // A key the tuning leaves out does not sound.
    if (const auto frequency = tunedFrequency (note); frequency >= 0.0)
        voiceBank.startVoice (note, velocity, 0, 0.0, frequency);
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

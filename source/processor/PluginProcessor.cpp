#include "processor/PluginProcessor.h"
#include "state/MidiMapDocument.h"

using namespace tarnwick;

KorvaneAudioProcessor::KorvaneAudioProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    for (int slot = 0; slot < numLockSlots; ++slot)
    {
        const auto* id = lockParameterIds[(size_t) slot];
        lockableValues[(size_t) slot] = parameters.getRawParameterValue (id);
        const auto& range = parameters.getParameter (id)->getNormalisableRange();
        lockRanges[(size_t) slot] = { range.start, range.end };
    }

    for (const auto* id : lockParameterIds)
        parameters.addParameterListener (id, &parameterActivity);

    for (int slot = numKnobLockSlots; slot < numLockSlots; ++slot)
        parameters.addParameterListener (lockParameterIds[(size_t) slot], &modulationActivity);

    runValue    = parameters.getRawParameterValue (SequencerParameterIds::run);
    syncValue   = parameters.getRawParameterValue (SequencerParameterIds::sync);
    bpmValue    = parameters.getRawParameterValue (SequencerParameterIds::bpm);
    gateValue   = parameters.getRawParameterValue (SequencerParameterIds::gate);
    lengthValue = parameters.getRawParameterValue (SequencerParameterIds::length);
    swingValue  = parameters.getRawParameterValue (SequencerParameterIds::swing);
    fillValue   = parameters.getRawParameterValue (SequencerParameterIds::fill);
    directionValue = parameters.getRawParameterValue (SequencerParameterIds::direction);
    patternValue = parameters.getRawParameterValue (SequencerParameterIds::pattern);
    oscQualityValue = parameters.getRawParameterValue (oscQualityParameterId);
    voiceMixValue = parameters.getRawParameterValue (voiceMixParameterId);
    midiExpressionValue = parameters.getRawParameterValue (midiExpressionParameterId);
    bendRangeValue = parameters.getRawParameterValue (bendRangeParameterId);
    mpeModeValue = parameters.getRawParameterValue (mpeModeParameterId);
    mpeBendRangeValue = parameters.getRawParameterValue (mpeBendRangeParameterId);
    transposeValue = parameters.getRawParameterValue (SequencerParameterIds::transpose);
    keyValue = parameters.getRawParameterValue (SequencerParameterIds::key);
    scaleValue = parameters.getRawParameterValue (SequencerParameterIds::scale);

    for (int lfo = 0; lfo < numLfos; ++lfo)
    {
        auto& values = lfoValues[(size_t) lfo];
        const auto value = [this, lfo] (const char* field) { return parameters.getRawParameterValue (lfoParameterId (lfo + 1, field)); };
        values = { value ("Sync"), value ("Mode"), value ("Phase"), value ("Delay"), value ("Fade") };

        for (auto* field : { "Sync", "Mode", "Phase", "Delay", "Fade" })
            parameters.addParameterListener (lfoParameterId (lfo + 1, field), &modulationActivity);
    }

    for (int slot = 0; slot < numModulationSlots; ++slot)
    {
        const auto value = [this, slot] (const char* field) { return parameters.getRawParameterValue (modulationParameterId (slot + 1, field)); };
        slotValues[(size_t) slot] = { value ("Source"), value ("Destination"), value ("Via") };

        for (auto* field : { "Source", "Destination", "Via" })
            parameters.addParameterListener (modulationParameterId (slot + 1, field), &modulationActivity);
    }

    // Without a message loop (a headless render) nothing would take the bend range over.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
    {
        bendRangeFollower.startTimer (100);
        mpeModeFollower.startTimer (100);
        mpeBendRangeFollower.startTimer (100);
        transposeFollower.startTimer (50);
        midiMapFollower.startTimer (30);
    }
    parameters.addParameterListener (SequencerParameterIds::length, &lengthFollower);

    for (const auto* id : expressionParameterIds)
        parameters.addParameterListener (id, &expressionActivity);

    keyboardState.addListener (&keyboardActivity);

    clearSequence();

    for (auto [step, note] : { std::pair { 0, 36 }, { 4, 36 }, { 8, 39 }, { 12, 34 } })
    {
        setStepActive (step, true);
        setStepSingleNote (step, note);
    }

    // What plays and how it is driven (the transposition and the expressive controller's zone too) are no edit of a preset; nor is the length the parameter
    // shows, which follows the pattern the window edits, nor the oscillators' quality.
    for (auto* parameter : getParameters())
    {
        const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*> (parameter);
        const auto id = withId != nullptr ? withId->paramID : juce::String();

        if (id != SequencerParameterIds::run && id != SequencerParameterIds::sync && id != SequencerParameterIds::fill
            && id != SequencerParameterIds::pattern && id != SequencerParameterIds::length && id != oscQualityParameterId
            && id != midiExpressionParameterId && id != SequencerParameterIds::transpose
            && id != mpeModeParameterId && id != mpeBendRangeParameterId)
            soundParameters.push_back (parameter);
    }

    // The player's controllers, as saved for every new instance; a restored state replaces them.
    setMidiMappings (readMidiMapFile (defaultMidiMapFile()));

    // A new instance plays the Default preset.
    currentPreset.name = "Default";
    defaultSoundValues = soundValues();
    defaultPattern = capturePattern (0);
    takePresetBaseline();
}

KorvaneAudioProcessor::~KorvaneAudioProcessor()
{
    for (const auto* id : lockParameterIds)
        parameters.removeParameterListener (id, &parameterActivity);

    for (int slot = numKnobLockSlots; slot < numLockSlots; ++slot)
        parameters.removeParameterListener (lockParameterIds[(size_t) slot], &modulationActivity);

    for (int lfo = 1; lfo <= numLfos; ++lfo)
        for (auto* field : { "Sync", "Mode", "Phase", "Delay", "Fade" })
            parameters.removeParameterListener (lfoParameterId (lfo, field), &modulationActivity);

    for (int slot = 1; slot <= numModulationSlots; ++slot)
        for (auto* field : { "Source", "Destination", "Via" })
            parameters.removeParameterListener (modulationParameterId (slot, field), &modulationActivity);

    bendRangeFollower.stopTimer();
    mpeModeFollower.stopTimer();
    mpeBendRangeFollower.stopTimer();
    transposeFollower.stopTimer();
    midiMapFollower.stopTimer();

    parameters.removeParameterListener (SequencerParameterIds::length, &lengthFollower);

    for (const auto* id : expressionParameterIds)
        parameters.removeParameterListener (id, &expressionActivity);

    keyboardState.removeListener (&keyboardActivity);
    hostDisplayUpdate.cancelPendingUpdate();
    setIComponentHandler (nullptr);
}

void KorvaneAudioProcessor::ValueAnnouncer::handleAsyncUpdate()
{
    for (auto* parameter : processor.getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

namespace
{
    enum HostChange { programChange = 1, stateChange = 2, latencyChange = 4, parameterInfoChange = 8, programChosenHere = 16 };
}

void KorvaneAudioProcessor::HostDisplayUpdate::post (const ChangeDetails& details, bool chosenHere)
{
    pending.fetch_or ((details.programChanged ? programChange : 0) | (details.nonParameterStateChanged ? stateChange : 0)
                      | (details.latencyChanged ? latencyChange : 0) | (details.parameterInfoChanged ? parameterInfoChange : 0)
                      | (chosenHere ? programChosenHere : 0));
    triggerAsyncUpdate();
}

void KorvaneAudioProcessor::HostDisplayUpdate::handleAsyncUpdate()
{
    const auto changes = pending.exchange (0);

    if ((changes & ~programChosenHere) != 0)
        processor.updateHostDisplay (ChangeDetails().withProgramChanged ((changes & programChange) != 0)
                                                     .withNonParameterStateChanged ((changes & stateChange) != 0)
                                                     .withLatencyChanged ((changes & latencyChange) != 0)
                                                     .withParameterInfoChanged ((changes & parameterInfoChange) != 0));

    // After the update above, which has set the host's program parameter.
    if ((changes & programChosenHere) != 0)
        processor.tellVst3HostOfProgramChosenHere();
}

void KorvaneAudioProcessor::announceValuesToLv2Host()
{
    if (wrapperType == wrapperType_LV2)
        valueAnnouncer.triggerAsyncUpdate();
}

bool KorvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

//==============================================================================
// Room for every note event the sequencer can write in one block: each hit of a step ends the
// chord before it and starts its own (at most eight notes each), and its gate may end within the
// block; the fastest hits are eight ratchets of a step at the highest tempo. Micro-timing and
// swing can bring two steps' hits closer, so the count is doubled; a stop ends every note.
size_t KorvaneAudioProcessor::sequencerMidiBytes (double sampleRate, int blockSize) noexcept
{
    const auto shortestStep = juce::jmax (1.0, sampleRate * 60.0 / fastestTempo * 0.25);
    const auto hits = 2 * ((size_t) std::ceil ((double) blockSize * maxRatchets / shortestStep) + maxRatchets + 1);
    const auto events = hits * 3 * maxStepNotes + 128;
    return events * (sizeof (juce::int32) + sizeof (juce::uint16) + 3);
}

void KorvaneAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    currentSampleRate = sampleRate;
    heldNotes[0].store (0);
    heldNotes[1].store (0);
    expression = {};

    const auto maximumBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    preparedBlockSize = maximumBlockSize;

    voiceBank.prepare (sampleRate, maximumBlockSize);
    updateVoiceParameters();

    const auto numChannels = juce::jmax (1, getTotalNumOutputChannels());
    sendEffects.prepare (sampleRate, maximumBlockSize, numChannels);
    masterStage.prepare (sampleRate, maximumBlockSize, numChannels);

    sequencer.prepare (sampleRate);
    sequencedMidi.ensureSize (sequencerMidiBytes (sampleRate, maximumBlockSize));
    announceValuesToLv2Host();
}

void KorvaneAudioProcessor::reset()
{
    // Hosts call this from their own threads: the audio thread forgets the host's transport
    // at its next block, so that nothing here races the clock.
    sequencer.forgetHostTransportLater();
}

void KorvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    buffer.clear();
    silenceHint = true;  // until a voice sounds

    sequencedMidi.clear();
    advanceSequencer (sequencedMidi, numSamples);
    updateVoiceParameters();
    updateExpression();
    blockValuesFresh = true;
    blockSample = acquireSample();

    // The on-screen keyboard's keys sound from the block's first sample, before the host's.
    if (keyboardActivity.fifo.getNumReady() > 0)
        playKeyboardKeys();

    // Render between events so that every note starts and ends on its own sample. The host's
    // events and the sequencer's are taken in time order, the host's first at the same sample.
    int position = 0;
    auto hostEvent = midi.cbegin();
    auto sequencedEvent = sequencedMidi.cbegin();

    while (hostEvent != midi.cend() || sequencedEvent != sequencedMidi.cend())
    {
        const auto fromHost = sequencedEvent == sequencedMidi.cend()
                           || (hostEvent != midi.cend() && (*hostEvent).samplePosition <= (*sequencedEvent).samplePosition);
        const auto metadata = fromHost ? *hostEvent++ : *sequencedEvent++;
        const auto time = metadata.samplePosition;
        const auto end = time < position ? position : juce::jmin (time, numSamples);
        renderVoices (buffer, position, end - position);
        handleMidiEvent (metadata.getMessage(), fromHost);
        position = end;
    }

    renderVoices (buffer, position, numSamples - position);

    blockSample = nullptr;
    sampleInUse.store (nullptr, std::memory_order_release);
    if (midiMapAcquired)
    {
        midiMapAcquired = false;
        blockMidiMap = nullptr;
        midiMapInUse.store (nullptr, std::memory_order_release);
    }

    processSendEffects (buffer);
    applyMasterStage (buffer);
    blockValuesFresh = false;
    midi.clear();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KorvaneAudioProcessor();
}

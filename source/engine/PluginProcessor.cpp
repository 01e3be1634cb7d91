/*
 * Sets the instrument up and renders its audio blocks. The constructor looks up the parameters
 * that the audio code reads and stores a starting pattern; prepareToPlay() then brings voices,
 * effects and sequencer to a known state for the given sample rate. In processBlock() incoming
 * MIDI, on-screen keys and the sequencer come first, then the voices are rendered piecewise
 * between events, and the send effects and master stage work on the finished mix.
 */
#include "engine/PluginProcessor.h"
#include "editor/PluginEditor.h"

using namespace tarnwick;

namespace
{
    constexpr double pitchOfNote36 = 65.40639132514966;  // 440 × 2^-2.75 Hz
}

KorvaneAudioProcessor::KorvaneAudioProcessor()
    : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    // The value pointers are looked up once here, so that later reads need no search by id. They
    // stay valid as long as `parameters` lives. Every id in lockParameterIds must exist in the
    // layout, because the result of getParameter() is used unchecked.
    for (int slot = 0; slot < numLockSlots; ++slot)
    {
        const auto* id = lockParameterIds[(size_t) slot];
        lockableValues[(size_t) slot] = parameters.getRawParameterValue (id);
        const auto& range = parameters.getParameter (id)->getNormalisableRange();
        lockRanges[(size_t) slot] = { range.start, range.end };
    }

    runValue    = parameters.getRawParameterValue (SequencerParameterIds::run);
    syncValue   = parameters.getRawParameterValue (SequencerParameterIds::sync);
    bpmValue    = parameters.getRawParameterValue (SequencerParameterIds::bpm);
    gateValue   = parameters.getRawParameterValue (SequencerParameterIds::gate);
    lengthValue = parameters.getRawParameterValue (SequencerParameterIds::length);

    // MIDI notes run from 0 to 127, so -1 can stand for no note.
    soundingNotes.fill (-1);

    clearSequence();
    // NaN cannot be confused with a real parameter value, but it differs even from itself, so a
    // test for it needs std::isnan.
    activeLocks.fill (std::numeric_limits<float>::quiet_NaN());

    // The first entry names std::pair so that the list's type can be deduced; the rest follow it.
    // This has to come after clearSequence().
    for (auto [step, note] : { std::pair { 0, 36 }, { 4, 36 }, { 8, 39 }, { 12, 34 } })
    {
        setStepActive (step, true);
        setStepSingleNote (step, note);
    }
}

KorvaneAudioProcessor::~KorvaneAudioProcessor() = default;

bool KorvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // A disabled output matches neither set and is refused too.
    const auto& output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* KorvaneAudioProcessor::createEditor()
{
    // The caller takes ownership of the editor.
    return new KorvaneAudioProcessorEditor (*this);
}

//==============================================================================
void KorvaneAudioProcessor::resetVoice (Voice& voice, int maximumBlockSize)
{
    voice.active = false;
    voice.gate = false;
    voice.glideSeconds = -1.0f;
    voice.note = -1;
    voice.startOrder = 0;
    voice.osc1Phase = voice.osc2Phase = voice.subPhase = 0.0;
    voice.osc1SamplePosition = voice.osc2SamplePosition = 0.0;

    for (auto* envelope : { &voice.ampEnvelope, &voice.filterEnvelope })
    {
        envelope->setSampleRate (currentSampleRate);
        envelope->reset();
    }

    // The spec's last field is one channel: each voice filters a mono signal.
    voice.filter.prepare ({ currentSampleRate, (juce::uint32) juce::jmax (1, maximumBlockSize), 1 });
    voice.filter.setMode (juce::dsp::LadderFilterMode::LPF24);
    voice.filter.setDrive (1.2f);

    // A ramp of zero steps makes pitch changes immediate until another length is set.
    voice.frequency.reset (0);
    voice.frequency.setCurrentAndTargetValue (pitchOfNote36);
}

void KorvaneAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Stored first, because resetVoice() reads it for the envelopes and the filter.
    currentSampleRate = sampleRate;
    voiceStartCounter = 0;
    heldNotes[0].store (0);
    heldNotes[1].store (0);

    const auto maximumBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    preparedBlockSize = maximumBlockSize;

    for (auto& voice : voices)
        resetVoice (voice, maximumBlockSize);

    // Comes after the loop, so that the freshly reset voices receive the current parameter values.
    updateVoiceParameters();

    const auto numChannels = juce::jmax (1, getTotalNumOutputChannels());
    sendEffects.prepare (sampleRate, maximumBlockSize, numChannels);
    masterStage.prepare (sampleRate, maximumBlockSize, numChannels);

    samplesUntilNextStep = 0.0;
    gateSamplesRemaining = 0.0;
    internalStep = -1;
    soundingNotes.fill (-1);
    // The lowest 64-bit value cannot coincide with a step index a host position would give.
    lastHostStepIndex = std::numeric_limits<std::int64_t>::min();
    hostSyncActive = false;
    playingStep.exchange (-1);

    clearActiveLocks();
}

void KorvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();
    // There is no input bus, so whatever the buffer held on entry is dropped.
    buffer.clear();

    // With `true`, notes played on the on-screen keyboard are added to `midi`. That has to happen
    // before the loop below walks the buffer.
    keyboardState.processNextMidiBuffer (midi, 0, numSamples, true);
    advanceSequencer (midi, numSamples);
    updateVoiceParameters();

    // Render between events so that every note starts and ends on its own sample.
    int position = 0;

    for (const auto metadata : midi)
    {
        const auto time = metadata.samplePosition;
        // Keeps the piece from having a negative length or leaving the block. With 512 samples and
        // events at 100, 100 and 600, the pieces are 100, 0 and 412 samples long, and the last
        // event is handled at the block's end.
        const auto end = time < position ? position : juce::jmin (time, numSamples);
        renderVoices (buffer, position, end - position);
        handleMidiEvent (metadata.getMessage());
        position = end;
    }

    // Renders what follows the last event, or the whole block if there was none.
    renderVoices (buffer, position, numSamples - position);

    processSendEffects (buffer);
    applyMasterStage (buffer);
    // The events have been consumed; clearing keeps them from being passed on as MIDI output.
    midi.clear();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KorvaneAudioProcessor();
}

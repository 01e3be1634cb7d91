#include "editor/PluginEditor.h"
#include "engine/MidiInput.h"
#include "components/NoteNames.h"
#include "components/Palette.h"

using namespace tarnwick;

namespace
{
    juce::BigInteger noteSetOf (std::uint64_t low, std::uint64_t high)
    {
        juce::BigInteger notes;

        for (int note = 0; note < 128; ++note)
            if (((note < 64 ? low : high) & noteBit (note)) != 0)
                notes.setBit (note);

        return notes;
    }
}

// Called by the processor's keyboard state, on the audio thread inside processBlock and
// under the state's lock: one atomic OR and nothing else, so it neither blocks nor allocates.
void KorvaneAudioProcessorEditor::handleNoteOn (juce::MidiKeyboardState*, int, int midiNoteNumber, float velocity)
{
    // A host may pass on a velocity byte above 127, which the keyboard state hands on as
    // byte / 127; such a message is not MIDI and is not recorded, just as the voices ignore it.
    if (! juce::isPositiveAndBelow (midiNoteNumber, 128) || ! isUsableNoteVelocity (velocity))
        return;

    capturedNotes[(size_t) (midiNoteNumber >> 6)].fetch_or (noteBit (midiNoteNumber));
}

void KorvaneAudioProcessorEditor::timerCallback()
{
    keyboard.setHeldNotes (noteSetOf (audioProcessor.heldNotes[0].load(), audioProcessor.heldNotes[1].load()));
    takeCapturedNotes();
    midiLearning.poll();
    refreshTuning();
    refreshControls();
}

// The notes struck since the last tick are one chord, and they replace the selected step's
// chord whether or not STEP REC is on; STEP REC only moves the selection on afterwards.
void KorvaneAudioProcessorEditor::takeCapturedNotes()
{
    // A note arriving between the two exchanges is taken now or at the next tick, never twice.
    // The on-screen keyboard's clicks come through the listener, everything played live
    // through the processor.
    const auto low = capturedNotes[0].exchange (0) | audioProcessor.struckNotes[0].exchange (0);
    const auto high = capturedNotes[1].exchange (0) | audioProcessor.struckNotes[1].exchange (0);

    // Keys under the TRANSPOSE latch move the pattern and are no chord.
    if ((low | high) == 0 || audioProcessor.isTransposeLatchPlaying())
        return;

    const auto step = selectedStep;
    const auto edit = beginEdit();

    // In one store, so the step never plays part of the new chord; of more than eight notes
    // the lowest stay. Under SCALE LOCK each note first moves into the scale.
    const auto notes = keptToScale (noteSetOf (low, high));
    ChordBits chord {};

    for (int note = notes.findNextSetBit (0); note >= 0; note = notes.findNextSetBit (note + 1))
        chord[(size_t) (note >> 6)] |= noteBit (note);

    audioProcessor.setStepChord (step, chord);
    audioProcessor.setStepActive (step, true);
    commitEdit (edit, step);

    // The selection wraps at the pattern's length, not at the sixteenth step.
    selectStep (stepRecordEnabled ? (step + 1) % audioProcessor.getPatternLength() : step);
}

void KorvaneAudioProcessorEditor::refreshPatternBank()
{
    audioProcessor.followCurrentPattern();

    PatternBankView view;
    view.current = audioProcessor.getCurrentPattern();
    view.queued = audioProcessor.getQueuedPattern();
    view.edited = audioProcessor.getEditedPattern();
    view.editHeld = audioProcessor.isEditHeld() && view.edited != view.current;
    view.playing = audioProcessor.getPlayingStep() >= 0;

    for (int i = 0; i < numPatterns; ++i)
    {
        view.filled[(size_t) i] = ! audioProcessor.isPatternEmpty (i);
        view.names[(size_t) i] = audioProcessor.getPatternName (i);
    }

    view.chain = audioProcessor.getChain();
    view.chainMode = audioProcessor.isChainMode();
    view.chainLoops = audioProcessor.doesChainLoop();
    view.chainPosition = audioProcessor.sequencer.chainPosition();
    // Only a queued pattern blinks; without one the view holds still, and a tick repaints nothing.
    view.blinkOn = view.queued >= 0 && (juce::Time::getMillisecondCounter() / 250) % 2 == 0;
    patternBank.setView (view);

    // The piano-roll view hides the row; its title says which pattern it edits.
    const auto name = view.names[(size_t) view.edited];
    rollPatternLabel.setText ((view.editHeld ? "EDITING PATTERN " : "PATTERN ") + juce::String (view.edited + 1)
                                  + (name.isNotEmpty() ? " " + name.toUpperCase() : juce::String()),
                              juce::dontSendNotification);
    rollPatternLabel.setColour (juce::Label::textColourId, view.editHeld ? palette::accentTeal : palette::textMuted);

    // Another pattern became the edited one: the length parameter shows its length.
    if (view.edited != shownPattern)
    {
        shownPattern = view.edited;
        audioProcessor.showEditedLength();
    }
}

void KorvaneAudioProcessorEditor::refreshControls()
{
    refreshPatternBank();
    refreshPreset();

    // The lamps follow the playing step only on the pattern that plays.
    const auto edited = audioProcessor.getEditedPattern();
    const auto playing = edited == audioProcessor.getCurrentPattern() ? audioProcessor.getPlayingStep() : -1;
    const auto length = audioProcessor.getPatternLength();

    lengthSelector.setLength (length);

    // Automation or a restored state may have shortened the pattern under the selection.
    if (selectedStep >= length)
        selectStep (length - 1);

    pianoRoll.setSequencerState (selectedStep, playing, length);

    PianoRollComponent::Pattern pattern;

    for (int i = 0; i < numSteps; ++i)
        pattern[(size_t) i] = { audioProcessor.getStepNotes (i), audioProcessor.isStepActive (i), audioProcessor.stepHasLocks (i) };

    pianoRoll.setPattern (pattern);

    for (int i = 0; i < numSteps; ++i)
        stepButtons[(size_t) i]->setStepState (audioProcessor.isStepActive (i), selection.contains (i), i == playing,
                                               audioProcessor.stepHasLocks (i), i < length,
                                               audioProcessor.getStepRootNote (i), audioProcessor.getStepNoteCount (i));

    const auto chord = audioProcessor.getStepNotes (selectedStep);
    keyboard.setChordNotes (chord);

    juce::StringArray noteNames;

    for (int note = chord.findNextSetBit (0); note >= 0; note = chord.findNextSetBit (note + 1))
        noteNames.add (noteName (note));

    stepInfoLabel.setText ("STEP " + juce::String (selectedStep + 1).paddedLeft ('0', 2)
                               + juce::String::fromUTF8 ("  \xe2\x80\xa2  ")
                               + (noteNames.isEmpty() ? juce::String ("CLICK KEYS TO ADD NOTES") : noteNames.joinIntoString ("  ")),
                           juce::dontSendNotification);

    refreshTrigControls();
    refreshChordTools();
    refreshModulation();

    playButton.setButtonText (playButton.getToggleState() ? "STOP" : "PLAY");
    syncButton.setButtonText (syncButton.getToggleState() ? "HOST" : "INT");
    stepRecButton.setButtonText (stepRecordEnabled ? "STEP REC ON" : "STEP REC");
    pLockButton.setButtonText (pLockMode ? "P-LOCK ON" : "P-LOCK");
    undoButton.setEnabled (audioProcessor.patternHistory.canUndo());
    redoButton.setEnabled (audioProcessor.patternHistory.canRedo());

    // Setting an unchanged colour repaints nothing, so the labels can be set on every tick.
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto locked = pLockMode && std::isfinite (audioProcessor.getStepLock (selectedStep, (int) i));
        knobs[i].label.setColour (juce::Label::textColourId, locked ? palette::lockYellow
                                                                    : palette::textBright.withAlpha ((juce::uint8) 0xEB));
    }
}

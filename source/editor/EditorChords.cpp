/*
 * Connects the chord, key and scale controls to the pattern and draws the bars that mark held
 * chords. Changes to steps, key, scale and SCALE LOCK are made between beginEdit and commitEdit,
 * and refreshControls then calls refreshChordTools to show the result. The half-open selection
 * says which steps a change reaches, while selectedStep is the one whose values are shown.
 * writeChord builds from chordPanelRoots, the roots captured when the panel toggles or the
 * selection is extended, not from the steps' present notes.
 */
#include "editor/PluginEditor.h"
#include "components/NoteNames.h"
#include "components/Palette.h"

using namespace tarnwick;

void KorvaneAudioProcessorEditor::setupChordTools()
{
    stepChordControls.addTo (content);
    scaleControls.addTo (content);
    content.addChildComponent (chordPanel);

    stepChordControls.onGestureStart = [this] { beginGesture(); };
    stepChordControls.onGestureEnd = [this] { endGesture(); };
    stepChordControls.onChange = [this] (const TrigFields& wanted)
    {
        // The selected step's stored fields are the "before" state: comparing them with the wanted
        // ones tells which field the control changed.
        stepChordFieldsChanged (audioProcessor.getStepTrig (selectedStep), wanted);
    };
    stepChordControls.onChordPanel = [this] { setChordPanelVisible (! chordPanel.isVisible()); };

    chordPanel.onWrite = [this] (const ChordPanel::Choice& choice) { writeChord (choice); };
    chordPanel.onClose = [this] { setChordPanelVisible (false); };

    scaleControls.onKeyChosen = [this] (int key) { setSequencerChoice (SequencerParameterIds::key, key); };
    scaleControls.onScaleChosen = [this] (int scale) { setSequencerChoice (SequencerParameterIds::scale, scale); };
    scaleControls.onScaleLockChanged = [this] (bool on)
    {
        const auto edit = beginEdit();
        audioProcessor.scaleLock.store (on);
        commitEdit (edit, selectedStep);
        refreshControls();
    };
    // Unlike SCALE LOCK above, the latch is stored without beginEdit and commitEdit, so flipping
    // it makes no edit here.
    scaleControls.onTransposeLatchChanged = [this] (bool on) { audioProcessor.transposeLatch.store (on); refreshControls(); };
}

void KorvaneAudioProcessorEditor::extendSelection (int step)
{
    step = juce::jlimit (0, audioProcessor.getPatternLength() - 1, step);
    // The end is exclusive and selectedStep stays put as the anchor: with step 5 selected,
    // extending to step 2 gives 2 up to 6, which is steps 2 to 5.
    selection = { std::min (selectedStep, step), std::max (selectedStep, step) + 1 };

    // Steps that join the selection while the panel is open need their present roots too, or
    // writeChord would build on older ones.
    for (int i = selection.getStart(); i < selection.getEnd(); ++i)
        chordPanelRoots[(size_t) i] = audioProcessor.getStepRootNote (i);

    refreshControls();
}

void KorvaneAudioProcessorEditor::setChordPanelVisible (bool shouldShow)
{
    if (shouldShow == chordPanel.isVisible())
        return;

    // The panel writes from each step's root as it was when the panel opened on it, so that an
    // inversion written a moment ago is not taken for a new root.
    for (int i = 0; i < numSteps; ++i)
        chordPanelRoots[(size_t) i] = audioProcessor.getStepRootNote (i);

    // Set on closing as well as on opening, so an old result or refusal does not greet the next
    // opening.
    chordPanel.setMessage ("CLICK A QUALITY OR A DEGREE TO WRITE THE SELECTED STEPS", false);
    chordPanel.setVisible (shouldShow);

    if (shouldShow)
        chordPanel.toFront (false);

    // Without a notification the button only lights or darkens; its listeners are not called back
    // into this toggle.
    stepChordControls.chordButton.setToggleState (shouldShow, juce::dontSendNotification);
}

// Only what the control changed goes to every selected step; each keeps its other fields.
void KorvaneAudioProcessorEditor::stepChordFieldsChanged (const TrigFields& shown, const TrigFields& wanted)
{
    const auto edit = beginEdit();

    for (int step = selection.getStart(); step < selection.getEnd(); ++step)
    {
        auto fields = audioProcessor.getStepTrig (step);

        // If the selected step's span goes from 2 to 4, every selected step gets span 4, and a
        // step with another strum keeps it because strum is equal in both arguments.
        if (wanted.span != shown.span)                fields.span = wanted.span;
        if (wanted.strum != shown.strum)              fields.strum = wanted.strum;
        if (wanted.strumOrder != shown.strumOrder)    fields.strumOrder = wanted.strumOrder;
        if (wanted.ratchetMode != shown.ratchetMode)  fields.ratchetMode = wanted.ratchetMode;

        audioProcessor.setStepTrig (step, fields);
    }

    commitEdit (edit, selectedStep);
    refreshControls();
}

void KorvaneAudioProcessorEditor::writeChord (const ChordPanel::Choice& choice)
{
    const auto key = juce::roundToInt (keyValue->load());
    const auto scale = juce::roundToInt (scaleValue->load());

    // Every step's chord first: one that cannot be written leaves all of them as they are.
    std::array<ChordResult, numSteps> chords {};

    // This pass only computes. The first step that fails reports itself and returns before
    // beginEdit, so a refused chord leaves neither changed steps nor an open edit.
    for (int step = selection.getStart(); step < selection.getEnd(); ++step)
    {
        const auto root = chordPanelRoots[(size_t) step];
        auto& chord = chords[(size_t) step];

        if (choice.byDegree)
            chord = diatonicChord ({ key, scale, choice.degree, choice.seventh, root, choice.octave, choice.inversion, choice.voicing });
        else
            chord = buildChord ({ root, choice.quality, choice.inversion, choice.voicing, choice.octave });

        if (! chord.ok())
        {
            chordPanel.setMessage (chord.problem == ChordResult::Problem::outOfRange
                                       ? "NOT WRITTEN: STEP " + juce::String (step + 1) + " WOULD HAVE NOTES OUTSIDE 0-127"
                                       : "NOT WRITTEN: STEP " + juce::String (step + 1) + " WOULD HAVE MORE THAN 8 NOTES",
                                   true);
            return;
        }
    }

    // From here nothing can refuse. Both loops index chords by the step's own number, so each step
    // gets the chord built from its own root.
    const auto edit = beginEdit();

    for (int step = selection.getStart(); step < selection.getEnd(); ++step)
    {
        audioProcessor.setStepChord (step, chords[(size_t) step].notes);
        audioProcessor.setStepActive (step, true);
    }

    commitEdit (edit, selectedStep);

    juce::StringArray names;
    const auto& shown = chords[(size_t) selectedStep];

    // The chord is two 64-bit words: note >> 6 picks the word, so note 60 is looked up in word 0
    // and note 64 in word 1. Counting upwards lists the names from the lowest note.
    for (int note = 0; note < 128; ++note)
        if ((shown.notes[(size_t) (note >> 6)] & noteBit (note)) != 0)
            names.add (noteName (note));

    // Steps count from 0 but are shown from 1. The exclusive end already equals the last step's
    // shown number: 2 up to 6 reads "STEPS 3-6".
    const auto steps = selection.getLength() > 1 ? "STEPS " + juce::String (selection.getStart() + 1) + "-" + juce::String (selection.getEnd())
                                                 : "STEP " + juce::String (selectedStep + 1);
    chordPanel.setMessage (steps + ": " + names.joinIntoString (" "), false);
    refreshControls();
}

// The key and scale are parameters, and riding on the pattern's snapshots their change is an
// edit of the history like any other.
void KorvaneAudioProcessorEditor::setSequencerChoice (const char* parameterId, int value)
{
    auto* parameter = audioProcessor.parameters.getParameter (parameterId);

    if (parameter == nullptr)
        return;

    // Begun only once the parameter is known to exist, so the early return leaves no edit open.
    // The gesture calls tell the host that the change is one complete user action, and
    // convertTo0to1 is needed because the host takes normalised values.
    const auto edit = beginEdit();
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) value));
    parameter->endChangeGesture();
    commitEdit (edit, selectedStep);
    refreshControls();
}

// Step recording under SCALE LOCK: each note moves to the scale's nearest note.
juce::BigInteger KorvaneAudioProcessorEditor::keptToScale (const juce::BigInteger& notes) const
{
    if (! audioProcessor.scaleLock.load())
        return notes;

    const auto key = juce::roundToInt (keyValue->load());
    const auto scale = juce::roundToInt (scaleValue->load());
    // A set holds each note once, so notes that snap to the same pitch merge and the result can be
    // smaller than what was played.
    juce::BigInteger kept;

    for (int note = notes.findNextSetBit (0); note >= 0; note = notes.findNextSetBit (note + 1))
        kept.setBit (snapToScale (note, key, scale));

    return kept;
}

void KorvaneAudioProcessorEditor::refreshChordTools()
{
    stepChordControls.setFields (audioProcessor.getStepTrig (selectedStep));

    const auto key = juce::roundToInt (keyValue->load()), scale = juce::roundToInt (scaleValue->load());
    scaleControls.show (key, scale, audioProcessor.scaleLock.load(), juce::roundToInt (transposeValue->load()), audioProcessor.transposeLatch.load());
    chordPanel.setKeyAndScale (key, scale);

    const auto mask = scaleMask (key, scale);
    // Scale 0 sends an empty mask to the keyboard and the piano roll, whatever scaleMask returned
    // for it.
    keyboard.setScaleMask (scale == 0 ? 0 : mask);
    pianoRoll.setScaleMask (scale == 0 ? 0 : mask);

    // The held chords' bars under the step row, redrawn only when they change.
    std::vector<juce::Range<int>> bars;
    const auto length = audioProcessor.getPatternLength();

    // Only active steps with a span above 1 get a bar, cut off at the pattern's end: in a pattern
    // of 16, step 14 with span 4 gives 14 up to 16. Steps past the length are not looked at.
    for (int step = 0; step < length; ++step)
        if (const auto span = audioProcessor.getStepTrig (step).span; span > 1 && audioProcessor.isStepActive (step))
            bars.push_back ({ step, std::min (length, step + span) });

    // refreshControls runs on every timer tick, so without this comparison the whole content would
    // be repainted each time.
    if (bars != heldChordBars)
    {
        heldChordBars = std::move (bars);
        content.repaint();
    }
}

void KorvaneAudioProcessorEditor::paintHeldChords (juce::Graphics& g)
{
    if (showPianoRoll)
        return;

    const auto view = layout::layOutSynthView (content.getWidth(), content.getHeight());

    for (size_t i = 0; i < heldChordBars.size(); ++i)
    {
        const auto& bar = heldChordBars[i];
        const auto first = view.stepButtons[(size_t) bar.getStart()], last = view.stepButtons[(size_t) bar.getEnd() - 1];
        // Every other bar sits 4 pixels lower. As bars are 3 pixels high, one that starts before
        // its predecessor ends stays apart from it by a pixel. The 4 and 8 inset both ends by 4
        // pixels.
        const auto area = juce::Rectangle<int> (first.getX() + 4, first.getBottom() + 3 + (int) (i % 2) * 4,
                                                last.getRight() - first.getX() - 8, 3).toFloat();
        g.setColour (palette::accentOrange.withAlpha ((juce::uint8) 0xC0));
        g.fillRoundedRectangle (area, 1.5f);
    }
}

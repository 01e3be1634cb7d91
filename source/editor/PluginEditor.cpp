/*
 * Builds the plug-in's window and turns clicks, drags and keys into changes of the processor's
 * patterns and parameters. An edit of a step takes a snapshot with beginEdit, changes the
 * processor, passes the snapshot to commitEdit for the undo history and then calls
 * refreshControls. Between beginGesture and endGesture such edits are held together and recorded
 * as one. In P-LOCK mode the knobs are cut off from their parameters and write locks on the
 * selected step instead. updatingControls is set while code puts values on the controls, so that
 * their callbacks do not take them for edits.
 */
#include "editor/PluginEditor.h"
#include "components/TitleRowStyle.h"
#include "editor/NativeWindowSize.h"
#include "editor/ValueTexts.h"
#include "components/Palette.h"

#include <utility>

using namespace tarnwick;

namespace
{
    struct KnobSpec
    {
        const char* displayName;
        juce::Colour fill;
    };

    // By lock slot, which is also the order of the parameter IDs.
    const std::array<KnobSpec, layout::numKnobs>& knobSpecs()
    {
        // Built once, at the first call. Each entry is paired by position with lockParameterIds,
        // so the seventh, "Cutoff", captions the knob for lockParameterIds[6]. An entry left out
        // at the end would have a null name, and one left out in the middle would shift the
        // captions after it.
        static const std::array<KnobSpec, layout::numKnobs> specs { {
            { "Osc 1 Wave", palette::accentOrange }, { "Osc 1 Tune", palette::accentOrange },
            { "Osc 2 Wave", palette::accentOrange }, { "Osc 2 Tune", palette::accentOrange },
            { "Osc 2 Fine", palette::accentOrange }, { "Osc Mix", palette::accentOrange },
            { "Cutoff", palette::lockYellow }, { "Resonance", palette::lockYellow },
            { "Env Amount", palette::accentTeal }, { "Flt Attack", palette::accentTeal },
            { "Flt Decay", palette::accentTeal }, { "Flt Sustain", palette::accentTeal },
            { "Flt Release", palette::accentTeal },
            { "Attack", palette::accentPurple }, { "Decay", palette::accentPurple },
            { "Sustain", palette::accentPurple }, { "Release", palette::accentPurple },
            { "Glide", palette::accentBlue }, { "Sub", palette::accentBlue },
            { "Drive", palette::accentBlue }, { "Output", palette::accentBlue },
            { "Master Cutoff", palette::accentOrangeLight }, { "Master Resonance", palette::accentOrangeLight },
            { "Reverb Send", palette::accentPink }, { "Reverb Time", palette::accentPink },
            { "Reverb Damp", palette::accentPink },
            { "Delay Send", palette::accentBlue }, { "Delay Time", palette::accentBlue },
            { "Delay Feedback", palette::accentBlue },
            { "Chorus Send", palette::accentGreen }, { "Chorus Rate", palette::accentGreen },
            { "Chorus Depth", palette::accentGreen },
        } };

        return specs;
    }

    // The knobs cannot be moved or copied, so the array is built in place.
    template <size_t... slot>
    std::array<ParameterKnob, sizeof... (slot)> makeKnobs (juce::AudioProcessorValueTreeState& state, std::index_sequence<slot...>)
    {
        // The pack expands to one constructor call for each slot, in slot order, and each knob is
        // constructed directly in its array element, so no move is needed.
        return { { ParameterKnob (state, lockParameterIds[slot], knobSpecs()[slot].displayName)... } };
    }

    juce::String tooltipText (const char* utf8)    { return juce::String::fromUTF8 (utf8); }
}

// The processor's window; defined here so that the processor needs nothing of the window.
juce::AudioProcessorEditor* KorvaneAudioProcessor::createEditor()
{
    // The caller takes ownership of the window.
    return new KorvaneAudioProcessorEditor (*this);
}

KorvaneAudioProcessorEditor::KorvaneAudioProcessorEditor (KorvaneAudioProcessor& processor)
    : AudioProcessorEditor (processor),
      audioProcessor (processor),
      knobs (makeKnobs (processor.parameters, std::make_index_sequence<layout::numKnobs>())),
      keyboard (processor.keyboardState)
{
    if (&getLookAndFeel() != &lookAndFeel)
        setLookAndFeel (&lookAndFeel);

    // ParameterKnob gives each slider the same colour; here it gets the one of its own slot.
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i].slider.setColour (juce::Slider::rotarySliderFillColourId, knobSpecs()[i].fill);

    for (auto& knob : knobs)
    {
        content.addAndMakeVisible (knob.slider);
        content.addAndMakeVisible (knob.label);
    }

    for (int i = 0; i < numSteps; ++i)
    {
        auto button = std::make_unique<SequencerStepButton> (i);
        // The step number is captured by value, so each button keeps its own after the loop has
        // moved on.
        button->onClick = [this, i] { stepClicked (i); };
        content.addAndMakeVisible (*button);
        stepButtons[(size_t) i] = std::move (button);
    }

    lengthSelector.setLength (audioProcessor.getPatternLength());
    lengthSelector.onLengthSelected = [this] (int length) { lengthSelected (length); };
    content.addAndMakeVisible (lengthSelector);

    // The immediately flag counts just outside chain mode, since editing a pattern does not change
    // what plays.
    patternBank.onSelect = [this] (int pattern, bool immediately)
    {
        // In chain mode the chain decides what plays; a pad then picks what to edit.
        if (audioProcessor.isChainMode())
            audioProcessor.editPattern (pattern);
        else
            audioProcessor.selectPattern (pattern, immediately);

        refreshControls();
    };
    patternBank.onEdit = [this] (int pattern)
    {
        audioProcessor.editPattern (pattern);
        refreshControls();
    };
    patternBank.onCopy = [this] (int pattern) { audioProcessor.copyPattern (pattern); };
    patternBank.canPaste = [this] { return audioProcessor.canPastePattern(); };
    // An open drag is closed first, so that it is recorded with the pattern as the drag left it.
    // Otherwise the snapshot taken at its end would include the paste. Clearing a pattern and the
    // chain changes below do the same.
    patternBank.onPaste = [this] (int pattern) { endGesture(); audioProcessor.pastePattern (pattern); refreshControls(); };
    patternBank.onClear = [this] (int pattern) { endGesture(); audioProcessor.clearPattern (pattern); refreshControls(); };
    patternBank.onRename = [this] (int pattern) { askForPatternName (pattern); };
    patternBank.onChainMode = [this] (bool on)
    {
        endGesture();
        // editChain takes the entries, the mode and the looping together, so each of these three
        // callbacks passes on the two it does not change as they stand.
        audioProcessor.editChain (audioProcessor.getChain(), on, audioProcessor.doesChainLoop());
        refreshControls();
    };
    patternBank.onChainLoops = [this] (bool loops)
    {
        endGesture();
        audioProcessor.editChain (audioProcessor.getChain(), audioProcessor.isChainMode(), loops);
        refreshControls();
    };
    patternBank.onChainChanged = [this] (const std::vector<ChainEntry>& chain)
    {
        endGesture();
        audioProcessor.editChain (chain, audioProcessor.isChainMode(), audioProcessor.doesChainLoop());
        refreshControls();
    };
    content.addAndMakeVisible (patternBank);

    setupPresets();
    setupTuning();

    pianoRoll.onNoteToggled = [this] (int step, int note) { pianoRollCellClicked (step, note); };
    content.addAndMakeVisible (pianoRoll);
    pianoRoll.setVisible (false);

    for (auto* button : std::initializer_list<juce::TextButton*> { &playButton, &syncButton, &stepRecButton, &pLockButton, &clearLockButton,
                                                                   &clearSequenceButton, &clearNotesButton, &loadSampleButton, &viewButton,
                                                                   &undoButton, &redoButton, &scaleButton, &qualityButton, &voiceMixButton,
                                                                   &midiButton })
    {
        // These six hold an on or off state. Four of them follow a parameter through a
        // ButtonAttachment, which works on the toggle state; STEP REC and P-LOCK read their toggle
        // state in onClick.
        const auto toggles = button == &playButton || button == &syncButton || button == &stepRecButton || button == &pLockButton
                          || button == &qualityButton || button == &voiceMixButton;
        button->setClickingTogglesState (toggles);
        button->setColour (juce::TextButton::buttonColourId, palette::backgroundDark);
        button->setColour (juce::TextButton::textColourOffId, palette::textBright);
        button->setColour (juce::TextButton::textColourOnId, palette::backgroundDeep);
        button->setWantsKeyboardFocus (false);
        content.addAndMakeVisible (*button);
    }

    playButton.setColour (juce::TextButton::buttonOnColourId, palette::accentOrange);
    syncButton.setColour (juce::TextButton::buttonOnColourId, palette::accentTeal);
    stepRecButton.setColour (juce::TextButton::buttonOnColourId, palette::accentTeal);
    pLockButton.setColour (juce::TextButton::buttonOnColourId, palette::lockYellow);
    loadSampleButton.setColour (juce::TextButton::buttonColourId, palette::accentOrange.withAlpha ((juce::uint8) 0xB8));
    qualityButton.setColour (juce::TextButton::buttonOnColourId, palette::accentOrange);
    voiceMixButton.setColour (juce::TextButton::buttonOnColourId, palette::accentTeal);
    viewButton.setColour (juce::TextButton::buttonColourId, palette::accentTeal.withAlpha ((juce::uint8) 0xC2));

    stepRecButton.setTooltip (tooltipText ("STEP REC skriver en MIDI-not eller ett samtidigt spelat MIDI-ackord och flyttar vidare."));
    pLockButton.setTooltip (tooltipText ("Aktivera, välj ett steg och vrid en synthratt för att skapa ett parameter lock."));
    clearLockButton.setTooltip (tooltipText ("Radera alla parameter locks på det valda steget."));
    clearSequenceButton.setTooltip (tooltipText ("Töm hela sequencern: alla triggar, noter och parameter locks."));
    clearNotesButton.setTooltip (tooltipText ("Radera alla noter från det valda sequencersteget."));
    loadSampleButton.setTooltip (tooltipText ("Ladda WAV, AIFF eller FLAC som loopande oscillatorvågform."));
    qualityButton.setTooltip (tooltipText ("HQ: oscillatorer utan vikningsdistorsion, även genom drive och filter, och samplingar "
                                           "lästa med sinc-interpolering. Rösterna kostar då ungefär dubbelt så mycket processortid. "
                                           "Av: det klassiska ljudet."));
    voiceMixButton.setTooltip (tooltipText ("FIXED: alla röster summeras med samma förstärkning, så att hållna toner behåller sin nivå "
                                            "när andra tillkommer (för pads och drones). Av: summan normaliseras efter antalet röster."));
    viewButton.setTooltip (tooltipText ("Växla hela panelen mellan synthkontroller och piano roll."));
    undoButton.setTooltip (tooltipText ("Ångra senaste ändringen i mönstret, eller senast laddade preset"));
    redoButton.setTooltip (tooltipText ("Gör om"));
    scaleButton.setTooltip (tooltipText ("Fönstrets storlek"));
    midiButton.setTooltip (tooltipText ("MIDI-kontroller kopplade till reglagen. Högerklicka ett reglage och välj MIDI Learn för att koppla en."));

    rollPatternLabel.setFont (juce::Font (10.0f, juce::Font::bold).withExtraKerningFactor (0.06f));
    rollPatternLabel.setJustificationType (juce::Justification::centredRight);
    rollPatternLabel.setInterceptsMouseClicks (false, false);
    content.addChildComponent (rollPatternLabel);

    stepInfoLabel.setColour (juce::Label::textColourId, palette::accentTeal);
    stepInfoLabel.setFont (juce::Font (10.0f, juce::Font::bold).withExtraKerningFactor (0.06f));
    stepInfoLabel.setJustificationType (juce::Justification::centredRight);
    stepInfoLabel.setInterceptsMouseClicks (false, false);
    content.addAndMakeVisible (stepInfoLabel);

    sampleLabel.setColour (juce::Label::textColourId, palette::accentOrangeLight);
    sampleLabel.setFont (juce::Font (9.5f, juce::Font::bold).withExtraKerningFactor (0.05f));
    sampleLabel.setJustificationType (juce::Justification::centredRight);
    sampleLabel.setInterceptsMouseClicks (false, false);
    sampleLabel.setText (audioProcessor.getSampleDisplayName(), juce::dontSendNotification);
    content.addAndMakeVisible (sampleLabel);

    stepRecButton.onClick = [this]
    {
        stepRecordEnabled = stepRecButton.getToggleState();
        refreshControls();
    };
    pLockButton.onClick = [this] { setPLockMode (pLockButton.getToggleState()); };
    clearLockButton.onClick = [this]
    {
        const auto edit = beginEdit();
        audioProcessor.clearStepLocks (selectedStep);
        commitEdit (edit, selectedStep);

        // The knobs still show the locks that were just removed; this puts back the values saved
        // when the mode was entered.
        if (pLockMode)
            showLocksOnKnobs();

        refreshControls();
    };
    clearSequenceButton.onClick = [this]
    {
        const auto edit = beginEdit();
        audioProcessor.clearSequence();
        // The step given here is the one undo and redo will select, so both lead back to the first
        // step, as the clearing itself does.
        commitEdit (edit, 0);
        selectStep (0);
        refreshControls();
    };
    clearNotesButton.onClick = [this]
    {
        const auto edit = beginEdit();
        audioProcessor.clearStepNotes (selectedStep);
        // A step without notes is also switched off. Both changes come before commitEdit, so a
        // single undo brings back the notes and the trigger.
        audioProcessor.setStepActive (selectedStep, false);
        commitEdit (edit, selectedStep);
        refreshControls();
    };
    undoButton.onClick = [this] { undo(); };
    redoButton.onClick = [this] { redo(); };
    scaleButton.onClick = [this] { showWindowScaleMenu(); };
    midiButton.onClick = [this] { showMidiMenu(); };
    loadSampleButton.onClick = [this] { chooseSample(); };
    viewButton.onClick = [this] { setPianoRollVisible (! showPianoRoll); };

    for (auto* box : std::initializer_list<juce::Slider*> { &noteBox, &bpmBox, &gateBox })
    {
        box->setSliderStyle (juce::Slider::LinearHorizontal);
        box->setTextBoxStyle (juce::Slider::TextBoxRight, true, 78, 24);
        box->setColour (juce::Slider::backgroundColourId, palette::backgroundDark);
        box->setColour (juce::Slider::trackColourId, palette::accentOrange);
        box->setColour (juce::Slider::thumbColourId, palette::textBright);
        box->setColour (juce::Slider::textBoxBackgroundColourId, palette::backgroundDark);
        box->setColour (juce::Slider::textBoxOutlineColourId, palette::outlineGrey);
        content.addAndMakeVisible (*box);
    }

    noteBox.setRange (24.0, 72.0, 1.0);
    // The slider holds its value within its range, so a root of 84 shows as 72. As no notification
    // is sent, the step itself keeps its 84.
    noteBox.setValue (audioProcessor.getStepRootNote (selectedStep), juce::dontSendNotification);
    noteBox.textFromValueFunction = formatNoteBoxValue;
    noteBox.updateText();
    noteBox.onValueChange = [this] { noteBoxChanged(); };
    noteBox.onDragStart = [this] { beginGesture(); };
    noteBox.onDragEnd = [this] { endGesture(); };

    auto& state = audioProcessor.parameters;
    runAttachment  = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, SequencerParameterIds::run, playButton);
    syncAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, SequencerParameterIds::sync, syncButton);
    qualityAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, oscQualityParameterId, qualityButton);
    voiceMixAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, voiceMixParameterId, voiceMixButton);
    bpmAttachment  = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, SequencerParameterIds::bpm, bpmBox);
    gateAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, SequencerParameterIds::gate, gateBox);

    // After the attachments, which install the parameters' own texts.
    bpmBox.textFromValueFunction = formatBpmBoxValue;
    gateBox.textFromValueFunction = formatGateBoxValue;
    bpmBox.updateText();
    gateBox.updateText();

    for (int i = 0; i < layout::numKnobs; ++i)
    {
        auto& slider = knobs[(size_t) i].slider;
        // The knob's index is also its lock slot, which knobChanged passes on to the processor.
        slider.onValueChange = [this, i] { knobChanged (i); };

        // The slider brackets every change it makes itself (a drag, the wheel, a double
        // click) with these. Outside P-LOCK mode a knob moves a parameter, which hosts undo.
        slider.onDragStart = [this] { if (pLockMode) beginGesture(); };
        // Does nothing when the drag began outside P-LOCK mode, because no gesture was opened
        // then.
        slider.onDragEnd = [this] { endGesture(); };
    }

    keyboard.setAvailableRange (layout::keyboardLowestNote, layout::keyboardHighestNote);
    keyboard.setLowestVisibleKey (layout::keyboardLowestNote);
    keyboard.setScrollButtonsVisible (false);
    keyboard.setColour (juce::MidiKeyboardComponent::whiteNoteColourId, palette::whiteKeyFill);
    keyboard.setColour (juce::MidiKeyboardComponent::blackNoteColourId, palette::blackKeyFill);
    keyboard.setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, palette::lineGrey);
    keyboard.setColour (juce::MidiKeyboardComponent::textLabelColourId, palette::textMuted);
    keyboard.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, palette::accentOrange);
    keyboard.setColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, palette::accentOrange.withAlpha ((juce::uint8) 0x3D));
    keyboard.setTooltip (PerformanceKeyboardComponent::getDefaultTooltip());
    keyboard.onKeyClicked = [this] (int note) { keyboardKeyClicked (note); };
    content.addAndMakeVisible (keyboard);

    audioProcessor.keyboardState.addListener (this);

    // What was played while no window was open is no chord for it to record.
    for (auto& notes : audioProcessor.struckNotes)
        notes.store (0);

    // Clicks on controls that want no focus of their own (steps, knobs, buttons) pass it up to
    // the window, so the undo keys reach keyPressed right after such a click; keys a focused
    // child does not use come up here as well.
    setWantsKeyboardFocus (true);

    // This ends with a refresh that writes marks on the step buttons, so they must exist by now.
    setupTrigControls();
    setupChordTools();
    setupModulationPage();
    setupMidiLearn();

    addAndMakeVisible (content);
    setResizable (true, true);
    // The scale is remembered per user, across formats and screens: a window opens at it only
    // where it fits.
    scalePercent = windowScale::opening (windowScale::read (scaleSettings), { 1280, 960 }, screenArea());
    // Sizing the window lays out the controls as well, so this has to come after they have been
    // created.
    applyWindowScale ({ 1280, 960 });

    updateViewVisibility();
    refreshControls();
    // Started last, so that the first tick finds the window complete.
    startTimer (refreshIntervalMs);
}

KorvaneAudioProcessorEditor::~KorvaneAudioProcessorEditor()
{
    // Stopped first, so that no tick runs while the window is being taken apart.
    stopTimer();
    endGesture();    // a drag cut short by the window closing still counts

    // Goes through the keyboard state's lock, so once this returns no note-on from the
    // audio thread can reach this editor any more.
    audioProcessor.keyboardState.removeListener (this);

    if (pLockMode)
        restoreKnobs();

    // A look and feel must not be destroyed while a component still refers to it, so the window
    // lets go of it here.
    setLookAndFeel (nullptr);
}

juce::TextButton& KorvaneAudioProcessorEditor::getButton (ButtonId id)
{
    switch (id)
    {
        case ButtonId::play:            return playButton;
        case ButtonId::sync:            return syncButton;
        case ButtonId::stepRec:         return stepRecButton;
        case ButtonId::pLock:           return pLockButton;
        case ButtonId::clearLock:       return clearLockButton;
        case ButtonId::clearSequence:   return clearSequenceButton;
        case ButtonId::clearNotes:      return clearNotesButton;
        case ButtonId::loadSample:      return loadSampleButton;
        case ButtonId::undo:            return undoButton;
        case ButtonId::redo:            return redoButton;
        case ButtonId::scale:           return scaleButton;
        case ButtonId::quality:         return qualityButton;
        case ButtonId::voiceMix:        return voiceMixButton;
        case ButtonId::modulation:      return modulationButton;
        case ButtonId::midi:            return midiButton;
        // Leaves the switch for the return below it, which gives each path through the function a
        // button to return.
        case ButtonId::view:            break;
    }

    return viewButton;
}

//==============================================================================
void KorvaneAudioProcessorEditor::selectStep (int step)
{
    // An out-of-range step is moved to the nearest valid one: -1 becomes 0, and numSteps becomes
    // numSteps - 1.
    selectedStep = juce::jlimit (0, numSteps - 1, step);
    // The selection is a start and an end that is not included, so this covers one step and drops
    // a longer run chosen with Shift.
    selection = { selectedStep, selectedStep + 1 };
    chordPanelRoots[(size_t) selectedStep] = audioProcessor.getStepRootNote (selectedStep);

    updatingControls = true;
    noteBox.setValue (audioProcessor.getStepRootNote (selectedStep), juce::dontSendNotification);
    noteBox.updateText();
    updatingControls = false;
    refreshTrigControls();

    // In P-LOCK mode the knobs show the selected step's locks, so they have to follow the
    // selection.
    if (pLockMode)
        showLocksOnKnobs();
}

void KorvaneAudioProcessorEditor::showLocksOnKnobs()
{
    // Makes knobChanged return early until this method ends; the setter then puts the earlier
    // value back, also on an early exit.
    const juce::ScopedValueSetter<bool> guard (updatingControls, true);

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const auto lock = audioProcessor.getStepLock (selectedStep, (int) i);
        // A step without a lock in this slot gives a value that is not finite, and the knob then
        // shows what it had when the mode was entered. With a saved cutoff of 2000, a step locked
        // to 800 shows 800 and a step without a lock shows 2000.
        knobs[i].slider.setValue (std::isfinite (lock) ? (double) lock : savedKnobValues[i], juce::dontSendNotification);
        knobs[i].slider.updateText();
    }

    modulationPage.showLocks ([this] (int slot) { return audioProcessor.getStepLock (selectedStep, slot); });
}

void KorvaneAudioProcessorEditor::restoreKnobs()
{
    // Needed because setPLockMode calls this with pLockMode still true: a new attachment sets its
    // slider with a notification, and without the guard knobChanged would write that value as a
    // lock on the selected step.
    const juce::ScopedValueSetter<bool> guard (updatingControls, true);

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        // Takes the step's lock off the display. The parameter may have moved while the knob was
        // detached, so attach has the last word on the value shown.
        knobs[i].slider.setValue (savedKnobValues[i], juce::dontSendNotification);
        knobs[i].attach();    // a new attachment shows the parameter's current value
    }

    modulationPage.setLockMode (false);
}

void KorvaneAudioProcessorEditor::setPLockMode (bool shouldBeOn)
{
    // Entering twice would save the locks on display as if they were the knobs' own values.
    if (shouldBeOn == pLockMode)
        return;

    if (shouldBeOn)
    {
        // Must come before showLocksOnKnobs, which overwrites the sliders and falls back on these
        // values for slots without a lock.
        for (size_t i = 0; i < knobs.size(); ++i)
            savedKnobValues[i] = knobs[i].slider.getValue();

        // Cut off before the mode starts, so that from then on a turn of a knob reaches the step
        // and leaves the parameter alone.
        for (auto& knob : knobs)
            knob.detach();

        modulationPage.setLockMode (true);
        pLockMode = true;
        showLocksOnKnobs();
    }
    else
    {
        restoreKnobs();
        pLockMode = false;
    }

    // Keeps the button right when the mode was changed by something other than a click. Without a
    // notification, its onClick does not call back into this method.
    pLockButton.setToggleState (pLockMode, juce::dontSendNotification);
    refreshControls();
}

void KorvaneAudioProcessorEditor::setPianoRollVisible (bool shouldShow)
{
    if (shouldShow == showPianoRoll)
        return;

    showPianoRoll = shouldShow;
    viewButton.setButtonText (showPianoRoll ? "SYNTH VIEW" : "PIANO ROLL");    // names the view it switches to
    updateViewVisibility();
    // layOutContent places the controls of the view on show and leaves the other view's where they
    // were, so each switch needs a new layout to catch up with any change of size.
    layOutContent();
    content.repaint();
}

void KorvaneAudioProcessorEditor::updateViewVisibility()
{
    const auto synth = ! showPianoRoll;
    // Three states come from two flags: the piano roll hides both the sound panels and the MOD
    // page, and in the synth view showModulationPage decides between those two. The sequencer and
    // keyboard stay in view beside either.
    const auto sound = synth && ! showModulationPage;    // the MOD page takes the sound panels' place

    for (auto& knob : knobs)
    {
        knob.slider.setVisible (sound);
        knob.label.setVisible (sound);
    }

    for (auto* component : std::initializer_list<juce::Component*> { &loadSampleButton, &qualityButton, &voiceMixButton, &sampleLabel })
        component->setVisible (sound);

    modulationPage.setVisible (synth && showModulationPage);
    // Shows the page's state on its button without setting off the button's own click handling.
    modulationButton.setToggleState (isModulationPageVisible(), juce::dontSendNotification);

    for (auto& button : stepButtons)
        if (button != nullptr)
            button->setVisible (synth);

    for (auto* component : std::initializer_list<juce::Component*> {
             &lengthSelector, &patternBank, &playButton, &syncButton, &stepRecButton, &pLockButton, &clearLockButton,
             &clearSequenceButton, &clearNotesButton, &stepInfoLabel, &tuningButton,
             &noteBox, &bpmBox, &gateBox, &keyboard, &conditionButton, &ratchetsBox, &microTimingBox,
             &velocityBox, &swingBox, &fillButton, &directionButton, &rerollButton })
        component->setVisible (synth);

    pianoRoll.setVisible (showPianoRoll);
    rollPatternLabel.setVisible (showPianoRoll);
    viewButton.setVisible (true);
    viewButton.toFront (false);
}

//==============================================================================
void KorvaneAudioProcessorEditor::stepClicked (int step)
{
    // Shift+click selects the run of steps from the selected one, for the chord tools.
    if (juce::ModifierKeys::getCurrentModifiersRealtime().isShiftDown())
    {
        // Neither the selected step nor a trigger is changed on this path by stepClicked itself.
        extendSelection (step);
        return;
    }

    selectStep (step);

    // A plain click selects the step and flips its trigger. With Ctrl held it just selects, so a
    // step can be looked at or edited without switching it on or off.
    if (! juce::ModifierKeys::getCurrentModifiersRealtime().isCtrlDown())
    {
        const auto edit = beginEdit();
        audioProcessor.setStepActive (step, ! audioProcessor.isStepActive (step));
        commitEdit (edit, step);
    }

    refreshControls();
}

void KorvaneAudioProcessorEditor::lengthSelected (int length)
{
    const auto edit = beginEdit();
    audioProcessor.setPatternLength (length);

    // A shorter pattern may cut off the selected step: with step index 20 selected and a new
    // length of 16, the selection moves to index 15. This comes before commitEdit, so undo returns
    // to a step that the shorter pattern has.
    if (selectedStep >= length)
        selectStep (length - 1);

    commitEdit (edit, selectedStep);
    refreshControls();
}

void KorvaneAudioProcessorEditor::pianoRollCellClicked (int step, int note)
{
    selectStep (step);
    const auto edit = beginEdit();

    // The cell is flipped: a note already there is removed, a new one is added. On refusal the
    // snapshot is simply dropped, as nothing enters the history before commitEdit.
    if (! audioProcessor.setStepNote (step, note, ! audioProcessor.isStepNoteOn (step, note)))
        return;    // a ninth note: the chord stays as it was

    // The trigger follows the chord: the first note switches the step on, and removing the last
    // one switches it off.
    audioProcessor.setStepActive (step, audioProcessor.getStepNoteCount (step) > 0);
    commitEdit (edit, step);
    selectStep (step);    // the root may have changed
    refreshControls();
}

void KorvaneAudioProcessorEditor::keyboardKeyClicked (int note)
{
    // Under the TRANSPOSE latch, while the pattern runs, a key transposes it instead.
    if (audioProcessor.isTransposeLatchPlaying())
    {
        // Transposition is a parameter, so it goes to the host as a complete gesture and makes no
        // entry in the pattern history.
        if (auto* parameter = audioProcessor.parameters.getParameter (SequencerParameterIds::transpose))
        {
            parameter->beginChangeGesture();
            // Note 60 stands for no transposition: key 67 gives +7 and key 53 gives -7. Keys too
            // far away are held at the limit before the value is converted to the host's 0 to 1
            // scale.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) juce::jlimit (-maxSequencerTranspose, maxSequencerTranspose, note - 60)));
            parameter->endChangeGesture();
        }

        refreshControls();
        return;
    }

    const auto edit = beginEdit();

    if (! audioProcessor.setStepNote (selectedStep, note, ! audioProcessor.isStepNoteOn (selectedStep, note)))
        return;

    // The same rule as in the piano roll: the step is on exactly when it has notes.
    audioProcessor.setStepActive (selectedStep, audioProcessor.getStepNoteCount (selectedStep) > 0);
    commitEdit (edit, selectedStep);

    {
        const juce::ScopedValueSetter<bool> guard (updatingControls, true);
        noteBox.setValue (audioProcessor.getStepRootNote (selectedStep), juce::dontSendNotification);
        noteBox.updateText();
    }

    refreshControls();
}

void KorvaneAudioProcessorEditor::noteBoxChanged()
{
    if (! updatingControls)
    {
        const auto edit = beginEdit();
        // While the box is dragged, each value reaches the step at once. The drag's gesture is
        // open, so commitEdit records nothing until the drag ends.
        audioProcessor.setStepRootNote (selectedStep, juce::roundToInt (noteBox.getValue()));
        commitEdit (edit, selectedStep);
    }

    refreshControls();
}

void KorvaneAudioProcessorEditor::knobChanged (int lockSlot)
{
    // Outside P-LOCK mode the knob's attachment moves the parameter; nothing to do here.
    if (! pLockMode || updatingControls)
        return;

    const auto edit = beginEdit();
    // The lock holds the knob's plain value, not one scaled to 0 to 1, which is why
    // showLocksOnKnobs can put it straight back on the slider.
    audioProcessor.setStepLock (selectedStep, lockSlot, (float) knobs[(size_t) lockSlot].slider.getValue());
    commitEdit (edit, selectedStep);
    refreshControls();
}

//==============================================================================
KorvaneAudioProcessorEditor::PendingEdit KorvaneAudioProcessorEditor::beginEdit() const
{
    // Takes the whole pattern rather than the part about to change, so it must be called before
    // the processor is touched. The history's generation is noted at the same moment and handed
    // over with the edit in commitEdit.
    return { audioProcessor.capturePattern(), audioProcessor.patternHistory.getGeneration() };
}

// Inside a gesture the edits pile up until the gesture ends, which records them as one.
void KorvaneAudioProcessorEditor::commitEdit (const PendingEdit& edit, int step)
{
    if (gesture.has_value())
        return;

    // The state after the edit is captured here, so a caller has to make all of its changes before
    // this call. Whatever it changes later is missing from the entry.
    audioProcessor.patternHistory.add ({ edit.before, audioProcessor.capturePattern(), step }, edit.generation);
}

void KorvaneAudioProcessorEditor::beginGesture()
{
    // A gesture still open is recorded first; assigning over it would lose its starting snapshot
    // and, with that, its undo step.
    endGesture();
    gesture = beginEdit();
}

void KorvaneAudioProcessorEditor::endGesture()
{
    if (! gesture.has_value())
        return;

    // The snapshot is moved out and the gesture emptied before commitEdit, which records nothing
    // as long as a gesture is open.
    const auto edit = std::move (*gesture);
    gesture.reset();
    commitEdit (edit, selectedStep);
    refreshControls();
}

void KorvaneAudioProcessorEditor::undo()
{
    // Records a drag in progress first, so that undo takes back the drag itself and not the edit
    // before it.
    endGesture();

    // An empty result means that there was nothing to undo, and the selection then stays where it
    // is.
    if (const auto action = audioProcessor.undoPatternEdit())
        showHistoryAction (*action);
}

void KorvaneAudioProcessorEditor::redo()
{
    endGesture();

    if (const auto action = audioProcessor.redoPatternEdit())
        showHistoryAction (*action);
}

void KorvaneAudioProcessorEditor::showHistoryAction (const PatternAction& action)
{
    // An edit of another pattern is shown on that pattern.
    if (action.before.pattern != audioProcessor.getEditedPattern())
        audioProcessor.editPattern (action.before.pattern);

    selectStep (action.step);    // also puts an undone lock back on its knob in P-LOCK mode
    refreshControls();
}

bool KorvaneAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    // Escape is taken just while a control waits for a controller. At other times it falls through
    // to the test for a command key and is passed on as unused.
    if (key == juce::KeyPress::escapeKey && midiLearning.isLearning())
    {
        midiLearning.cancelLearning();
        return true;
    }

    // Ctrl on Linux and Windows, Cmd on the Mac.
    if (! mods.isCommandDown() || mods.isAltDown())
        return false;

    // Letter keys may report upper or lower case codes, so both are brought to lower case before
    // they are compared.
    const auto letter = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) key.getKeyCode());

    if (letter == 'z')
    {
        // With Shift held the same key goes forward instead, and so does Y without Shift below.
        if (mods.isShiftDown())
            redo();
        else
            undo();

        return true;
    }

    if (letter == 'y' && ! mods.isShiftDown())
    {
        redo();
        return true;
    }

    // The selected step's chord, flags, locks and fields, to another step of this or another pattern.
    if (letter == 'c' && ! mods.isShiftDown())
    {
        endGesture();
        // This is a copy of the step as it is now, so later edits or a change of pattern do not
        // alter what will be pasted.
        copiedStep = audioProcessor.capturePattern().steps[(size_t) selectedStep];
        return true;
    }

    // With nothing copied yet, the key is not used and false goes back to the caller.
    if (letter == 'v' && ! mods.isShiftDown() && copiedStep)
    {
        endGesture();
        audioProcessor.pasteStep (audioProcessor.getEditedPattern(), selectedStep, *copiedStep);
        refreshControls();
        return true;
    }

    return false;
}

void KorvaneAudioProcessorEditor::chooseSample()
{
    // Kept in a member because the dialog runs on after this method returns and needs its chooser
    // alive. Opening another one replaces it.
    sampleChooser = std::make_unique<juce::FileChooser> ("Load oscillator sample", juce::File(), "*.wav;*.aif;*.aiff;*.flac");

    // The dialog can outlive the window (a host may close it meanwhile), so the callback
    // holds a safe pointer rather than the editor itself.
    sampleChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                [safeThis = juce::Component::SafePointer<KorvaneAudioProcessorEditor> (this)] (const juce::FileChooser& chooser)
                                {
                                    if (safeThis == nullptr)
                                        return;

                                    const auto file = chooser.getResult();

                                    // A cancelled dialog gives an empty file, which is caught by
                                    // its empty path; the sample and its label then stay as they
                                    // are.
                                    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
                                        return;

                                    // This runs after chooseSample has returned, so the label is
                                    // set here and not by the refresh at that method's end.
                                    safeThis->sampleLabel.setText (safeThis->audioProcessor.loadSample (file)
                                                                       ? safeThis->audioProcessor.getSampleDisplayName()
                                                                       : juce::String ("UNSUPPORTED SAMPLE"),
                                                                   juce::dontSendNotification);
                                });
    refreshControls();
}

//==============================================================================
//==============================================================================
// The window scale. The window's size is the content's times the scale, and so are its size
// limits; the host's own scale factor applies to the window on top of it.
void KorvaneAudioProcessorEditor::applyWindowScale (juce::Point<int> contentSize)
{
    // At 150 % a content of 1280 by 960 gives a window of 1920 by 1440, which may be resized
    // between 1680 by 1320 and 2700 by 1800.
    const auto scale = (float) scalePercent / 100.0f;
    const auto scaled = [scale] (int length) { return juce::roundToInt ((float) length * scale); };

    scaleButton.setButtonText (juce::String (scalePercent) + " %");
    // At the standard scale the content gets the identity transform, so it is drawn without
    // scaling.
    content.setTransform (scalePercent == windowScale::standard ? juce::AffineTransform()
                                                                : juce::AffineTransform::scale (scale));
    content.setSize (contentSize.x, contentSize.y);
    // The limits go before the size; otherwise the new size would be held to the limits of the old
    // scale.
    setResizeLimits (scaled (1120), scaled (880), scaled (1800), scaled (1200));
    setSize (scaled (contentSize.x), scaled (contentSize.y));
    // setSize calls resized just when the size really changes, so the content's bounds and layout
    // are brought up to date here in either case.
    resized();
    layOutContent();
}

std::optional<juce::Rectangle<int>> KorvaneAudioProcessorEditor::screenArea()
{
    // Asks for the desktop only where a message manager already exists, so that a window built
    // without one does not create it. No value means that the screen's size is unknown.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            return display->userArea;

    return std::nullopt;
}

void KorvaneAudioProcessorEditor::setWindowScale (int percent)
{
    // A percentage that is not among the choices is ignored, and nothing is written to the
    // settings.
    if (! windowScale::isChoice (percent))
        return;

    // The content keeps its own size and the window changes around it: with a content of 1400 by
    // 1000, going from 100 % to 150 % takes the window from 1400 by 1000 to 2100 by 1500.
    const auto contentSize = juce::Point<int> { content.getWidth(), content.getHeight() };
    scalePercent = percent;
    windowScale::write (scaleSettings, percent);
    applyWindowScale (contentSize);
}

// An LV2 host embeds the window and sizes its own from the window's size hints: each size the
// window takes (a new scale) is pinned there, so the host follows it down as well as up and
// never stretches the window to a size of its own.
void KorvaneAudioProcessorEditor::parentSizeChanged()
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_LV2)
        return;

    // There is no native window until the editor has been placed in one. parentHierarchyChanged
    // calls this again when that happens.
    if (auto* peer = getPeer())
    {
        const auto scale = peer->getPlatformScaleFactor();
        const auto bounds = peer->getBounds();
        // The bounds are in logical pixels and the hints in physical ones: a width of 1280 at a
        // platform scale of 2 is pinned as 2560.
        pinNativeWindowSize (peer->getNativeHandle(), juce::roundToInt (bounds.getWidth() * scale), juce::roundToInt (bounds.getHeight() * scale));
    }
}

void KorvaneAudioProcessorEditor::parentHierarchyChanged()
{
    parentSizeChanged();
}

void KorvaneAudioProcessorEditor::showWindowScaleMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("WINDOW SIZE");

    const auto contentSize = juce::Point<int> { content.getWidth(), content.getHeight() };
    // The screen serves to mark the sizes that do not fit. They are still offered and can be
    // chosen.
    const auto screen = screenArea();

    for (auto percent : windowScale::choices)
        menu.addItem (juce::String (percent) + " %" + (windowScale::fits (contentSize, percent, screen) ? "" : "  (larger than the screen)"),
                      true, percent == scalePercent,
                      [safeThis = juce::Component::SafePointer (this), percent]
                      {
                          if (safeThis != nullptr)
                              safeThis->setWindowScale (percent);
                      });

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (scaleButton));
}

void KorvaneAudioProcessorEditor::resized()
{
    // The content keeps the window's size at the scale, give or take a rounded pixel.
    const auto scale = (float) scalePercent / 100.0f;
    // The reverse of applyWindowScale: a window 1920 wide at 150 % gives a content 1280 wide.
    content.setBounds (0, 0, juce::roundToInt ((float) getWidth() / scale), juce::roundToInt ((float) getHeight() / scale));
}

void KorvaneAudioProcessorEditor::paint (juce::Graphics&)
{
    // The content covers the window.
}

void KorvaneAudioProcessorEditor::layOutContent()
{
    const auto width = content.getWidth(), height = content.getHeight();

    // The header is the same in both views, so it is placed before the two part ways.
    const auto header = layout::layOutHeaderButtons (width, height);
    presetBar.setBounds (header.preset);
    presetBrowser.setBounds (header.presetBrowser);
    undoButton.setBounds (header.undo);
    redoButton.setBounds (header.redo);
    scaleButton.setBounds (header.scale);
    midiButton.setBounds (header.midi);
    modulationButton.setBounds (header.modulation);

    if (showPianoRoll)
    {
        const auto view = layout::layOutPianoRollView (width, height);
        // The piano roll's panel has a slot of its own after the synth panels, so switching views
        // does not overwrite their bounds. paintContent reads them from the same array.
        panelBounds[layout::pianoRollPanel] = view.panel;
        pianoRoll.setBounds (view.pianoRoll);
        viewButton.setBounds (view.viewButton);
        // The label is 300 wide and starts 312 to the left of the button, which leaves a gap of 12
        // between them.
        rollPatternLabel.setBounds (view.viewButton.withX (view.viewButton.getX() - 312).withWidth (300));
        viewButton.toFront (false);
        return;    // the synth controls are hidden and keep their places
    }

    const auto view = layout::layOutSynthView (width, height);

    for (int i = 0; i < layout::pianoRollPanel; ++i)
        panelBounds[(size_t) i] = view.panels[(size_t) i];

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        knobs[i].label.setBounds (view.knobs[i].label);
        knobs[i].slider.setBounds (view.knobs[i].slider);
    }

    lengthSelector.setBounds (view.lengthSelector);
    patternBank.setBounds (view.patternRow);

    for (size_t i = 0; i < stepButtons.size(); ++i)
        stepButtons[i]->setBounds (view.stepButtons[i]);

    // Paired by position with view.transport, so the order must follow the layout's: noteBox, the
    // fifth, takes view.transport[4]. A list that is too short would leave null pointers for the
    // loop to follow.
    const std::array<juce::Component*, layout::numTransportControls> transport {
        &playButton, &syncButton, &stepRecButton, &pLockButton, &noteBox, &bpmBox, &gateBox,
        &clearLockButton, &clearSequenceButton, &viewButton, &scaleControls.transposeButton
    };

    for (size_t i = 0; i < transport.size(); ++i)
        transport[i]->setBounds (view.transport[i]);

    keyboard.setBounds (view.keyboard);
    modulationPage.setBounds (view.modulationPage);

    // Setting the key width re-lays out the whole keyboard, so only a new width is passed on.
    if (keyboard.getKeyWidth() != view.keyWidth)
        keyboard.setKeyWidth (view.keyWidth);

    // Also paired by position: the four chord controls come first, so conditionButton takes
    // view.trigControls[4].
    const std::array<juce::Component*, layout::numTrigControls> trigControls {
        &stepChordControls.spanBox, &stepChordControls.strumBox, &stepChordControls.strumOrderButton, &stepChordControls.chordButton,
        &conditionButton, &ratchetsBox, &stepChordControls.ratchetModeButton, &microTimingBox, &velocityBox,
        &swingBox, &fillButton, &directionButton, &rerollButton
    };

    for (size_t i = 0; i < trigControls.size(); ++i)
        trigControls[i]->setBounds (view.trigControls[i]);

    const std::array<juce::Component*, layout::numScaleControls> scaleRow {
        &scaleControls.keyButton, &scaleControls.scaleButton, &scaleControls.scaleLockButton
    };

    for (size_t i = 0; i < scaleRow.size(); ++i)
        scaleRow[i]->setBounds (view.scaleControls[i]);

    // The chord panel hangs over the panels above the sequencer, from its button.
    const auto chordButton = view.trigControls[layout::spanControl];
    // The inner limit keeps the right edge within the sequencer panel, and the outer one then
    // keeps the left edge in. In a panel from 20 to 1260, a chord panel 400 wide whose button is
    // at 1000 is moved to 860.
    chordPanel.setBounds (juce::Rectangle<int> (ChordPanel::preferredWidth, ChordPanel::preferredHeight)
                              .withBottomY (view.panels[layout::sequencerPanel].getY() - 4)
                              .withX (juce::jmax (view.panels[layout::sequencerPanel].getX(),
                                                  juce::jmin (chordButton.getX(), view.panels[layout::sequencerPanel].getRight() - ChordPanel::preferredWidth))));

    clearNotesButton.setBounds (view.clearNotesButton);
    tuningButton.setBounds (view.tuningButton);
    stepInfoLabel.setBounds (view.stepInfoLabel);
    loadSampleButton.setBounds (view.loadSampleButton);
    qualityButton.setBounds (view.qualityButton);
    voiceMixButton.setBounds (view.voiceMixButton);
    sampleLabel.setBounds (view.sampleLabel);
}

void KorvaneAudioProcessorEditor::paintContent (juce::Graphics& g)
{
    layout::paintBackgroundAndHeader (g, content.getWidth(), content.getHeight());

    // Both ends are included. The piano roll view draws its single panel, and the synth view draws
    // from the first panel through the keyboard's.
    const auto first = showPianoRoll ? (int) layout::pianoRollPanel : 0;
    const auto last = showPianoRoll ? (int) layout::pianoRollPanel : (int) layout::keyboardPanel;

    for (int i = first; i <= last; ++i)
    {
        // Panels numbered below the sequencer's are the sound panels, whose place the MOD page
        // takes.
        if (i < layout::sequencerPanel && isModulationPageVisible())
            continue;    // the page draws panels of its own


        const auto& look = layout::panelLooks()[(size_t) i];
        layout::drawSectionPanel (g, panelBounds[(size_t) i], look.title, look.badge, look.accent);
    }

    // Drawn after the panels, which would otherwise paint over it.
    paintHeldChords (g);
}

//==============================================================================
// A step's own way of playing, and the pattern's swing, fill, direction and dice.
namespace
{
    // The position in this list is the value of the direction parameter and is cast to
    // PlayDirection, so the order must match that enumeration.
    const juce::StringArray directionNames { "FORWARD", "REVERSE", "PING-PONG", "RANDOM" };

    juce::String conditionCaption (const Condition& condition)
    {
        // A condition without any text of its own is captioned ALWAYS, so the button is not left
        // blank.
        const auto text = conditionToText (condition);
        return text.isEmpty() ? juce::String ("ALWAYS") : text;
    }
}

void KorvaneAudioProcessorEditor::setupTrigControls()
{
    for (auto* button : std::initializer_list<juce::TextButton*> { &conditionButton, &directionButton, &rerollButton, &fillButton })
    {
        titleRow::styleButton (*button);
        content.addAndMakeVisible (*button);
    }

    struct Box { juce::Slider& slider; const char* title; double low, high; const char* tip; };

    for (const auto& box : { Box { ratchetsBox, "Step ratchets", 1.0, (double) maxRatchets, "Antal anslag inom steget, 1 till 8." },
                             Box { microTimingBox, "Step micro-timing", (double) -maxMicroTiming, (double) maxMicroTiming,
                                   "Flytta steget från rutnätet, i 24-delar av ett steg." },
                             Box { velocityBox, "Step velocity", 1.0, 127.0, "Stegets anslagsstyrka, 1 till 127." },
                             Box { swingBox, "Swing", 50.0, 80.0, "Swing: varannan sextondel kommer senare (50 % är rakt, 66,7 % triol)." } })
    {
        auto& slider = box.slider;
        titleRow::styleValueBar (slider, box.title, box.tip);
        // Swing moves in tenths so that 66.7 % can be set; the other boxes hold whole numbers.
        slider.setRange (box.low, box.high, &slider == &swingBox ? 0.1 : 1.0);
        content.addAndMakeVisible (slider);
    }

    ratchetsBox.setDoubleClickReturnValue (true, 1.0);
    microTimingBox.setDoubleClickReturnValue (true, 0.0);
    velocityBox.setDoubleClickReturnValue (true, defaultStepVelocity);
    ratchetsBox.textFromValueFunction = [] (double v) { return "RATCH " + juce::String (juce::roundToInt (v)); };
    microTimingBox.textFromValueFunction = [] (double v)
    {
        const auto offset = juce::roundToInt (v);
        return "MICRO " + (offset > 0 ? "+" + juce::String (offset) : juce::String (offset));
    };
    velocityBox.textFromValueFunction = [] (double v) { return "VEL " + juce::String (juce::roundToInt (v)); };

    for (auto* box : { &ratchetsBox, &microTimingBox, &velocityBox })
        box->updateText();

    for (auto* box : { &ratchetsBox, &microTimingBox, &velocityBox })
    {
        // The three boxes share one handler, which reads all of them and writes the step's fields
        // together.
        box->onValueChange = [this] { trigBoxChanged(); };
        box->onDragStart = [this] { beginGesture(); };
        box->onDragEnd = [this] { endGesture(); };
    }

    // Swing is a parameter, unlike the three boxes above, which write to the selected step. It
    // therefore goes through an attachment, and its drags open no gesture for the pattern history.
    swingAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (audioProcessor.parameters, SequencerParameterIds::swing, swingBox);
    swingBox.textFromValueFunction = [] (double v) { return "SWING " + juce::String (v, 1) + " %"; };
    swingBox.updateText();

    conditionButton.setTooltip (juce::String::fromUTF8 ("Villkor för steget: sannolikhet, A:B (spela på A:te av B varv), FILL, FIRST eller PRE."));
    conditionButton.onClick = [this] { showConditionMenu(); };

    directionButton.setTooltip (juce::String::fromUTF8 ("Spelriktning: framåt, bakåt, fram och tillbaka eller slumpvis."));
    directionButton.onClick = [this] { showDirectionMenu(); };

    rerollButton.setTitle ("Re-roll the dice");
    rerollButton.setTooltip (juce::String::fromUTF8 ("Slå om tärningarna för sannolikheter och slumpvis riktning."));
    rerollButton.onClick = [this] { rerollDice(); };

    fillButton.setTitle ("Fill");
    fillButton.setTooltip (juce::String::fromUTF8 ("FILL spelar fill-stegen medan knappen hålls nere; Skift-klick låser den."));
    fillButton.setColour (juce::TextButton::buttonOnColourId, palette::accentOrange);
    fillButton.onHeld = [this] (bool held) { setFillHeld (held); };

    refreshTrigControls();
}

void KorvaneAudioProcessorEditor::refreshTrigControls()
{
    // Putting the step's values on the boxes must not count as the player moving them;
    // trigBoxChanged returns early while this is set.
    const juce::ScopedValueSetter<bool> guard (updatingControls, true);
    const auto fields = audioProcessor.getStepTrig (selectedStep);

    // Screen readers read a button's title: it carries the value the button shows.
    conditionButton.setButtonText (conditionCaption (fields.condition));
    conditionButton.setTitle ("Step condition: " + conditionCaption (fields.condition));
    conditionButton.setToggleState (fields.condition.kind != ConditionKind::always, juce::dontSendNotification);
    ratchetsBox.setValue (fields.ratchets, juce::dontSendNotification);
    microTimingBox.setValue (fields.microTiming, juce::dontSendNotification);
    velocityBox.setValue (fields.velocity, juce::dontSendNotification);

    // The value is rounded and held to 0 to 3, since it is used as an index into the four names.
    const auto direction = juce::jlimit (0, 3, juce::roundToInt (directionValue->load()));
    directionButton.setButtonText (directionNames[direction]);
    directionButton.setTitle ("Play direction: " + directionNames[direction]);
    // The parameter is stored as a number, and one half or more counts as on.
    fillButton.setToggleState (fillValue->load() >= 0.5f,
                               juce::dontSendNotification);

    // Goes through all the steps, as undo or a change of pattern can alter any of them. A step
    // with a condition, three ratchets and micro-timing +2 is marked "? x3 +2". A negative offset
    // brings its own minus sign, and a step at its defaults gets an empty text.
    for (int i = 0; i < numSteps; ++i)
    {
        const auto step = audioProcessor.getStepTrig (i);
        juce::StringArray marks;

        if (step.condition.kind != ConditionKind::always)  marks.add ("?");
        if (step.ratchets > 1)                              marks.add ("x" + juce::String (step.ratchets));
        if (step.microTiming != 0)                          marks.add ((step.microTiming > 0 ? "+" : "") + juce::String (step.microTiming));

        stepButtons[(size_t) i]->setTrigMarks (marks.joinIntoString (" "));
    }
}

void KorvaneAudioProcessorEditor::trigBoxChanged()
{
    if (updatingControls)
        return;

    // Starts from the step's present fields, so what the boxes do not show, such as the condition,
    // is kept.
    auto fields = audioProcessor.getStepTrig (selectedStep);
    fields.ratchets = juce::roundToInt (ratchetsBox.getValue());
    fields.microTiming = juce::roundToInt (microTimingBox.getValue());
    fields.velocity = juce::roundToInt (velocityBox.getValue());

    const auto edit = beginEdit();
    audioProcessor.setStepTrig (selectedStep, fields);
    commitEdit (edit, selectedStep);
    refreshControls();
}

void KorvaneAudioProcessorEditor::setSelectedStepCondition (const Condition& condition)
{
    // Here too the present fields are the starting point, so the ratchets, micro-timing and
    // velocity stay.
    auto fields = audioProcessor.getStepTrig (selectedStep);
    fields.condition = condition;

    const auto edit = beginEdit();
    audioProcessor.setStepTrig (selectedStep, fields);
    commitEdit (edit, selectedStep);
    refreshControls();
}

void KorvaneAudioProcessorEditor::showConditionMenu()
{
    juce::PopupMenu menu;
    const auto current = audioProcessor.getStepTrig (selectedStep).condition;
    // The current condition is captured by reference, which holds because add is used just while
    // this method runs. The item's callback comes later and takes its condition by value and the
    // editor by safe pointer.
    const auto add = [this, &current] (juce::PopupMenu& target, const juce::String& text, Condition condition)
    {
        target.addItem (text, true, condition == current,
                        [safeThis = juce::Component::SafePointer (this), condition]
                        {
                            if (safeThis != nullptr)
                                safeThis->setSelectedStepCondition (condition);
                        });
    };

    menu.addSectionHeader ("STEP " + juce::String (selectedStep + 1) + " PLAYS");
    add (menu, "Always", {});

    juce::PopupMenu probability;

    // The percentage goes in the condition's first number. A value outside this list, say 30,
    // ticks the Probability submenu but none of its items.
    for (const auto percent : { 1, 5, 10, 20, 25, 33, 40, 50, 60, 66, 75, 80, 90, 95, 99 })
        add (probability, juce::String (percent) + " %", { ConditionKind::probability, percent, 0 });

    menu.addSubMenu ("Probability", probability, true, nullptr, current.kind == ConditionKind::probability);

    juce::PopupMenu ratio;

    // Offers 1:2 up to 8:8, grouped by the number of passes: in the group for 4, the item 3:4
    // plays on the third of every four passes.
    for (int b = 2; b <= 8; ++b)
    {
        juce::PopupMenu ofB;

        for (int a = 1; a <= b; ++a)
            add (ofB, juce::String (a) + ":" + juce::String (b), { ConditionKind::ratio, a, b });

        // The second number is compared as well, so the tick leads to the one group that holds the
        // current condition.
        ratio.addSubMenu ("of every " + juce::String (b) + " passes", ofB, true, nullptr, current.kind == ConditionKind::ratio && current.b == b);
    }

    menu.addSubMenu ("A:B passes", ratio, true, nullptr, current.kind == ConditionKind::ratio);
    menu.addSeparator();

    // These kinds take no numbers. Both are set to 0 so that the comparison behind the tick does
    // not depend on leftover values.
    for (const auto& [text, kind] : std::initializer_list<std::pair<const char*, ConditionKind>> {
             { "FILL (while FILL is held)", ConditionKind::fill }, { "NOT FILL", ConditionKind::notFill },
             { "FIRST (first pass after start)", ConditionKind::first }, { "NOT FIRST", ConditionKind::notFirst },
             { "PRE (the last condition played)", ConditionKind::pre }, { "NOT PRE", ConditionKind::notPre } })
        add (menu, text, { kind, 0, 0 });

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (conditionButton));
}

void KorvaneAudioProcessorEditor::setDirection (PlayDirection direction)
{
    if (auto* parameter = audioProcessor.parameters.getParameter (SequencerParameterIds::direction))
    {
        parameter->beginChangeGesture();
        // The enumeration's number is the parameter's plain value, which is converted to the
        // host's 0 to 1 scale.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) direction));
        parameter->endChangeGesture();
    }

    refreshControls();
}

void KorvaneAudioProcessorEditor::showDirectionMenu()
{
    juce::PopupMenu menu;
    const auto current = juce::roundToInt (directionValue->load());

    for (int i = 0; i < directionNames.size(); ++i)
        menu.addItem (directionNames[i], true, i == current,
                      [safeThis = juce::Component::SafePointer (this), i]
                      {
                          if (safeThis != nullptr)
                              safeThis->setDirection ((PlayDirection) i);
                      });

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (directionButton));
}

void KorvaneAudioProcessorEditor::rerollDice()
{
    const auto edit = beginEdit();
    // nextInt64 may return a negative number; the cast keeps its bits and makes it the unsigned
    // seed. The change is bracketed by beginEdit and commitEdit like an edit of a step.
    audioProcessor.sequencer.setSeed ((std::uint64_t) juce::Random::getSystemRandom().nextInt64());
    commitEdit (edit, selectedStep);
    refreshControls();
}

void KorvaneAudioProcessorEditor::setFillHeld (bool held)
{
    if (auto* parameter = audioProcessor.parameters.getParameter (SequencerParameterIds::fill))
    {
        parameter->beginChangeGesture();
        // 0 and 1 are the ends of the host's scale, so no conversion is needed. Press and release
        // are each sent as a gesture of their own.
        parameter->setValueNotifyingHost (held ? 1.0f : 0.0f);
        parameter->endChangeGesture();
    }

    refreshControls();
}

//==============================================================================
void KorvaneAudioProcessorEditor::askForPatternName (int pattern)
{
    // Held in a member because the dialog stays open after this method returns. The editor is its
    // parent component.
    nameWindow = std::make_unique<juce::AlertWindow> ("Rename pattern " + juce::String (pattern + 1),
                                                      "Up to " + juce::String (KorvaneAudioProcessor::maxPatternNameLength) + " characters; empty for none.",
                                                      juce::MessageBoxIconType::NoIcon, this);
    nameWindow->addTextEditor ("name", audioProcessor.getPatternName (pattern));

    if (auto* editor = nameWindow->getTextEditor ("name"))
        editor->setInputRestrictions (KorvaneAudioProcessor::maxPatternNameLength);

    nameWindow->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    nameWindow->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<KorvaneAudioProcessorEditor> safe (this);
    // Returns at once, and the callback runs when a button closes the dialog. The false at the end
    // of the call tells JUCE not to delete the window, which nameWindow owns.
    nameWindow->enterModalState (true, juce::ModalCallbackFunction::create ([safe, pattern] (int result)
    {
        if (safe == nullptr || safe->nameWindow == nullptr)
            return;

        // The text is read before the reset, which destroys the window together with its text
        // field.
        const auto name = safe->nameWindow->getTextEditorContents ("name");
        safe->nameWindow.reset();

        // 1 is the value given to OK above. Cancel gives 0, and the name is then left alone.
        if (result == 1)
        {
            // Records an open drag before the name changes, so that the rename does not become
            // part of the drag's undo step.
            safe->endGesture();
            safe->audioProcessor.renamePattern (pattern, name);
            safe->refreshControls();
        }
    }), false);
}

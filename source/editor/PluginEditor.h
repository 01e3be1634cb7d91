#pragma once

#include "processor/PluginProcessor.h"
#include "editor/ParameterKnob.h"
#include "components/EditorLayout.h"
#include "components/ChordPanel.h"
#include "components/ModulationPage.h"
#include "components/PatternBankComponent.h"
#include "components/PatternLengthSelector.h"
#include "components/PresetBrowser.h"
#include "components/ScaleControls.h"
#include "components/StepChordControls.h"
#include "components/PerformanceKeyboardComponent.h"
#include "components/PianoRollComponent.h"
#include "components/SequencerStepButton.h"
#include "components/SynthLookAndFeel.h"
#include "editor/MidiLearning.h"
#include "editor/WindowScale.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The plug-in window. It owns every control, binds the knobs and the transport to
// parameters, turns clicks into pattern edits, and keeps itself in step with the processor
// by polling it on a timer. The selected step and the P-LOCK and STEP REC modes live here
// and end with the window.
class KorvaneAudioProcessorEditor : public juce::AudioProcessorEditor,
                                    public juce::MidiKeyboardState::Listener,
                                    public juce::FileDragAndDropTarget,
                                    private juce::Timer
{
public:
    static constexpr int refreshIntervalMs = 33;

    explicit KorvaneAudioProcessorEditor (KorvaneAudioProcessor&);
    ~KorvaneAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void parentSizeChanged() override;
    void parentHierarchyChanged() override;

    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int, int, float) override {}

    void selectStep (int step);
    void setPLockMode (bool shouldBeOn);
    void setPianoRollVisible (bool shouldShow);
    void refreshControls();

    // Pattern edits made in the window, taken back and made again; the selection moves to
    // the step the edit touched. Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y reach them through keyPressed.
    void undo();
    void redo();
    bool keyPressed (const juce::KeyPress&) override;

    int getSelectedStep() const noexcept            { return selectedStep; }
    bool isPLockModeOn() const noexcept             { return pLockMode; }
    bool isStepRecordEnabled() const noexcept       { return stepRecordEnabled; }
    bool isPianoRollVisible() const noexcept        { return showPianoRoll; }

    // The controls, for the window's tests; everything else reaches them only through the UI.
    ParameterKnob& getKnob (int lockSlot)                   { return knobs[(size_t) lockSlot]; }
    SequencerStepButton& getStepButton (int step)           { return *stepButtons[(size_t) step]; }
    PatternLengthSelector& getLengthSelector() noexcept     { return lengthSelector; }
    PianoRollComponent& getPianoRoll() noexcept             { return pianoRoll; }
    PerformanceKeyboardComponent& getKeyboard() noexcept    { return keyboard; }
    juce::Slider& getNoteBox() noexcept                     { return noteBox; }
    juce::Label& getStepInfoLabel() noexcept                { return stepInfoLabel; }
    PatternBankComponent& getPatternBank() noexcept         { return patternBank; }
    juce::Label& getRollPatternLabel() noexcept             { return rollPatternLabel; }
    juce::Label& getSampleLabel() noexcept                  { return sampleLabel; }
    PresetBar& getPresetBar() noexcept                      { return presetBar; }
    PresetBrowser& getPresetBrowser() noexcept              { return presetBrowser; }
    void setPresetBrowserVisible (bool shouldShow);

    // The MOD page, in place of the sound panels; the header's MOD button switches to it and back.
    ModulationPage& getModulationPage() noexcept            { return modulationPage; }
    void setModulationPageVisible (bool shouldShow);
    bool isModulationPageVisible() const noexcept           { return showModulationPage && ! showPianoRoll; }

    enum class ButtonId { play, sync, stepRec, pLock, clearLock, clearSequence, clearNotes, loadSample, view, undo, redo, scale, quality, voiceMix, modulation, midi };
    juce::TextButton& getButton (ButtonId);

    // The selected step's own way of playing and the pattern's swing, fill, direction and dice.
    juce::TextButton& getConditionButton() noexcept         { return conditionButton; }
    juce::Slider& getRatchetsBox() noexcept                 { return ratchetsBox; }
    juce::Slider& getMicroTimingBox() noexcept              { return microTimingBox; }
    juce::Slider& getVelocityBox() noexcept                 { return velocityBox; }
    juce::Slider& getSwingBox() noexcept                    { return swingBox; }
    juce::TextButton& getFillButton() noexcept              { return fillButton; }
    juce::TextButton& getDirectionButton() noexcept         { return directionButton; }
    juce::TextButton& getRerollButton() noexcept            { return rerollButton; }

    // The condition and direction menus' choices, as a click on an entry makes them.
    void setSelectedStepCondition (const tarnwick::Condition&);
    void setDirection (tarnwick::PlayDirection);
    void rerollDice();
    void setFillHeld (bool held);

    // The chord tools: the selected step's chord length, strum and ratchet mode, the chord
    // panel, the key and scale, SCALE LOCK and the TRANSPOSE latch.
    StepChordControls& getStepChordControls() noexcept      { return stepChordControls; }
    ScaleControls& getScaleControls() noexcept              { return scaleControls; }
    ChordPanel& getChordPanel() noexcept                    { return chordPanel; }
    void setChordPanelVisible (bool shouldShow);
    bool isChordPanelVisible() const noexcept               { return chordPanel.isVisible(); }

    // The steps the chord tools write: the selected one, or with Shift+click a run of them.
    juce::Range<int> getSelectedSteps() const noexcept      { return selection; }
    void extendSelection (int step);

    // The timer's tick, run at once.
    void runRefreshTick()    { timerCallback(); }

    // MIDI learn: the controls' right-click menus, the header's MIDI menu and the wait for a
    // controller, which the tick ends when one arrives. Escape ends it too.
    MidiLearning& getMidiLearning() noexcept                { return midiLearning; }
    void showMidiMenu();

    // Microtuning: the TUNING button in the keyboard's title row (its caption the scale's
    // description while a tuning plays), its menu (load a .scl or a .kbm, the recent ones,
    // "12-TET (reset)"), and .scl and .kbm files dropped on the window. A file that does not
    // read is reported and the tuning stays as it was.
    bool loadTuningFiles (const juce::File& scale, const juce::File& mapping);
    juce::TextButton& getTuningButton() noexcept            { return tuningButton; }
    std::function<void (const juce::String& problem)> reportTuningProblem;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // The window scale in per cent (one of windowScale::choices): the window and its size
    // limits grow or shrink by it around the same content. A new scale is remembered for
    // every window opened later.
    void setWindowScale (int percent);
    int getWindowScale() const noexcept                     { return scalePercent; }
    juce::Component& getContent() noexcept                  { return content; }

private:
    // Everything the window shows, laid out and drawn at its own size; the window holds it
    // scaled by the window scale.
    struct Content : juce::Component
    {
        explicit Content (KorvaneAudioProcessorEditor& e) : editor (e) { setOpaque (true); }
        void paint (juce::Graphics& g) override  { editor.paintContent (g); }
        void resized() override                  { editor.layOutContent(); }
        KorvaneAudioProcessorEditor& editor;
    };

    void paintContent (juce::Graphics&);
    void layOutContent();
    void applyWindowScale (juce::Point<int> contentSize);
    static std::optional<juce::Rectangle<int>> screenArea();    // the primary screen's free area
    void showWindowScaleMenu();
    void showConditionMenu();
    void showDirectionMenu();
    void trigBoxChanged();
    void setupTrigControls();
    void refreshTrigControls();

    void timerCallback() override;
    void takeCapturedNotes();

    void showLocksOnKnobs();
    void restoreKnobs();
    void updateViewVisibility();

    void stepClicked (int step);
    void lengthSelected (int length);
    void refreshPatternBank();
    void refreshPreset();
    void setupPresets();
    void askForPatternName (int pattern);
    void pianoRollCellClicked (int step, int note);
    void keyboardKeyClicked (int note);
    void noteBoxChanged();
    void knobChanged (int lockSlot);
    void chooseSample();

    void setupChordTools();
    void refreshChordTools();
    void stepChordFieldsChanged (const tarnwick::TrigFields& shown, const tarnwick::TrigFields& wanted);
    void writeChord (const ChordPanel::Choice&);
    void setSequencerChoice (const char* parameterId, int value);
    juce::BigInteger keptToScale (const juce::BigInteger& notes) const;
    void paintHeldChords (juce::Graphics&);

    void setupModulationPage();
    void setupMidiLearn();
    void refreshModulation();    // the knobs' rings and the page's lock marks

    // An edit is recorded as the pattern before and after it. A gesture (a knob or the NOTE
    // box dragged, from mouse down to mouse up) is one edit however many values it passes.
    struct PendingEdit
    {
        tarnwick::PatternSnapshot before;
        std::uint64_t generation = 0;
    };

    PendingEdit beginEdit() const;
    void commitEdit (const PendingEdit&, int step);
    void beginGesture();
    void endGesture();
    void showHistoryAction (const tarnwick::PatternAction&);

    KorvaneAudioProcessor& audioProcessor;
    SynthLookAndFeel lookAndFeel;
    Content content { *this };    // before the controls, which leave it as they go
    juce::File scaleSettings = tarnwick::windowScale::settingsFile();
    int scalePercent = tarnwick::windowScale::standard;
    std::array<ParameterKnob, tarnwick::layout::numKnobs> knobs;
    PerformanceKeyboardComponent keyboard;
    PianoRollComponent pianoRoll;
    Learnable<PatternLengthSelector> lengthSelector;
    Learnable<PatternBankComponent> patternBank;
    PresetBar presetBar;
    PresetBrowser presetBrowser;
    ModulationPage modulationPage { audioProcessor.parameters };
    StepChordControls stepChordControls;
    ScaleControls scaleControls;
    ChordPanel chordPanel;
    std::array<int, tarnwick::numSteps> chordPanelRoots {};    // each step's root as the panel first wrote it
    juce::Range<int> selection { 0, 1 };
    std::vector<juce::Range<int>> heldChordBars;                // steps each held chord covers, as last drawn
    juce::TextButton modulationButton { "MOD" };
    bool showModulationPage = false;
    int shownPattern = -1;                                  // the edited pattern the controls show
    std::optional<tarnwick::PatternSnapshot::Step> copiedStep;
    std::unique_ptr<juce::AlertWindow> nameWindow;
    std::array<std::unique_ptr<SequencerStepButton>, tarnwick::numSteps> stepButtons;
    Learnable<juce::TextButton> qualityButton { "HQ" };
    Learnable<juce::TextButton> voiceMixButton { "FIXED" };
    Learnable<juce::TextButton> playButton { "PLAY" }, syncButton { "INT" };
    juce::TextButton midiButton { "MIDI" };
    juce::TextButton stepRecButton { "STEP REC" }, pLockButton { "P-LOCK" },
                     clearLockButton { "CLR LOCK" }, clearSequenceButton { "CLEAR SEQ" }, clearNotesButton { "CLEAR NOTES" },
                     loadSampleButton { "LOAD SAMPLE" }, viewButton { "PIANO ROLL" },
                     undoButton { "UNDO" }, redoButton { "REDO" }, scaleButton { "100 %" };
    // FILL sounds while the mouse holds it down; a click with Shift latches it on or off.
    struct FillButton : Learnable<juce::TextButton>
    {
        FillButton() : Learnable<juce::TextButton> ("FILL") {}

        void mouseDown (const juce::MouseEvent& e) override
        {
            Learnable::mouseDown (e);

            if (rightClickTaken)
                return;

            if (e.mods.isShiftDown())
                latched = ! latched;

            if (onHeld != nullptr)
                onHeld (true);
        }

        void mouseUp (const juce::MouseEvent& e) override
        {
            const auto wasMenu = rightClickTaken;
            Learnable::mouseUp (e);

            if (! wasMenu && ! latched && onHeld != nullptr)
                onHeld (false);
        }

        std::function<void (bool)> onHeld;
        bool latched = false;
    };

    juce::TextButton conditionButton { "ALWAYS" }, rerollButton { "RE-ROLL" };
    Learnable<juce::TextButton> directionButton { "FORWARD" };
    FillButton fillButton;
    juce::Slider ratchetsBox, microTimingBox, velocityBox;
    Learnable<juce::Slider> swingBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> swingAttachment;
    juce::Label stepInfoLabel, sampleLabel;
    juce::Label rollPatternLabel;    // in the piano-roll view: the pattern it edits
    juce::Slider noteBox;
    Learnable<juce::Slider> bpmBox, gateBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> runAttachment, syncAttachment, qualityAttachment, voiceMixAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> bpmAttachment, gateAttachment;
    std::array<double, tarnwick::layout::numKnobs> savedKnobValues {};
    std::unique_ptr<juce::FileChooser> sampleChooser, tuningChooser;
    juce::TextButton tuningButton { "12-TET" };
    int shownTuningVersion = -1;
    void setupTuning();
    void refreshTuning();
    void showTuningMenu();
    void chooseTuningFile (bool mapping);
    std::array<std::atomic<std::uint64_t>, 2> capturedNotes {};
    bool stepRecordEnabled = false;
    int selectedStep = 0;
    bool pLockMode = false;
    bool updatingControls = false;

    // Read on every refresh, so looked up by name once.
    const std::atomic<float>* directionValue = audioProcessor.parameters.getRawParameterValue (tarnwick::SequencerParameterIds::direction);
    const std::atomic<float>* fillValue = audioProcessor.parameters.getRawParameterValue (tarnwick::SequencerParameterIds::fill);
    const std::atomic<float>* keyValue = audioProcessor.parameters.getRawParameterValue (tarnwick::SequencerParameterIds::key);
    const std::atomic<float>* scaleValue = audioProcessor.parameters.getRawParameterValue (tarnwick::SequencerParameterIds::scale);
    const std::atomic<float>* transposeValue = audioProcessor.parameters.getRawParameterValue (tarnwick::SequencerParameterIds::transpose);
    bool showPianoRoll = false;
    std::optional<PendingEdit> gesture;
    std::array<juce::Rectangle<int>, tarnwick::layout::numPanels> panelBounds {};

    MidiLearning midiLearning { audioProcessor, *this };

    // Plug-in hosts show no tooltips of their own, so the window brings one. Declared last,
    // it goes first, while the controls it may be showing a tip for still exist.
    juce::TooltipWindow tooltipWindow { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvaneAudioProcessorEditor)
};

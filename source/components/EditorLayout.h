#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// Where everything of the editor window goes, worked out from the window size alone, so a
// test can check it without building a window.
namespace tarnwick::layout
{
    inline constexpr int numPanels = 12;
    inline constexpr int numKnobs = 32;
    inline constexpr int numStepButtons = 16;
    inline constexpr int keyboardLowestNote = 24, keyboardHighestNote = 72;  // C1..C5
    inline constexpr int keyboardWhiteKeys = 29;

    enum Panel : int
    {
        oscillatorPanel, masterFilterPanel, voiceFilterPanel, filterEnvelopePanel, ampEnvelopePanel,
        voiceOutputPanel, reverbPanel, delayPanel, chorusPanel, sequencerPanel, keyboardPanel, pianoRollPanel
    };

    struct PanelLook
    {
        const char* title;
        const char* badge;
        juce::Colour accent;
    };

    // Title, badge and accent colour of each panel, by panel index.
    const std::array<PanelLook, numPanels>& panelLooks();

    struct KnobBounds
    {
        juce::Rectangle<int> label, slider;
    };

    // The transport row of the sequencer panel, left to right.
    enum TransportControl : int
    {
        playControl, syncControl, stepRecControl, pLockControl, noteBoxControl, bpmBoxControl, gateBoxControl,
        clearLockControl, clearSequenceControl, viewControl, transposeControl, numTransportControls
    };

    // The sequencer panel's title row, left to right: how the selected step's chord plays
    // (its length, strum and the chord panel), the step's own way of playing, then the
    // pattern's swing, fill, direction and dice.
    enum TrigControl : int
    {
        spanControl, strumControl, strumOrderControl, chordControl,
        conditionControl, ratchetsControl, ratchetModeControl, microTimingControl, velocityControl,
        swingControl, fillControl, directionControl, rerollControl, numTrigControls
    };

    // The keyboard panel's title row: the key and scale it marks, and whether step recording keeps to them.
    enum ScaleControl : int
    {
        keyControl, scaleControl, scaleLockControl, numScaleControls
    };

    struct SynthView
    {
        juce::Rectangle<int> header;
        std::array<juce::Rectangle<int>, numPanels> panels {};      // the piano-roll panel stays empty
        std::array<KnobBounds, numKnobs> knobs {};                  // by lock slot
        juce::Rectangle<int> patternRow;     // the bank's pads and the chain
        juce::Rectangle<int> lengthSelector;
        std::array<juce::Rectangle<int>, numStepButtons> stepButtons {};
        std::array<juce::Rectangle<int>, numTransportControls> transport {};
        std::array<juce::Rectangle<int>, numTrigControls> trigControls {};
        std::array<juce::Rectangle<int>, numScaleControls> scaleControls {};
        juce::Rectangle<int> keyboard;
        float keyWidth = 36.0f;    // the white keys' width: together they fill `keyboard`
        juce::Rectangle<int> clearNotesButton, stepInfoLabel, loadSampleButton, sampleLabel, qualityButton, voiceMixButton, tuningButton;
        juce::Rectangle<int> modulationPage;    // the MOD page: where the sound panels' three rows are
    };

    struct PianoRollView
    {
        juce::Rectangle<int> header, panel, pianoRoll, viewButton;
    };

    // The preset strip, MIDI, MOD, the window scale, UNDO and REDO sit in the header, in the
    // free space between the subtitle and the status pill, the same in both views; in a narrow
    // window the preset strip gives up width rather than cover the subtitle. The preset
    // browser opens over the panels below.
    struct HeaderButtons
    {
        juce::Rectangle<int> preset, midi, modulation, scale, undo, redo, presetBrowser;
    };

    SynthView layOutSynthView (int width, int height);
    HeaderButtons layOutHeaderButtons (int width, int height = 0);
    PianoRollView layOutPianoRollView (int width, int height);

    // Everything behind the controls but the panels: background, top bar and header.
    void paintBackgroundAndHeader (juce::Graphics&, int width, int height);

    // The header's version caption: the product's one version, as the build stamps it on the
    // plug-ins, the app and the renderer.
    juce::String versionCaption();

    void drawSectionPanel (juce::Graphics&, juce::Rectangle<int> bounds, const juce::String& title,
                           const juce::String& badge, juce::Colour accent);
}

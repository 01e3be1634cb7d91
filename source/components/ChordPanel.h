#pragma once

#include "sequencer/ChordTools.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

// The chord generator: a chord by quality or by degree of the key's scale, with its inversion,
// voicing and octave, written into the selected steps at a click. Each click writes again with
// what the panel now shows, so "m7, 2nd inversion, spread" is three clicks, each an edit of
// its own. The window builds the chords from each step's root and reports back what it wrote
// or why it wrote nothing.
class ChordPanel : public juce::Component
{
public:
    ChordPanel();

    // What a click asks for: a quality on each step's root, or a degree of the key's scale.
    struct Choice
    {
        bool byDegree = false;
        tarnwick::ChordQuality quality = tarnwick::ChordQuality::maj;
        int degree = 0;
        bool seventh = false;
        int inversion = 0;
        tarnwick::ChordVoicing voicing = tarnwick::ChordVoicing::close;
        int octave = 0;
    };

    const Choice& getChoice() const noexcept        { return choice; }

    // The clicks, as the buttons make them; each writes the chord.
    void chooseQuality (tarnwick::ChordQuality);
    void chooseDegree (int degree);
    void chooseInversion (int inversion);
    void chooseVoicing (tarnwick::ChordVoicing);
    void chooseOctave (int octave);
    void chooseSeventh (bool seventh);

    void setMessage (const juce::String& text, bool isProblem);
    juce::String getMessage() const                 { return message.getText(); }

    // The degree buttons name the key's chords (e.g. "ii" is D minor in C major).
    void setKeyAndScale (int key, int scale);

    std::function<void (const Choice&)> onWrite;
    std::function<void()> onClose;

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int preferredWidth = 680, preferredHeight = 180;

private:
    void write();
    void refreshButtons();

    Choice choice;
    bool hasWritten = false;    // the options rewrite only once a chord was asked for
    std::array<juce::TextButton, tarnwick::numChordQualities> qualityButtons;
    std::array<juce::TextButton, 7> degreeButtons;
    std::array<juce::TextButton, 4> inversionButtons, voicingButtons;
    std::array<juce::TextButton, 5> octaveButtons;
    juce::TextButton triadButton { "TRIAD" }, seventhButton { "7TH" }, closeButton;
    juce::Label message;
    std::vector<juce::Label*> captions;
    juce::Label qualityCaption, degreeCaption, inversionCaption, voicingCaption, octaveCaption;
};

#pragma once

#include "sequencer/SequencerStep.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// How the selected step's chord plays: how many steps it holds for (LEN), the strum between
// its notes and their order, how its ratchets play it, and the button that opens the chord
// panel. It shows a step's fields and reports an edit as the whole set of fields, so the
// window writes them in one store.
class StepChordControls
{
public:
    StepChordControls();

    void addTo (juce::Component& parent);
    void setFields (const tarnwick::TrigFields&);     // shows them, telling no one
    const tarnwick::TrigFields& getFields() const noexcept    { return shown; }

    // The menus' choices, as a click on an entry makes them.
    void chooseStrumOrder (tarnwick::StrumOrder);
    void chooseRatchetMode (tarnwick::RatchetMode);

    std::function<void (const tarnwick::TrigFields&)> onChange;
    std::function<void()> onGestureStart, onGestureEnd, onChordPanel;

    juce::Slider spanBox, strumBox;
    juce::TextButton strumOrderButton, ratchetModeButton, chordButton { "CHORD" };

    static juce::String strumOrderCaption (tarnwick::StrumOrder);
    static juce::String ratchetModeCaption (tarnwick::RatchetMode);

private:
    void boxChanged();
    void change (const tarnwick::TrigFields&);    // shows the fields and tells onChange
    void showStrumOrderMenu();
    void showRatchetModeMenu();

    tarnwick::TrigFields shown;
    bool updating = false;
};

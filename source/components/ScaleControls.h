#pragma once

#include "components/LearnableControl.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The key and scale the keyboard and the piano roll mark, SCALE LOCK (step recording keeps to
// the scale) and the TRANSPOSE latch (keys transpose the running pattern instead of
// sounding). The window shows the values and acts on the choices.
class ScaleControls
{
public:
    ScaleControls();

    void addTo (juce::Component& parent);
    void show (int key, int scale, bool scaleLock, int transpose, bool transposeLatch);

    // The menus' choices, as a click on an entry makes them.
    void chooseKey (int key);
    void chooseScale (int scale);

    std::function<void (int)> onKeyChosen, onScaleChosen;
    std::function<void (bool)> onScaleLockChanged, onTransposeLatchChanged;

    Learnable<juce::TextButton> keyButton, scaleButton;    // "sequencerKey" and "sequencerScale"
    juce::TextButton scaleLockButton { "SCALE LOCK" }, transposeButton { "TRANSPOSE" };

private:
    void showKeyMenu();
    void showScaleMenu();

    int shownKey = 0, shownScale = 0;
};

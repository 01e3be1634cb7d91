/*
 * Keeps four title-row buttons for key, scale, scale lock and transpose latch in step with values
 * held elsewhere. Values come in through show, which never reports back; clicks and menu choices
 * go out through the callbacks, which may be left empty. A chosen key or scale does not change its
 * button here: the new text appears once show is called with the new value.
 */
#include "components/ScaleControls.h"
#include "components/TitleRowStyle.h"
#include "engine/ParameterLayout.h"

using namespace tarnwick;

ScaleControls::ScaleControls()
{
    for (auto* button : std::initializer_list<juce::TextButton*> { &keyButton, &scaleButton, &scaleLockButton, &transposeButton })
        titleRow::styleButton (*button);

    keyButton.setTooltip (juce::String::fromUTF8 ("Tonartens grundton. Klaviaturen och pianorullen markerar skalans toner."));
    keyButton.onClick = [this] { showKeyMenu(); };
    scaleButton.setTooltip (juce::String::fromUTF8 ("Skalan som klaviaturen och pianorullen markerar och som ackordpanelens steg I–VII bygger på."));
    scaleButton.onClick = [this] { showScaleMenu(); };

    scaleLockButton.setClickingTogglesState (true);
    scaleLockButton.setTooltip (juce::String::fromUTF8 ("SCALE LOCK: steginspelning från klaviaturen eller MIDI flyttar en ton utanför skalan till skalans närmaste ton (nedåt vid lika avstånd)."));
    // With setClickingTogglesState on, the framework flips the toggle before onClick runs, so the
    // callback gets the new state.
    scaleLockButton.onClick = [this] { if (onScaleLockChanged != nullptr) onScaleLockChanged (scaleLockButton.getToggleState()); };

    transposeButton.setClickingTogglesState (true);
    transposeButton.setColour (juce::TextButton::buttonOnColourId, palette::accentOrange);
    transposeButton.setTooltip (juce::String::fromUTF8 ("TRANSPOSE: medan sequencern spelar transponerar en tangent (MIDI eller klaviaturen) mönstret till sitt avstånd från C3 från nästa steg, utan att låta."));
    transposeButton.onClick = [this] { if (onTransposeLatchChanged != nullptr) onTransposeLatchChanged (transposeButton.getToggleState()); };

    // Gives every button its text and title before the owner pushes its first values.
    show (0, 0, false, 0, false);
}

void ScaleControls::addTo (juce::Component& parent)
{
    for (auto* button : std::initializer_list<juce::TextButton*> { &keyButton, &scaleButton, &scaleLockButton, &transposeButton })
        parent.addAndMakeVisible (button);
}

void ScaleControls::show (int key, int scale, bool scaleLock, int transpose, bool transposeLatch)
{
    // Both indices are clamped because they look up the name arrays below: a key of -1 shows entry
    // 0. The clamped values also decide which menu entry is ticked.
    shownKey = juce::jlimit (0, (int) sequencerKeyNames.size() - 1, key);
    shownScale = juce::jlimit (0, (int) sequencerScaleNames.size() - 1, scale);

    // Setting an unchanged text or state repaints nothing, so this runs on every tick.
    keyButton.setButtonText (juce::String ("KEY ") + sequencerKeyNames[(size_t) shownKey]);
    keyButton.setTitle (juce::String ("Key: ") + sequencerKeyNames[(size_t) shownKey]);
    scaleButton.setButtonText (juce::String (sequencerScaleNames[(size_t) shownScale]).toUpperCase());
    scaleButton.setTitle (juce::String ("Scale: ") + sequencerScaleNames[(size_t) shownScale]);
    // Lit for every scale but index 0. A notification here would count as a click and open the
    // menu.
    scaleButton.setToggleState (shownScale != 0, juce::dontSendNotification);
    scaleLockButton.setToggleState (scaleLock, juce::dontSendNotification);

    // Only a positive amount needs a sign added: 5 gives "TRANSP +5" and -3 gives "TRANSP -3".
    // Zero puts the plain word on the button, while the title still says 0 semitones.
    const auto amount = transpose > 0 ? "+" + juce::String (transpose) : juce::String (transpose);
    transposeButton.setButtonText (transpose == 0 ? juce::String ("TRANSPOSE") : "TRANSP " + amount);
    transposeButton.setTitle ("Transpose latch, " + amount + " semitones");
    transposeButton.setToggleState (transposeLatch, juce::dontSendNotification);
}

void ScaleControls::chooseKey (int key)
{
    // shownKey stays as it is, so the owner decides whether the choice takes effect.
    if (onKeyChosen != nullptr)
        onKeyChosen (juce::jlimit (0, (int) sequencerKeyNames.size() - 1, key));
}

void ScaleControls::chooseScale (int scale)
{
    if (onScaleChosen != nullptr)
        onScaleChosen (juce::jlimit (0, (int) sequencerScaleNames.size() - 1, scale));
}

void ScaleControls::showKeyMenu()
{
    juce::PopupMenu menu;

    for (int i = 0; i < (int) sequencerKeyNames.size(); ++i)
        menu.addItem (sequencerKeyNames[(size_t) i], true, i == shownKey, [this, i] { chooseKey (i); });

    // Returns at once; the chosen entry's callback runs later, and closing the menu without a
    // choice calls nothing.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (keyButton));
}

void ScaleControls::showScaleMenu()
{
    juce::PopupMenu menu;

    for (int i = 0; i < (int) sequencerScaleNames.size(); ++i)
        menu.addItem (sequencerScaleNames[(size_t) i], true, i == shownScale, [this, i] { chooseScale (i); });

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (scaleButton));
}

/*
 * Shows and edits how a step's chord plays, with one set of fields, shown, as the only state
 * behind the controls. setFields clamps a set into shown and refreshes every control from it
 * without reporting. An edit copies shown, alters the copy and hands it to change, which runs
 * setFields and then reports the clamped result. Whatever an edit does not touch therefore comes
 * from the last set shown.
 */
#include "components/StepChordControls.h"
#include "components/TitleRowStyle.h"

using namespace tarnwick;

namespace
{
    // The entries must follow the order of the enumerators, because the captions and the menus use
    // the enum value as index. Too few entries would compile and leave null pointers at the end.
    constexpr std::array<const char*, (size_t) StrumOrder::numOrders> strumOrderNames { "UP", "DOWN", "RANDOM" };
    constexpr std::array<const char*, (size_t) RatchetMode::numModes> ratchetModeNames { "CHORD", "UP", "DOWN", "UP-DOWN", "RANDOM" };
}

juce::String StepChordControls::strumOrderCaption (StrumOrder order)
{
    // A value outside the enum, such as one cast from a number, gets the name at the nearest end
    // instead of reading past the array.
    return strumOrderNames[(size_t) juce::jlimit (0, (int) StrumOrder::numOrders - 1, (int) order)];
}

juce::String StepChordControls::ratchetModeCaption (RatchetMode mode)
{
    return ratchetModeNames[(size_t) juce::jlimit (0, (int) RatchetMode::numModes - 1, (int) mode)];
}

StepChordControls::StepChordControls()
{
    // Holds a reference to the slider, so the loop sets up the members themselves and not copies.
    struct Box { juce::Slider& slider; const char* title; double low, high, interval, reset; const char* tip; };

    for (const auto& box : { Box { spanBox, "Chord length", 1.0, (double) maxSpan, 1.0, 1.0,
                                   "Hur många steg ackordet håller, 1 till 16 (längden i steg minus ett plus gaten). Stegen det täcker spelar sina egna ackord ovanpå." },
                             Box { strumBox, "Strum", 0.0, (double) maxStrum, 0.5, 0.0,
                                   "Tid mellan ackordets toner, 0 till 100 ms, i den ordning knappen bredvid visar." } })
    {
        auto& slider = box.slider;
        titleRow::styleValueBar (slider, box.title, box.tip);
        slider.setRange (box.low, box.high, box.interval);
        slider.setDoubleClickReturnValue (true, box.reset);
        slider.onValueChange = [this] { boxChanged(); };
        // Start and end only bracket a drag. The value changes in between still reach onChange one
        // by one.
        slider.onDragStart = [this] { if (onGestureStart != nullptr) onGestureStart(); };
        slider.onDragEnd = [this] { if (onGestureEnd != nullptr) onGestureEnd(); };
    }

    spanBox.textFromValueFunction = [] (double v) { return "LEN " + juce::String (juce::roundToInt (v)); };
    strumBox.textFromValueFunction = [] (double v)
    {
        // Whole values drop the decimal: 12 reads "STRUM 12 ms" and 12.5 reads "STRUM 12.5 ms".
        // One decimal is enough because the box moves in steps of 0.5.
        return v <= 0.0 ? juce::String ("STRUM OFF") : "STRUM " + juce::String (v, v == std::floor (v) ? 0 : 1) + " ms";
    };

    for (auto* button : { &strumOrderButton, &ratchetModeButton, &chordButton })
        titleRow::styleButton (*button);

    strumOrderButton.setTooltip (juce::String::fromUTF8 ("Strummens ordning efter tonhöjd: upp, ned eller slumpvis (samma tärning som mönstret)."));
    strumOrderButton.onClick = [this] { showStrumOrderMenu(); };
    ratchetModeButton.setTooltip (juce::String::fromUTF8 ("Hur ratchet-anslagen spelar ackordet: hela ackordet, eller en ton per anslag uppåt, nedåt, upp och ned eller slumpvis."));
    ratchetModeButton.onClick = [this] { showRatchetModeMenu(); };
    chordButton.setTitle ("Chord panel");
    chordButton.setTooltip (juce::String::fromUTF8 ("Öppnar ackordpanelen: skriv ett ackord (kvalitet, omvändning, läge, oktav eller steg i tonarten) i de valda stegen."));
    chordButton.onClick = [this] { if (onChordPanel != nullptr) onChordPanel(); };

    // Shows a default set, so captions, titles and the enabled state are right before the first
    // step arrives. It has to come after the text functions, which it uses.
    setFields ({});
}

void StepChordControls::addTo (juce::Component& parent)
{
    for (auto* c : std::initializer_list<juce::Component*> { &spanBox, &strumBox, &strumOrderButton, &chordButton, &ratchetModeButton })
        parent.addAndMakeVisible (c);
}

void StepChordControls::setFields (const TrigFields& fields)
{
    // Keeps boxChanged from acting while the boxes are written. Between the two setValue calls the
    // span is new and the strum still old, and a report then would mix two steps.
    const juce::ScopedValueSetter<bool> guard (updating, true);
    // Clamping comes first because the controls must show what is stored, and because the
    // shortNames lookup below has no limit of its own.
    shown = fields.clamped();
    spanBox.setValue (shown.span, juce::dontSendNotification);
    strumBox.setValue (shown.strum, juce::dontSendNotification);
    // setValue leaves the text alone when the value is unchanged, as with a strum of 0 at
    // start-up, so the text is refreshed explicitly.
    spanBox.updateText();
    strumBox.updateText();

    constexpr std::array<const char*, (size_t) StrumOrder::numOrders> shortNames { "UP", "DN", "RND" };
    strumOrderButton.setButtonText (shortNames[(size_t) shown.strumOrder]);
    strumOrderButton.setTitle ("Strum order: " + strumOrderCaption (shown.strumOrder));
    // Without a gap between the notes their order has nothing to act on. The chosen order stays in
    // shown and is back in use once the strum is above zero.
    strumOrderButton.setEnabled (shown.strum > 0.0f);
    ratchetModeButton.setButtonText (ratchetModeCaption (shown.ratchetMode));
    ratchetModeButton.setTitle ("Ratchet mode: " + ratchetModeCaption (shown.ratchetMode));
    ratchetModeButton.setToggleState (shown.ratchetMode != RatchetMode::chord, juce::dontSendNotification);
}

void StepChordControls::boxChanged()
{
    if (updating)
        return;

    auto fields = shown;
    // Both boxes are read whichever one moved; the other still holds the value setFields gave it.
    fields.span = juce::roundToInt (spanBox.getValue());
    fields.strum = (float) strumBox.getValue();
    change (fields);
}

void StepChordControls::chooseStrumOrder (StrumOrder order)
{
    auto fields = shown;
    fields.strumOrder = order;
    change (fields);
}

void StepChordControls::chooseRatchetMode (RatchetMode mode)
{
    auto fields = shown;
    fields.ratchetMode = mode;
    change (fields);
}

void StepChordControls::change (const TrigFields& fields)
{
    // Showing comes before reporting, so onChange gets the clamped fields and getFields already
    // agrees with them. A listener may call setFields in return without starting a loop, since
    // that reports nothing.
    setFields (fields);

    if (onChange != nullptr)
        onChange (shown);
}

void StepChordControls::showStrumOrderMenu()
{
    juce::PopupMenu menu;

    // The index doubles as the enum value, and numOrders is the count, not a choice. The tick is
    // set from the fields shown when the menu opens.
    for (int i = 0; i < (int) StrumOrder::numOrders; ++i)
        menu.addItem (strumOrderNames[(size_t) i], true, (int) shown.strumOrder == i,
                      [this, i] { chooseStrumOrder ((StrumOrder) i); });

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (strumOrderButton));
}

void StepChordControls::showRatchetModeMenu()
{
    juce::PopupMenu menu;

    for (int i = 0; i < (int) RatchetMode::numModes; ++i)
        menu.addItem (ratchetModeNames[(size_t) i], true, (int) shown.ratchetMode == i,
                      [this, i] { chooseRatchetMode ((RatchetMode) i); });

    // The call does not wait for a choice; the entry's function passes it to chooseRatchetMode
    // later.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (ratchetModeButton));
}

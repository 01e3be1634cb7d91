#pragma once

#include "sequencer/Sequencer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

// What the pattern row shows; the window fills it in as it refreshes.
struct PatternBankView
{
    int current = 0;            // playing, or first to play when stopped
    int queued = -1;            // waits for the end of the current one
    int edited = 0;             // the one the steps, the piano roll and the keyboard edit
    bool editHeld = false;      // the window holds the edit on a pattern other than the current one
    bool playing = false;
    std::array<bool, tarnwick::numPatterns> filled {};
    std::array<juce::String, tarnwick::numPatterns> names;
    std::vector<tarnwick::ChainEntry> chain;
    bool chainMode = false, chainLoops = true;
    int chainPosition = -1;     // the entry that plays
    bool blinkOn = false;       // the queued pad's outline blinks

    bool operator== (const PatternBankView&) const = default;
};

// The bank's sixteen pads and the chain, in one row. A click on a pad asks for that pattern
// (Ctrl-click: at the next step), Alt-click edits it without playing it, a right-click offers
// the pattern's operations. In the chain a click adds a repeat (Shift-click takes one away),
// a drag moves an entry, a right-click offers the rest; "+" adds the edited pattern.
class PatternBankComponent : public juce::Component,
                             public juce::SettableTooltipClient
{
public:
    PatternBankComponent();

    void setView (const PatternBankView&);
    const PatternBankView& getView() const noexcept    { return view; }

    std::function<void (int pattern, bool immediately)> onSelect;
    std::function<void (int pattern)> onEdit, onCopy, onPaste, onClear, onRename;
    std::function<bool()> canPaste;
    std::function<void (bool)> onChainMode, onChainLoops;
    std::function<void (const std::vector<tarnwick::ChainEntry>&)> onChainChanged;
    // Adds items of the owner's to the end of a pad's menu (the pattern parameter's MIDI learn).
    std::function<void (juce::PopupMenu&)> addToPadMenu;

    // What lies under a point of the row.
    enum class Part { none, pad, chainToggle, loopToggle, entry, addEntry };
    struct Hit
    {
        Part part = Part::none;
        int index = -1;
    };

    Hit hitAt (juce::Point<int>) const;
    juce::Rectangle<int> boundsOf (Hit) const;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    juce::Rectangle<int> padBounds (int index) const;
    juce::Rectangle<int> chainArea() const;
    int visibleEntries() const;
    void keepPlayingEntryVisible();
    void changeChain (std::vector<tarnwick::ChainEntry>);
    void showPadMenu (int pattern);
    void showEntryMenu (int entry);

    PatternBankView view;
    int firstVisibleEntry = 0;
    Hit pressed;
    int dragTarget = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PatternBankComponent)
};

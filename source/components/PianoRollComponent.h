#pragma once

#include <cstdint>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

// The pattern as a grid: 16 step columns, the 49 notes 72 down to 24 as rows, a key column
// on the left and a header of step numbers. A click on a cell asks for that note of that
// step to be toggled; the editor owns the pattern and pushes it back in.
class PianoRollComponent : public juce::Component,
                           public juce::SettableTooltipClient
{
public:
    static constexpr int numColumns = 16;
    static constexpr int highestNote = 72;
    static constexpr int lowestNote = 24;
    static constexpr int numRows = highestNote - lowestNote + 1;
    static constexpr int keyColumnWidth = 88;
    static constexpr int headerHeight = 30;

    // What one column shows of its step.
    struct Step
    {
        juce::BigInteger notes;    // bit n = note n
        bool isActive = false;
        bool hasLocks = false;

        bool operator== (const Step& other) const noexcept
        {
            return notes == other.notes && isActive == other.isActive && hasLocks == other.hasLocks;
        }
    };

    using Pattern = std::array<Step, numColumns>;

    PianoRollComponent();

    void setSequencerState (int selectedStep, int playingStep, int patternLength);
    void setPattern (const Pattern& newPattern);
    // Rows of the key's scale (bit n: pitch class n from C) are lit; 0: none.
    void setScaleMask (std::uint16_t mask);

    std::function<void (int step, int note)> onNoteToggled;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

protected:
    // The framework asks for this only once the component sits in a window; it is not
    // private so that a subclass, or a test without a display, can reach the handler too.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:

    struct Grid
    {
        float width, height, columnWidth, rowHeight;
        bool isEmpty() const noexcept    { return width <= 0.0f || height <= 0.0f; }
    };

    Grid getGrid() const noexcept;
    void paintHeader (juce::Graphics&, const Grid&);
    void paintRows (juce::Graphics&, const Grid&);
    void paintColumns (juce::Graphics&, const Grid&);
    void paintNotes (juce::Graphics&, const Grid&);

    Pattern pattern;
    std::uint16_t scaleMask = 0;
    int selectedColumn = 0;
    int playingColumn = -1;
    int patternLength = 16;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoRollComponent)
};

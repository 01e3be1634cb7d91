/*
 * Shows the pattern as a grid of steps across and pitches down, and reports presses as note
 * toggles. The component does not edit its pattern: a press goes out through onNoteToggled, and
 * the display changes when setPattern brings in a different pattern. The setters store state and
 * repaint only when something differs. Painting and hit testing both take their cell sizes from
 * getGrid and map row r to highestNote - r, so the two must change together.
 */
#include "components/PianoRollComponent.h"
#include "components/NoteNames.h"
#include "components/Palette.h"
#include "components/TooltipHelpAccessibilityHandler.h"

using namespace tarnwick;

namespace
{
    // Pitch classes count from C = 0: note 61 gives 1, a black key, and note 64 gives 4, a white
    // one. Notes must not be negative, as the remainder would then match no case.
    bool isBlackKey (int note) noexcept
    {
        switch (note % 12)
        {
            case 1: case 3: case 6: case 8: case 10: return true;
            default: return false;
        }
    }

    juce::String twoDigitStepNumber (int column)
    {
        // Columns count from 0 but are labelled from 1, so column 3 reads "04".
        return juce::String (column + 1).paddedLeft ('0', 2);
    }
}

PianoRollComponent::PianoRollComponent()
{
    setTooltip (juce::String::fromUTF8 ("Klicka i rutnätet för att lägga till eller ta bort noter. "
                                        "Flera noter i samma kolumn bildar ett ackord."));
    setTitle ("Piano roll");
    setWantsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void PianoRollComponent::setSequencerState (int selectedStep, int playingStep, int newPatternLength)
{
    // The selected step and the length are clamped before the comparison, so out-of-range input
    // that changes nothing causes no repaint. playingStep is stored as given: a value outside the
    // grid, such as -1, matches no column and so highlights none.
    selectedStep = juce::jlimit (0, numColumns - 1, selectedStep);
    newPatternLength = juce::jlimit (1, numColumns, newPatternLength);

    if (selectedStep == selectedColumn && playingStep == playingColumn && newPatternLength == patternLength)
        return;

    selectedColumn = selectedStep;
    playingColumn = playingStep;
    patternLength = newPatternLength;
    repaint();
}

void PianoRollComponent::setPattern (const Pattern& newPattern)
{
    // The same pattern can be set repeatedly at the cost of a comparison, with no repaint.
    if (newPattern == pattern)
        return;

    pattern = newPattern;
    repaint();
}

PianoRollComponent::Grid PianoRollComponent::getGrid() const noexcept
{
    // The keys take the left edge and the header the top; the rest is divided evenly into cells.
    // The sizes reach zero or below when the component is smaller than those margins, so callers
    // test isEmpty() before using them.
    const auto width = (float) (getWidth() - keyColumnWidth);
    const auto height = (float) (getHeight() - headerHeight);
    return { width, height, width / (float) numColumns, height / (float) numRows };
}

void PianoRollComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto grid = getGrid();

    // The margins must be ruled out before the casts below. A cast truncates toward zero, so a
    // point just left of or above the grid would otherwise count as column or row 0. The empty
    // test also prevents division by zero.
    if (grid.isEmpty() || e.position.x < (float) keyColumnWidth || e.position.y < (float) headerHeight)
        return;

    // With 40 px columns, a press 130 px into the grid gives 3.25, so column 3. The clamp keeps
    // rounding at the far edge from giving an index past the last column.
    const auto column = juce::jlimit (0, numColumns - 1, (int) ((e.position.x - (float) keyColumnWidth) / grid.columnWidth));
    const auto row = juce::jlimit (0, numRows - 1, (int) ((e.position.y - (float) headerHeight) / grid.rowHeight));

    // Steps beyond the pattern are shown but cannot be edited here.
    if (column >= patternLength)
        return;

    // Row 0 is the highest note and pitch falls by a semitone per row, so row 12 is an octave
    // below highestNote.
    if (onNoteToggled)
        onNoteToggled (column, highestNote - row);
}

void PianoRollComponent::setScaleMask (std::uint16_t mask)
{
    // Bit n stands for pitch class n, counted from C; paintRows tints the matching lanes, and a
    // mask of 0 tints none.
    if (mask != scaleMask)
    {
        scaleMask = mask;
        repaint();
    }
}

void PianoRollComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::backgroundDark);

    const auto grid = getGrid();

    if (grid.isEmpty())
        return;

    // The order matters: the lanes are nearly opaque and would hide anything beneath them, and the
    // column tints and end-of-pattern shade must lie under the notes. Notes past the end are
    // dimmed by their own alpha instead.
    paintHeader (g, grid);
    paintRows (g, grid);
    paintColumns (g, grid);
    paintNotes (g, grid);
}

void PianoRollComponent::paintHeader (juce::Graphics& g, const Grid& grid)
{
    const auto width = (float) getWidth();

    g.setColour (palette::panelFill);
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, width, (float) headerHeight));

    g.setColour (palette::lineGrey);
    g.drawHorizontalLine (headerHeight, 0.0f, width);
    g.drawVerticalLine (keyColumnWidth, 0.0f, (float) getHeight());

    g.setColour (palette::textMuted);
    g.setFont (juce::Font (9.5f, juce::Font::bold).withExtraKerningFactor (0.08f));
    g.drawText ("KEY / NOTE", juce::Rectangle<int> (0, 0, keyColumnWidth, headerHeight), juce::Justification::centred, true);

    g.setFont (juce::Font (10.5f, juce::Font::bold));

    for (int c = 0; c < numColumns; ++c)
    {
        const auto x = (float) keyColumnWidth + (float) c * grid.columnWidth;
        const auto cell = juce::Rectangle<float> (x, 0.0f, grid.columnWidth, (float) headerHeight);
        const auto isPlayingColumn = c == playingColumn;
        const auto isInPattern = c < patternLength;

        // Playing wins over selected, and selected over outside the pattern, so a selected step
        // past the end still gets its orange header.
        if (isPlayingColumn)
            g.setColour (palette::accentTeal.withAlpha ((juce::uint8) 0xB8));
        else if (c == selectedColumn)
            g.setColour (palette::accentOrange.withAlpha ((juce::uint8) 0x47));
        else if (! isInPattern)
            g.setColour (palette::black (0x57));

        // Must cover the same cases as the chain above. Otherwise a plain cell would be filled
        // with whatever colour was set last.
        if (isPlayingColumn || c == selectedColumn || ! isInPattern)
            g.fillRect (cell);

        g.setColour (isPlayingColumn ? palette::backgroundDeep
                                     : isInPattern ? palette::textBright : palette::textMuted.withAlpha ((juce::uint8) 0x66));
        g.drawText (twoDigitStepNumber (c), cell, juce::Justification::centred, true);

        // The lock dot does not depend on the pattern length, so steps past the end show theirs
        // too. The pattern must hold at least numColumns steps.
        if (pattern[(size_t) c].hasLocks)
        {
            g.setColour (palette::lockYellow);
            g.fillEllipse (x + grid.columnWidth - 8.0f, 5.0f, 3.5f, 3.5f);
        }
    }
}

void PianoRollComponent::paintRows (juce::Graphics& g, const Grid& grid)
{
    const auto width = (float) getWidth();
    // The label follows the row height but never drops below 8: a 20 px row gives 12.4, a 10 px
    // row gives 8.
    const auto labelFont = juce::Font (juce::jmax (8.0f, grid.rowHeight * 0.62f), juce::Font::bold);

    for (int r = 0; r < numRows; ++r)
    {
        const auto note = highestNote - r;
        const auto y = (float) headerHeight + (float) r * grid.rowHeight;
        const auto isBlack = isBlackKey (note);

        g.setColour (isBlack ? palette::backgroundDark : palette::rowDark.withAlpha ((juce::uint8) 0xE0));
        g.fillRect (juce::Rectangle<float> ((float) keyColumnWidth, y, grid.width, grid.rowHeight));

        // A faint second layer over the lane, so black and white rows remain distinguishable
        // inside the scale. The key at the left is not tinted.
        if ((scaleMask & (1u << (note % 12))) != 0)
        {
            g.setColour (palette::accentTeal.withAlpha ((juce::uint8) 0x16));
            g.fillRect (juce::Rectangle<float> ((float) keyColumnWidth, y, grid.width, grid.rowHeight));
        }

        // Black keys stop short of the lane, as on a real keyboard.
        const auto key = juce::Rectangle<float> (0.0f, y, isBlack ? (float) keyColumnWidth * 0.72f : (float) keyColumnWidth,
                                                 grid.rowHeight);
        g.setColour (isBlack ? palette::blackKeyFill : palette::whiteKeyFill);
        g.fillRect (key);
        g.setColour (isBlack ? palette::outlineGrey : palette::black (0x47));
        g.drawRect (key, 0.7f);

        // Only the C of each octave is named, which leaves the other keys free of text.
        if (note % 12 == 0)
        {
            g.setColour (palette::backgroundDeep);
            g.setFont (labelFont);
            g.drawText (noteName (note), juce::Rectangle<float> (5.0f, y, 78.0f, juce::jmax (0.0f, grid.rowHeight)),
                        juce::Justification::centredRight, true);
        }

        if (width > (float) keyColumnWidth)
        {
            g.setColour (palette::lineGrey.withAlpha ((juce::uint8) (isBlack ? 0x94 : 0x61)));
            g.drawHorizontalLine (juce::roundToInt (y + grid.rowHeight), (float) keyColumnWidth, width);
        }
    }
}

void PianoRollComponent::paintColumns (juce::Graphics& g, const Grid& grid)
{
    const auto top = (float) headerHeight;
    const auto bottom = (float) getHeight();

    for (int i = 0; i <= numColumns; ++i)
    {
        // Beat lines every four steps, the right edge included.
        g.setColour (i % 4 == 0 ? palette::accentOrange.withAlpha ((juce::uint8) 0x85)
                                : palette::lineGrey.withAlpha ((juce::uint8) 0xB8));
        // Each position is computed from i rather than by adding up rounded widths, so rounding
        // errors do not build up across the grid.
        g.drawVerticalLine (juce::roundToInt ((float) keyColumnWidth + (float) i * grid.columnWidth), top, bottom);
    }

    const auto columnArea = [&] (int c)
    {
        return juce::Rectangle<float> ((float) keyColumnWidth + (float) c * grid.columnWidth, top, grid.columnWidth, grid.height);
    };

    // A selected step past the end gets no tint in the grid, though its header cell is still
    // marked.
    if (0 <= selectedColumn && selectedColumn < patternLength)
    {
        g.setColour (palette::accentOrange.withAlpha ((juce::uint8) 0x14));
        g.fillRect (columnArea (selectedColumn));
    }

    // The lower bound matters here because playingColumn is not clamped: -1 would otherwise draw a
    // column to the left of the grid.
    if (0 <= playingColumn && playingColumn < patternLength)
    {
        g.setColour (palette::accentTeal.withAlpha ((juce::uint8) 0x21));
        g.fillRect (columnArea (playingColumn));
    }

    if (patternLength < numColumns)
    {
        // With length 12 and 40 px columns, the shade starts 480 px into the grid and runs to the
        // right edge. The 2 px line straddles that boundary, and a full-length pattern gets
        // neither.
        const auto xEnd = (float) keyColumnWidth + (float) patternLength * grid.columnWidth;

        g.setColour (palette::black (0x70));
        g.fillRect (juce::Rectangle<float> (xEnd, top, (float) getWidth() - xEnd, grid.height));
        g.setColour (palette::accentOrangeLight);
        g.fillRect (juce::Rectangle<float> (xEnd - 1.0f, top, 2.0f, grid.height));
    }
}

void PianoRollComponent::paintNotes (juce::Graphics& g, const Grid& grid)
{
    constexpr float cornerRadius = 3.0f;
    // A 20 px row gives an inset of 2.4 px above and below, leaving a block 15.2 px high. Very low
    // rows use the 1 px minimum, and the size limits below stop the block from going negative.
    const auto inset = juce::jmax (1.0f, grid.rowHeight * 0.12f);

    for (int s = 0; s < numColumns; ++s)
    {
        const auto& step = pattern[(size_t) s];
        const auto isInPattern = s < patternLength;
        const auto isSelected = s == selectedColumn;
        // The playing column turns teal whether or not its step is active. Elsewhere, notes of an
        // inactive step stay visible in the muted colour.
        const auto base = s == playingColumn ? palette::accentTeal : step.isActive ? palette::accentOrange : palette::textMuted;
        const auto outline = (isSelected ? palette::textBright : base.brighter (0.25f)).withAlpha ((juce::uint8) (isInPattern ? 0xE0 : 0x47));

        // Notes of the step outside lowestNote to highestNote have no row and are not drawn.
        for (int note = lowestNote; note <= highestNote; ++note)
        {
            if (! step.notes[note])
                continue;

            // The inverse of the conversion in mouseDown, so a block appears in the cell that
            // toggles it.
            const auto r = highestNote - note;
            const auto block = juce::Rectangle<float> ((float) keyColumnWidth + (float) s * grid.columnWidth + 2.0f,
                                                       (float) headerHeight + (float) r * grid.rowHeight + inset,
                                                       juce::jmax (0.0f, grid.columnWidth - 4.0f),
                                                       juce::jmax (0.0f, grid.rowHeight - 2.0f * inset));

            // The shadow, offset 1.5 px downwards, goes first so that the block covers all but its
            // lower edge.
            g.setColour (palette::black (0x4C));
            g.fillRoundedRectangle (block.translated (0.0f, 1.5f), cornerRadius);

            g.setColour (base.withAlpha ((juce::uint8) (isInPattern ? 0xE0 : 0x52)));
            g.fillRoundedRectangle (block, cornerRadius);

            g.setColour (outline);
            // Selection shows in the outline alone, leaving the fill free to tell playing, active
            // and inactive steps apart.
            g.drawRoundedRectangle (block, cornerRadius, isSelected ? 1.5f : 0.8f);
        }
    }
}

std::unique_ptr<juce::AccessibilityHandler> PianoRollComponent::createAccessibilityHandler()
{
    return std::make_unique<TooltipHelpAccessibilityHandler> (*this, *this, juce::AccessibilityRole::group);
}

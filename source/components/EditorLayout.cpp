/*
 * Works out where everything in the editor goes from the window's width and height alone, and
 * draws the background, the header and the panel frames. The layout functions cut strips off a
 * rectangle and return plain structs of bounds, so calling one again with the same size gives the
 * same result. In the main view the panels are cut first, then the knobs, sequencer controls and
 * title-row items are placed inside them. The drawing functions use the same margin and pill
 * constants as the layout, so a change to one of these moves both.
 */
#include "components/EditorLayout.h"
#include "components/Palette.h"

namespace tarnwick::layout
{
    namespace
    {
        using Rect = juce::Rectangle<int>;

        // Shared by both views, the header buttons and the header line, which therefore keep the
        // same left and right edges.
        constexpr int margin = 22;
        constexpr int headerHeight = 68;
        constexpr int gap = 12;
        constexpr int keyboardPanelHeight = 150;
        constexpr int sequencerPanelHeight = 212;

        // The header's pills hang from the right edge.
        constexpr int statusPillFromRight = 235;
        // Used both for drawing the status pill and for placing the header buttons, which keeps
        // them on one line.
        constexpr int pillTop = 21, pillHeight = 28;

        // Halves go to the even neighbour, as the framework's own rounding does.
        int nearest (double value) noexcept    { return juce::roundToInt (value); }

        // A panel's inside below its title row.
        Rect contentOf (Rect panel)
        {
            // The content starts 34 px below the panel's top. Title-row items occupy 4 to 24 px,
            // so the two do not meet.
            auto content = panel.reduced (10);
            content.removeFromTop (24);
            return content;
        }

        // The knobs of a panel, by lock slot: the panels hold runs of neighbouring slots.
        struct KnobRun
        {
            // A run covers firstSlot up to firstSlot + count - 1. The count must be above zero,
            // because the row's width is divided by it.
            Panel panel;
            int firstSlot, count;
        };

        // Together the runs cover slots 0 to 31 once each. The order of the rows does not matter,
        // but a slot left out would never be given bounds.
        constexpr std::array<KnobRun, 9> knobRuns { {
            { oscillatorPanel,      0, 6 },
            { masterFilterPanel,   21, 2 },
            { voiceFilterPanel,     6, 2 },
            { filterEnvelopePanel,  8, 5 },
            { ampEnvelopePanel,    13, 4 },
            { voiceOutputPanel,    17, 4 },
            { reverbPanel,         23, 3 },
            { delayPanel,          26, 3 },
            { chorusPanel,         29, 3 },
        } };

        // Splits the area into equal cells and centres a knob of at most 150 px in each. With 640
        // px for four knobs a cell is 160, its inner width 154, and the knob starts (154 - 150) /
        // 2 + 3 = 5 px into the cell. Pixels lost in the division stay empty at the right.
        void layOutKnobRow (Rect area, int firstSlot, int count, std::array<KnobBounds, numKnobs>& knobs)
        {
            const auto cellWidth = area.getWidth() / count;
            // Limited to the area's height, so the slider below never gets a negative height; in a
            // very low window the label takes what there is.
            const auto labelHeight = juce::jmin (18, area.getHeight());

            for (int slot = firstSlot; slot < firstSlot + count; ++slot)
            {
                const auto cell = area.removeFromLeft (cellWidth);
                const auto innerWidth = juce::jmax (0, cell.getWidth() - 6);
                const auto knobWidth = juce::jmin (innerWidth, 150);
                const auto left = cell.getX() + (innerWidth - knobWidth) / 2 + 3;

                knobs[(size_t) slot].label = { left, area.getY(), knobWidth, labelHeight };
                knobs[(size_t) slot].slider = { left, area.getY() + labelHeight, knobWidth, area.getHeight() - labelHeight };
            }
        }

        // Takes the rows from top to bottom: pattern, length, steps, transport. The strips above
        // the transport use 118 px of the 168 px inside the panel, leaving 50.
        void layOutSequencer (Rect content, SynthView& view)
        {
            view.patternRow = content.removeFromTop (26).withTrimmedLeft (2).withTrimmedRight (2);
            content.removeFromTop (8);
            view.lengthSelector = content.removeFromTop (18);
            content.removeFromTop (4);

            auto stepRow = content.removeFromTop (62);
            // The 21 px are the three 7 px gaps between the groups of four, taken off before
            // dividing so that the last step still fits.
            const auto stepWidth = (stepRow.getWidth() - 21) / numStepButtons;

            for (int i = 0; i < numStepButtons; ++i)
            {
                const auto cell = stepRow.removeFromLeft (stepWidth);
                view.stepButtons[(size_t) i] = { cell.getX() + 2, cell.getY(), juce::jmax (0, cell.getWidth() - 4), cell.getHeight() };

                if (i == 3 || i == 7 || i == 11)
                    stepRow.removeFromLeft (7);    // four groups of four
            }

            constexpr int rowHeight = 28;
            // Widths in pixels, in the order of the transport controls. With the ten gaps between
            // them they need 1054 px; in a narrower row removeFromLeft hands out what is left, so
            // the last controls shrink first, down to nothing.
            constexpr std::array<int, numTransportControls> widths { 58, 62, 84, 82, 128, 100, 106, 80, 86, 104, 104 };

            // Centres the row in the remaining height below a 7 px gap: with 50 px left it starts
            // 7 + (50 - 7 - 28) / 2 = 14 px down.
            auto row = Rect (content.getX(), content.getY() + 7 + (content.getHeight() - 7 - rowHeight) / 2, content.getWidth(), rowHeight);

            for (size_t i = 0; i < widths.size(); ++i)
            {
                view.transport[i] = row.removeFromLeft (widths[i]);
                row.removeFromLeft (6);
            }
        }

        // A control in a panel's title row, placed from the panel's right edge.
        Rect titleRowItem (Rect panel, int fromRight, int width)
        {
            // fromRight is measured to the item's left edge, so it must include the width: 108
            // with a width of 96 leaves 12 px to the panel's edge.
            return { panel.getRight() - fromRight, panel.getY() + 4, width, 20 };
        }
    }

    const std::array<PanelLook, numPanels>& panelLooks()
    {
        // Built once, at the first call; later calls return a reference to the same table.
        static const std::array<PanelLook, numPanels> looks { {
            { "DUAL OSCILLATOR",        "01",         palette::accentOrange },
            { "MASTER FILTER",          "02",         palette::accentOrangeLight },
            { "VOICE FILTER",           "03",         palette::lockYellow },
            { "FILTER ENVELOPE",        "04",         palette::accentTeal },
            { "AMP ENVELOPE",           "05",         palette::accentPurple },
            { "VOICE & OUTPUT",         "06",         palette::accentBlue },
            { "REVERB SEND",            "07",         palette::accentPink },
            { "DELAY SEND",             "08",         palette::accentBlue },
            { "CHORUS SEND",            "09",         palette::accentGreen },
            { "STEP SEQUENCER",         "",           palette::accentOrange },
            { "PERFORMANCE KEYBOARD",   "",           palette::accentTeal },
            { "PIANO ROLL / MIDI CLIP", "16 STEPS",   palette::accentTeal },
        } };

        return looks;
    }

    // The header, sequencer and keyboard have fixed heights and the three knob rows share the
    // rest, so they alone grow with the window. At a height of 901 there are 403 px left: two rows
    // get (403 - 24) / 3 = 126 and the bottom one 127.
    SynthView layOutSynthView (int width, int height)
    {
        SynthView view;
        auto area = Rect (0, 0, width, height).reduced (margin);
        view.header = area.removeFromTop (headerHeight);

        auto& panels = view.panels;
        // The fixed panels are taken from the bottom up, the keyboard first, so it stays at the
        // window's lower edge.
        panels[keyboardPanel] = area.removeFromBottom (keyboardPanelHeight);
        area.removeFromBottom (gap);
        panels[sequencerPanel] = area.removeFromBottom (sequencerPanelHeight);
        area.removeFromBottom (gap);

        // The bottom row takes what the division leaves over.
        const auto rowHeight = (area.getHeight() - 2 * gap) / 3;
        auto rowA = area.removeFromTop (rowHeight);
        area.removeFromTop (gap);
        auto rowB = area.removeFromTop (rowHeight);
        area.removeFromTop (gap);
        auto rowC = area;
        // Must be taken before rowA and rowC are cut up below, while they still span the full
        // width. The union also covers the row between them.
        view.modulationPage = rowA.getUnion (rowC);

        // A fifth of the whole row, with the oscillators taking the rest less the gap: a row of
        // 1156 px gives 231 and 913.
        panels[masterFilterPanel] = rowA.removeFromRight (nearest (0.2 * rowA.getWidth()));
        rowA.removeFromRight (gap);
        panels[oscillatorPanel] = rowA;

        // The shares are of the width without the gaps. In a row of 1156 px, f is 1120 and the
        // panels get 179, 381 and 302; the last takes the remaining 258, rounding included.
        const auto f = rowB.getWidth() - 3 * gap;
        panels[voiceFilterPanel] = rowB.removeFromLeft (nearest (0.16 * f));
        rowB.removeFromLeft (gap);
        panels[filterEnvelopePanel] = rowB.removeFromLeft (nearest (0.34 * f));
        rowB.removeFromLeft (gap);
        panels[ampEnvelopePanel] = rowB.removeFromLeft (nearest (0.27 * f));
        rowB.removeFromLeft (gap);
        panels[voiceOutputPanel] = rowB;

        panels[reverbPanel] = rowC.removeFromLeft ((rowC.getWidth() - 2 * gap) / 3);
        rowC.removeFromLeft (gap);
        panels[delayPanel] = rowC.removeFromLeft (rowC.getWidth() / 2);
        rowC.removeFromLeft (gap);
        panels[chorusPanel] = rowC;

        // Needs the bounds of every knob panel, so it has to follow all the cuts above.
        for (const auto& run : knobRuns)
            layOutKnobRow (contentOf (panels[(size_t) run.panel]), run.firstSlot, run.count, view.knobs);

        layOutSequencer (contentOf (panels[sequencerPanel]), view);

        view.keyboard = contentOf (panels[keyboardPanel]);
        // The 29 white keys of C1..C5 share the panel's whole width, at every window size.
        view.keyWidth = (float) view.keyboard.getWidth() / (float) keyboardWhiteKeys;

        // From the right edge leftwards; wider gaps part the chord's controls, the step's and the pattern's.
        {
            constexpr std::array<int, numTrigControls> widths { 56, 88, 36, 62, 72, 62, 58, 74, 62, 86, 44, 84, 66 };
            auto fromRight = 2;

            // Runs from the last control to the first, adding each width and the gap on its right.
            // The 13 widths make 850 px, the gaps 66 and the start 2, so the first control begins
            // 918 px from the panel's right edge.
            for (int i = numTrigControls; --i >= 0;)
            {
                fromRight += widths[(size_t) i] + (i == velocityControl ? 12 : i == chordControl ? 10 : 4);
                view.trigControls[(size_t) i] = titleRowItem (panels[sequencerPanel], fromRight, widths[(size_t) i]);
            }
        }

        {
            constexpr std::array<int, numScaleControls> widths { 64, 150, 92 };
            // 344 is where the step info label below starts, counted from the right; the scale
            // controls begin 12 px to its left. Moving that label means changing this number too.
            auto fromRight = 344 + 12;

            for (int i = numScaleControls; --i >= 0;)
            {
                fromRight += widths[(size_t) i] + 6;
                view.scaleControls[(size_t) i] = titleRowItem (panels[keyboardPanel], fromRight, widths[(size_t) i]);
            }

            // The tuning, beside the key and scale it tunes.
            view.tuningButton = titleRowItem (panels[keyboardPanel], fromRight + 128, 122);
        }

        view.clearNotesButton = titleRowItem (panels[keyboardPanel], 108, 96);
        // Ends 344 - 228 = 116 px from the right, 8 px left of the clear button.
        view.stepInfoLabel    = titleRowItem (panels[keyboardPanel], 344, 228);
        // These three stand in a chain from the right: the button ends 70 px from the edge, the
        // label 8 px left of it and the quality button 10 px left of the label. Widening one means
        // moving those to its left.
        view.loadSampleButton = titleRowItem (panels[oscillatorPanel], 172, 102);
        view.sampleLabel      = titleRowItem (panels[oscillatorPanel], 370, 190);
        view.qualityButton    = titleRowItem (panels[oscillatorPanel], 432, 52);
        view.voiceMixButton   = titleRowItem (panels[voiceOutputPanel], 60, 52);
        return view;
    }

    // Chains the buttons leftwards from the status pill, each placed from its right neighbour, so
    // a changed width moves all those after it. At a width of 1200 Redo starts at 889, Undo at
    // 817, Scale at 737, Modulation at 665 and MIDI at 601.
    HeaderButtons layOutHeaderButtons (int width, int height)
    {
        constexpr int buttonWidth = 64, midiWidth = 56, spacing = 8, presetWidth = 330;
        constexpr int subtitleRight = 372;    // past the end of the subtitle's text
        HeaderButtons buttons;
        buttons.redo = Rect (width - statusPillFromRight - gap - buttonWidth, pillTop, buttonWidth, pillHeight);
        buttons.undo = buttons.redo.translated (-(buttonWidth + spacing), 0);
        buttons.scale = buttons.undo.translated (-(buttonWidth + spacing * 2), 0);
        buttons.modulation = buttons.scale.translated (-(buttonWidth + spacing), 0);
        buttons.midi = Rect (buttons.modulation.getX() - spacing - midiWidth, pillTop, midiWidth, pillHeight);

        const auto presetRight = buttons.midi.getX() - spacing * 2;
        // The preset button gives way first. At a width of 1200 its right end is 585, so it runs
        // from 372 and is 213 px wide; the full 330 needs a window of 1317, and at 987 or less
        // nothing is left of it.
        const auto presetLeft = juce::jmax (subtitleRight, presetRight - presetWidth);
        buttons.preset = Rect (presetLeft, pillTop, juce::jmax (0, presetRight - presetLeft), pillHeight);

        const auto top = margin + headerHeight;
        const auto browserWidth = juce::jmin (900, width - 2 * margin);
        // Fills the height below the header between 200 and 600 px. In a window lower than 312 px
        // it keeps the 200 and reaches into the bottom margin.
        const auto browserHeight = juce::jlimit (200, 600, height - top - margin);
        buttons.presetBrowser = Rect ((width - browserWidth) / 2, top, browserWidth, browserHeight);
        return buttons;
    }

    // Uses the same margin and header height as the main view, so the header stays put when the
    // views change. One panel fills all the rest.
    PianoRollView layOutPianoRollView (int width, int height)
    {
        PianoRollView view;
        auto area = Rect (0, 0, width, height).reduced (margin);
        view.header = area.removeFromTop (headerHeight);
        view.panel = area;

        auto roll = area.reduced (10);
        roll.removeFromTop (26);
        view.pianoRoll = roll;
        // Ends 84 px from the panel's right edge, 12 px clear of the box in which drawSectionPanel
        // writes the badge.
        view.viewButton = titleRowItem (view.panel, 198, 114);
        return view;
    }

    //==============================================================================
    juce::String versionCaption()
    {
        // The two are joined as neighbouring string literals, so the macro must expand to a
        // literal.
        return "V " JucePlugin_VersionString;
    }

    // Paints from back to front. The logo and titles have fixed places from the left, while the
    // two pills are measured from the right edge and follow the window's width.
    void paintBackgroundAndHeader (juce::Graphics& g, int width, int height)
    {
        const auto w = (float) width;
        const auto ellipsis = true;

        g.setGradientFill (juce::ColourGradient (palette::backgroundDeep, 0.0f, 0.0f, palette::backgroundLow, 0.0f, (float) height, false));
        g.fillRect (0, 0, width, height);

        g.setColour (palette::accentOrange);
        g.fillRect (0, 0, width, 3);

        const juce::Rectangle<float> logo (24.0f, 18.0f, 44.0f, 42.0f);
        g.setColour (palette::accentOrange);
        g.fillRoundedRectangle (logo, 8.0f);
        g.setColour (palette::backgroundDeep);
        g.setFont (juce::Font (17.0f, juce::Font::bold));
        g.drawText ("TW", logo, juce::Justification::centred, ellipsis);

        g.setColour (palette::textBright);
        g.setFont (juce::Font (25.0f, juce::Font::bold).withExtraKerningFactor (0.025f));
        g.drawText ("TARNWICK", juce::Rectangle<int> (82, 13, 270, 30), juce::Justification::centredLeft, ellipsis);

        g.setColour (palette::textMuted);
        g.setFont (juce::Font (10.5f, juce::Font::bold).withExtraKerningFactor (0.11f));
        g.drawText ("PARAMETER LOCK POLYPHONIC SYNTHESIZER", juce::Rectangle<int> (83, 41, 390, 18), juce::Justification::centredLeft, ellipsis);

        // Starts 92 px from the right edge; the status pill ends 105 px from it, which leaves 13
        // px between them.
        const juce::Rectangle<float> versionPill (w - 92.0f, 21.0f, 66.0f, 28.0f);
        g.setColour (palette::panelFill);
        g.fillRoundedRectangle (versionPill, 14.0f);
        g.setColour (palette::outlineGrey);
        g.drawRoundedRectangle (versionPill, 14.0f, 1.0f);
        g.setColour (palette::textMuted);
        g.setFont (juce::Font (10.5f, juce::Font::bold));
        g.drawText (versionCaption(), versionPill, juce::Justification::centred, ellipsis);

        const auto x0 = w - (float) statusPillFromRight;
        const juce::Rectangle<float> statusPill (x0, (float) pillTop, 130.0f, (float) pillHeight);
        g.setColour (palette::backgroundDark);
        g.fillRoundedRectangle (statusPill, 14.0f);
        g.setColour (palette::lineGrey);
        g.drawRoundedRectangle (statusPill, 14.0f, 1.0f);
        g.setColour (palette::accentTeal.withAlpha ((juce::uint8) 0x38));
        // A faint disc with a small bright one inside, both centred on y = 35, the middle of the
        // 28 px pill that starts at 21.
        g.fillEllipse (x0 + 12.0f, 30.0f, 10.0f, 10.0f);
        g.setColour (palette::accentTeal);
        g.fillEllipse (x0 + 15.0f, 33.0f, 4.0f, 4.0f);
        g.setColour (palette::textMuted);
        g.setFont (juce::Font (10.0f, juce::Font::bold).withExtraKerningFactor (0.08f));
        g.drawText ("SEQ / READY", juce::Rectangle<float> (x0 + 29.0f, 21.0f, 101.0f, 28.0f), juce::Justification::centredLeft, ellipsis);

        // At a width of 44 px or less the two margins meet and there is no line to draw.
        if (width - margin > margin)
        {
            g.setColour (palette::lineGrey.withAlpha ((juce::uint8) 0xBF));
            g.drawHorizontalLine (70, (float) margin, (float) (width - margin));
        }
    }

    // Draws one panel's frame, title and badge, tinted with its accent; the contents are placed
    // separately by contentOf and titleRowItem. Bounds without any area draw nothing.
    void drawSectionPanel (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& title,
                           const juce::String& badge, juce::Colour accent)
    {
        if (bounds.getWidth() < 1 || bounds.getHeight() < 1)
            return;

        const auto x = (float) bounds.getX(), y = (float) bounds.getY();
        const auto w = (float) bounds.getWidth(), h = (float) bounds.getHeight();
        constexpr float corner = 9.0f;

        // The shadow goes first, 3 px lower, so that the fill leaves just its bottom edge showing.
        g.setColour (palette::black (0x38));
        g.fillRoundedRectangle (x, y + 3.0f, w, h, corner);

        // Runs from corner to corner, with 8 % of the accent at the top left fading to 2.5 % at
        // the bottom right.
        g.setGradientFill (juce::ColourGradient (palette::panelFill.interpolatedWith (accent, 0.08f), x, y,
                                                 palette::rowDark.interpolatedWith (accent, 0.025f), x + w, y + h, false));
        g.fillRoundedRectangle (x, y, w, h, corner);

        g.setColour (palette::lineGrey.interpolatedWith (accent, 0.22f));
        // The half-pixel inset puts the 1 px line on whole pixels, so that it is drawn sharp and
        // inside the bounds.
        g.drawRoundedRectangle (x + 0.5f, y + 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), corner, 1.0f);

        g.setColour (accent);
        g.fillRoundedRectangle (x + 11.0f, y + 11.0f, 22.0f, 2.5f, 1.25f);

        g.setColour (palette::textMuted.interpolatedWith (accent, 0.16f));
        g.setFont (juce::Font (10.5f, juce::Font::bold).withExtraKerningFactor (0.1f));
        // Starts 7 px after the accent bar, which ends at 33. It keeps 40 px free on each side,
        // but is never narrower than 80 px, so a small panel still shows part of its title.
        g.drawText (title, juce::Rectangle<int> (bounds.getX() + 40, bounds.getY() + 4, juce::jmax (80, bounds.getWidth() - 80), 22),
                    juce::Justification::centredLeft, true);

        g.setColour (accent.withAlpha ((juce::uint8) 0x6B));
        g.setFont (juce::Font (9.0f, juce::Font::bold));
        g.drawText (badge, juce::Rectangle<int> (bounds.getRight() - 72, bounds.getY() + 4, 60, 22), juce::Justification::centredRight, true);
    }
}

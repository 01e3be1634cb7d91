/*
 * Draws a one-row strip of pattern pads, two toggles, a scrollable chain and an add button, and
 * turns mouse input into callbacks. What it shows is one view struct that the owner passes to
 * setView. Pad and toggle clicks only report a request, while chain edits go through changeChain,
 * which updates the shown copy and then reports the whole new chain. Painting and hit testing
 * share the same bounds functions, so they have to stay the single source of the layout. A
 * gesture's state lives in pressed and dragTarget from mouseDown to mouseUp, and firstVisibleEntry
 * holds the chain's scroll.
 */
#include "components/PatternBankComponent.h"
#include "components/Palette.h"

using namespace tarnwick;

namespace
{
    // Pixel sizes that the bounds functions add up from left to right. An entry and its gap make a
    // step of 47, which boundsOf, visibleEntries and mouseDrag all have to use alike.
    constexpr int captionWidth = 96;
    constexpr int padWidth = 30, padGap = 3, groupGap = 6;
    constexpr int toggleGap = 12, chainToggleWidth = 54, loopToggleWidth = 48;
    constexpr int entryWidth = 44, entryGap = 3, addWidth = 26;

    juce::String patternText (int index)    { return juce::String (index + 1); }

    juce::String entryText (const ChainEntry& entry)
    {
        // Indices count from 0 and the shown numbers from 1, so an entry of pattern 2 played once
        // reads 3. The repeat count is appended only above 1.
        return patternText (entry.pattern) + (entry.repeats > 1 ? juce::String::fromUTF8 ("\xc3\x97") + juce::String (entry.repeats) : juce::String());
    }
}

PatternBankComponent::PatternBankComponent()
{
    setTitle ("Patterns and chain");
    setWantsKeyboardFocus (false);
}

void PatternBankComponent::setView (const PatternBankView& newView)
{
    if (newView == view)
        return;

    // The list follows the playing entry only when it moves on, so a scroll by hand stays.
    const auto moved = newView.chainPosition != view.chainPosition;
    // The positions are compared before this line, as the old one is lost here. When it did not
    // change, the scroll is only clamped, for the new chain may be shorter than the old.
    view = newView;

    if (moved)
        keepPlayingEntryVisible();
    else
        firstVisibleEntry = juce::jlimit (0, juce::jmax (0, (int) view.chain.size() - visibleEntries()), firstVisibleEntry);

    repaint();
}

//==============================================================================
juce::Rectangle<int> PatternBankComponent::padBounds (int index) const
{
    // The whole-number division adds an extra groupGap after every fourth pad: pad 5 starts at 96
    // + 5 * 33 + 1 * 6 = 267.
    const auto x = captionWidth + index * (padWidth + padGap) + (index / 4) * groupGap;
    return { x, 0, padWidth, getHeight() };
}

juce::Rectangle<int> PatternBankComponent::chainArea() const
{
    // The list takes what is left between the toggles and the add button, and its width stops at 0
    // in a narrow component. The 4 between the toggles is also written in boundsOf, so both have
    // to change together.
    const auto left = padBounds (numPatterns - 1).getRight() + toggleGap + chainToggleWidth + 4 + loopToggleWidth + 8;
    return { left, 0, juce::jmax (0, getWidth() - left - addWidth - 4), getHeight() };
}

int PatternBankComponent::visibleEntries() const
{
    // The last entry needs no gap after it, so one gap is added before dividing: 91 pixels hold
    // (91 + 3) / 47 = 2 entries, where 91 / 47 would give 1. At least one counts as visible even
    // with no width.
    return juce::jmax (1, (chainArea().getWidth() + entryGap) / (entryWidth + entryGap));
}

juce::Rectangle<int> PatternBankComponent::boundsOf (Hit hit) const
{
    const auto toggles = padBounds (numPatterns - 1).getRight() + toggleGap;

    switch (hit.part)
    {
        case Part::pad:          return padBounds (hit.index);
        case Part::chainToggle:  return { toggles, 0, chainToggleWidth, getHeight() };
        case Part::loopToggle:   return { toggles + chainToggleWidth + 4, 0, loopToggleWidth, getHeight() };
        case Part::entry:
        {
            const auto area = chainArea();
            // Entry positions depend on the scroll, and an entry outside the visible range gets
            // bounds that reach outside the list, so paint and hitAt loop over the visible ones
            // only.
            return { area.getX() + (hit.index - firstVisibleEntry) * (entryWidth + entryGap), 0, entryWidth, getHeight() };
        }
        case Part::addEntry:     return { getWidth() - addWidth, 0, addWidth, getHeight() };
        case Part::none:
        default:                 return {};
    }
}

PatternBankComponent::Hit PatternBankComponent::hitAt (juce::Point<int> point) const
{
    for (int i = 0; i < numPatterns; ++i)
        if (padBounds (i).contains (point))
            return { Part::pad, i };

    for (const auto part : { Part::chainToggle, Part::loopToggle, Part::addEntry })
        if (boundsOf ({ part, 0 }).contains (point))
            return { part, 0 };

    const auto size = (int) view.chain.size();

    for (int i = firstVisibleEntry; i < std::min (size, firstVisibleEntry + visibleEntries()); ++i)
        if (boundsOf ({ Part::entry, i }).contains (point))
            return { Part::entry, i };

    return {};
}

void PatternBankComponent::keepPlayingEntryVisible()
{
    const auto size = (int) view.chain.size();
    const auto shown = visibleEntries();

    if (view.chainPosition >= 0 && view.chainPosition < size)
    {
        // Scrolls by the least needed: with 5 places from entry 0, position 7 gives 7 - 5 + 1 = 3,
        // so entries 3 to 7 show. A position before the list becomes its first entry.
        if (view.chainPosition < firstVisibleEntry)
            firstVisibleEntry = view.chainPosition;
        else if (view.chainPosition >= firstVisibleEntry + shown)
            firstVisibleEntry = view.chainPosition - shown + 1;
    }

    // Runs also when there is no valid position, so a shortened chain can't leave the scroll past
    // its last full page.
    firstVisibleEntry = juce::jlimit (0, juce::jmax (0, size - shown), firstVisibleEntry);
}

//==============================================================================
void PatternBankComponent::paint (juce::Graphics& g)
{
    const auto height = getHeight();
    g.setFont (juce::Font (11.0f, juce::Font::bold));

    // Which pattern the steps below edit, and its name; teal while it is not the one that plays.
    const auto caption = juce::Rectangle<int> (0, 0, captionWidth - 6, height);
    const auto& name = view.names[(size_t) view.edited];
    g.setColour (view.editHeld ? palette::accentTeal : palette::textMuted);
    g.drawText ((view.editHeld ? "EDITING " : "PATTERN ") + patternText (view.edited),
                name.isEmpty() ? caption : caption.withHeight (height / 2), juce::Justification::centredLeft);

    if (name.isNotEmpty())
    {
        g.setColour (view.editHeld ? palette::accentTeal : palette::textBright);
        g.drawText (name.toUpperCase(), caption.withTrimmedTop (height / 2), juce::Justification::centredLeft, true);
    }

    for (int i = 0; i < numPatterns; ++i)
    {
        const auto pad = padBounds (i).toFloat().reduced (0.5f);
        const auto isCurrent = i == view.current;

        g.setColour (isCurrent ? palette::accentOrange : (view.filled[(size_t) i] ? palette::outlineGrey : palette::rowDark));
        g.fillRoundedRectangle (pad, 4.0f);

        // A queued pad has an outline in both phases; blinkOn only switches between a bright thick
        // one and a faint thin one, so the owner makes it blink by sending views with that flag
        // changing.
        if (i == view.queued && view.blinkOn)
        {
            g.setColour (palette::accentOrangeLight);
            g.drawRoundedRectangle (pad.reduced (1.0f), 4.0f, 2.0f);
        }
        else if (i == view.queued)
        {
            g.setColour (palette::accentOrange.withAlpha (0.5f));
            g.drawRoundedRectangle (pad.reduced (1.0f), 4.0f, 1.0f);
        }

        if (i == view.edited)
        {
            g.setColour (view.editHeld ? palette::accentTeal : palette::textBright.withAlpha (0.8f));
            g.fillRect (pad.withTrimmedLeft (6.0f).withTrimmedRight (6.0f).withTop (pad.getBottom() - 3.0f));
        }

        g.setColour (isCurrent ? palette::textBright : (view.filled[(size_t) i] ? palette::textBright.withAlpha (0.85f) : palette::textMuted));
        g.drawText (patternText (i), pad.toNearestInt(), juce::Justification::centred);
    }

    const auto drawToggle = [&] (juce::Rectangle<int> area, const juce::String& text, bool on)
    {
        const auto r = area.toFloat().reduced (0.5f);
        g.setColour (on ? palette::accentTeal : palette::rowDark);
        g.fillRoundedRectangle (r, 4.0f);
        g.setColour (on ? palette::backgroundDeep : palette::textMuted);
        g.drawText (text, area, juce::Justification::centred);
    };

    drawToggle (boundsOf ({ Part::chainToggle, 0 }), "CHAIN", view.chainMode);
    // Passing false keeps this one in the dark style in both states, since its word and not its
    // colour tells which is active.
    drawToggle (boundsOf ({ Part::loopToggle, 0 }), view.chainLoops ? "LOOP" : "ONCE", false);

    const auto area = chainArea();
    g.setColour (palette::backgroundLow);
    g.fillRoundedRectangle (area.toFloat(), 4.0f);

    const auto size = (int) view.chain.size();

    if (size == 0)
    {
        g.setColour (palette::textMuted.withAlpha (0.7f));
        g.drawText ("EMPTY CHAIN: + ADDS THE EDITED PATTERN", area.reduced (8, 0), juce::Justification::centredLeft);
    }

    for (int i = firstVisibleEntry; i < std::min (size, firstVisibleEntry + visibleEntries()); ++i)
    {
        const auto bounds = boundsOf ({ Part::entry, i });
        const auto r = bounds.toFloat().reduced (1.5f);
        const auto isPlaying = view.chainMode && i == view.chainPosition;

        g.setColour (isPlaying ? palette::accentOrange : palette::outlineGrey);
        g.fillRoundedRectangle (r, 3.0f);

        if (i == dragTarget && pressed.part == Part::entry && pressed.index != i)
        {
            g.setColour (palette::accentTeal);
            g.fillRect (r.withWidth (2.0f).translated (-2.0f, 0.0f));
        }

        g.setColour (palette::textBright);
        g.drawText (entryText (view.chain[(size_t) i]), bounds, juce::Justification::centred);
    }

    // More entries than fit: a mark at the side they are on.
    g.setColour (palette::textMuted);

    if (firstVisibleEntry > 0)
        g.drawText ("<", area.withWidth (8), juce::Justification::centred);

    if (firstVisibleEntry + visibleEntries() < size)
        g.drawText (">", area.withTrimmedLeft (area.getWidth() - 8), juce::Justification::centred);

    const auto add = boundsOf ({ Part::addEntry, 0 });
    g.setColour (size < maxChainEntries ? palette::outlineGrey : palette::rowDark);
    g.fillRoundedRectangle (add.toFloat().reduced (0.5f), 4.0f);
    g.setColour (palette::textBright);
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    g.drawText ("+", add, juce::Justification::centred);
}

//==============================================================================
void PatternBankComponent::changeChain (std::vector<ChainEntry> chain)
{
    // Entries past the limit are dropped from the end, so appending to a full chain leaves it
    // unchanged.
    if ((int) chain.size() > maxChainEntries)
        chain.resize (maxChainEntries);

    // The shown copy changes before the owner hears of it, so the list reacts at once. The
    // callback gets the local chain, which stays intact if the owner calls setView from inside it.
    view.chain = chain;
    keepPlayingEntryVisible();
    repaint();

    if (onChainChanged)
        onChainChanged (chain);
}

void PatternBankComponent::mouseDown (const juce::MouseEvent& e)
{
    pressed = hitAt (e.getPosition());
    dragTarget = -1;

    if (! e.mods.isPopupMenu())
        return;

    if (pressed.part == Part::pad)
        showPadMenu (pressed.index);
    else if (pressed.part == Part::entry)
        showEntryMenu (pressed.index);

    // The menus open asynchronously, so this runs while one is still showing; clearing the press
    // keeps later drag and release events from acting on it.
    pressed = {};
}

void PatternBankComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (pressed.part != Part::entry)
        return;

    if (e.getDistanceFromDragStart() < 5)
    {
        if (dragTarget >= 0)
        {
            dragTarget = -1;    // back where it started: a click after all
            repaint();
        }

        return;
    }

    const auto area = chainArea();
    // Finds the nearest gap between entries, not the entry under the mouse. Adding half a step
    // rounds: 23 pixels in give 46 / 47 = 0, 24 give 47 / 47 = 1. A target equal to the chain's
    // size means after the last entry.
    const auto slot = (e.x - area.getX() + (entryWidth + entryGap) / 2) / (entryWidth + entryGap);
    const auto target = juce::jlimit (0, (int) view.chain.size(), firstVisibleEntry + slot);

    if (target != dragTarget)
    {
        dragTarget = target;
        repaint();
    }
}

void PatternBankComponent::mouseUp (const juce::MouseEvent& e)
{
    // The gesture is copied and cleared first, so neither the returns below nor a callback can
    // leave a stale press or target behind.
    const auto was = pressed;
    const auto target = dragTarget;
    pressed = {};
    dragTarget = -1;

    if (was.part == Part::none || e.mods.isPopupMenu())
        return;

    // A drag moves the entry to where it was let go; a click acts on what it let go over.
    if (was.part == Part::entry && target >= 0)
    {
        auto chain = view.chain;

        // Gaps was.index and was.index + 1 lie on either side of the dragged entry, so dropping
        // there changes nothing and only wipes the drop mark. The size test covers a chain
        // shortened during the drag.
        if (was.index < (int) chain.size() && target != was.index && target != was.index + 1)
        {
            const auto entry = chain[(size_t) was.index];
            chain.erase (chain.begin() + was.index);
            // Erasing shifts later entries down by one, so a target to the right is reduced:
            // moving entry 1 of A B C D to gap 3 leaves A C D, and place 2 gives A C B D.
            const auto place = juce::jlimit (0, (int) chain.size(), target > was.index ? target - 1 : target);
            chain.insert (chain.begin() + place, entry);
            changeChain (chain);
        }
        else
        {
            repaint();
        }

        return;
    }

    const auto hit = hitAt (e.getPosition());

    if (hit.part != was.part || hit.index != was.index)
        return;

    switch (hit.part)
    {
        case Part::pad:
            // Alt is tested before the command modifier, and with onEdit unset an Alt-click does
            // nothing instead of selecting. The second argument of onSelect asks for the switch at
            // the next step.
            if (e.mods.isAltDown())
            {
                if (onEdit) onEdit (hit.index);
            }
            else if (onSelect)
            {
                onSelect (hit.index, e.mods.isCommandDown());
            }
            break;

        case Part::chainToggle:
            // The toggles only ask for the opposite state; view stays as it is until the owner
            // sends a new one through setView.
            if (onChainMode) onChainMode (! view.chainMode);
            break;

        case Part::loopToggle:
            if (onChainLoops) onChainLoops (! view.chainLoops);
            break;

        case Part::entry:
        {
            auto chain = view.chain;
            auto& repeats = chain[(size_t) hit.index].repeats;
            // Repeats run in a circle from 1 to maxChainRepeats: a click at the top returns to 1,
            // and a Shift-click at 1 jumps to the top.
            repeats = e.mods.isShiftDown() ? (repeats == 1 ? maxChainRepeats : repeats - 1)
                                           : (repeats == maxChainRepeats ? 1 : repeats + 1);
            changeChain (chain);
            break;
        }

        case Part::addEntry:
            if ((int) view.chain.size() < maxChainEntries)
            {
                auto chain = view.chain;
                chain.push_back ({ view.edited, 1 });
                firstVisibleEntry = juce::jmax (0, (int) chain.size() - visibleEntries());
                changeChain (chain);
            }
            break;

        case Part::none:
        default:
            break;
    }
}

void PatternBankComponent::mouseMove (const juce::MouseEvent& e)
{
    const auto hit = hitAt (e.getPosition());
    juce::String tip;

    switch (hit.part)
    {
        case Part::pad:
        {
            const auto& name = view.names[(size_t) hit.index];
            tip = "Pattern " + patternText (hit.index) + (name.isNotEmpty() ? " \"" + name + "\"" : juce::String())
                + (view.chainMode ? juce::String (": click to edit it (the chain decides what plays)")
                                  : juce::String (": click to play it after the playing pattern ends, Ctrl-click to switch at the next step, "
                                                  "Alt-click to edit it without playing it"))
                + "; right-click to copy, paste, clear or rename.";
            break;
        }
        case Part::chainToggle: tip = "CHAIN: play the chain instead of the chosen pattern."; break;
        case Part::loopToggle:  tip = "LOOP: the chain starts again at its end; ONCE: it stops there."; break;
        case Part::entry:       tip = "Chain entry: click for one more repeat, Shift-click for one less, drag to move, right-click for more."; break;
        case Part::addEntry:    tip = "Add the edited pattern to the end of the chain."; break;
        case Part::none:
        default:                break;
    }

    // Set even when empty, so that the last part's tip does not stay over a gap.
    setTooltip (tip);
}

void PatternBankComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const auto delta = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;

    // Wheel events outside the list go to the base class, which passes them on to the parent.
    if (! chainArea().contains (e.getPosition()) || delta == 0.0f)
    {
        Component::mouseWheelMove (e, wheel);
        return;
    }

    // One event moves the list by one entry however large its delta is; a negative delta goes
    // towards the end.
    firstVisibleEntry = juce::jlimit (0, juce::jmax (0, (int) view.chain.size() - visibleEntries()),
                                      firstVisibleEntry + (delta < 0.0f ? 1 : -1));
    repaint();
}

//==============================================================================
void PatternBankComponent::showPadMenu (int pattern)
{
    juce::PopupMenu menu;
    const auto name = view.names[(size_t) pattern];
    menu.addSectionHeader ("PATTERN " + patternText (pattern) + (name.isNotEmpty() ? " " + name : juce::String()));
    menu.addItem (1, "Play");
    menu.addItem (2, "Play now (at the next step)");
    menu.addItem (3, "Edit");
    menu.addSeparator();
    menu.addItem (4, "Copy");
    menu.addItem (5, "Paste", canPaste == nullptr || canPaste());
    menu.addItem (6, "Clear");
    menu.addItem (7, "Rename...");
    menu.addSeparator();
    menu.addItem (8, "Add to chain", (int) view.chain.size() < maxChainEntries);

    if (addToPadMenu != nullptr)
    {
        menu.addSeparator();
        // IDs 1 to 8 belong to the switch below, so added items need other IDs; those reach its
        // default case and do nothing there.
        addToPadMenu (menu);
    }

    // The menu answers later, when the component may be gone; the safe pointer then reads as null.
    juce::Component::SafePointer<PatternBankComponent> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (localAreaToGlobal (padBounds (pattern))),
                        [safe, pattern] (int chosen)
                        {
                            if (safe == nullptr)
                                return;

                            auto& self = *safe;

                            switch (chosen)
                            {
                                case 1: if (self.onSelect) self.onSelect (pattern, false); break;
                                case 2: if (self.onSelect) self.onSelect (pattern, true); break;
                                case 3: if (self.onEdit) self.onEdit (pattern); break;
                                case 4: if (self.onCopy) self.onCopy (pattern); break;
                                case 5: if (self.onPaste) self.onPaste (pattern); break;
                                case 6: if (self.onClear) self.onClear (pattern); break;
                                case 7: if (self.onRename) self.onRename (pattern); break;
                                case 8:
                                {
                                    // The chain is read when the item is chosen, so changes made
                                    // while the menu was open are kept.
                                    auto chain = self.view.chain;
                                    chain.push_back ({ pattern, 1 });
                                    self.changeChain (chain);
                                    break;
                                }
                                default: break;
                            }
                        });
}

void PatternBankComponent::showEntryMenu (int entry)
{
    if (entry < 0 || entry >= (int) view.chain.size())
        return;

    const auto current = view.chain[(size_t) entry];
    juce::PopupMenu menu, repeats, patterns;

    // Each group of items has its own ID range: actions 1 to 4, repeats from 101, patterns from
    // 200. maxChainRepeats therefore has to stay below 100, or 100 + 100 would also be the ID of
    // pattern 0.
    for (int r = 1; r <= maxChainRepeats; ++r)
        repeats.addItem (100 + r, juce::String (r) + (r == 1 ? " time" : " times"), true, r == current.repeats);

    for (int p = 0; p < numPatterns; ++p)
        patterns.addItem (200 + p, "Pattern " + patternText (p) + (view.names[(size_t) p].isNotEmpty() ? " " + view.names[(size_t) p] : juce::String()),
                          true, p == current.pattern);

    menu.addSectionHeader ("CHAIN ENTRY " + juce::String (entry + 1));
    menu.addSubMenu ("Repeats", repeats);
    menu.addSubMenu ("Pattern", patterns);
    menu.addItem (1, "Move left", entry > 0);
    menu.addItem (2, "Move right", entry + 1 < (int) view.chain.size());
    menu.addItem (3, "Duplicate", (int) view.chain.size() < maxChainEntries);
    menu.addItem (4, "Remove");

    juce::Component::SafePointer<PatternBankComponent> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withTargetScreenArea (localAreaToGlobal (boundsOf ({ Part::entry, entry }))),
                        [safe, entry] (int chosen)
                        {
                            // 0 means the menu was closed without a choice. The entry is checked
                            // again, since the chain may have become shorter meanwhile, and for
                            // the same reason the moves below repeat their limits.
                            if (safe == nullptr || chosen == 0 || entry >= (int) safe->view.chain.size())
                                return;

                            auto chain = safe->view.chain;

                            if (chosen > 100 && chosen <= 100 + maxChainRepeats)
                                chain[(size_t) entry].repeats = chosen - 100;
                            else if (chosen >= 200 && chosen < 200 + numPatterns)
                                chain[(size_t) entry].pattern = chosen - 200;
                            else if (chosen == 1 && entry > 0)
                                std::swap (chain[(size_t) entry], chain[(size_t) entry - 1]);
                            else if (chosen == 2 && entry + 1 < (int) chain.size())
                                std::swap (chain[(size_t) entry], chain[(size_t) entry + 1]);
                            else if (chosen == 3)
                                chain.insert (chain.begin() + entry + 1, chain[(size_t) entry]);
                            else if (chosen == 4)
                                chain.erase (chain.begin() + entry);

                            safe->changeChain (chain);
                        });
}

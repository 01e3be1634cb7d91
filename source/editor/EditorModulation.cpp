/*
 * Switches between the sound controls and the modulation page, and keeps the rings and lock marks
 * in step with the matrix and the selected step. setupModulationPage wires the button and the
 * page's lock edits, while refreshModulation runs from refreshControls and pushes the present
 * state out to the sliders.
 */
#include "editor/PluginEditor.h"
#include "components/ModulationRing.h"
#include "components/Palette.h"

#include <cmath>

using namespace tarnwick;

// The MOD page and the rings of the modulated knobs.
void KorvaneAudioProcessorEditor::setupModulationPage()
{
    // A click does not flip the button's own lit state; it only asks for the opposite of the
    // page's present visibility.
    modulationButton.setClickingTogglesState (false);
    modulationButton.setColour (juce::TextButton::buttonColourId, palette::backgroundDark);
    modulationButton.setColour (juce::TextButton::buttonOnColourId, palette::modulationMagenta);
    modulationButton.setColour (juce::TextButton::textColourOffId, palette::textBright);
    modulationButton.setColour (juce::TextButton::textColourOnId, palette::backgroundDeep);
    modulationButton.setWantsKeyboardFocus (false);
    modulationButton.setTooltip (juce::String::fromUTF8 ("Växla mellan ljudkontrollerna och MOD-sidan: två LFO:er och modulationsmatrisen."));
    modulationButton.onClick = [this] { setModulationPageVisible (! isModulationPageVisible()); };
    content.addAndMakeVisible (modulationButton);

    // In P-LOCK mode the page's lockable controls write the selected step's locks, as the knobs do.
    modulationPage.onLockEdit = [this] (int lockSlot, float value)
    {
        const auto edit = beginEdit();
        audioProcessor.setStepLock (selectedStep, lockSlot, value);
        commitEdit (edit, selectedStep);
        refreshControls();
    };
    modulationPage.onLockGestureStart = [this] { beginGesture(); };
    modulationPage.onLockGestureEnd = [this] { endGesture(); };
    content.addChildComponent (modulationPage);
}

void KorvaneAudioProcessorEditor::setModulationPageVisible (bool shouldShow)
{
    // From the piano roll, MOD goes straight to the page.
    if (shouldShow && showPianoRoll)
        setPianoRollVisible (false);

    if (shouldShow == showModulationPage)
        return;

    // The flag is set first so that the calls below already run with the new view.
    showModulationPage = shouldShow;
    updateViewVisibility();
    layOutContent();
    content.repaint();
}

void KorvaneAudioProcessorEditor::refreshModulation()
{
    // Read once, so all rings are worked out from the same matrix.
    const auto slots = modulationPage.readMatrix();

    for (const auto& target : modulationRing::targets)
    {
        // Lock slots below numKnobLockSlots index the knobs directly; higher ones belong to the
        // page, which may return no slider, and such a target is skipped.
        auto* slider = target.lockSlot < numKnobLockSlots ? &knobs[(size_t) target.lockSlot].slider
                                                          : modulationPage.getLockableSlider (target.lockSlot);

        if (slider != nullptr)
            modulationRing::set (*slider, modulationRing::reach (slots, target), target.inSemitonesOfValue);
    }

    // Bit 0 stands for the first slot after the knobs' slots. A finite value counts as a lock.
    // Outside P-LOCK mode the mask stays 0, which clears the marks.
    std::uint32_t locked = 0;

    if (pLockMode)
        for (int slot = numKnobLockSlots; slot < numLockSlots; ++slot)
            if (std::isfinite (audioProcessor.getStepLock (selectedStep, slot)))
                locked |= 1u << (slot - numKnobLockSlots);

    modulationPage.markLockedSlots (locked);
}

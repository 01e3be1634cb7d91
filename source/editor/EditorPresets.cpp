/*
 * Links the preset bar and browser to the processor, which does the loading and supplies the state
 * to save. refreshPreset carries the current preset's name and edited state back to both, on
 * opening the browser and on each refreshControls.
 */
#include "editor/PluginEditor.h"

using namespace tarnwick;

void KorvaneAudioProcessorEditor::setupPresets()
{
    content.addAndMakeVisible (presetBar);
    content.addChildComponent (presetBrowser);

    presetBar.onOpen = [this] { setPresetBrowserVisible (! presetBrowser.isVisible()); };
    presetBar.onPrevious = [this] { presetBrowser.step (-1); };
    presetBar.onNext = [this] { presetBrowser.step (1); };

    // The browser takes its starting value from the processor before the callback is attached, so
    // this first setting is not written back.
    presetBrowser.setKeepPattern (audioProcessor.keepPatternOnLoad.load());
    presetBrowser.onKeepPatternChanged = [this] (bool keeps) { audioProcessor.keepPatternOnLoad = keeps; };
    presetBrowser.onClose = [this] { setPresetBrowserVisible (false); };
    presetBrowser.onLoad = [this] (const PresetEntry& entry, const juce::MemoryBlock& state)
    {
        // A knob still held belongs to the sound being replaced.
        endGesture();
        const auto loaded = audioProcessor.loadPreset (state, entry);
        // The controls are refreshed whether or not the load succeeded, and the browser gets the
        // result.
        refreshControls();
        return loaded;
    };
    presetBrowser.onSaveState = [this] (const PresetEntry& entry) { return audioProcessor.getStateAsPreset (entry); };
    presetBrowser.onSaved = [this] (const PresetEntry& entry) { audioProcessor.markPresetSaved (entry); };
    presetBrowser.onRenamed = [this] (const PresetEntry& from, const PresetEntry& to) { audioProcessor.markPresetRenamed (from, to); };
}

void KorvaneAudioProcessorEditor::setPresetBrowserVisible (bool shouldShow)
{
    if (shouldShow == presetBrowser.isVisible())
        return;

    if (shouldShow)
    {
        // The list is refreshed before refreshPreset marks the current entry in it.
        presetBrowser.refresh();
        refreshPreset();
        presetBrowser.toFront (true);
    }

    presetBrowser.setVisible (shouldShow);
    presetBar.nameButton.setToggleState (shouldShow, juce::dontSendNotification);

    // A component can take keyboard focus only while it is really on screen, hence the check after
    // setVisible.
    if (shouldShow && presetBrowser.isShowing())
        presetBrowser.focusSearch();
}

void KorvaneAudioProcessorEditor::refreshPreset()
{
    const auto preset = audioProcessor.getCurrentPreset();
    // Without a preset name there is nothing to call edited, so the mark stays off.
    presetBar.setPreset (preset.name, preset.name.isNotEmpty() && audioProcessor.isPresetEdited());
    presetBrowser.setCurrent (preset.category, preset.name, preset.isFactory);
}

#include "editor/PluginEditor.h"

using namespace tarnwick;

// Every control bound to a host parameter learns a controller through its right-click; the
// pattern pads, which have a menu of their own, add the pattern parameter's items to it.
void KorvaneAudioProcessorEditor::setupMidiLearn()
{
    for (auto& knob : knobs)
        midiLearning.addControl (knob.slider, knob.getParameterId());

    const std::initializer_list<std::pair<LearnableControl*, const char*>> bound {
        { &playButton, SequencerParameterIds::run }, { &syncButton, SequencerParameterIds::sync },
        { &bpmBox, SequencerParameterIds::bpm }, { &gateBox, SequencerParameterIds::gate },
        { &lengthSelector, SequencerParameterIds::length }, { &swingBox, SequencerParameterIds::swing },
        { &fillButton, SequencerParameterIds::fill }, { &directionButton, SequencerParameterIds::direction },
        { &qualityButton, oscQualityParameterId }, { &voiceMixButton, voiceMixParameterId },
        { &scaleControls.keyButton, SequencerParameterIds::key }, { &scaleControls.scaleButton, SequencerParameterIds::scale },
    };

    for (const auto& [control, parameterId] : bound)
        midiLearning.addControl (*control, parameterId);

    for (const auto& id : modulationPage.getParameterIds())
        if (auto* control = dynamic_cast<LearnableControl*> (modulationPage.getControl (id)))
            midiLearning.addControl (*control, id);

    // The pads show the pattern parameter's mapping as the other controls do; their
    // right-click keeps its own menu.
    midiLearning.addControl (patternBank, SequencerParameterIds::pattern);
    patternBank.onContextMenu = nullptr;
    patternBank.addToPadMenu = [this] (juce::PopupMenu& menu)
    {
        menu.addSectionHeader ("PATTERN CHOICE (MIDI)");
        midiLearning.addItemsTo (menu, SequencerParameterIds::pattern);
    };

    midiLearning.poll();
}

void KorvaneAudioProcessorEditor::showMidiMenu()
{
    midiLearning.overviewMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (midiButton));
}

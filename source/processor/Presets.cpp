#include "processor/PluginProcessor.h"
#include "state/StateCheck.h"

#include <pluginterfaces/vst/ivstunits.h>

using namespace tarnwick;

namespace
{
    const juce::String userProgramName { "(user)" };
}

// In a VST3 host the programs end with one more, "(user)": the current program while the sound
// is a user preset, an edited one or from no preset at all. The host's program parameter loads
// only a program that differs from the current one, so choosing Default or the factory preset
// just edited loads it again; choosing "(user)" keeps the sound. The LV2 build lists the
// programs as presets, where such an entry would mean nothing.
bool KorvaneAudioProcessor::hasUserProgram() const noexcept
{
    return wrapperType == wrapperType_VST3;
}

int KorvaneAudioProcessor::getNumPrograms()
{
    return juce::jmax (1, (int) getFactoryPresets().size()) + (hasUserProgram() ? 1 : 0);
}

void KorvaneAudioProcessor::setIComponentHandler (Steinberg::FUnknown* handler)
{
    if (handler != nullptr)
        handler->addRef();

    if (componentHandler != nullptr)
        componentHandler->release();

    componentHandler = handler;
}

// A VST3 host learns of a program the window chose through its unit handler: the program list
// changed. Hosts that keep a preset display of their own (Ardour) read the program parameter
// then and show its name; the program is already the current one, so nothing loads again.
void KorvaneAudioProcessor::tellVst3HostOfProgramChosenHere()
{
    if (wrapperType != wrapperType_VST3 || componentHandler == nullptr)
        return;

    Steinberg::Vst::IUnitHandler* units = nullptr;

    if (componentHandler->queryInterface (Steinberg::Vst::IUnitHandler_iid, reinterpret_cast<void**> (&units)) != Steinberg::kResultOk
        || units == nullptr)
        return;

    constexpr Steinberg::Vst::ProgramListID wrappersProgramList = 0x70727374;   // the wrapper's 'prst'
    units->notifyProgramListChange (wrappersProgramList, Steinberg::Vst::kAllProgramInvalid);
    units->release();
}

int KorvaneAudioProcessor::getCurrentProgram()
{
    if (! hasUserProgram())
        return currentProgram.load();

    const auto preset = getCurrentPreset();
    return preset.isFactory && preset.name.isNotEmpty() && ! isPresetEdited() ? currentProgram.load()
                                                                              : (int) getFactoryPresets().size();
}

void KorvaneAudioProcessor::setCurrentProgram (int program)
{
    if (hasUserProgram() && program >= (int) getFactoryPresets().size())
        return;

    // The LV2 wrapper passes a preset's number on unchecked.
    loadFactoryPreset (juce::jlimit (0, (int) getFactoryPresets().size() - 1, program), true);
}

const juce::String KorvaneAudioProcessor::getProgramName (int program)
{
    const auto& bank = getFactoryPresets();

    if (hasUserProgram() && program == (int) bank.size())
        return userProgramName;

    if (! juce::isPositiveAndBelow (program, (int) bank.size()))
        return {};

    const auto& entry = bank[(size_t) program];
    return entry.category.isEmpty() ? entry.name : entry.category + ": " + entry.name;
}

bool KorvaneAudioProcessor::loadFactoryPreset (int program, bool chosenByHost)
{
    const auto& bank = getFactoryPresets();

    if (! juce::isPositiveAndBelow (program, (int) bank.size()))
        return false;

    return loadPreset (getFactoryPresetState (program), bank[(size_t) program], chosenByHost);
}

bool KorvaneAudioProcessor::loadPreset (const juce::MemoryBlock& presetState, const PresetEntry& entry, bool chosenByHost)
{
    auto [preset, repeatsAnAttribute] = unwrapState (presetState.getData(), (int) presetState.getSize());

    if (preset == nullptr || ! preset->hasTagName (parameters.state.getType().toString()))
        return false;

    if (repeatsAnAttribute)
        dropRepeatedAttributes (*preset);

    const std::scoped_lock whole (wholeStateLock);

    // An edit still open in the window (a knob held) belongs to the sound being replaced.
    patternHistory.endEditsBegunBefore();

    auto before = std::make_shared<juce::MemoryBlock>();
    {
        const std::scoped_lock change (patternChangeLock);
        writeState (*before);
    }
    const auto current = unwrapState (before->getData(), (int) before->getSize()).xml;

    if (current == nullptr)
        return false;

    const auto patternBefore = capturePattern();
    const auto document = presetDocument (*preset, *current, keepPatternOnLoad.load(), entry);
    auto after = std::make_shared<juce::MemoryBlock>();
    copyXmlToBinary (*document, *after);

    if (! restoreState (after->getData(), (int) after->getSize(), false))
        return false;

    PatternAction action;
    action.before = patternBefore;
    action.after = capturePattern();
    action.stateBefore = std::move (before);
    action.stateAfter = std::move (after);
    patternHistory.add (action, patternHistory.getGeneration());
    takePresetBaseline();

    hostDisplayUpdate.post (ChangeDetails().withProgramChanged (true).withNonParameterStateChanged (! chosenByHost), ! chosenByHost);
    return true;
}

KorvaneAudioProcessor::PresetIdentity KorvaneAudioProcessor::getCurrentPreset() const
{
    const std::scoped_lock lock (presetLock);
    return currentPreset;
}

std::vector<float> KorvaneAudioProcessor::soundValues() const
{
    std::vector<float> values;
    values.reserve (soundParameters.size());

    for (const auto* parameter : soundParameters)
        values.push_back (parameter->getValue());

    return values;
}

bool KorvaneAudioProcessor::playsTheDefaultPreset() const
{
    if (soundValues() != defaultSoundValues || ! (capturePattern (0) == defaultPattern))
        return false;

    for (int pattern = 1; pattern < numPatterns; ++pattern)
        if (! isPatternEmpty (pattern) || getPatternName (pattern).isNotEmpty())
            return false;

    return true;
}

void KorvaneAudioProcessor::takePresetBaseline()
{
    auto values = soundValues();
    const auto newestEdit = patternHistory.getNewestSerial();
    const std::scoped_lock lock (presetLock);
    presetBaseline = std::move (values);
    presetBaselineEdit = newestEdit;
}

bool KorvaneAudioProcessor::isPresetEdited() const
{
    const auto values = soundValues();
    const auto newestEdit = patternHistory.getNewestSerial();
    const std::scoped_lock lock (presetLock);
    return presetEditedWhenRestored || values != presetBaseline || newestEdit != presetBaselineEdit;
}

juce::MemoryBlock KorvaneAudioProcessor::getStateAsPreset (const PresetEntry& entry)
{
    juce::MemoryBlock state;
    getStateInformation (state);
    auto document = unwrapState (state.getData(), (int) state.getSize()).xml;

    if (document == nullptr)
        return {};

    // Saved, the state is that preset as it now is, unedited.
    for (const auto* attribute : { "presetName", "presetCategory", "presetEdited", "presetUser" })
        document->removeAttribute (attribute);

    document->setAttribute ("presetName", entry.name);
    document->setAttribute ("presetCategory", entry.category);
    document->setAttribute ("presetUser", 1);

    juce::MemoryBlock named;
    copyXmlToBinary (*document, named);
    return named;
}

void KorvaneAudioProcessor::markPresetSaved (const PresetEntry& entry)
{
    {
        const std::scoped_lock lock (presetLock);
        currentPreset = { entry.category, entry.name, false };
        presetEditedWhenRestored = false;
    }

    currentProgram.store (0);
    takePresetBaseline();
    hostDisplayUpdate.post (ChangeDetails().withProgramChanged (true));
}

void KorvaneAudioProcessor::markPresetRenamed (const PresetEntry& from, const PresetEntry& to)
{
    const std::scoped_lock lock (presetLock);

    if (! currentPreset.isFactory && currentPreset.category == from.category && currentPreset.name == from.name)
    {
        currentPreset.category = to.category;
        currentPreset.name = to.name;
    }
}

#pragma once

#include "components/LearnableControl.h"
#include "processor/PluginProcessor.h"

#include <functional>
#include <vector>

// MIDI learn as the window offers it. A right-click on a control bound to a parameter opens
// that parameter's menu: MIDI Learn, and once it has a controller, Forget MIDI, the mode,
// pickup and the channel. Learning binds the next controller the processor hears to the
// parameter; the header's MIDI menu lists every mapping. Message thread only.
class MidiLearning
{
public:
    // `window` takes the keyboard focus as learning starts, so that Escape reaches it.
    MidiLearning (KorvaneAudioProcessor&, juce::Component& window);

    // The control's right-click opens the parameter's menu, and the control shows the
    // parameter's mapping (a mark and its tooltip) and the wait while it learns.
    void addControl (LearnableControl&, const juce::String& parameterId);

    // The parameter's menu, as a right-click on its control shows it, and its items for a
    // menu of a control's own (the pattern pads').
    juce::PopupMenu menuFor (const juce::String& parameterId);
    void addItemsTo (juce::PopupMenu&, const juce::String& parameterId);

    // The header's MIDI menu: every mapping with its own items, Clear all and Save as default,
    // then the expressive controller's zone and note bend range.
    juce::PopupMenu overviewMenu();

    // The next controller heard is bound to the parameter, on the channel it came on,
    // absolute, with pickup unless the parameter is an on/off switch (two values: a button's
    // first press should count). It replaces the parameter's own mapping and any mapping that heard that
    // controller on that channel. Learning again elsewhere moves the wait there.
    void startLearning (const juce::String& parameterId);
    void cancelLearning();
    bool isLearning() const noexcept                        { return learning.isNotEmpty(); }
    const juce::String& getLearningParameter() const noexcept   { return learning; }

    // The window's tick: takes the controller heard while learning, and shows mappings that
    // changed elsewhere (a restored state, a preset, another window).
    void poll();

    // Mappings are named by controller and channel, which no two share.
    void forget (int controller, int channel);
    void forgetParameter (const juce::String& parameterId);
    void change (int controller, int channel, const std::function<void (tarnwick::MidiMapping&)>& edit);
    void clearAll();

    // Writes the mappings as the default for new instances and tells the player how it went.
    juce::Result saveAsDefault();

    // A setting of the player's (the MPE zone and bend range) as a host gesture.
    void setPlayerParameter (const char* parameterId, float value);

    // How the window tells the player (an alert unless replaced): a title and a message.
    std::function<void (bool failed, const juce::String& title, const juce::String& message)> report;

    // "CC 74 (channel 1)", and for a tooltip "CC 74 · kanal 1".
    static juce::String describe (const tarnwick::MidiMapping&);
    static juce::String tooltipLine (const tarnwick::MidiMapping&);

private:
    struct Bound
    {
        LearnableControl* control;
        juce::String parameterId;
    };

    std::vector<tarnwick::MidiMapping> mappingsOf (const juce::String& parameterId) const;
    void addMappingItems (juce::PopupMenu&, const tarnwick::MidiMapping&);
    void setMappings (std::vector<tarnwick::MidiMapping>);
    void showOnControls();
    juce::String parameterName (const juce::String& parameterId) const;

    KorvaneAudioProcessor& processor;
    juce::Component& window;
    std::vector<Bound> controls;
    int shownVersion = -1;                       // the processor's mappings as the controls show them
    juce::String learning;                       // the parameter waiting for a controller

    JUCE_DECLARE_WEAK_REFERENCEABLE (MidiLearning)
    JUCE_DECLARE_NON_COPYABLE (MidiLearning)
};

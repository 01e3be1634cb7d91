/*
 * Turns menu choices and incoming MIDI controllers into edits of the processor's list of mappings.
 * Menus are built afresh from that list, and their items carry a controller and channel, or a
 * parameter id, with which the mapping is looked up again when the item is chosen. An edit copies
 * the list, changes the copy and hands it back whole through setMappings, which also redraws the
 * controls. poll has to be called regularly: it finishes what startLearning began, and it notices
 * by version number when the list has changed elsewhere.
 */
#include "editor/MidiLearning.h"
#include "state/MidiMapDocument.h"

#include <algorithm>

using namespace tarnwick;

namespace
{
    // The channel is compared exactly, so 0 (any channel) is a key of its own: controller 74 on
    // channel 0 and controller 74 on channel 1 do not match.
    bool sameKey (const MidiMapping& m, int controller, int channel) noexcept
    {
        return m.controller == controller && m.channel == channel;
    }

    // Menu items act later, when the window may be gone.
    template <class Action>
    std::function<void()> later (MidiLearning& learning, Action action)
    {
        // The action is stored by value beside the weak reference, so it must capture values too:
        // a reference to something local to the menu's builder would dangle by the time the item
        // is chosen.
        return [weak = juce::WeakReference<MidiLearning> (&learning), action]
        {
            if (auto* self = weak.get())
                action (*self);
        };
    }
}

MidiLearning::MidiLearning (KorvaneAudioProcessor& p, juce::Component& w) : processor (p), window (w)
{
    report = [] (bool failed, const juce::String& title, const juce::String& message)
    {
        // The call returns at once, so saveAsDefault can return its result while the alert is
        // still open.
        juce::AlertWindow::showMessageBoxAsync (failed ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::InfoIcon,
                                                title, message);
    };
}

// Keeps a bare pointer to the control and puts this into the control's callback, so neither may be
// used after the other is gone.
void MidiLearning::addControl (LearnableControl& control, const juce::String& parameterId)
{
    controls.push_back ({ &control, parameterId });

    control.onContextMenu = [this, &control, parameterId]
    {
        // The menu is built at the click, so it shows the mappings as they are at that moment.
        menuFor (parameterId).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (control.asComponent()));
    };

    shownVersion = -1;    // the new control shows its mapping at the next tick
}

//==============================================================================
juce::String MidiLearning::describe (const MidiMapping& m)
{
    // Controller 74 on channel 0 in relative mode reads "CC 74 (any channel), relative".
    return "CC " + juce::String (m.controller) + (m.channel == 0 ? " (any channel)" : " (channel " + juce::String (m.channel) + ")")
         + (m.mode == MidiMapMode::relative ? ", relative" : "");
}

juce::String MidiLearning::tooltipLine (const MidiMapping& m)
{
    return "CC " + juce::String (m.controller) + juce::String::fromUTF8 (" · ")
         + (m.channel == 0 ? juce::String ("alla kanaler") : "kanal " + juce::String (m.channel))
         + (m.mode == MidiMapMode::relative ? juce::String::fromUTF8 (" · relativ") : juce::String());
}

juce::String MidiLearning::parameterName (const juce::String& parameterId) const
{
    // A parameter the processor does not know is shown by its id, so a mapping to it can still be
    // told apart in the menus.
    if (auto* parameter = processor.parameters.getParameter (parameterId))
        return parameter->getName (64);

    return parameterId;
}

std::vector<MidiMapping> MidiLearning::mappingsOf (const juce::String& parameterId) const
{
    std::vector<MidiMapping> found;

    for (const auto& m : processor.getMidiMappings())
        if (m.parameter == parameterId)
            found.push_back (m);

    return found;
}

//==============================================================================
juce::PopupMenu MidiLearning::menuFor (const juce::String& parameterId)
{
    juce::PopupMenu menu;
    menu.addSectionHeader (parameterName (parameterId).toUpperCase());
    addItemsTo (menu, parameterId);
    return menu;
}

void MidiLearning::addItemsTo (juce::PopupMenu& menu, const juce::String& parameterId)
{
    // Cancel is offered just on the parameter that waits. Another parameter's menu still says MIDI
    // Learn, and choosing it moves the wait there.
    if (learning == parameterId)
        menu.addItem ("Cancel MIDI Learn", later (*this, [] (MidiLearning& self) { self.cancelLearning(); }));
    else
        menu.addItem ("MIDI Learn", later (*this, [parameterId] (MidiLearning& self) { self.startLearning (parameterId); }));

    const auto mapped = mappingsOf (parameterId);

    if (mapped.empty())
        return;

    menu.addItem ("Forget MIDI", later (*this, [parameterId] (MidiLearning& self) { self.forgetParameter (parameterId); }));

    // Normally one controller; a document may bind several, each then with items of its own.
    if (mapped.size() == 1)
    {
        menu.addSeparator();
        addMappingItems (menu, mapped.front());
        return;
    }

    for (const auto& m : mapped)
    {
        juce::PopupMenu items;
        addMappingItems (items, m);
        menu.addSubMenu (describe (m), items);
    }
}

// The mode, pickup and channel of one mapping.
void MidiLearning::addMappingItems (juce::PopupMenu& menu, const MidiMapping& m)
{
    // m belongs to a list that is gone once the menu has been built, so its controller and channel
    // are copied out as the key by which change finds the mapping again.
    const auto edit = [this, controller = m.controller, channel = m.channel] (auto change)
    {
        return later (*this, [controller, channel, change] (MidiLearning& self) { self.change (controller, channel, change); });
    };

    // The mode sets the pickup as well: choosing Absolute turns it on, even for a mapping that was
    // absolute already with pickup off, and choosing Relative turns it off.
    menu.addItem ("Absolute", true, m.mode == MidiMapMode::absolute,
                  edit ([] (MidiMapping& mapping) { mapping.mode = MidiMapMode::absolute; mapping.pickup = true; }));
    menu.addItem ("Relative (endless encoder)", true, m.mode == MidiMapMode::relative,
                  edit ([] (MidiMapping& mapping) { mapping.mode = MidiMapMode::relative; mapping.pickup = false; }));
    // Greyed out in relative mode. The action flips the mapping's pickup as it is when the item is
    // chosen, not as the tick showed it.
    menu.addItem ("Pickup (wait until the controller reaches the value)", m.mode == MidiMapMode::absolute, m.pickup,
                  edit ([] (MidiMapping& mapping) { mapping.pickup = ! mapping.pickup; }));

    juce::PopupMenu channels;
    channels.addItem ("Any channel", true, m.channel == 0, edit ([] (MidiMapping& mapping) { mapping.channel = 0; }));

    for (int channel = 1; channel <= 16; ++channel)
        channels.addItem ("Channel " + juce::String (channel), true, m.channel == channel,
                          edit ([channel] (MidiMapping& mapping) { mapping.channel = channel; }));

    menu.addSubMenu (m.channel == 0 ? juce::String ("Any channel") : "Channel " + juce::String (m.channel), channels);
}

juce::PopupMenu MidiLearning::overviewMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("MIDI CONTROLLERS");
    // One copy serves the whole menu, so the "None learned" line, the submenus and the state of
    // Clear all agree with each other.
    const auto mappings = processor.getMidiMappings();

    if (mappings.empty())
        menu.addItem ("None learned: right-click a control and choose MIDI Learn", false, false, std::function<void()>());

    for (const auto& m : mappings)
    {
        juce::PopupMenu items;
        items.addItem ("Forget", later (*this, [controller = m.controller, channel = m.channel] (MidiLearning& self)
                                        { self.forget (controller, channel); }));
        items.addSeparator();
        addMappingItems (items, m);
        menu.addSubMenu (describe (m) + juce::String::fromUTF8 (" → ") + parameterName (m.parameter), items);
    }

    if (isLearning())
    {
        menu.addSeparator();
        menu.addItem ("Cancel MIDI Learn (" + parameterName (learning) + ")", later (*this, [] (MidiLearning& self) { self.cancelLearning(); }));
    }

    menu.addSeparator();
    menu.addItem ("Clear all", ! mappings.empty(), false, later (*this, [] (MidiLearning& self) { self.clearAll(); }));
    menu.addItem ("Save as default", later (*this, [] (MidiLearning& self) { self.saveAsDefault(); }));

    // The expressive controller's zone and bend range: host parameters too, set here for the
    // app, which has no host to show them.
    menu.addSectionHeader ("EXPRESSIVE CONTROLLER (MPE)");
    // Reads a parameter's plain value, not the one scaled to 0 to 1, and rounds it to a whole
    // number. The pointer is used directly, so the id must be one the parameter tree holds.
    const auto valueOf = [this] (const char* id) { return juce::roundToInt (processor.parameters.getRawParameterValue (id)->load()); };
    const auto mode = valueOf (tarnwick::mpeModeParameterId);

    for (int choice = 0; choice < tarnwick::MpeMode::count; ++choice)
        menu.addItem (tarnwick::mpeModeNames[(size_t) choice], true, choice == mode,
                      later (*this, [choice] (MidiLearning& self) { self.setPlayerParameter (tarnwick::mpeModeParameterId, (float) choice); }));

    juce::PopupMenu ranges;
    const auto range = valueOf (tarnwick::mpeBendRangeParameterId);

    // A range outside this list, say 7, ticks no item but still shows in the submenu's title as
    // "Note bend range: 7 st".
    for (const auto semitones : { 2, 12, 24, 36, 48, 60, 72, 96 })
        ranges.addItem (juce::String (semitones) + " st", true, semitones == range,
                        later (*this, [semitones] (MidiLearning& self) { self.setPlayerParameter (tarnwick::mpeBendRangeParameterId, (float) semitones); }));

    menu.addSubMenu ("Note bend range: " + juce::String (range) + " st", ranges, mode != tarnwick::MpeMode::off);
    return menu;
}

void MidiLearning::setPlayerParameter (const char* parameterId, float value)
{
    if (auto* parameter = processor.parameters.getParameter (parameterId))
    {
        parameter->beginChangeGesture();
        // The host takes values scaled to 0 to 1, so the plain value is converted first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        parameter->endChangeGesture();
    }
}

//==============================================================================
void MidiLearning::startLearning (const juce::String& parameterId)
{
    // A parameter that cannot be mapped is ignored, and a wait already going on for another one
    // continues.
    if (! processor.isMappableParameter (parameterId))
        return;

    processor.learnHeard.store (-1);    // only a controller that arrives from now on counts
    learning = parameterId;
    showOnControls();

    // The menu that started this had the focus, and the window may not have it back.
    if (window.isShowing())
        window.grabKeyboardFocus();
}

void MidiLearning::cancelLearning()
{
    if (! isLearning())
        return;

    // A controller number still left in learnHeard does no harm later, since startLearning
    // discards it.
    learning.clear();
    showOnControls();
}

void MidiLearning::poll()
{
    if (isLearning())
    {
        // The exchange reads and empties the slot in one step, so a controller heard is used once.
        // A value of -1 means that nothing has arrived.
        if (const auto heard = processor.learnHeard.exchange (-1); heard >= 0)
        {
            MidiMapping learned;
            // The low eight bits are the controller and the bits above them the channel: 330 is
            // 256 + 74, which gives controller 74 on channel 1.
            learned.controller = heard & 0xff;
            learned.channel = heard >> 8;
            learned.parameter = learning;
            learned.mode = MidiMapMode::absolute;

            // An on/off switch takes a button's first press; waiting for the controller to
            // pass the switch's value would lose it.
            const auto* parameter = processor.parameters.getParameter (learning);
            learned.pickup = parameter == nullptr || parameter->getNumSteps() > 2;

            auto mappings = processor.getMidiMappings();
            std::erase_if (mappings, [&learned] (const MidiMapping& m)
            {
                return m.parameter == learned.parameter || mappingHears (m, learned.controller, learned.channel);
            });

            mappings.push_back (learned);
            // Cleared before setMappings, whose redraw would otherwise still show the control as
            // waiting.
            learning.clear();
            setMappings (std::move (mappings));
            return;
        }
    }

    if (processor.getMidiMappingsVersion() != shownVersion)
        showOnControls();
}

void MidiLearning::forget (int controller, int channel)
{
    auto mappings = processor.getMidiMappings();
    std::erase_if (mappings, [=] (const MidiMapping& m) { return sameKey (m, controller, channel); });
    setMappings (std::move (mappings));
}

void MidiLearning::forgetParameter (const juce::String& parameterId)
{
    auto mappings = processor.getMidiMappings();
    std::erase_if (mappings, [&parameterId] (const MidiMapping& m) { return m.parameter == parameterId; });
    setMappings (std::move (mappings));
}

void MidiLearning::change (int controller, int channel, const std::function<void (MidiMapping&)>& edit)
{
    auto mappings = processor.getMidiMappings();
    const auto found = std::find_if (mappings.begin(), mappings.end(), [=] (const MidiMapping& m) { return sameKey (m, controller, channel); });

    // The mapping may have been removed or moved to another channel while the menu was open; the
    // choice then does nothing.
    if (found == mappings.end())
        return;

    edit (*found);

    // A new channel may make it share a controller and channel with another: the edited one stays.
    const auto changed = *found;
    // The copy above has to come first, as the erase invalidates found. With the edited mapping
    // out of the list, the next step removes just the others with its key: moving controller 74
    // from channel 1 to 2 drops the mapping that held 74 on channel 2, and the edited one goes in
    // at the end.
    mappings.erase (found);
    std::erase_if (mappings, [&changed] (const MidiMapping& m) { return sameKey (m, changed.controller, changed.channel); });
    mappings.push_back (changed);
    setMappings (std::move (mappings));
}

void MidiLearning::clearAll()
{
    // Leaves a wait in progress alone, so the next controller heard is still bound.
    setMappings ({});
}

juce::Result MidiLearning::saveAsDefault()
{
    const auto result = processor.saveMidiMappingsAsDefault();
    const auto count = processor.getMidiMappings().size();

    if (result.wasOk())
        report (false, "MIDI mappings saved",
                "New instances of Tarnwick start with " + (count == 1 ? juce::String ("this mapping") : juce::String ((int) count) + " mappings")
                    + " (" + defaultMidiMapFile().getFullPathName() + ").");
    else
        report (true, "MIDI mappings not saved", "The default could not be written; the previous default, if any, is unchanged.\n\n"
                                                     + result.getErrorMessage());

    return result;
}

//==============================================================================
void MidiLearning::setMappings (std::vector<MidiMapping> mappings)
{
    processor.setMidiMappings (mappings);
    // Redraws at once instead of leaving it to the next poll, and brings shownVersion up to date
    // so that poll does not repeat the work.
    showOnControls();
}

void MidiLearning::showOnControls()
{
    // The version is read before the list. Should the list change in between, the older number is
    // kept and the next poll redraws once more, rather than missing the change.
    shownVersion = processor.getMidiMappingsVersion();
    const auto shown = processor.getMidiMappings();

    for (auto& [control, parameterId] : controls)
    {
        juce::StringArray lines;

        for (const auto& m : shown)
            if (m.parameter == parameterId)
                lines.add (tooltipLine (m));

        // Waiting takes precedence over a mapping the parameter already has, whose tooltip returns
        // when learning ends or is cancelled.
        if (learning == parameterId)
            control->showMidiLearn (LearnableControl::Learn::waiting,
                                    juce::String::fromUTF8 ("Väntar på en MIDI-kontroller (Esc avbryter)"));
        else
            control->showMidiLearn (lines.isEmpty() ? LearnableControl::Learn::none : LearnableControl::Learn::learned,
                                    lines.joinIntoString (", "));
    }
}

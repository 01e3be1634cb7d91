#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

// What a control bound to a host parameter shows of MIDI learn: an outline while it waits
// for a controller, a small mark once it has one, and the controller on its own line of the
// tooltip. Its right-click opens the window's MIDI menu instead of acting on the control.
class LearnableControl
{
public:
    enum class Learn { none, waiting, learned };

    virtual ~LearnableControl() = default;

    // Called for a right-click (Ctrl-click on a Mac) while set.
    std::function<void()> onContextMenu;

    // `controllerLine`: what the tooltip adds, e.g. "CC 74 · kanal 1"; empty for nothing.
    void showMidiLearn (Learn, const juce::String& controllerLine);
    Learn getMidiLearn() const noexcept                 { return learn; }

    virtual juce::Component& asComponent() = 0;

protected:
    juce::String withControllerLine (const juce::String& tooltip) const;
    void paintMidiLearn (juce::Graphics&);
    bool rightClickTaken = false;    // the press went to the menu, and so do its drag and release

private:
    Learn learn = Learn::none;
    juce::String line;
};

// A framework control (a slider, a button, a combo box) or one of ours made learnable.
template <class Control>
class Learnable : public Control,
                  public LearnableControl
{
public:
    using Control::Control;

    juce::Component& asComponent() override    { return *this; }

    juce::String getTooltip() override         { return withControllerLine (Control::getTooltip()); }

    void mouseDown (const juce::MouseEvent& e) override
    {
        rightClickTaken = e.mods.isPopupMenu() && onContextMenu != nullptr;

        if (rightClickTaken)
            onContextMenu();
        else
            Control::mouseDown (e);
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (! rightClickTaken)
            Control::mouseDrag (e);
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        if (! std::exchange (rightClickTaken, false))
            Control::mouseUp (e);
    }

    void mouseDoubleClick (const juce::MouseEvent& e) override
    {
        if (! (e.mods.isPopupMenu() && onContextMenu != nullptr))
            Control::mouseDoubleClick (e);
    }

    void paintOverChildren (juce::Graphics& g) override
    {
        Control::paintOverChildren (g);
        paintMidiLearn (g);
    }
};

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tarnwick::test
{
    // Counts repaint requests: the framework hands every repaint of a component with a
    // cached image (its own or any child's) to that image first, so no window is needed
    // to observe them.
    struct RepaintCounter : public juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override                     {}
        bool invalidateAll() override                             { ++count; return true; }
        bool invalidate (const juce::Rectangle<int>&) override    { ++count; return true; }
        void releaseResources() override                          {}

        int count = 0;
    };

    // Installs a counter on the component, which owns it from then on (and repaints on
    // receiving it), and starts it at zero.
    inline RepaintCounter& countRepaints (juce::Component& component)
    {
        component.setVisible (true);
        auto* counter = new RepaintCounter();
        component.setCachedComponentImage (counter);
        counter->count = 0;
        return *counter;
    }
}

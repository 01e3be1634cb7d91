#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Screen readers announce a component's help where sighted users get its tooltip, so the
// help follows the tooltip instead of being kept as a second copy of the text.
class TooltipHelpAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    TooltipHelpAccessibilityHandler (juce::Component& componentToWrap, juce::SettableTooltipClient& tooltipSource,
                                     juce::AccessibilityRole roleIn, juce::AccessibilityActions actionsIn = {},
                                     Interfaces interfacesIn = {})
        : juce::AccessibilityHandler (componentToWrap, roleIn, std::move (actionsIn), std::move (interfacesIn)),
          tooltipClient (tooltipSource)
    {
    }

    juce::String getHelp() const override    { return tooltipClient.getTooltip(); }

private:
    juce::SettableTooltipClient& tooltipClient;
};

#pragma once

#include <juce_core/juce_core.h>

namespace tarnwick
{
    // Where the product keeps what belongs to its user rather than to a saved state, as the
    // XDG base directories name them; a variable that is unset or not an absolute path falls
    // back to the standard folder under the home directory.

    // Settings: $XDG_CONFIG_HOME/Tarnwick, or ~/.config/Tarnwick.
    juce::File userConfigFolder();

    // The user's own files (presets): $XDG_DATA_HOME/Tarnwick, or ~/.local/share/Tarnwick.
    juce::File userDataFolder();
}

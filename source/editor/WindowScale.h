#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>

namespace tarnwick
{
    // The window's scale, as the user picked it in the header. It is one setting per user,
    // kept apart from any saved state, so that every window of the app and of the plug-ins
    // opens at the size its user chose last.
    namespace windowScale
    {
        inline constexpr std::array<int, 6> choices { 75, 90, 100, 125, 150, 200 };   // per cent
        inline constexpr int standard = 100;

        // $XDG_CONFIG_HOME/Tarnwick/Window.settings, or under ~/.config without the variable.
        juce::File settingsFile();

        // The stored choice; nothing when the file is missing, unreadable or holds anything else.
        std::optional<int> read (const juce::File& settings);

        // For a user who has not chosen yet: the standard scale, or the largest smaller choice
        // at which a window of `windowSize` and a title bar fit the screen's free area (the
        // smallest when none does). Without a screen, the standard scale.
        int largestThatFits (juce::Point<int> windowSize, std::optional<juce::Rectangle<int>> screenArea);

        // Whether a window of `windowSize` at `percent`, with a title bar, fits the screen's
        // free area; without a screen, every scale fits.
        bool fits (juce::Point<int> windowSize, int percent, std::optional<juce::Rectangle<int>> screenArea);

        // The scale a window opens at: the stored choice when the window fits the screen at it,
        // else the largest smaller choice at which it fits (the smallest when none does);
        // without a stored choice, largestThatFits.
        int opening (std::optional<int> stored, juce::Point<int> windowSize, std::optional<juce::Rectangle<int>> screenArea);

        // Replaces the file whole; false when it cannot be written.
        bool write (const juce::File& settings, int percent);

        bool isChoice (int percent) noexcept;
    }
}

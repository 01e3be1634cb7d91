/*
 * Stores the chosen window scale in a per-user settings file and works out which scale a window
 * opens at. A value read back counts only if it is one of the listed choices, and write refuses
 * others. The opening scale starts from that value, or the standard one, and steps down until the
 * window fits the screen.
 */
#include "editor/WindowScale.h"
#include "state/UserFolders.h"

#include <algorithm>

namespace tarnwick::windowScale
{
    namespace
    {
        constexpr const char* scaleKey = "windowScalePercent";

        juce::PropertiesFile::Options options()
        {
            juce::PropertiesFile::Options result;
            result.applicationName = "Tarnwick";
            result.storageFormat = juce::PropertiesFile::storeAsXML;
            result.millisecondsBeforeSaving = -1;   // written when asked, never later from a timer
            return result;
        }
    }

    juce::File settingsFile()
    {
        return userConfigFolder().getChildFile ("Window.settings");
    }

    bool isChoice (int percent) noexcept
    {
        return std::find (choices.begin(), choices.end(), percent) != choices.end();
    }

    std::optional<int> read (const juce::File& settings)
    {
        if (! settings.existsAsFile() || settings.getSize() > 64 * 1024)
            return std::nullopt;

        const juce::PropertiesFile file (settings, options());
        const auto text = file.getValue (scaleKey).trim();
        const auto percent = text.getIntValue();

        // getIntValue stops at the first non-digit, so "125x" would pass as 125 without the digits
        // check.
        if (text.isEmpty() || ! text.containsOnly ("0123456789") || ! isChoice (percent))
            return std::nullopt;

        return percent;
    }

    bool fits (juce::Point<int> windowSize, int percent, std::optional<juce::Rectangle<int>> screenArea)
    {
        constexpr int titleBar = 40;

        if (! screenArea.has_value() || screenArea->isEmpty())
            return true;

        const auto scale = (double) percent / 100.0;
        // The title bar is added unscaled: 1000 x 700 at 125 needs 1250 x 915.
        return windowSize.x * scale <= screenArea->getWidth() && windowSize.y * scale + titleBar <= screenArea->getHeight();
    }

    int opening (std::optional<int> stored, juce::Point<int> windowSize, std::optional<juce::Rectangle<int>> screenArea)
    {
        const auto ceiling = stored.has_value() && isChoice (*stored) ? *stored : standard;

        // Relies on choices being in ascending order, so the first hit from the back is the
        // largest. With 150 stored and room only for 125, it returns 125.
        for (auto choice = choices.rbegin(); choice != choices.rend(); ++choice)
            if (*choice <= ceiling && fits (windowSize, *choice, screenArea))
                return *choice;

        return choices.front();
    }

    int largestThatFits (juce::Point<int> windowSize, std::optional<juce::Rectangle<int>> screenArea)
    {
        return opening (std::nullopt, windowSize, screenArea);
    }

    bool write (const juce::File& settings, int percent)
    {
        if (! isChoice (percent) || ! settings.getParentDirectory().createDirectory())
            return false;

        juce::PropertiesFile file (settings, options());
        file.setValue (scaleKey, percent);
        // With timed saving off, setValue changes only memory; this call writes the file and
        // reports the outcome.
        return file.save();
    }
}

/*
 * Builds both per-user paths through one helper that reads the environment anew on each call and
 * only names the folder, so a caller must create it before writing there.
 */
#include "state/UserFolders.h"

namespace tarnwick
{
    namespace
    {
        juce::File productFolderIn (const char* variable, const char* fallback)
        {
            const auto home = juce::SystemStats::getEnvironmentVariable (variable, {});
            const auto base = juce::File::isAbsolutePath (home) ? juce::File (home) : juce::File (fallback);
            return base.getChildFile ("Tarnwick");
        }
    }

    juce::File userConfigFolder()    { return productFolderIn ("XDG_CONFIG_HOME", "~/.config"); }
    juce::File userDataFolder()      { return productFolderIn ("XDG_DATA_HOME", "~/.local/share"); }
}

#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <set>
#include <vector>

namespace tarnwick
{
    // The categories of the factory bank, in the order the browser lists them.
    inline constexpr std::array<const char*, 8> presetCategories {
        "Bass", "Lead", "Pad", "Keys", "Pluck", "Chords & Stabs", "Sequences", "FX"
    };

    inline constexpr const char* userPresetExtension = ".tarnwick";
    inline constexpr int maxPresetNameLength = 64;

    struct PresetEntry
    {
        juce::String category;      // empty for Default and Init
        juce::String name;
        bool isFactory = true;
        bool readable = true;       // a user file that is no saved state is listed, not loaded
        int program = -1;           // factory presets: the host's program number
        juce::File file;            // user presets

        // "Category/Name", or the bare name of a preset without a category; what the
        // renderer takes and what the favourites remember.
        juce::String getPath() const;
        juce::String getFavouriteKey() const   { return (isFactory ? "factory:" : "user:") + getPath(); }
    };

    //==============================================================================
    // The bank built into the product: Default (program 0), Init, then each category's
    // presets by name. Read once, on first use.
    const std::vector<PresetEntry>& getFactoryPresets();

    // A factory preset as a saved state, as the processor's own save wraps it.
    juce::MemoryBlock getFactoryPresetState (int program);

    // The document text of a factory preset, as kept in the repository, and its file there
    // (under presets/).
    juce::String getFactoryPresetText (int program);
    juce::String getFactoryPresetFile (int program);

    // Wraps a document the way the framework wraps a saved state.
    juce::MemoryBlock wrapStateText (const juce::String& documentText);

    //==============================================================================
    enum class PresetNameProblem
    {
        none,
        empty,
        tooLong,            // over maxPresetNameLength characters, or too long a file name
        pathSeparator,      // '/' or '\'
        controlCharacter,
        leadingDot,         // a dot would hide the file, a tilde name the home folder
        factoryName,        // a factory preset of the category has that name
        unknownCategory
    };

    juce::String describePresetNameProblem (PresetNameProblem);

    // User presets: $XDG_DATA_HOME/Tarnwick/Presets/<Category>/<Name>.tarnwick (under
    // ~/.local/share without the variable), each file exactly what the processor saves.
    // Favourites sit beside them in one text file. Message thread only.
    class UserPresetFolder
    {
    public:
        static juce::File getDefaultRoot();

        explicit UserPresetFolder (juce::File rootFolder = getDefaultRoot());

        const juce::File& getRoot() const noexcept   { return root; }

        // Every file with the preset extension one level down, by category then name. Only
        // the header is read, so a large folder lists quickly; a file too short, too large or
        // not wrapped as a saved state is listed as unreadable.
        std::vector<PresetEntry> scan() const;

        PresetNameProblem checkName (const juce::String& category, const juce::String& name) const;
        juce::File fileFor (const juce::String& category, const juce::String& name) const;

        struct Result
        {
            enum class Outcome { done, exists, refused, failed };
            Outcome outcome = Outcome::failed;
            juce::String message;        // for the user, when not done
            PresetEntry entry;           // the preset written or renamed

            bool ok() const noexcept     { return outcome == Outcome::done; }
        };

        // Writes to a temporary file beside the target and renames it over the target, so
        // a failed write leaves what was there. An existing preset is only replaced when
        // `replace` is set; otherwise the outcome is `exists` and the caller may ask.
        Result save (const juce::String& category, const juce::String& name, const juce::MemoryBlock& state, bool replace) const;
        Result rename (const PresetEntry&, const juce::String& newCategory, const juce::String& newName, bool replace) const;
        bool remove (const PresetEntry&) const;

        // The saved state, when the file holds one the processor would restore.
        std::optional<juce::MemoryBlock> read (const PresetEntry&) const;

        std::set<juce::String> loadFavourites() const;
        bool saveFavourites (const std::set<juce::String>& keys) const;

    private:
        juce::File root;
    };

    //==============================================================================
    // The browser's list: user presets first, then the factory bank, narrowed to a category
    // (empty for all), to favourites, and to entries whose name or category contains every
    // word of `search`, ignoring case.
    struct PresetFilter
    {
        juce::String category, search;
        bool favouritesOnly = false;
    };

    std::vector<PresetEntry> filterPresets (const std::vector<PresetEntry>& user, const std::vector<PresetEntry>& factory,
                                            const PresetFilter&, const std::set<juce::String>& favourites);

    // A preset named by "Category/Name" (or a bare name): the factory one, else the user's.
    // A user preset never takes a factory preset's name within its category.
    std::optional<PresetEntry> findPreset (const juce::String& path, const std::vector<PresetEntry>& user);
}

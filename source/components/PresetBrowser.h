#pragma once

#include "state/PresetLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>
#include <set>
#include <vector>

// The header's preset strip: the current preset's name (with a star when edited since it
// was loaded or saved), the previous and next presets, and a click on the name for the browser.
class PresetBar : public juce::Component
{
public:
    PresetBar();

    void setPreset (const juce::String& name, bool edited);
    juce::String getShownText() const                    { return nameButton.getButtonText(); }

    std::function<void()> onPrevious, onNext, onOpen;

    juce::TextButton previousButton { "<" }, nextButton { ">" }, nameButton;

    void resized() override;
};

// The preset browser: categories, a search that filters as one types, favourites, user
// presets above the factory bank; loading, and saving, renaming and deleting user presets.
// It knows the folder and the bank, not the processor: its owner loads and saves states.
class PresetBrowser : public juce::Component,
                      private juce::ListBoxModel
{
public:
    // Without a folder, the browser uses the user's preset folder as it is when it refreshes.
    PresetBrowser();
    explicit PresetBrowser (tarnwick::UserPresetFolder folder);
    ~PresetBrowser() override;

    // Loads a preset's state; false when the processor refused it.
    std::function<bool (const tarnwick::PresetEntry&, const juce::MemoryBlock&)> onLoad;
    // The state to write as the user preset given, and, once written, making it the current one.
    std::function<juce::MemoryBlock (const tarnwick::PresetEntry&)> onSaveState;
    std::function<void (const tarnwick::PresetEntry&)> onSaved;
    std::function<void (const tarnwick::PresetEntry& from, const tarnwick::PresetEntry& to)> onRenamed;
    std::function<void (bool)> onKeepPatternChanged;
    std::function<void()> onClose;

    // Reads the folder and the favourites again.
    void refresh();
    // The preset that plays, to mark and to save over.
    void setCurrent (const juce::String& category, const juce::String& name, bool isFactory);
    void setKeepPattern (bool keeps);
    bool getKeepPattern() const                          { return keepPatternButton.getToggleState(); }

    void setSearchText (const juce::String&);
    void setCategory (const juce::String& category);     // empty: every category
    void setFavouritesOnly (bool);
    const std::vector<tarnwick::PresetEntry>& getShownEntries() const noexcept   { return shown; }
    int getSelectedRow() const                           { return list.getSelectedRow(); }
    void selectRow (int row)                             { list.selectRow (row); }
    const std::set<juce::String>& getFavourites() const noexcept                 { return favourites; }
    juce::String getMessage() const                      { return messageLabel.getText(); }
    void focusSearch()                                   { searchBox.grabKeyboardFocus(); }

    // The operations, as the buttons and keys make them; each says how it went in the message line.
    bool loadRow (int row);
    bool step (int direction);                           // the previous or next shown preset, loaded
    void toggleFavourite (int row);
    tarnwick::UserPresetFolder::Result saveAs (const juce::String& category, const juce::String& name, bool replace);
    tarnwick::UserPresetFolder::Result renameRow (int row, const juce::String& category, const juce::String& name, bool replace);
    bool deleteRow (int row);

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int row) override;
    juce::String getNameForRow (int row) override;

    void applyFilter();
    void showMessage (const juce::String&, bool isError);
    void askToSaveAs (bool renaming);
    void askToReplace (const juce::String& category, const juce::String& name, bool renaming);
    void askToDelete();
    void saveOver();
    void readFavourites();
    int rowOfCurrent() const;

    tarnwick::UserPresetFolder folder;
    bool followsUserFolder = false;
    juce::File knownFile;    // the user preset this browser last loaded or wrote
    std::vector<tarnwick::PresetEntry> userPresets, shown;
    std::set<juce::String> favourites;
    tarnwick::PresetFilter filter;
    juce::String currentCategory, currentName;
    bool currentIsFactory = true;

    // Up, down and Return move through the list and load while the search has the keys.
    struct SearchBox : juce::TextEditor
    {
        bool keyPressed (const juce::KeyPress& key) override
        {
            return (onKey != nullptr && onKey (key)) || juce::TextEditor::keyPressed (key);
        }

        std::function<bool (const juce::KeyPress&)> onKey;
    };

    SearchBox searchBox;
    juce::ListBox list { "Presets", this };
    juce::OwnedArray<juce::TextButton> categoryButtons;
    juce::TextButton favouritesButton { "FAVOURITES" }, keepPatternButton { "KEEP PATTERN" }, closeButton { "CLOSE" },
                     saveButton { "SAVE" }, saveAsButton { "SAVE AS" }, renameButton { "RENAME" }, deleteButton { "DELETE" };
    juce::Label titleLabel, messageLabel;
    std::unique_ptr<juce::AlertWindow> dialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowser)
};

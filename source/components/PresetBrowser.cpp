/*
 * Drives the preset strip and the browser window that lists, loads, saves, renames and deletes
 * presets. The folder's user presets and the factory bank pass through the filter into the list of
 * shown entries, and a row number is an index into that list until the next filtering. Buttons,
 * keys and mouse lead to the same row operations, which hand sound states to and from the owner
 * through callbacks and report in the message line. The category, name and factory flag of the
 * current preset decide which row is marked and what SAVE writes to.
 */
#include "components/PresetBrowser.h"
#include "components/Palette.h"

using namespace tarnwick;

namespace
{
    // The tooltips contain letters outside ASCII, so the bytes must be decoded as UTF-8
    // explicitly; JUCE's plain const char* constructor expects ASCII.
    juce::String tooltipText (const char* utf8)    { return juce::String::fromUTF8 (utf8); }

    // The star's width is used both to paint a row and to decide what a click hits, so the two
    // stay in step.
    constexpr int rowHeight = 24, starWidth = 26;

    // A preset is identified by these three values together, so a user preset and a factory preset
    // with the same category and name count as different.
    bool isSame (const PresetEntry& entry, const juce::String& category, const juce::String& name, bool isFactory)
    {
        return entry.category == category && entry.name == name && entry.isFactory == isFactory;
    }
}

//==============================================================================
PresetBar::PresetBar()
{
    for (auto* button : { &previousButton, &nextButton, &nameButton })
        addAndMakeVisible (button);

    previousButton.setTooltip (tooltipText ("Föregående preset"));
    nextButton.setTooltip (tooltipText ("Nästa preset"));
    nameButton.setTooltip (tooltipText ("Bläddra bland ljud: fabriksljud och dina egna presets"));
    // The callbacks are looked up at the click, not here, so the owner may assign them at any time
    // after construction.
    previousButton.onClick = [this] { if (onPrevious != nullptr) onPrevious(); };
    nextButton.onClick = [this] { if (onNext != nullptr) onNext(); };
    nameButton.onClick = [this] { if (onOpen != nullptr) onOpen(); };
    setTitle ("Preset");
}

// Shows the name in capitals for display only. An empty name with edited set gives "UNTITLED *".
void PresetBar::setPreset (const juce::String& name, bool edited)
{
    const auto text = (name.isEmpty() ? juce::String ("UNTITLED") : name.toUpperCase()) + (edited ? " *" : "");

    if (text != nameButton.getButtonText())
        nameButton.setButtonText (text);
}

// The arrows are squares as wide as the bar is high, and the name takes the rest. At 300 by 24
// they cover 0 to 24 and 276 to 300, and the name 28 to 272.
void PresetBar::resized()
{
    auto area = getLocalBounds();
    previousButton.setBounds (area.removeFromLeft (getHeight()));
    nextButton.setBounds (area.removeFromRight (getHeight()));
    nameButton.setBounds (area.reduced (4, 0));
}

//==============================================================================
PresetBrowser::PresetBrowser() : PresetBrowser (UserPresetFolder())
{
    // The delegated constructor has already run its first refresh with the folder passed to it;
    // from here on, each refresh makes a new folder object instead.
    followsUserFolder = true;
}

// Wires up the controls first and fills the list last, because filtering also sets the category
// buttons and the list's selection.
PresetBrowser::PresetBrowser (UserPresetFolder presetFolder) : folder (std::move (presetFolder))
{
    setTitle ("Preset browser");
    setWantsKeyboardFocus (true);

    titleLabel.setText ("PRESETS", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (13.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, palette::textBright);
    addAndMakeVisible (titleLabel);

    messageLabel.setFont (juce::Font (12.0f));
    messageLabel.setTitle ("Message");
    addAndMakeVisible (messageLabel);

    searchBox.setTextToShowWhenEmpty ("SEARCH", palette::textMuted);
    searchBox.setTitle ("Search presets");
    searchBox.setTooltip (tooltipText ("Sök bland presets på namn eller kategori; pil upp och ned väljer, Enter laddar"));
    // Typing and calls from the owner share one path. When it starts here the box already holds
    // the text, so setSearchText does not write it back.
    searchBox.onTextChange = [this] { setSearchText (searchBox.getText()); };
    searchBox.onEscapeKey = [this] { if (onClose != nullptr) onClose(); };
    // The search box offers a key to the browser first and edits with it only when keyPressed
    // returns false, so the arrows move the list while letters still reach the text.
    searchBox.onKey = [this] (const juce::KeyPress& key) { return keyPressed (key); };
    addAndMakeVisible (searchBox);

    list.setRowHeight (rowHeight);
    list.setTitle ("Presets");
    list.setColour (juce::ListBox::backgroundColourId, palette::backgroundLow);
    list.setColour (juce::ListBox::outlineColourId, palette::outlineGrey);
    list.setOutlineThickness (1);
    addAndMakeVisible (list);

    // The category is captured by value, since the reference parameter is gone by the time the
    // button is clicked. The button doesn't toggle itself: applyFilter lights the one that matches
    // the filter.
    const auto addCategory = [this] (const juce::String& category, const juce::String& caption)
    {
        auto* button = categoryButtons.add (new juce::TextButton (caption));
        button->setClickingTogglesState (false);
        button->onClick = [this, category] { setCategory (category); };
        button->setTooltip (tooltipText ("Visa en kategori"));
        button->setColour (juce::TextButton::buttonOnColourId, palette::accentOrange.withAlpha (0.75f));
        addAndMakeVisible (button);
    };

    // ALL must be added first, with the empty category, because applyFilter takes button 0 as "no
    // category" and button i as presetCategories[i - 1].
    addCategory ({}, "ALL");

    for (const auto* category : presetCategories)
        addCategory (category, juce::String (category).toUpperCase());

    favouritesButton.setColour (juce::TextButton::buttonOnColourId, palette::lockYellow.withAlpha (0.75f));
    favouritesButton.setTooltip (tooltipText ("Visa bara favoriter (stjärnan framför ett namn)"));
    // The filter holds the truth for this button and the toggle state only shows it, whereas KEEP
    // PATTERN has no other store than its toggle state.
    favouritesButton.onClick = [this] { setFavouritesOnly (! filter.favouritesOnly); };
    keepPatternButton.setTooltip (tooltipText ("Byt bara ljudet: mönstren, kedjan och tempot spelar vidare"));
    keepPatternButton.onClick = [this] { setKeepPattern (! getKeepPattern()); };
    closeButton.setTooltip (tooltipText ("Stäng (Esc)"));
    closeButton.onClick = [this] { if (onClose != nullptr) onClose(); };
    saveButton.setTooltip (tooltipText ("Spara över din preset; ett fabriksljud sparas som en ny preset"));
    saveButton.onClick = [this] { saveOver(); };
    saveAsButton.setTooltip (tooltipText ("Spara ljudet och mönstren som en ny preset, med namn och kategori"));
    saveAsButton.onClick = [this] { askToSaveAs (false); };
    renameButton.setTooltip (tooltipText ("Byt namn eller kategori på den valda egna preseten"));
    renameButton.onClick = [this] { askToSaveAs (true); };
    deleteButton.setTooltip (tooltipText ("Radera den valda egna preseten"));
    deleteButton.onClick = [this] { askToDelete(); };

    for (auto* button : { &favouritesButton, &keepPatternButton, &closeButton, &saveButton, &saveAsButton, &renameButton, &deleteButton })
        addAndMakeVisible (button);

    refresh();
}

PresetBrowser::~PresetBrowser() = default;

// Reads the disk again and rebuilds the list. Both the presets and the favourites must be in place
// before applyFilter, which uses them.
void PresetBrowser::refresh()
{
    if (followsUserFolder)
        folder = UserPresetFolder();

    userPresets = folder.scan();
    favourites = folder.loadFavourites();
    applyFilter();
}

// Called before the favourites are changed and written, so that saving the whole set does not drop
// stars written elsewhere.
void PresetBrowser::readFavourites()
{
    // Another window may have starred something since this one read the file.
    favourites = folder.loadFavourites();
}

// Only moves the mark: it loads nothing, leaves the selected row alone and does not touch
// knownFile. saveOver can therefore still tell a name set from outside from a file the browser
// handled itself.
void PresetBrowser::setCurrent (const juce::String& category, const juce::String& name, bool isFactory)
{
    if (category == currentCategory && name == currentName && isFactory == currentIsFactory)
        return;

    currentCategory = category;
    currentName = name;
    currentIsFactory = isFactory;
    list.repaint();
}

// Also tells the owner when called from code, even if the value is the same as before. An owner
// that calls this from its own callback would loop.
void PresetBrowser::setKeepPattern (bool keeps)
{
    keepPatternButton.setToggleState (keeps, juce::dontSendNotification);
    keepPatternButton.setColour (juce::TextButton::buttonOnColourId, palette::accentTeal.withAlpha (0.8f));

    if (onKeepPatternChanged != nullptr)
        onKeepPatternChanged (keeps);
}

void PresetBrowser::setSearchText (const juce::String& text)
{
    // Skipping equal text leaves the caret alone while the user types; the false keeps setText
    // from sending a change message that would come back here.
    if (searchBox.getText() != text)
        searchBox.setText (text, false);

    filter.search = text;
    applyFilter();
}

void PresetBrowser::setCategory (const juce::String& category)
{
    filter.category = category;
    applyFilter();
}

void PresetBrowser::setFavouritesOnly (bool only)
{
    filter.favouritesOnly = only;
    favouritesButton.setToggleState (only, juce::dontSendNotification);
    applyFilter();
}

// Rebuilds the shown entries, which makes earlier row numbers stale, then brings the buttons and
// the list in line with them.
void PresetBrowser::applyFilter()
{
    shown = filterPresets (userPresets, getFactoryPresets(), filter, favourites);

    for (int i = 0; i < categoryButtons.size(); ++i)
    {
        const auto category = i == 0 ? juce::String() : juce::String (presetCategories[(size_t) i - 1]);
        categoryButtons[i]->setToggleState (category == filter.category, juce::dontSendNotification);
    }

    // The list must learn its new row count before a row is selected. If the current preset is
    // filtered out, rowOfCurrent gives -1 and the first row is selected instead.
    list.updateContent();
    list.selectRow (juce::jmax (0, rowOfCurrent()));
    list.repaint();
}

// Gives -1 when the current preset is not among the shown ones, for instance because the search
// hides it.
int PresetBrowser::rowOfCurrent() const
{
    for (size_t i = 0; i < shown.size(); ++i)
        if (isSame (shown[i], currentCategory, currentName, currentIsFactory))
            return (int) i;

    return -1;
}

void PresetBrowser::showMessage (const juce::String& text, bool isError)
{
    // The colour is set for both kinds of message, so an ordinary one does not inherit the colour
    // of an earlier error.
    messageLabel.setColour (juce::Label::textColourId, isError ? palette::accentOrangeLight : palette::textMuted);
    messageLabel.setText (text, juce::dontSendNotification);
}

//==============================================================================
bool PresetBrowser::loadRow (int row)
{
    if (! juce::isPositiveAndBelow (row, (int) shown.size()))
        return false;

    // A copy, because onLoad runs the owner's code, and a refresh from there would replace the
    // vector a reference points into.
    const auto entry = shown[(size_t) row];
    std::optional<juce::MemoryBlock> state;

    // An unreadable user preset matches neither branch, so the state stays empty and the load
    // fails below.
    if (entry.isFactory)
        state = getFactoryPresetState (entry.program);
    else if (entry.readable)
        state = folder.read (entry);

    // No state, no handler and a refusal by the handler end the same way: the current preset,
    // knownFile and the selection stay as they were.
    if (! state || onLoad == nullptr || ! onLoad (entry, *state))
    {
        showMessage ("\"" + entry.name + "\" cannot be read; the sound is unchanged.", true);
        return false;
    }

    setCurrent (entry.category, entry.name, entry.isFactory);
    // Remembering the file lets SAVE write over it without a question. A factory preset has no
    // file, so the empty one clears the memory.
    knownFile = entry.isFactory ? juce::File() : entry.file;
    list.selectRow (row);
    showMessage ("Loaded " + entry.getPath() + (getKeepPattern() ? " (pattern kept)" : ""), false);
    return true;
}

// Walks the shown list, so the previous and next presets follow the search, category and
// favourites filter. The direction is meant to be 1 or -1.
bool PresetBrowser::step (int direction)
{
    if (shown.empty())
        return false;

    const auto count = (int) shown.size();
    const auto here = rowOfCurrent();
    // Adding count keeps the remainder from going negative: with 5 rows, stepping back from row 0
    // gives (0 - 1 + 5) % 5 = 4. When the current preset is not shown, forward starts at the first
    // row and back at the last.
    auto row = here < 0 ? (direction > 0 ? 0 : count - 1) : (here + direction + count) % count;

    // Past what cannot be read, at most once round the list.
    for (int tries = 0; tries < count; ++tries, row = (row + direction + count) % count)
        if (shown[(size_t) row].readable && loadRow (row))
            return true;

    return false;
}

void PresetBrowser::toggleFavourite (int row)
{
    if (! juce::isPositiveAndBelow (row, (int) shown.size()))
        return;

    // The key is taken by value before anything is reread, as applyFilter below may replace the
    // entries.
    const auto key = shown[(size_t) row].getFavouriteKey();
    readFavourites();

    // erase returns how many keys it removed, so 0 means the preset had no star and gets one now.
    if (! favourites.erase (key))
        favourites.insert (key);

    if (! folder.saveFavourites (favourites))
        showMessage ("The favourites could not be written to " + folder.getRoot().getFullPathName(), true);

    // With only favourites shown, removing a star also removes the row, so the whole list is
    // rebuilt; otherwise repainting one row is enough.
    if (filter.favouritesOnly)
        applyFilter();
    else
        list.repaintRow (row);
}

// Asks the owner for the state, writes it, and on success makes the new preset current. The result
// is returned so that the save dialog can tell a name already in use from other failures and offer
// to replace it.
UserPresetFolder::Result PresetBrowser::saveAs (const juce::String& category, const juce::String& name, bool replace)
{
    PresetEntry entry;
    entry.category = category;
    entry.name = name.trim();
    entry.isFactory = false;

    // The preset becomes the current one only once it is on disk.
    const auto state = onSaveState != nullptr ? onSaveState (entry) : juce::MemoryBlock();
    const auto result = folder.save (category, name, state, replace);

    if (result.ok())
    {
        if (onSaved != nullptr)
            onSaved (result.entry);

        // The current preset is set before the refresh, so that the rebuilt list selects the row
        // just saved if the filter lets it through.
        setCurrent (result.entry.category, result.entry.name, false);
        knownFile = result.entry.file;
        showMessage ("Saved " + result.entry.getPath(), false);
        refresh();
    }
    else
    {
        showMessage (result.message, true);
    }

    return result;
}

// Renames a user preset on disk, then carries its star, the current mark and the owner's knowledge
// over to the new name. A factory row or a row out of range is refused before the folder is
// touched.
UserPresetFolder::Result PresetBrowser::renameRow (int row, const juce::String& category, const juce::String& name, bool replace)
{
    UserPresetFolder::Result result;

    if (! juce::isPositiveAndBelow (row, (int) shown.size()) || shown[(size_t) row].isFactory)
    {
        result.outcome = UserPresetFolder::Result::Outcome::refused;
        result.message = "Factory presets keep their names; choose one of your own.";
        showMessage (result.message, true);
        return result;
    }

    // The old entry is copied because its key and identity are needed after the rename, and
    // refresh replaces the list.
    const auto from = shown[(size_t) row];
    result = folder.rename (from, category, name, replace);
    readFavourites();

    if (! result.ok())
    {
        showMessage (result.message, true);
        return result;
    }

    // Favourites are stored by key, so the star has to move from the old key to the new one or it
    // would be lost with the rename.
    if (favourites.erase (from.getFavouriteKey()))
    {
        favourites.insert (result.entry.getFavouriteKey());
        folder.saveFavourites (favourites);
    }

    // If the current preset was the one renamed, the mark and knownFile follow it, so SAVE goes on
    // writing to the renamed file without asking.
    if (isSame (from, currentCategory, currentName, currentIsFactory))
    {
        setCurrent (result.entry.category, result.entry.name, false);
        knownFile = result.entry.file;
    }

    if (onRenamed != nullptr)
        onRenamed (from, result.entry);

    showMessage ("Renamed to " + result.entry.getPath(), false);
    refresh();
    return result;
}

// Removes the file first and the star only once that worked, so a failed delete leaves the
// favourites unchanged.
bool PresetBrowser::deleteRow (int row)
{
    if (! juce::isPositiveAndBelow (row, (int) shown.size()) || shown[(size_t) row].isFactory)
    {
        showMessage ("Factory presets cannot be deleted.", true);
        return false;
    }

    const auto entry = shown[(size_t) row];

    if (! folder.remove (entry))
    {
        showMessage ("Could not delete " + entry.file.getFullPathName(), true);
        return false;
    }

    readFavourites();

    if (favourites.erase (entry.getFavouriteKey()))
        folder.saveFavourites (favourites);

    showMessage ("Deleted " + entry.getPath(), false);
    // The current name is kept even if its preset was deleted; the list then finds no current row
    // and selects the first.
    refresh();
    return true;
}

//==============================================================================
void PresetBrowser::saveOver()
{
    // A factory preset cannot be written over and an empty name gives no file, so both go to the
    // dialog for a name.
    if (currentIsFactory || currentName.isEmpty())
    {
        askToSaveAs (false);
        return;
    }

    // Saving over the file this browser loaded or wrote needs no question; a name that came
    // with a restored project may be some other preset of the same name on this machine.
    const auto target = folder.fileFor (currentCategory, currentName);

    // knownFile may belong to an earlier preset, but then it differs from the target and the
    // question is asked. A target that doesn't exist has nothing to lose and is written at once.
    if (target == knownFile || ! target.exists())
        saveAs (currentCategory, currentName, true);
    else
        askToReplace (currentCategory, currentName, false);
}

// One dialog serves both saving and renaming. It opens without blocking, and the work is done in
// the callback when it closes.
void PresetBrowser::askToSaveAs (bool renaming)
{
    const auto row = list.getSelectedRow();

    if (renaming && (! juce::isPositiveAndBelow (row, (int) shown.size()) || shown[(size_t) row].isFactory))
    {
        showMessage ("Factory presets keep their names; choose one of your own.", true);
        return;
    }

    // Renaming starts from the selected row, saving from the current preset, which need not be the
    // same one. Without a current category the first in the list is offered.
    const auto startCategory = renaming ? shown[(size_t) row].category
                                        : (currentCategory.isNotEmpty() ? currentCategory : juce::String (presetCategories[0]));
    // A factory preset's name is taken; one's own preset offers its name to save over.
    const auto startName = renaming ? shown[(size_t) row].name : (currentIsFactory ? juce::String() : currentName);

    // The window is held as a member because it must outlive this call; opening another one
    // replaces and deletes the last.
    dialog = std::make_unique<juce::AlertWindow> (renaming ? "Rename preset" : "Save preset as",
                                                  "A name of at most " + juce::String (maxPresetNameLength) + " characters, and a category.",
                                                  juce::MessageBoxIconType::NoIcon, this);
    dialog->addTextEditor ("name", startName);
    juce::StringArray categories;

    for (const auto* category : presetCategories)
        categories.add (category);

    dialog->addComboBox ("category", categories);
    // indexOf gives -1 for a category not in the list, which becomes 0, so the box always starts
    // with a choice.
    dialog->getComboBoxComponent ("category")->setSelectedItemIndex (juce::jmax (0, categories.indexOf (startCategory)));
    dialog->addButton (renaming ? "RENAME" : "SAVE", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("CANCEL", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The browser may be deleted while the dialog is open; the safe pointer then becomes null and
    // the callback does nothing.
    juce::Component::SafePointer<PresetBrowser> safe (this);
    dialog->enterModalState (true, juce::ModalCallbackFunction::create ([safe, renaming, row] (int choice)
    {
        // 1 is the value given to the SAVE or RENAME button above; cancelling gives 0.
        if (safe == nullptr || safe->dialog == nullptr || choice != 1)
            return;

        const auto name = safe->dialog->getTextEditorContents ("name");
        const auto category = safe->dialog->getComboBoxComponent ("category")->getText();
        // The first try never replaces. Only when the folder answers that the name exists is the
        // user asked, and the same operation is then repeated with replace set.
        const auto result = renaming ? safe->renameRow (row, category, name, false) : safe->saveAs (category, name, false);

        if (result.outcome == UserPresetFolder::Result::Outcome::exists)
            safe->askToReplace (category, name, renaming);
    }));
}

// Asks before replacing, then repeats the save or the rename with replace set to true. Like the
// other dialogs it returns at once and answers through a callback.
void PresetBrowser::askToReplace (const juce::String& category, const juce::String& name, bool renaming)
{
    const auto row = list.getSelectedRow();
    juce::Component::SafePointer<PresetBrowser> safe (this);
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, "Replace preset?",
                                        "\"" + name.trim() + "\" is already in " + category + ". Replace it?", "REPLACE", "CANCEL", this,
                                        juce::ModalCallbackFunction::create ([safe, category, name, renaming, row] (int choice)
    {
        if (safe != nullptr && choice == 1)
        {
            if (renaming)
                safe->renameRow (row, category, name, true);
            else
                safe->saveAs (category, name, true);
        }
    }));
}

void PresetBrowser::askToDelete()
{
    const auto row = list.getSelectedRow();

    // Checked before asking, so that nobody confirms a delete that would be refused; deleteRow
    // checks again when the answer comes.
    if (! juce::isPositiveAndBelow (row, (int) shown.size()) || shown[(size_t) row].isFactory)
    {
        showMessage ("Factory presets cannot be deleted.", true);
        return;
    }

    juce::Component::SafePointer<PresetBrowser> safe (this);
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, "Delete preset?",
                                        "Delete \"" + shown[(size_t) row].getPath() + "\" from " + folder.getRoot().getFullPathName()
                                            + "? This cannot be undone.", "DELETE", "CANCEL", this,
                                        juce::ModalCallbackFunction::create ([safe, row] (int choice)
    {
        if (safe != nullptr && choice == 1)
            safe->deleteRow (row);
    }));
}

//==============================================================================
int PresetBrowser::getNumRows()
{
    return (int) shown.size();
}

// Gives a row as one line of text for screen readers, including what the painting shows only by
// colour or star. A favourite user preset X in category Y reads "X, Y, user, favourite".
juce::String PresetBrowser::getNameForRow (int row)
{
    if (! juce::isPositiveAndBelow (row, (int) shown.size()))
        return {};

    const auto& entry = shown[(size_t) row];
    return entry.name + ", " + (entry.category.isEmpty() ? juce::String ("basic") : entry.category)
         + (entry.isFactory ? ", factory" : ", user") + (entry.readable ? "" : ", unreadable")
         + (favourites.count (entry.getFavouriteKey()) ? ", favourite" : "");
}

void PresetBrowser::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // JUCE may ask for rows past the end of the list to fill the visible area, so the index is
    // checked before use.
    if (! juce::isPositiveAndBelow (row, (int) shown.size()))
        return;

    const auto& entry = shown[(size_t) row];
    const auto isCurrent = isSame (entry, currentCategory, currentName, currentIsFactory);

    // The selection has its own background and the current preset its own text style, so a row can
    // show both at once.
    if (selected)
        g.fillAll (palette::accentOrange.withAlpha (0.22f));
    else if (row % 2 == 1)
        g.fillAll (palette::rowDark);

    const auto favourite = favourites.count (entry.getFavouriteKey()) > 0;
    g.setColour (favourite ? palette::lockYellow : palette::textMuted.withAlpha (0.5f));
    g.setFont (juce::Font (15.0f));
    g.drawText (juce::String::fromUTF8 (favourite ? "\xe2\x98\x85" : "\xe2\x98\x86"), 0, 0, starWidth, height, juce::Justification::centred);

    auto textColour = entry.readable ? palette::textBright : palette::textMuted.withAlpha (0.6f);
    g.setColour (isCurrent ? palette::accentOrangeLight : textColour);
    g.setFont (juce::Font (13.0f, isCurrent ? juce::Font::bold : juce::Font::plain));
    // The columns are measured from both edges. At a width of 500 the name runs from 30 to 314,
    // the category from 320 to 440 and USER from 448 to 492, so a long name is shortened before it
    // reaches the category.
    g.drawText (entry.name + (entry.readable ? "" : "  (unreadable)"), starWidth + 4, 0, width - starWidth - 190, height,
                juce::Justification::centredLeft, true);

    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.setColour (palette::textMuted);
    g.drawText (entry.category.toUpperCase(), width - 180, 0, 120, height, juce::Justification::centredRight, true);

    if (! entry.isFactory)
    {
        g.setColour (palette::accentTeal);
        g.drawText ("USER", width - 52, 0, 44, height, juce::Justification::centredRight);
    }
}

// A click left of starWidth toggles the star; elsewhere a single click only selects, and a double
// click loads.
void PresetBrowser::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    if (e.x < starWidth)
        toggleFavourite (row);
}

void PresetBrowser::listBoxItemDoubleClicked (int row, const juce::MouseEvent& e)
{
    if (e.x >= starWidth)
        loadRow (row);
}

// Return arrives here when the list itself has the keyboard focus; from the search box it comes
// through keyPressed.
void PresetBrowser::returnKeyPressed (int row)
{
    loadRow (row);
}

// Returns true for keys it has used up. A Return that loads nothing gives false, so the key is
// passed on.
bool PresetBrowser::keyPressed (const juce::KeyPress& key)
{
    const auto row = list.getSelectedRow();

    if (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey)
    {
        // The ends stop the selection rather than wrapping it, unlike step: Up on row 0 gives -1,
        // limited to 0. The inner jmax keeps the upper limit from being -1 when the list is empty.
        const auto next = juce::jlimit (0, juce::jmax (0, (int) shown.size() - 1), row + (key == juce::KeyPress::upKey ? -1 : 1));
        list.selectRow (next);
        return true;
    }

    if (key == juce::KeyPress::returnKey)
        return loadRow (row);

    if (key == juce::KeyPress::escapeKey)
    {
        if (onClose != nullptr)
            onClose();

        return true;
    }

    return false;
}

//==============================================================================
void PresetBrowser::paint (juce::Graphics& g)
{
    // The shadow is drawn first, 4 pixels lower, so the panel covers all but its lower edge.
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (palette::black (160));
    g.fillRoundedRectangle (bounds.translated (0.0f, 4.0f), 10.0f);
    g.setColour (palette::panelFill);
    g.fillRoundedRectangle (bounds.reduced (1.0f), 10.0f);
    g.setColour (palette::accentOrange.withAlpha (0.7f));
    g.drawRoundedRectangle (bounds.reduced (1.5f), 10.0f, 1.5f);
}

// Cuts strips off one rectangle, so the order of the calls is the layout: the top row, the bottom
// row, the category column, and what is left goes to the list.
void PresetBrowser::resized()
{
    auto area = getLocalBounds().reduced (16);
    auto top = area.removeFromTop (30);
    titleLabel.setBounds (top.removeFromLeft (90));
    closeButton.setBounds (top.removeFromRight (80));
    top.removeFromRight (8);
    keepPatternButton.setBounds (top.removeFromRight (130));
    top.removeFromRight (8);
    favouritesButton.setBounds (top.removeFromRight (110));
    top.removeFromRight (8);
    // The search box takes what the other controls leave. In a browser 800 wide the row is 768,
    // and 334 remain for the search.
    searchBox.setBounds (top);

    area.removeFromTop (10);
    auto bottom = area.removeFromBottom (30);

    // Each button takes 90 and a gap of 8, so the four use 392 and the message line gets the rest
    // of the row.
    for (auto* button : { &saveButton, &saveAsButton, &renameButton, &deleteButton })
    {
        button->setBounds (bottom.removeFromLeft (90));
        bottom.removeFromLeft (8);
    }

    messageLabel.setBounds (bottom);
    area.removeFromBottom (10);

    auto categories = area.removeFromLeft (150);
    area.removeFromLeft (10);

    for (auto* button : categoryButtons)
    {
        button->setBounds (categories.removeFromTop (28));
        categories.removeFromTop (4);
    }

    list.setBounds (area);
}

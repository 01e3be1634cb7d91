/*
 * Lists, reads and writes presets from two sources: a bank embedded in the program and a folder of
 * the user's own, with one subfolder per category. The bank is parsed and sorted once, and a
 * program number is a position in that sorted order. User files are listed from their headers
 * alone and checked in full when read or saved. Saves of presets and of the favourites list go
 * through one routine that writes a temporary file and renames it over the target. Filtering and
 * lookup then work on the entries of both sources.
 */
#include "state/PresetLibrary.h"
#include "state/StateCheck.h"
#include "state/StateText.h"
#include "state/UserFolders.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// The preset files of the repository, embedded by the build (see cmake/FactoryPresets.cmake).
namespace tarnwick::embedded
{
    // The size goes with the text because decoding relies on it, not on a terminating zero.
    struct PresetFile
    {
        const char* path;
        const unsigned char* text;
        int size;
    };

    extern const PresetFile presetFiles[];
    extern const int numPresetFiles;
}

namespace tarnwick
{
namespace
{
    const juce::Identifier nameAttribute { "presetName" };
    const juce::Identifier categoryAttribute { "presetCategory" };
    // Lies in the root itself, where the scan looks only for folders, so it is not taken for a
    // preset.
    constexpr const char* favouritesFileName = "Favourites.txt";
    // Eight header bytes, the longest text allowed and its terminating zero.
    constexpr std::int64_t largestPresetBytes = 8 + (std::int64_t) maxStateTextBytes + 1;

    // Gives -1 for no category, the position in presetCategories for a known one, and one shared
    // rank past the end for the rest.
    int categoryRank (const juce::String& category)
    {
        if (category.isEmpty())
            return -1;

        for (size_t i = 0; i < presetCategories.size(); ++i)
            if (category == presetCategories[i])
                return (int) i;

        return (int) presetCategories.size();
    }

    // Categories in the bank's order (a folder of the user's own after them, by name), then names.
    bool comesBefore (const PresetEntry& a, const PresetEntry& b)
    {
        // Folders outside the known categories share the last rank, so equal ranks do not mean
        // equal categories; the comparison of category names below keeps each such folder's
        // presets together.
        const auto rankA = categoryRank (a.category), rankB = categoryRank (b.category);

        if (rankA != rankB)
            return rankA < rankB;

        if (a.category != b.category)
            return a.category.compareNatural (b.category) < 0;

        // Natural order compares digits as numbers, so "Pad 2" comes before "Pad 10".
        return a.name.compareNatural (b.name) < 0;
    }

    // Three lists in step: index n of each belongs to program n.
    struct FactoryBank
    {
        std::vector<PresetEntry> entries;
        std::vector<juce::String> texts, files;
    };

    const FactoryBank& factoryBank()
    {
        // Built on the first call and kept until the program ends. The language lets one thread
        // run the initialiser while others wait, and the references handed out stay valid because
        // the bank is const.
        static const FactoryBank bank = []
        {
            // Keeps an entry with its text and file name while sorting; sorting the entries alone
            // would break the link between them.
            struct Item { PresetEntry entry; juce::String text, file; };
            std::vector<Item> items;

            for (int i = 0; i < embedded::numPresetFiles; ++i)
            {
                const auto& file = embedded::presetFiles[i];
                const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (file.text), file.size);
                const auto xml = juce::XmlDocument::parse (text);

                // A document that does not parse is listed by its file, unreadable; the bank's
                // test names it.
                PresetEntry entry;
                entry.readable = xml != nullptr;
                entry.name = xml != nullptr ? xml->getStringAttribute (nameAttribute) : juce::String::fromUTF8 (file.path);
                // The "?" is not an empty category, so an unreadable document cannot rank with the
                // presets that have none.
                entry.category = xml != nullptr ? xml->getStringAttribute (categoryAttribute) : juce::String ("?");
                items.push_back ({ entry, text, juce::String::fromUTF8 (file.path) });
            }

            // Default leads: it is what a new instance plays, and hosts take program 0 as that.
            std::sort (items.begin(), items.end(), [] (const Item& a, const Item& b)
            {
                const auto isDefaultA = a.entry.category.isEmpty() && a.entry.name == "Default";
                const auto isDefaultB = b.entry.category.isEmpty() && b.entry.name == "Default";

                if (isDefaultA != isDefaultB)
                    return isDefaultA;

                return comesBefore (a.entry, b.entry);
            });

            FactoryBank result;

            for (auto& item : items)
            {
                // Taken before the entry is appended, so the first item gets 0 and each number
                // equals the item's index in all three lists.
                item.entry.program = (int) result.entries.size();
                result.entries.push_back (item.entry);
                result.texts.push_back (item.text);
                result.files.push_back (item.file);
            }

            return result;
        }();

        return bank;
    }

    // What a name in the user's folder holds: nothing, a file this user may read, or something
    // to leave as it is (a folder, a pipe, which would block a reader, or a file it may not read).
    enum class FileKind { missing, readable, other };

    // Follows symbolic links, so a link to a regular file counts as that file.
    FileKind kindOf (const juce::File& file)
    {
        struct stat info {};
        const auto name = file.getFullPathName();
        const auto* path = name.toRawUTF8();

        // Only ENOENT means missing. Any other failure, such as a folder that may not be searched,
        // is reported as other, so that saveFavourites does not take the file for absent and write
        // over it.
        if (::stat (path, &info) != 0)
            return errno == ENOENT ? FileKind::missing : FileKind::other;

        return S_ISREG (info.st_mode) && ::access (path, R_OK) == 0 ? FileKind::readable : FileKind::other;
    }

    // Returns false on any failure. The target is touched only by the last step, so until then an
    // existing file keeps its content.
    bool writeWhole (const juce::File& target, const juce::MemoryBlock& data)
    {
        // A temporary file beside the target, renamed over it once every byte is written. Its
        // name is as long whatever the target's, so any name a file can have can be saved.
        auto temporaryFile = target;

        // The name is 31 characters, 15 of prefix and 16 hex digits; padding keeps that length for
        // small numbers. Its leading dot makes the scan pass over a temporary left behind by a
        // crash.
        do
            temporaryFile = target.getSiblingFile (".tarnwick-save-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16));
        while (temporaryFile.exists());

        // Removes the temporary file when the function returns early.
        juce::TemporaryFile temporary (target, temporaryFile);

        {
            // The scope ends before the size check, so the stream is closed and its buffer written
            // out by then.
            juce::FileOutputStream out (temporary.getFile());

            // An empty block has no data pointer to hand on.
            if (! out.openedOk() || (data.getSize() > 0 && ! out.write (data.getData(), data.getSize())))
                return false;

            out.flush();

            if (out.getStatus().failed())
                return false;
        }

        // Catches a write that stopped short without the stream reporting it, before it can
        // replace a good file.
        if (temporary.getFile().getSize() != (std::int64_t) data.getSize())
            return false;

        return temporary.overwriteTargetFileWithTemporary();
    }

    // Reads the wrapping's header only: magic, and a declared length the file holds.
    bool hasStateHeader (const juce::File& file)
    {
        const auto size = file.getSize();

        // A file of 8 bytes or fewer has no room for any text after the header.
        if (size <= 8 || size > largestPresetBytes)
            return false;

        juce::FileInputStream in (file);
        char header[8] {};

        if (! in.openedOk() || in.read (header, 8) != 8)
            return false;

        // The unsigned length is widened to 64 bits, so a huge value stays positive and fails the
        // comparison below. A text of 100 bytes makes a file of 109: 100 is at most 101, so it
        // passes. Cut to 60 bytes, the file holds only 52 after the header and is refused.
        const auto declared = (std::int64_t) juce::ByteOrder::littleEndianInt (header + 4);
        return juce::ByteOrder::littleEndianInt (header) == juce::ByteOrder::littleEndianInt ("VC2!")
            && declared > 0 && declared <= size - 8;
    }

    using Result = UserPresetFolder::Result;

    Result refusal (Result::Outcome outcome, const juce::String& message)
    {
        Result result;
        result.outcome = outcome;
        result.message = message;
        return result;
    }
}

// The form findPreset compares with: "Bass/Deep" for a preset in a category, the name alone
// without one.
juce::String PresetEntry::getPath() const
{
    return category.isEmpty() ? name : category + "/" + name;
}

const std::vector<PresetEntry>& getFactoryPresets()
{
    return factoryBank().entries;
}

// A program outside the bank gives an empty string, which getFactoryPresetState turns into an
// empty block.
juce::String getFactoryPresetText (int program)
{
    const auto& texts = factoryBank().texts;
    return juce::isPositiveAndBelow (program, (int) texts.size()) ? texts[(size_t) program] : juce::String();
}

juce::String getFactoryPresetFile (int program)
{
    const auto& files = factoryBank().files;
    return juce::isPositiveAndBelow (program, (int) files.size()) ? files[(size_t) program] : juce::String();
}

// The result has the header that hasStateHeader looks for: the length counts the text's UTF-8
// bytes, without the header or the zero.
juce::MemoryBlock wrapStateText (const juce::String& documentText)
{
    // The framework's wrapping: a magic number, the text's length, the text and a zero.
    const auto length = (juce::uint32) documentText.getNumBytesAsUTF8();
    const auto littleEndianLength = juce::ByteOrder::swapIfBigEndian (length);
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    block.append (&littleEndianLength, 4);
    // One byte more than the length, to take in the string's own terminating zero.
    block.append (documentText.toRawUTF8(), (size_t) length + 1);
    return block;
}

juce::MemoryBlock getFactoryPresetState (int program)
{
    const auto text = getFactoryPresetText (program);
    return text.isEmpty() ? juce::MemoryBlock() : wrapStateText (text);
}

//==============================================================================
juce::String describePresetNameProblem (PresetNameProblem problem)
{
    switch (problem)
    {
        case PresetNameProblem::none:              return {};
        case PresetNameProblem::empty:             return "A preset needs a name.";
        case PresetNameProblem::tooLong:           return "A preset name has at most " + juce::String (maxPresetNameLength) + " characters.";
        case PresetNameProblem::pathSeparator:     return "A preset name cannot contain / or \\.";
        case PresetNameProblem::controlCharacter:  return "A preset name cannot contain control characters.";
        case PresetNameProblem::leadingDot:        return "A preset name cannot start with a dot or a tilde.";
        case PresetNameProblem::factoryName:       return "A factory preset of that category has this name.";
        case PresetNameProblem::unknownCategory:   return "Choose one of the categories.";
    }

    // Reached only by a value outside the enumerators, since the switch has no default.
    return {};
}

juce::File UserPresetFolder::getDefaultRoot()
{
    return userDataFolder().getChildFile ("Presets");
}

UserPresetFolder::UserPresetFolder (juce::File rootFolder) : root (std::move (rootFolder)) {}

std::vector<PresetEntry> UserPresetFolder::scan() const
{
    std::vector<PresetEntry> entries;

    // Goes one level down and no further: files directly in the root, or in folders within a
    // category, are not listed.
    for (const auto& folder : juce::RangedDirectoryIterator (root, false, "*", juce::File::findDirectories))
    {
        // Any visible folder counts as a category, also one that checkName would refuse for a
        // save.
        const auto category = folder.getFile().getFileName();

        if (category.startsWithChar ('.'))
            continue;

        for (const auto& item : juce::RangedDirectoryIterator (folder.getFile(), false, juce::String ("*") + userPresetExtension,
                                                                juce::File::findFiles))
        {
            const auto& file = item.getFile();

            if (file.getFileName().startsWithChar ('.'))
                continue;   // our own temporaries, and anything hidden

            PresetEntry entry;
            entry.category = category;
            entry.name = file.getFileNameWithoutExtension();
            entry.isFactory = false;
            entry.file = file;
            // Reads just eight bytes of each file, which keeps a scan of many presets cheap. An
            // entry marked readable here can still be turned down by read, which checks the whole
            // state.
            entry.readable = hasStateHeader (file);
            entries.push_back (entry);
        }
    }

    std::sort (entries.begin(), entries.end(), comesBefore);
    return entries;
}

// Reports the first problem found, the category's before the name's. The name is judged in its
// trimmed form where fileFor would trim it, so both agree on the file that results.
PresetNameProblem UserPresetFolder::checkName (const juce::String& category, const juce::String& name) const
{
    if (std::none_of (presetCategories.begin(), presetCategories.end(), [&] (auto c) { return category == c; }))
        return PresetNameProblem::unknownCategory;

    if (name.trim().isEmpty())
        return PresetNameProblem::empty;

    // A file name holds at most 255 bytes, the extension included.
    if (name.length() > maxPresetNameLength || name.trim().getNumBytesAsUTF8() + juce::String (userPresetExtension).length() > 255)
        return PresetNameProblem::tooLong;

    if (name.containsAnyOf ("/\\"))
        return PresetNameProblem::pathSeparator;

    // Looks at the name before trimming, so a line break at its end is refused, not silently
    // removed. Besides the two control ranges and delete, it covers the Unicode line and paragraph
    // separators.
    for (auto c : name)
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029)
            return PresetNameProblem::controlCharacter;

    // A dot would hide the file; the framework reads a leading tilde as the home folder.
    if (name.trim().startsWithChar ('.') || name.trim().startsWithChar ('~'))
        return PresetNameProblem::leadingDot;

    // Ignores case and looks only in the same category: "deep" is refused beside a factory "Deep",
    // but allowed in another category.
    const auto& factory = getFactoryPresets();

    if (std::any_of (factory.begin(), factory.end(), [&] (const PresetEntry& e)
                     { return e.category == category && e.name.equalsIgnoreCase (name.trim()); }))
        return PresetNameProblem::factoryName;

    return PresetNameProblem::none;
}

// Only builds the path. The framework resolves parts such as ".." while joining, so save and
// rename test that the result still lies under the root.
juce::File UserPresetFolder::fileFor (const juce::String& category, const juce::String& name) const
{
    return root.getChildFile (category).getChildFile (name.trim() + userPresetExtension);
}

// All refusals come before the first change on disk: name, state, path, then an existing file.
// Outcome exists is kept apart from the others so that a caller can repeat the call with replace
// set.
UserPresetFolder::Result UserPresetFolder::save (const juce::String& category, const juce::String& name,
                                                 const juce::MemoryBlock& state, bool replace) const
{
    if (const auto problem = checkName (category, name); problem != PresetNameProblem::none)
        return refusal (Result::Outcome::refused, describePresetNameProblem (problem));

    // Tested with the same function read uses, so a state that could not be loaded again is never
    // written.
    if (! isReadableState (state.getData(), (int) state.getSize()))
        return refusal (Result::Outcome::failed, "The current state could not be saved.");

    const auto target = fileFor (category, name);

    if (! target.isAChildOf (root))
        return refusal (Result::Outcome::refused, "That name cannot be a file in " + root.getFullPathName() + ".");

    if (target.exists() && ! replace)
        return refusal (Result::Outcome::exists, "A preset called \"" + name.trim() + "\" is already in " + category + ".");

    // The order matters: a folder with the target's name is refused even with replace set, and the
    // category's folder must exist before the temporary file can be made beside the target.
    if (target.isDirectory() || ! target.getParentDirectory().createDirectory() || ! writeWhole (target, state))
        return refusal (Result::Outcome::failed, "Could not write " + target.getFullPathName() + ".");

    Result result;
    result.outcome = Result::Outcome::done;
    result.entry.category = category;
    // The trimmed name, as the file has it and as a later scan will list it.
    result.entry.name = name.trim();
    result.entry.isFactory = false;
    result.entry.file = target;
    return result;
}

UserPresetFolder::Result UserPresetFolder::rename (const PresetEntry& entry, const juce::String& newCategory,
                                                   const juce::String& newName, bool replace) const
{
    // Also turns down a stale entry whose file has gone since the scan.
    if (entry.isFactory || ! entry.file.existsAsFile())
        return refusal (Result::Outcome::refused, "Only a user preset can be renamed.");

    if (const auto problem = checkName (newCategory, newName); problem != PresetNameProblem::none)
        return refusal (Result::Outcome::refused, describePresetNameProblem (problem));

    const auto target = fileFor (newCategory, newName);
    // When the target is the present file, its existence is no clash and there is nothing to move.
    const auto sameFile = target == entry.file;

    if (! target.isAChildOf (root))
        return refusal (Result::Outcome::refused, "That name cannot be a file in " + root.getFullPathName() + ".");

    if (target.exists() && ! replace && ! sameFile)
        return refusal (Result::Outcome::exists, "A preset called \"" + newName.trim() + "\" is already in " + newCategory + ".");

    if (! target.getParentDirectory().createDirectory())
        return refusal (Result::Outcome::failed, "Could not create " + target.getParentDirectory().getFullPathName() + ".");

    // Moving replaces a file already at the target, so the test of replace above has to come
    // first.
    const auto moved = sameFile || entry.file.moveFileTo (target);

    if (! moved)
        return refusal (Result::Outcome::failed, "Could not rename " + entry.file.getFullPathName() + ".");

    Result result;
    result.outcome = Result::Outcome::done;
    // Starts from the old entry, so fields not set below, such as readable, carry over.
    result.entry = entry;
    result.entry.category = newCategory;
    result.entry.name = newName.trim();
    result.entry.file = target;
    return result;
}

bool UserPresetFolder::remove (const PresetEntry& entry) const
{
    // The entry must lie under this root, so one from elsewhere cannot delete a file outside it.
    // The existence test is needed because deleteFile also reports success for a file that is not
    // there.
    return ! entry.isFactory && entry.file.isAChildOf (root) && entry.file.existsAsFile() && entry.file.deleteFile();
}

std::optional<juce::MemoryBlock> UserPresetFolder::read (const PresetEntry& entry) const
{
    // Comes before loading because it also bounds the size: a file larger than largestPresetBytes
    // is never brought into memory.
    if (entry.isFactory || ! hasStateHeader (entry.file))
        return std::nullopt;

    juce::MemoryBlock data;

    // The header shows only the magic and a plausible length; the content is judged here, on the
    // bytes that are returned.
    if (! entry.file.loadFileAsData (data) || ! isReadableState (data.getData(), (int) data.getSize()))
        return std::nullopt;

    return data;
}

// Gives an empty set when the file is missing, unreadable or over 1 MiB.
std::set<juce::String> UserPresetFolder::loadFavourites() const
{
    const auto file = root.getChildFile (favouritesFileName);
    std::set<juce::String> keys;

    // The kind is asked before anything opens the file, since opening a pipe could block.
    if (kindOf (file) != FileKind::readable || file.getSize() > 1024 * 1024)
        return keys;

    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());

    // Lines without either prefix are dropped, so they do not survive a save made from this set.
    // Repeated keys collapse into one.
    for (const auto& line : lines)
        if (line.startsWith ("factory:") || line.startsWith ("user:"))
            keys.insert (line);

    return keys;
}

bool UserPresetFolder::saveFavourites (const std::set<juce::String>& keys) const
{
    juce::String text;

    // The set iterates in sorted order, so the same favourites give the same file.
    for (const auto& key : keys)
        text << key << "\n";

    // Stars chosen while the file could not be read would replace the ones it holds.
    const auto file = root.getChildFile (favouritesFileName);

    // A missing file passes, which lets the first save create it.
    if (kindOf (file) == FileKind::other)
        return false;

    // With no favourites this block is empty, and writeWhole then replaces the file with an empty
    // one.
    juce::MemoryBlock data (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return root.createDirectory() && writeWhole (file, data);
}

//==============================================================================
std::vector<PresetEntry> filterPresets (const std::vector<PresetEntry>& user, const std::vector<PresetEntry>& factory,
                                        const PresetFilter& filter, const std::set<juce::String>& favourites)
{
    // Splits the search at spaces; dropping empty strings keeps doubled spaces from counting as
    // words.
    juce::StringArray words;
    words.addTokens (filter.search, " ", "");
    words.removeEmptyStrings();

    std::vector<PresetEntry> result;

    // User presets come first, then the factory's, each list in the order it was given.
    for (const auto* list : { &user, &factory })
    {
        for (const auto& entry : *list)
        {
            if (filter.category.isNotEmpty() && entry.category != filter.category)
                continue;

            if (filter.favouritesOnly && favourites.count (entry.getFavouriteKey()) == 0)
                continue;

            // Category and name are searched as one text, so "bass deep" finds "Deep" in Bass,
            // with the words in either order and in any case.
            const auto haystack = entry.category + " " + entry.name;

            // With no words the test holds for every entry, so an empty search filters nothing
            // out.
            if (std::all_of (words.begin(), words.end(), [&] (const juce::String& w) { return haystack.containsIgnoreCase (w); }))
                result.push_back (entry);
        }
    }

    return result;
}

std::optional<PresetEntry> findPreset (const juce::String& path, const std::vector<PresetEntry>& user)
{
    // The factory list is searched first, so it wins over a user file with the same path, which
    // can still turn up if it was put in the folder by hand.
    for (const auto* list : { &getFactoryPresets(), &user })
        for (const auto& entry : *list)
            if (entry.getPath() == path)
                return entry;

    return std::nullopt;
}
}

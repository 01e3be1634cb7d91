/*
 * Turns MIDI mappings into a value tree and back, and carries that tree to and from a small XML
 * file. Reading narrows step by step: the size, then strict UTF-8 and the XML scan, then the
 * framework's parser, and last the tree reader, which passes over entries it cannot use. Writing
 * runs the other way, from tree to text to a temporary file that replaces the target only after
 * its size has been checked. A failed read gives an empty list, a failed write a message.
 */
#include "state/MidiMapDocument.h"
#include "state/StateCheck.h"
#include "state/StateText.h"
#include "state/UserFolders.h"

namespace tarnwick
{
    namespace
    {
        const juce::Identifier mapTag { "MAP" };
        const juce::Identifier controllerAttribute { "controller" };
        const juce::Identifier channelAttribute { "channel" };
        const juce::Identifier parameterAttribute { "parameter" };
        const juce::Identifier modeAttribute { "mode" };
        const juce::Identifier pickupAttribute { "pickup" };

        // The file is MIDIMAP with its MAP children under a declaration: two levels.
        constexpr int maximumFileDepth = 2;
    }

    juce::ValueTree midiMapTree (const std::vector<MidiMapping>& mappings)
    {
        juce::ValueTree mapTree (midiMapTag);

        for (const auto& m : mappings)
        {
            juce::ValueTree entry (mapTag);
            entry.setProperty (controllerAttribute, m.controller, nullptr);
            entry.setProperty (channelAttribute, m.channel, nullptr);
            entry.setProperty (parameterAttribute, m.parameter, nullptr);
            entry.setProperty (modeAttribute, midiMapModeToText (m.mode), nullptr);
            entry.setProperty (pickupAttribute, m.pickup ? 1 : 0, nullptr);
            mapTree.appendChild (entry, nullptr);
        }

        return mapTree;
    }

    std::vector<MidiMapping> readMidiMapTree (const juce::ValueTree& mapTree)
    {
        std::vector<MidiMapping> read;

        // The limit counts entries taken, not children seen, so entries passed over do not use it
        // up.
        for (int i = 0; i < mapTree.getNumChildren() && read.size() < (size_t) maxMidiMappings * 4; ++i)
        {
            const auto entry = mapTree.getChild (i);
            // An entry without a mode reads as absolute, while a mode text that is not recognised
            // gives no value and the entry is skipped.
            const auto mode = midiMapModeFromText (entry.getProperty (modeAttribute, "absolute").toString());

            if (! entry.hasType (mapTag) || ! mode)
                continue;

            MidiMapping m;
            // The controller gets no default when its attribute is absent, unlike the channel
            // below, which is then taken as 0.
            m.controller = readWhole (entry.getProperty (controllerAttribute), -1, numLearnableControllers, -1);
            m.channel = readWhole (entry.getProperty (channelAttribute, 0), -1, 17, -1);
            // Cut to 64 characters, so a long attribute cannot make an entry grow without bound.
            m.parameter = entry.getProperty (parameterAttribute).toString().substring (0, 64);
            m.mode = *mode;
            // Pickup holds only in absolute mode: any other mode reads as false even with
            // pickup="1" in the file. An absolute entry without the attribute has it on.
            m.pickup = m.mode == MidiMapMode::absolute && readWhole (entry.getProperty (pickupAttribute, 1), 0, 1, 1) == 1;
            read.push_back (m);
        }

        return read;
    }

    juce::File defaultMidiMapFile()
    {
        return userConfigFolder().getChildFile ("MidiMappings.xml");
    }

    std::vector<MidiMapping> readMidiMapFile (const juce::File& file)
    {
        // A missing file and one with no mappings give the same empty list, so the caller cannot
        // tell them apart.
        if (! file.existsAsFile() || file.getSize() > maxMidiMapFileBytes)
            return {};

        // The size again as read: the file may have grown since it was asked.
        juce::MemoryBlock bytes;
        juce::FileInputStream stream (file);

        // Asks for one byte more than allowed: a file of 1048576 bytes passes, while a longer one
        // yields 1048577 and is refused without reading the rest.
        if (! stream.openedOk() || stream.readIntoMemoryBlock (bytes, maxMidiMapFileBytes + 1) > (size_t) maxMidiMapFileBytes)
            return {};

        // The same checks as a restore's before the framework's XML reader sees the text.
        const std::string_view text (static_cast<const char*> (bytes.getData()), bytes.getSize());

        if (! isStrictUtf8 (text) || ! scanStateXml (text, maximumFileDepth).accepted)
            return {};

        const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));

        if (xml == nullptr || ! xml->hasTagName (midiMapTag))
            return {};

        // Has to come before fromXml, which builds the tree's properties from the element's
        // attributes.
        dropRepeatedAttributes (*xml);
        return readMidiMapTree (juce::ValueTree::fromXml (*xml));
    }

    juce::Result writeMidiMapFile (const juce::File& file, const std::vector<MidiMapping>& mappings)
    {
        const auto folder = file.getParentDirectory();

        if (const auto made = folder.createDirectory(); made.failed())
            return juce::Result::fail ("The folder " + folder.getFullPathName() + " cannot be made: " + made.getErrorMessage());

        const auto xml = midiMapTree (mappings).createXml();
        const auto text = xml->toString();
        // Deletes its file when it goes out of scope, so the early returns below leave no
        // temporary behind.
        const juce::TemporaryFile temporary (file);

        // Counted without the terminating zero, and used both for the write and for the size check
        // after it.
        const auto bytes = text.getNumBytesAsUTF8();

        {
            // The inner scope closes the stream before the size is asked for and the file is
            // renamed.
            juce::FileOutputStream stream (temporary.getFile());

            if (! stream.openedOk())
                return juce::Result::fail ("A file cannot be written in " + folder.getFullPathName() + ": " + stream.getStatus().getErrorMessage());

            const auto written = stream.write (text.toRawUTF8(), bytes);
            stream.flush();

            if (! written || stream.getStatus().failed())
                return juce::Result::fail ("Writing in " + folder.getFullPathName() + " failed: "
                                           + (stream.getStatus().failed() ? stream.getStatus().getErrorMessage() : juce::String ("the disk may be full")));
        }

        // The stream's flush does not report a short write of what it buffered (a disk that
        // filled up on the way): the file's size does.
        if (temporary.getFile().getSize() != (juce::int64) bytes)
            return juce::Result::fail ("Writing in " + folder.getFullPathName() + " stopped short: the disk may be full.");

        if (! temporary.overwriteTargetFileWithTemporary())
            return juce::Result::fail (file.getFullPathName() + " cannot be replaced.");

        return juce::Result::ok();
    }
}

#include "engine/PluginProcessor.h"
#include "state/StateCheck.h"
#include "state/StateText.h"

#include <set>

using namespace tarnwick;

namespace
{
    const juce::String documentTag { "PARAMETERS" };  // the parameter state's type

    constexpr int currentStateVersion = 12;
    constexpr int versionWithoutAttribute = 5;
    const juce::Identifier versionAttribute { "korvaneStateVersion" };
    const juce::Identifier samplePathAttribute { "sampleFilePath" };
    const juce::Identifier sequencerTag { "SEQUENCER" };
    const juce::Identifier stepTag { "STEP" };
    const juce::Identifier indexAttribute { "index" };
    const juce::Identifier activeAttribute { "active" };
    const juce::Identifier noteAttribute { "note" };
    const juce::Identifier notesAttribute { "notes" };
    const juce::Identifier idAttribute { "id" };
    const juce::Identifier valueAttribute { "value" };

    // Saved documents are three levels deep; the XML reader recurses once per level.
    constexpr int maximumXmlDepth = 64;

    struct UnwrappedState
    {
        std::unique_ptr<juce::XmlElement> xml;   // null when refused
        bool repeatsAnAttribute = false;
    };

    UnwrappedState unwrapState (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= 8)
            return {};

        const auto declaredLength = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        const auto textLength = juce::jmin ((size_t) sizeInBytes - 8, declaredLength);

        const auto* text = static_cast<const char*> (data) + 8;

        // The framework's XML reader steps through UTF-8 without bounds checks, so a
        // malformed sequence at the end of the text would take it past the buffer, and it
        // decodes overlong forms into characters that are saved back differently.
        const std::string_view xmlText (text, textLength);

        if (! isStrictUtf8 (xmlText))
            return {};

        const auto shape = scanStateXml (xmlText, maximumXmlDepth);

        if (! shape.accepted)
            return {};

        return { juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes), shape.repeatsAnAttribute };
    }

    // A damaged or hand-edited document can repeat an attribute. Readers take the first
    // one, but writing the document again would keep the last, so a state saved after
    // such a restore would not play what was restored; only the first is kept. The element
    // reaches its attributes by walking a list, so the work grows with the square of their
    // number; the check before the reader limits that number, and this runs only when the
    // check saw a repeat.
    void dropRepeatedAttributes (juce::XmlElement& element)
    {
        std::set<juce::String> seen;
        juce::StringArray names, values;
        const auto count = element.getNumAttributes();

        for (int i = 0; i < count; ++i)
        {
            if (auto name = element.getAttributeName (i); seen.insert (name).second)
            {
                names.add (name);
                values.add (element.getAttributeValue (i));
            }
        }

        if (names.size() < count)
        {
            element.removeAllAttributes();

            for (int i = 0; i < names.size(); ++i)
                element.setAttribute (names[i], values[i]);
        }

        for (auto* child : element.getChildIterator())
            dropRepeatedAttributes (*child);
    }

    // Reverb times were once saved as fractions 0..1.
    float reverbTimeFromFraction (double fraction)
    {
        const auto u = juce::jlimit (0.0f, 1.0f, (float) fraction);
        return 0.5f + 19.5f * u * u;
    }

    // The C library's string-to-integer reading: leading white space, an optional sign,
    // then digits up to the first other character; 0 when there are none. Saturates
    // instead of overflowing.
    int parseNoteNumber (juce::String::CharPointerType text, juce::String::CharPointerType end)
    {
        while (text != end && (*text == ' ' || (*text >= '\t' && *text <= '\r')))
            ++text;

        bool negative = false;

        if (text != end && (*text == '+' || *text == '-'))
            negative = (text.getAndAdvance() == '-');

        juce::int64 value = 0;

        for (; text != end && *text >= '0' && *text <= '9'; ++text)
            value = std::min<juce::int64> (value * 10 + (*text - '0'), 1'000'000'000);

        return (int) (negative ? -value : value);
    }
}

void KorvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty (versionAttribute, currentStateVersion, nullptr);

    {
        const juce::ScopedLock lock (sampleLock);
        state.setProperty (samplePathAttribute, sampleFilePath, nullptr);
    }

    juce::ValueTree sequencer (sequencerTag);

    for (int step = 0; step < numSteps; ++step)
    {
        juce::ValueTree stepTree (stepTag);
        stepTree.setProperty (indexAttribute, step, nullptr);
        stepTree.setProperty (activeAttribute, isStepActive (step), nullptr);
        stepTree.setProperty (noteAttribute, getStepRootNote (step), nullptr);

        juce::StringArray notes;
        const auto chord = getStepNotes (step);

        for (int note = chord.findNextSetBit (0); note >= 0; note = chord.findNextSetBit (note + 1))
            notes.add (juce::String (note));

        stepTree.setProperty (notesAttribute, notes.joinIntoString (","), nullptr);

        for (int slot = 0; slot < numLockSlots; ++slot)
        {
            const auto lock = getStepLock (step, slot);

            if (std::isfinite (lock))
                stepTree.setProperty (juce::Identifier (lockParameterIds[(size_t) slot]), (double) lock, nullptr);
        }

        sequencer.appendChild (stepTree, nullptr);
    }

    state.appendChild (sequencer, nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void KorvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto [xml, repeatsAnAttribute] = unwrapState (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
        return;

    if (repeatsAnAttribute)
        dropRepeatedAttributes (*xml);

    auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid())
        return;

    const auto savedSamplePath = tree.getProperty (samplePathAttribute).toString();
    const auto version = (int) tree.getProperty (versionAttribute, versionWithoutAttribute);

    if (version < 6)
    {
        for (auto child : tree)
            if (child.getProperty (idAttribute).toString() == "reverbSize")
                child.setProperty (valueAttribute, (double) reverbTimeFromFraction (child.getProperty (valueAttribute, 0.45)), nullptr);

        const juce::Identifier reverbSizeLock { "reverbSize" };

        for (auto step : tree.getChildWithName (sequencerTag))
            if (step.hasProperty (reverbSizeLock))
                step.setProperty (reverbSizeLock, (double) reverbTimeFromFraction (step.getProperty (reverbSizeLock)), nullptr);
    }

    // A value that is not a finite number would reach the engine as is; such an entry
    // counts as missing, so the parameter takes its default as for any missing entry.
    for (auto child : tree)
        if (child.hasProperty (valueAttribute) && ! std::isfinite ((double) child.getProperty (valueAttribute)))
            child.removeProperty (valueAttribute, nullptr);

    {
        // The pattern, its length and the cleared history go in as one: an undo or redo in
        // the window happens wholly before this or finds nothing to undo.
        const std::scoped_lock change (patternChangeLock);

        if (auto sequencer = tree.getChildWithName (sequencerTag); sequencer.isValid())
        {
            readSequencerState (sequencer);
            tree.removeChild (sequencer, nullptr);
        }

        parameters.replaceState (tree);

        // After the pattern is in place: an edit begun in the window before this point belongs
        // to the old pattern and is dropped when it ends (see PatternHistory::getGeneration).
        patternHistory.clear();
    }

    publishSample ({});

    {
        const juce::ScopedLock lock (sampleLock);
        sampleFilePath.clear();
    }

    if (savedSamplePath.isNotEmpty())
        loadSample (juce::File::createFileWithoutCheckingPath (savedSamplePath));

    announceValuesToLv2Host();
}

void KorvaneAudioProcessor::readSequencerState (const juce::ValueTree& sequencer)
{
    clearSequence();

    for (int position = 0; position < sequencer.getNumChildren(); ++position)
    {
        const auto child = sequencer.getChild (position);
        const auto index = child.hasProperty (indexAttribute) ? (int) child.getProperty (indexAttribute) : position;

        if ((unsigned) index >= (unsigned) numSteps)
            continue;

        const auto active = (bool) child.getProperty (activeAttribute, false);

        if (child.hasProperty (notesAttribute))
        {
            // Gathered first and stored as one chord: of more than eight notes, the first
            // eight in the text stay.
            ChordBits chord {};
            int count = 0;
            const auto text = child.getProperty (notesAttribute).toString();
            auto piece = text.getCharPointer();
            const auto end = piece.findTerminatingNull();

            while (text.isNotEmpty())  // an empty text has no pieces
            {
                auto pieceEnd = piece;

                while (pieceEnd != end && *pieceEnd != ',')
                    ++pieceEnd;

                const auto note = parseNoteNumber (piece, pieceEnd);

                if (note >= 0 && note <= 127)
                {
                    auto& word = chord[(size_t) (note >> 6)];

                    if ((word & noteBit (note)) == 0 && count < maxStepNotes)
                    {
                        word |= noteBit (note);
                        ++count;
                    }
                }

                if (pieceEnd == end)
                    break;

                piece = pieceEnd + 1;
            }

            setStepChord (index, chord);
        }
        else
        {
            setStepSingleNote (index, (int) child.getProperty (noteAttribute, defaultStepNote));
        }

        setStepActive (index, active);

        for (int slot = 0; slot < numLockSlots; ++slot)
        {
            const juce::Identifier lockId { lockParameterIds[(size_t) slot] };

            if (child.hasProperty (lockId))
                setStepLock (index, slot, (float) (double) child.getProperty (lockId));
        }
    }
}

StateCheck tarnwick::checkSavedState (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return { StateProblem::empty, {} };

    if (juce::ByteOrder::littleEndianInt (data) != 0x21324356)  // the framework's binary XML magic
        return { StateProblem::notAState, {} };

    const auto declaredLength = (juce::int64) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (declaredLength > (juce::int64) sizeInBytes - 8)
        return { StateProblem::truncated, {} };

    if (declaredLength > (juce::int64) maxStateTextBytes)
        return { StateProblem::tooLarge, {} };

    const auto xml = std::move (unwrapState (data, sizeInBytes).xml);

    if (xml == nullptr)
        return { StateProblem::unreadableText, {} };

    if (! xml->hasTagName (documentTag) || ! juce::ValueTree::fromXml (*xml).isValid())
        return { StateProblem::foreign, {} };

    return { StateProblem::none, xml->getStringAttribute (samplePathAttribute) };
}

juce::String tarnwick::describeStateProblem (StateProblem problem)
{
    switch (problem)
    {
        case StateProblem::none:            return "is a readable state";
        case StateProblem::empty:           return "is empty or too short to be a saved state";
        case StateProblem::notAState:       return "is not a saved state (wrong header)";
        case StateProblem::truncated:       return "is truncated (shorter than its header says)";
        case StateProblem::tooLarge:        return "is larger than any saved state (at most "
                                                   + juce::String ((int) (maxStateTextBytes / (1024 * 1024))) + " MB of text)";
        case StateProblem::unreadableText:  return "is damaged (its document cannot be read safely)";
        case StateProblem::foreign:         return "is not a Tarnwick state (it holds another program's document)";
    }

    return "cannot be read";
}

#include "processor/PluginProcessor.h"
#include "state/StateCheck.h"
#include "state/StateText.h"


using namespace tarnwick;

namespace
{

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
    const juce::Identifier seedAttribute { "seed" };
    const juce::Identifier conditionAttribute { "condition" };
    const juce::Identifier ratchetsAttribute { "ratchets" };
    const juce::Identifier microTimingAttribute { "microTiming" };
    const juce::Identifier velocityAttribute { "velocity" };

    // A whole number from a saved text, held to [low, high]; anything unreadable is `fallback`.
    int readWhole (const juce::var& value, int low, int high, int fallback)
    {
        const auto text = value.toString().trim();
        const auto digits = text.startsWithChar ('-') || text.startsWithChar ('+') ? text.substring (1) : text;

        if (digits.isEmpty() || digits.length() > 12 || ! digits.containsOnly ("0123456789"))
            return fallback;

        const auto magnitude = digits.getLargeIntValue();    // at most 12 digits: no overflow
        return (int) juce::jlimit ((juce::int64) low, (juce::int64) high, text.startsWithChar ('-') ? -magnitude : magnitude);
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

    juce::ValueTree patternTree (sequencerTag);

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

        // A step's own way of playing, only where it differs from how every step played before.
        const auto fields = getStepTrig (step);
        const TrigFields plain;

        if (fields.condition != plain.condition)
            stepTree.setProperty (conditionAttribute, conditionToText (fields.condition), nullptr);

        if (fields.ratchets != plain.ratchets)
            stepTree.setProperty (ratchetsAttribute, fields.ratchets, nullptr);

        if (fields.microTiming != plain.microTiming)
            stepTree.setProperty (microTimingAttribute, fields.microTiming, nullptr);

        if (fields.velocity != plain.velocity)
            stepTree.setProperty (velocityAttribute, fields.velocity, nullptr);

        patternTree.appendChild (stepTree, nullptr);
    }

    if (const auto seed = sequencer.getSeed(); seed != 0)
        patternTree.setProperty (seedAttribute, juce::String::toHexString ((juce::int64) seed), nullptr);

    state.appendChild (patternTree, nullptr);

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

        if (auto patternTree = tree.getChildWithName (sequencerTag); patternTree.isValid())
        {
            readSequencerState (patternTree);
            tree.removeChild (patternTree, nullptr);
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

void KorvaneAudioProcessor::readSequencerState (const juce::ValueTree& patternTree)
{
    clearSequence();
    sequencer.setSeed ((std::uint64_t) patternTree.getProperty (seedAttribute).toString().getHexValue64());

    for (int position = 0; position < patternTree.getNumChildren(); ++position)
    {
        const auto child = patternTree.getChild (position);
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

        // The step's own way of playing goes in before the flag that lets it play.
        TrigFields fields;
        fields.condition = conditionFromText (child.getProperty (conditionAttribute).toString());
        fields.ratchets = readWhole (child.getProperty (ratchetsAttribute), 1, maxRatchets, 1);
        fields.microTiming = readWhole (child.getProperty (microTimingAttribute), -maxMicroTiming, maxMicroTiming, 0);
        fields.velocity = readWhole (child.getProperty (velocityAttribute), 1, 127, defaultStepVelocity);
        setStepTrig (index, fields);
        setStepActive (index, active);

        for (int slot = 0; slot < numLockSlots; ++slot)
        {
            const juce::Identifier lockId { lockParameterIds[(size_t) slot] };

            if (child.hasProperty (lockId))
                setStepLock (index, slot, (float) (double) child.getProperty (lockId));
        }
    }
}


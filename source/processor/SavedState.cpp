#include "processor/PluginProcessor.h"
#include "state/MidiMapDocument.h"
#include "state/StateCheck.h"
#include "state/StateText.h"


using namespace tarnwick;

namespace
{

    // Every change since version 12 only added elements and attributes that earlier readers
    // pass over, so the document stays version 12; the few builds that wrote 13 wrote the same.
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
    const juce::Identifier spanAttribute { "span" };
    const juce::Identifier strumAttribute { "strum" };
    const juce::Identifier strumOrderAttribute { "strumOrder" };
    const juce::Identifier ratchetModeAttribute { "ratchetMode" };
    const juce::Identifier scaleLockAttribute { "scaleLock" };
    const juce::Identifier patternTag { "PATTERN" };
    const juce::Identifier numberAttribute { "number" };
    const juce::Identifier lengthAttribute { "length" };
    const juce::Identifier nameAttribute { "name" };
    const juce::Identifier chainTag { "CHAIN" };
    const juce::Identifier entryTag { "ENTRY" };
    const juce::Identifier modeAttribute { "mode" };
    const juce::Identifier loopAttribute { "loop" };
    const juce::Identifier patternAttribute { "pattern" };
    const juce::Identifier repeatsAttribute { "repeats" };

    // One of `count` choices from a saved text; one this build does not know is the first.
    int readChoice (const juce::var& value, int count)
    {
        const auto choice = readWhole (value, -1, count, 0);
        return choice >= 0 && choice < count ? choice : 0;
    }

    // A number from a saved text, held to [low, high]; anything unreadable is `fallback`.
    float readNumber (const juce::var& value, float low, float high, float fallback)
    {
        const auto text = value.toString().trim();

        if (text.isEmpty() || text.length() > 24 || ! text.containsOnly ("0123456789.-+eE"))
            return fallback;

        const auto number = text.getDoubleValue();
        return std::isfinite (number) ? (float) juce::jlimit ((double) low, (double) high, number) : fallback;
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
    // One whole state: a restore, a preset load or an undo writes the parameters and the
    // patterns under these locks, so a save never takes half of one and half of another.
    const std::scoped_lock whole (wholeStateLock);
    const std::scoped_lock change (patternChangeLock);
    writeState (destData);
}

void KorvaneAudioProcessor::writeState (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty (versionAttribute, currentStateVersion, nullptr);

    {
        const juce::ScopedLock lock (sampleLock);
        state.setProperty (samplePathAttribute, sampleFilePath, nullptr);
    }

    writeSequencerState (state);
    writeMidiMappings (state);
    writeTuning (state);
    writePresetIdentity (state);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void KorvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreSavedState (data, sizeInBytes);
}

bool KorvaneAudioProcessor::restoreSavedState (const void* data, int sizeInBytes)
{
    const std::scoped_lock whole (wholeStateLock);
    return restoreState (data, sizeInBytes, true);
}

bool KorvaneAudioProcessor::restoreState (const void* data, int sizeInBytes, bool clearsHistory)
{
    const auto [xml, repeatsAnAttribute] = unwrapState (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType().toString()))
        return false;

    if (repeatsAnAttribute)
        dropRepeatedAttributes (*xml);

    auto tree = juce::ValueTree::fromXml (*xml);

    if (! tree.isValid())
        return false;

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

        // Of several sequencer elements, the first is read, as every build has read it; none
        // stays in the parameter tree, where a later save would write it again.
        scaleLock.store (false);

        if (auto patternTree = tree.getChildWithName (sequencerTag); patternTree.isValid())
            readSequencerState (patternTree);

        for (int i = tree.getNumChildren(); --i >= 0;)
            if (tree.getChild (i).hasType (sequencerTag))
                tree.removeChild (i, nullptr);

        readPatternBank (tree);
        readMidiMappings (tree);
        readTuning (tree);

        // The parameter state keeps the value a parameter has when the document does not name
        // it. A document from before a parameter existed plays as it did then: its pattern 1,
        // the classic oscillators, the voices normalised, bend and pedals ignored.
        for (const auto& [id, value] : { std::pair { SequencerParameterIds::pattern, 1.0 }, { oscQualityParameterId, 0.0 },
                                         { voiceMixParameterId, 0.0 }, { midiExpressionParameterId, 0.0 }, { bendRangeParameterId, 2.0 } })
        {
            if (! tree.getChildWithProperty (idAttribute, id).isValid())
            {
                juce::ValueTree entry ("PARAM");
                entry.setProperty (idAttribute, id, nullptr);
                entry.setProperty (valueAttribute, value, nullptr);
                tree.appendChild (entry, nullptr);
            }
        }

        // "sequencerLength" in the document is the first pattern's length. The edited pattern
        // stays what it was until the restored one takes over below, so that nothing done
        // meanwhile on another thread lands in a pattern the window does not show.
        {
            const LengthFollower::Mirror mirror (lengthFollower);
            parameters.replaceState (tree);
        }

        sequencer.setPatternLength (0, juce::roundToInt (plainValue (lengthValue)));
        sequencer.setEditedPattern (getCurrentPattern(), true);

        // After the pattern is in place: an edit begun in the window before this point belongs
        // to the old pattern and is dropped when it ends (see PatternHistory::getGeneration).
        if (clearsHistory)
            patternHistory.clear();

        readPresetIdentity (tree);
    }

    publishSample ({});

    {
        const juce::ScopedLock lock (sampleLock);
        sampleFilePath.clear();
    }

    if (savedSamplePath.isNotEmpty())
        loadSample (juce::File::createFileWithoutCheckingPath (savedSamplePath));

    showEditedLength();
    announceValuesToLv2Host();
    return true;
}


namespace
{
    bool isBlankPattern (const PatternSnapshot& pattern)
    {
        PatternSnapshot blank;

        for (auto& step : blank.steps)
            step.locks.fill (std::numeric_limits<float>::quiet_NaN());

        blank.pattern = pattern.pattern;
        blank.key = pattern.key;        // the key and scale belong to the state, not to a pattern
        blank.scale = pattern.scale;
        blank.scaleLock = pattern.scaleLock;
        blank.seed = pattern.seed;
        blank.chain = pattern.chain;
        blank.chainMode = pattern.chainMode;
        blank.chainLoops = pattern.chainLoops;
        return pattern == blank;
    }

    // The step elements of one pattern, as the first pattern has always been written.
    void writeSteps (juce::ValueTree& into, const PatternSnapshot& pattern)
    {
        for (int index = 0; index < numSteps; ++index)
        {
            const auto& step = pattern.steps[(size_t) index];
            juce::ValueTree stepTree (stepTag);
            stepTree.setProperty (indexAttribute, index, nullptr);
            stepTree.setProperty (activeAttribute, step.active, nullptr);

            juce::StringArray notes;
            int lowest = -1;

            for (int note = 0; note < 128; ++note)
            {
                if ((step.notes[(size_t) (note >> 6)] & noteBit (note)) != 0)
                {
                    notes.add (juce::String (note));
                    lowest = lowest < 0 ? note : lowest;
                }
            }

            stepTree.setProperty (noteAttribute, lowest < 0 ? defaultStepNote : lowest, nullptr);
            stepTree.setProperty (notesAttribute, notes.joinIntoString (","), nullptr);

            for (int slot = 0; slot < numLockSlots; ++slot)
            {
                const auto lock = step.locks[(size_t) slot];

                if (std::isfinite (lock))
                    stepTree.setProperty (juce::Identifier (lockParameterIds[(size_t) slot]), (double) lock, nullptr);
            }

            // A step's own way of playing, only where it differs from how every step played before.
            const auto fields = unpackTrig (step.trig);
            const TrigFields plain;

            if (fields.condition != plain.condition)
                stepTree.setProperty (conditionAttribute, conditionToText (fields.condition), nullptr);

            if (fields.ratchets != plain.ratchets)
                stepTree.setProperty (ratchetsAttribute, fields.ratchets, nullptr);

            if (fields.microTiming != plain.microTiming)
                stepTree.setProperty (microTimingAttribute, fields.microTiming, nullptr);

            if (fields.velocity != plain.velocity)
                stepTree.setProperty (velocityAttribute, fields.velocity, nullptr);

            if (fields.span != plain.span)
                stepTree.setProperty (spanAttribute, fields.span, nullptr);

            if (fields.strum != plain.strum)
                stepTree.setProperty (strumAttribute, (double) fields.strum, nullptr);

            if (fields.strumOrder != plain.strumOrder)
                stepTree.setProperty (strumOrderAttribute, (int) fields.strumOrder, nullptr);

            if (fields.ratchetMode != plain.ratchetMode)
                stepTree.setProperty (ratchetModeAttribute, (int) fields.ratchetMode, nullptr);

            into.appendChild (stepTree, nullptr);
        }
    }

    // The steps of one pattern element; steps it does not name stay off and empty.
    PatternSnapshot readSteps (const juce::ValueTree& patternTree)
    {
        PatternSnapshot pattern;

        for (auto& step : pattern.steps)
            step.locks.fill (std::numeric_limits<float>::quiet_NaN());

        for (int position = 0; position < patternTree.getNumChildren(); ++position)
        {
            const auto child = patternTree.getChild (position);
            const auto index = child.hasProperty (indexAttribute) ? (int) child.getProperty (indexAttribute) : position;

            if ((unsigned) index >= (unsigned) numSteps)
                continue;

            auto& step = pattern.steps[(size_t) index];

            if (child.hasProperty (notesAttribute))
            {
                // Of more than eight notes, the first eight in the text stay.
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

                step.notes = unpackChord (packChord (chord));
            }
            else
            {
                const auto note = juce::jlimit (0, 127, (int) child.getProperty (noteAttribute, defaultStepNote));
                step.notes = {};
                step.notes[(size_t) (note >> 6)] = noteBit (note);
            }

            TrigFields fields;
            fields.condition = conditionFromText (child.getProperty (conditionAttribute).toString());
            fields.ratchets = readWhole (child.getProperty (ratchetsAttribute), 1, maxRatchets, 1);
            fields.microTiming = readWhole (child.getProperty (microTimingAttribute), -maxMicroTiming, maxMicroTiming, 0);
            fields.velocity = readWhole (child.getProperty (velocityAttribute), 1, 127, defaultStepVelocity);
            fields.span = readWhole (child.getProperty (spanAttribute), 1, maxSpan, 1);
            fields.strum = readNumber (child.getProperty (strumAttribute), 0.0f, maxStrum, 0.0f);
            fields.strumOrder = (StrumOrder) readChoice (child.getProperty (strumOrderAttribute), (int) StrumOrder::numOrders);
            fields.ratchetMode = (RatchetMode) readChoice (child.getProperty (ratchetModeAttribute), (int) RatchetMode::numModes);
            step.trig = packTrig (fields);

            // A step switched on without a note plays the default one.
            step.active = (bool) child.getProperty (activeAttribute, false);

            if (step.active && step.notes == ChordBits {})
                step.notes[0] = noteBit (defaultStepNote);

            for (int slot = 0; slot < numLockSlots; ++slot)
            {
                const juce::Identifier lockId { lockParameterIds[(size_t) slot] };

                if (child.hasProperty (lockId))
                    step.locks[(size_t) slot] = (float) (double) child.getProperty (lockId);
            }
        }

        return pattern;
    }
}

// The first pattern is written where it always was, so every earlier build finds it; the
// others and the chain go in elements of their own, which earlier builds pass over.
void KorvaneAudioProcessor::writeSequencerState (juce::ValueTree& state)
{
    const auto first = capturePattern (0);

    // "sequencerLength" shows the edited pattern's length; the document keeps the first's.
    for (auto child : state)
        if (child.getProperty (idAttribute).toString() == SequencerParameterIds::length)
            child.setProperty (valueAttribute, first.length, nullptr);

    juce::ValueTree patternTree (sequencerTag);
    writeSteps (patternTree, first);

    if (const auto seed = sequencer.getSeed(); seed != 0)
        patternTree.setProperty (seedAttribute, juce::String::toHexString ((juce::int64) seed), nullptr);

    if (first.name.isNotEmpty())
        patternTree.setProperty (nameAttribute, first.name, nullptr);

    if (scaleLock.load())
        patternTree.setProperty (scaleLockAttribute, 1, nullptr);

    state.appendChild (patternTree, nullptr);

    for (int index = 1; index < numPatterns; ++index)
    {
        const auto pattern = capturePattern (index);

        if (isBlankPattern (pattern))
            continue;

        juce::ValueTree tree (patternTag);
        tree.setProperty (numberAttribute, index + 1, nullptr);
        tree.setProperty (lengthAttribute, pattern.length, nullptr);

        if (pattern.name.isNotEmpty())
            tree.setProperty (nameAttribute, pattern.name, nullptr);

        writeSteps (tree, pattern);
        state.appendChild (tree, nullptr);
    }

    const auto chain = getChain();

    if (! chain.empty() || sequencer.chainMode() || ! sequencer.chainLoops())
    {
        juce::ValueTree chainTree (chainTag);

        if (sequencer.chainMode())
            chainTree.setProperty (modeAttribute, 1, nullptr);

        if (! sequencer.chainLoops())
            chainTree.setProperty (loopAttribute, 0, nullptr);

        for (const auto& entry : chain)
        {
            juce::ValueTree entryTree (entryTag);
            entryTree.setProperty (patternAttribute, entry.pattern + 1, nullptr);
            entryTree.setProperty (repeatsAttribute, entry.repeats, nullptr);
            chainTree.appendChild (entryTree, nullptr);
        }

        state.appendChild (chainTree, nullptr);
    }
}

void KorvaneAudioProcessor::readSequencerState (const juce::ValueTree& patternTree)
{
    sequencer.setSeed ((std::uint64_t) patternTree.getProperty (seedAttribute).toString().getHexValue64());
    scaleLock.store (readWhole (patternTree.getProperty (scaleLockAttribute), 0, 1, 0) == 1);
    auto first = readSteps (patternTree);
    first.pattern = 0;
    first.seed = sequencer.getSeed();
    first.length = sequencer.patternLength (0);
    first.name = cleanPatternName (patternTree.getProperty (nameAttribute).toString());
    applyPatternChange (capturePattern (0), first);
}

// The further patterns and the chain; what is missing is blank, what is malformed is dropped
// or held to range. Removes what it read from the tree.
void KorvaneAudioProcessor::readPatternBank (juce::ValueTree& state)
{
    std::array<bool, numPatterns> seen {};
    seen[0] = true;

    for (int i = 0; i < state.getNumChildren(); ++i)
    {
        const auto child = state.getChild (i);

        if (! child.hasType (patternTag))
            continue;

        const auto index = readWhole (child.getProperty (numberAttribute), 0, numPatterns + 1, 0) - 1;

        if (index < 1 || index >= numPatterns || seen[(size_t) index])
            continue;

        seen[(size_t) index] = true;
        auto pattern = readSteps (child);
        pattern.pattern = index;
        pattern.seed = sequencer.getSeed();
        pattern.length = readWhole (child.getProperty (lengthAttribute), 1, numSteps, numSteps);
        pattern.name = cleanPatternName (child.getProperty (nameAttribute).toString());
        applyPatternChange (capturePattern (index), pattern);
    }

    for (int index = 1; index < numPatterns; ++index)
    {
        if (seen[(size_t) index])
            continue;

        PatternSnapshot blank;
        blank.pattern = index;
        blank.seed = sequencer.getSeed();

        for (auto& step : blank.steps)
            step.locks.fill (std::numeric_limits<float>::quiet_NaN());

        applyPatternChange (capturePattern (index), blank);
    }

    std::vector<ChainEntry> chain;
    const auto chainTree = state.getChildWithName (chainTag);

    for (const auto& entryTree : chainTree)
    {
        if (! entryTree.hasType (entryTag) || (int) chain.size() >= maxChainEntries)
            continue;

        const auto pattern = readWhole (entryTree.getProperty (patternAttribute), 0, numPatterns + 1, 0) - 1;

        if (pattern < 0 || pattern >= numPatterns)
            continue;

        chain.push_back ({ pattern, readWhole (entryTree.getProperty (repeatsAttribute), 1, maxChainRepeats, 1) });
    }

    setChain (chain);
    sequencer.setChainMode (readWhole (chainTree.getProperty (modeAttribute), 0, 1, 0) == 1);
    sequencer.setChainLoops (readWhole (chainTree.getProperty (loopAttribute), 0, 1, 1) == 1);

    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild (i).hasType (patternTag) || state.getChild (i).hasType (chainTag))
            state.removeChild (i, nullptr);
}

//==============================================================================
namespace
{
    const juce::Identifier presetNameAttribute { "presetName" };
    const juce::Identifier presetCategoryAttribute { "presetCategory" };
    const juce::Identifier presetEditedAttribute { "presetEdited" };
    const juce::Identifier presetUserAttribute { "presetUser" };

    // Whether a loaded preset leaves this parameter as it is: the transport, the transposition,
    // the expressive controller's zone and bend range, the oscillators' quality (unless the
    // preset asks for HQ), and with the pattern kept everything of the sequencer.
    bool keepsParameter (const juce::String& id, bool keepsPattern)
    {
        if (id == SequencerParameterIds::run || id == SequencerParameterIds::sync || id == SequencerParameterIds::fill
            || id == SequencerParameterIds::transpose || id == oscQualityParameterId
            || id == mpeModeParameterId || id == mpeBendRangeParameterId)
            return true;

        return keepsPattern && id.startsWith ("sequencer");
    }

    // Puts the current document's kept parts (see keepsParameter; with the pattern kept, also
    // its patterns and chain) in place of the document's own.
    void takeKeptParts (juce::XmlElement& document, const juce::XmlElement& current, bool keepsPattern)
    {
        // A preset that needs the band-limited oscillators says so, and gets them; any
        // other leaves the quality the instrument has.
        bool asksForHq = false;

        for (const auto* child : document.getChildIterator())
            if (child->getStringAttribute (idAttribute) == oscQualityParameterId)
                asksForHq = child->getDoubleAttribute (valueAttribute) >= 0.5;

        // A preset that carries a tuning brings it; any other keeps the one there is.
        const auto bringsTuning = document.getChildByName ("TUNING") != nullptr;

        const auto isKept = [keepsPattern, asksForHq, bringsTuning] (const juce::XmlElement& child)
        {
            if (asksForHq && child.getStringAttribute (idAttribute) == oscQualityParameterId)
                return false;

            const auto isPatternElement = child.hasTagName (sequencerTag.toString()) || child.hasTagName (patternTag.toString())
                                       || child.hasTagName (chainTag.toString());
            return (keepsPattern && isPatternElement) || child.hasTagName (midiMapTag) || (! bringsTuning && child.hasTagName ("TUNING"))
                || keepsParameter (child.getStringAttribute (idAttribute), keepsPattern);
        };

        for (auto* child = document.getFirstChildElement(); child != nullptr;)
        {
            auto* next = child->getNextElement();

            if (isKept (*child))
                document.removeChildElement (child, true);

            child = next;
        }

        for (auto* child : current.getChildIterator())
            if (isKept (*child))
                document.addChildElement (new juce::XmlElement (*child));
    }
}

void KorvaneAudioProcessor::writePresetIdentity (juce::ValueTree& state) const
{
    // A restore keeps the root's attributes it does not know; what is written is what is current.
    for (const auto& attribute : { presetNameAttribute, presetCategoryAttribute, presetEditedAttribute, presetUserAttribute })
        state.removeProperty (attribute, nullptr);

    const auto preset = getCurrentPreset();
    const auto edited = isPresetEdited();

    // The untouched Default is what every state without a name plays; it is written as states
    // were before presets.
    if (preset.isFactory && preset.category.isEmpty() && preset.name == "Default" && ! edited && playsTheDefaultPreset())
        return;

    if (preset.name.isNotEmpty())
    {
        state.setProperty (presetNameAttribute, preset.name, nullptr);

        if (preset.category.isNotEmpty())
            state.setProperty (presetCategoryAttribute, preset.category, nullptr);

        if (edited)
            state.setProperty (presetEditedAttribute, 1, nullptr);

        if (! preset.isFactory)
            state.setProperty (presetUserAttribute, 1, nullptr);
    }
}

void KorvaneAudioProcessor::readPresetIdentity (const juce::ValueTree& state)
{
    PresetIdentity preset;
    preset.name = state.getProperty (presetNameAttribute).toString().substring (0, maxPresetNameLength);
    preset.category = state.getProperty (presetCategoryAttribute).toString().substring (0, maxPresetNameLength);
    preset.isFactory = false;
    int program = 0;

    // A state that names no preset is the Default when it plays exactly that, else it came from none.
    if (! state.hasProperty (presetNameAttribute) && state.getProperty (samplePathAttribute).toString().isEmpty()
        && playsTheDefaultPreset())
        preset.name = "Default";

    // A user preset may be named like a factory one (a file copied in, a preset added to the
    // bank later); the state says which it is.
    for (const auto& entry : getFactoryPresets())
    {
        if (entry.name == preset.name && entry.category == preset.category && ! (bool) state.getProperty (presetUserAttribute, false))
        {
            preset.isFactory = true;
            program = entry.program;
        }
    }

    {
        const std::scoped_lock lock (presetLock);
        currentPreset = preset;
        presetEditedWhenRestored = (bool) state.getProperty (presetEditedAttribute, false);
    }

    currentProgram.store (program);
    takePresetBaseline();
}

std::unique_ptr<juce::XmlElement> KorvaneAudioProcessor::presetDocument (const juce::XmlElement& preset, const juce::XmlElement& current,
                                                                           bool keepsPattern, const PresetEntry& entry) const
{
    auto document = std::make_unique<juce::XmlElement> (preset);

    // A document from before the reverb's time was saved in seconds, whose steps make way
    // for the current pattern: its sound is brought up to date here, as the restore would.
    if (keepsPattern && document->getIntAttribute (versionAttribute, versionWithoutAttribute) < 6)
    {
        for (auto* child : document->getChildIterator())
            if (child->getStringAttribute (idAttribute) == "reverbSize")
                child->setAttribute (valueAttribute, (double) reverbTimeFromFraction (child->getDoubleAttribute (valueAttribute, 0.45)));

        document->setAttribute (versionAttribute, currentStateVersion);
    }

    takeKeptParts (*document, current, keepsPattern);

    // A parameter or pattern the document leaves out would keep whatever it was before; a
    // preset sounds the same whatever was loaded before it.
    if (document->getChildByName (sequencerTag.toString()) == nullptr)
        document->createNewChildElement (sequencerTag.toString());

    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            if (document->getChildByAttribute (idAttribute.toString(), ranged->paramID) == nullptr)
            {
                auto* entryElement = document->createNewChildElement ("PARAM");
                entryElement->setAttribute (idAttribute, ranged->paramID);
                entryElement->setAttribute (valueAttribute, (double) ranged->convertFrom0to1 (ranged->getDefaultValue()));
            }
        }
    }

    document->removeAttribute (presetEditedAttribute);
    document->removeAttribute (presetUserAttribute);
    document->setAttribute (presetNameAttribute, entry.name);

    if (! entry.isFactory)
        document->setAttribute (presetUserAttribute, 1);

    if (entry.category.isNotEmpty())
        document->setAttribute (presetCategoryAttribute, entry.category);
    else
        document->removeAttribute (presetCategoryAttribute);

    return document;
}

bool KorvaneAudioProcessor::restoreKeepingTransport (const juce::MemoryBlock& state)
{
    auto document = unwrapState (state.getData(), (int) state.getSize()).xml;
    juce::MemoryBlock now;
    {
        const std::scoped_lock change (patternChangeLock);
        writeState (now);
    }
    const auto current = unwrapState (now.getData(), (int) now.getSize()).xml;

    if (document == nullptr || current == nullptr)
        return false;

    takeKeptParts (*document, *current, false);

    juce::MemoryBlock merged;
    copyXmlToBinary (*document, merged);
    return restoreState (merged.getData(), (int) merged.getSize(), false);
}

//==============================================================================
std::vector<MidiMapping> KorvaneAudioProcessor::getMidiMappings() const
{
    const std::scoped_lock sl (midiMappingsLock);
    return midiMappings;
}

void KorvaneAudioProcessor::setMidiMappings (const std::vector<MidiMapping>& mappings)
{
    auto usable = usableMidiMappings (mappings, [this] (const juce::String& id) { return isMappableParameter (id); });
    publishMidiMap (usable);
    const std::scoped_lock sl (midiMappingsLock);
    midiMappings = std::move (usable);
    midiMappingsVersion.fetch_add (1);
}

bool KorvaneAudioProcessor::isMappableParameter (const juce::String& parameterId) const
{
    return parameterId.isNotEmpty() && parameters.getParameter (parameterId) != nullptr;
}

// One MAP a mapping, in a MIDIMAP element that earlier builds pass over; none without mappings.
void KorvaneAudioProcessor::writeMidiMappings (juce::ValueTree& state) const
{
    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild (i).hasType (midiMapTag))
            state.removeChild (i, nullptr);

    if (const auto mappings = getMidiMappings(); ! mappings.empty())
        state.appendChild (midiMapTree (mappings), nullptr);
}

// The first MIDIMAP's mappings; a document without one has none. Entries with a controller,
// channel or mode out of range, an unknown parameter or a controller already mapped are
// dropped (see readMidiMapTree). Removes what it read.
void KorvaneAudioProcessor::readMidiMappings (juce::ValueTree& state)
{
    setMidiMappings (readMidiMapTree (state.getChildWithName (midiMapTag)));

    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild (i).hasType (midiMapTag))
            state.removeChild (i, nullptr);
}

juce::Result KorvaneAudioProcessor::saveMidiMappingsAsDefault() const
{
    return writeMidiMapFile (defaultMidiMapFile(), getMidiMappings());
}

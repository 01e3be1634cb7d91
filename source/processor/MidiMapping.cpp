#include "processor/PluginProcessor.h"

using namespace tarnwick;

KorvaneAudioProcessor::MidiMapTable* KorvaneAudioProcessor::acquireMidiMap() noexcept
{
    auto* table = publishedMidiMap.load();

    for (;;)
    {
        midiMapInUse.store (table);
        auto* published = publishedMidiMap.load();

        if (published == table)
            return table;

        table = published;
    }
}

void KorvaneAudioProcessor::publishMidiMap (const std::vector<MidiMapping>& mappings)
{
    auto table = std::make_unique<MidiMapTable>();
    table->slots = std::make_unique<MidiMapTable::Slot[]> (mappings.size());
    table->numSlots = (int) mappings.size();
    table->gestureEnds.assign (mappings.size(), 0);

    for (auto& channel : table->byChannel)
        channel.fill (-1);

    for (size_t i = 0; i < mappings.size(); ++i)
    {
        auto& slot = table->slots[i];
        slot.mapping = mappings[i];
        slot.parameter = parameters.getParameter (mappings[i].parameter);
        slot.value = parameters.getRawParameterValue (mappings[i].parameter);
        table->byChannel[(size_t) mappings[i].channel][(size_t) mappings[i].controller] = (std::int16_t) i;
    }

    const std::scoped_lock sl (midiMapTablesLock);
    tellHostOfMidiMoves (publishedMidiMap.load());
    publishedMidiMap.store (table.get());
    midiMapTables.push_back (std::move (table));
    retireMidiMaps();
}

// Tables the audio thread no longer announces go, once the host has heard what they set.
void KorvaneAudioProcessor::retireMidiMaps()
{
    const auto* published = publishedMidiMap.load();
    const auto* inUse = midiMapInUse.load();

    std::erase_if (midiMapTables, [&] (const std::unique_ptr<MidiMapTable>& table)
    {
        if (table.get() == published || table.get() == inUse)
            return false;

        tellHostOfMidiMoves (table.get());
        return true;
    });
}

// The values learned controllers set reach the parameters as a host gesture would make them:
// one gesture while the controller keeps moving, ended a quarter of a second after it stops.
void KorvaneAudioProcessor::tellHostOfMidiMoves (MidiMapTable* table)
{
    if (table == nullptr)
        return;

    const auto now = juce::Time::getMillisecondCounter();

    for (int i = 0; i < table->numSlots; ++i)
    {
        auto& slot = table->slots[i];
        auto& gestureEnd = table->gestureEnds[(size_t) i];

        if (slot.parameter == nullptr)
            continue;

        if (slot.dirty.exchange (false))
        {
            if (gestureEnd == 0)
                slot.parameter->beginChangeGesture();

            slot.parameter->setValueNotifyingHost (slot.pending.load());
            gestureEnd = juce::jmax (1u, now + 250);
        }
        else if (gestureEnd != 0 && (std::int32_t) (now - gestureEnd) >= 0)
        {
            slot.parameter->endChangeGesture();
            gestureEnd = 0;
        }
    }
}

void KorvaneAudioProcessor::MidiMapFollower::timerCallback()
{
    const std::scoped_lock sl (processor.midiMapTablesLock);
    processor.tellHostOfMidiMoves (processor.publishedMidiMap.load());
    processor.retireMidiMaps();
}

// A controller message, audio thread: the learn request hears it, and a mapping moves its
// parameter at once (the engine reads the parameter state's value), telling the message
// thread for the host.
void KorvaneAudioProcessor::handleMappedController (int channel, int number, int value) noexcept
{
    if (number < 0 || number >= numLearnableControllers || channel < 1 || channel > 16)
        return;

    // A 14-bit controller's fine byte, right after its coarse one, is no controller to learn.
    const auto heard = (channel << 8) | number;

    if (! (number >= 32 && number < 64 && learnHeard.load (std::memory_order_relaxed) == heard - 32))
        learnHeard.store (heard, std::memory_order_relaxed);

    // Only a block with a controller in it takes the mappings.
    if (! midiMapAcquired)
    {
        blockMidiMap = acquireMidiMap();
        midiMapAcquired = true;
    }

    auto* table = blockMidiMap;

    if (table == nullptr)
        return;

    // A 14-bit pair's fine byte: the mapping of its coarse controller takes both.
    auto index = table->byChannel[(size_t) channel][(size_t) number];
    index = index >= 0 ? index : table->byChannel[0][(size_t) number];
    auto isFine = false;

    if (index < 0 && number >= 32 && number < 64)
    {
        index = table->byChannel[(size_t) channel][(size_t) number - 32];
        index = index >= 0 ? index : table->byChannel[0][(size_t) number - 32];
        isFine = index >= 0;
    }

    if (index < 0)
        return;

    auto& slot = table->slots[index];

    if (slot.parameter == nullptr || slot.value == nullptr)
        return;

    const auto& range = slot.parameter->getNormalisableRange();
    const auto current = range.convertTo0to1 (range.snapToLegalValue (slot.value->load (std::memory_order_relaxed)));
    float target = 0.0f;

    if (slot.mapping.mode == MidiMapMode::relative)
    {
        const auto steps = relativeSteps (value);

        if (steps == 0 || isFine)
            return;

        // A step of a choice or a whole number is one of its values; of a knob, 1/128 of its travel.
        const auto discrete = range.interval > 0.0f ? range.interval / (range.end - range.start) : 0.0f;
        target = juce::jlimit (0.0f, 1.0f, current + (float) steps * (discrete >= 1.0f / 127.0f ? discrete : 1.0f / 128.0f));
    }
    else
    {
        if (isFine)
        {
            if (slot.coarse < 0)
                return;

            slot.fine = true;
            target = (float) (slot.coarse * 128 + value) / 16383.0f;
        }
        else
        {
            // Once a fine byte came, the coarse one waits for it.
            slot.coarse = value;

            if (slot.fine && number < 32)
                return;

            target = (float) value / 127.0f;
        }

        // Another's move (the window, the host, a preset) puts the pickup back on.
        if (slot.lastWritten >= 0.0f && std::abs (current - slot.lastWritten) > 1.0e-4f)
            slot.pickedUp = false;

        if (slot.mapping.pickup && ! slot.pickedUp)
        {
            const auto reached = pickupReached (slot.lastController, target, current);
            slot.lastController = target;

            if (! reached)
                return;

            slot.pickedUp = true;
        }

        slot.lastController = target;
    }

    const auto plain = range.snapToLegalValue (range.convertFrom0to1 (target));
    slot.value->store (plain, std::memory_order_relaxed);
    slot.lastWritten = range.convertTo0to1 (plain);
    parameterActivity.moved.store (true);
    modulationActivity.moved.store (true);
    expressionActivity.moved.store (true);
    slot.pending.store (slot.lastWritten);
    slot.dirty.store (true);
}

void KorvaneAudioProcessor::tellHostOfMidiMovesNow()
{
    midiMapFollower.timerCallback();
}

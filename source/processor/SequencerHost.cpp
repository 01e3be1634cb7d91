/*
 * Gathers the sequencer's parameters and, with sync on, the host's transport into plain structs
 * for one block, runs the sequencer on them, then gives the modulation its clock. The same pass
 * settles transposeLatchActive and transposeFromKey, which handleMidiEvent uses when a live key
 * arrives, so a key struck under the latch shifts the pattern once the settings are next built.
 */
#include "processor/PluginProcessor.h"

using namespace tarnwick;

// The sequencer's block: the parameters and what the host says of its transport, as plain data.
void KorvaneAudioProcessor::advanceSequencer (juce::MidiBuffer& midi, int numSamples)
{
    SequencerSettings settings;
    settings.run = plainValue (runValue) >= 0.5f;
    settings.sync = plainValue (syncValue) >= 0.5f;
    settings.bpm = (double) plainValue (bpmValue);
    settings.gate = (double) plainValue (gateValue);
    settings.pattern = getSelectedPattern();
    settings.swing = (double) plainValue (swingValue);
    settings.fill = plainValue (fillValue) >= 0.5f;
    settings.direction = (PlayDirection) juce::jlimit (0, 3, juce::roundToInt (plainValue (directionValue)));

    // The latch's transposition plays until the parameter has taken it over; a stopped
    // sequencer plays nothing to transpose.
    transposeLatchActive = false;

    if (settings.run)
    {
        const auto transpose = juce::roundToInt (plainValue (transposeValue));

        // Under the latch, handleMidiEvent stores a key's distance from note 60, so note 64 gives
        // 4, and queues it for the parameter too. The stored 4 wins until the parameter also reads
        // 4; then it is dropped, so that later parameter moves count again.
        if (transposeFromKey == transpose)
            transposeFromKey = ParameterFollower::noValue;

        settings.transpose = transposeFromKey != ParameterFollower::noValue ? transposeFromKey : transpose;
        transposeLatchActive = transposeLatch.load (std::memory_order_relaxed);
    }

    HostTransport host;

    if (settings.sync)
    {
        if (auto* hostPlayHead = getPlayHead())
        {
            if (const auto position = hostPlayHead->getPosition())
            {
                host.given = true;
                host.playing = position->getIsPlaying();

                if (const auto bpm = position->getBpm())
                    host.bpm = *bpm;

                if (const auto ppq = position->getPpqPosition())
                    host.ppq = *ppq;

                if (const auto frame = position->getTimeInSamples())
                    host.frame = *frame;

                if (const auto bar = position->getBarCount())
                    host.bar = *bar;

                // The bar's length in quarter notes: 6/8 gives 6 * 4.0 / 8 = 3. Checking both
                // numbers prevents a division by zero and a bar of no length.
                if (const auto metre = position->getTimeSignature(); metre && metre->numerator > 0 && metre->denominator > 0)
                    host.barQuarters = metre->numerator * 4.0 / metre->denominator;
            }
        }
    }

    sequencer.process (midi, numSamples, settings, host);

    // Synced LFOs follow the same tempo, and the host's song position while it plays.
    if (! voiceBank.getModulation().isActive())
        return;

    const auto hostTempo = host.given && host.bpm && std::isfinite (*host.bpm) && *host.bpm > 0.0;
    const auto tempo = juce::jlimit (slowestTempo, fastestTempo, hostTempo ? *host.bpm : settings.bpm);
    // Null unless the host is playing and reports a position; otherwise it points into the local
    // host, so it is valid only until this function returns.
    const auto songPosition = host.given && host.playing && host.ppq ? &*host.ppq : nullptr;
    voiceBank.getModulation().setClock (tempo, songPosition);
}

void KorvaneAudioProcessor::triggerStep (int step, int samplePosition, double stepLengthSamples, juce::MidiBuffer& midi)
{
    sequencer.triggerStep (step, samplePosition, stepLengthSamples, (double) plainValue (gateValue), midi);
}

bool KorvaneAudioProcessor::isTransposeLatchPlaying() const noexcept
{
    return transposeLatch.load() && plainValue (runValue) >= 0.5f;
}

#include "engine/PluginProcessor.h"

using namespace tarnwick;

namespace
{
    constexpr auto noHostStep = std::numeric_limits<std::int64_t>::min();
    constexpr juce::uint8 sequencerVelocity = 114;
}

void KorvaneAudioProcessor::releaseSequencerNotes (juce::MidiBuffer& midi, int samplePosition)
{
    for (auto& note : soundingNotes)
    {
        if (note >= 0)
            midi.addEvent (juce::MidiMessage::noteOff (1, note, (juce::uint8) 0), samplePosition);

        note = -1;
    }
}

void KorvaneAudioProcessor::stopSequencer (juce::MidiBuffer& midi)
{
    releaseSequencerNotes (midi, 0);
    gateSamplesRemaining = 0.0;
    playingStep.exchange (-1);
    clearActiveLocks();
}

void KorvaneAudioProcessor::triggerStep (int step, int samplePosition, double stepLengthSamples, juce::MidiBuffer& midi)
{
    if ((unsigned) step >= (unsigned) numSteps)
        return;

    releaseSequencerNotes (midi, samplePosition);
    applyStepLocks (step);
    playingStep.exchange (step);

    const auto& s = sequencerSteps[(size_t) step];

    // The flag first: the chord stored before it was switched on is the one read here.
    if (! s.active.load (std::memory_order_acquire))
        return;

    size_t started = 0;

    // Lowest note first, as the chord holds them.
    for (auto chord = s.chord.load (std::memory_order_acquire); (chord & 0x80) != 0 && started < soundingNotes.size(); chord >>= 8)
    {
        const auto note = (int) (chord & 0x7f);
        midi.addEvent (juce::MidiMessage::noteOn (1, note, sequencerVelocity), samplePosition);
        soundingNotes[started++] = note;
    }

    if (started == 0)
        return;

    gateSamplesRemaining = juce::jmax ((double) plainValue (gateValue) * stepLengthSamples, 1.0);
}

void KorvaneAudioProcessor::forgetHostTransport() noexcept
{
    hostSaidStopped = false;
    hostPpqKnown = false;
    hostPpq = 0.0;
    hostBpm = 120.0;
    hostBpmKnown = false;
    hostFrameKnown = false;
    hostNextFrame = 0;
}

void KorvaneAudioProcessor::advanceSequencer (juce::MidiBuffer& midi, int numSamples)
{
    if (hostTransportStale.exchange (false))
        forgetHostTransport();

    const auto synced = plainValue (syncValue) >= 0.5f;

    // Switched off and on again, sync waits for the host to speak anew.
    if (! synced)
        forgetHostTransport();

    bool hostStopped = false;
    bool hostPosition = false;
    double ppq = 0.0;
    auto bpm = (double) plainValue (bpmValue);

    if (synced)
    {
        // Some hosts give the position only when the transport changes, and the LV2 wrapper
        // forgets it after every block; a block without one goes on from the last one given.
        // Only a host that has never given one leaves the clock to run on its own.
        if (auto* hostPlayHead = getPlayHead())
        {
            if (const auto position = hostPlayHead->getPosition())
            {
                // A host may report anything; a tempo that is not a number would stall the clock.
                if (const auto hostTempo = position->getBpm(); hostTempo && std::isfinite (*hostTempo))
                {
                    hostBpm = *hostTempo;
                    hostBpmKnown = true;
                }

                hostSaidStopped = ! position->getIsPlaying();
                const auto frame = position->getTimeInSamples();

                if (const auto hostPpqPosition = position->getPpqPosition())
                {
                    hostPpq = *hostPpqPosition;
                    hostPpqKnown = std::isfinite (hostPpq);
                }
                else if (frame && hostBpmKnown && ! (hostPpqKnown && hostFrameKnown && *frame == hostNextFrame))
                {
                    // A host that counts its transport in frames and bars gives no beat (and the
                    // wrapper passes on no beat within the bar). At a steady tempo the frame
                    // places the beat exactly; the bar count alone would place it only to a bar.
                    // While the frames run on without a jump, the position carried from the
                    // last block is kept instead: it has followed every tempo the host gave.
                    hostPpq = (double) *frame / currentSampleRate * juce::jlimit (20.0, 400.0, hostBpm) / 60.0;
                    hostPpqKnown = std::isfinite (hostPpq);
                }

                hostFrameKnown = frame.hasValue();
                hostNextFrame = frame.orFallback (0);
            }
        }

        hostStopped = hostSaidStopped;

        if (hostBpmKnown)
            bpm = hostBpm;
    }

    bpm = juce::jlimit (20.0, 400.0, bpm);

    if (synced && ! hostStopped && hostPpqKnown)
    {
        ppq = hostPpq;
        hostPosition = true;

        // While the transport rolls, the next block starts where this one ends.
        hostPpq += (double) numSamples * bpm / (currentSampleRate * 60.0);
        hostNextFrame = (std::int64_t) ((std::uint64_t) hostNextFrame + (std::uint64_t) numSamples);  // wraps on an absurd frame instead of overflowing
    }

    if (plainValue (runValue) < 0.5f)
    {
        stopSequencer (midi);
        samplesUntilNextStep = 0.0;
        lastHostStepIndex = noHostStep;
        internalStep = -1;
        hostSyncActive = false;
        return;
    }

    if (hostStopped)
    {
        stopSequencer (midi);
        hostSyncActive = true;
        lastHostStepIndex = noHostStep;
        return;
    }

    const auto stepLength = currentSampleRate * 60.0 / bpm * 0.25;
    const auto length = getPatternLength();

    if (hostPosition)
    {
        if (! hostSyncActive)
        {
            stopSequencer (midi);
            lastHostStepIndex = noHostStep;
        }

        hostSyncActive = true;
        const auto quartersPerSample = bpm / (currentSampleRate * 60.0);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto sixteenthPosition = std::floor (((double) i * quartersPerSample + ppq) * 4.0 + 1e-9);
            const auto sixteenth = (std::int64_t) juce::jlimit (-9.0e18, 9.0e18, sixteenthPosition);

            if (sixteenth != lastHostStepIndex)
            {
                auto step = (int) (sixteenth % length);

                if (step < 0)
                    step += length;

                triggerStep (step, i, stepLength, midi);
                lastHostStepIndex = sixteenth;
            }

            if (soundingNotes[0] >= 0 && gateSamplesRemaining <= 0.0)
                releaseSequencerNotes (midi, i);

            gateSamplesRemaining -= 1.0;
        }

        return;
    }

    if (hostSyncActive)
    {
        stopSequencer (midi);
        internalStep = -1;
        samplesUntilNextStep = 0.0;
        hostSyncActive = false;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        if (soundingNotes[0] >= 0 && gateSamplesRemaining <= 0.0)
            releaseSequencerNotes (midi, i);

        if (samplesUntilNextStep <= 0.0)
        {
            const auto next = (internalStep < 0 || internalStep >= length - 1) ? 0 : internalStep + 1;
            internalStep = next;
            triggerStep (next, i, stepLength, midi);
            samplesUntilNextStep += stepLength;
        }

        samplesUntilNextStep -= 1.0;
        gateSamplesRemaining -= 1.0;
    }
}

#include "sequencer/Sequencer.h"

#include <cmath>

namespace tarnwick
{
Sequencer::Sequencer() noexcept
{
    soundingNotes.fill (-1);
    clearActiveLocks();
}

void Sequencer::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    reset();
}

void Sequencer::reset() noexcept
{
    framesUntilNextStep = 0.0;
    gateFramesRemaining = 0.0;
    internalStep = -1;
    soundingNotes.fill (-1);
    lastHostStep = noHostStep;
    hostSyncActive = false;
    forgetHostTransport();
    hostTransportStale.store (false);
    playing.exchange (-1);
    clearActiveLocks();
}

//==============================================================================
void Sequencer::setActiveLock (int slot, float value) noexcept
{
    if ((unsigned) slot >= (unsigned) numLockSlots)
        return;

    locks[(size_t) slot] = value;
    anyLock = anyLock || std::isfinite (value);
}

void Sequencer::clearActiveLocks() noexcept
{
    locks.fill (std::numeric_limits<float>::quiet_NaN());
    anyLock = false;
}

void Sequencer::releaseNotes (juce::MidiBuffer& midi, int frame) noexcept
{
    for (auto& note : soundingNotes)
    {
        if (note >= 0)
            midi.addEvent (juce::MidiMessage::noteOff (1, note, (juce::uint8) 0), frame);

        note = -1;
    }
}

void Sequencer::stop (juce::MidiBuffer& midi) noexcept
{
    releaseNotes (midi, 0);
    gateFramesRemaining = 0.0;
    playing.exchange (-1);
    clearActiveLocks();
}

void Sequencer::triggerStep (int step, int frame, double stepLengthFrames, double gate, juce::MidiBuffer& midi) noexcept
{
    if ((unsigned) step >= (unsigned) numSteps)
        return;

    releaseNotes (midi, frame);

    const auto& s = pattern[(size_t) step];
    anyLock = false;

    for (size_t slot = 0; slot < locks.size(); ++slot)
    {
        locks[slot] = s.locks[slot].load (std::memory_order_relaxed);
        anyLock = anyLock || std::isfinite (locks[slot]);
    }

    playing.exchange (step);

    // The flag first: the chord stored before it was switched on is the one read here.
    if (! s.active.load (std::memory_order_acquire))
        return;

    size_t started = 0;

    // Lowest note first, as the chord holds them.
    for (auto chord = s.chord.load (std::memory_order_acquire); (chord & 0x80) != 0 && started < soundingNotes.size(); chord >>= 8)
    {
        const auto note = (int) (chord & 0x7f);
        midi.addEvent (juce::MidiMessage::noteOn (1, note, velocity), frame);
        soundingNotes[started++] = note;
    }

    if (started == 0)
        return;

    gateFramesRemaining = juce::jmax (gate * stepLengthFrames, 1.0);
}

//==============================================================================
void Sequencer::forgetHostTransport() noexcept
{
    hostSaidStopped = false;
    hostPpqKnown = false;
    hostPpq = 0.0;
    hostBpm = 120.0;
    hostBpmKnown = false;
    hostFrameKnown = false;
    hostNextFrame = 0;
}

void Sequencer::readHostTransport (const SequencerSettings& settings, const HostTransport& host) noexcept
{
    hostStopped = false;
    hostPosition = false;
    blockPpq = 0.0;
    blockBpm = settings.bpm;

    if (! settings.sync)
        return;

    // Some hosts give the position only when the transport changes, and the LV2 wrapper
    // forgets it after every block; a block without one goes on from the last one given.
    // Only a host that has never given one leaves the clock to run on its own.
    if (host.given)
    {
        // A host may report anything; a tempo that is not a number would stall the clock.
        if (host.bpm && std::isfinite (*host.bpm))
        {
            hostBpm = *host.bpm;
            hostBpmKnown = true;
        }

        hostSaidStopped = ! host.playing;

        if (host.ppq)
        {
            hostPpq = *host.ppq;
            hostPpqKnown = std::isfinite (hostPpq);
        }
        else if (host.frame && hostBpmKnown && ! (hostPpqKnown && hostFrameKnown && *host.frame == hostNextFrame))
        {
            // A host that counts its transport in frames and bars gives no beat (and the
            // wrapper passes on no beat within the bar). At a steady tempo the frame
            // places the beat exactly; the bar count alone would place it only to a bar.
            // While the frames run on without a jump, the position carried from the
            // last block is kept instead: it has followed every tempo the host gave.
            hostPpq = (double) *host.frame / sampleRate * juce::jlimit (20.0, 400.0, hostBpm) / 60.0;
            hostPpqKnown = std::isfinite (hostPpq);
        }

        hostFrameKnown = host.frame.has_value();
        hostNextFrame = host.frame.value_or (0);
    }

    hostStopped = hostSaidStopped;

    if (hostBpmKnown)
        blockBpm = hostBpm;
}

void Sequencer::process (juce::MidiBuffer& midi, int numFrames, const SequencerSettings& settings, const HostTransport& host) noexcept
{
    if (hostTransportStale.exchange (false))
        forgetHostTransport();

    // Switched off and on again, sync waits for the host to speak anew.
    if (! settings.sync)
        forgetHostTransport();

    readHostTransport (settings, host);
    const auto bpm = juce::jlimit (20.0, 400.0, blockBpm);

    if (settings.sync && ! hostStopped && hostPpqKnown)
    {
        blockPpq = hostPpq;
        hostPosition = true;

        // While the transport rolls, the next block starts where this one ends.
        hostPpq += (double) numFrames * bpm / (sampleRate * 60.0);
        hostNextFrame = (std::int64_t) ((std::uint64_t) hostNextFrame + (std::uint64_t) numFrames);  // wraps on an absurd frame instead of overflowing
    }

    if (! settings.run)
    {
        stop (midi);
        framesUntilNextStep = 0.0;
        lastHostStep = noHostStep;
        internalStep = -1;
        hostSyncActive = false;
        return;
    }

    if (hostStopped)
    {
        stop (midi);
        hostSyncActive = true;
        lastHostStep = noHostStep;
        return;
    }

    const auto stepLength = sampleRate * 60.0 / bpm * 0.25;
    const auto length = juce::jlimit (1, numSteps, settings.length);

    if (hostPosition)
    {
        if (! hostSyncActive)
        {
            stop (midi);
            lastHostStep = noHostStep;
        }

        hostSyncActive = true;
        const auto quartersPerFrame = bpm / (sampleRate * 60.0);

        for (int i = 0; i < numFrames; ++i)
        {
            const auto sixteenthPosition = std::floor (((double) i * quartersPerFrame + blockPpq) * 4.0 + 1e-9);
            const auto sixteenth = (std::int64_t) juce::jlimit (-9.0e18, 9.0e18, sixteenthPosition);

            if (sixteenth != lastHostStep)
            {
                auto step = (int) (sixteenth % length);

                if (step < 0)
                    step += length;

                triggerStep (step, i, stepLength, settings.gate, midi);
                lastHostStep = sixteenth;
            }

            if (soundingNotes[0] >= 0 && gateFramesRemaining <= 0.0)
                releaseNotes (midi, i);

            gateFramesRemaining -= 1.0;
        }

        return;
    }

    if (hostSyncActive)
    {
        stop (midi);
        internalStep = -1;
        framesUntilNextStep = 0.0;
        hostSyncActive = false;
    }

    for (int i = 0; i < numFrames; ++i)
    {
        if (soundingNotes[0] >= 0 && gateFramesRemaining <= 0.0)
            releaseNotes (midi, i);

        if (framesUntilNextStep <= 0.0)
        {
            const auto next = (internalStep < 0 || internalStep >= length - 1) ? 0 : internalStep + 1;
            internalStep = next;
            triggerStep (next, i, stepLength, settings.gate, midi);
            framesUntilNextStep += stepLength;
        }

        framesUntilNextStep -= 1.0;
        gateFramesRemaining -= 1.0;
    }
}
}

#pragma once

#include "engine/MidiLearn.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarnwick
{
    // What the audio thread needs of the mappings, built on the message thread: for every
    // channel and controller the mapping that hears it, and per mapping the parameter's value
    // and range. The audio thread keeps its own working state here (pickup, the 14-bit pair)
    // and leaves the values it set for the message thread, which tells the host.
    struct MidiMapTable
    {
        struct Slot
        {
            MidiMapping mapping;
            juce::RangedAudioParameter* parameter = nullptr;
            std::atomic<float>* value = nullptr;

            // Audio thread.
            float lastController = -1.0f;   // 0..1, negative until heard
            float lastWritten = -1.0f;      // what this mapping last set, to tell another's move
            bool pickedUp = false;
            int coarse = -1;                // the 14-bit pair's first byte, once a fine byte came
            bool fine = false;

            // Audio thread to message thread.
            std::atomic<float> pending { 0.0f };
            std::atomic<bool> dirty { false };
        };

        std::unique_ptr<Slot[]> slots;
        int numSlots = 0;
        std::array<std::array<std::int16_t, numLearnableControllers>, 17> byChannel {};   // [0]: any channel

        // Message thread.
        std::vector<std::uint32_t> gestureEnds;   // per slot: when its host gesture ends (ms), 0: none open
    };
}

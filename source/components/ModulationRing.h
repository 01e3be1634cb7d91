#pragma once

#include "engine/Modulation.h"
#include "engine/ParameterLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <optional>

// The ring a modulated knob draws around itself: the span of values the matrix can push the
// knob's value to. The knob keeps the ring's size in its properties and the look and feel
// draws it around whatever value the knob shows.
namespace tarnwick::modulationRing
{
    using Slots = std::array<ModulationSlot, numModulationSlots>;

    // The furthest the slots aimed at `destination` can move it: the sum of their amounts'
    // sizes, in the destination's units (semitones for the pitches, the cutoff, the filter
    // envelope's amount and the LFO rates, decibels for the drive, the parameter's own 0..1
    // for the mix, the sub and the resonance). A slot without a source moves nothing.
    float reach (const Slots&, int destination) noexcept;

    // The knobs that show a ring, by lock slot, and the destinations that move each. Where
    // the reach is in semitones of a frequency, the ring spans the value times 2^(±reach / 12).
    struct Target
    {
        int lockSlot;
        std::array<int, 2> destinations;
        bool inSemitonesOfValue;
    };

    inline constexpr std::array<Target, 10> targets { {
        { Slot::osc1Tune,        { ModDestination::pitch, ModDestination::osc1Pitch }, false },
        { Slot::osc2Tune,        { ModDestination::pitch, ModDestination::osc2Pitch }, false },
        { Slot::oscMix,          { ModDestination::oscMix, ModDestination::none }, false },
        { Slot::cutoff,          { ModDestination::cutoff, ModDestination::none }, true },
        { Slot::resonance,       { ModDestination::resonance, ModDestination::none }, false },
        { Slot::filterEnvAmount, { ModDestination::filterEnvAmount, ModDestination::none }, false },
        { Slot::sub,             { ModDestination::sub, ModDestination::none }, false },
        { Slot::drive,           { ModDestination::drive, ModDestination::none }, false },
        { Slot::lfo1Rate,        { ModDestination::lfo1Rate, ModDestination::none }, true },
        { Slot::lfo2Rate,        { ModDestination::lfo2Rate, ModDestination::none }, true },
    } };

    float reach (const Slots&, const Target&) noexcept;

    // Gives the knob a ring of `reach` (0 takes it away). Repaints the knob only when the
    // ring changed, and says whether it did.
    bool set (juce::Slider&, float reach, bool inSemitonesOfValue);

    // The ring's ends around the knob's current value, clamped to the knob's range, as
    // proportions of its travel; nothing when the knob has no ring.
    std::optional<juce::Range<double>> span (juce::Slider&);
}

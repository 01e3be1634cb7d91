/*
 * Works out how far the modulation matrix can push a knob and keeps that as a ring in the slider's
 * own properties. The reach functions turn the slots' amounts into a distance, set stores the
 * distance with its kind of unit and asks for a repaint, and span reads both back to give the
 * ring's ends. As only the size is stored, the ring follows the knob's value without another call
 * to set.
 */
#include "components/ModulationRing.h"

#include <cmath>

namespace tarnwick::modulationRing
{
    namespace
    {
        const juce::Identifier reachProperty { "modulationReach" };
        const juce::Identifier semitonesProperty { "modulationReachInSemitones" };

        // What an amount of 1 moves each destination by, in the units `reach` gives.
        float unitOf (int destination) noexcept
        {
            switch (destination)
            {
                case ModDestination::pitch:
                case ModDestination::osc1Pitch:
                case ModDestination::osc2Pitch:         return 12.0f;
                case ModDestination::cutoff:
                case ModDestination::filterEnvAmount:   return 72.0f;
                case ModDestination::drive:             return 24.0f;
                case ModDestination::lfo1Rate:
                case ModDestination::lfo2Rate:          return 48.0f;
                case ModDestination::none:              return 0.0f;
                default:                                return 1.0f;
            }
        }
    }

    float reach (const Slots& slots, int destination) noexcept
    {
        if (destination == ModDestination::none)
            return 0.0f;

        // Sizes are added without their signs, so opposite amounts don't cancel: 0.5 and -0.25 on
        // the cutoff give 0.75 * 72 = 54 semitones.
        auto total = 0.0f;

        for (const auto& slot : slots)
            if (slot.source != ModSource::none && slot.destination == destination && std::isfinite (slot.amount))
                total += std::abs (slot.amount);

        return total * unitOf (destination);
    }

    float reach (const Slots& slots, const Target& target) noexcept
    {
        auto total = 0.0f;

        for (auto destination : target.destinations)
            total += reach (slots, destination);

        return total;
    }

    bool set (juce::Slider& slider, float newReach, bool inSemitonesOfValue)
    {
        auto& properties = slider.getProperties();
        // A negative or NaN reach fails this test and is stored as 0, which span takes as no ring.
        const auto value = newReach > 0.0f ? (double) newReach : 0.0;

        if ((double) properties.getWithDefault (reachProperty, 0.0) == value
            && (bool) properties.getWithDefault (semitonesProperty, false) == inSemitonesOfValue)
            return false;

        properties.set (reachProperty, value);
        properties.set (semitonesProperty, inSemitonesOfValue);
        slider.repaint();
        return true;
    }

    std::optional<juce::Range<double>> span (juce::Slider& slider)
    {
        const auto& properties = slider.getProperties();
        const auto size = (double) properties.getWithDefault (reachProperty, 0.0);

        if (! (size > 0.0))
            return std::nullopt;

        const auto value = slider.getValue();
        auto low = value - size, high = value + size;

        if ((bool) properties.getWithDefault (semitonesProperty, false))
        {
            // Semitones scale the value instead of shifting it: 12 around a value of 1000 give a
            // factor of 2, so 500 to 2000.
            const auto factor = std::pow (2.0, size / 12.0);
            low = value / factor;
            high = value * factor;
        }

        const auto proportion = [&slider] (double v)
        {
            // Clamping comes first, as an end past the slider's range has no place on its travel.
            return slider.valueToProportionOfLength (juce::jlimit (slider.getMinimum(), slider.getMaximum(), v));
        };

        return juce::Range<double> (proportion (low), proportion (high));
    }
}

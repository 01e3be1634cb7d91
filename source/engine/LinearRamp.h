#pragma once

#include <cmath>

namespace tarnwick
{
    // A linear ramp towards a target that steps exactly like the framework's
    // SmoothedValue<float> (linear): the same step size, the same rounding on every
    // sample, the target reached exactly on the last step. The effect rooms use it so
    // that they sound like the framework's processors, and skip() keeps that exactness
    // where the framework's own skip would round differently.
    struct LinearRamp
    {
        float current = 0.0f, target = 0.0f, step = 0.0f;
        int countdown = 0, stepsToTarget = 0;

        void setRampLength (double sampleRate, double seconds) noexcept
        {
            stepsToTarget = (int) std::floor (seconds * sampleRate);
            setCurrentAndTarget (target);
        }

        void setCurrentAndTarget (float value) noexcept
        {
            target = current = value;
            countdown = 0;
        }

        void setTarget (float value) noexcept
        {
            if (value == target)
                return;

            if (stepsToTarget <= 0)
            {
                setCurrentAndTarget (value);
                return;
            }

            target = value;
            countdown = stepsToTarget;
            step = (target - current) / (float) countdown;
        }

        bool isRamping() const noexcept  { return countdown > 0; }

        float next() noexcept
        {
            if (countdown <= 0)
                return target;

            if (--countdown > 0)
                current += step;
            else
                current = target;

            return current;
        }

        // The next n values; after the ramp they are the target.
        void fill (float* values, int n) noexcept
        {
            int i = 0;

            // The steps before the last, then the last one, which lands on the target.
            const auto steps = countdown > 1 ? (countdown - 1 < n ? countdown - 1 : n) : 0;
            auto value = current;

            for (; i < steps; ++i)
            {
                value += step;
                values[i] = value;
            }

            current = value;
            countdown -= steps;

            if (i < n && countdown > 0)
            {
                countdown = 0;
                current = target;
            }

            for (; i < n; ++i)
                values[i] = target;
        }

        // Same as calling next() n times.
        void skip (int n) noexcept
        {
            if (countdown <= 0)
                return;  // the value is the target already

            if (n >= countdown)
            {
                setCurrentAndTarget (target);
                return;
            }

            for (int i = 0; i < n; ++i)
                current += step;

            countdown -= n;
        }
    };
}

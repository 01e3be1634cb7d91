#pragma once

#include <algorithm>

namespace tarnwick::fastmath
{
    // tanh as a rational function of odd/even polynomials, clamped where tanh is 1 to
    // float precision; within 5e-7 of std::tanh everywhere. Branch-free, so loops over
    // it vectorise.
    inline float tanh (float x) noexcept
    {
        constexpr float limit = 7.90531110763549805f;
        x = std::min (limit, std::max (-limit, x));
        const auto x2 = x * x;

        auto p = -2.76076847742355e-16f;
        p = p * x2 + 2.00018790482477e-13f;
        p = p * x2 - 8.60467152213735e-11f;
        p = p * x2 + 5.12229709037114e-08f;
        p = p * x2 + 1.48572235717979e-05f;
        p = p * x2 + 6.37261928875436e-04f;
        p = p * x2 + 4.89352455891786e-03f;

        auto q = 1.19825839466702e-06f;
        q = q * x2 + 1.18534705686654e-04f;
        q = q * x2 + 2.26843463243900e-03f;
        q = q * x2 + 4.89352518554385e-03f;

        return x * p / q;
    }

    inline void tanhInPlace (float* samples, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            samples[i] = fastmath::tanh (samples[i]);
    }

    // sin (x) for x in [-pi, pi]: folded into [-pi/2, pi/2] with a two-part pi, then an
    // odd polynomial of degree 11; within 2e-7 of std::sin. Branch-free.
    inline float sin (float x) noexcept
    {
        constexpr float halfPi = 1.57079637f, piHigh = 3.14159274f, piLow = -8.74227766e-08f;
        const auto above = (piHigh - x) + piLow;
        const auto below = (-piHigh - x) - piLow;
        const auto r = x > halfPi ? above : (x < -halfPi ? below : x);
        const auto r2 = r * r;

        auto p = -2.50521084e-8f;
        p = p * r2 + 2.75573192e-6f;
        p = p * r2 - 1.98412698e-4f;
        p = p * r2 + 8.33333333e-3f;
        p = p * r2 - 1.66666667e-1f;
        return r + r * r2 * p;
    }
}

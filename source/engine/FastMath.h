#pragma once

#include <algorithm>

namespace tarnwick::fastmath
{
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

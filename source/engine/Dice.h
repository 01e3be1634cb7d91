#pragma once

#include <cstdint>

namespace tarnwick
{
    // The repeatable dice: a 64-bit mix of the inputs (the finaliser of SplitMix64), in which
    // every bit of the result depends on every bit of the input.
    constexpr std::uint64_t mixBits (std::uint64_t x) noexcept
    {
        x += 0x9e3779b97f4a7c15ull;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }

    // A word that depends on nothing but the seed, a count and what it is for: the same
    // state played from the same point rolls the same.
    constexpr std::uint64_t diceWord (std::uint64_t seed, std::int64_t count, int what) noexcept
    {
        return mixBits (mixBits (mixBits (seed) ^ (std::uint64_t) count) ^ (std::uint64_t) (std::uint32_t) what);
    }

    // -1 … +1 from the upper 24 bits of a dice word.
    constexpr float bipolarDice (std::uint64_t word) noexcept
    {
        return (float) (word >> 40) * (2.0f / 16777215.0f) - 1.0f;
    }
}

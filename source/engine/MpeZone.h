#pragma once

#include <array>

namespace tarnwick
{
    // An expressive controller plays each note on a channel of its own (a member channel), so
    // that each note has its own bend, pressure and controller 74; what the manager channel
    // sends moves every note. A lower zone is managed on channel 1, its members counting up
    // from channel 2; an upper zone is managed on channel 16, its members counting down from 15.
    namespace MpeMode
    {
        enum : int { off, lowerZone, upperZone, count };
    }

    inline constexpr std::array<const char*, MpeMode::count> mpeModeNames { "Off", "Lower Zone", "Upper Zone" };

    inline constexpr const char* mpeModeParameterId = "mpeMode";
    inline constexpr const char* mpeBendRangeParameterId = "mpeBendRange";
    inline constexpr int maxMpeBendRange = 96;
    inline constexpr int defaultMpeBendRange = 48;
    inline constexpr int maxMpeMembers = 15;

    struct MpeZone
    {
        int mode = MpeMode::off;
        int members = maxMpeMembers;   // 1 … 15

        bool isOn() const noexcept              { return mode != MpeMode::off; }

        int managerChannel() const noexcept
        {
            return mode == MpeMode::lowerZone ? 1 : mode == MpeMode::upperZone ? 16 : 0;
        }

        bool isManager (int channel) const noexcept  { return isOn() && channel == managerChannel(); }

        bool isMember (int channel) const noexcept
        {
            if (mode == MpeMode::lowerZone)
                return channel >= 2 && channel <= 1 + members;

            if (mode == MpeMode::upperZone)
                return channel <= 15 && channel >= 16 - members;

            return false;
        }
    };
}

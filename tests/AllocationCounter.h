#pragma once

namespace tarnwick::test
{
    void startCountingAllocations() noexcept;
    long stopCountingAllocations() noexcept;  // heap calls made and locks taken by this thread since the start
}

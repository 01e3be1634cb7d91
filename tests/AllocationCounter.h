#pragma once

namespace tarnwick::test
{
    void startCountingAllocations() noexcept;
    long stopCountingAllocations() noexcept;  // heap calls made by this thread since the start
}

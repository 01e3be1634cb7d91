// libFuzzer entry point; TARNWICK_FUZZ_TARGET names the entry point this executable feeds.
#include "fuzz/FuzzTargets.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The processor's parameter state needs the framework's message system. It lives for
    // the whole run and is never shut down: the framework's own exit handling would run
    // its shutdown a second time.
    [[maybe_unused]] static const auto* framework = new juce::ScopedJuceInitialiser_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto problem = tarnwick::fuzz::TARNWICK_FUZZ_TARGET (data, size);

    if (! problem.empty())
    {
        std::fprintf (stderr, "%s\n", problem.c_str());
        std::abort();
    }

    return 0;
}

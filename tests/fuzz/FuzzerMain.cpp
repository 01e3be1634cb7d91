// libFuzzer entry point; TARNWICK_FUZZ_SAMPLE_IMPORT selects the sample importer,
// otherwise the saved-state reader is the target.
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
#if TARNWICK_FUZZ_SAMPLE_IMPORT
    const auto problem = tarnwick::fuzz::runSampleImport (data, size);
#else
    const auto problem = tarnwick::fuzz::runSavedState (data, size);
#endif

    if (! problem.empty())
    {
        std::fprintf (stderr, "%s\n", problem.c_str());
        std::abort();
    }

    return 0;
}

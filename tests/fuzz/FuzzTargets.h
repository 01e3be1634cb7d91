#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Entry points shared by the libFuzzer targets and the corpus replay test. Each feeds one
// input to a fresh processor, renders a little audio, and returns what went wrong, or an
// empty string when everything held.
namespace tarnwick::fuzz
{
    // The bytes as a saved state for setStateInformation.
    std::string runSavedState (const std::uint8_t* data, std::size_t size);

    // The bytes as an audio file for loadSample, once under each audio extension.
    // Reports through loadedFormats how many of the extensions loaded.
    std::string runSampleImport (const std::uint8_t* data, std::size_t size, int* loadedFormats = nullptr);
}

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

    // The bytes as a program for processBlock: raw MIDI events of any length (data bytes
    // above 127 included), running-status streams, parameter moves, pattern edits and
    // blocks of any size between them.
    std::string runMidiStream (const std::uint8_t* data, std::size_t size);

    // The bytes as document text for the check that runs before the framework's XML
    // reader: whatever it accepts, the reader must read into exactly the elements and
    // depth the check saw.
    std::string runStateXml (const std::uint8_t* data, std::size_t size);

    // The bytes as a MIDI file for the renderer: read as --midi reads one, then played for
    // at most two seconds at a low rate. A refusal is an answer; what is accepted must be
    // in time order within the file's length, and play as sound.
    std::string runRenderMidi (const std::uint8_t* data, std::size_t size);

    // The bytes as a Scala pair: a scale file, then (after the first NUL byte, if any) a
    // keyboard mapping. A refusal must say which line; what is read must give every note a
    // frequency that is a number from 0 to 100 kHz, and read the same again.
    std::string runTuningFiles (const std::uint8_t* data, std::size_t size);
}

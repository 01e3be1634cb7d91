#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tarnwick
{
    // Why a saved state would be ignored by the processor's restore, which refuses such
    // documents silently. Tools that restore a state a user named need to say which.
    enum class StateProblem
    {
        none,
        empty,           // no bytes, or fewer than a header
        notAState,       // not the framework's wrapping of a saved document
        truncated,       // the header promises more text than the bytes hold
        tooLarge,        // more text than any saved state holds (see maxStateTextBytes)
        unreadableText,  // text the restore refuses: bad UTF-8, not XML, or XML it never reads
        foreign          // a well-formed document of another kind
    };

    struct StateCheck
    {
        StateProblem problem = StateProblem::none;
        juce::String samplePath;  // the oscillator sample the document names, if any
    };

    // Runs the restore's own checks on the bytes without touching any processor, and never
    // hands anything the restore would refuse to the framework's XML reader.
    StateCheck checkSavedState (const void* data, int sizeInBytes);

    inline bool isReadableState (const void* data, int sizeInBytes)
    {
        return checkSavedState (data, sizeInBytes).problem == StateProblem::none;
    }

    // The restore's reading of the bytes: the document, unless a check refuses it, and
    // whether any element repeats an attribute.
    struct UnwrappedState
    {
        std::unique_ptr<juce::XmlElement> xml;   // null when refused
        bool repeatsAnAttribute = false;
    };

    UnwrappedState unwrapState (const void* data, int sizeInBytes);

    // A damaged or hand-edited document can repeat an attribute; keeps the first of each.
    void dropRepeatedAttributes (juce::XmlElement& element);

    // A whole number from a saved text, held to [low, high]; anything unreadable is `fallback`.
    int readWhole (const juce::var& value, int low, int high, int fallback);

    // A few words for an error line: "is truncated", "is not a Tarnwick state", ...
    juce::String describeStateProblem (StateProblem problem);
}

#include "state/StateCheck.h"
#include "state/StateText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <set>

namespace tarnwick
{
namespace
{
    const juce::String documentTag { "PARAMETERS" };  // the parameter state's type
    const juce::Identifier samplePathAttribute { "sampleFilePath" };

    // Saved documents are three levels deep; the XML reader recurses once per level.
    constexpr int maximumXmlDepth = 64;
}

    UnwrappedState unwrapState (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= 8)
            return {};

        const auto declaredLength = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
        const auto textLength = juce::jmin ((size_t) sizeInBytes - 8, declaredLength);

        const auto* text = static_cast<const char*> (data) + 8;

        // The framework's XML reader steps through UTF-8 without bounds checks, so a
        // malformed sequence at the end of the text would take it past the buffer, and it
        // decodes overlong forms into characters that are saved back differently.
        const std::string_view xmlText (text, textLength);

        if (! isStrictUtf8 (xmlText))
            return {};

        const auto shape = scanStateXml (xmlText, maximumXmlDepth);

        if (! shape.accepted)
            return {};

        return { juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes), shape.repeatsAnAttribute };
    }

    // A damaged or hand-edited document can repeat an attribute. Readers take the first
    // one, but writing the document again would keep the last, so a state saved after
    // such a restore would not play what was restored; only the first is kept. The element
    // reaches its attributes by walking a list, so the work grows with the square of their
    // number; the check before the reader limits that number, and this runs only when the
    // check saw a repeat.
    void dropRepeatedAttributes (juce::XmlElement& element)
    {
        std::set<juce::String> seen;
        juce::StringArray names, values;
        const auto count = element.getNumAttributes();

        for (int i = 0; i < count; ++i)
        {
            if (auto name = element.getAttributeName (i); seen.insert (name).second)
            {
                names.add (name);
                values.add (element.getAttributeValue (i));
            }
        }

        if (names.size() < count)
        {
            element.removeAllAttributes();

            for (int i = 0; i < names.size(); ++i)
                element.setAttribute (names[i], values[i]);
        }

        for (auto* child : element.getChildIterator())
            dropRepeatedAttributes (*child);
    }


    int readWhole (const juce::var& value, int low, int high, int fallback)
    {
        const auto text = value.toString().trim();
        const auto digits = text.startsWithChar ('-') || text.startsWithChar ('+') ? text.substring (1) : text;

        if (digits.isEmpty() || digits.length() > 12 || ! digits.containsOnly ("0123456789"))
            return fallback;

        const auto magnitude = digits.getLargeIntValue();    // at most 12 digits: no overflow
        return (int) juce::jlimit ((juce::int64) low, (juce::int64) high, text.startsWithChar ('-') ? -magnitude : magnitude);
    }

    StateCheck checkSavedState (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= 8)
            return { StateProblem::empty, {} };

        if (juce::ByteOrder::littleEndianInt (data) != 0x21324356)  // the framework's binary XML magic
            return { StateProblem::notAState, {} };

        const auto declaredLength = (juce::int64) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (declaredLength > (juce::int64) sizeInBytes - 8)
            return { StateProblem::truncated, {} };

        if (declaredLength > (juce::int64) maxStateTextBytes)
            return { StateProblem::tooLarge, {} };

        const auto xml = std::move (unwrapState (data, sizeInBytes).xml);

        if (xml == nullptr)
            return { StateProblem::unreadableText, {} };

        if (! xml->hasTagName (documentTag) || ! juce::ValueTree::fromXml (*xml).isValid())
            return { StateProblem::foreign, {} };

        return { StateProblem::none, xml->getStringAttribute (samplePathAttribute) };
    }

    juce::String describeStateProblem (StateProblem problem)
    {
        switch (problem)
        {
            case StateProblem::none:            return "is a readable state";
            case StateProblem::empty:           return "is empty or too short to be a saved state";
            case StateProblem::notAState:       return "is not a saved state (wrong header)";
            case StateProblem::truncated:       return "is truncated (shorter than its header says)";
            case StateProblem::tooLarge:        return "is larger than any saved state (at most "
                                                       + juce::String ((int) (maxStateTextBytes / (1024 * 1024))) + " MB of text)";
            case StateProblem::unreadableText:  return "is damaged (its document cannot be read safely)";
            case StateProblem::foreign:         return "is not a Tarnwick state (it holds another program's document)";
        }

        return "cannot be read";
    }
}

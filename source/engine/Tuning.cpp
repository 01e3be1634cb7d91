/*
 * Turns the text of a scale file and an optional keyboard mapping file into a frequency for each
 * MIDI key. tuningFileText() decodes the bytes, readScale() and readKeyboardMapping() parse line
 * by line, and noteFrequencies() combines the two; readTuning() runs the parsers and the
 * calculation in that order. Parsing stops at the first problem and returns a message with the
 * line's number in the file, which is why lines keep their original numbers after comments are
 * dropped. Pitches are held in cents throughout and become hertz only in the last step.
 */
#include "engine/Tuning.h"

#include <cmath>

namespace tarnwick
{
namespace
{
    // The file's lines, numbered from 1, with what a comment line ("!" first) and line ends
    // of any kind (LF, CRLF, CR) leave out.
    struct Line
    {
        int number = 0;
        juce::String text;
    };

    std::vector<Line> contentLines (const juce::String& text, bool keepBlank)
    {
        std::vector<Line> lines;
        // CRLF is replaced before CR; the other way round it would become two line ends, and the
        // reported line numbers would run ahead of the file.
        const auto all = juce::StringArray::fromLines (text.replace ("\r\n", "\n").replace ("\r", "\n"));

        for (int i = 0; i < all.size(); ++i)
        {
            const auto& line = all[i];

            if (line.trimStart().startsWithChar ('!'))
                continue;

            // Blank lines are kept only on request, but they count towards the numbering either
            // way.
            if (keepBlank || line.trim().isNotEmpty())
                lines.push_back ({ i + 1, line });
        }

        return lines;
    }

    // "line N: " for what is missing at the end: the line after the last that says anything.
    juce::String afterLast (const std::vector<Line>& lines)
    {
        int last = 0;

        for (const auto& line : lines)
            if (line.text.trim().isNotEmpty())
                last = line.number;

        return "line " + juce::String (last + 1) + ": ";
    }

    // The first word of a line: the value; whatever follows it is a comment of the file's own.
    juce::String firstWord (const juce::String& line)
    {
        // Trimmed first, as an indented line would otherwise give an empty word. "3/2 fifth" gives
        // "3/2".
        return line.trim().upToFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf ("\t", false, false);
    }

    bool isDigits (const juce::String& text)
    {
        return text.isNotEmpty() && text.containsOnly ("0123456789");
    }

    juce::String at (const Line& line)
    {
        return "line " + juce::String (line.number) + ": ";
    }

    // A whole number within [low, high].
    std::optional<int> wholeNumber (const juce::String& word, int low, int high)
    {
        // One leading plus is allowed; a minus fails the digit test. Nine digits at most, checked
        // before the conversion, keep the value within an int.
        const auto digits = word.startsWithChar ('+') ? word.substring (1) : word;

        if (! isDigits (digits) || digits.length() > 9)
            return {};

        const auto value = digits.getIntValue();
        return value >= low && value <= high ? std::optional<int> (value) : std::nullopt;
    }

    // A pitch: cents when the word has a ".", else a ratio "a/b" or a whole number a (a/1).
    std::optional<double> pitchCents (const juce::String& word, juce::String& problem)
    {
        // The point alone decides the kind: "2" is the ratio 2/1 and gives 1200 cents, while "2."
        // is two cents. Each failing path fills `problem` for the caller's message.
        if (word.containsChar ('.'))
        {
            // Cents may be negative, so a sign is set aside before the characters are checked;
            // ratios with a minus are refused below.
            const auto unsigned_ = word.startsWithChar ('-') || word.startsWithChar ('+') ? word.substring (1) : word;

            if (unsigned_ == "." || ! unsigned_.containsOnly ("0123456789."))
            {
                problem = "'" + word + "' is no number of cents";
                return {};
            }

            const auto cents = word.getDoubleValue();

            if (! std::isfinite (cents) || std::abs (cents) > maxPitchCents)
            {
                problem = "'" + word + "' cents is out of range";
                return {};
            }

            return cents;
        }

        const auto numerator = word.upToFirstOccurrenceOf ("/", false, false);
        const auto denominator = word.containsChar ('/') ? word.fromFirstOccurrenceOf ("/", false, false) : juce::String ("1");

        if (numerator.startsWithChar ('-') || denominator.startsWithChar ('-'))
        {
            problem = "the ratio " + word + " is not above zero";
            return {};
        }

        if (! isDigits (numerator) || ! isDigits (denominator))
        {
            problem = "'" + word + "' is neither cents nor a ratio";
            return {};
        }

        // Read as doubles, so a ratio may have more digits than an int holds; terms so long that
        // they become infinite are refused by the next test.
        const auto a = std::strtod (numerator.toRawUTF8(), nullptr);
        const auto b = std::strtod (denominator.toRawUTF8(), nullptr);

        if (! (a > 0.0) || ! (b > 0.0) || ! std::isfinite (a) || ! std::isfinite (b))
        {
            problem = "the ratio " + word + " is not above zero";
            return {};
        }

        // 3/2 gives 1200 * log2 (1.5), about 701.955 cents.
        const auto cents = 1200.0 * std::log2 (a / b);

        if (! std::isfinite (cents) || std::abs (cents) > maxPitchCents)
        {
            problem = "the ratio " + word + " is out of range";
            return {};
        }

        return cents;
    }

    int floorDivide (int value, int by) noexcept
    {
        // Integer division cuts towards zero, but keys below the middle note need rounding down:
        // -1 by 12 gives 0, and since 0 is above -1 the result becomes -1. The divisor must be
        // above zero, which both uses check beforehand.
        const auto quotient = value / by;
        return quotient * by > value ? quotient - 1 : quotient;
    }
}

std::optional<juce::String> tuningFileText (const void* data, std::size_t size)
{
    // Too large a file gives no value, an empty one an empty string, so callers can tell the two
    // apart.
    if (size > maxTuningFileBytes)
        return {};

    if (size == 0 || data == nullptr)
        return juce::String();

    const auto* bytes = static_cast<const char*> (data);

    // UTF-8 is tried first because plain ASCII passes it too; bytes that are not valid UTF-8 fall
    // through to Latin-1, where any byte is a character.
    if (juce::CharPointer_UTF8::isValidString (bytes, (int) size))
    {
        auto text = juce::String::fromUTF8 (bytes, (int) size);
        // A byte order mark is dropped, since it would hide a "!" at the start of the first line.
        return text.startsWithChar ((juce::juce_wchar) 0xfeff) ? text.substring (1) : text;
    }

    // Latin-1: each byte is the character of that number.
    juce::String text;
    // A Latin-1 character takes at most two bytes in UTF-8.
    text.preallocateBytes (size * 2);

    for (std::size_t i = 0; i < size; ++i)
        text += juce::String::charToString ((juce::juce_wchar) (unsigned char) bytes[i]);

    return text;
}

TuningReading<TuningScale> readScale (const juce::String& text)
{
    // The description may be an empty line, so blank lines count until the count is read.
    const auto lines = contentLines (text, true);
    TuningScale scale;

    if (lines.empty())
        return { {}, "line 1: the scale has no description and no number of pitches" };

    // The first line that is no comment is the description, even when blank. Only after it are
    // blank lines passed over in search of the count.
    scale.description = lines[0].text.trim();
    size_t next = 1;

    while (next < lines.size() && lines[next].text.trim().isEmpty())
        ++next;

    if (next >= lines.size())
        return { {}, afterLast (lines) + "the number of pitches is missing" };

    const auto& countLine = lines[next++];
    const auto count = wholeNumber (firstWord (countLine.text), 0, maxScalePitches);

    if (! count)
        return { {}, at (countLine) + "'" + firstWord (countLine.text) + "' is no number of pitches from 0 to " + juce::String (maxScalePitches) };

    // Stops once the announced number of pitches is read, so anything after them is ignored. A
    // count of 0 reads none and is valid.
    for (; next < lines.size() && (int) scale.cents.size() < *count; ++next)
    {
        const auto& line = lines[next];
        const auto word = firstWord (line.text);

        if (word.isEmpty())
            continue;

        juce::String problem;
        const auto cents = pitchCents (word, problem);

        if (! cents)
            return { {}, at (line) + problem };

        scale.cents.push_back (*cents);
    }

    if ((int) scale.cents.size() < *count)
        return { {}, afterLast (lines) + "the scale ends after " + juce::String ((int) scale.cents.size())
                         + " of its " + juce::String (*count) + " pitches" };

    return { scale, {} };
}

TuningReading<KeyboardMapping> readKeyboardMapping (const juce::String& text)
{
    // Without blank lines each remaining line holds one value, so the position in `lines` alone
    // tells which value it is.
    const auto lines = contentLines (text, false);
    KeyboardMapping mapping;
    size_t next = 0;
    const auto lineAfter = [&lines] { return afterLast (lines); };

    struct Field { const char* name; int* value; int low, high; };

    // The order of this table is the order of the values in the file. Each entry carries its
    // target and its limits, so one loop reads, checks and names all five.
    for (const auto& field : { Field { "map size", &mapping.mapSize, 0, maxKeyboardMapSize },
                               Field { "first note", &mapping.firstNote, 0, 127 },
                               Field { "last note", &mapping.lastNote, 0, 127 },
                               Field { "middle note", &mapping.middleNote, 0, 127 },
                               Field { "reference note", &mapping.referenceNote, 0, 127 } })
    {
        if (next >= lines.size())
            return { {}, lineAfter() + "the " + juce::String (field.name) + " is missing" };

        const auto& line = lines[next++];
        const auto value = wholeNumber (firstWord (line.text), field.low, field.high);

        if (! value)
            return { {}, at (line) + "the " + juce::String (field.name) + " '" + firstWord (line.text) + "' is not a whole number from "
                             + juce::String (field.low) + " to " + juce::String (field.high) };

        *field.value = *value;
    }

    // lines[1] is the line of the first note, the second entry of the table above; reordering the
    // table would make this message point elsewhere.
    if (mapping.firstNote > mapping.lastNote)
        return { {}, at (lines[1]) + "the first note is above the last" };

    if (next >= lines.size())
        return { {}, lineAfter() + "the reference frequency is missing" };

    {
        const auto& line = lines[next++];
        const auto word = firstWord (line.text);
        const auto frequency = word.getDoubleValue();

        // The allowed characters rule out a minus and an exponent. The upper limit is the one
        // noteFrequencies() applies to its results.
        if (! word.containsOnly ("0123456789.+") || ! std::isfinite (frequency) || frequency <= 0.0 || frequency > 1.0e5)
            return { {}, at (line) + "the reference frequency '" + word + "' is not a number of hertz above 0 and up to 100000" };

        mapping.referenceFrequency = frequency;
    }

    if (next >= lines.size())
        return { {}, lineAfter() + "the octave degree is missing" };

    {
        const auto& line = lines[next++];
        const auto degree = wholeNumber (firstWord (line.text), 0, maxScalePitches);

        if (! degree)
            return { {}, at (line) + "the octave degree '" + firstWord (line.text) + "' is not a whole number from 0 to " + juce::String (maxScalePitches) };

        mapping.octaveDegree = *degree;
    }

    // The entries: a degree, or "x" for a key that does not sound; those the file leaves
    // out at the end do not sound either.
    mapping.map.assign ((size_t) mapping.mapSize, -1);

    // The loop ends at the map size or at the end of the file, whichever comes first; lines beyond
    // the map size are ignored.
    for (int entry = 0; entry < mapping.mapSize && next < lines.size(); ++entry)
    {
        const auto& line = lines[next++];
        const auto word = firstWord (line.text);

        if (word.equalsIgnoreCase ("x"))
            continue;

        // A degree may lie beyond the scale's own pitches, as noteFrequencies() repeats the scale
        // at its period.
        const auto degree = wholeNumber (word, 0, 100 * maxScalePitches);

        if (! degree)
            return { {}, at (line) + "the map entry '" + word + "' is neither a scale degree nor x" };

        mapping.map[(size_t) entry] = *degree;
    }

    return { mapping, {} };
}

NoteFrequencies noteFrequencies (const TuningScale& scale, const KeyboardMapping& mapping)
{
    const auto count = (int) scale.cents.size();
    // The last pitch is the interval at which the scale repeats; the starting 1/1 is not in the
    // list.
    const auto period = count > 0 ? scale.cents.back() : 0.0;

    // The cents of any degree, the scale repeating at its period (a scale without pitches
    // is the 1/1 alone).
    const auto degreeCents = [&] (int degree) -> double
    {
        if (count == 0)
            return 0.0;

        // In a scale of twelve pitches, 100 cents apart, degree 14 is repeat 1, step 2: 1200 + 200
        // cents. Degree -1 is repeat -1, step 11: -1200 + 1100, that is -100. Step 0 is the 1/1,
        // hence the index step - 1.
        const auto repeats = floorDivide (degree, count);
        const auto step = degree - repeats * count;
        return repeats * period + (step == 0 ? 0.0 : scale.cents[(size_t) step - 1]);
    };

    // An octave degree of 0 means the scale's period. Otherwise the map repeats at that degree's
    // pitch, which may differ from the period.
    const auto formalOctave = mapping.octaveDegree > 0 ? degreeCents (mapping.octaveDegree) : period;

    // A key's cents from the middle note, or none when it does not sound.
    const auto keyCents = [&] (int key) -> std::optional<double>
    {
        const auto offset = key - mapping.middleNote;

        // Without a map the keys follow the degrees one by one from the middle note.
        if (mapping.mapSize <= 0)
            return degreeCents (offset);

        // With a map of 12 and middle note 60, key 59 has offset -1: repeat -1, index 11. It takes
        // the last map entry, one formal octave down.
        const auto repeats = floorDivide (offset, mapping.mapSize);
        const auto index = offset - repeats * mapping.mapSize;
        const auto degree = index < (int) mapping.map.size() ? mapping.map[(size_t) index] : -1;

        if (degree < 0)
            return {};

        return degreeCents (degree) + repeats * formalOctave;
    };

    // The reference note sounds at the reference frequency; were it left out of the map, it
    // still fixes where the scale lies, as the next degree from the middle note would.
    const auto reference = keyCents (mapping.referenceNote).value_or (degreeCents (mapping.referenceNote - mapping.middleNote));
    // Keys outside the first and last note, and keys that do not sound, stay at 0.
    NoteFrequencies frequencies {};

    for (int key = mapping.firstNote; key <= mapping.lastNote && key < 128; ++key)
    {
        if (const auto cents = keyCents (key))
        {
            // Only the distance from the reference counts. With twelve equal steps, middle note 60
            // and note 69 at 440 Hz, key 60 is 900 cents below: 440 * 2^(-0.75), about 261.63 Hz.
            const auto frequency = mapping.referenceFrequency * std::exp2 ((*cents - reference) / 1200.0);
            // Extreme scales can overflow or underflow the power; such keys get 0, as if they did
            // not sound.
            frequencies[(size_t) key] = std::isfinite (frequency) && frequency > 0.0 && frequency <= 1.0e5 ? frequency : 0.0;
        }
    }

    return frequencies;
}

TuningReading<Tuning> readTuning (const juce::String& name, const juce::String& scaleText, const juce::String& mappingText)
{
    auto scale = readScale (scaleText);

    // The prefix tells which of the two texts the line number belongs to.
    if (! scale.contents)
        return { {}, "scale, " + scale.error };

    Tuning tuning;
    tuning.name = name;
    tuning.scaleText = scaleText;
    tuning.mappingText = mappingText;
    tuning.scale = *scale.contents;

    // Empty mapping text is no error: the mapping keeps its default values.
    if (mappingText.isNotEmpty())
    {
        auto mapping = readKeyboardMapping (mappingText);

        if (! mapping.contents)
            return { {}, "keyboard mapping, " + mapping.error };

        tuning.mapping = *mapping.contents;
    }

    // Comes last, as it needs both the scale and the final mapping.
    tuning.frequencies = noteFrequencies (tuning.scale, tuning.mapping);
    return { tuning, {} };
}
}

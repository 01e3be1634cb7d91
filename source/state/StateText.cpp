#include "state/StateText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace tarnwick
{
bool isStrictUtf8 (std::string_view text) noexcept
{
    const auto size = text.size();

    for (size_t i = 0; i < size;)
    {
        const auto lead = (std::uint8_t) text[i];

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The first continuation byte's range rules out overlong forms (E0, F0),
        // surrogates (ED) and code points above U+10FFFF (F4); C0, C1 and F5..FF never lead.
        size_t continuations = 0;
        std::uint8_t low = 0x80, high = 0xbf;

        if (lead < 0xc2)       return false;
        else if (lead < 0xe0)  continuations = 1;
        else if (lead < 0xf0)  { continuations = 2; if (lead == 0xe0) low = 0xa0; if (lead == 0xed) high = 0x9f; }
        else if (lead < 0xf5)  { continuations = 3; if (lead == 0xf0) low = 0x90; if (lead == 0xf4) high = 0x8f; }
        else                   return false;

        if (size - i <= continuations)
            return false;

        const auto first = (std::uint8_t) text[i + 1];

        if (first < low || first > high)
            return false;

        for (size_t k = 2; k <= continuations; ++k)
            if (((std::uint8_t) text[i + k] & 0xc0) != 0x80)
                return false;

        i += continuations + 1;
    }

    return true;
}

namespace
{
    bool isSpace (char c) noexcept       { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    bool isDigit (char c) noexcept       { return c >= '0' && c <= '9'; }
    bool isNameStart (char c) noexcept   { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
    bool isNameChar (char c) noexcept    { return isNameStart (c) || isDigit (c) || c == '-' || c == '.'; }

    int hexDigitValue (char c) noexcept
    {
        if (isDigit (c))            return c - '0';
        if (c >= 'a' && c <= 'f')   return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')   return c - 'A' + 10;
        return -1;
    }

    class Scanner
    {
    public:
        explicit Scanner (std::string_view textToScan) noexcept : text (textToScan) {}

        XmlShape scan (int depthLimit)
        {
            XmlShape shape;

            if (text.size() > maxStateTextBytes || text.find ('\0') != std::string_view::npos
                || ! skipMarkupOutsideRoot() || ! atElementStart())
                return {};

            std::vector<std::string_view> open;

            for (;;)
            {
                // At the '<' of an element.
                ++pos;
                const auto name = readName();
                ++shape.elements;
                const auto depth = (int) open.size() + 1;

                if (depth > depthLimit || shape.elements > maxStateElements)
                    return {};

                shape.maximumDepth = std::max (shape.maximumDepth, depth);

                bool hasContent = false;

                if (! readAttributes (hasContent, shape.repeatsAnAttribute))
                    return {};

                if (hasContent)
                    open.push_back (name);

                // Whitespace, comments and closing tags up to the next element or the end
                // of the root. Text and CDATA would become text elements that a value tree
                // cannot hold; a processing instruction followed by text sends the reader
                // round in a loop.
                for (;;)
                {
                    if (open.empty())
                    {
                        shape.accepted = skipMarkupOutsideRoot() && pos == text.size();
                        return shape.accepted ? shape : XmlShape {};
                    }

                    skipSpace();

                    if (startsWith ("<!--"))
                    {
                        if (! skipPast ("-->", pos + 4))
                            return {};
                    }
                    else if (startsWith ("</"))
                    {
                        pos += 2;

                        if (readName() != open.back())
                            return {};

                        skipSpace();

                        if (! startsWith (">"))
                            return {};

                        ++pos;
                        open.pop_back();
                    }
                    else if (atElementStart())
                    {
                        break;
                    }
                    else
                    {
                        return {};
                    }
                }
            }
        }

    private:
        bool startsWith (std::string_view prefix) const noexcept  { return text.substr (pos).starts_with (prefix); }
        bool atElementStart() const noexcept                      { return pos + 1 < text.size() && text[pos] == '<' && isNameStart (text[pos + 1]); }

        void skipSpace() noexcept
        {
            while (pos < text.size() && isSpace (text[pos]))
                ++pos;
        }

        bool skipPast (std::string_view terminator, size_t from) noexcept
        {
            const auto found = text.find (terminator, std::min (from, text.size()));

            if (found == std::string_view::npos)
                return false;

            pos = found + terminator.size();
            return true;
        }

        std::string_view readName() noexcept
        {
            const auto start = pos;

            if (pos < text.size() && isNameStart (text[pos]))
                while (++pos < text.size() && isNameChar (text[pos])) {}

            return text.substr (start, pos - start);
        }

        // Before and after the root: whitespace, comments and processing instructions (the
        // XML declaration among them), which the reader skips. A DOCTYPE is not among them.
        bool skipMarkupOutsideRoot() noexcept
        {
            for (;;)
            {
                skipSpace();

                if (startsWith ("<!--"))
                {
                    if (! skipPast ("-->", pos + 4))
                        return false;
                }
                else if (startsWith ("<?"))
                {
                    if (! skipPast ("?>", pos + 2))
                        return false;
                }
                else
                {
                    return true;
                }
            }
        }

        // After an element's name: attributes, each after whitespace and with a quoted
        // value, up to "/>" or ">".
        // Notes in `repeats` whether a name came twice.
        bool readAttributes (bool& hasContent, bool& repeats) noexcept
        {
            for (int count = 0;; ++count)
            {
                const auto before = pos;
                skipSpace();
                const auto ended = startsWith ("/>") || startsWith (">");

                if (ended)
                {
                    hasContent = text[pos] == '>';
                    pos += hasContent ? 1 : 2;
                    std::sort (names.begin(), names.begin() + count);
                    repeats = repeats || std::adjacent_find (names.begin(), names.begin() + count) != names.begin() + count;
                    return true;
                }

                if (pos == before || count == maxStateAttributesPerElement)
                    return false;

                names[(size_t) count] = readName();

                if (names[(size_t) count].empty())
                    return false;

                skipSpace();

                if (! startsWith ("="))
                    return false;

                ++pos;
                skipSpace();

                if (! readQuotedValue())
                    return false;
            }
        }

        bool readQuotedValue() noexcept
        {
            if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\''))
                return false;

            const auto quote = text[pos++];

            while (pos < text.size())
            {
                const auto c = text[pos];

                if (c == quote)
                {
                    ++pos;
                    return true;
                }

                if (c == '<')
                    return false;

                if (c == '&')
                {
                    if (! readReference())
                        return false;
                }
                else
                {
                    ++pos;
                }
            }

            return false;
        }

        // The five predefined entities and numeric references to characters. The reader
        // looks any other name up in a DOCTYPE, searching on past the value's end for its
        // semicolon.
        bool readReference() noexcept
        {
            ++pos;

            for (std::string_view entity : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            {
                if (startsWith (entity))
                {
                    pos += entity.size();
                    return true;
                }
            }

            if (! startsWith ("#"))
                return false;

            ++pos;
            const auto hex = startsWith ("x") || startsWith ("X");

            if (hex)
                ++pos;

            std::uint32_t code = 0;
            int digits = 0;

            for (; pos < text.size() && text[pos] != ';'; ++pos, ++digits)
            {
                const auto value = hex ? hexDigitValue (text[pos]) : (isDigit (text[pos]) ? text[pos] - '0' : -1);

                if (value < 0 || digits == (hex ? 6 : 7))
                    return false;

                code = code * (hex ? 16u : 10u) + (std::uint32_t) value;
            }

            if (pos >= text.size() || digits == 0)
                return false;

            ++pos;

            // NUL would end the text early, and a surrogate or a code point beyond
            // Unicode would be written back as text that is not UTF-8.
            return code != 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
        }

        std::string_view text;
        size_t pos = 0;
        std::array<std::string_view, maxStateAttributesPerElement> names;  // the element's so far
    };
}

XmlShape scanStateXml (std::string_view text, int depthLimit) noexcept
{
    try
    {
        return Scanner (text).scan (depthLimit);
    }
    catch (...)  // only the stack of open names can fail to grow
    {
        return {};
    }
}
}

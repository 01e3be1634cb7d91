#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick
{
    // The most a saved document may hold. The product writes a few kilobytes: a root with
    // a few attributes, one element per parameter, one per step with at most one attribute
    // per lock. The limits leave a wide margin for patterns and fields yet to come, and
    // keep a hostile document's restore short: the framework's value trees find an
    // attribute by walking the element's list, so the work per element grows with the
    // square of its attributes.
    inline constexpr std::size_t maxStateTextBytes = 4 * 1024 * 1024;
    inline constexpr int maxStateElements = 4096;
    inline constexpr int maxStateAttributesPerElement = 128;

    // UTF-8 as the standard defines it: shortest forms only, no surrogates, nothing above
    // U+10FFFF and no NUL. The framework's own check lets overlong forms through, and its
    // reader then decodes them into characters the writer spells differently.
    bool isStrictUtf8 (std::string_view text) noexcept;

    struct XmlShape
    {
        bool accepted = false;
        int elements = 0;      // elements the reader will build
        int maximumDepth = 0;  // how deep the reader will recurse, the root counting 1
        bool repeatsAnAttribute = false;  // some element names an attribute twice
    };

    // Reads a saved document the way the framework's XML reader will and accepts it only
    // when the reader is sure to build exactly the elements seen here, no deeper than
    // depthLimit, in time proportional to the text. That reader recurses once per level
    // and reads entities, unquoted attributes, markup inside tags, processing instructions
    // and DOCTYPE declarations in ways that overflow its stack or never end, so anything
    // beyond plain elements with quoted attributes, comments between them and a leading
    // declaration is refused. Saved states never hold anything else, and never more than
    // the limits above.
    XmlShape scanStateXml (std::string_view text, int depthLimit) noexcept;
}

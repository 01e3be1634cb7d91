#pragma once

#include <string_view>

namespace tarnwick
{
    // UTF-8 as the standard defines it: shortest forms only, no surrogates, nothing above
    // U+10FFFF and no NUL. The framework's own check lets overlong forms through, and its
    // reader then decodes them into characters the writer spells differently.
    bool isStrictUtf8 (std::string_view text) noexcept;

    struct XmlShape
    {
        bool accepted = false;
        int elements = 0;      // elements the reader will build
        int maximumDepth = 0;  // how deep the reader will recurse, the root counting 1
    };

    // Reads a saved document the way the framework's XML reader will and accepts it only
    // when the reader is sure to build exactly the elements seen here, no deeper than
    // depthLimit, in time proportional to the text. That reader recurses once per level
    // and reads entities, unquoted attributes, markup inside tags, processing instructions
    // and DOCTYPE declarations in ways that overflow its stack or never end, so anything
    // beyond plain elements with quoted attributes, comments between them and a leading
    // declaration is refused. Saved states never hold anything else.
    XmlShape scanStateXml (std::string_view text, int depthLimit) noexcept;
}

#pragma once

#include <juce_graphics/juce_graphics.h>

// The one place the product's colours are written down. Everything that draws takes its
// colours from here, adjusting alpha or brightness with the framework's own colour calls.
namespace tarnwick::palette
{
    inline const juce::Colour textBright        { 0xFFF4F0E8 };
    inline const juce::Colour panelFill         { 0xFF20262B };
    inline const juce::Colour textMuted         { 0xFF8B979E };
    inline const juce::Colour accentOrange      { 0xFFFF692E };
    inline const juce::Colour outlineGrey       { 0xFF343D43 };
    inline const juce::Colour accentTeal        { 0xFF37C9B2 };
    inline const juce::Colour backgroundDeep    { 0xFF0B0E11 };
    inline const juce::Colour backgroundDark    { 0xFF0E1215 };
    inline const juce::Colour lineGrey          { 0xFF272E33 };
    inline const juce::Colour rowDark           { 0xFF191E22 };
    inline const juce::Colour backgroundLow     { 0xFF13181C };
    inline const juce::Colour accentOrangeLight { 0xFFFFAA5E };
    inline const juce::Colour lockYellow        { 0xFFFFCC53 };
    inline const juce::Colour accentPurple      { 0xFFA477E2 };
    inline const juce::Colour accentBlue        { 0xFF5097E8 };
    inline const juce::Colour accentPink        { 0xFFE0698E };
    inline const juce::Colour accentGreen       { 0xFF6FBE7D };
    inline const juce::Colour blackKeyFill      { 0xFF121619 };
    inline const juce::Colour whiteKeyFill      { 0xFFDAD7CD };
    inline const juce::Colour modulationMagenta { 0xFFE45CF0 };    // the MOD page and the rings of modulated knobs

    // Shadows, sockets and faint highlights are plain black or white at some alpha.
    inline juce::Colour black (juce::uint8 alpha)    { return juce::Colours::black.withAlpha (alpha); }
    inline juce::Colour white (juce::uint8 alpha)    { return juce::Colours::white.withAlpha (alpha); }
}

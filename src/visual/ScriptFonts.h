// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace gwk
{
class GlowdeckProcessor;

/** The font, able to draw text in any script an installed font can draw.

    The framework's Linux typefaces draw a character their own font lacks as an empty box. A font
    made here draws each run of such characters with the first installed font that has them: the
    families of preferredFallbackFamilies() first, in their order (so every machine prepared alike
    picks the same font), then every other scalable font the system's font configuration knows, in
    its order of preference for sans-serif text. A character no installed font has is drawn as the
    font itself draws it (its replacement box). Text the font draws whole is drawn exactly as the
    font draws it (same glyphs, same places, same pixels).

    The fonts are looked up once per process (when a character the font lacks first turns up), and
    which font draws a character once per character; drawing asks the system's font configuration
    nothing. The result can be kept and copied like any
    font; a font made here again is returned as it is. Safe to call from any thread. */
juce::Font withScriptFallback (const juce::Font& font);

/** The families tried before any other for characters a font lacks, in this order: the framework's
    sans-serif family and the CJK family scripts/setup.sh installs. */
juce::StringArray preferredFallbackFamilies();

/** The fallback fonts found on this machine, in the order they are tried (family names). */
juce::StringArray installedFallbackFamilies();

/** The characters of the text that no installed font draws with the given font's fallback, each
    once, in the order they first appear. Control characters and the invisible format characters
    (joiners, variation selectors, direction marks) are never counted. */
juce::Array<juce::juce_wchar> findCharactersNoFontHas (const juce::String& text,
                                                       const juce::Font& font = juce::Font (28.0f, juce::Font::bold));

/** The characters as a person reads them: each as "U+1F3B5" followed by the character in quotes
    when it is printable, separated by commas. */
juce::String describeCharacters (const juce::Array<juce::juce_wchar>& characters);

/** One sentence per text the project's films draw (its lyric lines and the overlay title) that has
    characters no installed font draws, naming the text and the characters; empty when every
    character can be drawn. */
juce::StringArray describeTextNoFontDraws (const GlowdeckProcessor& processor);

/** The same for a one-line status: "characters no installed font draws show as boxes in the film: "
    and the characters of all those texts, each once; empty when every character can be drawn. */
juce::String summariseTextNoFontDraws (const GlowdeckProcessor& processor);
} // namespace gwk

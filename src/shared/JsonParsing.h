// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// JSON text from outside (service answers, model files, probe output) is read through these
// instead of juce::JSON::parse directly. The framework's parser descends once per nesting level
// with no limit of its own, so a text of a few hundred thousand '[' would overflow the stack;
// here such a text is refused as invalid before the parser sees it.

#include <juce_core/juce_core.h>

namespace gwk
{
/** Far deeper than any document this program reads, far shallower than the stack allows. */
inline constexpr int kMaxJsonNesting = 512;

/** True when no array or object in `text` lies deeper than `maxDepth` levels. Brackets and
    braces inside strings (double- or single-quoted, as the framework's parser reads them, with
    backslash escapes) do not count. */
bool isJsonNestingWithin (const juce::String& text, int maxDepth = kMaxJsonNesting);

/** juce::JSON::parse (text, result) for a text that passes isJsonNestingWithin; otherwise fails
    (result void) without parsing. */
juce::Result parseJson (const juce::String& text, juce::var& result, int maxDepth = kMaxJsonNesting);

/** The parsed value, or a void var when the text is not valid JSON or nests too deeply. */
juce::var parseJson (const juce::String& text, int maxDepth = kMaxJsonNesting);
} // namespace gwk

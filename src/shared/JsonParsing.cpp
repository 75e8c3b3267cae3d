// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/JsonParsing.h"

namespace gwk
{
bool isJsonNestingWithin (const juce::String& text, int maxDepth)
{
    // Reads the characters the way the framework's parser does, so that a string here is a
    // string there: a quote opens one, the same quote closes it, a backslash takes the next
    // character with it. Where the parser would stop at a syntax error first, counting on
    // can only refuse more, never less.
    int depth = 0;
    juce::juce_wchar quote = 0;

    for (auto p = text.getCharPointer();;)
    {
        const auto c = p.getAndAdvance();
        if (c == 0)
            return true;

        if (quote != 0)
        {
            if (c == '\\')
            {
                if (p.getAndAdvance() == 0)
                    return true;
            }
            else if (c == quote)
            {
                quote = 0;
            }
            continue;
        }

        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
}

juce::Result parseJson (const juce::String& text, juce::var& result, int maxDepth)
{
    if (! isJsonNestingWithin (text, maxDepth))
    {
        result = juce::var();
        return juce::Result::fail ("JSON nested deeper than " + juce::String (maxDepth) + " levels");
    }
    return juce::JSON::parse (text, result);
}

juce::var parseJson (const juce::String& text, int maxDepth)
{
    juce::var result;
    if (parseJson (text, result, maxDepth).failed())
        return {};
    return result;
}
} // namespace gwk

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>
#include <memory>

namespace gwk
{
/** The one reader for XML that comes from outside (host state, project files, user presets).
    The raw text is checked with a strict reading of XML before the framework's parser sees it:
    only a well-formed document with ASCII names and matching end tags passes, without a document
    type declaration (the parser expands entities without limit), processing instructions inside
    the root element (the parser can loop on them for ever) or nesting deeper than the parser's
    recursion may go, nor with more attributes on one element or more entity and character references
    than any project holds (the parser's cost grows faster than the text with either). A document
    is also held to a budget fit for projects, in bytes (16 MB) and in elements (250,000), since the
    parsed tree takes many times the text's memory. Every function gives null for anything that
    fails the check or the parse. */

/** Parses text that passed the check. */
std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text);

/** Reads and parses a file. Only the file's own length is read, so devices and pipes never stall
    the load; null for a missing or empty file. A file beyond the budget is refused from its size
    before it is read; whyRefused, when given, then receives why for a file beyond the budget of a
    project (its size, its elements, their nesting, an element's attributes or the escaped
    characters: "it is larger than a project file can be ...", "it holds more elements than a
    project file can ...") and is left alone for other failures (a damaged file). */
std::unique_ptr<juce::XmlElement> parseXmlFileSafely (const juce::File& file, juce::String* whyRefused = nullptr);

/** Parses a block in the framework's binary XML wrapper (`copyXmlToBinary`), as a host hands it
    back; null for any other block. */
std::unique_ptr<juce::XmlElement> parseXmlFromBinarySafely (const void* data, int sizeInBytes);

/** Drops parameter values that are not finite numbers from a parameter-state element, so that
    those parameters take their defaults instead. */
void removeNonFiniteParameterValues (juce::XmlElement& stateXml);
} // namespace gwk

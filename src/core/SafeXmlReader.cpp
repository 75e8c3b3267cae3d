// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SafeXmlReader.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace gwk
{
namespace
{
/** Largest document read: a project is a few kilobytes, one with long automation recordings a
    few megabytes. The framework's parser holds about fourteen times the text in memory. */
constexpr juce::int64 kMaxDocumentBytes = 16 * 1024 * 1024;

/** Most elements in one document: ours hold one per track, clip and keyframe. Each parsed element
    costs a few hundred bytes whatever its text. */
constexpr size_t kMaxElements = 250000; // named in the refusal below

/** Deepest element nesting accepted; ours nest six levels. */
constexpr int kMaxElementDepth = 64;

/** Most attributes on one element; ours carry at most about twenty. The framework's value trees
    add attributes one by one with a search of those already there. */
constexpr int kMaxAttributesPerElement = 1024;

/** Most entity and character references ("&amp;", "&#65;") in one document; a project escapes a
    few per lyric or name. */
constexpr size_t kMaxReferences = 100000;

/** The parser appends each reference of an attribute value to the value read so far, measuring it
    again each time: a value costs its references times its length. The sum over the document is
    limited so that reading ends in bounded time (a long lyric with a few dozen references costs
    well under a million). */
constexpr size_t kMaxReferenceWork = size_t (1) << 28;

bool isNameChar (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

enum class Check { safe, unsafe, tooManyElements, tooDeep, tooManyAttributes, tooManyReferences };

/** Whether the parser builds exactly the structure checked here (see the header). */
Check checkSafeToParse (const std::string& s)
{
    const size_t n = s.size();
    std::vector<std::string> open;
    bool rootSeen = false;
    size_t references = 0, referenceWork = 0, elements = 0;
    size_t i = s.compare (0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;

    // Every '&' starts a reference, a name or a character number ended by ';'. The framework's parser
    // takes a bare one as a reference running to the next ';', closing tags included, and can then
    // loop for ever over what follows the root.
    for (auto amp = s.find ('&'); amp != std::string::npos; amp = s.find ('&', amp + 1))
    {
        size_t j = amp + 1 < n && s[amp + 1] == '#' ? amp + 2 : amp + 1;
        const size_t nameStart = j;
        while (j < n && j - nameStart < 32 && isNameChar (s[j]))
            ++j;
        if (j == nameStart || j >= n || s[j] != ';')
            return Check::unsafe;
    }

    auto skipPast = [&] (size_t from, const char* terminator) {
        const auto end = s.find (terminator, from);
        return end == std::string::npos ? std::string::npos : end + std::char_traits<char>::length (terminator);
    };
    auto readName = [&] (size_t& at) {
        const size_t from = at;
        while (at < n && isNameChar (s[at]))
            ++at;
        return s.substr (from, at - from);
    };

    while (i < n)
    {
        const char c = s[i];
        if (c != '<')
        {
            if (! rootSeen && ! isSpace (c))
                return Check::unsafe;
            if (c == '&' && ++references > kMaxReferences)
                return Check::tooManyReferences;
            ++i;
            continue;
        }

        if (s.compare (i, 4, "<!--") == 0)
            i = skipPast (i + 4, "-->");
        else if (s.compare (i, 9, "<![CDATA[") == 0 && ! open.empty())
            i = skipPast (i + 9, "]]>");
        else if (s.compare (i, 2, "<?") == 0 && ! rootSeen)
            i = skipPast (i + 2, "?>");
        else if (s.compare (i, 2, "</") == 0)
        {
            i += 2;
            const auto name = readName (i);
            while (i < n && isSpace (s[i]))
                ++i;
            if (open.empty() || name != open.back() || i >= n || s[i] != '>')
                return Check::unsafe;
            open.pop_back();
            if (open.empty())
                return Check::safe; // the parser reads nothing after the root element
            ++i;
        }
        else
        {
            ++i;
            const auto name = readName (i);
            if (name.empty() || (rootSeen && open.empty()))
                return Check::unsafe;
            if (++elements > kMaxElements)
                return Check::tooManyElements;
            rootSeen = true;
            for (int attributes = 0;; ++attributes)
            {
                while (i < n && isSpace (s[i]))
                    ++i;
                if (i >= n)
                    return Check::unsafe;
                if (s.compare (i, 2, "/>") == 0)
                {
                    i += 2;
                    if (open.empty())
                        return Check::safe;
                    break;
                }
                if (s[i] == '>')
                {
                    ++i;
                    open.push_back (name);
                    if ((int) open.size() > kMaxElementDepth)
                        return Check::tooDeep;
                    break;
                }
                if (attributes >= kMaxAttributesPerElement)
                    return Check::tooManyAttributes;
                if (readName (i).empty())
                    return Check::unsafe;
                while (i < n && isSpace (s[i]))
                    ++i;
                if (i >= n || s[i] != '=')
                    return Check::unsafe;
                ++i;
                while (i < n && isSpace (s[i]))
                    ++i;
                if (i >= n || (s[i] != '"' && s[i] != '\''))
                    return Check::unsafe;
                const char quote = s[i++];
                const auto end = s.find_first_of (quote == '"' ? "\"<" : "'<", i);
                if (end == std::string::npos || s[end] == '<')
                    return Check::unsafe;
                const auto valueReferences = (size_t) std::count (s.begin() + (std::ptrdiff_t) i, s.begin() + (std::ptrdiff_t) end, '&');
                references += valueReferences;
                referenceWork += valueReferences * (end - i);
                if (references > kMaxReferences || referenceWork > kMaxReferenceWork)
                    return Check::tooManyReferences;
                i = end + 1;
            }
        }
        if (i == std::string::npos)
            return Check::unsafe;
    }
    return Check::unsafe; // the root element never ended
}

} // namespace

namespace
{
juce::String megabytes (juce::int64 bytes)
{
    return juce::String ((double) bytes / (1024.0 * 1024.0), 1) + " MB";
}

std::unique_ptr<juce::XmlElement> parseChecked (const juce::String& text, juce::String* whyRefused)
{
    if (text.isEmpty())
        return nullptr;
    if (text.getNumBytesAsUTF8() > (size_t) kMaxDocumentBytes)
    {
        if (whyRefused != nullptr)
            *whyRefused = "it is larger than a project file can be (" + megabytes ((juce::int64) text.getNumBytesAsUTF8())
                          + "; at most " + megabytes (kMaxDocumentBytes) + ")";
        return nullptr;
    }
    switch (checkSafeToParse (text.toStdString()))
    {
        case Check::safe:
            return juce::XmlDocument (text).getDocumentElement();
        // Well-formed perhaps, but beyond what a project holds: said as such, not as damage.
        case Check::tooManyElements:
            if (whyRefused != nullptr)
                *whyRefused = "it holds more elements than a project file can (at most 250,000)";
            return nullptr;
        case Check::tooDeep:
            if (whyRefused != nullptr)
                *whyRefused = "it nests elements deeper than a project file can (at most " + juce::String (kMaxElementDepth) + " levels)";
            return nullptr;
        case Check::tooManyAttributes:
            if (whyRefused != nullptr)
                *whyRefused = "an element holds more attributes than a project file's can (at most "
                              + juce::String (kMaxAttributesPerElement) + ")";
            return nullptr;
        case Check::tooManyReferences:
            if (whyRefused != nullptr)
                *whyRefused = "it holds more escaped characters (references such as &amp;) than a project file can";
            return nullptr;
        case Check::unsafe:
            break;
    }
    return nullptr;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text)
{
    return parseChecked (text, nullptr);
}

std::unique_ptr<juce::XmlElement> parseXmlFileSafely (const juce::File& file, juce::String* whyRefused)
{
    if (! file.existsAsFile())
        return nullptr;
    const auto size = file.getSize();
    if (size > kMaxDocumentBytes)
    {
        // Refused from its size alone, before anything is read.
        if (whyRefused != nullptr)
            *whyRefused = "it is larger than a project file can be (" + megabytes (size) + "; at most "
                          + megabytes (kMaxDocumentBytes) + ")";
        return nullptr;
    }
    if (size <= 0)
        return nullptr;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return nullptr;
    juce::MemoryBlock data;
    if (in.readIntoMemoryBlock (data, (ssize_t) size) != (size_t) size)
        return nullptr;

    // The framework's decoder reads one character past the end of a file that holds nothing but a
    // byte-order mark: keep a terminator behind the data it is given.
    data.append ("", 1);
    return parseChecked (juce::String::createStringFromData (data.getData(), (int) size), whyRefused);
}

std::unique_ptr<juce::XmlElement> parseXmlFromBinarySafely (const void* data, int sizeInBytes)
{
    // The wrapper: a magic number and the text's length (both 32-bit little-endian), then the UTF-8 text.
    constexpr juce::uint32 magicXmlNumber = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
        return nullptr;
    const auto stringLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (stringLength <= 0)
        return nullptr;
    return parseXmlSafely (
        juce::String::fromUTF8 (static_cast<const char*> (data) + 8, juce::jmin (sizeInBytes - 8, stringLength)));
}

void removeNonFiniteParameterValues (juce::XmlElement& stateXml)
{
    for (auto* param : stateXml.getChildIterator())
        if (param->hasAttribute ("value") && ! std::isfinite (param->getStringAttribute ("value").getDoubleValue()))
            param->removeAttribute ("value");
}
} // namespace gwk

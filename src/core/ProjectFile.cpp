// SPDX-License-Identifier: GPL-3.0-or-later
// Project files (".alproj"): the parameter state with the tile overrides, the custom assets and the
// timeline under one root element; and legacy files that hold only a parameter state.
#include "core/PluginProcessor.h"
#include "core/SafeXmlAttributes.h"
#include "core/VisualModes.h"
#include <cmath>
#include <string>
#include <vector>

namespace gwk
{
namespace
{
/** Deepest element nesting a project file may have; ours nest six levels. */
constexpr int kMaxElementDepth = 64;

bool isNameChar (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
           || c == ':' || c == '.';
}

bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/** Checks the raw text before the framework's parser sees it, with a strict reading of XML: only
    a well-formed document with ASCII names and matching end tags passes, so the parser builds the
    same structure that was checked here. Refused besides: a document type declaration (the parser
    expands entities without limit), processing instructions inside the root element (followed by
    text, the parser loops on them for ever) and nesting deeper than the parser's recursion may go. */
bool isSafeToParse (const std::string& s)
{
    const size_t n = s.size();
    std::vector<std::string> open;
    bool rootSeen = false;
    size_t i = s.compare (0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;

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
                return false;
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
                return false;
            open.pop_back();
            if (open.empty())
                return true; // the parser reads nothing after the root element
            ++i;
        }
        else
        {
            ++i;
            const auto name = readName (i);
            if (name.empty() || (rootSeen && open.empty()))
                return false;
            rootSeen = true;
            for (;;)
            {
                while (i < n && isSpace (s[i]))
                    ++i;
                if (i >= n)
                    return false;
                if (s.compare (i, 2, "/>") == 0)
                {
                    i += 2;
                    if (open.empty())
                        return true;
                    break;
                }
                if (s[i] == '>')
                {
                    ++i;
                    open.push_back (name);
                    if ((int) open.size() > kMaxElementDepth)
                        return false;
                    break;
                }
                if (readName (i).empty())
                    return false;
                while (i < n && isSpace (s[i]))
                    ++i;
                if (i >= n || s[i] != '=')
                    return false;
                ++i;
                while (i < n && isSpace (s[i]))
                    ++i;
                if (i >= n || (s[i] != '"' && s[i] != '\''))
                    return false;
                const char quote = s[i++];
                const auto end = s.find_first_of (quote == '"' ? "\"<" : "'<", i);
                if (end == std::string::npos || s[end] == '<')
                    return false;
                i = end + 1;
            }
        }
        if (i == std::string::npos)
            return false;
    }
    return false; // the root element never ended
}

/** Reads and parses a file as XML; null for a missing, empty, unsafe or unparsable file. Only the
    file's own length is read, so devices and pipes never stall the load. */
std::unique_ptr<juce::XmlElement> parseXmlFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return nullptr;
    const auto size = file.getSize();
    if (size <= 0 || size > (juce::int64) std::numeric_limits<int>::max())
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
    const auto text = juce::String::createStringFromData (data.getData(), (int) size);
    if (! isSafeToParse (text.toStdString()))
        return nullptr;
    return juce::XmlDocument (text).getDocumentElement();
}
} // namespace

std::unique_ptr<juce::XmlElement> parseXmlFileSafely (const juce::File& file) { return parseXmlFile (file); }

void GlowdeckProcessor::removeNonFiniteParameterValues (juce::XmlElement& stateXml)
{
    for (auto* param : stateXml.getChildIterator())
        if (param->hasAttribute ("value") && ! std::isfinite (param->getStringAttribute ("value").getDoubleValue()))
            param->removeAttribute ("value");
}

//==============================================================================
bool GlowdeckProcessor::saveProjectToFile (const juce::File& file, const juce::String& projectName, int width,
                                           int height, int fps)
{
    juce::XmlElement root (projectRootTag);
    root.setAttribute ("version", "1.0");
    root.setAttribute ("name", projectName);
    root.setAttribute ("width", width);
    root.setAttribute ("height", height);
    root.setAttribute ("fps", fps);

    if (auto state = parameters.copyState().createXml())
    {
        appendTileOverridesXml (*state);
        root.addChildElement (state.release());
    }

    auto* assets = root.createNewChildElement ("CustomAssets");
    assets->setAttribute ("overlayTitleText", overlayTitleText);
    assets->setAttribute ("logoFile", logoFile.getFullPathName());
    assets->setAttribute ("objFile", objFile.getFullPathName());
    assets->setAttribute ("fragFile", fragFile.getFullPathName());

    if (auto timeline = timelineModel.saveToXml())
        root.addChildElement (timeline.release());

    juce::MemoryOutputStream text;
    root.writeTo (text, {});

    // Write beside the target and rename over it only once every byte is on disk: a full disk or
    // any other failure leaves the previous project file untouched (the temporary goes with `temp`).
    if (file == juce::File() || file.isDirectory())
        return false;
    juce::TemporaryFile temp (file);
    {
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk())
            return false;
        const bool written = out.write (text.getData(), text.getDataSize());
        out.flush();
        if (! written || out.getStatus().failed())
            return false;
    }
    if (temp.getFile().getSize() != (juce::int64) text.getDataSize() || ! temp.overwriteTargetFileWithTemporary())
        return false;

    currentProjectFile = file.getFullPathName();
    return true;
}

//==============================================================================
bool GlowdeckProcessor::loadProjectFromFile (const juce::File& file, juce::String* projectName, int* width,
                                             int* height, int* fps)
{
    const auto xml = parseXmlFile (file);
    if (xml == nullptr)
        return false;

    const auto stateType = parameters.state.getType().toString();

    if (xml->hasTagName (projectRootTag))
    {
        timelineModel.isPlaying = false;

        if (projectName != nullptr)
            *projectName = xml->hasAttribute ("name") ? xml->getStringAttribute ("name")
                                                      : file.getFileNameWithoutExtension();
        if (width != nullptr)
            *width = readIntAttributeSafely (*xml, "width", *width);
        if (height != nullptr)
            *height = readIntAttributeSafely (*xml, "height", *height);
        if (fps != nullptr)
            *fps = readIntAttributeSafely (*xml, "fps", *fps);

        if (auto* stateXml = xml->getChildByName (stateType))
        {
            juce::XmlElement state (*stateXml);
            removeNonFiniteParameterValues (state);
            readTileOverridesXml (state);
            parameters.replaceState (juce::ValueTree::fromXml (state));
        }

        if (auto* assets = xml->getChildByName ("CustomAssets"))
        {
            overlayTitleText = assets->getStringAttribute ("overlayTitleText");
            logoFile = fileFromStoredPath (assets->getStringAttribute ("logoFile"));
            objFile = fileFromStoredPath (assets->getStringAttribute ("objFile"));
            fragFile = fileFromStoredPath (assets->getStringAttribute ("fragFile"));
        }

        if (auto* timeline = xml->getChildByName ("Timeline"))
            timelineModel.loadFromXml (*timeline);

        if (logoFile == juce::File())
        {
            const juce::ScopedLock sl (timelineModel.lock);
            if (! timelineModel.logoClips.empty())
                logoFile = fileFromStoredPath (timelineModel.logoClips.front().sourceFile);
        }

        currentProjectFile = file.getFullPathName();
        return true;
    }

    if (xml->hasTagName (stateType))
    {
        // A parameter state from earlier versions: it becomes a one-scene timeline.
        timelineModel.isPlaying = false;
        if (projectName != nullptr)
            *projectName = file.getFileNameWithoutExtension();

        juce::XmlElement state (*xml);
        removeNonFiniteParameterValues (state);
        readTileOverridesXml (state);
        const auto tree = juce::ValueTree::fromXml (state);
        parameters.replaceState (tree.createCopy());

        auto plainInt = [this] (const char* id, int lo, int hi) {
            const float v = getPlainParameterValue (parameters, id, (float) lo);
            return std::isfinite (v) ? juce::jlimit (lo, hi, (int) juce::jlimit (-1.0e6f, 1.0e6f, v)) : lo;
        };
        const int mode = plainInt ("visual_mode", 0, kNumVisualModes - 1);
        const int rows = plainInt ("grid_rows", 1, TimelineModel::kMaxGridSize);
        const int cols = plainInt ("grid_cols", 1, TimelineModel::kMaxGridSize);

        bool hasAudio = false;
        {
            const juce::ScopedLock sl (timelineModel.lock);
            hasAudio = ! timelineModel.audioClips.empty();
        }
        if (! hasAudio)
            timelineModel.resetToDefaultDemoProject();
        timelineModel.applySingleVisualModeToSceneTrack (mode, rows, cols);

        // The file's values win over whatever the demo reset or the scene change set.
        parameters.replaceState (tree.createCopy());

        currentProjectFile = file.getFullPathName();
        return true;
    }

    return false;
}
} // namespace gwk

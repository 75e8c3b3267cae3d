// SPDX-License-Identifier: GPL-3.0-or-later
// Project files (".alproj"): the parameter state with the tile overrides, the custom assets and the
// timeline under one root element; and legacy files that hold only a parameter state.
#include "core/PluginProcessor.h"
#include "core/SafeXmlAttributes.h"
#include "core/SafeXmlReader.h"
#include "core/VisualModes.h"
#include <climits>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

namespace gwk
{
namespace
{
/** The file a path finally names, following symbolic links (also to a file that does not exist
    yet); none for a loop of links. */
juce::File resolveSymbolicLinks (const juce::File& file)
{
    auto f = file;
    for (int hops = 0; hops < 40; ++hops)
    {
        if (! f.isSymbolicLink())
            return f;
        char buffer[PATH_MAX];
        const auto n = ::readlink (f.getFullPathName().toRawUTF8(), buffer, sizeof (buffer) - 1);
        if (n <= 0)
            return {};
        const juce::String link (juce::CharPointer_UTF8 (buffer), (size_t) n);
        f = juce::File::isAbsolutePath (link) ? juce::File (link) : f.getParentDirectory().getChildFile (link);
    }
    return {};
}
} // namespace

void GlowdeckProcessor::removeNonFiniteParameterValues (juce::XmlElement& stateXml)
{
    gwk::removeNonFiniteParameterValues (stateXml);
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
    // A path that is a symbolic link keeps being one: the file it leads to is replaced, with its
    // permissions.
    const auto target = resolveSymbolicLinks (file);
    if (target == juce::File() || target.isDirectory())
        return false;
    // Only a regular file is ever replaced: never a device or a pipe.
    struct stat existing {};
    if (::stat (target.getFullPathName().toRawUTF8(), &existing) == 0 && ! S_ISREG (existing.st_mode))
        return false;
    juce::TemporaryFile temp (target);
    {
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk())
            return false;
        const bool written = out.write (text.getData(), text.getDataSize());
        out.flush();
        if (! written || out.getStatus().failed())
            return false;
    }
    if (::stat (target.getFullPathName().toRawUTF8(), &existing) == 0
        && ::chmod (temp.getFile().getFullPathName().toRawUTF8(), existing.st_mode & 07777) != 0)
        return false;
    if (temp.getFile().getSize() != (juce::int64) text.getDataSize() || ! temp.overwriteTargetFileWithTemporary())
        return false;

    currentProjectFile = file.getFullPathName();
    return true;
}

//==============================================================================
bool GlowdeckProcessor::loadProjectFromFile (const juce::File& file, juce::String* projectName, int* width,
                                             int* height, int* fps)
{
    const auto xml = parseXmlFileSafely (file);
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

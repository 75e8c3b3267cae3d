// SPDX-License-Identifier: GPL-3.0-or-later
// Project files (".alproj"): the parameter state with the tile overrides, the custom assets and the
// timeline under one root element; and legacy files that hold only a parameter state.
#include "core/PluginProcessor.h"
#include "shared/SafeFileWriter.h"
#include "shared/SafeImageReader.h"
#include "core/SafeXmlAttributes.h"
#include "core/SafeXmlReader.h"
#include "core/VisualModes.h"
#include "shared/RegularFiles.h"
#include <climits>
#include <cmath>

namespace gwk
{
void GlowdeckProcessor::removeNonFiniteParameterValues (juce::XmlElement& stateXml)
{
    gwk::removeNonFiniteParameterValues (stateXml);
}

namespace
{
// The project file's root element: its format version and the project's name and frame.
juce::XmlElement makeProjectRoot (const juce::String& projectName, int width, int height, int fps)
{
    juce::XmlElement root (GlowdeckProcessor::projectRootTag);
    root.setAttribute ("version", "1.0");
    root.setAttribute ("name", projectName);
    root.setAttribute ("width", width);
    root.setAttribute ("height", height);
    root.setAttribute ("fps", fps);
    return root;
}
} // namespace

//==============================================================================
bool GlowdeckProcessor::saveProjectToFile (const juce::File& file, const juce::String& projectName, int width,
                                           int height, int fps)
{
    auto root = makeProjectRoot (projectName, width, height, fps);
    writeAppliedSceneClip (root);

    if (auto state = parameters.copyState().createXml())
    {
        appendTileOverridesXml (*state);
        root.addChildElement (state.release());
    }

    writeCustomAssetsXml (root);

    if (auto timeline = timelineModel.saveToXml())
        root.addChildElement (timeline.release());

    if (! writeProjectXml (root, file))
        return false;

    currentProjectFile = file.getFullPathName();
    return true;
}

bool GlowdeckProcessor::writeProjectXml (const juce::XmlElement& root, const juce::File& file)
{
    juce::MemoryOutputStream text;
    root.writeTo (text, {});

    // Written beside the target and renamed over it only once every byte is on disk: a full disk or
    // any other failure leaves the previous project file untouched. A path that is a symbolic link
    // keeps being one.
    return replaceFileContentsSafely (file, text.getData(), text.getDataSize());
}

bool GlowdeckProcessor::saveStateAsProjectFile (const juce::XmlElement& state, const juce::File& file,
                                                const juce::String& projectName, int width, int height, int fps)
{
    // The project file holds what the state holds, laid out as saveProjectToFile lays it out: the
    // parameter state with its tiles, then the session's custom assets and timeline.
    auto root = makeProjectRoot (projectName, width, height, fps);

    auto parameterState = std::make_unique<juce::XmlElement> (state);
    parameterState->removeAttribute (currentProgramAttribute);
    std::unique_ptr<juce::XmlElement> session;
    if (auto* stored = parameterState->getChildByName (sessionTag))
        session = std::make_unique<juce::XmlElement> (*stored);
    parameterState->deleteAllChildElementsWithTagName (sessionTag);

    root.setAttribute (appliedSceneClipAttribute,
                       session != nullptr ? session->getStringAttribute (appliedSceneClipAttribute, "0") : juce::String ("0"));
    root.addChildElement (parameterState.release());
    if (session != nullptr)
        for (const char* part : { "CustomAssets", "Timeline" })
            if (auto* element = session->getChildByName (part))
                root.addChildElement (new juce::XmlElement (*element));
    return writeProjectXml (root, file);
}

std::vector<UnreadInput> GlowdeckProcessor::findUnreadCustomAssets() const
{
    std::vector<UnreadInput> unread;
    if (logoFile != juce::File())
    {
        auto why = describeUnopenableFile (logoFile);
        if (why.isEmpty() && ! loadImageFileSafely (logoFile).isValid())
            why = "it is damaged or not a picture the studio reads (PNG, JPEG or GIF)";
        if (why.isNotEmpty())
            unread.push_back ({ "logo", logoFile.getFullPathName(), why });
    }
    if (fragFile != juce::File())
    {
        auto why = describeUnopenableFile (fragFile);
        juce::String text;
        if (why.isEmpty() && fragFile.getSize() > (juce::int64) maxShaderFileBytes)
            why = "it is larger than the " + juce::String ((int) (maxShaderFileBytes >> 20)) + " MB a shader may be";
        else if (why.isEmpty() && (! readRegularTextFile (fragFile, maxShaderFileBytes, text) || text.trim().isEmpty()))
            why = "it holds no shader text";
        if (why.isNotEmpty())
            unread.push_back ({ "custom shader", fragFile.getFullPathName(), why });
    }
    return unread;
}

//==============================================================================
void GlowdeckProcessor::writeCustomAssetsXml (juce::XmlElement& parent) const
{
    auto* assets = parent.createNewChildElement ("CustomAssets");
    assets->setAttribute ("overlayTitleText", overlayTitleText);
    assets->setAttribute ("logoFile", logoFile.getFullPathName());
    assets->setAttribute ("objFile", objFile.getFullPathName());
    assets->setAttribute ("fragFile", fragFile.getFullPathName());
}

void GlowdeckProcessor::readCustomAssetsXml (const juce::XmlElement& assets, const juce::File& folder)
{
    overlayTitleText = assets.getStringAttribute ("overlayTitleText");
    logoFile = fileFromStoredPath (assets.getStringAttribute ("logoFile"), folder);
    objFile = fileFromStoredPath (assets.getStringAttribute ("objFile"), folder);
    fragFile = fileFromStoredPath (assets.getStringAttribute ("fragFile"), folder);
}

//==============================================================================
void GlowdeckProcessor::adoptSceneClipAtPlayhead()
{
    // The stored values are those of the clip at the playhead: it counts as applied, so its preset
    // does not overwrite them when the project plays or is exported from there.
    const juce::ScopedLock sl (timelineModel.lock);
    const int active = timelineModel.getActiveSceneClipIndexAtTime (timelineModel.playheadSeconds.load(), -1);
    appliedSceneClipId = active >= 0 ? timelineModel.sceneClips[(size_t) active].id : 0;
}

void GlowdeckProcessor::writeAppliedSceneClip (juce::XmlElement& element) const
{
    // The stored values are the look of this clip (0: of none, they are the project's own); the
    // clip at the playhead, when it is another, brings its preset on opening as on the stage.
    element.setAttribute (appliedSceneClipAttribute,
                          juce::String (timelineModel.findSceneClipById (appliedSceneClipId) >= 0 ? appliedSceneClipId : 0));
}

void GlowdeckProcessor::adoptAppliedSceneClip (const juce::XmlElement& element)
{
    const auto text = element.getStringAttribute (appliedSceneClipAttribute).trim();
    if (! element.hasAttribute (appliedSceneClipAttribute) || text.isEmpty() || text.length() > 18
        || ! text.containsOnly ("0123456789"))
    {
        // Written before the record was kept: its values count as those of the clip at the playhead.
        adoptSceneClipAtPlayhead();
        return;
    }
    const auto id = text.getLargeIntValue();
    appliedSceneClipId = timelineModel.findSceneClipById (id) >= 0 ? id : 0;
}

bool GlowdeckProcessor::loadProjectFromFile (const juce::File& file, juce::String* projectName, int* width,
                                             int* height, int* fps)
{
    const auto xml = parseXmlFileSafely (file);
    if (xml == nullptr)
        return false;

    const auto stateType = parameters.state.getType().toString();
    // The parameter state is replaced below; it must know the values a host's program set first.
    tellListenersOfQuietValues();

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
        projectFrameRateText = xml->getStringAttribute ("fps");
        if (fps != nullptr && isWholeFrameRateText (projectFrameRateText))
            *fps = readIntAttributeSafely (*xml, "fps", *fps);

        if (auto* stateXml = xml->getChildByName (stateType))
        {
            juce::XmlElement state (*stateXml);
            removeNonFiniteParameterValues (state);
            readTileOverridesXml (state);
            parameters.replaceState (juce::ValueTree::fromXml (state));
        }

        const auto folder = file.getParentDirectory();
        std::vector<UnreadInput> unreadAssets;
        if (auto* assets = xml->getChildByName ("CustomAssets"))
        {
            readCustomAssetsXml (*assets, folder);
            unreadAssets = findUnreadCustomAssets();
        }

        timelineModel.unreadInputs.clear();
        if (auto* timeline = xml->getChildByName ("Timeline"))
            if (! timelineModel.loadFromXml (*timeline, folder, shouldStopLoading))
                return false; // stopped while its files were read
        unreadProjectInputs = timelineModel.unreadInputs;
        unreadProjectInputs.insert (unreadProjectInputs.end(), unreadAssets.begin(), unreadAssets.end());
        adoptAppliedSceneClip (*xml);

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
        unreadProjectInputs.clear();
        projectFrameRateText.clear();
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
        adoptSceneClipAtPlayhead();

        // The file is a parameter state, which older readers still use: it does not become the
        // project's own file, so a save asks where to write the project instead of replacing it.
        currentProjectFile = {};
        return true;
    }

    return false;
}
} // namespace gwk

// SPDX-License-Identifier: GPL-3.0-or-later
// The files a project reads, and those of them that could not be read.
#include "visual/ProjectInputs.h"

#include "core/SafeXmlAttributes.h"
#include "shared/RegularFiles.h"
#include "visual/ModelAssetLoader.h"
#include "visual/ModelImportSupport.h"

#include <cstring>

namespace gwk
{
juce::String describeUnreadableModelFile (const juce::File& file, const std::function<bool()>& shouldStop)
{
    if (const auto why = describeUnopenableFile (file); why.isNotEmpty())
        return why;
    if (! ModelAssetLoader::isSupportedModelFile (file))
    {
        const auto extension = file.getFileExtension().trimCharactersAtStart (".").toUpperCase();
        return (extension.isNotEmpty() ? extension + " files are" : juce::String ("a file without an extension is"))
               + " a format the studio does not read (OBJ, glTF, GLB or FBX)";
    }
    Mesh3D mesh;
    if (! ModelAssetLoader::loadModelFromFile (file, mesh, shouldStop))
        return "it is damaged, holds no geometry, or is too large to load as a 3D model";
    return {};
}

std::vector<UnreadInput> findUnreadProjectInputs (const GlowdeckProcessor& processor)
{
    auto unread = processor.unreadProjectInputs;
    if (processor.objFile != juce::File())
        if (const auto why = describeUnreadableModelFile (processor.objFile, processor.shouldStopLoading); why.isNotEmpty())
            unread.push_back ({ "3D model", processor.objFile.getFullPathName(), why });
    return unread;
}

namespace
{
/** The JSON text of a glTF document: the whole ".gltf" file, or a ".glb" file's first chunk. */
bool readGltfJson (const juce::File& modelFile, juce::var& json)
{
    constexpr std::size_t maxJsonBytes = std::size_t (64) << 20;
    std::vector<std::uint8_t> bytes;
    if (modelFile.hasFileExtension ("gltf"))
    {
        if (! readRegularFile (modelFile, maxJsonBytes, bytes))
            return false;
    }
    else
    {
        std::vector<std::uint8_t> head;
        if (! readRegularFileHead (modelFile, 20, head) || head.size() < 20 || std::memcmp (head.data(), "glTF", 4) != 0
            || std::memcmp (head.data() + 16, "JSON", 4) != 0)
            return false;
        const auto length = (std::size_t) juce::ByteOrder::littleEndianInt (head.data() + 12);
        if (length > maxJsonBytes || ! readRegularFileHead (modelFile, 20 + length, bytes) || bytes.size() < 20 + length)
            return false;
        bytes.erase (bytes.begin(), bytes.begin() + 20);
    }
    json = modelimport::parseJsonSafely (reinterpret_cast<const char*> (bytes.data()), bytes.size());
    return json.isObject();
}
} // namespace

juce::Array<juce::File> listModelBufferFiles (const juce::File& modelFile)
{
    juce::Array<juce::File> files;
    if (! modelFile.hasFileExtension ("gltf;glb"))
        return files;
    juce::var json;
    if (! readGltfJson (modelFile, json))
        return files;
    if (const auto* buffers = json.getProperty ("buffers", {}).getArray())
    {
        for (const auto& buffer : *buffers)
        {
            const auto uri = buffer.getProperty ("uri", {});
            juce::File file;
            if (uri.isString() && ! uri.toString().startsWith ("data:") && modelimport::resolveRelativeUri (uri.toString(), modelFile, file))
                files.addIfNotAlreadyThere (file);
        }
    }
    return files;
}

juce::Array<juce::File> listProjectInputFiles (const GlowdeckProcessor& processor)
{
    juce::Array<juce::File> files;
    const auto add = [&files] (const juce::File& f)
    {
        if (f != juce::File())
            files.addIfNotAlreadyThere (f);
    };
    if (processor.currentProjectFile.isNotEmpty())
        add (fileFromStoredPath (processor.currentProjectFile));
    add (processor.logoFile);
    add (processor.fragFile);
    add (processor.objFile);
    for (const auto& buffer : listModelBufferFiles (processor.objFile))
        add (buffer);

    const auto& timeline = processor.timelineModel;
    const juce::ScopedLock sl (timeline.lock);
    for (const auto& c : timeline.audioClips)
        add (fileFromStoredPath (c.sourceFile));
    for (const auto& c : timeline.mediaClips)
        add (fileFromStoredPath (c.sourceFile));
    for (const auto& c : timeline.logoClips)
        add (fileFromStoredPath (c.sourceFile));
    return files;
}
} // namespace gwk

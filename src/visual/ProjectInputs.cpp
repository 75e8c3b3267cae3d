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
namespace
{
// Names, in words for the user, the project inputs that cannot be read, and lists the files a
// project depends on. A model is checked from the cheapest test to a full trial load, and only a
// failed load leads to a look through its glTF buffers for a more exact reason. That look and the
// listing of buffer files share one JSON reader and one rule for resolving a buffer's path. In the
// functions that return a reason, an empty string means no fault was found.
juce::String describeUnreadableModelBuffer (const juce::File& modelFile);
}

juce::String describeUnreadableModelFile (const juce::File& file, const std::function<bool()>& shouldStop)
{
    // This comes before the format test, so a file that cannot be opened is reported as such
    // whatever its extension.
    if (const auto why = describeUnopenableFile (file); why.isNotEmpty())
        return why;
    if (! ModelAssetLoader::isSupportedModelFile (file))
    {
        // A file named "part.step" gives "STEP files are a format...". A name without an extension
        // needs its own wording, as the sentence would otherwise start with a blank.
        const auto extension = file.getFileExtension().trimCharactersAtStart (".").toUpperCase();
        return (extension.isNotEmpty() ? extension + " files are" : juce::String ("a file without an extension is"))
               + " a format the studio does not read (OBJ, glTF, GLB or FBX)";
    }
    // The mesh is thrown away: the load is run in full only for its verdict, so this call costs as
    // much as loading the model.
    Mesh3D mesh;
    if (! ModelAssetLoader::loadModelFromFile (file, mesh, shouldStop))
    {
        // The buffers are examined only once the load has failed. A named buffer tells the user
        // more than the general sentence below, which covers the remaining causes.
        if (const auto why = describeUnreadableModelBuffer (file); why.isNotEmpty())
            return why;
        return "it is damaged, holds no geometry, or is too large to load as a 3D model";
    }
    return {};
}

std::vector<UnreadInput> findUnreadProjectInputs (const GlowdeckProcessor& processor)
{
    // Works on a copy, so the model's entry is added to the result and not to the processor's own
    // list.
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
    // 64 << 20 is 67,108,864 bytes. The limit holds for both file kinds, so a huge file or a wild
    // chunk length is refused instead of being read into memory.
    constexpr std::size_t maxJsonBytes = std::size_t (64) << 20;
    std::vector<std::uint8_t> bytes;
    if (modelFile.hasFileExtension ("gltf"))
    {
        if (! readRegularFile (modelFile, maxJsonBytes, bytes))
            return false;
    }
    else
    {
        // A GLB opens with a 12-byte header and an 8-byte chunk header: the magic at byte 0, the
        // first chunk's length at 12 and its type at 16. The size is tested before the
        // comparisons, which would otherwise read past a short file's bytes.
        std::vector<std::uint8_t> head;
        if (! readRegularFileHead (modelFile, 20, head) || head.size() < 20 || std::memcmp (head.data(), "glTF", 4) != 0
            || std::memcmp (head.data() + 16, "JSON", 4) != 0)
            return false;
        // The limit is tested before 20 is added and before anything of that length is read. A
        // length of 1000 asks for 1020 bytes, and a file that ends sooner is refused.
        const auto length = (std::size_t) juce::ByteOrder::littleEndianInt (head.data() + 12);
        if (length > maxJsonBytes || ! readRegularFileHead (modelFile, 20 + length, bytes) || bytes.size() < 20 + length)
            return false;
        bytes.erase (bytes.begin(), bytes.begin() + 20);
    }
    json = modelimport::parseJsonSafely (reinterpret_cast<const char*> (bytes.data()), bytes.size());
    // The callers look up properties by name, so a failed parse or a document whose root is not an
    // object counts as unreadable.
    return json.isObject();
}

/** The number of bytes standard Base64 text decodes to, up to its first character outside the
    alphabet (where the model reader stops too). */
juce::int64 base64PrefixBytes (const juce::String& text)
{
    juce::int64 symbols = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (! ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'))
            break;
        ++symbols;
    }
    // Each symbol carries 6 bits and only whole bytes count: "QUI=" has 3 symbols, 18 bits, so 2
    // bytes. The padding sign lies outside the alphabet and ends the count by itself.
    return symbols * 6 / 8;
}

/** Why a glTF document's buffers cannot give what it states: the first buffer (a file beside it
    or a data: URI) that is missing, unreadable or shorter than its byteLength, named; empty when
    every buffer is whole (or the file is no glTF document). */
juce::String describeUnreadableModelBuffer (const juce::File& modelFile)
{
    if (! modelFile.hasFileExtension ("gltf;glb"))
        return {};
    juce::var json;
    if (! readGltfJson (modelFile, json))
        return {};
    // The pointer leads into an array that json keeps alive, so json must outlive the loop.
    const auto* buffers = json.getProperty ("buffers", {}).getArray();
    if (buffers == nullptr)
        return {};
    for (int i = 0; i < buffers->size(); ++i)
    {
        const auto& buffer = buffers->getReference (i);
        const auto uri = buffer.getProperty ("uri", {});
        if (! uri.isString() || uri.toString().isEmpty())
            continue; // a GLB's own binary chunk, or no data at all
        const auto text = uri.toString();
        // -1 marks a buffer that states no length, which switches off the size comparisons below;
        // a stated 0 is met by any size.
        const auto stated = buffer.getDynamicObject() != nullptr && buffer.getDynamicObject()->hasProperty ("byteLength")
                                ? (juce::int64) buffer.getProperty ("byteLength", 0)
                                : (juce::int64) -1;
        const auto shorter = [stated] (juce::int64 size)
        { return " holds " + juce::String (size) + " bytes, fewer than the " + juce::String (stated) + " the model states"; };
        if (text.startsWith ("data:"))
        {
            const auto name = "its buffer " + juce::String (i) + " (a data: URI)";
            const int comma = text.indexOfChar (',');
            if (comma < 0)
                return name + " holds no data (no comma before it)";
            const auto size = base64PrefixBytes (text.substring (comma + 1));
            // Turns the decoded size back into characters, with 3 to spare for rounding and
            // padding. If a bad character follows 100 good ones in a text of 400, size is 75 and
            // 103 < 400, so the break is mentioned. A text that simply ends after 100 gives 103 <
            // 100, which is false.
            if (stated >= 0 && size < stated)
                return name + shorter (size) + (size * 4 / 3 + 3 < text.length() - comma - 1
                                                    ? " (its Base64 text is broken off by a character outside the alphabet)"
                                                    : juce::String());
            continue;
        }
        juce::File file;
        if (! modelimport::resolveRelativeUri (text, modelFile, file))
            return "its buffer " + juce::String (i) + " names \"" + text.substring (0, 200) + "\", which is no file in the model's folder";
        // Cutting two characters drops "it" but keeps the blank after it, so the reason reads on
        // from the file's path.
        if (const auto why = describeUnopenableFile (file); why.isNotEmpty())
            return "its buffer " + file.getFullPathName() + (why.startsWith ("it ") ? why.substring (2) : ": " + why);
        if (stated >= 0 && file.getSize() < stated)
            return "its buffer " + file.getFullPathName() + shorter (file.getSize());
    }
    return {};
}
} // namespace

// An unset file has no extension and gives an empty list, so callers may pass one. Buffers that
// share a file give one entry, and no test is made that the file exists.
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
    // Skips unset files and repeated ones; the first mention decides a file's place in the list.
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
    // Held until the function returns, since the clip arrays are read below. The model's JSON has
    // been read by now, so that file access does not keep the lock busy.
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

#pragma once

// Internals shared by the model readers (and by their tests and fuzz targets): the limits
// every reader enforces, bounded file reading, number parsing and the finishing step.

#include "shared/RegularFiles.h"
#include "visual/Mesh3D.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace gwk::modelimport
{

// Limits. A model beyond them is refused as a whole rather than drawn half-read; they sit
// far above anything the software renderer can draw at a usable frame rate.
inline constexpr std::size_t kMaxModelFileBytes   = std::size_t (1) << 30;  // 1 GiB, a model file or all glTF buffers together
inline constexpr std::size_t kMaxPositions        = std::size_t (1) << 23;  // 8.4 million vertices
inline constexpr std::size_t kMaxFaces            = std::size_t (1) << 24;  // 16.8 million triangles
inline constexpr std::size_t kMaxEdges            = std::size_t (1) << 25;  // 33.6 million outline lines
inline constexpr std::size_t kMaxPolygonIndices   = std::size_t (1) << 25;  // one FBX polygon index array
inline constexpr int         kMaxJsonDepth        = 128;                    // glTF documents nest a handful of levels
inline constexpr int         kMaxJsonExponentDigits = 4;                      // doubles end near 1e308
inline constexpr int         kMaxFbxDepth         = 64;                     // FBX node trees nest about six levels
inline constexpr std::size_t kMaxDeflateRatio     = 1032;                   // deflate cannot expand more than this

// The regular-file readers the model readers use (shared with every other reader of outside files).
using gwk::isRegularFile;
using gwk::readRegularFile;
using gwk::readRegularFileHead;

/** Collects geometry while a reader runs; enforces the size limits as it grows. Indices that
    cannot be a position index are stored as -1 and dropped when the mesh is finished. */
struct MeshBuilder
{
    Mesh3D mesh;
    bool tooLarge = false;

    bool addPosition (float x, float y, float z);
    bool addNormal (float x, float y, float z);
    bool addFace (std::int64_t a, std::int64_t b, std::int64_t c);
    bool addEdge (std::int64_t a, std::int64_t b);
    /** Adds a polygon as a fan of triangles from its first vertex plus its closed outline
        (k >= 3 vertices; fewer add nothing). */
    bool addPolygon (const std::int64_t* indices, std::size_t count);

    /** Makes room for this many more entries (within the limits) so that large models do
        not grow their lists step by step. */
    void reserveMore (std::size_t positions, std::size_t faces, std::size_t edges);

    static int toIndex (std::int64_t value) noexcept;
};

/** Finishes a reader's mesh: fails when it has no position or a non-finite coordinate;
    drops face and edge indices outside the positions, discards file normals whose count does
    not match, centres and scales to 1.2 and completes the normals; then moves the four lists
    into out. out is untouched when this returns false. */
bool finishMesh (MeshBuilder& builder, Mesh3D& out);

/** True when the model load running on this thread was asked to stop (the shouldStop given to
    ModelAssetLoader::loadModelFromFile). The readers ask between buffers, primitives and lines
    and give up as if the file were unusable. */
bool loadShouldStop();

/** Makes shouldStop the stop test of the model loads on this thread while it lives. */
class ScopedLoadStop
{
public:
    explicit ScopedLoadStop (const std::function<bool()>& shouldStop) noexcept;
    ~ScopedLoadStop();
    ScopedLoadStop (const ScopedLoadStop&) = delete;
    ScopedLoadStop& operator= (const ScopedLoadStop&) = delete;

private:
    const std::function<bool()>* previous;
};

/** Text number reading as the OBJ and ASCII FBX readers want it: leading white space and a
    sign are accepted, the longest numeric prefix is read, anything else reads as 0. */
double parseRealToken (const char* begin, const char* end) noexcept;
std::int64_t parseIntToken (const char* begin, const char* end) noexcept;

/** Converts to float, turning values beyond the float range into infinities (which the
    finishing step refuses) instead of relying on an undefined conversion. */
float toFloat (double value) noexcept;

/** True for ASCII-case-insensitive equality of a byte range with a (lower-case) word. */
bool equalsIgnoreCase (const char* begin, std::size_t length, const char* lowerWord) noexcept;

// Byte-level entry points of the readers (the file loaders call these after reading the file).
bool parseObjBytes (const char* data, std::size_t size, Mesh3D& out);
bool parseGltfText (const char* data, std::size_t size, const juce::File& modelFile, Mesh3D& out);
bool parseGlbBytes (const std::uint8_t* data, std::size_t size, const juce::File& modelFile, Mesh3D& out);
bool parseFbxBytes (const std::uint8_t* data, std::size_t size, Mesh3D& out);
bool parseBinaryFbxBytes (const std::uint8_t* data, std::size_t size, Mesh3D& out);
bool parseAsciiFbxBytes (const char* data, std::size_t size, Mesh3D& out);

/** Parses JSON text for a glTF document: refuses invalid UTF-8, nesting deeper than
    kMaxJsonDepth and integer literals too long for 64 bits before handing the text to
    juce::JSON. Returns a void var on any failure. */
juce::var parseJsonSafely (const char* data, std::size_t size);

/** Resolves a glTF buffer uri (not a data: uri) to a file beside the model: percent-decodes it
    and refuses absolute paths, other schemes, ".." segments and NUL bytes. */
bool resolveRelativeUri (const juce::String& uri, const juce::File& modelFile, juce::File& result);

} // namespace gwk::modelimport

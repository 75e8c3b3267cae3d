#pragma once

#include "visual/Mesh3D.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace gwk
{

/** Turns a 3D model file (Wavefront OBJ, glTF 2.0 as .gltf or .glb, FBX binary or ASCII)
    into one Mesh3D for the software renderer's custom model slot.

    Only geometry is taken: positions, optional vertex normals and polygons, which become
    triangles (faces) and outlines (edges). Every mesh and primitive of a file merges into
    one mesh, centred on the origin and scaled so its largest half size is 1.2.

    The readers treat every file as hostile: every length is checked against the bytes that
    exist before anything is read or allocated, nesting is capped, decompression is bounded,
    buffer files named by a glTF document must be regular files inside the model's folder.
    A loader returns true when it replaced the caller's mesh; on failure the mesh is left
    exactly as it was. A successful load guarantees that every face and edge index is a valid
    position index, that every coordinate is finite and that there is one unit normal per
    position.

    Stateless; safe to call from any thread. */
class ModelAssetLoader
{
public:
    static bool isSupportedModelExtension (const juce::String& extension);
    static bool isSupportedModelFile (const juce::File& file);

    /** shouldStop, when given, is asked while the file is read (between buffers, primitives and
        lines): a load it stops fails and leaves the mesh as it was. */
    static bool loadModelFromFile (const juce::File& file, Mesh3D& mesh,
                                   const std::function<bool()>& shouldStop = {});

    static bool loadOBJ (const juce::File& file, Mesh3D& mesh);
    static bool loadGLB (const juce::File& file, Mesh3D& mesh);
    static bool loadGLTF (const juce::File& file, Mesh3D& mesh);
    static bool loadFBX (const juce::File& file, Mesh3D& mesh);

    /** Reads a glTF document. binChunk is the GLB's binary chunk (may be empty) or null for
        a .gltf file; relative buffer files are looked up beside modelFile. */
    static bool parseGLTFJson (const juce::var& json, const juce::File& modelFile,
                               const juce::MemoryBlock* binChunk, Mesh3D& mesh);

    /** Reads a binary FBX file from the stream's start. */
    static bool parseBinaryFBX (juce::InputStream& stream, Mesh3D& mesh);
    /** Reads the text of an ASCII FBX file. */
    static bool parseAsciiFBX (const juce::String& text, Mesh3D& mesh);

    /** Centres the bounding box on the origin and scales the largest half size to
        halfExtent, then makes sure there is one unit normal per position. */
    static void normalizeMesh (Mesh3D& mesh, float halfExtent);

    /** Makes sure there is exactly one unit normal per position: keeps (renormalised) normals
        that came with the file and computes area-weighted face normals for the rest. */
    static void generateNormalsIfMissing (Mesh3D& mesh);
};

} // namespace gwk

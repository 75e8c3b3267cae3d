/*
 * Passes arbitrary bytes and their length as glTF text, then has checkMesh judge the result.
 */
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    gwk::Mesh3D mesh;
    const bool loaded = gwk::modelimport::parseGltfText (reinterpret_cast<const char*> (data), size, fuzzModelFile ("m.gltf"), mesh);
    checkMesh (loaded, mesh);
    return 0;
}

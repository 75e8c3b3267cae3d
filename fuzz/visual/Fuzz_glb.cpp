/*
 * Parses arbitrary bytes as a binary glTF model, then has checkMesh abort on unsound results.
 */
#include "FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    gwk::Mesh3D mesh;
    const bool loaded = gwk::modelimport::parseGlbBytes (data, size, fuzzModelFile ("m.glb"), mesh);
    checkMesh (loaded, mesh);
    return 0;
}

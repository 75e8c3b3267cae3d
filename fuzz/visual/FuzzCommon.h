#pragma once
// Shared by the fuzz targets: a load that succeeds must hand the renderer a sound mesh.
#include "visual/ModelImportSupport.h"

#include <cmath>
#include <cstdlib>

inline void checkMesh (bool loaded, const gwk::Mesh3D& m)
{
    if (! loaded)
    {
        if (! m.positions.empty() || ! m.normals.empty() || ! m.edges.empty() || ! m.faces.empty())
            std::abort();   // a failed load touched its output
        return;
    }

    const auto n = static_cast<int> (m.positions.size());

    if (n == 0 || m.normals.size() != m.positions.size())
        std::abort();

    for (const auto& p : m.positions)
        if (! (std::isfinite (p.x) && std::isfinite (p.y) && std::isfinite (p.z)))
            std::abort();

    for (const auto& v : m.normals)
        if (std::abs (std::sqrt (v.x * v.x + v.y * v.y + v.z * v.z) - 1.0f) > 1e-3f)
            std::abort();

    for (const auto& f : m.faces)
        if (f.a < 0 || f.a >= n || f.b < 0 || f.b >= n || f.c < 0 || f.c >= n)
            std::abort();

    for (const auto& e : m.edges)
        if (e.a < 0 || e.a >= n || e.b < 0 || e.b >= n)
            std::abort();
}

// Buffer files named by fuzzed glTF documents resolve into a folder that does not exist.
inline juce::File fuzzModelFile (const char* name)
{
    return juce::File ("/nonexistent-auralith-fuzz").getChildFile (name);
}

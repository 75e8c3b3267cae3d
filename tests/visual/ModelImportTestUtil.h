/*
 * Supports tests that load a model and inspect the resulting mesh. A test supplies text or bytes,
 * then checks either that the mesh is still the sentinel or that it meets the invariants. Expected
 * coordinates are given raw and go through the loader's own normalisation before the comparison,
 * while faces and edges become plain arrays so that whole lists compare at once.
 */
#pragma once
// Helpers for the model importer tests: file writing, a sentinel mesh to prove a failed
// load left its output alone, the mesh invariants every successful load must meet, and
// byte builders for little-endian data.

#include "visual/ModelAssetLoader.h"
#include "visual/ModelImportSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace gwk::test::modelimport
{
// Returns the file so the call can sit inside a load call. The length comes from size(), so text
// with embedded zero bytes is written whole.
inline juce::File writeFile (const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

inline juce::File writeFile (const juce::File& file, const std::vector<std::uint8_t>& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

/** A mesh that no importer could produce: a failed load must leave it exactly so. */
inline Mesh3D sentinelMesh()
{
    Mesh3D m;
    // Imported coordinates end up within about 1.2 of the origin, and a lone vertex lands on it,
    // so 7, 8, 9 cannot come out of a load.
    m.positions = { { 7.0f, 8.0f, 9.0f } };
    m.normals = { { 0.0f, 0.0f, 1.0f } };
    m.edges = { { 0, 0 } };
    m.faces = { { 0, 0, 0 } };
    return m;
}

inline bool isSentinel (const Mesh3D& m)
{
    return m.positions.size() == 1 && m.positions[0].x == 7.0f && m.positions[0].y == 8.0f
        && m.positions[0].z == 9.0f && m.normals.size() == 1 && m.edges.size() == 1 && m.faces.size() == 1;
}

/** What every successful load guarantees to the renderer. */
inline void expectValidMesh (const Mesh3D& m)
{
    // A failed ASSERT leaves this helper only; the calling test carries on.
    ASSERT_FALSE (m.positions.empty());
    ASSERT_EQ (m.normals.size(), m.positions.size());
    const auto n = static_cast<int> (m.positions.size());

    for (const auto& p : m.positions)
    {
        ASSERT_TRUE (std::isfinite (p.x) && std::isfinite (p.y) && std::isfinite (p.z));
        // Scaling maps the longest side of the bounding box to 2.4, which is 1.2 either side of
        // the centre; the extra 0.0001 allows for rounding.
        ASSERT_LE (std::abs (p.x), 1.2001f);
        ASSERT_LE (std::abs (p.y), 1.2001f);
        ASSERT_LE (std::abs (p.z), 1.2001f);
    }

    for (const auto& v : m.normals)
        ASSERT_NEAR (std::sqrt (v.x * v.x + v.y * v.y + v.z * v.z), 1.0f, 1e-4f);

    for (const auto& f : m.faces)
        ASSERT_TRUE (f.a >= 0 && f.a < n && f.b >= 0 && f.b < n && f.c >= 0 && f.c < n);

    for (const auto& e : m.edges)
        ASSERT_TRUE (e.a >= 0 && e.a < n && e.b >= 0 && e.b < n);
}

/** The positions a load should give for raw file coordinates (centred and scaled). */
inline std::vector<Vec3> normalised (std::vector<Vec3> raw)
{
    Mesh3D m;
    m.positions = std::move (raw);
    ModelAssetLoader::normalizeMesh (m, 1.2f);
    return m.positions;
}

// The raw list must hold every position the load keeps, in the same order: one point more or less
// can change the box and so move all the others.
inline void expectPositions (const Mesh3D& m, const std::vector<Vec3>& raw)
{
    const auto expected = normalised (raw);
    ASSERT_EQ (m.positions.size(), expected.size());

    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR (m.positions[i].x, expected[i].x, 1e-5f) << "position " << i;
        EXPECT_NEAR (m.positions[i].y, expected[i].y, 1e-5f) << "position " << i;
        EXPECT_NEAR (m.positions[i].z, expected[i].z, 1e-5f) << "position " << i;
    }
}

// Order and starting corner count in the comparison: { 0, 1, 2 } and { 1, 2, 0 } differ here
// although they are the same triangle.
inline std::vector<std::array<int, 3>> facesOf (const Mesh3D& m)
{
    std::vector<std::array<int, 3>> r;
    for (const auto& f : m.faces)
        r.push_back ({ f.a, f.b, f.c });
    return r;
}

inline std::vector<std::array<int, 2>> edgesOf (const Mesh3D& m)
{
    std::vector<std::array<int, 2>> r;
    for (const auto& e : m.edges)
        r.push_back ({ e.a, e.b });
    return r;
}

/** Little-endian byte builder. */
struct Bytes
{
    std::vector<std::uint8_t> data;

    Bytes& u8 (std::uint8_t v) { data.push_back (v); return *this; }
    // The shifts emit the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
    Bytes& u16 (std::uint16_t v) { for (int i = 0; i < 2; ++i) data.push_back (std::uint8_t (v >> (8 * i))); return *this; }
    Bytes& u32 (std::uint32_t v) { for (int i = 0; i < 4; ++i) data.push_back (std::uint8_t (v >> (8 * i))); return *this; }
    Bytes& u64 (std::uint64_t v) { for (int i = 0; i < 8; ++i) data.push_back (std::uint8_t (v >> (8 * i))); return *this; }
    // Copies the bit pattern instead of converting the value: 1.0f is 0x3F800000 and is stored as
    // 00 00 80 3F.
    Bytes& f32 (float v) { std::uint32_t u; std::memcpy (&u, &v, 4); return u32 (u); }
    Bytes& f64 (double v) { std::uint64_t u; std::memcpy (&u, &v, 8); return u64 (u); }
    Bytes& str (const std::string& s) { data.insert (data.end(), s.begin(), s.end()); return *this; }
    Bytes& raw (const std::vector<std::uint8_t>& b) { data.insert (data.end(), b.begin(), b.end()); return *this; }
    std::size_t size() const { return data.size(); }
};
} // namespace gwk::test::modelimport

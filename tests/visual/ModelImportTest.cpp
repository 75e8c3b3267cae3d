// The importer's shared parts: file-type test, dispatch, centring/scaling and normals.
#include "ModelImportTestUtil.h"

#include <sys/stat.h>

using namespace gwk;
using namespace gwk::test::modelimport;

namespace
{
const char* kTriangleObj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
}

TEST (ModelImport, ExtensionTable)
{
    for (const char* yes : { ".obj", "obj", ".OBJ", ".glb", "GLB", ".gltf", "gltf", ".fbx", "FbX" })
        EXPECT_TRUE (ModelAssetLoader::isSupportedModelExtension (yes)) << yes;

    for (const char* no : { "", ".", ".stl", "objx", ".ob", ". obj" })
        EXPECT_FALSE (ModelAssetLoader::isSupportedModelExtension (no)) << no;

    EXPECT_TRUE (ModelAssetLoader::isSupportedModelFile (juce::File ("/x/model.GLTF")));
    EXPECT_FALSE (ModelAssetLoader::isSupportedModelFile (juce::File ("/x/model")));
    EXPECT_FALSE (ModelAssetLoader::isSupportedModelFile (juce::File ("/x/model.obj.bak")));
}

TEST (ModelImport, DispatchByLastExtensionOnly)
{
    gwk::test::ScopedTempDir tmp;

    // OBJ text under a glTF name goes to the glTF reader and fails; no sniffing.
    auto mesh = sentinelMesh();
    EXPECT_FALSE (ModelAssetLoader::loadModelFromFile (writeFile (tmp / "tri.gltf", kTriangleObj), mesh));
    EXPECT_TRUE (isSentinel (mesh));

    EXPECT_FALSE (ModelAssetLoader::loadModelFromFile (writeFile (tmp / "tri", kTriangleObj), mesh));
    EXPECT_FALSE (ModelAssetLoader::loadModelFromFile (writeFile (tmp / "tri.obj.txt", kTriangleObj), mesh));
    EXPECT_FALSE (ModelAssetLoader::loadModelFromFile (tmp / "missing.obj", mesh));
    EXPECT_TRUE (isSentinel (mesh));

    EXPECT_TRUE (ModelAssetLoader::loadModelFromFile (writeFile (tmp / "TRI.OBJ", kTriangleObj), mesh));
    EXPECT_EQ (mesh.positions.size(), 3u);
    expectValidMesh (mesh);
}

TEST (ModelImport, NonRegularFilesAreRefusedWithoutBlocking)
{
    gwk::test::ScopedTempDir tmp;
    auto mesh = sentinelMesh();

    // A FIFO with no writer would block a plain open forever.
    for (const char* name : { "pipe.obj", "pipe.glb", "pipe.gltf", "pipe.fbx" })
    {
        const auto fifo = tmp / name;
        ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
        EXPECT_FALSE (ModelAssetLoader::loadModelFromFile (fifo, mesh)) << name;
        EXPECT_FALSE (ModelAssetLoader::loadOBJ (fifo, mesh)) << name;
        EXPECT_FALSE (ModelAssetLoader::loadGLB (fifo, mesh)) << name;
        EXPECT_FALSE (ModelAssetLoader::loadGLTF (fifo, mesh)) << name;
        EXPECT_FALSE (ModelAssetLoader::loadFBX (fifo, mesh)) << name;
    }

    ASSERT_TRUE ((tmp / "folder.obj").createDirectory());
    EXPECT_FALSE (ModelAssetLoader::loadModelFromFile (tmp / "folder.obj", mesh));
    EXPECT_FALSE (ModelAssetLoader::loadOBJ (tmp / "folder.obj", mesh));
    EXPECT_TRUE (isSentinel (mesh));
}

TEST (ModelImport, CentringAndScalingKeepProportions)
{
    Mesh3D m;
    for (float x : { -1.0f, 3.0f })
        for (float y : { -1.0f, 1.0f })
            for (float z : { -1.0f, 1.0f })
                m.positions.push_back ({ x, y, z });

    ModelAssetLoader::normalizeMesh (m, 1.2f);

    float lo[3] = { 1e9f, 1e9f, 1e9f }, hi[3] = { -1e9f, -1e9f, -1e9f };
    for (const auto& p : m.positions)
    {
        const float v[3] = { p.x, p.y, p.z };
        for (int a = 0; a < 3; ++a) { lo[a] = std::min (lo[a], v[a]); hi[a] = std::max (hi[a], v[a]); }
    }

    EXPECT_NEAR (lo[0], -1.2f, 1e-6f); EXPECT_NEAR (hi[0], 1.2f, 1e-6f);
    EXPECT_NEAR (lo[1], -0.6f, 1e-6f); EXPECT_NEAR (hi[1], 0.6f, 1e-6f);
    EXPECT_NEAR (lo[2], -0.6f, 1e-6f); EXPECT_NEAR (hi[2], 0.6f, 1e-6f);
    ASSERT_EQ (m.normals.size(), 8u);   // points without faces: radial normals
    EXPECT_NEAR (m.normals[0].x, -1.2f / std::sqrt (1.44f + 0.72f), 1e-5f);
}

TEST (ModelImport, SingleVertexGoesToOriginWithUpNormal)
{
    Mesh3D m;
    m.positions = { { 5.0f, -3.0f, 2.0f } };
    ModelAssetLoader::normalizeMesh (m, 1.2f);
    EXPECT_EQ (m.positions[0].x, 0.0f);
    EXPECT_EQ (m.positions[0].y, 0.0f);
    EXPECT_EQ (m.positions[0].z, 0.0f);
    ASSERT_EQ (m.normals.size(), 1u);
    EXPECT_EQ (m.normals[0].y, 1.0f);
}

TEST (ModelImport, FarAwayModelsAreStillCentred)
{
    // Coordinates all beyond a billion: the box must come from the data, not from fixed
    // starting values, or the model lands off-centre and mis-scaled.
    Mesh3D m;
    m.positions = { { 5e9f, 5e9f, 5e9f }, { 6e9f, 5.5e9f, 5e9f } };
    ModelAssetLoader::normalizeMesh (m, 1.2f);
    EXPECT_NEAR (m.positions[0].x, -1.2f, 1e-4f);
    EXPECT_NEAR (m.positions[1].x, 1.2f, 1e-4f);
    EXPECT_NEAR (m.positions[0].y, -0.6f, 1e-4f);
    EXPECT_NEAR (m.positions[0].z, 0.0f, 1e-4f);

    // Near the float limit the extent must not overflow into infinities or NaNs.
    Mesh3D big;
    big.positions = { { -3e38f, 0, 0 }, { 3e38f, 1, 0 }, { 0, 0, 3e38f } };
    big.faces = { { 0, 1, 2 } };
    ModelAssetLoader::normalizeMesh (big, 1.2f);
    expectValidMesh (big);
}

TEST (ModelImport, NormalsAreRenormalisedAndBadOnesRegenerated)
{
    // Triangle in the z = 0 plane, counter-clockwise: face normal +z.
    Mesh3D m;
    m.positions = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 0 } };
    m.faces = { { 0, 1, 2 } };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    m.normals = { { 0, 3, 0 }, { 0, 0, 0 }, { nan, 0, 0 }, { 0, 0, 1e-9f } };
    ModelAssetLoader::generateNormalsIfMissing (m);

    ASSERT_EQ (m.normals.size(), 4u);
    EXPECT_NEAR (m.normals[0].y, 1.0f, 1e-6f);   // kept, brought to unit length
    EXPECT_NEAR (m.normals[1].z, 1.0f, 1e-6f);   // zero: from the face
    EXPECT_NEAR (m.normals[2].z, 1.0f, 1e-6f);   // NaN: from the face
    EXPECT_NEAR (m.normals[3].y, 1.0f, 1e-6f);   // too short, in no face, at the origin: up

    // Faces with indices outside the positions are skipped by the generation.
    Mesh3D bad;
    bad.positions = { { 1, 0, 0 }, { 0, 1, 0 } };
    bad.faces = { { 0, 1, 7 }, { -1, 0, 1 } };
    ModelAssetLoader::generateNormalsIfMissing (bad);
    ASSERT_EQ (bad.normals.size(), 2u);
    EXPECT_NEAR (bad.normals[0].x, 1.0f, 1e-6f);   // radial
}

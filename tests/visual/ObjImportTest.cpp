/*
 * Feeds OBJ text to the parser from memory and checks the mesh it leaves. The cases cover which
 * vertex lines count, how polygons become triangles and outline edges, and when file normals are
 * used. They also pin down bad input: a non-finite coordinate or a lack of positions fails the
 * load and leaves the mesh untouched, while a bad face index costs only the triangles and edges
 * that use it.
 */
#include "ModelImportTestUtil.h"

using namespace gwk;
using namespace gwk::test::modelimport;

namespace
{
bool loadObjText (const std::string& text, Mesh3D& mesh)
{
    return gwk::modelimport::parseObjBytes (text.data(), text.size(), mesh);
}
} // namespace

TEST (ObjImport, VertexLinesReadLikeTheFileSays)
{
    // Two spaces after the keyword make an empty first token, which shifts the values; a
    // third value beyond w and colours is ignored; two values skip the line.
    Mesh3D m;
    // The lines with a tab or a capital V add no position, abc reads as 0 and 2x as 2, so four
    // positions remain.
    ASSERT_TRUE (loadObjText ("# comment\n  v 1 2 3  \nv  1 2 3\nv 4 5 6 1 0.5 0.5\nv 9 9\nv\t8 8 8\nV 8 8 8\nv 1 abc 2x\n", m));
    // The box spans 0 to 4, 0 to 5 and 2 to 6, so the scale is 2.4 / 5 = 0.48 and (1, 2, 3)
    // becomes (-0.48, -0.24, -0.48).
    expectPositions (m, { { 1, 2, 3 }, { 0, 1, 2 }, { 4, 5, 6 }, { 1, 0, 2 } });
    expectValidMesh (m);
}

TEST (ObjImport, PolygonsBecomeFansAndOutlines)
{
    Mesh3D m;
    // Negative indices are not counted back from the last vertex: if they were, f -1 -2 -3 would
    // add the triangle 3, 2, 1 to the list below.
    ASSERT_TRUE (loadObjText ("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nf 1/1/1 2/2/2 3/3/3 4/4/4\nf -1 -2 -3\nf 1 2\n", m));
    EXPECT_EQ (facesOf (m), (std::vector<std::array<int, 3>> { { 0, 1, 2 }, { 0, 2, 3 } }));
    EXPECT_EQ (edgesOf (m), (std::vector<std::array<int, 2>> { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 0 } }));
    expectValidMesh (m);
    EXPECT_NEAR (m.normals[0].z, 1.0f, 1e-6f);
}

TEST (ObjImport, FileNormalsOnlyWhenTheCountMatches)
{
    // The bits of i give the corner, so i = 5 is (1, 0, 1). There are no faces, so generated
    // normals point away from the centre.
    std::string cube;
    for (int i = 0; i < 8; ++i)
        cube += "v " + std::to_string (i & 1) + " " + std::to_string ((i >> 1) & 1) + " " + std::to_string ((i >> 2) & 1) + "\n";

    std::string sixNormals;
    for (int i = 0; i < 6; ++i)
        sixNormals += "vn 0 0 5\n";

    Mesh3D m;
    ASSERT_TRUE (loadObjText (cube + sixNormals, m));
    expectValidMesh (m);
    EXPECT_NEAR (m.normals[0].x, -1.0f / std::sqrt (3.0f), 1e-5f);   // generated: radial

    // Eight file normals are taken, brought to unit length; a zero one is regenerated.
    std::string eightNormals = "vn 0 0 0\n";
    for (int i = 1; i < 8; ++i)
        eightNormals += "vn 0 0 5\n";

    ASSERT_TRUE (loadObjText (cube + eightNormals, m));
    expectValidMesh (m);
    EXPECT_NEAR (m.normals[1].z, 1.0f, 1e-6f);
    EXPECT_NEAR (m.normals[0].x, -1.0f / std::sqrt (3.0f), 1e-5f);
}

TEST (ObjImport, MalformedInput)
{
    struct Case { const char* name; std::string text; bool loads; std::size_t faces; };
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    std::string binary (4096, '\0');
    // Every byte has its high bit set, so no ASCII keyword or line end can turn up by chance.
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char> (0x80 | ((i * 131) ^ (i >> 3)));

    const Case cases[] = {
        { "empty", "", false, 0 },
        { "faces only", "f 1 2 3\n", false, 0 },
        { "only short vertex lines", "v 1 2\nv\n", false, 0 },
        { "NaN coordinate", tri + "v nan 0 0\n", false, 0 },
        { "infinite coordinate", tri + "v inf 0 0\n", false, 0 },
        { "beyond float range", tri + "v 1e39 0 0\n", false, 0 },
        { "beyond double range", tri + "v 1e999 0 0\n", false, 0 },
        { "tiny value underflows to zero", tri + "v 1e-999 0 0\n", true, 0 },
        { "face past the positions", tri + "f 1 2 4\nf 1 2 3\n", true, 1 },
        { "huge face index", tri + "f 1 2 99999999999999999999\n", true, 0 },
        { "truncated last line", tri + "f 1 2 3\nv 0.5 0.", true, 1 },
        { "CR line ends", "v 0 0 0\rv 1 0 0\rv 0 1 0\rf 1 2 3\r", true, 1 },
        { "binary garbage", binary, false, 0 },
    };

    for (const auto& c : cases)
    {
        // Each case needs a new sentinel, because a successful load before it has replaced the
        // mesh.
        auto m = sentinelMesh();
        EXPECT_EQ (loadObjText (c.text, m), c.loads) << c.name;

        if (c.loads)
        {
            expectValidMesh (m);
            EXPECT_EQ (m.faces.size(), c.faces) << c.name;
        }
        else
        {
            EXPECT_TRUE (isSentinel (m)) << c.name;
        }
    }
}

TEST (ObjImport, OutOfRangeEdgesAreDroppedOneByOne)
{
    Mesh3D m;
    ASSERT_TRUE (loadObjText ("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", m));
    EXPECT_TRUE (m.faces.empty());
    // Corner 9 is index 8, past the three positions. The triangle goes, and of its outline 0-1,
    // 1-8, 8-0 only the first edge stays.
    EXPECT_EQ (edgesOf (m), (std::vector<std::array<int, 2>> { { 0, 1 } }));
}

/*
 * Builds small FBX files in memory and checks the mesh the importer makes of them, for binary and
 * text input. The binary path runs from number lists through arrayProperty into Node trees, which
 * FbxWriter serializes and loadBytes hands to the parser. Well-formed inputs cover both header
 * widths, the array packings, polygon lists and several geometries in one file. Damaged inputs are
 * made by overwriting bytes at known offsets in valid output, so those tests depend on the exact
 * layout the writer produces. Where a load must fail, the target mesh is filled beforehand and
 * must come back unchanged.
 */
#include "ModelImportTestUtil.h"

#include <zlib.h>

using namespace gwk;
using namespace gwk::test::modelimport;

namespace
{
// Raw stores the elements as they are; zlib and deflate hold the same kind of compressed stream
// with and without the zlib header and checksum.
enum class Packing { raw, zlib, deflate };

// Compresses the whole input in one call, which works because the output buffer is sized by
// deflateBound before any data goes in.
std::vector<std::uint8_t> compress (const std::vector<std::uint8_t>& in, Packing packing)
{
    z_stream s {};
    // Window bits of 15 give a zlib wrapper, while the negative value gives a bare deflate stream
    // with the same window size.
    deflateInit2 (&s, 6, Z_DEFLATED, packing == Packing::zlib ? 15 : -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out (deflateBound (&s, (uLong) in.size()));
    s.next_in = const_cast<Bytef*> (in.data());
    s.avail_in = (uInt) in.size();
    s.next_out = out.data();
    s.avail_out = (uInt) out.size();
    deflate (&s, Z_FINISH);
    // deflateBound is an upper limit, so the unused tail is cut off; otherwise the stored
    // compressed length would count bytes that are not part of the stream.
    out.resize (s.total_out);
    deflateEnd (&s);
    return out;
}

/** One FBX array property: type code, count, encoding, compressed length, data. */
std::vector<std::uint8_t> arrayProperty (char code, const std::vector<double>& values, Packing packing = Packing::raw)
{
    Bytes elements;
    for (double v : values)
    {
        switch (code)
        {
            case 'd': elements.f64 (v); break;
            case 'f': elements.f32 ((float) v); break;
            // The signed cast comes first because converting a negative double straight to an
            // unsigned type is undefined. With it, -4 is stored as FC FF FF FF.
            case 'i': elements.u32 ((std::uint32_t) (std::int32_t) v); break;
            case 'l': elements.u64 ((std::uint64_t) (std::int64_t) v); break;
            default:  elements.u32 (0); break;
        }
    }

    Bytes p;
    // The count is in elements, not bytes. The header is 13 bytes: code at 0, count at 1, encoding
    // at 5, stored length at 9, data from 13. MalformedBinary patches at these offsets, so a
    // change here must be carried over there.
    p.u8 ((std::uint8_t) code).u32 ((std::uint32_t) values.size());

    if (packing == Packing::raw)
    {
        p.u32 (0).u32 ((std::uint32_t) elements.size()).raw (elements.data);
    }
    else
    {
        const auto packed = compress (elements.data, packing);
        // Both compressed packings are written with encoding 1, so the reader gets no flag telling
        // a zlib stream from a bare deflate one and has to cope with either.
        p.u32 (1).u32 ((std::uint32_t) packed.size()).raw (packed);
    }

    return p.data;
}

// The length comes from the string's size and no terminator is written.
std::vector<std::uint8_t> stringProperty (const std::string& s)
{
    Bytes p;
    p.u8 ('S').u32 ((std::uint32_t) s.size()).str (s);
    return p.data;
}

// One record of the file tree. Its properties are already encoded, each starting with its type
// code, so the writer copies them without looking inside.
struct Node
{
    std::string name;
    std::vector<std::vector<std::uint8_t>> properties;
    std::vector<Node> children;
};

// Serializes a Node tree into a single growing buffer that begins with the file header, so a
// position in the buffer is also an offset in the file. Use one writer per file, as finish neither
// clears the buffer nor stops further appends.
struct FbxWriter
{
    // From version 7500 on, the three numbers at the head of a record take 8 bytes each instead of
    // 4.
    bool wide;
    Bytes out;

    explicit FbxWriter (std::uint32_t version) : wide (version >= 7500)
    {
        // The text is 20 characters, followed by three single bytes and the 4-byte version, which
        // puts the first record at offset 27 in both layouts.
        out.str ("Kaydara FBX Binary  ").u8 (0).u8 (0x1A).u8 (0).u32 (version);
    }

    void field (std::uint64_t v) { wide ? (void) out.u64 (v) : (void) out.u32 ((std::uint32_t) v); }

    // Overwrites a header number already in the buffer, low byte first. The width must match that
    // of field, or the neighbouring number would be damaged.
    void patch (std::size_t at, std::uint64_t v)
    {
        for (int i = 0; i < (wide ? 8 : 4); ++i)
            out.data[at + (std::size_t) i] = std::uint8_t (v >> (8 * i));
    }

    // An empty record is three zero numbers and a zero name length: 3 * 4 + 1 = 13 bytes, or 3 * 8
    // + 1 = 25 in the wide layout.
    void nullRecord() { for (int i = 0; i < (wide ? 25 : 13); ++i) out.u8 (0); }

    // Writes a record and, by recursion, its children. The end offset is known only afterwards, so
    // a zero holds its place until the last step. For example, a narrow record named "Geometry"
    // with no properties or children takes 12 + 1 + 8 = 21 bytes; starting at 27, its end offset
    // becomes 48.
    void write (const Node& n)
    {
        const auto start = out.size();
        std::size_t propertyBytes = 0;
        for (auto& p : n.properties)
            propertyBytes += p.size();

        field (0);
        field (n.properties.size());
        field (propertyBytes);
        out.u8 ((std::uint8_t) n.name.size()).str (n.name);
        for (auto& p : n.properties)
            out.raw (p);

        if (! n.children.empty())
        {
            for (auto& c : n.children)
                write (c);
            // Closes the list of children. A record without children gets no such terminator and
            // ends right after its properties.
            nullRecord();
        }

        patch (start, out.size());
    }

    std::vector<std::uint8_t> finish (const std::vector<Node>& top)
    {
        for (auto& n : top)
            write (n);
        // The top-level list is closed in the same way as a list of children.
        nullRecord();
        for (int i = 0; i < 16; ++i)
            out.u8 (0xFA);   // footer bytes the reader never gets to
        return out.data;
    }
};

// Makes a Geometry record from flat x, y, z values and a polygon list. Each polygon's last index
// is stored as its bitwise complement, so { 0, 1, 2, -4 } is one quad over vertices 0 to 3, as
// ~(-4) is 3. An empty polygon list leaves the index record out altogether.
Node geometry (const std::vector<double>& xyz, const std::vector<double>& polygons, char vcode = 'd',
               char pcode = 'i', Packing packing = Packing::raw, const std::string& cls = "Mesh")
{
    Node g { "Geometry", { stringProperty ("Cube\x00\x01Geometry"), stringProperty (cls) }, {} };
    g.children.push_back ({ "Vertices", { arrayProperty (vcode, xyz, packing) }, {} });
    if (! polygons.empty())
        g.children.push_back ({ "PolygonVertexIndex", { arrayProperty (pcode, polygons, packing) }, {} });
    return g;
}

// The version argument sets the header and thereby the record width. The FBXVersion record inside
// is fixed at 7400 (bytes E8 1C), so it differs from the header in files of other versions.
std::vector<std::uint8_t> fbxFile (std::uint32_t version, const std::vector<Node>& geometries)
{
    FbxWriter w (version);
    return w.finish ({ Node { "FBXHeaderExtension", {}, { Node { "FBXVersion", { { 'I', 0xE8, 0x1C, 0, 0 } }, {} } } },
                       Node { "Objects", {}, geometries } });
}

bool loadBytes (const std::vector<std::uint8_t>& bytes, Mesh3D& m)
{
    return gwk::modelimport::parseFbxBytes (bytes.data(), bytes.size(), m);
}

// The same four corners in both forms, flat for writing and as points for comparing; change them
// together.
const std::vector<double> kQuadXyz = { 0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0 };
const std::vector<Vec3> kQuad = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 } };
} // namespace

// The quad must split into the fan 0-1-2 and 0-2-3, while its edges follow only the outline,
// without the diagonal 0-2.
TEST (FbxImport, BinaryAtBothHeaderWidthsAndAllPackings)
{
    struct Case { std::uint32_t version; char vcode; char pcode; Packing packing; };
    const Case cases[] = {
        { 7400, 'd', 'i', Packing::raw }, { 7500, 'd', 'i', Packing::raw },
        { 7400, 'f', 'l', Packing::zlib }, { 7500, 'd', 'i', Packing::zlib },
        { 7300, 'd', 'i', Packing::deflate }, { 7700, 'f', 'l', Packing::deflate },
    };

    for (const auto& c : cases)
    {
        const auto file = fbxFile (c.version, { geometry (kQuadXyz, { 0, 1, 2, -4 }, c.vcode, c.pcode, c.packing) });
        Mesh3D m;
        ASSERT_TRUE (loadBytes (file, m)) << c.version << c.vcode << c.pcode;
        expectValidMesh (m);
        expectPositions (m, kQuad);
        EXPECT_EQ (facesOf (m), (std::vector<std::array<int, 3>> { { 0, 1, 2 }, { 0, 2, 3 } }));
        EXPECT_EQ (edgesOf (m), (std::vector<std::array<int, 2>> { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 0 } }));
    }

    // Through the file entry point too.
    gwk::test::ScopedTempDir tmp;
    Mesh3D m;
    EXPECT_TRUE (ModelAssetLoader::loadModelFromFile (writeFile (tmp / "q.FBX", fbxFile (7500, { geometry (kQuadXyz, { 0, 1, -3 }) })), m));
    const auto bytes = fbxFile (7400, { geometry (kQuadXyz, { 0, 1, -3 }) });
    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
    // Starts the stream away from its beginning, so the parse succeeds only if the loader rewinds
    // it.
    stream.setPosition (100);
    m = {};
    EXPECT_TRUE (ModelAssetLoader::parseBinaryFBX (stream, m));   // reads from the start
    EXPECT_EQ (m.faces.size(), 1u);
}

// A polygon of two vertices gives neither face nor edge, and one never closed by a negative index
// is dropped. In the case with -10, the index decodes to 9 with just 4 positions: the face is
// lost, but edge 0-1 stays because both its ends exist.
TEST (FbxImport, PolygonListsAndOddArrays)
{
    struct Case { const char* name; std::vector<double> xyz; std::vector<double> polygons; char pcode; std::size_t positions;
                  std::vector<std::array<int, 3>> faces; std::vector<std::array<int, 2>> edges; };
    const Case cases[] = {
        { "triangle", kQuadXyz, { 0, 1, -3 }, 'i', 4, { { 0, 1, 2 } }, { { 0, 1 }, { 1, 2 }, { 2, 0 } } },
        { "seven doubles", { 0, 0, 0, 1, 1, 1, 5 }, {}, 'i', 2, {}, {} },
        { "two-vertex polygon and an open tail", kQuadXyz, { 0, -2, 1, 2 }, 'i', 4, {}, {} },
        { "64-bit -1 closes at vertex 0", kQuadXyz, { 2, 1, -1 }, 'l', 4, { { 2, 1, 0 } }, { { 2, 1 }, { 1, 0 }, { 0, 2 } } },
        { "index past the positions", kQuadXyz, { 0, 1, -10 }, 'i', 4, {}, { { 0, 1 } } },
        { "real polygon array is ignored", kQuadXyz, { 0, 1, -3 }, 'd', 4, {}, {} },
    };

    for (const auto& c : cases)
    {
        Mesh3D m;
        ASSERT_TRUE (loadBytes (fbxFile (7400, { geometry (c.xyz, c.polygons, 'd', c.pcode) }), m)) << c.name;
        expectValidMesh (m);
        EXPECT_EQ (m.positions.size(), c.positions) << c.name;
        EXPECT_EQ (facesOf (m), c.faces) << c.name;
        EXPECT_EQ (edgesOf (m), c.edges) << c.name;
    }

    // Names match in any case.
    Node upper { "GEOMETRY", {}, { { "VERTICES", { arrayProperty ('d', kQuadXyz) }, {} },
                                   { "polygonvertexindex", { arrayProperty ('i', { 0, 1, -3 }) }, {} } } };
    // The record above has no properties, so a geometry without a class string still counts as a
    // mesh.
    Mesh3D m;
    ASSERT_TRUE (loadBytes (fbxFile (7500, { upper }), m));
    EXPECT_EQ (m.faces.size(), 1u);
}

TEST (FbxImport, SeveralGeometriesAndBlendShapes)
{
    // Each geometry's indices count from its own first vertex.
    std::vector<double> shifted = kQuadXyz;
    // Steps over whole triples, so only x moves.
    for (std::size_t i = 0; i < shifted.size(); i += 3)
        shifted[i] += 3.0;

    // A blend shape's "Vertices" are offsets: not geometry.
    Node shape = geometry ({ 100, 100, 100, -100, -100, -100 }, {}, 'd', 'i', Packing::raw, "Shape");
    shape.children.push_back ({ "Indexes", { arrayProperty ('i', { 0, 1 }) }, {} });
    // This one is told apart by its record name, the one before by its class string.
    Node oldShape { "Shape", { stringProperty ("smile") }, { { "Vertices", { arrayProperty ('d', { 50, 50, 50 }) }, {} } } };

    Mesh3D m;
    ASSERT_TRUE (loadBytes (fbxFile (7400, { geometry (kQuadXyz, { 0, 1, -3 }), shape, oldShape, geometry (shifted, { 0, 1, 2, -4 }) }), m));
    expectValidMesh (m);
    auto both = kQuad;
    for (auto p : kQuad)
        both.push_back ({ p.x + 3.0f, p.y, p.z });
    expectPositions (m, both);
    // The second quad starts at 4, right after the first. Had the three blend shape points been
    // kept, it would start at 7.
    EXPECT_EQ (facesOf (m), (std::vector<std::array<int, 3>> { { 0, 1, 2 }, { 4, 5, 6 }, { 4, 6, 7 } }));
}

TEST (FbxImport, MalformedBinary)
{
    const auto good = fbxFile (7400, { geometry (kQuadXyz, { 0, 1, -3 }) });
    const auto goodWide = fbxFile (7500, { geometry (kQuadXyz, { 0, 1, -3 }) });

    // Takes the bytes by value, so one good file can serve several cases, and writes 32 bits low
    // byte first.
    const auto patched = [] (std::vector<std::uint8_t> f, std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            f[at + (std::size_t) i] = std::uint8_t (v >> (8 * i));
        return f;
    };

    // The first record starts at 27; its end offset is the first field.
    const std::size_t first = 27;

    // A deep chain of nested records.
    Node deep { "Vertices", { arrayProperty ('d', kQuadXyz) }, {} };
    // Each turn makes the tree so far the only child of a new record, leaving the vertices under
    // 200 levels.
    for (int i = 0; i < 200; ++i)
        deep = Node { "N", {}, { deep } };

    // An array whose declared count the data cannot hold, raw and compressed.
    Node hugeRaw { "Geometry", {}, { { "Vertices", { patched (arrayProperty ('d', kQuadXyz), 1, 0xFFFFFFFFu) }, {} },
                                     { "Vertices", { arrayProperty ('d', kQuadXyz) }, {} } } };
    // The count claims 268435456 doubles, 2 GiB, from a block of a few dozen bytes. The intact
    // array that follows must still supply the 4 positions.
    Node hugePacked { "Geometry", {}, { { "Vertices", { patched (arrayProperty ('d', kQuadXyz, Packing::zlib), 1, 0x10000000u) }, {} },
                                        { "Vertices", { arrayProperty ('d', kQuadXyz) }, {} } } };
    Node lyingCompressedLength { "Geometry", {}, { { "Vertices", { patched (arrayProperty ('d', kQuadXyz, Packing::zlib), 9, 0x7FFFFFFFu) }, {} },
                                                   { "Vertices", { arrayProperty ('d', kQuadXyz) }, {} } } };
    auto badZlib = arrayProperty ('d', kQuadXyz, Packing::zlib);
    // Leaves the 13-byte property header whole and spoils just the stream. The count of 12 still
    // stands, hence the 4 positions expected below.
    for (std::size_t i = 13; i < badZlib.size(); ++i)
        badZlib[i] = 0xFF;
    Node corrupt { "Geometry", {}, { { "Vertices", { badZlib }, {} }, { "PolygonVertexIndex", { arrayProperty ('i', { 0, 1, -3 }) }, {} } } };
    Node nanVertex { "Geometry", {}, { { "Vertices", { arrayProperty ('d', { 0, 0, 0, std::nan (""), 1, 1 }) }, {} } } };

    struct Case { const char* name; std::vector<std::uint8_t> bytes; bool loads; std::size_t positions; };
    // In a narrow record the property length lies 8 bytes in. In the wide file, writing 1 at 4
    // bytes in sets the upper half of the end offset, pushing it past 4 GiB.
    const Case cases[] = {
        { "good", good, true, 4 },
        { "good wide", goodWide, true, 4 },
        { "magic only", std::vector<std::uint8_t> (good.begin(), good.begin() + 21), false, 0 },
        { "header only", std::vector<std::uint8_t> (good.begin(), good.begin() + 27), false, 0 },
        { "truncated in the middle", std::vector<std::uint8_t> (good.begin(), good.begin() + (long) good.size() / 2), false, 0 },
        { "end offset at its own start", patched (good, first, (std::uint32_t) first), false, 0 },
        { "end offset before its start", patched (good, first, 3), false, 0 },
        { "end offset beyond the file", patched (good, first, 0x7FFFFFFF), false, 0 },
        { "end offset beyond the file (wide)", patched (goodWide, first + 4, 1), false, 0 },
        { "property length beyond the record", patched (good, first + 8, 0x7FFFFFFF), false, 0 },
        { "nesting too deep", fbxFile (7400, { deep }), false, 0 },
        { "raw array count beyond the data", fbxFile (7400, { hugeRaw }), true, 4 },
        { "compressed array count beyond deflate's reach", fbxFile (7400, { hugePacked }), true, 4 },
        { "compressed length beyond the property", fbxFile (7400, { lyingCompressedLength }), true, 4 },
        { "undecodable zlib reads as zeros", fbxFile (7400, { corrupt }), true, 4 },
        { "NaN coordinate", fbxFile (7400, { nanVertex }), false, 0 },
        { "no vertices", fbxFile (7400, { Node { "Geometry", {}, {} } }), false, 0 },
    };

    for (const auto& c : cases)
    {
        // Filled before the call, so that a refused file can be seen to leave the caller's mesh
        // alone.
        auto m = sentinelMesh();
        EXPECT_EQ (loadBytes (c.bytes, m), c.loads) << c.name;

        if (c.loads)
        {
            expectValidMesh (m);
            EXPECT_EQ (m.positions.size(), c.positions) << c.name;
        }
        else
        {
            EXPECT_TRUE (isSentinel (m)) << c.name;
        }
    }
}

TEST (FbxImport, Ascii)
{
    const std::string quad = R"(; FBX 7.4.0 project file
Objects:  {
    Geometry: 1, "Geometry::Cube", "Mesh" {
        Vertices: *12 {
            a: 0,0,0,1,0,0,1,1,0,0,1,0
        }
        PolygonVertexIndex: *4 {
            a: 0,1,2,-4
        }
    }
}
)";
    Mesh3D m;
    // The same entry point as for the binary files, so the parser itself has to recognize text
    // from the content.
    ASSERT_TRUE (gwk::modelimport::parseFbxBytes ((const std::uint8_t*) quad.data(), quad.size(), m));
    expectValidMesh (m);
    expectPositions (m, kQuad);
    EXPECT_EQ (facesOf (m), (std::vector<std::array<int, 3>> { { 0, 1, 2 }, { 0, 2, 3 } }));

    // Through a file and the String entry point.
    gwk::test::ScopedTempDir tmp;
    m = {};
    EXPECT_TRUE (ModelAssetLoader::loadModelFromFile (writeFile (tmp / "q.fbx", quad), m));
    m = {};
    EXPECT_TRUE (ModelAssetLoader::parseAsciiFBX (juce::String (quad), m));

    struct Case { const char* name; std::string text; bool loads; std::size_t positions; std::size_t faces; };
    // Seven values make two points and the odd one is dropped, as in binary. The index -9 decodes
    // to 8, past the 3 positions, so the triangle goes but the points load. The long brace runs
    // check that unmatched nesting does not stop the keyword from being found.
    const Case cases[] = {
        { "no a: prefix", "Vertices: {0 0 0\t1 0 0\r\n0 1 0} PolygonVertexIndex: {0,1,-3}", true, 3, 1 },
        { "points only: radial normals", "vertices: { a: 1,0,0, 0,2,0 }", true, 2, 0 },
        { "leftover values ignored", "Vertices: { a: 1,0,0, 0,2,0, 7 }", true, 2, 0 },
        { "no keyword", "Objects: { }", false, 0, 0 },
        { "no opening brace", "Vertices: 1,2,3", false, 0, 0 },
        { "no closing brace", "Vertices: { a: 1,2,3", false, 0, 0 },
        { "empty body", "Vertices: { }", false, 0, 0 },
        { "NaN", "Vertices: { a: nan,0,0 }", false, 0, 0 },
        { "polygon index past the positions", "Vertices: { a: 0,0,0,1,0,0,0,1,0 } PolygonVertexIndex: { a: 0,1,-9 }", true, 3, 0 },
        { "huge polygon index", "Vertices: { a: 0,0,0,1,0,0,0,1,0 } PolygonVertexIndex: { a: 0,1,-99999999999999999 }", true, 3, 0 },
        { "blend shape first is skipped",
          "Geometry: 2, \"Geometry::Smile\", \"Shape\" {\n Vertices: *3 { a: 9,9,9 }\n}\n"
          "Geometry: 1, \"Geometry::Cube\", \"Mesh\" {\n Vertices: *9 { a: 0,0,0,1,0,0,0,1,0 }\n PolygonVertexIndex: *3 { a: 0,1,-3 }\n}\n", true, 3, 1 },
        { "unbalanced braces", std::string (5000, '}') + std::string (5000, '{') + "Vertices: { a: 1,2,3 }", true, 1, 0 },
    };

    for (const auto& c : cases)
    {
        auto mesh = sentinelMesh();
        // Calls the text parser directly, since these are fragments rather than whole files.
        EXPECT_EQ (gwk::modelimport::parseAsciiFbxBytes (c.text.data(), c.text.size(), mesh), c.loads) << c.name;

        if (c.loads)
        {
            expectValidMesh (mesh);
            EXPECT_EQ (mesh.positions.size(), c.positions) << c.name;
            EXPECT_EQ (mesh.faces.size(), c.faces) << c.name;
        }
        else
        {
            EXPECT_TRUE (isSentinel (mesh)) << c.name;
        }
    }
}

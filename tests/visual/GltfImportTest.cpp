/*
 * Builds a small quad model as glTF text, separate buffer files or GLB bytes, feeds it to the
 * importer and compares the resulting mesh with geometry known in advance. The helpers make a
 * well-formed model; the tests then vary one thing at a time, such as where the buffer lives, the
 * index type, a count or a chunk length. Loads go through ModelAssetLoader when files matter, and
 * straight to the parsing functions when the bytes are already in memory. Where a load must fail,
 * the mesh passed in starts as a sentinel and must still be that sentinel afterwards, so a refusal
 * may not leave a half-filled mesh behind.
 */
#include "ModelImportTestUtil.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace gwk;
using namespace gwk::test::modelimport;

namespace
{
/** Positions (x, y, z floats) followed by uint16 indices. */
Bytes quadBuffer (float shift = 0.0f)
{
    Bytes b;
    const float corners[4][3] = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 } };
    // The shift moves x only. Four corners of three floats take 4 x 12 = 48 bytes, which is why
    // quadDocument's second view starts at byte 48.
    for (auto& c : corners)
        b.f32 (c[0] + shift).f32 (c[1]).f32 (c[2]);
    b.u16 (0).u16 (1).u16 (2);
    b.u16 (0);   // padding to 4 bytes
    return b;    // 48 bytes of positions, 6 of indices, 2 of padding
}

/** One mesh with `primitives` primitives sharing one buffer of positions and indices; a negative
    byteLength leaves the buffer's length out. */
std::string quadDocument (const std::string& uri, long long byteLength, int primitives = 1)
{
    std::string prims;
    // The comma goes before every entry but the first. Each primitive names the same two
    // accessors, so the importer meets the same four positions and three indices once per
    // primitive.
    for (int i = 0; i < primitives; ++i)
        prims += std::string (i ? "," : "") + R"({"attributes":{"POSITION":0},"indices":1})";

    // In glTF, component type 5126 is a 32-bit float and 5123 an unsigned 16-bit integer, so the
    // views need 4 x 12 = 48 and 3 x 2 = 6 bytes. With a negative byteLength only the uri's
    // closing quote is written. Later tests find and replace exact pieces of this text, such as
    // "byteOffset":0, or the first "}],", so its spacing and key order matter to them.
    return R"({"asset":{"version":"2.0"},
      "buffers":[{"uri":")" + uri + (byteLength < 0 ? std::string ("\"") : R"(","byteLength":)" + std::to_string (byteLength)) + R"(}],
      "bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":6}],
      "accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},
                   {"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}],
      "meshes":[{"primitives":[)" + prims + "]}]}";
}

std::string pad4 (std::string s, char fill)
{
    // A length that is already a multiple of 4 gains nothing, and an empty string stays empty.
    while (s.size() % 4 != 0)
        s += fill;
    return s;
}

// Wraps the JSON, and the binary bytes if given, as GLB chunks. A null bin leaves the BIN chunk
// out altogether, and jsonFirst = false swaps the two chunks to give a container that must be
// refused.
std::vector<std::uint8_t> makeGlb (const std::string& json, const std::vector<std::uint8_t>* bin, bool jsonFirst = true)
{
    // Spaces are whitespace to JSON, so the padding does not change the document; the BIN chunk is
    // padded with zeros instead.
    const auto text = pad4 (json, ' ');
    Bytes chunks;

    // A chunk is its length, its type, then its data. The length written is the padded one, so the
    // next chunk starts right after it.
    auto addJson = [&] { chunks.u32 ((std::uint32_t) text.size()).u32 (0x4E4F534A).str (text); };
    auto addBin = [&] { if (bin) { auto b = *bin; while (b.size() % 4) b.push_back (0); chunks.u32 ((std::uint32_t) b.size()).u32 (0x004E4942).raw (b); } };

    if (jsonFirst) { addJson(); addBin(); } else { addBin(); addJson(); }

    Bytes glb;
    // The total length counts the 12-byte header itself. The JSON chunk's length therefore sits at
    // byte 12 and its text starts at byte 20, offsets that MalformedGlbContainers patches and cuts
    // at.
    glb.u32 (0x46546C67).u32 (2).u32 ((std::uint32_t) (12 + chunks.size())).raw (chunks.data);
    return glb.data;
}

// The corners that quadBuffer writes without a shift, in the same order; a change to one needs the
// same change to the other.
const std::vector<Vec3> kQuad = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 } };
} // namespace

TEST (GltfImport, ExternalBufferBesideTheModel)
{
    gwk::test::ScopedTempDir tmp;
    // The path on disk has real spaces while the uri spells them %20, so the load succeeds only if
    // the uri is unescaped before the file is looked up.
    writeFile (tmp / "sub dir/quad data.bin", quadBuffer().data);
    const auto model = writeFile (tmp / "quad.gltf", quadDocument ("sub%20dir/quad%20data.bin", 56, 2));

    Mesh3D m;
    ASSERT_TRUE (ModelAssetLoader::loadModelFromFile (model, m));
    expectValidMesh (m);

    // Two primitives over the same data: the second one's indices start at its own base.
    auto twice = kQuad;
    twice.insert (twice.end(), kQuad.begin(), kQuad.end());
    expectPositions (m, twice);
    // Both primitives store indices 0, 1, 2. The second one's positions begin at 4, so its face
    // must come out as 4, 5, 6.
    EXPECT_EQ (facesOf (m), (std::vector<std::array<int, 3>> { { 0, 1, 2 }, { 4, 5, 6 } }));
    // Each triangle gives its three sides in winding order, including the closing one from the
    // last corner back to the first.
    EXPECT_EQ (edgesOf (m), (std::vector<std::array<int, 2>> { { 0, 1 }, { 1, 2 }, { 2, 0 }, { 4, 5 }, { 5, 6 }, { 6, 4 } }));
}

TEST (GltfImport, EmbeddedDataUriAndGlbChunks)
{
    gwk::test::ScopedTempDir tmp;
    const auto buffer = quadBuffer();
    // The encoded text stands for the same 56 bytes that the GLB below carries raw, so all three
    // forms must give the same quad.
    const auto base64 = juce::Base64::toBase64 (buffer.data.data(), buffer.data.size()).toStdString();
    const auto embedded = quadDocument ("data:application/octet-stream;base64," + base64, 56);

    Mesh3D m;
    ASSERT_TRUE (ModelAssetLoader::loadModelFromFile (writeFile (tmp / "quad.gltf", embedded), m));
    expectPositions (m, kQuad);

    // GLB with a BIN chunk as buffer 0 (no uri).
    const std::string binDoc = std::string (quadDocument ("", 56)).replace (quadDocument ("", 56).find (R"("uri":"",)"), 9, "");
    auto glb = makeGlb (binDoc, &buffer.data);
    // Emptied before each further load, so positions left from the previous one cannot make the
    // check pass.
    m = {};
    ASSERT_TRUE (ModelAssetLoader::loadModelFromFile (writeFile (tmp / "quad.glb", glb), m));
    expectPositions (m, kQuad);
    EXPECT_EQ (m.faces.size(), 1u);

    // GLB without a BIN chunk whose buffer is a data: uri.
    m = {};
    ASSERT_TRUE (ModelAssetLoader::loadModelFromFile (writeFile (tmp / "embedded.glb", makeGlb (embedded, nullptr)), m));
    expectPositions (m, kQuad);

    // The first chunk must be JSON.
    auto s = sentinelMesh();
    // The document and bytes are those of quad.glb, which loaded above; only the chunk order
    // differs, so the order alone must cause the refusal.
    EXPECT_FALSE (ModelAssetLoader::loadModelFromFile (writeFile (tmp / "binfirst.glb", makeGlb (binDoc, &buffer.data, false)), s));
    EXPECT_TRUE (isSentinel (s));
}

TEST (GltfImport, IndexTypesAndNonIndexedPrimitives)
{
    // 65536 positions so that an unsigned 16-bit index of 0xFFFF is in range.
    Bytes b;
    // Position i is (i % 256, i / 256, 0), a 256 x 256 grid, so index 65535 is the corner (255,
    // 255).
    for (int i = 0; i < 65536; ++i)
        b.f32 ((float) (i % 256)).f32 ((float) (i / 256)).f32 (0.0f);
    // Three indices and one filler make 8 bytes, so the 8-bit indices on the next line start at
    // positionsBytes + 8, the offset the third view gives.
    b.u16 (0).u16 (1).u16 (0xFFFF).u16 (0);
    b.u8 (1).u8 (2).u8 (3).u8 (0);
    const auto positionsBytes = 65536 * 12;

    // Much is left out on purpose: the views have no length, the accessors no type, and the
    // position accessors no component type. The buffer declares 1 byte although far more is handed
    // over, and the model must still load. The four primitives cover 16-bit indices, no indices,
    // 8-bit indices and an index type that does not exist.
    const std::string doc = R"({"buffers":[{"byteLength":1}],
      "bufferViews":[{"buffer":0},{"buffer":0,"byteOffset":)" + std::to_string (positionsBytes) + R"(},
                     {"buffer":0,"byteOffset":)" + std::to_string (positionsBytes + 8) + R"(}],
      "accessors":[{"bufferView":0,"count":65536},{"bufferView":1,"count":3,"componentType":5122},
                   {"bufferView":2,"count":3,"componentType":5121},{"bufferView":0,"count":7},
                   {"bufferView":0,"count":3,"componentType":9999}],
      "meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1},
                               {"attributes":{"POSITION":3}},
                               {"attributes":{"POSITION":3},"indices":2},
                               {"attributes":{"POSITION":3},"indices":4}]}]})";

    Mesh3D m;
    const auto json = gwk::modelimport::parseJsonSafely (doc.data(), doc.size());
    juce::MemoryBlock bin (b.data.data(), b.data.size());
    // The buffer has no uri, so its data comes from bin and the model's path need not exist.
    ASSERT_TRUE (ModelAssetLoader::parseGLTFJson (json, juce::File ("/nonexistent/m.glb"), &bin, m));
    expectValidMesh (m);
    // The last three primitives share one accessor of 7 positions, yet each adds its own copy:
    // 65536 + 21 = 65557.
    ASSERT_EQ (m.positions.size(), 65536u + 7 + 7 + 7);

    const int p2 = 65536, p3 = p2 + 7, p4 = p3 + 7;
    // Read as signed, 0xFFFF would be -1 instead of 65535. Without indices, 7 / 3 gives two
    // triangles and the seventh position belongs to no face. The 8-bit indices 1, 2, 3 move up by
    // p3 = 65543 to 65544, 65545 and 65546.
    EXPECT_EQ (facesOf (m), (std::vector<std::array<int, 3>> {
        { 0, 1, 65535 },                        // 5122 read unsigned
        { p2, p2 + 1, p2 + 2 }, { p2 + 3, p2 + 4, p2 + 5 },   // 7 positions: two triangles
        { p3 + 1, p3 + 2, p3 + 3 },             // 8-bit indices
        { p4, p4, p4 } }));                     // unknown index type reads zeros
}

TEST (GltfImport, NormalsOnlyFromMatchingPrimitives)
{
    // The first primitive offers 3 normals for 4 positions, which cannot be matched up; the second
    // offers 4 for 4. The mesh would then have 8 positions but only 4 normals.
    Bytes b = quadBuffer();   // reuse positions as "normals" of another count
    const std::string doc = R"({"buffers":[{"byteLength":1}],"bufferViews":[{"buffer":0}],
      "accessors":[{"count":4},{"count":3},{"count":4}],
      "meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1}},{"attributes":{"POSITION":0,"NORMAL":2}}]}]})";
    juce::MemoryBlock bin (b.data.data(), b.data.size());
    Mesh3D m;
    ASSERT_TRUE (ModelAssetLoader::parseGLTFJson (gwk::modelimport::parseJsonSafely (doc.data(), doc.size()), {}, &bin, m));
    expectValidMesh (m);   // only half the normals came from the file: all generated
}

TEST (GltfImport, BufferUrisCannotReachOutsideTheModelFolder)
{
    gwk::test::ScopedTempDir tmp;
    const auto bytes = quadBuffer().data;
    writeFile (tmp / "secret.bin", bytes);                   // outside the model folder
    writeFile (tmp / "models/ok.bin", bytes);
    auto padded = bytes;
    // 156 bytes, of which the last 100 are filler that a declared length of 56 must keep out.
    padded.resize (bytes.size() + 100, 0xEE);
    writeFile (tmp / "models/padded.bin", padded);
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so an
    // importer that simply opened it would hang the test.
    ASSERT_EQ (::mkfifo ((tmp / "models/fifo.bin").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE ((tmp / "models/dir.bin").createDirectory());
    ASSERT_EQ (::symlink ((tmp / "secret.bin").getFullPathName().toRawUTF8(),
                          (tmp / "models/link.bin").getFullPathName().toRawUTF8()), 0);

    const auto secretPath = (tmp / "secret.bin").getFullPathName().toStdString();

    // A byteLength of -1 makes quadDocument leave the key out, which is a different case from a
    // declared 0.
    struct Case { std::string uri; long long byteLength; bool loads; };
    // The ../, %2e%2e and absolute uris all lead to secret.bin, which exists and holds a valid
    // quad, so their refusal cannot come from a missing or bad file. %6F is the letter o, so an
    // escape as such is no reason to refuse. A declared length of 10 or 0 fails because the
    // positions alone need 48 bytes.
    const Case cases[] = {
        { "ok.bin", 56, true },
        { "./ok.bin", 56, true },
        { "ok.bin#fragment", 56, true },
        { "%6Fk.bin", 56, true },
        { "link.bin", 56, true },                  // a link the user placed is followed
        { "../secret.bin", 56, false },
        { "%2e%2e/secret.bin", 56, false },
        { "sub/../../secret.bin", 56, false },
        { secretPath, 56, false },
        { "file://" + secretPath, 56, false },
        { "~/secret.bin", 56, false },
        { "ok.bin%00.txt", 56, false },
        { "bad%zzescape.bin", 56, false },
        { "padded.bin", 56, true },                // longer than declared: the first 56 bytes
        { "ok.bin", -1, true },                    // no byteLength: the whole file
        { "../secret.bin", -1, false },
        { "fifo.bin", -1, false },
        { "ok.bin", 10, false },
        { "ok.bin", 0, false },
        { "fifo.bin", 56, false },                 // must not block
        { "dir.bin", 56, false },
        { "missing.bin", 56, false },
    };

    for (const auto& c : cases)
    {
        // The model sits in models/, so one step up from it is the folder that holds secret.bin.
        const auto model = writeFile (tmp / "models/m.gltf", quadDocument (c.uri, c.byteLength));
        auto m = sentinelMesh();
        EXPECT_EQ (ModelAssetLoader::loadGLTF (model, m), c.loads) << c.uri;
        EXPECT_EQ (isSentinel (m), ! c.loads) << c.uri;
    }
}

TEST (GltfImport, BuffersBeyondTheModelBudgetRefuseTheModelBeforeTheyAreRead)
{
    gwk::test::ScopedTempDir tmp;
    const auto quad = quadBuffer().data;
    const auto base64 = juce::Base64::toBase64 (quad.data(), quad.size()).toStdString();
    // Sparse files: nothing of them is on disk, and nothing of them may be read.
    const auto sparse = [&] (const char* name, juce::int64 size) {
        const auto f = tmp / (juce::String ("models/") + name);
        EXPECT_TRUE (f.create().wasOk());
        // Growing an empty file with truncate sets its size without writing data, which keeps
        // these very large files cheap to make.
        EXPECT_EQ (::truncate (f.getFullPathName().toRawUTF8(), (off_t) size), 0);
    };
    sparse ("over.bin", (juce::int64) gwk::modelimport::kMaxModelFileBytes + 1);
    // Two files of this size together exceed the budget, while one alone stays within it.
    sparse ("half.bin", (juce::int64) gwk::modelimport::kMaxModelFileBytes / 2 + 1);

    // The quad comes from buffer 0; a further buffer that the budget cannot take refuses the model.
    const auto document = [&] (const std::string& more) {
        auto doc = quadDocument ("data:," + base64, 56);
        // The first "}]," closes the buffers array. Inserting after its brace puts the new entries
        // behind buffer 0, so the views, which all name buffer 0, keep pointing at the quad.
        const auto at = doc.find ("}],");
        return doc.insert (at + 1, more);
    };
    struct Case { const char* name; std::string buffers; bool loads; };
    // No view uses the added buffers, so a missing one does no harm. The two halves load because
    // each declares only 1 byte, whatever the size of its file. In the last case that 1 byte is
    // already taken, so a declared length equal to the whole budget no longer fits. Without a
    // length the file's own size, one byte over the budget, decides.
    const Case cases[] = {
        { "a small second buffer", R"(,{"uri":"data:,AAAA"})", true },
        { "a missing file", R"(,{"uri":"missing.bin","byteLength":100})", true },
        { "a file over the budget, no length", R"(,{"uri":"over.bin"})", false },
        { "two halves of the budget, each within it", R"(,{"uri":"half.bin","byteLength":1},{"uri":"half.bin","byteLength":1})", true },
        { "a length beyond what is left", R"(,{"uri":"half.bin","byteLength":1},{"uri":"over.bin","byteLength":)"
                                               + std::to_string (gwk::modelimport::kMaxModelFileBytes) + "}", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto model = writeFile (tmp / "models/m.gltf", document (c.buffers));
        auto m = sentinelMesh();
        EXPECT_EQ (ModelAssetLoader::loadGLTF (model, m), c.loads);
        EXPECT_EQ (isSentinel (m), ! c.loads);
    }

    // A stop asked for while the model is read fails the load and leaves the mesh as it was.
    const auto model = writeFile (tmp / "models/m.gltf", document (""));
    auto m = sentinelMesh();
    EXPECT_FALSE (ModelAssetLoader::loadModelFromFile (model, m, [] { return true; }));
    EXPECT_TRUE (isSentinel (m));
    // The same file and mesh load once the callback returns false, which shows that the stop
    // caused the failure above.
    EXPECT_TRUE (ModelAssetLoader::loadModelFromFile (model, m, [] { return false; }));
}

TEST (GltfImport, MalformedDocuments)
{
    const auto buffer = quadBuffer().data;
    const auto base64 = juce::Base64::toBase64 (buffer.data(), buffer.size()).toStdString();
    const auto good = quadDocument ("data:," + base64, 56);

    // Changes the first match only, and the table relies on that: the first "byteOffset":0,
    // belongs to the positions' view. A pattern that is not found is reported by name, after which
    // replace throws, so a change to quadDocument's text cannot quietly turn a case into the good
    // document.
    const auto replaced = [&] (const std::string& from, const std::string& to)
    {
        auto s = good;
        const auto at = s.find (from);
        EXPECT_NE (at, std::string::npos) << from;
        return s.replace (at, from.size(), to);
    };

    // The faces count is compared only for cases that load; it tells a full load (1) from one that
    // kept the positions but dropped the indices (0).
    struct Case { const char* name; std::string text; bool loads; std::size_t faces; };
    // Damage to the positions refuses the model, while damage to the indices still loads it with
    // no faces. Base64 turns 4 characters into 3 bytes: 20 characters give 15 bytes, and 40 good
    // ones before the "!!!!" give 30, both short of the 48 the positions need. The added "x"
    // property means nothing to a model, so those cases test only whether the text parses.
    const Case cases[] = {
        { "good", good, true, 1 },
        { "not JSON", "{\"meshes\":", false, 0 },
        { "array at top", "[1,2,3]", false, 0 },
        { "no buffers", replaced ("\"buffers\"", "\"xbuffers\""), false, 0 },
        { "no meshes", replaced ("\"meshes\"", "\"xmeshes\""), false, 0 },
        { "count beyond the buffer", replaced ("\"count\":4", "\"count\":400000000"), false, 0 },
        { "count as a huge double", replaced ("\"count\":4", "\"count\":1e300"), false, 0 },
        { "negative count", replaced ("\"count\":4", "\"count\":-4"), false, 0 },
        { "offset beyond the buffer", replaced ("\"byteOffset\":0,", "\"byteOffset\":56,"), false, 0 },
        { "offset negative", replaced ("\"byteOffset\":0,", "\"byteOffset\":-5,"), false, 0 },
        { "stride beyond the buffer", replaced ("\"byteOffset\":0,", "\"byteStride\":100000,\"byteOffset\":0,"), false, 0 },
        { "view index out of range", replaced ("\"bufferView\":0", "\"bufferView\":7"), false, 0 },
        { "buffer index out of range", replaced ("\"buffer\":0,\"byteOffset\":0", "\"buffer\":3,\"byteOffset\":0"), false, 0 },
        { "index accessor out of range", replaced ("\"indices\":1", "\"indices\":99"), true, 0 },
        { "index count beyond the buffer", replaced ("\"count\":3", "\"count\":3000"), true, 0 },
        { "truncated base64", replaced (base64, base64.substr (0, 20)), false, 0 },
        { "invalid base64 stops decoding", replaced (base64, base64.substr (0, 40) + "!!!!" + base64.substr (44)), false, 0 },
        { "invalid UTF-8", replaced ("\"2.0\"", "\"\xff\xfe\""), false, 0 },
        { "integer literal too long", replaced ("\"count\":4", "\"count\":123456789012345678901234567890"), false, 0 },
        { "exponent beyond any double", replaced ("\"asset\":{", "\"x\":88e888888844444444444,\"asset\":{"), false, 0 },
        { "minus before a quoted run of digits", replaced ("\"asset\":{", "\"x\":-'" + std::string (120, '9') + "0',\"asset\":{"), false, 0 },
        { "minus before a quote", replaced ("\"asset\":{", "\"x\":-\"1\",\"asset\":{"), false, 0 },
        { "minus, space and digits", replaced ("\"asset\":{", "\"x\":- 5,\"asset\":{"), true, 1 },
        { "exponent with leading zeros", replaced ("\"asset\":{", "\"x\":1.5E-0000000000002,\"asset\":{"), true, 1 },
        { "deep nesting", std::string (100000, '[') + std::string (100000, ']'), false, 0 },
        { "deep nesting in a property", replaced ("\"asset\":{", "\"x\":" + std::string (5000, '[') + std::string (5000, ']') + ",\"asset\":{"), false, 0 },
    };

    for (const auto& c : cases)
    {
        auto m = sentinelMesh();
        // The buffer is a data: uri, so no model file or folder has to be given.
        EXPECT_EQ (gwk::modelimport::parseGltfText (c.text.data(), c.text.size(), {}, m), c.loads) << c.name;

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

TEST (GltfImport, MalformedGlbContainers)
{
    const auto buffer = quadBuffer().data;
    auto doc = quadDocument ("", 56);
    // Removes the 9 characters of the empty uri entry, leaving a buffer without a uri, which is
    // how a GLB refers to its BIN chunk.
    doc.replace (doc.find (R"("uri":"",)"), 9, "");
    const auto good = makeGlb (doc, &buffer);

    const auto patched = [&] (std::size_t at, std::uint32_t value)
    {
        auto g = good;
        // GLB integers are little-endian, so the lowest byte goes first.
        for (int i = 0; i < 4; ++i)
            g[at + (std::size_t) i] = std::uint8_t (value >> (8 * i));
        return g;
    };

    // Two bytes of the length are enough, as this document is far shorter than 65536 bytes.
    const auto jsonLength = (std::size_t) good[12] | ((std::size_t) good[13] << 8);
    // 12 bytes of file header and 8 of chunk header come before the JSON text, so this is where
    // the BIN chunk's length field begins.
    const auto binHeader = 20 + jsonLength;

    struct Case { const char* name; std::vector<std::uint8_t> bytes; bool loads; };
    // An oversized BIN length still loads, since cutting it at the end of the file leaves all 56
    // bytes. A total length that admits only 20 BIN bytes fails, and so does a file that really
    // ends after 30 of them. Cutting at byte 40 leaves just 20 bytes of JSON.
    const Case cases[] = {
        { "good", good, true },
        { "wrong magic", patched (0, 0x12345678), false },
        { "total length below 20", patched (8, 19), false },
        { "JSON length beyond the file", patched (12, 0xFFFFFFF0u), false },
        { "BIN length beyond the file is cut", patched (binHeader, 0xFFFFFFF0u), true },
        { "total length shorter than the BIN chunk", patched (8, (std::uint32_t) binHeader + 8 + 20), false },
        { "truncated inside the BIN chunk", std::vector<std::uint8_t> (good.begin(), good.begin() + (long) binHeader + 8 + 30), false },
        { "truncated inside the JSON", std::vector<std::uint8_t> (good.begin(), good.begin() + 40), false },
        { "header only", std::vector<std::uint8_t> (good.begin(), good.begin() + 12), false },
        { "empty", {}, false },
    };

    for (const auto& c : cases)
    {
        auto m = sentinelMesh();
        // For the empty case the size is 0 and data() may be null, so the parser has to check the
        // size before it reads the header.
        EXPECT_EQ (gwk::modelimport::parseGlbBytes (c.bytes.data(), c.bytes.size(), {}, m), c.loads) << c.name;
        EXPECT_EQ (isSentinel (m), ! c.loads) << c.name;

        if (c.loads)
            expectValidMesh (m);
    }
}

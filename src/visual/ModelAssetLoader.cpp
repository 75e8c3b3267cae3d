/*
 * Turns model files into meshes of a common size, centred on the origin, with one normal per
 * position. loadModelFromFile picks a reader by file extension and makes the caller's stop
 * callback available to the current thread while it runs. The token parsers and MeshBuilder are
 * the readers' tools: text becomes numbers, and positions, normals, faces and edges collect under
 * fixed limits. finishMesh then checks the collected data, normalizes it and hands it over, so it
 * must come after the last add call.
 */
#include "visual/ModelAssetLoader.h"
#include "visual/ModelImportSupport.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gwk
{
namespace modelimport
{

//==============================================================================
namespace
{
    // Points to the callback of the innermost ScopedLoadStop on this thread and is null outside
    // one. Being per thread, it keeps loads on different threads from stopping each other.
    thread_local const std::function<bool()>* currentLoadStop = nullptr;
}

bool loadShouldStop()
{
    // The middle test matters because a caller may pass an empty std::function, and calling one
    // throws.
    return currentLoadStop != nullptr && *currentLoadStop && (*currentLoadStop)();
}

// Only the address is kept, so the function must outlive this object.
ScopedLoadStop::ScopedLoadStop (const std::function<bool()>& shouldStop) noexcept
    : previous (currentLoadStop)
{
    currentLoadStop = &shouldStop;
}

ScopedLoadStop::~ScopedLoadStop()
{
    // Putting the earlier pointer back lets scopes nest. They must end in reverse order and on the
    // thread that opened them.
    currentLoadStop = previous;
}

//==============================================================================
float toFloat (double value) noexcept
{
    // Converting a double beyond the float range is undefined in C++, so such values are turned
    // into infinities by hand. finishMesh then refuses a position holding one.
    constexpr double maxFloat = static_cast<double> (std::numeric_limits<float>::max());

    if (value > maxFloat)
        return std::numeric_limits<float>::infinity();

    if (value < -maxFloat)
        return -std::numeric_limits<float>::infinity();

    return static_cast<float> (value);   // NaN stays NaN
}

// A fixed list does not depend on the locale, and unlike std::isspace it accepts negative char
// values.
static bool isSpaceChar (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Reads one number from the front of the range and ignores what follows it: " -1.5abc" gives -1.5.
// Empty text or text that is no number gives 0, so a caller cannot tell these from a real zero.
double parseRealToken (const char* begin, const char* end) noexcept
{
    while (begin < end && isSpaceChar (*begin))
        ++begin;

    bool negative = false;

    // The sign is taken off here because from_chars does not accept a leading plus.
    if (begin < end && (*begin == '+' || *begin == '-'))
    {
        negative = (*begin == '-');
        ++begin;
    }

    // from_chars would accept a second sign; a number must start right here.
    if (begin >= end || *begin == '+' || *begin == '-')
        return 0.0;

    double value = 0.0;
    const auto result = std::from_chars (begin, end, value, std::chars_format::general);

    if (result.ec == std::errc::result_out_of_range)
    {
        // Overflow becomes an infinity (refused later), underflow zero; strtod tells which.
        const std::string text (begin, result.ptr);
        // from_chars leaves value unchanged when the number is out of range, hence the second
        // parse. strtod needs a terminated string, which the copy provides.
        value = std::strtod (text.c_str(), nullptr);
    }
    else if (result.ec != std::errc())
    {
        return 0.0;
    }

    return negative ? -value : value;
}

// Stops at the first character that is not a digit, so "12/5" gives 12; without digits the result
// is 0.
std::int64_t parseIntToken (const char* begin, const char* end) noexcept
{
    while (begin < end && isSpaceChar (*begin))
        ++begin;

    bool negative = false;

    if (begin < end && (*begin == '+' || *begin == '-'))
    {
        negative = (*begin == '-');
        ++begin;
    }

    constexpr std::int64_t limit = std::int64_t (1) << 40;   // far beyond any index; saturate there
    std::int64_t value = 0;

    while (begin < end && *begin >= '0' && *begin <= '9')
    {
        // Capping at every digit keeps the next multiplication by ten far inside 64 bits, so a
        // digit string of any length cannot overflow.
        value = std::min (limit, value * 10 + (*begin - '0'));
        ++begin;
    }

    return negative ? -value : value;
}

// lowerWord must be lower case already and end in a null character; the text needs neither. Only
// ASCII letters are folded.
bool equalsIgnoreCase (const char* begin, std::size_t length, const char* lowerWord) noexcept
{
    std::size_t i = 0;

    for (; i < length; ++i)
    {
        // The word ended before the text did. Returning here also keeps the loop from reading past
        // the word's end.
        if (lowerWord[i] == 0)
            return false;

        auto c = static_cast<unsigned char> (begin[i]);

        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char> (c - 'A' + 'a');

        if (c != static_cast<unsigned char> (lowerWord[i]))
            return false;
    }

    // The text is used up, so the two match only if the word ends here too: "ob" against "obj"
    // fails.
    return lowerWord[i] == 0;
}

//==============================================================================
int MeshBuilder::toIndex (std::int64_t value) noexcept
{
    // -1 marks an unusable index, which finishMesh removes later. Checking before the cast
    // matters, as a large 64-bit value could otherwise shrink into a valid-looking int.
    return (value >= 0 && value < static_cast<std::int64_t> (kMaxPositions)) ? static_cast<int> (value) : -1;
}

template <typename Vector>
static void reserveMoreIn (Vector& v, std::size_t more, std::size_t limit)
{
    // more is capped before the addition, so a huge count announced by a file can neither overflow
    // the sum nor reserve beyond the limit.
    const auto wanted = std::min (limit, v.size() + std::min (more, limit));

    // Growing to at least double the capacity keeps many small requests cheap: with 100 of 100
    // used, asking for one more reserves 200, if the limit allows.
    if (wanted > v.capacity())
        v.reserve (std::max (wanted, std::min (limit, v.capacity() * 2)));
}

void MeshBuilder::reserveMore (std::size_t positions, std::size_t faces, std::size_t edges)
{
    reserveMoreIn (mesh.positions, positions, kMaxPositions);
    reserveMoreIn (mesh.faces, faces, kMaxFaces);
    reserveMoreIn (mesh.edges, edges, kMaxEdges);
}

bool MeshBuilder::addPosition (float x, float y, float z)
{
    // The assignment yields true and the negation returns false, so one line both records the
    // overflow and reports it. finishMesh checks the flag, so the model is refused even if a
    // caller ignores the result.
    if (mesh.positions.size() >= kMaxPositions)
        return ! (tooLarge = true);

    mesh.positions.push_back ({ x, y, z });
    return true;
}

bool MeshBuilder::addNormal (float x, float y, float z)
{
    if (mesh.normals.size() >= kMaxPositions)
        return ! (tooLarge = true);

    mesh.normals.push_back ({ x, y, z });
    return true;
}

// False means only that the limit is reached. A face with a bad index is still stored, with -1 in
// that corner, and counts towards the limit.
bool MeshBuilder::addFace (std::int64_t a, std::int64_t b, std::int64_t c)
{
    if (mesh.faces.size() >= kMaxFaces)
        return ! (tooLarge = true);

    mesh.faces.push_back ({ toIndex (a), toIndex (b), toIndex (c) });
    return true;
}

bool MeshBuilder::addEdge (std::int64_t a, std::int64_t b)
{
    if (mesh.edges.size() >= kMaxEdges)
        return ! (tooLarge = true);

    mesh.edges.push_back ({ toIndex (a), toIndex (b) });
    return true;
}

// Splits the polygon into a fan around its first corner, which suits convex polygons. Four corners
// a, b, c, d give the faces abc and acd and the edges ab, bc, cd and da; the diagonal ac stays out
// of the wireframe. Fewer than three corners add nothing and are no failure.
bool MeshBuilder::addPolygon (const std::int64_t* indices, std::size_t count)
{
    if (count < 3)
        return true;

    for (std::size_t j = 2; j < count; ++j)
        if (! addFace (indices[0], indices[j - 1], indices[j]))
            return false;

    for (std::size_t j = 1; j < count; ++j)
        if (! addEdge (indices[j - 1], indices[j]))
            return false;

    return addEdge (indices[count - 1], indices[0]);
}

//==============================================================================
bool finishMesh (MeshBuilder& builder, Mesh3D& out)
{
    // Every check comes before the first move into out, so a refused model leaves out as it was.
    // The builder's mesh is used up on success.
    auto& mesh = builder.mesh;

    if (builder.tooLarge || mesh.positions.empty())
        return false;

    // A single infinite or NaN coordinate refuses the model, because it would spoil the bounding
    // box and with it the scaling of all positions.
    for (const auto& p : mesh.positions)
        if (! (std::isfinite (p.x) && std::isfinite (p.y) && std::isfinite (p.z)))
            return false;

    const auto count = static_cast<int> (mesh.positions.size());
    const auto inRange = [count] (int i) { return i >= 0 && i < count; };

    // Indices can be checked against the real number of positions only now that all of them are
    // in. One bad corner removes the whole face.
    std::erase_if (mesh.faces, [&] (const Face3D& f) { return ! (inRange (f.a) && inRange (f.b) && inRange (f.c)); });
    std::erase_if (mesh.edges, [&] (const Edge3D& e) { return ! (inRange (e.a) && inRange (e.b)); });

    // With differing counts there is no telling which normal belongs to which position, so all are
    // dropped and normalizeMesh computes new ones.
    if (mesh.normals.size() != mesh.positions.size())
        mesh.normals.clear();

    ModelAssetLoader::normalizeMesh (mesh, 1.2f);

    out.positions = std::move (mesh.positions);
    out.normals   = std::move (mesh.normals);
    out.edges     = std::move (mesh.edges);
    out.faces     = std::move (mesh.faces);
    return true;
}

} // namespace modelimport

//==============================================================================
bool ModelAssetLoader::isSupportedModelExtension (const juce::String& extension)
{
    // Both spellings are accepted, with and without the dot, in any letter case.
    const auto e = extension.toLowerCase();
    return e == ".obj" || e == "obj" || e == ".glb" || e == "glb"
        || e == ".gltf" || e == "gltf" || e == ".fbx" || e == "fbx";
}

bool ModelAssetLoader::isSupportedModelFile (const juce::File& file)
{
    return isSupportedModelExtension (file.getFileExtension());
}

bool ModelAssetLoader::loadModelFromFile (const juce::File& file, Mesh3D& mesh,
                                          const std::function<bool()>& shouldStop)
{
    if (! modelimport::isRegularFile (file))
        return false;

    // This has to be a named object: it stays in force until the function returns, so the reader
    // below can ask loadShouldStop.
    const modelimport::ScopedLoadStop stop (shouldStop);

    const auto extension = file.getFileExtension().toLowerCase();

    if (extension == ".obj")  return loadOBJ (file, mesh);
    if (extension == ".glb")  return loadGLB (file, mesh);
    if (extension == ".gltf") return loadGLTF (file, mesh);
    if (extension == ".fbx")  return loadFBX (file, mesh);

    return false;
}

//==============================================================================
void ModelAssetLoader::normalizeMesh (Mesh3D& mesh, float halfExtent)
{
    // One scale serves all three axes, so the model keeps its proportions and only its longest
    // side fills -halfExtent to halfExtent.
    if (mesh.positions.empty())
        return;

    // The box starts from the first position (not from fixed sentinels), so models whose
    // coordinates all lie beyond a billion units are still centred. Double precision keeps
    // the extent finite for coordinates near the float limit.
    const auto& first = mesh.positions.front();
    double lo[3] = { first.x, first.y, first.z };
    double hi[3] = { first.x, first.y, first.z };

    for (const auto& p : mesh.positions)
    {
        const double v[3] = { p.x, p.y, p.z };

        for (int axis = 0; axis < 3; ++axis)
        {
            lo[axis] = std::min (lo[axis], v[axis]);
            hi[axis] = std::max (hi[axis], v[axis]);
        }
    }

    double centre[3];
    // The floor avoids a division by zero when all positions coincide; they then all land on the
    // origin.
    double h = 0.0001;

    for (int axis = 0; axis < 3; ++axis)
    {
        centre[axis] = (lo[axis] + hi[axis]) * 0.5;
        h = std::max (h, (hi[axis] - lo[axis]) * 0.5);
    }

    // A box of x 2 to 6, y 0 to 2 and flat z has h = 2. With halfExtent 1.2 the scale is 0.6, so x
    // = 6 becomes 1.2 and y = 2 becomes 0.6.
    const double scale = static_cast<double> (halfExtent) / h;

    for (auto& p : mesh.positions)
    {
        p.x = modelimport::toFloat ((p.x - centre[0]) * scale);
        p.y = modelimport::toFloat ((p.y - centre[1]) * scale);
        p.z = modelimport::toFloat ((p.z - centre[2]) * scale);
    }

    // This has to follow the move to the origin, since one fallback for a normal is the position's
    // direction from there.
    generateNormalsIfMissing (mesh);
}

// Fills each gap from the first source that works: the sum of the adjoining faces' normals, then
// the direction from the origin, then plain +y. Every position therefore ends up with a normal.
void ModelAssetLoader::generateNormalsIfMissing (Mesh3D& mesh)
{
    const auto count = mesh.positions.size();

    if (count == 0)
        return;

    // Normals that came with the mesh are kept but brought to unit length; zero-length or
    // non-finite ones are recomputed like missing ones.
    std::vector<bool> needed (count, true);
    bool anyNeeded = false;

    if (mesh.normals.size() == count)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            auto& n = mesh.normals[i];
            const double len = std::sqrt ((double) n.x * n.x + (double) n.y * n.y + (double) n.z * n.z);

            if (std::isfinite (len) && len > 0.00001)
            {
                n = { (float) (n.x / len), (float) (n.y / len), (float) (n.z / len) };
                needed[i] = false;
            }
            else
            {
                anyNeeded = true;
            }
        }

        if (! anyNeeded)
            return;
    }
    else
    {
        mesh.normals.assign (count, Vec3 {});
    }

    std::vector<double> sum (count * 3, 0.0);
    // Faces are checked here as well, because this function does not rely on finishMesh having
    // removed the bad ones.
    const auto valid = [count] (int i) { return i >= 0 && static_cast<std::size_t> (i) < count; };

    for (const auto& f : mesh.faces)
    {
        if (! (valid (f.a) && valid (f.b) && valid (f.c)))
            continue;

        const auto& A = mesh.positions[(std::size_t) f.a];
        const auto& B = mesh.positions[(std::size_t) f.b];
        const auto& C = mesh.positions[(std::size_t) f.c];
        const double ux = (double) B.x - A.x, uy = (double) B.y - A.y, uz = (double) B.z - A.z;
        const double vx = (double) C.x - A.x, vy = (double) C.y - A.y, vz = (double) C.z - A.z;
        // The cross product is not brought to unit length: it is twice the triangle's area long,
        // so large faces weigh more in the sum. The order of the corners decides which way it
        // points, and a triangle without area adds nothing.
        const double nx = uy * vz - uz * vy;
        const double ny = uz * vx - ux * vz;
        const double nz = ux * vy - uy * vx;

        for (int index : { f.a, f.b, f.c })
        {
            auto* s = &sum[(std::size_t) index * 3];
            s[0] += nx;
            s[1] += ny;
            s[2] += nz;
        }
    }

    for (std::size_t i = 0; i < count; ++i)
    {
        if (! needed[i])
            continue;

        const double* s = &sum[i * 3];
        const double len = std::sqrt (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        auto& n = mesh.normals[i];

        // The sum can vanish when a position belongs to no face or when its faces cancel out, for
        // example two that lie back to back.
        if (std::isfinite (len) && len > 0.00001)
        {
            n = { (float) (s[0] / len), (float) (s[1] / len), (float) (s[2] / len) };
            continue;
        }

        const auto& p = mesh.positions[i];
        const double plen = std::sqrt ((double) p.x * p.x + (double) p.y * p.y + (double) p.z * p.z);

        // A position on the origin itself has no direction, which leaves the fixed +y normal.
        if (std::isfinite (plen) && plen > 0.000001)
            n = { (float) (p.x / plen), (float) (p.y / plen), (float) (p.z / plen) };
        else
            n = { 0.0f, 1.0f, 0.0f };
    }
}

} // namespace gwk

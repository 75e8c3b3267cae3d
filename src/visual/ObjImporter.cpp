// Wavefront OBJ reader: "v", "vn" and "f" lines; everything else is ignored.

#include "visual/ModelAssetLoader.h"
#include "visual/ModelImportSupport.h"

#include <cstring>

namespace gwk
{
namespace modelimport
{
namespace
{
// Reads Wavefront OBJ text into a MeshBuilder and hands it to finishMesh, which fills the caller's
// mesh. loadOBJ reads the whole file into memory, and parseObjBytes walks the bytes twice: once to
// count vertex and face lines for the reserve, once to split each line into tokens and add
// positions, normals and polygons. Normals are gathered apart from the builder and join it after
// the last line, because only then can their count be compared with the positions.
bool isTrimmed (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

/** Splits [begin, end) at every single space, keeping empty tokens; calls fn (index, b, e)
    for each token up to maxTokens and returns the total number of tokens. */
template <typename Fn>
std::size_t forEachToken (const char* begin, const char* end, Fn&& fn)
{
    std::size_t index = 0;
    const char* tokenStart = begin;

    for (const char* p = begin;; ++p)
    {
        if (p == end || *p == ' ')
        {
            // An empty token is passed on too: two spaces in a row give one. The last token ends
            // at end, so an empty range still counts as one token.
            fn (index, tokenStart, p);
            ++index;

            if (p == end)
                break;

            tokenStart = p + 1;
        }
    }

    return index;
}

/** Reads tokens 1..3 of a "v " or "vn " line; false with fewer than 4 tokens. */
bool readTriple (const char* begin, const char* end, double (&xyz)[3])
{
    xyz[0] = xyz[1] = xyz[2] = 0.0;
    const auto tokens = forEachToken (begin, end, [&] (std::size_t i, const char* b, const char* e)
    {
        if (i >= 1 && i <= 3)
            xyz[i - 1] = parseRealToken (b, e);
    });

    return tokens >= 4;
}
} // namespace

bool parseObjBytes (const char* data, std::size_t size, Mesh3D& out)
{
    MeshBuilder builder;
    std::vector<Vec3> fileNormals;
    std::vector<std::int64_t> polygon;

    const char* const end = data + size;

    // A quick count of vertex and face lines sizes the lists once.
    {
        std::size_t vertexLines = 0, faceLines = 0;

        for (const char* p = data; p < end;)
        {
            while (p < end && isTrimmed (*p))
                ++p;

            // This pass splits at '\n' only and takes just the first two characters of a line, so
            // the counts are an estimate. They size the lists and decide nothing about the result.
            if (end - p >= 2 && p[1] == ' ')
            {
                vertexLines += (p[0] == 'v');
                faceLines += (p[0] == 'f');
            }

            const auto* newline = static_cast<const char*> (std::memchr (p, '\n', static_cast<std::size_t> (end - p)));
            p = newline != nullptr ? newline + 1 : end;
        }

        // A triangle has three outline lines, hence faceLines * 3. Larger polygons need more room
        // and let the lists grow later.
        builder.reserveMore (vertexLines, faceLines, faceLines * 3);
    }

    const char* lineStart = data;
    std::size_t lines = 0;

    while (lineStart < end)
    {
        // A stop is looked at once every 64k lines (a large file reads millions).
        if ((++lines & 0xffff) == 0 && loadShouldStop())
            return false;

        const char* lineEnd = lineStart;

        // Either '\r' or '\n' ends a line. With "\r\n" the '\n' then starts an empty line of its
        // own, which matches none of the branches below.
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r')
            ++lineEnd;

        const char* next = lineEnd < end ? lineEnd + 1 : end;
        const char* b = lineStart;
        const char* e = lineEnd;

        while (b < e && isTrimmed (*b))
            ++b;

        while (e > b && isTrimmed (e[-1]))
            --e;

        const auto length = static_cast<std::size_t> (e - b);

        if (length >= 2 && b[0] == 'v' && b[1] == ' ')
        {
            double xyz[3];

            // A line with too few tokens is skipped, while a position the builder refuses ends the
            // whole load.
            if (readTriple (b, e, xyz)
                && ! builder.addPosition (toFloat (xyz[0]), toFloat (xyz[1]), toFloat (xyz[2])))
                return false;
        }
        else if (length >= 3 && b[0] == 'v' && b[1] == 'n' && b[2] == ' ')
        {
            double xyz[3];

            if (readTriple (b, e, xyz))
            {
                if (fileNormals.size() >= kMaxPositions)
                    return false;

                fileNormals.push_back ({ toFloat (xyz[0]), toFloat (xyz[1]), toFloat (xyz[2]) });
            }
        }
        else if (length >= 2 && b[0] == 'f' && b[1] == ' ')
        {
            polygon.clear();

            forEachToken (b, e, [&] (std::size_t i, const char* tb, const char* te)
            {
                if (i == 0)
                    return;

                // Only the part before the first slash is used: "7/2/3" reads as 7 and is stored
                // as index 6, since OBJ counts from 1. An empty token reads as 0 and is left out.
                const auto* slash = static_cast<const char*> (std::memchr (tb, '/', static_cast<std::size_t> (te - tb)));
                const auto value = parseIntToken (tb, slash != nullptr ? slash : te);

                if (value >= 1)
                    polygon.push_back (value - 1);
            });

            if (! builder.addPolygon (polygon.data(), polygon.size()))
                return false;
        }

        lineStart = next;
    }

    if (builder.mesh.positions.empty())
        return false;

    // Normals are paired with positions by their order in the file, which needs equal counts.
    // Otherwise they are dropped and finishMesh computes normals from the faces.
    if (fileNormals.size() == builder.mesh.positions.size())
        builder.mesh.normals = std::move (fileNormals);

    return finishMesh (builder, out);
}

} // namespace modelimport

bool ModelAssetLoader::loadOBJ (const juce::File& file, Mesh3D& mesh)
{
    std::vector<std::uint8_t> bytes;

    if (! modelimport::readRegularFile (file, modelimport::kMaxModelFileBytes, bytes))
        return false;

    return modelimport::parseObjBytes (reinterpret_cast<const char*> (bytes.data()), bytes.size(), mesh);
}

} // namespace gwk

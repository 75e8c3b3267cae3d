// FBX reader, binary and ASCII: only the "Vertices" coordinate arrays and the
// "PolygonVertexIndex" polygon lists are read.

#include "visual/ModelAssetLoader.h"
#include "visual/ModelImportSupport.h"

#include <bit>
#include <cstring>

#include <zlib.h>

namespace gwk
{
namespace modelimport
{
namespace
{
constexpr char kBinaryMagic[21] = "Kaydara FBX Binary  ";   // 20 characters and the zero byte

template <typename T>
T readLE (const std::uint8_t* p) noexcept
{
    std::uint64_t v = 0;

    for (std::size_t i = 0; i < sizeof (T); ++i)
        v |= static_cast<std::uint64_t> (p[i]) << (8 * i);

    return static_cast<T> (v);
}

/** Inflates src into dst (already sized and zeroed), stopping when dst is full. windowBits
    15 reads a zlib stream, -15 raw deflate. Returns the number of bytes produced. */
std::size_t inflateInto (const std::uint8_t* src, std::size_t srcSize, std::uint8_t* dst, std::size_t dstSize, int windowBits)
{
    if (dstSize == 0)
        return 0;

    z_stream stream {};

    if (inflateInit2 (&stream, windowBits) != Z_OK)
        return 0;

    std::size_t produced = 0;
    std::size_t consumed = 0;

    // zlib counts in 32-bit units: feed and drain in slices.
    constexpr std::size_t slice = std::size_t (1) << 30;

    for (;;)
    {
        if (stream.avail_in == 0 && consumed < srcSize)
        {
            const auto n = std::min (slice, srcSize - consumed);
            stream.next_in = const_cast<Bytef*> (src + consumed);
            stream.avail_in = static_cast<uInt> (n);
            consumed += n;
        }

        const auto room = std::min (slice, dstSize - produced);
        stream.next_out = dst + produced;
        stream.avail_out = static_cast<uInt> (room);

        const int result = inflate (&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;

        if (result != Z_OK || produced >= dstSize)
            break;   // end of stream, an error, or the declared size is full

        if (stream.avail_in == 0 && consumed >= srcSize && stream.avail_out != 0)
            break;   // input exhausted without an end marker
    }

    inflateEnd (&stream);
    return produced;
}

struct ArrayValues
{
    std::vector<double> reals;
    std::vector<std::int64_t> ints;
};

class BinaryFbxReader
{
public:
    BinaryFbxReader (const std::uint8_t* d, std::size_t s) : data (d), size (s) {}

    bool read (Mesh3D& out)
    {
        if (size < 27)
            return false;

        wide = readLE<std::uint32_t> (data + 23) >= 7500;

        if (! walk (27, size, 0, Context {}))
            return false;

        if (builder.mesh.positions.empty())
            return false;

        builder.mesh.normals.clear();   // FBX normals are not read: always generated
        return finishMesh (builder, out);
    }

private:
    struct Context
    {
        bool inShape = false;        // inside a blend-shape geometry: its vertices are offsets
        std::int64_t base = 0;       // positions gathered before the enclosing geometry
    };

    const std::uint8_t* data;
    std::size_t size;
    bool wide = false;
    MeshBuilder builder;
    ArrayValues values;
    std::vector<std::int64_t> polygon;
    std::size_t decodedBytes = 0;

    std::size_t headerSize() const noexcept { return wide ? 25 : 13; }

    std::uint64_t readField (std::size_t at) const noexcept
    {
        return wide ? readLE<std::uint64_t> (data + at) : readLE<std::uint32_t> (data + at);
    }

    /** Walks the records in [begin, limit). False on a structural error (a record that does
        not end beyond its start and inside its parent, nesting too deep) or on a model
        beyond the size limits; the whole load then fails. */
    bool walk (std::size_t begin, std::size_t limit, int depth, const Context& context)
    {
        std::size_t pos = begin;

        while (pos < limit)
        {
            if (limit - pos < headerSize())
                return true;   // no room for another record: the list ends here

            const auto endOffset = readField (pos);
            const auto propertyCount = readField (pos + (wide ? 8 : 4));
            const auto propertyLength = readField (pos + (wide ? 16 : 8));
            const std::size_t nameLength = data[pos + headerSize() - 1];

            if (endOffset == 0 && nameLength == 0)
                return true;   // null record

            const auto nameStart = pos + headerSize();

            if (endOffset <= pos || endOffset > limit || endOffset < nameStart || nameLength > endOffset - nameStart
                || propertyLength > endOffset - nameStart - nameLength)
                return false;

            const auto* name = reinterpret_cast<const char*> (data + nameStart);
            const auto propertiesStart = nameStart + nameLength;
            const auto propertiesEnd = propertiesStart + static_cast<std::size_t> (propertyLength);
            const auto recordEnd = static_cast<std::size_t> (endOffset);

            if (propertyCount != 0 && ! context.inShape)
            {
                if (equalsIgnoreCase (name, nameLength, "vertices"))
                {
                    if (! readVertices (propertiesStart, propertiesEnd))
                        return false;
                }
                else if (equalsIgnoreCase (name, nameLength, "polygonvertexindex"))
                {
                    if (! readPolygons (propertiesStart, propertiesEnd, context.base))
                        return false;
                }
            }

            if (propertiesEnd < recordEnd)
            {
                if (depth + 1 > kMaxFbxDepth)
                    return false;

                Context child;
                child.inShape = context.inShape || isShapeRecord (name, nameLength, propertiesStart, propertiesEnd);
                child.base = static_cast<std::int64_t> (builder.mesh.positions.size());

                if (! walk (propertiesEnd, recordEnd, depth + 1, child))
                    return false;
            }

            pos = recordEnd;
        }

        return true;
    }

    /** A blend-shape record: "Shape" (older files) or a "Geometry" whose class is "Shape". */
    bool isShapeRecord (const char* name, std::size_t nameLength, std::size_t begin, std::size_t end) const
    {
        if (equalsIgnoreCase (name, nameLength, "shape"))
            return true;

        if (! equalsIgnoreCase (name, nameLength, "geometry"))
            return false;

        // Scan the scalar properties for the string "Shape".
        std::size_t pos = begin;

        while (pos < end)
        {
            const char code = static_cast<char> (data[pos++]);
            std::size_t skip = 0;

            switch (code)
            {
                case 'Y': skip = 2; break;
                case 'C': case 'B': skip = 1; break;
                case 'I': case 'F': skip = 4; break;
                case 'D': case 'L': skip = 8; break;
                case 'S': case 'R':
                {
                    if (end - pos < 4)
                        return false;

                    const std::size_t length = readLE<std::uint32_t> (data + pos);
                    pos += 4;

                    if (length > end - pos)
                        return false;

                    if (code == 'S' && equalsIgnoreCase (reinterpret_cast<const char*> (data + pos), length, "shape"))
                        return true;

                    skip = length;
                    break;
                }
                default:
                    return false;   // arrays or unknown codes: geometry classes come first
            }

            if (skip > end - pos)
                return false;

            pos += skip;
        }

        return false;
    }

    /** Reads the array property at [begin, end) into values. False when the array is
        malformed (it is then ignored); sizes are checked before anything is allocated. */
    bool readArray (std::size_t begin, std::size_t end, std::size_t maxElements, bool& tooLarge)
    {
        values.reals.clear();
        values.ints.clear();

        if (end - begin < 13)
            return false;

        const char code = static_cast<char> (data[begin]);
        const std::size_t count = readLE<std::uint32_t> (data + begin + 1);
        const auto encoding = readLE<std::uint32_t> (data + begin + 5);
        const std::size_t compressedLength = readLE<std::uint32_t> (data + begin + 9);
        const auto* payload = data + begin + 13;
        const std::size_t available = end - begin - 13;

        const std::size_t elementSize = (code == 'd' || code == 'l') ? 8 : 4;
        const std::size_t byteSize = count * elementSize;   // at most 2^35: no overflow

        if (code != 'd' && code != 'f' && code != 'i' && code != 'l')
            return false;   // other types carry nothing this reader uses

        // The data must lie inside the property; compressed data cannot inflate beyond
        // deflate's maximum ratio, so a larger declared size is a lie. Such an array is ignored.
        const bool compressed = (encoding == 1);

        if (compressed ? (compressedLength > available || byteSize > compressedLength * kMaxDeflateRatio + 1024)
                       : byteSize > available)
            return false;

        // Real data beyond the limits fails the load. All arrays of one file together decode
        // at most as many bytes as a model file may hold, so a small file of highly
        // compressed arrays cannot keep the reader busy.
        if (count > maxElements || byteSize > kMaxModelFileBytes - decodedBytes)
        {
            tooLarge = true;
            return false;
        }

        decodedBytes += byteSize;
        std::vector<std::uint8_t> inflated;
        const std::uint8_t* elements = payload;

        if (compressed)
        {
            inflated.assign (byteSize, 0);   // bytes the stream does not supply read as 0

            if (inflateInto (payload, compressedLength, inflated.data(), byteSize, 15) == 0)
                inflateInto (payload, compressedLength, inflated.data(), byteSize, -15);

            elements = inflated.data();
        }

        switch (code)
        {
            case 'd':
                values.reals.resize (count);
                for (std::size_t i = 0; i < count; ++i)
                    values.reals[i] = std::bit_cast<double> (readLE<std::uint64_t> (elements + i * 8));
                break;
            case 'f':
                values.reals.resize (count);
                for (std::size_t i = 0; i < count; ++i)
                    values.reals[i] = std::bit_cast<float> (readLE<std::uint32_t> (elements + i * 4));
                break;
            case 'i':
                values.ints.resize (count);
                for (std::size_t i = 0; i < count; ++i)
                    values.ints[i] = static_cast<std::int32_t> (readLE<std::uint32_t> (elements + i * 4));
                break;
            case 'l':
                values.ints.resize (count);
                for (std::size_t i = 0; i < count; ++i)
                    values.ints[i] = static_cast<std::int32_t> (static_cast<std::uint32_t> (readLE<std::uint64_t> (elements + i * 8)));
                break;
            default:
                break;
        }

        return true;
    }

    bool readVertices (std::size_t begin, std::size_t end)
    {
        bool tooLarge = false;
        const auto room = (kMaxPositions - builder.mesh.positions.size()) * 3 + 2;

        if (! readArray (begin, end, room, tooLarge))
            return ! tooLarge;

        const auto& r = values.reals;
        builder.reserveMore (r.size() / 3, 0, 0);

        for (std::size_t i = 0; i + 2 < r.size(); i += 3)
            if (! builder.addPosition (toFloat (r[i]), toFloat (r[i + 1]), toFloat (r[i + 2])))
                return false;

        return true;
    }

    bool readPolygons (std::size_t begin, std::size_t end, std::int64_t base)
    {
        bool tooLarge = false;

        if (! readArray (begin, end, kMaxPolygonIndices, tooLarge))
            return ! tooLarge;

        // Indices count from the first vertex of their own geometry.
        polygon.clear();
        builder.reserveMore (0, values.ints.size(), values.ints.size());

        for (const auto v : values.ints)
        {
            if (v >= 0)
            {
                polygon.push_back (base + v);
                continue;
            }

            polygon.push_back (base + ~v);

            if (! builder.addPolygon (polygon.data(), polygon.size()))
                return false;

            polygon.clear();
        }

        return true;
    }
};

//==============================================================================
bool isAsciiSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

/** The first occurrence of a keyword (ASCII case-insensitive) outside blend-shape
    geometries, or npos. Braces are tracked outside quoted strings and ';' comments to know
    which node encloses each occurrence; nodes are never recursed into. */
std::size_t findKeywordOutsideShapes (const char* text, std::size_t size, const char* lowerKeyword)
{
    const auto keywordLength = std::strlen (lowerKeyword);
    std::vector<bool> shapeStack;   // one entry per open brace: inside a shape?
    std::size_t lineStart = 0;

    for (std::size_t i = 0; i < size; ++i)
    {
        const char c = text[i];

        if (c == '\n')
        {
            lineStart = i + 1;
            continue;
        }

        if (c == '"')
        {
            while (++i < size && text[i] != '"' && text[i] != '\n') {}
            if (i < size && text[i] == '\n') lineStart = i + 1;
            continue;
        }

        if (c == ';')
        {
            while (i + 1 < size && text[i + 1] != '\n')
                ++i;

            continue;
        }

        if (c == '{')
        {
            const bool parentShape = ! shapeStack.empty() && shapeStack.back();
            const char* header = text + lineStart;
            std::size_t headerLength = i - lineStart;

            while (headerLength > 0 && isAsciiSpace (*header)) { ++header; --headerLength; }

            const auto startsWith = [&] (const char* word)
            {
                const auto n = std::strlen (word);
                return headerLength >= n && equalsIgnoreCase (header, n, word);
            };

            bool shape = startsWith ("shape:");

            if (! shape && startsWith ("geometry:"))
            {
                const std::string headerText (header, headerLength);
                shape = headerText.find ("\"Shape\"") != std::string::npos;
            }

            shapeStack.push_back (parentShape || shape);
            continue;
        }

        if (c == '}')
        {
            if (! shapeStack.empty())
                shapeStack.pop_back();

            continue;
        }

        if (size - i >= keywordLength && equalsIgnoreCase (text + i, keywordLength, lowerKeyword)
            && (shapeStack.empty() || ! shapeStack.back()))
            return i;
    }

    return std::string::npos;
}

std::size_t findIgnoreCase (const char* text, std::size_t size, std::size_t from, const char* lowerKeyword)
{
    const auto n = std::strlen (lowerKeyword);

    for (std::size_t i = from; i < size && size - i >= n; ++i)
        if (equalsIgnoreCase (text + i, n, lowerKeyword))
            return i;

    return std::string::npos;
}

/** The array body after a keyword: between the first "{" and the next "}", after "a:". */
bool findArrayBody (const char* text, std::size_t size, std::size_t keyword, const char*& begin, const char*& end)
{
    const auto* open = static_cast<const char*> (std::memchr (text + keyword, '{', size - keyword));

    if (open == nullptr)
        return false;

    const auto* close = static_cast<const char*> (std::memchr (open, '}', static_cast<std::size_t> (text + size - open)));

    if (close == nullptr)
        return false;

    begin = open + 1;
    end = close;

    for (const char* p = begin; p + 1 < end; ++p)
    {
        if (p[0] == 'a' && p[1] == ':')
        {
            begin = p + 2;
            break;
        }
    }

    return true;
}

template <typename Fn>
void forEachPiece (const char* begin, const char* end, Fn&& fn)
{
    const auto isBreak = [] (char c) { return c == ' ' || c == ',' || c == '\r' || c == '\n' || c == '\t'; };
    const char* p = begin;

    while (p < end)
    {
        while (p < end && isBreak (*p))
            ++p;

        const char* start = p;

        while (p < end && ! isBreak (*p))
            ++p;

        if (p > start)
            fn (start, p);
    }
}
} // namespace

//==============================================================================
bool parseBinaryFbxBytes (const std::uint8_t* data, std::size_t size, Mesh3D& out)
{
    BinaryFbxReader reader (data, size);
    return reader.read (out);
}

bool parseAsciiFbxBytes (const char* text, std::size_t size, Mesh3D& out)
{
    const auto vertices = findKeywordOutsideShapes (text, size, "vertices:");

    if (vertices == std::string::npos)
        return false;

    const char* begin = nullptr;
    const char* end = nullptr;

    if (! findArrayBody (text, size, vertices, begin, end))
        return false;

    MeshBuilder builder;
    double xyz[3] {};
    int filled = 0;
    bool ok = true;

    forEachPiece (begin, end, [&] (const char* b, const char* e)
    {
        xyz[filled++] = parseRealToken (b, e);

        if (filled == 3)
        {
            filled = 0;
            ok = ok && builder.addPosition (toFloat (xyz[0]), toFloat (xyz[1]), toFloat (xyz[2]));
        }
    });

    if (! ok || builder.mesh.positions.empty())
        return false;

    const auto polygons = findIgnoreCase (text, size, 0, "polygonvertexindex:");

    if (polygons != std::string::npos && findArrayBody (text, size, polygons, begin, end))
    {
        std::vector<std::int64_t> polygon;

        forEachPiece (begin, end, [&] (const char* b, const char* e)
        {
            if (! ok)
                return;

            const auto v = parseIntToken (b, e);

            if (v >= 0)
            {
                polygon.push_back (v);
                return;
            }

            polygon.push_back (~v);
            ok = builder.addPolygon (polygon.data(), polygon.size());
            polygon.clear();
        });

        if (! ok)
            return false;
    }

    return finishMesh (builder, out);
}

bool parseFbxBytes (const std::uint8_t* data, std::size_t size, Mesh3D& out)
{
    if (size >= sizeof (kBinaryMagic) && std::memcmp (data, kBinaryMagic, sizeof (kBinaryMagic)) == 0)
        return parseBinaryFbxBytes (data, size, out);

    return parseAsciiFbxBytes (reinterpret_cast<const char*> (data), size, out);
}

} // namespace modelimport

//==============================================================================
bool ModelAssetLoader::loadFBX (const juce::File& file, Mesh3D& mesh)
{
    std::vector<std::uint8_t> bytes;

    if (! modelimport::readRegularFile (file, modelimport::kMaxModelFileBytes, bytes))
        return false;

    return modelimport::parseFbxBytes (bytes.data(), bytes.size(), mesh);
}

bool ModelAssetLoader::parseBinaryFBX (juce::InputStream& stream, Mesh3D& mesh)
{
    stream.setPosition (0);
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];

    for (;;)
    {
        const int n = stream.read (chunk, (int) sizeof (chunk));

        if (n <= 0)
            break;

        if (bytes.size() + static_cast<std::size_t> (n) > modelimport::kMaxModelFileBytes)
            return false;

        bytes.insert (bytes.end(), chunk, chunk + n);
    }

    return modelimport::parseBinaryFbxBytes (bytes.data(), bytes.size(), mesh);
}

bool ModelAssetLoader::parseAsciiFBX (const juce::String& text, Mesh3D& mesh)
{
    const auto* utf8 = text.toRawUTF8();
    return modelimport::parseAsciiFbxBytes (utf8, std::strlen (utf8), mesh);
}

} // namespace gwk

// glTF 2.0 reader: JSON documents (.gltf) and the binary container (.glb). Only positions,
// normals and triangle indices are read; every primitive is taken as a triangle list.

#include "visual/ModelAssetLoader.h"
#include "visual/ModelImportSupport.h"
#include "shared/JsonParsing.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace gwk
{
namespace modelimport
{
namespace
{
constexpr std::uint32_t kGlbMagic = 0x46546C67;      // "glTF"
constexpr std::uint32_t kChunkJson = 0x4E4F534A;     // "JSON"
constexpr std::uint32_t kChunkBin = 0x004E4942;      // "BIN\0"

std::uint32_t readU32 (const std::uint8_t* p) noexcept
{
    return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8)
         | (static_cast<std::uint32_t> (p[2]) << 16) | (static_cast<std::uint32_t> (p[3]) << 24);
}

std::uint16_t readU16 (const std::uint8_t* p) noexcept
{
    return static_cast<std::uint16_t> (p[0] | (p[1] << 8));
}

float readF32 (const std::uint8_t* p) noexcept
{
    return std::bit_cast<float> (readU32 (p));
}

/** Reads an external buffer file: the first declaredLength bytes (the file may be longer), or
    with no declared length (0) the whole file within the model size limit. Regular files only;
    a FIFO is opened without waiting for a writer and the type is checked on the opened
    descriptor, so the file cannot be swapped after the check. */
bool readBufferFile (const juce::File& file, std::int64_t declaredLength, std::vector<std::uint8_t>& out)
{
    if (declaredLength < 0 || declaredLength > static_cast<std::int64_t> (kMaxModelFileBytes))
        return false;

    return declaredLength > 0 ? readRegularFileHead (file, static_cast<std::size_t> (declaredLength), out)
                              : readRegularFile (file, kMaxModelFileBytes, out);
}

/** The bytes readBufferFile would read, from the file's size alone; -1 when it is not a
    regular file. */
std::int64_t bufferFileBytes (const juce::File& file, std::int64_t declaredLength)
{
    if (! isRegularFile (file))
        return -1;

    const auto size = file.getSize();
    return declaredLength > 0 ? std::min<std::int64_t> (size, declaredLength) : size;
}

/** An integer property; missing reads as 0. A value that is not an integer within +-2^53
    (fractions, huge or non-finite numbers) reads as -1, which every range check refuses. */
std::int64_t intProperty (const juce::var& object, const juce::Identifier& name)
{
    const auto* props = object.getDynamicObject();

    if (props == nullptr || ! props->hasProperty (name))
        return 0;

    const auto& v = props->getProperty (name);

    if (v.isInt() || v.isInt64() || v.isBool())
        return static_cast<std::int64_t> (static_cast<juce::int64> (v));

    if (v.isDouble())
    {
        const double d = static_cast<double> (v);
        constexpr double limit = 9007199254740992.0;

        if (std::isfinite (d) && d >= -limit && d <= limit && d == std::floor (d))
            return static_cast<std::int64_t> (d);

        return -1;
    }

    return 0;
}

const juce::Array<juce::var>* arrayProperty (const juce::var& object, const juce::Identifier& name)
{
    if (auto* props = object.getDynamicObject())
        return props->getProperty (name).getArray();

    return nullptr;
}

struct ByteView
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

struct AccessorData
{
    const std::uint8_t* data = nullptr;
    std::size_t available = 0;   // bytes from data to the end of its buffer
    std::int64_t count = 0;
    std::int64_t componentType = 0;
    std::int64_t stride = 0;
};

/** Decodes standard Base64 until the first character outside the alphabet. */
std::vector<std::uint8_t> decodeBase64Prefix (const juce::String& text)
{
    std::vector<std::uint8_t> result;
    const auto* p = text.toRawUTF8();
    result.reserve (std::strlen (p) / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int bitCount = 0;

    for (; *p != 0; ++p)
    {
        const char c = *p;
        int value;

        if (c >= 'A' && c <= 'Z')      value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+')             value = 62;
        else if (c == '/')             value = 63;
        else break;

        bits = (bits << 6) | static_cast<std::uint32_t> (value);
        bitCount += 6;

        if (bitCount >= 8)
        {
            bitCount -= 8;
            result.push_back (static_cast<std::uint8_t> ((bits >> bitCount) & 0xff));
        }
    }

    return result;
}

class GltfDocumentReader
{
public:
    GltfDocumentReader (const juce::var& json, const juce::File& modelFile, const juce::MemoryBlock* bin)
        : root (json), model (modelFile), binChunk (bin) {}

    bool read (Mesh3D& out)
    {
        if (! root.isObject())
            return false;

        loadBuffers();

        if (refused || buffers.empty())
            return false;

        accessors = arrayProperty (root, "accessors");
        bufferViews = arrayProperty (root, "bufferViews");
        const auto* meshes = arrayProperty (root, "meshes");

        if (meshes == nullptr || meshes->isEmpty())
            return false;

        for (const auto& gltfMesh : *meshes)
        {
            const auto* primitives = arrayProperty (gltfMesh, "primitives");

            if (primitives == nullptr)
                continue;

            for (const auto& primitive : *primitives)
                if (loadShouldStop() || ! readPrimitive (primitive))
                    return false;
        }

        if (builder.mesh.positions.empty())
            return false;

        // Only some primitives may have had normals; a mismatched count makes the finishing
        // step generate all of them.
        builder.mesh.normals = std::move (normals);
        return finishMesh (builder, out);
    }

private:
    const juce::var& root;
    juce::File model;
    const juce::MemoryBlock* binChunk;

    std::vector<std::vector<std::uint8_t>> ownedBuffers;
    std::vector<ByteView> buffers;
    std::size_t loadedBytes = 0;
    bool refused = false;   // over the budget or stopped: the model is not read on

    const juce::Array<juce::var>* accessors = nullptr;
    const juce::Array<juce::var>* bufferViews = nullptr;

    MeshBuilder builder;
    std::vector<Vec3> normals;

    void addOwnedBuffer (std::vector<std::uint8_t>&& bytes)
    {
        loadedBytes += bytes.size();
        ownedBuffers.push_back (std::move (bytes));
        buffers.push_back ({ ownedBuffers.back().data(), ownedBuffers.back().size() });
    }

    /** True when a buffer of this many bytes still fits the model's budget for all buffers
        together. Once one does not (or the load is stopped), the model is refused: every buffer
        read so far is released at once. */
    bool withinBudget (std::size_t bytes)
    {
        if (! refused && ! loadShouldStop() && bytes <= kMaxModelFileBytes - loadedBytes)
            return true;

        refused = true;
        std::vector<std::vector<std::uint8_t>>().swap (ownedBuffers);
        buffers.clear();
        loadedBytes = 0;
        return false;
    }

    void loadBuffers()
    {
        const bool haveBin = binChunk != nullptr && binChunk->getSize() > 0;
        const auto* list = arrayProperty (root, "buffers");

        if (list == nullptr)
        {
            if (haveBin)
                buffers.push_back ({ static_cast<const std::uint8_t*> (binChunk->getData()), binChunk->getSize() });

            return;
        }

        ownedBuffers.reserve (static_cast<std::size_t> (list->size()));

        for (int i = 0; i < list->size() && ! refused; ++i)
        {
            if (i == 0 && haveBin)
            {
                if (! withinBudget (binChunk->getSize()))
                    return;

                loadedBytes += binChunk->getSize();
                buffers.push_back ({ static_cast<const std::uint8_t*> (binChunk->getData()), binChunk->getSize() });
                ownedBuffers.emplace_back();
                continue;
            }

            const auto& buffer = list->getReference (i);
            juce::String uri;

            if (auto* props = buffer.getDynamicObject())
                if (props->getProperty ("uri").isString())
                    uri = props->getProperty ("uri").toString();

            // No byteLength at all: the whole file is the buffer; a byteLength of 0 is no buffer.
            const bool labelled = buffer.getDynamicObject() != nullptr && buffer.getDynamicObject()->hasProperty ("byteLength");
            const auto length = labelled ? intProperty (buffer, "byteLength") : 0;
            auto bytes = loadUri (uri, labelled && length == 0 ? -1 : length);

            if (! refused && withinBudget (bytes.size()))
                addOwnedBuffer (std::move (bytes));
        }
    }

    std::vector<std::uint8_t> loadUri (const juce::String& uri, std::int64_t declaredLength)
    {
        if (uri.isEmpty())
            return {};

        if (uri.startsWith ("data:"))
        {
            const int comma = uri.indexOfChar (',');

            // Decoded Base64 is at most three quarters of its text.
            if (comma < 0 || ! withinBudget (static_cast<std::size_t> (uri.getNumBytesAsUTF8()) / 4 * 3))
                return {};

            return decodeBase64Prefix (uri.substring (comma + 1));
        }

        // A file beside the model: only regular files inside the model's folder. A file longer than
        // the buffer's declared length is valid (its first byteLength bytes are the buffer); without
        // a length, the whole file is the buffer. The budget is checked on the file's size, before
        // anything is read: a document naming one large file many times is refused, not read
        // again and again.
        juce::File file;
        std::vector<std::uint8_t> bytes;

        if (! resolveRelativeUri (uri, model, file) || declaredLength < 0
            || declaredLength > static_cast<std::int64_t> (kMaxModelFileBytes))
            return {};

        const auto size = bufferFileBytes (file, declaredLength);

        if (size < 0 || ! withinBudget (static_cast<std::size_t> (size)))
            return {};

        if (readBufferFile (file, declaredLength, bytes))
            return bytes;

        return {};
    }

    bool lookupAccessor (std::int64_t index, AccessorData& result) const
    {
        if (accessors == nullptr || index < 0 || index >= accessors->size())
            return false;

        const auto& accessor = accessors->getReference (static_cast<int> (index));
        const auto view = intProperty (accessor, "bufferView");
        const auto accessorOffset = intProperty (accessor, "byteOffset");

        if (bufferViews == nullptr || view < 0 || view >= bufferViews->size())
            return false;

        const auto& bufferView = bufferViews->getReference (static_cast<int> (view));
        const auto buffer = intProperty (bufferView, "buffer");
        const auto viewOffset = intProperty (bufferView, "byteOffset");

        if (buffer < 0 || buffer >= static_cast<std::int64_t> (buffers.size()))
            return false;

        const auto& bytes = buffers[static_cast<std::size_t> (buffer)];
        const auto start = accessorOffset + viewOffset;   // both within +-2^53: no overflow

        if (start < 0 || start >= static_cast<std::int64_t> (bytes.size))
            return false;

        result.data = bytes.data + start;
        result.available = bytes.size - static_cast<std::size_t> (start);
        result.count = intProperty (accessor, "count");
        result.componentType = intProperty (accessor, "componentType");
        result.stride = intProperty (bufferView, "byteStride");
        return true;
    }

    /** True when count elements of elementSize bytes, stride apart, lie inside the data. */
    static bool fits (const AccessorData& a, std::int64_t stride, std::size_t elementSize)
    {
        if (a.count < 1 || a.available < elementSize)
            return false;

        const auto steps = static_cast<std::uint64_t> (a.count - 1);
        const auto room = static_cast<std::uint64_t> (a.available - elementSize);
        return stride == 0 ? true : steps <= room / static_cast<std::uint64_t> (stride);
    }

    static std::int64_t vectorStride (const AccessorData& a)
    {
        return a.stride < 1 ? 12 : a.stride;
    }

    bool readPrimitive (const juce::var& primitive)
    {
        const auto attributes = primitive.getProperty ("attributes", {});

        if (attributes.getDynamicObject() == nullptr)
            return true;
        AccessorData positionData;

        if (! lookupAccessor (intProperty (attributes, "POSITION"), positionData) || positionData.count < 1)
            return true;

        const auto positionStride = vectorStride (positionData);

        if (! fits (positionData, positionStride, 12))
            return true;   // the accessor runs past its buffer: skip the primitive

        const auto base = static_cast<std::int64_t> (builder.mesh.positions.size());
        const auto count = positionData.count;

        if (static_cast<std::uint64_t> (count) > kMaxPositions - builder.mesh.positions.size())
            return ! (builder.tooLarge = true);

        builder.reserveMore (static_cast<std::size_t> (count), 0, 0);

        for (std::int64_t k = 0; k < count; ++k)
        {
            const auto* p = positionData.data + k * positionStride;
            builder.addPosition (readF32 (p), readF32 (p + 4), readF32 (p + 8));
        }

        readNormals (attributes, count);

        const auto* props = primitive.getDynamicObject();

        if (props != nullptr && props->hasProperty ("indices"))
            return readIndices (intProperty (primitive, "indices"), base);

        for (std::int64_t t = 0; t + 2 < count; t += 3)
            if (! addTriangle (base + t, base + t + 1, base + t + 2))
                return false;

        return true;
    }

    void readNormals (const juce::var& attributes, std::int64_t positionCount)
    {
        const auto* props = attributes.getDynamicObject();

        if (props == nullptr || ! props->hasProperty ("NORMAL"))
            return;

        AccessorData normalData;

        if (! lookupAccessor (intProperty (attributes, "NORMAL"), normalData) || normalData.count != positionCount)
            return;

        const auto stride = vectorStride (normalData);

        if (! fits (normalData, stride, 12))
            return;

        for (std::int64_t k = 0; k < normalData.count; ++k)
        {
            const auto* p = normalData.data + k * stride;
            normals.push_back ({ readF32 (p), readF32 (p + 4), readF32 (p + 8) });
        }
    }

    bool readIndices (std::int64_t accessorIndex, std::int64_t base)
    {
        AccessorData indexData;

        if (! lookupAccessor (accessorIndex, indexData) || indexData.count < 3)
            return true;

        std::size_t size = 0;

        switch (indexData.componentType)
        {
            case 5121: size = 1; break;
            case 5122:
            case 5123: size = 2; break;
            case 5125: size = 4; break;
            default:   size = 0; break;   // unknown type: every index reads as 0
        }

        // Indices are tightly packed; an unknown type is bounded as if one byte each.
        if (! fits (indexData, static_cast<std::int64_t> (std::max<std::size_t> (size, 1)), std::max<std::size_t> (size, 1)))
            return true;

        const auto readIndex = [&] (std::int64_t i) -> std::int64_t
        {
            const auto* p = indexData.data + i * static_cast<std::int64_t> (size);

            switch (size)
            {
                case 1:  return p[0];
                case 2:  return readU16 (p);
                case 4:  return readU32 (p);
                default: return 0;
            }
        };

        const auto triangles = static_cast<std::size_t> (indexData.count / 3);
        builder.reserveMore (0, triangles, triangles * 3);

        for (std::int64_t t = 0; t + 2 < indexData.count; t += 3)
            if (! addTriangle (base + readIndex (t), base + readIndex (t + 1), base + readIndex (t + 2)))
                return false;

        return true;
    }

    bool addTriangle (std::int64_t a, std::int64_t b, std::int64_t c)
    {
        return builder.addFace (a, b, c) && builder.addEdge (a, b) && builder.addEdge (b, c) && builder.addEdge (c, a);
    }
};

bool isValidUtf8 (const std::uint8_t* p, std::size_t size) noexcept
{
    std::size_t i = 0;

    while (i < size)
    {
        const auto c = p[i];

        if (c < 0x80) { ++i; continue; }

        std::size_t extra;
        std::uint32_t value;

        if ((c & 0xE0) == 0xC0)      { extra = 1; value = c & 0x1Fu; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; value = c & 0x0Fu; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; value = c & 0x07u; }
        else return false;

        if (size - i <= extra)
            return false;

        for (std::size_t k = 1; k <= extra; ++k)
        {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;

            value = (value << 6) | (p[i + k] & 0x3Fu);
        }

        const std::uint32_t minimum = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;

        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;

        i += extra + 1;
    }

    return true;
}
} // namespace

//==============================================================================
juce::var parseJsonSafely (const char* data, std::size_t size)
{
    if (size >= 3 && static_cast<unsigned char> (data[0]) == 0xEF
        && static_cast<unsigned char> (data[1]) == 0xBB && static_cast<unsigned char> (data[2]) == 0xBF)
    {
        data += 3;
        size -= 3;
    }

    // The text ends at its first zero byte, like the C string the parser sees.
    if (const auto* zero = size > 0 ? static_cast<const char*> (std::memchr (data, 0, size)) : nullptr)
        size = static_cast<std::size_t> (zero - data);

    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max())
        || ! isValidUtf8 (reinterpret_cast<const std::uint8_t*> (data), size))
        return {};

    // The framework's JSON parser accumulates integer literals and exponents without overflow
    // checks: refuse over-long integers and exponents beyond any double's range first (deep
    // nesting is refused by the shared parse below).
    bool inString = false;
    int digitRun = 0;
    bool numberIsInteger = true;
    bool inExponent = false;
    int exponentDigits = 0; // significant digits of the current exponent

    for (std::size_t i = 0; i < size; ++i)
    {
        const char c = data[i];

        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;

            continue;
        }

        if (c >= '0' && c <= '9')
        {
            if (++digitRun > 18 && numberIsInteger)
                return {};

            if (inExponent && (c != '0' || exponentDigits > 0) && ++exponentDigits > kMaxJsonExponentDigits)
                return {};

            continue;
        }

        if (c == '-')
        {
            // The parser takes whatever follows a minus (after white space) as the number's first
            // digit, so a minus before anything but a digit would start an unchecked number.
            std::size_t next = i + 1;
            while (next < size && (data[next] == ' ' || data[next] == '\t' || data[next] == '\r' || data[next] == '\n'))
                ++next;
            if (next >= size || data[next] < '0' || data[next] > '9')
                return {};
        }

        if (c == 'e' || c == 'E')
        {
            inExponent = true;
            exponentDigits = 0;
        }
        else if (c != '-' && c != '+')
        {
            inExponent = false;
        }

        if (c == '.' || c == 'e' || c == 'E')
            numberIsInteger = false;
        else if (c != '-' && c != '+')
            numberIsInteger = true;

        digitRun = 0;

        if (c == '"' || c == '\'')
        {
            // Single-quoted strings are accepted by the framework's parser; treat them alike.
            if (c == '\'')
            {
                for (++i; i < size && data[i] != '\''; ++i)
                    if (data[i] == '\\')
                        ++i;

                continue;
            }

            inString = true;
        }
    }

    juce::var result;

    if (gwk::parseJson (juce::String::fromUTF8 (data, static_cast<int> (size)), result, kMaxJsonDepth).failed())
        return {};

    return result;
}

bool resolveRelativeUri (const juce::String& uri, const juce::File& modelFile, juce::File& result)
{
    // A fragment or query is not part of the file name.
    auto path = uri.upToFirstOccurrenceOf ("#", false, false).upToFirstOccurrenceOf ("?", false, false);

    // Percent-decoding as URIs require; a malformed escape refuses the uri.
    juce::MemoryOutputStream decoded;
    const auto* p = path.toRawUTF8();

    for (; *p != 0; ++p)
    {
        if (*p != '%')
        {
            decoded.writeByte (*p);
            continue;
        }

        const int hi = juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (static_cast<unsigned char> (p[1])));
        const int lo = hi < 0 ? -1 : juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (static_cast<unsigned char> (p[2])));

        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
            return false;

        decoded.writeByte (static_cast<char> (hi * 16 + lo));
        p += 2;
    }

    const auto bytes = decoded.getMemoryBlock();

    if (! isValidUtf8 (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize()))
        return false;

    const auto relative = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), static_cast<int> (bytes.getSize()));

    if (relative.isEmpty() || relative.startsWithChar ('/') || relative.startsWithChar ('~'))
        return false;

    // "scheme:" in the first segment makes it an absolute URI, not a relative reference.
    if (relative.upToFirstOccurrenceOf ("/", false, false).containsChar (':'))
        return false;

    juce::StringArray segments;
    segments.addTokens (relative, "/", {});

    juce::String joined;

    for (const auto& segment : segments)
    {
        if (segment == "..")
            return false;

        if (segment.isEmpty() || segment == ".")
            continue;

        joined << (joined.isEmpty() ? "" : "/") << segment;
    }

    if (joined.isEmpty())
        return false;

    result = juce::File (modelFile.getParentDirectory().getFullPathName() + "/" + joined);
    return true;
}

bool parseGltfText (const char* data, std::size_t size, const juce::File& modelFile, Mesh3D& out)
{
    const auto json = parseJsonSafely (data, size);
    return ModelAssetLoader::parseGLTFJson (json, modelFile, nullptr, out);
}

bool parseGlbBytes (const std::uint8_t* data, std::size_t size, const juce::File& modelFile, Mesh3D& out)
{
    if (size < 12 || readU32 (data) != kGlbMagic)
        return false;

    const auto totalLength = readU32 (data + 8);

    if (totalLength < 20)
        return false;

    // The declared total length cannot extend the file.
    const std::size_t limit = std::min<std::size_t> (size, totalLength);

    if (limit < 20 || readU32 (data + 16) != kChunkJson)
        return false;

    const std::size_t jsonLength = readU32 (data + 12);

    if (jsonLength > limit - 20)
        return false;

    const auto json = parseJsonSafely (reinterpret_cast<const char*> (data + 20), jsonLength);

    if (! json.isObject())
        return false;

    juce::MemoryBlock bin;
    const std::size_t second = 20 + jsonLength;

    if (second < limit && limit - second >= 8 && readU32 (data + second + 4) == kChunkBin)
    {
        // A chunk that claims more than the file holds is cut to what exists.
        const std::size_t binLength = std::min<std::size_t> (readU32 (data + second), limit - second - 8);
        bin.append (data + second + 8, binLength);
    }

    return ModelAssetLoader::parseGLTFJson (json, modelFile, &bin, out);
}

} // namespace modelimport

//==============================================================================
bool ModelAssetLoader::parseGLTFJson (const juce::var& json, const juce::File& modelFile,
                                      const juce::MemoryBlock* binChunk, Mesh3D& mesh)
{
    modelimport::GltfDocumentReader reader (json, modelFile, binChunk);
    return reader.read (mesh);
}

bool ModelAssetLoader::loadGLTF (const juce::File& file, Mesh3D& mesh)
{
    std::vector<std::uint8_t> bytes;

    if (! modelimport::readRegularFile (file, modelimport::kMaxModelFileBytes, bytes))
        return false;

    return modelimport::parseGltfText (reinterpret_cast<const char*> (bytes.data()), bytes.size(), file, mesh);
}

bool ModelAssetLoader::loadGLB (const juce::File& file, Mesh3D& mesh)
{
    std::vector<std::uint8_t> bytes;

    if (! modelimport::readRegularFile (file, modelimport::kMaxModelFileBytes, bytes))
        return false;

    return modelimport::parseGlbBytes (bytes.data(), bytes.size(), file, mesh);
}

} // namespace gwk

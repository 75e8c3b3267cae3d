// SPDX-License-Identifier: GPL-3.0-or-later
#include "shared/SafeImageReader.h"
#include "shared/RegularFiles.h"
#include "shared/AnimatedPicture.h"

#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace gwk
{
namespace
{
/** Header bytes read to learn a file's kind and size (a JPEG's size follows its metadata). */
constexpr std::size_t headerBytes = std::size_t (1) << 20;

// These four build the number byte by byte, so neither alignment nor the machine's byte order
// matters: the bytes 01 02 give 258 here and 513 in le16. They check no bounds; the caller does
// that first.
std::uint32_t be16 (const std::uint8_t* p) noexcept { return (std::uint32_t (p[0]) << 8) | p[1]; }
std::uint32_t le16 (const std::uint8_t* p) noexcept { return std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8); }
std::uint32_t be32 (const std::uint8_t* p) noexcept { return (be16 (p) << 16) | be16 (p + 2); }
std::uint32_t le32 (const std::uint8_t* p) noexcept { return le16 (p) | (le16 (p + 2) << 16); }

// Clamps instead of just casting: a 32-bit side above INT_MAX stays huge and fails the pixel
// budget, where a plain cast could turn it negative.
int toSize (juce::int64 value) noexcept { return (int) juce::jlimit<juce::int64> (0, INT_MAX, value); }

// Walks the segments after the two-byte start marker until a frame header states the size. On
// every early return the size in `info` stays 0, which loadImageSafely refuses.
void readJpegSize (const std::uint8_t* d, size_t size, ImageFileInfo& info)
{
    size_t pos = 2;
    while (pos + 1 < size)
    {
        if (d[pos] != 0xff)
        {
            ++pos; // stray bytes between segments are skipped, as the decoder does
            continue;
        }
        const auto marker = d[pos + 1];
        pos += 2;
        if (marker == 0xff)
        {
            // Steps back one byte so that the second 0xff can itself start a marker: in ff ff c0
            // the next round reads ff c0.
            --pos; // fill byte
            continue;
        }
        if (marker == 0x01 || marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7))
            continue; // markers without a segment
        if (marker == 0xd9 || marker == 0xda || pos + 2 > size)
            return; // the image data starts (or the file ends) before a frame header
        // The length counts its own two bytes but not the marker, so adding it to `pos` lands on
        // the next marker; a value below 2 cannot be valid.
        const auto length = be16 (d + pos);
        if (length < 2)
            return;
        // The range 0xc0 to 0xcf holds the frame headers, except for 0xc4 (Huffman tables), 0xc8
        // (reserved) and 0xcc (arithmetic coding conditions).
        const bool frameHeader = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frameHeader)
        {
            // Two length bytes and one precision byte come before the height and the width, so the
            // last byte needed is at pos + 6.
            if (pos + 7 > size)
                return;
            info.height = (int) be16 (d + pos + 3);
            info.width = (int) be16 (d + pos + 5);
            return;
        }
        pos += length;
    }
}

// Takes the logical screen's size and enlarges it to the first image block's. When no image block
// is found the screen's size stands; a block cut short leaves the size at 0.
void readGifSize (const std::uint8_t* d, size_t size, ImageFileInfo& info)
{
    if (size < 13)
        return;
    int width = (int) le16 (d + 6), height = (int) le16 (d + 8);
    size_t pos = 13;
    // Bit 0x80 announces a global colour table, and the low three bits n give it 2^(n+1) entries
    // of three bytes: n = 7 means 768 bytes, so the blocks start at 781.
    if ((d[10] & 0x80) != 0)
        pos += 3 * (size_t (2) << (d[10] & 7));

    // The decoder makes its picture at the size of the first image block.
    while (pos < size)
    {
        const auto block = d[pos++];
        if (block == ';')
            break;
        if (block == '!')
        {
            ++pos; // the extension's label, then its sub-blocks
            while (pos < size)
            {
                // A sub-block is a length byte and that many bytes, and a zero length ends the
                // chain. `pos` may run past `size` here; the loop conditions then stop the walk
                // before another read.
                const auto n = d[pos++];
                if (n == 0)
                    break;
                pos += n;
            }
            continue;
        }
        if (block == ',')
        {
            if (pos + 9 > size)
                return;
            // The larger of the two sizes is kept, so the budget is tested against whichever of
            // them the decoder allocates for.
            width = std::max (width, (int) le16 (d + pos + 4));
            height = std::max (height, (int) le16 (d + pos + 6));
            break;
        }
    }
    info.width = width;
    info.height = height;
}

//==============================================================================
// PNG through libpng with its errors handled as libpng expects: an error returns by longjmp to the
// frame that armed it. The two frames that arm it hold nothing with a destructor.

struct PngSource
{
    const std::uint8_t* data;
    size_t size;
    // Bytes already handed to libpng. It does not pass `size`, so the subtraction in readPngData
    // cannot wrap around.
    size_t position;
};

// libpng's read callback has no return value for a short read: it either delivers all `length`
// bytes or leaves through png_error, which ends up in pngError.
void readPngData (png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<PngSource*> (png_get_io_ptr (png));
    if (length > source->size - source->position)
        png_error (png, "truncated file");
    std::memcpy (out, source->data + source->position, length);
    source->position += length;
}

// libpng requires that its error handler does not return. The jump lands in readPngLayout or
// readPngRows, whichever armed the buffer last, and makes it return false; the message is dropped.
[[noreturn]] void pngError (png_structp png, png_const_charp) { png_longjmp (png, 1); }
// Warnings do not stop the decoding; without this handler libpng would print them to stderr.
void pngWarning (png_structp, png_const_charp) {}

// What readPngLayout learns and decodePng needs to allocate its buffers. The object belongs to
// decodePng, outside the frame that calls setjmp, so a jump does not make its values
// indeterminate.
struct PngLayout
{
    png_uint_32 width = 0, height = 0;
    bool hasAlpha = false;
    // 1 for a picture stored row after row, 7 for an interlaced one.
    int passes = 1;
};

/** Reads the chunks before the image data and sets up the same conversions to 8-bit RGBA rows as
    the framework's decoder. */
bool readPngLayout (png_structp png, png_infop info, PngLayout& layout)
{
    // setjmp gives 0 when it arms the jump and a nonzero value when pngError comes back through
    // it.
    if (setjmp (png_jmpbuf (png)))
        return false;

    png_read_info (png, info);
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR (png, info, &layout.width, &layout.height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    // Tests the size libpng itself has parsed, before decodePng allocates any pixels from it.
    if (! isWithinImagePixelBudget (layout.width, layout.height))
        return false;

    // The conversions from here on only register a request; png_read_update_info below works out
    // the final row format from them, so a new one has to go before that call.
    if (bitDepth == 16)
        png_set_strip_16 (png);
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_expand (png);
    if (bitDepth < 8)
        png_set_expand (png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb (png);

    png_bytep transparentAlpha = nullptr;
    png_color_16p transparentColour = nullptr;
    int numTransparent = 0;
    png_get_tRNS (png, info, &transparentAlpha, &numTransparent, &transparentColour);
    // A palette or a single transparent colour can make a picture transparent though its colour
    // type has no alpha channel, so the tRNS count decides as well.
    layout.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || numTransparent != 0;

    if (png_get_valid (png, info, PNG_INFO_tRNS))
        png_set_expand (png);
    // Adds an opaque fourth byte to pixels that have no alpha, so that storePngRow can step
    // through all pictures four bytes at a time.
    png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
    layout.passes = png_set_interlace_handling (png);
    png_read_update_info (png, info);
    // decodePng allocates width * 4 bytes for a row, so a longer row would be written past its
    // end: a picture 100 pixels wide must report exactly 400.
    return png_get_rowbytes (png, info) == (size_t) layout.width * 4;
}

// Plain pointers and numbers only, so readPngRows owns nothing that a longjmp would skip
// destroying. The image and the vectors behind them stay with decodePng and must outlive the call.
struct PngTarget
{
    juce::uint8* firstLine;
    int lineStride;
    int pixelStride;
    bool alpha;
    png_bytep scratchRow;  // one row, for pictures read in one pass
    png_bytep* allRows;    // every row, for interlaced pictures
};

// Turns one row of RGBA bytes into the framework's pixels. ARGB images hold premultiplied colour,
// so red 255 at alpha 128 is stored as about half; for RGB images the alpha byte is ignored.
void storePngRow (const png_byte* src, juce::uint8* dest, png_uint_32 width, const PngTarget& target) noexcept
{
    for (png_uint_32 x = 0; x < width; ++x, src += 4, dest += target.pixelStride)
    {
        if (target.alpha)
        {
            auto* p = reinterpret_cast<juce::PixelARGB*> (dest);
            p->setARGB (src[3], src[0], src[1], src[2]);
            p->premultiply();
        }
        else
        {
            reinterpret_cast<juce::PixelRGB*> (dest)->setARGB (0, src[0], src[1], src[2]);
        }
    }
}

/** Reads every row, then the chunks up to the end: truncated data, a bad filter value or a broken
    chunk ends here with false. */
bool readPngRows (png_structp png, png_infop info, const PngLayout& layout, const PngTarget& target)
{
    // Has to arm the jump again: the buffer set in readPngLayout refers to a frame that has
    // already returned.
    if (setjmp (png_jmpbuf (png)))
        return false;

    if (layout.passes == 1)
    {
        for (png_uint_32 y = 0; y < layout.height; ++y)
        {
            png_read_row (png, target.scratchRow, nullptr);
            storePngRow (target.scratchRow, target.firstLine + (size_t) y * (size_t) target.lineStride, layout.width, target);
        }
    }
    else
    {
        // Each pass supplies only some of the pixels and libpng merges them into the row it is
        // given. The same full set of rows must therefore be passed every time, and storing them
        // waits until the last pass is done.
        for (int pass = 0; pass < layout.passes; ++pass)
            for (png_uint_32 y = 0; y < layout.height; ++y)
                png_read_row (png, target.allRows[y], nullptr);
        for (png_uint_32 y = 0; y < layout.height; ++y)
            storePngRow (target.allRows[y], target.firstLine + (size_t) y * (size_t) target.lineStride, layout.width, target);
    }
    png_read_end (png, info);
    return true;
}

// Works in two steps: readPngLayout settles size and format, the buffers are allocated to match,
// then readPngRows fills them. Everything with a destructor lives here, outside the frames that
// longjmp may cut short.
juce::Image decodePng (const std::uint8_t* data, size_t size)
{
    png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (png == nullptr)
        return {};
    png_infop info = png_create_info_struct (png);
    // Frees libpng's structures on every way out, including the return for a null `info`. It holds
    // references, so png_destroy_read_struct clears the local pointers themselves.
    struct Release
    {
        png_structp& png;
        png_infop& info;
        ~Release() { png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr); }
    } release { png, info };
    if (info == nullptr)
        return {};

    // libpng keeps the address of `source`, so it has to stay in scope until the last row has been
    // read.
    PngSource source { data, size, 0 };
    png_set_read_fn (png, &source, readPngData);

    PngLayout layout;
    if (! readPngLayout (png, info, layout))
        return {};

    // Until readPngRows arms the jump again, no libpng call that can raise an error may be added
    // here: it would jump into a frame that is gone.
    const int width = (int) layout.width, height = (int) layout.height;
    juce::Image image (layout.hasAlpha ? juce::Image::ARGB : juce::Image::RGB, width, height, layout.hasAlpha);
    image.getProperties()->set ("originalImageHadAlpha", image.hasAlphaChannel());

    // One row is enough for a single pass, while an interlaced picture needs all of them: 100 by
    // 50 pixels take 400 bytes or 20000.
    std::vector<png_byte> pixels ((size_t) width * 4 * (layout.passes == 1 ? 1 : (size_t) height));
    std::vector<png_bytep> rows (layout.passes == 1 ? 0 : (size_t) height);
    for (size_t y = 0; y < rows.size(); ++y)
        rows[y] = pixels.data() + y * (size_t) width * 4;

    bool ok = false;
    {
        juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
        const PngTarget target { bitmap.data, bitmap.lineStride, bitmap.pixelStride, image.hasAlphaChannel(),
                                 pixels.data(), rows.data() };
        ok = readPngRows (png, info, layout, target);
    }
    // After an error some rows may already be filled; the whole picture is dropped rather than
    // returned in part.
    return ok ? image : juce::Image();
}
// Decodes straight into the image's own memory, at the size from `info`, which the caller has
// already held against the budget. An animation fails here, and loadImageSafely then tries its
// first frame.
juce::Image decodeWebP (const std::uint8_t* data, size_t size, const ImageFileInfo& info)
{

    juce::Image image (juce::Image::ARGB, info.width, info.height, false, juce::SoftwareImageType());
    {
        juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
        // The colour modes below write four bytes a pixel, so any other layout would be overrun or
        // garbled.
        if (bitmap.pixelStride != 4)
            return {};

        WebPDecoderConfig config;
        if (! WebPInitDecoderConfig (&config))
            return {};

       #if JUCE_LITTLE_ENDIAN
        config.output.colorspace = MODE_bgrA; // premultiplied, the framework's ARGB byte order
       #else
        config.output.colorspace = MODE_Argb;
       #endif
        // Tells libwebp to write into the bitmap instead of allocating. The stride and size let it
        // refuse a buffer that is too small, and WebPFreeDecBuffer leaves external memory alone.
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = bitmap.data;
        config.output.u.RGBA.stride = bitmap.lineStride;
        config.output.u.RGBA.size = (size_t) bitmap.lineStride * (size_t) info.height;

        const auto status = WebPDecode (data, size, &config);
        WebPFreeDecBuffer (&config.output);
        if (status != VP8_STATUS_OK)
            return {};
    }
    return image;
}

/** The Orientation (tag 0x0112) of an EXIF block (a TIFF header and its first directory), 1 when
    it states none or a value outside 1..8. */
int readTiffOrientation (const std::uint8_t* d, size_t size)
{
    // The prefix is optional because a WebP chunk may begin directly with the TIFF header. The
    // offsets inside the block count from that header, so `d` has to move past the prefix.
    if (size >= 6 && std::memcmp (d, "Exif\0\0", 6) == 0)
    {
        d += 6;
        size -= 6;
    }
    if (size < 8)
        return 1;
    const bool little = d[0] == 'I' && d[1] == 'I';
    if (! little && ! (d[0] == 'M' && d[1] == 'M'))
        return 1;
    // Reads in the byte order the block declares: 00 06 is 6 in an MM block, 06 00 is 6 in an II
    // block. Neither lambda checks bounds, so every use needs a check before it.
    const auto u16 = [d, little] (size_t at) { return little ? (unsigned) (d[at] | d[at + 1] << 8) : (unsigned) (d[at] << 8 | d[at + 1]); };
    const auto u32 = [&u16, little] (size_t at)
    { return little ? (std::uint32_t) u16 (at) | (std::uint32_t) u16 (at + 2) << 16 : (std::uint32_t) u16 (at) << 16 | (std::uint32_t) u16 (at + 2); };
    if (u16 (2) != 42)
        return 1;
    const size_t directory = u32 (4);
    // `size` is at least 8 here, so the subtraction cannot wrap; the test makes sure the two bytes
    // of the entry count can be read.
    if (directory > size - 2)
        return 1;
    const size_t entries = u16 (directory);
    for (size_t i = 0; i < entries; ++i)
    {
        // Entries of 12 bytes follow the two-byte count: for a directory at 8 they start at 10,
        // 22, 34 and so on. A count that claims more entries than the data holds is cut off by the
        // next check.
        const size_t at = directory + 2 + i * 12;
        if (at + 12 > size)
            break;
        if (u16 (at) == 0x0112 && u16 (at + 2) == 3) // SHORT
        {
            // A SHORT is small enough to stand in the entry itself, in the first two of its four
            // value bytes, so no offset has to be followed.
            const auto value = (int) u16 (at + 8);
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

/** The EXIF orientation a JPEG (its APP1 "Exif" segment) or a WebP (its EXIF chunk) states; 1 for
    none. */
int readExifOrientation (const std::uint8_t* d, size_t size, ImageFileKind kind)
{
    if (kind == ImageFileKind::jpeg)
    {
        size_t at = 2;
        // Stricter than readJpegSize: a stray byte between segments ends the search, and the
        // picture is then shown as stored.
        while (at + 4 <= size && d[at] == 0xff)
        {
            const int marker = d[at + 1];
            if (marker == 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01 || marker == 0xff)
            {
                at += marker == 0xff ? 1 : 2;
                continue;
            }
            if (marker == 0xda || marker == 0xd9) // the picture data starts: no EXIF before it
                break;
            const size_t length = (size_t) (d[at + 2] << 8 | d[at + 3]);
            if (length < 2 || at + 2 + length > size)
                break;
            // A length of 8 is its own two bytes plus the six of the prefix. Other data in an APP1
            // segment, such as XMP, fails the comparison and is passed over. A length of 34 hands
            // on a block of 32 bytes.
            if (marker == 0xe1 && length >= 8 && std::memcmp (d + at + 4, "Exif\0\0", 6) == 0)
                return readTiffOrientation (d + at + 4, length - 2);
            at += 2 + length;
        }
    }
    else if (kind == ImageFileKind::webp)
    {
        // The chunks start after "RIFF", the four-byte file size and "WEBP".
        size_t at = 12;
        while (at + 8 <= size)
        {
            const size_t length = (size_t) d[at + 4] | (size_t) d[at + 5] << 8 | (size_t) d[at + 6] << 16 | (size_t) d[at + 7] << 24;
            // The loop condition guarantees at + 8 <= size, so this cannot wrap, whereas adding
            // `length` to `at` might where size_t has 32 bits.
            if (length > size - at - 8)
                break;
            if (std::memcmp (d + at, "EXIF", 4) == 0)
                return readTiffOrientation (d + at + 8, length);
            // Chunks are padded to an even length: one of 5 bytes moves `at` on by 14, which is 8
            // for its header, 5 and 1.
            at += 8 + length + (length & 1);
        }
    }
    return 1;
}

/** The picture as its EXIF orientation says it is to be shown (2..8: mirrored, turned or both). */
juce::Image applyOrientation (const juce::Image& stored, int orientation)
{
    // A picture that needs no change keeps its own pixel format, while a turned or mirrored one
    // comes back as ARGB. An invalid picture from a failed decode passes through unchanged.
    if (orientation <= 1 || orientation > 8 || ! stored.isValid())
        return stored;
    const auto source = stored.convertedToFormat (juce::Image::ARGB);
    const int w = source.getWidth(), h = source.getHeight();
    // Orientations 5 to 8 swap the sides: 4000 by 3000 stored is shown as 3000 by 4000.
    const bool turned = orientation >= 5;
    juce::Image shown (juce::Image::ARGB, turned ? h : w, turned ? w : h, false, juce::SoftwareImageType());
    const juce::Image::BitmapData from (source, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData to (shown, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < shown.getHeight(); ++y)
    {
        auto* row = reinterpret_cast<juce::PixelARGB*> (to.getLinePointer (y));
        for (int x = 0; x < shown.getWidth(); ++x)
        {
            int sx = x, sy = y;
            // Maps a shown pixel back to the stored one, so every shown pixel is written exactly
            // once. With orientation 6 and a picture 3 wide and 2 high, shown (0, 0) comes from
            // stored (0, 1), the bottom left corner.
            switch (orientation)
            {
                case 2: sx = w - 1 - x; break;                 // mirrored left to right
                case 3: sx = w - 1 - x; sy = h - 1 - y; break; // half a turn
                case 4: sy = h - 1 - y; break;                 // mirrored top to bottom
                case 5: sx = y; sy = x; break;                 // mirrored along the main diagonal
                case 6: sx = y; sy = h - 1 - x; break;         // a quarter turn clockwise
                case 7: sx = w - 1 - y; sy = h - 1 - x; break; // mirrored along the other diagonal
                case 8: sx = w - 1 - y; sy = x; break;         // a quarter turn anticlockwise
                default: break;
            }
            row[x] = *reinterpret_cast<const juce::PixelARGB*> (from.getPixelPointer (sx, sy));
        }
    }
    return shown;
}
} // namespace

//==============================================================================
bool isWithinImagePixelBudget (juce::int64 width, juce::int64 height) noexcept
{
    // The sides are tested first, which keeps the product at 2^28 or less, far from overflow.
    // 16384 by 4096 is exactly 64 megapixels and passes; 16384 by 4097 does not.
    return width > 0 && height > 0 && width <= maxImageSide && height <= maxImageSide
           && width * height <= maxImagePixels;
}

// Tells the kind from the leading bytes and then looks for the size. The two are independent: a
// cut or damaged header can give a known kind with size 0. The start of a file is enough, which
// readImageFileInfo relies on.
ImageFileInfo readImageInfo (const void* data, size_t size)
{
    ImageFileInfo info;
    const auto* d = static_cast<const std::uint8_t*> (data);
    if (d == nullptr || size < 4)
        return info;

    static const std::uint8_t pngSignature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    if (d[1] == 'P' && d[2] == 'N' && d[3] == 'G') // what the framework takes for PNG
    {
        info.kind = ImageFileKind::png;
        // IHDR must be the first chunk: its name is at 12, the width at 16 and the height at 20,
        // so 24 bytes are needed.
        if (size >= 24 && std::memcmp (d, pngSignature, 8) == 0 && std::memcmp (d + 12, "IHDR", 4) == 0)
        {
            info.width = toSize (be32 (d + 16));
            info.height = toSize (be32 (d + 20));
        }
    }
    else if (d[0] == 0xff && d[1] == 0xd8)
    {
        info.kind = ImageFileKind::jpeg;
        readJpegSize (d, size, info);
    }
    else if (std::memcmp (d, "GIF8", 4) == 0)
    {
        info.kind = ImageFileKind::gif;
        readGifSize (d, size, info);
    }
    else if (size >= 12 && std::memcmp (d, "RIFF", 4) == 0 && std::memcmp (d + 8, "WEBP", 4) == 0)
    {
        info.kind = ImageFileKind::webp;
        WebPBitstreamFeatures features {};
        if (WebPGetFeatures (d, size, &features) == VP8_STATUS_OK)
        {
            info.width = std::max (0, features.width);
            info.height = std::max (0, features.height);
        }
    }
    else if (d[0] == 'B' && d[1] == 'M')
    {
        info.kind = ImageFileKind::bmp;
        if (size >= 26)
        {
            const auto headerSize = le32 (d + 14);
            // The old 12-byte header stores its sides as 16-bit numbers, the later ones as signed
            // 32-bit numbers.
            if (headerSize == 12)
            {
                info.width = (int) le16 (d + 18);
                info.height = (int) le16 (d + 20);
            }
            else if (headerSize >= 16)
            {
                info.width = toSize (std::abs ((juce::int64) (std::int32_t) le32 (d + 18)));
                // A negative height marks rows stored from top to bottom. Widening to 64 bits
                // before std::abs keeps -2147483648 defined; toSize then brings it down to
                // INT_MAX.
                info.height = toSize (std::abs ((juce::int64) (std::int32_t) le32 (d + 22)));
            }
        }
    }
    return info;
}

ImageFileInfo readImageFileInfo (const juce::File& file)
{
    std::vector<std::uint8_t> head;
    // Only the first headerBytes are looked at, so a JPEG whose frame header lies beyond them is
    // reported with size 0.
    if (! readRegularFileHead (file, headerBytes, head))
        return {};
    return readImageInfo (head.data(), head.size());
}

bool isImageFileBeyondPixelBudget (const juce::File& file)
{
    const auto info = readImageFileInfo (file);
    // Two zero sides mean that no size was found, which is not the same as too large, so the
    // answer is false. A single zero side fails the budget and gives true.
    return info.kind != ImageFileKind::unknown && (info.width > 0 || info.height > 0)
           && ! isWithinImagePixelBudget (info.width, info.height);
}

juce::Image loadImageSafely (const void* data, size_t size, bool includeWebP)
{
    const auto info = readImageInfo (data, size);
    // Also turns away size 0, so unknown kinds and headers without a readable size stop here,
    // before any decoder runs.
    if (! isWithinImagePixelBudget (info.width, info.height))
        return {};

    switch (info.kind)
    {
        case ImageFileKind::png:
            return decodePng (static_cast<const std::uint8_t*> (data), size);
        case ImageFileKind::jpeg:
        {
            // With `false` the stream reads the caller's memory without copying it, so `data` must
            // stay valid until decodeImage returns.
            juce::MemoryInputStream in (data, size, false);
            return applyOrientation (juce::JPEGImageFormat().decodeImage (in),
                                     readExifOrientation (static_cast<const std::uint8_t*> (data), size, info.kind));
        }
        case ImageFileKind::gif:
            // Not the framework's decoder: a damaged code size makes it write past its tables.
            return loadFirstFrameOfGif (data, size);
        case ImageFileKind::webp:
            if (includeWebP)
            {
                auto image = decodeWebP (static_cast<const std::uint8_t*> (data), size, info);
                if (! image.isValid())
                    image = loadFirstFrameOfAnimatedWebP (data, size); // an animation's first frame
                return applyOrientation (image, readExifOrientation (static_cast<const std::uint8_t*> (data), size, info.kind));
            }
            break;
        // BMP is recognised so that its size can be reported, but it is not decoded here.
        case ImageFileKind::bmp:
        case ImageFileKind::unknown:
            break;
    }
    return {};
}

juce::Image loadImageFileSafely (const juce::File& file, bool includeWebP)
{
    std::vector<std::uint8_t> bytes;
    // Needs the whole file, unlike readImageFileInfo, and fails above maxImageFileBytes. An empty
    // file is read successfully, and readImageInfo then rejects it for having fewer than four
    // bytes.
    if (! readRegularFile (file, maxImageFileBytes, bytes))
        return {};
    return loadImageSafely (bytes.data(), bytes.size(), includeWebP);
}

} // namespace gwk

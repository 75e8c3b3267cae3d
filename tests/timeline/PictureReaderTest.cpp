// SPDX-License-Identifier: GPL-3.0-or-later
// The checked picture reader: PNG files decoded as the framework decodes them, damaged PNG files
// refused without a crash, picture sizes read from headers and pictures beyond the pixel budget
// refused before anything decodes them; the media reader and the overlay's logo use it.
#include "MediaReaderTestSupport.h"

#include "shared/AnimatedPicture.h"
#include "shared/SafeImageReader.h"
#include "support/TestSupport.h"
#include "visual/OverlayRenderer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <sys/stat.h>

namespace
{
using namespace gwk;
using gwk::test::ScopedTempDir;
using Bytes = std::string;

// Appends a number most significant byte first, the order PNG uses for chunk lengths, picture
// sizes and CRCs: 64 becomes 00 00 00 40.
void appendBE32 (Bytes& out, juce::uint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((char) ((v >> shift) & 0xff));
}

// Builds one chunk: length, four-character type, data, CRC. The length counts the data alone while
// the CRC covers type and data, so a chunk is 12 bytes longer than its data: the 13-byte IHDR
// takes 25. The damaged-file test relies on these sizes for its offsets.
Bytes pngChunk (const char* type, const Bytes& data)
{
    Bytes out;
    appendBE32 (out, (juce::uint32) data.size());
    const Bytes typed = Bytes (type, 4) + data;
    out += typed;
    appendBE32 (out, (juce::uint32) crc32 (0, reinterpret_cast<const Bytef*> (typed.data()), (uInt) typed.size()));
    return out;
}

Bytes zlibCompress (const Bytes& raw)
{
    // compressBound gives the worst case. compress2 then overwrites size with the length it really
    // used, and the resize below cuts the unused tail, which would otherwise end up inside the
    // IDAT chunk.
    uLongf size = compressBound ((uLong) raw.size());
    Bytes out (size, '\0');
    compress2 (reinterpret_cast<Bytef*> (out.data()), &size, reinterpret_cast<const Bytef*> (raw.data()), (uLong) raw.size(), 6);
    out.resize (size);
    return out;
}

/** A PNG of w x h from the given 8-bit samples (channels per pixel by colour type; 16-bit pictures
    repeat each sample byte), with the given filter byte on every row and optionally Adam7 interlacing. */
struct PngLayout
{
    // The cases fill these fields by position, so their order matters: width, height, bit depth,
    // colour type, interlaced, filter, palette, transparency.
    int width = 5, height = 4, bitDepth = 8, colourType = 6;
    bool interlaced = false;
    // Only written in front of each row; the samples are not filtered to match. With 1 (sub) a
    // decoder adds the pixel to the left, so the result differs from sampleAt, equally for both
    // decoders. PNG defines 0 to 4.
    int filter = 0;
    Bytes palette, transparency;
};

// PNG colour types: 0 is grey and 3 a palette index (one channel), 4 is grey with alpha, 2 is RGB,
// and 6, the only other one used here, is RGBA.
int channelsOf (int colourType) { return colourType == 0 || colourType == 3 ? 1 : colourType == 4 ? 2 : colourType == 2 ? 3 : 4; }

// A fixed pattern in which neighbouring pixels and channels differ, so swapped channels or shifted
// rows show up. Values run from 0 to 250; x 1, y 2, c 3 gives 338 % 251 = 87.
juce::uint8 sampleAt (int x, int y, int c) { return (juce::uint8) ((x * 37 + y * 71 + c * 53) % 251); }

// Gives the uncompressed content of the IDAT chunk: for each row a filter byte, then its samples.
// The 64 x 48 RGBA layout gives 48 x (1 + 256) = 12336 bytes.
Bytes makePngImageData (const PngLayout& s)
{
    const int channels = channelsOf (s.colourType);
    const int bytesPerSample = s.bitDepth == 16 ? 2 : 1;
    // Collects the pixels that start at (x0, y0) and lie dx and dy apart: a whole picture with
    // steps of 1, or one Adam7 pass.
    auto rowsOf = [&] (int x0, int y0, int dx, int dy) {
        Bytes raw;
        for (int y = y0; y < s.height; y += dy)
        {
            // A pass without columns contributes nothing, not even filter bytes. This happens when
            // a picture is at most 4 wide and the pass starts at column 4.
            if (x0 >= s.width)
                break;
            raw.push_back ((char) s.filter);
            // Palette samples are reduced to 0 to 3, because the palette used by the tests has
            // four entries and a higher index would point past it.
            for (int x = x0; x < s.width; x += dx)
                for (int c = 0; c < channels; ++c)
                    for (int b = 0; b < bytesPerSample; ++b)
                        raw.push_back ((char) (s.colourType == 3 ? sampleAt (x, y, c) % 4 : sampleAt (x, y, c)));
        }
        return raw;
    };
    if (! s.interlaced)
        return rowsOf (0, 0, 1, 1);
    // The seven Adam7 passes as x0, y0, dx, dy. For 13 x 11 RGBA the first takes columns 0 and 8
    // of rows 0 and 8: two rows of 1 + 8 bytes.
    static const int passes[7][4] = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 },
                                      { 0, 2, 2, 4 }, { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
    Bytes raw;
    for (const auto& p : passes)
        raw += rowsOf (p[0], p[1], p[2], p[3]);
    return raw;
}

// Puts signature and chunks together in the order PNG requires, the palette before its
// transparency and both before the image data. An override must already be compressed; the header
// still states the layout's size, which lets a test pair a header with data that does not fit it.
Bytes makePng (const PngLayout& s, const Bytes* imageDataOverride = nullptr)
{
    Bytes ihdr;
    appendBE32 (ihdr, (juce::uint32) s.width);
    appendBE32 (ihdr, (juce::uint32) s.height);
    // Depth, colour type, compression method 0, filter method 0 and the interlace flag bring the
    // header to its 13 bytes.
    ihdr += { (char) s.bitDepth, (char) s.colourType, 0, 0, (char) (s.interlaced ? 1 : 0) };
    Bytes png = "\x89PNG\r\n\x1a\n";
    png += pngChunk ("IHDR", ihdr);
    if (! s.palette.empty())
        png += pngChunk ("PLTE", s.palette);
    if (! s.transparency.empty())
        png += pngChunk ("tRNS", s.transparency);
    // A null override means the layout's own rows; an override that is empty gives an IDAT chunk
    // without data, as the header test wants.
    png += pngChunk ("IDAT", imageDataOverride != nullptr ? *imageDataOverride : zlibCompress (makePngImageData (s)));
    png += pngChunk ("IEND", {});
    return png;
}

juce::File writeBytes (const juce::File& file, const Bytes& bytes)
{
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

// Format and bounds are compared first, so the loop reads inside both pictures. Pixels must match
// exactly, without tolerance.
bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getFormat() != b.getFormat() || a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

TEST (PictureReader, PngFilesDecodeAsTheFrameworkDecodesThem)
{
    // Four RGB entries, from (0, 200, 7) to (180, 80, 67). The matching transparency below has
    // three bytes; PNG treats entries without one as opaque.
    const Bytes palette = [] { Bytes p; for (int i = 0; i < 4; ++i) p += { (char) (i * 60), (char) (200 - i * 40), (char) (i * 20 + 7) }; return p; }();
    struct Case { const char* name; PngLayout layout; };
    const Case cases[] = {
        { "RGBA", { 7, 5, 8, 6 } },
        { "RGB", { 7, 5, 8, 2 } },
        { "grey", { 9, 3, 8, 0 } },
        { "grey and alpha", { 4, 6, 8, 4 } },
        { "16-bit RGBA", { 6, 4, 16, 6 } },
        { "palette with transparency", { 8, 8, 8, 3, false, 0, palette, Bytes ("\x40\xff\x00", 3) } },
        { "interlaced RGBA", { 13, 11, 8, 6, true } },
        { "interlaced grey", { 10, 9, 8, 0, true } },
        { "sub filter", { 6, 3, 8, 2, false, 1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto png = makePng (c.layout);
        // The false means the stream reads straight from png without copying it, so png has to
        // outlive the stream.
        juce::MemoryInputStream in (png.data(), png.size(), false);
        const auto framework = juce::PNGImageFormat().decodeImage (in);
        // Both results must be valid before they are compared: two invalid images would count as
        // equal, and they have no properties to read.
        ASSERT_TRUE (framework.isValid());
        const auto ours = loadImageSafely (png.data(), png.size());
        ASSERT_TRUE (ours.isValid());
        EXPECT_TRUE (sameImage (ours, framework));
        // The default of -1 is neither true nor false, so a flag set by only one of the decoders
        // fails the comparison.
        EXPECT_EQ (ours.getProperties()->getWithDefault ("originalImageHadAlpha", -1),
                   framework.getProperties()->getWithDefault ("originalImageHadAlpha", -1));
    }
}

// Each of these made the framework's PNG decoder (with the system's libpng) jump into a stack frame
// that had returned: the process died while loading a project that named the file.
TEST (PictureReader, DamagedPngFilesAreRefusedWherePicturesAreRead)
{
    ScopedTempDir dir;
    const PngLayout layout { 64, 48, 8, 6 };
    const auto intact = makePng (layout);
    auto badFilterLayout = layout;
    badFilterLayout.filter = 9;
    const auto badFilterData = zlibCompress (makePngImageData (badFilterLayout));
    const auto rows = makePngImageData (layout);
    // Half of 12336 bytes is exactly 24 of the 48 rows. The zlib stream itself is complete, so the
    // shortage only shows once the rows are counted against the header.
    const auto halfRowsData = zlibCompress (rows.substr (0, rows.size() / 2));
    auto badCrc = intact;
    // The closing IEND chunk takes the last 12 bytes, so the byte 13 from the end belongs to the
    // chunk before it. XOR with a non-zero value is certain to change it.
    badCrc[badCrc.size() - 13] ^= 0x55; // the last byte of the IDAT chunk's CRC
    PngLayout huge = layout;
    huge.width = huge.height = 60000;
    // Twelve bytes of compressed data behind a header that claims 60000 x 60000 RGBA, about 14.4
    // GB decoded. The file is 8 (signature) + 25 (IHDR) + 24 (IDAT) + 12 (IEND) = 69 bytes.
    const auto tinyImageData = zlibCompress (Bytes (1000, '\0')).substr (0, 12);

    // The cuts follow the chunk sizes: 33 bytes keep the signature and IHDR, and dropping 12
    // removes just IEND. The size check below picks the 60000 x 60000 case by its index, so new
    // cases belong at the end.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        { "half.png", intact.substr (0, intact.size() / 2) },
        { "header only.png", intact.substr (0, 33) },
        { "bad filter.png", makePng (layout, &badFilterData) },
        { "not enough data.png", makePng (layout, &halfRowsData) },
        { "bad crc.png", badCrc },
        { "no end.png", intact.substr (0, intact.size() - 12) },
        { "claims 60000 x 60000.png", makePng (huge, &tinyImageData) },
        { "garbage after signature.png", Bytes ("\x89PNG\r\n\x1a\n", 8) + Bytes (200, '\x7f') },
        { "png in name only.png", Bytes ("xPNG", 4) + Bytes (100, '\x01') },
    };
    ASSERT_EQ (cases[6].second.size(), 69u); // the 69-byte file of the report

    OverlayRenderer overlay;
    const auto good = writeBytes (dir / "good.png", intact);
    // One overlay serves all cases and starts with a good logo, so that there is a picture to keep
    // when a damaged one is refused.
    ASSERT_TRUE (overlay.loadLogoImage (good));
    for (const auto& [name, bytes] : cases)
    {
        SCOPED_TRACE (name);
        const auto file = writeBytes (dir / name, bytes);
        // The same bytes go through each entry point in turn: from memory, from a file, through
        // the media reader and as the overlay's logo.
        EXPECT_FALSE (loadImageSafely (bytes.data(), bytes.size()).isValid());
        EXPECT_FALSE (loadImageFileSafely (file).isValid());
        EXPECT_FALSE (VideoMediaReader::loadStaticImageFileInProcess (file).isValid());
        EXPECT_FALSE (overlay.loadLogoImage (file));
        EXPECT_TRUE (overlay.logoImage.isValid()); // an undecodable logo keeps the previous one
    }
    EXPECT_EQ (overlay.logoImage.getWidth(), 64);
}

TEST (PictureReader, HeadersGiveTheSizeAndPicturesBeyondTheBudgetAreNeverDecoded)
{
    ScopedTempDir dir;
    auto le16 = [] (int v) { return Bytes { (char) (v & 0xff), (char) ((v >> 8) & 0xff) }; };
    // Takes 64 bits so that negative values split correctly: -100000 is fffe7960 in 32 bits and is
    // written 60 79 fe ff.
    auto le32 = [&] (juce::int64 v) { return le16 ((int) (v & 0xffff)) + le16 ((int) ((v >> 16) & 0xffff)); };
    // The image data is empty, so the size can only come from the header.
    auto pngHeader = [] (int w, int h) { PngLayout s; s.width = w; s.height = h; const Bytes none; return makePng (s, &none); };
    // A start marker and JFIF segment, a comment, a progressive frame header and the end marker,
    // with no picture data. The explicit lengths are needed because the strings contain zero
    // bytes.
    auto jpegHeader = [] (int w, int h) {
        Bytes j ("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
        // The literal is split before "ab" because a and b are hex digits and would otherwise be
        // read as part of the \x04 escape.
        j += Bytes ("\xff\xfe\x00\x04" "ab" "\xff", 7); // a comment, then a fill byte before the frame header
        // JPEG stores the height before the width, high byte first. The segment length of 11
        // includes its own two bytes.
        j += { '\xff', '\xc2', 0, 11, 8, (char) (h >> 8), (char) (h & 0xff), (char) (w >> 8), (char) (w & 0xff), 1, 1, 0x11, 0 };
        return j + Bytes ("\xff\xd9", 2);
    };
    // A GIF states a size for the screen and another for each frame. The two are set separately
    // because either alone can be oversized: a 10 x 10 screen with a 20000 x 20000 frame must be
    // reported as 20000 x 20000.
    auto gifHeader = [&] (int screenW, int screenH, int w, int h) {
        Bytes g = "GIF89a" + le16 (screenW) + le16 (screenH) + Bytes ("\x80\x00\x00", 3) + Bytes (6, '\0');
        g += Bytes ("!\xf9\x04\x01\x00\x00\x00\x00", 8); // a graphic control extension
        return g + "," + le16 (0) + le16 (0) + le16 (w) + le16 (h) + Bytes (1, '\0') + ";";
    };
    // Pixel data starts at 54, after the 14-byte file header and the 40-byte info header. A
    // negative height means rows stored top to bottom, so -100000 must be reported as 100000.
    auto bmpHeader = [&] (juce::int64 w, juce::int64 h) {
        return "BM" + le32 (0) + le32 (0) + le32 (54) + le32 (40) + le32 (w) + le32 (h) + le16 (1) + le16 (24) + Bytes (24, '\0');
    };
    auto webpHeader = [&] (int w, int h) { // an extended (VP8X) header: canvas size minus one, 24 bits each
        auto le24 = [] (int v) { return Bytes { (char) (v & 0xff), (char) ((v >> 8) & 0xff), (char) ((v >> 16) & 0xff) }; };
        const Bytes vp8x = "VP8X" + le32 (10) + Bytes (4, '\0') + le24 (w - 1) + le24 (h - 1);
        return "RIFF" + le32 ((juce::int64) vp8x.size() + 4) + "WEBP" + vp8x;
    };

    struct Case { const char* name; Bytes bytes; ImageFileKind kind; int width, height; bool withinBudget; };
    // Both limits are probed. 16385 x 2 is few pixels but too long a side; 8192 x 8192 is 67108864
    // pixels and just fits, while one more row does not. The WebP's sides of 16000 are shorter
    // than 16385, yet their product is too large.
    const Case cases[] = {
        { "png", pngHeader (60000, 60000), ImageFileKind::png, 60000, 60000, false },
        { "png", pngHeader (16385, 2), ImageFileKind::png, 16385, 2, false },
        { "png", pngHeader (8192, 8193), ImageFileKind::png, 8192, 8193, false }, // just over 64 megapixels
        { "png", pngHeader (8192, 8192), ImageFileKind::png, 8192, 8192, true },
        { "jpg", jpegHeader (60000, 60000), ImageFileKind::jpeg, 60000, 60000, false },
        { "jpg", jpegHeader (1920, 1080), ImageFileKind::jpeg, 1920, 1080, true },
        { "gif", gifHeader (65535, 65535, 1, 1), ImageFileKind::gif, 65535, 65535, false },
        { "gif", gifHeader (10, 10, 20000, 20000), ImageFileKind::gif, 20000, 20000, false },
        { "gif", gifHeader (300, 200, 300, 200), ImageFileKind::gif, 300, 200, true },
        { "bmp", bmpHeader (100000, -100000), ImageFileKind::bmp, 100000, 100000, false },
        { "webp", webpHeader (16000, 16000), ImageFileKind::webp, 16000, 16000, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + " " + juce::String (c.width) + " x " + juce::String (c.height));
        const auto info = readImageInfo (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (info.kind, c.kind);
        EXPECT_EQ (info.width, c.width);
        EXPECT_EQ (info.height, c.height);
        EXPECT_EQ (isWithinImagePixelBudget (info.width, info.height), c.withinBudget);

        const auto file = writeBytes (dir / (juce::String ("picture.") + c.name), c.bytes);
        EXPECT_EQ (isImageFileBeyondPixelBudget (file), ! c.withinBudget);
        // The headers within the budget carry no usable picture, so only the size checks apply to
        // them.
        if (c.withinBudget)
            continue;

        // Neither decoded here nor handed to ffmpeg, whatever the file's name says it is.
        const auto asVideo = writeBytes (dir / (juce::String ("picture-") + c.name + ".mp4"), c.bytes);
        // A new launcher for each case, so the count of zero at the end shows that none of the
        // calls below started a process for this file.
        test::RecordingLauncher launcher;
        EXPECT_FALSE (loadImageFileSafely (file, true).isValid());
        EXPECT_FALSE (VideoMediaReader::loadStaticImageFile (file, launcher).isValid());
        EXPECT_FALSE (VideoMediaReader::probeVideoFile (file, launcher).valid);
        EXPECT_FALSE (VideoMediaReader::decodeFrameAtTime (asVideo, 0.0, 64, 36, launcher).isValid());
        const auto thumbnail = VideoMediaReader::extractThumbnail (file, 0.0, 160, 90, launcher);
        EXPECT_EQ (thumbnail.getWidth(), 160); // the drawn placeholder
        EXPECT_EQ (launcher.getNumLaunches(), 0u);
    }
}

// Anything that is not a regular file must be refused on its type: the pipe has no writer,
// /dev/zero never ends, and the last entry is a directory. The pipe is named .png so that its
// extension gives nothing away.
TEST (PictureReader, PipesAndDevicesAreNeverOpened)
{
    ScopedTempDir dir;
    const auto fifo = dir / "logo.png";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    OverlayRenderer overlay;
    for (const auto& file : { fifo, juce::File ("/dev/zero"), dir.get() })
    {
        EXPECT_FALSE (overlay.loadLogoImage (file));
        EXPECT_FALSE (loadImageFileSafely (file).isValid());
        EXPECT_EQ (readImageFileInfo (file).kind, ImageFileKind::unknown);
    }
    EXPECT_LT (test::msSince (start), 10000); // a hang guard: opening the pipe would block for ever
}

namespace
{
/** A TIFF block stating an EXIF orientation (little-endian, as cameras of one kind write it). */
Bytes exifOrientationBlock (int orientation)
{
    // A little-endian TIFF header (II, 42, directory at offset 8) and a directory of one entry:
    // tag 0x0112, type 3 (16-bit), count 1, then the value. The last four zeros say no directory
    // follows. 26 bytes in all.
    const unsigned char tiff[] = { 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,                             // one entry
                                   0x12, 0x01, 3, 0, 1, 0, 0, 0, (unsigned char) orientation, 0, 0, 0, // Orientation
                                   0, 0, 0, 0 };
    return Bytes ("Exif\0\0", 6) + Bytes (reinterpret_cast<const char*> (tiff), sizeof (tiff));
}

// Inserts an APP1 segment directly after the two-byte start marker and leaves the rest as encoded.
// The segment length includes its own two bytes: 32 + 2 = 34, written 00 22.
Bytes jpegWithOrientation (const Bytes& jpeg, int orientation)
{
    const auto block = exifOrientationBlock (orientation);
    Bytes segment = "\xff\xe1";
    segment.push_back ((char) ((block.size() + 2) >> 8));
    segment.push_back ((char) ((block.size() + 2) & 0xff));
    return jpeg.substr (0, 2) + segment + block + jpeg.substr (2);
}

void appendLE32 (Bytes& out, juce::uint32 v)
{
    for (int shift = 0; shift <= 24; shift += 8)
        out.push_back ((char) ((v >> shift) & 0xff));
}

/** A simple WebP file ("VP8 " or "VP8L") put in the extended form with an EXIF chunk. */
Bytes webpWithOrientation (const Bytes& webp, int orientation, int width, int height)
{
    // Skips RIFF, the file size and WEBP, 12 bytes that are written anew below.
    const auto image = webp.substr (12); // the picture's chunk
    Bytes vp8x = "VP8X";
    appendLE32 (vp8x, 10);
    vp8x += Bytes ("\x08\0\0\0", 4); // EXIF present
    // The canvas is stored as size minus one in 24 bits, low byte first: 48 x 32 becomes 2f 00 00
    // 1f 00 00.
    for (const int v : { width - 1, height - 1 })
        for (int shift = 0; shift <= 16; shift += 8)
            vp8x.push_back ((char) ((v >> shift) & 0xff));
    // Drops the six-byte Exif prefix that JPEG needs, as the WebP chunk starts with the TIFF
    // header itself.
    const auto tiff = exifOrientationBlock (orientation).substr (6);
    Bytes exif = "EXIF";
    appendLE32 (exif, (juce::uint32) tiff.size());
    exif += tiff;
    // RIFF chunks are padded to an even length, and the padding is not counted in the chunk's
    // size. The present 26 bytes need none.
    if (tiff.size() % 2 != 0)
        exif.push_back ('\0');
    const auto body = Bytes ("WEBP") + vp8x + image + exif;
    Bytes file = "RIFF";
    // The RIFF size counts everything after itself, starting with WEBP.
    appendLE32 (file, (juce::uint32) body.size());
    return file + body;
}

Bytes readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return Bytes (static_cast<const char*> (block.getData()), block.getSize());
}
} // namespace

// A JPEG or WebP photo comes out the way up its EXIF orientation says: mirrored, turned or both,
// for each of the eight values (1, none, and a value out of range leave it as stored).
TEST (PictureReader, ExifOrientationTurnsAndMirrorsJpegAndWebPPictures)
{
    const ScopedTempDir dir;
    // 48 x 32 stored, one colour per quarter: red top left, lime top right, blue bottom left,
    // white bottom right.
    const auto source = dir.get().getChildFile ("quarters.png");
    // Only three boxes are drawn; the white background is left showing as the bottom right
    // quarter.
    ASSERT_TRUE (gwk::test::runTool ({ "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "color=c=white:s=48x32,drawbox=x=0:y=0:w=24:h=16:color=red:t=fill,"
                                       "drawbox=x=24:y=0:w=24:h=16:color=lime:t=fill,drawbox=x=0:y=16:w=24:h=16:color=blue:t=fill",
                                       "-frames:v", "1", source.getFullPathName() }));
    const auto jpegFile = dir.get().getChildFile ("quarters.jpg"), webpFile = dir.get().getChildFile ("quarters.webp");
    ASSERT_TRUE (gwk::test::runTool ({ "ffmpeg", "-v", "error", "-y", "-i", source.getFullPathName(), "-q:v", "2", jpegFile.getFullPathName() }));
    ASSERT_TRUE (gwk::test::runTool ({ "ffmpeg", "-v", "error", "-y", "-i", source.getFullPathName(), "-c:v", "libwebp",
                                       "-lossless", "1", webpFile.getFullPathName() }));
    const auto jpeg = readBytes (jpegFile), webp = readBytes (webpFile);

    const juce::Colour R = juce::Colours::red, L = juce::Colours::lime, B = juce::Colours::blue, W = juce::Colours::white;
    // The colours expected at the corners after turning; 5 to 8 also swap width and height. For 6
    // the stored picture is turned a quarter clockwise, so the stored bottom left (blue) comes to
    // the top left and the stored top left (red) to the top right.
    const struct { int orientation; bool turned; juce::Colour topLeft, topRight, bottomLeft, bottomRight; } cases[] = {
        { 1, false, R, L, B, W }, { 2, false, L, R, W, B }, { 3, false, W, B, L, R }, { 4, false, B, W, R, L },
        { 5, true, R, B, L, W },  { 6, true, B, R, W, L },  { 7, true, W, L, B, R },  { 8, true, L, W, R, B },
        { 0, false, R, L, B, W }, { 9, false, R, L, B, W },
    };
    for (const auto& c : cases)
    {
        const std::pair<const char*, Bytes> inputs[] = { { "JPEG", jpegWithOrientation (jpeg, c.orientation) },
                                                         { "WebP", webpWithOrientation (webp, c.orientation, 48, 32) } };
        for (const auto& [kind, bytes] : inputs)
        {
            const auto image = loadImageSafely (bytes.data(), bytes.size(), true);
            ASSERT_TRUE (image.isValid()) << kind << " " << c.orientation;
            EXPECT_EQ (image.getWidth(), c.turned ? 32 : 48) << kind << " " << c.orientation;
            EXPECT_EQ (image.getHeight(), c.turned ? 48 : 32) << kind << " " << c.orientation;
            const int w = image.getWidth(), h = image.getHeight();
            // Sampled four pixels in from each edge, well away from the borders between quarters,
            // where JPEG compression blends colours. The colours are compared with a tolerance for
            // the same reason.
            const struct { int x, y; juce::Colour want; const char* corner; } corners[] = {
                { 4, 4, c.topLeft, "top left" }, { w - 5, 4, c.topRight, "top right" },
                { 4, h - 5, c.bottomLeft, "bottom left" }, { w - 5, h - 5, c.bottomRight, "bottom right" },
            };
            for (const auto& k : corners)
                EXPECT_TRUE (gwk::test::nearColour (image.getPixelAt (k.x, k.y), k.want))
                    << kind << " orientation " << c.orientation << ", " << k.corner << ": "
                    << image.getPixelAt (k.x, k.y).toDisplayString (false);
        }
    }
}

// Animated pictures damaged anywhere (bytes changed, cut short) are read or refused, never read
// out of bounds: every frame read has the canvas's size and a start time in order.
TEST (PictureReader, DamagedAnimatedPicturesAreReadOrRefusedSafely)
{
    const ScopedTempDir dir;
    // Three test pictures with the hue turned by 90, 180 and 270 degrees, so the animation's
    // frames differ from one another.
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE (gwk::test::runTool ({ "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                           "testsrc=s=40x30:r=1:d=1,hue=h=" + juce::String (i * 90), "-frames:v", "1",
                                           dir.get().getChildFile ("f" + juce::String (i) + ".png").getFullPathName() }));
    const auto frames = dir.get().getChildFile ("f%d.png").getFullPathName();
    const auto gifFile = dir.get().getChildFile ("anim.gif"), webpFile = dir.get().getChildFile ("anim.webp");
    ASSERT_TRUE (gwk::test::runTool ({ "ffmpeg", "-v", "error", "-y", "-framerate", "5", "-i", frames, "-loop", "2",
                                       gifFile.getFullPathName() }));
    ASSERT_TRUE (gwk::test::runTool ({ "ffmpeg", "-v", "error", "-y", "-framerate", "5", "-i", frames, "-c:v", "libwebp_anim",
                                       "-loop", "0", webpFile.getFullPathName() }));

    for (const auto& file : { gifFile, webpFile })
    {
        const auto whole = readBytes (file);
        AnimatedPicture intact;
        ASSERT_TRUE (loadAnimatedPicture (whole.data(), whole.size(), intact)) << file.getFileName();
        EXPECT_EQ (intact.frames.size(), 3u) << file.getFileName();
        // Three frames at 5 per second last 200 ms each. The duration is that of one pass,
        // whatever loop setting the file was made with.
        EXPECT_EQ (intact.durationMs, 600) << file.getFileName();

        // The fixed seed repeats the same damage for the same input file, so a round number
        // printed by a failure can be run again.
        juce::Random random (61);
        for (int round = 0; round < 400; ++round)
        {
            auto bytes = whole;
            // Every fourth round cuts the file to between 0 and size - 1 bytes, so an empty one is
            // possible. The others overwrite 1 to 6 bytes at random places: round 6 one, round 11
            // six.
            if (round % 4 == 0)
                bytes.resize ((size_t) random.nextInt ((int) bytes.size()));
            else
                for (int k = 0; k < 1 + round % 6; ++k)
                    bytes[(size_t) random.nextInt ((int) bytes.size())] = (char) random.nextInt (256);
            AnimatedPicture picture;
            // Refusing is as good as reading here; only a picture that was accepted has to keep
            // the rules below.
            if (loadAnimatedPicture (bytes.data(), bytes.size(), picture))
            {
                ASSERT_GE (picture.frames.size(), 2u) << round;
                // Has to hold before the loop, which uses one index for both lists.
                ASSERT_EQ (picture.frames.size(), picture.startMs.size()) << round;
                for (size_t f = 0; f < picture.frames.size(); ++f)
                {
                    ASSERT_EQ (picture.frames[f].getBounds(), picture.frames.front().getBounds()) << round;
                    // Equal start times are allowed, as damage may leave a frame with no duration;
                    // going backwards is not.
                    if (f > 0)
                        ASSERT_GE (picture.startMs[f], picture.startMs[f - 1]) << round;
                }
                EXPECT_TRUE (picture.frameAt (0.7).isValid()) << round;
            }
            // The still-picture reader gets the same damaged bytes. Its result is ignored, since
            // it only has to return without crashing.
            loadImageSafely (bytes.data(), bytes.size(), true);
        }
    }
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Animated pictures: every frame of a GIF (a decoder of its own: the framework's reads only the
// first frame) or an animated WebP (libwebp's animation decoder), composed onto the canvas as the
// file says.
#include "shared/AnimatedPicture.h"
#include "shared/RegularFiles.h"
#include "shared/SafeImageReader.h"

#include <webp/demux.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace gwk
{
// startMs runs parallel to frames and never decreases, so the frame to show is the last one whose
// start is not after the time within the current round.
juce::Image AnimatedPicture::frameAt (double seconds) const
{
    if (frames.empty())
        return {};
    // A non-finite or negative time gives the first frame, and a zero duration must not reach the
    // fmod below, which would yield NaN and an undefined conversion to int.
    if (frames.size() == 1 || durationMs <= 0 || ! std::isfinite (seconds) || seconds <= 0.0)
        return frames.front();
    const double ms = seconds * 1000.0;
    // A loops of 0 means endless. With loops 2 and a duration of 1000 ms, the last frame stays up
    // from 2000 ms on.
    if (loops > 0 && ms >= (double) durationMs * loops)
        return frames.back();
    const auto within = (int) std::fmod (ms, (double) durationMs);
    // upper_bound finds the first start later than the time, and the frame wanted is the one
    // before it. With starts 0, 100, 250 and a time of 100 it points at index 2, so frame 1 is
    // shown: a frame owns its own start.
    const auto after = std::upper_bound (startMs.begin(), startMs.end(), within);
    return frames[(size_t) std::max<std::ptrdiff_t> (0, (after - startMs.begin()) - 1)];
}

namespace
{
// Every frame is kept as a full canvas, so the cost is the canvas area times the frame count,
// however small the changed areas are. The product is taken in 64 bits because it can exceed an
// int.
bool withinAnimationBudget (int width, int height, size_t frameCount)
{
    return isWithinImagePixelBudget (width, height)
           && (juce::int64) width * height * (juce::int64) frameCount <= maxAnimationPixels;
}

// Makes a new image holding a copy of the pixels, so the decoder can go on drawing on the same
// canvas without changing frames already stored.
juce::Image imageFromCanvas (const std::vector<juce::PixelARGB>& canvas, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
    {
        auto* row = bitmap.getLinePointer (y);
        for (int x = 0; x < width; ++x)
            *reinterpret_cast<juce::PixelARGB*> (row + x * bitmap.pixelStride) = canvas[(size_t) (y * width + x)];
    }
    return image;
}

//==============================================================================
/** A GIF file read byte by byte: every read past the end fails the whole decode. */
struct GifBytes
{
    const std::uint8_t* d;
    size_t size;
    size_t at = 0;
    bool overrun = false;

    // Past the end this gives 0 and sets overrun, so callers can read a run of fields and test
    // overrun once afterwards.
    int byte()
    {
        if (at >= size)
        {
            overrun = true;
            return 0;
        }
        return d[at++];
    }
    // Low byte first: 0x2c then 0x01 gives 300. The low byte is read in a statement of its own
    // because the operands of | have no fixed order of evaluation.
    int word() { const int lo = byte(); return lo | byte() << 8; }
    void skip (size_t n)
    {
        // Measured against what is left, and the position then stops at size, so later reads keep
        // failing instead of leaving the buffer.
        if (n > size - std::min (at, size))
            overrun = true;
        at = std::min (size, at + n);
    }
    /** A chain of sub-blocks (length byte, data) up to the empty one, appended to `into` when given. */
    void subBlocks (std::vector<std::uint8_t>* into)
    {
        for (int n; (n = byte()) != 0 && ! overrun;)
        {
            // A block cut off by the end of the data is not appended at all; the skip below then
            // sets overrun, which ends the loop.
            if (into != nullptr && at + (size_t) n <= size)
                into->insert (into->end(), d + at, d + at + n);
            skip ((size_t) n);
        }
    }
};

/** GIF's variable-length LZW: the colour indices of `pixels` pixels. False for damaged codes;
    data that ends early leaves the rest of the indices 0. */
bool decodeLzw (const std::vector<std::uint8_t>& data, int minimumCodeSize, std::vector<std::uint8_t>& out, size_t pixels)
{
    out.assign (pixels, 0);
    // With 8 the plain indices run from 0 to 255 and just fit the 8-bit suffix table.
    if (minimumCodeSize < 2 || minimumCodeSize > 8)
        return false;
    const int clear = 1 << minimumCodeSize, end = clear + 1;
    // For a minimum size of 2, clear is 4, end is 5, the first free code is 6 and codes start at 3
    // bits. A previous of -1 means that no code has come since the last clear.
    int codeSize = minimumCodeSize + 1, next = end + 1, previous = -1;
    // Each code stands for the string of its prefix code plus one suffix index, so a string is
    // unwound from its last index to its first.
    std::uint16_t prefix[4096];
    // The stack has one place more than the table: the walk below stops at 4096 entries, and the
    // string's first index is still pushed after it.
    std::uint8_t suffix[4096], stack[4097];
    for (int i = 0; i < clear; ++i)
    {
        prefix[i] = 0;
        suffix[i] = (std::uint8_t) i;
    }
    std::uint8_t first = 0;
    std::uint32_t bits = 0;
    int bitCount = 0;
    size_t written = 0;

    for (const auto b : data)
    {
        // Codes are packed from the lowest bit up. At most 11 bits are left over from earlier
        // bytes, so 32 bits always have room for 8 more.
        bits |= (std::uint32_t) b << bitCount;
        bitCount += 8;
        while (bitCount >= codeSize)
        {
            int code = (int) (bits & ((1u << codeSize) - 1));
            bits >>= codeSize;
            bitCount -= codeSize;
            if (code == clear)
            {
                codeSize = minimumCodeSize + 1;
                next = end + 1;
                previous = -1;
                continue;
            }
            if (code == end)
                return true;
            // The first code after a clear must be a plain index, as there are no strings yet, and
            // it adds no table entry because there is no previous string to extend.
            if (previous < 0)
            {
                if (code >= clear)
                    return false;
                first = (std::uint8_t) code;
                previous = code;
                if (written < pixels)
                    out[written++] = first;
                continue;
            }
            const int incoming = code;
            int depth = 0;
            // A code equal to next names the entry this very step is about to add: the previous
            // string followed by its own first index. That index comes last in the output, so it
            // is pushed first. Anything above next cannot have been defined.
            if (code >= next)
            {
                if (code > next)
                    return false;
                stack[depth++] = first;
                code = previous;
            }
            while (code >= clear)
            {
                if (depth >= 4096 || code >= next)
                    return false;
                stack[depth++] = suffix[code];
                code = prefix[code];
            }
            // The walk ends on a plain index, which is the first of the string; it also completes
            // the new entry below.
            first = (std::uint8_t) code;
            stack[depth++] = first;
            // Once 4096 entries exist the table stays as it is, with 12-bit codes, until a clear
            // code resets it.
            if (next < 4096)
            {
                prefix[next] = (std::uint16_t) previous;
                suffix[next] = first;
                ++next;
                // Codes widen as soon as the next free code no longer fits: from 3 bits to 4 when
                // next becomes 8.
                if (next == (1 << codeSize) && codeSize < 12)
                    ++codeSize;
            }
            // Taken from the saved copy, since code itself has been walked down to a plain index.
            previous = incoming;
            while (depth > 0)
            {
                const auto index = stack[--depth];
                if (written < pixels)
                    out[written++] = index;
            }
            if (written >= pixels)
                return true;
        }
    }
    return true;
}

/** The frames of a GIF, at most `maxFrames` of them (the first ones). */
bool decodeGif (const std::uint8_t* d, size_t size, AnimatedPicture& result, size_t maxFrames = SIZE_MAX)
{
    // Everything is built in a local picture and moved to result at the end, so a failed decode
    // leaves result untouched.
    GifBytes in { d, size };
    in.skip (6); // "GIF87a" or "GIF89a"
    const int width = in.word(), height = in.word();
    const int screen = in.byte();
    in.skip (2); // background colour, aspect
    // Checked before the canvas is allocated from these sizes.
    if (in.overrun || ! isWithinImagePixelBudget (width, height))
        return false;
    std::vector<juce::PixelARGB> globalTable;
    const auto readTable = [&in] (int flags, std::vector<juce::PixelARGB>& table)
    {
        table.clear();
        if ((flags & 0x80) == 0)
            return;
        // The low three bits give 2 to 256 entries: flags 0x87 means 256.
        const int entries = 2 << (flags & 7);
        for (int i = 0; i < entries; ++i)
        {
            // Read as separate variables to fix the order; as constructor arguments the three
            // reads could happen in any order.
            const int r = in.byte(), g = in.byte(), b = in.byte();
            table.emplace_back ((juce::uint8) 255, (juce::uint8) r, (juce::uint8) g, (juce::uint8) b);
        }
    };
    readTable (screen, globalTable);

    const auto pixels = (size_t) width * (size_t) height;
    // The canvas carries over from frame to frame, so each image draws on what the ones before
    // left behind.
    std::vector<juce::PixelARGB> canvas (pixels, juce::PixelARGB (0, 0, 0, 0)), saved;
    int delay = 0, disposal = 0, transparent = -1, loops = 1;
    int elapsedMs = 0;
    AnimatedPicture picture;

    while (picture.frames.size() < maxFrames)
    {
        const int block = in.byte();
        // Data that ends between blocks counts as the end of the file and keeps the frames so far,
        // while an end inside an image block fails the decode.
        if (in.overrun || block == 0x3b) // the trailer
            break;
        if (block == 0x21)
        {
            const int label = in.byte();
            std::vector<std::uint8_t> data;
            // Read for every label, known or not, so that the position lands on the next block.
            in.subBlocks (&data);
            if (label == 0xf9 && data.size() >= 4) // graphic control
            {
                // A first byte of 0x09 gives disposal 2 with the transparent index in use.
                disposal = (data[0] >> 2) & 7;
                delay = data[1] | data[2] << 8;
                transparent = (data[0] & 1) != 0 ? data[3] : -1;
            }
            else if (label == 0xff && data.size() >= 14 && std::memcmp (data.data(), "NETSCAPE2.0", 11) == 0 && data[11] == 1)
            {
                // The sub-blocks were joined, so the name fills bytes 0 to 10, the 1 is byte 11
                // and the count follows, low byte first. A count of 4 gives loops 5, and 0 stays
                // 0, which frameAt takes as endless.
                const int count = data[12] | data[13] << 8;
                loops = count == 0 ? 0 : count + 1; // played once, then repeated `count` times
            }
            continue;
        }
        // The length of an unknown block cannot be told, so there is no way to find the next one.
        if (block != 0x2c)
            return false;

        const int left = in.word(), top = in.word(), frameWidth = in.word(), frameHeight = in.word();
        const int flags = in.byte();
        std::vector<juce::PixelARGB> localTable;
        readTable (flags, localTable);
        // A frame's own table replaces the global one entirely.
        const auto& table = localTable.empty() ? globalTable : localTable;
        const int minimumCodeSize = in.byte();
        std::vector<std::uint8_t> data;
        in.subBlocks (&data);
        // The frame's size is separate from the canvas size and needs its own check, because the
        // index buffer is allocated from it.
        if (in.overrun || table.empty() || ! isWithinImagePixelBudget (frameWidth, frameHeight))
            return false;
        // The 1 added counts the frame about to be decoded, so the limit is applied before its
        // memory is taken.
        if (! withinAnimationBudget (width, height, picture.frames.size() + 1))
            return false;

        std::vector<std::uint8_t> indices;
        if (! decodeLzw (data, minimumCodeSize, indices, (size_t) frameWidth * (size_t) frameHeight))
            return false;

        // Must be copied before the frame is drawn, as this is the state to return to afterwards.
        if (disposal == 3)
            saved = canvas;
        // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from
        // 2, every 2nd from 1.
        std::vector<int> rowOrder;
        // rowOrder gives the picture row for each stored row. An interlaced frame of 10 rows is
        // stored as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
        if ((flags & 0x40) != 0)
        {
            static constexpr int passes[4][2] = { { 0, 8 }, { 4, 8 }, { 2, 4 }, { 1, 2 } };
            for (const auto& pass : passes)
                for (int y = pass[0]; y < frameHeight; y += pass[1])
                    rowOrder.push_back (y);
        }
        else
            for (int y = 0; y < frameHeight; ++y)
                rowOrder.push_back (y);
        for (int r = 0; r < frameHeight; ++r)
        {
            // Frames may reach beyond the canvas; rows and columns outside it are dropped.
            const int y = top + rowOrder[(size_t) r];
            if (y < 0 || y >= height)
                continue;
            for (int x = 0; x < frameWidth; ++x)
            {
                const int cx = left + x;
                const int index = indices[(size_t) r * (size_t) frameWidth + (size_t) x];
                // A skipped pixel keeps what the canvas already shows. With no transparent index
                // the value is -1, which no index equals.
                if (cx < 0 || cx >= width || index == transparent || index >= (int) table.size())
                    continue;
                canvas[(size_t) y * (size_t) width + (size_t) cx] = table[(size_t) index];
            }
        }

        picture.frames.push_back (imageFromCanvas (canvas, width, height));
        // Stored before this frame's delay is added, so the first start is 0.
        picture.startMs.push_back (elapsedMs);
        // Delays below 2 hundredths of a second are shown as 10, as players do.
        elapsedMs += (delay < 2 ? 10 : delay) * 10;

        // Disposal comes after the snapshot, so it changes only what the next frame is drawn on.
        if (disposal == 2) // the frame's area back to the (transparent) background
        {
            for (int y = std::max (0, top); y < std::min (height, top + frameHeight); ++y)
                for (int x = std::max (0, left); x < std::min (width, left + frameWidth); ++x)
                    canvas[(size_t) y * (size_t) width + (size_t) x] = juce::PixelARGB (0, 0, 0, 0);
        }
        else if (disposal == 3 && saved.size() == canvas.size())
        {
            canvas = saved;
        }
        // A graphic control block applies to one image only; without this reset its values would
        // leak into a following image that has none.
        delay = 0;
        disposal = 0;
        transparent = -1;
    }

    if (picture.frames.empty())
        return false;
    picture.durationMs = elapsedMs;
    picture.loops = loops;
    result = std::move (picture);
    return true;
}

//==============================================================================
/** The frames of an animated WebP, at most `maxFrames` of them (the first ones). */
bool decodeAnimatedWebP (const std::uint8_t* d, size_t size, AnimatedPicture& result, size_t maxFrames = SIZE_MAX)
{
    WebPData data { d, size };
    WebPAnimDecoderOptions options;
    if (! WebPAnimDecoderOptionsInit (&options))
        return false;
   #if JUCE_LITTLE_ENDIAN
    options.color_mode = MODE_bgrA; // premultiplied, the framework's ARGB byte order
   #else
    options.color_mode = MODE_Argb;
   #endif
    options.use_threads = 0;
    // The deleter frees the decoder on every way out, including the early returns.
    std::unique_ptr<WebPAnimDecoder, void (*) (WebPAnimDecoder*)> decoder (WebPAnimDecoderNew (&data, &options),
                                                                           WebPAnimDecoderDelete);
    if (decoder == nullptr)
        return false;
    WebPAnimInfo info;
    // Only frames that will be decoded count, so a long animation over the budget can still supply
    // its first frame.
    if (! WebPAnimDecoderGetInfo (decoder.get(), &info) || info.frame_count < 1
        || ! withinAnimationBudget ((int) info.canvas_width, (int) info.canvas_height, std::min ((size_t) info.frame_count, maxFrames)))
        return false;

    const int width = (int) info.canvas_width, height = (int) info.canvas_height;
    AnimatedPicture picture;
    // The decoder reports when frames end, while startMs needs starts: ends of 100 and 250 give
    // starts 0 and 100 and a duration of 250.
    int previousEnd = 0;
    while (picture.frames.size() < maxFrames && WebPAnimDecoderHasMoreFrames (decoder.get()))
    {
        // The decoder owns this buffer and reuses it on the next call, so the pixels have to be
        // copied out.
        std::uint8_t* pixels = nullptr;
        int endMs = 0; // the time at which this frame ends
        if (! WebPAnimDecoderGetNext (decoder.get(), &pixels, &endMs) || pixels == nullptr)
            return false;
        // A new image for each frame: juce::Image copies share their pixels, so reusing one would
        // make all frames alike.
        juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
        {
            juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::writeOnly);
            // The row copy below needs four bytes per pixel with no gaps. Rows are copied one by
            // one because the image may have a line stride of its own.
            if (bitmap.pixelStride != 4)
                return false;
            for (int y = 0; y < height; ++y)
                std::memcpy (bitmap.getLinePointer (y), pixels + (size_t) y * (size_t) width * 4, (size_t) width * 4);
        }
        picture.frames.push_back (image);
        picture.startMs.push_back (previousEnd);
        // Never lets time run backwards, as the binary search in frameAt needs ascending starts.
        previousEnd = std::max (previousEnd, endMs);
    }
    if (picture.frames.empty())
        return false;
    picture.durationMs = previousEnd;
    // libwebp also uses 0 for endless, so the count is taken over unchanged.
    picture.loops = (int) info.loop_count;
    result = std::move (picture);
    return true;
}
} // namespace

// Succeeds only for a GIF or WebP with at least two frames; a still picture gives false, and
// result is then left as it was.
bool loadAnimatedPicture (const void* data, size_t size, AnimatedPicture& result)
{
    const auto* d = static_cast<const std::uint8_t*> (data);
    const auto info = readImageInfo (data, size);
    if (! isWithinImagePixelBudget (info.width, info.height))
        return false;
    try
    {
        if (info.kind == ImageFileKind::gif)
        {
            AnimatedPicture picture;
            if (! decodeGif (d, size, picture) || picture.frames.size() < 2)
                return false;
            result = std::move (picture);
            return true;
        }
        if (info.kind == ImageFileKind::webp)
        {
            AnimatedPicture picture;
            // A WebP's times can add up to nothing, which would leave frameAt on the first frame
            // for good. A GIF needs no such test, as each of its frames lasts at least 20 ms.
            if (! decodeAnimatedWebP (d, size, picture) || picture.frames.size() < 2 || picture.durationMs <= 0)
                return false;
            result = std::move (picture);
            return true;
        }
    }
    catch (const std::bad_alloc&)
    {
    }
    // Reached for other kinds of image and when memory ran out during decoding.
    return false;
}

// Decoding stops after one frame, so damage further on does not matter and a single-frame GIF
// works too. Failure gives a null image.
juce::Image loadFirstFrameOfGif (const void* data, size_t size)
{
    AnimatedPicture picture;
    try
    {
        if (decodeGif (static_cast<const std::uint8_t*> (data), size, picture, 1))
            return picture.frames.front();
    }
    catch (const std::bad_alloc&)
    {
    }
    return {};
}

// As for a GIF, one frame is enough and a zero duration is accepted, unlike in
// loadAnimatedPicture.
juce::Image loadFirstFrameOfAnimatedWebP (const void* data, size_t size)
{
    AnimatedPicture picture;
    try
    {
        if (decodeAnimatedWebP (static_cast<const std::uint8_t*> (data), size, picture, 1))
            return picture.frames.front();
    }
    catch (const std::bad_alloc&)
    {
    }
    return {};
}

// Reads the file whole, up to the size limit, before decoding. The frames hold copies of their
// pixels, so the bytes can go when this returns.
bool loadAnimatedPictureFile (const juce::File& file, AnimatedPicture& result)
{
    std::vector<std::uint8_t> bytes;
    if (! readRegularFile (file, maxImageFileBytes, bytes))
        return false;
    return loadAnimatedPicture (bytes.data(), bytes.size(), result);
}
} // namespace gwk

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <cstdint>

namespace gwk
{
/** The first 16 bytes of the live VJ frame file, all fields little-endian in the file. */
struct VJFrameHeader
{
    char magic[4] = { 'A', 'L', 'V', 'J' };
    std::int32_t width = 0;          // pixels, at least 1
    std::int32_t height = 0;         // pixels, at least 1
    std::uint32_t frameCounter = 0;  // 1 for a bridge's first frame, then one more per frame (wrapping)
};
static_assert (sizeof (VJFrameHeader) == 16, "the VJ frame header is exactly 16 bytes");

/** Publishes finished frames to live VJ software through "auralith_vj_frame.bin" in the system
    temporary folder: the 16-byte header, then `height` rows top first, each `width` x 4 bytes of
    premultiplied BGRA with no padding. The file is rewritten from offset 0 for every frame and never
    truncated, so bytes of an earlier, larger frame may remain behind the current one; readers take
    the size from the header.

    The temporary folder is writable by every local user, so the file is opened without following a
    symbolic link, only ever written when it is a regular file owned by this user, and created
    readable and writable by its owner only. */
class VJOutputBridge
{
public:
    static constexpr const char* frameFileName = "auralith_vj_frame.bin";
    static constexpr int headerSize = 16;

    VJOutputBridge();
    /** Deletes the frame file, but only when this bridge has published into it. */
    ~VJOutputBridge();

    VJOutputBridge (const VJOutputBridge&) = delete;
    VJOutputBridge& operator= (const VJOutputBridge&) = delete;

    /** Writes one frame. False when disabled, for a null or empty image, when the file cannot be
        opened safely, or when writing it fails. */
    bool publishFrame (const juce::Image& image);

    /** Reads back the header of the file; true only for 16 complete bytes starting with "ALVJ". */
    bool readPublishedHeader (VJFrameHeader& header) const;

    bool enabled = false;
    std::uint32_t frameCounter = 0;
    juce::File frameFile;

private:
    bool publishedIntoFile = false;
};
} // namespace gwk

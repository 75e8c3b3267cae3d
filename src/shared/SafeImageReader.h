// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace gwk
{
/** The one reader for picture files that come from outside (imports, drops, logos, project files,
    exports). Only regular files are opened, so a named pipe or a device never blocks; a picture
    whose header claims more pixels than the budget below is refused before anything is decoded;
    PNG files are decoded by a checked decoder that refuses damaged data (truncated files, bad
    filter values, broken chunks) instead of the framework's, which cannot recover from libpng's
    errors when built against the system's libpng. */

/** Largest picture read: at most 16384 pixels on a side and 64 megapixels in all (an 8K UHD
    frame has 33 megapixels). */
inline constexpr int maxImageSide = 16384;
inline constexpr juce::int64 maxImagePixels = juce::int64 (64) << 20;

/** Largest picture file read into memory. */
inline constexpr std::size_t maxImageFileBytes = std::size_t (512) << 20;

enum class ImageFileKind
{
    unknown,
    png,
    jpeg,
    gif,
    webp,
    bmp
};

/** A picture's kind and size as its header states them. */
struct ImageFileInfo
{
    ImageFileKind kind = ImageFileKind::unknown;
    int width = 0;  // 0 when the header gives no size
    int height = 0;
};

/** The kind and size stated by the header of picture data (PNG, JPEG, GIF, WebP or BMP). */
ImageFileInfo readImageInfo (const void* data, size_t size);

/** The kind and size stated by a file's header, read from its first bytes; unknown for anything
    that is not a regular file. */
ImageFileInfo readImageFileInfo (const juce::File& file);

bool isWithinImagePixelBudget (juce::int64 width, juce::int64 height) noexcept;

/** True when the file is a picture whose header states a size beyond the budget: no decoder, in
    this process or outside it, is given such a file. */
bool isImageFileBeyondPixelBudget (const juce::File& file);

/** A picture in one of the framework's formats (PNG, JPEG, GIF), and with includeWebP a WebP
    picture too (the framework has no WebP codec; such a picture comes back as premultiplied
    ARGB), read with the refusals above; invalid for anything else. */
juce::Image loadImageFileSafely (const juce::File& file, bool includeWebP = false);

/** The same for picture data already in memory. */
juce::Image loadImageSafely (const void* data, size_t size, bool includeWebP = false);
} // namespace gwk

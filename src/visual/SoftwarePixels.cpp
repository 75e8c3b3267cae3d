// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/SoftwarePixelsDetail.h"

#include <cstring>

namespace gwk::softpixels
{
using namespace detail;

namespace
{
using SoftwareState = juce::RenderingHelpers::SoftwareRendererSavedState;
using StackContext = juce::RenderingHelpers::StackBasedLowLevelGraphicsContext<SoftwareState>;
using RectangleRegion = juce::RenderingHelpers::ClipRegions<SoftwareState>::RectangleListRegion;

/** Reads the software renderer's current saved state (the member is protected). */
struct StatePeek : StackContext
{
    // Naming the protected member through StatePeek is what makes the access legal, while the
    // pointer's type belongs to the base class and so works on any StackContext. No StatePeek is
    // ever created. The reference is to the live state, so findSurface copies what it needs.
    static SoftwareState& current (StackContext& context) { return *(context.*(&StatePeek::stack)); }
};

// Atomic because the switch covers the whole process and may be read on one thread while another
// sets it.
std::atomic<bool> directPassesEnabled { true };
} // namespace

void setDirectPassesEnabled (bool enabled) noexcept { directPassesEnabled.store (enabled); }
bool areDirectPassesEnabled() noexcept { return directPassesEnabled.load(); }

bool findSurface (juce::Graphics& g, Surface& out)
{
    if (! areDirectPassesEnabled())
        return false;

    auto* software = dynamic_cast<juce::LowLevelGraphicsSoftwareRenderer*> (&g.getInternalContext());
    if (software == nullptr)
        return false;

    auto& state = StatePeek::current (*software);
    // isOnlyTranslated holds for whole-pixel offsets only, so user coordinates reach the image by
    // a plain integer addition.
    if (! state.transform.isOnlyTranslated || ! state.image.isValid() || state.image.getFormat() != juce::Image::ARGB)
        return false;

    // A juce::Image copy shares its pixels, so writing through out.image draws into g's own image
    // and keeps it alive.
    out.image = state.image;
    out.offset = state.transform.offset;
    out.fillAlpha = state.fillType.colour.getAlpha();
    out.quality = state.interpolationQuality;
    // No clip region means nothing can show. That is still a success: the caller must stop, not
    // fall back to juce::Graphics.
    if (state.clip == nullptr)
    {
        out.clipEmpty = true;
        out.clip = {};
        return true;
    }

    // Clips made from a path are another region type and fail the cast.
    auto* rectangles = dynamic_cast<const RectangleRegion*> (state.clip.get());
    if (rectangles == nullptr || rectangles->clip.getNumRectangles() != 1)
        return false;

    // Cutting the clip to the image keeps the passes' unchecked pixel pointers within its memory.
    out.clip = rectangles->clip.getRectangle (0).getIntersection (state.image.getBounds());
    out.clipEmpty = out.clip.isEmpty();
    return true;
}

//==============================================================================
bool fillRectWithColour (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    Surface s;
    if (! findSurface (g, s))
        return false;
    // True means that nothing is left to draw, not that pixels were written.
    if (s.clipEmpty)
        return true;

    const auto target = area + s.offset.toFloat();
    // An edge at, say, x = 10.5 needs partly covered pixels, which the runs below cannot give.
    if (! isWholePixels (target))
        return false;
    const auto cover = s.clip.getIntersection (pixelCover (target));
    if (cover.isEmpty())
        return true;

    const auto pixel = colour.getPixelARGB();
    const juce::Image::BitmapData pixels (s.image, juce::Image::BitmapData::readWrite);
    // Capturing by reference works because forEachRowBand returns only when every band is done.
    // The bands share no row, so they need no lock.
    forEachRowBand (cover.getHeight(), 16, [&] (int begin, int end)
    {
        for (int row = begin; row < end; ++row)
        {
            auto* d = pixelAt (pixels, cover.getX(), cover.getY() + row);
            if (pixel.getAlpha() >= 0xff)
                fillRunOpaque (d, cover.getWidth(), pixel);
            else
                blendRunSolid (d, cover.getWidth(), pixel);
        }
    });
    return true;
}

bool drawImageAt (juce::Graphics& g, const juce::Image& image, int x, int y)
{
    if (! image.isValid())
        return true;

    Surface s;
    if (image.getFormat() != juce::Image::ARGB || ! findSurface (g, s))
        return false;
    if (s.clipEmpty || s.fillAlpha == 0)
        return true; // JUCE draws nothing with an empty clip or a transparent colour

    const auto cover = s.clip.getIntersection (image.getBounds() + juce::Point<int> (x, y) + s.offset);
    if (cover.isEmpty())
        return true;

    const juce::Image::BitmapData destData (s.image, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData srcData (image, juce::Image::BitmapData::readOnly);
    if (destData.data == srcData.data)
        return false; // an image onto itself: left to JUCE

    // The renderer's untransformed image fill over a rectangular clip: each row's first pixel
    // is blended with the extra alpha (opacity + 1), the rest of the row with its level-255
    // share, which at full opacity is a plain blend.
    const int extraAlpha = s.fillAlpha + 1;
    // Opacity 255 gives extraAlpha 256 and a plain blend; opacity 127 gives 128 and a restAlpha of
    // (255 * 128) >> 8 = 127.
    const int restAlpha = (255 * extraAlpha) >> 8;
    // Takes the position and offset back out to find the first visible source pixel: x = -30 with
    // offset 10 and cover starting at 0 gives source column 20.
    const int srcX = cover.getX() - x - s.offset.x, srcY = cover.getY() - y - s.offset.y;
    forEachRowBand (cover.getHeight(), 32, [&] (int begin, int end)
    {
        const int w = cover.getWidth();
        for (int row = begin; row < end; ++row)
        {
            auto* d = pixelAt (destData, cover.getX(), cover.getY() + row);
            const auto* src = reinterpret_cast<const juce::PixelARGB*> (srcData.getPixelPointer (srcX, srcY + row));
            if (extraAlpha >= 256)
            {
                blendRun (d, src, w);
                continue;
            }
            // cover is not empty, so the first pixel exists; the rest may be zero pixels long.
            d[0].blend (src[0], (juce::uint32) extraAlpha);
            // Opacity 254 gives a restAlpha of 254, so the rest of the row is blended plainly
            // although its first pixel still takes the extra alpha of 255.
            if (restAlpha < 0xfe)
                blendRunWithAlpha (d + 1, src + 1, w - 1, (juce::uint32) restAlpha);
            else
                blendRun (d + 1, src + 1, w - 1);
        }
    });
    return true;
}

void clearImage (juce::Image& image)
{
    if (! image.isValid())
        return;
    // The row fill below counts four bytes per pixel, which only suits ARGB here.
    if (image.getFormat() != juce::Image::ARGB)
    {
        image.clear (image.getBounds());
        return;
    }
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    forEachRowBand (data.height, 64, [&] (int begin, int end)
    {
        // Cleared row by row, because a line's stride may be longer than its pixels and the bytes
        // between can belong to a larger image.
        for (int row = begin; row < end; ++row)
            std::memset (data.getLinePointer (row), 0, (size_t) data.width * 4);
    });
}

} // namespace gwk::softpixels

// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/SoftwarePixelsDetail.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace gwk::softpixels
{
using namespace detail;

namespace
{
/** Per-pixel lookup-table indices of a radial gradient over a rectangle of an image: they depend
    only on the frame size, so they are worked out once and kept. */
struct RadialIndexMap
{
    double gx1 = 0, gy1 = 0, maxDist = 0, invScale = 0;
    int lastIndex = 0;
    juce::Rectangle<int> area;
    std::vector<std::uint16_t> indices;

    // Along a row the index falls to the column nearest the centre and rises after it: the column
    // of each row's least index (the valley), when every row has that shape.
    std::vector<int> valley;
    bool valleyShaped = true;

    bool matches (double x, double y, double d, double s, int last, juce::Rectangle<int> a) const noexcept
    {
        return gx1 == x && gy1 == y && maxDist == d && invScale == s && lastIndex == last && area == a;
    }
};

/** Each pixel's index into the gradient's lookup table, for a gradient and area drawn again. */
std::shared_ptr<const RadialIndexMap> radialMapFor (double gx1, double gy1, double maxDist, double invScale, int lastIndex,
                                                    juce::Rectangle<int> area)
{
    static RecentSetUps<RadialIndexMap, 12> maps;
    const auto make = [&]
    {
        auto map = std::make_shared<RadialIndexMap>();
        map->gx1 = gx1;
        map->gy1 = gy1;
        map->maxDist = maxDist;
        map->invScale = invScale;
        map->lastIndex = lastIndex;
        map->area = area;
        map->indices.resize ((size_t) area.getWidth() * (size_t) area.getHeight());
        auto* m = map.get();
        forEachRowBand (area.getHeight(), 16, [m] (int begin, int end)
        {
            const int w = m->area.getWidth();
            for (int row = begin; row < end; ++row)
            {
                // The same arithmetic as JUCE's radial gradient iterator, pixel by pixel.
                double dy = (double) (m->area.getY() + row) - m->gy1;
                dy *= dy;
                auto* out = m->indices.data() + (size_t) row * (size_t) w;
                for (int i = 0; i < w; ++i)
                {
                    double x = (double) (m->area.getX() + i) - m->gx1;
                    x *= x;
                    x += dy;
                    const int index = x >= m->maxDist ? m->lastIndex : juce::roundToInt (std::sqrt (x) * m->invScale);
                    out[i] = (std::uint16_t) juce::jlimit (0, m->lastIndex, index);
                }
            }
        });

        // The rows' valleys, checked: a row of any other shape leaves the map without them.
        const int w = area.getWidth();
        map->valley.resize ((size_t) area.getHeight());
        for (int row = 0; row < area.getHeight() && map->valleyShaped; ++row)
        {
            const auto* idx = map->indices.data() + (size_t) row * (size_t) w;
            int v = 0;
            while (v + 1 < w && idx[v + 1] <= idx[v])
                ++v;
            for (int i = v; i + 1 < w; ++i)
                if (idx[i + 1] < idx[i])
                    map->valleyShaped = false;
            map->valley[(size_t) row] = v;
        }

        return map;
    };
    const auto matches = [&] (const RadialIndexMap& m)
    { return m.matches (gx1, gy1, maxDist, invScale, lastIndex, area); };
    return maps.get (matches, make);
}
} // namespace

bool fillRectWithRadialGradient (juce::Graphics& g, juce::Rectangle<float> area, const juce::ColourGradient& gradient)
{
    Surface s;
    if (! gradient.isRadial || gradient.getNumColours() < 2 || ! findSurface (g, s))
        return false;
    if (s.clipEmpty)
        return true;

    const auto target = area + s.offset.toFloat();
    const auto clipped = s.clip.toFloat().getIntersection (target);
    if (clipped.isEmpty())
        return true;

    // The gradient as the renderer sees it: moved by the origin and half a pixel.
    const auto t = juce::AffineTransform::translation ((float) s.offset.x, (float) s.offset.y).translated (-0.5f, -0.5f);
    auto p1 = gradient.point1, p2 = gradient.point2;
    p1.applyTransform (t);
    p2.applyTransform (t);

    if (gradient.getNumColours() > 16)
        return false;
    const int numEntries = juce::jlimit (1, juce::jmax (1, (gradient.getNumColours() - 1) << 8),
                                         3 * (int) p1.getDistanceFrom (p2));
    juce::PixelARGB lookup[(16 - 1) << 8];

    // ColourGradient::createLookupTable, on the moved points.
    {
        auto pix1 = gradient.getColour (0).getPixelARGB();
        int index = 0;
        for (int j = 1; j < gradient.getNumColours(); ++j)
        {
            const auto numToDo = juce::roundToInt (gradient.getColourPosition (j) * (numEntries - 1)) - index;
            const auto pix2 = gradient.getColour (j).getPixelARGB();
            for (int i = 0; i < numToDo; ++i)
            {
                lookup[index] = pix1;
                lookup[index].tween (pix2, (juce::uint32) ((i << 8) / numToDo));
                ++index;
            }
            pix1 = pix2;
        }
        while (index < numEntries)
            lookup[index++] = pix1;
    }

    const int lastIndex = numEntries - 1;
    const auto diff = p1 - p2;
    const double maxDist = diff.x * diff.x + diff.y * diff.y;
    const double invScale = lastIndex / std::sqrt (maxDist);
    const double gx1 = p1.x, gy1 = p1.y;
    if (! (maxDist > 0.0) || ! std::isfinite (invScale))
        return false;

    const auto cover = pixelCover (clipped);
    if (! isWholePixels (clipped))
    {
        // Partly covered edge pixels only come out right here when they lie wholly outside the
        // gradient's circle, where it paints its transparent outer colour.
        if (lookup[lastIndex].getNativeARGB() != 0)
            return false;
        auto outside = [maxDist] (double d) { return d * d >= maxDist; };
        if (clipped.getX() != (float) cover.getX() && ! outside ((double) cover.getX() - gx1))
            return false;
        if (clipped.getRight() != (float) cover.getRight() && ! outside ((double) (cover.getRight() - 1) - gx1))
            return false;
        if (clipped.getY() != (float) cover.getY() && ! outside ((double) cover.getY() - gy1))
            return false;
        if (clipped.getBottom() != (float) cover.getBottom() && ! outside ((double) (cover.getBottom() - 1) - gy1))
            return false;
    }

    // A transparent entry leaves its pixel as it is. The entries from the centre up to clearBelow,
    // and from clearFrom to the edge, are all transparent (a vignette's clear middle, a glow's clear
    // outside): their pixels are not visited at all.
    int clearBelow = -1, clearFrom = lastIndex + 1;
    while (clearBelow < lastIndex && lookup[clearBelow + 1].getNativeARGB() == 0)
        ++clearBelow;
    if (clearBelow == lastIndex)
        return true;
    while (lookup[clearFrom - 1].getNativeARGB() == 0)
        --clearFrom;

    const auto map = radialMapFor (gx1, gy1, maxDist, invScale, lastIndex, cover);
    const juce::Image::BitmapData pixels (s.image, juce::Image::BitmapData::readWrite);
    const auto* lut = lookup;
    const bool skipClear = map->valleyShaped && (clearBelow >= 0 || clearFrom <= lastIndex);
    forEachRowBand (cover.getHeight(), 16, [&] (int begin, int end)
    {
        const int w = cover.getWidth();
        const auto blendSpan = [lut] (juce::PixelARGB* d, const std::uint16_t* idx, int from, int to)
        {
            constexpr int chunk = 256;
            juce::PixelARGB colours[chunk];
            for (int start = from; start < to; start += chunk)
            {
                const int n = juce::jmin (chunk, to - start);
                for (int i = 0; i < n; ++i)
                    colours[i] = lut[idx[start + i]];
                blendRun (d + start, colours, n);
            }
        };

        for (int row = begin; row < end; ++row)
        {
            auto* d = pixelAt (pixels, cover.getX(), cover.getY() + row);
            const auto* idx = map->indices.data() + (size_t) row * (size_t) w;
            if (! skipClear)
            {
                blendSpan (d, idx, 0, w);
                continue;
            }

            // Left of the valley the indices fall, right of it they rise: the first column where a
            // condition turns true is found by halving on each side.
            const int v = map->valley[(size_t) row];
            const auto firstLeft = [idx, v] (auto&& condition)
            { return (int) (std::partition_point (idx, idx + v, [&] (std::uint16_t i) { return ! condition (i); }) - idx); };
            const auto firstRight = [idx, v, w] (auto&& condition)
            { return (int) (std::partition_point (idx + v, idx + w, [&] (std::uint16_t i) { return ! condition (i); }) - idx); };

            if (idx[v] >= clearFrom)
                continue; // the whole row lies in the clear outside
            const int from = firstLeft ([=] (int i) { return i < clearFrom; });
            const int to = firstRight ([=] (int i) { return i >= clearFrom; });
            if (idx[v] > clearBelow)
            {
                blendSpan (d, idx, from, to);
                continue;
            }
            blendSpan (d, idx, from, firstLeft ([=] (int i) { return i <= clearBelow; }));
            blendSpan (d, idx, firstRight ([=] (int i) { return i > clearBelow; }), to);
        }
    });
    return true;
}

} // namespace gwk::softpixels

// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/SoftwarePixelsDetail.h"

#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace gwk::softpixels
{
using namespace detail;

namespace
{
/** JUCE's Bresenham stepper of the transformed-image filler. */
struct Stepper
{
    void set (int n1, int n2, int steps, int offsetInt) noexcept
    {
        numSteps = steps;
        step = (n2 - n1) / numSteps;
        remainder = modulo = (n2 - n1) % numSteps;
        n = n1 + offsetInt;

        if (modulo <= 0)
        {
            modulo += numSteps;
            remainder += numSteps;
            --step;
        }

        modulo -= numSteps;
    }

    void next() noexcept
    {
        modulo += remainder;
        n += step;
        if (modulo > 0)
        {
            modulo -= numSteps;
            ++n;
        }
    }

    int n = 0, numSteps = 1, step = 0, modulo = 0, remainder = 0;
};

/** Scratch space of one band of a stretched draw. */
struct BandScratch
{
    // The x steps of the last span (JUCE's Bresenham positions, in 1/256 pixel).
    std::vector<int> hiResX;
    int spanX = std::numeric_limits<int>::min(), spanWidth = -1;

    // The interior of the last span: the pixels whose two source columns both lie in the image.
    int interiorBegin = 0, interiorEnd = 0;

    // The horizontal half of the bilinear filter for two source rows of the last span: per pixel
    // and channel (256 - fx) * left + fx * right, less 32768 so it fits a signed 16-bit lane.
    std::vector<std::int16_t> horizontal[2];
    int horizontalRow[2] = { std::numeric_limits<int>::min(), std::numeric_limits<int>::min() };

    std::vector<juce::PixelARGB> span;
};

/** Draws an ARGB image through an axis-aligned transform with JUCE's bilinear resampling and
    blending, driven by the edge table JUCE builds for the same draw. Rows outside [rowBegin,
    rowEnd) are skipped, so bands of rows can be drawn in parallel. */
struct StretchFiller
{
    const juce::Image::BitmapData& dest;
    const juce::Image::BitmapData& src;
    const juce::AffineTransform& inverse;
    int extraAlpha, maxX, maxY, rowBegin, rowEnd;
    BandScratch& scratch;
    int currentY = 0;
    bool rowActive = false;
    juce::PixelARGB* line = nullptr;

    void setEdgeTableYPos (int y) noexcept
    {
        currentY = y;
        rowActive = y >= rowBegin && y < rowEnd;
        line = rowActive ? pixelAt (dest, 0, y) : nullptr;
    }

    /** The span's source positions: x steps per pixel (kept while the span repeats) and the
        Bresenham stepper of y, exactly as JUCE's span interpolator sets them up. */
    Stepper startSpan (int x, int numPixels) noexcept
    {
        float sx = (float) x + 0.5f, sy = (float) currentY + 0.5f;
        float x1 = sx, y1 = sy;
        sx += (float) numPixels;
        inverse.transformPoints (x1, y1, sx, sy);

        if (x != scratch.spanX || numPixels != scratch.spanWidth)
        {
            // Without rotation the x steps depend on the span only, not on the row.
            Stepper xs;
            xs.set ((int) (x1 * 256.0f), (int) (sx * 256.0f), numPixels, -128);
            if ((int) scratch.hiResX.size() < numPixels)
                scratch.hiResX.resize ((size_t) numPixels);
            for (int i = 0; i < numPixels; ++i)
            {
                scratch.hiResX[(size_t) i] = xs.n;
                xs.next();
            }
            scratch.spanX = x;
            scratch.spanWidth = numPixels;
            scratch.horizontalRow[0] = scratch.horizontalRow[1] = std::numeric_limits<int>::min();

            // A stretch without mirroring steps x forwards, so the interior is one stretch of the span.
            int begin = 0, end = numPixels;
            while (begin < end && ! juce::isPositiveAndBelow (scratch.hiResX[(size_t) begin] >> 8, maxX))
                ++begin;
            while (end > begin && ! juce::isPositiveAndBelow (scratch.hiResX[(size_t) end - 1] >> 8, maxX))
                --end;
            for (int i = begin; i < end; ++i)
                if (! juce::isPositiveAndBelow (scratch.hiResX[(size_t) i] >> 8, maxX))
                    end = begin; // not one stretch: every pixel on its own
            scratch.interiorBegin = begin;
            scratch.interiorEnd = end;
        }

        Stepper ys;
        ys.set ((int) (y1 * 256.0f), (int) (sy * 256.0f), numPixels, -128);
        return ys;
    }

#if defined(__SSE2__)
    /** The horizontal filter of one source row over the interior of the current span. */
    const std::int16_t* horizontalRow (int row) noexcept
    {
        for (int k = 0; k < 2; ++k)
            if (scratch.horizontalRow[k] == row)
                return scratch.horizontal[k].data();

        const int slot = scratch.horizontalRow[0] == row - 1 ? 1 : 0;
        auto& out = scratch.horizontal[slot];
        const auto needed = (size_t) scratch.spanWidth * 4 + 8;
        if (out.size() < needed)
            out.resize (needed);
        const auto* pixels = reinterpret_cast<const std::uint32_t*> (src.getLinePointer (row));
        const __m128i zero = _mm_setzero_si128();
        const __m128i bias = _mm_set1_epi32 (32768);
        const int begin = scratch.interiorBegin, end = scratch.interiorEnd;
        for (int i = begin; i < end; i += 2)
        {
            __m128i sums[2];
            for (int k = 0; k < 2; ++k)
            {
                const int hx = scratch.hiResX[(size_t) juce::jmin (i + k, end - 1)];
                const int fx = hx & 255;
                const __m128i pair = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (pixels + (hx >> 8)));
                const __m128i interleaved = _mm_unpacklo_epi8 (_mm_unpacklo_epi8 (pair, _mm_srli_si128 (pair, 4)), zero);
                const __m128i weights = _mm_set1_epi32 ((fx << 16) | (256 - fx));
                sums[k] = _mm_sub_epi32 (_mm_madd_epi16 (interleaved, weights), bias);
            }
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (out.data() + (size_t) i * 4), _mm_packs_epi32 (sums[0], sums[1]));
        }
        scratch.horizontalRow[slot] = row;
        return out.data();
    }
#endif

    void generate (juce::PixelARGB* out, int x, int numPixels) noexcept
    {
        auto ys = startSpan (x, numPixels);
        const bool constantY = ys.step == -1 && ys.remainder == ys.numSteps; // the stepper never moves
        const int loResY = ys.n >> 8;

#if defined(__SSE2__)
        if (constantY && juce::isPositiveAndBelow (loResY, maxY))
        {
            // The usual case, both source rows inside the image: JUCE's four-pixel average done as
            // a horizontal then a vertical pass (the same integer sums, regrouped).
            const int begin = scratch.interiorBegin, end = scratch.interiorEnd;
            for (int i = 0; i < begin; ++i)
                out[i] = sample (scratch.hiResX[(size_t) i], ys.n);
            for (int i = end; i < numPixels; ++i)
                out[i] = sample (scratch.hiResX[(size_t) i], ys.n);

            const auto* top = horizontalRow (loResY);
            const auto* bottom = horizontalRow (loResY + 1);
            const int fy = ys.n & 255;
            const __m128i weights = _mm_set1_epi32 ((fy << 16) | (256 - fy));
            const __m128i offset = _mm_set1_epi32 (32768 * 256 + 32768);
            auto channels = [&] (int i)
            {
                const __m128i t = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (top + (size_t) i * 4));
                const __m128i b = _mm_loadl_epi64 (reinterpret_cast<const __m128i*> (bottom + (size_t) i * 4));
                return _mm_srli_epi32 (_mm_add_epi32 (_mm_madd_epi16 (_mm_unpacklo_epi16 (t, b), weights), offset), 16);
            };
            int i = begin;
            for (; i + 4 <= end; i += 4)
            {
                const __m128i lo = _mm_packs_epi32 (channels (i), channels (i + 1));
                const __m128i hi = _mm_packs_epi32 (channels (i + 2), channels (i + 3));
                _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i), _mm_packus_epi16 (lo, hi));
            }
            for (; i < end; ++i)
            {
                const __m128i one = _mm_packus_epi16 (_mm_packs_epi32 (channels (i), _mm_setzero_si128()), _mm_setzero_si128());
                const auto value = (std::uint32_t) _mm_cvtsi128_si32 (one);
                out[i].setARGB ((juce::uint8) (value >> 24), (juce::uint8) (value >> 16), (juce::uint8) (value >> 8),
                                (juce::uint8) value);
            }
            return;
        }
#else
        juce::ignoreUnused (loResY, constantY);
#endif

        for (int i = 0; i < numPixels; ++i)
        {
            out[i] = sample (scratch.hiResX[(size_t) i], ys.n);
            ys.next();
        }
    }

    /** One source sample, with JUCE's handling of the image's edges. */
    juce::PixelARGB sample (int hiResX, int hiResY) const noexcept
    {
        int loResX = hiResX >> 8, loResY = hiResY >> 8;
        juce::PixelARGB result;

        if (juce::isPositiveAndBelow (loResX, maxX))
        {
            if (juce::isPositiveAndBelow (loResY, maxY))
                return average4 (src.getPixelPointer (loResX, loResY), (juce::uint32) (hiResX & 255),
                                 (juce::uint32) (hiResY & 255));
            return average2 (src.getPixelPointer (loResX, loResY < 0 ? 0 : maxY), src.pixelStride,
                             (juce::uint32) (hiResX & 255));
        }
        if (juce::isPositiveAndBelow (loResY, maxY))
            return average2 (src.getPixelPointer (loResX < 0 ? 0 : maxX, loResY), src.lineStride,
                             (juce::uint32) (hiResY & 255));

        loResX = juce::jlimit (0, maxX, loResX);
        loResY = juce::jlimit (0, maxY, loResY);
        result.set (*reinterpret_cast<const juce::PixelARGB*> (src.getPixelPointer (loResX, loResY)));
        return result;
    }

    juce::PixelARGB average4 (const juce::uint8* s, juce::uint32 subX, juce::uint32 subY) const noexcept
    {
        juce::uint32 c[4] = { 256 * 128, 256 * 128, 256 * 128, 256 * 128 };
        auto weight = (256 - subX) * (256 - subY);
        for (int k = 0; k < 4; ++k) c[k] += weight * s[k];
        s += src.pixelStride;
        weight = subX * (256 - subY);
        for (int k = 0; k < 4; ++k) c[k] += weight * s[k];
        s += src.lineStride;
        weight = subX * subY;
        for (int k = 0; k < 4; ++k) c[k] += weight * s[k];
        s -= src.pixelStride;
        weight = (256 - subX) * subY;
        for (int k = 0; k < 4; ++k) c[k] += weight * s[k];

        juce::PixelARGB p;
        p.setARGB ((juce::uint8) (c[juce::PixelARGB::indexA] >> 16), (juce::uint8) (c[juce::PixelARGB::indexR] >> 16),
                   (juce::uint8) (c[juce::PixelARGB::indexG] >> 16), (juce::uint8) (c[juce::PixelARGB::indexB] >> 16));
        return p;
    }

    static juce::PixelARGB average2 (const juce::uint8* s, int stride, juce::uint32 sub) noexcept
    {
        juce::uint32 c[4] = { 128, 128, 128, 128 };
        for (int k = 0; k < 4; ++k) c[k] += (256 - sub) * s[k];
        s += stride;
        for (int k = 0; k < 4; ++k) c[k] += sub * s[k];
        juce::PixelARGB p;
        p.setARGB ((juce::uint8) (c[juce::PixelARGB::indexA] >> 8), (juce::uint8) (c[juce::PixelARGB::indexR] >> 8),
                   (juce::uint8) (c[juce::PixelARGB::indexG] >> 8), (juce::uint8) (c[juce::PixelARGB::indexB] >> 8));
        return p;
    }

    void handleEdgeTablePixel (int x, int alphaLevel) noexcept
    {
        if (! rowActive)
            return;
        juce::PixelARGB p;
        generateOne (p, x);
        line[x].blend (p, (juce::uint32) (alphaLevel * extraAlpha) >> 8);
    }

    void handleEdgeTablePixelFull (int x) noexcept
    {
        if (! rowActive)
            return;
        juce::PixelARGB p;
        generateOne (p, x);
        line[x].blend (p, (juce::uint32) extraAlpha);
    }

    /** A single-pixel span; its x step is its own, so it leaves the kept span alone. */
    void generateOne (juce::PixelARGB& out, int x) noexcept
    {
        float sx = (float) x + 0.5f, sy = (float) currentY + 0.5f;
        float x1 = sx, y1 = sy;
        sx += 1.0f;
        inverse.transformPoints (x1, y1, sx, sy);
        Stepper xs, ys;
        xs.set ((int) (x1 * 256.0f), (int) (sx * 256.0f), 1, -128);
        ys.set ((int) (y1 * 256.0f), (int) (sy * 256.0f), 1, -128);
        out = sample (xs.n, ys.n);
    }

    void handleEdgeTableLine (int x, int width, int alphaLevel) noexcept
    {
        if (! rowActive)
            return;
        if ((int) scratch.span.size() < width)
            scratch.span.resize ((size_t) width);
        auto* span = scratch.span.data();
        generate (span, x, width);
        auto* d = line + x;
        alphaLevel = (alphaLevel * extraAlpha) >> 8;
        if (alphaLevel < 0xfe)
            blendRunWithAlpha (d, span, width, (juce::uint32) alphaLevel);
        else
            blendRun (d, span, width);
    }

    void handleEdgeTableLineFull (int x, int width) noexcept { handleEdgeTableLine (x, width, 255); }

    void handleEdgeTableRectangle (int x, int y, int width, int height, int alphaLevel) noexcept
    {
        while (--height >= 0)
        {
            setEdgeTableYPos (y++);
            handleEdgeTableLine (x, width, alphaLevel);
        }
    }

    void handleEdgeTableRectangleFull (int x, int y, int width, int height) noexcept
    {
        handleEdgeTableRectangle (x, y, width, height, 255);
    }
};

/** The edge table JUCE clips a transformed image draw to, kept while the draw's geometry repeats,
    with scratch space for every band. */
struct StretchPlan
{
    juce::Rectangle<int> clip;
    juce::Rectangle<int> imageBounds;
    juce::AffineTransform transform;
    std::unique_ptr<juce::EdgeTable> table;
    std::mutex scratchMutex;
    std::vector<BandScratch> bands;
};

bool sameTransform (const juce::AffineTransform& a, const juce::AffineTransform& b) noexcept
{
    return a.mat00 == b.mat00 && a.mat01 == b.mat01 && a.mat02 == b.mat02 && a.mat10 == b.mat10
           && a.mat11 == b.mat11 && a.mat12 == b.mat12;
}

/** The plan of a stretch drawn again with the same clip, image size and transform. */
std::shared_ptr<StretchPlan> stretchPlanFor (juce::Rectangle<int> clip, juce::Rectangle<int> imageBounds,
                                             const juce::AffineTransform& t)
{
    static RecentSetUps<StretchPlan, 12> plans;
    const auto make = [&]
    {
        auto plan = std::make_shared<StretchPlan>();
        plan->clip = clip;
        plan->imageBounds = imageBounds;
        plan->transform = t;

        // As the software renderer does it: the clip as an edge table, cut down to the image's
        // transformed outline.
        juce::Path outline;
        outline.addRectangle (imageBounds);
        plan->table = std::make_unique<juce::EdgeTable> (juce::RectangleList<int> (clip));
        const juce::EdgeTable shape (plan->table->getMaximumBounds(), outline, t);
        plan->table->clipToEdgeTable (shape);

        return plan;
    };
    const auto matches = [&] (const StretchPlan& p)
    { return p.clip == clip && p.imageBounds == imageBounds && sameTransform (p.transform, t); };
    return plans.get (matches, make);
}
} // namespace

bool drawImageStretched (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> target)
{
    if (! image.isValid())
        return true;

    Surface s;
    if (image.getFormat() != juce::Image::ARGB || ! findSurface (g, s)
        || s.quality == juce::Graphics::lowResamplingQuality)
        return false;
    if (s.clipEmpty)
        return true;

    const auto t = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                       .getTransformToFit (image.getBounds().toFloat(), target)
                       .translated (s.offset);

    const float tolerance = 0.002f;
    if (std::abs (t.mat01) < tolerance && std::abs (t.mat10) < tolerance && std::abs (t.mat00 - 1.0f) < tolerance
        && std::abs (t.mat11 - 1.0f) < tolerance)
        return false; // a plain blit in JUCE
    if (t.isSingularity())
        return true;
    if (t.mat01 != 0.0f || t.mat10 != 0.0f)
        return false;

    auto plan = stretchPlanFor (s.clip, image.getBounds(), t);
    if (plan->table->isEmpty())
        return true;

    const juce::Image::BitmapData destData (s.image, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData srcData (image, juce::Image::BitmapData::readOnly);
    const auto inverse = t.inverted();
    const int extraAlpha = s.fillAlpha + 1;
    const auto rows = plan->table->getMaximumBounds();

    std::lock_guard<std::mutex> scratchLock (plan->scratchMutex);
    const auto maxBands = (size_t) getMaxRowBands();
    if (plan->bands.size() < maxBands)
        plan->bands.resize (maxBands);

    std::atomic<int> nextScratch { 0 };
    forEachRowBand (rows.getHeight(), 16, [&] (int begin, int end)
    {
        const auto slot = (size_t) nextScratch.fetch_add (1);
        auto& scratch = plan->bands[slot];
        scratch.horizontalRow[0] = scratch.horizontalRow[1] = std::numeric_limits<int>::min(); // a new source image
        StretchFiller filler { destData, srcData, inverse, extraAlpha, srcData.width - 1, srcData.height - 1,
                               rows.getY() + begin, rows.getY() + end, scratch };
        plan->table->iterate (filler);
    });
    return true;
}

} // namespace gwk::softpixels

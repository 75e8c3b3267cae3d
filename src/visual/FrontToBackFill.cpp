// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/PathFillerWalk.h"

#include <cstring>
#include <limits>

namespace gwk::softpixels
{
using namespace detail;

namespace
{
constexpr int kBlockShift = 2; // blocks of 4 x 4 pixels
constexpr int kBlockSize = 1 << kBlockShift;

/** The edge-table filler of the front-to-back drawing: the same coverage levels and scaled
    colours as SolidFiller, collected under what each pixel has so far instead of blended over
    the image. Its handlers are made part of the walk over the rows (a pixel costs little, and
    there are millions of them). */
#if defined(__GNUC__)
 #define GWK_UNDER_INLINE __attribute__ ((always_inline)) inline
#else
 #define GWK_UNDER_INLINE inline
#endif
struct UnderFiller
{
    using Block = PathFiller::UnderBlock;
    static_assert (kBlockSize == 4 && sizeof (Block::keep) / sizeof (float) == kBlockSize * kBlockSize);

    juce::PixelARGB colour;
    juce::Rectangle<int> limit;
    Block* blocks;              // per block of the limit
    int* open;                  // per block
    juce::uint8* touched;       // per block
    int* touchedList;           // the blocks reached so far
    int* numTouched;            // and how many
    int blocksAcross;
    const juce::uint8* openRows; // per row of blocks from firstBlockRow on
    int firstBlockRow;
    float opaque[3];            // the colour's channels at full alpha
    juce::uint64* openPixels;   // per row of the limit, a bit for each pixel still showing through
    int wordsPerRow;
    const juce::uint8* pixels;  // the image, as it is before the shapes
    int lineStride;
    juce::uint64* openBlocks;   // per row of blocks, a bit for each block still showing through
    int blockWordsPerRow;

   #if defined(__SSE2__)
    __m128 opaqueColour = _mm_setr_ps (opaque[0], opaque[1], opaque[2], 0.0f);
   #endif

    // The row being filled (set by setEdgeTableYPos); columns are relative to the limit.
    bool active = false;
    int row = 0;
    int blockRow = 0;
    int pixelInBlock = 0;                 // the row's first pixel in each of its blocks
    size_t firstBlock = 0;                // the row's first block
    const juce::uint32* line = nullptr;   // the image's row, from the limit's left
    juce::uint64* rowOpenPixels = nullptr;

    static constexpr bool passesOverRows = true;

    /** What a shape's colour at one coverage puts under a pixel, worked out once for a run. */
    struct Paint
    {
       #if defined(__SSE2__)
        __m128 source, share;
       #else
        float source[4], share;
       #endif
        float keepFactor;
        bool roundsDown, replaces;
    };

    static GWK_UNDER_INLINE Paint paintFor (juce::uint32 packed, bool replaces) noexcept
    {
        // Blending over the image rounds what lies behind (d) down at every shape that takes some
        // of it away (by alpha a): d - ceil (d * a / 256) is left of it, not d * (256 - a) / 256.
        Paint p;
        const int alpha = (int) (packed >> 24);
        p.roundsDown = ! replaces && alpha != 0;
        p.replaces = replaces;
        p.keepFactor = (float) (256 - alpha) * (1.0f / 256.0f);
        const float share = (float) alpha * (1.0f / 256.0f);
       #if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        p.source = _mm_cvtepi32_ps (_mm_unpacklo_epi16 (_mm_unpacklo_epi8 (_mm_cvtsi32_si128 ((int) packed), zero), zero));
        p.share = _mm_set1_ps (share);
       #else
        for (int channel = 0; channel < 4; ++channel)
            p.source[channel] = (float) ((packed >> (8 * channel)) & 0xff);
        p.share = share;
       #endif
        return p;
    }

    /** False when every pixel of row y from x0 to x1 is covered up already. */
    GWK_UNDER_INLINE bool wantsRow (int y, int x0, int x1) const noexcept
    {
        const int r = y - limit.getY();
        if (openRows[(r >> kBlockShift) - firstBlockRow] == 0)
            return false;
        const int first = juce::jmax (x0, limit.getX()) - limit.getX();
        const int last = juce::jmin (x1, limit.getRight() - 1) - limit.getX();
        if (last < first)
            return false;
        const auto* bits = openPixels + (size_t) r * (size_t) wordsPerRow;
        if ((first >> 6) == (last >> 6)) // most rows of a shape lie within one word
            return (bits[first >> 6] & (~juce::uint64 (0) << (first & 63)) & (~juce::uint64 (0) >> (63 - (last & 63)))) != 0;
        return anyBitSet (bits, first, last);
    }

    GWK_UNDER_INLINE void setEdgeTableYPos (int y) noexcept
    {
        row = y - limit.getY();
        blockRow = row >> kBlockShift;
        active = openRows[blockRow - firstBlockRow] != 0;
        if (! active)
            return;
        line = reinterpret_cast<const juce::uint32*> (pixels + (size_t) y * (size_t) lineStride) + limit.getX();
        pixelInBlock = (row & (kBlockSize - 1)) << kBlockShift;
        firstBlock = (size_t) blockRow * (size_t) blocksAcross;
        rowOpenPixels = openPixels + (size_t) row * (size_t) wordsPerRow;
    }

    /** Whether a pixel of the row still shows through (its share kept is at least kCoveredKeep). */
    GWK_UNDER_INLINE bool isOpen (int column) const noexcept
    {
        return (rowOpenPixels[column >> 6] & (juce::uint64 (1) << (column & 63))) != 0;
    }

    /** Puts the paint under a pixel of the row that still shows through. */
    GWK_UNDER_INLINE void collect (int column, const Paint& p) const noexcept
    {
        const int blockColumn = column >> kBlockShift;
        const size_t blockIndex = firstBlock + (size_t) blockColumn;
        if (touched[blockIndex] == 0)
            startBlock (blockIndex, blockColumn);
        auto& block = blocks[blockIndex];
        const int i = pixelInBlock + (column & (kBlockSize - 1));
        const float k = block.keep[i];
        // What lies behind is not known yet: it is taken to be what is in front so far over more
        // of the same colour (with the image's own alpha).
        float* c = block.colour[i];
       #if defined(__SSE2__)
        __m128 source = p.source;
        const __m128 collectedSoFar = _mm_load_ps (c);
        const __m128 keepNow = _mm_set1_ps (k);
        if (p.roundsDown)
        {
            const __m128 behindAlpha = _mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (_mm_set_ss ((float) (line[column] >> 24))), 12));
            const __m128 guess = _mm_or_ps (opaqueColour, behindAlpha);
            const __m128 taken = _mm_mul_ps (_mm_add_ps (collectedSoFar, _mm_mul_ps (keepNow, guess)), p.share);
            const __m128 whole = _mm_cvtepi32_ps (_mm_cvttps_epi32 (taken));
            const __m128 up = _mm_and_ps (_mm_cmplt_ps (whole, taken), _mm_set1_ps (1.0f));
            source = _mm_sub_ps (source, _mm_sub_ps (_mm_add_ps (whole, up), taken));
        }
        _mm_store_ps (c, _mm_add_ps (collectedSoFar, _mm_mul_ps (keepNow, source)));
       #else
        for (int channel = 0; channel < 4; ++channel)
        {
            float source = p.source[channel];
            if (p.roundsDown)
            {
                const float guess = channel == 3 ? (float) (line[column] >> 24) : opaque[channel];
                const float taken = (c[channel] + k * guess) * p.share;
                source -= std::ceil (taken) - taken;
            }
            c[channel] += k * source;
        }
       #endif
        const float kept = p.replaces ? 0.0f : k * p.keepFactor;
        block.keep[i] = kept;
        if (kept < kCoveredKeep)
        {
            // Covered up now.
            if (--open[blockIndex] == 0)
                openBlocks[(size_t) blockRow * (size_t) blockWordsPerRow + (size_t) (blockColumn >> 6)]
                    &= ~(juce::uint64 (1) << (blockColumn & 63));
            rowOpenPixels[column >> 6] &= ~(juce::uint64 (1) << (column & 63));
        }
    }

    /** The paint under the pixels [column, column + width) of the row. */
    GWK_UNDER_INLINE void under (int column, int width, const Paint& p) const noexcept
    {
        for (const int end = column + width; column < end; ++column)
            if (isOpen (column))
                collect (column, p);
    }

    /** Nothing collected yet, everything behind showing, in every pixel of a block of the row. */
    void startBlock (size_t blockIndex, int blockColumn) const noexcept
    {
        touched[blockIndex] = 1;
        touchedList[(*numTouched)++] = (int) blockIndex;
        auto& block = blocks[blockIndex];
       #if defined(__SSE2__)
        for (auto& c : block.colour)
            _mm_store_ps (c, _mm_setzero_ps());
        const __m128 whole = _mm_set1_ps (1.0f);
        for (int i = 0; i < kBlockSize * kBlockSize; i += 4)
            _mm_store_ps (block.keep + i, whole);
       #else
        for (auto& c : block.colour)
            std::fill (c, c + 4, 0.0f);
        std::fill (block.keep, block.keep + kBlockSize * kBlockSize, 1.0f);
       #endif
        const int x0 = blockColumn << kBlockShift, y0 = blockRow << kBlockShift;
        open[blockIndex] = juce::jmin (kBlockSize, limit.getWidth() - x0) * juce::jmin (kBlockSize, limit.getHeight() - y0);
    }

    /** colour as PixelARGB::blend (colour, alphaLevel) scales it. */
    GWK_UNDER_INLINE juce::uint32 scaledForPixel (int alphaLevel) const noexcept
    {
        const auto level = (juce::uint32) alphaLevel;
        const juce::uint32 rb = (level * colour.getEvenBytes() >> 8) & 0x00ff00ff;
        const juce::uint32 ag = (level * colour.getOddBytes() >> 8) & 0x00ff00ff;
        return rb | (ag << 8);
    }

    GWK_UNDER_INLINE void handleEdgeTablePixel (int x, int alphaLevel) const noexcept
    {
        if (! active)
            return;
        const int column = x - limit.getX();
        if (isOpen (column))
            collect (column, paintFor (scaledForPixel (alphaLevel), false));
    }

    GWK_UNDER_INLINE void handleEdgeTablePixelFull (int x) const noexcept
    {
        if (! active)
            return;
        const int column = x - limit.getX();
        if (isOpen (column))
            collect (column, paintFor (colour.getNativeARGB(), false));
    }

    GWK_UNDER_INLINE void handleEdgeTableLine (int x, int width, int alphaLevel) const noexcept
    {
        if (! active)
            return;
        auto p = colour;
        p.multiplyAlpha (alphaLevel);
        const bool replaces = p.getAlpha() >= 0xff; // SolidFiller copies opaque runs
        under (x - limit.getX(), width, paintFor (p.getNativeARGB(), replaces));
    }

    GWK_UNDER_INLINE void handleEdgeTableLineFull (int x, int width) const noexcept
    {
        if (! active)
            return;
        under (x - limit.getX(), width, paintFor (colour.getNativeARGB(), colour.getAlpha() >= 0xff));
    }
};
#undef GWK_UNDER_INLINE
} // namespace

void PathFiller::beginFrontToBack()
{
    // A block's pixels are set up when a shape first reaches it.
    const int w = limit.getWidth(), h = juce::jmax (0, limit.getHeight());
    underBlocksAcross = (w + kBlockSize - 1) >> kBlockShift;
    const int blocksDown = (h + kBlockSize - 1) >> kBlockShift;
    const size_t numBlocks = (size_t) underBlocksAcross * (size_t) blocksDown;
    if (underBlocks.size() < numBlocks)
    {
        underBlocks.resize (numBlocks);
        underTouchedList.resize (numBlocks);
    }
    underOpen.resize (numBlocks); // each block's count is set when the block is
    underTouched.assign (numBlocks, 0);
    underNumTouched = 0;
    underBlockWordsPerRow = (underBlocksAcross + 63) >> 6;
    underOpenBlocks.assign ((size_t) underBlockWordsPerRow * (size_t) blocksDown, ~juce::uint64 (0));
    underWordsPerRow = (w + 63) >> 6;
    underOpenPixels.assign ((size_t) underWordsPerRow * (size_t) h, ~juce::uint64 (0));
}

void PathFiller::endFrontToBack()
{
    if (pixels == nullptr || limit.isEmpty() || underOpen.empty())
        return;
    const int w = limit.getWidth(), h = limit.getHeight();
    for (int t = 0; t < underNumTouched; ++t)
    {
        const int index = underTouchedList[(size_t) t];
        const auto& block = underBlocks[(size_t) index];
        const int x0 = (index % underBlocksAcross) << kBlockShift, y0 = (index / underBlocksAcross) << kBlockShift;
        const int across = juce::jmin (kBlockSize, w - x0), down = juce::jmin (kBlockSize, h - y0);
        for (int y = 0; y < down; ++y)
        {
            auto* line = reinterpret_cast<juce::uint32*> (pixels + (size_t) (limit.getY() + y0 + y) * (size_t) lineStride)
                         + limit.getX() + x0;
            for (int x = 0; x < across; ++x)
            {
                const int i = (y << kBlockShift) + x;
                const float keep = block.keep[i];
                if (keep >= 1.0f)
                    continue; // nothing reached this pixel
                // A covered pixel left the shapes behind it out: they are taken to look like
                // the ones in front, so the pixel is what it collected, scaled up to whole.
                const bool covered = keep < kCoveredKeep;
               #if defined(__SSE2__)
                const __m128 collected = _mm_load_ps (block.colour[i]);
                __m128 v;
                if (covered)
                {
                    v = _mm_mul_ps (collected, _mm_set1_ps (1.0f / (1.0f - keep)));
                }
                else
                {
                    const __m128i zero = _mm_setzero_si128();
                    const __m128 behind = _mm_cvtepi32_ps (_mm_unpacklo_epi16 (_mm_unpacklo_epi8 (_mm_cvtsi32_si128 ((int) line[x]), zero), zero));
                    v = _mm_add_ps (collected, _mm_mul_ps (_mm_set1_ps (keep), behind));
                }
                // (int) (v + 0.5f) limited to 0..255: the saturating packs take whatever the
                // conversion gives out of range (or for not a number) where the limit would.
                const __m128i whole = _mm_cvttps_epi32 (_mm_add_ps (v, _mm_set1_ps (0.5f)));
                const __m128i bytes = _mm_packus_epi16 (_mm_packs_epi32 (whole, whole), _mm_setzero_si128());
                line[x] = (juce::uint32) _mm_cvtsi128_si32 (bytes);
               #else
                const float* collected = block.colour[i];
                const juce::uint32 behind = line[x];
                const float scale = covered ? 1.0f / (1.0f - keep) : 1.0f;
                juce::uint32 out = 0;
                for (int c = 0; c < 4; ++c)
                {
                    const float v = covered ? collected[c] * scale
                                            : collected[c] + keep * (float) ((behind >> (8 * c)) & 0xff);
                    out |= (juce::uint32) juce::jlimit (0, 255, (int) (v + 0.5f)) << (8 * c);
                }
                line[x] = out;
               #endif
            }
        }
    }
}

namespace
{
/** The edge table works out an edge's crossings from its corners rounded to 1/256 of a row,
    measured from the first corner (even when the edge runs upwards): a flat edge's crossings may
    lie beyond its ends across, by up to its slope times 1/256 of a row, and more for an edge so
    flat that rounding stretches it to a whole 1/256. At most this far (with some to spare): */
float sidewaysSlack (juce::Point<float> p, juce::Point<float> q) noexcept
{
    const float dx = std::abs (q.x - p.x), dy = std::abs (q.y - p.y);
    if (! (dy > 0.0f))
        return 0.0f; // both ends round to the same 1/256: the edge table leaves it out
    return juce::jmin (1.0e6f, dx / dy * (2.0f / 256.0f));
}

/** sidewaysSlack of an edge that is not flat, from its slope (dx / dy, whose size is the same). */
float slackForSlope (float slope) noexcept
{
    return juce::jmin (1.0e6f, std::abs (slope) * (2.0f / 256.0f));
}

/** The pixels of a box of floating-point corners widened by slack across and a pixel all round. */
juce::Rectangle<int> pixelsAround (float minX, float minY, float maxX, float maxY, float slack) noexcept
{
    if (! (std::isfinite (minX) && std::isfinite (maxX) && std::isfinite (minY) && std::isfinite (maxY) && std::isfinite (slack)))
        return {}; // such shapes are not drawn
    const auto clampToInt = [] (float v) { return (int) juce::jlimit (-1.0e9f, 1.0e9f, v); };
    return juce::Rectangle<int>::leftTopRightBottom (clampToInt (std::floor (minX - slack)) - 1, clampToInt (std::floor (minY)) - 1,
                                                     clampToInt (std::ceil (maxX + slack)) + 1, clampToInt (std::ceil (maxY)) + 1);
}
} // namespace

juce::Rectangle<int> PathFiller::polygonReach (const juce::Point<float>* points, int numPoints) noexcept
{
    float minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY, slack = 0.0f;
    for (int i = 0; i < numPoints; ++i)
    {
        minX = juce::jmin (minX, points[i].x);
        maxX = juce::jmax (maxX, points[i].x);
        minY = juce::jmin (minY, points[i].y);
        maxY = juce::jmax (maxY, points[i].y);
        slack = juce::jmax (slack, sidewaysSlack (points[i], points[i + 1 < numPoints ? i + 1 : 0]));
    }
    return pixelsAround (minX, minY, maxX, maxY, slack);
}

namespace
{
/** polygonReach of four corners (a triangle's first twice over: an edge of no height adds
    nothing), with the same arithmetic, the edges taken four at a time. Empty when a corner is not
    a finite number: the caller then works it out one corner at a time. */
bool fourCornerReach (const juce::Point<float> (&corners)[4], juce::Rectangle<int>& reach) noexcept
{
   #if defined(__SSE2__)
    const __m128 x = _mm_setr_ps (corners[0].x, corners[1].x, corners[2].x, corners[3].x);
    const __m128 y = _mm_setr_ps (corners[0].y, corners[1].y, corners[2].y, corners[3].y);
    if (_mm_movemask_ps (_mm_cmpord_ps (_mm_sub_ps (x, x), _mm_sub_ps (y, y))) != 15)
        return false;

    // Each edge's sideways slack (none for an edge of no height), and the largest.
    const __m128 sign = _mm_set1_ps (-0.0f);
    const __m128 dx = _mm_andnot_ps (sign, _mm_sub_ps (_mm_shuffle_ps (x, x, _MM_SHUFFLE (0, 3, 2, 1)), x));
    const __m128 dy = _mm_andnot_ps (sign, _mm_sub_ps (_mm_shuffle_ps (y, y, _MM_SHUFFLE (0, 3, 2, 1)), y));
    __m128 slack = _mm_min_ps (_mm_mul_ps (_mm_div_ps (dx, dy), _mm_set1_ps (2.0f / 256.0f)), _mm_set1_ps (1.0e6f));
    slack = _mm_and_ps (slack, _mm_cmpgt_ps (dy, _mm_setzero_ps()));
    slack = _mm_max_ps (slack, _mm_shuffle_ps (slack, slack, _MM_SHUFFLE (2, 3, 0, 1)));
    slack = _mm_max_ps (slack, _mm_shuffle_ps (slack, slack, _MM_SHUFFLE (1, 0, 3, 2)));

    // The box, as (left, top, -right, -bottom) before rounding outwards: the least of each
    // corner's (x, y, -x, -y), the slack taken off across.
    __m128 c0 = x, c1 = y, c2 = _mm_xor_ps (x, sign), c3 = _mm_xor_ps (y, sign);
    _MM_TRANSPOSE4_PS (c0, c1, c2, c3);
    __m128 box = _mm_min_ps (_mm_min_ps (c0, c1), _mm_min_ps (c2, c3));
    box = _mm_sub_ps (box, _mm_and_ps (slack, _mm_castsi128_ps (_mm_setr_epi32 (-1, 0, -1, 0))));
    box = _mm_min_ps (_mm_max_ps (box, _mm_set1_ps (-1.0e9f)), _mm_set1_ps (1.0e9f));
    __m128i whole = _mm_cvttps_epi32 (box);
    whole = _mm_add_epi32 (whole, _mm_castps_si128 (_mm_cmpgt_ps (_mm_cvtepi32_ps (whole), box))); // down to the floor
    alignas (16) int edges[4];
    _mm_store_si128 ((__m128i*) edges, whole);
    reach = juce::Rectangle<int>::leftTopRightBottom (edges[0] - 1, edges[1] - 1, 1 - edges[2], 1 - edges[3]);
    return true;
   #else
    juce::ignoreUnused (corners, reach);
    return false;
   #endif
}
} // namespace

juce::Rectangle<int> PathFiller::triangleReach (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c,
                                                juce::Point<int> offset) noexcept
{
    juce::Point<float> corners[4] = { a, b, c, a };
    toImageAt (offset, corners, 4);
    juce::Rectangle<int> reach;
    return fourCornerReach (corners, reach) ? reach : polygonReach (corners, 3);
}

juce::Rectangle<int> PathFiller::lineReach (juce::Line<float> line, float thickness, juce::Point<int> offset) noexcept
{
    juce::Point<float> corners[4];
    lineCornersAt (line, thickness, offset, corners, false);
    juce::Rectangle<int> reach;
    return fourCornerReach (corners, reach) ? reach : polygonReach (corners, 4);
}

bool PathFiller::isCoveredFrontToBack (juce::Rectangle<int> area) const noexcept
{
    if (underOpen.empty())
        return false;
    area = area.getIntersection (limit);
    if (area.isEmpty())
        return true;
    const int first = area.getX() - limit.getX(), last = area.getRight() - 1 - limit.getX();
    const int top = area.getY() - limit.getY(), bottom = area.getBottom() - limit.getY();
    const BitSpan blocks (first >> kBlockShift, last >> kBlockShift);
    const auto* blockRow = underOpenBlocks.data() + (size_t) (top >> kBlockShift) * (size_t) underBlockWordsPerRow;
    const auto* endBlockRow = underOpenBlocks.data() + (size_t) (((bottom - 1) >> kBlockShift) + 1) * (size_t) underBlockWordsPerRow;
    bool anyOpenBlock = false;
    for (; blockRow != endBlockRow && ! anyOpenBlock; blockRow += underBlockWordsPerRow)
        anyOpenBlock = blocks.anyIn (blockRow);
    if (! anyOpenBlock)
        return true;

    // Pixel by pixel, then.
    const BitSpan columns (first, last);
    const auto* row = underOpenPixels.data() + (size_t) top * (size_t) underWordsPerRow;
    for (int y = top; y < bottom; ++y, row += underWordsPerRow)
        if (columns.anyIn (row))
            return false;
    return true;
}

void PathFiller::drawLineFrontToBack (juce::Line<float> line, float thickness, juce::Colour colour,
                                     juce::Rectangle<int> knownOpenReach)
{
    juce::Point<float> corners[4];
    lineCorners (line, thickness, corners, false);
    fillPolygonFrontToBack (corners, 4, colour.getPixelARGB(), knownOpenReach);
}

void PathFiller::fillTriangleFrontToBack (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, juce::Colour colour,
                                         juce::Rectangle<int> knownOpenReach)
{
    juce::Point<float> corners[3] = { a, b, c };
    toImage (corners, 3);
    fillPolygonFrontToBack (corners, 3, colour.getPixelARGB(), knownOpenReach);
}

void PathFiller::fillPolygonFrontToBack (const juce::Point<float>* points, int numPoints, juce::PixelARGB colour,
                                        juce::Rectangle<int> knownOpenReach)
{
    if (pixels == nullptr || limit.isEmpty() || numPoints < 2 || underBlocks.empty())
        return;

    // Nothing to do when every pixel the shape may reach is covered up (or it is not a number).
    // The reach is the same box whoever works it out; the caller's is checked against this
    // filler's limit already.
    juce::Rectangle<int> reach;
    if (knownOpenReach.isEmpty())
    {
        reach = polygonReach (points, numPoints).getIntersection (limit);
        if (reach.isEmpty() || isCoveredFrontToBack (reach))
            return;
    }
    else
    {
        reach = knownOpenReach.getIntersection (limit);
        if (reach.isEmpty())
            return;
    }
    const int left = reach.getX(), right = reach.getRight(), top = reach.getY(), bottom = reach.getBottom();

    // Only the rows of blocks where the shape reaches a block still showing through are
    // rasterised (covered pixels would take nothing from it); none at all, often. Each edge is
    // taken top down, with its slope and the edge table's sideways slack worked out once.
    struct EdgeSpan { float top, bottom, x, otherX, slope, slack; bool flat; };
    EdgeSpan spans[8];
    int numSpans = 0;
    for (int i = 0; i < numPoints && numSpans < 8; ++i)
    {
        auto p = points[i], q = points[i + 1 < numPoints ? i + 1 : 0];
        if (p.y > q.y)
            std::swap (p, q);
        auto& e = spans[numSpans++];
        e.top = p.y;
        e.bottom = q.y;
        e.x = p.x;
        e.otherX = q.x;
        e.flat = ! (q.y - p.y > 0.0f);
        e.slope = e.flat ? 0.0f : (q.x - p.x) / (q.y - p.y);
        e.slack = e.flat ? 0.0f : slackForSlope (e.slope); // sidewaysSlack (p, q), without dividing again
    }
    const int blockRow0 = (top - limit.getY()) >> kBlockShift, blockRow1 = (bottom - 1 - limit.getY()) >> kBlockShift;
    const int numBlockRows = blockRow1 - blockRow0 + 1;
    if ((int) openBlockRows.size() < numBlockRows)
        openBlockRows.resize ((size_t) numBlockRows);
    int firstOpen = numBlockRows, lastOpen = -1;
    for (int r = 0; r < numBlockRows; ++r)
    {
        // The shape's reach across this row of blocks (and the 1/256 of a row either side that
        // the edge table's rounding of the corners may move an edge by).
        const float bandTop = (float) (limit.getY() + ((blockRow0 + r) << kBlockShift)) - 1.0f / 256.0f;
        const float bandBottom = bandTop + (float) kBlockSize + 2.0f / 256.0f;
        float reachLeft = std::numeric_limits<float>::max(), reachRight = std::numeric_limits<float>::lowest();
        for (int i = 0; i < numSpans; ++i)
        {
            const auto& e = spans[i];
            if (e.bottom < bandTop || e.top > bandBottom)
                continue;
            if (e.flat)
            {
                reachLeft = juce::jmin (reachLeft, e.x, e.otherX);
                reachRight = juce::jmax (reachRight, e.x, e.otherX);
                continue;
            }
            const float xa = e.x + (juce::jmax (e.top, bandTop) - e.top) * e.slope;
            const float xb = e.x + (juce::jmin (e.bottom, bandBottom) - e.top) * e.slope;
            reachLeft = juce::jmin (reachLeft, juce::jmin (xa, xb) - e.slack);
            reachRight = juce::jmax (reachRight, juce::jmax (xa, xb) + e.slack);
        }
        bool open = false;
        if (reachLeft <= reachRight)
        {
            const int bx0 = (juce::jlimit (left, right - 1, (int) std::floor (reachLeft) - 1) - limit.getX()) >> kBlockShift;
            const int bx1 = (juce::jlimit (left, right - 1, (int) std::ceil (reachRight) + 1) - limit.getX()) >> kBlockShift;
            open = anyBitSet (&underOpenBlocks[(size_t) (blockRow0 + r) * (size_t) underBlockWordsPerRow], bx0, bx1);
        }
        openBlockRows[(size_t) r] = open ? 1 : 0;
        if (open)
        {
            firstOpen = juce::jmin (firstOpen, r);
            lastOpen = r;
        }
    }
    if (lastOpen < 0)
        return;
    auto unpremultiplied = colour;
    unpremultiplied.unpremultiply();
    const auto opaqueColour = unpremultiplied.getNativeARGB();
    UnderFiller filler { colour, limit, underBlocks.data(), underOpen.data(), underTouched.data(), underTouchedList.data(),
                         &underNumTouched, underBlocksAcross, openBlockRows.data(), blockRow0,
                         { (float) (opaqueColour & 0xff), (float) ((opaqueColour >> 8) & 0xff), (float) ((opaqueColour >> 16) & 0xff) },
                         underOpenPixels.data(), underWordsPerRow, pixels, lineStride,
                         underOpenBlocks.data(), underBlockWordsPerRow };
    walkPolygon (points, numPoints, filler, limit.getY() + ((blockRow0 + firstOpen) << kBlockShift),
                 limit.getY() + ((blockRow0 + lastOpen + 1) << kBlockShift));
}

} // namespace gwk::softpixels

// SPDX-License-Identifier: GPL-3.0-or-later
// A mesh's primitives drawn straight into the image: the clip's rows are cut into bins, each bin
// lists (in drawing order) the primitives that reach its rows, and each bin is filled on its own
// over its rows only, on the row threads. A dense model is drawn front to back instead.
#include "visual/Mesh3DRenderer.h"

#include "visual/SoftwarePixels.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace gwk
{
namespace
{
/** A mesh is dense, and is drawn front to back (setDenseModelApproximation), from this many faces
    and lines on, when they have fewer than kDensePixelsPerPrimitive pixels of the box around them
    (within the clip) each. */
constexpr size_t kDensePrimitiveCount = 20000;
constexpr double kDensePixelsPerPrimitive = 4.0;

/** Drawn front to back, how many of a bin's entries ahead each primitive is fetched. */
constexpr size_t kPrefetchDistance = 8;

/** The primitives are measured and listed in chunks of this many, on the row threads. */
constexpr size_t kPrimitiveChunk = 16384;
} // namespace

void Mesh3DRenderer::drawPrimitivesInBins (const softpixels::PathFiller& filler) const
{
    // The same pixels, blended in the same order, as one pass over everything. The bins share out
    // the rows by the work in them (the primitives crossing each row), so a model in the middle of
    // the frame keeps every thread busy; four bins per thread keep a primitive from being set up
    // again in many bins.
    const auto rows = filler.getClipRows();
    if (rows.isEmpty())
        return;
    const int numRows = rows.getLength();
    const int numBins = juce::jlimit (1, juce::jmin (softpixels::getMaxRowBands(), 4 * softpixels::getNumRowThreads()), numRows / 8);
    const size_t numChunks = (primitiveScratch.size() + kPrimitiveChunk - 1) / kPrimitiveChunk;

    const auto whole = measurePrimitiveRows (rows, (float) filler.getOffset().y, numChunks);
    const bool dense = isDenseModel (whole, filler);
    lastMeshApproximated = dense;

    splitRowsIntoBins (numRows, numBins);
    listPrimitivesOfEachBin (numChunks, numBins, dense, filler.getOffset());
    orderBinsByLastFrame (rows, numBins, dense);

    if (bandFillers.size() < (size_t) numBins)
        bandFillers.resize ((size_t) numBins);
    softpixels::forEachRowBand (numBins, 1, [&] (int beginBin, int endBin)
    {
        for (int turn = beginBin; turn < endBin; ++turn)
        {
            const int b = binOrderScratch[(size_t) turn];
            auto& band = bandFillers[(size_t) b];
            band.bindLike (filler);
            band.limitRows (rows.getStart() + binStartScratch[(size_t) b], rows.getStart() + binStartScratch[(size_t) b + 1]);
            if (dense)
                fillBinFrontToBack (band, b, numChunks, numBins);
            else
                fillBinInOrder (band, b, numChunks, numBins);
        }
    });
}

Mesh3DRenderer::PrimitiveBox Mesh3DRenderer::measurePrimitiveRows (juce::Range<int> rows, float offsetY, size_t numChunks) const
{
    // Each primitive's rows, generously rounded: the fill itself decides which it touches.
    const auto& primitives = primitiveScratch;
    const int numRows = rows.getLength();
    auto& spans = spanScratch;
    spans.resize (primitives.size());
    const float lowest = (float) rows.getStart() - 1.0f, highest = (float) rows.getEnd() + 1.0f;
    // In chunks on the row threads; each chunk also measures the box around its primitives.
    using Box = PrimitiveBox;
    auto& boxes = boxScratch;
    boxes.assign (numChunks, {});
    // Each chunk also counts its primitives starting minus ending in each row; the
    // counts are added up after.
    const size_t workStride = (size_t) numRows + 1;
    auto& chunkWork = rowWorkScratch;
    chunkWork.assign (numChunks * workStride, 0);
    softpixels::forEachRowBand ((int) numChunks, 1, [&] (int firstChunk, int endChunk)
    {
        for (int chunk = firstChunk; chunk < endChunk; ++chunk)
        {
            Box box; // measured here and stored once: the chunks' boxes share cache lines
            auto* work = &chunkWork[(size_t) chunk * workStride];
            const size_t end = std::min (primitives.size(), (size_t) (chunk + 1) * kPrimitiveChunk);
            for (size_t i = (size_t) chunk * kPrimitiveChunk; i < end; ++i)
            {
                const auto& p = primitives[i];
                // The corners' least and greatest, pairwise (the same values as jmin and jmax
                // of three, without branches); a line's second end stands in for a third corner.
                const auto third = p.line ? p.b : p.c;
                float top = juce::jmin (juce::jmin (p.a.y, p.b.y), third.y);
                float bottom = juce::jmax (juce::jmax (p.a.y, p.b.y), third.y);
                const float reach = p.line ? std::abs (p.thickness) * 0.5f + 2.0f : 2.0f;
                top += offsetY - reach;
                bottom += offsetY + reach;
                if (! (p.drawn && bottom >= lowest && top <= highest))
                {
                    spans[i] = { 1, 0 }; // not drawn, wholly above or below the clip (or not a number)
                    continue;
                }
                const int first = juce::jlimit (0, numRows - 1, (int) std::floor (juce::jmax (top, lowest)) - rows.getStart());
                const int last = juce::jlimit (0, numRows - 1, (int) std::ceil (juce::jmin (bottom, highest)) - rows.getStart());
                spans[i] = { first, last };
                work[first] += 1;
                work[last + 1] -= 1;
                box.left = juce::jmin (box.left, juce::jmin (juce::jmin (p.a.x, p.b.x), third.x));
                box.right = juce::jmax (box.right, juce::jmax (juce::jmax (p.a.x, p.b.x), third.x));
                box.top = juce::jmin (box.top, top + reach - offsetY);
                box.bottom = juce::jmax (box.bottom, bottom - reach - offsetY);
                ++box.count;
            }
            boxes[(size_t) chunk] = box;
        }
    });
    Box whole;
    for (const auto& box : boxes)
    {
        whole.left = juce::jmin (whole.left, box.left);
        whole.right = juce::jmax (whole.right, box.right);
        whole.top = juce::jmin (whole.top, box.top);
        whole.bottom = juce::jmax (whole.bottom, box.bottom);
        whole.count += box.count;
    }
    auto& work = rowWorkTotals;
    work.assign (workStride, 0);
    for (size_t chunk = 0; chunk < numChunks; ++chunk)
        for (size_t r = 0; r < workStride; ++r)
            work[r] += chunkWork[chunk * workStride + r];
    return whole;
}

bool Mesh3DRenderer::isDenseModel (const PrimitiveBox& whole, const softpixels::PathFiller& filler) const
{
    // Dense: many primitives to each pixel of the box around them (within the clip). Then
    // they are drawn front to back, with pixels covered up by nearer ones left alone.
    if (! denseApproximation || whole.count < kDensePrimitiveCount)
        return false;
    const auto offset = filler.getOffset().toFloat();
    const auto box = juce::Rectangle<float>::leftTopRightBottom (whole.left + offset.x, whole.top + offset.y,
                                                                 whole.right + offset.x, whole.bottom + offset.y);
    const auto inside = box.getIntersection (filler.getClipBounds().toFloat());
    const double area = (double) inside.getWidth() * (double) inside.getHeight();
    return area < kDensePixelsPerPrimitive * (double) whole.count;
}

void Mesh3DRenderer::splitRowsIntoBins (int numRows, int numBins) const
{
    // Bin b starts at the first row where the work done so far reaches b / numBins of it
    // all (a row costs one unit even when empty, so empty frames still split by rows).
    const auto& work = rowWorkTotals;
    auto& binStarts = binStartScratch;
    binStarts.assign ((size_t) numBins + 1, numRows);
    {
        juce::int64 total = 0;
        int crossing = 0;
        for (int r = 0; r < numRows; ++r)
        {
            crossing += work[(size_t) r];
            total += crossing + 1;
        }
        juce::int64 done = 0;
        crossing = 0;
        int bin = 0;
        binStarts[0] = 0;
        for (int r = 0; r < numRows && bin + 1 < numBins; ++r)
        {
            while (bin + 1 < numBins && done * numBins >= total * (bin + 1))
                binStarts[(size_t) ++bin] = r;
            crossing += work[(size_t) r];
            done += crossing + 1;
        }
        while (bin + 1 < numBins)
            binStarts[(size_t) ++bin] = numRows;
    }

    // The bin of every row (rows relative to the clip's top).
    auto& binOfRow = binOfRowScratch;
    binOfRow.resize ((size_t) numRows);
    for (int b = 0; b < numBins; ++b)
        for (int r = binStarts[(size_t) b]; r < binStarts[(size_t) b + 1]; ++r)
            binOfRow[(size_t) r] = b;
}

void Mesh3DRenderer::listPrimitivesOfEachBin (size_t numChunks, int numBins, bool dense, juce::Point<int> offset) const
{
    // Each chunk of primitives lists, for each bin, its primitives reaching the bin's rows
    // (in drawing order): bin b's primitives are chunk 0's list for b, then chunk 1's...
    // Drawn front to back, each primitive is listed with the pixels it may touch, so those
    // already covered up are passed over without working out the shape, reading nothing
    // but the bin's own list.
    const auto& primitives = primitiveScratch;
    const auto& spans = spanScratch;
    const auto& binOfRow = binOfRowScratch;
    auto& bins = binScratch;
    auto& binReaches = binReachScratch;
    if (! dense && bins.size() < numChunks * (size_t) numBins)
        bins.resize (numChunks * (size_t) numBins);
    if (dense && binReaches.size() < numChunks * (size_t) numBins)
        binReaches.resize (numChunks * (size_t) numBins);
    softpixels::forEachRowBand ((int) numChunks, 1, [&] (int firstChunk, int endChunk)
    {
        for (int chunk = firstChunk; chunk < endChunk; ++chunk)
        {
            auto* lists = dense ? nullptr : &bins[(size_t) chunk * (size_t) numBins];
            auto* reachLists = dense ? &binReaches[(size_t) chunk * (size_t) numBins] : nullptr;
            for (int b = 0; b < numBins; ++b)
            {
                if (dense)
                    reachLists[b].clear();
                else
                    lists[b].clear();
            }
            const size_t end = std::min (primitives.size(), (size_t) (chunk + 1) * kPrimitiveChunk);
            for (size_t i = (size_t) chunk * kPrimitiveChunk; i < end; ++i)
            {
                const auto span = spans[i];
                if (span.first > span.second)
                    continue;
                const int first = binOfRow[(size_t) span.first], last = binOfRow[(size_t) span.second];
                if (dense)
                {
                    const auto& p = primitives[i];
                    const auto reach = p.line ? softpixels::PathFiller::lineReach ({ p.a, p.b }, p.thickness, offset)
                                              : softpixels::PathFiller::triangleReach (p.a, p.b, p.c, offset);
                    const ReachedPrimitive entry { reach, (int) i };
                    for (int b = first; b <= last; ++b)
                        reachLists[b].push_back (entry);
                }
                else
                {
                    for (int b = first; b <= last; ++b)
                        lists[b].push_back ((int) i);
                }
            }
        }
    });
}

void Mesh3DRenderer::orderBinsByLastFrame (juce::Range<int> rows, int numBins, bool dense) const
{
    // The threads take the bins in turn. Drawn front to back, the bins' times differ a lot
    // (where a model is covered up, little is drawn; where it stands out against the
    // background, every line is), so the bins whose rows took longest in the last frame go
    // first and the quick ones fill in after them. The order never changes the picture:
    // each bin draws its own rows only.
    const int numRows = rows.getLength();
    const auto& binStarts = binStartScratch;
    auto& binOrder = binOrderScratch;
    binOrder.resize ((size_t) numBins);
    for (int b = 0; b < numBins; ++b)
        binOrder[(size_t) b] = b;
    if (! dense)
        return;
    auto& rowSeconds = rowSecondsHistory;
    if (rowSecondsRows == rows && rowSeconds.size() == (size_t) numRows)
    {
        auto& cost = binCostScratch;
        cost.assign ((size_t) numBins, 0.0f);
        for (int b = 0; b < numBins; ++b)
            for (int r = binStarts[(size_t) b]; r < binStarts[(size_t) b + 1]; ++r)
                cost[(size_t) b] += rowSeconds[(size_t) r];
        std::stable_sort (binOrder.begin(), binOrder.end(),
                          [&cost] (int x, int y) { return cost[(size_t) x] > cost[(size_t) y]; });
    }
    else
    {
        rowSeconds.assign ((size_t) numRows, 0.0f);
        rowSecondsRows = rows;
    }
}

void Mesh3DRenderer::fillBinFrontToBack (softpixels::PathFiller& band, int b, size_t numChunks, int numBins) const
{
    const auto& primitives = primitiveScratch;
    const auto started = juce::Time::getHighResolutionTicks();
    // Nearest first: pixels covered up by the nearer shapes are left alone.
    band.beginFrontToBack();
    for (size_t chunk = numChunks; chunk-- > 0;)
    {
        const auto& list = binReachScratch[chunk * (size_t) numBins + (size_t) b];
        for (size_t k = list.size(); k-- > 0;)
        {
           #if defined(__SSE2__)
            // A bin's primitives lie all over the model's: the one a few
            // entries on is fetched while this one is drawn.
            if (k >= kPrefetchDistance)
            {
                const auto* ahead = reinterpret_cast<const char*> (&primitives[(size_t) list[k - kPrefetchDistance].index]);
                _mm_prefetch (ahead, _MM_HINT_T0);
                _mm_prefetch (ahead + sizeof (MeshPrimitive) - 1, _MM_HINT_T0);
            }
           #endif
            const auto reach = list[k].reach;
            if (band.isCoveredFrontToBack (reach))
                continue;
            const auto& p = primitives[(size_t) list[k].index];
            if (p.line)
                band.drawLineFrontToBack ({ p.a, p.b }, p.thickness, p.colour, reach);
            else
                band.fillTriangleFrontToBack (p.a, p.b, p.c, p.colour, reach);
        }
    }
    band.endFrontToBack();

    // The bin's time, shared evenly over its rows (each bin writes its own rows only).
    const int firstRow = binStartScratch[(size_t) b], endRow = binStartScratch[(size_t) b + 1];
    if (endRow > firstRow)
    {
        const auto seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - started);
        std::fill (rowSecondsHistory.begin() + firstRow, rowSecondsHistory.begin() + endRow,
                   (float) (seconds / (double) (endRow - firstRow)));
    }
}

void Mesh3DRenderer::fillBinInOrder (softpixels::PathFiller& band, int b, size_t numChunks, int numBins) const
{
    const auto& primitives = primitiveScratch;
    for (size_t chunk = 0; chunk < numChunks; ++chunk)
    {
        for (const int index : binScratch[chunk * (size_t) numBins + (size_t) b])
        {
            const auto& p = primitives[(size_t) index];
            if (p.line)
                band.drawLine ({ p.a, p.b }, p.thickness, p.colour);
            else
                band.fillTriangle (p.a, p.b, p.c, p.colour);
        }
    }
}

void Mesh3DRenderer::drawPrimitivesWithGraphics (juce::Graphics& g) const
{
    juce::Path triangle;
    for (const auto& p : primitiveScratch)
    {
        if (! p.drawn)
            continue;
        g.setColour (p.colour);
        if (p.line)
        {
            g.drawLine ({ p.a, p.b }, p.thickness);
        }
        else
        {
            triangle.clear();
            triangle.addTriangle (p.a, p.b, p.c);
            g.fillPath (triangle);
        }
    }
}
} // namespace gwk

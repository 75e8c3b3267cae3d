// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The walk of a polygon's edge table over its rows, shared by the back-to-front and the
// front-to-back fillers of PathFiller.

#include "visual/SoftwarePixelsDetail.h"

#include <array>
#include <cstdint>

namespace gwk::softpixels
{
namespace detail
{
/** The edge table's step down an edge of this slope (dx / dy): 256 / (1 + the slope's whole
    part), at least 1 sub-row; from a table rather than a division per edge. */
inline int stepSizeForSlope (double slope) noexcept
{
    static const auto steps = []
    {
        std::array<juce::uint16, 255> table {};
        for (int whole = 0; whole < 255; ++whole)
            table[(size_t) whole] = (juce::uint16) (256 / (1 + whole));
        return table;
    }();
    const double size = std::abs (slope);
    return size < 255.0 ? (int) steps[(size_t) (int) size] : 1; // flatter (or not a number): 1
}

/** Edges flatter than this cross a row in several steps. */
constexpr int kFewStepsInRow = 64;
} // namespace detail

inline int PathFiller::crossingX (const PolygonEdge& e, int from, int step, int leftLimit, int rightLimit) noexcept
{
    const auto x = juce::roundToInt (e.startX + e.multiplier * ((from + (step >> 1)) - e.startY));
    return x < leftLimit ? leftLimit : (x >= rightLimit ? rightLimit - 1 : x);
}

template <typename Filler>
void PathFiller::walkPolygon (const juce::Point<float>* points, int numPoints, Filler& filler, int rowTop, int rowBottom)
{
    // JUCE's EdgeTable for a closed polygon of straight lines (non-zero winding) and its iteration
    // into the solid-colour filler, step for step, without the table's allocation: the points
    // are in image coordinates already. Only rows [rowTop, rowBottom) are walked; each row comes
    // out the same whichever rows are walked.
    if (pixels == nullptr || limit.isEmpty() || numPoints < 2)
        return;

    float minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
    for (int i = 1; i < numPoints; ++i)
    {
        minX = juce::jmin (minX, points[i].x);
        maxX = juce::jmax (maxX, points[i].x);
        minY = juce::jmin (minY, points[i].y);
        maxY = juce::jmax (maxY, points[i].y);
    }
    const auto container = juce::Rectangle<float>::leftTopRightBottom (minX, minY, maxX, maxY).getSmallestIntegerContainer();
    if (! container.intersects (surface.clip))
        return; // the renderer skips these outright

    const auto area = juce::Rectangle<int> (limit.getX(), container.getY() - 1, limit.getWidth(), container.getHeight() + 2)
                          .getIntersection (limit)
                          .getIntersection ({ limit.getX(), rowTop, limit.getWidth(), juce::jmax (0, rowBottom - rowTop) });
    if (area.isEmpty())
        return;

    constexpr int scale = 256;
    const int leftLimit = scale * area.getX(), rightLimit = scale * area.getRight();
    const int topLimit = scale * area.getY(), heightLimit = scale * area.getHeight();

    // Every edge's crossings, row by row, as the table records them: a sub-row step of the edge
    // adds direction * step to the winding from its x on. The rows are taken one at a time, each
    // with every edge's crossings in it: every row after an edge's first starts at a row boundary,
    // so an edge's steps in a row do not depend on which rows before it were worked out. Each
    // crossing is packed into one key (x, then the level), so sorting a row's keys puts its
    // crossings in order; crossings at the same x are summed, so their order is moot.
    constexpr int levelBits = 10;
    PolygonEdge edges[8];
    int numEdges = 0;
    int firstRow = std::numeric_limits<int>::max(), endRow = 0;
    for (int i = 0; i < numPoints && numEdges < 8; ++i)
    {
        const auto& from = points[i];
        const auto& to = points[i + 1 < numPoints ? i + 1 : 0];
        auto y1 = juce::roundToInt (from.y * 256.0f);
        auto y2 = juce::roundToInt (to.y * 256.0f);
        if (y1 == y2)
            continue;

        y1 -= topLimit;
        y2 -= topLimit;
        const auto startY = y1;
        int direction = -1;
        if (y1 > y2)
        {
            std::swap (y1, y2);
            direction = 1;
        }
        if (y1 < 0)
            y1 = 0;
        if (y2 > heightLimit)
            y2 = heightLimit;
        if (y1 >= y2)
            continue;

        const double multiplier = (to.x - from.x) / (to.y - from.y);
        edges[numEdges++] = { y1, y2, startY, detail::stepSizeForSlope (multiplier), direction,
                              256.0f * from.x, multiplier };
        firstRow = juce::jmin (firstRow, y1 >> 8);
        endRow = juce::jmax (endRow, ((y2 - 1) >> 8) + 1);
    }
    if (numEdges == 0)
        return;

    // A row has at most one crossing per step of each edge (256 / stepSize, rounded up).
    constexpr size_t mostKeysInRow = 8 * 256;
    if (edgeKeys.size() < mostKeysInRow)
    {
        edgeKeys.resize (mostKeysInRow);
        mergedKeys.resize (mostKeysInRow);
    }

    for (int row = firstRow; row < endRow; ++row)
    {
        const int rowEnd = (row + 1) * scale;
        const int y = area.getY() + row;
        const auto crossesRow = [rowEnd] (const PolygonEdge& e) { return e.y1 < rowEnd && e.y1 < e.y2; };

        if constexpr (Filler::passesOverRows)
        {
            // A row crossed by a flat edge has many crossings: its first and last are worked out
            // first (each edge's first and last step), and a row the filler would pass over is
            // passed over before the rest.
            bool flat = false;
            for (int i = 0; i < numEdges; ++i)
                flat = flat || (edges[i].stepSize < detail::kFewStepsInRow && crossesRow (edges[i]));
            if (flat)
            {
                int lowX = std::numeric_limits<int>::max(), highX = std::numeric_limits<int>::min(), active = 0;
                for (int i = 0; i < numEdges; ++i)
                {
                    const auto& e = edges[i];
                    if (! crossesRow (e))
                        continue;
                    const int stop = juce::jmin (e.y2, rowEnd);
                    const int lastStart = e.y1 + ((stop - e.y1 - 1) / e.stepSize) * e.stepSize;
                    const int a = crossingX (e, e.y1, juce::jmin (e.stepSize, stop - e.y1), leftLimit, rightLimit);
                    const int b = crossingX (e, lastStart, stop - lastStart, leftLimit, rightLimit);
                    lowX = juce::jmin (lowX, a, b);
                    highX = juce::jmax (highX, a, b);
                    ++active;
                }
                if (active > 1 && ! filler.wantsRow (y, lowX / scale, highX / scale))
                {
                    for (int i = 0; i < numEdges; ++i)
                        if (crossesRow (edges[i]))
                            edges[i].y1 = juce::jmin (edges[i].y2, rowEnd);
                    continue;
                }
            }
        }

        // Each edge's crossings in the row (ascending: an edge whose x falls as y rises has its
        // row's crossings turned round), one run per edge; and the row's first and last x.
        auto* keys = edgeKeys.data();
        size_t runEnds[8];
        int numRuns = 0;
        size_t numKeys = 0;
        int firstX = std::numeric_limits<int>::max(), lastX = std::numeric_limits<int>::min();
        for (int i = 0; i < numEdges; ++i)
        {
            auto& e = edges[i];
            if (! crossesRow (e))
                continue;
            const int stop = juce::jmin (e.y2, rowEnd);
            const size_t begin = numKeys;
            if (e.stepSize == scale)
            {
                // A steep edge crosses a row in one step.
                const auto step = stop - e.y1;
                const auto x = crossingX (e, e.y1, step, leftLimit, rightLimit);
                keys[numKeys++] = ((juce::uint64) x << levelBits) | (juce::uint64) (e.direction * step + scale);
                e.y1 = stop;
                firstX = juce::jmin (firstX, x);
                lastX = juce::jmax (lastX, x);
                runEnds[numRuns++] = numKeys;
                continue;
            }
            do
            {
                const auto step = juce::jmin (e.stepSize, stop - e.y1);
                const auto x = crossingX (e, e.y1, step, leftLimit, rightLimit);
                keys[numKeys++] = ((juce::uint64) x << levelBits) | (juce::uint64) (e.direction * step + scale);
                e.y1 += step;
            }
            while (e.y1 < stop);

            if (e.multiplier < 0.0)
                std::reverse (keys + begin, keys + numKeys);
            firstX = juce::jmin (firstX, (int) (keys[begin] >> levelBits));
            lastX = juce::jmax (lastX, (int) (keys[numKeys - 1] >> levelBits));
            runEnds[numRuns++] = numKeys;
        }

        if (numKeys < 2)
            continue; // a lone crossing draws nothing

        if constexpr (Filler::passesOverRows)
        {
            // The row's pixels lie between its first and last crossing: a filler may pass it over.
            if (! filler.wantsRow (y, firstX / scale, lastX / scale))
                continue;
        }

        // Into one ascending run: a few keys are sorted in place, longer rows merged run by run.
        if (numKeys <= 16)
        {
            for (size_t i = 1; i < numKeys; ++i)
            {
                const auto key = keys[i];
                size_t j = i;
                for (; j > 0 && keys[j - 1] > key; --j)
                    keys[j] = keys[j - 1];
                keys[j] = key;
            }
        }
        else
        {
            auto* from = keys;
            auto* into = mergedKeys.data();
            while (numRuns > 1)
            {
                int merged = 0;
                size_t begin = 0;
                for (int r = 0; r < numRuns; r += 2)
                {
                    const size_t mid = runEnds[r], end = r + 1 < numRuns ? runEnds[r + 1] : mid;
                    std::merge (from + begin, from + mid, from + mid, from + end, into + begin);
                    runEnds[merged++] = end;
                    begin = end;
                }
                numRuns = merged;
                std::swap (from, into);
            }
            keys = from;
        }

        constexpr juce::uint64 levelMask = (1u << levelBits) - 1;
        if (numKeys == 2)
        {
            // Most rows of a thin shape: one run between two crossings, walked as below.
            const int xA = (int) (keys[0] >> levelBits), xB = (int) (keys[1] >> levelBits);
            if (xA == xB)
                continue; // the crossings cancel out
            int runLevel = std::abs ((int) (keys[0] & levelMask) - scale);
            if (runLevel / scale)
                runLevel = 255;
            filler.setEdgeTableYPos (y);
            int levelAccumulator;
            const int endOfRun = xB / scale;
            if (endOfRun == xA / scale)
            {
                levelAccumulator = (xB - xA) * runLevel;
            }
            else
            {
                const int px = xA / scale;
                const int first = ((0x100 - (xA & 0xff)) * runLevel) / scale;
                if (first > 0)
                {
                    if (first >= 255)
                        filler.handleEdgeTablePixelFull (px);
                    else
                        filler.handleEdgeTablePixel (px, first);
                }
                if (runLevel > 0 && endOfRun - (px + 1) > 0)
                    filler.handleEdgeTableLine (px + 1, endOfRun - (px + 1), runLevel);
                levelAccumulator = (xB & 0xff) * runLevel;
            }
            levelAccumulator /= scale;
            if (levelAccumulator > 0)
            {
                if (levelAccumulator >= 255)
                    filler.handleEdgeTablePixelFull (endOfRun);
                else
                    filler.handleEdgeTablePixel (endOfRun, levelAccumulator);
            }
            continue;
        }

        // The table's levels (windings summed from the left, any non-zero winding fully inside)
        // fed straight into EdgeTable::iterate's walk: each run is drawn once the next run's x is
        // known, and the last run of a row only ends the one before it.
        int level = 0, runX = 0, runLevel = 0, levelAccumulator = 0;
        bool started = false, drawnAny = false;
        size_t k = 0;
        while (k < numKeys)
        {
            const int x = (int) (keys[k] >> levelBits);
            do
                level += (int) (keys[k++] & levelMask) - scale;
            while (k < numKeys && (keys[k] >> levelBits) == (keys[k - 1] >> levelBits));

            auto corrected = std::abs (level);
            if (corrected / scale)
                corrected = 255;

            if (! started)
            {
                started = true;
                runX = x;
                runLevel = corrected;
                continue;
            }

            if (! drawnAny)
            {
                drawnAny = true;
                filler.setEdgeTableYPos (y);
            }

            const int endX = x;
            const int endOfRun = endX / scale;
            if (endOfRun == runX / scale)
            {
                levelAccumulator += (endX - runX) * runLevel;
            }
            else
            {
                levelAccumulator += (0x100 - (runX & 0xff)) * runLevel;
                levelAccumulator /= scale;
                int px = runX / scale;
                if (levelAccumulator > 0)
                {
                    if (levelAccumulator >= 255)
                        filler.handleEdgeTablePixelFull (px);
                    else
                        filler.handleEdgeTablePixel (px, levelAccumulator);
                }
                if (runLevel > 0)
                {
                    const int numPix = endOfRun - ++px;
                    if (numPix > 0)
                        filler.handleEdgeTableLine (px, numPix, runLevel);
                }
                levelAccumulator = (endX & 0xff) * runLevel;
            }
            runX = endX;
            runLevel = corrected;
        }

        if (! drawnAny)
            continue;
        levelAccumulator /= scale;
        if (levelAccumulator > 0)
        {
            const int px = runX / scale;
            if (levelAccumulator >= 255)
                filler.handleEdgeTablePixelFull (px);
            else
                filler.handleEdgeTablePixel (px, levelAccumulator);
        }
    }
}
} // namespace gwk::softpixels

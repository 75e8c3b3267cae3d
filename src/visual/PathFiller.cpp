// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/PathFillerWalk.h"

namespace gwk::softpixels
{
using namespace detail;

//==============================================================================
bool PathFiller::bind (juce::Graphics& g)
{
    // Unbound until findSurface succeeds: after a failure pixels is null, which is what makes
    // walkPolygon return before it touches memory.
    bound = false;
    pixels = nullptr;
    if (! findSurface (g, surface))
        return false;
    limit = surface.clipEmpty ? juce::Rectangle<int>() : surface.clip;
    // With an empty clip pixels stays null, yet the filler counts as bound: the surface was
    // recognised and there is simply nothing to fill.
    if (! limit.isEmpty())
    {
        // A software image's bitmap data points straight at its pixels and stays valid while the
        // image lives (the surface holds it).
        const juce::Image::BitmapData data (surface.image, juce::Image::BitmapData::readWrite);
        pixels = data.data;
        lineStride = data.lineStride;
    }
    bound = true;
    return true;
}

// Copies the row limit along with the target, so a limitRows on the other filler carries over. The
// surface has to travel with the raw pointer because it keeps the image alive. The walk's scratch
// buffers are not copied; walkPolygon sizes them when it needs them.
void PathFiller::bindLike (const PathFiller& other)
{
    surface = other.surface;
    limit = other.limit;
    pixels = other.pixels;
    lineStride = other.lineStride;
    bound = other.bound;
}

void PathFiller::limitRows (int top, int bottom) noexcept
{
    // Starts from the surface's clip, not from the current limit, so a new call replaces the last
    // one instead of narrowing it: on a clip of rows 0 to 99, (20, 40) and then (40, 60) leaves
    // rows 40 to 59. The bottom row is exclusive, and bottom <= top leaves nothing to fill.
    const auto clip = surface.clipEmpty ? juce::Rectangle<int>() : surface.clip;
    limit = clip.getIntersection ({ clip.getX(), top, clip.getWidth(), juce::jmax (0, bottom - top) });
}

// The points must already be in image coordinates, and the walk holds at most eight edges that are
// not horizontal.
void PathFiller::fillPolygon (const juce::Point<float>* points, int numPoints, juce::PixelARGB colour)
{
    SolidFiller filler { pixels, lineStride, colour };
    walkPolygon (points, numPoints, filler, limit.getY(), limit.getBottom());
}

void PathFiller::lineCorners (juce::Line<float> line, float thickness, juce::Point<float> (&corners)[4],
                              bool exactLength) const noexcept
{
    lineCornersAt (line, thickness, surface.offset, corners, exactLength);
}

void PathFiller::lineCornersAt (juce::Line<float> line, float thickness, juce::Point<int> offset,
                                juce::Point<float> (&corners)[4], bool exactLength) noexcept
{
    // Path::addLineSegment's four corners: Line::getPointAlongLine (0, +-half) from each end, with
    // the line's length worked out once (the reversed line's is the same).
    const float half = thickness * 0.5f;
    // Both branches give the corners in the same order round the outline: (0, 0) to (10, 0) with
    // thickness 2 gives (0, 1), (0, -1), (10, -1), (10, 1).
    const auto start = line.getStart(), end = line.getEnd();
    const auto delta = end - start, back = start - end;
    const double dx = delta.x, dy = delta.y;
    if (! exactLength)
    {
        // The same corners from one step across the line, without the divisions.
        const double length = std::sqrt (dx * dx + dy * dy);
        if (length <= 0)
        {
            // A line without length has no direction to step across, so the corners collapse onto
            // its ends and enclose no area.
            corners[0] = corners[1] = start;
            corners[2] = corners[3] = end;
        }
        else
        {
            const double scale = half / length;
            const auto across = juce::Point<float> ((float) (-dy * scale), (float) (dx * scale));
            corners[0] = start + across;
            corners[1] = start - across;
            corners[2] = end - across;
            corners[3] = end + across;
        }
        toImageAt (offset, corners, 4);
        return;
    }
    const double length = juce::juce_hypot (dx, dy);
    auto corner = [length] (juce::Point<float> from, juce::Point<float> d, float perpendicular)
    {
        if (length <= 0)
            return from;
        return juce::Point<float> { from.x + static_cast<float> ((d.x * 0.0f - d.y * perpendicular) / length),
                                    from.y + static_cast<float> ((d.y * 0.0f + d.x * perpendicular) / length) };
    };
    corners[0] = corner (start, delta, half);
    corners[1] = corner (start, delta, -half);
    corners[2] = corner (end, back, half);
    corners[3] = corner (end, back, -half);
    toImageAt (offset, corners, 4);
}

void PathFiller::toImage (juce::Point<float>* points, int numPoints) const noexcept
{
    toImageAt (surface.offset, points, numPoints);
}

void PathFiller::toImageAt (juce::Point<int> offset, juce::Point<float>* points, int numPoints) noexcept
{
    if (offset.isOrigin())
        return;
    const auto t = juce::AffineTransform::translation (offset);
    for (int i = 0; i < numPoints; ++i)
        t.transformPoint (points[i].x, points[i].y);
}

void PathFiller::drawLine (juce::Line<float> line, float thickness, juce::Colour colour)
{
    juce::Point<float> corners[4];
    lineCorners (line, thickness, corners, true);
    fillPolygon (corners, 4, colour.getPixelARGB());
}

void PathFiller::fillTriangle (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, juce::Colour colour)
{
    // A local copy, since toImage moves the points in place.
    juce::Point<float> corners[3] = { a, b, c };
    toImage (corners, 3);
    fillPolygon (corners, 3, colour.getPixelARGB());
}

} // namespace gwk::softpixels

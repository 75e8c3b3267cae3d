// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/SoftwarePixelsDetail.h"

namespace gwk::softpixels
{
using namespace detail;

SolidPathBatch::SolidPathBatch (juce::Graphics& context) : g (context)
{
    bound = findSurface (g, surface);
}

SolidPathBatch::~SolidPathBatch() { flush(); }

void SolidPathBatch::fillPath (const juce::Path& path, juce::Colour colour)
{
    fillPath (juce::Path (path), colour);
}

void SolidPathBatch::fillPath (juce::Path&& path, juce::Colour colour)
{
    g.setColour (colour); // the context is left as the drawing calls would leave it
    if (! bound)
    {
        g.fillPath (path);
        return;
    }

    // As the software renderer fills a path: an edge table over the clip's bounds, clipped to the
    // clip. A path that misses the clip draws nothing.
    if (surface.clipEmpty || path.isEmpty())
        return;
    const auto reach = path.getBoundsTransformed (juce::AffineTransform::translation (surface.offset))
                           .getSmallestIntegerContainer();
    if (! reach.intersects (surface.clip))
        return;
    const auto rows = juce::Range<int> (reach.getY(), reach.getBottom())
                          .getIntersectionWith ({ surface.clip.getY(), surface.clip.getBottom() });
    shapes.push_back ({ std::move (path), colour.getPixelARGB(), rows });
}

void SolidPathBatch::strokePath (const juce::Path& path, const juce::PathStrokeType& stroke, juce::Colour colour)
{
    if (! bound)
    {
        g.setColour (colour);
        g.strokePath (path, stroke);
        return;
    }

    // As juce::Graphics strokes a path: the stroke's outline at the context's pixel scale (one,
    // for the translated contexts a batch binds to), filled.
    juce::Path outline;
    stroke.createStrokedPath (outline, path, {}, g.getInternalContext().getPhysicalPixelScaleFactor());
    fillPath (std::move (outline), colour);
}

void SolidPathBatch::drawLine (juce::Line<float> line, float thickness, juce::Colour colour)
{
    juce::Path p;
    p.addLineSegment (line, thickness);
    fillPath (std::move (p), colour);
}

void SolidPathBatch::fillEllipse (juce::Rectangle<float> area, juce::Colour colour)
{
    juce::Path p;
    p.addEllipse (area);
    fillPath (std::move (p), colour);
}

void SolidPathBatch::drawEllipse (juce::Rectangle<float> area, float thickness, juce::Colour colour)
{
    if (! bound)
    {
        g.setColour (colour);
        g.drawEllipse (area, thickness);
        return;
    }

    // The shapes juce::Graphics::drawEllipse fills: a ring of two ellipses for a circle, a stroke
    // otherwise.
    juce::Path p;
    if (area.getWidth() == area.getHeight())
    {
        p.addEllipse (area.expanded (thickness * 0.5f));
        p.addEllipse (area.reduced (thickness * 0.5f));
        p.setUsingNonZeroWinding (false);
        fillPath (std::move (p), colour);
    }
    else
    {
        p.addEllipse (area);
        strokePath (p, juce::PathStrokeType (thickness), colour);
    }
}

void SolidPathBatch::fillRoundedRectangle (juce::Rectangle<float> area, float cornerSize, juce::Colour colour)
{
    juce::Path p;
    p.addRoundedRectangle (area, cornerSize);
    fillPath (std::move (p), colour);
}

void SolidPathBatch::drawRoundedRectangle (juce::Rectangle<float> area, float cornerSize, float thickness, juce::Colour colour)
{
    juce::Path p;
    p.addRoundedRectangle (area, cornerSize);
    strokePath (p, juce::PathStrokeType (thickness), colour);
}

void SolidPathBatch::flush()
{
    if (shapes.empty())
        return;

    juce::Range<int> rows = shapes.front().rows;
    for (const auto& shape : shapes)
        rows = rows.getUnionWith (shape.rows);

    // Each band builds every shape's edge table over its own rows only. A row of an edge table
    // depends on nothing but the path's segments that cross it (their steps restart at each row's
    // top), so the band's rows come out as those of the table over the whole clip.
    const auto transform = juce::AffineTransform::translation (surface.offset);
    const juce::Image::BitmapData pixels (surface.image, juce::Image::BitmapData::readWrite);
    const int left = surface.clip.getX(), width = surface.clip.getWidth();
    forEachRowBand (rows.getLength(), 16, [&] (int begin, int end)
    {
        const juce::Range<int> band (rows.getStart() + begin, rows.getStart() + end);
        for (const auto& shape : shapes)
        {
            const auto overlap = band.getIntersectionWith (shape.rows);
            if (overlap.isEmpty())
                continue;
            juce::EdgeTable table ({ left, overlap.getStart(), width, overlap.getLength() }, shape.path, transform);
            if (table.isEmpty())
                continue;
            SolidFiller filler { pixels.data, pixels.lineStride, shape.colour };
            table.iterate (filler);
        }
    });
    shapes.clear();
}
} // namespace gwk::softpixels

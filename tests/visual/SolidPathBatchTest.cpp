// SPDX-License-Identifier: GPL-3.0-or-later
// Solid shapes drawn together in bands of rows must come out byte for byte as the same calls
// through juce::Graphics, one after the other: strokes with joints, rings, ovals, rounded
// rectangles, thick lines, even-odd and curved paths, translucent and opaque, partly or wholly off
// the clip, under an origin and a clip, on one thread, on the row threads and as an export's wide
// passes. And where the batch cannot drive the context, it draws through juce::Graphics at once.
#include "visual/ImageCompareSupport.h"
#include "visual/SoftwarePixels.h"

#include <gtest/gtest.h>
#include <functional>
#include <optional>

namespace
{
using namespace gwk;

enum class Kind { stroke, fillPath, evenOddPath, line, fillEllipse, drawEllipse, fillRounded, drawRounded };

struct Shape
{
    Kind kind;
    juce::Path path;
    juce::Rectangle<float> area;
    juce::Line<float> line;
    float thickness = 1.0f;
    juce::Colour colour;
};

std::vector<Shape> makeShapes (int w, int h, juce::int64 seed)
{
    juce::Random random (seed);
    auto point = [&] { return juce::Point<float> (random.nextFloat() * (w + 80.0f) - 40.0f, random.nextFloat() * (h + 80.0f) - 40.0f); };
    auto colour = [&]
    {
        const auto c = juce::Colour ((juce::uint32) random.nextInt());
        return random.nextInt (5) == 0 ? c.withAlpha ((juce::uint8) 255) : c.withAlpha (0.05f + 0.6f * random.nextFloat());
    };

    std::vector<Shape> shapes;
    for (int i = 0; i < 160; ++i)
    {
        Shape s;
        s.kind = (Kind) random.nextInt (8);
        s.colour = colour();
        s.thickness = random.nextInt (12) == 0 ? 0.3f : 0.6f + 5.0f * random.nextFloat();
        const auto a = point();
        s.area = { a.x, a.y, 2.0f + random.nextFloat() * w * 0.5f, 2.0f + random.nextFloat() * h * 0.5f };
        if (random.nextBool())
            s.area.setHeight (s.area.getWidth()); // a circle takes drawEllipse's ring of two ellipses
        s.line = { a, point() };

        // A polyline with sharp turns (mitre joints), sometimes closed, sometimes with curves.
        s.path.startNewSubPath (a);
        const int points = 2 + random.nextInt (40);
        for (int p = 0; p < points; ++p)
        {
            if (random.nextInt (6) == 0)
                s.path.quadraticTo (point(), point());
            else
                s.path.lineTo (point());
        }
        if (random.nextBool())
            s.path.closeSubPath();
        if (s.kind == Kind::evenOddPath)
            s.path.setUsingNonZeroWinding (false);
        shapes.push_back (std::move (s));
    }
    return shapes;
}

void drawThroughGraphics (juce::Graphics& g, const Shape& s)
{
    g.setColour (s.colour);
    switch (s.kind)
    {
        case Kind::stroke:      g.strokePath (s.path, juce::PathStrokeType (s.thickness)); break;
        case Kind::fillPath:
        case Kind::evenOddPath: g.fillPath (s.path); break;
        case Kind::line:        g.drawLine (s.line, s.thickness); break;
        case Kind::fillEllipse: g.fillEllipse (s.area); break;
        case Kind::drawEllipse: g.drawEllipse (s.area, s.thickness); break;
        case Kind::fillRounded: g.fillRoundedRectangle (s.area, 2.0f * s.thickness); break;
        case Kind::drawRounded: g.drawRoundedRectangle (s.area, 2.0f * s.thickness, s.thickness); break;
    }
}

void drawInBatch (softpixels::SolidPathBatch& batch, const Shape& s)
{
    switch (s.kind)
    {
        case Kind::stroke:      batch.strokePath (s.path, juce::PathStrokeType (s.thickness), s.colour); break;
        case Kind::fillPath:
        case Kind::evenOddPath: batch.fillPath (s.path, s.colour); break;
        case Kind::line:        batch.drawLine (s.line, s.thickness, s.colour); break;
        case Kind::fillEllipse: batch.fillEllipse (s.area, s.colour); break;
        case Kind::drawEllipse: batch.drawEllipse (s.area, s.thickness, s.colour); break;
        case Kind::fillRounded: batch.fillRoundedRectangle (s.area, 2.0f * s.thickness, s.colour); break;
        case Kind::drawRounded: batch.drawRoundedRectangle (s.area, 2.0f * s.thickness, s.thickness, s.colour); break;
    }
}

/** A picture with a backdrop, under an origin and clip when asked, drawn by draw. */
juce::Image picture (int w, int h, bool offsetAndClip, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff101830), 0.0f, 0.0f, juce::Colour (0x80402010), (float) w, (float) h, false));
    g.fillAll();
    if (offsetAndClip)
    {
        g.setOrigin ({ 13, -7 });
        g.reduceClipRegion (9, 21, w - 40, h - 35);
    }
    draw (g);
    return image;
}
} // namespace

TEST (SolidPathBatch, ShapesMatchTheGraphicsCallsOnAnyThreadsUnderAnyOriginAndClip)
{
    for (const bool offsetAndClip : { false, true })
    {
        const int w = 331, h = 223;
        const auto shapes = makeShapes (w, h, offsetAndClip ? 7 : 3);

        // After every tenth shape something is drawn through the context itself: the batch must be
        // flushed first for the order to hold.
        const auto between = [] (juce::Graphics& g, size_t i)
        {
            g.setColour (juce::Colour (0x3020c0f0));
            g.fillRect (juce::Rectangle<float> (3.5f + (float) i, 2.25f, 40.0f, 17.5f));
        };
        const auto expected = picture (w, h, offsetAndClip, [&] (juce::Graphics& g)
        {
            for (size_t i = 0; i < shapes.size(); ++i)
            {
                drawThroughGraphics (g, shapes[i]);
                if (i % 10 == 9)
                    between (g, i);
            }
        });
        const auto inBatches = [&]
        {
            return picture (w, h, offsetAndClip, [&] (juce::Graphics& g)
            {
                softpixels::SolidPathBatch batch (g);
                for (size_t i = 0; i < shapes.size(); ++i)
                {
                    drawInBatch (batch, shapes[i]);
                    if (i % 10 == 9)
                    {
                        batch.flush();
                        between (g, i);
                    }
                }
            });
        };

        softpixels::setRowThreadLimit (1);
        const auto oneThread = inBatches();
        softpixels::setRowThreadLimit (0);
        const testimages::ScopedAtLeastTwoRowThreads severalThreads;
        const auto rowThreads = inBatches();
        const auto widePasses = [&]
        {
            const softpixels::ScopedWideRowPasses wide;
            return inBatches();
        }();

        const juce::String where = offsetAndClip ? "under an origin and clip" : "plain";
        EXPECT_EQ (testimages::describeDifference (expected, oneThread), juce::String()) << where << ", one thread";
        EXPECT_EQ (testimages::describeDifference (expected, rowThreads), juce::String()) << where << ", row threads";
        EXPECT_EQ (testimages::describeDifference (expected, widePasses), juce::String()) << where << ", wide passes";
        testimages::savePng ("solid_path_batch_png", widePasses, offsetAndClip ? "offset_and_clip" : "plain");
    }
}

TEST (SolidPathBatch, DrawsThroughGraphicsAtOnceWhereItCannotDriveTheContext)
{
    // With the direct passes off (as on a context other than JUCE's software renderer) each call
    // draws at once, so what the context draws next lands on top; and the context is left with
    // the last shape's colour either way, as the graphics calls leave it.
    const int w = 120, h = 90;
    const auto shapes = makeShapes (w, h, 11);
    const auto draw = [&] (juce::Graphics& g)
    {
        softpixels::SolidPathBatch batch (g);
        for (const auto& s : shapes)
            drawInBatch (batch, s);
        batch.flush();
        g.fillRect (10, 10, 30, 20); // in whatever colour the context was left with
    };
    const auto expected = picture (w, h, false, [&] (juce::Graphics& g)
    {
        for (const auto& s : shapes)
            drawThroughGraphics (g, s);
        g.fillRect (10, 10, 30, 20);
    });

    softpixels::setDirectPassesEnabled (false);
    const auto throughGraphics = picture (w, h, false, draw);
    softpixels::setDirectPassesEnabled (true);
    const auto direct = picture (w, h, false, draw);

    EXPECT_EQ (testimages::describeDifference (expected, throughGraphics), juce::String());
    EXPECT_EQ (testimages::describeDifference (expected, direct), juce::String());
}

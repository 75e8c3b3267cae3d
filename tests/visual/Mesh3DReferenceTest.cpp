// SPDX-License-Identifier: GPL-3.0-or-later
// The mesh renderer fills its faces and wireframe lines straight into the image, in bands of rows
// on a few threads. Its pictures must not change: each case is drawn twice from the same fixed
// feature frame and time, once with the direct passes switched off (every face and line through
// juce::Graphics, as the renderer always drew them) and once with them on, and compared pixel by
// pixel at the stage size and the export size.
//
// Tolerance: none. The direct fills build the same edge tables as JUCE and blend with its
// arithmetic in the same order, so every byte must match.
//
// Dense models (many faces and lines to each pixel) are the exception: they are drawn front to
// back with area coverage, and compared with the exact drawing within a stated tolerance.
#include "visual/ImageCompareSupport.h"
#include "visual/Mesh3DRenderer.h"
#include "visual/Mesh3DTestSupport.h"
#include "visual/SoftwarePixels.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <iostream>
#include <vector>

namespace
{
using namespace gwk;

struct Size { int w, h; };
constexpr Size kSizes[] = { { 1340, 680 }, { 1920, 1080 } };

/** A finely divided sphere (2 x rings x segments faces) with a few broken faces: one repeated
    corner, one with every corner in one place, so degenerate faces are part of the picture. */
Mesh3D makeDenseSphere (int rings, int segments)
{
    Mesh3D mesh;
    for (int i = 0; i <= rings; ++i)
    {
        const float phi = (float) i * juce::MathConstants<float>::pi / (float) rings;
        for (int j = 0; j < segments; ++j)
        {
            const float theta = (float) j * juce::MathConstants<float>::twoPi / (float) segments;
            const Vec3 p { std::sin (phi) * std::cos (theta), std::cos (phi), std::sin (phi) * std::sin (theta) };
            mesh.positions.push_back ({ p.x * 1.2f, p.y * 1.2f, p.z * 1.2f });
            mesh.normals.push_back (p);
        }
    }
    for (int i = 0; i < rings; ++i)
    {
        for (int j = 0; j < segments; ++j)
        {
            const int jn = (j + 1) % segments;
            const int a = i * segments + j, b = i * segments + jn, c = (i + 1) * segments + j, d = (i + 1) * segments + jn;
            mesh.faces.push_back ({ a, c, b });
            mesh.faces.push_back ({ b, c, d });
            mesh.edges.push_back ({ a, b });
            mesh.edges.push_back ({ a, c });
        }
    }
    mesh.faces.push_back ({ 5, 5, 9 });
    mesh.faces.push_back ({ 7, 7, 7 });
    return mesh;
}

Camera3DSettings orbitCamera (bool wireframe, float faceOpacity)
{
    Camera3DSettings c;
    c.deform = 1.0f;
    c.depthShade = 0.5f;
    c.autoRotate = 0.2f;
    c.wireframe = wireframe;
    c.faceOpacity = faceOpacity;
    return c;
}

/** Draws one tile into a fresh picture: the whole image, or a tile of a wall (an origin and a clip). */
juce::Image drawTile (Mesh3DRenderer& renderer, Size size, int mode, const AudioFeatureFrame& frame,
                      const Camera3DSettings& camera, double time, bool asWallTile, bool direct,
                      bool allowApproximation = false)
{
    renderer.setDenseModelApproximation (allowApproximation); // the exact drawing unless asked
    softpixels::setDirectPassesEnabled (direct);
    juce::Image image (juce::Image::ARGB, size.w, size.h, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff080810));
    auto bounds = image.getBounds().toFloat();
    if (asWallTile)
    {
        bounds = { size.w * 0.3f + 0.5f, size.h * 0.25f + 0.25f, size.w * 0.41f, size.h * 0.43f };
        g.reduceClipRegion (bounds.toNearestInt());
        g.setOrigin ({ 3, -2 });
    }
    renderer.renderSoftware3DTile (g, bounds, mode, frame, camera, test3d::testPalette(), time);
    softpixels::setDirectPassesEnabled (true);
    return image;
}

void expectSameBothWays (const std::function<void (Mesh3DRenderer&)>& prepare, Size size, int mode,
                         const AudioFeatureFrame& frame, const Camera3DSettings& camera, double time, bool asWallTile,
                         const juce::String& label, bool savePicture)
{
    Mesh3DRenderer slow, fast;
    prepare (slow);
    prepare (fast);
    const auto expected = drawTile (slow, size, mode, frame, camera, time, asWallTile, false);
    const auto actual = drawTile (fast, size, mode, frame, camera, time, asWallTile, true);
    EXPECT_EQ (testimages::describeDifference (expected, actual), juce::String()) << label;
    if (savePicture)
        testimages::savePng ("mesh3d_reference_png", actual, label.replaceCharacters (" ,", "__"));
}
/** A translucent triangle or line of the fill comparisons. */
struct Shape
{
    juce::Point<float> a, b, c;
    float thickness;
    juce::Colour colour;
    bool line;
};

/** A w x h picture of the fill comparisons' backdrop. */
juce::Image freshPicture (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics (image).fillAll (juce::Colour (0xff102030));
    return image;
}

/** The shapes filled exactly, in order. */
void fillInOrder (softpixels::PathFiller& filler, const std::vector<Shape>& shapes)
{
    for (const auto& s : shapes)
    {
        if (s.line)
            filler.drawLine ({ s.a, s.b }, s.thickness, s.colour);
        else
            filler.fillTriangle (s.a, s.b, s.c, s.colour);
    }
}

/** A fresh picture with its rows cut into bands, each band filled by a filler of its own that is
    limited to the band's rows: fill gets each band's filler in turn. */
juce::Image fillInBands (int w, int h, int bands, const std::function<void (softpixels::PathFiller&)>& fill)
{
    auto picture = freshPicture (w, h);
    juce::Graphics g (picture);
    softpixels::PathFiller whole;
    EXPECT_TRUE (whole.bind (g));
    for (int band = 0; band < bands; ++band)
    {
        softpixels::PathFiller filler;
        filler.bindLike (whole);
        filler.limitRows (h * band / bands, h * (band + 1) / bands);
        fill (filler);
    }
    return picture;
}
} // namespace

TEST (Mesh3DReference, BuiltInMeshModesMatchTheGraphicsPathAtBothSizes)
{
    const auto busy = test3d::makeFrame (1.0f);
    const auto quiet = test3d::makeFrame (0.1f);
    const auto none = [] (Mesh3DRenderer&) {};
    for (const auto size : kSizes)
    {
        for (const int mode : { 32, 33, 34, 35, 36, 74, 75, 77, 79 })
        {
            for (const double time : { 1.0, 7.35 })
            {
                const auto label = "mode " + juce::String (mode) + " " + juce::String (size.w) + " t" + juce::String (time);
                expectSameBothWays (none, size, mode, *busy, orbitCamera (true, 0.45f), time, false, label, time == 1.0);
                expectSameBothWays (none, size, mode, *quiet, orbitCamera (false, 0.9f), time, false, label + " quiet", false);
            }
        }
    }
}

TEST (Mesh3DReference, DenseCustomModelMatchesWithFacesAndAsWireframe)
{
    // 24,000 faces plus two degenerate ones; the camera pushed in so part of the model lies
    // behind the near plane and off the frame.
    const auto frame = test3d::makeFrame (0.8f);
    const auto loadModel = [] (Mesh3DRenderer& r) { r.setCustomModel (makeDenseSphere (120, 100), "dense.obj"); };
    for (const auto size : kSizes)
    {
        for (const int mode : { 74, 75 })
        {
            auto camera = orbitCamera (true, 0.45f);
            expectSameBothWays (loadModel, size, mode, *frame, camera, 2.0, false,
                                "custom " + juce::String (mode) + " " + juce::String (size.w), true);
            camera.distance = 1.3f;
            camera.fov = 110.0f;
            expectSameBothWays (loadModel, size, mode, *frame, camera, 2.5, false,
                                "custom close " + juce::String (mode) + " " + juce::String (size.w), false);
        }
    }
}

TEST (Mesh3DReference, DenseCustomModelIsTheSameOnOneThreadAndOnTheRowThreads)
{
    // A large model's faces are sorted and prepared in bands: the picture must not depend on how
    // many threads share them. The model mirrors itself, so many faces lie at equal depths.
    const auto frame = test3d::makeFrame (0.8f);
    const auto loadModel = [] (Mesh3DRenderer& r) { r.setCustomModel (makeDenseSphere (160, 96), "mirrored.obj"); };
    auto camera = orbitCamera (true, 0.45f);
    camera.autoRotate = 0.0f;
    camera.yaw = 0.0f;
    camera.pitch = 0.0f;
    for (const int mode : { 74, 75 })
    {
        Mesh3DRenderer one, many;
        loadModel (one);
        loadModel (many);
        softpixels::setRowThreadLimit (1);
        const auto single = drawTile (one, kSizes[0], mode, *frame, camera, 1.5, false, true);
        softpixels::setRowThreadLimit (0);
        const testimages::ScopedAtLeastTwoRowThreads severalThreads;
        const auto shared = drawTile (many, kSizes[0], mode, *frame, camera, 1.5, false, true);
        EXPECT_EQ (testimages::describeDifference (single, shared), juce::String()) << "mode " << mode;
    }
}

TEST (Mesh3DReference, WallTilesWithOriginAndClipMatch)
{
    const auto frame = test3d::makeFrame (1.0f);
    const auto none = [] (Mesh3DRenderer&) {};
    for (const int mode : { 32, 33, 36, 77 })
        expectSameBothWays (none, { 1280, 720 }, mode, *frame, orbitCamera (true, 0.45f), 3.0, true,
                            "wall tile " + juce::String (mode), mode == 36);
}

TEST (Mesh3DReference, TriangleAndLineFillsMatchTheGraphicsPathOnAwkwardShapes)
{
    // Thousands of translucent shapes from a fixed seed: slivers, near-horizontal and near-vertical
    // edges, shapes from a fraction of a pixel to many times the picture, partly or wholly off
    // every side, degenerate corners, zero and negative line widths. Each set is filled through
    // juce::Graphics and through the direct filler, whole and cut into bands of rows.
    juce::Random random (20261217);
    auto coordinate = [&random] (float size)
    {
        const float scale = std::pow (10.0f, random.nextFloat() * 3.5f - 1.5f); // 0.03 .. 60 px
        return (random.nextFloat() - 0.5f) * scale + random.nextFloat() * size;
    };

    for (const int shapeSet : { 0, 1, 2 })
    {
        const int w = 97 + 40 * shapeSet, h = 61 + 23 * shapeSet;
        std::vector<Shape> shapes;
        for (int i = 0; i < 3000; ++i)
        {
            Shape s;
            s.a = { random.nextFloat() * (w + 40.0f) - 20.0f, random.nextFloat() * (h + 40.0f) - 20.0f };
            s.b = s.a + juce::Point<float> (coordinate (w) - w * 0.5f, coordinate (h) - h * 0.5f) * (shapeSet == 1 ? 0.2f : 1.0f);
            s.c = random.nextInt (5) == 0 ? s.a + (s.b - s.a) * random.nextFloat() // a sliver on one line
                                          : s.a + juce::Point<float> (coordinate (4.0f) - 2.0f, coordinate (4.0f) - 2.0f);
            if (random.nextInt (40) == 0)
                s.b = s.a;
            s.thickness = random.nextInt (30) == 0 ? -1.5f : random.nextFloat() * (random.nextBool() ? 1.5f : 9.0f);
            s.colour = juce::Colour ((juce::uint32) random.nextInt()).withAlpha (random.nextFloat() * (random.nextInt (8) == 0 ? 1.0f : 0.4f));
            s.line = random.nextBool();
            shapes.push_back (s);
        }

        auto expected = freshPicture (w, h);
        {
            juce::Graphics g (expected);
            juce::Path triangle;
            for (const auto& s : shapes)
            {
                g.setColour (s.colour);
                if (s.line)
                {
                    g.drawLine ({ s.a, s.b }, s.thickness);
                }
                else
                {
                    triangle.clear();
                    triangle.addTriangle (s.a, s.b, s.c);
                    g.fillPath (triangle);
                }
            }
        }

        for (const int bands : { 1, 3, 7 })
        {
            const auto actual = fillInBands (w, h, bands, [&] (softpixels::PathFiller& filler) { fillInOrder (filler, shapes); });
            EXPECT_EQ (testimages::describeDifference (expected, actual), juce::String())
                << "shape set " << shapeSet << ", " << bands << " bands";
            if (shapeSet == 0 && bands == 3)
                testimages::savePng ("mesh3d_reference_png", actual, "awkward_shapes");
        }
    }
}

//==============================================================================
// Dense models: front to back with area coverage, against the exact drawing.
//
// Tolerance, over every channel of every pixel: the mean difference stays under
// kDenseMeanDifference levels, and no byte differs by more than kDenseMaxDifference levels, or by
// more than kFarDenseMaxDifference where a far model piles hundreds of faint faces onto a pixel.
//  - Near: a pixel stops taking shapes once less than kCoveredKeep of what lies behind it shows
//    through, so what it leaves out can move it by up to that share of 255 levels; the estimate of
//    the exact drawing's rounding adds at most kRoundingLevels. The limit follows the cut-off: a
//    looser cut-off loosens it, and nothing else may.
//  - Far: the exact drawing rounds each faint face down, which the approximation can only
//    estimate. kFarDenseMaxDifference is the product's bound for such a picture (about a fifth of
//    the range), fixed: a faster drawing that needs more is not taken.
namespace
{
constexpr int kRoundingLevels = 3;
constexpr int kDenseMaxDifference = (int) (255.0f * softpixels::kCoveredKeep) + 1 + kRoundingLevels;
constexpr int kFarDenseMaxDifference = 52;
constexpr double kDenseMeanDifference = 0.25;

struct Difference
{
    int largest = 0;
    double mean = 0.0;
};

Difference measureDifference (const juce::Image& a, const juce::Image& b, const juce::String& pictureName)
{
    Difference result;
    juce::Image diff (juce::Image::ARGB, a.getWidth(), a.getHeight(), true);
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    juce::int64 total = 0;
    for (int y = 0; y < a.getHeight(); ++y)
    {
        const auto* pa = da.getLinePointer (y);
        const auto* pb = db.getLinePointer (y);
        for (int x = 0; x < a.getWidth(); ++x)
        {
            int worst = 0;
            for (int c = 0; c < 4; ++c)
            {
                const int d = std::abs ((int) pa[4 * x + c] - (int) pb[4 * x + c]);
                total += d;
                worst = std::max (worst, d);
            }
            result.largest = std::max (result.largest, worst);
            // The difference picture: grey for a level or two, brighter red for more.
            const auto level = (juce::uint8) std::min (255, worst * 20);
            diff.setPixelAt (x, y, worst <= 2 ? juce::Colour (level, level, level) : juce::Colour (level, 0, 0));
        }
    }
    result.mean = (double) total / (4.0 * a.getWidth() * a.getHeight());
    if (pictureName.isNotEmpty())
    {
        testimages::savePng ("mesh3d_reference_png", a, pictureName + "_exact");
        testimages::savePng ("mesh3d_reference_png", b, pictureName + "_dense");
        testimages::savePng ("mesh3d_reference_png", diff, pictureName + "_diff");
    }
    return result;
}

/** The 100,000-face model of the dense cases, made once. */
const Mesh3D& large100k()
{
    static const auto model = makeDenseSphere (250, 200);
    return model;
}

/** The same tile drawn exactly and through the dense path; reports whether the second took it. */
std::pair<juce::Image, juce::Image> drawExactAndDense (const Mesh3D& model, Size size, int mode, const AudioFeatureFrame& frame,
                                                       const Camera3DSettings& camera, bool asWallTile, bool& approximated)
{
    Mesh3DRenderer exact, dense;
    exact.setCustomModel (model, "dense.obj");
    dense.setCustomModel (model, "dense.obj");
    auto expected = drawTile (exact, size, mode, frame, camera, 2.0, asWallTile, true);
    dense.setDenseModelApproximation (true);
    auto actual = drawTile (dense, size, mode, frame, camera, 2.0, asWallTile, true, true);
    approximated = dense.lastMeshWasApproximated();
    return { expected, actual };
}
} // namespace

TEST (Mesh3DDenseModels, StayWithinTheToleranceOfTheExactDrawing)
{
    // Models of 30,000, 100,000 and 1,000,000 faces, from near (faces tens of pixels long) to far
    // (most faces within a pixel), with faces and wireframe, as a wireframe only, and as a wall
    // tile with an origin and a clip.
    const auto frame = test3d::makeFrame (0.8f);
    const auto small = makeDenseSphere (150, 100);
    const auto& large = large100k();
    const auto huge = makeDenseSphere (1000, 500);
    struct Case
    {
        const Mesh3D* model;
        const char* name;
        int mode;
        float distance;
        Size size;
        bool wallTile, far;
    };
    const Case cases[] = {
        { &large, "100k", 74, 3.6f, { 1340, 680 }, false, false }, { &large, "100k", 75, 3.6f, { 1340, 680 }, false, false },
        { &large, "100k", 74, 3.6f, { 1340, 680 }, true, false },  { &large, "100k", 74, 9.0f, { 1340, 680 }, false, false },
        { &large, "100k", 74, 25.0f, { 1340, 680 }, false, true }, { &small, "30k", 74, 8.0f, { 1340, 680 }, false, false },
        { &small, "30k", 75, 14.0f, { 1340, 680 }, false, false }, { &small, "30k", 74, 30.0f, { 640, 360 }, false, true },
        { &huge, "1M", 74, 3.6f, { 1340, 680 }, false, false },    { &huge, "1M", 74, 9.0f, { 1340, 680 }, false, true },
    };
    for (const auto& c : cases)
    {
        auto camera = orbitCamera (true, 0.45f);
        camera.distance = c.distance;
        bool approximated = false;
        const auto [expected, actual] = drawExactAndDense (*c.model, c.size, c.mode, *frame, camera, c.wallTile, approximated);
        const auto label = juce::String (c.name) + " mode " + juce::String (c.mode) + " distance " + juce::String (c.distance)
                           + " " + juce::String (c.size.w) + (c.wallTile ? " wall tile" : "");
        EXPECT_TRUE (approximated) << label;
        const auto d = measureDifference (expected, actual, "dense_" + label.replaceCharacters (" .", "__"));
        EXPECT_LE (d.largest, c.far ? kFarDenseMaxDifference : kDenseMaxDifference) << label;
        EXPECT_LT (d.mean, kDenseMeanDifference) << label;
        std::cout << "[ dense    ] " << label << ": largest " << d.largest << ", mean " << d.mean << std::endl;
    }
}

TEST (Mesh3DDenseModels, BuiltInShapesAndTheThirtySixModesAreNeverApproximated)
{
    // Built-in shapes and small models are never dense: every mode draws byte for byte as the
    // exact drawing, at the stage size and in a small wall tile.
    const auto frame = test3d::makeFrame (1.0f);
    std::vector<int> modes;
    for (int mode = 32; mode < 64; ++mode)
        modes.push_back (mode);
    for (const int mode : { 74, 75, 77, 79 })
        modes.push_back (mode);
    for (const auto size : { Size { 1340, 680 }, Size { 213, 120 } })
    {
        for (const int mode : modes)
        {
            Mesh3DRenderer exact, dense;
            const auto expected = drawTile (exact, size, mode, *frame, orbitCamera (true, 0.45f), 1.0, false, true);
            juce::Image actual (juce::Image::ARGB, size.w, size.h, true);
            {
                juce::Graphics g (actual);
                g.fillAll (juce::Colour (0xff080810));
                dense.renderSoftware3DTile (g, actual.getBounds().toFloat(), mode, *frame, orbitCamera (true, 0.45f),
                                            test3d::testPalette(), 1.0);
            }
            EXPECT_FALSE (dense.lastMeshWasApproximated()) << "mode " << mode;
            EXPECT_EQ (testimages::describeDifference (expected, actual), juce::String()) << "mode " << mode << " " << size.w;
        }
    }

    // The 24,000-face model of the reference cases above is not dense at either size either.
    Mesh3DRenderer custom;
    custom.setCustomModel (makeDenseSphere (120, 100), "dense.obj");
    for (const auto size : kSizes)
    {
        juce::Image image (juce::Image::ARGB, size.w, size.h, true);
        juce::Graphics g (image);
        custom.renderSoftware3DTile (g, image.getBounds().toFloat(), 74, *frame, orbitCamera (true, 0.45f),
                                     test3d::testPalette(), 2.0);
        EXPECT_FALSE (custom.lastMeshWasApproximated()) << size.w;
    }
}

TEST (Mesh3DDenseModels, AreTheSameOnOneThreadAndOnTheRowThreads)
{
    // Each pixel collects its shapes in one band of rows, in order: the picture must not depend on
    // how many threads share the bands. Faces and wireframe, a wireframe only, a wall tile, and a
    // model with broken corners (not a number, far out, at the camera) that leave slivers across
    // the whole frame.
    const auto frame = test3d::makeFrame (0.8f);
    auto broken = makeDenseSphere (250, 200);
    for (size_t k = 0; k < broken.positions.size(); k += 997)
    {
        const auto kind = (k / 997) % 3;
        broken.positions[k] = kind == 0 ? Vec3 { std::nanf (""), 0.0f, 0.0f }
                            : kind == 1 ? Vec3 { 1.0e30f, -1.0e30f, 0.0f }
                                        : Vec3 { 0.0f, 0.0f, -3.45f };
    }
    const Mesh3D* const models[] = { &large100k(), &broken };
    for (const auto* model : models)
    {
        for (const int mode : { 74, 75 })
        {
            for (const bool asWallTile : { false, true })
            {
                juce::Image pictures[2];
                for (const int threads : { 1, 0 })
                {
                    softpixels::setRowThreadLimit (threads);
                    softpixels::setMinimumRowThreads (threads == 0 ? 2 : 0); // several threads on any machine
                    Mesh3DRenderer renderer;
                    renderer.setCustomModel (*model, "dense.obj");
                    // On the row threads, a frame before: its bins' times decide the order the
                    // threads take the next frame's bins in.
                    if (threads == 0)
                        drawTile (renderer, kSizes[0], mode, *frame, orbitCamera (true, 0.45f), 1.0, asWallTile, true, true);
                    pictures[threads == 1 ? 0 : 1] = drawTile (renderer, kSizes[0], mode, *frame, orbitCamera (true, 0.45f),
                                                               1.5, asWallTile, true, true);
                    // (The broken wireframe reaches across so much that it is not dense.)
                    if (model != &broken || mode == 74)
                    {
                        EXPECT_TRUE (renderer.lastMeshWasApproximated()) << "mode " << mode;
                    }
                }
                softpixels::setRowThreadLimit (0);
                softpixels::setMinimumRowThreads (0);
                EXPECT_EQ (testimages::describeDifference (pictures[0], pictures[1]), juce::String())
                    << "mode " << mode << (asWallTile ? " wall tile" : "") << (model == &broken ? " broken" : "");
                if (model == &broken && mode == 74 && ! asWallTile)
                    testimages::savePng ("mesh3d_reference_png", pictures[1], "dense_broken_corners");
            }
        }
    }
}

TEST (Mesh3DReference, AShapesReachHoldsEveryPixelItsFillTouches)
{
    // The front-to-back drawing passes a shape over when every pixel of its reach is covered up,
    // so the reach must hold every pixel the fill may touch: slivers, nearly flat edges (whose
    // crossings the edge table may put beyond their ends), tiny and huge shapes, shapes partly
    // off the picture, zero-length lines, with and without an offset.
    juce::Random random (1217);
    const int w = 61, h = 47;
    for (int i = 0; i < 3000; ++i)
    {
        const auto a = juce::Point<float> (random.nextFloat() * (w + 20.0f) - 10.0f, random.nextFloat() * (h + 20.0f) - 10.0f);
        const float size = std::pow (10.0f, random.nextFloat() * 3.0f - 1.5f);
        auto b = a + juce::Point<float> (random.nextFloat() - 0.5f, (random.nextFloat() - 0.5f) * (random.nextBool() ? 1.0f : 0.002f)) * size;
        const auto c = random.nextInt (4) == 0 ? a + (b - a) * random.nextFloat()
                                               : a + juce::Point<float> (random.nextFloat() - 0.5f, random.nextFloat() - 0.5f) * 4.0f;
        if (random.nextInt (30) == 0)
            b = a;
        const float thickness = random.nextFloat() * 3.0f;
        const bool line = random.nextBool();
        const juce::Point<int> origin (random.nextInt (5) - 2, random.nextInt (5) - 2);

        juce::Image picture (juce::Image::ARGB, w, h, true);
        juce::Graphics g (picture);
        g.setOrigin (origin);
        softpixels::PathFiller filler;
        ASSERT_TRUE (filler.bind (g));
        const auto offset = filler.getOffset();
        if (line)
            filler.drawLine ({ a, b }, thickness, juce::Colours::white);
        else
            filler.fillTriangle (a, b, c, juce::Colours::white);
        const auto reach = line ? softpixels::PathFiller::lineReach ({ a, b }, thickness, offset)
                                : softpixels::PathFiller::triangleReach (a, b, c, offset);
        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                if (picture.getPixelAt (x, y).getAlpha() != 0)
                {
                    ASSERT_TRUE (reach.contains (x, y)) << "shape " << i << (line ? " (line)" : " (triangle)") << " pixel " << x
                                                        << ", " << y << " outside " << reach.toString();
                }
            }
        }
    }
}

TEST (Mesh3DReference, FrontToBackFillsDoNotDependOnTheBandsOfRows)
{
    // Translucent shapes given nearest first, as the dense drawing gives them: long thin lines at
    // every slope (near-horizontal ones cross a row in many steps), triangles far wider than the
    // picture, and shapes cut by the bands' edges. Whichever way the rows are shared out, and
    // however many rows the nearer shapes cover up and the later ones pass over, each pixel
    // collects the same shapes: the pictures are identical, and near the exact drawing.
    const int w = 157, h = 103;
    juce::Random random (4711);
    std::vector<Shape> shapes; // back to front
    for (int i = 0; i < 4000; ++i)
    {
        Shape s;
        s.a = { random.nextFloat() * (w + 20.0f) - 10.0f, random.nextFloat() * (h + 20.0f) - 10.0f };
        const float angle = random.nextFloat() * juce::MathConstants<float>::twoPi;
        const float length = random.nextInt (10) == 0 ? 600.0f * random.nextFloat() : 40.0f * random.nextFloat();
        s.b = s.a + juce::Point<float> (std::cos (angle), std::sin (angle)) * length;
        s.c = s.a + juce::Point<float> (random.nextFloat() * 8.0f - 4.0f, random.nextFloat() * 8.0f - 4.0f);
        s.thickness = 0.3f + random.nextFloat() * 1.5f;
        s.colour = juce::Colour ((juce::uint32) random.nextInt()).withAlpha (0.1f + 0.5f * random.nextFloat());
        s.line = random.nextInt (4) != 0;
        shapes.push_back (s);
    }

    const auto exact = fillInBands (w, h, 1, [&] (softpixels::PathFiller& filler) { fillInOrder (filler, shapes); });

    juce::Image first;
    for (const int bands : { 1, 3, 7 })
    {
        const auto actual = fillInBands (w, h, bands, [&] (softpixels::PathFiller& filler)
        {
            filler.beginFrontToBack();
            for (auto s = shapes.rbegin(); s != shapes.rend(); ++s)
            {
                if (s->line)
                    filler.drawLineFrontToBack ({ s->a, s->b }, s->thickness, s->colour);
                else
                    filler.fillTriangleFrontToBack (s->a, s->b, s->c, s->colour);
            }
            filler.endFrontToBack();
        });
        if (bands == 1)
        {
            first = actual;
            const auto d = measureDifference (exact, actual, {});
            EXPECT_LE (d.largest, kDenseMaxDifference);
            EXPECT_LT (d.mean, 1.0);
            std::cout << "[ bands    ] largest " << d.largest << ", mean " << d.mean << std::endl;
        }
        else
        {
            EXPECT_EQ (testimages::describeDifference (first, actual), juce::String()) << bands << " bands";
        }
    }
}

TEST (Mesh3DDenseModels, FrontToBackFillersKeepToTheirRowsWhateverTheirSizeAndHistory)
{
    // The front-to-back filler works in blocks of 4 x 4 pixels: a clip and bands of rows that are
    // not whole blocks, an image that is not opaque everywhere, and fillers kept from an earlier
    // frame of another size must still give one picture, with nothing drawn outside the clip.
    const juce::Rectangle<int> clip (3, 2, 29, 17);
    juce::Image backdrop (juce::Image::ARGB, 37, 23, true);
    for (int y = 0; y < backdrop.getHeight(); ++y)
        for (int x = 0; x < backdrop.getWidth(); ++x)
            backdrop.setPixelAt (x, y, juce::Colour ((x + 2 * y) % 3 == 0 ? 0x80203040u : 0xff102030u));
    const auto draw = [&] (std::vector<softpixels::PathFiller>& fillers, std::initializer_list<int> bandStarts)
    {
        auto image = backdrop.createCopy();
        juce::Graphics g (image);
        g.reduceClipRegion (clip);
        softpixels::PathFiller whole;
        EXPECT_TRUE (whole.bind (g));
        std::vector<int> starts (bandStarts);
        starts.push_back (clip.getBottom());
        fillers.resize (starts.size() - 1);
        for (size_t b = 0; b + 1 < starts.size(); ++b)
        {
            auto& band = fillers[b];
            band.bindLike (whole);
            band.limitRows (starts[b], starts[b + 1]);
            band.beginFrontToBack();
            // Nearest first: an opaque line, translucent lines and faces, one reaching past the clip.
            band.drawLineFrontToBack ({ 5.0f, 4.5f, 30.0f, 15.2f }, 2.0f, juce::Colour (0xff40e080));
            for (int k = 0; k < 12; ++k)
                band.drawLineFrontToBack ({ 1.0f + 3.1f * (float) k, 0.5f, 8.0f + 2.3f * (float) k, 22.0f }, 1.3f,
                                          juce::Colour ((juce::uint8) (40 * k), 90, 200, (juce::uint8) (60 + 12 * k)));
            band.fillTriangleFrontToBack ({ -4.0f, 1.0f }, { 40.0f, 6.5f }, { 12.0f, 25.0f }, juce::Colour (0x90ff3060));
            band.fillTriangleFrontToBack ({ 2.0f, 2.0f }, { 35.0f, 3.0f }, { 20.0f, 20.0f }, juce::Colour (0x70f0e040));
            band.endFrontToBack();
        }
        return image;
    };

    std::vector<softpixels::PathFiller> once, bands, reused;
    const auto expected = draw (once, { clip.getY() });
    draw (reused, { clip.getY(), 7, 10 });             // first another split, so its working space is left over
    const auto split = draw (bands, { clip.getY(), 9, 14 });
    const auto again = draw (reused, { clip.getY(), 13 });
    EXPECT_EQ (testimages::describeDifference (expected, split), juce::String());
    EXPECT_EQ (testimages::describeDifference (expected, again), juce::String());

    int changed = 0;
    for (int y = 0; y < expected.getHeight(); ++y)
    {
        for (int x = 0; x < expected.getWidth(); ++x)
        {
            const auto pixel = expected.getPixelAt (x, y).getARGB(), before = backdrop.getPixelAt (x, y).getARGB();
            if (! clip.contains (x, y))
                EXPECT_EQ (pixel, before) << x << ", " << y;
            else if (pixel != before)
                ++changed;
        }
    }
    EXPECT_GT (changed, clip.getWidth() * clip.getHeight() / 2); // the shapes reach most of the clip
}

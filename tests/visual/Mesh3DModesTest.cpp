// SPDX-License-Identifier: GPL-3.0-or-later
// The 3D visual modes 32..63 and the custom-category variants: dispatch, rendering (not
// blank, deterministic, audio-reactive), particle time stepping, terrains and scenes.
#include "visual/Mesh3DRenderer.h"
#include "core/VisualModes.h"
#include "Mesh3DTestSupport.h"

#include <gtest/gtest.h>

using namespace gwk;
using namespace gwk::test3d;

namespace
{
// Gives deform, beatZoom, shake and depthShade non-zero values, so their code takes part in the
// picture comparisons. Everything else, yaw and autoRotate included, stays at the struct's
// defaults, and tests that need more change their own copy.
Camera3DSettings lively()
{
    Camera3DSettings c;
    c.deform = 1.0f;
    c.beatZoom = 0.5f;
    c.shake = 0.3f;
    c.depthShade = 0.5f;
    return c;
}

// Draws through the dispatcher, which takes the overall mode number, and fails the test if it
// reports the mode as not drawn. The image is new for each call but the renderer is the caller's,
// so particle state carries over from one call to the next.
juce::Image renderTile (Mesh3DRenderer& r, int visualMode, const AudioFeatureFrame& f, const Camera3DSettings& c,
                        double t, int w = 160, int h = 120)
{
    auto img = blankImage (w, h);
    juce::Graphics g (img);
    EXPECT_TRUE (r.renderSoftware3DTile (g, img.getBounds().toFloat(), visualMode, f, c, testPalette(), t)) << visualMode;
    return img;
}

using Draw = std::function<void (Mesh3DRenderer&, juce::Graphics&, juce::Rectangle<float>)>;

// Draws by calling a renderer method directly. Image size and bounds must stay the same as in
// renderTile, because the tests compare the two pictures for equality.
juce::Image renderWith (Mesh3DRenderer& r, const Draw& draw, int w = 160, int h = 120)
{
    auto img = blankImage (w, h);
    juce::Graphics g (img);
    draw (r, g, img.getBounds().toFloat());
    return img;
}
} // namespace

TEST (Mesh3DModes, DispatchOfModes32To63)
{
    auto f = makeFrame (0.8f);
    const auto cam = lively();
    const auto pal = testPalette();
    const double t = 1.25;

    for (int mode = 32; mode < 64; ++mode)
    {
        SCOPED_TRACE (getVisualModeNames()[mode]);
        // The mode number splits into a category (mode / 8) and a variant (mode % 8): mode 43 is
        // category 5, variant 3, so the terrain method is expected with 3.
        const int variant = mode % 8;
        // Two renderers, so that both pictures start from the same fresh state; with a shared one
        // the second drawing would begin with the particles the first had already moved.
        Mesh3DRenderer viaTile, direct;
        const auto a = renderTile (viaTile, mode, *f, cam, t);
        const auto b = renderWith (direct, [&] (Mesh3DRenderer& r, juce::Graphics& g, juce::Rectangle<float> bounds)
        {
            switch (mode / 8)
            {
                case 4: r.render3DMeshMode (g, bounds, variant, *f, cam, pal, t, false); break;
                case 5: r.render3DWaterfallTerrain (g, bounds, variant, *f, cam, pal, t); break;
                case 6: r.render3DParticleSwarm (g, bounds, variant, *f, cam, pal, t); break;
                // Only category 7 gets here, since the loop ends at 63 and 63 / 8 is 7.
                default: r.render3DRaymarchedScene (g, bounds, variant, *f, cam, pal, t); break;
            }
        });
        EXPECT_TRUE (sameImage (a, b));
    }

    // Other categories are not ours: nothing drawn, false returned.
    Mesh3DRenderer r;
    // 31 and 64 lie directly outside the range 32..63, and 71 directly below the custom category,
    // which starts at 72.
    for (int mode : { 0, 7, 31, 64, 71 })
    {
        auto img = blankImage();
        juce::Graphics g (img);
        EXPECT_FALSE (r.renderSoftware3DTile (g, img.getBounds().toFloat(), mode, *f, cam, pal, t)) << mode;
        EXPECT_EQ (countLitPixels (img), 0);
    }

    // Out-of-range modes are clamped: -3 is mode 0 (not ours), 200 is mode 79.
    auto img = blankImage();
    juce::Graphics g (img);
    EXPECT_FALSE (r.renderSoftware3DTile (g, img.getBounds().toFloat(), -3, *f, cam, pal, t));
    EXPECT_TRUE (r.renderSoftware3DTile (g, img.getBounds().toFloat(), 200, *f, cam, pal, t));
}

TEST (Mesh3DModes, CustomCategoryVariants)
{
    auto f = makeFrame (0.6f);
    const auto cam = lively();
    const auto pal = testPalette();
    const double t = 0.8;

    // Compares what the dispatcher draws for a mode with the direct calls it should amount to,
    // each on its own new renderer. The ASSERT lines leave only this lambda, so the test goes on
    // with the next mode after a failed model load.
    auto expectSame = [&] (int mode, const Draw& draw, bool withModel)
    {
        SCOPED_TRACE (mode);
        Mesh3DRenderer a, b;
        if (withModel)
        {
            Mesh3D tri;
            // One triangle with its three edges and no normals: a model without normals has to be
            // accepted too.
            tri.positions = { { -1, -1, 0 }, { 1, -1, 0 }, { 0, 1, 0.5f } };
            tri.faces = { { 0, 1, 2 } };
            tri.edges = { { 0, 1 }, { 1, 2 }, { 2, 0 } };
            ASSERT_TRUE (a.setCustomModel (tri, "tri.obj"));
            ASSERT_TRUE (b.setCustomModel (tri, "tri.obj"));
        }
        // Only mode 79 asks for the spectrum underlay, and only while no model is loaded; with a
        // model it draws the mesh like the other custom variants.
        EXPECT_EQ (a.needsShowcaseSpectrumUnderlay (mode), mode == 79 && ! withModel);
        EXPECT_TRUE (sameImage (renderTile (a, mode, *f, cam, t), renderWith (b, draw)));
    };

    // Repeats the camera changes the dispatcher has to make for two variants: 3 (mode 75) hides
    // the faces and turns the wireframe on, 2 (mode 74) sets the face opacity to 0.8. The others
    // get the camera unchanged. A change to these values in the dispatcher must be made here as
    // well.
    auto modelCam = [&] (int variant)
    {
        auto c = cam;
        if (variant == 3) { c.faceOpacity = 0.0f; c.wireframe = true; }
        if (variant == 2) c.faceOpacity = 0.8f;
        return c;
    };

    // Without a model.
    expectSame (74, [&] (auto& r, auto& g, auto b) { r.render3DMeshMode (g, b, 2, *f, modelCam (2), pal, t, true); }, false);
    expectSame (75, [&] (auto& r, auto& g, auto b) { r.render3DMeshMode (g, b, 3, *f, modelCam (3), pal, t, true); }, false);
    // Two layers, and their order counts: the scene comes first and the mesh is drawn over it.
    expectSame (77, [&] (auto& r, auto& g, auto b)
    {
        r.render3DRaymarchedScene (g, b, 0, *f, cam, pal, t);
        r.render3DMeshMode (g, b, 0, *f, cam, pal, t, false);
    }, false);
    // These are modes 72, 73, 76 and 78; together with 74, 75, 77 and 79 they cover all eight
    // custom variants without a model.
    for (int v : { 0, 1, 4, 6 })
        expectSame (72 + v, [&] (auto& r, auto& g, auto b) { r.render3DRaymarchedScene (g, b, v, *f, cam, pal, t); }, false);
    // The mesh over the swarm is variant 2 but takes the plain camera, so the 0.8 face opacity of
    // mode 74 does not apply here.
    expectSame (79, [&] (auto& r, auto& g, auto b)
    {
        r.render3DParticleSwarm (g, b, 0, *f, cam, pal, t);
        r.render3DMeshMode (g, b, 2, *f, cam, pal, t, false);
    }, false);

    // With a model every custom variant draws it.
    for (int v = 0; v < 8; ++v)
        expectSame (72 + v, [&] (auto& r, auto& g, auto b) { r.render3DMeshMode (g, b, v, *f, modelCam (v), pal, t, true); }, true);
}

TEST (Mesh3DModes, EveryModeDrawsDeterministicallyAndReactsToAudio)
{
    auto quiet = makeFrame (0.1f);
    auto loud = makeFrame (1.4f);
    const auto cam = lively();

    for (int mode = 32; mode < 64; ++mode)
    {
        SCOPED_TRACE (getVisualModeNames()[mode]);
        Mesh3DRenderer a, b, c;
        const auto first = renderTile (a, mode, *quiet, cam, 1.0);
        // The tile has 160 x 120 = 19,200 pixels, so a picture needs a little over one percent of
        // them lit to pass.
        EXPECT_GT (countLitPixels (first), 200);
        // The first drawing has already stepped the particles of the swarm modes. A second one at
        // the same time must find no time gone by and leave them where they are.
        EXPECT_TRUE (sameImage (first, renderTile (a, mode, *quiet, cam, 1.0))) << "same renderer, same time";
        EXPECT_TRUE (sameImage (first, renderTile (b, mode, *quiet, cam, 1.0))) << "fresh renderer";
        EXPECT_FALSE (sameImage (first, renderTile (c, mode, *loud, cam, 1.0))) << "audio changes the picture";
    }
}

TEST (Mesh3DModes, ContactSheet)
{
    // All 3D modes side by side, written to the temp folder for a visual check.
    constexpr int tileW = 240, tileH = 160, cols = 8;
    // Modes 73, 76 and 78 are left out: without a model they draw scene variants 1, 4 and 6, the
    // same as modes 57, 60 and 62.
    const int modes[] = { 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
                          48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
                          72, 74, 75, 77, 79 };
    // Rounds up so that a part-filled last row gets its space: 37 modes in 8 columns give (37 + 7)
    // / 8 = 5 rows.
    const int rows = ((int) std::size (modes) + cols - 1) / cols;
    juce::Image sheet (juce::Image::ARGB, tileW * cols, tileH * rows, true);
    auto frame = makeFrame (0.9f);
    const auto cam = lively();
    const auto pal = testPalette();

    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff0a0a12));
    for (int k = 0; k < (int) std::size (modes); ++k)
    {
        // Fills the sheet row by row: k = 10 is column 2 of row 1, so its tile starts at x = 480,
        // y = 160.
        const juce::Rectangle<float> tile ((float) (k % cols * tileW), (float) (k / cols * tileH), (float) tileW, (float) tileH);
        Mesh3DRenderer r;
        // Let the particles settle for a few frames before the shot.
        for (int step = 0; step <= 10; ++step)
        {
            // Restores the clip after each step. Without it the exclusion below would stay in
            // force and the last step could not paint either.
            juce::Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (tile.toNearestInt());
            // Taking the tile out of a clip that is the tile itself leaves nothing to paint on, so
            // steps 0 to 9 leave no mark and only step 10 shows. Otherwise eleven drawings would
            // lie on top of each other.
            if (step < 10)
                g.excludeClipRegion (tile.toNearestInt());
            // The time has to move on with each step, because the swarm does not advance when
            // drawn again at the same time.
            r.renderSoftware3DTile (g, tile, modes[k], *frame, cam, pal, 2.0 + step / 60.0);
        }
        g.setColour (juce::Colours::white.withAlpha (0.7f));
        g.setFont (11.0f);
        g.drawText (getVisualModeNames()[modes[k]], tile.reduced (4).toNearestInt(), juce::Justification::bottomLeft);
        g.setColour (juce::Colours::white.withAlpha (0.2f));
        g.drawRect (tile);
    }
    writePng (sheet, "auralith_3d_contact_sheet.png");
    EXPECT_GT (countLitPixels (sheet), 0);
}

//==============================================================================
namespace
{
// Moves the swarm by drawing it, as the particles are stepped inside the draw call; the small
// picture is thrown away. Here mode is the variant within the swarm category, not the overall
// number from 48 to 55.
void stepSwarm (Mesh3DRenderer& r, int mode, const AudioFeatureFrame& f, double t)
{
    auto img = blankImage (32, 32);
    juce::Graphics g (img);
    r.render3DParticleSwarm (g, img.getBounds().toFloat(), mode, f, lively(), testPalette(), t);
}
} // namespace

TEST (ParticleSwarm, StateAdvancesWithTimeNotWithPaints)
{
    auto f = makeFrame (0.0f); // speed 1
    const float speed = 1.0f;

    for (int mode : { 0, 3, 5 })
    {
        SCOPED_TRACE (mode);
        Mesh3DRenderer r;
        stepSwarm (r, mode, *f, 1.0);
        const auto once = r.particles;

        // A second tile in the same frame does not move the swarm again.
        stepSwarm (r, mode, *f, 1.0);
        // Compares the raw bytes, so even a tiny drift in any field of a particle fails.
        for (size_t i = 0; i < once.size(); ++i)
            ASSERT_EQ (std::memcmp (&once[i], &r.particles[i], sizeof (Particle3D)), 0) << i;
        EXPECT_EQ (r.lastParticleTime, 1.0);
    }

    // The first call of a new renderer steps by the 0.05 cap; a pause of a second also by 0.05 only;
    // a step back in time by 0.001.
    Mesh3DRenderer r;
    size_t k = 0; // a particle far enough from the wrap point for the steps below
    // The steps up to 1.51 add up to 0.05 + 0.05 + 0.001 + 0.02 = 0.121 seconds. At a speed of
    // 3.5, the figure used in the last check of this test, that is about 0.42, so a particle
    // starting at -1.5 or above stays clear of the wrap near -2.5.
    while (r.particles[k].position.z < -1.5f)
        ++k;
    const float z0 = r.particles[k].position.z;
    const float vz = r.particles[k].velocity.z;
    stepSwarm (r, 0, *f, 0.5);
    EXPECT_NEAR (r.particles[k].position.z, z0 + vz * 0.05f * speed, 1e-5f);
    const float z1 = r.particles[k].position.z;
    stepSwarm (r, 0, *f, 1.5);
    EXPECT_NEAR (r.particles[k].position.z, z1 + vz * 0.05f * speed, 1e-5f);
    const float z2 = r.particles[k].position.z;
    stepSwarm (r, 0, *f, 1.49);
    EXPECT_NEAR (r.particles[k].position.z, z2 + vz * 0.001f * speed, 1e-5f);
    const float z3 = r.particles[k].position.z;
    // The 0.02 is measured from 1.49, so this also shows that the step back in time was stored as
    // the last time. Counted from 1.5 the gap would be only 0.01.
    stepSwarm (r, 0, *f, 1.51);
    EXPECT_NEAR (r.particles[k].position.z, z3 + vz * 0.02f * speed, 1e-4f);

    // The starfield wraps from the near end back to the far end.
    for (int k = 0; k < 400; ++k)
        stepSwarm (r, 0, *f, 2.0 + k * 0.05);
    // A particle may overshoot -2.5 by one step before it wraps: 0.05 x 3.5 = 0.175, which makes
    // -2.675 the lowest z allowed.
    for (const auto& p : r.particles)
        EXPECT_GE (p.position.z, -2.5f - 0.05f * 3.5f * speed);
}

TEST (ParticleSwarm, TwoTilesInOneFrameMatchOneTile)
{
    auto f = makeFrame (0.7f);
    Mesh3DRenderer one, two;
    for (int frame = 1; frame <= 30; ++frame)
    {
        const double t = frame / 60.0;
        stepSwarm (one, 0, *f, t);
        stepSwarm (two, 0, *f, t);
        // Repeating the call in each of 30 frames lets even a small extra movement add up before
        // the final comparison.
        stepSwarm (two, 0, *f, t); // second tile
    }
    for (size_t i = 0; i < one.particles.size(); ++i)
        ASSERT_EQ (std::memcmp (&one.particles[i], &two.particles[i], sizeof (Particle3D)), 0) << i;
}

TEST (ParticleSwarm, ModesCarryStateOrSetItFromTheClock)
{
    auto f = makeFrame (0.5f);

    // The starfield continues from the vortex positions.
    Mesh3DRenderer r;
    stepSwarm (r, 1, *f, 1.0);
    const auto vortex = r.particles;
    EXPECT_NEAR (vortex[0].position.y, -1.8f, 1e-5f);
    stepSwarm (r, 0, *f, 1.01);
    for (size_t i = 0; i < vortex.size(); ++i)
    {
        // The starfield moves particles along z only, so x and y must still be those the vortex
        // left.
        EXPECT_FLOAT_EQ (r.particles[i].position.x, vortex[i].position.x);
        EXPECT_FLOAT_EQ (r.particles[i].position.y, vortex[i].position.y);
    }

    // Rain keeps its x and z and falls.
    Mesh3DRenderer rain;
    const auto start = rain.particles;
    stepSwarm (rain, 5, *f, 0.02);
    for (size_t i = 0; i < start.size(); ++i)
    {
        EXPECT_FLOAT_EQ (rain.particles[i].position.x, start[i].position.x);
        EXPECT_FLOAT_EQ (rain.particles[i].position.z, start[i].position.z);
        const bool fell = rain.particles[i].position.y < start[i].position.y;
        // A drop passing the bottom comes back at the top, which shows as a jump up of more than
        // 4. Standing still or rising by less fits neither case and fails.
        const bool wrapped = rain.particles[i].position.y > start[i].position.y + 4.0f;
        EXPECT_TRUE (fell || wrapped) << i;
    }

    // Negative modes move like mode 7 (the fountain).
    Mesh3DRenderer a, b;
    // This calls the swarm directly, so the dispatcher's clamping of the mode number plays no part
    // and -3 arrives as it is.
    stepSwarm (a, -3, *f, 0.4);
    stepSwarm (b, 7, *f, 0.4);
    for (size_t i = 0; i < a.particles.size(); ++i)
        ASSERT_EQ (std::memcmp (&a.particles[i], &b.particles[i], sizeof (Particle3D)), 0) << i;
}

//==============================================================================
TEST (TerrainModes, HistoryHeightsScaleWithDeform)
{
    auto low = makeFrame (0.2f);
    auto high = makeFrame (1.2f);
    // Same bands, different history: only the history rows may change the picture.
    for (int i = 0; i < AudioFeatureFrame::numBars; ++i)
        high->spectrum[i] = low->spectrum[i];
    // These fields have to match as well as the spectrum. One left at its loud value could change
    // the picture by itself, and the flat comparison would no longer be about the history.
    high->bandBass = low->bandBass;
    high->bandSub = low->bandSub;
    high->bandHighMid = low->bandHighMid;
    high->beatEnvelope = low->beatEnvelope;
    const auto pal = testPalette();

    for (int mode : { 0, 1, 2, 3, 4, 6, 7 })
    {
        SCOPED_TRACE (mode);
        auto cam = Camera3DSettings {};
        cam.deform = 0.0f;
        Mesh3DRenderer r;
        auto draw = [&] (const AudioFeatureFrame& f, const Camera3DSettings& c)
        {
            return renderWith (r, [&] (auto& rr, auto& g, auto b) { rr.render3DWaterfallTerrain (g, b, mode, f, c, pal, 0.6); });
        };
        EXPECT_TRUE (sameImage (draw (*low, cam), draw (*high, cam))) << "flat without deform";
        cam.deform = 1.0f;
        // Needed beside the flat check, which would also pass if the history were never read.
        EXPECT_FALSE (sameImage (draw (*low, cam), draw (*high, cam))) << "history lifts the rows";
    }
}

TEST (TerrainModes, OrbitRunsAtFifteenPercent)
{
    auto f = makeFrame (0.6f);
    const auto pal = testPalette();
    auto orbiting = lively();
    orbiting.autoRotate = 1.0f;
    auto fixedYaw = lively();
    // 0.15 x 45 x 2 = 13.5, added to the yaw by hand, must give the same view as autoRotate 1
    // after two seconds.
    fixedYaw.yaw += 0.15f * 45.0f * 2.0f; // two seconds of the slowed orbit

    Mesh3DRenderer r;
    const auto a = renderWith (r, [&] (auto& rr, auto& g, auto b) { rr.render3DWaterfallTerrain (g, b, 7, *f, orbiting, pal, 2.0); });
    const auto b = renderWith (r, [&] (auto& rr, auto& g, auto bb) { rr.render3DWaterfallTerrain (g, bb, 7, *f, fixedYaw, pal, 2.0); });
    // The two yaw sums may differ in the last bit; allow for antialiasing noise only.
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            // The channels are 8-bit unsigned, but the subtraction is done in int, so a negative
            // difference reaches std::abs intact.
            const auto pa = a.getPixelAt (x, y), pb = b.getPixelAt (x, y);
            worst = std::max ({ worst, std::abs (pa.getRed() - pb.getRed()), std::abs (pa.getGreen() - pb.getGreen()),
                                std::abs (pa.getBlue() - pb.getBlue()), std::abs (pa.getAlpha() - pb.getAlpha()) });
        }
    EXPECT_LE (worst, 4);
    auto full = orbiting;
    // Taking off 13.5 gives the starting yaw again, and 90 is two seconds at 45. autoRotate is
    // still 1 here, so the slowed orbit comes on top. The picture has to differ, which shows that
    // the close match above does depend on the yaw.
    full.yaw = fixedYaw.yaw - 13.5f + 90.0f; // orbiting at full speed would look different
    const auto c = renderWith (r, [&] (auto& rr, auto& g, auto bb) { rr.render3DWaterfallTerrain (g, bb, 7, *f, full, pal, 2.0); });
    EXPECT_FALSE (sameImage (a, c));
}

TEST (SceneModes, OutOfRangeModesDrawTheFractalTunnel)
{
    auto f = makeFrame (0.6f);
    const auto pal = testPalette();
    const auto cam = lively();
    // Being const, the renderer allows only const drawing methods, so one object can serve all the
    // scene calls.
    const Mesh3DRenderer r;
    auto draw = [&] (int mode)
    {
        auto img = blankImage();
        juce::Graphics g (img);
        r.render3DRaymarchedScene (g, img.getBounds().toFloat(), mode, *f, cam, pal, 0.9);
        return img;
    };
    const auto tunnel = draw (0);
    // -1 and 8 are the nearest values outside the variants 0..7, and 99 is far outside.
    for (int mode : { -1, 8, 99 })
        EXPECT_TRUE (sameImage (draw (mode), tunnel)) << mode;
    // A valid variant must look different, or the matches above would prove nothing.
    EXPECT_FALSE (sameImage (draw (5), tunnel));
}

TEST (SceneModes, NonFiniteFrameValuesDoNotBreakDrawing)
{
    auto f = makeFrame (0.6f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    f->bandBass = nan;
    f->bandHighMid = std::numeric_limits<float>::infinity();
    // Every third bar is bad and the two between stay finite, so code that mixes neighbouring bars
    // meets both kinds at once.
    for (int i = 0; i < AudioFeatureFrame::numBars; i += 3)
        f->spectrum[i] = nan;
    f->spectrumHistory[0][5] = nan;

    for (int mode = 32; mode < 64; ++mode)
    {
        Mesh3DRenderer r;
        // Converting a NaN to an integer is undefined in C++, and a loop limit worked out from
        // infinity may never be reached, so the drawing code has to cope with such values in every
        // mode. The picture itself is not checked, only that the mode is drawn and the call
        // returns.
        renderTile (r, mode, *f, lively(), 1.0); // must not crash or hang
    }
    SUCCEED();
}

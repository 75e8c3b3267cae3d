// SPDX-License-Identifier: GPL-3.0-or-later
// Software 3D renderer: built-in shapes, camera projection, depth culling and order, and the
// custom model slot with malformed meshes.
#include "visual/Mesh3DRenderer.h"
#include "Mesh3DTestSupport.h"

#include <gtest/gtest.h>
#include <limits>

using namespace gwk;
using namespace gwk::test3d;

namespace
{
// Checks the mesh renderer from the outside in: stored shape and particle data first, then single
// projected points, then whole pictures. Mesh tests read the renderer's public members, and
// projection tests call projectPoint with hand-worked screen positions. Picture tests mostly go
// through renderMesh, which draws into a new image, and then count lit pixels or compare two
// images. Custom models enter through setCustomModel, which filters them, except in one test that
// writes the slot directly to reach the draw code's own index checks. Each test builds its own
// renderer, so no model carries over from one test to another.
bool indicesInRange (const Mesh3D& m)
{
    // The cast keeps the comparisons signed. Against an unsigned size, an index of -1 would turn
    // into a huge number and the test for negatives would mean nothing.
    const int n = (int) m.positions.size();
    for (const auto& e : m.edges)
        if (e.a < 0 || e.a >= n || e.b < 0 || e.b >= n)
            return false;
    for (const auto& f : m.faces)
        if (f.a < 0 || f.a >= n || f.b < 0 || f.b >= n || f.c < 0 || f.c >= n)
            return false;
    // Empty edge and face lists also end here, so a mesh without faces, such as the hypercube,
    // passes.
    return true;
}
} // namespace

// The counts follow from the grids. The sphere has 15 rings of 22 points (330), and its 14 bands
// of 22 cells give two triangles each (616). The icosahedron lists three edges for each of its 20
// faces, so its 60 entries hold each of the 30 real edges twice.
TEST (Mesh3DPrimitives, CountsIndicesAndNormals)
{
    Mesh3DRenderer r;
    struct Expect { const Mesh3D* mesh; size_t positions, edges, faces; const char* name; };
    const Expect table[] = { { &r.sphereMesh, 330, 616, 616, "sphere" },
                             { &r.torusMesh, 336, 672, 672, "torus" },
                             { &r.icosahedronMesh, 12, 60, 20, "icosahedron" },
                             { &r.hypercubeMesh, 16, 32, 0, "hypercube" } };
    for (const auto& e : table)
    {
        SCOPED_TRACE (e.name);
        EXPECT_EQ (e.mesh->positions.size(), e.positions);
        // One normal per position is required even for the hypercube, which has no faces to take
        // normals from.
        EXPECT_EQ (e.mesh->normals.size(), e.positions);
        EXPECT_EQ (e.mesh->edges.size(), e.edges);
        EXPECT_EQ (e.mesh->faces.size(), e.faces);
        EXPECT_TRUE (indicesInRange (*e.mesh));
        for (const auto& n : e.mesh->normals)
            EXPECT_NEAR (std::sqrt (n.x * n.x + n.y * n.y + n.z * n.z), 1.0f, 1.0e-4f);
    }

    EXPECT_TRUE (r.customMesh.positions.empty());
    EXPECT_FALSE (r.hasCustomModel());
    EXPECT_EQ (r.customModelName, "Built-in Geodesic");

    // Spot values of the construction rules.
    EXPECT_NEAR (r.sphereMesh.positions[0].y, 1.0f, 1e-6f);        // upper pole
    // Ring 14 is the last of the 15, so its first point has index 14 * 22 = 308.
    EXPECT_NEAR (r.sphereMesh.positions[14 * 22].y, -1.0f, 1e-6f); // lower pole
    EXPECT_NEAR (r.torusMesh.positions[0].x, 1.43f, 1e-5f);        // 1.05 + 0.38
    // The corner starts as (-1, 1.618034, 0) and is scaled to radius 1.25, which gives x = -1.25 /
    // 1.902, about -0.657.
    EXPECT_NEAR (r.icosahedronMesh.positions[0].x, -1.25f / std::sqrt (1.0f + 1.618034f * 1.618034f), 1e-5f);
    EXPECT_FLOAT_EQ (r.hypercubeMesh.positions[7].x, 1.15f);
    EXPECT_FLOAT_EQ (r.hypercubeMesh.positions[8].z, -0.58f);
    // The last edge joins 7 (0111) and 15 (1111). Corners are linked when their indices differ in
    // one bit, which gives 16 * 4 / 2 = 32 edges.
    EXPECT_EQ (r.hypercubeMesh.edges[31].a, 7);
    EXPECT_EQ (r.hypercubeMesh.edges[31].b, 15);
}

TEST (Mesh3DPrimitives, ParticlesAreSeededFromFixedSeed)
{
    Mesh3DRenderer a, b;
    // An assertion rather than an expectation, because the code below indexes into the list.
    ASSERT_EQ (a.particles.size(), 450u);
    EXPECT_EQ (a.lastParticleTime, 0.0);

    // Replays the generator by hand. The eight draws must be taken in the order position,
    // velocity, colour mix, size; swapping two draws in the renderer would change the particles
    // and fail here.
    juce::Random random (42);
    float v[8];
    for (auto& x : v)
        x = random.nextFloat();
    const auto& p = a.particles[0];
    EXPECT_FLOAT_EQ (p.position.x, v[0] * 6 - 3);
    EXPECT_FLOAT_EQ (p.position.y, v[1] * 6 - 3);
    EXPECT_FLOAT_EQ (p.position.z, v[2] * 8 - 4);
    EXPECT_FLOAT_EQ (p.velocity.x, (v[3] - 0.5f) * 0.4f);
    EXPECT_FLOAT_EQ (p.velocity.y, (v[4] - 0.5f) * 0.4f);
    // With a draw in 0..1 the z velocity lies between -1.5 and -3.5, so particles always start out
    // moving towards negative z.
    EXPECT_FLOAT_EQ (p.velocity.z, -1.5f - 2 * v[5]);
    EXPECT_FLOAT_EQ (p.colourMix, v[6]);
    EXPECT_FLOAT_EQ (p.size, v[7] * 3 + 1.5f);

    // Compares raw bytes between two renderers, so even a difference in the last bit of a float
    // fails. This shows that the seed is not shared or advanced from one instance to the next.
    for (size_t i = 0; i < a.particles.size(); ++i)
        ASSERT_EQ (std::memcmp (&a.particles[i], &b.particles[i], sizeof (Particle3D)), 0) << i;
}

// Expected values come from a focal length of 50 pixels and a camera distance of 3.6. The point
// (1, 0, 0) lands 50 / 3.6 = 13.8889 pixels right of the centre at 100. Screen y grows downwards,
// so (0, 1, 0) lands at 50 - 13.8889 = 36.1111.
TEST (Camera3DProjection, KnownPoints)
{
    const Mesh3DRenderer r;
    const juce::Rectangle<float> bounds (0, 0, 200, 100);

    struct Case
    {
        const char* name;
        Camera3DSettings cam;
        float beat, bass;
        double t;
        Vec3 p;
        float sx, sy, depth;
    };

    // Edits a copy of the straight camera, so each row differs from the same base only in the
    // fields it names.
    auto cam = [] (auto&& edit) { auto c = straightCamera(); edit (c); return c; };
    const auto none = [] (Camera3DSettings&) {};

    // The orbit row matches the yaw 90 row, so autoRotate 1 turns 45 degrees per second. Kick zoom
    // brings the depth from 3.6 to 1.8, which doubles the offset to 27.7778, and a much stronger
    // zoom stops at depth 1. A field of view of 65 gives 50 / tan (32.5 degrees) / 3.6 = 21.80
    // pixels.
    const Case cases[] = {
        { "origin", cam (none), 0, 0, 0, { 0, 0, 0 }, 100, 50, 3.6f },
        { "right", cam (none), 0, 0, 0, { 1, 0, 0 }, 113.8889f, 50, 3.6f },
        { "up", cam (none), 0, 0, 0, { 0, 1, 0 }, 100, 36.1111f, 3.6f },
        { "far", cam (none), 0, 0, 0, { 0, 0, 1 }, 100, 50, 4.6f },
        { "yaw 90", cam ([] (auto& c) { c.yaw = 90; }), 0, 0, 0, { 0, 0, 1 }, 113.8889f, 50, 3.6f },
        { "pitch 90", cam ([] (auto& c) { c.pitch = 90; }), 0, 0, 0, { 0, 0, 1 }, 100, 63.8889f, 3.6f },
        { "roll 90", cam ([] (auto& c) { c.roll = 90; }), 0, 0, 0, { 1, 0, 0 }, 100, 36.1111f, 3.6f },
        { "orbit 2 s", cam ([] (auto& c) { c.autoRotate = 1; }), 0, 0, 2.0, { 0, 0, 1 }, 113.8889f, 50, 3.6f },
        { "kick zoom", cam ([] (auto& c) { c.beatZoom = 2; }), 1, 0, 0, { 1, 0, 0 }, 127.7778f, 50, 1.8f },
        { "kick zoom floor", cam ([] (auto& c) { c.beatZoom = 10; }), 1, 0, 0, { 0, 0, 0 }, 100, 50, 1.0f },
        { "shake", cam ([] (auto& c) { c.shake = 1; }), 0, 1, 0, { 0, 0, 0 }, 100, 48.3333f, 3.6f },
        { "fov 65", cam ([] (auto& c) { c.fov = 65; }), 0, 0, 0, { 1, 0, 0 }, 121.8012f, 50, 3.6f },
        { "default camera", Camera3DSettings {}, 0, 0, 0, { 0, 0, 0 }, 100, 50, 3.6f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new frame for each case, so beat and bass values do not leak into the next one.
        auto frame = makeFrame (0);
        frame->beatEnvelope = c.beat;
        frame->bandBass = c.bass;
        const auto v = r.projectPoint (c.p, bounds, c.cam, *frame, c.t);
        ASSERT_TRUE (v.visible);
        EXPECT_NEAR (v.screen.x, c.sx, 2e-3f);
        EXPECT_NEAR (v.screen.y, c.sy, 2e-3f);
        EXPECT_NEAR (v.depth, c.depth, 1e-5f);
    }

    // The tile's origin shifts the picture.
    auto frame = makeFrame (0);
    // The centre of a 200 by 100 tile placed at (10, 20) is (110, 70).
    const auto shifted = r.projectPoint ({ 0, 0, 0 }, { 10, 20, 200, 100 }, straightCamera(), *frame, 0);
    EXPECT_NEAR (shifted.screen.x, 110, 1e-4f);
    EXPECT_NEAR (shifted.screen.y, 70, 1e-4f);
}

TEST (Camera3DProjection, FieldOfViewIsClampedTo25To130)
{
    const Mesh3DRenderer r;
    auto frame = makeFrame (0);
    const juce::Rectangle<float> bounds (0, 0, 300, 200);
    auto project = [&] (float fov)
    {
        auto c = Camera3DSettings {};
        c.fov = fov;
        // The point must be off centre: the origin projects to the middle of the tile at every
        // field of view and would hide a missing clamp.
        return r.projectPoint ({ 0.7f, -0.4f, 0.3f }, bounds, c, *frame, 0.5).screen;
    };
    // Exact equality is intended, since clamped values must go through identical arithmetic.
    EXPECT_EQ (project (10), project (25));
    EXPECT_EQ (project (170), project (130));
    EXPECT_NE (project (25), project (65));
}

TEST (Camera3DProjection, PointsAtDepthPoint15OrNearerAreNotVisible)
{
    const Mesh3DRenderer r;
    auto frame = makeFrame (0);
    auto c = straightCamera();
    c.distance = 1.0f; // camera depth = 1 + z
    const juce::Rectangle<float> bounds (0, 0, 200, 100);

    struct Case { float z; bool visible; };
    // The first two rows bracket the limit: z = -0.84 gives depth 0.16 and is visible, while z =
    // -0.85 gives 0.15 and is not. The last hidden row lies behind the camera, at depth -4.
    const Case cases[] = { { -0.84f, true }, { -0.85f, false }, { -0.9f, false }, { -1.0f, false }, { -5.0f, false }, { 0.0f, true } };
    for (const auto& k : cases)
    {
        const auto v = r.projectPoint ({ 0.2f, 0.1f, k.z }, bounds, c, *frame, 0);
        EXPECT_EQ (v.visible, k.visible) << "z = " << k.z << " depth " << v.depth;
        if (! k.visible)
        {
            // Depth is still filled in for hidden points, so callers have to test the visible flag
            // and not depth alone.
            EXPECT_LE (v.depth, 0.15f);
        }
    }
}

TEST (Camera3DProjection, NonFiniteInputIsNeverVisible)
{
    const Mesh3DRenderer r;
    auto frame = makeFrame (0);
    const juce::Rectangle<float> bounds (0, 0, 200, 100);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // The last two points are finite but overflow on the way to the screen: 1e38 * 50 / 3.6 is
    // about 1.4e39, above the float maximum of about 3.4e38. Checking the input alone would miss
    // them.
    const Vec3 points[] = { { nan, 0, 0 }, { 0, nan, 0 }, { 0, 0, nan }, { inf, 0, 0 }, { 0, 0, inf },
                            { 0, 0, -inf }, { 1.0e38f, 0, 0 }, { 0, -1.0e38f, 0 } };
    for (const auto& p : points)
    {
        for (const auto& cam : { straightCamera(), Camera3DSettings {} })
        {
            const auto v = r.projectPoint (p, bounds, cam, *frame, 1.0);
            EXPECT_FALSE (v.visible) << p.x << " " << p.y << " " << p.z;
        }
    }

    auto badCamera = Camera3DSettings {};
    badCamera.fov = nan;
    EXPECT_FALSE (r.projectPoint ({ 0, 0, 0 }, bounds, badCamera, *frame, 0).visible);
    frame->bandBass = nan;
    badCamera = Camera3DSettings {};
    // Shake turns the bass level into a camera offset, which carries the NaN into an otherwise
    // valid projection.
    badCamera.shake = 1.0f;
    EXPECT_FALSE (r.projectPoint ({ 0, 0, 0 }, bounds, badCamera, *frame, 0).visible);
}

//==============================================================================
namespace
{
juce::Image renderMesh (Mesh3DRenderer& r, int mode, const Camera3DSettings& cam, const AudioFeatureFrame& f,
                        bool custom, double t = 0.0)
{
    auto img = blankImage();
    juce::Graphics g (img);
    r.render3DMeshMode (g, img.getBounds().toFloat(), mode, f, cam, testPalette(), t, custom);
    // A JUCE image is a reference-counted handle, so the caller receives the same pixels that g
    // painted.
    return img;
}
} // namespace

TEST (Mesh3DRenderer, EdgesWithAnEndTooCloseToTheCameraAreSkipped)
{
    auto frame = makeFrame (0);
    auto cam = straightCamera();
    cam.faceOpacity = 0.0f;

    Mesh3DRenderer r;
    Mesh3D m;
    // With the camera at distance 3.6, z = -3.5 leaves a depth of 0.1, below the 0.15 limit. Both
    // edges use this point, so the first picture must stay empty.
    m.positions = { { -1, 0, 0 }, { 1, 0, 0 }, { 0.5f, 0.5f, -3.5f } }; // the third is at depth 0.1
    m.edges = { { 0, 2 }, { 1, 2 } };
    ASSERT_TRUE (r.setCustomModel (m, "near.obj"));
    EXPECT_EQ (countLitPixels (renderMesh (r, 0, cam, *frame, true)), 0);

    // An edge between the two visible points acts as the control: it shows that the empty picture
    // came from skipping edges and not from a renderer that draws nothing.
    m.edges.push_back ({ 0, 1 });
    ASSERT_TRUE (r.setCustomModel (m, "near.obj"));
    EXPECT_GT (countLitPixels (renderMesh (r, 0, cam, *frame, true)), 0);
}

TEST (Mesh3DRenderer, FacesAreDrawnFarthestFirst)
{
    // Two overlapping triangles: face 0 paints in primary (red), face 31 in nearly the
    // secondary (blue). Whichever is nearer must end on top, whatever the list order.
    auto frame = makeFrame (0);
    auto cam = straightCamera();
    cam.wireframe = false;
    cam.faceOpacity = 1.0f;
    ColorPalette pal { "rb", juce::Colours::red, juce::Colours::blue, juce::Colours::green, juce::Colours::black };

    // Both list orders are needed. Drawing in plain list order would put face 31 on top each time
    // and so pass only one of the two rounds.
    for (const bool redNear : { true, false })
    {
        Mesh3D m;
        m.positions = { { -1, -1, -1 }, { 1, -1, -1 }, { 0, 1, -1 },   // near triangle
                        { -1, -1, 1 }, { 1, -1, 1 }, { 0, 1, 1 } };     // far triangle
        const Face3D nearFace { 0, 1, 2 }, farFace { 3, 4, 5 };
        // Colour depends on the face index, so the two real triangles sit at both ends of a list
        // of 32. The fillers use one corner three times and have no area to paint.
        m.faces.assign (32, Face3D { 0, 0, 0 }); // degenerate fillers keep the indices apart
        m.faces[0] = redNear ? nearFace : farFace;
        m.faces[31] = redNear ? farFace : nearFace;

        Mesh3DRenderer r;
        ASSERT_TRUE (r.setCustomModel (m, "pair.obj"));
        auto img = blankImage();
        {
            juce::Graphics g (img);
            g.fillAll (juce::Colours::black);
            r.render3DMeshMode (g, img.getBounds().toFloat(), 0, *frame, cam, pal, 0.0, true);
        }
        const auto px = img.getPixelAt (80, 60);
        if (redNear)
            EXPECT_GT (px.getRed(), px.getBlue()) << px.toDisplayString (true);
        else
            EXPECT_GT (px.getBlue(), px.getRed()) << px.toDisplayString (true);
    }
}

TEST (Mesh3DRenderer, FacesAndEdgesFollowOpacityAndWireframe)
{
    auto frame = makeFrame (0);
    Mesh3DRenderer r;

    struct Case { int mode; float opacity; bool wireframe; bool drawsSomething; const char* what; };
    // An opacity of 0.02 counts as hidden: the fourth row expects not a single lit pixel. The
    // hypercube row shows that a mesh without faces ignores the wireframe switch instead of
    // vanishing.
    const Case cases[] = {
        { 0, 0.45f, true, true, "sphere faces and edges" },
        { 0, 0.45f, false, true, "sphere faces only" },
        { 0, 0.02f, true, true, "sphere edges only" },
        { 0, 0.02f, false, false, "sphere with faces hidden and no wireframe draws nothing" },
        { 3, 0.0f, false, true, "hypercube has no faces: edges always drawn" },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        auto cam = Camera3DSettings {};
        cam.faceOpacity = k.opacity;
        cam.wireframe = k.wireframe;
        EXPECT_EQ (countLitPixels (renderMesh (r, k.mode, cam, *frame, false)) > 0, k.drawsSomething);
    }

    // The hypercube looks the same with and without wireframe.
    auto cam = Camera3DSettings {};
    cam.wireframe = false;
    const auto without = renderMesh (r, 3, cam, *frame, false);
    cam.wireframe = true;
    EXPECT_TRUE (sameImage (without, renderMesh (r, 3, cam, *frame, false)));
}

TEST (Mesh3DRenderer, DeformationFollowsTheAmount)
{
    auto loud = makeFrame (1.0f);
    Mesh3DRenderer r;
    auto cam = Camera3DSettings {};
    cam.deform = 0.0f;

    // Without deformation the spikes mode is the plain sphere.
    EXPECT_TRUE (sameImage (renderMesh (r, 4, cam, *loud, false, 0.3), renderMesh (r, 0, cam, *loud, false, 0.3)));

    // Time and frame are the same in both pictures of each pair, so a difference can only come
    // from the mode or the deformation amount.
    cam.deform = 1.5f;
    EXPECT_FALSE (sameImage (renderMesh (r, 4, cam, *loud, false, 0.3), renderMesh (r, 0, cam, *loud, false, 0.3)));
    cam.deform = 0.0f;
    const auto flat = renderMesh (r, 1, cam, *loud, false, 0.3);
    cam.deform = 1.5f;
    EXPECT_FALSE (sameImage (flat, renderMesh (r, 1, cam, *loud, false, 0.3)));
}

//==============================================================================
TEST (Mesh3DCustomModel, MalformedIndicesAreDroppedOnEntry)
{
    Mesh3DRenderer r;
    Mesh3D m;
    m.positions = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    m.normals = { { 0, 1, 0 } }; // too few
    // Four positions make 0 to 3 the valid range. Only {0, 1} and {2, 3} survive; {3, 4} is one
    // past the end, and the largest int checks that the test itself does not overflow.
    m.edges = { { 0, 1 }, { -1, 2 }, { 3, 4 }, { 2, 3 }, { 0, std::numeric_limits<int>::max() } };
    m.faces = { { 0, 1, 2 }, { 0, 1, 4 }, { -5, 1, 2 }, { 1, 2, 3 }, { std::numeric_limits<int>::min(), 0, 0 } };

    ASSERT_TRUE (r.setCustomModel (std::move (m), "broken.obj"));
    EXPECT_TRUE (r.hasCustomModel());
    EXPECT_EQ (r.customModelName, "broken.obj");
    ASSERT_EQ (r.customMesh.edges.size(), 2u);
    // Survivors keep their order and their numbers: the second edge left is the former fourth, {2,
    // 3}.
    EXPECT_EQ (r.customMesh.edges[1].a, 2);
    ASSERT_EQ (r.customMesh.faces.size(), 2u);
    EXPECT_EQ (r.customMesh.faces[1].a, 1);
    EXPECT_TRUE (indicesInRange (r.customMesh));
    ASSERT_EQ (r.customMesh.normals.size(), r.customMesh.positions.size());
    EXPECT_FLOAT_EQ (r.customMesh.normals[0].y, 1.0f);  // given normal kept
    // The filled-in normals checked here equal the direction from the origin to the vertex: (1, 0,
    // 0) gets x = 1 and (0, 1, 0) gets y = 1.
    EXPECT_FLOAT_EQ (r.customMesh.normals[1].x, 1.0f);  // missing ones filled in
    EXPECT_FLOAT_EQ (r.customMesh.normals[2].y, 1.0f);

    // Too many normals are trimmed.
    Mesh3D extra;
    extra.positions = { { 0, 0, 0 } };
    extra.normals = { { 0, 1, 0 }, { 1, 0, 0 }, { 0, 0, 1 } };
    ASSERT_TRUE (r.setCustomModel (extra, "one.obj"));
    EXPECT_EQ (r.customMesh.normals.size(), 1u);
}

TEST (Mesh3DCustomModel, RefusedMeshesKeepThePreviousModel)
{
    Mesh3DRenderer r;
    Mesh3D tri;
    tri.positions = { { -1, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } };
    tri.faces = { { 0, 1, 2 } };
    ASSERT_TRUE (r.setCustomModel (tri, "tri.obj"));

    // A mesh without positions is refused outright, even though it lists a face. Name and geometry
    // must both stay as they were, so a failed load leaves no half-replaced model.
    Mesh3D empty;
    empty.faces = { { 0, 1, 2 } };
    EXPECT_FALSE (r.setCustomModel (empty, "empty.obj"));
    EXPECT_FALSE (r.loadModelFromFile (juce::File ("/nonexistent/model.obj")));
    EXPECT_EQ (r.customModelName, "tri.obj");
    EXPECT_EQ (r.customMesh.positions.size(), 3u);
    EXPECT_EQ (r.customMesh.faces.size(), 1u);
}

TEST (Mesh3DCustomModel, NonFiniteAndHugeCoordinatesDrawSafely)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Mesh3D m;
    // Vertices 0 to 2 are good and 3 to 5 are not. The last is finite but far too large to draw,
    // so a check for NaN and infinity alone is not enough.
    m.positions = { { -1, -1, 0 }, { 1, -1, 0 }, { 0, 1, 0 }, { nan, 0, 0 }, { 0, inf, 0 }, { 1.0e30f, 1.0e30f, 0 } };
    m.normals = { { 0, 0, -1 }, { 0, 0, -1 }, { 0, 0, -1 }, { nan, nan, nan }, { 0, 1, 0 }, { 0, 1, 0 } };
    // Each face after the first has exactly one bad corner, and each edge after the first one bad
    // end. One bad vertex must be enough to drop the whole element.
    m.faces = { { 0, 1, 2 }, { 0, 1, 3 }, { 1, 2, 4 }, { 0, 2, 5 } };
    m.edges = { { 0, 1 }, { 1, 3 }, { 2, 4 }, { 0, 5 } };

    Mesh3DRenderer r;
    // Bad coordinates do not cause a refusal; they are stored and have to be dealt with at draw
    // time.
    ASSERT_TRUE (r.setCustomModel (m, "nan.obj"));
    auto loud = makeFrame (1.0f);
    auto cam = Camera3DSettings {};
    cam.deform = 2.0f;
    for (int mode = 0; mode < 8; ++mode)
        EXPECT_GT (countLitPixels (renderMesh (r, mode, cam, *loud, true, 0.7)), 0) << mode;

    // Only the sound triangle is drawn.
    Mesh3DRenderer sound;
    Mesh3D tri = m;
    // Keeps vertices 0 to 2, so the remaining face and edge need no renumbering.
    tri.positions.resize (3);
    tri.normals.resize (3);
    tri.faces = { { 0, 1, 2 } };
    tri.edges = { { 0, 1 } };
    ASSERT_TRUE (sound.setCustomModel (tri, "tri.obj"));
    cam.deform = 0.0f;
    EXPECT_TRUE (sameImage (renderMesh (r, 0, cam, *loud, true), renderMesh (sound, 0, cam, *loud, true)));
}

TEST (Mesh3DCustomModel, DrawIgnoresIndicesPastThePositions)
{
    // The slot is a public member: a mesh written into it directly must still not be read past its end.
    Mesh3DRenderer r;
    // Normals are left empty while deformation is switched on, so drawing must also cope with
    // fewer normals than positions.
    r.customMesh.positions = { { -1, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } };
    r.customMesh.faces = { { 0, 1, 2 }, { 0, 1, 99 }, { -3, 0, 1 } };
    r.customMesh.edges = { { 0, 1 }, { 2, 1000000 } };
    auto frame = makeFrame (1.0f);
    auto cam = Camera3DSettings {};
    cam.deform = 1.0f;
    EXPECT_GT (countLitPixels (renderMesh (r, 0, cam, *frame, true)), 0);
}

TEST (Mesh3DCustomModel, ModelReplacesTheShapesWhenFlagged)
{
    auto frame = makeFrame (0.0f);
    Mesh3DRenderer r;
    auto cam = Camera3DSettings {};

    // An empty slot with the flag on: modes 5, 6 and 7 fall back to sphere, torus, icosahedron.
    EXPECT_TRUE (sameImage (renderMesh (r, 5, cam, *frame, true), renderMesh (r, 0, cam, *frame, false)));
    EXPECT_TRUE (sameImage (renderMesh (r, 6, cam, *frame, true), renderMesh (r, 1, cam, *frame, false)));
    EXPECT_TRUE (sameImage (renderMesh (r, 7, cam, *frame, true), renderMesh (r, 2, cam, *frame, false)));
    // Without the flag mode 5 has a picture of its own, which shows that the matches above come
    // from the fallback.
    EXPECT_FALSE (sameImage (renderMesh (r, 5, cam, *frame, false), renderMesh (r, 0, cam, *frame, false)));

    Mesh3D tri;
    tri.positions = { { -1, -1, 0 }, { 1, -1, 0 }, { 0, 1, 0 } };
    tri.faces = { { 0, 1, 2 } };
    tri.edges = { { 0, 1 }, { 1, 2 }, { 2, 0 } };
    ASSERT_TRUE (r.setCustomModel (tri, "tri.obj"));
    // Serves as the reference: with a model loaded and the flag on, the mode no longer selects a
    // shape, so modes 5 to 7 must give this same picture.
    const auto model = renderMesh (r, 0, cam, *frame, true);
    for (int mode : { 5, 6, 7 })
        EXPECT_TRUE (sameImage (renderMesh (r, mode, cam, *frame, true), model)) << mode;

    // Mode values outside 0..7 never fail.
    for (int mode : { -9, -1, 8, 12, 1000 })
        EXPECT_GT (countLitPixels (renderMesh (r, mode, cam, *frame, false)), 0) << mode;
}

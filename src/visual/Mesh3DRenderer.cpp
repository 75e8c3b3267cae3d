// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/Mesh3DRenderer.h"
#include "visual/Mesh3DDrawing.h"

#include "visual/ModelAssetLoader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gwk
{
using namespace mesh3d;

namespace
{
// Builds the procedural meshes, takes in a custom model, and turns a camera and an audio frame
// into pictures of either. Drawing a tile enters at renderSoftware3DTile, which splits the visual
// mode into a category and a variant and hands over to one or two scene renderers;
// render3DMeshMode then picks a mesh or one of three line figures. What is drawn here reaches the
// screen through makeBasis, run once per picture, and project, run once per point. The constructor
// fills the built-in meshes and the particles, so they are ready before the first tile. Edges and
// faces refer to vertices by index.
Vec3 normalised (Vec3 v) noexcept
{
    const float len = std::sqrt (v.x * v.x + v.y * v.y + v.z * v.z);
    // A vector too short to have a direction, or with a NaN in it, becomes straight up instead of
    // being divided by its length.
    if (len > 1.0e-6f)
        return { v.x / len, v.y / len, v.z / len };
    return { 0.0f, 1.0f, 0.0f };
}

// Places 15 rings of 22 points from pole to pole, with point j of ring i at index i * 22 + j. On a
// unit sphere the position is also the normal.
void buildSphere (Mesh3D& m)
{
    constexpr int rings = 15, segments = 22;
    for (int i = 0; i < rings; ++i)
    {
        // Divided by rings - 1, so that the last ring lands on the opposite pole. All the points
        // of a pole ring fall on practically the same spot.
        const float phi = (float) i * juce::MathConstants<float>::pi / 14.0f;
        for (int j = 0; j < segments; ++j)
        {
            const float theta = (float) j * juce::MathConstants<float>::twoPi / 22.0f;
            const Vec3 p { std::sin (phi) * std::cos (theta), std::cos (phi), std::sin (phi) * std::sin (theta) };
            m.positions.push_back (p);
            m.normals.push_back (normalised (p));
        }
    }

    // Each step joins ring i to ring i + 1, so the last ring has no step of its own; its points
    // are reached from the ring before.
    for (int i = 0; i < rings - 1; ++i)
    {
        for (int j = 0; j < segments; ++j)
        {
            // Closes the ring without a second copy of its first point: after segment 21 comes 0.
            const int jn = (j + 1) % segments;
            m.edges.push_back ({ i * segments + j, i * segments + jn });
            m.edges.push_back ({ i * segments + j, (i + 1) * segments + j });
            m.faces.push_back ({ i * segments + j, (i + 1) * segments + j, i * segments + jn });
            m.faces.push_back ({ i * segments + jn, (i + 1) * segments + j, (i + 1) * segments + jn });
        }
    }
}

// Sweeps a circle of 12 points through 28 positions around the y axis; point n of circle k has
// index k * 12 + n.
void buildTorus (Mesh3D& m)
{
    constexpr int major = 28, minor = 12;
    constexpr float majorRadius = 1.05f, tubeRadius = 0.38f;
    for (int k = 0; k < major; ++k)
    {
        const float alpha = (float) k * juce::MathConstants<float>::twoPi / 28.0f;
        for (int n = 0; n < minor; ++n)
        {
            const float beta = (float) n * juce::MathConstants<float>::twoPi / 12.0f;
            const float rho = majorRadius + tubeRadius * std::cos (beta);
            const Vec3 p { rho * std::cos (alpha), tubeRadius * std::sin (beta), rho * std::sin (alpha) };
            m.positions.push_back (p);
            // The normal points away from the centre of the tube, not of the whole ring: the
            // matching point on the circle of radius 1.05 is subtracted first.
            m.normals.push_back (normalised ({ p.x - majorRadius * std::cos (alpha), p.y,
                                               p.z - majorRadius * std::sin (alpha) }));
        }
    }

    for (int k = 0; k < major; ++k)
    {
        for (int n = 0; n < minor; ++n)
        {
            // Both directions wrap around, so unlike the sphere no row is left out: after circle
            // 27 comes circle 0.
            const int kn = (k + 1) % major, nn = (n + 1) % minor;
            m.edges.push_back ({ k * minor + n, kn * minor + n });
            m.edges.push_back ({ k * minor + n, k * minor + nn });
            m.faces.push_back ({ k * minor + n, kn * minor + n, kn * minor + nn });
            m.faces.push_back ({ k * minor + n, kn * minor + nn, k * minor + nn });
        }
    }
}

void buildIcosahedron (Mesh3D& m)
{
    constexpr float g = 1.618034f;
    const Vec3 base[12] = { { -1, g, 0 }, { 1, g, 0 }, { -1, -g, 0 }, { 1, -g, 0 },
                            { 0, -1, g }, { 0, 1, g }, { 0, -1, -g }, { 0, 1, -g },
                            { g, 0, -1 }, { g, 0, 1 }, { -g, 0, -1 }, { -g, 0, 1 } };
    for (const auto& b : base)
    {
        const Vec3 n = normalised (b);
        // The table's corners are about 1.9 from the centre; normalising and scaling puts them all
        // at 1.25.
        m.positions.push_back ({ n.x * 1.25f, n.y * 1.25f, n.z * 1.25f });
        m.normals.push_back (n);
    }

    const Face3D faces[20] = { { 0, 11, 5 }, { 0, 5, 1 }, { 0, 1, 7 }, { 0, 7, 10 }, { 0, 10, 11 },
                               { 1, 5, 9 }, { 5, 11, 4 }, { 11, 10, 2 }, { 10, 7, 6 }, { 7, 1, 8 },
                               { 3, 9, 4 }, { 3, 4, 2 }, { 3, 2, 6 }, { 3, 6, 8 }, { 3, 8, 9 },
                               { 4, 9, 5 }, { 2, 4, 11 }, { 6, 2, 10 }, { 8, 6, 7 }, { 9, 8, 1 } };
    // Each face adds its three sides, so a side shared by two faces is listed twice: 60 entries
    // for 30 edges.
    for (const auto& f : faces)
    {
        m.faces.push_back (f);
        m.edges.push_back ({ f.a, f.b });
        m.edges.push_back ({ f.b, f.c });
        m.edges.push_back ({ f.c, f.a });
    }
}

// Two nested cubes joined corner to corner, 16 vertices and 32 edges. It has no faces, which makes
// drawMesh draw its wireframe whatever the camera's wireframe setting is.
void buildHypercube (Mesh3D& m)
{
    for (const float s : { 1.15f, 0.58f })
    {
        for (int v = 0; v < 8; ++v)
        {
            // The bits of v choose the signs of x, y and z. For v = 5 that is +, - and +. The cube
            // table and the offset of 8 below depend on this numbering.
            const Vec3 p { (v & 1) != 0 ? s : -s, (v & 2) != 0 ? s : -s, v < 4 ? -s : s };
            m.positions.push_back (p);
            m.normals.push_back (normalised (p));
        }
    }

    const Edge3D cube[12] = { { 0, 1 }, { 1, 3 }, { 3, 2 }, { 2, 0 }, { 4, 5 }, { 5, 7 },
                              { 7, 6 }, { 6, 4 }, { 0, 4 }, { 1, 5 }, { 2, 6 }, { 3, 7 } };
    for (const auto& e : cube)
        m.edges.push_back (e);
    for (const auto& e : cube)
        m.edges.push_back ({ e.a + 8, e.b + 8 });
    for (int i = 0; i < 8; ++i)
        m.edges.push_back ({ i, i + 8 });
}
} // namespace

//==============================================================================
Mesh3DRenderer::Mesh3DRenderer()
{
    buildProceduralPrimitives();
    // Only the name is set here; customMesh gets its content when setCustomModel accepts a mesh.
    customModelName = "Built-in Geodesic";

    // A fixed seed: the swarm starts the same way in every run and every stage.
    juce::Random random (42);
    particles.resize ((size_t) numParticles);
    // The order of the draws is part of the seeded result: swapping two lines, or adding a draw in
    // between, changes the whole swarm.
    for (auto& p : particles)
    {
        p.position.x = random.nextFloat() * 6.0f - 3.0f;
        p.position.y = random.nextFloat() * 6.0f - 3.0f;
        p.position.z = random.nextFloat() * 8.0f - 4.0f;
        p.velocity.x = (random.nextFloat() - 0.5f) * 0.4f;
        p.velocity.y = (random.nextFloat() - 0.5f) * 0.4f;
        // Between -3.5 and -1.5, so it is never positive: the swarm's motion 0 wraps at the near
        // end only and relies on that.
        p.velocity.z = -1.5f - 2.0f * random.nextFloat();
        p.colourMix = random.nextFloat();
        p.size = random.nextFloat() * 3.0f + 1.5f;
    }
}

// The builders append and never clear. This has to run once on empty meshes; a second run would
// double every list.
void Mesh3DRenderer::buildProceduralPrimitives()
{
    buildSphere (sphereMesh);
    buildTorus (torusMesh);
    buildIcosahedron (icosahedronMesh);
    buildHypercube (hypercubeMesh);
}

//==============================================================================
bool Mesh3DRenderer::loadModelFromFile (const juce::File& file, const std::function<bool()>& shouldStop)
{
    // Loaded into a local mesh, so that a load that returns false leaves the current model and its
    // name as they were.
    Mesh3D loaded;
    if (! ModelAssetLoader::loadModelFromFile (file, loaded, shouldStop))
        return false;
    return setCustomModel (std::move (loaded), file.getFileName());
}

// Checks and repairs the mesh before it replaces the current one. On false, customMesh and
// customModelName are unchanged. The mesh is passed by value because it is edited here and then
// moved into place.
bool Mesh3DRenderer::setCustomModel (Mesh3D mesh, const juce::String& modelName)
{
    if (mesh.positions.empty())
        return false;

    // Edges and faces hold int indices. A mesh with more vertices than an int can count is capped
    // here, no longer matches its own size, and is refused.
    const auto count = (int) std::min (mesh.positions.size(), (size_t) std::numeric_limits<int>::max());
    if ((size_t) count != mesh.positions.size())
        return false;

    auto inRange = [count] (int index) { return index >= 0 && index < count; };
    // Lines and triangles that point outside the vertices are dropped and the rest of the model is
    // kept. With 3 vertices, an edge from 2 to 3 goes.
    std::erase_if (mesh.edges, [&] (const Edge3D& e) { return ! (inRange (e.a) && inRange (e.b)); });
    std::erase_if (mesh.faces, [&] (const Face3D& f) { return ! (inRange (f.a) && inRange (f.b) && inRange (f.c)); });

    // The deformation pushes every vertex along its own normal: make sure each has one.
    if (mesh.normals.size() != mesh.positions.size())
    {
        // Given normals are kept and the gap is filled with the direction from the origin: with 10
        // positions and 6 normals, 6 to 9 are filled. Surplus normals are cut off by the resize.
        const auto given = std::min (mesh.normals.size(), mesh.positions.size());
        mesh.normals.resize (mesh.positions.size());
        for (size_t k = given; k < mesh.positions.size(); ++k)
            mesh.normals[k] = normalised (mesh.positions[k]);
    }

    customMesh = std::move (mesh);
    customModelName = modelName;
    return true;
}

//==============================================================================
Mesh3DRenderer::CameraBasis Mesh3DRenderer::makeBasis (const juce::Rectangle<float>& bounds,
                                                      const Camera3DSettings& c,
                                                      const AudioFeatureFrame& f,
                                                      double time) noexcept
{
    const float t = (float) time;
    // The turn is added up in degrees and then converted: autoRotate 1 at 2 s with a yaw of 10
    // gives 100 degrees.
    const float a = (c.autoRotate * t * 45.0f + c.yaw) * kDegToRad;
    const float p = c.pitch * kDegToRad;
    const float r = c.roll * kDegToRad;
    const float s = f.bandBass * c.shake * 0.12f;
    // Keeps the half angle well away from 0 and 90 degrees, where the tangent below would make the
    // focal length explode or vanish.
    const float fovDeg = c.fov < 25.0f ? 25.0f : std::min (c.fov, 130.0f);

    CameraBasis b;
    b.cosA = std::cos (a);
    b.sinA = std::sin (a);
    b.cosP = std::cos (p);
    b.sinP = std::sin (p);
    b.cosR = std::cos (r);
    b.sinR = std::sin (r);
    // A beat pulls the camera closer, but never nearer than 1 to the origin.
    b.baseDistance = std::max (1.0f, c.distance - 0.9f * c.beatZoom * f.beatEnvelope);
    b.shakeX = s * std::sin (43.0f * t);
    b.shakeY = s * std::cos (37.0f * t);
    // A field of view of 90 degrees gives 1, and 60 degrees about 1.73. It is measured over the
    // height; project divides x by the aspect.
    b.focal = 1.0f / std::tan (fovDeg * kDegToRad / 2.0f);
    b.bx = bounds.getX();
    b.by = bounds.getY();
    b.bw = bounds.getWidth();
    b.bh = bounds.getHeight();
    b.aspect = b.bw / std::max (b.bh, 1.0f);
    return b;
}

// Turns the point by yaw and then pitch, adds the camera distance to get its depth, and only then
// rolls and shakes it. Roll turns about the viewing axis and leaves the depth alone. Shake comes
// after roll, so it shifts the picture along the screen's own axes.
Mesh3DRenderer::ProjectedVertex Mesh3DRenderer::project (const CameraBasis& b, const Vec3& pt) noexcept
{
    const float x1 = pt.x * b.cosA + pt.z * b.sinA;
    const float z1 = pt.z * b.cosA - pt.x * b.sinA;
    const float y2 = pt.y * b.cosP - z1 * b.sinP;
    const float z2 = pt.y * b.sinP + z1 * b.cosP;
    const float d = b.baseDistance + z2;

    ProjectedVertex out;
    // Stored before the tests, so a rejected point still reports its depth; callers have to look
    // at visible before using screen.
    out.depth = d;
    if (! (d > kNearDepth)) // also catches a non-finite depth
        return out;

    const float xr = x1 * b.cosR - y2 * b.sinR + b.shakeX;
    const float yr = x1 * b.sinR + y2 * b.cosR + b.shakeY;
    // With bounds of 200 by 100 at the origin, focal 1 and depth 2, the point (1, 1) lands at 125,
    // 25: 25 pixels each way from the centre, so shapes keep their proportions. The y term is
    // subtracted because screen y grows downwards.
    const float sx = b.bx + b.bw / 2.0f + (xr * b.focal / b.aspect / d) * b.bw / 2.0f;
    const float sy = b.by + b.bh / 2.0f - (yr * b.focal / d) * b.bh / 2.0f;

    // Bounds of zero width give an aspect of 0 and end up here as a NaN, so nothing is placed in
    // them.
    if (! (std::isfinite (sx) && std::isfinite (sy)))
        return out;

    out.screen = { sx, sy };
    out.visible = true;
    return out;
}

// Builds a fresh basis for every call, which suits a single point. Loops over many points call
// makeBasis once and project for each.
Mesh3DRenderer::ProjectedVertex Mesh3DRenderer::projectPoint (const Vec3& point,
                                                              const juce::Rectangle<float>& bounds,
                                                              const Camera3DSettings& camera,
                                                              const AudioFeatureFrame& frame,
                                                              double time) const
{
    return project (makeBasis (bounds, camera, frame, time), point);
}

//==============================================================================
void Mesh3DRenderer::render3DMeshMode (juce::Graphics& g, juce::Rectangle<float> bounds, int mode,
                                       const AudioFeatureFrame& frame, const Camera3DSettings& cameraToUse,
                                       const ColorPalette& palette, double time, bool useCustomModel)
{
    const auto camera = inFramePixels (cameraToUse);
    const auto basis = makeBasis (bounds, camera, frame, time);
    const float t = (float) time;

    // The three line figures belong to the built-in set. When the custom model is asked for, modes
    // 5 to 7 go on to a mesh instead.
    if (! useCustomModel)
    {
        if (mode == 5) { drawGyroscopeRings (g, basis, frame, camera, palette, t); return; }
        if (mode == 6) { drawCrystal (g, basis, frame, camera, palette, t); return; }
        if (mode == 7) { drawHelix (g, basis, frame, camera, palette, t); return; }
    }

    const Mesh3D* mesh = nullptr;
    if (useCustomModel && hasCustomModel())
    {
        mesh = &customMesh;
    }
    else
    {
        // Also reached when a custom model is asked for but none is there: mode 3 then shows the
        // hypercube and mode 7 the icosahedron. Mode 4 falls to the sphere.
        switch (mode < 0 ? 0 : mode % 5)
        {
            case 1:  mesh = &torusMesh; break;
            case 2:  mesh = &icosahedronMesh; break;
            case 3:  mesh = &hypercubeMesh; break;
            default: mesh = &sphereMesh; break;
        }
    }

    // The mode is passed on unfolded because drawMesh tests it for 4 to choose the spiked
    // deformation, for a custom model too.
    drawMesh (g, *mesh, basis, mode, frame, camera, palette, t);
}

void Mesh3DRenderer::drawGyroscopeRings (juce::Graphics& g, const CameraBasis& basis, const AudioFeatureFrame& f,
                                         const Camera3DSettings& c, const ColorPalette& palette, float t) const
{
    const float spinRates[3] = { 1.2f, -1.5f, 0.9f };
    const juce::Colour colours[3] = { palette.primary, palette.secondary, palette.accent };

    for (int i = 0; i < 3; ++i)
    {
        const float radius = 0.85f + 0.32f * (float) i + 0.18f * f.bandBass;
        const float sigma = spinRates[i] * t;
        const float cs = std::cos (sigma), ss = std::sin (sigma);

        PolylineBuilder ring;
        // Takes 49 points so that the last angle comes back to the first. The spectrum is read up
        // to index 96.
        for (int n = 0; n <= 48; ++n)
        {
            const float theta = (float) n * juce::MathConstants<float>::twoPi / 48.0f;
            const float amp = 1.0f + f.spectrum[2 * n] * 0.25f * c.deform;
            const float ct = std::cos (theta), st = std::sin (theta);
            Vec3 p;
            // Each ring lies in its own plane and turns differently: the first swings about the x
            // axis, the second about the y axis.
            if (i == 0)      p = { radius * amp * ct, radius * amp * st * cs, radius * st * ss };
            else if (i == 1) p = { radius * ct * cs, radius * amp * st, radius * ct * ss };
            else             p = { radius * st * ss, radius * ct * cs, radius * amp * st };
            ring.add (project (basis, p));
        }

        if (ring.hasPoint())
        {
            g.setColour (colours[i]);
            g.strokePath (ring.path, juce::PathStrokeType (1.4f * c.lineWidth));
        }
    }
}

void Mesh3DRenderer::drawCrystal (juce::Graphics& g, const CameraBasis& basis, const AudioFeatureFrame& f,
                                  const Camera3DSettings& c, const ColorPalette& palette, float t) const
{
    // Stretches only the two tips, corners 0 and 1; the four corners at the waist stay at 1.15.
    const float m = f.bandSub * 0.45f * c.deform + 1.0f;
    const Vec3 corners[6] = { { 0, 1.65f * m, 0 }, { 0, -1.65f * m, 0 }, { 1.15f, 0, 0 },
                              { -1.15f, 0, 0 }, { 0, 0, 1.15f }, { 0, 0, -1.15f } };
    ProjectedVertex pv[6];
    for (int k = 0; k < 6; ++k)
        pv[k] = project (basis, corners[k]);

    const Edge3D edges[12] = { { 0, 2 }, { 0, 3 }, { 0, 4 }, { 0, 5 }, { 1, 2 }, { 1, 3 },
                               { 1, 4 }, { 1, 5 }, { 2, 4 }, { 4, 3 }, { 3, 5 }, { 5, 2 } };
    for (int e = 0; e < 12; ++e)
    {
        const auto& a = pv[edges[e].a];
        const auto& b = pv[edges[e].b];
        if (! (a.visible && b.visible))
            continue;
        // The first eight edges run from a tip to the waist, the last four go round the waist, so
        // the table's order decides the colour.
        g.setColour (e < 8 ? palette.primary : palette.accent);
        g.drawLine ({ a.screen, b.screen }, 1.5f * c.lineWidth);
    }

    g.setColour (palette.secondary);
    // Twelve dots, 30 degrees apart, circle the crystal and rise and dip twice per turn. Each
    // reads its own bar, up to index 88.
    for (int k = 0; k < 12; ++k)
    {
        const float theta = (float) k * juce::MathConstants<float>::twoPi / 12.0f + 1.5f * t;
        const float rho = f.spectrum[8 * k] * 0.6f + 1.85f;
        const auto p = project (basis, { rho * std::cos (theta), 0.4f * std::sin (2.0f * theta), rho * std::sin (theta) });
        if (p.visible)
            g.fillEllipse (p.screen.x - 4.0f * c.pixelScale, p.screen.y - 4.0f * c.pixelScale, 8.0f * c.pixelScale,
                           8.0f * c.pixelScale);
    }
}

void Mesh3DRenderer::drawHelix (juce::Graphics& g, const CameraBasis& basis, const AudioFeatureFrame& f,
                                const Camera3DSettings& c, const ColorPalette& palette, float t) const
{
    ProjectedVertex prevA, prevB;
    for (int i = 0; i < 32; ++i)
    {
        // Divided by 31 so that the 32 levels reach both ends, y = -1.9 and 1.9. The strands sit
        // half a turn apart at each level.
        const float v = (float) i / 31.0f;
        const float y = 1.9f * (2.0f * v - 1.0f);
        const float beta = 4.5f * (2.0f * v - 1.0f) + 2.2f * t;
        const float rho = 0.85f + 0.45f * c.deform * f.spectrum[3 * i];
        const auto a = project (basis, { rho * std::cos (beta), y, rho * std::sin (beta) });
        const auto b = project (basis, { rho * std::cos (beta + juce::MathConstants<float>::pi), y,
                                         rho * std::sin (beta + juce::MathConstants<float>::pi) });

        if (a.visible && b.visible)
        {
            g.setColour (palette.accent.withAlpha (0.75f));
            g.drawLine ({ a.screen, b.screen }, 0.9f * c.lineWidth);
            g.setColour (palette.primary);
            const float r = 3.5f * c.pixelScale;
            g.fillEllipse (a.screen.x - r, a.screen.y - r, 2.0f * r, 2.0f * r);
            g.setColour (palette.secondary);
            g.fillEllipse (b.screen.x - r, b.screen.y - r, 2.0f * r, 2.0f * r);

            // A strand segment needs both points of this level and of the one before. One hidden
            // point therefore interrupts both strands.
            if (i > 0 && prevA.visible && prevB.visible)
            {
                g.setColour (palette.primary);
                g.drawLine ({ prevA.screen, a.screen }, 1.3f * c.lineWidth);
                g.setColour (palette.secondary);
                g.drawLine ({ prevB.screen, b.screen }, 1.3f * c.lineWidth);
            }
        }

        // Kept even when hidden, so that the next level leaves a gap instead of drawing a line
        // across it.
        prevA = a;
        prevB = b;
    }
}

//==============================================================================
bool Mesh3DRenderer::needsShowcaseSpectrumUnderlay (int visualMode) const noexcept
{
    // Clamped as in renderSoftware3DTile, so 79 and anything above count as the last showcase
    // variant, the swarm with the icosahedron.
    return juce::jlimit (0, 79, visualMode) == 79 && ! hasCustomModel();
}

// Returns false, with nothing drawn, for the categories it has no scene for: 0 to 3 and 8.
bool Mesh3DRenderer::renderSoftware3DTile (juce::Graphics& g, juce::Rectangle<float> bounds, int visualMode,
                                           const AudioFeatureFrame& frame, const Camera3DSettings& camera,
                                           const ColorPalette& palette, double time)
{
    // Mode 37, for example, is category 4 and variant 5, the gyroscope rings.
    const int mode = juce::jlimit (0, 79, visualMode);
    const int category = mode / 8, variant = mode % 8;

    switch (category)
    {
        case 4: render3DMeshMode (g, bounds, variant, frame, camera, palette, time, false); return true;
        case 5: render3DWaterfallTerrain (g, bounds, variant, frame, camera, palette, time); return true;
        case 6: render3DParticleSwarm (g, bounds, variant, frame, camera, palette, time); return true;
        case 7: render3DRaymarchedScene (g, bounds, variant, frame, camera, palette, time); return true;
        case 9: break;
        default: return false;
    }

    // A custom model takes over every showcase variant. Variants 2 and 3 go this way even without
    // one and then get a built-in mesh.
    if (variant == 2 || variant == 3 || hasCustomModel())
    {
        // Changed in a copy, as the caller's camera settings must stay as they are.
        auto modelCamera = camera;
        if (variant == 3)
        {
            // Zero opacity makes drawMesh skip the faces, so the wireframe has to be on or nothing
            // would show.
            modelCamera.faceOpacity = 0.0f;
            modelCamera.wireframe = true;
        }
        else if (variant == 2)
        {
            modelCamera.faceOpacity = 0.8f;
        }
        render3DMeshMode (g, bounds, variant, frame, modelCamera, palette, time, true);
    }
    else if (variant == 7)
    {
        // Painted in this order so that the mesh lies over the swarm; the raymarched pair below
        // does the same with its sphere.
        render3DParticleSwarm (g, bounds, 0, frame, camera, palette, time);
        render3DMeshMode (g, bounds, 2, frame, camera, palette, time, false);
    }
    else if (variant == 5)
    {
        render3DRaymarchedScene (g, bounds, 0, frame, camera, palette, time);
        render3DMeshMode (g, bounds, 0, frame, camera, palette, time, false);
    }
    else
    {
        render3DRaymarchedScene (g, bounds, variant, frame, camera, palette, time);
    }
    return true;
}
} // namespace gwk

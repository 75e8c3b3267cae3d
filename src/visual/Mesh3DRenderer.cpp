// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/Mesh3DRenderer.h"
#include "visual/Mesh3DDrawing.h"

#include "visual/ModelAssetLoader.h"
#include "visual/SoftwarePixels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <cstring>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace gwk
{
using namespace mesh3d;

namespace
{
/** From this many faces on, a mesh's faces are prepared in bands of faces on the row threads. */
constexpr size_t kBandedFaceCount = 20000;

/** A mesh is dense, and is drawn front to back (setDenseModelApproximation), from this many faces
    and lines on, when they have fewer than kDensePixelsPerPrimitive pixels of the box around them
    (within the clip) each. */
constexpr size_t kDensePrimitiveCount = 20000;
constexpr double kDensePixelsPerPrimitive = 4.0;

/** Drawn front to back, how many of a bin's entries ahead each primitive is fetched. */
constexpr size_t kPrefetchDistance = 8;

Vec3 normalised (Vec3 v) noexcept
{
    const float len = std::sqrt (v.x * v.x + v.y * v.y + v.z * v.z);
    if (len > 1.0e-6f)
        return { v.x / len, v.y / len, v.z / len };
    return { 0.0f, 1.0f, 0.0f };
}

void buildSphere (Mesh3D& m)
{
    constexpr int rings = 15, segments = 22;
    for (int i = 0; i < rings; ++i)
    {
        const float phi = (float) i * juce::MathConstants<float>::pi / 14.0f;
        for (int j = 0; j < segments; ++j)
        {
            const float theta = (float) j * juce::MathConstants<float>::twoPi / 22.0f;
            const Vec3 p { std::sin (phi) * std::cos (theta), std::cos (phi), std::sin (phi) * std::sin (theta) };
            m.positions.push_back (p);
            m.normals.push_back (normalised (p));
        }
    }

    for (int i = 0; i < rings - 1; ++i)
    {
        for (int j = 0; j < segments; ++j)
        {
            const int jn = (j + 1) % segments;
            m.edges.push_back ({ i * segments + j, i * segments + jn });
            m.edges.push_back ({ i * segments + j, (i + 1) * segments + j });
            m.faces.push_back ({ i * segments + j, (i + 1) * segments + j, i * segments + jn });
            m.faces.push_back ({ i * segments + jn, (i + 1) * segments + j, (i + 1) * segments + jn });
        }
    }
}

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
            m.normals.push_back (normalised ({ p.x - majorRadius * std::cos (alpha), p.y,
                                               p.z - majorRadius * std::sin (alpha) }));
        }
    }

    for (int k = 0; k < major; ++k)
    {
        for (int n = 0; n < minor; ++n)
        {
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
        m.positions.push_back ({ n.x * 1.25f, n.y * 1.25f, n.z * 1.25f });
        m.normals.push_back (n);
    }

    const Face3D faces[20] = { { 0, 11, 5 }, { 0, 5, 1 }, { 0, 1, 7 }, { 0, 7, 10 }, { 0, 10, 11 },
                               { 1, 5, 9 }, { 5, 11, 4 }, { 11, 10, 2 }, { 10, 7, 6 }, { 7, 1, 8 },
                               { 3, 9, 4 }, { 3, 4, 2 }, { 3, 2, 6 }, { 3, 6, 8 }, { 3, 8, 9 },
                               { 4, 9, 5 }, { 2, 4, 11 }, { 6, 2, 10 }, { 8, 6, 7 }, { 9, 8, 1 } };
    for (const auto& f : faces)
    {
        m.faces.push_back (f);
        m.edges.push_back ({ f.a, f.b });
        m.edges.push_back ({ f.b, f.c });
        m.edges.push_back ({ f.c, f.a });
    }
}

void buildHypercube (Mesh3D& m)
{
    for (const float s : { 1.15f, 0.58f })
    {
        for (int v = 0; v < 8; ++v)
        {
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
    customModelName = "Built-in Geodesic";

    // A fixed seed: the swarm starts the same way in every run and every stage.
    juce::Random random (42);
    particles.resize ((size_t) numParticles);
    for (auto& p : particles)
    {
        p.position.x = random.nextFloat() * 6.0f - 3.0f;
        p.position.y = random.nextFloat() * 6.0f - 3.0f;
        p.position.z = random.nextFloat() * 8.0f - 4.0f;
        p.velocity.x = (random.nextFloat() - 0.5f) * 0.4f;
        p.velocity.y = (random.nextFloat() - 0.5f) * 0.4f;
        p.velocity.z = -1.5f - 2.0f * random.nextFloat();
        p.colourMix = random.nextFloat();
        p.size = random.nextFloat() * 3.0f + 1.5f;
    }
}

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
    Mesh3D loaded;
    if (! ModelAssetLoader::loadModelFromFile (file, loaded, shouldStop))
        return false;
    return setCustomModel (std::move (loaded), file.getFileName());
}

bool Mesh3DRenderer::setCustomModel (Mesh3D mesh, const juce::String& modelName)
{
    if (mesh.positions.empty())
        return false;

    const auto count = (int) std::min (mesh.positions.size(), (size_t) std::numeric_limits<int>::max());
    if ((size_t) count != mesh.positions.size())
        return false;

    auto inRange = [count] (int index) { return index >= 0 && index < count; };
    std::erase_if (mesh.edges, [&] (const Edge3D& e) { return ! (inRange (e.a) && inRange (e.b)); });
    std::erase_if (mesh.faces, [&] (const Face3D& f) { return ! (inRange (f.a) && inRange (f.b) && inRange (f.c)); });

    // The deformation pushes every vertex along its own normal: make sure each has one.
    if (mesh.normals.size() != mesh.positions.size())
    {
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
    const float a = (c.autoRotate * t * 45.0f + c.yaw) * kDegToRad;
    const float p = c.pitch * kDegToRad;
    const float r = c.roll * kDegToRad;
    const float s = f.bandBass * c.shake * 0.12f;
    const float fovDeg = c.fov < 25.0f ? 25.0f : std::min (c.fov, 130.0f);

    CameraBasis b;
    b.cosA = std::cos (a);
    b.sinA = std::sin (a);
    b.cosP = std::cos (p);
    b.sinP = std::sin (p);
    b.cosR = std::cos (r);
    b.sinR = std::sin (r);
    b.baseDistance = std::max (1.0f, c.distance - 0.9f * c.beatZoom * f.beatEnvelope);
    b.shakeX = s * std::sin (43.0f * t);
    b.shakeY = s * std::cos (37.0f * t);
    b.focal = 1.0f / std::tan (fovDeg * kDegToRad / 2.0f);
    b.bx = bounds.getX();
    b.by = bounds.getY();
    b.bw = bounds.getWidth();
    b.bh = bounds.getHeight();
    b.aspect = b.bw / std::max (b.bh, 1.0f);
    return b;
}

Mesh3DRenderer::ProjectedVertex Mesh3DRenderer::project (const CameraBasis& b, const Vec3& pt) noexcept
{
    const float x1 = pt.x * b.cosA + pt.z * b.sinA;
    const float z1 = pt.z * b.cosA - pt.x * b.sinA;
    const float y2 = pt.y * b.cosP - z1 * b.sinP;
    const float z2 = pt.y * b.sinP + z1 * b.cosP;
    const float d = b.baseDistance + z2;

    ProjectedVertex out;
    out.depth = d;
    if (! (d > kNearDepth)) // also catches a non-finite depth
        return out;

    const float xr = x1 * b.cosR - y2 * b.sinR + b.shakeX;
    const float yr = x1 * b.sinR + y2 * b.cosR + b.shakeY;
    const float sx = b.bx + b.bw / 2.0f + (xr * b.focal / b.aspect / d) * b.bw / 2.0f;
    const float sy = b.by + b.bh / 2.0f - (yr * b.focal / d) * b.bh / 2.0f;

    if (! (std::isfinite (sx) && std::isfinite (sy)))
        return out;

    out.screen = { sx, sy };
    out.visible = true;
    return out;
}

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
                                       const AudioFeatureFrame& frame, const Camera3DSettings& camera,
                                       const ColorPalette& palette, double time, bool useCustomModel)
{
    const auto basis = makeBasis (bounds, camera, frame, time);
    const float t = (float) time;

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
        switch (mode < 0 ? 0 : mode % 5)
        {
            case 1:  mesh = &torusMesh; break;
            case 2:  mesh = &icosahedronMesh; break;
            case 3:  mesh = &hypercubeMesh; break;
            default: mesh = &sphereMesh; break;
        }
    }

    drawMesh (g, *mesh, basis, mode, frame, camera, palette, t);
}

void Mesh3DRenderer::drawMesh (juce::Graphics& g, const Mesh3D& mesh, const CameraBasis& basis, int mode,
                               const AudioFeatureFrame& f, const Camera3DSettings& c,
                               const ColorPalette& palette, float t) const
{
    const size_t count = mesh.positions.size();
    if (count == 0)
        return;

    auto& deformed = deformedScratch;
    auto& projected = projectedScratch;
    deformed.resize (count);
    projected.resize (count);
    {
        const bool spikes = mode == 4;
        const Vec3 noNormal {};
        // Vertices are independent: large meshes deform and project them in bands.
        softpixels::forEachRowBand ((int) count, 4096, [&] (int first, int last)
        {
        for (size_t k = (size_t) first; k < (size_t) last; ++k)
        {
            const Vec3& p = mesh.positions[k];
            const Vec3& n = k < mesh.normals.size() ? mesh.normals[k] : noNormal;
            const float s = f.spectrum[(k * 3) % (size_t) AudioFeatureFrame::numBars];
            float displacement;
            if (spikes)
            {
                const float wave = std::abs (std::sin (6.0f * p.x + 3.0f * t) * std::cos (6.0f * p.z - 2.5f * t));
                displacement = (s * 1.8f + 0.6f + f.bandBass) * wave * wave * wave * c.deform;
            }
            else
            {
                displacement = (s * 0.55f + f.bandSub * 0.25f) * c.deform;
            }
            deformed[k] = { p.x + n.x * displacement, p.y + n.y * displacement, p.z + n.z * displacement };
            projected[k] = project (basis, deformed[k]);
        }
        });
    }

    auto vertex = [&] (int index) -> const ProjectedVertex*
    {
        if (index < 0 || (size_t) index >= count || ! projected[(size_t) index].visible)
            return nullptr;
        return &projected[(size_t) index];
    };

    auto fogShade = [&c] (float depth)
    {
        return juce::jlimit (0.15f, 1.0f, (depth - 1.5f) * -0.12f * c.depthShade + 1.0f);
    };

    // Everything the mesh draws, in order: the faces back to front, then the wireframe.
    // Large meshes fill it in bands and keep it sized from frame to frame (a steady frame then
    // constructs nothing); a primitive not drawn (a line with an end out of sight) is marked.
    auto& primitives = primitiveScratch;
    bool facesPrepared = false;

    if (c.faceOpacity > 0.02f && ! mesh.faces.empty())
    {
        facesPrepared = true;
        // The face colours repeat every 32 faces.
        juce::Colour faceColours[32];
        for (int k = 0; k < 32; ++k)
            faceColours[k] = palette.primary.interpolatedWith (palette.secondary, (float) k / 32.0f);
        const auto faceColour = [&] (const SortedFace& sf)
        {
            return faceColours[sf.faceIndex % 32].withAlpha (c.faceOpacity * 0.45f * fogShade (sf.meanDepth));
        };

        auto& sorted = sortedScratch;
        const size_t numFaces = mesh.faces.size();
        if (numFaces < kBandedFaceCount)
        {
            sorted.clear();
            sorted.reserve (numFaces);
            for (size_t i = 0; i < numFaces; ++i)
            {
                const auto& face = mesh.faces[i];
                const auto* a = vertex (face.a);
                const auto* b = vertex (face.b);
                const auto* v = vertex (face.c);
                if (a != nullptr && b != nullptr && v != nullptr)
                    sorted.push_back ({ (int) i, (a->depth + b->depth + v->depth) / 3.0f });
            }

            std::sort (sorted.begin(), sorted.end(),
                       [] (const SortedFace& x, const SortedFace& y) { return x.meanDepth > y.meanDepth; });

            primitives.clear();
            primitives.reserve (sorted.size() + (c.wireframe ? mesh.edges.size() : 0));
            for (const auto& sf : sorted)
            {
                const auto& face = mesh.faces[(size_t) sf.faceIndex];
                primitives.push_back ({ projected[(size_t) face.a].screen, projected[(size_t) face.b].screen,
                                        projected[(size_t) face.c].screen, 0.0f, faceColour (sf), false, true });
            }
        }
        else
        {
            // A large model's faces are measured and turned into primitives in the model's order
            // (where each face's corners lie together in memory), sorted, and their primitives
            // copied into the sorted order, all in bands. A face with a corner out of sight sorts
            // last (its depth is minus infinity) and is dropped; equal depths keep the order of
            // the model, so the order never depends on the bands.
            constexpr float hidden = -std::numeric_limits<float>::infinity();
            sorted.resize (numFaces);
            auto& facePrimitives = facePrimitiveScratch;
            facePrimitives.resize (numFaces);
            softpixels::forEachRowBand ((int) numFaces, 8192, [&] (int first, int last)
            {
                for (size_t i = (size_t) first; i < (size_t) last; ++i)
                {
                    const auto& face = mesh.faces[i];
                    const auto* a = vertex (face.a);
                    const auto* b = vertex (face.b);
                    const auto* v = vertex (face.c);
                    if (a == nullptr || b == nullptr || v == nullptr)
                    {
                        sorted[i] = { (int) i, hidden };
                        continue;
                    }
                    sorted[i] = { (int) i, (a->depth + b->depth + v->depth) / 3.0f };
                    facePrimitives[i] = { a->screen, b->screen, v->screen, 0.0f, faceColour (sorted[i]), false, true };
                }
            });

            // Deepest first, equal depths in the model's order: a stable radix sort on the depth's
            // bits (three passes of eleven bits), each pass counted and scattered in chunks on the
            // row threads. A stable sort has one result, however the chunks are shared out. Few
            // chunks: each chunk's run of a digit is then long enough that the threads' scatters
            // seldom write to the same cache lines.
            const auto sortKey = [] (float depth) noexcept
            {
                juce::uint32 bits;
                std::memcpy (&bits, &depth, sizeof (bits));
                bits = (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u); // ascending as unsigned
                return ~bits;                                                   // deepest first
            };
            constexpr int digitBits = 11, numDigits = 1 << digitBits, numSortChunks = 8;
            auto& merged = mergeScratch;
            merged.resize (numFaces);
            auto& counts = digitCountScratch;
            counts.resize ((size_t) numSortChunks * numDigits);
            auto chunkStart = [numFaces] (int chunk) { return numFaces * (size_t) chunk / numSortChunks; };
            for (int shift = 0; shift < 32; shift += digitBits)
            {
                softpixels::forEachRowBand (numSortChunks, 1, [&] (int first, int last)
                {
                    for (int chunk = first; chunk < last; ++chunk)
                    {
                        auto* count = &counts[(size_t) chunk * numDigits];
                        std::fill (count, count + numDigits, 0);
                        for (size_t i = chunkStart (chunk); i < chunkStart (chunk + 1); ++i)
                            ++count[(sortKey (sorted[i].meanDepth) >> shift) & (numDigits - 1)];
                    }
                });
                size_t position = 0;
                for (int digit = 0; digit < numDigits; ++digit)
                {
                    for (int chunk = 0; chunk < numSortChunks; ++chunk)
                    {
                        auto& count = counts[(size_t) chunk * numDigits + (size_t) digit];
                        const auto n = (size_t) count;
                        count = (int) position; // from here on: where the chunk's next one of this digit goes
                        position += n;
                    }
                }
                softpixels::forEachRowBand (numSortChunks, 1, [&] (int first, int last)
                {
                    for (int chunk = first; chunk < last; ++chunk)
                    {
                        auto* next = &counts[(size_t) chunk * numDigits];
                        for (size_t i = chunkStart (chunk); i < chunkStart (chunk + 1); ++i)
                            merged[(size_t) next[(sortKey (sorted[i].meanDepth) >> shift) & (numDigits - 1)]++] = sorted[i];
                    }
                });
                std::swap (sorted, merged);
            }
            sorted.erase (std::partition_point (sorted.begin(), sorted.end(),
                                                [] (const SortedFace& sf) { return sf.meanDepth > hidden; }),
                          sorted.end());

            // Sized once with the large wireframe's slots too, so that a steady frame neither
            // shrinks nor grows it (growing would clear every slot before it is written).
            const size_t edgeSlots = c.wireframe && mesh.edges.size() >= kBandedFaceCount ? mesh.edges.size() : 0;
            primitives.resize (sorted.size() + edgeSlots);
            softpixels::forEachRowBand ((int) sorted.size(), 8192, [&] (int first, int last)
            {
                for (size_t k = (size_t) first; k < (size_t) last; ++k)
                    primitives[k] = facePrimitives[(size_t) sorted[k].faceIndex];
            });
        }
    }

    if (! facesPrepared)
        primitives.clear();
    const size_t facesEnd = facesPrepared ? (mesh.faces.size() < kBandedFaceCount ? primitives.size() : sortedScratch.size())
                                          : 0;

    if (c.wireframe || mesh.faces.empty())
    {
        // The line colours repeat every 64 edges.
        juce::Colour edgeColours[64];
        for (int k = 0; k < 64; ++k)
            edgeColours[k] = palette.primary.interpolatedWith (palette.accent, (float) k / 64.0f);

        const auto makeLine = [&] (size_t j, const ProjectedVertex& a, const ProjectedVertex& b) -> MeshPrimitive
        {
            const float shade = fogShade ((a.depth + b.depth) / 2.0f);
            return { a.screen, b.screen, {}, shade * c.lineWidth, edgeColours[j % 64].withAlpha (shade * 0.88f), true, true };
        };

        const size_t numEdges = mesh.edges.size();
        if (numEdges < kBandedFaceCount)
        {
            for (size_t j = 0; j < numEdges; ++j)
            {
                const auto& edge = mesh.edges[j];
                const auto* a = vertex (edge.a);
                const auto* b = vertex (edge.b);
                if (a != nullptr && b != nullptr)
                    primitives.push_back (makeLine (j, *a, *b));
            }
        }
        else
        {
            // A large model's lines are made in bands, one slot per edge.
            const size_t base = facesEnd;
            primitives.resize (base + numEdges);
            softpixels::forEachRowBand ((int) numEdges, 8192, [&] (int first, int last)
            {
                for (size_t j = (size_t) first; j < (size_t) last; ++j)
                {
                    const auto& edge = mesh.edges[j];
                    const auto* a = vertex (edge.a);
                    const auto* b = vertex (edge.b);
                    if (a != nullptr && b != nullptr)
                        primitives[base + j] = makeLine (j, *a, *b);
                    else
                        primitives[base + j].drawn = false;
                }
            });
        }
    }

    lastMeshApproximated = false;
    auto lastDrawn = primitives.rbegin();
    while (lastDrawn != primitives.rend() && ! lastDrawn->drawn)
        ++lastDrawn;
    if (lastDrawn == primitives.rend())
        return;

    softpixels::PathFiller filler;
    if (filler.bind (g))
    {
        // Straight into the image. The clip's rows are cut into bins, each bin lists (in drawing
        // order) the primitives that reach its rows, and each bin is filled on its own over its
        // rows only: the same pixels, blended in the same order, as one pass over everything.
        // The bins share out the rows by the work in them (the primitives crossing each row),
        // so a model in the middle of the frame keeps every thread busy; four bins per thread
        // keep a primitive from being set up again in many bins.
        const auto rows = filler.getClipRows();
        if (! rows.isEmpty())
        {
            const int numRows = rows.getLength();
            const int numBins = juce::jlimit (1, juce::jmin (softpixels::getMaxRowBands(), 4 * softpixels::getNumRowThreads()), numRows / 8);

            // Each primitive's rows, generously rounded: the fill itself decides which it touches.
            auto& spans = spanScratch;
            spans.resize (primitives.size());
            const float offsetY = (float) filler.getOffset().y;
            const float lowest = (float) rows.getStart() - 1.0f, highest = (float) rows.getEnd() + 1.0f;
            // In chunks on the row threads; each chunk also measures the box around its primitives.
            constexpr size_t chunkSize = 16384;
            const size_t numChunks = (primitives.size() + chunkSize - 1) / chunkSize;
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
                    const size_t end = std::min (primitives.size(), (size_t) (chunk + 1) * chunkSize);
                    for (size_t i = (size_t) chunk * chunkSize; i < end; ++i)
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

            // Dense: many primitives to each pixel of the box around them (within the clip). Then
            // they are drawn front to back, with pixels covered up by nearer ones left alone.
            bool dense = false;
            if (denseApproximation && whole.count >= kDensePrimitiveCount)
            {
                const auto offset = filler.getOffset().toFloat();
                const auto box = juce::Rectangle<float>::leftTopRightBottom (whole.left + offset.x, whole.top + offset.y,
                                                                             whole.right + offset.x, whole.bottom + offset.y);
                const auto inside = box.getIntersection (filler.getClipBounds().toFloat());
                const double area = (double) inside.getWidth() * (double) inside.getHeight();
                dense = area < kDensePixelsPerPrimitive * (double) whole.count;
            }
            lastMeshApproximated = dense;

            // Bin b starts at the first row where the work done so far reaches b / numBins of it
            // all (a row costs one unit even when empty, so empty frames still split by rows).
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
            auto binStart = [&] (int b) { return rows.getStart() + binStarts[(size_t) b]; };

            // The bin of every row (rows relative to the clip's top).
            auto& binOfRow = binOfRowScratch;
            binOfRow.resize ((size_t) numRows);
            for (int b = 0; b < numBins; ++b)
                for (int r = binStarts[(size_t) b]; r < binStarts[(size_t) b + 1]; ++r)
                    binOfRow[(size_t) r] = b;

            // Each chunk of primitives lists, for each bin, its primitives reaching the bin's rows
            // (in drawing order): bin b's primitives are chunk 0's list for b, then chunk 1's...
            // Drawn front to back, each primitive is listed with the pixels it may touch, so those
            // already covered up are passed over without working out the shape, reading nothing
            // but the bin's own list.
            auto& bins = binScratch;
            auto& binReaches = binReachScratch;
            if (! dense && bins.size() < numChunks * (size_t) numBins)
                bins.resize (numChunks * (size_t) numBins);
            if (dense && binReaches.size() < numChunks * (size_t) numBins)
                binReaches.resize (numChunks * (size_t) numBins);
            const auto offset = filler.getOffset();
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
                    const size_t end = std::min (primitives.size(), (size_t) (chunk + 1) * chunkSize);
                    for (size_t i = (size_t) chunk * chunkSize; i < end; ++i)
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

            // The threads take the bins in turn. Drawn front to back, the bins' times differ a lot
            // (where a model is covered up, little is drawn; where it stands out against the
            // background, every line is), so the bins whose rows took longest in the last frame go
            // first and the quick ones fill in after them. The order never changes the picture:
            // each bin draws its own rows only.
            auto& binOrder = binOrderScratch;
            binOrder.resize ((size_t) numBins);
            for (int b = 0; b < numBins; ++b)
                binOrder[(size_t) b] = b;
            auto& rowSeconds = rowSecondsHistory;
            if (dense)
            {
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

            if (bandFillers.size() < (size_t) numBins)
                bandFillers.resize ((size_t) numBins);
            softpixels::forEachRowBand (numBins, 1, [&] (int beginBin, int endBin)
            {
                for (int turn = beginBin; turn < endBin; ++turn)
                {
                    const int b = binOrder[(size_t) turn];
                    auto& band = bandFillers[(size_t) b];
                    band.bindLike (filler);
                    band.limitRows (binStart (b), binStart (b + 1));
                    if (dense)
                    {
                        const auto started = juce::Time::getHighResolutionTicks();
                        // Nearest first: pixels covered up by the nearer shapes are left alone.
                        band.beginFrontToBack();
                        for (size_t chunk = numChunks; chunk-- > 0;)
                        {
                            const auto& list = binReaches[chunk * (size_t) numBins + (size_t) b];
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
                        const int firstRow = binStarts[(size_t) b], endRow = binStarts[(size_t) b + 1];
                        if (endRow > firstRow)
                        {
                            const auto seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - started);
                            std::fill (rowSeconds.begin() + firstRow, rowSeconds.begin() + endRow,
                                       (float) (seconds / (double) (endRow - firstRow)));
                        }
                        continue;
                    }
                    for (size_t chunk = 0; chunk < numChunks; ++chunk)
                    {
                        for (const int index : bins[chunk * (size_t) numBins + (size_t) b])
                        {
                            const auto& p = primitives[(size_t) index];
                            if (p.line)
                                band.drawLine ({ p.a, p.b }, p.thickness, p.colour);
                            else
                                band.fillTriangle (p.a, p.b, p.c, p.colour);
                        }
                    }
                }
            });
        }
        g.setColour (lastDrawn->colour); // leave the context as the drawing calls would
        return;
    }

    juce::Path triangle;
    for (const auto& p : primitives)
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
        for (int n = 0; n <= 48; ++n)
        {
            const float theta = (float) n * juce::MathConstants<float>::twoPi / 48.0f;
            const float amp = 1.0f + f.spectrum[2 * n] * 0.25f * c.deform;
            const float ct = std::cos (theta), st = std::sin (theta);
            Vec3 p;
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
        g.setColour (e < 8 ? palette.primary : palette.accent);
        g.drawLine ({ a.screen, b.screen }, 1.5f * c.lineWidth);
    }

    g.setColour (palette.secondary);
    for (int k = 0; k < 12; ++k)
    {
        const float theta = (float) k * juce::MathConstants<float>::twoPi / 12.0f + 1.5f * t;
        const float rho = f.spectrum[8 * k] * 0.6f + 1.85f;
        const auto p = project (basis, { rho * std::cos (theta), 0.4f * std::sin (2.0f * theta), rho * std::sin (theta) });
        if (p.visible)
            g.fillEllipse (p.screen.x - 4.0f, p.screen.y - 4.0f, 8.0f, 8.0f);
    }
}

void Mesh3DRenderer::drawHelix (juce::Graphics& g, const CameraBasis& basis, const AudioFeatureFrame& f,
                                const Camera3DSettings& c, const ColorPalette& palette, float t) const
{
    ProjectedVertex prevA, prevB;
    for (int i = 0; i < 32; ++i)
    {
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
            g.fillEllipse (a.screen.x - 3.5f, a.screen.y - 3.5f, 7.0f, 7.0f);
            g.setColour (palette.secondary);
            g.fillEllipse (b.screen.x - 3.5f, b.screen.y - 3.5f, 7.0f, 7.0f);

            if (i > 0 && prevA.visible && prevB.visible)
            {
                g.setColour (palette.primary);
                g.drawLine ({ prevA.screen, a.screen }, 1.3f * c.lineWidth);
                g.setColour (palette.secondary);
                g.drawLine ({ prevB.screen, b.screen }, 1.3f * c.lineWidth);
            }
        }

        prevA = a;
        prevB = b;
    }
}

//==============================================================================
bool Mesh3DRenderer::needsShowcaseSpectrumUnderlay (int visualMode) const noexcept
{
    return juce::jlimit (0, 79, visualMode) == 79 && ! hasCustomModel();
}

bool Mesh3DRenderer::renderSoftware3DTile (juce::Graphics& g, juce::Rectangle<float> bounds, int visualMode,
                                           const AudioFeatureFrame& frame, const Camera3DSettings& camera,
                                           const ColorPalette& palette, double time)
{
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

    if (variant == 2 || variant == 3 || hasCustomModel())
    {
        auto modelCamera = camera;
        if (variant == 3)
        {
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

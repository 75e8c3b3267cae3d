// SPDX-License-Identifier: GPL-3.0-or-later
// A mesh's vertices deformed and projected, and turned into the primitives it draws: its faces
// back to front, then its wireframe.
#include "visual/Mesh3DRenderer.h"
#include "visual/Mesh3DDrawing.h"

#include "visual/SoftwarePixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace gwk
{
namespace
{
/** From this many faces on, a mesh's faces are prepared in bands of faces on the row threads. */
constexpr size_t kBandedFaceCount = 20000;

float fogShade (const Camera3DSettings& c, float depth) noexcept
{
    return juce::jlimit (0.15f, 1.0f, (depth - 1.5f) * -0.12f * c.depthShade + 1.0f);
}
} // namespace

const Mesh3DRenderer::ProjectedVertex* Mesh3DRenderer::visibleVertex (const std::vector<ProjectedVertex>& projected,
                                                                      int index) noexcept
{
    if (index < 0 || (size_t) index >= projected.size() || ! projected[(size_t) index].visible)
        return nullptr;
    return &projected[(size_t) index];
}

void Mesh3DRenderer::drawMesh (juce::Graphics& g, const Mesh3D& mesh, const CameraBasis& basis, int mode,
                               const AudioFeatureFrame& f, const Camera3DSettings& c,
                               const ColorPalette& palette, float t) const
{
    if (mesh.positions.empty())
        return;

    deformAndProjectVertices (mesh, basis, mode, f, c, t);

    // Everything the mesh draws, in order: the faces back to front, then the wireframe.
    // Large meshes fill it in bands and keep it sized from frame to frame (a steady frame then
    // constructs nothing); a primitive not drawn (a line with an end out of sight) is marked.
    auto& primitives = primitiveScratch;
    const size_t facesEnd = prepareFacesBackToFront (mesh, c, palette);
    if (c.wireframe || mesh.faces.empty())
        appendWireframe (mesh, c, palette, facesEnd);

    lastMeshApproximated = false;
    auto lastDrawn = primitives.rbegin();
    while (lastDrawn != primitives.rend() && ! lastDrawn->drawn)
        ++lastDrawn;
    if (lastDrawn == primitives.rend())
        return;

    softpixels::PathFiller filler;
    if (filler.bind (g))
    {
        drawPrimitivesInBins (filler);
        g.setColour (lastDrawn->colour); // leave the context as the drawing calls would
        return;
    }
    drawPrimitivesWithGraphics (g);
}

void Mesh3DRenderer::deformAndProjectVertices (const Mesh3D& mesh, const CameraBasis& basis, int mode,
                                               const AudioFeatureFrame& f, const Camera3DSettings& c, float t) const
{
    const size_t count = mesh.positions.size();
    auto& deformed = deformedScratch;
    auto& projected = projectedScratch;
    deformed.resize (count);
    projected.resize (count);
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

size_t Mesh3DRenderer::prepareFacesBackToFront (const Mesh3D& mesh, const Camera3DSettings& c,
                                                const ColorPalette& palette) const
{
    auto& primitives = primitiveScratch;
    if (! (c.faceOpacity > 0.02f) || mesh.faces.empty())
    {
        primitives.clear();
        return 0;
    }

    const auto& projected = projectedScratch;
    // The face colours repeat every 32 faces.
    juce::Colour faceColours[32];
    for (int k = 0; k < 32; ++k)
        faceColours[k] = palette.primary.interpolatedWith (palette.secondary, (float) k / 32.0f);
    const auto faceColour = [&] (const SortedFace& sf)
    {
        return faceColours[sf.faceIndex % 32].withAlpha (c.faceOpacity * 0.45f * fogShade (c, sf.meanDepth));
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
            const auto* a = visibleVertex (projected, face.a);
            const auto* b = visibleVertex (projected, face.b);
            const auto* v = visibleVertex (projected, face.c);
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
        return primitives.size();
    }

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
            const auto* a = visibleVertex (projected, face.a);
            const auto* b = visibleVertex (projected, face.b);
            const auto* v = visibleVertex (projected, face.c);
            if (a == nullptr || b == nullptr || v == nullptr)
            {
                sorted[i] = { (int) i, hidden };
                continue;
            }
            sorted[i] = { (int) i, (a->depth + b->depth + v->depth) / 3.0f };
            facePrimitives[i] = { a->screen, b->screen, v->screen, 0.0f, faceColour (sorted[i]), false, true };
        }
    });

    sortFacesDeepestFirst();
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
    return sorted.size();
}

void Mesh3DRenderer::sortFacesDeepestFirst() const
{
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
    auto& sorted = sortedScratch;
    const size_t numFaces = sorted.size();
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
}

void Mesh3DRenderer::appendWireframe (const Mesh3D& mesh, const Camera3DSettings& c, const ColorPalette& palette,
                                      size_t facesEnd) const
{
    auto& primitives = primitiveScratch;
    const auto& projected = projectedScratch;
    // The line colours repeat every 64 edges.
    juce::Colour edgeColours[64];
    for (int k = 0; k < 64; ++k)
        edgeColours[k] = palette.primary.interpolatedWith (palette.accent, (float) k / 64.0f);

    const auto makeLine = [&] (size_t j, const ProjectedVertex& a, const ProjectedVertex& b) -> MeshPrimitive
    {
        const float shade = fogShade (c, (a.depth + b.depth) / 2.0f);
        return { a.screen, b.screen, {}, shade * c.lineWidth, edgeColours[j % 64].withAlpha (shade * 0.88f), true, true };
    };

    const size_t numEdges = mesh.edges.size();
    if (numEdges < kBandedFaceCount)
    {
        for (size_t j = 0; j < numEdges; ++j)
        {
            const auto& edge = mesh.edges[j];
            const auto* a = visibleVertex (projected, edge.a);
            const auto* b = visibleVertex (projected, edge.b);
            if (a != nullptr && b != nullptr)
                primitives.push_back (makeLine (j, *a, *b));
        }
        return;
    }

    // A large model's lines are made in bands, one slot per edge.
    const size_t base = facesEnd;
    primitives.resize (base + numEdges);
    softpixels::forEachRowBand ((int) numEdges, 8192, [&] (int first, int last)
    {
        for (size_t j = (size_t) first; j < (size_t) last; ++j)
        {
            const auto& edge = mesh.edges[j];
            const auto* a = visibleVertex (projected, edge.a);
            const auto* b = visibleVertex (projected, edge.b);
            if (a != nullptr && b != nullptr)
                primitives[base + j] = makeLine (j, *a, *b);
            else
                primitives[base + j].drawn = false;
        }
    });
}
} // namespace gwk

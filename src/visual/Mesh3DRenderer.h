// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AudioFeatureFrame.h"
#include "core/PresetManager.h"
#include "visual/Mesh3D.h"
#include "visual/SoftwarePixels.h"

#include <juce_graphics/juce_graphics.h>
#include <functional>
#include <limits>
#include <vector>

namespace gwk
{
/** Draws the stage's 3D visual modes with plain juce::Graphics (no GPU).

    Every 3D point goes through one perspective camera (projectPoint) and ends up as lines,
    filled triangles or dots. A mesh's faces and wireframe go straight into the image when the
    context draws into one (SoftwarePixels.h), in bands of rows on a few threads, with the same
    pixels as juce::Graphics would give (dense models: within a few levels of them, see
    setDenseModelApproximation). One renderer lives in each stage and is used on the
    message thread only; the particle swarm keeps state between frames.

    None of the draw operations fills the background or clips to its bounds. Line widths, dots and
    every other size given in pixels are multiplied by the camera's pixelScale, so a frame of any
    size shows the same picture.
*/
class Mesh3DRenderer
{
public:
    /** Result of projecting one point. */
    struct ProjectedVertex
    {
        juce::Point<float> screen;
        float depth = 0.0f;
        bool visible = false;
    };

    static constexpr int numParticles = 450;

    Mesh3DRenderer();

    /** Appends the built-in sphere, torus, icosahedron and nested cubes (once, on empty meshes). */
    void buildProceduralPrimitives();

    /** Imports a model file into the custom model slot. On failure the previous model and
        its name stay. shouldStop, when given, may end the reading early (a failure). */
    bool loadModelFromFile (const juce::File& file, const std::function<bool()>& shouldStop = {});

    /** Puts an already imported mesh into the custom model slot under the given name.
        Edges and faces naming a position that does not exist are dropped, and the normals
        are made to match the positions one for one. A mesh without positions is refused
        (false) and leaves the slot as it was. */
    bool setCustomModel (Mesh3D mesh, const juce::String& modelName);

    /** True once a model with positions sits in the custom slot. */
    bool hasCustomModel() const noexcept { return ! customMesh.positions.empty(); }

    /** Projects a point through the camera. Points at camera depth 0.15 or less, and points
        whose projection is not finite, come back not visible. */
    ProjectedVertex projectPoint (const Vec3& point,
                                  const juce::Rectangle<float>& bounds,
                                  const Camera3DSettings& camera,
                                  const AudioFeatureFrame& frame,
                                  double time) const;

    /** Reactive mesh modes (visual modes 32..39); with useCustomModel the custom slot is drawn
        instead of the built-in shapes (when it holds a model). */
    void render3DMeshMode (juce::Graphics& g, juce::Rectangle<float> bounds, int mode,
                           const AudioFeatureFrame& frame, const Camera3DSettings& camera,
                           const ColorPalette& palette, double time, bool useCustomModel);

    /** Spectrum-history terrains (visual modes 40..47). */
    void render3DWaterfallTerrain (juce::Graphics& g, juce::Rectangle<float> bounds, int mode,
                                   const AudioFeatureFrame& frame, const Camera3DSettings& camera,
                                   const ColorPalette& palette, double time);

    /** Particle swarms (visual modes 48..55). Moves the shared particles to this time first:
        calls with the same time as the previous one do not move them again, so several tiles
        of one frame, or a repeated render of one frame, show the same swarm. */
    void render3DParticleSwarm (juce::Graphics& g, juce::Rectangle<float> bounds, int mode,
                                const AudioFeatureFrame& frame, const Camera3DSettings& camera,
                                const ColorPalette& palette, double time);

    /** Vector sketches of the ray-marched scenes (visual modes 56..63). */
    void render3DRaymarchedScene (juce::Graphics& g, juce::Rectangle<float> bounds, int mode,
                                  const AudioFeatureFrame& frame, const Camera3DSettings& camera,
                                  const ColorPalette& palette, double time) const;

    /** The stage's entry point for one tile of a software 3D visual mode.

        Handles modes 32..63 (meshes, terrains, particles, scenes) and the custom category
        72..79: with a model in the custom slot, or for 74 and 75, the custom model (74 with
        solid faces, 75 as a wireframe); 77 a scene with a sphere over it; 72, 73, 76 and 78
        the scene of that variant. For 79 without a model it draws the 3D layers of the
        showcase (particles, then the icosahedron): the stage draws its radial spectrum
        under them first. Returns false, drawing nothing, for modes of the other categories.
        The mode is clamped to 0..79 first. */
    bool renderSoftware3DTile (juce::Graphics& g, juce::Rectangle<float> bounds, int visualMode,
                               const AudioFeatureFrame& frame, const Camera3DSettings& camera,
                               const ColorPalette& palette, double time);

    /** Dense models (from 20,000 faces and lines on, with fewer than 4 pixels of the box around
        them each) are drawn front to back (softpixels::PathFiller::beginFrontToBack): pixels
        covered up by nearer faces and lines are left alone, and the picture is within a few
        levels of the exact drawing, not byte for byte. On by default; off, every mesh is drawn
        exactly. Built-in shapes are never dense. */
    void setDenseModelApproximation (bool allowed) noexcept { denseApproximation = allowed; }

    /** True when the last mesh drawn was drawn front to back as a dense model. */
    bool lastMeshWasApproximated() const noexcept { return lastMeshApproximated; }

    /** True when the stage must draw its radial spectrum (2D spectrum variant 2) under
        renderSoftware3DTile for this visual mode: 79 without a custom model. */
    bool needsShowcaseSpectrumUnderlay (int visualMode) const noexcept;

    Mesh3D sphereMesh;
    Mesh3D torusMesh;
    Mesh3D icosahedronMesh;
    Mesh3D hypercubeMesh;
    Mesh3D customMesh;
    juce::String customModelName;
    std::vector<Particle3D> particles;
    double lastParticleTime = 0.0;

private:
    struct SortedFace
    {
        int faceIndex;
        float meanDepth;
    };

    /** One filled triangle (line false) or stroked line of a mesh, in drawing order. */
    struct MeshPrimitive
    {
        juce::Point<float> a, b, c;
        float thickness;
        juce::Colour colour;
        bool line;
        bool drawn;
    };

    bool denseApproximation = true;
    mutable bool lastMeshApproximated = false;

    // Per-draw working space, kept between frames so a steady frame allocates nothing.
    mutable std::vector<Vec3> deformedScratch;
    mutable std::vector<ProjectedVertex> projectedScratch;
    mutable std::vector<SortedFace> sortedScratch;
    mutable std::vector<SortedFace> mergeScratch;
    mutable std::vector<MeshPrimitive> facePrimitiveScratch; // a large model's faces, in the model's order
    mutable std::vector<int> digitCountScratch;             // the depth sort's counts, per chunk and digit
    mutable std::vector<MeshPrimitive> primitiveScratch;
    mutable std::vector<softpixels::PathFiller> bandFillers; // one per bin of rows
    mutable std::vector<std::vector<int>> binScratch;       // the primitives of each chunk reaching each bin
    struct ReachedPrimitive
    {
        juce::Rectangle<int> reach; // the pixels it may touch
        int index;
    };
    mutable std::vector<std::vector<ReachedPrimitive>> binReachScratch; // drawn front to back, instead: with their reach
    mutable std::vector<std::pair<int, int>> spanScratch;   // each primitive's first and last row
    mutable std::vector<int> rowWorkScratch;                // per chunk of primitives, those starting minus ending per row
    mutable std::vector<int> rowWorkTotals;                 // all chunks' together
    mutable std::vector<int> binStartScratch;               // each bin's first row, then the end
    mutable std::vector<int> binOfRowScratch;               // each row's bin
    mutable std::vector<float> rowSecondsHistory;           // drawn front to back: each clip row's share of its bin's time, last frame
    mutable juce::Range<int> rowSecondsRows;                // the clip rows that was measured over
    mutable std::vector<int> binOrderScratch;               // the order the threads take the bins in
    mutable std::vector<float> binCostScratch;              // each bin's rows' time last frame
    struct PrimitiveBox
    {
        float left = std::numeric_limits<float>::max(), top = std::numeric_limits<float>::max();
        float right = std::numeric_limits<float>::lowest(), bottom = std::numeric_limits<float>::lowest();
        size_t count = 0; // primitives inside
    };
    mutable std::vector<PrimitiveBox> boxScratch;           // the box around each chunk of primitives

    /** The per-call constants of projectPoint, computed once per draw. */
    struct CameraBasis
    {
        float cosA, sinA, cosP, sinP, cosR, sinR;
        float baseDistance, shakeX, shakeY, focal, aspect;
        float bx, by, bw, bh;
    };

    static CameraBasis makeBasis (const juce::Rectangle<float>& bounds, const Camera3DSettings& camera,
                                  const AudioFeatureFrame& frame, double time) noexcept;
    static ProjectedVertex project (const CameraBasis& basis, const Vec3& p) noexcept;

    void drawMesh (juce::Graphics& g, const Mesh3D& mesh, const CameraBasis& basis, int mode,
                   const AudioFeatureFrame& frame, const Camera3DSettings& camera,
                   const ColorPalette& palette, float t) const;

    // The steps of drawMesh: the vertices, then the primitives (faces back to front, then the
    // wireframe) into primitiveScratch.
    static const ProjectedVertex* visibleVertex (const std::vector<ProjectedVertex>& projected, int index) noexcept;
    void deformAndProjectVertices (const Mesh3D& mesh, const CameraBasis& basis, int mode, const AudioFeatureFrame& frame,
                                   const Camera3DSettings& camera, float t) const;
    /** The faces' primitives, back to front; returns where the wireframe's go. */
    size_t prepareFacesBackToFront (const Mesh3D& mesh, const Camera3DSettings& camera, const ColorPalette& palette) const;
    /** Sorts sortedScratch deepest first, equal depths in the model's order. */
    void sortFacesDeepestFirst() const;
    void appendWireframe (const Mesh3D& mesh, const Camera3DSettings& camera, const ColorPalette& palette,
                          size_t facesEnd) const;

    // Then the primitives are drawn: straight into the image in bins of rows, or through g.
    void drawPrimitivesInBins (const softpixels::PathFiller& filler) const;
    /** Each primitive's rows (spanScratch), the work in each row (rowWorkTotals), and the box around them all. */
    PrimitiveBox measurePrimitiveRows (juce::Range<int> rows, float offsetY, size_t numChunks) const;
    bool isDenseModel (const PrimitiveBox& whole, const softpixels::PathFiller& filler) const;
    /** The bins' first rows (binStartScratch) and each row's bin (binOfRowScratch), by the work in the rows. */
    void splitRowsIntoBins (int numRows, int numBins) const;
    void listPrimitivesOfEachBin (size_t numChunks, int numBins, bool dense, juce::Point<int> offset) const;
    /** The order the threads take the bins in (binOrderScratch). */
    void orderBinsByLastFrame (juce::Range<int> rows, int numBins, bool dense) const;
    void fillBinFrontToBack (softpixels::PathFiller& band, int bin, size_t numChunks, int numBins) const;
    void fillBinInOrder (softpixels::PathFiller& band, int bin, size_t numChunks, int numBins) const;
    void drawPrimitivesWithGraphics (juce::Graphics& g) const;
    void drawGyroscopeRings (juce::Graphics&, const CameraBasis&, const AudioFeatureFrame&,
                             const Camera3DSettings&, const ColorPalette&, float t) const;
    void drawCrystal (juce::Graphics&, const CameraBasis&, const AudioFeatureFrame&,
                      const Camera3DSettings&, const ColorPalette&, float t) const;
    void drawHelix (juce::Graphics&, const CameraBasis&, const AudioFeatureFrame&,
                    const Camera3DSettings&, const ColorPalette&, float t) const;
};
} // namespace gwk

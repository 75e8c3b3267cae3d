// SPDX-License-Identifier: GPL-3.0-or-later
// Software 3D renderer: one tile of every 3D mode at stage and export sizes, a 6 x 6 wall of
// mesh tiles, and a custom mesh of 100,000 faces. Each iteration clears the image and draws
// one frame (the clock advances by 1/60 s, so the particles move as on the stage).
// Meshes fill their rows on a few threads; AURALITH_ROW_THREADS=1 keeps them on the benchmark's
// own thread; AURALITH_DIRECT_PASSES=0 draws everything through juce::Graphics.
#include "visual/Mesh3DRenderer.h"
#include "visual/SoftwarePixels.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
using namespace gwk;

const bool rowThreadsSet = []
{
    if (const char* threads = std::getenv ("AURALITH_ROW_THREADS"))
        softpixels::setRowThreadLimit (std::atoi (threads));
    if (const char* direct = std::getenv ("AURALITH_DIRECT_PASSES"))
        softpixels::setDirectPassesEnabled (std::atoi (direct) != 0);
    return true;
}();

std::unique_ptr<AudioFeatureFrame> makeFrame()
{
    auto f = std::make_unique<AudioFeatureFrame>();
    std::memset (f.get(), 0, sizeof (AudioFeatureFrame));
    f->bandSub = 0.7f;
    f->bandBass = 0.9f;
    f->bandLowMid = 0.5f;
    f->bandHighMid = 0.35f;
    f->bandAir = 0.2f;
    f->rms = 0.5f;
    f->beatEnvelope = 0.6f;
    for (int i = 0; i < AudioFeatureFrame::numBars; ++i)
        f->spectrum[i] = 0.5f + 0.5f * std::sin ((float) i * 0.21f);
    for (int r = 0; r < AudioFeatureFrame::historyRows; ++r)
        for (int i = 0; i < AudioFeatureFrame::historyCols; ++i)
            f->spectrumHistory[r][i] = 0.5f + 0.5f * std::sin ((float) i * 0.3f + (float) r * 0.4f);
    return f;
}

ColorPalette palette()
{
    return { "Bench", juce::Colour (0xffff3060), juce::Colour (0xff30a0ff), juce::Colour (0xfff0e040),
             juce::Colour (0xff000000) };
}

Camera3DSettings camera()
{
    Camera3DSettings c;
    c.deform = 1.0f;
    c.depthShade = 0.5f;
    c.autoRotate = 0.2f;
    return c;
}

// Arguments: visual mode, width, height.
void BM_Tile (benchmark::State& state)
{
    const int mode = (int) state.range (0);
    juce::Image image (juce::Image::ARGB, (int) state.range (1), (int) state.range (2), true);
    auto frame = makeFrame();
    const auto cam = camera();
    const auto pal = palette();
    Mesh3DRenderer renderer;
    double t = 1.0;

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (pal.background);
        renderer.renderSoftware3DTile (g, image.getBounds().toFloat(), mode, *frame, cam, pal, t);
        t += 1.0 / 60.0;
    }
    state.SetLabel (juce::String (mode).toStdString());
    state.counters["rowThreads"] = softpixels::getNumRowThreads();
}

void tileArgs (benchmark::internal::Benchmark* b)
{
    for (const auto& size : { std::pair { 1280, 720 }, std::pair { 1340, 680 }, std::pair { 1920, 1080 } })
    {
        for (int mode = 32; mode < 64; ++mode)
            b->Args ({ mode, size.first, size.second });
        for (int mode : { 74, 75, 77, 79 })
            b->Args ({ mode, size.first, size.second });
    }
}

BENCHMARK (BM_Tile)->Apply (tileArgs)->Unit (benchmark::kMillisecond)->MinTime (0.1);

// A 6 x 6 wall of mesh tiles (modes 32..39 in turn) filling a 1920 x 1080 frame.
void BM_MeshWall6x6 (benchmark::State& state)
{
    juce::Image image (juce::Image::ARGB, 1920, 1080, true);
    auto frame = makeFrame();
    const auto cam = camera();
    const auto pal = palette();
    Mesh3DRenderer renderer;
    double t = 1.0;
    const float gap = 4.0f, cw = (1920.0f - gap * 7) / 6, ch = (1080.0f - gap * 7) / 6;

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (pal.background);
        for (int k = 0; k < 36; ++k)
        {
            const juce::Rectangle<float> tile (gap + (float) (k % 6) * (cw + gap), gap + (float) (k / 6) * (ch + gap), cw, ch);
            juce::Graphics::ScopedSaveState save (g);
            g.reduceClipRegion (tile.toNearestInt());
            renderer.renderSoftware3DTile (g, tile, 32 + k % 8, *frame, cam, pal, t);
        }
        t += 1.0 / 60.0;
    }
}
BENCHMARK (BM_MeshWall6x6)->Unit (benchmark::kMillisecond)->MinTime (0.1);

// A finely divided sphere of 2 x rings x segments faces.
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
    return mesh;
}

// A user model of 100,000 faces (a finely divided sphere) in the custom slot.
// Arguments: 1 = faces and wireframe (mode 74 look), 0 = wireframe only (mode 75); width, height.
// Timed from the second frame on.
void BM_CustomMesh100kFaces (benchmark::State& state)
{
    auto mesh = makeDenseSphere (250, 200); // 2 x 250 x 200 = 100,000 faces
    Mesh3DRenderer renderer;
    renderer.setCustomModel (std::move (mesh), "bench.obj");
    juce::Image image (juce::Image::ARGB, (int) state.range (1), (int) state.range (2), true);
    auto frame = makeFrame();
    const auto pal = palette();
    const int mode = state.range (0) != 0 ? 74 : 75;
    double t = 1.0;
    {
        // One frame first, as the stage has drawn before: the renderer's working space is set up.
        juce::Graphics g (image);
        renderer.renderSoftware3DTile (g, image.getBounds().toFloat(), mode, *frame, camera(), pal, t);
    }

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (pal.background);
        renderer.renderSoftware3DTile (g, image.getBounds().toFloat(), mode, *frame, camera(), pal, t);
        t += 1.0 / 60.0;
    }
    state.counters["faces"] = (double) renderer.customMesh.faces.size();
    state.counters["rowThreads"] = softpixels::getNumRowThreads();
}
BENCHMARK (BM_CustomMesh100kFaces)->Args ({ 1, 1920, 1080 })->Args ({ 0, 1920, 1080 })->Args ({ 1, 1340, 680 })->Args ({ 0, 1340, 680 })
    ->Unit (benchmark::kMillisecond)->MinTime (0.1);

// A user model of 1,000,000 faces with faces and wireframe (mode 74) at the stage size 1340 x 680,
// timed from the second frame on.
void BM_CustomMesh1MFaces (benchmark::State& state)
{
    Mesh3DRenderer renderer;
    renderer.setCustomModel (makeDenseSphere (1000, 500), "bench1m.obj"); // 2 x 1000 x 500 faces
    juce::Image image (juce::Image::ARGB, 1340, 680, true);
    auto frame = makeFrame();
    const auto pal = palette();
    double t = 1.0;
    {
        // One frame first, as the stage has drawn before: the renderer's working space is set up.
        juce::Graphics g (image);
        renderer.renderSoftware3DTile (g, image.getBounds().toFloat(), 74, *frame, camera(), pal, t);
    }
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.fillAll (pal.background);
        renderer.renderSoftware3DTile (g, image.getBounds().toFloat(), 74, *frame, camera(), pal, t);
        t += 1.0 / 60.0;
    }
    state.counters["faces"] = (double) renderer.customMesh.faces.size();
    state.counters["rowThreads"] = softpixels::getNumRowThreads();
}
BENCHMARK (BM_CustomMesh1MFaces)->Unit (benchmark::kMillisecond)->Iterations (2);
} // namespace

BENCHMARK_MAIN();

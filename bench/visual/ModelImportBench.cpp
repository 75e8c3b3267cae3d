// Import time of generated models: a wavy grid as OBJ (100k and 1M triangles) and as GLB
// (100k triangles). The process's peak resident memory is reported as a counter.
#include "visual/ModelAssetLoader.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <sys/resource.h>

namespace
{
juce::File benchFolder()
{
    // Set up once, on the first call. The generated files stay in this folder after the run.
    static const juce::File folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("auralith-model-import-bench");
        f.createDirectory();
        return f;
    }();
    return folder;
}

// Shared by both generators, so the OBJ and GLB grids have the same surface, with heights within
// -0.2 to 0.2.
float heightAt (int i, int j)
{
    return 0.2f * std::sin ((float) i * 0.05f) * std::cos ((float) j * 0.07f);
}

/** An n x n vertex grid: 2 (n - 1)^2 triangles. */
juce::File makeObj (int n)
{
    const auto file = benchFolder().getChildFile ("grid" + juce::String (n) + ".obj");

    // A file from an earlier run is used as it is, so a change to the generator shows only after
    // the old file is removed.
    if (file.existsAsFile())
        return file;

    std::string text;
    // Per vertex, about 30 bytes for its own line and two face lines of about 20 each. The string
    // still grows if this is too little.
    text.reserve ((std::size_t) n * (std::size_t) n * 70);
    char line[128];

    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            std::snprintf (line, sizeof (line), "v %.6f %.6f %.6f\n", i / (double) n, (double) heightAt (i, j), j / (double) n);
            text += line;
        }

    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j)
        {
            // OBJ indices start at 1. With n = 225 the first cell is a = 1, b = 2, c = 226, d =
            // 227, split along the diagonal a-d into two triangles of the same winding.
            const int a = i * n + j + 1, b = a + 1, c = a + n, d = c + 1;
            std::snprintf (line, sizeof (line), "f %d %d %d\nf %d %d %d\n", a, b, d, a, d, c);
            text += line;
        }

    file.replaceWithData (text.data(), text.size());
    return file;
}

juce::File makeGlb (int n)
{
    const auto file = benchFolder().getChildFile ("grid" + juce::String (n) + ".glb");

    if (file.existsAsFile())
        return file;

    juce::MemoryOutputStream bin;

    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
        {
            bin.writeFloat ((float) i / (float) n);
            bin.writeFloat (heightAt (i, j));
            bin.writeFloat ((float) j / (float) n);
        }

    // Taken before the indices are written: it is both the length of the position view and the
    // offset of the index view. For n = 225 it is 50,625 x 12 = 607,500.
    const auto positionBytes = (int) bin.getDataSize();
    int indexCount = 0;

    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j)
        {
            // Indices count from 0 here, unlike in the OBJ file.
            const int a = i * n + j, b = a + 1, c = a + n, d = c + 1;
            for (int v : { a, b, d, a, d, c })
                bin.writeInt (v);
            indexCount += 6;
        }

    const auto json = juce::String (R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)") + juce::String ((int) bin.getDataSize())
        + R"(}],"bufferViews":[{"buffer":0,"byteLength":)" + juce::String (positionBytes)
        + R"(},{"buffer":0,"byteOffset":)" + juce::String (positionBytes) + R"(,"byteLength":)" + juce::String (indexCount * 4)
        + R"(}],"accessors":[{"bufferView":0,"componentType":5126,"count":)" + juce::String (n * n)
        + R"(,"type":"VEC3"},{"bufferView":1,"componentType":5125,"count":)" + juce::String (indexCount)
        + R"(,"type":"SCALAR"}],"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}]})";

    // GLB chunks must end on a 4-byte boundary, and JSON is padded with spaces. The binary chunk
    // holds only 4-byte values, so it needs no padding.
    auto jsonText = json.toStdString();
    while (jsonText.size() % 4 != 0)
        jsonText += ' ';

    juce::MemoryOutputStream glb;
    glb.writeInt (0x46546C67);
    glb.writeInt (2);
    // The total counts the 12-byte file header and an 8-byte header for each of the two chunks.
    // The padded JSON length must be used here and below.
    glb.writeInt ((int) (12 + 8 + jsonText.size() + 8 + bin.getDataSize()));
    glb.writeInt ((int) jsonText.size());
    glb.writeInt (0x4E4F534A);
    glb.write (jsonText.data(), jsonText.size());
    glb.writeInt ((int) bin.getDataSize());
    glb.writeInt (0x004E4942);
    glb.write (bin.getData(), bin.getDataSize());

    file.replaceWithData (glb.getData(), glb.getDataSize());
    return file;
}

// On Linux ru_maxrss is in kilobytes. It is the peak of the whole process and never falls, so a
// later benchmark also shows the peak of earlier ones; run one alone to compare.
void reportPeakMemory (benchmark::State& state)
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = (double) usage.ru_maxrss / 1024.0;
}

// The caller generates the file before this starts, so only loading and freeing the mesh is timed.
void importFile (benchmark::State& state, const juce::File& file)
{
    std::size_t faces = 0;

    for (auto _ : state)
    {
        gwk::Mesh3D mesh;

        if (! gwk::ModelAssetLoader::loadModelFromFile (file, mesh))
        {
            // The loop must be left by hand after SkipWithError.
            state.SkipWithError ("import failed");
            break;
        }

        faces = mesh.faces.size();
        benchmark::DoNotOptimize (mesh.positions.data());
    }

    state.counters["triangles"] = (double) faces;
    state.counters["file_MB"] = (double) file.getSize() / (1024.0 * 1024.0);
    reportPeakMemory (state);
}

// 225 gives 2 x 224 x 224 = 100,352 triangles and 708 gives 2 x 707 x 707 = 999,698.
void BM_ImportObj100k (benchmark::State& state) { importFile (state, makeObj (225)); }
void BM_ImportGlb100k (benchmark::State& state) { importFile (state, makeGlb (225)); }
void BM_ImportObj1M (benchmark::State& state)   { importFile (state, makeObj (708)); }
} // namespace

BENCHMARK (BM_ImportObj100k)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ImportGlb100k)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ImportObj1M)->Unit (benchmark::kMillisecond)->Iterations (3);

BENCHMARK_MAIN();

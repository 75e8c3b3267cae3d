// SPDX-License-Identifier: GPL-3.0-or-later
#include "VisualModes.h"

namespace gwk
{
namespace
{
// Holds the display texts of the visual modes in one flat table, from which the functions below
// build full labels, short names and category labels. The position in the table is the mode
// number: category c, counted from 0, owns the eight entries from c * 8 on, so moving an entry
// renumbers modes. Fewer than 80 entries would still compile, leaving null pointers at the end.
const char* const modeNames[kNumVisualModes] = {
    // 1. 2D Spectrum Analyzers
    "Neon FFT Bars", "Mirrored Horizon Spectrum", "Radial Sunburst FFT", "Logarithmic Mastering Curve",
    "LED Matrix Analyzer", "Liquid Mountain Spectrum", "Dual-Channel Split FFT", "Harmonic Peak Pillars",
    // 2. 2D Oscilloscopes & Waves
    "Classic Phosphor Scope", "Multi-Layer Ribbon Wave", "Circular Orbit Scope", "Dual L/R Phase Wave",
    "Neon Laser Waveform", "Harmonic Braided Wave", "Trigger-Locked Kick Scope", "Aurora Borealis Wave",
    // 3. Stereo Goniometer & Meters
    "Vectorscope / Goniometer", "Lissajous Phase Cloud", "Mastering LUFS + Correlation", "Dual VU + Peak Ballistics",
    "Polar Stereo Field", "Frequency Balance Radar", "Transient Crest Meter", "Multi-Band Energy Rings",
    // 4. 2D Sacred Geometry
    "Audio Flower of Life", "Metatron's Cube Pulse", "Fibonacci Spiral Galaxy", "Kaleidoscopic Mandala",
    "Polyhedral Star Polygon", "Hypnotic Cymatics Plate", "Harmonic Rose Curve", "Fractal Koch Snowflake",
    // 5. 3D Reactive Meshes
    "3D Geodesic Bass Sphere", "3D Twisted Torus Knot", "3D Wireframe Icosahedron", "3D Morphing Hypercube",
    "3D Ferrofluid Spikes", "3D Gyroscope Rings", "3D Low-Poly Crystal", "3D Audio Helix DNA",
    // 6. 3D FFT Waterfall Terrain
    "3D Synthwave Outrun Grid", "3D FFT Mountain Canyon", "3D Isometric Cityscape", "3D Ocean Wave Topography",
    "3D Wireframe Horizon", "3D Crater Bass Valley", "3D Neon Highway Tunnel", "3D Ribbon Waterfall",
    // 7. 3D Particle Swarms
    "3D Starfield Warp Drive", "3D Vortex Attractor", "3D Orbital Galaxy Swarm", "3D Fireflies Beat Cloud",
    "3D Gravitational Singularity", "3D Matrix Digital Rain", "3D Supernova Shockwave", "3D Fountain Emitters",
    // 8. 3D Raymarched Tunnels & SDF
    "3D Infinite Fractal Tunnel", "3D Liquid Chrome Metaballs", "3D Menger Sponge Chamber", "3D Warp Wormhole",
    "3D Alien Bioluminescence", "3D Neon Cathedral", "3D Klein Bottle Morph", "3D Volumetric Ray Clouds",
    // 9. Plasma, Voronoi & Cyber Grids
    "Reactive Voronoi Cells", "Electric Plasma Storm", "Reaction-Diffusion Coral", "Hexagonal Cyber Hive",
    "Liquid Oil Interference", "Glitch Circuit Board", "Thermal Heat Map", "Synth Neon Topography",
    // 10. Custom GLSL & .OBJ 3D Loader
    "Custom GLSL Shader Slot 1", "Custom GLSL Shader Slot 2", "Custom 3D .OBJ Deformer", "Custom 3D .OBJ Wireframe",
    "Custom ISF Generator", "Hybrid 3D Mesh + Shader", "Audio Displacement Map", "Studio Demo Showcase",
};
} // namespace

juce::StringArray getVisualModeNames()
{
    juce::StringArray names;
    // Reserves room only; the list stays empty until the loops add to it, in mode order.
    names.ensureStorageAllocated (kNumVisualModes);
    // Labels count from 1 but the table from 0: c = 2 and k = 1 read entry 2 * 8 + 1 = 17 and give
    // "3.2 Lissajous Phase Cloud".
    for (int c = 0; c < kNumVisualCategories; ++c)
        for (int k = 0; k < kModesPerCategory; ++k)
            names.add (juce::String (c + 1) + "." + juce::String (k + 1) + " " + modeNames[c * kModesPerCategory + k]);
    return names;
}

juce::String getVisualModeShortName (int mode)
{
    // Guards the raw array access below: 80 or -1 gives an empty string, not the nearest mode as
    // clampVisualMode would.
    if (mode < 0 || mode >= kNumVisualModes)
        return {};
    // The conversion to juce::String expects plain ASCII, so names in the table should stay within
    // it.
    return modeNames[mode];
}

// Entry c labels modes c * 8 to c * 8 + 7, so the third covers 16 to 23. The list is written out
// by hand: its order and length must follow the table and kNumVisualCategories.
juce::StringArray getVisualCategoryNames()
{
    return { "1. 2D Spectrum Analyzers", "2. 2D Oscilloscopes & Waves", "3. Stereo Goniometer & Meters",
             "4. 2D Sacred Geometry", "5. 3D Reactive Meshes", "6. 3D FFT Waterfall Terrain",
             "7. 3D Particle Swarms", "8. 3D Raymarched Tunnels & SDF", "9. Plasma, Voronoi & Cyber Grids",
             "10. Custom GLSL & .OBJ 3D Loader" };
}
} // namespace gwk

// SPDX-License-Identifier: GPL-3.0-or-later
#include "PresetManager.h"
#include "Parameters.h"
#include "PluginProcessor.h"
#include "shared/SafeFileWriter.h"
#include "SafeXmlReader.h"
#include <cmath>

namespace gwk
{
// Looks the twelve parameters up once, so later preset loads walk pointers instead of searching by
// name. The state must hold its parameters by now, since this is where the pointers are taken;
// slot i belongs to id i. An id the state does not have leaves a null slot, which both preset
// writers skip.
PresetManager::PresetManager (juce::AudioProcessorValueTreeState& state) : parameters (state)
{
    const auto& ids = getPresetParameterIds();
    for (size_t i = 0; i < ids.size(); ++i)
        presetParameters[i] = parameters.getParameter (ids[i]);
    initFactoryPresets();
}

void PresetManager::initFactoryPresets()
{
    // Presets are addressed by their zero-based row, so index 0 is the one titled "1." In each row
    // the visual category is the mode divided by eight, rounded down: mode 57 goes with category
    // 7, mode 12 with category 1.
    factoryPresets = {
        { "1. Cyber Geodesic Core (3D)", "3D Mesh", 4, 32, 0, 1, 1, 3.4f, 0.45f, 0.85f, 0.6f, 0.12f, 0.3f, 1 },
        { "2. Outrun Synthwave Horizon (3D)", "3D Terrain", 5, 40, 4, 1, 1, 4.2f, 0.15f, 0.9f, 0.65f, 0.05f, 0.2f, 1 },
        { "3. Fractal Warp Tunnel (3D SDF)", "3D Raymarch", 7, 56, 1, 1, 1, 3.0f, 0.6f, 0.8f, 0.7f, 0.2f, 0.4f, 1 },
        { "4. Supernova Particle Swarm (3D)", "3D Particles", 6, 48, 3, 1, 1, 3.8f, 0.5f, 0.75f, 0.55f, 0.08f, 0.25f, 1 },
        { "5. Liquid Chrome Metaballs (3D)", "3D Raymarch", 7, 57, 7, 1, 1, 3.2f, 0.3f, 0.95f, 0.5f, 0.05f, 0.35f, 1 },
        { "6. Mastering Suite 2x2 Wall", "Modular Grid", 0, 0, 2, 2, 2, 3.6f, 0.25f, 0.6f, 0.35f, 0.0f, 0.1f, 1 },
        { "7. Live Stage 3x3 Modular Wall", "Modular Grid", 4, 33, 0, 3, 3, 4.0f, 0.4f, 0.8f, 0.5f, 0.18f, 0.3f, 1 },
        { "8. Sacred Mandala Kaleidoscope", "2D Geometry", 3, 24, 6, 1, 1, 3.5f, 0.3f, 0.7f, 0.65f, 0.1f, 0.25f, 6 },
        { "9. Neon Laser Oscilloscope", "2D Scope", 1, 12, 0, 1, 1, 3.5f, 0.0f, 0.5f, 0.75f, 0.05f, 0.2f, 1 },
        { "10. Stereo Goniometer & LUFS Pro", "Metering", 2, 16, 2, 1, 1, 3.5f, 0.0f, 0.4f, 0.3f, 0.0f, 0.05f, 1 },
        { "11. Voronoi Cyber Hive", "Plasma/Cells", 8, 64, 8, 1, 1, 3.6f, 0.25f, 0.85f, 0.55f, 0.25f, 0.35f, 1 },
        { "12. 6x6 Festival LED Matrix Wall", "Modular Grid", 0, 4, 9, 6, 6, 3.8f, 0.5f, 0.75f, 0.45f, 0.15f, 0.25f, 1 },
    };
}

// The order here is a contract with presetValues: slot 5 is "cam_distance" in both. Reordering one
// list alone still compiles, but sends values to the wrong parameters.
const std::array<const char*, 12>& PresetManager::getPresetParameterIds() noexcept
{
    static const std::array<const char*, 12> ids {
        "visual_category", "visual_mode",    "palette_index",      "grid_rows",
        "grid_cols",       "cam_distance",   "cam_auto_orbit",     "mesh_deform_amount",
        "fx_bloom",        "fx_glitch",      "fx_chromatic",       "fx_kaleidoscope",
    };
    return ids;
}

void PresetManager::loadFactoryPreset (int index)
{
    if (index < 0 || index >= (int) factoryPresets.size())
        return;
    // Set before the values, because writing them calls listeners, which then already find the new
    // index.
    currentPresetIndex = index;
    writeFactoryPresetValues (index);
}

namespace
{
// Flattens a preset into plain, not normalised, values, in the order of getPresetParameterIds;
// integer fields are widened to float so one loop can write them all.
std::array<float, 12> presetValues (const FactoryPreset& p) noexcept
{
    return { (float) p.visualCategory, (float) p.visualMode, (float) p.paletteIndex, (float) p.gridRows,
             (float) p.gridCols,       p.camDistance,        p.camAutoOrbit,         p.meshDeformAmount,
             p.fxBloom,                p.fxGlitch,           p.fxChromatic,          (float) p.fxKaleidoscope };
}
} // namespace

// Writes the values without touching currentPresetIndex. Listeners hear of each parameter in turn,
// so one called midway sees a mixture: going from the first preset to the fourth, category is
// already 6 while mode is still 32.
void PresetManager::writeFactoryPresetValues (int index)
{
    if (index < 0 || index >= (int) factoryPresets.size())
        return;
    const auto values = presetValues (factoryPresets[(size_t) index]);
    for (size_t i = 0; i < presetParameters.size(); ++i)
        if (auto* param = presetParameters[i])
            param->setValueNotifyingHost (param->convertTo0to1 (values[i]));
}

// Same values as writeFactoryPresetValues, but setValue tells neither the host nor the listeners.
// Until GlowdeckProcessor::tellListenersOfQuietValues runs, the parameter state's own record lags
// behind the parameters. False means the index was out of range and nothing changed.
bool PresetManager::loadFactoryPresetQuietly (int index) noexcept
{
    if (index < 0 || index >= (int) factoryPresets.size())
        return false;
    currentPresetIndex = index;
    const auto values = presetValues (factoryPresets[(size_t) index]);
    for (size_t i = 0; i < presetParameters.size(); ++i)
        if (auto* param = presetParameters[i])
            param->setValue (param->convertTo0to1 (values[i]));
    return true;
}

// Records the index only and leaves the parameters alone; an index out of range keeps the previous
// one.
void PresetManager::setCurrentPresetIndex (int index) noexcept
{
    if (index >= 0 && index < (int) factoryPresets.size())
        currentPresetIndex = index;
}

ColorPalette PresetManager::getPalette (int paletteIndex, float hueShift, float saturationScale, float brightnessScale)
{
    static const ColorPalette basePalettes[kNumBasePalettes] = {
        { "Cyberpunk Neon", juce::Colour (0xFF00F5FF), juce::Colour (0xFFFF007F), juce::Colour (0xFFB537F2), juce::Colour (0xFF070812) },
        { "Solar Flare", juce::Colour (0xFFFFB700), juce::Colour (0xFFFF2A00), juce::Colour (0xFF9000FF), juce::Colour (0xFF100508) },
        { "Matrix Phosphor", juce::Colour (0xFF00FF66), juce::Colour (0xFF80FF00), juce::Colour (0xFF00B386), juce::Colour (0xFF040C06) },
        { "Arctic Aurora", juce::Colour (0xFF00FFCC), juce::Colour (0xFF7B61FF), juce::Colour (0xFFE0F7FF), juce::Colour (0xFF060C17) },
        { "Synthwave Sunset", juce::Colour (0xFFFF6B00), juce::Colour (0xFFFF0055), juce::Colour (0xFF4A00E0), juce::Colour (0xFF0B0418) },
        { "Monochrome Studio", juce::Colour (0xFFF0F4F8), juce::Colour (0xFF9FB3C8), juce::Colour (0xFF38BDF8), juce::Colour (0xFF090B0E) },
        { "Acid Rave", juce::Colour (0xFFADFF02), juce::Colour (0xFFFFEA00), juce::Colour (0xFF0066FF), juce::Colour (0xFF080904) },
        { "Deep Ocean", juce::Colour (0xFF00D2FF), juce::Colour (0xFF3A7BD5), juce::Colour (0xFFFF5E62), juce::Colour (0xFF030914) },
        { "Infrared Thermal", juce::Colour (0xFFFF0044), juce::Colour (0xFFFFCC00), juce::Colour (0xFF4400FF), juce::Colour (0xFF09030F) },
        { "Rainbow Spectrum", juce::Colour (0xFFFF3366), juce::Colour (0xFF33FFCC), juce::Colour (0xFFFFCC33), juce::Colour (0xFF08080C) },
    };

    // A copy, so the shared static table stays as it is. Indices outside the table take the
    // nearest end: -1 gives the first palette.
    ColorPalette result = basePalettes[juce::jlimit (0, kNumBasePalettes - 1, paletteIndex)];
    auto shift = [&] (juce::Colour c)
    {
        // Hue wraps round instead of clamping. fmod keeps the sign, so hue 0.1 shifted by -0.3
        // gives -0.2, and the step below brings it to 0.8.
        float hue = std::fmod (c.getHue() + hueShift, 1.0f);
        if (hue < 0.0f)
            hue += 1.0f;
        const float sat = juce::jlimit (0.0f, 1.0f, c.getSaturation() * saturationScale);
        const float bri = juce::jlimit (0.0f, 1.0f, c.getBrightness() * brightnessScale);
        return juce::Colour::fromHSV (hue, sat, bri, c.getFloatAlpha());
    };
    // The table's fourth colour is not adjusted, so it stays the same under any shift or scale.
    result.primary = shift (result.primary);
    result.secondary = shift (result.secondary);
    result.accent = shift (result.accent);
    return result;
}

// Names come in table order, so a position in the list is the index loadFactoryPreset takes.
juce::StringArray PresetManager::getPresetNames() const
{
    juce::StringArray names;
    for (const auto& p : factoryPresets)
        names.add (p.name);
    return names;
}

void PresetManager::setParamNormalizedOrValue (const juce::String& parameterId, float plainValue)
{
    setPlainParameterValue (parameters, parameterId, plainValue);
}

bool PresetManager::saveUserPresetToFile (const juce::File& file)
{
    // Holds the whole parameter state, not just the twelve preset parameters. copyState gives an
    // independent copy with the current values written in.
    auto xml = parameters.copyState().createXml();
    if (xml == nullptr)
        return false;
    // The text is completed in memory first, so the file is only touched once there is a whole
    // document to put in it.
    juce::MemoryOutputStream text;
    xml->writeTo (text, {});
    return replaceFileContentsSafely (file, text.getData(), text.getDataSize());
}

bool PresetManager::loadUserPresetFromFile (const juce::File& file)
{
    auto xml = parseXmlFileSafely (file);
    // The root tag must match this state's type; a foreign or unparsable file is refused before
    // anything changes.
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return false;
    // Has to come before the tree is built from the element, or a NaN in the file would reach the
    // parameters.
    removeNonFiniteParameterValues (*xml);
    // The parameter state must know the values a host's program set before it is replaced.
    if (auto* owner = dynamic_cast<GlowdeckProcessor*> (&parameters.processor))
        owner->tellListenersOfQuietValues();
    // Replaces the state as a whole; currentPresetIndex keeps naming the factory preset chosen
    // last.
    parameters.replaceState (juce::ValueTree::fromXml (*xml));
    return true;
}
} // namespace gwk

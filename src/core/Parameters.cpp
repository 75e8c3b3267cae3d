// SPDX-License-Identifier: GPL-3.0-or-later
#include "Parameters.h"
#include "VisualModes.h"

namespace gwk
{
// Holds the plug-in's whole parameter table and turns it into the state's parameter layout, with
// small helpers that read and write values by id. The choice-name functions feed buildSpecs(),
// which fills one row per parameter; getParameterSpecs() keeps that table for the life of the
// program, and createParameterLayout() walks it in order. The same rows carry the optional
// baselines that a blank project resets to. The read and write helpers work on the live state
// built from that layout and use plain values, not the 0 to 1 range a host sees. Row order is host
// order, and choices are identified by position alone.
juce::StringArray getMirrorModeNames() { return { "Off", "Horizontal Mirror", "Vertical Mirror", "Quad Mirror" }; }

// The position is the value: index 3 is Arctic Aurora, so reordering the list changes what a
// stored index means. A host sees index 3 as 3/9 = 0.333, and an eleventh entry would turn that
// into 3/10. GlowdeckProcessor::setTileOverride() also limits palettes to 0..9, so a longer list
// needs that limit raised too.
juce::StringArray getPaletteChoiceNames()
{
    return { "Cyberpunk Neon (Cyan / Magenta)", "Solar Flare (Gold / Crimson / Deep Violet)",
             "Matrix Phosphor (Emerald / Lime / Black)", "Arctic Aurora (Teal / Violet / Ice White)",
             "Synthwave Sunset (Orange / Hot Pink / Indigo)", "Monochrome Studio (Pure White / Slate)",
             "Acid Rave (UV Green / Electric Yellow / Blue)", "Deep Ocean Bioluminescence (Aqua / Cobalt / Coral)",
             "Infrared Thermal (Blue / Purple / Red / White)", "Rainbow Spectrum (Full HSV Audio Cycle)" };
}

juce::StringArray getOverlayTextStyleNames()
{
    return { "Neon Glow Shadow", "Bold Drop Shadow", "Glitch RGB Split", "Lower-Third Pill Box", "Karaoke Beat Pulse" };
}

// The number in each label is one above its index: the default of 2 for overlay_logo_fx_mode
// selects "3. Neon Halo & Bass Aura".
juce::StringArray getLogoEffectNames()
{
    return { "1. Pulse & Kick Zoom", "2. 3D Spin & Gyro Tilt", "3. Neon Halo & Bass Aura",
             "4. Beat Glitch & RGB Split", "5. Pendulum Float & Sway", "6. Radial Beat Echo Stamp" };
}

// "None" must stay first, because every modulation slot uses index 0 as both its default and its
// baseline.
juce::StringArray getModulationSourceNames()
{
    return { "None", "Sub Envelope (20-60 Hz)", "Bass Envelope (60-250 Hz)", "Low-Mid Envelope (250-2k Hz)",
             "High-Mid Envelope (2k-6k Hz)", "Air Envelope (6k-20k Hz)", "Master RMS Loudness",
             "Kick / Beat Transient Trigger", "Stereo Width / Side Energy", "Spectral Centroid (Pitch)",
             "LFO 1 (Sine Tempo-Synced)", "LFO 2 (Saw Tempo-Synced)" };
}

// Thirteen entries, so each slot's target runs from 0 to 12. As with the sources, index 0 has to
// remain "None" for an untouched slot to be unassigned.
juce::StringArray getModulationTargetNames()
{
    return { "None", "3D Camera Distance (Zoom)", "3D Camera Yaw (Orbit)", "3D Camera Pitch", "3D Camera Roll",
             "3D Mesh Deformation", "FX Bloom Intensity", "FX Glitch Amount", "FX Chromatic Aberration",
             "FX Kaleidoscope Segments", "Color Hue Shift", "Visual Complexity", "Animation Speed" };
}

namespace
{
using K = ParameterKind;
using B = std::optional<float>;
// No baseline means a blank-project reset leaves the parameter at its current value. That differs
// from a baseline of 0.0f, which is written.
constexpr std::nullopt_t none = std::nullopt;

ParameterSpec fl (const char* id, const char* name, float lo, float hi, float step, float def, B baseline = none)
{
    return { id, name, K::Float, lo, hi, step, def, {}, baseline };
}
// Limits and default are stored as floats so that all kinds share one row type;
// createParameterLayout() casts them back to int.
ParameterSpec in (const char* id, const char* name, int lo, int hi, int def, B baseline = none)
{
    return { id, name, K::Int, (float) lo, (float) hi, 1.0f, (float) def, {}, baseline };
}
ParameterSpec bo (const char* id, const char* name, bool def, B baseline = none)
{
    return { id, name, K::Bool, 0.0f, 1.0f, 1.0f, def ? 1.0f : 0.0f, {}, baseline };
}
// The name is a juce::String here, not a char pointer, because the modulation slots pass labels
// put together at run time.
ParameterSpec ch (const char* id, const juce::String& name, juce::StringArray choices, int def, B baseline = none)
{
    // Read before choices is moved from below. Four names give a maximum of 3; an empty list would
    // give -1, below the minimum, so a choice needs at least one name.
    const auto last = (float) (choices.size() - 1);
    return { id, name, K::Choice, 0.0f, last, 1.0f, (float) def, std::move (choices), baseline };
}

std::vector<ParameterSpec> buildSpecs()
{
    std::vector<ParameterSpec> p;
    p.reserve (kNumParameters);
    p.push_back (fl ("master_gain", "Master Input Gain (dB)", -24, 24, 0.1f, 0, 0.0f));
    p.push_back (fl ("master_reactivity", "Master Audio Reactivity", 0, 3, 0.01f, 1, 1.0f));
    p.push_back (fl ("smoothing", "Envelope Smoothing", 0, 0.99f, 0.005f, 0.75f, 0.75f));
    p.push_back (fl ("beat_sensitivity", "Beat Trigger Sensitivity", 0, 2, 0.01f, 1, 1.0f));
    p.push_back (fl ("av_sync_offset_ms", "A/V Sync Latency Offset (ms)", -150, 150, 1, 0, 0.0f));
    p.push_back (fl ("anim_speed", "Animation Speed", 0, 4, 0.01f, 1, 1.0f));
    p.push_back (bo ("freeze_visuals", "Freeze Visuals", false, 0.0f));
    p.push_back (bo ("blackout", "Master Blackout", false, 0.0f));
    // Default and baseline differ on purpose of use: a new instance starts with sub at 1.2 and
    // bass at 1.1, while a blank project sets both to 1.0.
    p.push_back (fl ("band_sub_gain", "Sub Band Gain (20-60Hz)", 0, 3, 0.01f, 1.2f, 1.0f));
    p.push_back (fl ("band_bass_gain", "Bass Band Gain (60-250Hz)", 0, 3, 0.01f, 1.1f, 1.0f));
    p.push_back (fl ("band_lowmid_gain", "Low-Mid Gain (250-2kHz)", 0, 3, 0.01f, 1, 1.0f));
    p.push_back (fl ("band_highmid_gain", "High-Mid Gain (2k-6kHz)", 0, 3, 0.01f, 1, 1.0f));
    p.push_back (fl ("band_air_gain", "Air Band Gain (6k-20kHz)", 0, 3, 0.01f, 1, 1.0f));
    // The defaults of this row and the next are indexes into lists built elsewhere, so inserting
    // or moving a name there shifts which entry a new instance starts with.
    p.push_back (ch ("visual_category", "Visual Category", getVisualCategoryNames(), 4));
    p.push_back (ch ("visual_mode", "Visual Mode", getVisualModeNames(), 32));
    p.push_back (fl ("visual_complexity", "Visual Detail / Density", 0.1f, 1, 0.01f, 0.7f));
    p.push_back (fl ("line_thickness", "Line / Glow Thickness", 0.5f, 8, 0.1f, 2));
    p.push_back (fl ("fill_opacity", "Surface Fill Opacity", 0, 1, 0.01f, 0.45f));
    p.push_back (in ("grid_rows", "Grid Wall Rows", 1, 6, 1));
    p.push_back (in ("grid_cols", "Grid Wall Columns", 1, 6, 1));
    p.push_back (fl ("grid_gap", "Grid Tile Spacing (px)", 0, 24, 0.5f, 4));
    p.push_back (bo ("grid_independent", "Multi-Mode Tile Wall", true));
    p.push_back (in ("grid_mode_spread", "Grid Mode Step Offset", 0, 15, 7));
    p.push_back (fl ("cam_yaw", "3D Camera Yaw (deg)", -180, 180, 0.1f, 25));
    p.push_back (fl ("cam_pitch", "3D Camera Pitch (deg)", -89, 89, 0.1f, 18));
    p.push_back (fl ("cam_roll", "3D Camera Roll (deg)", -180, 180, 0.1f, 0));
    p.push_back (fl ("cam_distance", "3D Camera Distance", 1.2f, 12, 0.01f, 3.6f));
    p.push_back (fl ("cam_fov", "3D Camera FOV (deg)", 30, 120, 0.5f, 65));
    // The camera pose above has no baseline and survives a blank-project reset; the camera
    // movement and fog from here on go back to 0.
    p.push_back (fl ("cam_kick_zoom_punch", "3D Kick Zoom Punch", 0, 1, 0.01f, 0, 0.0f));
    p.push_back (fl ("cam_shake", "3D Bass Camera Shake", 0, 1, 0.01f, 0, 0.0f));
    p.push_back (fl ("cam_auto_orbit", "3D Auto-Orbit Speed", -2, 2, 0.01f, 0, 0.0f));
    p.push_back (fl ("cam_depth_fog", "3D Depth Fog Density", 0, 1, 0.01f, 0, 0.0f));
    p.push_back (bo ("mesh_wireframe", "3D Wireframe Overlay", true));
    p.push_back (fl ("mesh_deform_amount", "3D Audio Vertex Deform", 0, 2, 0.01f, 0, 0.0f));
    p.push_back (fl ("fx_bloom", "FX Bloom / Glow", 0, 1, 0.01f, 0, 0.0f));
    p.push_back (fl ("fx_glitch", "FX Beat Glitch / Slice", 0, 1, 0.01f, 0, 0.0f));
    p.push_back (fl ("fx_chromatic", "FX Chromatic Aberration", 0, 1, 0.01f, 0, 0.0f));
    p.push_back (fl ("fx_crt_scanlines", "FX CRT Scanlines", 0, 1, 0.01f, 0, 0.0f));
    // The baseline is 1, the lowest value in the range, where the other effects use 0.
    p.push_back (in ("fx_kaleidoscope", "FX Kaleidoscope Segments", 1, 12, 1, 1.0f));
    p.push_back (ch ("fx_mirror_mode", "FX Symmetry Mirror", getMirrorModeNames(), 0, 0.0f));
    p.push_back (fl ("fx_pixelate", "FX Retro Pixelate", 0, 1, 0.01f, 0, 0.0f));
    p.push_back (fl ("fx_feedback_trail", "FX Motion Trail Feedback", 0, 0.95f, 0.01f, 0, 0.0f));
    p.push_back (fl ("fx_vignette", "FX Cinema Vignette", 0, 1, 0.01f, 0, 0.0f));
    p.push_back (ch ("palette_index", "Color Palette", getPaletteChoiceNames(), 0));
    p.push_back (fl ("color_hue_shift", "Color Hue Shift", 0, 1, 0.005f, 0));
    p.push_back (fl ("color_saturation", "Color Saturation", 0, 2, 0.01f, 1.15f));
    p.push_back (fl ("color_brightness", "Color Brightness", 0.1f, 2, 0.01f, 1));
    p.push_back (fl ("color_pitch_to_hue", "Pitch-to-Color Modulation", 0, 1, 0.01f, 0.2f));
    p.push_back (fl ("color_bg_darkness", "Background Contrast", 0, 1, 0.01f, 0.88f));
    p.push_back (bo ("overlay_enabled", "Enable Text/Logo Overlay", false, 0.0f));
    p.push_back (fl ("overlay_text_scale", "Overlay Text Size", 0.3f, 3, 0.01f, 1));
    p.push_back (fl ("overlay_text_bounce", "Text Beat Bounce", 0, 1, 0.01f, 0.4f));
    p.push_back (fl ("overlay_text_pos_y", "Text Position Y", 0.08f, 0.92f, 0.01f, 0.86f));
    p.push_back (ch ("overlay_text_style", "Text Style Mode", getOverlayTextStyleNames(), 0));
    p.push_back (fl ("overlay_logo_scale", "Logo Scale", 0.1f, 2.5f, 0.01f, 1));
    p.push_back (fl ("overlay_logo_opacity", "Logo Opacity", 0, 1, 0.01f, 0.85f));
    p.push_back (ch ("overlay_logo_fx_mode", "Logo Effect Mode", getLogoEffectNames(), 2));
    p.push_back (fl ("overlay_logo_fx_amount", "Logo Effect Intensity", 0, 1, 0.01f, 0.65f));
    p.push_back (fl ("overlay_logo_pos_x", "Logo Position X", 0.05f, 0.95f, 0.01f, 0.86f));
    p.push_back (fl ("overlay_logo_pos_y", "Logo Position Y", 0.05f, 0.95f, 0.01f, 0.16f));
    p.push_back (fl ("overlay_logo_rotation", "Logo Rotation (deg)", -180, 180, 0.5f, 0));
    p.push_back (bo ("overlay_show_emblem", "Show Built-in Emblem Logo", false, 0.0f));

    // Adds source, target and depth for each slot, mod1_source to mod4_depth. These 12 rows follow
    // the 62 above and make up the 74 of kNumParameters.
    for (int slot = 1; slot <= 4; ++slot)
    {
        const auto prefix = "mod" + juce::String (slot) + "_";
        const auto label = "Mod " + juce::String (slot);
        // The id stays blank at first because the helper takes a char pointer, while the slot's id
        // is a juce::String; it is assigned to the row afterwards.
        auto source = ch ("", label + " Source", getModulationSourceNames(), 0, 0.0f);
        source.id = prefix + "source";
        auto target = ch ("", label + " Target", getModulationTargetNames(), 0, 0.0f);
        target.id = prefix + "target";
        auto depth = fl ("", "", -1, 1, 0.01f, 0, 0.0f);
        depth.id = prefix + "depth";
        depth.name = label + " Depth";
        p.push_back (std::move (source));
        p.push_back (std::move (target));
        p.push_back (std::move (depth));
    }
    // Checked in debug builds only. Adding or removing a row means changing kNumParameters as
    // well.
    jassert ((int) p.size() == kNumParameters);
    return p;
}
} // namespace

const std::vector<ParameterSpec>& getParameterSpecs()
{
    // The language guarantees that a function-local static is initialised once even if several
    // threads arrive together; later calls return the same vector, so references to its rows stay
    // valid.
    static const std::vector<ParameterSpec> specs = buildSpecs();
    return specs;
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& s : getParameterSpecs())
    {
        // The 1 is JUCE's version hint for the parameter, the same for every row. The id is the
        // key that the lookups below use.
        const juce::ParameterID pid { s.id, 1 };
        switch (s.kind)
        {
            case ParameterKind::Float:
                // The step becomes the range's snapping interval, so a master_gain of 0.04 dB
                // lands on 0.0.
                layout.add (std::make_unique<juce::AudioParameterFloat> (
                    pid, s.name, juce::NormalisableRange<float> (s.minValue, s.maxValue, s.step), s.defaultValue));
                break;
            case ParameterKind::Int:
                layout.add (std::make_unique<juce::AudioParameterInt> (pid, s.name, (int) s.minValue, (int) s.maxValue,
                                                                       (int) s.defaultValue));
                break;
            case ParameterKind::Bool:
                // The 0/1 float is turned back into a bool at the midpoint.
                layout.add (std::make_unique<juce::AudioParameterBool> (pid, s.name, s.defaultValue > 0.5f));
                break;
            case ParameterKind::Choice:
                layout.add (std::make_unique<juce::AudioParameterChoice> (pid, s.name, s.choices, (int) s.defaultValue));
                break;
        }
    }
    return layout;
}

bool setPlainParameterValue (juce::AudioProcessorValueTreeState& state, const juce::String& id, float plainValue)
{
    auto* param = state.getParameter (id);
    if (param == nullptr)
        return false;
    // The conversion first snaps the value into the parameter's legal range: for cam_distance (1.2
    // to 12), 6.6 becomes (6.6 - 1.2) / 10.8 = 0.5, and 20 becomes 1.0. The host is notified even
    // when the value is the same as before.
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
    return true;
}

float getPlainParameterValue (const juce::AudioProcessorValueTreeState& state, const juce::String& id, float fallback)
{
    // The lookup goes by id on each call, then loads an atomic float holding the plain value,
    // which for a choice is its index. Code that reads often can keep the pointer, as
    // GlowdeckProcessor does for master_gain.
    if (auto* raw = state.getRawParameterValue (id))
        return raw->load();
    return fallback;
}

void switchOverlayOn (juce::AudioProcessorValueTreeState& state)
{
    // The fallback of 1.0 makes a missing parameter count as on, so no write is attempted for it.
    if (getPlainParameterValue (state, "overlay_enabled", 1.0f) < 0.5f)
        setPlainParameterValue (state, "overlay_enabled", 1.0f);
}
} // namespace gwk

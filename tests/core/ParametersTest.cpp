// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/PluginProcessor.h"
#include "core/VisualModes.h"
#include <gtest/gtest.h>

using namespace gwk;

namespace
{
// Pins the published parameter list: the order, ids, names, kinds, ranges and defaults that a
// processor exposes, and the names of the visual modes. Tests build a fresh processor and compare
// it either with the spec list it shares with the code or with literal rows written here, so a
// change to the specs alone still shows. Values are written and read in plain units through the
// parameter helpers, not as normalised 0..1 numbers. The last test checks which rows a blank
// project resets.
float plain (GlowdeckProcessor& p, const char* id) { return getPlainParameterValue (p.parameters, id, -12345.0f); }
} // namespace

TEST (VisualModes, EightyNamesWithCategoryAndModeNumbers)
{
    const auto names = getVisualModeNames();
    ASSERT_EQ (names.size(), 80);
    EXPECT_EQ (names[0], "1.1 Neon FFT Bars");
    EXPECT_EQ (names[8], "2.1 Classic Phosphor Scope");
    EXPECT_EQ (names[12], "2.5 Neon Laser Waveform");
    EXPECT_EQ (names[72], "10.1 Custom GLSL Shader Slot 1");
    EXPECT_EQ (names[79], "10.8 Studio Demo Showcase");
    for (int m = 0; m < 80; ++m)
    {
        // Eight modes make a category, both counted from 1: mode 12 gives 12 / 8 + 1 = 2 and 12 %
        // 8 + 1 = 5, so its name starts with "2.5 ".
        const auto prefix = juce::String (m / 8 + 1) + "." + juce::String (m % 8 + 1) + " ";
        EXPECT_TRUE (names[m].startsWith (prefix)) << names[m];
        // The dot matters: it keeps "10." apart from the "1." names. Category ten starts at mode 9
        // * 8 = 72.
        EXPECT_EQ (names[m].startsWith ("10."), m >= 72);
        EXPECT_EQ (names[m], prefix + getVisualModeShortName (m));
    }
    EXPECT_EQ (getVisualModeNames(), names); // rebuilt identically each call
}

TEST (Parameters, SeventyFourInOrderWithIdsNamesAndKinds)
{
    GlowdeckProcessor proc;
    const auto& params = proc.getParameters();
    const auto& specs = getParameterSpecs();
    ASSERT_EQ (params.size(), 74);
    ASSERT_EQ ((int) specs.size(), 74);

    int floats = 0, bools = 0, ints = 0, choices = 0;
    for (int i = 0; i < 74; ++i)
    {
        // The base parameter class has no id or range, so the cast is needed. A failed cast ends
        // the test here, and the unchecked casts below rely on that.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), specs[(size_t) i].id);
        EXPECT_EQ (p->getName (100), specs[(size_t) i].name);
        EXPECT_EQ (p->getVersionHint(), 1);
        // Each comparison adds 0 or 1. The four totals below add up to 74, so no parameter is of
        // some other kind.
        floats += dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr;
        bools += dynamic_cast<juce::AudioParameterBool*> (p) != nullptr;
        ints += dynamic_cast<juce::AudioParameterInt*> (p) != nullptr;
        choices += dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr;
        // Defaults as plain values.
        EXPECT_NEAR (p->convertFrom0to1 (p->getDefaultValue()), specs[(size_t) i].defaultValue, 1.0e-4f)
            << specs[(size_t) i].id;
    }
    EXPECT_EQ (floats, 50);
    EXPECT_EQ (bools, 6);
    EXPECT_EQ (ints, 4);
    EXPECT_EQ (choices, 14);

    // Looks up by position, since the order itself is under test. The modulation rows come in
    // threes (source, target, depth) from 62 on, so slot 3 takes 68 to 70 and slot 4 ends at 73.
    auto id = [&] (int i) { return dynamic_cast<juce::RangedAudioParameter*> (params[i])->getParameterID(); };
    EXPECT_EQ (id (0), "master_gain");
    EXPECT_EQ (id (73), "mod4_depth");
    EXPECT_EQ (id (70), "mod3_depth");
    EXPECT_EQ (params[70]->getName (100), "Mod 3 Depth");
    EXPECT_EQ (params[62]->getName (100), "Mod 1 Source");
    EXPECT_EQ (params[66]->getName (100), "Mod 2 Target");
}

TEST (Parameters, SelectedRowsMatchTheTable)
{
    struct Row
    {
        const char* id;
        const char* name;
        float lo, hi, def;
    };
    const Row rows[] = {
        { "master_gain", "Master Input Gain (dB)", -24, 24, 0 },
        { "smoothing", "Envelope Smoothing", 0, 0.99f, 0.75f },
        { "band_sub_gain", "Sub Band Gain (20-60Hz)", 0, 3, 1.2f },
        { "visual_category", "Visual Category", 0, 9, 4 },
        { "visual_mode", "Visual Mode", 0, 79, 32 },
        { "grid_rows", "Grid Wall Rows", 1, 6, 1 },
        { "grid_mode_spread", "Grid Mode Step Offset", 0, 15, 7 },
        { "cam_pitch", "3D Camera Pitch (deg)", -89, 89, 18 },
        { "fx_kaleidoscope", "FX Kaleidoscope Segments", 1, 12, 1 },
        { "fx_feedback_trail", "FX Motion Trail Feedback", 0, 0.95f, 0 },
        { "palette_index", "Color Palette", 0, 9, 0 },
        { "color_brightness", "Color Brightness", 0.1f, 2, 1 },
        { "overlay_logo_fx_mode", "Logo Effect Mode", 0, 5, 2 },
        { "mod2_source", "Mod 2 Source", 0, 11, 0 },
        { "mod4_target", "Mod 4 Target", 0, 12, 0 },
    };
    GlowdeckProcessor proc;
    for (const auto& r : rows)
    {
        auto* p = proc.parameters.getParameter (r.id);
        ASSERT_NE (p, nullptr) << r.id;
        EXPECT_EQ (p->getName (100), r.name);
        // A choice parameter's range runs over its indices, so the 80 visual modes show up as 0 to
        // 79 in the rows above.
        EXPECT_FLOAT_EQ (p->getNormalisableRange().start, r.lo) << r.id;
        EXPECT_FLOAT_EQ (p->getNormalisableRange().end, r.hi) << r.id;
        // Nothing has been written to this processor yet, so the current value is the default.
        EXPECT_NEAR (plain (proc, r.id), r.def, 1.0e-5f) << r.id;
    }
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (proc.parameters.getParameter ("visual_mode"));
    // The choice list must be the same array the mode names come from, as the stored value is an
    // index into it.
    EXPECT_EQ (mode->choices, getVisualModeNames());
    auto* cat = dynamic_cast<juce::AudioParameterChoice*> (proc.parameters.getParameter ("visual_category"));
    EXPECT_EQ (cat->choices[9], "10. Custom GLSL & .OBJ 3D Loader");
    auto* pal = dynamic_cast<juce::AudioParameterChoice*> (proc.parameters.getParameter ("palette_index"));
    EXPECT_EQ (pal->choices[7], "Deep Ocean Bioluminescence (Aqua / Cobalt / Coral)");
}

TEST (Parameters, WritesClampToTheRange)
{
    GlowdeckProcessor proc;
    const std::tuple<const char*, float, float> cases[] = {
        { "grid_rows", 9.0f, 6.0f },        { "fx_kaleidoscope", 20.0f, 12.0f }, { "palette_index", 12.0f, 9.0f },
        { "master_gain", -200.0f, -24.0f }, { "cam_yaw", 500.0f, 180.0f },       { "visual_mode", -3.0f, 0.0f },
    };
    for (const auto& [id, written, stored] : cases)
    {
        // A write outside the range still succeeds and stores the nearest limit: 9 grid rows
        // become 6. Only an unknown id makes the call return false.
        EXPECT_TRUE (setPlainParameterValue (proc.parameters, id, written));
        EXPECT_FLOAT_EQ (plain (proc, id), stored) << id;
    }
    EXPECT_FALSE (setPlainParameterValue (proc.parameters, "no_such_param", 1.0f));
}

TEST (Parameters, BlankProjectBaselineTouchesOnlyItsRows)
{
    GlowdeckProcessor proc;
    // Each value is moved first, so that a reset and an untouched row can be told apart
    // afterwards. The first four must survive and the last four must go back.
    setPlainParameterValue (proc.parameters, "visual_mode", 17);
    setPlainParameterValue (proc.parameters, "palette_index", 5);
    setPlainParameterValue (proc.parameters, "cam_yaw", -40);
    setPlainParameterValue (proc.parameters, "color_hue_shift", 0.3f);
    setPlainParameterValue (proc.parameters, "fx_kaleidoscope", 7);
    setPlainParameterValue (proc.parameters, "fx_bloom", 0.9f);
    setPlainParameterValue (proc.parameters, "mod2_depth", -0.5f);
    setPlainParameterValue (proc.parameters, "overlay_show_emblem", 1);

    proc.resetParametersToBlankProjectBaseline();

    // The baseline is not the default: this gain starts at 1.2 in a new processor and becomes 1 in
    // a blank project.
    EXPECT_FLOAT_EQ (plain (proc, "band_sub_gain"), 1.0f);
    EXPECT_FLOAT_EQ (plain (proc, "band_bass_gain"), 1.0f);
    EXPECT_FLOAT_EQ (plain (proc, "fx_kaleidoscope"), 1.0f);
    EXPECT_FLOAT_EQ (plain (proc, "fx_bloom"), 0.0f);
    EXPECT_FLOAT_EQ (plain (proc, "mod2_depth"), 0.0f);
    EXPECT_FLOAT_EQ (plain (proc, "overlay_show_emblem"), 0.0f);
    EXPECT_FLOAT_EQ (plain (proc, "visual_mode"), 17.0f);
    EXPECT_FLOAT_EQ (plain (proc, "palette_index"), 5.0f);
    EXPECT_NEAR (plain (proc, "cam_yaw"), -40.0f, 1.0e-4f);
    EXPECT_NEAR (plain (proc, "color_hue_shift"), 0.3f, 1.0e-4f);

    int withBaseline = 0;
    // Counts the specs that carry a baseline. A parameter that gains or loses one changes the
    // total, even if none of the checks above names it.
    for (const auto& s : getParameterSpecs())
        withBaseline += s.baseline.has_value();
    EXPECT_EQ (withBaseline, 41);
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/PluginProcessor.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

using namespace gwk;

namespace
{
// Checks what a processor keeps and restores: factory programs, colour palettes, user preset files
// and the binary state a host stores. Most tests set values on one processor, save or hand-build a
// block or file, load it and read the values back; damaged input must leave the earlier values in
// place. Helpers convert between XML text and the host's binary wrapper in both directions. The
// later tests also listen as a host would, and check on which thread changes are told, which works
// only because the tests themselves run on the message thread and pump its queue.
float plain (GlowdeckProcessor& p, const char* id) { return getPlainParameterValue (p.parameters, id, -999.0f); }

juce::MemoryBlock stateOf (GlowdeckProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Text that does not parse yields an empty block, so this helper suits only well-formed XML.
// Malformed text has to go through rawBinaryXml instead.
juce::MemoryBlock binaryXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    auto xml = juce::parseXML (xmlText);
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// Gives null when the block lacks the wrapper or its text does not parse, so callers test the
// pointer before using it where that matters.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

// Compares all three fields. A tile without an override reads as disabled with mode 0 and palette
// -1, which is what callers pass for a cleared tile.
void expectTile (const GlowdeckProcessor& p, int index, bool enabled, int mode, int palette)
{
    const auto t = p.getTileOverride (index);
    EXPECT_EQ (t.enabled, enabled) << "tile " << index;
    EXPECT_EQ (t.mode, mode) << "tile " << index;
    EXPECT_EQ (t.palette, palette) << "tile " << index;
}
} // namespace

TEST (FactoryPresets, EveryProgramSetsItsTwelveParametersOnly)
{
    struct Row { int visualCategory, visualMode, palette, rows, cols; float dist, orbit, deform, bloom, glitch, chroma; int kaleido; };
    // One row per program, in program order and in the order of the fields above. Row 5 is the 2x2
    // wall, row 11 the 6x6 one.
    const Row table[12] = {
        { 4, 32, 0, 1, 1, 3.4f, 0.45f, 0.85f, 0.6f, 0.12f, 0.3f, 1 },  { 5, 40, 4, 1, 1, 4.2f, 0.15f, 0.9f, 0.65f, 0.05f, 0.2f, 1 },
        { 7, 56, 1, 1, 1, 3.0f, 0.6f, 0.8f, 0.7f, 0.2f, 0.4f, 1 },     { 6, 48, 3, 1, 1, 3.8f, 0.5f, 0.75f, 0.55f, 0.08f, 0.25f, 1 },
        { 7, 57, 7, 1, 1, 3.2f, 0.3f, 0.95f, 0.5f, 0.05f, 0.35f, 1 },  { 0, 0, 2, 2, 2, 3.6f, 0.25f, 0.6f, 0.35f, 0.0f, 0.1f, 1 },
        { 4, 33, 0, 3, 3, 4.0f, 0.4f, 0.8f, 0.5f, 0.18f, 0.3f, 1 },    { 3, 24, 6, 1, 1, 3.5f, 0.3f, 0.7f, 0.65f, 0.1f, 0.25f, 6 },
        { 1, 12, 0, 1, 1, 3.5f, 0.0f, 0.5f, 0.75f, 0.05f, 0.2f, 1 },   { 2, 16, 2, 1, 1, 3.5f, 0.0f, 0.4f, 0.3f, 0.0f, 0.05f, 1 },
        { 8, 64, 8, 1, 1, 3.6f, 0.25f, 0.85f, 0.55f, 0.25f, 0.35f, 1 }, { 0, 4, 9, 6, 6, 3.8f, 0.5f, 0.75f, 0.45f, 0.15f, 0.25f, 1 },
    };
    const char* names[12] = { "1. Cyber Geodesic Core (3D)", "2. Outrun Synthwave Horizon (3D)", "3. Fractal Warp Tunnel (3D SDF)",
                              "4. Supernova Particle Swarm (3D)", "5. Liquid Chrome Metaballs (3D)", "6. Mastering Suite 2x2 Wall",
                              "7. Live Stage 3x3 Modular Wall", "8. Sacred Mandala Kaleidoscope", "9. Neon Laser Oscilloscope",
                              "10. Stereo Goniometer & LUFS Pro", "11. Voronoi Cyber Hive", "12. 6x6 Festival LED Matrix Wall" };

    GlowdeckProcessor proc;
    EXPECT_EQ (proc.getNumPrograms(), 12);
    EXPECT_EQ (proc.presetManager.getPresetNames().size(), 12);
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ (proc.getProgramName (i), names[i]);
        EXPECT_EQ (proc.presetManager.getPresetNames()[i], names[i]);

        // These two are outside the twelve a program sets. They are written again before each
        // program, so one that touched them would be caught on its own pass.
        setPlainParameterValue (proc.parameters, "fx_vignette", 0.37f);
        setPlainParameterValue (proc.parameters, "smoothing", 0.5f);
        proc.setCurrentProgram (i);
        EXPECT_EQ (proc.getCurrentProgram(), i);
        const auto& r = table[i];
        EXPECT_EQ (plain (proc, "visual_category"), (float) r.visualCategory) << i;
        EXPECT_EQ (plain (proc, "visual_mode"), (float) r.visualMode) << i;
        EXPECT_EQ (plain (proc, "palette_index"), (float) r.palette) << i;
        EXPECT_EQ (plain (proc, "grid_rows"), (float) r.rows) << i;
        EXPECT_EQ (plain (proc, "grid_cols"), (float) r.cols) << i;
        // Continuous values are allowed a small rounding error, while the indices and counts must
        // match exactly.
        EXPECT_NEAR (plain (proc, "cam_distance"), r.dist, 0.006f) << i;
        EXPECT_NEAR (plain (proc, "cam_auto_orbit"), r.orbit, 0.006f) << i;
        EXPECT_NEAR (plain (proc, "mesh_deform_amount"), r.deform, 0.006f) << i;
        EXPECT_NEAR (plain (proc, "fx_bloom"), r.bloom, 0.006f) << i;
        EXPECT_NEAR (plain (proc, "fx_glitch"), r.glitch, 0.006f) << i;
        EXPECT_NEAR (plain (proc, "fx_chromatic"), r.chroma, 0.006f) << i;
        EXPECT_EQ (plain (proc, "fx_kaleidoscope"), (float) r.kaleido) << i;
        // Everything else stays.
        EXPECT_NEAR (plain (proc, "fx_vignette"), 0.37f, 0.006f) << i;
        EXPECT_NEAR (plain (proc, "smoothing"), 0.5f, 0.003f) << i;
    }

    // Out-of-range programs change nothing.
    proc.setCurrentProgram (3);
    // 12 is one past the last program and -1 is below the first. Both must leave program 3 and its
    // mode 48 in force.
    for (const int bad : { 12, -1 })
    {
        proc.setCurrentProgram (bad);
        EXPECT_EQ (proc.getCurrentProgram(), 3);
        EXPECT_EQ (plain (proc, "visual_mode"), 48.0f);
    }
}

TEST (ColorPalettes, BasePalettesAndClampedIndices)
{
    struct Row { int index; const char* name; juce::uint32 p, s, a, bg; };
    // The last two rows use indices outside 0..9: -3 is clamped to palette 0 and 42 to palette 9.
    const Row rows[] = {
        { 0, "Cyberpunk Neon", 0xFF00F5FF, 0xFFFF007F, 0xFFB537F2, 0xFF070812 },
        { 1, "Solar Flare", 0xFFFFB700, 0xFFFF2A00, 0xFF9000FF, 0xFF100508 },
        { 2, "Matrix Phosphor", 0xFF00FF66, 0xFF80FF00, 0xFF00B386, 0xFF040C06 },
        { 3, "Arctic Aurora", 0xFF00FFCC, 0xFF7B61FF, 0xFFE0F7FF, 0xFF060C17 },
        { 4, "Synthwave Sunset", 0xFFFF6B00, 0xFFFF0055, 0xFF4A00E0, 0xFF0B0418 },
        { 5, "Monochrome Studio", 0xFFF0F4F8, 0xFF9FB3C8, 0xFF38BDF8, 0xFF090B0E },
        { 6, "Acid Rave", 0xFFADFF02, 0xFFFFEA00, 0xFF0066FF, 0xFF080904 },
        { 7, "Deep Ocean", 0xFF00D2FF, 0xFF3A7BD5, 0xFFFF5E62, 0xFF030914 },
        { 8, "Infrared Thermal", 0xFFFF0044, 0xFFFFCC00, 0xFF4400FF, 0xFF09030F },
        { 9, "Rainbow Spectrum", 0xFFFF3366, 0xFF33FFCC, 0xFFFFCC33, 0xFF08080C },
        { -3, "Cyberpunk Neon", 0xFF00F5FF, 0xFFFF007F, 0xFFB537F2, 0xFF070812 },
        { 42, "Rainbow Spectrum", 0xFFFF3366, 0xFF33FFCC, 0xFFFFCC33, 0xFF08080C },
    };
    // Allows one step of difference per colour channel, because going through hue, saturation and
    // brightness rounds. Alpha must be exact. The channel bytes are promoted to int before the
    // subtraction, so a negative difference does not wrap.
    auto near = [] (juce::Colour got, juce::uint32 want) {
        const juce::Colour w (want);
        return std::abs (got.getRed() - w.getRed()) <= 1 && std::abs (got.getGreen() - w.getGreen()) <= 1
               && std::abs (got.getBlue() - w.getBlue()) <= 1 && got.getAlpha() == w.getAlpha();
    };
    for (const auto& r : rows)
    {
        // Whole turns of the hue wheel, in either direction, must give the unshifted colour.
        for (const float hue : { 0.0f, 1.0f, -2.0f })
        {
            const auto pal = PresetManager::getPalette (r.index, hue, 1.0f, 1.0f);
            EXPECT_EQ (pal.name, r.name) << r.index;
            EXPECT_TRUE (near (pal.primary, r.p)) << r.index << " " << pal.primary.toString();
            EXPECT_TRUE (near (pal.secondary, r.s)) << r.index << " " << pal.secondary.toString();
            EXPECT_TRUE (near (pal.accent, r.a)) << r.index << " " << pal.accent.toString();
            // The background is not adjusted at all, so it gets no tolerance.
            EXPECT_EQ (pal.background.getARGB(), r.bg) << r.index;
        }
    }
}

TEST (ColorPalettes, HueSaturationAndBrightnessApplyToAllButTheBackground)
{
    for (int i = 0; i < kNumBasePalettes; ++i)
    {
        const auto base = PresetManager::getPalette (i, 0.0f, 1.0f, 1.0f);

        const auto shifted = PresetManager::getPalette (i, 0.25f, 1.0f, 1.0f);
        for (const auto& [b, s] : { std::pair { base.primary, shifted.primary }, { base.secondary, shifted.secondary }, { base.accent, shifted.accent } })
        {
            if (b.getSaturation() < 0.05f)
                continue; // a grey has no hue to turn
            // Adding 1 before the remainder keeps the difference positive when the shifted hue has
            // wrapped: from 0.9 to 0.15 is -0.75, which becomes 0.25.
            float d = std::fmod (s.getHue() - b.getHue() + 1.0f, 1.0f);
            EXPECT_NEAR (d, 0.25f, 0.01f) << "palette " << i;
            EXPECT_NEAR (s.getBrightness(), b.getBrightness(), 0.01f);
        }
        // A negative shift wraps into 0..1 the other way.
        const auto back = PresetManager::getPalette (i, -0.75f, 1.0f, 1.0f);
        EXPECT_NEAR (back.primary.getHue(), shifted.primary.getHue(), 0.01f);

        const auto grey = PresetManager::getPalette (i, 0.3f, 0.0f, 1.0f);
        // With no saturation the three channels are equal whatever the hue shift, here 0.3.
        for (const auto c : { grey.primary, grey.secondary, grey.accent })
            EXPECT_TRUE (c.getRed() == c.getGreen() && c.getGreen() == c.getBlue()) << "palette " << i << " " << c.toString();

        const auto dark = PresetManager::getPalette (i, 0.0f, 1.0f, 0.5f);
        EXPECT_NEAR (dark.primary.getBrightness(), base.primary.getBrightness() * 0.5f, 0.01f);

        // Includes a palette pushed beyond normal strength, so that the clamped case is covered
        // for the background as well.
        for (const auto& p : { shifted, back, grey, dark, PresetManager::getPalette (i, 0.6f, 2.0f, 2.0f) })
            EXPECT_EQ (p.background, base.background) << "palette " << i;
    }

    // Brightness scale 2 keeps the bright "Monochrome Studio" colours at brightness 1, saturation clamps at 1.
    const auto mono = PresetManager::getPalette (5, 0.0f, 5.0f, 2.0f);
    EXPECT_FLOAT_EQ (mono.primary.getBrightness(), 1.0f);
    EXPECT_LE (mono.primary.getSaturation(), 1.0f);
}

TEST (UserPresets, SaveAndLoadParameterStateFiles)
{
    test::ScopedTempDir dir;
    GlowdeckProcessor proc;
    setPlainParameterValue (proc.parameters, "fx_bloom", 0.8f);
    ASSERT_TRUE (proc.presetManager.saveUserPresetToFile (dir / "mine.xml"));
    // Moves the value away from the saved one, so that only a load that really applies the file
    // can bring 0.8 back.
    setPlainParameterValue (proc.parameters, "fx_bloom", 0.1f);
    ASSERT_TRUE (proc.presetManager.loadUserPresetFromFile (dir / "mine.xml"));
    EXPECT_NEAR (plain (proc, "fx_bloom"), 0.8f, 0.006f);

    (dir / "other.xml").replaceWithText ("<AuralithProject/>");
    (dir / "junk.xml").replaceWithText ("not xml at all <<<");
    // Three ways to fail: well-formed XML with another root, text that is no XML, and a file that
    // does not exist. Each must return false and leave the 0.8 from the earlier load.
    for (const auto* name : { "other.xml", "junk.xml", "missing.xml" })
        EXPECT_FALSE (proc.presetManager.loadUserPresetFromFile (dir / name)) << name;
    EXPECT_NEAR (plain (proc, "fx_bloom"), 0.8f, 0.006f);

    proc.presetManager.setParamNormalizedOrValue ("fx_glitch", 0.4f);
    // An unknown id has no result to check; the call just has to return without trouble.
    proc.presetManager.setParamNormalizedOrValue ("no_such_parameter", 0.4f);
    EXPECT_NEAR (plain (proc, "fx_glitch"), 0.4f, 0.006f);
}

TEST (HostState, RoundTripsParametersAndEnabledTiles)
{
    GlowdeckProcessor a;
    // Starts from the program with the largest wall, so that many values differ from those of a
    // new processor and a restore that does nothing would fail.
    a.setCurrentProgram (11);
    setPlainParameterValue (a.parameters, "master_gain", -7.5f);
    setPlainParameterValue (a.parameters, "mod2_source", 7.0f);
    a.setTileOverride (0, true, 12, 3);
    // Index 35 is the last cell of a 6 by 6 wall. Palette -1 is a valid stored value and must not
    // be clamped to 0.
    a.setTileOverride (35, true, 79, -1);
    a.setTileOverride (7, false, 40, 2); // disabled: not stored

    const auto block = stateOf (a);
    auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("AuralithState"));
    auto* tiles = xml->getChildByName ("ModularTileOverrides");
    ASSERT_NE (tiles, nullptr);
    // The tile overrides follow the parameters; the session (timeline and project) comes last.
    EXPECT_EQ (xml->getChildElement (xml->getNumChildElements() - 2), tiles);
    // Readers of the tree rely on names, but the order is pinned here: parameters, then tiles,
    // then the session.
    EXPECT_EQ (xml->getChildElement (xml->getNumChildElements() - 1)->getTagName(), GlowdeckProcessor::sessionTag);
    ASSERT_EQ (tiles->getNumChildElements(), 2);
    EXPECT_EQ (tiles->getChildElement (0)->getIntAttribute ("index"), 0);
    EXPECT_EQ (tiles->getChildElement (0)->getIntAttribute ("mode"), 12);
    EXPECT_EQ (tiles->getChildElement (0)->getIntAttribute ("palette"), 3);
    EXPECT_EQ (tiles->getChildElement (1)->getIntAttribute ("index"), 35);
    EXPECT_EQ (xml->getChildByName ("PARAM") != nullptr, true);

    GlowdeckProcessor b;
    b.setTileOverride (4, true, 5, 5); // cleared by the restore
    // The restore replaces the whole set of overrides: tile 4, enabled only in the receiver, has
    // to be gone.
    b.setStateInformation (block.getData(), (int) block.getSize());
    // Compared exactly, without tolerance, over the full spec list, so a parameter added later is
    // covered without touching this test.
    for (const auto& spec : getParameterSpecs())
        EXPECT_EQ (plain (b, spec.id.toRawUTF8()), plain (a, spec.id.toRawUTF8())) << spec.id;
    expectTile (b, 0, true, 12, 3);
    expectTile (b, 35, true, 79, -1);
    expectTile (b, 4, false, 0, -1);
    // The mode 40 and palette 2 given to the disabled tile are lost in the round trip, since only
    // enabled tiles are written.
    expectTile (b, 7, false, 0, -1);

    // Restoring does not leave the tile element inside the parameter state: a second save is the same.
    const auto again = stateOf (b);
    // Comparing the text also catches a duplicated or reordered element that a value check would
    // miss.
    EXPECT_EQ (xmlOf (again)->toString(), xml->toString());

    // An empty wall still writes the element.
    GlowdeckProcessor c;
    auto empty = xmlOf (stateOf (c));
    ASSERT_NE (empty->getChildByName ("ModularTileOverrides"), nullptr);
    EXPECT_EQ (empty->getChildByName ("ModularTileOverrides")->getNumChildElements(), 0);
}

TEST (HostState, TileValuesAreClampedAndBadIndicesSkipped)
{
    GlowdeckProcessor proc;
    // The first three tiles have an index that is too high, negative or absent and are skipped. Of
    // the rest, mode 95 becomes 79 and -7 becomes 0, palette 12 becomes 9 and -9 becomes -1, and
    // an absent palette reads as -1.
    const auto block = binaryXml (R"(<AuralithState>
        <PARAM id="fx_bloom" value="0.25"/>
        <ModularTileOverrides>
          <Tile index="40" mode="3" palette="2"/>
          <Tile index="-1" mode="3" palette="2"/>
          <Tile mode="3" palette="2"/>
          <Tile index="2" mode="95"/>
          <Tile index="3" mode="-7" palette="12"/>
          <Tile index="5" mode="1" palette="1"/>
          <Tile index="5" mode="2" palette="-9"/>
          <Tile index="6" mode="abc" palette="1e9"/>
          <Other index="8"/>
        </ModularTileOverrides>
      </AuralithState>)");
    proc.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_NEAR (plain (proc, "fx_bloom"), 0.25f, 0.006f);
    expectTile (proc, 2, true, 79, -1);
    expectTile (proc, 3, true, 0, 9);
    expectTile (proc, 5, true, 2, -1); // a later element with the same index wins
    // Only the enabled flag is checked here: what number the unreadable mode and the exponent
    // notation turn into is left open.
    EXPECT_TRUE (proc.getTileOverride (6).enabled);
    // An element with another tag is not a tile, even with a usable index.
    expectTile (proc, 8, false, 0, -1);
    int enabled = 0;
    for (int i = 0; i < kNumTileOverrides; ++i)
        enabled += proc.getTileOverride (i).enabled ? 1 : 0;
    // Tiles 2, 3, 5 and 6. The duplicate index 5 counts once.
    EXPECT_EQ (enabled, 4);
}

TEST (HostState, ForeignOrDamagedBlocksChangeNothing)
{
    GlowdeckProcessor proc;
    setPlainParameterValue (proc.parameters, "fx_bloom", 0.6f);
    setPlainParameterValue (proc.parameters, "visual_mode", 17.0f);
    proc.setTileOverride (9, true, 33, 4);
    // Saved after the values are set, so it holds just what the processor holds. A damaged copy
    // that can still be read would therefore restore the same values, and the checks below hold
    // either way.
    const auto good = stateOf (proc);

    std::vector<juce::MemoryBlock> blocks;
    // The right tag nested under another root must not be picked up: only the root counts.
    blocks.push_back (binaryXml ("<AuralithProject version=\"1.0\"><AuralithState/></AuralithProject>"));
    blocks.push_back (binaryXml ("<SomethingElse/>"));
    blocks.push_back ({});
    blocks.push_back (juce::MemoryBlock ("garbage bytes that are not a state", 34));
    // The wrapper starts with four bytes of magic number and four of length. The cuts fall inside
    // the first, between the two, right after both, and within the text.
    for (const int cut : { 1, 4, 8, 9, 12, (int) good.getSize() / 2, (int) good.getSize() - 1 })
        blocks.push_back (juce::MemoryBlock (good.getData(), (size_t) cut)); // truncated
    {
        // The right magic number with a lying length and random bytes behind it.
        juce::Random r (99);
        // The fixed seed gives the same blocks on each run, so a failure can be repeated.
        for (int n = 0; n < 30; ++n)
        {
            juce::MemoryBlock m (good.getData(), 8);
            // Bits 32 to 63 are the length field. A random int there can be far larger than the
            // block, or negative.
            m.setBitRange (32, 32, r.nextInt());
            for (int i = 0; i < 200; ++i)
            {
                const auto byte = (char) r.nextInt (256);
                m.append (&byte, 1);
            }
            blocks.push_back (m);
        }
    }
    for (const auto& b : blocks)
    {
        // All blocks go to the same processor, one after another, and the values are checked after
        // each, so the block that does harm is the one that fails.
        proc.setStateInformation (b.getData(), (int) b.getSize());
        EXPECT_NEAR (plain (proc, "fx_bloom"), 0.6f, 0.006f);
        EXPECT_EQ (plain (proc, "visual_mode"), 17.0f);
        expectTile (proc, 9, true, 33, 4);
    }
    // A null pointer with a positive size, then a valid pointer with a zero and a negative size:
    // each has to be refused before the data is read.
    proc.setStateInformation (nullptr, 100);
    proc.setStateInformation (good.getData(), 0);
    proc.setStateInformation (good.getData(), -5);
    expectTile (proc, 9, true, 33, 4);
}

TEST (HostState, OutOfRangeParameterValuesAreClamped)
{
    GlowdeckProcessor proc;
    const auto block = binaryXml (R"(<AuralithState>
        <PARAM id="fx_bloom" value="7"/>
        <PARAM id="visual_mode" value="500"/>
        <PARAM id="grid_rows" value="-4"/>
        <PARAM id="master_gain" value="not a number"/>
        <PARAM id="no_such_param" value="3"/>
      </AuralithState>)");
    proc.setStateInformation (block.getData(), (int) block.getSize());
    // Values from a state are limited like direct writes: 7 becomes 1, mode 500 becomes 79, and -4
    // rows become 1. The unknown id is passed over.
    EXPECT_EQ (plain (proc, "fx_bloom"), 1.0f);
    EXPECT_EQ (plain (proc, "visual_mode"), 79.0f);
    EXPECT_EQ (plain (proc, "grid_rows"), 1.0f);
    const float gain = plain (proc, "master_gain");
    // Text that is no number may give any gain, as long as it lies within the range.
    EXPECT_TRUE (gain >= -24.0f && gain <= 24.0f);
}

namespace
{
// A block in the host's binary XML wrapper around any text, without parsing it first.
juce::MemoryBlock rawBinaryXml (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    const auto utf8 = text.toStdString();
    // The length counts the closing zero byte but not the eight bytes in front. A text of 10 bytes
    // is stored with length 11 in a block of 19 bytes.
    out.writeInt ((int) utf8.size() + 1);
    out.write (utf8.data(), utf8.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::String hostileXml (int which)
{
    switch (which)
    {
        case 0: // entities expanding to gigabytes
        {
            juce::String s = "<?xml version=\"1.0\"?><!DOCTYPE AuralithState [<!ENTITY a0 \"xxxxxxxxxxxxxxxx\">";
            // Each level refers ten times to the one below. With 16 characters at a0, a9 would
            // expand to 16 * 10^9 characters, so the reader has to refuse the text without
            // expanding it.
            for (int i = 1; i < 10; ++i)
                s << "<!ENTITY a" << i << " \"" << juce::String::repeatedString ("&a" + juce::String (i - 1) + ";", 10) << "\">";
            // The bloom value of 0.1 comes before the damage, here and in most of the other cases.
            // A reader that applies what it has seen so far would show up as 0.1 in place of 0.6.
            return s + "]><AuralithState><PARAM id=\"fx_bloom\" value=\"0.1\"/>&a9;</AuralithState>";
        }
        case 1: // a processing instruction inside the root, followed by text
            return "<AuralithState><PARAM id=\"fx_bloom\" value=\"0.1\"/><?pi data?>text</AuralithState>";
        case 2: // nesting far deeper than any state
            // A reader that calls itself for each level would need 100000 stack frames. The inner
            // elements are also left open.
            return "<AuralithState>" + juce::String::repeatedString ("<a>", 100000) + "</AuralithState>";
        case 3: // end tags that do not match
            return "<AuralithState><PARAM id=\"fx_bloom\" value=\"0.1\"></AuralithState>";
        case 4: // an attribute that never ends
            return "<AuralithState><PARAM id=\"fx_bloom\" value=\"0.1/></AuralithState>";
        case 5: // the root never ends
            return "<AuralithState><PARAM id=\"fx_bloom\" value=\"0.1\"/>";
        default:
            return {};
    }
}
// Has to grow with the cases above: the loop in the test stops at this number, and a case beyond
// it would not be run.
constexpr int kNumHostileXml = 6;
} // namespace

TEST (HostState, HostileOrDamagedXmlChangesNothingInStatesAndUserPresets)
{
    test::ScopedTempDir dir;
    GlowdeckProcessor proc;
    setPlainParameterValue (proc.parameters, "fx_bloom", 0.6f);
    proc.setTileOverride (9, true, 33, 4);

    for (int i = 0; i < kNumHostileXml; ++i)
    {
        SCOPED_TRACE (i);
        const auto text = hostileXml (i);
        // The same text goes in by both routes, as a host block and as a preset file, since both
        // must refuse it. Only the preset load reports a result; for the host state the unchanged
        // values are the evidence.
        const auto block = rawBinaryXml (text);
        proc.setStateInformation (block.getData(), (int) block.getSize());

        const auto file = dir / ("hostile" + juce::String (i) + ".xml");
        ASSERT_TRUE (file.replaceWithText (text));
        EXPECT_FALSE (proc.presetManager.loadUserPresetFromFile (file));

        EXPECT_NEAR (plain (proc, "fx_bloom"), 0.6f, 0.006f);
        expectTile (proc, 9, true, 33, 4);
    }

    // The same reader still takes a well-formed state and preset.
    const auto good = rawBinaryXml ("<AuralithState><PARAM id=\"fx_bloom\" value=\"0.25\"/></AuralithState>");
    // Without this counter-check, a reader that refused everything would pass the loop above.
    proc.setStateInformation (good.getData(), (int) good.getSize());
    EXPECT_NEAR (plain (proc, "fx_bloom"), 0.25f, 0.006f);
}

TEST (HostState, NonFiniteParameterValuesTakeTheDefaults)
{
    test::ScopedTempDir dir;
    // The one ordinary value, fx_glitch, shows that the rest of the state is still applied when
    // some of its numbers are unusable.
    const juce::String text = R"(<AuralithState>
        <PARAM id="fx_bloom" value="nan"/>
        <PARAM id="master_gain" value="inf"/>
        <PARAM id="cam_distance" value="-inf"/>
        <PARAM id="fx_glitch" value="0.5"/>
      </AuralithState>)";
    const auto file = dir / "preset.xml";
    ASSERT_TRUE (file.replaceWithText (text));

    for (const bool throughPreset : { false, true })
    {
        SCOPED_TRACE (throughPreset ? "user preset" : "host state");
        // The untouched processor supplies the defaults to compare with, so they are not repeated
        // here as literals.
        GlowdeckProcessor fresh, proc;
        // Moves the values first. If the load merely skipped the bad numbers, master_gain would
        // stay at 1, not return to its default of 0.
        for (const char* id : { "fx_bloom", "master_gain", "cam_distance" })
            setPlainParameterValue (proc.parameters, id, 1.0f);
        if (throughPreset)
            ASSERT_TRUE (proc.presetManager.loadUserPresetFromFile (file));
        else
        {
            const auto block = rawBinaryXml (text);
            proc.setStateInformation (block.getData(), (int) block.getSize());
        }
        for (const char* id : { "fx_bloom", "master_gain", "cam_distance" })
        {
            // Looks at the stored number directly, as that is where an infinity or NaN would
            // remain.
            EXPECT_TRUE (std::isfinite (proc.parameters.getRawParameterValue (id)->load())) << id;
            EXPECT_EQ (plain (proc, id), plain (fresh, id)) << id;
        }
        EXPECT_NEAR (plain (proc, "fx_glitch"), 0.5f, 0.006f);
    }
}

TEST (HostState, CurrentProgramIsRestoredWithoutApplyingIt)
{
    GlowdeckProcessor a;
    a.setCurrentProgram (6);
    // Program 6 sets 3 rows. If the restore selected the program by applying it after the values,
    // b would end up with 3 instead of 5.
    setPlainParameterValue (a.parameters, "grid_rows", 5.0f); // the user's edit on top of the program
    const auto block = stateOf (a);
    EXPECT_EQ (xmlOf (block)->getIntAttribute (GlowdeckProcessor::currentProgramAttribute, -1), 6);

    GlowdeckProcessor b;
    // Puts b on another program first, so that the 6 below can only come from the state.
    b.setCurrentProgram (2);
    b.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (b.getCurrentProgram(), 6);
    EXPECT_EQ (plain (b, "grid_rows"), 5.0f);
    EXPECT_EQ (plain (b, "visual_mode"), plain (a, "visual_mode"));

    // States without the attribute, or with one naming no program, leave the current program alone.
    for (const char* root : { "<AuralithState>", "<AuralithState currentProgram=\"12\">",
                              "<AuralithState currentProgram=\"-1\">", "<AuralithState currentProgram=\"x\">" })
    {
        SCOPED_TRACE (root);
        // 12 is one past the last program. The text "x" would read as 0 in a plain integer
        // conversion, so it must not be taken for program 0.
        const auto other = rawBinaryXml (juce::String (root) + "<PARAM id=\"grid_rows\" value=\"2\"/></AuralithState>");
        b.setCurrentProgram (3);
        b.setStateInformation (other.getData(), (int) other.getSize());
        EXPECT_EQ (b.getCurrentProgram(), 3);
        // A bad program attribute does not spoil the rest: the parameters of the same state are
        // still restored.
        EXPECT_EQ (plain (b, "grid_rows"), 2.0f);
    }
}

namespace
{
/** Records which parameter values the processor told its host, and on which threads. */
struct HostNotificationRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        // The callbacks run on whichever thread made the change, so the lists and the map are
        // touched only under the mutex here.
        const std::lock_guard<std::mutex> lock (mutex);
        (onMessageThread() ? parametersOnMessageThread : parametersElsewhere).push_back (index);
        // Overwrites the earlier entry, so the map ends with what a host would now believe the
        // value to be.
        lastHeard[index] = value;
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // The same callback also reports latency, parameter info and other state changes, which
        // are not counted here.
        if (! details.programChanged)
            return;
        const std::lock_guard<std::mutex> lock (mutex);
        ++(onMessageThread() ? programChangesOnMessageThread : programChangesElsewhere);
    }
    static bool onMessageThread() { return juce::MessageManager::getInstance()->isThisTheMessageThread(); }
    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        parametersOnMessageThread.clear();
        parametersElsewhere.clear();
        lastHeard.clear();
        programChangesOnMessageThread = programChangesElsewhere = 0;
    }
    int programChangesTold()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return programChangesOnMessageThread + programChangesElsewhere;
    }

    // Guards all the members below. The tests also read the lists directly, after they have joined
    // the worker that could write to them.
    std::mutex mutex;
    std::vector<int> parametersOnMessageThread, parametersElsewhere;
    std::map<int, float> lastHeard; // parameter index -> the last normalised value told
    int programChangesOnMessageThread = 0, programChangesElsewhere = 0;
};

// Gives the index that the listener callback receives. The id must exist, as the lookup is not
// checked.
int parameterIndexOf (GlowdeckProcessor& p, const char* id) { return p.parameters.getParameter (id)->getParameterIndex(); }

bool contains (const std::vector<int>& v, int x) { return std::find (v.begin(), v.end(), x) != v.end(); }
} // namespace

TEST (HostState, AProgramChosenElsewhereBeforeARestoreLeavesTheStatesValuesAndIsToldOnTheMessageThread)
{
    // A host that sets a program off the message thread (a block's program arrives on the audio
    // thread) and then restores a state: the state's values stand, even one equal to its value before
    // the program, and the listeners hear only on the message thread, of the values as they are.
    GlowdeckProcessor source;
    setPlainParameterValue (source.parameters, "grid_rows", 1.0f); // as before program 11 (6 rows)
    setPlainParameterValue (source.parameters, "fx_bloom", 0.25f);
    const auto block = stateOf (source);

    GlowdeckProcessor proc;
    HostNotificationRecorder host;
    proc.addListener (&host);
    // Joined at once: the program is fully set on the worker before the state is restored, but the
    // message thread has not yet had a turn to tell it.
    std::thread ([&proc] { proc.setCurrentProgram (11); }).join();
    EXPECT_TRUE (host.parametersElsewhere.empty());
    auto* rows = proc.parameters.getParameter ("grid_rows");
    EXPECT_EQ (rows->convertFrom0to1 (rows->getValue()), 6.0f); // applied where it was chosen
    proc.setStateInformation (block.getData(), (int) block.getSize());
    // The state asks for 1, which is also the value from before the program. A restore that
    // compared with that older value would see no change and leave the program's 6 rows.
    EXPECT_EQ (rows->convertFrom0to1 (rows->getValue()), 1.0f);
    EXPECT_EQ (plain (proc, "grid_rows"), 1.0f);
    EXPECT_NEAR (plain (proc, "fx_bloom"), 0.25f, 1.0e-6f);
    EXPECT_EQ (proc.getCurrentProgram(), 0); // the program the state was saved with

    // Nothing is told back from the blocks, nor the program's values over the state's later.
    proc.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Stands in for the audio thread. Running blocks after the restore would bring out a program
    // change that was still waiting to be told from there.
    std::thread ([&] {
        for (int i = 0; i < 3; ++i)
        {
            buffer.clear();
            proc.processBlock (buffer, midi);
        }
    }).join();
    // Lets any message queued by the worker's program change arrive now, while the listener is
    // still attached.
    gwk::test::pumpMessages (60);
    EXPECT_EQ (host.programChangesTold(), 0);
    EXPECT_TRUE (host.parametersElsewhere.empty());
    // Whatever was told last must be the current value. An announcement carrying the program's 6
    // rows after the restore would differ from the parameter's 1.
    for (const auto& [index, value] : host.lastHeard)
        EXPECT_EQ (value, proc.getParameters()[index]->getValue()) << proc.getParameters()[index]->getName (64);
    EXPECT_EQ (plain (proc, "grid_rows"), 1.0f);
    proc.removeListener (&host);
}

TEST (HostState, AProgramTheHostChoosesIsNotToldBackToItOnAnyThread)
{
    // Only a host chooses a program through the processor: the choice is not told back to it (a host
    // told so re-reads, and a host on another thread defers that to a message the instance may not
    // outlive). On the message thread the program's values go to the listeners at once; chosen on any
    // other thread they are set there and the listeners hear them on the message thread.
    GlowdeckProcessor proc;
    HostNotificationRecorder host;
    proc.addListener (&host);
    const int gridRows = parameterIndexOf (proc, "grid_rows");

    // Called on the message thread, so the listener has already heard the values when the call
    // returns and no pumping is needed.
    proc.setCurrentProgram (3);
    EXPECT_TRUE (contains (host.parametersOnMessageThread, gridRows));
    // Forgets what program 3 caused, so that the checks below see only the worker's two changes.
    host.clear();
    std::thread ([&proc] {
        // Two programs in a row before the message thread gets a turn: the first has 3 rows, the
        // second 1. The listener has to end up with the second.
        proc.setCurrentProgram (6);
        proc.setCurrentProgram (7);
    }).join();
    EXPECT_TRUE (host.parametersElsewhere.empty());
    EXPECT_EQ (proc.getCurrentProgram(), 7);
    // Taken from the preset itself, so the test holds if the factory values are changed.
    const float rows = (float) proc.presetManager.getFactoryPresets()[7].gridRows;
    auto* rowsParam = proc.parameters.getParameter ("grid_rows");
    EXPECT_EQ (rowsParam->convertFrom0to1 (rowsParam->getValue()), rows);

    // The message thread's next turns (however late a loaded machine gives them).
    for (int i = 0; i < 500 && ! contains (host.parametersOnMessageThread, gridRows); ++i)
        gwk::test::pumpMessages (10);
    EXPECT_TRUE (contains (host.parametersOnMessageThread, gridRows));
    EXPECT_TRUE (host.parametersElsewhere.empty());
    // The recorder keeps normalised values, so this compares with getValue and not with the plain
    // row count.
    EXPECT_EQ (host.lastHeard[gridRows], rowsParam->getValue());
    EXPECT_EQ (plain (proc, "grid_rows"), rows);
    EXPECT_EQ (host.programChangesTold(), 0);
    proc.removeListener (&host);
}

TEST (HostState, AProcessorGoneBeforeItsProgramChangeIsToldLeavesNothingBehind)
{
    // A host that changes the program on a worker and removes the plug-in at once: the queued
    // announcement must not reach the processor that is gone.
    for (int run = 0; run < 6; ++run)
    {
        auto proc = std::make_unique<GlowdeckProcessor>();
        // The worker has finished before the processor is deleted, so the announcement is still in
        // the queue when its target disappears. The pump afterwards delivers it.
        std::thread ([&proc, run] { proc->setCurrentProgram (run); }).join();
        proc.reset();
        // There is no value to check: a message that still used the deleted processor would show
        // up as a crash or in a memory checker.
        gwk::test::pumpMessages (5);
    }
    // And one removed on the worker while the message thread may be telling its change.
    for (int run = 0; run < 6; ++run)
    {
        auto proc = std::make_unique<GlowdeckProcessor>();
        std::atomic<bool> gone { false };
        std::thread worker ([&proc, &gone, run] {
            // Uses programs 6 to 11, the upper half of the list.
            proc->setCurrentProgram (run + 6);
            // Waits 0, 1 or 2 milliseconds, so that the deletion falls at different points before,
            // during or after the announcement.
            juce::Thread::sleep (run % 3);
            proc.reset();
            // Set only after the destructor has returned, so the main loop keeps the message
            // thread running during the deletion. A destructor that waits for that thread would
            // otherwise never finish.
            gone = true;
        });
        while (! gone)
            gwk::test::pumpMessages (1);
        worker.join();
        // One more turn for messages that were queued just before the processor went away.
        gwk::test::pumpMessages (5);
    }
}

TEST (HostState, ATimelineEditMarksTheHostsProjectAsChangedAndARestoreDoesNot)
{
    // The host's project holds the studio's session, so an edit of the timeline is a change of the
    // host's project (a VST3 host hears setDirty); a restore or an open, which start the session
    // afresh, are none.
    struct DirtyRecorder : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // Counts only changes outside the parameters, the kind that marks a host's project as
            // modified.
            if (details.nonParameterStateChanged)
                ++(juce::MessageManager::getInstance()->isThisTheMessageThread() ? onMessageThread : elsewhere);
        }
        int onMessageThread = 0, elsewhere = 0;
    };
    GlowdeckProcessor proc;
    DirtyRecorder host;
    proc.addListener (&host);
    // Delivers whatever construction has queued, so that the count starts from a known zero and a
    // later change can be put down to the edit.
    gwk::test::pumpMessages (20);
    ASSERT_EQ (host.onMessageThread + host.elsewhere, 0);

    ASSERT_GT (proc.timelineModel.tracks.size(), 0u);
    ASSERT_TRUE (proc.timelineModel.renameTrack (0, "Renamed"));
    // Waits up to ten seconds in small steps and stops at the first announcement, so a slow
    // machine does not fail the test and a fast one loses no time.
    for (int waited = 0; waited < 10000 && host.onMessageThread == 0; waited += 10)
        gwk::test::pumpMessages (10);
    // At least one, since the number of announcements per edit is not fixed.
    EXPECT_GE (host.onMessageThread, 1);
    EXPECT_EQ (host.elsewhere, 0);

    // A restored session clears the history: no change to tell.
    const auto block = stateOf (proc);
    // The other counter needs no reset: it has just been checked to be 0.
    host.onMessageThread = 0;
    proc.setStateInformation (block.getData(), (int) block.getSize());
    // An absence cannot be waited for, so this gives a wrong announcement a fixed time to arrive.
    gwk::test::pumpMessages (50);
    EXPECT_EQ (host.onMessageThread + host.elsewhere, 0);
    proc.removeListener (&host);
}

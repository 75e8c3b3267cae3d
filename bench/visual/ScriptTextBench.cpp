// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of a lyric line in the overlay at 1080p (layout and the three copies of the neon style): a
// Latin line with the studio's font as it is and with the per-character fallback in front of it, a
// Japanese line and a mixed one through the fallback. The fonts are found before the timing starts
// (once per process, as in the studio); the timed part asks the font configuration nothing.
#include "visual/OverlayRenderer.h"
#include "visual/ScriptFonts.h"
#include <benchmark/benchmark.h>

namespace
{
const juce::String lines[] {
    "DRAG EDGES TO RESIZE CLIPS OR ADD INFINITE TRACKS",
    juce::String (juce::CharPointer_UTF8 ("\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf\xe4\xb8\x96\xe7\x95\x8c "
                                          "\xe5\xa4\x9c\xe3\x81\xae\xe6\xad\x8c")),
    juce::String (juce::CharPointer_UTF8 ("TOKYO NIGHTS \xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae\xe5\xa4\x9c // \xec\x84\x9c\xec\x9a\xb8")),
};

/** The overlay's lyric pass (range 0: which line). */
void BM_LyricOverlay (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI runtime;
    const auto& line = lines[state.range (0)];
    gwk::findCharactersNoFontHas (line); // the fonts found and the line's characters looked up once

    gwk::OverlayRenderer overlay;
    gwk::OverlaySettings settings;
    settings.lyric = line;
    gwk::AudioFeatureFrame frame {};
    const auto palette = gwk::PresetManager::getPalette (0, 0.0f, 1.0f, 1.0f);
    juce::Image image (juce::Image::ARGB, 1920, 1080, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        overlay.renderLyricOverlay (g, image.getBounds().toFloat(), settings, frame, palette);
        benchmark::ClobberMemory();
    }
    state.SetLabel (state.range (0) == 0 ? "Latin" : state.range (0) == 1 ? "Japanese" : "mixed");
}

/** The Latin line drawn straight into a box with the studio's font (range 0 = 0) or the fallback (1). */
void BM_LatinLineDraw (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI runtime;
    const juce::Font plain (56.0f, juce::Font::bold);
    const auto font = state.range (0) != 0 ? gwk::withScriptFallback (plain) : plain;
    juce::Image image (juce::Image::ARGB, 1920, 200, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText (lines[0], juce::Rectangle<float> (24.0f, 40.0f, 1872.0f, 110.0f), juce::Justification::centred, true);
        benchmark::ClobberMemory();
    }
    state.SetLabel (state.range (0) != 0 ? "with fallback" : "font alone");
}
} // namespace

BENCHMARK (BM_LyricOverlay)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_LatinLineDraw)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();

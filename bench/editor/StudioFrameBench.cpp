// SPDX-License-Identifier: GPL-3.0-or-later
// Message-thread cost of one studio frame at 1340 x 840 on the edit and timeline page: the stage's
// tick and repaint and the timeline panel's repaint, on the demo project.
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include <benchmark/benchmark.h>

namespace
{
struct Studio
{
    gwk::GlowdeckProcessor processor;
    gwk::GlowdeckEditor editor { processor };

    Studio()
    {
        editor.mainCanvas.stopTimer();
        editor.setSize (1340, 840);
        editor.setWorkspacePage (gwk::StudioWorkspacePage::EditAndTimeline);
        processor.timelineModel.playheadSeconds = 4.0;
    }
};

/** Paints one child as the window would, into an image of its size. */
void repaintInto (juce::Component& c, juce::Image& img)
{
    if (img.getWidth() != c.getWidth() || img.getHeight() != c.getHeight())
        img = juce::Image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (img);
    c.paintEntireComponent (g, true);
}

// One studio frame: the stage's tick and repaint and the timeline panel's repaint.
void BM_StudioFrame_1340x840 (benchmark::State& state)
{
    Studio studio;
    juce::Image stageImage, timelineImage;
    double t = juce::Time::getMillisecondCounterHiRes() * 0.001;
    for (auto _ : state)
    {
        t += 1.0 / 60.0;
        studio.editor.mainCanvas.tick (t);
        repaintInto (studio.editor.mainCanvas, stageImage);
        repaintInto (studio.editor.timelineEditor, timelineImage);
    }
    state.SetLabel ("stage " + studio.editor.mainCanvas.getBounds().toString().toStdString() + ", timeline "
                    + studio.editor.timelineEditor.getBounds().toString().toStdString());
}
BENCHMARK (BM_StudioFrame_1340x840)->Unit (benchmark::kMillisecond)->MinTime (1.0);

// The whole studio window painted once (header, panels, footer), for comparison.
void BM_WholeStudioPaint_1340x840 (benchmark::State& state)
{
    Studio studio;
    juce::Image image;
    for (auto _ : state)
        repaintInto (studio.editor, image);
}
BENCHMARK (BM_WholeStudioPaint_1340x840)->Unit (benchmark::kMillisecond)->MinTime (1.0);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}

// SPDX-License-Identifier: GPL-3.0-or-later
// A whole stage frame with a 6 x 6 wall (2D tiles, mesh tiles drawn straight into the frame's
// pixels under each tile's clip, backdrops, outlines, HUD) must look exactly as it did: drawn
// from a fixed feature frame and time with the direct passes switched off (everything through
// juce::Graphics, as before) and on, the two must match byte for byte (the direct passes repeat
// the renderer's own arithmetic, so no tolerance is allowed).
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "visual/ImageCompareSupport.h"
#include "visual/SoftwarePixels.h"
#include "visual/VisualizerCanvas.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>

namespace
{
using namespace gwk;

AudioFeatureFrame featureFrame (float level)
{
    AudioFeatureFrame f;
    std::memset (&f, 0, sizeof (f));
    f.bandSub = 0.7f * level; f.bandBass = 0.9f * level; f.bandLowMid = 0.5f * level; f.bandHighMid = 0.4f * level;
    f.bandAir = 0.25f * level; f.rms = 0.35f * level; f.loudnessDb = -12.0f; f.correlation = 0.4f;
    f.beatEnvelope = 0.5f * level; f.spectralCentroid = 0.3f;
    for (int i = 0; i < AudioFeatureFrame::numBars; ++i)
    {
        f.spectrum[i] = level * (0.5f + 0.45f * std::sin ((float) i * 0.21f + 1.0f));
        f.spectrumPeaks[i] = std::min (1.0f, f.spectrum[i] + 0.08f);
    }
    for (int i = 0; i < AudioFeatureFrame::waveformSize; ++i)
    {
        f.waveformLeft[i] = 0.6f * level * std::sin ((float) i * 0.0368f + 0.4f);
        f.waveformRight[i] = 0.5f * level * std::sin ((float) i * 0.0368f + 1.1f);
    }
    return f;
}

juce::Image render (bool direct, const std::function<void (juce::Graphics&)>& draw, int w, int h)
{
    softpixels::setDirectPassesEnabled (direct);
    juce::Image image (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff0a0a14));
        draw (g);
    }
    softpixels::setDirectPassesEnabled (true);
    return image;
}
} // namespace

TEST (StageReference, WallFrameMatchesTheGraphicsPath)
{
    // The whole stage frame: backdrops, every tile of a 6 x 6 wall (2D and 3D modes spread over
    // the catalogue), outlines and the HUD. Each render gets a stage of its own: the particle
    // swarm keeps state from frame to frame.
    for (const int baseMode : { 0, 32, 64 })
    {
        auto draw = [&] (juce::Graphics& g)
        {
            GlowdeckProcessor processor;
            processor.analyzer.currentFrame = featureFrame (1.0f);
            setPlainParameterValue (processor.parameters, "grid_rows", 6.0f);
            setPlainParameterValue (processor.parameters, "grid_cols", 6.0f);
            setPlainParameterValue (processor.parameters, "visual_mode", (float) baseMode);
            setPlainParameterValue (processor.parameters, "grid_independent", 1.0f);
            setPlainParameterValue (processor.parameters, "grid_mode_spread", 1.0f);
            VisualizerCanvas stage (processor);
            stage.stopTimer();
            stage.renderFrameToGraphics (g, { 0.0f, 0.0f, 1280.0f, 720.0f }, 4.0, {}, false);
        };
        const auto expected = render (false, draw, 1280, 720);
        const auto actual = render (true, draw, 1280, 720);
        EXPECT_EQ (testimages::describeDifference (expected, actual), juce::String()) << "wall from mode " << baseMode;
        testimages::savePng ("stage_reference_png", actual, "wall_" + juce::String (baseMode));
    }
}

TEST (StageReference, ExportedFramesDrawnIntoTheTargetMatchWhateverTheThreadCount)
{
    // An exported frame goes straight into the caller's image when that image is the frame, with
    // every allowed core: it must equal the frame composed apart and copied (the graphics path),
    // on one thread and on all. The demo show at moments with one and with two scene layers.
    for (const double t : { 0.5, 4.5, 8.5, 12.5, 15.5 })
    {
        auto draw = [&] (juce::Graphics& g)
        {
            GlowdeckProcessor processor; // the demo project
            processor.analyzer.currentFrame = featureFrame (0.8f);
            processor.timelineModel.playheadSeconds = t;
            VisualizerCanvas stage (processor);
            stage.stopTimer();
            stage.beginExportRendering();
            for (const double step : { t - 2.0 / 30.0, t - 1.0 / 30.0, t }) // a trail from earlier frames
                stage.renderFrameToGraphics (g, { 0.0f, 0.0f, 960.0f, 540.0f }, std::max (0.0, step), {}, true);
            stage.endExportRendering();
        };
        const auto expected = render (false, draw, 960, 540);
        softpixels::setRowThreadLimit (1);
        const auto oneThread = render (true, draw, 960, 540);
        softpixels::setRowThreadLimit (0);
        const auto allThreads = [&]
        {
            const testimages::ScopedAtLeastTwoRowThreads severalThreads;
            return render (true, draw, 960, 540);
        }();
        EXPECT_EQ (testimages::describeDifference (expected, oneThread), juce::String()) << "t " << t;
        EXPECT_EQ (testimages::describeDifference (expected, allThreads), juce::String()) << "t " << t;
        if (t == 8.5)
            testimages::savePng ("stage_reference_png", allThreads, "exported_demo");
    }
}

TEST (StageReference, ImageDrawnAtAPointMatchesTheGraphicsPath)
{
    // The layer and frame copies: an image with soft alpha drawn at a point, at several opacities
    // (253 and 254 of 255 fall back to the graphics path), under an origin and a clip.
    juce::Image layer (juce::Image::ARGB, 300, 200, true);
    {
        juce::Graphics lg (layer);
        lg.setGradientFill (juce::ColourGradient (juce::Colour (0xc0ff2080), 0.0f, 0.0f, juce::Colour (0x2010f0a0), 300.0f,
                                                  200.0f, false));
        lg.fillEllipse (10.0f, 5.0f, 280.0f, 190.0f);
    }
    for (const float opacity : { 1.0f, 0.5f, 0.3f, 253.0f / 255.0f, 254.0f / 255.0f, 0.0f })
    {
        auto draw = [&] (juce::Graphics& g)
        {
            g.setOrigin ({ 7, -3 });
            g.reduceClipRegion (20, 10, 260, 170);
            g.setOpacity (opacity);
            if (! softpixels::drawImageAt (g, layer, 13, 4))
                g.drawImageAt (layer, 13, 4);
        };
        const auto expected = render (false, draw, 320, 200);
        const auto actual = render (true, draw, 320, 200);
        EXPECT_EQ (testimages::describeDifference (expected, actual), juce::String()) << "opacity " << opacity;
    }
}

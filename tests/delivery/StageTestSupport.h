// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AudioFeatureFrame.h"
#include "core/PluginProcessor.h"
#include "visual/VisualizerCanvas.h"

#include <cstring>

namespace gwk::test
{
/** What `stage` draws of time t, w x h, from the given analysis, on state as fresh as an export's
    at `framesPerSecond`. */
inline juce::Image drawStageAsExport (VisualizerCanvas& stage, GlowdeckProcessor& processor, double t,
                                      const AudioFeatureFrame& feature, int w, int h, double framesPerSecond = 30.0)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    stage.beginExportRendering (framesPerSecond);
    processor.analyzer.currentFrame = feature;
    {
        juce::Graphics g (image);
        stage.renderFrameToGraphics (g, { 0.0f, 0.0f, (float) w, (float) h }, t,
                                     processor.timelineModel.getActiveLyricAtTime (t), true);
    }
    stage.endExportRendering();
    return image;
}
/** Whether two ARGB images are of one size and alike to the bit. */
inline bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (pa.getLinePointer (y), pb.getLinePointer (y), (size_t) a.getWidth() * 4) != 0)
            return false;
    return true;
}
} // namespace gwk::test

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "StageTestFrames.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "support/TestSupport.h"
#include "visual/VisualizerCanvas.h"
#include <gtest/gtest.h>
#include <cstring>

namespace gwk::test
{
/** A processor with a blank timeline (A1, M1, V1, T1), its parameters at their defaults with the
    post effects and camera motion off, and a stage whose timer is stopped. */
struct CompositorFixture : ::testing::Test
{
    static constexpr int mediaTrack = 1, sceneTrack = 2, lyricsTrack = 3;

    GlowdeckProcessor processor;
    VisualizerCanvas stage { processor };
    ScopedTempDir temp;
    TimelineModel& model = processor.timelineModel;

    void SetUp() override
    {
        stage.stopTimer();
        resetToQuietBlank();
    }

    void resetToQuietBlank()
    {
        model.resetToBlankProject();
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                ranged->setValueNotifyingHost (ranged->getDefaultValue());
        for (const char* id : { "cam_kick_zoom_punch", "cam_shake", "cam_auto_orbit", "fx_bloom", "fx_glitch",
                                "fx_chromatic", "fx_crt_scanlines", "fx_pixelate", "fx_feedback_trail", "fx_vignette",
                                "fx_mirror_mode", "overlay_logo_fx_amount" })
            set (id, 0.0f);
        set ("fx_kaleidoscope", 1.0f);
        processor.baseGridWhenNoScene = false;
        processor.analyzer.currentFrame = makeSilentFrame();
    }

    void set (const char* id, float plainValue)
    {
        ASSERT_TRUE (setPlainParameterValue (processor.parameters, id, plainValue)) << id;
    }

    /** A lane on a track holding one plain value for the whole timeline. */
    void lane (int track, const char* id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        const float v = parameter != nullptr ? parameter->convertTo0to1 (plainValue) : plainValue;
        ASSERT_TRUE (model.addOrUpdateTrackKeyframeForParam (track, id, 0.0, v, 0.0f, false)) << id;
    }

    juce::File solidPng (const juce::String& name, juce::Colour colour, int w = 64, int h = 64)
    {
        juce::Image img (juce::Image::ARGB, w, h, false);
        img.clear (img.getBounds(), colour);
        auto file = temp / name;
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (img, out);
        return file;
    }

    /** A still-image clip on a track for 0..10 s with the given geometry; returns its index. */
    int addStill (juce::Colour colour, int track, float posX = 0.5f, float posY = 0.5f, float scaleX = 0.5f,
                  float scaleY = 0.5f)
    {
        const auto file = solidPng ("still_" + juce::String ((int) model.mediaClips.size()) + ".png", colour);
        model.addMediaClip ("still", file, 0.0, 10.0, track, 64, 64, 30.0, 10.0, {});
        const juce::ScopedLock sl (model.lock);
        auto& c = model.mediaClips.back();
        c.posX = posX;
        c.posY = posY;
        c.scaleX = scaleX;
        c.scaleY = scaleY;
        return (int) model.mediaClips.size() - 1;
    }

    /** An exported (or live) frame at time t, the playhead moved there first. */
    juce::Image render (int w, int h, double t, bool exporting = true)
    {
        model.playheadSeconds = t;
        juce::Image img (juce::Image::ARGB, w, h, true);
        juce::Graphics g (img);
        stage.renderFrameToGraphics (g, { 0.0f, 0.0f, (float) w, (float) h }, t, {}, exporting);
        return img;
    }

    /** The stage painted as the studio shows it, at the playhead t. */
    juce::Image paintStage (int w, int h, double t)
    {
        model.playheadSeconds = t;
        stage.setSize (w, h);
        juce::Image img (juce::Image::ARGB, w, h, true);
        juce::Graphics g (img);
        stage.paintEntireComponent (g, true);
        return img;
    }
};

inline bool sameBytes (const juce::Image& a, const juce::Image& b)
{
    if (a.isValid() != b.isValid())
        return false;
    if (! a.isValid())
        return true;
    if (a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
        return false;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
            return false;
    return true;
}

/** The largest channel difference of two colours. */
inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
}

/** Writes a PNG under the build folder (see renderOutputFolder) and returns its file. */
inline juce::File writeRender (const juce::Image& image, const juce::String& name)
{
    auto file = renderOutputFolder ("compositor").getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}
} // namespace gwk::test

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared fixtures of the software 3D renderer tests: hand-filled feature frames, a fixed
// palette and image helpers.

#include "support/TestSupport.h"
#include "visual/Mesh3DRenderer.h"

#include <cstring>
#include <memory>

namespace gwk::test3d
{
/** A feature frame filled by hand: every level scaled by `level`, with a spectrum and a
    history that vary across bins so shapes are not uniform. */
inline std::unique_ptr<AudioFeatureFrame> makeFrame (float level)
{
    auto f = std::make_unique<AudioFeatureFrame>();
    std::memset (f.get(), 0, sizeof (AudioFeatureFrame));
    f->bandSub = 0.8f * level;
    f->bandBass = 1.0f * level;
    f->bandLowMid = 0.6f * level;
    f->bandHighMid = 0.4f * level;
    f->bandAir = 0.3f * level;
    f->rms = 0.5f * level;
    f->beatEnvelope = 0.7f * level;
    for (int i = 0; i < AudioFeatureFrame::numBars; ++i)
        f->spectrum[i] = level * (0.5f + 0.5f * std::sin ((float) i * 0.21f));
    for (int r = 0; r < AudioFeatureFrame::historyRows; ++r)
        for (int i = 0; i < AudioFeatureFrame::historyCols; ++i)
            f->spectrumHistory[r][i] = level * (0.5f + 0.5f * std::sin ((float) i * 0.3f + (float) r * 0.4f));
    return f;
}

inline ColorPalette testPalette()
{
    return { "Test", juce::Colour (0xffff3060), juce::Colour (0xff30a0ff), juce::Colour (0xfff0e040),
             juce::Colour (0xff000000) };
}

/** A camera looking straight down the z axis, no orbit, no fog. */
inline Camera3DSettings straightCamera()
{
    Camera3DSettings c;
    c.yaw = 0.0f;
    c.pitch = 0.0f;
    c.roll = 0.0f;
    c.fov = 90.0f;
    return c;
}

inline juce::Image blankImage (int w = 160, int h = 120)
{
    juce::Image img (juce::Image::ARGB, w, h, true);
    return img;
}

inline int countLitPixels (const juce::Image& img)
{
    int lit = 0;
    const juce::Image::BitmapData data (img, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            if (data.getPixelColour (x, y).getAlpha() > 0)
                ++lit;
    return lit;
}

inline bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
            return false;
    return true;
}

inline void writePng (const juce::Image& img, const juce::String& name)
{
    const auto file = gwk::test::renderOutputFolder ("3d").getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (img, out);
}
} // namespace gwk::test3d

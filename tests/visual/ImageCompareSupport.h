// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Pixel-exact image comparison and PNG output for the render comparisons.

#include "visual/SoftwarePixels.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdlib>

namespace gwk::testimages
{
/** Where two images first differ and by how much (empty when they are the same). */
inline juce::String describeDifference (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return "sizes differ";
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    int count = 0, worst = 0;
    juce::Point<int> first { -1, -1 };
    for (int y = 0; y < a.getHeight(); ++y)
    {
        const auto* pa = da.getLinePointer (y);
        const auto* pb = db.getLinePointer (y);
        for (int i = 0; i < a.getWidth() * 4; ++i)
        {
            const int d = std::abs ((int) pa[i] - (int) pb[i]);
            if (d == 0)
                continue;
            if (count++ == 0)
                first = { i / 4, y };
            worst = std::max (worst, d);
        }
    }
    if (count == 0)
        return {};
    return juce::String (count) + " bytes differ, largest by " + juce::String (worst) + ", first at "
           + first.toString();
}

inline juce::File pngFolder (const juce::String& folderName)
{
    // Next to the test binary, inside the build folder.
    auto dir = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory()
                   .getChildFile (folderName);
    dir.createDirectory();
    return dir;
}

inline void savePng (const juce::String& folderName, const juce::Image& image, const juce::String& name)
{
    auto file = pngFolder (folderName).getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}


/** While one lives, passes are shared out to at least two threads, also on machines whose own
    share is one thread: a "one thread against the row threads" comparison then compares something. */
struct ScopedAtLeastTwoRowThreads
{
    ScopedAtLeastTwoRowThreads() { softpixels::setMinimumRowThreads (2); }
    ~ScopedAtLeastTwoRowThreads() { softpixels::setMinimumRowThreads (0); }
};
} // namespace gwk::testimages

// SPDX-License-Identifier: GPL-3.0-or-later
// The strokes and dots of the size-free control drawings the frame-size tests compare against.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace gwk::test
{
/** 60 lines of random colours and widths, then 200 soft white dots, over a w x h frame; every
    size is a multiple of `u` (one pixel of an 800 x 450 frame). Takes its positions from `random`,
    which goes on where the drawing leaves it. */
inline void drawControlStrokesAndDots (juce::Graphics& g, int w, int h, float u, juce::Random& random)
{
    for (int i = 0; i < 60; ++i)
    {
        const float x0 = random.nextFloat() * (float) w, y0 = random.nextFloat() * (float) h;
        const float x1 = random.nextFloat() * (float) w, y1 = random.nextFloat() * (float) h;
        g.setColour (juce::Colour::fromHSV (random.nextFloat(), 0.8f, 1.0f, 1.0f));
        g.drawLine (x0, y0, x1, y1, (0.7f + 3.0f * random.nextFloat()) * u);
    }
    for (int i = 0; i < 200; ++i)
    {
        const float r = (0.8f + 2.5f * random.nextFloat()) * u;
        g.setColour (juce::Colours::white.withAlpha (0.4f + 0.6f * random.nextFloat()));
        g.fillEllipse (random.nextFloat() * (float) w - r, random.nextFloat() * (float) h - r, 2 * r, 2 * r);
    }
}
} // namespace gwk::test

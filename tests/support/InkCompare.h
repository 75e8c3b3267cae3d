// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <vector>

namespace gwk::test
{
/** The bright pixels of an area of an image (every channel at least `floor`): the core of light text. */
struct Ink
{
    juce::Rectangle<int> box; // in the image; empty when there is no ink
    std::vector<bool> mask;   // box-sized, row by row

    bool at (int x, int y) const
    {
        return x >= 0 && y >= 0 && x < box.getWidth() && y < box.getHeight()
               && mask[(size_t) (y * box.getWidth() + x)];
    }
};

inline Ink findInk (const juce::Image& image, juce::Rectangle<int> area, int floor = 160)
{
    area = area.getIntersection (image.getBounds());
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const auto bright = [&] (int x, int y) {
        const auto c = data.getPixelColour (x, y);
        return c.getRed() >= floor && c.getGreen() >= floor && c.getBlue() >= floor;
    };
    int left = area.getRight(), right = area.getX() - 1, top = area.getBottom(), bottom = area.getY() - 1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (bright (x, y))
            {
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }
    Ink ink;
    if (right < left)
        return ink;
    ink.box = { left, top, right + 1 - left, bottom + 1 - top };
    ink.mask.resize ((size_t) (ink.box.getWidth() * ink.box.getHeight()));
    for (int y = 0; y < ink.box.getHeight(); ++y)
        for (int x = 0; x < ink.box.getWidth(); ++x)
            ink.mask[(size_t) (y * ink.box.getWidth() + x)] = bright (left + x, top + y);
    return ink;
}

/** The share of a's ink pixels with no ink of b within one pixel, their boxes laid top left on top
    left: 0 for the same letters drawn a fraction of a pixel apart, near 1 for other letters. */
inline double unmatchedShare (const Ink& a, const Ink& b)
{
    int total = 0, unmatched = 0;
    for (int y = 0; y < a.box.getHeight(); ++y)
        for (int x = 0; x < a.box.getWidth(); ++x)
        {
            if (! a.at (x, y))
                continue;
            ++total;
            bool found = false;
            for (int dy = -1; dy <= 1 && ! found; ++dy)
                for (int dx = -1; dx <= 1 && ! found; ++dx)
                    found = b.at (x + dx, y + dy);
            unmatched += found ? 0 : 1;
        }
    return total == 0 ? 1.0 : (double) unmatched / (double) total;
}

/** A picture of the text drawn on black in white with the typeface given, at the font height given. */
inline juce::Image drawWithTypeface (const juce::String& text, juce::Typeface::Ptr typeface, float height)
{
    juce::Font font (typeface);
    font.setHeight (height);
    const int w = (int) std::ceil (font.getStringWidthFloat (text)) + 8, h = (int) std::ceil (height * 2.0f) + 8;
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawSingleLineText (text, 4, (int) std::ceil (height * 1.4f));
    return image;
}

/** The CJK font scripts/setup.sh installs, read from its Debian package's file (null when missing). */
inline juce::Typeface::Ptr installedCjkTypeface()
{
    juce::MemoryBlock data;
    if (! juce::File ("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc").loadFileAsData (data))
        return nullptr;
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}
} // namespace gwk::test

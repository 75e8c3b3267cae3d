// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace gwk
{
/** The frames of an animated picture (a GIF or WebP file with more than one frame): each the whole
    canvas as it shows from its start on, with the timing and loop count the file states. */
struct AnimatedPicture
{
    std::vector<juce::Image> frames;
    std::vector<int> startMs; // when each frame starts, from 0
    int durationMs = 0;       // the whole animation, once
    int loops = 0;            // how often it plays; 0 for ever

    /** The frame showing at a time from the animation's start: it repeats as the file says, then
        holds its last frame. Invalid for an empty animation. */
    juce::Image frameAt (double seconds) const;
};

/** Largest animation decoded: all its frames together at most this many pixels (256 MB). An
    animation beyond it is shown as its first frame. */
inline constexpr juce::int64 maxAnimationPixels = juce::int64 (64) << 20;

/** Decodes every frame of an animated GIF or WebP file in this process (regular files only, within
    the picture reader's budgets). False for a still picture (one frame), anything else, damaged
    data, and an animation beyond the budget. */
bool loadAnimatedPictureFile (const juce::File& file, AnimatedPicture& result);

/** The same for picture data in memory. */
bool loadAnimatedPicture (const void* data, size_t size, AnimatedPicture& result);

/** The first frame of a GIF, by this decoder (the framework's overruns its buffers on damaged
    data); invalid for anything else. */
juce::Image loadFirstFrameOfGif (const void* data, size_t size);

/** The first frame of an animated WebP (which libwebp's still decoder refuses); invalid for
    anything else. */
juce::Image loadFirstFrameOfAnimatedWebP (const void* data, size_t size);
} // namespace gwk

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>

namespace gwk
{
/** Every size a visual mode draws in pixels (line widths, dots, glows, gaps, text) is given for a
    frame whose shorter side is this many pixels, the stage's frame at the studio's usual size
    (about 800 x 450), and scaled to the frame drawn: a 640 x 360 and a 3840 x 2160 frame show the
    same picture, brought to one size. */
constexpr float kReferenceFrameShortSide = 450.0f;

/** Frame pixels per reference pixel for a frame of w x h pixels (see kReferenceFrameShortSide). */
inline float framePixelScale (float w, float h) noexcept
{
    return std::max (1.0f, std::min (w, h)) / kReferenceFrameShortSide;
}
} // namespace gwk

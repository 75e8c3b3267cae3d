// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace gwk
{
class GlowdeckProcessor;

/** Writes the timeline's scene clip active at `time` (on any track) into the parameters. The live
    transport and the export both go through here, so a project looks the same on the stage and in
    its video.

    `lastAppliedClip` is the caller's record of the clip it applied last (-1: none yet, or the clip
    list changed). When the active clip differs from it, the clip has just become active: a clip
    that follows a factory preset (no mode of its own, a valid preset index) first gets the preset's
    twelve values, without changing the host's current program; then the clip's mode (its own or its
    preset's) and its grid are written and the record names the clip. While the same clip stays
    active nothing is written, so a change made meanwhile holds until the next clip; `force` writes
    the mode and grid again, never the preset. With no active clip nothing is written and the record
    stays as it is.

    Returns the active clip's index, or -1. Message thread only. */
int applyActiveSceneClip (GlowdeckProcessor& processor, double time, int& lastAppliedClip, bool force);
} // namespace gwk

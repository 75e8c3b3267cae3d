// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

namespace gwk
{
class GlowdeckProcessor;

/** Writes the timeline's scene clip active at `time` (on any track) into the parameters. The live
    transport and the export both go through here, so a project looks the same on the stage and in
    its video.

    `appliedClip` is the caller's record of the clip whose values the parameters hold: its id
    (SceneClip::id; 0 for none). When the active clip is another one, it has just become active: a
    clip with a factory preset (a valid preset index) first gets the preset's twelve values, without
    changing the host's current program; then the clip's mode (its own, which replaces only the
    preset's mode, else its preset's) and its grid are written and the record names the clip. While the same
    clip stays active nothing is written, so a change made meanwhile holds until the next clip;
    `force` writes the mode and grid again, never the preset. Before the first scene clip the
    clip that opens the timeline counts as active, so the look there is the project's whatever
    clip the parameters held before (a seek, an export, a render of the saved file agree). With no
    active clip after that nothing is written and the record stays as it is.

    Returns the index of the clip that counts as active, or -1. Message thread only. */
int applyActiveSceneClip (GlowdeckProcessor& processor, double time, juce::int64& appliedClip, bool force);

/** After the document changed under the playhead (undo, redo, an edit of the clips): writes the
    mode and grid of the clip active at `time` (before the first clip, the one that opens the
    timeline) and lets the record name it, never writing its preset, so values the user set stay.
    With no such clip nothing is written and the record stays. Returns the active clip's index, or -1. Message thread only. */
int resyncActiveSceneClip (GlowdeckProcessor& processor, double time, juce::int64& appliedClip);
} // namespace gwk

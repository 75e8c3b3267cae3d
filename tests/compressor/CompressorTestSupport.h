// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/ProcessRunner.h"
#include "support/TestSupport.h"

#include <vector>

namespace gwk::test
{
/** Test clips made once per test program with ffmpeg's lavfi sources (tiny: 1 s, 160x120). */
struct CompressorFixtures
{
    juce::File withAudio;   // H.264 near-lossless + AAC: large, so any re-encode is smaller
    juce::File withoutAudio;
    juce::File tiny;        // H.264 at the lowest quality, no audio: hard to make smaller
    juce::File notAVideo;   // text with a .mp4 name

    static const CompressorFixtures& get();
};

/** Makes a clip with `ffmpeg -f lavfi`; fails the test when ffmpeg fails. */
bool makeClip (const juce::File& target, bool withAudio, const juce::StringArray& videoCodecArgs, double seconds = 1.0);

/** 15 frames (1 s at 15 fps, 160x120, H.264) whose timestamps jump by `gapSeconds`
    after the eighth frame. */
bool makeTimestampGapClip (const juce::File& target, double gapSeconds);

/** An audio-only file (1 s of AAC in MP4). */
bool makeAudioOnlyClip (const juce::File& target);

/** The number of video packets in the file's first video stream, counted by ffprobe; -1 when unknown. */
int countVideoFrames (const juce::File& file);

/** A launcher that starts real programs and remembers every argument vector. */
class RecordingLauncher final : public ProcessLauncher
{
public:
    std::vector<juce::StringArray> launches;

    std::unique_ptr<Subprocess> launch (const juce::StringArray& arguments, const ProcessOptions& options,
                                        juce::String& errorText) override
    {
        launches.push_back (arguments);
        return ProcessLauncher::getSystem().launch (arguments, options, errorText);
    }

    const juce::StringArray* find (const juce::String& program) const
    {
        for (const auto& a : launches)
            if (a[0] == program)
                return &a;
        return nullptr;
    }
};

/** The files in a folder (names only, hidden ones included). */
juce::StringArray listFolder (const juce::File& folder);
} // namespace gwk::test

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/ProcessRunner.h"
#include "support/TestSupport.h"

#include <map>
#include <mutex>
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

/** Starts real programs, some of them through a stand-in ("ffmpeg" -> a script that plays a
    misbehaving encoder; the original arguments follow the stand-in's command), and remembers
    every argument vector and process id (from any thread). */
class StandInLauncher final : public ProcessLauncher
{
public:
    std::map<juce::String, juce::StringArray> standIns;

    std::unique_ptr<Subprocess> launch (const juce::StringArray& arguments, const ProcessOptions& options,
                                        juce::String& errorText) override
    {
        auto actual = arguments;
        if (auto it = standIns.find (arguments[0]); it != standIns.end())
        {
            actual.remove (0);
            for (int i = it->second.size(); --i >= 0;)
                actual.insert (0, it->second[i]);
        }
        auto child = ProcessLauncher::getSystem().launch (actual, options, errorText);
        const std::lock_guard<std::mutex> lock (mutex);
        launched.push_back (arguments);
        return child;
    }

    std::vector<juce::StringArray> launchesOf (const juce::String& program)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        std::vector<juce::StringArray> result;
        for (const auto& a : launched)
            if (a[0] == program)
                result.push_back (a);
        return result;
    }

private:
    std::mutex mutex;
    std::vector<juce::StringArray> launched;
};

/** Writes an executable shell script. */
juce::File writeScript (const juce::File& file, const juce::String& body);

/** True while the process runs (a zombie counts as ended). */
bool isProcessAlive (pid_t pid);

/** Waits (a hang guard of 30 s, not a time limit) until the process whose id is written in
    `pidFile` has ended; false when it still runs (it is then killed, so nothing outlives the test). */
bool waitUntilEnded (const juce::File& pidFile);

/** What ffprobe finds in a file: "video h264", "audio flac", "picture mjpeg" ... in stream order. */
juce::StringArray streamsOf (const juce::File& file);

/** The files in a folder (names only, hidden ones included). */
juce::StringArray listFolder (const juce::File& folder);
} // namespace gwk::test

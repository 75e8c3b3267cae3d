// SPDX-License-Identifier: GPL-3.0-or-later
// Fixtures and process stand-ins for the media reader's tests.
#pragma once

#include "timeline/VideoMediaReader.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gwk::test
{
/** Media files made once per test run with ffmpeg (lavfi sources) and libwebp. */
struct MediaFixtures
{
    juce::File folder;
    juce::File video;        // 160 x 120, 30 fps, 4 s: red, green, blue, white for one second each; 440 Hz sine
    juce::File silentVideo;  // the same pictures without a soundtrack (.mkv)
    juce::File ntscVideo;    // 30000/1001 fps, 1 s
    juce::File manyTags;     // a video whose probe output is well over a pipe buffer
    juce::File png;          // 37 x 23 orange
    juce::File webp;         // 50 x 30, left half opaque red, right half transparent
    juce::File bmp;          // 40 x 20 blue
    juce::File emptyFile;    // empty.mp4
    juce::File garbage;      // random bytes named .mp4
    juce::File garbagePng;   // random bytes named .png
    juce::File fifo;         // a named pipe called fifo.mp4
    juce::File missing;      // does not exist
    size_t manyTagsProbeBytes = 0;

    static const MediaFixtures& get();
};

/** Runs a program through the system launcher (for fixtures); true on exit code 0. */
bool runTool (const juce::StringArray& arguments, juce::String* output = nullptr, int timeoutMs = 30000);

/** Average colour of an image's centre region. */
juce::Colour centreColour (const juce::Image& image);

/** True when two colours are within the given distance per channel. */
bool nearColour (juce::Colour a, juce::Colour b, int tolerance = 40);

/** Polls until the predicate holds or the time runs out. */
bool waitUntil (const std::function<bool()>& predicate, int timeoutMs);

/** Milliseconds of the steady clock since `start`. */
inline long long msSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
}

/** A stand-in ffmpeg that writes solid 640 x 360 BGRA frames on demand. */
struct FrameStreamScript
{
    int frameCount = 45;                       // frames it will write, then its output ends
    bool silent = false;                       // writes nothing and never ends
    int frameIntervalMs = 0;                   // frame k becomes readable k x this after launch
    std::function<juce::Colour (int)> colourOfFrame = [] (int) { return juce::Colours::red; };
    std::function<void (int)> beforeFrame;     // called when the reader first asks for frame k's bytes
};

/** A thread-safe launcher that records every launch (arguments, options, calling thread) and
    answers it with a frame stream, or with a real process when no script is set. */
class RecordingLauncher final : public ProcessLauncher
{
public:
    struct Record
    {
        juce::StringArray arguments;
        ProcessOptions options;
        std::thread::id thread;
        std::shared_ptr<std::atomic<bool>> killed;
    };

    std::function<FrameStreamScript (const juce::StringArray&)> frameScript;
    bool failToStart = false;

    std::unique_ptr<Subprocess> launch (const juce::StringArray& arguments, const ProcessOptions& options,
                                        juce::String& errorText) override;

    std::vector<Record> getRecords() const;
    size_t getNumLaunches() const;

private:
    mutable std::mutex lock;
    std::vector<Record> records;
};

/** A file with some bytes (the cache tests need a regular file to name). */
juce::File makeDummyFile (const juce::File& folder, const juce::String& name);
} // namespace gwk::test

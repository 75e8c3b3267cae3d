// SPDX-License-Identifier: GPL-3.0-or-later
// What the media reader's benchmarks share: JUCE set up and a generated clip in a scratch folder.
#pragma once

#include "timeline/VideoMediaReader.h"

namespace media_reader_bench
{
/** A 1280 x 720, 30 fps, 6 s moving test pattern (the size of a typical imported clip's export) in
    a scratch folder <prefix><time>, removed with the fixture. */
struct ClipFixture
{
    juce::ScopedJuceInitialiser_GUI init;
    juce::File folder;
    juce::File video;
    bool ok = false;

    explicit ClipFixture (const char* prefix)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile (prefix + juce::String (juce::Time::currentTimeMillis()))),
          video (folder.getChildFile ("bench.mp4"))
    {
        folder.createDirectory();
        const auto run = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(),
            { "ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
              "-i", "testsrc2=size=1280x720:rate=30:duration=6", "-c:v", "libx264", "-preset", "veryfast",
              "-pix_fmt", "yuv420p", "-g", "30", video.getFullPathName() },
            gwk::ProcessOptions::captureOutputAndErrors(), 60000);
        ok = run.succeeded() && video.existsAsFile();
    }

    ~ClipFixture() { folder.deleteRecursively(); }
};
} // namespace media_reader_bench

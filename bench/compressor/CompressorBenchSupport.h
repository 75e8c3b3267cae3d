// SPDX-License-Identifier: GPL-3.0-or-later
// What the compressor's benchmarks share: a scratch folder per program and the 4-second test clip.
#pragma once

#include "compressor/CompressorEngine.h"

#include <cstdio>

namespace compressor_bench
{
/** A scratch folder under the temp directory, <prefix><time>; made on the first call, the same
    folder afterwards (one program uses one prefix). */
inline const juce::File& benchFolder (const char* prefix)
{
    static const juce::File dir = [prefix]
    {
        auto d = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile (prefix + juce::String (juce::Time::currentTimeMillis()));
        d.createDirectory();
        return d;
    }();
    return dir;
}

/** A 4-second 640x360 test clip with a sine soundtrack, made once in the given folder. */
inline const juce::File& benchInput (const juce::File& folder)
{
    static const juce::File input = [&folder]
    {
        const auto f = folder.getChildFile ("input.mp4");
        const auto run = gwk::runAndCapture (gwk::ProcessLauncher::getSystem(),
            { "ffmpeg", "-y", "-hide_banner", "-loglevel", "error",
              "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=4",
              "-f", "lavfi", "-i", "sine=frequency=440:duration=4",
              "-c:v", "libx264", "-preset", "ultrafast", "-qp", "10", "-pix_fmt", "yuv420p",
              "-c:a", "aac", f.getFullPathName() },
            gwk::ProcessOptions::captureOutputAndErrors(), 120000);
        if (! run.succeeded())
            std::fprintf (stderr, "could not make the bench input: %s\n", run.getOutputText().toRawUTF8());
        return f;
    }();
    return input;
}
} // namespace compressor_bench

// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeliveryTestSupport.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace gwk::test
{
ScopedSearchPath::ScopedSearchPath (const juce::File& folder, bool only)
    : previous (juce::SystemStats::getEnvironmentVariable ("PATH", {}))
{
    // With folder /a and a PATH of /bin this gives /a:/bin, or just /a when `only` is set, which
    // hides programs elsewhere from a search by name.
    const auto path = only ? folder.getFullPathName() : folder.getFullPathName() + ":" + previous;
    ::setenv ("PATH", path.toRawUTF8(), 1);
}

ScopedSearchPath::~ScopedSearchPath() { ::setenv ("PATH", previous.toRawUTF8(), 1); }

juce::File writeScript (const juce::File& folder, const juce::String& name, const juce::String& body)
{
    auto file = folder.getChildFile (name);
    // The file is written without a byte order mark and with plain newline ends, since the system
    // looks for #! in the first two bytes.
    file.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
    file.setExecutePermission (true);
    return file;
}

CapturedRun runProgram (const juce::StringArray& arguments, const juce::StringPairArray& environment)
{
    auto options = ProcessOptions::captureOutputAndErrors();
    options.environmentOverrides = environment;
    return runAndCapture (ProcessLauncher::getSystem(), arguments, options, 120000);
}

// -count_frames decodes the stream so that nb_read_frames can be asked for. The answer keeps its
// keys, as in width=320.
juce::String probeStream (const juce::File& file, const juce::String& stream, const juce::String& entries)
{
    const auto run = runProgram ({ "ffprobe", "-v", "error", "-count_frames", "-select_streams", stream,
                                   "-show_entries", "stream=" + entries, "-of", "default=noprint_wrappers=1",
                                   file.getFullPathName() });
    return run.getOutputText().trim();
}

juce::Image decodeFrame (const juce::File& video, int index, int width, int height)
{
    // ffmpeg does not scale here, so width and height must be the film's own. The comma inside
    // eq() is escaped because a bare one would start the next filter.
    const auto run = runProgram ({ "ffmpeg", "-v", "error", "-i", video.getFullPathName(),
                                   "-vf", "select=eq(n\\," + juce::String (index) + ")", "-frames:v", "1",
                                   "-f", "rawvideo", "-pix_fmt", "bgra", "-" });
    // An index past the last frame gives 0 bytes and a wrong size another count, so both end in a
    // null image.
    const size_t expected = (size_t) width * (size_t) height * 4;
    if (! run.succeeded() || run.output.getSize() != expected)
        return {};

    // JUCE's ARGB pixels lie in memory as B, G, R, A on little-endian machines, so rows copy over
    // unchanged; they go one by one because a line of the image may be longer than width * 4.
    juce::Image image (juce::Image::ARGB, width, height, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        std::memcpy (pixels.getLinePointer (y), static_cast<const char*> (run.output.getData()) + (size_t) y * (size_t) width * 4,
                     (size_t) width * 4);
    return image;
}

double meanDifference (const juce::Image& a, const juce::Image& b)
{
    // Far above the 0..255 range, so a check for likeness fails on images of different size.
    if (a.getBounds() != b.getBounds())
        return 1.0e9;
    double sum = 0.0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            sum += std::abs ((int) p.getRed() - (int) q.getRed()) + std::abs ((int) p.getGreen() - (int) q.getGreen())
                   + std::abs ((int) p.getBlue() - (int) q.getBlue());
        }
    return sum / (3.0 * a.getWidth() * a.getHeight());
}

juce::File getOutputFolder()
{
    juce::File folder (AURALITH_TEST_OUTPUT_DIR);
    folder.createDirectory();
    return folder;
}

void savePng (const juce::Image& image, const juce::String& name)
{
    auto file = getOutputFolder().getChildFile (name);
    // FileOutputStream appends to a file that exists, so an old picture has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

juce::StringArray listFolder (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

ScopedSmallVolume::ScopedSmallVolume (const juce::File& f, int kilobytes) : folder (f)
{
    folder.createDirectory();
    mounted = runProgram ({ "mount", "-t", "tmpfs", "-o", "size=" + juce::String (kilobytes) + "k", "tmpfs",
                            folder.getFullPathName() }).succeeded();
}

ScopedSmallVolume::~ScopedSmallVolume()
{
    if (mounted)
        runProgram ({ "umount", folder.getFullPathName() });
}

juce::File findProgram (const juce::String& name)
{
    juce::StringArray folders;
    folders.addTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {});
    for (const auto& f : folders)
        if (const auto candidate = juce::File::getCurrentWorkingDirectory().getChildFile (f).getChildFile (name);
            f.isNotEmpty() && candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate;
    return {};
}
bool isAlive (pid_t pid)
{
    // kill treats 0 and negative ids as process groups, so they are refused first.
    if (pid <= 0 || ::kill (pid, 0) != 0)
        return false;
    // The state letter follows the command name in brackets, which may hold a bracket itself: 42
    // (a) b) Z 1 gives Z only when cut at the last one.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return ! stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}

ChildKillGuard::ChildKillGuard (pid_t pid, double seconds)
{
    thread = std::thread ([this, pid, seconds]
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (! wake.wait_for (lock, std::chrono::duration<double> (seconds), [this] { return disarmed; }))
        {
            // Set before the kill, so a caller that the child's death wakes already sees fired()
            // as true.
            hasFired = true;
            ::kill (pid, SIGKILL);
        }
    });
}

ChildKillGuard::~ChildKillGuard()
{
    {
        // The lock is let go before join, as the thread needs the mutex to leave wait_for; joining
        // while holding it would deadlock.
        const std::lock_guard<std::mutex> lock (mutex);
        disarmed = true;
    }
    wake.notify_all();
    thread.join();
}
} // namespace gwk::test

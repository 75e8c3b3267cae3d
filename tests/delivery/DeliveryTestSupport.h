// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shared/ProcessRunner.h"
#include "support/TestSupport.h"

#include <juce_graphics/juce_graphics.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace gwk::test
{
/** Puts `folder` first on PATH (or makes it the whole PATH) while this lives. */
class ScopedSearchPath
{
public:
    ScopedSearchPath (const juce::File& folder, bool only);
    ~ScopedSearchPath();

private:
    juce::String previous;
};

/** Writes an executable shell script (a stand-in for an outside program) into a folder. */
juce::File writeScript (const juce::File& folder, const juce::String& name, const juce::String& body);

/** A launcher that starts real programs and keeps every argument vector and child's id. */
class RecordingSystemLauncher final : public ProcessLauncher
{
public:
    struct Launch { juce::StringArray arguments; pid_t pid = -1; };
    std::vector<Launch> launches;

    std::unique_ptr<Subprocess> launch (const juce::StringArray& arguments, const ProcessOptions& options,
                                        juce::String& errorText) override
    {
        auto child = ProcessLauncher::getSystem().launch (arguments, options, errorText);
        launches.push_back ({ arguments, child != nullptr ? child->getProcessId() : -1 });
        return child;
    }

    /** The argument vectors of the launches of `program` (by name or a path ending in it). */
    std::vector<juce::StringArray> launchesOf (const juce::String& program) const
    {
        std::vector<juce::StringArray> result;
        for (const auto& l : launches)
            if (l.arguments[0] == program || l.arguments[0].endsWith ("/" + program))
                result.push_back (l.arguments);
        return result;
    }
};

/** Runs a program to its end (at most two minutes) and returns its merged output. */
CapturedRun runProgram (const juce::StringArray& arguments, const juce::StringPairArray& environment = {});

/** ffprobe's answer for one stream entry ("codec_name", "width", ...) of a file's stream. */
juce::String probeStream (const juce::File& file, const juce::String& stream, const juce::String& entries);

/** Decodes frame `index` of a video as BGRA; a null image when that fails. */
juce::Image decodeFrame (const juce::File& video, int index, int width, int height);

/** Mean absolute difference per channel value (0..255) of two images of one size. */
double meanDifference (const juce::Image& a, const juce::Image& b);

/** A folder under the build tree for images the tests write, to be looked at. */
juce::File getOutputFolder();
void savePng (const juce::Image& image, const juce::String& name);

/** The names of the files in a folder, hidden ones included (temporary files are hidden). */
juce::StringArray listFolder (const juce::File& folder);

/** A small tmpfs mounted on a new folder while this lives (needs the right to mount: root). */
class ScopedSmallVolume
{
public:
    ScopedSmallVolume (const juce::File& folder, int kilobytes);
    ~ScopedSmallVolume();
    bool isMounted() const noexcept { return mounted; }
    const juce::File& get() const noexcept { return folder; }

private:
    juce::File folder;
    bool mounted = false;
};

/** The full path of a program found on the search path; a null file when there is none. */
juce::File findProgram (const juce::String& name);

/** True while a process runs (a zombie counts as ended). */
bool isAlive (pid_t pid);

/** A hang guard for a call that may block on a child process: kills the child (SIGKILL) if the
    guard still lives after `seconds`, so a blocked call returns and the test fails instead of
    hanging. Leaving the scope disarms it. */
class ChildKillGuard
{
public:
    ChildKillGuard (pid_t pid, double seconds);
    ~ChildKillGuard();
    bool fired() const noexcept { return hasFired; }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool disarmed = false;
    std::atomic<bool> hasFired { false };
    std::thread thread;
};
} // namespace gwk::test

// SPDX-License-Identifier: GPL-3.0-or-later
// auralith-headless while it loads a project, run as a real process under a memory limit: hostile
// project, audio and model files stay within their budgets, and a stop signal ends the load
// promptly, between media clips and inside the model's reading, leaving nothing behind.
#include "DeliveryTestSupport.h"
#include "core/PluginProcessor.h"

#include <csignal>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace gwk;
using namespace gwk::test;

namespace
{
const juce::String program (AURALITH_HEADLESS_PROGRAM);

/** The renderer's own address space is limited to this: a program that asks for more fails. */
constexpr juce::int64 addressSpaceLimit = juce::int64 (3) << 30;

/** A value in kB from the process's status ("VmRSS", "VmHWM"); -1 once it has gone. */
long statusKilobytes (pid_t pid, const char* field)
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString());
    for (const auto& line : lines)
        if (line.startsWith (juce::String (field) + ":"))
            return (long) line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return -1;
}

struct Watched
{
    int exitCode = -1;
    juce::String text;
    bool signalled = false;
    double secondsAfterSignal = 0.0;
    long peakKilobytes = 0; // the last peak resident size seen while it ran
};

/** Renders a project at a tiny size under the address space limit, without a display; sends
    SIGTERM the first time stopWhen holds (when given). */
Watched render (const juce::File& project, const juce::File& output,
                const std::function<bool (pid_t)>& stopWhen = {}, const juce::File& searchFirst = {})
{
    Watched result;
    auto options = ProcessOptions::captureOutputAndErrors();
    if (searchFirst != juce::File())
        options.environmentOverrides.set ("PATH", searchFirst.getFullPathName() + ":"
                                                      + juce::SystemStats::getEnvironmentVariable ("PATH", {}));
    juce::String error;
    // prlimit and env replace themselves with the renderer: the child's id is the renderer's.
    auto child = ProcessLauncher::getSystem().launch ({ "prlimit", "--as=" + juce::String (addressSpaceLimit), "--",
                                                        "env", "-u", "DISPLAY", program, "--project",
                                                        project.getFullPathName(), "--output", output.getFullPathName(),
                                                        "--width", "32", "--height", "24", "--fps", "1" },
                                                      options, error);
    EXPECT_NE (child, nullptr) << error;
    if (child == nullptr)
        return result;
    const auto pid = child->getProcessId();
    const ChildKillGuard guard (pid, 240.0); // a hang guard only

    char buffer[4096];
    double signalledAt = 0.0;
    while (! child->hasOutputEnded())
    {
        child->waitForOutput (2);
        for (int n; (n = child->readOutput (buffer, (int) sizeof (buffer))) > 0;)
            result.text += juce::String::fromUTF8 (buffer, n);
        result.peakKilobytes = std::max (result.peakKilobytes, statusKilobytes (pid, "VmHWM"));
        if (stopWhen && ! result.signalled && stopWhen (pid))
        {
            result.signalled = ::kill (pid, SIGTERM) == 0;
            signalledAt = juce::Time::getMillisecondCounterHiRes();
        }
    }
    EXPECT_TRUE (child->waitForExit (60000));
    if (result.signalled)
        result.secondsAfterSignal = (juce::Time::getMillisecondCounterHiRes() - signalledAt) / 1000.0;
    result.exitCode = child->getExitStatus().getShellStyleCode();
    return result;
}

/** A small video and `count` further names for it (hard links: one thumbnail grab each). */
std::vector<juce::File> mediaFiles (const juce::File& folder, int count)
{
    folder.createDirectory();
    const auto first = folder.getChildFile ("clip0.mp4");
    EXPECT_TRUE (runProgram ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x36:rate=15:duration=1",
                               "-pix_fmt", "yuv420p", first.getFullPathName() })
                     .succeeded());
    std::vector<juce::File> files { first };
    for (int i = 1; i < count; ++i)
    {
        files.push_back (folder.getChildFile ("clip" + juce::String (i) + ".mp4"));
        EXPECT_EQ (::link (first.getFullPathName().toRawUTF8(), files.back().getFullPathName().toRawUTF8()), 0);
    }
    return files;
}

/** A glTF document that names one 64 MB file as a hundred buffers (6.4 GB read in all). */
juce::File gltfBomb (const juce::File& folder)
{
    folder.createDirectory();
    const auto big = folder.getChildFile ("big.bin");
    EXPECT_TRUE (big.create().wasOk());
    EXPECT_EQ (::truncate (big.getFullPathName().toRawUTF8(), 64 << 20), 0);
    juce::String buffers;
    for (int i = 0; i < 100; ++i)
        buffers << (i > 0 ? "," : "") << "{\"uri\":\"big.bin\",\"byteLength\":" << (64 << 20) << "}";
    const auto model = folder.getChildFile ("model.gltf");
    model.replaceWithText ("{\"asset\":{\"version\":\"2.0\"},\"buffers\":[" + buffers
                           + "],\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],"
                             "\"accessors\":[{\"bufferView\":0,\"count\":3,\"componentType\":5126,\"type\":\"VEC3\"}],"
                             "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}]}");
    return model;
}

/** A one-second FLAC whose stream header claims 300 million frames (2.4 GB of samples, which
    fit under the limit: a reader that believed the claim would take them). */
juce::File flacClaim (const juce::File& folder)
{
    const auto file = folder.getChildFile ("claim.flac");
    EXPECT_TRUE (runProgram ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-ac", "2",
                               file.getFullPathName() })
                     .succeeded());
    juce::MemoryBlock bytes;
    EXPECT_TRUE (file.loadFileAsData (bytes));
    auto* p = static_cast<juce::uint8*> (bytes.getData()) + 8 + 10; // the 36-bit total of STREAMINFO
    juce::uint64 v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    v = (v & ~((juce::uint64 (1) << 36) - 1)) | 300000000u;
    for (int i = 7; i >= 0; --i, v >>= 8)
        p[i] = (juce::uint8) (v & 0xff);
    EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    return file;
}

/** The demo project with the given model, extra audio clip and media clips, saved. */
juce::File project (const juce::File& file, const juce::File& model, const juce::File& audio,
                    const std::vector<juce::File>& media)
{
    GlowdeckProcessor processor;
    processor.objFile = model;
    auto& m = processor.timelineModel;
    int mediaTrack = 0;
    for (size_t i = 0; i < m.tracks.size(); ++i)
        if (m.tracks[i].type == TimelineTrackType::Media)
            mediaTrack = (int) i;
    if (audio != juce::File())
    {
        AudioClip clip;
        clip.name = "claim";
        clip.sourceFile = audio.getFullPathName();
        clip.duration = 1.0;
        clip.sampleRate = 48000.0;
        m.audioClips.push_back (clip);
    }
    for (size_t i = 0; i < media.size(); ++i)
    {
        MediaClip clip;
        clip.name = "clip " + juce::String ((int) i);
        clip.sourceFile = media[i].getFullPathName();
        clip.track = mediaTrack;
        clip.timelineStart = (double) (i % 16);
        clip.duration = 1.0;
        m.mediaClips.push_back (clip);
    }
    EXPECT_TRUE (processor.saveProjectToFile (file, "Loading", 1920, 1080, 60));
    return file;
}
} // namespace

TEST (HeadlessLoading, HostileFilesStayWithinTheirBudgets)
{
    const ScopedTempDir dir;
    const auto renders = dir / "renders";
    renders.createDirectory();
    const auto output = renders.getChildFile ("out.mp4");

    // 100 MB of "<a/>": the parser held 1.35 GB of it.
    const auto amplified = dir / "amplified.alproj";
    {
        juce::FileOutputStream out (amplified);
        out << "<AuralithProject>";
        for (int i = 0; i < 25 * 1024 * 1024; ++i)
            out << "<a/>";
        out << "</AuralithProject>";
    }

    struct Case
    {
        const char* name;
        juce::File project;
        long peakMegabytes; // well below what the file asked for, above the model budget of 1 GB
        juce::String line;  // expected in the output
    };
    const Case cases[] = {
        { "a glTF naming one file as a hundred buffers", project (dir / "bomb.alproj", gltfBomb (dir / "bomb"), {}, {}),
          1500, {} },
        { "a FLAC claiming 300 million frames", project (dir / "flac.alproj", {}, flacClaim (dir.get()), {}), 400, {} },
        { "100 MB of XML", amplified, 400,
          "[ERROR] Could not load the project " + amplified.getFullPathName()
              + ": it is larger than a project file can be (100.0 MB; at most 16.0 MB)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        output.deleteFile();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto run = render (c.project, output);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        std::printf ("%s: exit %d after %.2f s, peak resident %ld MB\n", c.name, run.exitCode, seconds,
                     run.peakKilobytes / 1024);

        // Finished or refused, never killed by its own memory use.
        EXPECT_LE (run.exitCode, 1) << run.text;
        EXPECT_FALSE (run.text.contains ("bad_alloc")) << run.text;
        EXPECT_LT (run.peakKilobytes / 1024, c.peakMegabytes);
        if (c.line.isNotEmpty())
        {
            EXPECT_TRUE (run.text.contains (c.line)) << run.text;
        }
        for (const auto& name : listFolder (renders))
            EXPECT_EQ (name, "out.mp4"); // no temporary file stays
    }
}

TEST (HeadlessLoading, AStopWhileLoadingEndsTheRenderPromptly)
{
    const ScopedTempDir dir;
    const auto renders = dir / "renders";
    const auto output = renders.getChildFile ("out.mp4");

    // Every thumbnail grab goes through a stand-in that notes its process id, then becomes the
    // real ffmpeg.
    const auto realFFmpeg = findProgram ("ffmpeg").getFullPathName();
    ASSERT_TRUE (realFFmpeg.isNotEmpty());
    const auto marker = dir / "marker";
    const auto bin = dir / "bin";
    bin.createDirectory();
    writeScript (bin, "ffmpeg", "case \"$*\" in *frames:v*) echo $$ > '" + marker.getFullPathName() + ".new' && mv '"
                                    + marker.getFullPathName() + ".new' '" + marker.getFullPathName() + "';; esac\n"
                                    "exec '" + realFFmpeg + "' \"$@\"");

    struct Phase
    {
        const char* name;
        juce::File project;
        std::function<bool (pid_t)> reached;
    };
    const Phase phases[] = {
        // 300 clips took a minute and a half to stop: every thumbnail was grabbed first.
        { "300 media clips loading their thumbnails",
          project (dir / "media.alproj", {}, {}, mediaFiles (dir / "media", 300)),
          [&] (pid_t) { return marker.existsAsFile(); } },
        // The model's buffers being read (the first of them is in memory).
        { "a glTF naming one file as a hundred buffers", project (dir / "bomb.alproj", gltfBomb (dir / "bomb"), {}, {}),
          [] (pid_t pid) { return statusKilobytes (pid, "VmRSS") > 200 * 1024; } },
    };
    for (const auto& phase : phases)
    {
        SCOPED_TRACE (phase.name);
        renders.deleteRecursively();
        renders.createDirectory();
        output.replaceWithText ("the earlier film");
        marker.deleteFile();

        const auto run = render (phase.project, output, phase.reached, bin);
        std::printf ("%s: stopped %.3f s after SIGTERM, peak resident %ld MB\n", phase.name, run.secondsAfterSignal,
                     run.peakKilobytes / 1024);
        ASSERT_TRUE (run.signalled) << run.text;
        EXPECT_EQ (run.exitCode, 1) << run.text;
        EXPECT_TRUE (run.text.contains ("[ERROR] Rendering stopped by SIGTERM")) << run.text;
        EXPECT_FALSE (run.text.contains ("[PROGRESS] 0%")) << run.text;
        EXPECT_EQ (listFolder (renders), juce::StringArray ("out.mp4"));
        EXPECT_EQ (output.loadFileAsString(), "the earlier film");
        if (marker.existsAsFile())
        {
            EXPECT_FALSE (isAlive ((pid_t) marker.loadFileAsString().trim().getIntValue())) << "a thumbnail grab still runs";
        }
        // A hang guard (the stop comes within a fraction of a second; the figure printed above is
        // the one that counts): the fault this catches took a minute and a half on a quiet machine.
        EXPECT_LT (run.secondsAfterSignal, 30.0);
    }
}

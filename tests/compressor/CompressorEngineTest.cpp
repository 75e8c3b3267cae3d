// SPDX-License-Identifier: GPL-3.0-or-later
#include "compressor/CompressorEngine.h"
#include "CompressorTestSupport.h"
#include "shared/FakeProcessLauncher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using gwk::CompressionConfig;
using gwk::CompressionResult;
using gwk::CompressorEngine;
using gwk::test::CompressorFixtures;
using gwk::test::FakeProcessLauncher;
using gwk::test::FakeProcessScript;
using gwk::test::ScopedTempDir;

namespace
{
using Clock = std::chrono::steady_clock;

struct ProgressLog
{
    std::vector<std::pair<float, juce::String>> calls;
    CompressorEngine::ProgressCallback callback()
    {
        return [this] (float f, const juce::String& s) { calls.emplace_back (f, s); };
    }
};

/** A fake ffprobe/ffmpeg pair: ffprobe answers `duration` and `audio`; ffmpeg plays
    `encoder` and, when `writeOutput` is set, writes a few bytes to its output path. */
struct FakeTools
{
    juce::String duration { "2.000000\n" };
    juce::String audio { "audio\n" };
    FakeProcessScript encoder;
    bool writeOutput = true;
    FakeProcessLauncher launcher;

    FakeTools()
    {
        launcher.script = [this] (const juce::StringArray& args)
        {
            FakeProcessScript s;
            if (args[0] == "ffprobe")
                s.addOutput (args.contains ("format=duration") ? duration : audio);
            else
            {
                s = encoder;
                if (writeOutput && ! s.failToStart)
                    juce::File (args[args.size() - 1]).replaceWithText ("encoded video bytes");
            }
            return s;
        };
    }

    const juce::StringArray* encoderArgs() const
    {
        for (const auto& l : launcher.launches)
            if (l.arguments[0] == "ffmpeg")
                return &l.arguments;
        return nullptr;
    }
};

CompressionConfig jobIn (const juce::File& folder, const juce::String& inputText = "original video")
{
    CompressionConfig c;
    c.inputFile = folder.getChildFile ("in.mp4");
    c.inputFile.replaceWithText (inputText);
    c.outputFile = folder.getChildFile ("out.mp4");
    return c;
}

juce::File copyOf (const juce::File& source, const juce::File& target)
{
    EXPECT_TRUE (source.copyFileTo (target));
    return target;
}

juce::MemoryBlock contentsOf (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return mb;
}
} // namespace

//==============================================================================
TEST (CompressorEngine, FormatBytes)
{
    const juce::int64 tb = (juce::int64) 1 << 40;
    const std::pair<juce::int64, const char*> cases[] = {
        { 0, "0.00 B" }, { 1, "1.00 B" }, { 1023, "1023.00 B" }, { 1024, "1.00 KB" }, { 1536, "1.50 KB" },
        { 1048576, "1.00 MB" }, { 5 * 1048576 + 524288, "5.50 MB" }, { (juce::int64) 1 << 30, "1.00 GB" },
        { tb, "1.00 TB" }, { 2048 * tb, "2048.00 TB" }, { -2048, "-2.00 KB" }, { -5, "-5.00 B" },
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ (CompressorEngine::formatBytes (bytes), text) << bytes;
}

TEST (CompressorEngine, ArgumentVectorsPerCodecFamilyAndPreset)
{
    CompressionConfig c;
    c.inputFile = juce::File ("/videos/in put.mov");
    c.crf = 28;
    const juce::File out ("/videos/out.mov");
    const juce::StringArray head { "ffmpeg", "-y", "-hide_banner", "-loglevel", "warning", "-progress", "pipe:1",
                                   "-i", "/videos/in put.mov" };
    const juce::StringArray tail { "-movflags", "+faststart", "/videos/out.mov" };

    struct Case { const char* codec; const char* preset; bool audio; bool copyAudio; juce::StringArray middle; };
    const juce::StringArray x265 { "-c:v", "libx265", "-crf", "28", "-preset", "medium", "-tag:v", "hvc1" };
    const Case cases[] = {
        { "h265", "medium", false, true, x265 },
        { "HEVC", "medium", false, true, x265 },
        { "X265", "medium", false, true, x265 },
        { "hevc", "veryfast", false, true, { "-c:v", "libx265", "-crf", "28", "-preset", "veryfast", "-tag:v", "hvc1" } },
        { "av1", "medium", false, true, { "-c:v", "libsvtav1", "-crf", "28", "-preset", "6" } },
        { "SVTAV1", "8", false, true, { "-c:v", "libsvtav1", "-crf", "28", "-preset", "8" } },
        { "av1", "", false, true, { "-c:v", "libsvtav1", "-crf", "28", "-preset", "" } },
        { "av1", "-1", false, true, { "-c:v", "libsvtav1", "-crf", "28", "-preset", "6" } },
        { "h264", "slow", false, true, { "-c:v", "libx264", "-crf", "28", "-preset", "slow", "-pix_fmt", "yuv420p" } },
        { "vp9", "fast", false, true, { "-c:v", "libx264", "-crf", "28", "-preset", "fast", "-pix_fmt", "yuv420p" } },
        { "", "medium", false, true, { "-c:v", "libx264", "-crf", "28", "-preset", "medium", "-pix_fmt", "yuv420p" } },
        { "h264", "fast", true, true, { "-c:v", "libx264", "-crf", "28", "-preset", "fast", "-pix_fmt", "yuv420p", "-c:a", "copy" } },
        { "h264", "fast", true, false, { "-c:v", "libx264", "-crf", "28", "-preset", "fast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k" } },
    };

    for (const auto& k : cases)
    {
        SCOPED_TRACE (juce::String (k.codec) + " / " + k.preset);
        c.codec = k.codec;
        c.preset = k.preset;
        c.copyAudio = k.copyAudio;
        auto expected = head;
        expected.addArray (k.middle);
        expected.addArray (tail);
        EXPECT_EQ (CompressorEngine::buildFFmpegArguments (c, k.audio, out), expected);
    }
}

TEST (CompressorEngine, RunsProbesThenTheEncoderIntoATemporaryFileBesideTheOutput)
{
    ScopedTempDir tmp;
    FakeTools tools;
    auto job = jobIn (tmp.get());
    job.codec = "h264";
    job.crf = 30;

    CompressorEngine engine (tools.launcher);
    CompressionResult result;
    ASSERT_TRUE (engine.compress (job, {}, {}, result)) << result.errorMessage;

    ASSERT_EQ (tools.launcher.launches.size(), 3u);
    const auto input = job.inputFile.getFullPathName();
    EXPECT_EQ (tools.launcher.launches[0].arguments,
               (juce::StringArray { "ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                    "default=noprint_wrappers=1:nokey=1", input }));
    EXPECT_EQ (tools.launcher.launches[1].arguments,
               (juce::StringArray { "ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_type",
                                    "-of", "default=noprint_wrappers=1:nokey=1", input }));

    const auto& ffmpeg = tools.launcher.launches[2];
    EXPECT_EQ (ffmpeg.options.standardError, gwk::ProcessOptions::Stream::mergeIntoOutput);
    const juce::File encoderTarget (ffmpeg.arguments[ffmpeg.arguments.size() - 1]);
    EXPECT_EQ (encoderTarget.getParentDirectory(), job.outputFile.getParentDirectory());
    EXPECT_EQ (encoderTarget.getFileExtension(), ".mp4");
    EXPECT_NE (encoderTarget, job.outputFile);
    auto expected = CompressorEngine::buildFFmpegArguments (job, true, encoderTarget);
    EXPECT_EQ (ffmpeg.arguments, expected);

    // The result was renamed onto the output; nothing else is left behind.
    EXPECT_EQ (job.outputFile.loadFileAsString(), "encoded video bytes");
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "in.mp4", "out.mp4" }));
    EXPECT_TRUE (result.success);
    EXPECT_EQ (result.originalSize, job.inputFile.getSize());
    EXPECT_EQ (result.compressedSize, job.outputFile.getSize());
    EXPECT_GT (result.elapsedSeconds, 0.0);
    EXPECT_TRUE (result.errorMessage.isEmpty());
}

TEST (CompressorEngine, ProgressReportsFromSplitLines)
{
    ScopedTempDir tmp;
    FakeTools tools;
    tools.encoder.addOutput ("frame=1\nout_time_us=500000\r\n", 0)
        .addOutput ("out_ti", 10)
        .addOutput ("me_us=N/A\nout_time_us=1000000\n", 20)
        .addOutput ("bitrate=1kbits/s\nout_time_us=9000000\nout_time_us=-5\nprogress=end", 30);

    ProgressLog progress;
    CompressionResult result;
    CompressorEngine engine (tools.launcher);
    ASSERT_TRUE (engine.compress (jobIn (tmp.get()), progress.callback(), {}, result)) << result.errorMessage;

    const std::vector<std::pair<float, juce::String>> expected {
        { 0.25f, "Encoding: 0.5 / 2.0 sec (25%)" },
        { 0.0f, "Encoding: 0.0 / 2.0 sec (0%)" },
        { 0.5f, "Encoding: 1.0 / 2.0 sec (50%)" },
        { 1.0f, "Encoding: 9.0 / 2.0 sec (100%)" },
        { 0.0f, "Encoding: -0.0 / 2.0 sec (0%)" },
        { 1.0f, "Completed" },
    };
    EXPECT_EQ (progress.calls, expected);

    // Without a duration there is nothing to measure against: only the end is reported.
    for (const juce::String unknown : { "", "N/A\n", "nan\n", "garbage" })
    {
        FakeTools noDuration;
        noDuration.duration = unknown;
        noDuration.encoder.addOutput ("out_time_us=500000\n");
        ProgressLog p;
        CompressorEngine e (noDuration.launcher);
        ScopedTempDir t;
        ASSERT_TRUE (e.compress (jobIn (t.get()), p.callback(), {}, result));
        EXPECT_EQ (p.calls, (std::vector<std::pair<float, juce::String>> { { 1.0f, "Completed" } })) << unknown;
    }
}

TEST (CompressorEngine, FailureRows)
{
    struct Case
    {
        const char* name;
        std::function<void (FakeTools&)> setUp;
        juce::String expectedMessage; // prefix
    };
    const Case cases[] = {
        { "ffmpeg cannot start", [] (FakeTools& t) { t.encoder.failToStart = true; }, "Failed to launch FFmpeg process." },
        { "exit code 1 with log",
          [] (FakeTools& t)
          {
              t.encoder.addOutput ("out_time_us=0\n  Error opening output file\n  \n");
              t.encoder.exitCode = 1;
          },
          "FFmpeg process failed with exit code: 1\nout_time_us=0\n  Error opening output file" },
        { "exit code 69, no log", [] (FakeTools& t) { t.encoder.exitCode = 69; }, "FFmpeg process failed with exit code: 69" },
        { "killed by a signal", [] (FakeTools& t) { t.encoder.killedBySignal = SIGSEGV; },
          "FFmpeg process failed with exit code: " + juce::String (128 + SIGSEGV) },
        { "exit 0 without output", [] (FakeTools& t) { t.writeOutput = false; }, "Compressed output file was not created." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedTempDir tmp;
        FakeTools tools;
        c.setUp (tools);
        auto job = jobIn (tmp.get());
        job.outputFile.replaceWithText ("a precious earlier file");

        ProgressLog progress;
        CompressionResult result;
        result.elapsedSeconds = 99.0;
        CompressorEngine engine (tools.launcher);
        EXPECT_FALSE (engine.compress (job, progress.callback(), {}, result));
        EXPECT_FALSE (result.success);
        EXPECT_EQ (result.errorMessage, c.expectedMessage);
        EXPECT_EQ (result.compressedSize, 0);
        for (const auto& call : progress.calls)
            EXPECT_NE (call.second, "Completed");

        // The file that was there before survives, the input is untouched, no temporary is left.
        EXPECT_EQ (job.outputFile.loadFileAsString(), "a precious earlier file");
        EXPECT_EQ (job.inputFile.loadFileAsString(), "original video");
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "in.mp4", "out.mp4" }));
    }

    // A missing input runs nothing.
    ScopedTempDir tmp;
    FakeTools tools;
    CompressionConfig job;
    job.inputFile = tmp / "missing.mp4";
    job.outputFile = tmp / "out.mp4";
    CompressionResult result;
    EXPECT_FALSE (CompressorEngine (tools.launcher).compress (job, {}, {}, result));
    EXPECT_EQ (result.errorMessage, "Input file does not exist: " + job.inputFile.getFullPathName());
    EXPECT_TRUE (tools.launcher.launches.empty());
    EXPECT_EQ (result.elapsedSeconds, 0.0);
}

TEST (CompressorEngine, CancelIsSeenQuicklyAndKillsTheEncoder)
{
    for (const bool noisy : { false, true })
    {
        SCOPED_TRACE (noisy ? "noisy encoder" : "silent encoder");
        ScopedTempDir tmp;
        FakeTools tools;
        tools.encoder.neverExits = true;
        if (noisy)
            for (int ms = 0; ms < 10000; ms += 5)
                tools.encoder.addOutput ("out_time_us=" + juce::String (ms * 100) + "\n", ms);

        auto job = jobIn (tmp.get());
        job.outputFile.replaceWithText ("a precious earlier file");

        std::atomic<bool> cancel { false };
        std::atomic<juce::int64> cancelledAtNs { 0 };
        std::thread canceller ([&]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (150));
            cancelledAtNs = Clock::now().time_since_epoch().count();
            cancel = true;
        });

        CompressionResult result;
        CompressorEngine engine (tools.launcher);
        const bool ok = engine.compress (job, {}, [&] { return cancel.load(); }, result);
        const auto returnedAt = Clock::now().time_since_epoch().count();
        canceller.join();

        EXPECT_FALSE (ok);
        EXPECT_EQ (result.errorMessage, "Compression cancelled by user.");
        EXPECT_EQ (result.elapsedSeconds, 0.0);
        EXPECT_LT (std::chrono::nanoseconds (returnedAt - cancelledAtNs.load()), std::chrono::milliseconds (100));
        ASSERT_NE (tools.launcher.launches.back().process, nullptr);
        EXPECT_EQ (job.outputFile.loadFileAsString(), "a precious earlier file");
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "in.mp4", "out.mp4" }));
    }
}

TEST (CompressorEngine, RealEncodeWithAndWithoutAudio)
{
    const auto& fx = CompressorFixtures::get();
    for (const bool audio : { true, false })
    {
        SCOPED_TRACE (audio ? "with audio" : "without audio");
        ScopedTempDir tmp;
        CompressionConfig job;
        job.inputFile = copyOf (audio ? fx.withAudio : fx.withoutAudio, tmp / "clip.mp4");
        job.outputFile = tmp / "nested/folder/clip_small.mp4"; // the folder is created
        job.codec = "h264";
        job.crf = 30;
        job.preset = "ultrafast";

        gwk::test::RecordingLauncher launcher;
        ProgressLog progress;
        CompressionResult result;
        ASSERT_TRUE (CompressorEngine (launcher).compress (job, progress.callback(), {}, result)) << result.errorMessage;

        EXPECT_TRUE (result.success);
        EXPECT_EQ (result.originalSize, job.inputFile.getSize());
        EXPECT_EQ (result.compressedSize, job.outputFile.getSize());
        EXPECT_LT (result.compressedSize, result.originalSize);
        EXPECT_GT (result.elapsedSeconds, 0.0);
        ASSERT_FALSE (progress.calls.empty());
        EXPECT_EQ (progress.calls.back(), (std::pair<float, juce::String> { 1.0f, "Completed" }));
        for (const auto& [fraction, text] : progress.calls)
            EXPECT_TRUE (fraction >= 0.0f && fraction <= 1.0f);

        const auto* ffmpeg = launcher.find ("ffmpeg");
        ASSERT_NE (ffmpeg, nullptr);
        EXPECT_EQ (ffmpeg->contains ("-c:a"), audio);
        EXPECT_EQ (CompressorEngine::hasAudioStream (job.outputFile), audio);
        EXPECT_NEAR (CompressorEngine::getVideoDurationSeconds (job.outputFile), 1.0, 0.15);
        EXPECT_EQ (gwk::test::listFolder (job.outputFile.getParentDirectory()), juce::StringArray { "clip_small.mp4" });
    }
}

TEST (CompressorEngine, RealEncoderFailureKeepsAnEarlierOutput)
{
    const auto& fx = CompressorFixtures::get();
    ScopedTempDir tmp;
    CompressionConfig job;
    job.inputFile = copyOf (fx.notAVideo, tmp / "broken.mp4");
    job.outputFile = tmp / "out.mp4";
    job.outputFile.replaceWithText ("a precious earlier file");
    job.codec = "h264";

    CompressionResult result;
    EXPECT_FALSE (CompressorEngine().compress (job, {}, {}, result));
    EXPECT_TRUE (result.errorMessage.startsWith ("FFmpeg process failed with exit code: ")) << result.errorMessage;
    EXPECT_TRUE (result.errorMessage.contains ("\n")) << "ffmpeg's own explanation is kept";
    EXPECT_EQ (job.outputFile.loadFileAsString(), "a precious earlier file");
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "broken.mp4", "out.mp4" }));
}

TEST (CompressorEngine, RealCancelKillsFFmpegAndLeavesNothing)
{
    const auto& fx = CompressorFixtures::get();
    ScopedTempDir tmp;
    CompressionConfig job;
    job.inputFile = copyOf (fx.withAudio, tmp / "clip.mp4");
    job.outputFile = tmp / "out.mp4";
    job.codec = "h265";
    job.preset = "veryslow";

    gwk::test::RecordingLauncher launcher;
    const auto start = Clock::now();
    CompressionResult result;
    const bool ok = CompressorEngine (launcher).compress (job, {}, [&]
    {
        return launcher.find ("ffmpeg") != nullptr && Clock::now() - start > std::chrono::milliseconds (100);
    }, result);

    EXPECT_FALSE (ok);
    EXPECT_EQ (result.errorMessage, "Compression cancelled by user.");
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray { "clip.mp4" });
}

TEST (CompressorEngine, ReplaceOnlyWhenSmaller)
{
    const auto& fx = CompressorFixtures::get();

    // Smaller: the result takes the input's place, keeping its permissions; the output name is gone.
    {
        ScopedTempDir tmp;
        CompressionConfig job;
        job.inputFile = copyOf (fx.withAudio, tmp / "clip.mp4");
        ::chmod (job.inputFile.getFullPathName().toRawUTF8(), 0640);
        job.outputFile = tmp / "clip_compressed.mp4";
        job.codec = "h264";
        job.preset = "ultrafast";
        job.crf = 35;
        job.replaceIfSmaller = true;
        const auto originalSize = job.inputFile.getSize();

        ProgressLog progress;
        CompressionResult result;
        ASSERT_TRUE (CompressorEngine().compress (job, progress.callback(), {}, result)) << result.errorMessage;
        EXPECT_EQ (result.originalSize, originalSize);
        EXPECT_EQ (result.compressedSize, job.inputFile.getSize());
        EXPECT_LT (result.compressedSize, originalSize);
        EXPECT_FALSE (job.outputFile.exists());
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray { "clip.mp4" });
        EXPECT_NEAR (CompressorEngine::getVideoDurationSeconds (job.inputFile), 1.0, 0.15);
        struct stat info {};
        ASSERT_EQ (::stat (job.inputFile.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0640u);
        EXPECT_EQ (progress.calls.back().second, "Completed");
    }

    // Not smaller: both files stay, and the sizes say why.
    {
        ScopedTempDir tmp;
        CompressionConfig job;
        job.inputFile = copyOf (fx.tiny, tmp / "tiny.mp4");
        job.outputFile = tmp / "tiny_compressed.mp4";
        job.codec = "h264";
        job.preset = "ultrafast";
        job.crf = 0;
        job.replaceIfSmaller = true;
        const auto before = contentsOf (job.inputFile);

        CompressionResult result;
        ASSERT_TRUE (CompressorEngine().compress (job, {}, {}, result)) << result.errorMessage;
        EXPECT_GE (result.compressedSize, result.originalSize);
        EXPECT_EQ (contentsOf (job.inputFile), before);
        EXPECT_EQ (result.compressedSize, job.outputFile.getSize());
    }
}

TEST (CompressorEngine, ReplaceAcrossFileSystems)
{
    // The input on a RAM file system, the output on the disk: rename cannot cross,
    // so the result is copied beside the input and renamed there.
    const juce::File shm ("/dev/shm");
    if (! shm.isDirectory())
        GTEST_SKIP() << "no /dev/shm";
    const auto inputDir = shm.getChildFile ("auralith-compressor-test-" + juce::String (::getpid()));
    ASSERT_TRUE (inputDir.createDirectory());
    ScopedTempDir outputDir;

    CompressionConfig job;
    job.inputFile = copyOf (CompressorFixtures::get().withAudio, inputDir.getChildFile ("clip.mp4"));
    job.outputFile = outputDir / "clip_compressed.mp4";
    job.codec = "h264";
    job.preset = "ultrafast";
    job.crf = 35;
    job.replaceIfSmaller = true;

    CompressionResult result;
    const bool ok = CompressorEngine().compress (job, {}, {}, result);
    const auto inputFolderAfter = gwk::test::listFolder (inputDir);
    const auto inputSize = job.inputFile.getSize();
    inputDir.deleteRecursively();

    ASSERT_TRUE (ok) << result.errorMessage;
    EXPECT_EQ (inputFolderAfter, juce::StringArray { "clip.mp4" });
    EXPECT_EQ (result.compressedSize, inputSize);
    EXPECT_LT (result.compressedSize, result.originalSize);
    EXPECT_FALSE (job.outputFile.exists());
}

TEST (CompressorEngine, RefusesAnOutputThatNamesTheInput)
{
    ScopedTempDir tmp;
    const auto sub = tmp / "sub";
    ASSERT_TRUE (sub.createDirectory());
    const auto input = tmp / "clip.mp4";
    ASSERT_TRUE (input.replaceWithText ("the only copy of my video"));
    const auto symlink = tmp / "link.mp4";
    ASSERT_TRUE (input.createSymbolicLink (symlink, true));
    const auto hardlink = tmp / "hard.mp4";
    ASSERT_EQ (::link (input.getFullPathName().toRawUTF8(), hardlink.getFullPathName().toRawUTF8()), 0);

    const juce::String spellings[] = {
        input.getFullPathName(),
        tmp.get().getFullPathName() + "/./clip.mp4",
        sub.getFullPathName() + "/../clip.mp4",
        tmp.get().getFullPathName() + "//clip.mp4",
        symlink.getFullPathName(),
        hardlink.getFullPathName(),
    };

    for (const auto& spelling : spellings)
    {
        for (const bool replace : { false, true })
        {
            SCOPED_TRACE (spelling);
            FakeTools tools;
            CompressionConfig job;
            job.inputFile = input;
            job.outputFile = juce::File (spelling);
            job.replaceIfSmaller = replace;

            CompressionResult result;
            EXPECT_FALSE (CompressorEngine (tools.launcher).compress (job, {}, {}, result));
            EXPECT_TRUE (result.errorMessage.startsWith ("Output file is the same as the input file: ")) << result.errorMessage;
            EXPECT_TRUE (tools.launcher.launches.empty());
            EXPECT_EQ (input.loadFileAsString(), "the only copy of my video");
        }
    }
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "clip.mp4", "hard.mp4", "link.mp4", "sub" }));
    EXPECT_FALSE (CompressorEngine::isSameFile (input, tmp / "other.mp4"));
}

TEST (CompressorEngine, ProbesOfRealFilesAndTheirTimeLimit)
{
    const auto& fx = CompressorFixtures::get();
    EXPECT_TRUE (CompressorEngine::isFFmpegAvailable());
    EXPECT_TRUE (CompressorEngine::hasAudioStream (fx.withAudio));
    EXPECT_FALSE (CompressorEngine::hasAudioStream (fx.withoutAudio));
    EXPECT_FALSE (CompressorEngine::hasAudioStream (fx.notAVideo));
    EXPECT_NEAR (CompressorEngine::getVideoDurationSeconds (fx.withAudio), 1.0, 0.15);
    EXPECT_EQ (CompressorEngine::getVideoDurationSeconds (fx.notAVideo), 0.0);
    EXPECT_EQ (CompressorEngine::getVideoDurationSeconds (juce::File ("/nonexistent.mp4")), 0.0);

    // A FIFO with no writer would block ffprobe forever; the time limit frees the caller.
    ScopedTempDir tmp;
    const auto fifo = tmp / "stuck.mp4";
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto start = Clock::now();
    EXPECT_FALSE (CompressorEngine::hasAudioStream (fifo, gwk::ProcessLauncher::getSystem(), 200));
    EXPECT_EQ (CompressorEngine::getVideoDurationSeconds (fifo, gwk::ProcessLauncher::getSystem(), 200), 0.0);
    EXPECT_LT (Clock::now() - start, std::chrono::seconds (3));

    // A cancel request during the probes ends the job too.
    std::atomic<bool> cancel { false };
    std::thread canceller ([&] { std::this_thread::sleep_for (std::chrono::milliseconds (100)); cancel = true; });
    CompressionConfig job;
    job.inputFile = fifo;
    job.outputFile = tmp / "out.mp4";
    CompressionResult result;
    EXPECT_FALSE (CompressorEngine().compress (job, {}, [&] { return cancel.load(); }, result));
    canceller.join();
    EXPECT_EQ (result.errorMessage, "Compression cancelled by user.");
    EXPECT_LT (Clock::now() - start, std::chrono::seconds (4));

    // Whether ffmpeg can run at all.
    FakeProcessLauncher fake;
    fake.script = [] (const juce::StringArray&) { FakeProcessScript s; s.failToStart = true; return s; };
    EXPECT_FALSE (CompressorEngine::isFFmpegAvailable (fake));
    fake.script = [] (const juce::StringArray&) { FakeProcessScript s; s.addOutput ("FFMPEG VERSION 9\n"); return s; };
    EXPECT_TRUE (CompressorEngine::isFFmpegAvailable (fake));
    fake.script = [] (const juce::StringArray&) { FakeProcessScript s; s.addOutput ("something else\n"); return s; };
    EXPECT_FALSE (CompressorEngine::isFFmpegAvailable (fake));
    EXPECT_EQ (fake.launches.back().arguments, (juce::StringArray { "ffmpeg", "-version" }));
}

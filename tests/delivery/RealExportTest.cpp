// SPDX-License-Identifier: GPL-3.0-or-later
// Exports of the demo project through the real ffmpeg: the file's streams, one frame decoded
// back against the stage's image, the user's file at the output path surviving a cancel,
// an encoder killed mid-export and a missing ffmpeg, and encoders that print a lot before they
// read or stop reading altogether.
#include "DeliveryTestSupport.h"
#include "core/PluginProcessor.h"
#include "delivery/VideoExporter.h"
#include "visual/VisualizerCanvas.h"

#include <csignal>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <iostream>

using namespace gwk;
using namespace gwk::test;

namespace
{
struct RealExportTest : ::testing::Test
{
    GlowdeckProcessor processor; // holds the demo project
    VisualizerCanvas stage { processor };
    HardwareCodecRecommendation probe; // CPU only, as this machine's probe finds
    ScopedTempDir dir;

    void SetUp() override { stage.stopTimer(); }

    VideoExportSettings demo (double seconds)
    {
        VideoExportSettings s;
        s.outputFile = dir / "demo export.mp4";
        s.width = 320;
        s.height = 240;
        s.fps = 30;
        s.startSeconds = 0.0;
        s.endSeconds = seconds;
        s.encoderPreset = Auto;
        return s;
    }
};

juce::Image flipped (const juce::Image& src)
{
    juce::Image out (juce::Image::ARGB, src.getWidth(), src.getHeight(), false);
    for (int y = 0; y < src.getHeight(); ++y)
        for (int x = 0; x < src.getWidth(); ++x)
            out.setPixelAt (x, src.getHeight() - 1 - y, src.getPixelAt (x, y));
    return out;
}

juce::Image swappedRedBlue (const juce::Image& src)
{
    juce::Image out (juce::Image::ARGB, src.getWidth(), src.getHeight(), false);
    for (int y = 0; y < src.getHeight(); ++y)
        for (int x = 0; x < src.getWidth(); ++x)
        {
            const auto c = src.getPixelAt (x, y);
            out.setPixelAt (x, y, juce::Colour (c.getBlue(), c.getGreen(), c.getRed(), c.getAlpha()));
        }
    return out;
}
} // namespace

TEST_F (RealExportTest, DemoProjectExportsToAPlayableMp4)
{
    VideoExportSession session (ProcessLauncher::getSystem(), &probe);
    ASSERT_TRUE (session.begin (processor, stage, demo (2.0)));
    EXPECT_EQ (session.encoderLabel, "Ultra-Fast CPU H.264 (superfast / CRF 18)");

    constexpr int checkedFrame = 45;
    juce::Image rendered;
    while (true)
    {
        const bool more = session.renderNextFrame();
        if (session.frameIndex == checkedFrame + 1)
            rendered = session.getFrameImage().createCopy();
        if (! more)
            break;
    }
    ASSERT_FALSE (session.hasFailed());
    ASSERT_TRUE (session.finish (false));

    const auto file = dir / "demo export.mp4";
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("demo export.mp4"));
    EXPECT_EQ (probeStream (file, "v:0", "codec_name,width,height,r_frame_rate,nb_read_frames"),
               "codec_name=h264\nwidth=320\nheight=240\nr_frame_rate=30/1\nnb_read_frames=60");
    EXPECT_EQ (probeStream (file, "a:0", "codec_name,sample_rate,channels"),
               "codec_name=aac\nsample_rate=48000\nchannels=2");

    // The frame decoded back is the stage's image for that time, right way up and in colour order.
    const auto decoded = decodeFrame (file, checkedFrame, 320, 240);
    ASSERT_TRUE (decoded.isValid());
    savePng (rendered, "export_frame_rendered.png");
    savePng (decoded, "export_frame_decoded.png");
    // The demo's first scene is a dense wireframe of thin coloured lines, which lose most of their
    // colour to H.264's 4:2:0 chroma; a flipped or red-blue swapped frame still differs far more.
    const double same = meanDifference (rendered, decoded);
    EXPECT_LT (same, 12.0);
    EXPECT_GT (meanDifference (flipped (rendered), decoded), same * 2.0);
    EXPECT_GT (meanDifference (swappedRedBlue (rendered), decoded), same * 2.0);
}

TEST_F (RealExportTest, UsersFileSurvivesCancelAKilledEncoderAndMissingFFmpeg)
{
    const auto existing = dir / "demo export.mp4";

    enum class Ending { cancel, encoderKilled, noFFmpeg };
    for (const auto ending : { Ending::cancel, Ending::encoderKilled, Ending::noFFmpeg })
    {
        existing.replaceWithText ("the user's earlier film");
        RecordingSystemLauncher launcher;
        VideoExportSession session (launcher, &probe);

        if (ending == Ending::noFFmpeg)
        {
            const ScopedTempDir emptyFolder;
            const ScopedSearchPath path (emptyFolder.get(), true);
            EXPECT_FALSE (session.begin (processor, stage, demo (1.0)));
            EXPECT_EQ (launcher.launches.size(), 2u); // the chosen preset, then CPU H.264 once more
        }
        else
        {
            // Each call hands its frame over however slowly a busy machine starts the encoder (by
            // default a call comes back after a second with its frame still to hand over); the
            // encoder's stall limit still ends a hung one.
            session.frameWaitMs = 10 * 60 * 1000;
            ASSERT_TRUE (session.begin (processor, stage, demo (1.0)));
            for (int i = 0; i < 5; ++i)
                ASSERT_TRUE (session.renderNextFrame());
            ASSERT_EQ (session.frameIndex, 5);

            if (ending == Ending::encoderKilled)
            {
                ASSERT_EQ (launcher.launches.size(), 1u);
                ASSERT_TRUE (session.waitForPendingFrames());
                const auto encoder = launcher.launches[0].pid;
                ::kill (encoder, SIGKILL);
                // Its end (not yet reaped: the session does that) closes its input.
                siginfo_t info {};
                ASSERT_EQ (::waitid (P_PID, (id_t) encoder, &info, WEXITED | WNOWAIT), 0);
                // The next call finds it ended (without a crash), hands it no frame and stops the
                // export.
                EXPECT_FALSE (session.renderNextFrame());
                EXPECT_TRUE (session.hasFailed());
                EXPECT_TRUE (session.getErrorText().startsWith ("The encoder stopped before every frame was written"))
                    << session.getErrorText();
                EXPECT_EQ (session.frameIndex, 5);
            }
            EXPECT_FALSE (session.finish (ending == Ending::cancel));
        }

        EXPECT_EQ (existing.loadFileAsString(), "the user's earlier film");
        EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("demo export.mp4"));
        EXPECT_FALSE (stage.isExportRenderingActive());
    }
}

TEST_F (RealExportTest, AnEncoderThatPrintsALotBeforeItReadsIsHeardOut)
{
    // Stand-ins that print some 300 KB (far more than a pipe holds) before they read a frame: one
    // then encodes with the real ffmpeg, one gives up without reading.
    const auto realFFmpeg = findProgram ("ffmpeg").getFullPathName();
    ASSERT_TRUE (realFFmpeg.isNotEmpty());
    const juce::String chatter = "i=0\nwhile [ $i -lt 3000 ]; do\n"
                                 "  echo \"line $i of a long and chatty encoder that has a lot to say before it reads\" >&2\n"
                                 "  i=$((i+1))\ndone\n";
    struct Case { const char* name; juce::String ending; bool completes; };
    const Case cases[] = {
        { "then encodes", "exec '" + realFFmpeg + "' \"$@\"", true },
        { "then fails", "echo 'Conversion failed!' >&2\nexit 1", false },
    };

    for (const auto& c : cases)
    {
        const ScopedTempDir bin;
        writeScript (bin.get(), "ffmpeg", chatter + c.ending);
        const ScopedSearchPath path (bin.get(), false);

        RecordingSystemLauncher launcher;
        VideoExportSession session (launcher, &probe);
        ASSERT_TRUE (session.begin (processor, stage, demo (1.0))) << c.name;
        ASSERT_EQ (launcher.launches.size(), 1u) << c.name;
        {
            const ChildKillGuard guard (launcher.launches[0].pid, 60.0);
            while (session.renderNextFrame()) {}
            session.waitForPendingFrames();
            EXPECT_FALSE (guard.fired()) << c.name << ": the export hung on the encoder";
        }

        EXPECT_EQ (session.finish (false), c.completes) << c.name << ": " << session.getErrorText();
        if (c.completes)
        {
            EXPECT_EQ (probeStream (dir / "demo export.mp4", "v:0", "codec_name,nb_read_frames"),
                       "codec_name=h264\nnb_read_frames=30") << c.name;
            EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("demo export.mp4")) << c.name;
            (dir / "demo export.mp4").deleteFile();
        }
        else
        {
            EXPECT_EQ (session.getErrorText(), "The encoder stopped before every frame was written: Conversion failed!");
            EXPECT_TRUE (listFolder (dir.get()).isEmpty()) << c.name;
        }
    }
}

TEST_F (RealExportTest, AStalledEncoderGivesTheCallerBackAndIsEndedByAStopOrCancel)
{
    const auto existing = dir / "demo export.mp4";
    enum class Ending { stopAsked, cancelled };
    for (const auto ending : { Ending::stopAsked, Ending::cancelled })
    {
        const char* what = ending == Ending::stopAsked ? "stop asked" : "cancelled";
        existing.replaceWithText ("the user's earlier film");
        RecordingSystemLauncher launcher;
        VideoExportSession session (launcher, &probe);
        bool stop = false;
        session.shouldStop = [&] { return stop; };
        ASSERT_TRUE (session.begin (processor, stage, demo (2.0))) << what;
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE (session.renderNextFrame()) << what;
        ASSERT_TRUE (session.waitForPendingFrames()) << what;

        // The encoder stops reading: no more frames are handed over than the writer keeps in
        // flight, and every call still comes back, so a window's timer keeps its Cancel button
        // working.
        const auto encoder = launcher.launches[0].pid;
        ASSERT_EQ (::kill (encoder, SIGSTOP), 0);
        {
            const ChildKillGuard guard (encoder, 60.0);
            const int inFlight = VideoExportSession::framesInFlightFor (320 * 240 * 4);
            for (int call = 0; call < inFlight + 4; ++call)
                ASSERT_TRUE (session.renderNextFrame()) << what << ", call " << call;
            EXPECT_FALSE (guard.fired()) << what << ": a call waited for the stalled encoder";
            EXPECT_LE (session.frameIndex, 5 + inFlight) << what;
            EXPECT_FALSE (session.hasFailed()) << what;

            const auto asked = juce::Time::getMillisecondCounterHiRes();
            if (ending == Ending::stopAsked)
            {
                stop = true;
                EXPECT_FALSE (session.renderNextFrame()) << what;
                EXPECT_EQ (session.getErrorText(), "Stopped") << what;
                EXPECT_FALSE (isAlive (encoder)) << what << ": the stalled encoder still runs";
            }
            EXPECT_FALSE (session.finish (ending == Ending::cancelled)) << what;
            EXPECT_FALSE (guard.fired()) << what << ": the stalled encoder was not ended";
            // A hang guard only: the guard above ends the encoder after a minute.
            EXPECT_LT ((juce::Time::getMillisecondCounterHiRes() - asked) / 1000.0, 30.0) << what;
        }
        EXPECT_FALSE (isAlive (encoder)) << what;
        EXPECT_EQ (existing.loadFileAsString(), "the user's earlier film") << what;
        EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("demo export.mp4")) << what;
        EXPECT_FALSE (stage.isExportRenderingActive()) << what;
    }
}

TEST_F (RealExportTest, CancelAtTheLargestFrameSizeEndsTheEncoderAndLeavesNothing)
{
    // 8192 x 4320, the largest frame an export takes (141 MB a frame, far more than the pipe
    // holds). The cancel finds the encoder encoding, stopped with a frame blocked in its full
    // pipe, or as a stand-in whose helper holds its input open without ever reading it.
    const auto realFFmpeg = findProgram ("ffmpeg").getFullPathName();
    ASSERT_TRUE (realFFmpeg.isNotEmpty());
    const ScopedTempDir work;
    const auto helperPidFile = work / "helper.pid";
    const auto existing = dir / "demo export.mp4";

    enum class Encoder { encoding, stoppedWithAFullPipe, helperHoldsItsInput };
    for (const auto kind : { Encoder::encoding, Encoder::stoppedWithAFullPipe, Encoder::helperHoldsItsInput })
    {
        const char* what = kind == Encoder::encoding ? "encoding"
                         : kind == Encoder::stoppedWithAFullPipe ? "stopped with a full pipe" : "helper holds its input";
        existing.replaceWithText ("the user's earlier film");
        std::unique_ptr<ScopedSearchPath> path;
        if (kind == Encoder::helperHoldsItsInput)
        {
            writeScript (work.get(), "ffmpeg", "exec 3<&0\nsleep 600 <&3 &\necho $! > '" + helperPidFile.getFullPathName()
                                                   + "'\nexec 3<&-\nwait");
            path = std::make_unique<ScopedSearchPath> (work.get(), false);
        }

        RecordingSystemLauncher launcher;
        VideoExportSession session (launcher, &probe);
        auto settings = demo (2.0);
        settings.width = 8192;
        settings.height = 4320;
        ASSERT_TRUE (session.begin (processor, stage, settings)) << what << ": " << session.getErrorText();
        ASSERT_EQ (launcher.launches.size(), 1u) << what;
        const auto encoder = launcher.launches[0].pid;
        pid_t helper = -1;
        if (kind == Encoder::helperHoldsItsInput)
        {
            const auto giveUp = juce::Time::getMillisecondCounterHiRes() + 60000.0; // a hang guard only
            while ((helper = (pid_t) helperPidFile.loadFileAsString().trim().getIntValue()) <= 0
                   && juce::Time::getMillisecondCounterHiRes() < giveUp)
                juce::Thread::sleep (10);
            ASSERT_GT (helper, 0) << what;
        }
        if (kind == Encoder::stoppedWithAFullPipe)
            ASSERT_EQ (::kill (encoder, SIGSTOP), 0);

        double cancelSeconds = 0.0;
        {
            // A hang guard only: it ends the encoder after two minutes.
            const ChildKillGuard guard (encoder, 120.0);
            const auto drawStart = juce::Time::getMillisecondCounterHiRes();
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE (session.renderNextFrame()) << what << ": " << session.getErrorText();
            std::cout << "[ MEASURE  ] 8192x4320 (" << what << "): 3 calls of renderNextFrame took "
                      << (juce::Time::getMillisecondCounterHiRes() - drawStart) / 1000.0 << " s" << std::endl;

            const auto asked = juce::Time::getMillisecondCounterHiRes();
            EXPECT_FALSE (session.finish (true)) << what;
            cancelSeconds = (juce::Time::getMillisecondCounterHiRes() - asked) / 1000.0;
            EXPECT_FALSE (guard.fired()) << what << ": the cancel waited for the encoder";
        }
        std::cout << "[ MEASURE  ] cancel at 8192x4320 (" << what << "): encoder ended and files removed in "
                  << cancelSeconds << " s" << std::endl;
        // A hang guard only (the cancel takes a fraction of a second); the figure above is the one that counts.
        EXPECT_LT (cancelSeconds, 60.0) << what;
        EXPECT_FALSE (isAlive (encoder)) << what;
        if (helper > 0)
        {
            // Killed with the encoder's group; a signal takes its moment to end a process on a
            // busy machine (the wait is a hang guard only).
            const auto giveUp = juce::Time::getMillisecondCounterHiRes() + 60000.0;
            while (isAlive (helper) && juce::Time::getMillisecondCounterHiRes() < giveUp)
                juce::Thread::sleep (10);
            EXPECT_FALSE (isAlive (helper)) << what << ": the encoder's helper still runs";
            ::kill (helper, SIGKILL);
        }
        EXPECT_EQ (session.getErrorText(), "Stopped") << what;
        EXPECT_EQ (existing.loadFileAsString(), "the user's earlier film") << what;
        EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("demo export.mp4")) << what;
        EXPECT_FALSE (stage.isExportRenderingActive()) << what;
    }
}

TEST_F (RealExportTest, AnEncoderThatMakesNoProgressFailsTheExportWithATextSayingSo)
{
    // Stand-ins that stop reading after a few frames' worth, or take every frame and then never
    // end; the stall limit is shorter here (a minute by default), still far more than a working
    // stand-in ever pauses on a busy machine.
    struct Case { const char* what; juce::String script; juce::String error; };
    const Case cases[] = {
        { "stops reading", "head -c 500000 > /dev/null\nexec sleep 600",
          "The encoder made no progress for 5 s (it stopped taking frames); the export was stopped" },
        { "never ends", "cat > /dev/null\nexec sleep 600",
          "The encoder made no progress for 5 s while finishing the video; the export was stopped" },
    };
    const auto existing = dir / "demo export.mp4";
    for (const auto& c : cases)
    {
        existing.replaceWithText ("the user's earlier film");
        const ScopedTempDir bin;
        writeScript (bin.get(), "ffmpeg", c.script);
        const ScopedSearchPath path (bin.get(), false);

        RecordingSystemLauncher launcher;
        VideoExportSession session (launcher, &probe);
        session.stallLimitMs = 5000;
        ASSERT_TRUE (session.begin (processor, stage, demo (1.0))) << c.what;
        const auto encoder = launcher.launches[0].pid;
        {
            const ChildKillGuard guard (encoder, 60.0); // a hang guard only
            while (session.renderNextFrame()) {}
            EXPECT_FALSE (session.finish (false)) << c.what;
            EXPECT_FALSE (guard.fired()) << c.what << ": the export waited for the stuck encoder";
        }
        EXPECT_EQ (session.getErrorText(), c.error) << c.what;
        EXPECT_FALSE (isAlive (encoder)) << c.what;
        EXPECT_EQ (existing.loadFileAsString(), "the user's earlier film") << c.what;
        EXPECT_EQ (listFolder (dir.get()), juce::StringArray ("demo export.mp4")) << c.what;
    }
}

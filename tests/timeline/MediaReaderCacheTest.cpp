// SPDX-License-Identifier: GPL-3.0-or-later
// The media reader's frame cache, request slot and decode thread.
#include "MediaReaderTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <system_error>

namespace
{
using gwk::VideoMediaReader;
using gwk::test::FrameStreamScript;
using gwk::test::MediaFixtures;
using gwk::test::RecordingLauncher;
using gwk::test::msSince;
using Clock = std::chrono::steady_clock;

/** Waits in these tests are hang guards only: what they wait for takes a fraction of this. */
constexpr int hangGuardMs = 60000;

/** A reader whose decode thread never runs: requests stay in the slot for the test to read. */
VideoMediaReader::ThreadStarter noThread()
{
    return [] (std::function<void()>) { return std::thread(); };
}

/** Frames whose red channel carries their grid index (mod 256), so a test can tell them apart. */
FrameStreamScript indexedFrames (const juce::StringArray& args)
{
    FrameStreamScript s;
    const int start = VideoMediaReader::frameIndexForTime (args[args.indexOf ("-ss") + 1].getDoubleValue());
    s.frameCount = juce::roundToInt (args[args.indexOf ("-t") + 1].getDoubleValue() * 15.0);
    s.colourOfFrame = [start] (int k) { return juce::Colour::fromRGB ((juce::uint8) ((start + k) & 255), 100, 50); };
    return s;
}

int indexOf (const juce::Image& frame)
{
    return frame.isValid() ? frame.getPixelAt (0, 0).getRed() : -1;
}

struct CacheTest : ::testing::Test
{
    gwk::test::ScopedTempDir dir;
    RecordingLauncher launcher;
    juce::File clip, other;

    void SetUp() override
    {
        clip = gwk::test::makeDummyFile (dir.get(), "clip.mp4");
        other = gwk::test::makeDummyFile (dir.get(), "other.mp4");
        launcher.frameScript = indexedFrames;
    }

    static void expectRequest (const VideoMediaReader& reader, const juce::File& file, int index)
    {
        juce::String path;
        int frame = -2;
        ASSERT_TRUE (reader.getPendingRequest (path, frame));
        EXPECT_EQ (path, file.getFullPathName());
        EXPECT_EQ (frame, index);
    }
};

//==============================================================================
TEST_F (CacheTest, RequestsLandOnTheGridAndReplaceEachOther)
{
    VideoMediaReader reader (launcher, noThread());
    juce::String path;
    int index = 0;
    EXPECT_FALSE (reader.getPendingRequest (path, index));

    struct Case { double seconds; int index; };
    for (const auto& c : { Case { 1.0, 15 }, Case { 1.0333, 15 }, Case { 1.0334, 16 }, Case { -4.0, 0 } })
    {
        reader.requestPrefetch (clip, c.seconds);
        expectRequest (reader, clip, c.index);
    }
    // One slot: the newest unserved request wins; a missing file asks for nothing.
    reader.requestPrefetch (other, 2.0);
    reader.requestPrefetch (dir / "gone.mp4", 9.0);
    expectRequest (reader, other, 30);
    EXPECT_EQ (launcher.getNumLaunches(), 0u);
}

TEST_F (CacheTest, MissesAnswerWithTheNearestFrameOfTheSameFile)
{
    VideoMediaReader reader (launcher, noThread());
    reader.decodeBurstIntoCache (clip, 10, 1);
    reader.decodeBurstIntoCache (clip, 40, 1);
    reader.decodeBurstIntoCache (other, 21, 1);
    ASSERT_EQ (reader.getNumCachedFrames(), 3u);
    const auto launches = launcher.getNumLaunches();

    // Index 20: frame 10 is nearer than 40 (other.mp4's frame 21 does not count); a burst from 20 is asked for.
    auto frame = reader.getCachedFrame (clip, 20.0 / 15.0, 640, 360, false);
    EXPECT_EQ (indexOf (frame), 10);
    expectRequest (reader, clip, 20);
    EXPECT_EQ (frame.getWidth(), 640);

    EXPECT_EQ (indexOf (reader.getCachedFrame (clip, 33.0 / 15.0, 640, 360, false)), 40);
    expectRequest (reader, clip, 33);
    // Equal distances: the first in key order ("clip.mp4@10" before "clip.mp4@40").
    EXPECT_EQ (indexOf (reader.getCachedFrame (clip, 25.0 / 15.0, 640, 360, false)), 10);

    // Nothing cached for a file: no image, but the request is posted.
    auto third = gwk::test::makeDummyFile (dir.get(), "third.mov");
    EXPECT_FALSE (reader.getCachedFrame (third, 1.0, 640, 360, false).isValid());
    expectRequest (reader, third, 15);

    // A missing file: no image and no request.
    EXPECT_FALSE (reader.getCachedFrame (dir / "gone.mp4", 1.0, 640, 360, false).isValid());
    expectRequest (reader, third, 15);

    // Lookups on the stage's path never start a program.
    EXPECT_EQ (launcher.getNumLaunches(), launches);
}

TEST_F (CacheTest, HitsPrefetchHalfASecondAheadOnlyWhenTheLookAheadFrameIsMissing)
{
    VideoMediaReader reader (launcher, noThread());
    reader.decodeBurstIntoCache (clip, 15, 1);

    // Hit at 1.0 s (frame 15) with frame 25 missing: a burst from 15 x 1.5 = 22.5 -> 23.
    EXPECT_EQ (indexOf (reader.getCachedFrame (clip, 1.0, 640, 360, false)), 15);
    expectRequest (reader, clip, 23);

    // With frame 25 cached, a hit posts nothing (the slot keeps other.mp4's request); nor does
    // an export, which reads from its own decoder.
    VideoMediaReader second (launcher, noThread());
    for (int index : { 15, 25, 40 })
        second.decodeBurstIntoCache (clip, index, 1);
    second.requestPrefetch (other, 0.0);
    EXPECT_EQ (indexOf (second.getCachedFrame (clip, 1.0, 640, 360, false)), 15);
    expectRequest (second, other, 0);
    second.getCachedFrame (clip, 40.0 / 15.0, 640, 360, true);
    expectRequest (second, other, 0);
}

TEST_F (CacheTest, EvictsTheLeastRecentlyTouchedEntryAtCapacity)
{
    VideoMediaReader reader (launcher, noThread());
    reader.decodeBurstIntoCache (clip, 0, 180);
    ASSERT_EQ (reader.getNumCachedFrames(), 180u);

    // Touch frame 0 later than every other entry, then add frame 180.
    std::this_thread::sleep_for (std::chrono::milliseconds (3));
    EXPECT_EQ (indexOf (reader.getCachedFrame (clip, 0.0, 640, 360, false)), 0);
    reader.decodeBurstIntoCache (clip, 180, 1);

    EXPECT_EQ (reader.getNumCachedFrames(), 180u);
    EXPECT_TRUE (reader.isFrameCached (clip.getFullPathName(), 0));
    EXPECT_TRUE (reader.isFrameCached (clip.getFullPathName(), 180));
    EXPECT_FALSE (reader.isFrameCached (clip.getFullPathName(), 1)); // oldest, first in key order

    // New files' bursts, however long, never take the cache past its bound.
    reader.decodeBurstIntoCache (other, 0, 45);
    EXPECT_EQ (reader.getNumCachedFrames(), 180u);
    reader.decodeBurstIntoCache (other, 100, 90);
    EXPECT_EQ (reader.getNumCachedFrames(), 180u);

    reader.clearCache();
    EXPECT_EQ (reader.getNumCachedFrames(), 0u);
}

TEST_F (CacheTest, BurstsSkipCachedLeadingFrames)
{
    VideoMediaReader reader (launcher, noThread());
    reader.decodeBurstIntoCache (clip, 0, 45);
    EXPECT_EQ (reader.getNumCachedFrames(), 45u);
    ASSERT_EQ (launcher.getNumLaunches(), 1u);

    // All 45 cached: no program at all.
    reader.decodeBurstIntoCache (clip, 0, 45);
    EXPECT_EQ (launcher.getNumLaunches(), 1u);
    reader.decodeBurstIntoCache (clip, 5, 0);
    EXPECT_EQ (launcher.getNumLaunches(), 1u);

    // Frames 0..44 cached: a burst from 40 starts at 45 for the remaining 40 frames.
    reader.decodeBurstIntoCache (clip, 40, 45);
    const auto records = launcher.getRecords();
    ASSERT_EQ (records.size(), 2u);
    EXPECT_EQ (records[1].arguments[records[1].arguments.indexOf ("-ss") + 1], "3.000");
    EXPECT_EQ (records[1].arguments[records[1].arguments.indexOf ("-t") + 1], "2.667");
    EXPECT_TRUE (reader.isFrameCached (clip.getFullPathName(), 84));
    EXPECT_EQ (indexOf (reader.getCachedFrame (clip, 84.0 / 15.0, 640, 360, false)), 84);
}

TEST_F (CacheTest, ABurstYieldsOnlyToRequestsItCannotServe)
{
    struct Case { const char* what; bool otherFile; int requestIndex; bool ends; };
    const Case cases[] = {
        { "another file", true, 10, true },
        { "more than 45 frames past the next frame", false, 57, true },
        { "exactly 45 frames past the next frame", false, 56, false },
        { "20 frames ahead", false, 30, false },
        { "behind but close", false, 2, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RecordingLauncher local;
        VideoMediaReader reader (local, noThread());
        local.frameScript = [&] (const juce::StringArray& args)
        {
            auto s = indexedFrames (args);
            // While frame 10 is being read, a new request arrives.
            s.beforeFrame = [&] (int k) { if (k == 10) reader.requestPrefetch (c.otherFile ? other : clip, c.requestIndex / 15.0); };
            return s;
        };
        reader.decodeBurstIntoCache (clip, 0, 45);

        const auto records = local.getRecords();
        ASSERT_EQ (records.size(), 1u);
        EXPECT_EQ (records[0].killed->load(), c.ends);
        EXPECT_TRUE (reader.isFrameCached (clip.getFullPathName(), 10));
        EXPECT_EQ (reader.isFrameCached (clip.getFullPathName(), 11), ! c.ends);
        EXPECT_EQ (reader.getNumCachedFrames(), c.ends ? 11u : 45u);
        // The request stays in the slot and is served next.
        expectRequest (reader, c.otherFile ? other : clip, c.requestIndex);
    }
}

TEST_F (CacheTest, AnExportReadsAVideoInOrderThroughOneDecoderAtItsOwnSize)
{
    const auto& fx = MediaFixtures::get();
    RecordingLauncher real; // real ffmpeg
    VideoMediaReader reader (real, noThread());
    reader.beginExportDecoding (30.0);

    // Every frame of the export, in order, from one decoder at the export's (capped) size.
    struct Case { int frame; juce::Colour colour; };
    const Case expected[] = { { 15, juce::Colours::red }, { 45, juce::Colours::lime }, { 75, juce::Colours::blue },
                              { 105, juce::Colours::white } };
    for (int frame = 0; frame < 120; ++frame)
    {
        const auto image = reader.getCachedFrame (fx.video, frame / 30.0, 1920, 1080, true);
        ASSERT_TRUE (image.isValid()) << frame;
        EXPECT_EQ (image.getWidth(), 1280);
        EXPECT_EQ (image.getHeight(), 720);
        for (const auto& c : expected)
        {
            if (c.frame == frame)
            {
                EXPECT_TRUE (gwk::test::nearColour (gwk::test::centreColour (image), c.colour)) << frame;
            }
        }
    }
    ASSERT_EQ (real.getNumLaunches(), 1u);
    const auto args = real.getRecords()[0].arguments;
    EXPECT_EQ (args[args.indexOf ("-ss") + 1], "0.000");
    EXPECT_EQ (args[args.indexOf ("-vf") + 1], "fps=30.000000:start_time=0,scale=1280:720");
    EXPECT_TRUE (reader.takeExportDecodeError().isEmpty());

    // Past its end a video holds its last frame; nothing is started for it.
    EXPECT_TRUE (gwk::test::nearColour (gwk::test::centreColour (reader.getCachedFrame (fx.video, 4.5, 1920, 1080, true)),
                                        juce::Colours::white));
    EXPECT_EQ (real.getNumLaunches(), 1u);

    // Going back (a loop that wrapped) starts the decoder again from that time.
    EXPECT_TRUE (gwk::test::nearColour (gwk::test::centreColour (reader.getCachedFrame (fx.video, 1.5, 1280, 720, true)),
                                        juce::Colours::lime));
    ASSERT_EQ (real.getNumLaunches(), 2u);
    EXPECT_EQ (real.getRecords()[1].arguments[real.getRecords()[1].arguments.indexOf ("-ss") + 1], "1.500");

    // Another size is another decoder; exports post no requests and fill no cache.
    EXPECT_EQ (reader.getCachedFrame (fx.video, 0.0, 0, 0, true).getWidth(), 640);
    EXPECT_EQ (real.getNumLaunches(), 3u);
    juce::String pendingPath;
    int pendingIndex = 0;
    EXPECT_FALSE (reader.getPendingRequest (pendingPath, pendingIndex));
    EXPECT_EQ (reader.getNumCachedFrames(), 0u);

    // A decoder that cannot be started is an error naming the file and the time.
    reader.beginExportDecoding (30.0);
    real.failToStart = true;
    EXPECT_FALSE (reader.getCachedFrame (fx.video, 2.5, 1280, 720, true).isValid());
    EXPECT_EQ (reader.takeExportDecodeError(),
               "Could not decode the video " + fx.video.getFullPathName() + " at 2.500 s: ffmpeg could not be started");
    EXPECT_TRUE (reader.takeExportDecodeError().isEmpty());
}

TEST_F (CacheTest, AnExportNamesTheFileAndTimeOfAFrameThatCannotBeDecoded)
{
    const auto& fx = MediaFixtures::get();
    gwk::test::ScopedTempDir dir;
    juce::MemoryBlock movie;
    ASSERT_TRUE (fx.video.loadFileAsData (movie));
    const auto truncated = dir / "truncated.mp4";
    truncated.replaceWithData (movie.getData(), 200);

    RecordingLauncher real; // real ffmpeg
    VideoMediaReader reader (real, noThread());
    for (const auto& file : { fx.garbage, truncated })
    {
        SCOPED_TRACE (file.getFileName());
        reader.beginExportDecoding (30.0);
        const auto before = real.getNumLaunches();
        EXPECT_FALSE (reader.getCachedFrame (file, 0.0, 320, 180, true).isValid());
        const auto error = reader.takeExportDecodeError();
        EXPECT_TRUE (error.startsWith ("Could not decode the video " + file.getFullPathName() + " at 0.000 s: the decoder exit code "))
            << error;
        // The failed decoder is not started again for the frames after it.
        for (int frame = 1; frame < 30; ++frame)
            EXPECT_FALSE (reader.getCachedFrame (file, frame / 30.0, 320, 180, true).isValid());
        EXPECT_LE (real.getNumLaunches(), before + 2); // the decoder, and the run that asks it why
    }
    reader.endExportDecoding();
}

TEST_F (CacheTest, TheDecodeThreadFillsTheCacheAndTheStageNeverStartsAProgram)
{
    const auto& fx = MediaFixtures::get();
    RecordingLauncher real;
    VideoMediaReader reader (real);
    ASSERT_TRUE (reader.isDecodeThreadRunning());
    const auto path = fx.video.getFullPathName();

    // Like the stage: ask for the frame at the playhead until it arrives.
    juce::Image frame;
    ASSERT_TRUE (gwk::test::waitUntil ([&]
    {
        frame = reader.getCachedFrame (fx.video, 0.0, 640, 360, false);
        return frame.isValid();
    }, hangGuardMs));
    ASSERT_TRUE (gwk::test::waitUntil ([&] { return reader.isFrameCached (path, 44); }, hangGuardMs));

    struct Case { double seconds; juce::Colour colour; };
    for (const auto& c : { Case { 0.5, juce::Colours::red }, Case { 1.5, juce::Colours::lime }, Case { 2.5, juce::Colours::blue } })
    {
        const auto f = reader.getCachedFrame (fx.video, c.seconds, 1280, 720, false);
        ASSERT_TRUE (f.isValid());
        EXPECT_EQ (f.getWidth(), 640);
        EXPECT_EQ (f.getHeight(), 360);
        EXPECT_TRUE (gwk::test::nearColour (gwk::test::centreColour (f), c.colour)) << c.seconds;
    }

    // A hit near the end of the burst prefetches the next one (frames 45 and up).
    reader.getCachedFrame (fx.video, 40.0 / 15.0, 640, 360, false);
    EXPECT_TRUE (gwk::test::waitUntil ([&] { return reader.isFrameCached (path, 50); }, hangGuardMs));

    for (const auto& r : real.getRecords())
    {
        EXPECT_NE (r.thread, std::this_thread::get_id());
        EXPECT_EQ (r.arguments[0], "ffmpeg");
    }
}

TEST_F (CacheTest, AThreadThatCannotStartLeavesAUsableReader)
{
    int attempts = 0;
    auto flakyStarter = [&] (std::function<void()> body) -> std::thread
    {
        if (attempts++ == 0)
            throw std::system_error (std::make_error_code (std::errc::resource_unavailable_try_again));
        return std::thread (std::move (body));
    };

    std::unique_ptr<VideoMediaReader> reader;
    ASSERT_NO_THROW (reader = std::make_unique<VideoMediaReader> (launcher, flakyStarter));
    EXPECT_FALSE (reader->isDecodeThreadRunning());
    EXPECT_FALSE (reader->getCachedFrame (clip, 0.0, 640, 360, false).isValid());
    EXPECT_EQ (attempts, 1); // no retry within a second of the failure

    // Later requests start the thread, which serves them.
    std::this_thread::sleep_for (std::chrono::milliseconds (1050));
    reader->requestPrefetch (clip, 0.0);
    EXPECT_EQ (attempts, 2);
    EXPECT_TRUE (reader->isDecodeThreadRunning());
    EXPECT_TRUE (gwk::test::waitUntil ([&] { return reader->getNumCachedFrames() == 45; }, hangGuardMs));
    reader.reset();
}

TEST_F (CacheTest, DestructionIsPromptWhenIdleAndDuringABurst)
{
    {
        auto idle = std::make_unique<VideoMediaReader> (launcher);
        std::this_thread::sleep_for (std::chrono::milliseconds (20)); // the thread is likely waiting for work
        const auto start = Clock::now();
        idle.reset();
        EXPECT_LT (msSince (start), hangGuardMs);
    }

    struct Case { const char* what; bool silent; int frameIntervalMs; };
    for (const auto& c : { Case { "silent ffmpeg", true, 0 }, Case { "slow ffmpeg", false, 100 } })
    {
        SCOPED_TRACE (c.what);
        RecordingLauncher local;
        local.frameScript = [c] (const juce::StringArray& args)
        {
            auto s = indexedFrames (args);
            s.silent = c.silent;
            s.frameIntervalMs = c.frameIntervalMs;
            return s;
        };
        auto reader = std::make_unique<VideoMediaReader> (local);
        reader->requestPrefetch (clip, 0.0);
        ASSERT_TRUE (gwk::test::waitUntil ([&] { return local.getNumLaunches() == 1; }, hangGuardMs));
        if (! c.silent)
        {
            ASSERT_TRUE (gwk::test::waitUntil ([&] { return reader->getNumCachedFrames() >= 2; }, hangGuardMs));
        }

        const auto start = Clock::now();
        reader.reset();
        // The burst was stopped and ffmpeg killed (how soon, well inside one frame's read limit,
        // is measured by bench/timeline/MediaReaderTeardownBench).
        EXPECT_LT (msSince (start), hangGuardMs);
        EXPECT_TRUE (local.getRecords()[0].killed->load());
    }
}

TEST_F (CacheTest, DestructionKillsARealBurstInFlight)
{
    const auto& fx = MediaFixtures::get();
    RecordingLauncher real;
    auto reader = std::make_unique<VideoMediaReader> (real);
    reader->requestPrefetch (fx.video, 0.0);
    ASSERT_TRUE (gwk::test::waitUntil ([&] { return real.getNumLaunches() == 1; }, hangGuardMs));
    const auto start = Clock::now();
    reader.reset();
    EXPECT_LT (msSince (start), hangGuardMs);
}
} // namespace

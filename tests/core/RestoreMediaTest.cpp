// SPDX-License-Identifier: GPL-3.0-or-later
// A host's restore reads the session's document on the host's thread and leaves its clips' files
// (audio to decode, thumbnails that start ffmpeg, still pictures) to a thread of the timeline's own:
// nothing of that runs on the thread that called setStateInformation, and the clips get their media
// afterwards on the message thread, through edits and undo made meanwhile.
#include "core/PluginProcessor.h"
#include "shared/ProcessRunner.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace gwk;
using namespace gwk::test;

namespace
{
/** What the process launcher started and the timeline decoded, with the thread that did it. */
struct MediaWork
{
    std::thread::id thread;
    juce::String what;
};

std::mutex workLock;
std::vector<MediaWork> work;

void noteLaunch (const juce::StringArray& arguments)
{
    const std::lock_guard<std::mutex> g (workLock);
    work.push_back ({ std::this_thread::get_id(), "run " + arguments[0] });
}

void noteDecode (const juce::File& file)
{
    const std::lock_guard<std::mutex> g (workLock);
    work.push_back ({ std::this_thread::get_id(), "decode " + file.getFileName() });
}

/** Listens to the process launcher and the audio decoder while it exists. */
struct ScopedMediaWorkLog
{
    ScopedMediaWorkLog()
    {
        clear();
        ProcessLauncher::launchObserverForTests = &noteLaunch;
        TimelineModel::decodeObserverForTests = &noteDecode;
    }
    ~ScopedMediaWorkLog()
    {
        ProcessLauncher::launchObserverForTests = nullptr;
        TimelineModel::decodeObserverForTests = nullptr;
    }
    static void clear()
    {
        const std::lock_guard<std::mutex> g (workLock);
        work.clear();
    }
    /** What was done on `thread` (or, with `onThread` false, on any other thread). */
    static juce::StringArray doneOn (std::thread::id thread, bool onThread = true)
    {
        const std::lock_guard<std::mutex> g (workLock);
        juce::StringArray list;
        for (const auto& w : work)
            if ((w.thread == thread) == onThread)
                list.add (w.what);
        return list;
    }
};

juce::File writeSine (const juce::File& file, double rate, double seconds, float frequency)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));
    const int n = (int) (rate * seconds);
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        const float v = 0.5f * std::sin (juce::MathConstants<float>::twoPi * frequency * (float) i / (float) rate);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    writer->writeFromAudioSampleBuffer (b, 0, n);
    return file;
}

juce::File writeVideo (const juce::File& file)
{
    const auto run = runAndCapture (ProcessLauncher::getSystem(),
                                    { "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=64x48:rate=15:duration=1", "-c:v", "libx264", "-preset",
                                      "ultrafast", "-pix_fmt", "yuv420p", file.getFullPathName() },
                                    ProcessOptions::captureOutputAndErrors(), 60000);
    EXPECT_TRUE (run.succeeded()) << run.getOutputText();
    return file;
}

juce::File writePng (const juce::File& file)
{
    juce::Image picture (juce::Image::RGB, 64, 36, true);
    picture.clear (picture.getBounds(), juce::Colours::teal);
    juce::FileOutputStream out (file);
    EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    return file;
}

/** A session of several clips: two audio files (one on two clips), a video on two clips, a
    picture, and an audio clip whose file is gone. */
struct SessionOfSeveralClips
{
    ScopedTempDir dir;
    juce::File low = writeSine (dir / "low.wav", 48000.0, 1.0, 110.0f);
    juce::File high = writeSine (dir / "high.wav", 44100.0, 1.5, 880.0f);
    juce::File video = writeVideo (dir / "film.mp4");
    juce::File still = writePng (dir / "still.png");
    juce::File missing = dir / "gone.wav";
    juce::MemoryBlock state;

    SessionOfSeveralClips()
    {
        GlowdeckProcessor source;
        auto& m = source.timelineModel;
        m.resetToBlankProject();
        EXPECT_TRUE (m.importAudioFile (low, 0.0, -1));
        EXPECT_TRUE (m.importAudioFile (high, 1.0, -1));
        EXPECT_TRUE (m.importAudioFile (low, 3.0, -1));
        EXPECT_TRUE (m.importVideoFile (video, 0.0, -1, false));
        EXPECT_TRUE (m.importVideoFile (video, 2.0, -1, false));
        EXPECT_TRUE (m.importVideoFile (still, 4.0, -1, false));
        writeSine (missing, 48000.0, 0.5, 220.0f);
        EXPECT_TRUE (m.importAudioFile (missing, 5.0, -1));
        missing.deleteFile();
        source.projectChanges.markUnchanged(); // saved as it is
        source.getStateInformation (state);
    }

    static juce::String timelineText (GlowdeckProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        auto* session = xml != nullptr ? xml->getChildByName (GlowdeckProcessor::sessionTag) : nullptr;
        auto* timeline = session != nullptr ? session->getChildByName ("Timeline") : nullptr;
        return timeline != nullptr ? timeline->toString() : juce::String();
    }
};

/** Runs the message loop until the restored session's media are in (a hang guard, not a figure). */
bool waitForMedia (GlowdeckProcessor& p)
{
    for (int i = 0; i < 6000 && p.timelineModel.isLoadingMedia(); ++i)
        pumpMessages (10);
    return ! p.timelineModel.isLoadingMedia();
}
} // namespace

TEST (HostState, ARestoreStartsNoProgramAndDecodesNoAudioOnTheCallingThreadAndTheClipsGetTheirMediaAfter)
{
    SessionOfSeveralClips session;
    const ScopedMediaWorkLog log;

    // The host restores on its UI thread (the message thread here) or on a worker of its own while
    // its UI thread runs.
    for (const bool fromWorker : { false, true })
    {
        SCOPED_TRACE (fromWorker ? "restored from a worker thread" : "restored on the message thread");
        GlowdeckProcessor restored;
        ScopedMediaWorkLog::clear();
        std::thread::id caller;
        juce::String savedAtOnce;
        // The host's worker lives until the checks are done: a thread started after it ended (the
        // media loader's) may be given its id, and its work would count as the caller's.
        std::atomic<bool> done { false }, release { false };
        std::thread host;
        const struct Release
        {
            std::atomic<bool>& flag;
            std::thread& thread;
            ~Release()
            {
                flag = true;
                if (thread.joinable())
                    thread.join();
            }
        } releaseHost { release, host };
        if (fromWorker)
        {
            host = std::thread ([&] {
                caller = std::this_thread::get_id();
                restored.setStateInformation (session.state.getData(), (int) session.state.getSize());
                savedAtOnce = SessionOfSeveralClips::timelineText (restored);
                done = true;
                while (! release)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            });
            for (int i = 0; i < 6000 && ! done; ++i)
                pumpMessages (10);
            // The message thread takes the session up on its next turn.
            for (int i = 0; i < 500 && restored.restoredSessions.load() == 0; ++i)
                pumpMessages (10);
        }
        else
        {
            caller = std::this_thread::get_id();
            restored.setStateInformation (session.state.getData(), (int) session.state.getSize());
            savedAtOnce = SessionOfSeveralClips::timelineText (restored);
        }

        EXPECT_EQ (ScopedMediaWorkLog::doneOn (caller).joinIntoString (", "), "")
            << "no program is started and no audio decoded on the thread that restores";

        // The document is whole once the message thread had its turn (at once when restored there); a
        // save right after the restore, on the restoring thread, wrote the restored session.
        auto& m = restored.timelineModel;
        ASSERT_EQ (m.audioClips.size(), 4u);
        ASSERT_EQ (m.mediaClips.size(), 3u);
        EXPECT_EQ (m.audioClips[1].sourceFile, session.high.getFullPathName());
        EXPECT_DOUBLE_EQ (m.audioClips[2].timelineStart, 3.0);
        EXPECT_DOUBLE_EQ (m.mediaClips[1].timelineStart, 2.0);

        // Then the media come in, read on another thread.
        EXPECT_EQ (m.mediaArrivals.load(), 0u);
        ASSERT_TRUE (waitForMedia (restored));
        EXPECT_EQ (m.mediaArrivals.load(), 1u) << "views are told to draw them";
        const auto elsewhere = ScopedMediaWorkLog::doneOn (caller, false);
        EXPECT_TRUE (elsewhere.contains ("decode low.wav")) << elsewhere.joinIntoString (", ");
        EXPECT_TRUE (elsewhere.contains ("decode high.wav")) << elsewhere.joinIntoString (", ");
        EXPECT_TRUE (elsewhere.contains ("run ffmpeg")) << "the video's thumbnail: " << elsewhere.joinIntoString (", ");
        EXPECT_EQ (ScopedMediaWorkLog::doneOn (caller).joinIntoString (", "), "");

        ASSERT_NE (m.audioClips[0].buffer, nullptr);
        EXPECT_EQ (m.audioClips[0].buffer->getNumSamples(), 48000);
        EXPECT_EQ (m.audioClips[0].buffer, m.audioClips[2].buffer) << "one file, read once";
        ASSERT_NE (m.audioClips[1].buffer, nullptr);
        EXPECT_EQ (m.audioClips[1].buffer->getNumSamples(), 66150);
        EXPECT_DOUBLE_EQ (m.audioClips[1].sampleRate, 44100.0);
        EXPECT_EQ (m.audioClips[0].waveformPeaks.size(), (size_t) TimelineModel::kNumWaveformPeaks);
        // The clip whose file is gone plays the generated loop, keeps its path, and is reported.
        ASSERT_NE (m.audioClips[3].buffer, nullptr);
        EXPECT_EQ (m.audioClips[3].sourceFile, session.missing.getFullPathName());
        ASSERT_EQ (m.unreadInputs.size(), 1u);
        EXPECT_EQ (m.unreadInputs[0].path, session.missing.getFullPathName());

        for (const auto& clip : m.mediaClips)
            EXPECT_TRUE (clip.thumbnail.isValid()) << clip.sourceFile;
        EXPECT_TRUE (m.mediaClips[2].staticImage.isValid());

        // What the media brought changes nothing a save writes, and is no change to the project.
        EXPECT_EQ (SessionOfSeveralClips::timelineText (restored), savedAtOnce);
        EXPECT_FALSE (restored.projectChanges.hasChanges());
    }
}

TEST (HostState, EditsAndUndoMadeWhileARestoredSessionsMediaLoadKeepTheirAudio)
{
    SessionOfSeveralClips session;
    GlowdeckProcessor restored;
    auto& m = restored.timelineModel;
    restored.setStateInformation (session.state.getData(), (int) session.state.getSize());
    ASSERT_TRUE (m.isLoadingMedia());

    // Taken before the media are in: an edit (its undo step holds the clips as they were), a copy.
    ASSERT_TRUE (m.moveAudioClip (1, 2.0, true, -1));
    const auto copied = m.audioClips[0];
    EXPECT_EQ (copied.buffer, nullptr);

    ASSERT_TRUE (waitForMedia (restored));
    ASSERT_NE (m.audioClips[1].buffer, nullptr);

    ASSERT_TRUE (m.undo());
    EXPECT_DOUBLE_EQ (m.audioClips[1].timelineStart, 1.0);
    for (const auto& c : m.audioClips)
        EXPECT_NE (c.buffer, nullptr) << c.sourceFile << " after undo";
    ASSERT_TRUE (m.redo());
    for (const auto& c : m.audioClips)
        EXPECT_NE (c.buffer, nullptr) << c.sourceFile << " after redo";

    const int pasted = m.pasteAudioClipCopy (copied, 0, 8.0);
    ASSERT_GE (pasted, 0);
    ASSERT_NE (m.audioClips[(size_t) pasted].buffer, nullptr);
    EXPECT_EQ (m.audioClips[(size_t) pasted].buffer->getNumSamples(), 48000);

    // It plays: the mix at the pasted clip is not silent.
    juce::AudioBuffer<float> slice (2, 4800);
    m.renderOfflineAudioSlice (slice, 8.1, 48000.0);
    EXPECT_GT (slice.getMagnitude (0, 0, slice.getNumSamples()), 0.1f);
}

TEST (HostState, AProcessorGoneOrASecondRestoreWhileTheMediaLoadLeavesNothingBehind)
{
    SessionOfSeveralClips session;

    // Deleted straight after the restore, on the message thread and on another one, then the loop run.
    for (const bool onWorker : { false, true })
    {
        auto restored = std::make_unique<GlowdeckProcessor>();
        restored->setStateInformation (session.state.getData(), (int) session.state.getSize());
        if (onWorker)
            std::thread ([&] { restored.reset(); }).join();
        else
            restored.reset();
        pumpMessages (200);
    }

    // A second restore replaces the first's load; the clips end with the second's media.
    GlowdeckProcessor restored;
    restored.setStateInformation (session.state.getData(), (int) session.state.getSize());
    juce::MemoryBlock blank;
    {
        GlowdeckProcessor other;
        other.timelineModel.resetToBlankProject();
        EXPECT_TRUE (other.timelineModel.importAudioFile (session.high, 0.0, -1));
        other.getStateInformation (blank);
    }
    restored.setStateInformation (blank.getData(), (int) blank.getSize());
    ASSERT_TRUE (waitForMedia (restored));
    pumpMessages (200);
    ASSERT_EQ (restored.timelineModel.audioClips.size(), 1u);
    ASSERT_NE (restored.timelineModel.audioClips[0].buffer, nullptr);
    EXPECT_EQ (restored.timelineModel.audioClips[0].buffer->getNumSamples(), 66150);
}

TEST (HostState, ARestoredSessionWithAMissingFileIsUnchangedOnceItsMediaArriveAndSavesTheSameText)
{
    ScopedTempDir dir;
    const auto song = writeSine (dir / "song.wav", 44100.0, 0.5, 220.0f);
    juce::MemoryBlock state;
    {
        GlowdeckProcessor source;
        source.timelineModel.resetToBlankProject();
        ASSERT_TRUE (source.timelineModel.importAudioFile (song, 0.0, -1));
        source.projectChanges.markUnchanged(); // saved as it is
        source.getStateInformation (state);
    }
    ASSERT_TRUE (song.deleteFile());

    GlowdeckProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    const auto restoredText = SessionOfSeveralClips::timelineText (restored);
    EXPECT_TRUE (restoredText.contains ("sampleRate=\"44100.0\"")) << restoredText;
    ASSERT_TRUE (waitForMedia (restored));
    pumpMessages (50);

    EXPECT_FALSE (restored.projectChanges.hasChanges());
    EXPECT_EQ (SessionOfSeveralClips::timelineText (restored), restoredText);
    juce::MemoryBlock again;
    restored.getStateInformation (again);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getChildByName (GlowdeckProcessor::sessionTag)->getStringAttribute ("changed"), "0");
    // The clip plays the stand-in loop, is reported, and keeps its reference.
    ASSERT_NE (restored.timelineModel.audioClips[0].buffer, nullptr);
    ASSERT_EQ (restored.timelineModel.unreadInputs.size(), 1u);
    EXPECT_EQ (restored.timelineModel.unreadInputs[0].path, song.getFullPathName());
}

TEST (HostState, ARestoredSessionsFrameIsBroughtWithinWhatAnExportTakes)
{
    struct Case
    {
        const char* width;
        const char* height;
        const char* fps;
        int wantWidth, wantHeight, wantFps;
    };
    const Case cases[] = {
        { "-2147483648", "99999999", "1000000", 2, 8192, 240 },
        { "8192", "8192", "0", 8192, 4320, 1 },
        { "1920", "1080", "29.97", 1920, 1080, 60 }, // a rate that is not whole keeps the one before
        { "640", "360", "24", 640, 360, 24 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + c.height + " at " + c.fps);
        GlowdeckProcessor source;
        juce::MemoryBlock state;
        source.getStateInformation (state);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        auto* session = xml->getChildByName (GlowdeckProcessor::sessionTag);
        ASSERT_NE (session, nullptr);
        session->setAttribute ("name", "Frame");
        session->setAttribute ("width", c.width);
        session->setAttribute ("height", c.height);
        session->setAttribute ("fps", c.fps);
        juce::MemoryBlock crafted;
        juce::AudioProcessor::copyXmlToBinary (*xml, crafted);

        GlowdeckProcessor restored;
        restored.sessionProject.fps = 60;
        restored.setStateInformation (crafted.getData(), (int) crafted.getSize());
        EXPECT_EQ (restored.sessionProject.width, c.wantWidth);
        EXPECT_EQ (restored.sessionProject.height, c.wantHeight);
        EXPECT_EQ (restored.sessionProject.fps, c.wantFps);
    }
}

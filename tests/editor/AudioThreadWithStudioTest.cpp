// SPDX-License-Identifier: GPL-3.0-or-later
// The audio thread with the studio open: while the timeline plays, the host's callback and the device
// callback never wait for the timeline's lock (the studio and workers hold it), allocate nothing and
// post nothing, and they sound the same whether or not someone holds the lock.
#include "BlockingCallCounter.h"
#include "EditorTestSupport.h"
#include "core/AllocationCounter.h"
#include <juce_events/juce_events.h>
#include <atomic>
#include <thread>

using namespace gwk;
using namespace gwk::test;
using namespace gwk::test::studio;

namespace
{
struct AudioThreadWithStudio : EditorFixture
{
    static constexpr int blockSize = 512;

    AudioThreadWithStudio()
    {
        processor->prepareToPlay (48000.0, blockSize);
        processor->audioDeviceAboutToStart (nullptr); // the device plays at 48 kHz
        setPlainParameterValue (processor->parameters, "master_gain", -3.0f);
    }

    /** The demo loop, a quieter copy with long fades on a second track, a copy on a muted track, and
        `lanes` timeline-wide lanes of `points` keyframes each. */
    void buildProject (int lanes, int points)
    {
        auto& m = model();
        const int faded = m.duplicateAudioClip (0, m.addTrack (TimelineTrackType::Audio), 2.5);
        const int silent = m.duplicateAudioClip (0, m.addTrack (TimelineTrackType::Audio), 1.0);
        ASSERT_GE (faded, 0);
        ASSERT_GE (silent, 0);
        ASSERT_TRUE (m.setAudioClipFades (faded, 1.5, 2.0, false));
        const juce::ScopedLock sl (m.lock);
        m.audioClips[(size_t) faded].gainLinear = 0.4f;
        m.setTrackMuted (m.audioClips[(size_t) silent].track, true);
        int made = 0;
        for (auto* p : processor->getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            if (ranged == nullptr || made == lanes)
                continue;
            AutomationLane lane { ranged->getParameterID(), {} };
            for (int i = 0; i < points; ++i)
                lane.keyframes.push_back ({ i * 0.25, (float) ((i * 37) % 101) / 100.0f, 0.0f });
            m.automationLanes.push_back (std::move (lane));
            ++made;
        }
    }

    /** One block of the host's callback, then one of the device callback, `blocks` times from the
        playhead at `from`: what each returned, in order, and where the playhead ended. */
    struct Heard
    {
        std::vector<float> samples;
        double playhead = 0.0;
    };
    Heard play (double from, int blocks)
    {
        Heard heard;
        model().playheadSeconds = from;
        model().isPlaying = true;
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        float out0[blockSize], out1[blockSize];
        float* outs[] = { out0, out1 };
        for (int n = 0; n < blocks; ++n)
        {
            block.clear();
            processor->processBlock (block, midi);
            processor->audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, blockSize, {});
            for (const float* channel : { block.getReadPointer (0), block.getReadPointer (1), (const float*) out0,
                                          (const float*) out1 })
                heard.samples.insert (heard.samples.end(), channel, channel + blockSize);
            // The stage drains the analyser's FIFO; here it is drained so that it never fills.
            processor->analyzer.processNextVisualFrame (1.0f, 0.75f, 1.0f, 1.2f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f);
        }
        heard.playhead = model().playheadSeconds.load();
        return heard;
    }

    /** Runs `fn` on a thread of its own, as the audio thread, and gives its result. */
    template <typename Fn>
    static auto onAudioThread (Fn&& fn)
    {
        decltype (fn()) result {};
        std::thread audio ([&] { result = fn(); });
        audio.join();
        return result;
    }
};

/** Holds the timeline's lock on a thread of its own from construction until release() (or, as a
    guard against a hang, a minute). */
class TimelineHolder
{
public:
    explicit TimelineHolder (TimelineModel& m)
        : thread ([this, &m] {
              const juce::ScopedLock sl (m.lock);
              held.signal();
              releasedByTest = released.wait (60000);
          })
    {
        held.wait();
    }
    ~TimelineHolder() { release(); }

    /** True when the test released the lock (the audio calls made meanwhile had all returned). */
    bool release()
    {
        released.signal();
        if (thread.joinable())
            thread.join();
        return releasedByTest.load();
    }

private:
    juce::WaitableEvent held, released;
    std::atomic<bool> releasedByTest { false };
    std::thread thread;
};
} // namespace

TEST_F (AudioThreadWithStudio, PlaybackSoundsTheSameWhileTheTimelineIsHeldElsewhere)
{
    buildProject (8, 1200);
    model().loopPlayback = true;
    const double total = model().getTotalDurationSeconds();
    model().refreshPlaybackSnapshot();

    // From before the faded copy's end across the loop end, and from the start.
    for (const double from : { total - 0.4, 0.0 })
    {
        const auto free = onAudioThread ([&] { return play (from, 40); });

        TimelineHolder holder (model());
        const auto whileHeld = onAudioThread ([&] { return play (from, 40); });
        EXPECT_TRUE (holder.release()) << "the audio calls returned while the lock was held";

        ASSERT_EQ (free.samples.size(), whileHeld.samples.size());
        EXPECT_TRUE (free.samples == whileHeld.samples) << "from " << from; // bit for bit
        EXPECT_EQ (free.playhead, whileHeld.playhead) << "from " << from;
        EXPECT_GT (juce::FloatVectorOperations::findMaximum (free.samples.data(), (int) free.samples.size()), 0.05f);
    }

    // An edit after the copy was made: a later copy plays it (the copy is made after each change).
    {
        const juce::ScopedLock sl (model().lock);
        model().setTrackMuted (model().audioClips[0].track, true);
    }
    const auto editedFree = onAudioThread ([&] { return play (0.0, 10); });
    model().refreshPlaybackSnapshot();
    TimelineHolder holder (model());
    const auto editedHeld = onAudioThread ([&] { return play (0.0, 10); });
    EXPECT_TRUE (holder.release());
    EXPECT_TRUE (editedFree.samples == editedHeld.samples);
}

TEST_F (AudioThreadWithStudio, ThePlayingAudioThreadNeitherAllocatesNorWaitsWhileTheStudioRuns)
{
    if (! allocationCountingAvailable() || ! blockingCallCountingAvailable())
        GTEST_SKIP() << "counting is off under sanitizers";

    buildProject (8, 1200);
    model().loopPlayback = true;
    model().refreshPlaybackSnapshot();
    model().playheadSeconds = 15.0;
    model().isPlaying = true;

    // The audio thread plays while the message thread runs the studio (its header asks whether the
    // project changed, panels repaint, the playback copy is refreshed); for part of the time a worker
    // holds the timeline's lock.
    struct Counts
    {
        long allocations = 0, blockingCalls = 0, blocks = 0;
    };
    std::atomic<bool> finished { false };
    juce::WaitableEvent halfway, holderReady;
    Counts counts;
    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        float out0[blockSize], out1[blockSize];
        float* outs[] = { out0, out1 };
        // Warm-up outside the counters: first-use paths may set things up once.
        processor->processBlock (block, midi);
        processor->audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, blockSize, {});
        for (int n = 0; n < 400; ++n)
        {
            if (n == 200)
            {
                halfway.signal();
                holderReady.wait();
            }
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + n % 40, (juce::uint8) 90), n % blockSize);
            ScopedAllocationCounter allocations;
            ScopedBlockingCallCounter blockingCalls;
            processor->processBlock (block, midi);
            processor->audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, blockSize, {});
            counts.allocations += allocations.count();
            counts.blockingCalls += blockingCalls.count();
            ++counts.blocks;
        }
        finished = true;
    });

    while (! halfway.wait (0))
        pumpMessages (5);
    {
        TimelineHolder holder (model());
        holderReady.signal();
        while (! finished.load())
            std::this_thread::yield();
        EXPECT_TRUE (holder.release());
    }
    audio.join();
    pumpMessages (20);

    EXPECT_EQ (counts.blocks, 400);
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.blockingCalls, 0);
    EXPECT_TRUE (model().isPlaying.load());

    // The counters themselves work: taking a free lock and a post count.
    ScopedAllocationCounter allocations;
    ScopedBlockingCallCounter blockingCalls;
    juce::CriticalSection free;
    free.enter();
    free.exit();
    EXPECT_EQ (blockingCalls.count(), 1);
    juce::MessageManager::callAsync ([] {});
    EXPECT_GT (blockingCalls.count(), 1);
    EXPECT_GT (allocations.count(), 0);
}

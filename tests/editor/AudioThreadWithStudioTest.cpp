// SPDX-License-Identifier: GPL-3.0-or-later
// The audio thread with the studio open: while the timeline plays, the host's callback and the device
// callback never wait for the timeline's lock (the studio and workers hold it), allocate nothing and
// post nothing, and they sound the same whether or not someone holds the lock.
#include "BlockingCallCounter.h"
#include "EditorTestSupport.h"
#include "core/AllocationCounter.h"
#include <juce_events/juce_events.h>
#include <atomic>
#include <map>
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

    // A state to restore in the middle of playing: the same project, another program.
    processor->setCurrentProgram (4);
    juce::MemoryBlock state;
    processor->getStateInformation (state);

    // The audio thread plays while the message thread runs the studio (its header asks whether the
    // project changed, panels repaint, the playback copy is refreshed); for part of the time a worker
    // holds the timeline's lock. Now and then a host's block carries a program, which arrives on the
    // audio thread before the block; once the host restores a state between two blocks.
    struct Counts
    {
        long allocations = 0, blockingCalls = 0, blocks = 0;
        long programBlockAllocations = 0, programBlockBlockingCalls = 0, programBlocks = 0;
        long restoreBlockAllocations = -1, restoreBlockBlockingCalls = -1;
    };
    std::atomic<bool> finished { false };
    juce::WaitableEvent halfway, holderReady, restoreWanted, restored;
    Counts counts;
    const int programs[] = { 6, 10, 0, 11, 3 };
    int lastProgram = -1;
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
            if (n == 120)
            {
                restoreWanted.signal();
                restored.wait();
            }
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + n % 40, (juce::uint8) 90), n % blockSize);
            const bool programBlock = n % 40 == 20;
            ScopedAllocationCounter allocations;
            ScopedBlockingCallCounter blockingCalls;
            if (programBlock)
                processor->setCurrentProgram (lastProgram = programs[(n / 40) % std::size (programs)]);
            processor->processBlock (block, midi);
            processor->audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, blockSize, {});
            counts.allocations += allocations.count();
            counts.blockingCalls += blockingCalls.count();
            ++counts.blocks;
            if (programBlock)
            {
                counts.programBlockAllocations += allocations.count();
                counts.programBlockBlockingCalls += blockingCalls.count();
                ++counts.programBlocks;
            }
            if (n == 120)
            {
                counts.restoreBlockAllocations = allocations.count();
                counts.restoreBlockBlockingCalls = blockingCalls.count();
            }
        }
        finished = true;
    });

    while (! halfway.wait (0))
    {
        pumpMessages (5);
        if (restoreWanted.wait (0))
        {
            processor->setStateInformation (state.getData(), (int) state.getSize());
            model().isPlaying = true; // a restore stops playback; the host plays on
            restored.signal();
        }
    }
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
    EXPECT_EQ (counts.programBlocks, 10);
    EXPECT_EQ (counts.programBlockAllocations, 0);
    EXPECT_EQ (counts.programBlockBlockingCalls, 0);
    EXPECT_EQ (counts.restoreBlockAllocations, 0) << "the first block after a restore";
    EXPECT_EQ (counts.restoreBlockBlockingCalls, 0) << "the first block after a restore";
    EXPECT_TRUE (model().isPlaying.load());

    // The programs applied (their values are checked below, without the playing timeline's scenes).
    EXPECT_EQ (processor->getCurrentProgram(), lastProgram);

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

TEST_F (AudioThreadWithStudio, AProgramInABlockReachesTheListenersOnTheMessageThreadAndTheBlocksEditsStand)
{
    // Who listens: a control bound to a parameter as the studio's are, the parameter state's own
    // listeners, and a host listening to the processor.
    const auto* messageThread = juce::MessageManager::getInstance();
    struct Heard
    {
        std::atomic<int> offMessageThread { 0 }, onMessageThread { 0 };
        std::vector<float> values; // on the message thread
    };
    Heard control, state;
    auto* camDistance = processor->parameters.getParameter ("cam_distance");
    juce::ParameterAttachment attachment (*camDistance, [&] (float v) {
        (messageThread->isThisTheMessageThread() ? control.onMessageThread : control.offMessageThread)++;
        if (messageThread->isThisTheMessageThread())
            control.values.push_back (v);
    });
    struct StateListener : juce::AudioProcessorValueTreeState::Listener
    {
        explicit StateListener (Heard& h) : heard (h) {}
        void parameterChanged (const juce::String& id, float v) override
        {
            if (id != "visual_mode")
                return;
            const bool onMessage = juce::MessageManager::getInstance()->isThisTheMessageThread();
            (onMessage ? heard.onMessageThread : heard.offMessageThread)++;
            if (onMessage)
                heard.values.push_back (v);
        }
        Heard& heard;
    } stateListener (state);
    processor->parameters.addParameterListener ("visual_mode", &stateListener);
    struct Host : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
        {
            (isTellingListenersOfQuietValues() ? toldAgain : edits)++;
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        std::atomic<int> edits { 0 }, toldAgain { 0 };
    } host;
    processor->addListener (&host);

    // Program 7 arrives in a block, and the host's automation moves the bloom later in that block.
    const auto& program = processor->presetManager.getFactoryPresets()[6];
    auto* bloom = processor->parameters.getParameter ("fx_bloom");
    const float edit = bloom->convertTo0to1 (0.25f);
    onAudioThread ([&] {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        processor->setCurrentProgram (6);
        bloom->setValueNotifyingHost (edit);
        processor->processBlock (block, midi);
        return 0;
    });

    // In the block: the values are the program's and the edit's; nobody heard the program there.
    EXPECT_EQ (processor->getCurrentProgram(), 6);
    EXPECT_FLOAT_EQ (camDistance->convertFrom0to1 (camDistance->getValue()), program.camDistance);
    EXPECT_EQ (control.offMessageThread.load(), 0);
    EXPECT_EQ (state.offMessageThread.load(), 0);
    EXPECT_EQ (host.edits.load(), 1) << "the block's own edit only";

    // A save straight after, before the message thread ran, holds them.
    {
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        std::map<juce::String, double> values;
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
        EXPECT_EQ (values["visual_mode"], program.visualMode);
        EXPECT_NEAR (values["cam_distance"], program.camDistance, 1e-5);
        EXPECT_NEAR (values["fx_bloom"], 0.25, 1e-5) << "the edit stands";
        EXPECT_EQ (xml->getIntAttribute (GlowdeckProcessor::currentProgramAttribute), 6);
    }

    pumpMessages (100);
    ASSERT_FALSE (control.values.empty());
    EXPECT_FLOAT_EQ (control.values.back(), program.camDistance);
    ASSERT_FALSE (state.values.empty());
    EXPECT_EQ (state.values.back(), (float) program.visualMode);
    EXPECT_FLOAT_EQ (plain ("visual_mode"), (float) program.visualMode);
    EXPECT_NEAR (plain ("fx_bloom"), 0.25f, 1e-5f) << "the program's bloom did not come back over the edit";
    EXPECT_EQ (host.edits.load(), 1) << "the program's values were not reported to the host as edits";
    EXPECT_GT (host.toldAgain.load(), 0);

    // Without a save, the message thread tells them by itself.
    onAudioThread ([&] {
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        processor->setCurrentProgram (10);
        processor->processBlock (block, midi);
        return 0;
    });
    const auto& next = processor->presetManager.getFactoryPresets()[10];
    pumpMessages (100);
    EXPECT_FLOAT_EQ (control.values.back(), next.camDistance);
    EXPECT_EQ (state.values.back(), (float) next.visualMode);
    EXPECT_EQ (control.offMessageThread.load() + state.offMessageThread.load(), 0);
    EXPECT_EQ (host.edits.load(), 1);

    processor->removeListener (&host);
    processor->parameters.removeParameterListener ("visual_mode", &stateListener);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The audio-thread contract of the processor: no allocation at steady state, and one FIFO producer at a
// time while the host callback, the device callback, transport flips and an export all compete.
#include "AllocationCounter.h"
#include "core/PluginProcessor.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <thread>

using namespace gwk;

namespace
{
void fillNoise (juce::AudioBuffer<float>& b, juce::Random& r)
{
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (ch, i, r.nextFloat() * 2.0f - 1.0f);
}

const AudioFeatureFrame& stageStep (GlowdeckProcessor& p, float offsetMs = 0.0f)
{
    return p.analyzer.processNextVisualFrame (1.0f, 0.75f, 1.0f, 1.2f, 1.0f, 1.0f, 1.0f, 1.0f, offsetMs);
}
} // namespace

TEST (AudioThread, ProcessBlockAndAnalyserStepDoNotAllocateAtSteadyState)
{
    if (! test::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    GlowdeckProcessor proc;
    proc.prepareToPlay (48000.0, 512);
    proc.timelineModel.loopPlayback = true;

    juce::Random rng (7);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    float out0[512], out1[512];
    float* outs[] = { out0, out1 };
    const juce::AudioIODeviceCallbackContext context {};

    // The processor starts with the demo project, so the playing cases mix its loop; the last one
    // crosses the end of the timeline and wraps.
    struct Case { const char* name; bool playing; float gainDb; double playhead; };
    const Case cases[] = { { "stopped, 0 dB", false, 0.0f, 0.0 }, { "stopped, -12 dB", false, -12.0f, 0.0 },
                           { "playing, 0 dB", true, 0.0f, 2.0 }, { "playing, +6 dB", true, 6.0f, 7.5 },
                           { "playing across the loop end", true, 0.0f, 15.6 } };
    for (const auto& c : cases)
    {
        setPlainParameterValue (proc.parameters, "master_gain", c.gainDb);
        proc.timelineModel.playheadSeconds = c.playhead;
        proc.timelineModel.isPlaying = c.playing;

        // Warm-up outside the counter: first-use paths may set things up once.
        fillNoise (block, rng);
        proc.processBlock (block, midi);
        proc.audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, 512, context);
        stageStep (proc);

        long processAllocs = 0, deviceAllocs = 0, stepAllocs = 0;
        float loudestMix = 0.0f;
        for (int n = 0; n < 40; ++n)
        {
            fillNoise (block, rng);
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + n, (juce::uint8) (20 + n)), n);
            midi.addEvent (juce::MidiMessage::noteOff (1, 40 + n), n + 100);
            {
                test::ScopedAllocationCounter counter;
                proc.processBlock (block, midi);
                processAllocs += counter.count();
            }
            {
                test::ScopedAllocationCounter counter;
                proc.audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, 512, context);
                deviceAllocs += counter.count();
            }
            loudestMix = std::max (loudestMix, juce::FloatVectorOperations::findMaximum (out0, 512));
            if (n % 2 == 1)
            {
                test::ScopedAllocationCounter counter;
                stageStep (proc, n % 4 == 1 ? 50.0f : 0.0f);
                stepAllocs += counter.count();
            }
        }
        EXPECT_EQ (processAllocs, 0) << c.name;
        EXPECT_EQ (deviceAllocs, 0) << c.name;
        EXPECT_EQ (stepAllocs, 0) << c.name;
        if (c.playing)
        {
            EXPECT_GT (loudestMix, 0.05f) << c.name << ": the demo loop was mixed";
            EXPECT_TRUE (proc.timelineModel.isPlaying.load()) << c.name;
        }
    }

    // The counter itself works.
    test::ScopedAllocationCounter counter;
    std::vector<int> v (100);
    EXPECT_GT (counter.count(), 0);
}

TEST (AudioThread, AProgramChosenOnTheAudioThreadAllocatesNothingAndIsNotToldBackToTheHost)
{
    if (! test::allocationCountingAvailable())
        GTEST_SKIP() << "allocation counting is off under sanitizers";

    // A host's block that carries a program change makes the processor apply it on the audio thread.
    // The host chose it: it is not told back (no message is posted for it either).
    GlowdeckProcessor proc;
    struct Announcements : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.programChanged)
                (juce::MessageManager::getInstance()->isThisTheMessageThread() ? onMessageThread : elsewhere)++;
        }
        std::atomic<int> onMessageThread { 0 }, elsewhere { 0 };
    } host;
    proc.addListener (&host);

    long allocations = -1;
    std::thread audio ([&] {
        proc.setCurrentProgram (1); // warm-up: first-use paths may set things up once
        test::ScopedAllocationCounter counter;
        for (const int program : { 7, 11, 3, 0, 5 })
            proc.setCurrentProgram (program);
        allocations = counter.count();
    });
    audio.join();
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (proc.getCurrentProgram(), 5);
    EXPECT_EQ (host.elsewhere.load(), 0);

    gwk::test::pumpMessages (50);
    EXPECT_EQ (host.onMessageThread.load(), 0);
    proc.removeListener (&host);
}

TEST (AudioThread, FifoProducersStayExclusiveUnderContention)
{
    // Host callback, device callback, a transport flipper and the message thread (stage steps and
    // export phases) run at once for a short while. Run this under ThreadSanitizer as well: two
    // producers inside the FIFO at once show up there as a data race on its buffers.
    GlowdeckProcessor proc;
    proc.prepareToPlay (48000.0, 256);
    proc.timelineModel.loopPlayback = true;

    std::atomic<bool> stop { false };
    std::atomic<long> hostBlocks { 0 }, deviceBlocks { 0 }, flips { 0 };

    std::thread host ([&] {
        juce::AudioBuffer<float> block (2, 256);
        juce::MidiBuffer midi;
        int n = 0;
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.25f, 256);
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) (1 + n % 127)), 0);
            proc.processBlock (block, midi);
            ++n;
            ++hostBlocks;
            std::this_thread::yield();
        }
    });

    std::thread device ([&] {
        float out0[192], out1[192];
        float* outs[] = { out0, out1 };
        const juce::AudioIODeviceCallbackContext context {};
        while (! stop.load())
        {
            proc.audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, 192, context);
            ++deviceBlocks;
            std::this_thread::yield();
        }
    });

    std::thread transport ([&] {
        while (! stop.load())
        {
            proc.timelineModel.isPlaying = ! proc.timelineModel.isPlaying.load();
            ++flips;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    // The message thread: stage steps, and now and then an export that feeds the analyser itself.
    // At least 1.2 s, and on until every thread has had its turns however busy the machine is
    // (two minutes at most: a hang guard).
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds (1200);
    const auto giveUp = start + std::chrono::minutes (2);
    juce::AudioBuffer<float> exportBlock (2, 800);
    int exports = 0, exportFrames = 0, stageSteps = 0, corruptedExportSamples = 0;
    const auto everyoneRan = [&]
    { return hostBlocks.load() > 10 && deviceBlocks.load() > 10 && flips.load() > 10 && exports > 3 && stageSteps > 10; };
    while (std::chrono::steady_clock::now() < deadline
           || (! everyoneRan() && std::chrono::steady_clock::now() < giveUp))
    {
        for (int i = 0; i < 5; ++i, ++stageSteps)
        {
            stageStep (proc);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        proc.beginExclusiveAnalyzerFeed();
        stageStep (proc); // take whatever the audio threads pushed before the export began
        for (int frame = 0; frame < 4; ++frame, ++exportFrames)
        {
            // Every exported frame carries its own ramp; an audio block slipping in would break it.
            const float base = (float) (exportFrames % 50) * 10.0f;
            for (int i = 0; i < 800; ++i)
            {
                exportBlock.setSample (0, i, base + (float) i * 0.001f);
                exportBlock.setSample (1, i, -(base + (float) i * 0.001f));
            }
            proc.analyzer.pushAudioBlock (exportBlock, 1.0f);
            std::this_thread::sleep_for (std::chrono::microseconds (300)); // the audio threads keep running
            const auto& f = stageStep (proc);
            for (int k = 0; k < AudioFeatureFrame::waveformSize; ++k)
                if (f.waveformLeft[k] != base + (float) (800 - 512 + k) * 0.001f || f.waveformRight[k] != -f.waveformLeft[k])
                    ++corruptedExportSamples;
        }
        proc.endExclusiveAnalyzerFeed();
        ++exports;
    }

    stop = true;
    host.join();
    device.join();
    transport.join();

    EXPECT_EQ (corruptedExportSamples, 0);

    // Everything ran and the FIFO is still consistent.
    EXPECT_GT (hostBlocks.load(), 10);
    EXPECT_GT (deviceBlocks.load(), 10);
    EXPECT_GT (flips.load(), 10);
    EXPECT_GT (exports, 3);
    EXPECT_GT (stageSteps, 10);
    EXPECT_LE (proc.analyzer.getFifo().abstractFifo.getNumReady(), LockFreeAudioFifo::capacity - 1);
    EXPECT_GE (proc.analyzer.getFifo().abstractFifo.getFreeSpace(), 0);

    // After the export the audio threads feed the analyser again.
    proc.timelineModel.isPlaying = false;
    stageStep (proc);
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    juce::MidiBuffer midi;
    proc.processBlock (block, midi);
    EXPECT_EQ (proc.analyzer.getFifo().abstractFifo.getNumReady(), 256);
}

TEST (AudioThread, PlaybackCopiesAreReplacedWhileAudioThreadsReadThem)
{
    // Two audio threads mix the timeline while an editing thread mutes and unmutes the loop's track,
    // publishing a new copy of what playback needs after each edit while it still holds the lock, so
    // that the audio threads read copies as they are replaced. Run this under ThreadSanitizer as
    // well: a copy freed while an audio thread reads it shows up there.
    TimelineModel model;
    model.loopPlayback = true;
    model.isPlaying = true;
    const int track = model.audioClips.at (0).track;

    auto audio = [&] (int& badSamples) {
        juce::AudioBuffer<float> block (2, 256);
        for (int n = 0; n < 1500; ++n)
        {
            model.isPlaying = true;
            model.renderTransportAudioBlock (block, 48000.0);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    if (! (std::abs (block.getSample (ch, i)) <= 4.0f))
                        ++badSamples;
        }
    };
    int badFirst = 0, badSecond = 0;
    std::thread first (audio, std::ref (badFirst)), second (audio, std::ref (badSecond));
    for (int edit = 0; edit < 300; ++edit)
    {
        const juce::ScopedLock sl (model.lock);
        model.setTrackMuted (track, edit % 2 == 0);
        EXPECT_TRUE (model.refreshPlaybackSnapshot());
        std::this_thread::yield();
    }
    first.join();
    second.join();
    EXPECT_EQ (badFirst, 0);
    EXPECT_EQ (badSecond, 0);

    // While the lock is held elsewhere, the audio is the last published copy's: here the muted loop,
    // although the document has been unmuted since (not yet published).
    model.setTrackMuted (track, true);
    model.refreshPlaybackSnapshot();
    model.playheadSeconds = 2.0;
    const juce::ScopedLock sl (model.lock);
    model.setTrackMuted (track, false);
    juce::AudioBuffer<float> block (2, 256);
    std::thread ([&] { model.renderTransportAudioBlock (block, 48000.0); }).join();
    EXPECT_EQ (block.getMagnitude (0, 256), 0.0f);
    EXPECT_GT (model.playheadSeconds.load(), 2.0);
}

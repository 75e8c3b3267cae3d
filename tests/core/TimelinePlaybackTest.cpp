// SPDX-License-Identifier: GPL-3.0-or-later
// The processor playing the demo timeline: through the host's callback and through its own device.
#include "core/PluginProcessor.h"
#include "ProcessorTestSupport.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace gwk;
using gwk::test::drainLeft;

namespace
{
// Compares bit patterns, not values: the host's block has to be the very mix the offline render
// gives, with no tolerance for rounding. `n` counts samples, not bytes.
bool equalChannel (const float* a, const float* b, int n) { return std::memcmp (a, b, sizeof (float) * (size_t) n) == 0; }
} // namespace

TEST (TimelinePlayback, HostCallbackPlaysTheDemoMixAndAdvances)
{
    struct Case { double hostRate, mixRate; };
    // A `hostRate` of 0.0 leaves out the call that announces rate and block size, so that
    // processor learns its rate from `prepareToPlay` alone. `mixRate` is the rate the expected mix
    // is rendered at.
    for (const auto& c : { Case { 0.0, 48000.0 }, Case { 44100.0, 44100.0 }, Case { 96000.0, 96000.0 } })
    {
        GlowdeckProcessor proc;
        if (c.hostRate > 0.0)
            proc.setRateAndBufferSizeDetails (c.hostRate, 512);
        proc.prepareToPlay (c.mixRate, 512);
        setPlainParameterValue (proc.parameters, "master_gain", -6.0f);
        const float gain = proc.getMasterGainLinear();
        ASSERT_EQ (proc.timelineModel.audioClips.size(), 1u) << "a new processor holds the demo project";

        auto& tl = proc.timelineModel;
        tl.playheadSeconds = 1.0;
        tl.isPlaying = true;
        // Emptied here so that the 512 samples counted after each block come from that block and
        // not from anything queued before.
        drainLeft (proc);

        juce::AudioBuffer<float> block (2, 512), expected (2, 512);
        juce::MidiBuffer midi;
        for (int n = 0; n < 6; ++n)
        {
            // Read before the callback, which moves the playhead on: the offline slice has to
            // start where the block started.
            const double at = tl.playheadSeconds.load();
            block.clear();
            block.setSample (0, 3, 0.9f); // host input the mix replaces
            proc.processBlock (block, midi);

            tl.renderOfflineAudioSlice (expected, at, c.mixRate);
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_TRUE (equalChannel (block.getReadPointer (ch), expected.getReadPointer (ch), 512))
                    << "rate " << c.mixRate << " block " << n << " channel " << ch;
            EXPECT_GT (block.getMagnitude (0, 512), 0.01f);
            // At 48 kHz a block moves the playhead by 512 / 48000 = 0.010667 s.
            EXPECT_NEAR (tl.playheadSeconds.load(), at + 512.0 / c.mixRate, 1.0e-12);

            // The host hears the mix unscaled; the analyser gets it with the master gain.
            const auto analysed = drainLeft (proc);
            ASSERT_EQ (analysed.size(), 512u);
            for (int i = 0; i < 512; i += 31)
                ASSERT_FLOAT_EQ (analysed[(size_t) i], block.getSample (0, i) * gain);
        }
    }
}

TEST (TimelinePlayback, HostCallbackWrapsAtTheEndOfTheDemo)
{
    GlowdeckProcessor proc;
    proc.prepareToPlay (48000.0, 1024);
    auto& tl = proc.timelineModel;
    juce::AudioBuffer<float> block (2, 1024);
    juce::MidiBuffer midi;

    tl.loopPlayback = true;
    // One block is 1024 / 48000 = 0.021333 s, so it ends at 16.011333 s, past the demo's 16 s.
    // With looping on, the playhead comes out at 0.011333 s.
    tl.playheadSeconds = 15.99;
    tl.isPlaying = true;
    proc.processBlock (block, midi);
    EXPECT_NEAR (tl.playheadSeconds.load(), std::fmod (15.99 + 1024.0 / 48000.0, 16.0), 1.0e-9);
    EXPECT_TRUE (tl.isPlaying.load());

    tl.loopPlayback = false;
    // Still playing from the block before. Without looping the same step past the end stops
    // playback and leaves the playhead at exactly 16.0, not at 16.011333.
    tl.playheadSeconds = 15.99;
    proc.processBlock (block, midi);
    EXPECT_EQ (tl.playheadSeconds.load(), 16.0);
    EXPECT_FALSE (tl.isPlaying.load());

    // Stopped again: the host's audio passes through untouched.
    block.clear();
    block.setSample (1, 7, 0.5f);
    proc.processBlock (block, midi);
    EXPECT_EQ (block.getSample (1, 7), 0.5f);
    EXPECT_EQ (tl.playheadSeconds.load(), 16.0);
}

TEST (TimelinePlayback, DeviceCallbackPlaysTheDemoMixAndAdvances)
{
    GlowdeckProcessor proc;
    proc.audioDeviceAboutToStart (nullptr); // 48 kHz
    setPlainParameterValue (proc.parameters, "master_gain", -12.0f);
    const float gain = proc.getMasterGainLinear();
    auto& tl = proc.timelineModel;
    tl.playheadSeconds = 4.25;
    tl.isPlaying = true;
    drainLeft (proc);

    const juce::AudioIODeviceCallbackContext context {};
    // Filled with a value the mix does not produce, so a sample the callback left alone, or added
    // to, fails the comparison.
    std::vector<float> left (480, 7.0f), right (480, 7.0f);
    float* outs[] = { left.data(), right.data() };
    juce::AudioBuffer<float> expected (2, 480);
    for (int n = 0; n < 5; ++n)
    {
        const double at = tl.playheadSeconds.load();
        proc.audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, 480, context);
        tl.renderOfflineAudioSlice (expected, at, 48000.0);
        for (int i = 0; i < 480; ++i)
        {
            // Here the output itself carries the master gain (about 0.251 for -12 dB), unlike the
            // host's callback, which hands out the mix unscaled.
            ASSERT_FLOAT_EQ (left[(size_t) i], expected.getSample (0, i) * gain) << i;
            ASSERT_FLOAT_EQ (right[(size_t) i], expected.getSample (1, i) * gain) << i;
        }
        EXPECT_GT (expected.getMagnitude (0, 480), 0.01f);
        // 480 samples at 48 kHz are 0.01 s.
        EXPECT_NEAR (tl.playheadSeconds.load(), at + 0.01, 1.0e-12);

        const auto analysed = drainLeft (proc);
        ASSERT_EQ (analysed.size(), 480u);
        EXPECT_FLOAT_EQ (analysed[100], expected.getSample (0, 100) * gain);
    }
}

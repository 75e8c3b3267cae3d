// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/AudioAnalyzer.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace gwk;

namespace
{
// Neutral settings: unit gains, no sync offset and the lowest smoothing the analyzer accepts, so
// levels settle quickly. Tests also fill it by position: { 1.0f, 0.75f } sets reactivity and
// smoothing, so reordering the fields would silently change those tests.
struct Settings
{
    float reactivity = 1.0f, smoothing = 0.05f, sensitivity = 1.0f;
    float sub = 1.0f, bass = 1.0f, lowMid = 1.0f, highMid = 1.0f, air = 1.0f;
    float offsetMs = 0.0f;
};

// Runs one analysis step over whatever has been pushed since the last one. The result is a
// reference, so a test that compares values across steps has to copy them before stepping again.
const AudioFeatureFrame& step (AudioAnalyzer& a, const Settings& s = {})
{
    return a.processNextVisualFrame (s.reactivity, s.smoothing, s.sensitivity, s.sub, s.bass, s.lowMid, s.highMid,
                                     s.air, s.offsetMs);
}

/** Pushes n samples made by gen(index) -> {left, right}, in blocks of 512. */
void pushGenerated (AudioAnalyzer& a, int n, const std::function<std::pair<float, float> (int)>& gen, int first = 0,
                    float gain = 1.0f)
{
    // One block is reused, and the view below borrows its channel pointers without copying. That
    // lets the last push be shorter than 512: n = 800 gives pushes of 512 and 288 samples.
    juce::AudioBuffer<float> block (2, 512);
    for (int pos = 0; pos < n; pos += 512)
    {
        const int len = std::min (512, n - pos);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, len);
        for (int i = 0; i < len; ++i)
        {
            // The generator gets an absolute index, so a caller that passes the running position
            // as first gets a signal without phase jumps between calls.
            const auto [l, r] = gen (first + pos + i);
            view.setSample (0, i, l);
            view.setSample (1, i, r);
        }
        a.pushAudioBlock (view, gain);
    }
}

// Builds a generator with the same sine in both channels. The parameters are captured by value
// because the returned function outlives this call, and the phase is computed in double so that
// large indices stay accurate.
std::function<std::pair<float, float> (int)> sine (double freq, float amp, double rate = 48000.0)
{
    return [=] (int i) {
        const float v = amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * freq * i / rate);
        return std::pair { v, v };
    };
}

/** Feeds a steady signal for enough steps that every smoothed value has settled (800 samples per step). */
const AudioFeatureFrame& settle (AudioAnalyzer& a, const std::function<std::pair<float, float> (int)>& gen,
                                 const Settings& s = {}, int steps = 120)
{
    // The position runs on over the steps, so the signal is continuous. The default 120 steps feed
    // 96000 samples, two seconds at 48 kHz.
    int pos = 0;
    for (int i = 0; i < steps; ++i)
    {
        pushGenerated (a, 800, gen, pos);
        pos += 800;
        step (a, s);
    }
    return a.getCurrentFrame();
}

// Maps an index to a band level, low to high: 0 is sub and 4 is air. The band numbers in the test
// tables depend on this order, and b must lie in 0..4.
float band (const AudioFeatureFrame& f, int b)
{
    const float v[] = { f.bandSub, f.bandBass, f.bandLowMid, f.bandHighMid, f.bandAir };
    return v[b];
}

// If several bars tie for the maximum, max_element gives the lowest index.
int loudestBar (const AudioFeatureFrame& f)
{
    return (int) (std::max_element (f.spectrum, f.spectrum + AudioFeatureFrame::numBars) - f.spectrum);
}

// The 128 bars are spaced logarithmically from 20 Hz to 20 * 900 = 18000 Hz. For 1000 Hz, 128 *
// ln(50) / ln(900) is about 73.6, so bar 73. A frequency of 18000 Hz or more would give an index
// past the last bar.
int expectedBar (double freq) { return (int) std::floor (128.0 * std::log (freq / 20.0) / std::log (900.0)); }
} // namespace

TEST (AudioAnalyzer, StartsWithTheFloorFrame)
{
    AudioAnalyzer a;
    const auto& f = a.getCurrentFrame();
    EXPECT_EQ (a.getSampleRate(), 48000.0);
    EXPECT_EQ (f.peakDb, -100.0f);
    EXPECT_EQ (f.loudnessDb, -70.0f);
    EXPECT_EQ (f.correlation, 1.0f);
    EXPECT_EQ (f.bandSub + f.bandBass + f.bandLowMid + f.bandHighMid + f.bandAir + f.rms + f.stereoWidth, 0.0f);
    EXPECT_FALSE (f.isBeat);
    EXPECT_EQ (f.beatCount, 0);
    for (int b = 0; b < AudioFeatureFrame::numBars; ++b)
        EXPECT_EQ (f.spectrum[b], 0.0f);

    // The first step over empty rings gives the floor values.
    const auto& g = step (a);
    EXPECT_EQ (g.peakDb, -100.0f);
    EXPECT_EQ (g.loudnessDb, -70.0f);
    EXPECT_EQ (g.bandLowMid, 0.0f);
    EXPECT_FALSE (g.isBeat);
}

TEST (AudioAnalyzer, SineLandsInItsBandAndBar)
{
    struct Case { double freq; int band; };
    const Case cases[] = { { 40.0, 0 }, { 140.0, 1 }, { 1000.0, 2 }, { 3500.0, 3 }, { 10000.0, 4 } };
    for (const auto& c : cases)
    {
        // A fresh analyzer for each tone, so that smoothed levels of the previous tone cannot leak
        // into this case.
        AudioAnalyzer a;
        const auto& f = settle (a, sine (c.freq, 0.5f), {}, 40);
        for (int b = 0; b < 5; ++b)
            if (b != c.band)
                EXPECT_GT (band (f, c.band), 2.0f * band (f, b)) << c.freq << " Hz, band " << b;
        // The tone's own bar reads the loudest level (loud bars may saturate at 1 together).
        const int bar = expectedBar (c.freq);
        // The tone may peak in the computed bar or the one above, hence the max of two, with the
        // index held at 127. Levels are compared instead of bar numbers because saturated bars tie
        // and loudestBar would then report the lowest of them.
        EXPECT_FLOAT_EQ (std::max (f.spectrum[bar], f.spectrum[std::min (bar + 1, 127)]), f.spectrum[loudestBar (f)])
            << c.freq << " Hz";
    }
}

TEST (AudioAnalyzer, BandLevelMatchesTheCalibratedScale)
{
    // A bin-centred sine of amplitude A under the normalised Hann window puts A into its bin and A/2 into
    // each neighbour (after the 1/1024 scaling); the low-mid band at 48 kHz spans bins 11..85 (75 bins).
    const double bw = 48000.0 / 2048.0;
    // The tone below sits exactly on bin 43, 43 * 23.4375 = 1007.8125 Hz, so its energy stays in
    // three bins.
    const float amp = 0.5f;
    AudioAnalyzer a;
    const auto& f = settle (a, sine (43 * bw, amp));
    // The three bins add up to A + A/2 + A/2 = 2A, averaged over the 75 bins of the band. With A =
    // 0.5 that is 1 / 75 * 38 = 0.507, and the 0.75 power makes it about 0.60.
    const float target = std::pow (2.0f * amp / 75.0f * 38.0f, 0.75f);
    EXPECT_NEAR (f.bandLowMid, target, 0.03f * target);

    // RMS, peak and loudness of the same sine (mono: RMS of the mono block).
    EXPECT_NEAR (f.rms, amp / std::sqrt (2.0f), 0.01f);
    EXPECT_NEAR (f.peakDb, 20.0f * std::log10 (amp), 0.05f);
    // The expected loudness is built from the measured RMS, so this checks the formula alone and
    // does not add the RMS error to it. Here it comes to about -9.7 dB.
    EXPECT_NEAR (f.loudnessDb, 20.0f * std::log10 (f.rms + 0.00001f) - 0.691f, 0.01f);

    // Band gain and reactivity scale the target before the 0.75 power; the level is capped at 2.
    AudioAnalyzer b;
    Settings s;
    s.lowMid = 2.0f;
    // Doubling the gain before the power multiplies the level by 2^0.75, about 1.68, and not by 2.
    EXPECT_NEAR (settle (b, sine (43 * bw, amp), s).bandLowMid, std::pow (2.0f, 0.75f) * target, 0.03f * target);
    AudioAnalyzer c;
    s.lowMid = 3.0f;
    s.reactivity = 3.0f;
    // Without the cap the level would be (3 * 3 * 2 / 75 * 38)^0.75, about 5.2, so this case
    // clearly runs into the limit of 2.
    EXPECT_NEAR (settle (c, sine (43 * bw, 1.0f), s).bandLowMid, 2.0f, 0.001f);
}

TEST (AudioAnalyzer, StereoImageOfLeftOnlyMonoAndAntiPhase)
{
    // r is the factor that turns the left sample into the right one: 1 gives mono, 0 silences the
    // right side and -1 inverts it.
    struct Case { const char* name; float r; float width, corr; };
    const Case cases[] = { { "mono", 1.0f, 0.0f, 1.0f }, { "left only", 0.0f, 1.0f, 0.0f }, { "anti-phase", -1.0f, 1.0f, -1.0f } };
    for (const auto& c : cases)
    {
        AudioAnalyzer a;
        const auto& f = settle (a, [&, s = sine (440.0, 0.5f)] (int i) {
            const float l = s (i).first;
            return std::pair { l, l * c.r };
        });
        EXPECT_NEAR (f.stereoWidth, c.width, 0.01f) << c.name;
        EXPECT_NEAR (f.correlation, c.corr, 0.01f) << c.name;
    }

    // A one-channel buffer feeds the same samples to both sides.
    AudioAnalyzer a;
    juce::AudioBuffer<float> mono (1, 4096);
    for (int i = 0; i < 4096; ++i)
        mono.setSample (0, i, std::sin ((float) i * 0.05f) * 0.3f);
    // Repeating the block makes the waveform jump where it restarts, but the jump is the same on
    // both sides, so correlation and width are not affected.
    for (int i = 0; i < 60; ++i)
    {
        a.pushAudioBlock (mono, 1.0f);
        step (a);
    }
    EXPECT_NEAR (a.getCurrentFrame().correlation, 1.0f, 0.01f);
    EXPECT_NEAR (a.getCurrentFrame().stereoWidth, 0.0f, 0.01f);
}

TEST (AudioAnalyzer, SilenceDecaysToTheFloorButNoInputHoldsTheLastBlock)
{
    AudioAnalyzer a;
    settle (a, sine (200.0, 0.8f));
    // Copied by value, since the steps below update the analyzer's frame.
    const auto held = a.getCurrentFrame();

    // Nothing pushed: every step re-analyses the same block, so nothing decays and the waveforms stand still.
    for (int i = 0; i < 30; ++i)
        step (a);
    const auto& same = a.getCurrentFrame();
    EXPECT_NEAR (same.rms, held.rms, 0.001f);
    EXPECT_NEAR (same.bandBass, held.bandBass, 0.01f);
    // The waveforms must match bit for bit, while the smoothed values above may still creep a
    // little towards their targets.
    EXPECT_EQ (0, std::memcmp (same.waveformLeft, held.waveformLeft, sizeof (held.waveformLeft)));

    // Digital silence: everything decays to the floor, correlation towards 0.
    const auto& f = settle (a, [] (int) { return std::pair { 0.0f, 0.0f }; }, { 1.0f, 0.75f }, 200);
    EXPECT_LT (f.rms, 1e-5f);
    EXPECT_LT (f.bandBass + f.bandSub + f.bandLowMid + f.bandHighMid + f.bandAir, 1e-4f);
    EXPECT_LT (f.stereoWidth, 1e-4f);
    // The starting frame has correlation 1, but silence has to bring it to 0, so the two states
    // differ in this field.
    EXPECT_NEAR (f.correlation, 0.0f, 1e-4f);
    EXPECT_EQ (f.loudnessDb, -70.0f);
    EXPECT_EQ (f.peakDb, -100.0f);
    EXPECT_LT (*std::max_element (f.spectrum, f.spectrum + AudioFeatureFrame::numBars), 1e-4f);
    // Exact zero is required here, unlike the small limits above: the waveform shows the samples
    // of the block themselves, whereas smoothed values only approach zero.
    for (int k = 0; k < AudioFeatureFrame::waveformSize; ++k)
        ASSERT_EQ (f.waveformLeft[k], 0.0f);
}

TEST (AudioAnalyzer, SyncOffsetDelaysTheAnalysisBlock)
{
    // Sample i carries the value i / 65536, so the waveform's last sample names the analysis position.
    auto ramp = [] (int i) { const float v = (float) i / 65536.0f; return std::pair { v, -v }; };
    struct Case { double rate; float offsetMs; int delay; };
    // The delay is the offset times the rate: 50 ms at 48 kHz is 2400 samples. Negative offsets
    // count as 0, and 1000 ms, which would be 48000 samples, is limited to 30719.
    const Case cases[] = {
        { 48000.0, 50.0f, 2400 }, { 48000.0, -50.0f, 0 }, { 48000.0, 0.0f, 0 }, { 48000.0, 1000.0f, 30719 },
        { 16000.0, 0.15625f, 2 },  // 2.5 samples: ties go to even
        { 16000.0, 0.21875f, 4 },  // 3.5 samples
        { 44100.0, 10.0f, 441 },
    };
    for (const auto& c : cases)
    {
        AudioAnalyzer a;
        a.prepare (c.rate);
        // 32000 samples fit into the FIFO at once, so a single step can take them all in. Even the
        // longest delay still lands on written samples: 31999 - 30719 = 1280, and the waveform
        // then begins at 769.
        pushGenerated (a, 32000, ramp);
        Settings s;
        s.offsetMs = c.offsetMs;
        const auto& f = step (a, s);
        const int newest = 32000 - 1 - c.delay;
        EXPECT_FLOAT_EQ (f.waveformLeft[511], (float) newest / 65536.0f) << c.rate << " Hz, " << c.offsetMs << " ms";
        EXPECT_FLOAT_EQ (f.waveformRight[0], -(float) (newest - 511) / 65536.0f) << c.offsetMs << " ms";
        // The frame reports the offset as it was given, even where the delay used was limited.
        EXPECT_EQ (f.avSyncOffsetMs, c.offsetMs);
    }

    // Reactivity scales the waveforms.
    AudioAnalyzer a;
    pushGenerated (a, 4096, ramp);
    Settings s;
    s.reactivity = 2.0f;
    EXPECT_FLOAT_EQ (step (a, s).waveformLeft[511], 2.0f * 4095.0f / 65536.0f);
}

TEST (AudioAnalyzer, FifoKeepsTheOldestSamplesWhenFull)
{
    auto ramp = [] (int i) { const float v = (float) i; return std::pair { v, v }; };
    // Gain 1 and gain 0.5 cover the unscaled and the scaled push. Both give exact floats for these
    // whole-number samples, which is why EXPECT_EQ works below.
    for (const float gain : { 1.0f, 0.5f })
    {
        AudioAnalyzer a;
        pushGenerated (a, 40000, ramp, 0, gain);
        // JUCE's AbstractFifo keeps one slot free to tell full from empty, so it holds capacity -
        // 1 items.
        EXPECT_EQ (a.getFifo().abstractFifo.getNumReady(), LockFreeAudioFifo::capacity - 1);
        const auto& f = step (a);
        EXPECT_EQ (a.getHistoryWritePosition(), LockFreeAudioFifo::capacity - 1);
        // Samples 0..32766 were kept and the later ones dropped. Had the FIFO overwritten old data
        // instead, the last value would be 39999 times the gain.
        EXPECT_EQ (f.waveformLeft[511], 32766.0f * gain) << "gain " << gain;
        EXPECT_EQ (a.getFifo().abstractFifo.getNumReady(), 0);

        // After the drain new samples are accepted again.
        pushGenerated (a, 100, ramp, 50000, gain);
        // The new ramp starts at 50000, so its last value, 50099, cannot be mistaken for anything
        // left from the first push.
        EXPECT_EQ (step (a).waveformLeft[511], 50099.0f * gain);
    }
}

TEST (AudioAnalyzer, GainPathsAndEmptyBuffers)
{
    struct Case { float gain; float expectedFactor; };
    // A gain within about 0.0001 of 1 is treated as exactly 1 and leaves the samples untouched;
    // 0.9998 lies outside that range and is applied. The comparisons below are exact, so even a
    // factor of 1.00005 would show.
    const Case cases[] = { { 1.00005f, 1.0f }, { 0.99995f, 1.0f }, { 0.9998f, 0.9998f }, { 0.0631f, 0.0631f }, { 0.0f, 0.0f } };
    juce::AudioBuffer<float> block (2, 700); // not a multiple of the 256-sample chunks
    for (int i = 0; i < 700; ++i)
    {
        block.setSample (0, i, 0.001f * (float) i);
        block.setSample (1, i, -0.002f * (float) i);
    }
    for (const auto& c : cases)
    {
        AudioAnalyzer a;
        a.pushAudioBlock (block, c.gain);
        auto& fifo = a.getFifo();
        ASSERT_EQ (fifo.abstractFifo.getNumReady(), 700);
        for (int i = 0; i < 700; ++i)
        {
            // The arrays can be read from index 0 because the analyzer is new and no step has
            // drained its FIFO.
            ASSERT_EQ (fifo.leftBuffer[(size_t) i], block.getSample (0, i) * c.expectedFactor) << c.gain;
            ASSERT_EQ (fifo.rightBuffer[(size_t) i], block.getSample (1, i) * c.expectedFactor) << c.gain;
        }
    }

    AudioAnalyzer a;
    // Buffers without samples or channels, a null left pointer and a negative count must all add
    // nothing to the FIFO.
    a.pushAudioBlock (juce::AudioBuffer<float> (2, 0), 1.0f);
    a.pushAudioBlock (juce::AudioBuffer<float> (0, 0), 0.5f);
    a.getFifo().pushStereoSamples (nullptr, nullptr, 10);
    a.getFifo().pushStereoSamples (block.getReadPointer (0), nullptr, -4);
    EXPECT_EQ (a.getFifo().abstractFifo.getNumReady(), 0);
    // A null right pointer is allowed and repeats the left channel. Since the calls before it
    // stored nothing, the five samples land at indices 0..4.
    a.getFifo().pushStereoSamples (block.getReadPointer (0), nullptr, 5);
    EXPECT_EQ (a.getFifo().rightBuffer[4], block.getSample (0, 4));
}

TEST (AudioAnalyzer, ClickTrainAt120BpmGivesBeatsHalfASecondApart)
{
    // A 60 Hz kick of 40 ms every 0.5 s, fed at 60 steps per second (800 samples per step).
    auto kicks = [] (int i) {
        // Position within the half-second period of 24000 samples. The kick fades by exp(-t /
        // 600), to about 4 percent when it is cut off at 1920, so the cut makes hardly any click.
        const int t = i % 24000;
        const float v = t < 1920 ? 0.9f * std::sin (2.0f * juce::MathConstants<float>::pi * 60.0f * (float) t / 48000.0f)
                                       * std::exp (-(float) t / 600.0f)
                                 : 0.0f;
        return std::pair { v, v };
    };
    AudioAnalyzer a;
    std::vector<int> beatSteps;
    // 300 steps of 800 samples make 5 seconds and so ten kicks. The count below may be 9, which
    // leaves room for one missed kick.
    for (int n = 0; n < 300; ++n)
    {
        pushGenerated (a, 800, kicks, n * 800);
        if (step (a, { 1.0f, 0.5f }).isBeat)
            beatSteps.push_back (n);
        // Between beats the envelope must already have decayed to at most 0.84; the small extra
        // allows for rounding.
        if (! a.getCurrentFrame().isBeat)
            EXPECT_LE (a.getCurrentFrame().beatEnvelope, 0.84f + 1e-6f);
    }
    ASSERT_GE (beatSteps.size(), 9u);
    ASSERT_LE (beatSteps.size(), 10u);
    // 24000 samples per kick divided by 800 per step gives 30 steps, with one step of tolerance
    // for when the onset is detected.
    for (size_t i = 1; i < beatSteps.size(); ++i)
        EXPECT_NEAR (beatSteps[i] - beatSteps[i - 1], 30, 1);
    EXPECT_EQ (a.getCurrentFrame().beatCount, (int) beatSteps.size());
}

TEST (AudioAnalyzer, BeatsAreAtLeastFiveStepsApart)
{
    // Alternating loud and silent steps would trigger every other step without the refractory rule.
    AudioAnalyzer a;
    std::vector<int> beatSteps;
    for (int n = 0; n < 200; ++n)
    {
        const float amp = n % 2 == 0 ? 1.0f : 0.0f;
        // 2048 samples fill the whole analysis window, so a step sees either a full tone or pure
        // silence, not a mix of both.
        pushGenerated (a, 2048, [&] (int i) { return sine (80.0, amp) (i); }, n * 2048);
        Settings s;
        s.sensitivity = 2.0f;
        if (step (a, s).isBeat)
            beatSteps.push_back (n);
    }
    ASSERT_GE (beatSteps.size(), 10u);
    for (size_t i = 1; i < beatSteps.size(); ++i)
        EXPECT_GE (beatSteps[i] - beatSteps[i - 1], 5);
    // Loud steps have even numbers. After a beat at step n, n + 2 and n + 4 are too close, so n +
    // 6 is the first loud step that is at least five away.
    EXPECT_EQ (beatSteps[1] - beatSteps[0], 6); // the first even step once four steps have passed
}

TEST (AudioAnalyzer, MidiNoteOnRaisesTriggerAndEnvelopeWithoutABeat)
{
    AudioAnalyzer a;
    a.triggerMidiNote (60, 0.9f);
    a.triggerMidiNote (64, 0.5f); // only the latest pending velocity counts
    const auto& f = step (a);
    EXPECT_FLOAT_EQ (f.midiTrigger, 0.5f);
    EXPECT_GE (f.beatEnvelope, 0.5f);
    EXPECT_FALSE (f.isBeat);
    EXPECT_EQ (f.beatCount, 0);

    // Without a new note the trigger falls by the factor 0.88 per step: 0.5, 0.44, 0.387, 0.341.
    for (int i = 1; i <= 3; ++i)
        EXPECT_NEAR (step (a).midiTrigger, 0.5f * std::pow (0.88f, (float) i), 1e-6f);

    // A weaker note does not lower a higher level; velocities are clamped to 0..1.
    const float before = a.getCurrentFrame().midiTrigger;
    a.triggerMidiNote (1, 0.1f);
    // The level is held and not multiplied by 0.88: on a step with a pending note it becomes the
    // larger of the old level and the velocity.
    EXPECT_FLOAT_EQ (step (a).midiTrigger, before);
    a.triggerMidiNote (1, 7.0f);
    EXPECT_FLOAT_EQ (step (a).midiTrigger, 1.0f);
    a.triggerMidiNote (1, -1.0f);
    // A velocity of -1 is clamped to 0 and acts like no note at all, so the usual decay applies: 1
    // * 0.88.
    EXPECT_FLOAT_EQ (step (a).midiTrigger, 0.88f);
}

TEST (AudioAnalyzer, PrepareClearsHistoryButKeepsFrameFifoMidiAndBeatCount)
{
    AudioAnalyzer a;
    AudioFeatureFrame before {};
    int beats = 0;
    // A loud burst every tenth step, with silence between, until two beats are counted or 100
    // steps have passed. This gives prepare a beat count and levels that it could wrongly reset.
    for (int n = 0; n < 100 && beats < 2; ++n)
    {
        pushGenerated (a, 2048, sine (70.0, n % 10 == 0 ? 1.0f : 0.0f), n * 2048);
        beats = step (a).beatCount;
    }
    ASSERT_GE (beats, 1);
    before = a.getCurrentFrame();

    // These samples and the note are left pending, with no step before prepare, to show that
    // prepare does not discard them.
    pushGenerated (a, 1000, sine (70.0, 0.5f));
    a.triggerMidiNote (1, 0.25f);
    a.prepare (4000.0); // too low: the rate stays
    EXPECT_EQ (a.getSampleRate(), 48000.0);
    // The history is cleared even though the requested rate was refused.
    EXPECT_EQ (a.getHistoryWritePosition(), 0);
    EXPECT_EQ (a.getCurrentFrame().beatCount, before.beatCount);
    EXPECT_EQ (a.getCurrentFrame().rms, before.rms);
    EXPECT_EQ (a.getFifo().abstractFifo.getNumReady(), 1000);

    a.prepare (96000.0);
    EXPECT_EQ (a.getSampleRate(), 96000.0);
    const auto& f = step (a);
    EXPECT_EQ (a.getHistoryWritePosition(), 1000); // the rings started again at 0
    EXPECT_FLOAT_EQ (f.midiTrigger, std::max (0.25f, before.midiTrigger)); // the pending note survived
    // At least, not equal: this step analyses the 1000 waiting samples and may itself find a beat.
    EXPECT_GE (f.beatCount, before.beatCount);
}

TEST (AudioAnalyzer, BandsWithoutBinsStayAtZero)
{
    struct Case { double rate; double freq; int silentBand; };
    // With a 2048-point transform, bins at 192 kHz are 93.75 Hz apart, too coarse for one to fall
    // in the sub band. At 11025 Hz the spectrum ends at 5512.5 Hz, which leaves the air band
    // empty.
    const Case cases[] = { { 192000.0, 45.0, 0 }, { 11025.0, 5000.0, 4 } };
    for (const auto& c : cases)
    {
        AudioAnalyzer a;
        a.prepare (c.rate);
        Settings s;
        s.reactivity = 3.0f;
        const auto& f = settle (a, [&] (int i) {
            // White-ish noise plus the tone: every band with bins gets energy.
            const float n = (float) ((i * 1103515245u + 12345u) >> 16 & 0x7fff) / 32768.0f - 0.5f;
            // The noise is computed from the index alone, so each run gets the same signal.
            // Unsigned arithmetic wraps by definition, and the result lies between -0.5 and 0.5.
            const float v = 0.5f * n + sine (c.freq, 0.5f, c.rate) (i).first;
            return std::pair { v, v };
        }, s, 30);
        // Exactly zero despite the threefold reactivity: a band without bins has nothing to scale.
        EXPECT_EQ (band (f, c.silentBand), 0.0f) << c.rate;
        for (int b = 0; b < 5; ++b)
            if (b != c.silentBand)
                EXPECT_GT (band (f, b), 0.0f) << c.rate << " band " << b;
    }
}

TEST (AudioAnalyzer, LowestBarsShareBinOneAndPeaksHold)
{
    AudioAnalyzer a;
    // About 30.5 Hz, between bin 1 at 23.4 Hz and bin 2 at 46.9 Hz, so the lowest bars have a
    // clear level to compare.
    settle (a, sine (23.4375 * 1.3, 0.7f), {}, 20);
    const auto& f = a.getCurrentFrame();
    // On the scale of expectedBar, bar 15 ends near 46.8 Hz, just below bin 2. Bars 0 to 15
    // therefore have the same source and must be exactly equal.
    for (int b = 1; b <= 15; ++b)
        EXPECT_EQ (f.spectrum[b], f.spectrum[0]) << "bar " << b;

    // The history rows hold means of bar pairs, newest first.
    for (int j = 0; j < AudioFeatureFrame::historyCols; ++j)
        EXPECT_FLOAT_EQ (f.spectrumHistory[0][j], (f.spectrum[2 * j] + f.spectrum[2 * j + 1]) * 0.5f);

    // After the tone stops the peaks fall by 0.008 per step while the bars fall faster.
    const float peak = f.spectrumPeaks[0];
    const float row0 = f.spectrumHistory[0][0];
    // A full window of zeros removes the tone from the analysis in one step, and the low smoothing
    // lets the bars drop at once while the peak only slips by 0.008.
    pushGenerated (a, 2048, [] (int) { return std::pair { 0.0f, 0.0f }; });
    const auto& g = step (a, { 1.0f, 0.05f });
    EXPECT_FLOAT_EQ (g.spectrumPeaks[0], peak - 0.008f);
    EXPECT_LT (g.spectrum[0], g.spectrumPeaks[0]);
    EXPECT_FLOAT_EQ (g.spectrumHistory[1][0], row0);
}

TEST (AudioAnalyzer, SmoothingIsClampedTo005And097)
{
    const std::pair<float, float> pairs[] = { { 0.0f, 0.05f }, { 0.99f, 0.97f } };
    for (const auto& [given, used] : pairs)
    {
        // Two analyzers get identical input, one with the out-of-range smoothing and one with the
        // limit it should be clamped to. They do the same arithmetic, so the results are compared
        // exactly.
        auto a = std::make_unique<AudioAnalyzer>(), b = std::make_unique<AudioAnalyzer>();
        for (int n = 0; n < 5; ++n)
        {
            // The pitch rises from 300 to 500 Hz over the steps. With a steady tone both analyzers
            // could settle on the same values even if their smoothing differed.
            pushGenerated (*a, 800, sine (300.0 + n * 50, 0.5f), n * 800);
            pushGenerated (*b, 800, sine (300.0 + n * 50, 0.5f), n * 800);
            Settings sa, sb;
            sa.smoothing = given;
            sb.smoothing = used;
            step (*a, sa);
            step (*b, sb);
        }
        const auto& fa = a->getCurrentFrame();
        const auto& fb = b->getCurrentFrame();
        EXPECT_EQ (fa.rms, fb.rms) << given;
        EXPECT_EQ (fa.bandLowMid, fb.bandLowMid) << given;
        EXPECT_EQ (0, std::memcmp (fa.spectrum, fb.spectrum, sizeof (fa.spectrum))) << given;
        EXPECT_EQ (0, std::memcmp (fa.spectrumHistory, fb.spectrumHistory, sizeof (fa.spectrumHistory))) << given;
    }
}

TEST (AudioAnalyzer, NonFiniteSamplesCountAsSilenceAndAnalysisRecovers)
{
    // A 60 Hz kick every 0.5 s over a quiet stereo 3 kHz tone: bands, centroid, width and beats all move.
    auto music = [] (int i) {
        const int t = i % 24000;
        const float kick = t < 1920 ? 0.9f * std::sin (2.0f * juce::MathConstants<float>::pi * 60.0f * (float) t / 48000.0f)
                                          * std::exp (-(float) t / 600.0f)
                                    : 0.0f;
        // The tone is added on the left and subtracted on the right, which gives the signal a
        // stereo width that the centred kick alone would not have.
        const float tone = 0.1f * std::sin (2.0f * juce::MathConstants<float>::pi * 3000.0f * (float) i / 48000.0f);
        return std::pair { kick + tone, kick - tone };
    };
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };

    for (const float gain : { 1.0f, 0.5f }) // the unscaled and the scaled push
    {
        SCOPED_TRACE (gain);
        AudioAnalyzer a;
        int pos = 0;
        for (int n = 0; n < 30; ++n, pos += 800)
        {
            pushGenerated (a, 800, music, pos, gain);
            step (a);
        }
        // One block with a NaN and infinities in both channels, in the middle of the music.
        pushGenerated (a, 800, [&] (int i) {
            // The first three of every 200 samples are bad, and the two channels get different bad
            // values: NaN with +infinity, +infinity with -infinity, then -infinity with NaN. In a
            // block of 800 that makes 12 bad positions.
            const auto v = music (i);
            return (i - pos) % 200 < 3 ? std::pair { bad[(i - pos) % 200], bad[((i - pos) % 200 + 1) % 3] } : v;
        }, pos, gain);
        // pos moves on only after the push, because the generator above captures it by reference
        // and needs the start of the block.
        pos += 800;
        step (a);

        int beats = 0;
        // 120 steps cover two seconds and four kick starts, so asking for three beats below allows
        // one to be missed.
        for (int n = 0; n < 120; ++n, pos += 800)
        {
            pushGenerated (a, 800, music, pos, gain);
            beats += step (a, { 1.0f, 0.5f }).isBeat ? 1 : 0;
        }
        const auto& f = a.getCurrentFrame();
        // Smoothed values carry over from step to step, so a NaN that got into one of them would
        // still be there after these 120 steps.
        for (const float v : { f.bandSub, f.bandBass, f.bandLowMid, f.bandHighMid, f.bandAir, f.rms, f.peakDb,
                               f.loudnessDb, f.stereoWidth, f.correlation, f.spectralCentroid, f.beatEnvelope,
                               f.onsetFlux })
            EXPECT_TRUE (std::isfinite (v));
        for (int b = 0; b < AudioFeatureFrame::numBars; ++b)
            ASSERT_TRUE (std::isfinite (f.spectrum[b]) && std::isfinite (f.spectrumPeaks[b])) << "bar " << b;
        for (int i = 0; i < AudioFeatureFrame::waveformSize; ++i)
            ASSERT_TRUE (std::isfinite (f.waveformLeft[i]) && std::isfinite (f.waveformRight[i])) << "sample " << i;
        // Being finite is not enough, since an analyzer stuck at zero would pass the checks above.
        // These levels must have come back.
        EXPECT_GT (f.rms, 0.0f);
        EXPECT_GT (f.bandBass + f.bandSub, 0.0f);
        EXPECT_GT (f.bandHighMid, 0.0f);
        EXPECT_GT (f.spectralCentroid, 0.0f);
        EXPECT_GT (f.stereoWidth, 0.0f);
        EXPECT_GE (beats, 3); // beat detection goes on
    }
}

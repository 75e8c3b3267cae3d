// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/PluginProcessor.h"
#include "ProcessorTestSupport.h"
#include "editor/PluginEditor.h"
#include "support/TestSupport.h"
#include <gtest/gtest.h>

using namespace gwk;
using gwk::test::drainLeft;

namespace
{
using Set = juce::AudioChannelSet;

// The fixed seed makes the noise repeatable: equal arguments give equal blocks, so a failing test
// fails the same way again. nextFloat() lies in [0, 1), which the scaling maps to [-1, 1).
juce::AudioBuffer<float> noiseBlock (int channels, int samples, int seed = 1)
{
    juce::AudioBuffer<float> b (channels, samples);
    juce::Random r (seed);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, r.nextFloat() * 2.0f - 1.0f);
    return b;
}

// Compares bit patterns, with no tolerance. A gain that is off by one rounding step counts as
// different, and so would 0.0 against -0.0. The tests use it to prove that audio passes untouched,
// not just nearly so.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Must come first: the memcmp below takes its length from a alone and would read past the end
    // of a shorter b.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

} // namespace

TEST (Processor, IdentityAndHostFacingAnswers)
{
    GlowdeckProcessor proc;
    EXPECT_EQ (proc.getName(), "Auralith Studio");
    EXPECT_EQ (proc.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (proc.acceptsMidi());
    EXPECT_FALSE (proc.producesMidi());
    EXPECT_FALSE (proc.isMidiEffect());
    EXPECT_TRUE (proc.hasEditor());
    EXPECT_EQ (proc.getNumPrograms(), 12);
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    EXPECT_EQ (proc.getProgramName (0), "1. Cyber Geodesic Core (3D)");
    EXPECT_EQ (proc.getProgramName (11), "12. 6x6 Festival LED Matrix Wall");
    // Valid indices run from 0 to 11. One past the end and one before the start must both give an
    // empty name.
    EXPECT_EQ (proc.getProgramName (12), "");
    EXPECT_EQ (proc.getProgramName (-1), "");

    // ASSERT stops the test here if a bus is absent, because the getBus() results below are
    // dereferenced.
    ASSERT_EQ (proc.getBusCount (true), 1);
    ASSERT_EQ (proc.getBusCount (false), 1);
    EXPECT_EQ (proc.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (proc.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (proc.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (proc.getMainBusNumOutputChannels(), 2);
    EXPECT_FALSE (proc.isStandaloneOutputActive());
    EXPECT_FALSE (proc.timelineModel.isPlaying.load());
}

TEST (Processor, BusLayouts)
{
    GlowdeckProcessor proc;
    struct Case
    {
        Set in, out;
        bool ok;
    };
    // The accepted pairs have a mono or stereo output and an input with no more channels than that
    // output, a disabled input included. Stereo into mono is refused because it would need a
    // downmix, and 5.1 is refused even when both sides match.
    const Case cases[] = {
        { Set::stereo(), Set::stereo(), true },         { Set::mono(), Set::stereo(), true },
        { Set::disabled(), Set::stereo(), true },       { Set::mono(), Set::mono(), true },
        { Set::disabled(), Set::mono(), true },         { Set::stereo(), Set::mono(), false },
        { Set::stereo(), Set::create5point1(), false }, { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::stereo(), false },  { Set::stereo(), Set::disabled(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (proc.checkBusesLayoutSupported (layout), c.ok)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, MasterGainScalesOnlyTheAnalysedSignal)
{
    GlowdeckProcessor proc;
    proc.prepareToPlay (48000.0, 256);
    // Each factor is 10^(dB/20): -24 dB gives 10^-1.2 = 0.0630957 and +6 dB gives 10^0.3 =
    // 1.9952623.
    const std::pair<float, float> gains[] = { { 0.0f, 1.0f }, { -24.0f, 0.0630957f }, { 6.0f, 1.9952623f } };
    for (const auto& [db, linear] : gains)
    {
        // The gain changes between blocks with no new prepareToPlay(), so the processor has to
        // pick it up while running.
        setPlainParameterValue (proc.parameters, "master_gain", db);
        EXPECT_NEAR (proc.getMasterGainLinear(), linear, 1.0e-5f);

        const auto input = noiseBlock (2, 256);
        // processBlock() works in place, so the untouched input is kept for both comparisons
        // below.
        auto block = input;
        juce::MidiBuffer midi;
        proc.processBlock (block, midi);
        EXPECT_TRUE (sameSamples (block, input)) << "host output must pass unscaled";
        // Also clears the way for the next round, whose size check expects the 256 samples of its
        // own block and no leftovers.
        const auto pushed = drainLeft (proc);
        ASSERT_EQ (pushed.size(), 256u);
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR (pushed[(size_t) i], input.getSample (0, i) * linear, 1.0e-5f);
    }
}

TEST (Processor, MasterGainAtOrBelowMinus100DbIsSilence)
{
    // The parameter's range stops at -24 dB; the rule itself is tested through a raw slot value.
    GlowdeckProcessor proc;
    auto* raw = proc.parameters.getRawParameterValue ("master_gain");
    raw->store (-100.0f);
    // Exact zero is required. The plain formula would give 10^(-100/20) = 0.00001 here, so -100 dB
    // has to be treated as a cut-off.
    EXPECT_EQ (proc.getMasterGainLinear(), 0.0f);
    raw->store (-150.0f);
    EXPECT_EQ (proc.getMasterGainLinear(), 0.0f);
    // Just above the cut-off the normal formula applies again, giving about 0.0000112, which is
    // small but not silent.
    raw->store (-99.0f);
    EXPECT_GT (proc.getMasterGainLinear(), 0.0f);
}

TEST (Processor, MidiNoteOnsRaiseTheTrigger)
{
    struct Case
    {
        int velocity;
        float expected;
    };
    // Velocity maps to velocity / 127, so 64 gives about 0.504. By MIDI convention a note-on with
    // velocity 0 means note-off, so it must leave the trigger at 0.
    for (const auto& c : { Case { 0, 0.0f }, Case { 127, 1.0f }, Case { 64, 64.0f / 127.0f } })
    {
        // A new processor for each case keeps the trigger of one velocity from leaking into the
        // next.
        GlowdeckProcessor proc;
        proc.prepareToPlay (48000.0, 64);
        juce::AudioBuffer<float> block (2, 64);
        block.clear();
        juce::MidiBuffer midi;
        // The cast picks the 0 to 127 overload of noteOn(). A plain int would be ambiguous between
        // that one and the float overload.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) c.velocity), 3);
        // A controller value must not count as a velocity: 100 / 127 would show up as about 0.787
        // in the velocity 0 case.
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 4);
        // The note ends inside the same block, yet the trigger must survive until the next visual
        // frame, or short notes would never be seen.
        midi.addEvent (juce::MidiMessage::noteOff (1, 60), 5);
        const auto before = midi;
        proc.processBlock (block, midi);
        EXPECT_EQ (midi.getNumEvents(), before.getNumEvents()) << "MIDI buffer is left unchanged";
        const auto& frame = proc.analyzer.processNextVisualFrame (1, 0.75f, 1, 1, 1, 1, 1, 1, 0);
        EXPECT_NEAR (frame.midiTrigger, c.expected, 1.0e-6f) << "velocity " << c.velocity;
    }
}

TEST (Processor, PlayingTransportReplacesTheHostBlockUnlessTheOwnDeviceIsOpen)
{
    GlowdeckProcessor proc;
    proc.prepareToPlay (48000.0, 512);
    const auto input = noiseBlock (2, 512, 7);

    // Own device closed, transport playing: the host hears the timeline instead of its input,
    // and the playhead moves.
    proc.timelineModel.playheadSeconds = 0.0;
    proc.timelineModel.isPlaying = true;
    auto block = input;
    juce::MidiBuffer midi;
    proc.processBlock (block, midi);
    EXPECT_FALSE (sameSamples (block, input));
    // One block advances the playhead by its length over the sample rate: 512 / 48000, about 10.67
    // ms.
    EXPECT_NEAR (proc.timelineModel.playheadSeconds.load(), 512.0 / 48000.0, 1.0e-9);
    // The block that replaced the input still reaches the analyzer, once and in full length.
    EXPECT_EQ (drainLeft (proc).size(), 512u);
}

TEST (Processor, TileOverridesClampAndIgnoreBadIndices)
{
    GlowdeckProcessor proc;
    // Each value is clamped on its own, not rejected: mode 120 becomes 79, and palette -5 becomes
    // -1, the value a cleared tile also has.
    proc.setTileOverride (3, true, 120, -5);
    auto t = proc.getTileOverride (3);
    EXPECT_TRUE (t.enabled);
    EXPECT_EQ (t.mode, 79);
    EXPECT_EQ (t.palette, -1);

    // The opposite ends: mode -4 becomes 0 and palette 42 becomes 9. Values are stored and clamped
    // even while the tile is disabled.
    proc.setTileOverride (5, false, -4, 42);
    t = proc.getTileOverride (5);
    EXPECT_FALSE (t.enabled);
    EXPECT_EQ (t.mode, 0);
    EXPECT_EQ (t.palette, 9);

    // Writes to a bad index are dropped, and reads from one return the same values as a cleared
    // tile.
    for (int bad : { -1, 36, 1000 })
    {
        proc.setTileOverride (bad, true, 10, 2);
        const auto o = proc.getTileOverride (bad);
        EXPECT_FALSE (o.enabled);
        EXPECT_EQ (o.mode, 0);
        EXPECT_EQ (o.palette, -1);
    }
    // The bad writes all passed enabled = true, so one that had been wrapped or clamped onto a
    // real tile would show up here.
    for (int i = 0; i < kNumTileOverrides; ++i)
        if (i != 3 && i != 5)
            EXPECT_FALSE (proc.getTileOverride (i).enabled) << i;

    proc.clearAllTileOverrides();
    t = proc.getTileOverride (3);
    EXPECT_FALSE (t.enabled);
    EXPECT_EQ (t.mode, 0);
    EXPECT_EQ (t.palette, -1);
}

TEST (Processor, DeviceCallbackMapsChannelsAndGrowsTheRenderBuffer)
{
    GlowdeckProcessor proc;
    setPlainParameterValue (proc.parameters, "master_gain", -6.0f);
    const float gain = proc.getMasterGainLinear();
    // The render buffer has its size from construction, before any device has started.
    EXPECT_EQ (proc.getRenderBuffer().getNumSamples(), 4096);
    EXPECT_EQ (proc.getRenderBuffer().getNumChannels(), 2);

    const juce::AudioIODeviceCallbackContext context {};
    for (int outputs : { 1, 2, 4 })
    {
        // 8192 exceeds the initial 4096 and forces growth; the second 512 checks that a short
        // block still works in the enlarged buffer.
        for (int n : { 512, 8192, 512 })
        {
            // Filled with 9.0 so that an output the callback never wrote cannot pass for silence.
            std::vector<std::vector<float>> storage ((size_t) outputs, std::vector<float> ((size_t) n, 9.0f));
            std::vector<float*> outs;
            for (auto& s : storage)
                outs.push_back (s.data());

            // Stopped: every output is cleared and nothing is rendered.
            proc.timelineModel.isPlaying = false;
            proc.audioDeviceIOCallbackWithContext (nullptr, 0, outs.data(), outputs, n, context);
            for (auto& s : storage)
                EXPECT_EQ (s[0], 0.0f);

            // Rewinding makes each render start at the same timeline position, whatever the block
            // before it played.
            proc.timelineModel.playheadSeconds = 0.0;
            proc.timelineModel.isPlaying = true;
            proc.audioDeviceIOCallbackWithContext (nullptr, 0, outs.data(), outputs, n, context);
            drainLeft (proc);

            const auto& rb = proc.getRenderBuffer();
            EXPECT_GE (rb.getNumSamples(), n);
            // Output 0 takes the left channel and every further output takes the right, so four
            // outputs carry L, R, R, R and a single output carries L without a mixdown. The render
            // buffer stays unscaled; the gain is applied on the way to the device, unlike the host
            // path, where the output is never scaled.
            for (int ch = 0; ch < outputs; ++ch)
                for (int i = 0; i < n; i += 97)
                    ASSERT_FLOAT_EQ (storage[(size_t) ch][(size_t) i], rb.getSample (ch == 0 ? 0 : 1, i) * gain)
                        << outputs << " outputs, channel " << ch;
        }
    }
    EXPECT_EQ (proc.getRenderBuffer().getNumSamples(), 8192) << "grows to the longest block and never shrinks";

    // Null output channels are skipped.
    std::vector<float> left (256, 5.0f);
    // The transport is still playing from the last round, so this call really renders and has to
    // step over the null pointer.
    float* outs[] = { left.data(), nullptr };
    proc.audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, 256, context);
    EXPECT_EQ (proc.getRenderBuffer().getNumSamples(), 8192);
}

TEST (Processor, DeviceAboutToStartTakesTheRateOrFallsBackTo48k)
{
    GlowdeckProcessor proc;
    // With no device there is no rate to take, so 48000 applies, and the analyzer must be given
    // the same rate as the processor.
    proc.audioDeviceAboutToStart (nullptr);
    EXPECT_EQ (proc.getDeviceSampleRate(), 48000.0);
    EXPECT_EQ (proc.analyzer.getSampleRate(), 48000.0);
}

TEST (Processor, OutputDeviceNameChooser)
{
    using SA = juce::StringArray;
    // The chosen entry comes back exactly as listed, wherever it stands and however it is
    // capitalised. Plain hardware names yield an empty string, as does an empty list, so callers
    // must be ready for no match.
    const std::pair<SA, juce::String> cases[] = {
        { SA { "hw:0,0", "Default ALSA Output (currently PipeWire Media Server)", "pulse" },
          "Default ALSA Output (currently PipeWire Media Server)" },
        { SA { "HDA Intel", "pipewire", "PulseAudio Sound Server" }, "pipewire" },
        { SA { "HDA Intel", "PulseAudio Sound Server" }, "PulseAudio Sound Server" },
        { SA { "HDA Intel", "Pulse" }, "Pulse" },
        { SA { "hw:0,0", "hw:1,0" }, "" },
        { SA {}, "" },
    };
    for (const auto& [names, expected] : cases)
        EXPECT_EQ (GlowdeckProcessor::chooseOutputDeviceName (names), expected) << names.joinIntoString (" | ");
}

TEST (Processor, OwnOutputOpensOnceAndThenTheHostOnlyPassesAudio)
{
    GlowdeckProcessor proc;
    proc.prepareToPlay (48000.0, 256);
    proc.ensureStandaloneAudioOutputInitialized();
    EXPECT_TRUE (proc.isStandaloneOutputActive());
    // The device type and setup are remembered to show that the second call leaves the open device
    // as it was.
    const auto* typeAfterFirst = proc.standaloneDeviceManager.getCurrentDeviceTypeObject();
    const auto setupAfterFirst = proc.standaloneDeviceManager.getAudioDeviceSetup();
    proc.ensureStandaloneAudioOutputInitialized();
    EXPECT_TRUE (proc.isStandaloneOutputActive());
    EXPECT_EQ (proc.standaloneDeviceManager.getCurrentDeviceTypeObject(), typeAfterFirst);
    EXPECT_TRUE (proc.standaloneDeviceManager.getAudioDeviceSetup() == setupAfterFirst);

    // Device open, transport playing: the host's block passes unchanged and nothing is pushed by it.
    drainLeft (proc);
    proc.timelineModel.loopPlayback = true;
    // The same transport state replaced the host block while the own device was closed. With it
    // open, the timeline is heard there, and replacing the block too would play it twice.
    proc.timelineModel.isPlaying = true;
    const auto input = noiseBlock (2, 256, 3);
    auto block = input;
    juce::MidiBuffer midi;
    proc.processBlock (block, midi);
    EXPECT_TRUE (sameSamples (block, input));
    proc.timelineModel.isPlaying = false;

    // Transport stopped: the host's audio passes unchanged and is analysed.
    drainLeft (proc);
    // The queue was emptied only after the transport stopped, so the 256 samples counted below
    // belong to this host block alone.
    block = input;
    proc.processBlock (block, midi);
    EXPECT_TRUE (sameSamples (block, input));
    EXPECT_EQ (drainLeft (proc).size(), 256u);
}

TEST (Processor, ExclusiveAnalyzerFeedHoldsTheAudioCallbacksOff)
{
    GlowdeckProcessor proc;
    proc.prepareToPlay (48000.0, 128);
    // Starts from an empty queue, so that the emptiness check below speaks for the held-off block
    // only.
    drainLeft (proc);
    proc.beginExclusiveAnalyzerFeed();
    auto block = noiseBlock (2, 128);
    juce::MidiBuffer midi;
    proc.processBlock (block, midi);
    EXPECT_TRUE (drainLeft (proc).empty());
    proc.endExclusiveAnalyzerFeed();
    proc.processBlock (block, midi);
    // 128 samples, not 256: the block processed during the exclusive feed was dropped, not kept
    // for later. Each begin needs its matching end, or the callbacks stay held off.
    EXPECT_EQ (drainLeft (proc).size(), 128u);
}

TEST (Processor, EditorOpensAt1340x680AndIsResizable)
{
    GlowdeckProcessor proc;
    // createEditor() hands over ownership, so the pointer goes straight into a unique_ptr.
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_NE (dynamic_cast<GlowdeckEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getWidth(), 1340);
    EXPECT_EQ (editor->getHeight(), 680);
    EXPECT_TRUE (editor->isResizable());
    auto* c = editor->getConstrainer();
    ASSERT_NE (c, nullptr);
    EXPECT_EQ (c->getMinimumWidth(), 1024);
    EXPECT_EQ (c->getMinimumHeight(), 620);
    EXPECT_EQ (c->getMaximumWidth(), 3840);
    EXPECT_EQ (c->getMaximumHeight(), 2160);
    EXPECT_FALSE (proc.isStandaloneOutputActive()) << "a host's editor leaves the own device closed";
    // Destroys the first editor before the second is made. The next line alone would build the new
    // one while the old one still existed.
    editor.reset();
    editor.reset (proc.createEditor()); // the host may create it again
    EXPECT_EQ (editor->getWidth(), 1340);
}

TEST (Processor, EditorShowsInARealWindowUnderX)
{
    if (! gwk::test::hasDisplay())
        GTEST_SKIP() << "needs an X display (the test script runs the suite under Xvfb)";

    GlowdeckProcessor proc;
    std::unique_ptr<juce::AudioProcessorEditor> editor (proc.createEditor());
    // Set before addToDesktop(), which asks for a semi-transparent window when the component is
    // not opaque.
    editor->setOpaque (true);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    // Lets the message loop handle the window's pending events before its state is checked.
    gwk::test::pumpMessages (200);
    ASSERT_NE (editor->getPeer(), nullptr);
    EXPECT_TRUE (editor->isShowing());

    // Paints the component into an image of its own, so the size and pixel checks do not depend on
    // what else is on the screen.
    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_EQ (snapshot.getWidth(), 1340);
    EXPECT_EQ (snapshot.getPixelAt (5, 5).getARGB(), 0xff1e1e24u); // the header band
    editor->removeFromDesktop();
}

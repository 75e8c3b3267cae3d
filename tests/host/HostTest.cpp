// SPDX-License-Identifier: GPL-3.0-or-later
// Loads the built VST3 bundle through JUCE's own VST3 hosting, as a DAW does.
#include "hostcheck/PluginHost.h"
#include "host/HostBundle.h"
#include "support/TestSupport.h"
#include <dlfcn.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

namespace
{
const char* const expectedParameterNames[] = {
    "Master Input Gain (dB)", "Master Audio Reactivity", "Envelope Smoothing", "Beat Trigger Sensitivity",
    "A/V Sync Latency Offset (ms)", "Animation Speed", "Freeze Visuals", "Master Blackout",
    "Sub Band Gain (20-60Hz)", "Bass Band Gain (60-250Hz)", "Low-Mid Gain (250-2kHz)", "High-Mid Gain (2k-6kHz)",
    "Air Band Gain (6k-20kHz)", "Visual Category", "Visual Mode", "Visual Detail / Density",
    "Line / Glow Thickness", "Surface Fill Opacity", "Grid Wall Rows", "Grid Wall Columns",
    "Grid Tile Spacing (px)", "Multi-Mode Tile Wall", "Grid Mode Step Offset", "3D Camera Yaw (deg)",
    "3D Camera Pitch (deg)", "3D Camera Roll (deg)", "3D Camera Distance", "3D Camera FOV (deg)",
    "3D Kick Zoom Punch", "3D Bass Camera Shake", "3D Auto-Orbit Speed", "3D Depth Fog Density",
    "3D Wireframe Overlay", "3D Audio Vertex Deform", "FX Bloom / Glow", "FX Beat Glitch / Slice",
    "FX Chromatic Aberration", "FX CRT Scanlines", "FX Kaleidoscope Segments", "FX Symmetry Mirror",
    "FX Retro Pixelate", "FX Motion Trail Feedback", "FX Cinema Vignette", "Color Palette",
    "Color Hue Shift", "Color Saturation", "Color Brightness", "Pitch-to-Color Modulation",
    "Background Contrast", "Enable Text/Logo Overlay", "Overlay Text Size", "Text Beat Bounce",
    "Text Position Y", "Text Style Mode", "Logo Scale", "Logo Opacity",
    "Logo Effect Mode", "Logo Effect Intensity", "Logo Position X", "Logo Position Y",
    "Logo Rotation (deg)", "Show Built-in Emblem Logo", "Mod 1 Source", "Mod 1 Target",
    "Mod 1 Depth", "Mod 2 Source", "Mod 2 Target", "Mod 2 Depth",
    "Mod 3 Source", "Mod 3 Target", "Mod 3 Depth", "Mod 4 Source",
    "Mod 4 Target", "Mod 4 Depth",
};

juce::AudioProcessorParameter* findHostParameter (juce::AudioPluginInstance& inst, const juce::String& name)
{
    for (auto* p : inst.getParameters())
        if (p->getName (128) == name)
            return p;
    return nullptr;
}

juce::String hostText (juce::AudioPluginInstance& inst, const juce::String& name)
{
    auto* p = findHostParameter (inst, name);
    return p != nullptr ? p->getCurrentValueAsText() : juce::String ("<missing " + name + ">");
}

// Runs silent blocks through the plug-in as a host does, with the message loop between them.
void processBlocks (juce::AudioPluginInstance& inst, int blocks, int pumpMilliseconds)
{
    for (int block = 0; block < blocks; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        inst.processBlock (buffer, midi);
        gwk::test::pumpMessages (pumpMilliseconds);
    }
}

// One block through the plug-in, then the message loop until the host's view of the parameter reads
// the expected text (the plug-in reports a program change asynchronously) or a second has passed.
void runOneBlockUntil (juce::AudioPluginInstance& inst, const juce::String& parameter, const juce::String& text)
{
    processBlocks (inst, 1, 0);
    for (int waited = 0; waited < 1000 && hostText (inst, parameter) != text; waited += 10)
        gwk::test::pumpMessages (10);
}

/** The plug-in's own stored value (plain) of a parameter, from the state the host saves now: what the
    processor holds, whether or not the host's copies were refreshed (JUCE's host refreshes them only
    when it restores a state or is asked to). */
float storedValue (juce::AudioPluginInstance& inst, const juce::String& id)
{
    juce::MemoryBlock block;
    inst.getStateInformation (block);
    const auto host = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    const auto* component = host != nullptr ? host->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        return -1.0f;
    juce::MemoryBlock own;
    own.fromBase64Encoding (component->getAllSubText());
    const auto state = juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
    if (state == nullptr)
        return -1.0f;
    for (auto* param : state->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == id)
            return (float) param->getDoubleAttribute ("value");
    return -1.0f;
}

/** The host's copies of the values, read again from the plug-in (JUCE's host does so when it
    restores a state): the plug-in's state restored into itself. */
void refreshHostView (juce::AudioPluginInstance& inst)
{
    juce::MemoryBlock block;
    inst.getStateInformation (block);
    inst.setStateInformation (block.getData(), (int) block.getSize());
}

class HostedPlugin : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        plugin = new gwk::host::LoadedPlugin (gwk::host::loadVst3 (gwk::test::pluginBundle()));
    }
    static void TearDownTestSuite()
    {
        delete plugin;
        plugin = nullptr;
    }
    void SetUp() override { ASSERT_NE (plugin->instance, nullptr) << plugin->error; }

    static inline gwk::host::LoadedPlugin* plugin = nullptr;
};
} // namespace

TEST_F (HostedPlugin, DescriptionAsTheHostSeesIt)
{
    const auto& d = plugin->description;
    EXPECT_EQ (d.name, "Auralith Studio");
    EXPECT_EQ (d.manufacturerName, "Brindlewick Audio");
    EXPECT_EQ (d.version, "0.0.1");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_TRUE (d.category.startsWith ("Fx")) << d.category;
    EXPECT_FALSE (d.isInstrument);

    auto& inst = *plugin->instance;
    EXPECT_EQ (inst.getName(), "Auralith Studio");
    EXPECT_TRUE (inst.acceptsMidi());
    EXPECT_FALSE (inst.producesMidi());
    EXPECT_EQ (inst.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (inst.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (inst.getMainBusNumOutputChannels(), 2);
}

TEST_F (HostedPlugin, ParametersInOrderAndProgramsAsFactoryPresets)
{
    auto& inst = *plugin->instance;
    const auto names = gwk::host::getParameterNames (inst);
    ASSERT_GE (names.size(), 74);
    for (int i = 0; i < 74; ++i)
        EXPECT_EQ (names[i], expectedParameterNames[i]) << "parameter " << i;

    // Whatever follows ours is the wrapper's own (bypass, program change), never a MIDI CC.
    for (int i = 74; i < names.size(); ++i)
        EXPECT_FALSE (names[i].containsIgnoreCase ("MIDI CC")) << names[i];
    EXPECT_LE (names.size(), 76);

    ASSERT_EQ (inst.getNumPrograms(), 12);
    EXPECT_EQ (inst.getProgramName (0), "1. Cyber Geodesic Core (3D)");
    EXPECT_EQ (inst.getProgramName (11), "12. 6x6 Festival LED Matrix Wall");
}

TEST_F (HostedPlugin, StereoAudioPassesThroughBitExactWhileStopped)
{
    auto& inst = *plugin->instance;
    inst.setPlayConfigDetails (2, 2, 48000.0, 512);
    inst.prepareToPlay (48000.0, 512);

    juce::Random r (99);
    for (int block = 0; block < 8; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 512), original (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                original.setSample (ch, i, r.nextFloat() * 2.0f - 1.0f);
        buffer.makeCopyOf (original);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 17);
        inst.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (buffer.getReadPointer (ch), original.getReadPointer (ch), 512 * sizeof (float)), 0)
                << "block " << block << " channel " << ch;
    }
    inst.releaseResources();
}

TEST_F (HostedPlugin, EditorOpensAt1340x680)
{
    auto& inst = *plugin->instance;
    ASSERT_TRUE (inst.hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (inst.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1340);
    EXPECT_EQ (editor->getHeight(), 680);
    editor.reset();
}

TEST_F (HostedPlugin, EditorShownInAHostWindowRunsAndClosesCleanlyTwice)
{
    if (! gwk::test::hasDisplay())
        GTEST_SKIP() << "needs a display";

    auto& inst = *plugin->instance;
    inst.prepareToPlay (48000.0, 512);
    for (int round = 0; round < 2; ++round)
    {
        // The host's window around the plug-in's view, shown while audio runs and the stage animates.
        auto window = std::make_unique<juce::DocumentWindow> ("Host", juce::Colours::black, juce::DocumentWindow::closeButton);
        std::unique_ptr<juce::AudioProcessorEditor> editor (inst.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        window->setContentNonOwned (editor.get(), true);
        window->setVisible (true);
        processBlocks (inst, 10, 20);
        EXPECT_TRUE (editor->isShowing());
        EXPECT_EQ (editor->getWidth(), 1340);
        EXPECT_EQ (editor->getHeight(), 680);

        // Closing: the host takes the view out of its window and deletes it; the plug-in goes on.
        window->clearContentComponent();
        editor.reset();
        window.reset();
        gwk::test::pumpMessages (50);
        EXPECT_EQ (inst.getActiveEditor(), nullptr);
    }
    inst.releaseResources();
}

TEST_F (HostedPlugin, ProgramChangeThroughTheHostAppliesTheFactoryPreset)
{
    auto& inst = *plugin->instance;
    inst.setPlayConfigDetails (2, 2, 48000.0, 512);
    inst.prepareToPlay (48000.0, 512);

    struct Expected
    {
        int program;
        const char* visualMode;
        const char* rows;
        const char* columns;
        const char* palette;
        const char* kaleidoscope;
    };
    const Expected cases[] = {
        { 11, "1.5 LED Matrix Analyzer", "6", "6", "Rainbow Spectrum (Full HSV Audio Cycle)", "1" },
        { 7, "4.1 Audio Flower of Life", "1", "1", "Acid Rave (UV Green / Electric Yellow / Blue)", "6" },
        { 5, "1.1 Neon FFT Bars", "2", "2", "Matrix Phosphor (Emerald / Lime / Black)", "1" },
        { 0, "5.1 3D Geodesic Bass Sphere", "1", "1", "Cyberpunk Neon (Cyan / Magenta)", "1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (inst.getProgramName (c.program));
        inst.setCurrentProgram (c.program);
        processBlocks (inst, 1, 0);
        EXPECT_EQ (inst.getCurrentProgram(), c.program);
        // The host chose the program: the plug-in does not ask it to re-read, and the host's copies
        // show the program's values once it reads them.
        refreshHostView (inst);
        EXPECT_EQ (inst.getCurrentProgram(), c.program);
        EXPECT_EQ (hostText (inst, "Visual Mode"), c.visualMode);
        EXPECT_EQ (hostText (inst, "Grid Wall Rows"), c.rows);
        EXPECT_EQ (hostText (inst, "Grid Wall Columns"), c.columns);
        EXPECT_EQ (hostText (inst, "Color Palette"), c.palette);
        EXPECT_EQ (hostText (inst, "FX Kaleidoscope Segments"), c.kaleidoscope);
    }
    inst.releaseResources();
}

TEST_F (HostedPlugin, AProgramChosenOnAWorkerThreadReachesTheHostOnItsMessageThread)
{
    // A host that changes the program from a worker thread hears of it on its own message thread only.
    auto& inst = *plugin->instance;
    inst.setPlayConfigDetails (2, 2, 48000.0, 512);
    inst.prepareToPlay (48000.0, 512);
    struct ThreadRecorder : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override
        {
            const std::lock_guard<std::mutex> lock (mutex);
            threads.insert (std::this_thread::get_id());
        }
        void parameterGestureChanged (int, bool) override {}
        std::mutex mutex;
        std::set<std::thread::id> threads;
    } recorder;
    // The plug-in's own parameters (the host's own "Program" parameter moves on the worker itself).
    auto& params = inst.getParameters();
    for (int i = 0; i < 74; ++i)
        params[i]->addListener (&recorder);

    for (const int program : { 7, 11, 3 })
    {
        SCOPED_TRACE (program);
        std::thread::id workerId;
        std::thread worker ([&inst, &workerId, program] {
            workerId = std::this_thread::get_id();
            inst.setCurrentProgram (program);
        });
        worker.join();
        processBlocks (inst, 20, 10); // the host keeps processing, as a DAW does
        EXPECT_EQ (inst.getCurrentProgram(), program);

        const std::lock_guard<std::mutex> lock (recorder.mutex);
        EXPECT_EQ (recorder.threads.count (workerId), 0u);
        recorder.threads.erase (std::this_thread::get_id());
        EXPECT_TRUE (recorder.threads.empty()) << "the host heard of the change on a thread other than its own";
        recorder.threads.clear();
    }
    for (int i = 0; i < 74; ++i)
        params[i]->removeListener (&recorder);

    // Back to a known program, chosen on the host's own thread.
    inst.setCurrentProgram (0);
    processBlocks (inst, 1, 0);
    refreshHostView (inst);
    EXPECT_EQ (hostText (inst, "Color Palette"), "Cyberpunk Neon (Cyan / Magenta)");
    inst.releaseResources();
}

TEST_F (HostedPlugin, StateRoundTripThroughTheHostRestoresParametersInAFreshInstance)
{
    auto& inst = *plugin->instance;
    inst.setPlayConfigDetails (2, 2, 48000.0, 512);
    inst.prepareToPlay (48000.0, 512);
    inst.setCurrentProgram (11);
    processBlocks (inst, 1, 0);
    ASSERT_EQ (storedValue (inst, "grid_rows"), 6.0f);
    refreshHostView (inst);
    ASSERT_EQ (hostText (inst, "Grid Wall Rows"), "6");
    // A user edit on top of the preset, as the host automates it.
    auto* gain = findHostParameter (inst, "Master Input Gain (dB)");
    ASSERT_NE (gain, nullptr);
    gain->setValueNotifyingHost (0.75f);
    runOneBlockUntil (inst, "Master Input Gain (dB)", gain->getCurrentValueAsText());
    inst.releaseResources();

    juce::MemoryBlock state;
    inst.getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);

    gwk::host::LoadedPlugin fresh = gwk::host::loadVst3 (gwk::test::pluginBundle());
    ASSERT_NE (fresh.instance, nullptr) << fresh.error;
    auto& other = *fresh.instance;
    ASSERT_NE (hostText (other, "Grid Wall Rows"), "6"); // defaults differ from what was saved

    other.setStateInformation (state.getData(), (int) state.getSize());
    gwk::test::pumpMessages (50);

    const auto names = gwk::host::getParameterNames (inst);
    for (int i = 0; i < 74; ++i)
    {
        auto* saved = inst.getParameters()[i];
        auto* restored = other.getParameters()[i];
        EXPECT_NEAR (restored->getValue(), saved->getValue(), 1.0e-6f) << names[i];
        EXPECT_EQ (restored->getCurrentValueAsText(), saved->getCurrentValueAsText()) << names[i];
    }
    EXPECT_EQ (hostText (other, "Grid Wall Rows"), "6");
    EXPECT_EQ (hostText (other, "Visual Mode"), "1.5 LED Matrix Analyzer");
    EXPECT_EQ (other.getCurrentProgram(), 11); // the host shows the program the session was saved with
    EXPECT_NEAR (findHostParameter (other, "Master Input Gain (dB)")->getValue(), 0.75f, 1.0e-6f);

    // The restored instance processes and reports the same state again.
    other.setPlayConfigDetails (2, 2, 48000.0, 512);
    other.prepareToPlay (48000.0, 512);
    runOneBlockUntil (other, "Grid Wall Columns", "6");
    EXPECT_EQ (hostText (other, "Grid Wall Columns"), "6");
    other.releaseResources();
}

TEST_F (HostedPlugin, AProgramChosenBeforeTheStateIsRestoredLeavesTheStatesValues)
{
    // The saved session: program 11, then the user's own "Visual Mode" and "Grid Wall Rows".
    auto& inst = *plugin->instance;
    inst.setPlayConfigDetails (2, 2, 48000.0, 512);
    inst.prepareToPlay (48000.0, 512);
    inst.setCurrentProgram (11);
    processBlocks (inst, 1, 0);
    refreshHostView (inst);
    auto* rows = findHostParameter (inst, "Grid Wall Rows");
    auto* mode = findHostParameter (inst, "Visual Mode");
    ASSERT_NE (rows, nullptr);
    ASSERT_NE (mode, nullptr);
    rows->setValueNotifyingHost (rows->getValueForText ("4"));
    mode->setValueNotifyingHost (40.0f / 79.0f); // a choice of its own, exactly
    runOneBlockUntil (inst, "Grid Wall Rows", "4");
    ASSERT_EQ (hostText (inst, "Grid Wall Rows"), "4");
    const auto savedMode = mode->getCurrentValueAsText();
    ASSERT_NE (savedMode, "1.5 LED Matrix Analyzer");
    inst.releaseResources();

    juce::MemoryBlock state;
    inst.getStateInformation (state);
    const auto names = gwk::host::getParameterNames (inst);

    auto runBlocks = [] (juce::AudioPluginInstance& p) { processBlocks (p, 4, 20); };

    // The host restores the program first, then the state: the session's program or another one,
    // with the program change reaching the plug-in before the state or still queued.
    struct Order
    {
        int program;
        bool programSettlesFirst;
    };
    for (const auto& order : { Order { 7, true }, Order { 11, false }, Order { 11, true }, Order { 0, false } })
    {
        SCOPED_TRACE ("program " + juce::String (order.program) + (order.programSettlesFirst ? ", settled" : ", queued"));
        gwk::host::LoadedPlugin fresh = gwk::host::loadVst3 (gwk::test::pluginBundle());
        ASSERT_NE (fresh.instance, nullptr) << fresh.error;
        auto& other = *fresh.instance;
        other.setPlayConfigDetails (2, 2, 48000.0, 512);
        other.prepareToPlay (48000.0, 512);

        other.setCurrentProgram (order.program);
        if (order.programSettlesFirst)
        {
            gwk::test::pumpMessages (100);
            runBlocks (other);
        }
        other.setStateInformation (state.getData(), (int) state.getSize());
        gwk::test::pumpMessages (100);
        runBlocks (other);

        for (int i = 0; i < 74; ++i)
        {
            auto* saved = inst.getParameters()[i];
            auto* restored = other.getParameters()[i];
            EXPECT_NEAR (restored->getValue(), saved->getValue(), 1.0e-6f) << names[i];
            EXPECT_EQ (restored->getCurrentValueAsText(), saved->getCurrentValueAsText()) << names[i];
        }
        EXPECT_EQ (hostText (other, "Grid Wall Rows"), "4");
        EXPECT_EQ (hostText (other, "Visual Mode"), savedMode);
        EXPECT_EQ (other.getCurrentProgram(), 11);

        // A host that sends the session's program once more after the state leaves the values too.
        other.setCurrentProgram (11);
        gwk::test::pumpMessages (100);
        runBlocks (other);
        EXPECT_EQ (hostText (other, "Grid Wall Rows"), "4");
        EXPECT_EQ (hostText (other, "Visual Mode"), savedMode);
        other.releaseResources();
    }
}

namespace
{
/** Whether the plug-in's own code is on the calling thread's stack. */
bool pluginCodeOnTheStack()
{
    void* frames[128];
    const int count = backtrace (frames, 128);
    const auto bundle = gwk::test::pluginBundle().getFullPathName().toStdString();
    for (int i = 0; i < count; ++i)
    {
        Dl_info info {};
        if (dladdr (frames[i], &info) != 0 && info.dli_fname != nullptr
            && std::string (info.dli_fname).rfind (bundle, 0) == 0)
            return true;
    }
    return false;
}

/** What the host hears back from a plug-in's request to re-read its parameters (restartComponent)
    or to mark the project changed (setDirty): JUCE's host answers the first with a program and
    parameter-info change to its own listeners, the second with a non-parameter state change; at
    once (inside the plug-in's call) when the request comes on its own thread, and later from its
    message loop when a restart comes from any other. A request made while the host was inside a call
    into the plug-in arrives with the plug-in's code on the stack. */
struct RestartRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if ((details.programChanged && details.parameterInfoChanged) || details.nonParameterStateChanged)
            ++(pluginCodeOnTheStack() ? insideAPluginCall : fromTheHostsLoop);
    }
    int insideAPluginCall = 0, fromTheHostsLoop = 0;
};
} // namespace

namespace
{
/** The seeds the random-order test runs: AURALITH_HOST_SEEDS="first count" (default 1 32). */
std::pair<int, int> randomOrderSeeds()
{
    const auto* text = std::getenv ("AURALITH_HOST_SEEDS");
    const auto tokens = juce::StringArray::fromTokens (text != nullptr ? juce::String (text) : juce::String(), false);
    if (tokens.size() == 2 && tokens[0].getIntValue() > 0 && tokens[1].getIntValue() > 0)
        return { tokens[0].getIntValue(), tokens[1].getIntValue() };
    return { 1, 32 };
}
} // namespace

// JUCE 7.0.5's own host (the one pluginval is built on) defers a call the plug-in makes on any thread
// but the host's message thread, and that deferred call reaches the instance even after the host
// has deleted it. Random orders of what a host does, each instance deleted straight after its last
// step with the message loop not run, then the loop run: nothing reaches the host inside its own
// calls, and nothing crashes (an AddressSanitizer build runs this too).
TEST_F (HostedPlugin, RandomOrdersOfAHostsCallsWithTheInstanceDeletedStraightAfterNeverCrash)
{
    // Sessions to restore: the plug-in's state under a few programs and edits.
    std::vector<juce::MemoryBlock> states;
    {
        auto& inst = *plugin->instance;
        for (const int program : { 2, 11, 6 })
        {
            inst.setCurrentProgram (program);
            processBlocks (inst, 2, 5);
            findHostParameter (inst, "Grid Wall Rows")->setValueNotifyingHost ((float) program / 11.0f);
            processBlocks (inst, 1, 5);
            states.emplace_back();
            inst.getStateInformation (states.back());
        }
    }

    const auto [firstSeed, seedCount] = randomOrderSeeds();
    int ordersRun = 0;
    for (int seed = firstSeed; seed < firstSeed + seedCount; ++seed)
    {
        SCOPED_TRACE ("seed " + juce::String (seed));
        juce::Random random (seed);
        // Declared before the instance, so that it hears everything until the instance goes.
        RestartRecorder recorder;
        {
            gwk::host::LoadedPlugin loaded = gwk::host::loadVst3 (gwk::test::pluginBundle());
            ASSERT_NE (loaded.instance, nullptr) << loaded.error;
            auto& inst = *loaded.instance;
            inst.addListener (&recorder);
            inst.setPlayConfigDetails (2, 2, 48000.0, 512);
            inst.prepareToPlay (48000.0, 512);
            bool prepared = true;
            auto& params = inst.getParameters();

            const int steps = 4 + random.nextInt (12);
            for (int step = 0; step < steps; ++step)
            {
                switch (random.nextInt (9))
                {
                    case 0:
                    {
                        const auto& state = states[(size_t) random.nextInt ((int) states.size())];
                        inst.setStateInformation (state.getData(), (int) state.getSize());
                        break;
                    }
                    case 1:
                        inst.setCurrentProgram (random.nextInt (12));
                        break;
                    case 2:
                    {
                        const int program = random.nextInt (12);
                        std::thread ([&inst, program] { inst.setCurrentProgram (program); }).join();
                        break;
                    }
                    case 3:
                    {
                        // Automation from the audio thread: values set there, then the block.
                        const auto first = random.nextInt (74);
                        const auto value = random.nextFloat();
                        std::thread ([&inst, &params, first, value, prepared] {
                            for (int edit = 0; edit < 4; ++edit)
                                params[(first + edit * 7) % 74]->setValue (value);
                            if (prepared)
                            {
                                juce::AudioBuffer<float> buffer (2, 512);
                                buffer.clear();
                                juce::MidiBuffer midi;
                                inst.processBlock (buffer, midi);
                            }
                        }).join();
                        break;
                    }
                    case 4:
                        if (prepared)
                            processBlocks (inst, 1, 0);
                        break;
                    case 5:
                    {
                        // A bus layout change: mono or stereo, with the processing stopped meanwhile.
                        inst.releaseResources();
                        auto layout = inst.getBusesLayout();
                        const auto set = random.nextBool() ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
                        layout.getMainOutputChannelSet() = set;
                        layout.getMainInputChannelSet() = set;
                        inst.setBusesLayout (layout);
                        inst.setPlayConfigDetails (inst.getTotalNumInputChannels(), inst.getTotalNumOutputChannels(), 48000.0, 512);
                        inst.prepareToPlay (48000.0, 512);
                        prepared = true;
                        break;
                    }
                    case 6:
                        if (prepared)
                            inst.releaseResources();
                        else
                            inst.prepareToPlay (44100.0, 512); // blocks stay within the size prepared for
                        prepared = ! prepared;
                        break;
                    case 7:
                        params[random.nextInt (74)]->setValueNotifyingHost (random.nextFloat());
                        break;
                    default:
                        gwk::test::pumpMessages (random.nextInt (3));
                        break;
                }
            }
            if (prepared)
                inst.releaseResources();
            // Deleted here, with whatever the host queued still queued.
        }
        ++ordersRun;
        // The host's message loop runs on, after the instance is gone.
        gwk::test::pumpMessages (30);
        EXPECT_EQ (recorder.insideAPluginCall, 0) << "the host was asked to re-read inside its own call into the plug-in";
        // Everything here was the host's own choice: nothing is told back to it, least of all from a
        // thread of the plug-in's, which this host defers to its loop, past the instance's life.
        EXPECT_EQ (recorder.fromTheHostsLoop, 0) << "the host was told of its own choices from a thread of the plug-in's";
    }
    std::printf ("random orders run: %d (seeds %d..%d), crashes: 0\n", ordersRun, firstSeed, firstSeed + seedCount - 1);
}

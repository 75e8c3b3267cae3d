// SPDX-License-Identifier: GPL-3.0-or-later
// Playback as a user hears it: the studio window open on screen (run under Xvfb), the processor's own
// output device (the one the Standalone plays through), a project with one 20,000-point lane, playing
// for a while. Prints the device's underruns (late callbacks the output noticed) and the longest gap
// between two audio callbacks. The output must be paced in real time; see tools/xrun-check/run.sh,
// which routes ALSA's default device into a JACK dummy server.
// Usage: StudioPlaybackXruns [seconds] [points]
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include <X11/Xlib.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
// Xlib's default error handler ends the process; under a bare Xvfb (no window manager) harmless
// requests such as unknown atoms would end the run.
int ignoreXErrors (Display*, XErrorEvent*) { return 0; }

/** Time between audio callbacks, kept on the audio thread without a lock. */
struct CallbackClock : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outs, int numOuts, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int ch = 0; ch < numOuts; ++ch)
            if (outs[ch] != nullptr)
                juce::FloatVectorOperations::clear (outs[ch], numSamples);
        const double now = juce::Time::getMillisecondCounterHiRes();
        const double last = lastMs.exchange (now);
        if (last > 0.0)
        {
            const double gap = now - last;
            if (gap > longestGapMs.load())
                longestGapMs.store (gap);
            if (gap > 2.0 * blockMs.load())
                ++longGaps;
        }
        ++callbacks;
        samples += numSamples;
    }
    void audioDeviceAboutToStart (juce::AudioIODevice* d) override
    {
        if (d != nullptr && d->getCurrentSampleRate() > 0.0)
            blockMs = 1000.0 * d->getCurrentBufferSizeSamples() / d->getCurrentSampleRate();
    }
    void audioDeviceStopped() override {}

    std::atomic<double> lastMs { 0.0 }, longestGapMs { 0.0 }, blockMs { 10.0 };
    std::atomic<long> callbacks { 0 }, longGaps { 0 }, samples { 0 };
};
} // namespace

int main (int argc, char** argv)
{
    const int seconds = argc > 1 ? juce::jmax (1, juce::String (argv[1]).getIntValue()) : 60;
    const int points = argc > 2 ? juce::jmax (1, juce::String (argv[2]).getIntValue()) : 20000;

    XSetErrorHandler (ignoreXErrors);
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Desktop::getInstance().getDisplays(); // JUCE connects and installs its own handlers
    XSetErrorHandler (ignoreXErrors);
    {
        gwk::GlowdeckProcessor processor;

        // The demo project and one lane over its whole length, a point every 0.25 s as knob moves
        // recorded while playing make them.
        {
            auto& m = processor.timelineModel;
            const juce::ScopedLock sl (m.lock);
            gwk::AutomationLane lane { "fx_bloom", {} };
            for (int i = 0; i < points; ++i)
                lane.keyframes.push_back ({ i * 0.25, (float) ((i * 37) % 101) / 100.0f, 0.0f });
            m.automationLanes.push_back (std::move (lane));
        }
        processor.projectChanges.markUnchanged(); // as after opening the project

        juce::DocumentWindow window ("Auralith Studio", juce::Colours::black, 0);
        window.setUsingNativeTitleBar (true);
        window.setContentOwned (processor.createEditor(), true);
        window.centreWithSize (window.getWidth(), window.getHeight());
        window.setVisible (true);

        processor.ensureStandaloneAudioOutputInitialized();
        auto* device = processor.standaloneDeviceManager.getCurrentAudioDevice();
        if (device == nullptr)
        {
            std::fprintf (stderr, "no output device\n");
            return 1;
        }
        CallbackClock clock;
        processor.standaloneDeviceManager.addAudioCallback (&clock);
        std::printf ("device: %s (%s), %d samples at %.0f Hz\n", device->getName().toRawUTF8(),
                     device->getTypeName().toRawUTF8(), device->getCurrentBufferSizeSamples(),
                     device->getCurrentSampleRate());
        std::fflush (stdout);
        const int xrunsBefore = device->getXRunCount();

        processor.timelineModel.loopPlayback = true;
        processor.timelineModel.playheadSeconds = 0.0;
        processor.timelineModel.isPlaying = true;

        // Counted over wall-clock time on a thread of its own: the message thread may be busy when
        // the time is up (that is what is measured).
        std::thread counter ([&] {
            std::this_thread::sleep_for (std::chrono::seconds (seconds));
            const int xruns = device->getXRunCount() - xrunsBefore;
            std::printf ("played %d s, %d points: %d device underruns, %ld callbacks (%.1f s of audio), %ld gaps over "
                         "two blocks, longest gap %.1f ms (block %.1f ms)\n",
                         seconds, points, xruns, clock.callbacks.load(),
                         (double) clock.samples.load() / device->getCurrentSampleRate(), clock.longGaps.load(),
                         clock.longestGapMs.load(), clock.blockMs.load());
            std::fflush (stdout);
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
        juce::MessageManager::getInstance()->runDispatchLoop();
        counter.join();
        processor.timelineModel.isPlaying = false;

        processor.standaloneDeviceManager.removeAudioCallback (&clock);
        window.clearContentComponent();
    }
    juce::DeletedAtShutdown::deleteAll();
    return 0;
}

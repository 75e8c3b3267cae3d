// SPDX-License-Identifier: GPL-3.0-or-later
// Tools and transport of the timeline panel: play and pause, return to zero, the playhead's timer
// and the scene clip under the playhead.
#include "timeline_editor/TimelineEditorUI.h"

#include "timeline_editor/TimelineEditorLayout.h"

#include "core/ActiveSceneClip.h"
#include "core/VisualModes.h"
#include <algorithm>
#include <cmath>

namespace gwk
{
void TimelineEditorUI::togglePlayPause()
{
    auto& m = model();
    if (! m.isPlaying.load())
        if (const auto reason = getReasonPlayCannotStart(); reason.isNotEmpty())
        {
            // Nothing would move the playhead: say so instead of showing a transport that stands still.
            if (showNotice)
                showNotice ("Cannot Play", reason);
            repaint();
            return;
        }
    m.isPlaying = ! m.isPlaying.load();
    repaint();
}

juce::String TimelineEditorUI::getReasonPlaybackStopped (double playhead)
{
    // Only the studio's own output moves the playhead there; in a host the host's audio does.
    if (! processor.isStandaloneOutputActive())
        return {};
    // The device closed under the transport (its server went away).
    if (auto reason = getReasonPlayCannotStart(); reason.isNotEmpty())
        return reason;

    // Open, but no longer calling back (a JACK server stopped): the playhead stands still.
    const double now = juce::Time::getMillisecondCounterHiRes();
    if (playheadWatchStartMs < 0.0 || playhead != playheadWatched)
    {
        playheadWatched = playhead;
        playheadWatchStartMs = now;
        return {};
    }
    if (now - playheadWatchStartMs < kSilentOutputMs)
        return {};

    auto& devices = processor.standaloneDeviceManager;
    const auto name = devices.getCurrentAudioDevice() != nullptr ? devices.getCurrentAudioDevice()->getName()
                                                                  : devices.getAudioDeviceSetup().outputDeviceName;
    return "The timeline stopped: the output device \"" + name
           + "\" no longer plays (its audio server may have stopped). Choose an output in "
           + juce::String::fromUTF8 ("Settings \xe2\x80\xba Speaker & Audio.");
}

juce::String TimelineEditorUI::getReasonPlayCannotStart() const
{
    // In a host the host's audio moves the transport; the studio's own output only counts once it
    // was asked for (the standalone studio, or the hub's test tone).
    if (! processor.isStandaloneOutputActive())
        return {};
    auto& devices = processor.standaloneDeviceManager;
    if (auto* device = devices.getCurrentAudioDevice(); device != nullptr && device->isOpen())
        return {};

    juce::String why = "no output device was found";
    if (auto* type = devices.getCurrentDeviceTypeObject(); type != nullptr && ! type->getDeviceNames (false).isEmpty())
    {
        const auto name = devices.getAudioDeviceSetup().outputDeviceName;
        why = name.isNotEmpty() ? "the output device \"" + name + "\" could not be opened"
                                : juce::String ("no output device is chosen");
    }
    return "The timeline cannot play: no audio output is open (" + why + "). Choose an output in "
           + juce::String::fromUTF8 ("Settings \xe2\x80\xba Speaker & Audio.");
}

void TimelineEditorUI::setToolMode (TimelineTool tool)
{
    currentTool = tool;
    repaint();
}

void TimelineEditorUI::returnToZero()
{
    model().isPlaying = false;
    model().playheadSeconds = 0.0;
    scrollSeconds = 0.0;
    applySceneClipAtPlayhead (0.0, true);
    repaint();
}

namespace
{
/** The visual mode a scene clip shows: its own, else its factory preset's; -1 for none. */
int sceneClipMode (const SceneClip& clip, const std::vector<FactoryPreset>& presets)
{
    if (clip.visualMode >= 0)
        return clip.visualMode;
    if (clip.factoryPreset >= 0 && clip.factoryPreset < (int) presets.size()
        && presets[(size_t) clip.factoryPreset].visualMode >= 0)
        return presets[(size_t) clip.factoryPreset].visualMode;
    return -1;
}
} // namespace

void TimelineEditorUI::applySceneClipAtPlayhead (double timeSeconds, bool force)
{
    applyActiveSceneClip (processor, timeSeconds, processor.appliedSceneClipId, force);
}

void TimelineEditorUI::resyncSceneClipAtPlayhead()
{
    resyncActiveSceneClip (processor, model().playheadSeconds.load(), processor.appliedSceneClipId);
}

int TimelineEditorUI::pickDistinctSceneMode (double timeSeconds) const
{
    int m = juce::jlimit (0, kNumVisualModes - 1, (int) getParameterPlainValue ("visual_mode", 0.0f));
    const auto active = model().getActiveSceneClipsAtTime (timeSeconds);
    const auto& presets = processor.presetManager.getFactoryPresets();

    auto taken = [&] (int candidate) {
        for (const auto& clip : active)
            if (sceneClipMode (clip, presets) == candidate)
                return true;
        return false;
    };

    for (int step = 0; step < 10 && taken (m); ++step)
        m = (m + 9) % kNumVisualModes;
    return m;
}

//==============================================================================
// Timer.

juce::String TimelineEditorUI::formatTimeDisplay (double playheadSeconds, double totalSeconds)
{
    auto format = [] (double t) {
        // Whole seconds as a 64-bit count, so that no length converts out of range.
        t = std::isfinite (t) ? juce::jlimit (-1.0e15, 1.0e15, t) : 0.0;
        const long long minutes = (long long) t / 60;
        const double seconds = std::fmod (t, 60.0);
        return juce::String::formatted ("%02lld:%05.2f", minutes, seconds);
    };
    return format (playheadSeconds) + "  /  " + format (totalSeconds);
}

void TimelineEditorUI::timerCallback()
{
    auto& m = model();
    const double t = m.playheadSeconds.load();
    const double length = std::max (documentTotalSeconds(), 1.0);
    const double visible = getVisibleDurationSeconds();
    scrollSeconds = juce::jlimit (0.0, std::max (0.0, length - visible), scrollSeconds);

    const auto text = formatTimeDisplay (t, length);
    if (text != timeDisplayText)
    {
        timeDisplayText = text;
        repaint (0, 0, getWidth(), kToolbarHeight);
    }

    if (! m.isPlaying.load())
    {
        playheadWatchStartMs = -1.0;
        return;
    }

    if (const auto why = getReasonPlaybackStopped (t); why.isNotEmpty())
    {
        // Nothing moves the playhead any more: stop rather than show a transport that stands still.
        m.isPlaying = false;
        playheadWatchStartMs = -1.0;
        if (showNotice)
            showNotice ("Playback Stopped", why);
        repaint();
        return;
    }

    if (horizontalZoom > 1.01 && (t > scrollSeconds + 0.92 * visible || t < scrollSeconds))
        scrollSeconds = juce::jlimit (0.0, std::max (0.0, length - visible), t - 0.15 * visible);

    applySceneClipAtPlayhead (t, false);
    m.applyTimelineAutomationToAPVTS (processor.parameters, t);
    repaint();
}
} // namespace gwk

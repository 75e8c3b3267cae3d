// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ActiveSceneClip.h"

#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "core/VisualModes.h"

#include <limits>

namespace gwk
{
namespace
{
enum class PresetRule
{
    whenBecomingActive,
    never
};

/** Before the first scene clip (the first start at which one is active) the clip that opens the
    timeline gives the look: the timeline then looks the same there whatever clip the parameters
    held before. Its index; -1 when a clip was active at or before `time`, or none ever is. Under
    the model's lock. */
int sceneClipOpeningTheTimeline (const TimelineModel& model, double time)
{
    int opening = -1;
    double openingStart = std::numeric_limits<double>::infinity();
    for (const auto& clip : model.sceneClips)
        if (clip.start < openingStart)
            if (const int index = model.getActiveSceneClipIndexAtTime (clip.start, -1); index >= 0)
            {
                opening = index;
                openingStart = clip.start;
            }
    return openingStart > time ? opening : -1;
}

int writeActiveSceneClip (GlowdeckProcessor& processor, double time, juce::int64& appliedClip, bool force,
                          PresetRule presetRule)
{
    auto& model = processor.timelineModel;
    const auto& presets = processor.presetManager.getFactoryPresets();

    SceneClip clip;
    int index = -1;
    {
        const juce::ScopedLock sl (model.lock);
        index = model.getActiveSceneClipIndexAtTime (time, -1);
        if (index < 0)
            index = sceneClipOpeningTheTimeline (model, time);
        if (index < 0 || index >= (int) model.sceneClips.size())
            return -1;
        clip = model.sceneClips[(size_t) index];
    }

    const bool becameActive = clip.id != appliedClip;
    if (! becameActive && ! force)
        return index;
    appliedClip = clip.id;

    // Parameters are written outside the model's lock: their listeners may call back into it.
    const ScopedTimelineParameterWrites timelineWrites;
    // A clip whose mode was changed keeps its preset: the preset gives its look, its own mode
    // replaces only the preset's mode.
    const bool followsPreset = clip.factoryPreset >= 0 && clip.factoryPreset < (int) presets.size();
    if (followsPreset && becameActive && presetRule == PresetRule::whenBecomingActive)
        processor.presetManager.writeFactoryPresetValues (clip.factoryPreset);

    int mode = -1;
    if (clip.visualMode >= 0)
        mode = clampVisualMode (clip.visualMode);
    else if (followsPreset && presets[(size_t) clip.factoryPreset].visualMode >= 0)
        mode = clampVisualMode (presets[(size_t) clip.factoryPreset].visualMode);

    auto& state = processor.parameters;
    if (mode >= 0)
    {
        setPlainParameterValue (state, "visual_mode", (float) mode);
        setPlainParameterValue (state, "visual_category", (float) (mode / 8));
    }
    setPlainParameterValue (state, "grid_rows", (float) clip.gridRows);
    setPlainParameterValue (state, "grid_cols", (float) clip.gridCols);
    return index;
}
} // namespace

int applyActiveSceneClip (GlowdeckProcessor& processor, double time, juce::int64& appliedClip, bool force)
{
    return writeActiveSceneClip (processor, time, appliedClip, force, PresetRule::whenBecomingActive);
}

int resyncActiveSceneClip (GlowdeckProcessor& processor, double time, juce::int64& appliedClip)
{
    return writeActiveSceneClip (processor, time, appliedClip, true, PresetRule::never);
}
} // namespace gwk

// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ActiveSceneClip.h"

#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "core/VisualModes.h"

namespace gwk
{
int applyActiveSceneClip (GlowdeckProcessor& processor, double time, int& lastAppliedClip, bool force)
{
    auto& model = processor.timelineModel;
    const auto& presets = processor.presetManager.getFactoryPresets();

    SceneClip clip;
    int index = -1;
    {
        const juce::ScopedLock sl (model.lock);
        index = model.getActiveSceneClipIndexAtTime (time, -1);
        if (index < 0 || index >= (int) model.sceneClips.size())
            return -1;
        clip = model.sceneClips[(size_t) index];
    }

    const bool becameActive = index != lastAppliedClip;
    if (! becameActive && ! force)
        return index;
    lastAppliedClip = index;

    // Parameters are written outside the model's lock: their listeners may call back into it.
    const bool followsPreset = clip.visualMode < 0 && clip.factoryPreset >= 0 && clip.factoryPreset < (int) presets.size();
    if (followsPreset && becameActive)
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
} // namespace gwk

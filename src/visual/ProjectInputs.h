// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/PluginProcessor.h"

#include <juce_core/juce_core.h>
#include <functional>
#include <vector>

namespace gwk
{
/** Every file the loaded project named and its load could not read: the processor's list (the
    timeline's clips, the logo, the custom shader), then the custom 3D model when it does not load.
    Reads the model file (and its buffer files) once more. Message thread. */
std::vector<UnreadInput> findUnreadProjectInputs (const GlowdeckProcessor& processor);

/** Why a 3D model file does not load, in words for the user; empty when it loads. */
juce::String describeUnreadableModelFile (const juce::File& file, const std::function<bool()>& shouldStop = {});

/** Every file that loading and rendering the current project reads: the project file itself, its
    audio, video, image and logo clips, the logo, the custom shader and the custom model with the
    buffer files its glTF document names. Files that do not exist are listed too. Takes the
    timeline's lock while it reads the clips. */
juce::Array<juce::File> listProjectInputFiles (const GlowdeckProcessor& processor);

/** The buffer files a glTF document (".gltf" or ".glb") names beside itself. */
juce::Array<juce::File> listModelBufferFiles (const juce::File& modelFile);
} // namespace gwk

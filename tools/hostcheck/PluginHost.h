// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

namespace gwk::host
{
struct LoadedPlugin
{
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

/** Scans a .vst3 bundle and instantiates its first plug-in at the given rate and block size. Message thread. */
LoadedPlugin loadVst3 (const juce::File& bundle, double sampleRate = 48000.0, int blockSize = 512);

/** Parameter names of a hosted instance, in the host's order. */
juce::StringArray getParameterNames (juce::AudioPluginInstance& instance);

/** A readable summary of what a host sees (name, vendor, version, category, parameters, programs). */
juce::String describe (const LoadedPlugin& plugin);
} // namespace gwk::host

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>
#include <vector>

namespace gwk
{
enum class ParameterKind { Float, Int, Bool, Choice };

/** One row of the plug-in's parameter table. */
struct ParameterSpec
{
    juce::String id;
    juce::String name;
    ParameterKind kind = ParameterKind::Float;
    float minValue = 0.0f, maxValue = 1.0f, step = 0.0f; // Float and Int
    float defaultValue = 0.0f;                           // plain value; index for Choice, 0/1 for Bool
    juce::StringArray choices;                           // Choice only
    std::optional<float> baseline;                       // blank-project value, when it has one
};

constexpr int kNumParameters = 74;

/** The 74 parameters in creation (host) order. Built once; safe from any thread. */
const std::vector<ParameterSpec>& getParameterSpecs();

/** The parameter layout of the plug-in's state, built from getParameterSpecs(). */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** Writes a plain value to a parameter by id (convertTo0to1 + setValueNotifyingHost).
    Returns false when the id names no parameter. */
bool setPlainParameterValue (juce::AudioProcessorValueTreeState& state, const juce::String& id, float plainValue);

/** Reads a parameter's plain value by id; fallback when the id names no parameter. */
float getPlainParameterValue (const juce::AudioProcessorValueTreeState& state, const juce::String& id, float fallback = 0.0f);

/** Switches "overlay_enabled" on when it is off: titles, lyrics and logos are drawn only with it on.
    The parameter is left alone (no host notification) when it is on already. */
void switchOverlayOn (juce::AudioProcessorValueTreeState& state);

juce::StringArray getMirrorModeNames();
juce::StringArray getPaletteChoiceNames();
juce::StringArray getOverlayTextStyleNames();
juce::StringArray getLogoEffectNames();
juce::StringArray getModulationSourceNames();
juce::StringArray getModulationTargetNames();
} // namespace gwk

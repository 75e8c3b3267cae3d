// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <vector>

namespace gwk
{
struct FactoryPreset
{
    juce::String name;
    juce::String category;
    int visualCategory = 0;
    int visualMode = 0;
    int paletteIndex = 0;
    int gridRows = 1;
    int gridCols = 1;
    float camDistance = 3.6f;
    float camAutoOrbit = 0.0f;
    float meshDeformAmount = 0.0f;
    float fxBloom = 0.0f;
    float fxGlitch = 0.0f;
    float fxChromatic = 0.0f;
    int fxKaleidoscope = 1;
};

struct ColorPalette
{
    juce::String name;
    juce::Colour primary, secondary, accent, background;
};

constexpr int kNumBasePalettes = 10;

/** The 12 factory presets (the host's programs) and the colour palettes. */
class PresetManager
{
public:
    explicit PresetManager (juce::AudioProcessorValueTreeState& state);

    /** Makes a preset the current one (the host's program) and writes its values. */
    void loadFactoryPreset (int index);

    /** Writes a preset's twelve values as loadFactoryPreset does, leaving the current program as it
        is. Indices outside the presets are ignored. */
    void writeFactoryPresetValues (int index);

    /** Makes a preset the current one and writes its values without telling anyone (no lock, no
        allocation, no message): for the audio thread, whose caller has the parameters' listeners
        told later. False, with nothing changed, for an index outside the presets. */
    bool loadFactoryPresetQuietly (int index) noexcept;

    /** The parameters a factory preset sets, in the order of getPresetParameterIds. */
    const std::array<juce::RangedAudioParameter*, 12>& getPresetParameters() const noexcept { return presetParameters; }

    /** Makes a preset the current one without applying it (a restored state's own values stand).
        Indices outside the presets are ignored. */
    void setCurrentPresetIndex (int index) noexcept;

    /** The ids of the parameters a factory preset sets, in the order it sets them. */
    static const std::array<const char*, 12>& getPresetParameterIds() noexcept;

    static ColorPalette getPalette (int paletteIndex, float hueShift, float saturationScale, float brightnessScale);

    juce::StringArray getPresetNames() const;
    void setParamNormalizedOrValue (const juce::String& parameterId, float plainValue);
    bool saveUserPresetToFile (const juce::File& file);
    bool loadUserPresetFromFile (const juce::File& file);

    const std::vector<FactoryPreset>& getFactoryPresets() const noexcept { return factoryPresets; }
    int getCurrentPresetIndex() const noexcept { return currentPresetIndex.load(); }

private:
    void initFactoryPresets();

    juce::AudioProcessorValueTreeState& parameters;
    // The parameters a preset sets, looked up once: a program may be chosen on the audio thread,
    // where looking them up by name would allocate.
    std::array<juce::RangedAudioParameter*, 12> presetParameters {};
    std::vector<FactoryPreset> factoryPresets;
    std::atomic<int> currentPresetIndex { 0 }; // hosts may change programs from any thread
};
} // namespace gwk

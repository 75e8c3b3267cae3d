// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace gwk
{
/** The dark studio look shared by the plug-in's editor and auralith-compressor. */
class AuralithLookAndFeel : public juce::LookAndFeel_V4
{
public:
    AuralithLookAndFeel();
    ~AuralithLookAndFeel() override;

    /** Fixed colours used by the drawing operations (not part of the colour table). */
    static constexpr juce::uint32 buttonOutlineColour = 0xff34343d;
    static constexpr juce::uint32 thumbRingColour = 0xff111114;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;

    /** The colour table applied by the constructor, in order: (colour id, ARGB). */
    static const std::vector<std::pair<int, juce::uint32>>& getColourTable();
};
} // namespace gwk

// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/AuralithLookAndFeel.h"

namespace gwk
{
const std::vector<std::pair<int, juce::uint32>>& AuralithLookAndFeel::getColourTable()
{
    static const std::vector<std::pair<int, juce::uint32>> table = {
        { juce::ResizableWindow::backgroundColourId, 0xff111114 },
        { juce::TextButton::buttonColourId, 0xff26262c },
        { juce::TextButton::buttonOnColourId, 0xffe15a3e },
        { juce::TextButton::textColourOffId, 0xffd4d4d8 },
        { juce::TextButton::textColourOnId, 0xffffffff },
        { juce::ComboBox::backgroundColourId, 0xff16161a },
        { juce::ComboBox::outlineColourId, 0xff2e2e36 },
        { juce::ComboBox::textColourId, 0xffe4e4e7 },
        { juce::ComboBox::arrowColourId, 0xff9ca3af },
        { juce::PopupMenu::backgroundColourId, 0xff1c1c21 },
        { juce::PopupMenu::textColourId, 0xffe4e4e7 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff3b82f6 },
        { juce::PopupMenu::highlightedTextColourId, 0xffffffff },
        { juce::TextEditor::backgroundColourId, 0xff141417 },
        { juce::TextEditor::outlineColourId, 0xff2e2e36 },
        { juce::TextEditor::focusedOutlineColourId, 0xff3b82f6 },
        { juce::TextEditor::textColourId, 0xffe4e4e7 },
        { juce::Slider::backgroundColourId, 0xff121215 },
        { juce::Slider::trackColourId, 0xff3b82f6 },
        { juce::Slider::thumbColourId, 0xffe4e4e7 },
        { juce::Slider::textBoxTextColourId, 0xffd4d4d8 },
        { juce::Slider::textBoxBackgroundColourId, 0xff141417 },
        { juce::Slider::textBoxOutlineColourId, 0xff27272e },
        { juce::Label::textColourId, 0xffa1a1aa },
    };
    return table;
}

AuralithLookAndFeel::AuralithLookAndFeel()
{
    for (const auto& [id, argb] : getColourTable())
        setColour (id, juce::Colour (argb));
}

AuralithLookAndFeel::~AuralithLookAndFeel() = default;

void AuralithLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                const juce::Colour& backgroundColour,
                                                bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto bounds = button.getLocalBounds().toFloat();
    const juce::Rectangle<float> shape (bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                        juce::jmax (0.0f, bounds.getWidth() - 1.0f),
                                        juce::jmax (0.0f, bounds.getHeight() - 1.0f));

    auto base = backgroundColour;
    if (button.getToggleState())
        base = button.findColour (juce::TextButton::buttonOnColourId);

    if (shouldDrawButtonAsDown)
        base = base.darker (0.15f);
    else if (shouldDrawButtonAsHighlighted)
        base = base.brighter (0.12f);

    if (! button.isEnabled())
        base = base.withAlpha (0.45f);

    g.setColour (base);
    g.fillRoundedRectangle (shape, 3.5f);

    g.setColour (button.getToggleState() ? base.brighter (0.25f) : juce::Colour (buttonOutlineColour));
    g.drawRoundedRectangle (shape, 3.5f, 1.0f);
}

void AuralithLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                        juce::ComboBox& box)
{
    const juce::Rectangle<float> body (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (body, 3.5f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (body, 3.5f, 1.0f);

    const float cx = (float) width - 15.0f;
    const float y0 = (float) height * 0.5f - 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath (cx - 3.5f, y0);
    arrow.lineTo (cx, y0 + 4.0f);
    arrow.lineTo (cx + 3.5f, y0);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.strokePath (arrow, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void AuralithLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                            float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const float fx = (float) x, fw = (float) width;
    const float cy = (float) y + (float) height * 0.5f;

    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.fillRoundedRectangle (fx, cy - 2.0f, fw, 4.0f, 2.0f);

    const float filled = juce::jlimit (0.0f, fw, sliderPos - fx);
    if (filled > 1.0f)
    {
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        g.fillRoundedRectangle (fx, cy - 2.0f, filled, 4.0f, 2.0f);
    }

    const float thumbX = sliderPos < fx + 5.5f ? fx + 5.5f : juce::jmin (sliderPos, fx + fw - 5.5f);
    g.setColour (juce::Colour (thumbRingColour));
    g.fillEllipse (thumbX - 6.5f, cy - 6.5f, 13.0f, 13.0f);
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillEllipse (thumbX - 5.5f, cy - 5.5f, 11.0f, 11.0f);
}
} // namespace gwk

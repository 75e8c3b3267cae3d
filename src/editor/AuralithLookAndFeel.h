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

    /** The bar as the base look draws it, with its text in white: readable on the filled part (the
        accent) and on the empty groove alike. */
    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height, double progress,
                          const juce::String& textToShow) override;

    /** The alert box as the base look draws it, with its icon whole inside the box: the base look
        lets the icon run past the box's top left corner, where the box's edge cuts it off. */
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    /** Where drawAlertBox puts the icon of an alert box of these bounds (message and buttons kept clear). */
    juce::Rectangle<float> getAlertIconBounds (juce::Rectangle<int> boxBounds);

    /** Button texts keep the base size where they fit; a text too wide for its button gets a smaller
        font (never below minimumTextHeight) instead of being squeezed. */
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    /** The text shown in a combo box (its item or its placeholder) is fitted the same way. */
    juce::Font getLabelFont (juce::Label&) override;
    /** A combo box styled as a menu (styleAsMenuButton) shows its placeholder at full strength. */
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;

    /** Gives a combo box that works as a menu the look of the text buttons beside it. */
    static void styleAsMenuButton (juce::ComboBox&);
    static bool isStyledAsMenuButton (const juce::Component&);

    /** The smallest text height the studio's widgets are fitted down to. */
    static constexpr float minimumTextHeight = 10.0f;
    /** The largest font not above baseHeight (and not below minimumTextHeight) at which text fits width. */
    static juce::Font fitFontToWidth (juce::Font base, const juce::String& text, float width);
    /** The width a text button has for its text (as the base class lays it out for that font). */
    static float getTextButtonTextWidth (const juce::TextButton&, const juce::Font&);

    /** The WCAG contrast ratio of two opaque colours (1 to 21). */
    static double contrastRatio (juce::Colour a, juce::Colour b);

    /** The colour table applied by the constructor, in order: (colour id, ARGB). */
    static const std::vector<std::pair<int, juce::uint32>>& getColourTable();
};
} // namespace gwk

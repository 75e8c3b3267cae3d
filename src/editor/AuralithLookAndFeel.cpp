// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/AuralithLookAndFeel.h"

#include <cmath>

namespace gwk
{
// Gives the studio's components their colours, fonts and shapes, on top of JUCE's V4 look. The
// colour table feeds the constructor, which registers each entry as a default; the draw methods
// then ask the component itself with findColour, so a colour set on one component wins over the
// table. Text buttons and combo box labels both pass through fitFontToWidth, which shrinks a font
// until its text fits. A combo box can be marked as a menu button through a property on the
// component, which the placeholder drawing reads back later. Apart from that mark, the drawing
// works from its arguments and the component's current state.
const std::vector<std::pair<int, juce::uint32>>& AuralithLookAndFeel::getColourTable()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The values are ARGB with the alpha in the top byte, and every entry is opaque.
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
        { juce::PopupMenu::highlightedBackgroundColourId, 0xffe15a3e },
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
        // Every pop-up shares the studio's palette: menu section headers, the file browser and the
        // dialog boxes (whose background the file browser's window takes too).
        { juce::PopupMenu::headerTextColourId, 0xfffb923c },
        { juce::AlertWindow::backgroundColourId, 0xff1c1c21 },
        { juce::AlertWindow::textColourId, 0xffe4e4e7 },
        { juce::AlertWindow::outlineColourId, 0xff34343d },
        { juce::FileChooserDialogBox::titleTextColourId, 0xffe4e4e7 },
        { juce::FileBrowserComponent::currentPathBoxBackgroundColourId, 0xff16161a },
        { juce::FileBrowserComponent::currentPathBoxTextColourId, 0xffe4e4e7 },
        { juce::FileBrowserComponent::currentPathBoxArrowColourId, 0xff9ca3af },
        { juce::FileBrowserComponent::filenameBoxBackgroundColourId, 0xff141417 },
        { juce::FileBrowserComponent::filenameBoxTextColourId, 0xffe4e4e7 },
        { juce::DirectoryContentsDisplayComponent::highlightColourId, 0xffe15a3e },
        { juce::DirectoryContentsDisplayComponent::textColourId, 0xffe4e4e7 },
        { juce::DirectoryContentsDisplayComponent::highlightedTextColourId, 0xffffffff },
        { juce::ListBox::backgroundColourId, 0xff141417 },
        { juce::ListBox::outlineColourId, 0xff27272e },
        // Progress bars fill in the accent over a darker track.
        { juce::ProgressBar::backgroundColourId, 0xff121215 },
        { juce::ProgressBar::foregroundColourId, 0xffe15a3e },
    };
    return table;
}

AuralithLookAndFeel::AuralithLookAndFeel()
{
    // If an id were listed twice, the later row would win, because setColour overwrites the
    // earlier value.
    for (const auto& [id, argb] : getColourTable())
        setColour (id, juce::Colour (argb));
}

AuralithLookAndFeel::~AuralithLookAndFeel() = default;

//==============================================================================
double AuralithLookAndFeel::contrastRatio (juce::Colour a, juce::Colour b)
{
    // Relative luminance from 0 (black) to 1 (white). Alpha is not looked at, so a translucent
    // colour is measured as if it were opaque.
    auto luminance = [] (juce::Colour c) {
        auto channel = [] (juce::uint8 v) {
            const double s = v / 255.0;
            // Undoes the sRGB curve, since the weights below apply to linear light only: a
            // straight line for the darkest values, a power curve above them.
            return s <= 0.03928 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
    };
    // The lighter colour goes on top, so the order of the arguments does not matter and the result
    // runs from 1 (equal luminance) to 21. Black on white gives (1 + 0.05) / (0 + 0.05) = 21; the
    // 0.05 also keeps the division away from zero.
    const double la = luminance (a), lb = luminance (b);
    return (std::max (la, lb) + 0.05) / (std::min (la, lb) + 0.05);
}

// Returns base unchanged when the text already fits, otherwise a lower copy. The height does not
// go below minimumTextHeight, so a very long text can still be wider than the width asked for.
juce::Font AuralithLookAndFeel::fitFontToWidth (juce::Font base, const juce::String& text, float width)
{
    const float baseHeight = base.getHeight();
    // A font already at the minimum cannot shrink, and a width of zero or less (a tiny button
    // after its indents) gives no usable scale.
    if (baseHeight <= minimumTextHeight || width <= 0.0f)
        return base;
    // The widest line decides, as all lines share one font. Empty text leaves this at 0 and
    // returns at the test below, so the later division never has a zero divisor.
    float widest = 0.0f;
    for (const auto& line : juce::StringArray::fromLines (text))
        widest = std::max (widest, base.getStringWidthFloat (line));
    if (widest <= width)
        return base;
    // Text width grows in proportion to the height; round down a little so the fitted text is not
    // squeezed again by a rounding hair.
    const float fitted = std::floor (baseHeight * width / widest * 4.0f) / 4.0f;
    // With a base height of 14, a widest line of 100 and a width of 90, the scaled height is 12.6,
    // which rounds down to the quarter step 12.5. The limits then keep it between the minimum and
    // the base height.
    return base.withHeight (juce::jlimit (minimumTextHeight, baseHeight, fitted));
}

// Must stay in step with the base class's indents, otherwise the fitted font would be measured
// against the wrong room. A button 100 wide and 28 high with a 15-pixel font has a corner size of
// 14 and indents of min (9, 2 + 7) = 9, leaving 82. The result can be negative for a very narrow
// button.
float AuralithLookAndFeel::getTextButtonTextWidth (const juce::TextButton& button, const juce::Font& font)
{
    // The indents the base class's drawButtonText leaves on either side.
    const int cornerSize = std::min (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    // A side joined to a neighbour gets a smaller indent: with a corner size of 14 it is 2 + 14 /
    // 4 = 5 in whole numbers, instead of 9.
    const int leftIndent = std::min (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = std::min (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    return (float) (button.getWidth() - leftIndent - rightIndent);
}

juce::Font AuralithLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    // The room is measured with the unshrunk font. A smaller font never makes the indents larger,
    // so the fitted text has at least this much room when it is drawn.
    const auto base = juce::LookAndFeel_V4::getTextButtonFont (button, buttonHeight);
    // One pixel of slack for the glyphs' own overhang.
    return fitFontToWidth (base, button.getButtonText(), getTextButtonTextWidth (button, base) - 1.0f);
}

void AuralithLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                           double progress, const juce::String& textToShow)
{
    {
        // Undoes whatever clip and colour the base drawing sets, so the text below is not cut off
        // at the filled part of the bar.
        juce::Graphics::ScopedSaveState saved (g);
        // The base gets an empty text and paints only the bar; the text is drawn afterwards in
        // this method's own font and colour.
        juce::LookAndFeel_V4::drawProgressBar (g, bar, width, height, progress, {});
    }
    if (textToShow.isEmpty())
        return;
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font ((float) height * 0.6f, juce::Font::bold));
    g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
}

// Shrinks only labels that sit directly in a combo box; other labels keep the base font.
juce::Font AuralithLookAndFeel::getLabelFont (juce::Label& label)
{
    const auto font = juce::LookAndFeel_V4::getLabelFont (label);
    auto* box = dynamic_cast<juce::ComboBox*> (label.getParentComponent());
    // While the user types, the font stays at its full size instead of changing with each
    // character.
    if (box == nullptr || label.isBeingEdited())
        return font;
    // An empty label shows the box's placeholder, so that is the text to measure. This lets
    // drawComboBoxTextWhenNothingSelected use the same method for its font.
    const auto text = label.getText().isNotEmpty() ? label.getText() : box->getTextWhenNothingSelected();
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    return fitFontToWidth (font, text, (float) area.getWidth() - 1.0f);
}

void AuralithLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box,
                                                               juce::Label& label)
{
    const auto colour = box.findColour (juce::ComboBox::textColourId);
    // On a menu button the placeholder serves as the caption, so it keeps the full colour; on an
    // ordinary box it is dimmed to half its alpha.
    g.setColour (isStyledAsMenuButton (box) ? colour : colour.withMultipliedAlpha (0.5f));
    const auto font = getLabelFont (label);
    g.setFont (font);
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    // Allows as many lines as fit the height, for example 2 for an area 30 high and a 12-pixel
    // font, and at least one when the area is lower than the font.
    g.drawFittedText (box.getTextWhenNothingSelected(), area, label.getJustificationType(),
                      std::max (1, (int) ((float) area.getHeight() / font.getHeight())),
                      label.getMinimumHorizontalScale());
}

// Gives the box the same background and text colours as an unpressed text button in the table.
// They are set on the component itself, so they outlast a change of the look's defaults.
void AuralithLookAndFeel::styleAsMenuButton (juce::ComboBox& box)
{
    box.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff26262c));
    box.setColour (juce::ComboBox::outlineColourId, juce::Colour (buttonOutlineColour));
    box.setColour (juce::ComboBox::textColourId, juce::Colour (0xffd4d4d8));
    box.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xffd4d4d8));
    // The name must match the one in isStyledAsMenuButton. Storing a property does not redraw the
    // component, hence the repaint after it.
    box.getProperties().set ("auralithMenuButton", true);
    box.repaint();
}

bool AuralithLookAndFeel::isStyledAsMenuButton (const juce::Component& c)
{
    // A component that was never marked has no such property and counts as false.
    return (bool) c.getProperties().getWithDefault ("auralithMenuButton", false);
}

void AuralithLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                const juce::Colour& backgroundColour,
                                                bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto bounds = button.getLocalBounds().toFloat();
    // Moved in by half a pixel so the one-pixel outline covers whole pixels and stays inside the
    // button. The lower limit of 0 keeps the size from going negative on a button less than a
    // pixel wide or high.
    const juce::Rectangle<float> shape (bounds.getX() + 0.5f, bounds.getY() + 0.5f,
                                        juce::jmax (0.0f, bounds.getWidth() - 1.0f),
                                        juce::jmax (0.0f, bounds.getHeight() - 1.0f));

    auto base = backgroundColour;
    // The on colour replaces the colour passed in before the pressed and hover shades are applied,
    // so a toggled button reacts to the mouse too. Pressed takes precedence over hover.
    if (button.getToggleState())
        base = button.findColour (juce::TextButton::buttonOnColourId);

    if (shouldDrawButtonAsDown)
        base = base.darker (0.15f);
    else if (shouldDrawButtonAsHighlighted)
        base = base.brighter (0.12f);

    // Sets the alpha rather than scaling it, and comes last so it applies to whichever shade was
    // chosen.
    if (! button.isEnabled())
        base = base.withAlpha (0.45f);

    g.setColour (base);
    g.fillRoundedRectangle (shape, 3.5f);

    // A toggled button's outline derives from its fill, so it fades with it when disabled; the
    // plain outline keeps its fixed colour.
    g.setColour (button.getToggleState() ? base.brighter (0.25f) : juce::Colour (buttonOutlineColour));
    g.drawRoundedRectangle (shape, 3.5f, 1.0f);
}

// The pressed state and the button area that JUCE passes are ignored; the arrow's place depends on
// the box's size alone.
void AuralithLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                        juce::ComboBox& box)
{
    const juce::Rectangle<float> body (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f);
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (body, 3.5f);
    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (body, 3.5f, 1.0f);

    // The arrow is centred 15 pixels from the right edge. In a box 24 high its arms start at y =
    // 10 and its tip is at 14, so it is centred on the middle line at 12.
    const float cx = (float) width - 15.0f;
    const float y0 = (float) height * 0.5f - 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath (cx - 3.5f, y0);
    arrow.lineTo (cx, y0 + 4.0f);
    arrow.lineTo (cx + 3.5f, y0);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.strokePath (arrow, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

// Draws a horizontal bar whatever style is passed, and ignores the minimum and maximum positions.
// sliderPos is a pixel position in the same coordinates as x, not a value.
void AuralithLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                            float, float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const float fx = (float) x, fw = (float) width;
    const float cy = (float) y + (float) height * 0.5f;

    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.fillRoundedRectangle (fx, cy - 2.0f, fw, 4.0f, 2.0f);

    // Limited to the track, as sliderPos may lie outside it. With x = 10, a width of 100 and
    // sliderPos = 60 the filled part is 50 pixels; one of a pixel or less is not drawn.
    const float filled = juce::jlimit (0.0f, fw, sliderPos - fx);
    if (filled > 1.0f)
    {
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        g.fillRoundedRectangle (fx, cy - 2.0f, filled, 4.0f, 2.0f);
    }

    // Keeps the 5.5-pixel disc within the track's ends: for x = 10 and a width of 100 its centre
    // stays between 15.5 and 104.5. On a track narrower than 11 pixels these two limits cross,
    // which this form tolerates.
    const float thumbX = sliderPos < fx + 5.5f ? fx + 5.5f : juce::jmin (sliderPos, fx + fw - 5.5f);
    // The ring is a larger disc painted first, so one pixel of it shows around the thumb.
    g.setColour (juce::Colour (thumbRingColour));
    g.fillEllipse (thumbX - 6.5f, cy - 6.5f, 13.0f, 13.0f);
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillEllipse (thumbX - 5.5f, cy - 5.5f, 11.0f, 11.0f);
}
//==============================================================================
juce::Rectangle<float> AuralithLookAndFeel::getAlertIconBounds (juce::Rectangle<int> boxBounds)
{
    // Inside the strip the alert window keeps free for an icon (80 pixels left of the message), level
    // with the message's first line and above the buttons.
    constexpr float strip = 80.0f, top = 24.0f;
    // Height left between the top margin and the buttons, less a gap of 16 below the icon.
    const float room = (float) (boxBounds.getHeight() - getAlertWindowButtonHeight()) - top - 16.0f;
    // With 120 pixels above the buttons the room is 80, the strip allows 56 and the cap makes it
    // 52, placed 14 pixels in. With 76 above them the room is 36, so the icon is 36 wide and 22
    // pixels in. Below a room of 24 the icon stays at 24 and uses up part of the gap.
    const float size = juce::jlimit (24.0f, 52.0f, std::min (room, strip - 24.0f));
    return { (float) boxBounds.getX() + (strip - size) / 2.0f, (float) boxBounds.getY() + top, size, size };
}

void AuralithLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                        juce::TextLayout& textLayout)
{
    constexpr float cornerSize = 4.0f;
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    // Drawn before the clip is narrowed. The line is centred on the window's edge, so one of its
    // two pixels falls inside, just where the fill below leaves a one-pixel margin.
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    // Stays in force for the rest of the method, so the icon and the text cannot paint over the
    // outline.
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    int iconSpaceUsed = 0;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        const auto iconRect = getAlertIconBounds (bounds);
        juce::Path icon;
        char character = '!';
        // Warning values by default; the other icon types replace both below. The alpha 0x66 is
        // 0.4, the same strength as theirs.
        juce::Colour colour (0x66ff2a00);
        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            icon.addTriangle (iconRect.getCentreX(), iconRect.getY(), iconRect.getRight(), iconRect.getBottom(),
                              iconRect.getX(), iconRect.getBottom());
            // Rounded before the sign is added to the path, so the sign's own corners stay sharp.
            icon = icon.createPathWithRoundedCorners (4.0f);
        }
        else
        {
            colour = juce::Colour (0xff00b0b9).withAlpha (0.4f);
            character = alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse (iconRect);
        }

        // The sign is cut out of the shape, as the base look does; a warning's sits in the wider
        // lower part of its triangle.
        const auto signArea = alert.getAlertType() == juce::MessageBoxIconType::WarningIcon
                                  ? iconRect.withTrimmedTop (iconRect.getHeight() * 0.3f)
                                  : iconRect;
        juce::GlyphArrangement sign;
        sign.addFittedText ({ signArea.getHeight() * 0.8f, juce::Font::bold }, juce::String::charToString ((juce::juce_wchar) (juce::uint8) character),
                            signArea.getX(), signArea.getY(), signArea.getWidth(), signArea.getHeight(),
                            juce::Justification::centred, false);
        // Appends the sign's outlines to the shape already in the path. With the even-odd rule set
        // next, the area covered by both counts as outside, and the box's background shows through
        // it.
        sign.createPath (icon);
        icon.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (icon);
        // Must equal the strip width in getAlertIconBounds, or the message would overlap the icon
        // or stand away from it.
        iconSpaceUsed = 80;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    const juce::Rectangle<int> textBounds (bounds.getX() + iconSpaceUsed, 30, bounds.getWidth(),
                                           bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw (g, textBounds.toFloat());
}

} // namespace gwk

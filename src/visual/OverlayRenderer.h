// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "visual/FrameScale.h"

#include "core/AudioFeatureFrame.h"
#include "core/PresetManager.h"
#include <juce_graphics/juce_graphics.h>
#include <vector>

namespace gwk
{
/** What the overlays draw this frame, filled from the "overlay_" parameters. */
struct OverlaySettings
{
    bool enabled = true;          // overlays on
    juce::String text;            // fallback text line
    juce::String lyric;           // the active lyric text
    float textScale = 1.0f;       // text size factor 0.3..3
    float textBounce = 0.4f;      // beat bounce of the text size
    float textPosY = 0.86f;       // vertical centre of the text, fraction of the height
    float textOffsetY = 0.0f;     // moves the text block by this fraction of the height (keeps lines apart)
    float textOpacity = 1.0f;     // opacity of the whole text line
    int textStyle = 0;            // text style 0..4
    float logoScale = 1.0f;       // logo size factor 0.1..2.5
    float logoOpacity = 0.85f;    // logo opacity
    int logoFxMode = 2;           // logo animation 0..5
    float logoFxAmount = 0.65f;   // animation strength
    float logoPosX = 0.86f;       // logo centre x, fraction of the width
    float logoPosY = 0.16f;       // logo centre y, fraction of the height
    float logoRotation = 0.0f;    // degrees
    bool showEmblem = false;      // use the built-in emblem when no logo image is loaded
    bool logoEnabled = true;      // the logo pass draws only when set
};

/** Where a title or lyric line sits in a frame: the lines it is set in, its font height and the box
    of every line, in the frame's pixels. The layout is worked out for a frame whose shorter side is
    referenceShortSide text units and scaled to the frame, so the text looks alike at every frame size.
    A line too wide for the frame is wrapped (at most maxLines lines) and, where that is not enough,
    set smaller; it is never cut, but for text beyond maxCharacters, which no frame shows legibly
    (three lines of it already fill a 4K frame with letters a few pixels tall): what is beyond is left
    out and an ellipsis ends the text, so that a frame's work does not grow with a line's length. */
struct TextOverlayLayout
{
    /** The text's sizes are given in text units, textUnitsPerReferencePixel of them to a pixel of
        the reference frame (see kReferenceFrameShortSide): a frame 1080 pixels on its shorter side
        has one text unit a pixel. */
    static constexpr float textUnitsPerReferencePixel = 2.4f;
    static constexpr float referenceShortSide = kReferenceFrameShortSide * textUnitsPerReferencePixel;
    static_assert (referenceShortSide == 1080.0f);
    static constexpr int maxLines = 3;
    static constexpr int maxCharacters = 1000;

    juce::StringArray lines;                       // the text as drawn, one entry per line
    float scale = 1.0f;                            // frame pixels per reference pixel
    float fontHeight = 0.0f;                       // in frame pixels
    float linePitch = 0.0f;                        // distance between line centres, frame pixels
    std::vector<juce::Rectangle<float>> lineBoxes; // one per line: the box the line is centred in
    std::vector<float> lineWidths;                 // the width of each line, frame pixels
    juce::Rectangle<float> block;                  // the area the lines' letters take up

    bool isEmpty() const noexcept { return lines.isEmpty(); }
};

/** Draws the stage's two overlays: a logo (the user's image or the built-in emblem) with an
    audio-reactive animation, and one line of title or lyric text in one of five styles. */
class OverlayRenderer
{
public:
    OverlayRenderer();

    /** Paints the built-in 256 x 256 emblem into emblemImage (done once, by the constructor). */
    void buildDefaultOrvelEmblem();

    /** Loads a logo image; false (keeping the previous image) when the file is missing or undecodable. */
    bool loadLogoImage (const juce::File& file);

    /** Draws the logo: `picture` when it is given and valid (a logo clip's own), else the logo image,
        else the emblem when the settings ask for it. */
    void renderLogoOverlay (juce::Graphics& g, juce::Rectangle<float> bounds, const OverlaySettings& settings,
                            const AudioFeatureFrame& frame, const ColorPalette& palette, double timeSeconds,
                            const juce::Image* picture = nullptr);

    /** The picture in a logo clip's own file, read once and kept while the file is unchanged (a few
        files at a time); a null image when the path is empty or names no picture the studio reads. */
    juce::Image clipLogoPicture (const juce::String& path);

    void renderLyricOverlay (juce::Graphics& g, juce::Rectangle<float> bounds, const OverlaySettings& settings,
                             const AudioFeatureFrame& frame, const ColorPalette& palette);

    /** The layout renderLyricOverlay gives the text in these bounds (empty for an empty text). */
    static TextOverlayLayout layoutText (const juce::String& text, juce::Rectangle<float> bounds,
                                         const OverlaySettings& settings, const AudioFeatureFrame& frame);

    /** The text renderLyricOverlay draws: the title when there is one, else the lyric, else the text. */
    juce::String textToShow (const OverlaySettings& settings) const;

    /** Logo then text, when the settings are enabled. */
    void renderOverlays (juce::Graphics& g, juce::Rectangle<float> bounds, const OverlaySettings& settings,
                         const AudioFeatureFrame& frame, const ColorPalette& palette, double timeSeconds);

    juce::Image logoImage;
    juce::Image emblemImage;
    juce::String titleText;

private:
    struct ClipPicture
    {
        juce::String path;
        juce::Time modified;
        juce::int64 size = 0;
        juce::Image image;
    };
    std::vector<ClipPicture> clipPictures; // most recently used first
};
} // namespace gwk

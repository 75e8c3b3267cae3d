// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/OverlayRenderer.h"
#include "core/SafeImageReader.h"
#include "shared/RegularFiles.h"

#include <cmath>

namespace gwk
{
namespace
{
constexpr float degreesToRadians = 0.017453292f;

float clamp01 (float v) { return juce::jlimit (0.0f, 1.0f, v); }

juce::Colour withAlpha (juce::Colour c, float alpha) { return c.withAlpha (clamp01 (alpha)); }

/** Draws the image, keeping its aspect ratio, into the rectangle of the given size centred on c. */
void drawCentred (juce::Graphics& g, const juce::Image& image, juce::Point<float> c, float w, float h)
{
    if (! (w > 0.0f) || ! (h > 0.0f))
        return;
    g.drawImage (image, juce::Rectangle<float> (w, h).withCentre (c), juce::RectanglePlacement::centred, false);
}

/** Draws the text centred into the box shifted by (dx, dy), with an ellipsis when it is too long. */
void drawTextShifted (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> box, float dx, float dy,
                      juce::Colour colour)
{
    g.setColour (colour);
    g.drawText (text, box.translated (dx, dy), juce::Justification::centred, true);
}
} // namespace

OverlayRenderer::OverlayRenderer()
{
    buildDefaultOrvelEmblem();
}

void OverlayRenderer::buildDefaultOrvelEmblem()
{
    emblemImage = juce::Image (juce::Image::ARGB, 256, 256, true);
    juce::Graphics g (emblemImage);

    // A hexagon of radius 97.28 around the centre, corner at the top.
    juce::Path hexagon;
    hexagon.startNewSubPath (128.0f, 30.72f);
    hexagon.lineTo (212.24695f, 79.36f);
    hexagon.lineTo (212.24695f, 176.64f);
    hexagon.lineTo (128.0f, 225.28f);
    hexagon.lineTo (43.75305f, 176.64f);
    hexagon.lineTo (43.75306f, 79.36f);
    hexagon.closeSubPath();

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xcc00f5ff), 79.36f, 79.36f,
                                             juce::Colour (0xccff007f), 176.64f, 176.64f, false));
    g.fillPath (hexagon);
    g.setColour (juce::Colours::white);
    g.strokePath (hexagon, juce::PathStrokeType (5.0f));

    juce::Path triangle;
    triangle.addTriangle (128.0f, 71.57761f, 77.4144f, 164.9664f, 178.5856f, 164.9664f);
    g.setColour (juce::Colour (0xdd090d16));
    g.fillPath (triangle);
    g.setColour (juce::Colour (0xff00f5ff));
    g.strokePath (triangle, juce::PathStrokeType (4.0f));

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (26.0f, juce::Font::bold));
    g.drawText ("AL", juce::Rectangle<int> (96, 120, 64, 32), juce::Justification::centred, false);
}

bool OverlayRenderer::loadLogoImage (const juce::File& file)
{
    // Regular files only (a named pipe would block the message thread), read by the checked reader.
    if (! isRegularFile (file))
        return false;
    auto image = loadImageFileSafely (file);
    if (! image.isValid())
        return false;
    logoImage = image;
    return true;
}

void OverlayRenderer::renderLogoOverlay (juce::Graphics& g, juce::Rectangle<float> bounds,
                                         const OverlaySettings& settings, const AudioFeatureFrame& frame,
                                         const ColorPalette& palette, double timeSeconds)
{
    if (! settings.enabled)
        return;

    const juce::Image* image = nullptr;
    if (logoImage.isValid())
        image = &logoImage;
    else if (settings.showEmblem && emblemImage.isValid())
        image = &emblemImage;
    if (! settings.logoEnabled || image == nullptr || ! (settings.logoOpacity > 0.01f))
        return;

    const float bx = bounds.getX(), by = bounds.getY(), bw = bounds.getWidth(), bh = bounds.getHeight();
    const float a = juce::jlimit (0.0f, 1.0f, settings.logoFxAmount);
    const float t = (float) timeSeconds;
    const float theta = settings.logoRotation * degreesToRadians;
    const float opacity = clamp01 (settings.logoOpacity);

    const float baseH = juce::jmin (bw, bh) * 0.18f * settings.logoScale;
    const float baseW = baseH * (float) image->getWidth() / (float) juce::jmax (image->getHeight(), 1);
    float sw = baseW, sh = baseH;
    juce::Point<float> c (bx + juce::jlimit (0.05f, 0.95f, settings.logoPosX) * bw,
                          by + juce::jlimit (0.05f, 0.95f, settings.logoPosY) * bh);

    bool drawPlain = true;
    switch (settings.logoFxMode)
    {
        case 0: // Pulse & kick zoom
        {
            const float zoom = 1.0f + a * (0.35f * frame.bandBass + 0.55f * frame.beatEnvelope);
            sw *= zoom;
            sh *= zoom;
            if (frame.beatEnvelope > 0.05f && a > 0.05f)
            {
                const float r = ((1.0f - frame.beatEnvelope) * 0.9f * a + 0.6f) * juce::jmax (sw, sh);
                g.setColour (withAlpha (palette.accent, a * frame.beatEnvelope * 0.75f));
                g.drawEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r, 3.0f);
            }
            break;
        }
        case 1: // 3D spin & gyro tilt
            if (a > 0.02f)
            {
                drawPlain = false;
                juce::Graphics::ScopedSaveState state (g);
                g.addTransform (juce::AffineTransform::translation (-c.x, -c.y)
                                    .scaled (std::abs (std::cos (1.8f * t * a)) * 0.65f + 0.35f,
                                             1.0f + 0.2f * frame.bandBass * a)
                                    .rotated (0.45f * a * std::sin (1.4f * t * a + 0.35f * a * frame.beatEnvelope)
                                              + theta)
                                    .translated (c.x, c.y));
                g.setOpacity (opacity);
                drawCentred (g, *image, c, sw, sh);
                g.setOpacity (1.0f);
            }
            break;
        case 2: // Neon halo & bass aura
            if (a > 0.02f)
            {
                const float m = juce::jmax (baseW, baseH);
                const float haloRadius = 1.35f * (0.25f * frame.bandBass * a + 0.58f) * m;
                if (haloRadius > 0.0f)
                {
                    juce::ColourGradient halo (withAlpha (palette.primary, 0.65f * a * opacity), c,
                                               juce::Colours::transparentBlack,
                                               c + juce::Point<float> (haloRadius, haloRadius), true);
                    halo.addColour (0.5, withAlpha (palette.secondary, 0.35f * a * opacity));
                    g.setGradientFill (halo);
                    g.fillEllipse (c.x - haloRadius, c.y - haloRadius, 2.0f * haloRadius, 2.0f * haloRadius);
                }
                for (int i = 0; i < 48; ++i)
                {
                    const float angle = 0.3f * t + (float) i * juce::MathConstants<float>::twoPi / 48.0f;
                    const juce::Point<float> dir (std::cos (angle), std::sin (angle));
                    const float inner = 0.52f * m;
                    const float outer = inner + frame.spectrum[2 * i] * baseH * 0.55f * a;
                    g.setColour (withAlpha (palette.primary.interpolatedWith (palette.accent, (float) i / 48.0f),
                                            0.9f * opacity));
                    g.drawLine ({ c + dir * inner, c + dir * outer }, 2.2f);
                }
            }
            break;
        case 3: // Beat glitch & RGB split
            if (a > 0.02f)
            {
                const float o = (8.0f * frame.bandHighMid + 18.0f * frame.beatEnvelope + 4.0f) * a;
                g.setOpacity (clamp01 (0.45f * a * opacity));
                drawCentred (g, *image, c.translated (-o, 0.0f), sw, sh);
                drawCentred (g, *image, c.translated (o, 0.0f), sw, sh);
                g.setOpacity (1.0f);
            }
            break;
        case 4: // Pendulum float & sway
            c += juce::Point<float> (28.0f * std::sin (2.2f * t) * a * (1.0f + 0.5f * frame.bandBass),
                                     14.0f * std::cos (4.4f * t) * a * (1.0f + 0.5f * frame.bandSub));
            break;
        case 5: // Radial beat echo stamp
            if (a > 0.02f)
            {
                const float e = 0.22f * frame.bandBass + 0.18f;
                const float zooms[] = { 1.0f + 3.0f * e * a, 1.0f + 2.0f * e * a, 1.0f + e * a };
                const float alphas[] = { 0.06f, 0.09f, 0.18f };
                for (int i = 0; i < 3; ++i)
                {
                    g.setOpacity (clamp01 (alphas[i] * a * opacity));
                    drawCentred (g, *image, c, sw * zooms[i], sh * zooms[i]);
                }
                g.setOpacity (1.0f);
            }
            break;
        default:
            break;
    }

    if (drawPlain)
    {
        juce::Graphics::ScopedSaveState state (g);
        if (std::abs (theta) > 0.001f)
            g.addTransform (juce::AffineTransform::rotation (theta, c.x, c.y));
        g.setOpacity (opacity);
        drawCentred (g, *image, c, sw, sh);
    }
    // The extras leave translucent colours selected; image draws after this must be opaque.
    g.setOpacity (1.0f);
}

void OverlayRenderer::renderLyricOverlay (juce::Graphics& g, juce::Rectangle<float> bounds,
                                          const OverlaySettings& settings, const AudioFeatureFrame& frame,
                                          const ColorPalette& palette)
{
    if (! settings.enabled)
        return;
    const juce::String& text = titleText.isNotEmpty() ? titleText
                               : settings.lyric.isNotEmpty() ? settings.lyric
                                                             : settings.text;
    if (text.isEmpty() || ! (settings.textOpacity > 0.001f))
        return;

    const float bx = bounds.getX(), by = bounds.getY(), bw = bounds.getWidth(), bh = bounds.getHeight();
    const float bounce = (0.25f * frame.bandBass + 0.35f * frame.beatEnvelope) * settings.textBounce;
    const float fontHeight = juce::jlimit (14.0f, 96.0f, settings.textScale * 28.0f * (1.0f + bounce));
    // Selected before the layer begins, so the font stays selected after it ends.
    g.setFont (juce::Font (fontHeight, juce::Font::bold));

    // Below full opacity the styled line (shadows included) is drawn as one layer, so the copies
    // do not add up where they overlap.
    const bool layered = settings.textOpacity < 0.999f;
    if (layered)
        g.beginTransparencyLayer (juce::jmin (settings.textOpacity, 1.0f));

    const juce::Rectangle<float> box (bx + 24.0f,
                                      by + bh * juce::jlimit (0.08f, 0.92f, settings.textPosY) - 0.95f * fontHeight,
                                      bw - 48.0f, 1.9f * fontHeight);

    switch (settings.textStyle)
    {
        case 1: // Bold drop shadow
            drawTextShifted (g, text, box, 3.5f, 3.5f, withAlpha (juce::Colours::black, 0.82f));
            drawTextShifted (g, text, box, 0.0f, 0.0f, withAlpha (juce::Colours::white, 0.98f));
            break;
        case 2: // Glitch RGB split
        {
            const float o = 4.0f * frame.bandHighMid + 9.0f * frame.beatEnvelope + 2.5f;
            drawTextShifted (g, text, box, -o, -1.0f, juce::Colour (0xddff1744));
            drawTextShifted (g, text, box, o, 1.0f, juce::Colour (0xdd00e5ff));
            drawTextShifted (g, text, box, 0.0f, 0.0f, withAlpha (juce::Colours::white, 0.96f));
            break;
        }
        case 3: // Lower-third pill box
        {
            const float pillWidth = juce::jmin ((float) text.length() * 0.62f * fontHeight + 36.0f, bw - 48.0f);
            const float pillHeight = 1.44f * fontHeight;
            if (pillWidth > 0.0f)
            {
                const auto pill = juce::Rectangle<float> (pillWidth, pillHeight).withCentre (box.getCentre());
                g.setColour (juce::Colour (0xcc111116));
                g.fillRoundedRectangle (pill, 8.0f);
                g.setColour (withAlpha (palette.primary, 0.85f));
                g.drawRoundedRectangle (pill, 8.0f, 1.8f);
                g.setColour (withAlpha (juce::Colours::white, 0.98f));
                g.drawText (text,
                            juce::Rectangle<float> (pill.getX() + 10.0f, pill.getY(),
                                                    juce::jmax (0.0f, pillWidth - 20.0f), pillHeight),
                            juce::Justification::centred, true);
            }
            break;
        }
        case 4: // Karaoke beat pulse
        {
            const auto pulse = palette.primary.interpolatedWith (
                palette.accent, juce::jlimit (0.0f, 1.0f, 0.6f * frame.beatEnvelope + frame.bandBass));
            drawTextShifted (g, text, box, 0.0f, 2.0f, withAlpha (pulse, 0.55f));
            drawTextShifted (g, text, box, 0.0f, 0.0f,
                             juce::Colours::white.interpolatedWith (pulse, clamp01 (0.35f * frame.beatEnvelope)));
            break;
        }
        default: // Neon glow shadow
            drawTextShifted (g, text, box, 2.5f, 2.5f, withAlpha (palette.primary, 0.65f));
            drawTextShifted (g, text, box, -2.0f, -1.5f, withAlpha (palette.secondary, 0.45f));
            drawTextShifted (g, text, box, 0.0f, 0.0f, withAlpha (juce::Colours::white, 0.96f));
            break;
    }

    if (layered)
        g.endTransparencyLayer();
    g.setOpacity (1.0f);
}

void OverlayRenderer::renderOverlays (juce::Graphics& g, juce::Rectangle<float> bounds, const OverlaySettings& settings,
                                      const AudioFeatureFrame& frame, const ColorPalette& palette, double timeSeconds)
{
    if (! settings.enabled)
        return;
    renderLogoOverlay (g, bounds, settings, frame, palette, timeSeconds);
    renderLyricOverlay (g, bounds, settings, frame, palette);
}
} // namespace gwk

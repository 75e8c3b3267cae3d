// SPDX-License-Identifier: GPL-3.0-or-later
#include "visual/OverlayRenderer.h"
#include "shared/SafeImageReader.h"
#include "shared/RegularFiles.h"
#include "visual/FrameScale.h"
#include "visual/ScriptFonts.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gwk
{
namespace
{
constexpr float degreesToRadians = 0.017453292f;

float clamp01 (float v) { return juce::jlimit (0.0f, 1.0f, v); }

// Callers pass products of settings and audio levels that can leave 0..1, so the alpha is clamped
// before it reaches the colour.
juce::Colour withAlpha (juce::Colour c, float alpha) { return c.withAlpha (clamp01 (alpha)); }

/** Draws the image, keeping its aspect ratio, into the rectangle of the given size centred on c. */
void drawCentred (juce::Graphics& g, const juce::Image& image, juce::Point<float> c, float w, float h)
{
    // Written as a negated "greater than" so that a NaN size is turned away together with zero and
    // negative ones.
    if (! (w > 0.0f) || ! (h > 0.0f))
        return;
    // The final false draws the picture's own colours instead of using its alpha as a mask for the
    // current fill. The opacity set on g beforehand still applies, and the callers use it to fade
    // copies.
    g.drawImage (image, juce::Rectangle<float> (w, h).withCentre (c), juce::RectanglePlacement::centred, false);
}

/** Draws a line centred into the box shifted by (dx, dy). The layout has made every line fit, so
    nothing is curtailed here: a line a rounding step wider than its box still shows whole. */
void drawLineShifted (juce::Graphics& g, const juce::String& line, juce::Rectangle<float> box, float dx, float dy)
{
    if (line.isEmpty())
        return;
    // The glyphs are laid out at the origin first and then moved as one group, so the line keeps
    // its natural width and can overhang the box evenly on both sides.
    juce::GlyphArrangement arrangement;
    arrangement.addLineOfText (g.getCurrentFont(), line, 0.0f, 0.0f);
    const auto b = box.translated (dx, dy);
    arrangement.justifyGlyphs (0, arrangement.getNumGlyphs(), b.getX(), b.getY(), b.getWidth(), b.getHeight(),
                               juce::Justification::centred);
    arrangement.draw (g);
}

/** Every line of the layout in one colour, shifted by (dx, dy) reference pixels. */
void drawLayoutShifted (juce::Graphics& g, const TextOverlayLayout& layout, float dx, float dy, juce::Colour colour)
{
    g.setColour (colour);
    // lines and lineBoxes run in parallel, one box per line. The shift is scaled here, so callers
    // give the same offsets whatever the frame size.
    for (int i = 0; i < layout.lines.size(); ++i)
        drawLineShifted (g, layout.lines[i], layout.lineBoxes[(size_t) i], dx * layout.scale, dy * layout.scale);
}

/** The text's words as character ranges [start, end): runs of characters that are not white space. */
std::vector<std::pair<int, int>> findWords (const juce::String& text)
{
    std::vector<std::pair<int, int>> words;
    int i = 0;
    // Positions count characters, not bytes, so they can go straight to substring and, in
    // WordMeasure, index the glyph offsets.
    const int n = text.length();
    while (i < n)
    {
        while (i < n && juce::CharacterFunctions::isWhitespace (text[i]))
            ++i;
        const int start = i;
        while (i < n && ! juce::CharacterFunctions::isWhitespace (text[i]))
            ++i;
        // The run is empty only when trailing white space ended the text. For example "ab  c "
        // gives (0, 2) and (4, 5).
        if (i > start)
            words.emplace_back (start, i);
    }
    return words;
}

/** Widths of runs of words of one text in one font. */
struct WordMeasure
{
    WordMeasure (const juce::String& t, const juce::Font& f, std::vector<std::pair<int, int>> w)
        : text (t), font (f), words (std::move (w))
    {
        // Measuring the whole text once lets width() answer by a subtraction, which matters
        // because balancedBreaks asks for many word ranges.
        juce::Array<int> glyphs;
        font.getGlyphPositions (text, glyphs, offsets);
        // A character index can serve as an offset index only when there is one glyph per
        // character, plus the closing offset. If the font merges or adds glyphs, width() measures
        // the substring instead.
        exact = glyphs.size() == text.length() && offsets.size() == glyphs.size() + 1;
    }

    /** The width of words first..last (inclusive) set as one line. */
    float width (size_t first, size_t last) const
    {
        // The range runs from the start of the first word to the end of the last, so white space
        // between the words counts and white space around them does not.
        const int a = words[first].first, b = words[last].second;
        if (exact)
            return offsets[b] - offsets[a];
        return font.getStringWidthFloat (text.substring (a, b));
    }

    juce::String line (size_t first, size_t last) const
    {
        return text.substring (words[first].first, words[last].second);
    }

    // Held by reference: the text must outlive this object. The font and the word ranges are held
    // by value.
    const juce::String& text;
    juce::Font font;
    std::vector<std::pair<int, int>> words;
    juce::Array<float> offsets;
    bool exact = false;
};

/** Splits the words into exactly n lines (n <= number of words) so that the widest line is as
    narrow as it can be; gives the first word of every line and the widest line's width. */
std::pair<std::vector<size_t>, float> balancedBreaks (const WordMeasure& m, int n)
{
    const size_t k = m.words.size();
    constexpr float inf = std::numeric_limits<float>::max();
    // best[l][j]: the narrowest widest line setting words 0..j-1 in l lines; from[l][j]: where the last line starts.
    std::vector<std::vector<float>> best ((size_t) n + 1, std::vector<float> (k + 1, inf));
    // With word widths 5, 3, 4, spaces of 1 and n = 2, breaking after the first word gives max(5,
    // 8) = 8 and after the second max(9, 4) = 9, so the result is starts {0, 1} and width 8.
    std::vector<std::vector<size_t>> from ((size_t) n + 1, std::vector<size_t> (k + 1, 0));
    // Zero words in zero lines is the only state reachable at the outset. Every other entry in row
    // 0 stays at inf, which forces the first line to begin at word 0.
    best[0][0] = 0.0f;
    for (size_t l = 1; l <= (size_t) n; ++l)
        for (size_t j = l; j <= k; ++j)
            for (size_t i = l - 1; i < j; ++i)
            {
                // An unreachable state has to be skipped, or it would pass as a valid but very
                // wide split.
                if (best[l - 1][i] == inf)
                    continue;
                const float w = std::max (best[l - 1][i], m.width (i, j - 1));
                // The strict comparison keeps the earliest break on a tie, so equal choices give
                // the same lines on each call.
                if (w < best[l][j])
                {
                    best[l][j] = w;
                    from[l][j] = i;
                }
            }

    std::vector<size_t> starts ((size_t) n, 0);
    size_t j = k;
    // Walks back from the last line: the word where line l starts is also the word count left for
    // the lines before it.
    for (size_t l = (size_t) n; l > 0; --l)
    {
        starts[l - 1] = from[l][j];
        j = from[l][j];
    }
    return { starts, best[(size_t) n][k] };
}

/** The number of lines a greedy wrap at the given width takes; -1 when one word alone is wider. */
int greedyLineCount (const WordMeasure& m, float width)
{
    // Stays 0 when there are no words, which layoutText treats like -1, as a count it cannot use.
    int lines = 0;
    size_t first = 0;
    while (first < m.words.size())
    {
        // Checked before the line is extended, because no choice of breaks helps a word that is
        // too wide by itself; only a smaller font does.
        if (m.width (first, first) > width)
            return -1;
        size_t last = first;
        // Taking as many words as fit gives the smallest line count possible at this width, so
        // balancedBreaks with the same count cannot come out wider than the limit.
        while (last + 1 < m.words.size() && m.width (first, last + 1) <= width)
            ++last;
        ++lines;
        first = last + 1;
    }
    return lines;
}
} // namespace

OverlayRenderer::OverlayRenderer()
{
    // Built once up front, so renderLogoOverlay has something to show before a logo has been
    // loaded.
    buildDefaultOrvelEmblem();
}

void OverlayRenderer::buildDefaultOrvelEmblem()
{
    // The final true clears the pixels, leaving the corners outside the hexagon transparent. The
    // coordinates below are fixed for this 256 x 256 canvas.
    emblemImage = juce::Image (juce::Image::ARGB, 256, 256, true);
    juce::Graphics g (emblemImage);

    // A hexagon of radius 97.28 around the centre, corner at the top.
    juce::Path hexagon;
    // The top corner is at 128 - 97.28 = 30.72, and the side corners lie 97.28 * 0.866 = 84.247
    // left and right of the centre.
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
    // Assigned only after a successful read, so a failed load leaves the previous logo in place.
    logoImage = image;
    return true;
}

juce::Image OverlayRenderer::clipLogoPicture (const juce::String& path)
{
    // Bounds the memory held by decoded pictures. The list is ordered by most recent use, so the
    // entry dropped at the end is the one unused for longest.
    static constexpr size_t keptPictures = 8;
    if (path.isEmpty())
        return {};

    const juce::File file (path);
    // Time and size are queried on each call, even for a kept picture, so that a file changed on
    // disk is noticed and read again.
    const auto modified = file.getLastModificationTime();
    const auto size = file.getSize();
    auto found = std::find_if (clipPictures.begin(), clipPictures.end(), [&] (const ClipPicture& p) { return p.path == path; });
    if (found != clipPictures.end() && found->modified == modified && found->size == size)
    {
        // Moves the hit to the front and keeps the order of the others: A B C with a hit on C
        // becomes C A B. The iterator must not be used afterwards, since it now points at another
        // entry.
        std::rotate (clipPictures.begin(), found, found + 1);
        return clipPictures.front().image;
    }
    // The path is known but the file has changed. Dropping the stale entry keeps each path in the
    // list at most once.
    if (found != clipPictures.end())
        clipPictures.erase (found);

    // Regular files only (a named pipe would block), read by the checked reader; a file that is no
    // picture is remembered as such, so it is not read again every frame.
    ClipPicture picture { path, modified, size, isRegularFile (file) ? loadImageFileSafely (file) : juce::Image() };
    clipPictures.insert (clipPictures.begin(), std::move (picture));
    // One insertion per call means that removing one entry is enough to restore the limit.
    if (clipPictures.size() > keptPictures)
        clipPictures.pop_back();
    // Can be an invalid image when the file could not be read; renderLogoOverlay then falls back
    // to the loaded logo or the emblem.
    return clipPictures.front().image;
}

void OverlayRenderer::renderLogoOverlay (juce::Graphics& g, juce::Rectangle<float> bounds,
                                         const OverlaySettings& settings, const AudioFeatureFrame& frame,
                                         const ColorPalette& palette, double timeSeconds, const juce::Image* picture)
{
    if (! settings.enabled)
        return;

    // The caller's picture comes first, then the loaded logo, then the emblem if it is switched
    // on. An invalid picture does not block the later choices.
    const juce::Image* image = nullptr;
    if (picture != nullptr && picture->isValid())
        image = picture;
    else if (logoImage.isValid())
        image = &logoImage;
    else if (settings.showEmblem && emblemImage.isValid())
        image = &emblemImage;
    // The negated comparison also stops here for a NaN opacity.
    if (! settings.logoEnabled || image == nullptr || ! (settings.logoOpacity > 0.01f))
        return;

    const float bx = bounds.getX(), by = bounds.getY(), bw = bounds.getWidth(), bh = bounds.getHeight();
    const float a = juce::jlimit (0.0f, 1.0f, settings.logoFxAmount);
    const float t = (float) timeSeconds;
    const float theta = settings.logoRotation * degreesToRadians;
    const float opacity = clamp01 (settings.logoOpacity);
    const float px = framePixelScale (bw, bh); // the frame's pixels per reference pixel

    // The height is 18 % of the frame's shorter side: 194.4 pixels on a 1920 x 1080 frame at scale
    // 1. The width follows from the picture's aspect ratio, with the divisor kept at 1 or more.
    const float baseH = juce::jmin (bw, bh) * 0.18f * settings.logoScale;
    const float baseW = baseH * (float) image->getWidth() / (float) juce::jmax (image->getHeight(), 1);
    float sw = baseW, sh = baseH;
    // The clamp keeps the centre 5 % inside the frame; the edges of a large logo may still reach
    // past it.
    juce::Point<float> c (bx + juce::jlimit (0.05f, 0.95f, settings.logoPosX) * bw,
                          by + juce::jlimit (0.05f, 0.95f, settings.logoPosY) * bh);

    // The modes either change size and position for the shared drawing at the end or put extras
    // beneath it. Only the spin mode clears this flag, because it draws the logo itself.
    bool drawPlain = true;
    switch (settings.logoFxMode)
    {
        case 0: // Pulse & kick zoom
        {
            // With a, bass and beat all at 1 the logo grows to 1.9 times its size.
            const float zoom = 1.0f + a * (0.35f * frame.bandBass + 0.55f * frame.beatEnvelope);
            sw *= zoom;
            sh *= zoom;
            if (frame.beatEnvelope > 0.05f && a > 0.05f)
            {
                // The ring starts at 0.6 of the longer side on a full beat and widens as the
                // envelope decays, reaching about 1.46 at a = 1 when the envelope nears 0.05. Its
                // alpha fades with the same envelope.
                const float r = ((1.0f - frame.beatEnvelope) * 0.9f * a + 0.6f) * juce::jmax (sw, sh);
                g.setColour (withAlpha (palette.accent, a * frame.beatEnvelope * 0.75f));
                g.drawEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r, 3.0f * px);
            }
            break;
        }
        case 1: // 3D spin & gyro tilt
            if (a > 0.02f)
            {
                drawPlain = false;
                juce::Graphics::ScopedSaveState state (g);
                // The centre is moved to the origin and back, so scaling and rotation happen
                // around the logo. The horizontal factor stays within 0.35..1, which suggests a
                // turning plate that never collapses to a line. The user's rotation is added here
                // because the shared drawing is skipped.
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
                // At a = 1 the radius goes from 0.78 of the longer side in silence to 1.12 at full
                // bass.
                const float haloRadius = 1.35f * (0.25f * frame.bandBass * a + 0.58f) * m;
                if (haloRadius > 0.0f)
                {
                    // The radial gradient's end point is offset on both axes, so it lies 1.41
                    // radii from the centre and the middle colour stop falls at about 0.71 of the
                    // radius.
                    juce::ColourGradient halo (withAlpha (palette.primary, 0.65f * a * opacity), c,
                                               juce::Colours::transparentBlack,
                                               c + juce::Point<float> (haloRadius, haloRadius), true);
                    halo.addColour (0.5, withAlpha (palette.secondary, 0.35f * a * opacity));
                    g.setGradientFill (halo);
                    g.fillEllipse (c.x - haloRadius, c.y - haloRadius, 2.0f * haloRadius, 2.0f * haloRadius);
                }
                // The 48 bars stand 7.5 degrees apart and take every second spectrum bin, up to
                // index 94, so the spectrum needs at least 95 values.
                for (int i = 0; i < 48; ++i)
                {
                    const float angle = 0.3f * t + (float) i * juce::MathConstants<float>::twoPi / 48.0f;
                    const juce::Point<float> dir (std::cos (angle), std::sin (angle));
                    const float inner = 0.52f * m;
                    // Bars start just beyond half the longer side and grow outwards with their
                    // bin's level; a silent bin has no length.
                    const float outer = inner + frame.spectrum[2 * i] * baseH * 0.55f * a;
                    g.setColour (withAlpha (palette.primary.interpolatedWith (palette.accent, (float) i / 48.0f),
                                            0.9f * opacity));
                    g.drawLine ({ c + dir * inner, c + dir * outer }, 2.2f * px);
                }
            }
            break;
        case 3: // Beat glitch & RGB split
            if (a > 0.02f)
            {
                // At a = 1 the copies move 4 reference pixels each way in silence and 30 with both
                // levels full.
                const float o = (8.0f * frame.bandHighMid + 18.0f * frame.beatEnvelope + 4.0f) * a * px;
                // These copies are faint and go down first; the shared drawing then puts the logo
                // itself on top.
                g.setOpacity (clamp01 (0.45f * a * opacity));
                drawCentred (g, *image, c.translated (-o, 0.0f), sw, sh);
                drawCentred (g, *image, c.translated (o, 0.0f), sw, sh);
                g.setOpacity (1.0f);
            }
            break;
        case 4: // Pendulum float & sway
            // Since cos(4.4t) = 1 - 2 sin²(2.2t), the vertical motion follows from the horizontal
            // one: the logo hangs lowest in mid-swing and highest at both ends, like a pendulum.
            // Changing one frequency alone breaks that path.
            c += juce::Point<float> (28.0f * px * std::sin (2.2f * t) * a * (1.0f + 0.5f * frame.bandBass),
                                     14.0f * px * std::cos (4.4f * t) * a * (1.0f + 0.5f * frame.bandSub));
            break;
        case 5: // Radial beat echo stamp
            if (a > 0.02f)
            {
                const float e = 0.22f * frame.bandBass + 0.18f;
                // Ordered largest first, so the smaller and stronger echoes land on top. At a = 1
                // and full bass e is 0.4, giving zooms of 2.2, 1.8 and 1.4.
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
        // The saved state confines the rotation to this drawing, so overlays drawn later are not
        // turned with it.
        juce::Graphics::ScopedSaveState state (g);
        if (std::abs (theta) > 0.001f)
            g.addTransform (juce::AffineTransform::rotation (theta, c.x, c.y));
        g.setOpacity (opacity);
        drawCentred (g, *image, c, sw, sh);
    }
    // The extras leave translucent colours selected; image draws after this must be opaque.
    g.setOpacity (1.0f);
}

juce::String OverlayRenderer::textToShow (const OverlaySettings& settings) const
{
    // The title wins over the lyric, and the lyric over the plain text; an empty string passes the
    // turn to the next.
    return titleText.isNotEmpty() ? titleText : settings.lyric.isNotEmpty() ? settings.lyric : settings.text;
}

TextOverlayLayout OverlayRenderer::layoutText (const juce::String& wholeText, juce::Rectangle<float> bounds,
                                               const OverlaySettings& settings, const AudioFeatureFrame& frame)
{
    TextOverlayLayout layout;
    if (wholeText.isEmpty())
        return layout;

    const auto text = wholeText.length() > TextOverlayLayout::maxCharacters
                          ? wholeText.substring (0, TextOverlayLayout::maxCharacters).trimEnd() + juce::String::fromUTF8 ("\xe2\x80\xa6")
                          : wholeText;

    const float bx = bounds.getX(), by = bounds.getY(), bw = bounds.getWidth(), bh = bounds.getHeight();
    // The floor of 1 keeps the scale above zero for an empty frame, because widths are divided by
    // it below.
    const float s = std::max (std::min (bw, bh), 1.0f) / TextOverlayLayout::referenceShortSide;
    layout.scale = s;

    // Everything below is in reference pixels until it is scaled to the frame.
    const float bounce = (0.25f * frame.bandBass + 0.35f * frame.beatEnvelope) * settings.textBounce;
    const float wanted = juce::jlimit (14.0f, 96.0f, settings.textScale * 28.0f * (1.0f + bounce));
    // The 48 taken off below are the margins of 24 on each side that the line boxes use again.
    const float frameWidth = bw / s;
    const bool pill = settings.textStyle == 3;
    // The pill style sets its lines 10 pixels inside the pill on each side.
    const float available = std::max (1.0f, frameWidth - 48.0f - (pill ? 20.0f : 0.0f));

    // All measuring is done at the wanted height. The shrinking below relies on text width growing
    // in proportion to font height.
    float fontHeight = wanted;
    const auto font = withScriptFallback (juce::Font (wanted, juce::Font::bold));
    const auto words = findWords (text);
    // A line counts as fitting as the framework's own text drawing counts it: up to a pixel over.
    if (words.size() < 2 || font.getStringWidthFloat (text) <= available + 1.0f)
    {
        layout.lines.add (text);
        const float w = font.getStringWidthFloat (text);
        // With 400 available, a word 500 wide at height 40 is set at 32.
        if (w > available + 1.0f)
            fontHeight = wanted * available / w; // a single word: set smaller
    }
    else
    {
        const WordMeasure measure (text, font, words);
        // Never more lines than words, as balancedBreaks needs at least one word for each line.
        const int maxLines = std::min (TextOverlayLayout::maxLines, (int) words.size());
        // A usable count here means the text fits at the wanted height, and the font is not
        // reduced.
        int lineCount = greedyLineCount (measure, available);
        if (lineCount < 1 || lineCount > maxLines)
        {
            // Wrapping alone does not do: the line count that allows the largest font, fewer lines on a tie.
            float bestHeight = 0.0f;
            for (int n = 1; n <= maxLines; ++n)
            {
                // Only the width is needed while comparing; the breaks are computed again once the
                // count is settled.
                const float widest = balancedBreaks (measure, n).second;
                const float height = widest > 0.0f ? wanted * available / widest : wanted;
                if (height > bestHeight)
                {
                    bestHeight = height;
                    lineCount = n;
                }
            }
            // Breaking into more lines could leave room for a larger font than asked for, so the
            // result is capped.
            fontHeight = std::min (wanted, bestHeight);
        }
        // Balanced again even when the greedy wrap fitted, so the lines come out similar in width
        // instead of leaving a short remainder at the end.
        const auto starts = balancedBreaks (measure, lineCount).first;
        for (size_t l = 0; l < starts.size(); ++l)
            layout.lines.add (measure.line (starts[l], l + 1 < starts.size() ? starts[l + 1] - 1 : words.size() - 1));
    }

    // From here on sizes are in the frame's pixels. The font is made anew at its final size, so
    // the stored widths are those of the text as drawn.
    const auto drawn = withScriptFallback (juce::Font (fontHeight * s, juce::Font::bold));
    layout.fontHeight = fontHeight * s;
    layout.linePitch = 1.15f * layout.fontHeight;
    const int n = layout.lines.size();
    float widest = 0.0f;
    for (const auto& line : layout.lines)
    {
        layout.lineWidths.push_back (drawn.getStringWidthFloat (line.trim()));
        widest = std::max (widest, layout.lineWidths.back());
    }

    // The block of lines (as tall as the pill style's pill) centred at its place, kept inside the frame.
    const float blockHeight = 1.44f * layout.fontHeight + (float) (n - 1) * layout.linePitch;
    float centreY = by + bh * juce::jlimit (0.08f, 0.92f, settings.textPosY) + bh * settings.textOffsetY;
    // The bottom limit is applied before the top one. A block taller than the frame therefore
    // keeps its first line in view and runs over at the bottom.
    centreY = std::min (centreY, by + bh - blockHeight * 0.5f);
    centreY = std::max (centreY, by + blockHeight * 0.5f);

    for (int i = 0; i < n; ++i)
    {
        // Lines are spread evenly around the centre: two lines sit half a pitch above and below
        // it, and with three the middle one is on it.
        const float lineCentre = centreY + ((float) i - (float) (n - 1) * 0.5f) * layout.linePitch;
        // The boxes are taller than the line pitch and overlap. They only serve for centring, so
        // this does not move the text.
        layout.lineBoxes.emplace_back (bx + 24.0f * s, lineCentre - 0.95f * layout.fontHeight, bw - 48.0f * s,
                                       1.9f * layout.fontHeight);
    }
    layout.block = { bx + bw * 0.5f - widest * 0.5f, centreY - blockHeight * 0.5f, widest, blockHeight };
    return layout;
}

void OverlayRenderer::renderLyricOverlay (juce::Graphics& g, juce::Rectangle<float> bounds,
                                          const OverlaySettings& settings, const AudioFeatureFrame& frame,
                                          const ColorPalette& palette)
{
    if (! settings.enabled)
        return;
    const juce::String text = textToShow (settings);
    if (text.isEmpty() || ! (settings.textOpacity > 0.001f))
        return;

    // The text is not empty at this point, so the layout holds at least one line; the pill style
    // relies on that when it takes the first box.
    const auto layout = layoutText (text, bounds, settings, frame);
    const float s = layout.scale;
    // Selected before the layer begins, so the font stays selected after it ends.
    g.setFont (withScriptFallback (juce::Font (layout.fontHeight, juce::Font::bold)));

    // Below full opacity the styled line (shadows included) is drawn as one layer, so the copies
    // do not add up where they overlap.
    const bool layered = settings.textOpacity < 0.999f;
    if (layered)
        g.beginTransparencyLayer (juce::jmin (settings.textOpacity, 1.0f));

    switch (settings.textStyle)
    {
        case 1: // Bold drop shadow
            // Shadows go first in each style, so the main text covers them. Offsets are in
            // reference pixels.
            drawLayoutShifted (g, layout, 3.5f, 3.5f, withAlpha (juce::Colours::black, 0.82f));
            drawLayoutShifted (g, layout, 0.0f, 0.0f, withAlpha (juce::Colours::white, 0.98f));
            break;
        case 2: // Glitch RGB split
        {
            // The split runs from 2.5 reference pixels in silence to 15.5 with both levels full.
            const float o = 4.0f * frame.bandHighMid + 9.0f * frame.beatEnvelope + 2.5f;
            drawLayoutShifted (g, layout, -o, -1.0f, juce::Colour (0xddff1744));
            drawLayoutShifted (g, layout, o, 1.0f, juce::Colour (0xdd00e5ff));
            drawLayoutShifted (g, layout, 0.0f, 0.0f, withAlpha (juce::Colours::white, 0.96f));
            break;
        }
        case 3: // Lower-third pill box
        {
            const float fontHeight = layout.fontHeight / s; // reference pixels
            // The pill's width is estimated from the longest line at 0.62 font heights per
            // character plus 36, limited to the frame less its margins. Twenty characters at
            // height 28 give 383.2. The measured width plus 20 takes over when it is larger.
            int longest = 0;
            float widest = 0.0f;
            for (int i = 0; i < layout.lines.size(); ++i)
            {
                longest = std::max (longest, layout.lines[i].length());
                widest = std::max (widest, layout.lineWidths[(size_t) i] / s);
            }
            // Wide enough for its widest line, whatever the letters' count says.
            const float pillWidth = std::max (juce::jmin ((float) longest * 0.62f * fontHeight + 36.0f,
                                                          bounds.getWidth() / s - 48.0f),
                                              widest + 20.0f)
                                    * s;
            // The same height the layout used to keep the block inside the frame, so the pill
            // stays within it too whenever the block fits.
            const float pillHeight = layout.block.getHeight();
            if (pillWidth > 0.0f)
            {
                const auto pill = juce::Rectangle<float> (pillWidth, pillHeight).withCentre (
                    { layout.lineBoxes.front().getCentreX(), layout.block.getCentreY() });
                g.setColour (juce::Colour (0xcc111116));
                g.fillRoundedRectangle (pill, 8.0f * s);
                g.setColour (withAlpha (palette.primary, 0.85f));
                g.drawRoundedRectangle (pill, 8.0f * s, 1.8f * s);
                g.setColour (withAlpha (juce::Colours::white, 0.98f));
                for (int i = 0; i < layout.lines.size(); ++i)
                {
                    // The lines keep the vertical places of the layout; only their horizontal box
                    // is replaced by the pill's inside.
                    const float lineCentre = layout.lineBoxes[(size_t) i].getCentreY();
                    drawLineShifted (g, layout.lines[i],
                                     juce::Rectangle<float> (pill.getX() + 10.0f * s,
                                                             lineCentre - 0.72f * layout.fontHeight,
                                                             juce::jmax (0.0f, pillWidth - 20.0f * s),
                                                             1.44f * layout.fontHeight),
                                     0.0f, 0.0f);
                }
            }
            break;
        }
        case 4: // Karaoke beat pulse
        {
            // A beat of 0.5 with bass at 0.2 gives an even mix of both colours. The sum can exceed
            // 1, hence the limit.
            const auto pulse = palette.primary.interpolatedWith (
                palette.accent, juce::jlimit (0.0f, 1.0f, 0.6f * frame.beatEnvelope + frame.bandBass));
            drawLayoutShifted (g, layout, 0.0f, 2.0f, withAlpha (pulse, 0.55f));
            drawLayoutShifted (g, layout, 0.0f, 0.0f,
                               juce::Colours::white.interpolatedWith (pulse, clamp01 (0.35f * frame.beatEnvelope)));
            break;
        }
        // Also takes any style number without a case of its own, so text is never left undrawn for
        // an unknown setting.
        default: // Neon glow shadow
            drawLayoutShifted (g, layout, 2.5f, 2.5f, withAlpha (palette.primary, 0.65f));
            drawLayoutShifted (g, layout, -2.0f, -1.5f, withAlpha (palette.secondary, 0.45f));
            drawLayoutShifted (g, layout, 0.0f, 0.0f, withAlpha (juce::Colours::white, 0.96f));
            break;
    }

    // Must pair with the begin above. Both depend on the same flag, and the switch has no early
    // return that could leave the layer open.
    if (layered)
        g.endTransparencyLayer();
    g.setOpacity (1.0f);
}

void OverlayRenderer::renderOverlays (juce::Graphics& g, juce::Rectangle<float> bounds, const OverlaySettings& settings,
                                      const AudioFeatureFrame& frame, const ColorPalette& palette, double timeSeconds)
{
    if (! settings.enabled)
        return;
    // The logo goes first, so the text stays readable where the two overlap. Both calls get the
    // same frame and therefore react to the same beat.
    renderLogoOverlay (g, bounds, settings, frame, palette, timeSeconds);
    renderLyricOverlay (g, bounds, settings, frame, palette);
}
} // namespace gwk

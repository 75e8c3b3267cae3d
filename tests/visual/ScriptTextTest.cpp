// SPDX-License-Identifier: GPL-3.0-or-later
// Text in any script an installed font draws: a Japanese lyric line on the stage and in a film is drawn
// with the CJK font's glyphs (the drawing matches the CJK font's own), not as the empty boxes of the
// studio's font, which has no Japanese.
#include "CompositorTestSupport.h"
#include "support/InkCompare.h"

using namespace gwk;
using namespace gwk::test;

namespace
{
const juce::String japaneseLine = juce::String (juce::CharPointer_UTF8 ("\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1"
                                                                        "\xe3\x81\xaf\xe4\xb8\x96\xe7\x95\x8c")); // こんにちは世界

struct ScriptText : CompositorFixture
{
    void SetUp() override
    {
        CompositorFixture::SetUp();
        set ("overlay_enabled", 1.0f);
        set ("overlay_text_bounce", 0.0f);
        set ("overlay_text_scale", 3.0f); // large letters: the CJK font's strokes are many pixels wide
        set ("overlay_text_style", 1.0f); // white over a black shadow, on the blank project's black
    }

    /** The font height the overlay sets the line at in a frame of that size. */
    float fontHeightIn (juce::Rectangle<float> frame, const juce::String& text)
    {
        OverlaySettings settings;
        settings.textScale = 3.0f;
        settings.textBounce = 0.0f;
        settings.textStyle = 1;
        return OverlayRenderer::layoutText (text, frame, settings, makeSilentFrame()).fontHeight;
    }

    /** The line's ink in `shown` (within `area`) against the CJK font's own drawing at the same height. */
    void expectDrawnWithTheCjkFont (const juce::Image& shown, juce::Rectangle<int> area, float fontHeight,
                                    const juce::String& name)
    {
        const auto cjk = installedCjkTypeface();
        ASSERT_NE (cjk, nullptr) << "the CJK font is missing: install fonts-wqy-microhei (scripts/setup.sh does)";
        const auto reference = drawWithTypeface (japaneseLine, cjk, fontHeight);
        writeRender (reference, name + "_cjk_font_itself.png");
        writeRender (shown, name + ".png");

        const auto expected = findInk (reference, reference.getBounds());
        const auto drawn = findInk (shown, area);
        ASSERT_FALSE (expected.box.isEmpty());
        ASSERT_FALSE (drawn.box.isEmpty()) << name << ": no text drawn";
        EXPECT_NEAR (drawn.box.getWidth(), expected.box.getWidth(), 2) << name;
        EXPECT_NEAR (drawn.box.getHeight(), expected.box.getHeight(), 2) << name;
        EXPECT_LT (unmatchedShare (drawn, expected), 0.03) << name;
        EXPECT_LT (unmatchedShare (expected, drawn), 0.03) << name;
    }
};
} // namespace

TEST_F (ScriptText, AJapaneseLyricLineIsDrawnWithTheCjkFontInAFilmAndOnTheStage)
{
    model.addLyricClip (0.0, 10.0, japaneseLine, lyricsTrack);

    const auto film = render (1280, 720, 1.0);
    expectDrawnWithTheCjkFont (film, film.getBounds(), fontHeightIn ({ 0.0f, 0.0f, 1280.0f, 720.0f }, japaneseLine),
                               "japanese_lyric_film_1280x720");

    stage.setProjectFrameSize (1920, 1080);
    const auto shown = paintStage (960, 540, 1.0);
    const auto frame = stage.getFrameBounds();
    expectDrawnWithTheCjkFont (shown, frame, fontHeightIn (frame.toFloat(), japaneseLine), "japanese_lyric_stage_960x540");
}

TEST_F (ScriptText, AJapaneseTitleIsDrawnWithTheCjkFont)
{
    processor.overlayTitleText = japaneseLine;
    stage.overlayRenderer.titleText = japaneseLine;
    model.addLyricClip (0.0, 10.0, "ANY LINE", lyricsTrack);
    const auto film = render (1280, 720, 1.0);
    expectDrawnWithTheCjkFont (film, film.getBounds(), fontHeightIn ({ 0.0f, 0.0f, 1280.0f, 720.0f }, japaneseLine),
                               "japanese_title_film_1280x720");
}

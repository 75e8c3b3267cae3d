// SPDX-License-Identifier: GPL-3.0-or-later
// A Japanese lyric line on the timeline: its clip title is drawn with the CJK font's glyphs (as wide as
// the CJK font sets the line), not as the panel font's boxes, and the lyric field shows it likewise.
#include "TimelineEditorTestSupport.h"
#include "support/InkCompare.h"

namespace gwk::test
{
namespace
{
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

const juce::String japaneseLine = utf8 ("\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf"); // こんにちは
// As many characters that no font has: each is drawn as the font's replacement box.
const juce::String unknownLine = utf8 ("\xcd\xb8\xcd\xb8\xcd\xb8\xcd\xb8\xcd\xb8");

class PanelScriptText : public PanelFixture
{
protected:
    /** The panel with the first lyric clip holding the text, and the area of that clip's row it covers. */
    juce::Image renderWithFirstLyric (const juce::String& text, juce::Rectangle<int>& clipArea)
    {
        model().updateLyricClipText (0, text);
        const auto& clip = model().lyricClips[0];
        const int x1 = (int) panel->timeSecondsToX (clip.start), x2 = (int) panel->timeSecondsToX (clip.end);
        clipArea = { x1, panel->trackIndexToY (clip.track), x2 - x1, panel->getTrackHeight (clip.track) };
        return render();
    }
};
} // namespace

TEST_F (PanelScriptText, AJapaneseLyricClipTitleIsDrawnWithTheCjkFont)
{
    ASSERT_FALSE (model().lyricClips.empty());
    juce::Rectangle<int> area;
    const auto japanese = renderWithFirstLyric (japaneseLine, area);
    writeRender (japanese, "japanese_lyric_clip");
    const auto unknown = renderWithFirstLyric (unknownLine, area);
    writeRender (unknown, "unknown_characters_lyric_clip");

    // Not the boxes that characters no font has show as.
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            differing += japanese.getPixelAt (x, y) != unknown.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 40);

    // As wide and tall as the CJK font draws the line at the panel's clip title height.
    const auto cjk = installedCjkTypeface();
    ASSERT_NE (cjk, nullptr) << "the CJK font is missing: install fonts-wqy-microhei (scripts/setup.sh does)";
    const auto expected = findInk (drawWithTypeface (japaneseLine, cjk, 10.0f), { 0, 0, 400, 100 }, 200);
    const auto drawn = findInk (japanese, area, 200);
    ASSERT_FALSE (drawn.box.isEmpty());
    EXPECT_NEAR (drawn.box.getWidth(), expected.box.getWidth(), 2);
    EXPECT_NEAR (drawn.box.getHeight(), expected.box.getHeight(), 2);
}

TEST_F (PanelScriptText, TheLyricFieldShowsJapaneseWithTheCjkFont)
{
    ASSERT_FALSE (model().lyricClips.empty());
    model().updateLyricClipText (0, japaneseLine);
    panel->openInlineLyricEditor (0);
    auto* field = dynamic_cast<juce::TextEditor*> (panel->getChildComponent (0));
    for (int i = 0; field == nullptr && i < panel->getNumChildComponents(); ++i)
        if (auto* editor = dynamic_cast<juce::TextEditor*> (panel->getChildComponent (i)); editor != nullptr && editor->isVisible())
            field = editor;
    ASSERT_NE (field, nullptr);
    ASSERT_EQ (field->getText(), japaneseLine);
    field->setHighlightedRegion ({}); // no selection colour over the letters
    field->setCaretVisible (false);   // nor a caret, which stands elsewhere in each line

    const auto withGlyphs = field->createComponentSnapshot (field->getLocalBounds());
    writeRender (withGlyphs, "japanese_lyric_field");
    field->setText (unknownLine, juce::dontSendNotification);
    const auto withBoxes = field->createComponentSnapshot (field->getLocalBounds());
    writeRender (withBoxes, "unknown_characters_lyric_field");

    int differing = 0;
    for (int y = 0; y < withGlyphs.getHeight(); ++y)
        for (int x = 0; x < withGlyphs.getWidth(); ++x)
            differing += withGlyphs.getPixelAt (x, y) != withBoxes.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 40);
}
} // namespace gwk::test

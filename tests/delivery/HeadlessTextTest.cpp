// SPDX-License-Identifier: GPL-3.0-or-later
// auralith-headless on lyrics no installed font draws whole: the film is made, and the render says
// which line has which characters that show as boxes; a line every character of which some
// installed font draws (Japanese among them) is rendered without a word.
#include "DeliveryTestSupport.h"

#include <gtest/gtest.h>

using namespace gwk;
using namespace gwk::test;

namespace
{
const juce::String program (AURALITH_HEADLESS_PROGRAM);

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

juce::String xmlText (const juce::String& text)
{
    return text.replace ("&", "&amp;").replace ("\"", "&quot;").replace ("<", "&lt;");
}

/** A 1 s project at 32 x 24, 4 fps, with one lyric line per text. */
juce::File lyricsProject (const juce::File& file, const juce::StringArray& lines)
{
    juce::String clips;
    for (int i = 0; i < lines.size(); ++i)
        clips << "<LyricClip track=\"0\" start=\"" << (i * 0.5) << "\" end=\"" << (i * 0.5 + 0.5) << "\" text=\""
              << xmlText (lines[i]) << "\"/>";
    file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AuralithProject version=\"1.0\" name=\"Text\" "
                          "width=\"32\" height=\"24\" fps=\"4\">\n  <CustomAssets/>\n  <Timeline visualLayeringMode=\"1\">"
                          "<Tracks><Track type=\"2\" name=\"T1\"/></Tracks><LyricClips>"
                          + clips + "</LyricClips></Timeline>\n</AuralithProject>\n");
    return file;
}

CapturedRun render (const juce::File& project, const juce::File& output)
{
    return runProgram ({ "env", "-u", "DISPLAY", program, "--project", project.getFullPathName(), "--output",
                         output.getFullPathName() });
}

juce::StringArray warnings (const CapturedRun& run)
{
    juce::StringArray lines;
    lines.addLines (run.getOutputText());
    juce::StringArray found;
    for (const auto& line : lines)
        if (line.startsWith ("[WARNING]"))
            found.add (line);
    return found;
}
} // namespace

TEST (HeadlessText, ALyricWithCharactersNoFontHasIsRenderedAndSaidNamingTheLineAndCharacters)
{
    const ScopedTempDir dir;
    const auto music = utf8 ("Love \xf0\x9f\x8e\xb5");                        // an emoji no installed font has
    const auto unassigned = utf8 ("a\xcd\xb8" "b \xf0\x9f\x94\xa5");          // an unassigned character, an emoji
    const auto japanese = utf8 ("\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf"); // drawn, not said
    const auto project = lyricsProject (dir / "lyrics.alproj", { music, japanese, unassigned });
    const auto output = dir / "out.mp4";

    const auto run = render (project, output);
    ASSERT_TRUE (run.succeeded()) << run.getOutputText();
    EXPECT_TRUE (output.existsAsFile());
    EXPECT_EQ (warnings (run),
               juce::StringArray ("[WARNING] The lyric line \"" + music + "\" has a character no installed font draws "
                                      "(U+1F3B5 \"" + utf8 ("\xf0\x9f\x8e\xb5") + "\"); it shows as a box in the film",
                                  "[WARNING] The lyric line \"" + unassigned + "\" has characters no installed font draws "
                                      "(U+0378 \"" + utf8 ("\xcd\xb8") + "\", U+1F525 \"" + utf8 ("\xf0\x9f\x94\xa5")
                                      + "\"); they show as boxes in the film"))
        << run.getOutputText();
}

TEST (HeadlessText, LinesEveryCharacterOfWhichAFontDrawsAreRenderedWithoutAWord)
{
    const ScopedTempDir dir;
    const auto project = lyricsProject (dir / "lyrics.alproj",
                                        { utf8 ("\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf \xe4\xb8\x96\xe7\x95\x8c"),
                                          utf8 ("\xec\x95\x88\xeb\x85\x95 Caf\xc3\xa9") });
    const auto output = dir / "out.mp4";
    const auto run = render (project, output);
    ASSERT_TRUE (run.succeeded()) << run.getOutputText();
    EXPECT_TRUE (warnings (run).isEmpty()) << run.getOutputText();
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "TimelineTestHelpers.h"
#include "support/TestSupport.h"

using namespace gwk;
using namespace gwk::test;
using TT = TimelineTrackType;

namespace
{
// Writes without a byte order mark and forces plain line feeds on each platform, so a test sees
// the same bytes everywhere. The BOM and CRLF case has to build its own bytes instead.
juce::File writeFile (const ScopedTempDir& dir, const juce::String& name, const juce::String& text)
{
    auto f = dir / name;
    f.replaceWithText (text, false, false, "\n");
    return f;
}

// The defaulted equality compares the doubles exactly, with no tolerance, so expected times must
// be the very values the model computes.
struct Span
{
    double start, end;
    juce::String text;
    bool operator== (const Span&) const = default;
};

// Keeps the order in which the model stores its clips and does not sort by time. Expected lists
// therefore also check where new clips are inserted.
std::vector<Span> spans (const TimelineModel& m, int track)
{
    std::vector<Span> out;
    for (const auto& c : m.lyricClips)
        if (c.track == track)
            out.push_back ({ c.start, c.end, c.text });
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Span for failures to print readable values.
void PrintTo (const Span& s, std::ostream* os) { *os << "[" << s.start << ", " << s.end << "] '" << s.text << "'"; }
} // namespace

//==============================================================================
TEST (LyricParsing, TimedLineCases)
{
    struct Case
    {
        const char* line;
        // When this is false, time and text are placeholders that the loop does not compare.
        bool timed;
        double time;
        const char* text;
    };
    // Time is minutes * 60 + seconds, and a sign applies to its own number: "[-1:05]" gives -60 +
    // 5 = -55. "[+1:+2.5e1]" gives 60 + 25 = 85. A part without leading digits reads as 0, which
    // is why metadata tags land at 0. The limit is inclusive on both sides: 1440 * 60 = 86400.
    const Case cases[] = {
        { "[00:01.00]One", true, 1.0, "One" },
        { "   [1:05.5]   Hello   ", true, 65.5, "Hello" },
        { "[00:12.00][00:40.00]Chorus", true, 12.0, "[00:40.00]Chorus" }, // only the first stamp is read
        { "[intro] Let's go", false, 0, "" },                              // no colon
        { "[ar:Some Artist]", true, 0.0, "" },                             // metadata: an empty clip at 0
        { "[offset:0]", true, 0.0, "" },
        { "[ 02 : 03.25 ] x", true, 123.25, "x" },                         // lenient numbers skip leading spaces
        { "[-1:05]neg", true, -55.0, "neg" },
        { "[+1:+2.5e1]exp", true, 85.0, "exp" },
        { "[1:2e]stop", true, 62.0, "stop" },                              // an exponent without digits is not read
        { "[1x:3y]", true, 63.0, "" },
        { "[:7]seven", true, 7.0, "seven" },
        { "[1e400:00]huge", false, 0, "" },                               // no finite time: skipped
        { "[1440:00]last", true, 86400.0, "last" },                        // the timeline's end, 24 h
        { "[-1440:00]first", true, -86400.0, "first" },
        { "[1440:00.01]beyond", false, 0, "" },                            // beyond it: no time on the timeline
        { "[99999:00]typo", false, 0, "" },
        { "[-1441:00]", false, 0, "" },
        { "[1e300:00]", false, 0, "" },
        { "plain text", false, 0, "" },
        { "text [00:01.00] later", false, 0, "" },
        { "[00:01.00", false, 0, "" },
        { "", false, 0, "" },
        { "1", false, 0, "" },
    };
    for (const auto& c : cases)
    {
        const auto parsed = TimelineModel::parseTimedLyricLines (juce::StringArray (c.line));
        // Must be an ASSERT, because parsed[0] below would be read out of bounds if a timed line
        // gave no result.
        ASSERT_EQ (parsed.size(), c.timed ? 1u : 0u) << c.line;
        if (c.timed)
        {
            EXPECT_DOUBLE_EQ (parsed[0].time, c.time) << c.line;
            EXPECT_EQ (parsed[0].text, c.text) << c.line;
        }
    }
}

TEST (LyricImport, OrdinaryFileIntoANewTrack)
{
    ScopedTempDir dir;
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Media, TT::Scene, TT::Lyrics });
    const auto file = writeFile (dir, "My Song.lrc",
                                 "[ar:Artist]\n[00:01.00]One\n\n[00:03.50]Two\nnot a lyric\n[00:10.00]Three\n");

    // Track -1 names no existing track, so the import adds one even though track 3 is already a
    // Lyrics track.
    ASSERT_TRUE (m.importLyricsFromFile (file, -1));
    ASSERT_EQ (m.tracks.size(), 5u);
    EXPECT_EQ (m.tracks[4].type, TT::Lyrics);
    EXPECT_EQ (m.tracks[4].name, "My Song");
    EXPECT_EQ (m.tracks[4].activeAutomationParamID, "overlay_text_scale"); // the second Lyrics track's default
    // Each clip runs to the next timed line, and the last gets 4 s: 10 + 4 = 14. Blank and
    // unstamped lines do not end a clip, so "Two" lasts until 10. The metadata line becomes the
    // empty clip from 0 to 1.
    EXPECT_EQ (spans (m, 4), (std::vector<Span> { { 0.0, 1.0, "" }, { 1.0, 3.5, "One" }, { 3.5, 10.0, "Two" },
                                                  { 10.0, 14.0, "Three" } }));
    EXPECT_EQ (lastUndoName (m), "Import Lyrics");
    EXPECT_EQ (undoCount (m), 1);

    // One undo step takes the clips and the new track back.
    m.undo();
    EXPECT_EQ (m.tracks.size(), 4u);
    EXPECT_TRUE (m.lyricClips.empty());
}

TEST (LyricImport, CloseStampsBomAndCrLf)
{
    ScopedTempDir dir;
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Lyrics });

    // A UTF-8 byte order mark and Windows line ends.
    auto file = dir / "bom.lrc";
    juce::MemoryOutputStream bytes;
    bytes.writeByte ((char) 0xef);
    bytes.writeByte ((char) 0xbb);
    bytes.writeByte ((char) 0xbf);
    // The mark sits directly before the first bracket. If it stayed in the text, that line would
    // no longer begin with a stamp and "A" would be lost.
    bytes << "[00:05.00]A\r\n[00:05.20]B\r\n";
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getDataSize()));

    ASSERT_TRUE (m.importLyricsFromFile (file, 1));
    EXPECT_EQ (m.tracks.size(), 2u);
    // The first clip ends at its start + 0.5, overlapping the second.
    EXPECT_EQ (spans (m, 1), (std::vector<Span> { { 5.0, 5.5, "A" }, { 5.2, 9.2, "B" } }));
}

TEST (LyricImport, LinesReachNoFurtherThanTheTimelineAndSurviveASave)
{
    // Stamps beyond 24 h (a typo, an overflow) are left out; the lines near the end stop at it. Saved
    // and opened again, the clips are the same, not moved by the project's limits.
    ScopedTempDir dir;
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Lyrics });
    // The unusable stamps stand between good ones, so the test also shows that a skipped line does
    // not cut short the clip before it.
    const auto file = writeFile (dir, "late.lrc", "[00:02.00]early\n[99999:00]typo\n[1439:58.00]late\n[1e300:00]huge\n"
                                                  "[1439:59.80]closing\n[1440:00]end\n");
    ASSERT_TRUE (m.importLyricsFromFile (file, 1));
    // "early" runs past the typo to 1439 * 60 + 58 = 86398. "closing" is 0.2 s before the next
    // stamp, so the 0.5 s minimum would end it at 86400.3, and it is cut to 86400. "end" starts on
    // the limit and is kept with zero length.
    const std::vector<Span> expected { { 2.0, 86398.0, "early" }, { 86398.0, 86399.8, "late" },
                                       { 86399.8, 86400.0, "closing" }, { 86400.0, 86400.0, "end" } };
    EXPECT_EQ (spans (m, 1), expected);
    EXPECT_LE (m.getTotalDurationSeconds(), TimelineModel::kMaxClipTimeSeconds);

    const auto again = reopened (m);
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (spans (*again, 1), expected);

    // A file whose every stamp lies beyond the timeline adds nothing.
    const auto before = m.captureSnapshot();
    // -2000 minutes is -120000 s, below the lower limit of -86400, so both directions are covered.
    EXPECT_FALSE (m.importLyricsFromFile (writeFile (dir, "far.lrc", "[99999:00]a\n[-2000:00]b\n"), 1));
    EXPECT_EQ (m.captureSnapshot(), before);
}

TEST (LyricImport, FilesWithoutTimedLinesChangeNothing)
{
    ScopedTempDir dir;
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Lyrics });
    m.addLyricClip (1.0, 2.0, "kept", 1);
    // Drops the step recorded for the clip above, so that the counts of 0 below refer to the
    // imports alone.
    m.undoManager.clearUndoHistory();
    const auto before = m.captureSnapshot();

    const juce::File files[] = {
        writeFile (dir, "song.srt", "1\n00:00:01,000 --> 00:00:03,000\nHello\n\n2\n00:00:04,000 --> 00:00:05,000\nWorld\n"),
        writeFile (dir, "empty.lrc", ""),
        writeFile (dir, "tags.lrc", "[intro]\n[chorus]\nno stamps here\n"),
        dir / "missing.lrc",
        dir.get(), // a folder
    };
    for (const auto& f : files)
    {
        // With a usable file, -1 and the Audio track 0 would each add a new track. A refused
        // import must leave no such track behind.
        for (int track : { -1, 1, 0 })
        {
            EXPECT_FALSE (m.importLyricsFromFile (f, track)) << f.getFileName();
            EXPECT_EQ (m.captureSnapshot(), before) << f.getFileName();
            EXPECT_EQ (undoCount (m), 0) << f.getFileName();
        }
    }
}

TEST (LyricImport, ExistingClipsOnTheTrackStayUntouched)
{
    ScopedTempDir dir;
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Lyrics, TT::Lyrics });
    // This clip covers the whole range of the imported lines, so the import is shown neither to
    // trim it nor to move the new lines out of its way.
    m.addLyricClip (0.0, 30.0, "earlier", 1);
    m.addLyricClip (2.0, 3.0, "other track", 2);
    m.addLyricClip (40.0, 44.0, "last before import", 1);
    const auto file = writeFile (dir, "verse.lrc", "[00:01.00]x\n[00:02.00]y\n");

    ASSERT_TRUE (m.importLyricsFromFile (file, 1));
    // Imported clips are appended after the existing ones, although they start earlier than the
    // clip at 40.
    EXPECT_EQ (spans (m, 1), (std::vector<Span> { { 0.0, 30.0, "earlier" }, { 40.0, 44.0, "last before import" },
                                                  { 1.0, 2.0, "x" }, { 2.0, 6.0, "y" } }));
    EXPECT_EQ (spans (m, 2), (std::vector<Span> { { 2.0, 3.0, "other track" } }));

    // Importing onto a track whose type is not Lyrics makes a new track instead.
    ASSERT_TRUE (m.importLyricsFromFile (file, 0));
    EXPECT_EQ (m.tracks.size(), 4u);
    EXPECT_EQ (spans (m, 3).size(), 2u);
}

TEST (LyricClips, TextEditAndTextQueries)
{
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Lyrics, TT::Lyrics });
    {
        // The clips are assigned directly under the model's lock, which bypasses the undo history.
        const juce::ScopedLock sl (m.lock);
        // The fields are track, start, end and text. Track 7 does not exist, and the third clip is
        // empty on purpose.
        m.lyricClips = { { 1, 0.0, 4.0, "first" }, { 2, 2.0, 6.0, "second" }, { 1, 1.0, 5.0, "" },
                         { 7, 3.0, 5.0, "stray" }, { 1, 3.0, 3.5, "third" } };
    }

    // The empty clip also covers this time, yet it adds neither text nor a separator.
    EXPECT_EQ (m.getActiveLyricAtTime (1.0), "first");
    // Texts are joined in storage order, not grouped by track: "third" is on track 1 but comes
    // last. Clips starting exactly at 3.0 are included.
    EXPECT_EQ (m.getActiveLyricAtTime (3.0), "first  //  second  //  stray  //  third");
    EXPECT_EQ (m.getActiveLyricAtTime (4.0), "first  //  second  //  stray"); // end included
    EXPECT_EQ (m.getActiveLyricAtTime (9.0), "");
    EXPECT_EQ (m.getActiveLyricAtTimeOnTrack (1, 3.0), "first  //  third");
    EXPECT_EQ (m.getActiveLyricAtTimeOnTrack (2, 1.0), "");
    // The per-track query rejects an invalid track, whereas the model-wide one above still shows
    // its clip.
    EXPECT_EQ (m.getActiveLyricAtTimeOnTrack (7, 3.0), "");

    m.setTrackMuted (1, true);
    // Muting removes both clips of track 1. The stray clip stays, having no track that could be
    // muted.
    EXPECT_EQ (m.getActiveLyricAtTime (3.0), "second  //  stray");
    EXPECT_EQ (m.getActiveLyricAtTimeOnTrack (1, 3.0), "");

    EXPECT_TRUE (m.updateLyricClipText (2, "  spaced  "));
    EXPECT_EQ (m.lyricClips[2].text, "  spaced  ");
    EXPECT_EQ (lastUndoName (m), "Edit Lyric Text");
    // With five clips the valid indices are 0 to 4. Refused edits record no undo step, so the
    // count below stays at 1.
    EXPECT_FALSE (m.updateLyricClipText (5, "x"));
    EXPECT_FALSE (m.updateLyricClipText (-1, "x"));
    EXPECT_EQ (undoCount (m), 1);
}

TEST (LogoClips, VisibilityPerTrackAndModelWide)
{
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Scene });
    EXPECT_TRUE (m.isLogoVisibleAtTime (3.0)); // no Logo track

    setTracks (m, { TT::Audio, TT::Logo, TT::Logo });
    // The two queries differ here: a Logo track without clips counts as visible when asked by
    // itself, but adds nothing to the model-wide answer.
    EXPECT_FALSE (m.isLogoVisibleAtTime (3.0)); // Logo tracks, no clips
    for (double t : { 0.0, 3.0, 1000.0 })
        EXPECT_TRUE (m.isLogoVisibleAtTimeOnTrack (1, t));
    EXPECT_FALSE (m.isLogoVisibleAtTimeOnTrack (5, 1.0));
    m.setTrackMuted (1, true);
    EXPECT_FALSE (m.isLogoVisibleAtTimeOnTrack (1, 1.0));
    m.setTrackMuted (1, false);

    {
        const juce::ScopedLock sl (m.lock);
        // The last two numbers are start and duration, so these clips cover 2 to 3 and 10 to 11.
        m.logoClips = { { "Logo", "", 2, 2.0, 1.0 }, { "Stray", "", 9, 10.0, 1.0 } };
    }
    EXPECT_TRUE (m.isLogoVisibleAtTimeOnTrack (1, 2.5)); // still no clips on track 1
    EXPECT_FALSE (m.isLogoVisibleAtTimeOnTrack (2, 1.9));
    EXPECT_TRUE (m.isLogoVisibleAtTimeOnTrack (2, 2.0));
    EXPECT_TRUE (m.isLogoVisibleAtTimeOnTrack (2, 3.0)); // end included
    EXPECT_FALSE (m.isLogoVisibleAtTimeOnTrack (2, 3.01));

    EXPECT_TRUE (m.isLogoVisibleAtTime (2.5));
    // Track 1 is unmuted and has no clips, yet it does not make the logo visible model-wide.
    EXPECT_FALSE (m.isLogoVisibleAtTime (5.0));
    EXPECT_TRUE (m.isLogoVisibleAtTime (10.5)); // an invalid track counts as unmuted
    m.setTrackMuted (2, true);
    EXPECT_FALSE (m.isLogoVisibleAtTime (2.5));
}

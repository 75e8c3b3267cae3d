// SPDX-License-Identifier: GPL-3.0-or-later
// Lyric and logo clips of the timeline document: the ".lrc" import, the lyric text edit and the
// lyric text and logo visibility at a time.
#include "TimelineModel.h"
#include <algorithm>
#include <cmath>
#include <optional>

namespace gwk
{
namespace
{
/** A lyric line lasts this long when no later line of the import ends it. */
constexpr double kLastLineLength = 4.0;
/** An import's line ends at the next line's time, but never sooner than this after its own start. */
constexpr double kMinLineLength = 0.5;

const char* const kLyricSeparator = "  //  ";

/** Reads a decimal number at the start of text, leniently: leading white space is skipped, then an
    optional sign, digits with an optional fraction and an optional exponent; reading stops at the
    first character that does not fit. No number reads as 0. */
double readLeadingNumber (const juce::String& text)
{
    const auto s = text.toStdString();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n' || s[i] == '\f' || s[i] == '\v'))
        ++i;

    const size_t begin = i;
    auto isDigit = [&] (size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };

    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    bool digits = false;
    while (isDigit (i))
    {
        ++i;
        digits = true;
    }
    if (i < s.size() && s[i] == '.')
    {
        ++i;
        while (isDigit (i))
        {
            ++i;
            digits = true;
        }
    }
    if (! digits)
        return 0.0;

    size_t end = i;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        size_t k = i + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-'))
            ++k;
        if (isDigit (k))
        {
            while (isDigit (k))
                ++k;
            end = k;
        }
    }
    // The framework's reader is independent of the C locale's decimal point.
    return juce::String (s.substr (begin, end - begin)).getDoubleValue();
}

juce::String joinTexts (const juce::StringArray& texts) { return texts.joinIntoString (kLyricSeparator); }
} // namespace

//==============================================================================
std::vector<TimelineModel::TimedLyricLine> TimelineModel::parseTimedLyricLines (const juce::StringArray& lines)
{
    std::vector<TimedLyricLine> result;
    for (const auto& raw : lines)
    {
        const auto line = raw.trim();
        if (! line.startsWithChar ('[') || ! line.containsChar (']'))
            continue;

        const int close = line.indexOfChar (1, ']');
        const auto tag = line.substring (1, close);
        const int colon = tag.indexOfChar (':');
        if (colon < 0)
            continue;

        const double minutes = readLeadingNumber (tag.substring (0, colon));
        const double seconds = readLeadingNumber (tag.substring (colon + 1));
        const double time = minutes * 60.0 + seconds;
        if (! (std::abs (time) <= kMaxClipTimeSeconds))
            continue; // a stamp beyond the timeline's limits (or overflowing) names no time on it

        result.push_back ({ time, line.substring (close + 1).trim() });
    }
    return result;
}

bool TimelineModel::importLyricsFromFile (const juce::File& file, int track)
{
    if (! file.existsAsFile())
        return false;

    juce::StringArray lines;
    file.readLines (lines);
    const auto timedLines = parseTimedLyricLines (lines);

    // A file without any timed line (a SubRip file, an empty file) adds nothing: no track, no step.
    if (timedLines.empty())
        return false;

    auto before = captureSnapshot();
    {
        const juce::ScopedLock sl (lock);
        if (! trackHasType (track, TimelineTrackType::Lyrics))
            track = addTrack (TimelineTrackType::Lyrics, file.getFileNameWithoutExtension(), {});

        // Each added line ends the line added before it; clips that were there stay untouched. No
        // line runs past the timeline's end, so the clips stay as they are through a save.
        const size_t firstAdded = lyricClips.size();
        for (const auto& timed : timedLines)
        {
            if (lyricClips.size() > firstAdded)
            {
                auto& previous = lyricClips.back();
                previous.end = std::min (std::max (timed.time, previous.start + kMinLineLength), kMaxClipTimeSeconds);
            }
            LyricClip clip;
            clip.track = track;
            clip.start = timed.time;
            clip.end = std::min (timed.time + kLastLineLength, kMaxClipTimeSeconds);
            clip.text = timed.text;
            lyricClips.push_back (std::move (clip));
        }
    }
    commitUndoableEdit ("Import Lyrics", std::move (before));
    return true;
}

bool TimelineModel::updateLyricClipText (int clip, const juce::String& text)
{
    std::optional<TimelineSnapshot> before;
    {
        const juce::ScopedLock sl (lock);
        if (clip < 0 || clip >= (int) lyricClips.size())
            return false;
        before = captureSnapshot();
        lyricClips[(size_t) clip].text = text;
    }
    commitUndoableEdit ("Edit Lyric Text", std::move (*before));
    return true;
}

namespace
{
/** A lyric clip shows from its start to its end, both included, but for an end where another clip
    of its track begins: a line hands over to the next without a moment that shows both. */
bool isLyricClipShownAt (const std::vector<LyricClip>& clips, const LyricClip& clip, double t)
{
    if (! (clip.start <= t && t <= clip.end))
        return false;
    if (t < clip.end)
        return true;
    for (const auto& other : clips)
        if (&other != &clip && other.track == clip.track && other.start == clip.end && other.end > other.start)
            return false;
    return true;
}
} // namespace

juce::String TimelineModel::getActiveLyricAtTime (double t) const
{
    const juce::ScopedLock sl (lock);
    juce::StringArray texts;
    for (const auto& c : lyricClips)
        if (c.text.isNotEmpty() && ! isMutedTrack (c.track) && isLyricClipShownAt (lyricClips, c, t))
            texts.add (c.text);
    return joinTexts (texts);
}

juce::String TimelineModel::getActiveLyricAtTimeOnTrack (int track, double t) const
{
    const juce::ScopedLock sl (lock);
    if (! isValidTrack (track) || isMutedTrack (track))
        return {};
    juce::StringArray texts;
    for (const auto& c : lyricClips)
        if (c.track == track && c.text.isNotEmpty() && isLyricClipShownAt (lyricClips, c, t))
            texts.add (c.text);
    return joinTexts (texts);
}

bool TimelineModel::isLogoVisibleAtTimeOnTrack (int track, double t) const
{
    const juce::ScopedLock sl (lock);
    if (! isValidTrack (track) || isMutedTrack (track))
        return false;

    bool hasClips = false;
    for (const auto& c : logoClips)
    {
        if (c.track != track)
            continue;
        hasClips = true;
        if (c.start <= t && t <= c.start + c.duration)
            return true;
    }
    return ! hasClips; // a Logo track without clips shows the logo all the time
}

juce::String TimelineModel::getLogoSourceAtTimeOnTrack (int track, double t) const
{
    const juce::ScopedLock sl (lock);
    for (const auto& c : logoClips)
        if (c.track == track && c.start <= t && t <= c.start + c.duration)
            return c.sourceFile;
    return {};
}

bool TimelineModel::isLogoVisibleAtTime (double t) const
{
    const juce::ScopedLock sl (lock);
    if (getFirstTrackOfType (TimelineTrackType::Logo) < 0)
        return true;
    for (const auto& c : logoClips)
        if (c.start <= t && t <= c.start + c.duration && ! isMutedTrack (c.track))
            return true;
    return false;
}
} // namespace gwk

// SPDX-License-Identifier: GPL-3.0-or-later
// Clip edits of the timeline document, one undo step each (none where the caller of a move, trim,
// fade or transform asks so): adding, moving, trimming, splitting, removing and duplicating clips
// of the six kinds, audio fades, snap-filter settings and layer transforms.
#include "TimelineModel.h"
#include "TimelineModelDetail.h"
#include "core/VisualModes.h"
#include <algorithm>
#include <optional>

namespace gwk
{
using namespace timelinemodel::detail;

namespace
{
// Changes clips in the model's per-kind lists, mostly through shared templates, with
// ClipKind<Clip> supplying each kind's list, track type and access to start and end. Adding,
// removing, splitting and duplicating take a snapshot, alter the list under m.lock, and pass the
// snapshot to commitUndoableEdit once the lock is released. Changes to the fields of one clip are
// lambdas handed to editClip together with the undo name. Audio trims, splits and duplicates also
// prepare their waveform peaks before that, on a copy of the clip. Clips are addressed by list
// index, so an insertion or removal can leave an index held by a caller pointing at another clip.
constexpr double kSplitMargin = 0.05;

/** Start times are never negative (a NaN start also becomes 0). */
double nonNegative (double t) noexcept { return t > 0.0 ? t : 0.0; }

// A NaN value fails the comparison and becomes the minimum, so lengths passed through here have a
// real lower bound.
double atLeast (double value, double minimum) noexcept { return value > minimum ? value : minimum; }

// False for an index outside m.tracks as well as for a track of another kind, so a caller can pass
// -1 to say that it has no track in mind. What happens then differs: a move keeps the clip's
// track, while an add looks for a free one.
bool trackFits (const TimelineModel& m, int track, TimelineTrackType type)
{
    return track >= 0 && track < (int) m.tracks.size() && m.tracks[(size_t) track].type == type;
}

//==============================================================================
/** Waveform peaks of an audio clip as an edit will leave it, computed before the edit takes the
    model's lock: scanning a long clip would otherwise keep the audio thread's mix waiting. The
    edit takes them only when the clip it finds under the lock still has the samples and span they
    were made for, and computes them itself otherwise. */
struct PrecomputedPeaks
{
    // These four values are the key under which the peaks are valid. The clip's place on the
    // timeline is not part of it, so peaks stay usable for a clip that only lies elsewhere.
    SharedAudioBuffer buffer;
    double sampleRate = 0.0, sourceOffset = 0.0, duration = 0.0;
    std::vector<float> peaks;

    /** The peaks of `shaped`, a copy of the clip with the edit already applied. */
    static PrecomputedPeaks of (AudioClip shaped)
    {
        // Takes its argument by value because the peaks are written into the clip itself; they are
        // then moved out of that private copy, and the model's clip is untouched.
        TimelineModel::computeWaveformPeaks (shaped);
        return { shaped.buffer, shaped.sampleRate, shaped.sourceOffset, shaped.duration,
                 std::move (shaped.waveformPeaks) };
    }

    // Hands the peaks over by moving them, so one object serves one clip; a split therefore needs
    // two.
    void applyTo (AudioClip& c)
    {
        // The doubles are compared exactly. That works because callers run the same arithmetic on
        // the copy and on the real clip, so an unchanged clip gives bit-identical values. If
        // another edit came in between, the key differs and the peaks are computed here instead,
        // which is slower but right.
        if (! peaks.empty() && c.buffer == buffer && c.sampleRate == sampleRate && c.sourceOffset == sourceOffset
            && c.duration == duration)
            c.waveformPeaks = std::move (peaks);
        else
            TimelineModel::computeWaveformPeaks (c);
    }
};

/** A copy of audio clip `index` (none for an invalid index), taken under the lock. */
std::optional<AudioClip> copyOfAudioClip (const TimelineModel& m, int index)
{
    // The index is checked under the same lock as the copy, since the list may change between two
    // separate lockings.
    const juce::ScopedLock sl (m.lock);
    if (index < 0 || index >= (int) m.audioClips.size())
        return std::nullopt;
    return m.audioClips[(size_t) index];
}

//==============================================================================
// The edits of one clip that are alike for every kind: move, remove, split, duplicate and add.
template <typename Clip>
bool moveClip (TimelineModel& m, int index, double start, int track, bool recordUndo, const char* undoName)
{
    // The length is worked out from the old start and end before place() changes them, so a move
    // keeps it. A clip at 2 to 5 moved to -1 lands at 0 to 3. A track that does not fit is ignored
    // and the clip still moves in time.
    return editClip<Clip> (m, index, recordUndo, undoName, [&] (Clip& c) {
        ClipKind<Clip>::place (c, nonNegative (start), ClipKind<Clip>::end (c) - ClipKind<Clip>::start (c));
        if (trackFits (m, track, ClipKind<Clip>::type))
            c.track = track;
    });
}

// Later clips move down by one index. Returns false, without an undo step, for an invalid index.
template <typename Clip>
bool removeClip (TimelineModel& m, int index, const char* undoName)
{
    // Optional because the snapshot is made inside the locked block, after the index check, yet
    // has to outlive that block to be committed.
    std::optional<Snapshot> before;
    {
        const juce::ScopedLock sl (m.lock);
        auto& list = ClipKind<Clip>::list (m);
        if (index < 0 || index >= (int) list.size())
            return false;
        // Must come before the erase, as the undo step needs the list with the clip still in it.
        before = m.captureSnapshot();
        list.erase (list.begin() + index);
    }
    m.commitUndoableEdit (undoName, std::move (*before));
    return true;
}

/** Splits clip `index` at t. shape (first, second) adjusts both parts; the second part goes
    right after the first or to the end of the list. */
template <typename Clip, typename Fn>
bool splitClip (TimelineModel& m, int index, double t, bool secondRightAfter, const char* undoName, Fn&& shape)
{
    // Stays empty when the split is refused; both early returns leave before anything is changed
    // or committed.
    std::optional<Snapshot> before;
    {
        const juce::ScopedLock sl (m.lock);
        auto& list = ClipKind<Clip>::list (m);
        if (index < 0 || index >= (int) list.size())
            return false;
        const auto& clip = list[(size_t) index];
        // Both parts must come out longer than kSplitMargin. A clip from 2.0 to 5.0 can be split
        // at 2.1 but not at 2.04 or 4.97, and one of 0.1 s or less cannot be split at all. The
        // condition is written as a negated "inside" test so that a NaN time is refused too.
        if (! (t > ClipKind<Clip>::start (clip) + kSplitMargin && t < ClipKind<Clip>::end (clip) - kSplitMargin))
            return false;

        before = m.captureSnapshot();
        // The second part starts as a full copy, so every field that shape leaves alone is the
        // same in both parts.
        Clip second = clip;
        // Runs before the insertion, because growing the list can move its elements and would
        // leave the reference to the first part dangling.
        shape (list[(size_t) index], second);
        // Inserting right after the first part shifts the index of each later clip by one;
        // appending leaves existing indices as they were.
        if (secondRightAfter)
            list.insert (list.begin() + index + 1, std::move (second));
        else
            list.push_back (std::move (second));
    }
    m.commitUndoableEdit (undoName, std::move (*before));
    return true;
}

/** Where a clip of `length` placed at `candidate` on `track` lands once pushed to the end of every
    clip of `list` it overlaps there. */
template <typename Clip>
double pushedPastOverlaps (const std::vector<Clip>& list, int track, double candidate, double length)
{
    // Repeats until a whole pass moves nothing, since the list is not sorted by time and a push
    // may run into a clip already passed. With clips listed as 4 to 6, then 0 to 4, a candidate of
    // 1 and a length of 2: the first pass skips 4 to 6 and pushes to 4, the second pushes to 6,
    // the third finds no overlap and 6 is returned.
    for (bool moved = true; moved;)
    {
        moved = false;
        for (const auto& c : list)
        {
            if (c.track != track)
                continue;
            const double s = ClipKind<Clip>::start (c), e = ClipKind<Clip>::end (c);
            // The tolerance lets clips that merely touch, or overlap by a rounding error, count as
            // separate.
            if (candidate < e - kOverlapTolerance && candidate + length > s + kOverlapTolerance)
            {
                candidate = e;
                moved = true;
            }
        }
    }
    return candidate;
}

/** Duplicates clip `index` onto `track` (or the fallback track) at `time` (or right after the
    source), pushed past every clip it overlaps on the target track. */
template <typename Clip, typename Fn>
int duplicateClip (TimelineModel& m, int index, int track, double time, bool findFreeTrack, const char* undoName,
                   Fn&& finish)
{
    // Returns the index of the new clip, which is the last in the list, or -1 for an invalid
    // index.
    std::optional<Snapshot> before;
    int newIndex = -1;
    {
        const juce::ScopedLock sl (m.lock);
        auto& list = ClipKind<Clip>::list (m);
        if (index < 0 || index >= (int) list.size())
            return -1;
        // Taken before the track search as well as before the new clip, so it holds the document
        // as it was ahead of both.
        before = m.captureSnapshot();

        // A copy rather than a reference, because push_back below may reallocate the list.
        const Clip source = list[(size_t) index];
        const double length = ClipKind<Clip>::end (source) - ClipKind<Clip>::start (source);
        // A negative time asks for the place directly behind the source: one at 2 to 5 gives a
        // candidate of 5.
        double candidate = time >= 0.0 ? time : ClipKind<Clip>::end (source);

        // The order of choice is the requested track if it is of the right kind, then a free track
        // if findFreeTrack is set, and otherwise the source's own track.
        int target = source.track;
        if (trackFits (m, track, ClipKind<Clip>::type))
            target = track;
        else if (findFreeTrack)
            target = m.findOrCreateNonOverlappingTrack (ClipKind<Clip>::type, candidate, candidate + length);

        // Has to follow the choice of track, as only clips on the target track push the copy
        // along.
        candidate = pushedPastOverlaps (list, target, candidate, length);

        Clip copy = source;
        copy.track = target;
        ClipKind<Clip>::place (copy, candidate, length);
        // Runs last, on the complete copy, so finish sees the final track and position and can
        // rename it, give it an id or set its peaks.
        finish (copy);
        list.push_back (std::move (copy));
        newIndex = (int) list.size() - 1;
    }
    m.commitUndoableEdit (undoName, std::move (*before));
    return newIndex;
}

/** Adds a clip built by make (start, track) on `track`, or on a free track of its kind. */
template <typename Clip, typename Fn>
void addClip (TimelineModel& m, double start, double end, int track, const char* undoName, Fn&& make)
{
    // The index checks of the other templates are not needed here: an add has nothing to refuse,
    // so the snapshot is always committed.
    auto before = m.captureSnapshot();
    {
        const juce::ScopedLock sl (m.lock);
        // A fitting track is used as it is, even if another clip already lies at that time; the
        // span only matters when a track has to be found. Unlike a duplicate, an added clip is
        // never pushed along.
        if (! trackFits (m, track, ClipKind<Clip>::type))
            track = m.findOrCreateNonOverlappingTrack (ClipKind<Clip>::type, start, end);
        ClipKind<Clip>::list (m).push_back (make (track));
    }
    m.commitUndoableEdit (undoName, std::move (before));
}

} // namespace

//==============================================================================
void TimelineModel::addSceneClip (const juce::String& name, double start, double duration, int factoryPreset,
                                  int visualMode, int track, int gridRows, int gridCols)
{
    // Start and duration are corrected before the call because both the track search and the
    // lambda use them; they must agree on the span.
    start = nonNegative (start);
    duration = atLeast (duration, 0.2);
    addClip<SceneClip> (*this, start, start + duration, track, "Add Scene Clip", [&] (int chosenTrack) {
        SceneClip c;
        c.id = newSceneClipId();
        c.name = name;
        c.track = chosenTrack;
        c.start = start;
        c.duration = duration;
        c.factoryPreset = factoryPreset;
        // Every negative mode is stored as -1, so later code has one value to test for "no mode
        // given".
        c.visualMode = visualMode < 0 ? -1 : clampVisualMode (visualMode);
        // The grid arguments count if a visual mode was given or at least one of them is 2 or
        // more; otherwise the preset decides. With mode -1 and a grid of 1 by 1 the preset's size
        // is used, while 2 rows and 0 columns keep the arguments, with the 0 raised to 1.
        if (visualMode >= 0 || gridRows >= 2 || gridCols >= 2)
        {
            c.gridRows = juce::jlimit (1, kMaxGridSize, gridRows);
            c.gridCols = juce::jlimit (1, kMaxGridSize, gridCols);
        }
        else
        {
            c.gridRows = c.gridCols = getFactoryPresetGridSize (factoryPreset);
        }
        c.posX = c.posY = 0.5f;
        c.scaleX = c.scaleY = 1.0f;
        return c;
    });
}

void TimelineModel::addLyricClip (double start, double end, const juce::String& text, int track)
{
    start = nonNegative (start);
    // Measured from the corrected start: -1 to 0.1 becomes 0 to 0.2.
    end = atLeast (end, start + 0.2);
    addClip<LyricClip> (*this, start, end, track, "Add Lyric Clip", [&] (int chosenTrack) {
        LyricClip c;
        c.track = chosenTrack;
        c.start = start;
        c.end = end;
        c.text = text;
        return c;
    });
}

void TimelineModel::addLogoClip (const juce::String& name, double start, double duration, int track,
                                 const juce::File& file)
{
    start = nonNegative (start);
    // A new logo, media or filter clip lasts at least 0.25 s, though trimming can later shorten it
    // to 0.1 s.
    duration = atLeast (duration, 0.25);
    addClip<LogoClip> (*this, start, start + duration, track, "Add Logo Clip", [&] (int chosenTrack) {
        LogoClip c;
        c.name = name.isNotEmpty() ? name : juce::String ("Logo");
        c.sourceFile = file.getFullPathName();
        c.track = chosenTrack;
        c.start = start;
        c.duration = duration;
        return c;
    });
}

void TimelineModel::addMediaClip (const juce::String& name, const juce::File& file, double start, double duration,
                                  int track, int videoWidth, int videoHeight, double videoFps, double videoDuration,
                                  const juce::Image& thumbnail)
{
    start = nonNegative (start);
    duration = atLeast (duration, 0.25);

    // Pictures are read before the lock is taken.
    const bool isImage = VideoMediaReader::isSupportedImageFile (file);
    // Decoding a file can take long, which is why it must not move into the lambda: that runs
    // while addClip holds the lock.
    const juce::Image still = isImage ? VideoMediaReader::loadStaticImageFile (file) : juce::Image();
    juce::Image thumb = thumbnail;
    // The caller's thumbnail wins. Only without one is a small picture made from the still, and if
    // that could not be loaded either, the clip gets an invalid image.
    if (! thumb.isValid() && still.isValid())
        thumb = still.rescaled (160, 90, juce::Graphics::mediumResamplingQuality);

    addClip<MediaClip> (*this, start, start + duration, track, "Add Media Clip", [&] (int chosenTrack) {
        MediaClip c;
        c.name = name.isNotEmpty() ? name : file.getFileNameWithoutExtension();
        c.sourceFile = file.getFullPathName();
        c.track = chosenTrack;
        c.timelineStart = start;
        c.duration = duration;
        c.isStaticImage = isImage;
        // Unknown properties, passed as zero or less, get usable defaults, so later code can
        // divide by the frame rate or the height. The video's duration falls back to the clip's,
        // already raised to the minimum: 0 for both gives 0.25.
        c.videoWidth = videoWidth > 0 ? videoWidth : 1920;
        c.videoHeight = videoHeight > 0 ? videoHeight : 1080;
        c.videoFps = videoFps > 0.0 ? videoFps : 30.0;
        c.videoDuration = videoDuration > 0.0 ? videoDuration : duration;
        c.thumbnail = thumb;
        c.staticImage = still;
        return c;
    });
}

void TimelineModel::addFXClip (const juce::String& name, FXFilterType filterType, double start, double duration,
                               int track, float intensity)
{
    start = nonNegative (start);
    duration = atLeast (duration, 0.25);
    addClip<FXClip> (*this, start, start + duration, track, "Add Snap Filter Clip", [&] (int chosenTrack) {
        FXClip c;
        // An empty name is replaced by that of the filter; setFXClipFilterType later overwrites
        // either.
        c.name = name.isNotEmpty() ? name : getFXFilterDisplayName (filterType);
        c.track = chosenTrack;
        c.start = start;
        c.duration = duration;
        c.filterType = filterType;
        c.intensity = juce::jlimit (0.0f, 1.0f, intensity);
        return c;
    });
}

//==============================================================================
bool TimelineModel::moveAudioClip (int clip, double start, bool recordUndo, int track)
{
    // Here recordUndo comes before track, the reverse of the other move methods. Since int and
    // bool convert to each other, swapped arguments would compile without an error.
    return moveClip<AudioClip> (*this, clip, start, track, recordUndo, "Move Audio Clip");
}

bool TimelineModel::moveSceneClip (int clip, double start, int track, bool recordUndo)
{
    return moveClip<SceneClip> (*this, clip, start, track, recordUndo, "Move Scene Clip");
}

bool TimelineModel::moveLyricClip (int clip, double start, int track, bool recordUndo)
{
    // Not done through moveClip, because a move also lengthens a lyric that is too short: 3.0 to
    // 3.1 moved to 5 becomes 5.0 to 5.2. The length must be read before c.start is overwritten.
    return editClip<LyricClip> (*this, clip, recordUndo, "Move Lyric Clip", [&] (LyricClip& c) {
        const double length = atLeast (c.end - c.start, 0.2);
        c.start = nonNegative (start);
        c.end = c.start + length;
        if (trackFits (*this, track, TimelineTrackType::Lyrics))
            c.track = track;
    });
}

bool TimelineModel::moveLogoClip (int clip, double start, int track, bool recordUndo)
{
    return moveClip<LogoClip> (*this, clip, start, track, recordUndo, "Move Logo Clip");
}

bool TimelineModel::moveMediaClip (int clip, double start, int track, bool recordUndo)
{
    return moveClip<MediaClip> (*this, clip, start, track, recordUndo, "Move Media Clip");
}

bool TimelineModel::moveFXClip (int clip, double start, int track, bool recordUndo)
{
    return moveClip<FXClip> (*this, clip, start, track, recordUndo, "Move Snap Filter Clip");
}

bool TimelineModel::trimAudioClip (int clip, double start, double duration, double sourceOffset, bool recordUndo)
{
    // Used twice, on the copy and on the real clip, so that both get identical values and the
    // prepared peaks match. A negative sourceOffset keeps the present one. To cut 1 s off the left
    // of a clip at 2 lasting 5 s with offset 0, the caller passes start 3, duration 4 and offset
    // 1.
    const auto trim = [&] (AudioClip& c) {
        c.timelineStart = nonNegative (start);
        c.duration = atLeast (duration, 0.1);
        if (sourceOffset >= 0.0)
            c.sourceOffset = sourceOffset;
    };

    // Stays empty for an invalid index; applyTo treats empty peaks as not prepared.
    PrecomputedPeaks peaks;
    if (auto shaped = copyOfAudioClip (*this, clip))
    {
        trim (*shaped);
        peaks = PrecomputedPeaks::of (std::move (*shaped));
    }

    // The trim has to come first, since applyTo compares the clip's new offset and duration with
    // those of the peaks.
    return editClip<AudioClip> (*this, clip, recordUndo, "Trim Audio Clip", [&] (AudioClip& c) {
        trim (c);
        peaks.applyTo (c);
    });
}

bool TimelineModel::trimSceneClip (int clip, double start, double duration, bool recordUndo)
{
    return editClip<SceneClip> (*this, clip, recordUndo, "Resize Scene Clip", [&] (SceneClip& c) {
        c.start = nonNegative (start);
        c.duration = atLeast (duration, 0.2);
    });
}

bool TimelineModel::trimLyricClip (int clip, double start, double end, bool recordUndo)
{
    return editClip<LyricClip> (*this, clip, recordUndo, "Resize Lyric Clip", [&] (LyricClip& c) {
        c.start = nonNegative (start);
        // Uses the start just stored, so an end before the start is corrected as well: 4 to 3
        // becomes 4 to 4.2.
        c.end = atLeast (end, c.start + 0.2);
    });
}

bool TimelineModel::trimLogoClip (int clip, double start, double duration, bool recordUndo)
{
    return editClip<LogoClip> (*this, clip, recordUndo, "Trim Logo Clip", [&] (LogoClip& c) {
        c.start = nonNegative (start);
        c.duration = atLeast (duration, 0.1);
    });
}

bool TimelineModel::trimMediaClip (int clip, double start, double duration, double sourceOffset, bool recordUndo)
{
    // Start, duration and offset are independent here: moving the left edge does not advance the
    // offset by itself, and a negative offset leaves it alone.
    return editClip<MediaClip> (*this, clip, recordUndo, "Trim Media Clip", [&] (MediaClip& c) {
        c.timelineStart = nonNegative (start);
        c.duration = atLeast (duration, 0.1);
        if (sourceOffset >= 0.0)
            c.sourceOffset = sourceOffset;
    });
}

bool TimelineModel::trimFXClip (int clip, double start, double duration, bool recordUndo)
{
    return editClip<FXClip> (*this, clip, recordUndo, "Trim Snap Filter Clip", [&] (FXClip& c) {
        c.start = nonNegative (start);
        c.duration = atLeast (duration, 0.1);
    });
}

bool TimelineModel::setAudioClipFades (int clip, double fadeIn, double fadeOut, bool recordUndo)
{
    return editClip<AudioClip> (*this, clip, recordUndo, "Adjust Clip Fades", [&] (AudioClip& c) {
        // Each fade may fill at most half the clip, so the two cannot overlap: in a 3 s clip a
        // fade-in of 2 becomes 1.5. The limit is kept from going negative because jlimit needs its
        // lower bound not to exceed the upper one.
        const double maxFade = std::max (0.0, c.duration * 0.5);
        c.fadeIn = juce::jlimit (0.0, maxFade, nonNegative (fadeIn));
        c.fadeOut = juce::jlimit (0.0, maxFade, nonNegative (fadeOut));
    });
}

//==============================================================================
bool TimelineModel::splitAudioClipAtTime (int clip, double t)
{
    // The end is saved first and a.duration changed last, because b is worked out from a's old
    // values. A clip at 10 lasting 6 s with offset 2, split at 13, gives a at 10 for 3 s and b at
    // 13 for 3 s with offset 5.
    const auto split = [t] (AudioClip& a, AudioClip& b) {
        const double end = a.timelineStart + a.duration;
        b.timelineStart = t;
        b.duration = end - t;
        b.sourceOffset = a.sourceOffset + (t - a.timelineStart);
        b.name = a.name + " (Part 2)";
        a.duration = t - a.timelineStart;
    };

    // Both parts get a new span, so the peaks of the whole clip fit neither.
    PrecomputedPeaks firstPeaks, secondPeaks;
    if (auto first = copyOfAudioClip (*this, clip))
    {
        auto second = *first;
        split (*first, second);
        firstPeaks = PrecomputedPeaks::of (std::move (*first));
        secondPeaks = PrecomputedPeaks::of (std::move (second));
    }

    // The same split runs again on the real clip under the lock; each part then takes its own
    // peaks if the clip is still the one that was copied.
    return splitClip<AudioClip> (*this, clip, t, true, "Razor Split Audio Clip", [&] (AudioClip& a, AudioClip& b) {
        split (a, b);
        firstPeaks.applyTo (a);
        secondPeaks.applyTo (b);
    });
}

bool TimelineModel::splitSceneClipAtTime (int clip, double t)
{
    return splitClip<SceneClip> (*this, clip, t, true, "Split Scene Clip", [t] (SceneClip& a, SceneClip& b) {
        // The second part was copied with the first one's id and needs its own, or two clips would
        // share one.
        b.id = newSceneClipId();
        b.start = t;
        // Reads a.duration, so it must stay ahead of the line that shortens a.
        b.duration = a.start + a.duration - t;
        a.duration = t - a.start;
    });
}

bool TimelineModel::splitLyricClipAtTime (int clip, double t)
{
    return splitClip<LyricClip> (*this, clip, t, true, "Split Lyric Clip", [t] (LyricClip& a, LyricClip& b) {
        // A lyric stores its end rather than a duration, so b already has the right end from the
        // copy and only the cut is set.
        b.start = t;
        a.end = t;
    });
}

bool TimelineModel::splitLogoClipAtTime (int clip, double t)
{
    return splitClip<LogoClip> (*this, clip, t, true, "Split Logo Clip", [t] (LogoClip& a, LogoClip& b) {
        b.start = t;
        b.duration = a.start + a.duration - t;
        a.duration = t - a.start;
    });
}

bool TimelineModel::splitMediaClipAtTime (int clip, double t)
{
    return splitClip<MediaClip> (*this, clip, t, false, "Split Media Clip", [t] (MediaClip& a, MediaClip& b) {
        b.timelineStart = t;
        b.duration = a.timelineStart + a.duration - t;
        // Durations are in timeline seconds, while the offset advances by the source time played.
        // With speed 2, a cut 3 s into the clip moves the offset on by 6.
        b.sourceOffset = a.sourceOffset + (t - a.timelineStart) * (double) a.playbackSpeed;
        b.name = a.name + " (Split)";
        a.duration = t - a.timelineStart;
    });
}

bool TimelineModel::splitFXClipAtTime (int clip, double t)
{
    return splitClip<FXClip> (*this, clip, t, false, "Split Snap Filter Clip", [t] (FXClip& a, FXClip& b) {
        b.start = t;
        b.duration = a.start + a.duration - t;
        a.duration = t - a.start;
    });
}

//==============================================================================
bool TimelineModel::removeAudioClip (int clip) { return removeClip<AudioClip> (*this, clip, "Delete Audio Clip"); }
bool TimelineModel::removeSceneClip (int clip) { return removeClip<SceneClip> (*this, clip, "Delete Scene Clip"); }
bool TimelineModel::removeLyricClip (int clip) { return removeClip<LyricClip> (*this, clip, "Delete Lyric Clip"); }
bool TimelineModel::removeLogoClip (int clip) { return removeClip<LogoClip> (*this, clip, "Delete Logo Clip"); }
bool TimelineModel::removeMediaClip (int clip) { return removeClip<MediaClip> (*this, clip, "Delete Media Clip"); }
bool TimelineModel::removeFXClip (int clip) { return removeClip<FXClip> (*this, clip, "Remove Snap Filter Clip"); }

//==============================================================================
int TimelineModel::duplicateAudioClip (int clip, int track, double time)
{
    // The copy plays the same samples over the same span as its source.
    PrecomputedPeaks peaks;
    // Copied outside the edit's lock; if the source changes before duplicateClip finds it, applyTo
    // notices and computes the peaks anew.
    if (auto source = copyOfAudioClip (*this, clip))
        peaks = PrecomputedPeaks::of (std::move (*source));

    return duplicateClip<AudioClip> (*this, clip, track, time, false, "Duplicate/Paste Audio Clip", [&] (AudioClip& c) {
        c.name += " (Copy)";
        peaks.applyTo (c);
    });
}

int TimelineModel::duplicateSceneClip (int clip, int track, double time)
{
    // The copy gets a new id so that it can be told from its source.
    return duplicateClip<SceneClip> (*this, clip, track, time, false, "Duplicate/Paste Scene Clip",
                                     [] (SceneClip& c) { c.id = newSceneClipId(); });
}

int TimelineModel::duplicateLyricClip (int clip, int track, double time)
{
    return duplicateClip<LyricClip> (*this, clip, track, time, false, "Duplicate/Paste Lyric Clip", [] (LyricClip&) {});
}

int TimelineModel::duplicateLogoClip (int clip, int track, double time)
{
    return duplicateClip<LogoClip> (*this, clip, track, time, false, "Duplicate/Paste Logo Clip", [] (LogoClip&) {});
}

int TimelineModel::duplicateMediaClip (int clip, int track, double time)
{
    // Without a fitting track, media and filter copies go to a free track, whereas audio, scene,
    // lyric and logo copies stay on the source's track and are pushed behind what lies there.
    return duplicateClip<MediaClip> (*this, clip, track, time, true, "Duplicate Media Clip",
                                     [] (MediaClip& c) { c.name += " (Copy)"; });
}

int TimelineModel::duplicateFXClip (int clip, int track, double time)
{
    return duplicateClip<FXClip> (*this, clip, track, time, true, "Duplicate Snap Filter Clip",
                                  [] (FXClip& c) { c.name += " (Copy)"; });
}

//==============================================================================
bool TimelineModel::setFXClipFilterType (int clip, FXFilterType filterType)
{
    // The name follows the filter, so a name given earlier is lost. This and the intensity setter
    // pass true for recordUndo, so a caller cannot ask for a change without undo.
    return editClip<FXClip> (*this, clip, true, "Change Snap Filter Mode", [&] (FXClip& c) {
        c.filterType = filterType;
        c.name = getFXFilterDisplayName (filterType);
    });
}

bool TimelineModel::setFXClipIntensity (int clip, float intensity)
{
    return editClip<FXClip> (*this, clip, true, "Change Snap Filter Intensity",
                             [&] (FXClip& c) { c.intensity = juce::jlimit (0.0f, 1.0f, intensity); });
}

bool TimelineModel::setSceneClipTransform (int clip, float posX, float posY, float scaleX, float scaleY,
                                           bool recordUndo)
{
    return editClip<SceneClip> (*this, clip, recordUndo, "Transform Scene Layer", [&] (SceneClip& c) {
        // Positions may go beyond 0 to 1, which lets a layer lie partly or wholly outside. Scales
        // stay positive: 0 or a negative value becomes 0.05, so a layer can neither vanish nor be
        // mirrored through its scale.
        c.posX = juce::jlimit (-1.0f, 2.0f, posX);
        c.posY = juce::jlimit (-1.0f, 2.0f, posY);
        c.scaleX = juce::jlimit (0.05f, 4.0f, scaleX);
        c.scaleY = juce::jlimit (0.05f, 4.0f, scaleY);
    });
}

bool TimelineModel::setMediaClipTransform (int clip, float posX, float posY, float scaleX, float scaleY,
                                           bool recordUndo)
{
    // Keeps the same limits as setSceneClipTransform; a change to one should be made in both if
    // the two kinds of layer are to behave alike.
    return editClip<MediaClip> (*this, clip, recordUndo, "Transform Media Layer", [&] (MediaClip& c) {
        c.posX = juce::jlimit (-1.0f, 2.0f, posX);
        c.posY = juce::jlimit (-1.0f, 2.0f, posY);
        c.scaleX = juce::jlimit (0.05f, 4.0f, scaleX);
        c.scaleY = juce::jlimit (0.05f, 4.0f, scaleY);
    });
}

} // namespace gwk

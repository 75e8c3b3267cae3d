// SPDX-License-Identifier: GPL-3.0-or-later
// Media clips of the timeline document: importing videos and still images, the clips active at a
// time and the picture a clip shows at a time.
#include "TimelineModel.h"
#include "core/SafeXmlAttributes.h"
#include <algorithm>
#include <cmath>

namespace gwk
{
namespace
{
constexpr int kFallbackWidth = 1920;
constexpr int kFallbackHeight = 1080;
constexpr double kFallbackDuration = 8.0;
/** Probed durations at or below this are too short for a clip; such clips get the fallback length. */
constexpr double kMinProbedDuration = 0.1;
/** Sources at or below this length are never wrapped by looping. */
constexpr double kMinLoopLength = 0.05;

bool coversHalfOpen (const MediaClip& c, double t) noexcept
{
    return c.timelineStart <= t && t < c.timelineStart + c.duration;
}

bool coversClosed (const MediaClip& c, double t) noexcept
{
    return c.timelineStart <= t && t <= c.timelineStart + c.duration;
}
} // namespace

bool TimelineModel::importVideoFile (const juce::File& file, double startSeconds, int track, bool extractAudio)
{
    if (! file.existsAsFile())
        return false;

    // Probing and picture loading run before the lock: the audio thread's mix waits for it.
    const bool isImage = VideoMediaReader::isSupportedImageFile (file);
    auto probe = VideoMediaReader::probeVideoFile (file);

    // A video that cannot be probed (corrupt, or no media at all) would only ever show a placeholder.
    if (! isImage && ! probe.valid)
        return false;

    if (! probe.valid) // a still image that could not be loaded
    {
        probe.width = kFallbackWidth;
        probe.height = kFallbackHeight;
        probe.duration = kFallbackDuration;
        probe.fps = 0.0;
    }

    const double start = startSeconds > 0.0 ? startSeconds : 0.0;
    const double duration = durationWithinLimits (start, probe.duration > kMinProbedDuration ? probe.duration : kFallbackDuration);
    // A still image's probe is the loading of its picture: when that failed, loading again would too.
    const juce::Image still = isImage && probe.valid ? VideoMediaReader::loadStaticImageFile (file) : juce::Image();
    const juce::Image thumbnail = probe.thumbnail.isValid()
                                      ? probe.thumbnail
                                      : VideoMediaReader::extractThumbnail (file, 0.5, VideoMediaReader::thumbnailWidth,
                                                                            VideoMediaReader::thumbnailHeight);

    auto before = captureSnapshot();
    {
        const juce::ScopedLock sl (lock);
        if (! trackHasType (track, TimelineTrackType::Media))
            track = findOrCreateNonOverlappingTrack (TimelineTrackType::Media, start, start + duration);

        MediaClip c;
        c.name = file.getFileNameWithoutExtension();
        c.sourceFile = file.getFullPathName();
        c.track = track;
        c.timelineStart = start;
        c.duration = duration;
        c.isStaticImage = isImage;
        c.videoWidth = probe.width;
        c.videoHeight = probe.height;
        c.videoFps = probe.fps;
        c.videoDuration = probe.duration;
        c.thumbnail = thumbnail;
        c.staticImage = still;
        mediaClips.push_back (std::move (c));
    }
    commitUndoableEdit (isImage ? "Import Image Clip" : "Import Video Clip", std::move (before));

    if (! isImage)
    {
        videoReader.requestPrefetch (file, 0.0);

        // The soundtrack goes to a free or new Audio track at the clip's start, as its own undo step.
        if (extractAudio && probe.hasAudio)
        {
            const auto wav = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getChildFile (file.getFileNameWithoutExtension() + "_extracted_audio.wav");
            if (VideoMediaReader::extractAudioTrackToWav (file, wav))
                importAudioFile (wav, start, -1);
        }
    }
    return true;
}

int TimelineModel::getActiveMediaClipIndexAtTime (double t, int track) const
{
    const juce::ScopedLock sl (lock);
    int firstAny = -1;
    for (int i = 0; i < (int) mediaClips.size(); ++i)
    {
        const auto& c = mediaClips[(size_t) i];
        if (isMutedTrack (c.track) || ! coversClosed (c, t))
            continue;
        if (track < 0 || c.track == track)
            return i;
        if (firstAny < 0)
            firstAny = i;
    }
    return firstAny;
}

std::vector<MediaClip> TimelineModel::getActiveMediaClipsAtTime (double t) const
{
    const juce::ScopedLock sl (lock);
    std::vector<MediaClip> active;
    for (const auto& c : mediaClips)
        if (! isMutedTrack (c.track) && coversHalfOpen (c, t))
            active.push_back (c);

    const bool topInFront = visualLayeringMode.load() != 0;
    std::stable_sort (active.begin(), active.end(), [topInFront] (const MediaClip& a, const MediaClip& b) {
        return topInFront ? a.track > b.track : a.track < b.track;
    });
    return active;
}

double TimelineModel::getMediaSourceTimeForClip (const MediaClip& clip, double t)
{
    double sourceTime = clip.sourceOffset + (double) clip.playbackSpeed * (t - clip.timelineStart);
    if (clip.looping && clip.videoDuration > kMinLoopLength)
        sourceTime = std::fmod (sourceTime, clip.videoDuration);
    return sourceTime;
}

juce::Image TimelineModel::getMediaFrameForClip (const MediaClip& clip, double t, int width, int height,
                                                 bool exporting)
{
    const juce::File file (clip.sourceFile);

    if (clip.isStaticImage || VideoMediaReader::isSupportedImageFile (file))
    {
        // An animated picture plays its frames from the clip's start, timed and repeated as its
        // file says (the clip's own loop length is that of a still picture).
        const double sourceTime = clip.sourceOffset + (double) clip.playbackSpeed * (t - clip.timelineStart);
        if (auto frame = videoReader.getAnimatedPictureFrame (file, sourceTime); frame.isValid())
            return frame;
        if (clip.staticImage.isValid())
            return clip.staticImage;
        auto picture = decodeStillPictureOnce (clip.sourceFile, exporting);
        if (picture.isValid())
            return picture;
        return clip.thumbnail;
    }

    // The reader answers nothing for a missing file (or anything but a regular file).
    auto frame = videoReader.getCachedFrame (file, getMediaSourceTimeForClip (clip, t), width, height, exporting);
    return frame.isValid() ? frame : clip.thumbnail;
}

juce::Image TimelineModel::decodeStillPictureOnce (const juce::String& path, bool exporting)
{
    const auto file = fileFromStoredPath (path);
    if (file == juce::File())
        return {};
    {
        // A clip of the same picture may already hold it (the caller's copy can predate that).
        const juce::ScopedLock sl (lock);
        for (const auto& c : mediaClips)
            if (c.sourceFile == path && c.staticImage.isValid())
                return c.staticImage;
    }
    {
        const juce::ScopedLock sl (undecodableStillsLock);
        if ((exporting ? undecodableStillsInExport : undecodableStills).contains (path))
            return {};
    }

    // Decoded without the model's lock. Outside an export a per-frame lookup never starts an
    // external program: only the in-process decoders are tried then.
    auto picture = exporting ? VideoMediaReader::loadStaticImageFile (file)
                             : VideoMediaReader::loadStaticImageFileInProcess (file);
    if (! picture.isValid())
    {
        const juce::ScopedLock sl (undecodableStillsLock);
        (exporting ? undecodableStillsInExport : undecodableStills).insert (path);
        return {};
    }

    // Kept with every clip of that picture, so later frames find it in the clip.
    const juce::ScopedLock sl (lock);
    for (auto& c : mediaClips)
        if (c.sourceFile == path && (c.isStaticImage || VideoMediaReader::isSupportedImageFile (file))
            && ! c.staticImage.isValid())
            c.staticImage = picture;
    return picture;
}

juce::Image TimelineModel::getActiveMediaFrameAtTime (double t, int width, int height, bool exporting)
{
    const auto active = getActiveMediaClipsAtTime (t);
    if (active.empty())
        return {};
    return getMediaFrameForClip (active.front(), t, width, height, exporting);
}

void TimelineModel::beginExportDecoding (double framesPerSecond, std::function<bool()> shouldStop)
{
    {
        const juce::ScopedLock sl (undecodableStillsLock);
        undecodableStillsInExport.clear();
    }
    videoReader.beginExportDecoding (framesPerSecond, std::move (shouldStop));
}

void TimelineModel::endExportDecoding() { videoReader.endExportDecoding(); }

bool TimelineModel::prepareExportMediaFrames (double t, int width, int height, int limitMs)
{
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    for (const auto& clip : getActiveMediaClipsAtTime (t))
    {
        const juce::File file (clip.sourceFile);
        if (clip.isStaticImage || VideoMediaReader::isSupportedImageFile (file))
            continue;
        const int left = limitMs - (int) (juce::Time::getMillisecondCounterHiRes() - startMs);
        if (! videoReader.prepareExportFrame (file, getMediaSourceTimeForClip (clip, t), width, height, std::max (0, left)))
            return false;
    }
    return true;
}

float TimelineModel::getMediaTrackOpacityAtTime (int track, double t) const { return getTrackOpacityAtTime (track, t); }
} // namespace gwk

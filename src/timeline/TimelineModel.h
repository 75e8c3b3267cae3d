// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "timeline/FXFilterType.h"
#include "shared/OutlivingTimer.h"
#include "timeline/VideoMediaReader.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace juce
{
class AudioProcessorValueTreeState;
class RangedAudioParameter;
} // namespace juce

namespace gwk
{
//==============================================================================
/** Kind of a timeline track; the numbers are stored in project files. */
enum class TimelineTrackType : int
{
    Audio = 0,
    Scene = 1,
    Lyrics = 2,
    Logo = 3,
    Media = 4,
    FX = 5
};

constexpr int kNumTimelineTrackTypes = 6;


//==============================================================================
/** One keyframe of an automation lane. */
struct KeyframePoint
{
    double time = 0.0;   // seconds
    float val = 0.5f;    // normalised 0..1
    float tension = 0.0f; // -1..1, shapes the segment to the right

    bool operator== (const KeyframePoint&) const = default;
};

/** Keyframes of one parameter id, in ascending time order. */
struct AutomationLane
{
    juce::String paramID;
    std::vector<KeyframePoint> keyframes;

    bool operator== (const AutomationLane&) const = default;
};

/** One track of the timeline. */
struct TimelineTrackInfo
{
    TimelineTrackType type = TimelineTrackType::Audio;
    juce::String name;
    bool muted = false;
    int height = 42; // 18..320
    juce::String activeAutomationParamID;
    int targetRouteTrack = -1; // FX tracks: a track index, or -1 for "Master (All Visuals)"
    std::vector<AutomationLane> lanes;
    juce::String automationParamID; // kept equal to activeAutomationParamID
    std::vector<KeyframePoint> points; // copy of the active lane's keyframes

    bool operator== (const TimelineTrackInfo&) const = default;
};

/** Shared, never modified stereo samples of audio clips (shared by copies, splits and undo steps). */
using SharedAudioBuffer = std::shared_ptr<const juce::AudioBuffer<float>>;

struct AudioClip
{
    juce::String name;
    juce::String sourceFile; // empty for generated audio
    int track = 0;
    double timelineStart = 0.0;
    double sourceOffset = 0.0;
    double duration = 0.0;
    double fadeIn = 0.08;
    double fadeOut = 0.08;
    float gainLinear = 1.0f;
    double sampleRate = 48000.0;
    SharedAudioBuffer buffer;
    std::vector<float> waveformPeaks; // 256 values 0..1

    bool operator== (const AudioClip&) const = default;
};

/** One visual-mode layer. */
struct SceneClip
{
    juce::String name;
    int track = 1;
    double start = 0.0;
    double duration = 8.0;
    int factoryPreset = 0; // -1 for none
    int visualMode = -1;   // 0..79, -1 follows the factory preset
    int gridRows = 1;      // 1..6
    int gridCols = 1;      // 1..6
    float posX = 0.5f, posY = 0.5f;     // -1..2
    float scaleX = 1.0f, scaleY = 1.0f; // 0.05..4
    juce::int64 id = 0; // the clip's own identity, kept through moves, edits, undo and saves (0: none)

    bool operator== (const SceneClip&) const = default;
};

struct LyricClip
{
    int track = 2;
    double start = 0.0;
    double end = 4.0;
    juce::String text;

    bool operator== (const LyricClip&) const = default;
};

struct LogoClip
{
    juce::String name;
    juce::String sourceFile;
    int track = 3;
    double start = 0.0;
    double duration = 8.0;

    bool operator== (const LogoClip&) const = default;
};

/** One video or still-image layer. */
struct MediaClip
{
    juce::String name;
    juce::String sourceFile;
    int track = 0;
    double timelineStart = 0.0;
    double sourceOffset = 0.0;
    double duration = 8.0;
    double fadeIn = 0.0, fadeOut = 0.0;
    float opacity = 1.0f;
    float playbackSpeed = 1.0f;
    bool looping = true;
    bool isStaticImage = false;
    int videoWidth = 1920, videoHeight = 1080;
    double videoFps = 30.0;
    double videoDuration = 0.0;
    float posX = 0.5f, posY = 0.5f;
    float scaleX = 1.0f, scaleY = 1.0f;
    juce::Image thumbnail;   // 160 x 90
    juce::Image staticImage; // the whole picture of an image clip

    bool operator== (const MediaClip&) const = default;
};

/** One snap-filter clip. */
struct FXClip
{
    juce::String name;
    int track = 0;
    double start = 0.0;
    double duration = 4.0;
    FXFilterType filterType = FXFilterType::Glitch;
    float intensity = 1.0f; // 0..1

    bool operator== (const FXClip&) const = default;
};

/** A file that a project names and its load could not read: what it is for ("audio clip",
    "video clip", "3D model", ...), the file, and why, in words for the user. */
struct UnreadInput
{
    juce::String kind;
    juce::String path;   // the file's full path (a relative path that could not be placed, as stored)
    juce::String reason;

    /** One line for the user: "Cannot read the <kind> <path>: <reason>". */
    juce::String describe() const { return "Cannot read the " + kind + " " + path + ": " + reason; }
    bool operator== (const UnreadInput&) const = default;
};

//==============================================================================
/** While one of these exists on a thread, the parameter writes made on that thread come from the
    timeline (its automation, its scene clips, an export putting the studio back) and not from the
    user: they do not count as changes to the project. */
class ScopedTimelineParameterWrites
{
public:
    ScopedTimelineParameterWrites() noexcept;
    ~ScopedTimelineParameterWrites();
    /** Whether the calling thread is inside one. */
    static bool isActive() noexcept;

    JUCE_DECLARE_NON_COPYABLE (ScopedTimelineParameterWrites)
};

//==============================================================================
/**
    The timeline document: tracks, the six clip lists, the timeline-wide automation lanes,
    the snapshot undo history and the transport fields.

    Every operation that reads or changes the lists holds `lock` (re-entrant). Callers that read
    the public lists directly must hold it too. The transport fields are atomics read and written
    without the lock.
*/
class TimelineModel
{
public:
    TimelineModel();
    ~TimelineModel();

    //==============================================================================
    /** Copies of the eight record lists of the document. */
    struct TimelineSnapshot
    {
        std::vector<TimelineTrackInfo> tracks;
        std::vector<AudioClip> audioClips;
        std::vector<SceneClip> sceneClips;
        std::vector<LyricClip> lyricClips;
        std::vector<LogoClip> logoClips;
        std::vector<MediaClip> mediaClips;
        std::vector<FXClip> fxClips;
        std::vector<AutomationLane> automationLanes;

        bool operator== (const TimelineSnapshot&) const = default;
    };

    /** One undo step: the document before and right after an edit. */
    class SnapshotUndoAction : public juce::UndoableAction
    {
    public:
        SnapshotUndoAction (TimelineModel& model, TimelineSnapshot before, TimelineSnapshot after);
        ~SnapshotUndoAction() override;
        bool perform() override;
        bool undo() override;
        int getSizeInUnits() override;

    private:
        TimelineModel& model;
        TimelineSnapshot before, after;
    };

    //==============================================================================
    // Snapshot undo.
    TimelineSnapshot captureSnapshot() const;
    void restoreSnapshot (const TimelineSnapshot& snapshot);
    /** Whether the eight record lists are, record for record, those of `snapshot` (under the lock;
        copies nothing). */
    bool documentEquals (const TimelineSnapshot& snapshot) const;
    /** Records one undo step named actionName, from `before` to the current document. */
    void commitUndoableEdit (const juce::String& actionName, TimelineSnapshot before);
    bool undo();
    bool redo();

    //==============================================================================
    // Tracks.
    /** Adds a track (no undo step) and gives its index: an Audio track at the end of the audio block, a
        Lyrics track in front of the pictures (the top of the visual tracks while the topmost is the
        front layer), any other at the end. */
    int addTrack (TimelineTrackType type, const juce::String& name = {}, const juce::String& automationParamId = {});
    int duplicateTrack (int track, bool withClips, bool withAutomation);
    bool renameTrack (int track, const juce::String& name);
    bool removeTrack (int track);
    bool moveTrack (int from, int to);
    void setTrackMuted (int track, bool muted);
    void setTrackHeight (int track, int height);
    void setAllTrackHeights (int height);
    void scaleAllTrackHeights (int delta);
    int findOrCreateNonOverlappingTrack (TimelineTrackType type, double start, double end);

    /** Told when a track goes into or out of the track list, so that whoever holds track indices
        (a selection) can keep them on the same tracks. Called by the editing operations, on the
        message thread and inside the lock, right after the list changed: a listener only updates
        its own indices. Moves, undo, redo and whole-document replacements are not reported. */
    struct TrackListListener
    {
        virtual ~TrackListListener() = default;
        /** A track now sits at `index`; those that were at `index` and after it moved down one. */
        virtual void trackInserted (int index) = 0;
        /** The track at `index` is gone; those after it moved up one. */
        virtual void trackRemoved (int index) = 0;
    };
    /** Where the index of a track stands after a track went in at `changed` (inserted) or out from
        it, with `numTracksNow` tracks in the list after the change. Indices of no track (negative or
        past the list before the change) and the removed track's own index stay as they are. */
    static int followTrackIndex (int track, int changed, bool inserted, int numTracksNow) noexcept;
    void addTrackListListener (TrackListListener* listener);
    void removeTrackListListener (TrackListListener* listener);

    int getFirstTrackOfType (TimelineTrackType type) const;
    int getFirstVisualTrackIndex() const;
    int getNumAudioTracks() const;
    int getNumVisualTracks() const;
    bool isAudioTrack (int track) const;
    bool isVisualTrack (int track) const;
    int getTrackHeight (int track) const;
    juce::String getTrackCode (int track) const;
    std::vector<int> getVisualTracksInCompositingOrder() const;
    int getVisualLayerNumberForTrack (int track) const;
    juce::String getVisualLayerLabelForTrack (int track) const;
    /** A track's number among the tracks of its type in `list` (1 for the first); reads the list only
        (no lock), so the timeline panel shares it. `track` must be in the list. */
    static int trackTypeOrdinal (const std::vector<TimelineTrackInfo>& list, int track);
    /** A visual track's layer label ("L1 [Base]" ... "Ln [Front]", the two ends swapped when the top
        track is in front) from the first visual track and the number of tracks; empty for a track
        outside the visual block. Pure, so the timeline panel shares it. */
    static juce::String visualLayerLabel (int track, int firstVisualTrack, int numTracks, bool topInFront);
    double getTotalDurationSeconds() const;

    //==============================================================================
    // Clip editing: adding.
    void addSceneClip (const juce::String& name, double start, double duration, int factoryPreset, int visualMode,
                       int track, int gridRows, int gridCols);
    void addLyricClip (double start, double end, const juce::String& text, int track);
    void addLogoClip (const juce::String& name, double start, double duration, int track, const juce::File& file);
    void addMediaClip (const juce::String& name, const juce::File& file, double start, double duration, int track,
                       int videoWidth, int videoHeight, double videoFps, double videoDuration,
                       const juce::Image& thumbnail);
    void addFXClip (const juce::String& name, FXFilterType filterType, double start, double duration, int track,
                    float intensity);

    // Moving (the clip changes track only to a valid track of its kind).
    bool moveAudioClip (int clip, double start, bool recordUndo, int track);
    bool moveSceneClip (int clip, double start, int track, bool recordUndo);
    bool moveLyricClip (int clip, double start, int track, bool recordUndo);
    bool moveLogoClip (int clip, double start, int track, bool recordUndo);
    bool moveMediaClip (int clip, double start, int track, bool recordUndo);
    bool moveFXClip (int clip, double start, int track, bool recordUndo);

    // Trimming.
    bool trimAudioClip (int clip, double start, double duration, double sourceOffset, bool recordUndo);
    bool trimSceneClip (int clip, double start, double duration, bool recordUndo);
    bool trimLyricClip (int clip, double start, double end, bool recordUndo);
    bool trimLogoClip (int clip, double start, double duration, bool recordUndo);
    bool trimMediaClip (int clip, double start, double duration, double sourceOffset, bool recordUndo);
    bool trimFXClip (int clip, double start, double duration, bool recordUndo);

    bool setAudioClipFades (int clip, double fadeIn, double fadeOut, bool recordUndo);

    // Splitting.
    bool splitAudioClipAtTime (int clip, double time);
    bool splitSceneClipAtTime (int clip, double time);
    bool splitLyricClipAtTime (int clip, double time);
    bool splitLogoClipAtTime (int clip, double time);
    bool splitMediaClipAtTime (int clip, double time);
    bool splitFXClipAtTime (int clip, double time);

    // Removing.
    bool removeAudioClip (int clip);
    bool removeSceneClip (int clip);
    bool removeLyricClip (int clip);
    bool removeLogoClip (int clip);
    bool removeMediaClip (int clip);
    bool removeFXClip (int clip);

    // Duplicating (time < 0: right after the source). Returns the copy's index, -1 for an invalid clip.
    int duplicateAudioClip (int clip, int track, double time);
    int duplicateSceneClip (int clip, int track, double time);
    int duplicateLyricClip (int clip, int track, double time);
    int duplicateLogoClip (int clip, int track, double time);
    int duplicateMediaClip (int clip, int track, double time);
    int duplicateFXClip (int clip, int track, double time);

    // Pasting a copy of a clip record kept outside the document (the timeline editor's clipboard):
    // placed as the duplicate of that kind places a copy (on `track` when it is of the clip's kind,
    // else on the record's own track, or a free or new track of the kind when that is gone or, for
    // media and FX clips, of another kind; moved later past overlapping clips), with the same undo
    // step. Returns the new index; the record's audio buffer is shared, not copied.
    int pasteAudioClipCopy (const AudioClip& clip, int track, double time);
    int pasteSceneClipCopy (const SceneClip& clip, int track, double time);
    int pasteLyricClipCopy (const LyricClip& clip, int track, double time);
    int pasteLogoClipCopy (const LogoClip& clip, int track, double time);
    int pasteMediaClipCopy (const MediaClip& clip, int track, double time);
    int pasteFXClipCopy (const FXClip& clip, int track, double time);

    bool setFXClipFilterType (int clip, FXFilterType filterType);
    bool setFXClipIntensity (int clip, float intensity);
    bool setSceneClipTransform (int clip, float posX, float posY, float scaleX, float scaleY, bool recordUndo);
    bool setMediaClipTransform (int clip, float posX, float posY, float scaleX, float scaleY, bool recordUndo);

    //==============================================================================
    // Scene clips and the active scene.
    bool setSceneClipGridSize (int clip, int rows, int cols);
    /** Replaces a scene clip's visual mode only: its factory preset, grid and place stay. An empty
        `name` names the clip after the mode drawn (see sceneClipNameForMode). */
    bool setSceneClipVisualMode (int clip, int mode, const juce::String& name);
    /** A scene clip's name once it draws `mode`: "Section: <mode's name>" for a name of the form
        "Section: ..." (not itself a mode's name), else the mode's name. */
    static juce::String sceneClipNameForMode (const juce::String& name, int mode);
    void applySingleVisualModeToSceneTrack (int mode, int rows, int cols);
    int getActiveSceneClipIndexAtTime (double time, int track) const;
    std::vector<SceneClip> getActiveSceneClipsAtTime (double time) const;
    int getActiveScenePresetAtTime (double time, int track) const;
    int getActiveSceneModeAtTime (double time, int track) const;

    /** The scene clip with the id (see SceneClip::id), or -1; 0 names no clip. */
    int findSceneClipById (juce::int64 id) const;
    /** A scene clip id never handed out before in this process. Every new scene clip (added, split
        off, duplicated, pasted, copied with its track) takes one; a clip read from a project keeps
        its stored id when that is positive and unique in the document. */
    static juce::int64 newSceneClipId() noexcept;
    /** Makes sure ids up to `id` are never handed out again (ids read from a file). */
    static void reserveSceneClipIds (juce::int64 id) noexcept;

    /** Grid size (rows and cols) of a factory preset: 2, 3, 1 or 6; 1 for any unknown preset. */
    static int getFactoryPresetGridSize (int factoryPreset) noexcept;

    //==============================================================================
    // The "Timeline" element of project files.

    /** Builds the "Timeline" element from the document (under the lock); the caller owns it. */
    std::unique_ptr<juce::XmlElement> saveToXml() const;

    /** Replaces the whole document from a "Timeline" element. Stops the transport, reads audio
        files, still images and thumbnails and builds the new document without holding the lock,
        then swaps it in; the undo history is cleared and the playhead goes to 0. Missing attributes
        take their defaults, stored track references that name no track are redirected, modes and
        grid sizes are clamped, keyframes are sorted by time, and audio whose file is missing or
        unreadable plays as the generated demo loop at its stored rate while keeping its stored path.
        Never fails on its input. Relative paths in the element are read against projectFolder, and
        a file missing at its stored path is looked for there too (see locateStoredFile). shouldStop, when
        given, is asked between clips and inside the decoding of their files: when it asks for the
        end, the document stays as it was and the result is false. */
    bool loadFromXml (const juce::XmlElement& timelineXml, const juce::File& projectFolder = {},
                      const std::function<bool()>& shouldStop = {});

    /** As loadFromXml, but reads only the document, which is complete when it returns: no audio is
        decoded, no picture read and no program started on the calling thread. What its clips need
        of their files (audio samples, thumbnails, still pictures, whether a logo can be read) is
        read by a thread of the model's own and put into the document on the message thread. Until
        then an audio clip has no samples (it plays nothing and draws no waveform) and a media clip
        no thumbnail (the stage decodes a still picture itself when it needs one); isLoadingMedia()
        is true. An audio clip that stores no length takes that of a clip whose file is missing.
        Without a message thread it loads everything at once, as loadFromXml does. */
    void loadDocumentFromXml (const juce::XmlElement& timelineXml, const juce::File& projectFolder = {});

    /** The file a path stored in a project names: the stored place or, when nothing is there any
        more, the same place relative to the project's folder (a project folder moved or renamed
        with its media inside), the longest part of the stored path that exists under it first.
        Without a project folder, or when no such file exists, the stored place. */
    static juce::File locateStoredFile (const juce::String& storedPath, const juce::File& projectFolder);

    /** Counts the documents that replaced a whole document (a load, a reset): work made of one
        document (an export) ends when it changes. */
    std::atomic<juce::uint32> documentGeneration { 0 };

    /** Whether the files of a document read by loadDocumentFromXml are still being read. */
    bool isLoadingMedia() const noexcept { return mediaLoading.load(); }
    /** How many times read media went into the document: views that draw waveforms and thumbnails
        repaint when it changes. */
    std::atomic<juce::uint32> mediaArrivals { 0 };
    /** The mediaArrivals whose unread files a studio window has told the user of (message thread). */
    juce::uint32 unreadToldForArrival = 0;

    /** For tests: when set, called with every file decodeAudioFile is asked to decode, on the
        thread that decodes it. */
    using DecodeObserver = void (*) (const juce::File& file);
    static std::atomic<DecodeObserver> decodeObserverForTests;

    /** When set, loadFromXml decodes each audio file only where its clips play it, from a second
        before the earliest clip's offset in the file to a second after the latest clip's end: a
        renderer that never edits the clips reads and holds no more of a long file than it plays.
        A clip without a stored length makes its file decode to its end. A file entered past its
        start holds only that part, and its clips' offsets count from there (what they play is the
        same): such a timeline is for rendering, not for saving. Set before loading; the studio
        leaves it off so that clips can be lengthened and saved. */
    bool decodeOnlyPlayedAudio = false;

    /** The files the last loadFromXml could not read, in document order: audio clips (which play
        the generated loop meanwhile), video, image and logo clips; each keeps its reference. A clip
        that names no file is not among them. */
    std::vector<UnreadInput> unreadInputs;

    /** The unread files (see unreadInputs) that clips of the document still name: what a film
        made now would show or play a stand-in for. Message thread. */
    std::vector<UnreadInput> findUnreadInputsInUse() const;

    /** The audio clips that play on past the end of their source within [start, end) of the
        timeline (a file still being written, a trimmed file): one line each, naming the clip, its
        file, how far it plays and how long the file is. Their film is silent from there. */
    juce::StringArray describeShortSources (double startSeconds, double endSeconds) const;

    /** Longest stretch of generated loop that stands in for missing audio (the clip keeps its length). */
    static constexpr double kMaxReplacementLoopSeconds = 120.0;

    /** Latest time a clip read from a file may start or end at (and the earliest, negated): in a
        project, a start beyond it is moved to it and an end beyond it is pulled back to it; a lyric
        file's lines stamped beyond it are left out. Far more than any show needs, and small enough
        for every count of frames, ticks or samples derived from it. */
    static constexpr double kMaxClipTimeSeconds = 24.0 * 60.0 * 60.0;

    /** An imported clip's duration from a start within the limits, cut short where it would run past
        kMaxClipTimeSeconds (a file that claims to last for years): the clip then stays as it is
        through a save. */
    static double durationWithinLimits (double start, double duration) noexcept;

    //==============================================================================
    // Audio clips, the demo synth loop, timeline audio and the blank and demo projects.
    // (Decoding and synthesis run outside `lock`; only the finished records are swapped in under it.)

    /** Replaces the document with the four empty tracks A1, M1, V1, T1; stops the transport at 0
        and clears the undo history. */
    void resetToBlankProject();

    /** The blank project plus the 16 s demo loop, four scene clips and two lyric clips, layered with
        the lowest track (the text) in front; stops the transport at 0 and clears the undo history. */
    void resetToDefaultDemoProject();

    /** Reads a whole audio file (WAV, AIFF, FLAC, Ogg, MP3) into a new clip at max(start, 0) on the
        given Audio track, or a free or new one (undo "Import Audio Clip"). False when the file is
        missing, unreadable, empty or longer than a 32-bit sample count. */
    bool importAudioFile (const juce::File& file, double startSeconds, int track);

    /** Synthesises the 128 BPM demo loop into a new clip "Synthwave Loop (128 BPM)" at 0 on the given
        Audio track, or a free or new one (undo "Add Synthwave Demo Loop"). */
    void addGeneratedDemoClip (double durationSeconds, double sampleRate, int track);

    /** Rewrites a clip's 256 waveform peaks from its buffer, offset, duration and sample rate. */
    static void computeWaveformPeaks (AudioClip& clip);

    /** Decodes a whole audio file into a shared two-channel buffer (a mono file is copied to both
        channels, up to eight channels are folded into the two, each heard; more are refused). MP3
        encoder delay and padding are trimmed, a chained Ogg's links all play at the highest rate
        among them, and files above 96 kHz are brought down to it, band-limited. Leaves the outputs
        untouched and returns false for a missing or unreadable file, no samples, no sample rate,
        or more samples than fit a signed 32-bit count. Takes no lock.
        The file is decoded as it streams: memory follows the samples the file really holds,
        whatever length its header claims. shouldStop, when given, is asked between blocks; a
        decode it stops is a failure. [fromSeconds, limitSeconds) is the decode's budget: nothing
        past limitSeconds of the file is read or kept (unless it is negative), and a file that can
        be entered at any frame (all but MP3 and chained Ogg) is read from fromSeconds on; the
        buffer's first sample then lies at *startSeconds of the file (0 when read from its start). */
    bool decodeAudioFile (const juce::File& file, SharedAudioBuffer& samples, double& sampleRate,
                          const std::function<bool()>& shouldStop = {}, double limitSeconds = -1.0,
                          double fromSeconds = 0.0, double* startSeconds = nullptr);

    /** Why decodeAudioFile refuses a file, in words for the user: the file cannot be opened, it is
        in a format the studio does not read (named: "M4A audio", "Opus audio", "64-bit float WAV"),
        it holds no samples, or it is damaged. Takes no lock. */
    juce::String describeUnreadableAudioFile (const juce::File& file) const;

    /** The demo loop's samples: two channels of int(duration x rate) samples (empty when that is not
        above 0 or does not fit a 32-bit count). Pure; takes no lock. */
    static SharedAudioBuffer synthesiseDemoLoop (double durationSeconds, double sampleRate);

    /** One sample of the demo loop at index i and rate R (left and right). */
    static std::pair<float, float> demoLoopSample (int index, double sampleRate) noexcept;

    /** Clears the buffer and mixes into it the unmuted audio clips over the slice that starts at
        startSeconds, resampled to sampleRate. Stateless; allocates nothing. Any thread. */
    void renderOfflineAudioSlice (juce::AudioBuffer<float>& buffer, double startSeconds, double sampleRate) const;

    /** While playing: fills the buffer with the timeline audio at the playhead and advances the
        playhead, wrapping or stopping at the end of the timeline. Audio thread: never waits for
        `lock`, allocates nothing and posts nothing. It mixes the document itself when the lock is
        free, and otherwise the last published copy of what playback needs (the same samples while
        the document has not changed since that copy was made). */
    void renderTransportAudioBlock (juce::AudioBuffer<float>& buffer, double sampleRate);

    /** Publishes a new copy of what playback needs (the unmuted audio clips and the timeline's
        length) when it differs from the published one, for the audio thread to mix while someone
        else holds the lock; copies no longer read are freed here, never on the audio thread. A
        timer on the message thread calls it every 20 ms (skipping a turn while the lock is busy);
        any thread may call it. False when it did not wait for a busy lock. */
    bool refreshPlaybackSnapshot (bool waitForLock = true);

    /** The highest sample rate among the audio clips above 8000 Hz, else fallbackRate: the mix
        runs at it, so no clip is brought down to a lower rate. */
    double getDominantAudioSampleRate (double fallbackRate) const;

    /** The rate a video's AAC soundtrack is written at for a timeline rate: the rate itself when
        AAC takes it (96, 88.2, 64, 48, 44.1, 32, 24, 22.05, 16, 12, 11.025 or 8 kHz, or 7350 Hz),
        otherwise the next of those above it (96 kHz at most: clips are kept at no more than that;
        48 kHz for no rate); the mix resamples every clip to it. */
    static double getEncodableAudioSampleRate (double rate) noexcept;

    /** Writes the mix of [start, end) as a 24-bit stereo WAV file at the given rate, soft-clipped
        below full scale. Deletes the file first. False when start >= end, the rate is not above 0,
        or the file cannot be written. Message thread, transport stopped. */
    bool exportAudioMixdownToWavFile (const juce::File& file, double startSeconds, double endSeconds,
                                      double sampleRate) const;

    /** The same mix written into `stream` (which the WAV writer takes over and deletes; it must
        be able to seek back for the header). `shouldStop`, when set, is asked before every block
        and ends the writing early. False when stopped, when a write failed (the stream's write
        reports it), or for the cases above. */
    bool writeAudioMixdownAsWav (std::unique_ptr<juce::OutputStream> stream, double startSeconds, double endSeconds,
                                 double sampleRate, const std::function<bool()>& shouldStop = {}) const;

    /** Bytes that the WAV file of the mixdown of [start, end) at the given rate takes at most; -1
        when there is no such mixdown. */
    static juce::int64 getMixdownFileSize (double startSeconds, double endSeconds, double sampleRate);

    static constexpr int kNumWaveformPeaks = 256;
    static constexpr int kMixdownBlockSize = 4096;
    static constexpr const char* kDemoLoopName = "Synthwave Loop (128 BPM)";

    //==============================================================================
    // Automation lanes and keyframes.

    /** Lane ids that name no parameter: a layer's opacity and an FX track's route. */
    static constexpr const char* trackOpacityLaneID = "track_opacity";
    static constexpr const char* fxTargetRouteLaneID = "fx_target_route";

    /** Whether a track of the type may take the id as its automation target (empty ids never). */
    static bool isAutomationParamAllowedForTrackType (TimelineTrackType type, const juce::String& paramID);

    /** The keyframe curve at t (keyframes sorted by time); the default for an empty list. */
    static float evaluatePointsWithTension (const std::vector<KeyframePoint>& keyframes, double t, float defaultValue);

    bool setTrackAutomationParamID (int track, const juce::String& paramID);
    juce::String getTrackActiveAutomationParamID (int track) const;
    bool hasTrackAutomation (int track, const juce::String& paramID) const;
    int getTrackActiveAutomationCount (int track) const;
    juce::StringArray getTrackAutomatedParamIDs (int track) const;
    bool clearTrackAutomation (int track, const juce::String& paramID);
    bool addOrUpdateTrackKeyframe (int track, double time, float value, float tension, bool recordUndo);
    bool addOrUpdateTrackKeyframeForParam (int track, const juce::String& paramID, double time, float value,
                                           float tension, bool recordUndo);
    /** Moves a keyframe of the track's active lane; returns its new index, -1 on failure. */
    int moveTrackKeyframe (int track, int pointIndex, double time, float value, bool recordUndo);
    bool removeTrackKeyframe (int track, int pointIndex);
    float evaluateTrackAutomation (int track, const juce::String& paramID, double t, float defaultValue) const;
    float evaluateTrackAutomation (int track, double t, float defaultValue) const;

    /** A layer's opacity: 0 for a muted track, else its "track_opacity" lane (1 without one). */
    float getTrackOpacityAtTime (int track, double t) const;
    float getActiveLyricOpacityAtTime (double t) const;
    float getLogoTrackOpacityAtTime (double t) const;

    void setActiveAutomationParamID (const juce::String& paramID);
    /** The first timeline-wide lane with the id; valid only until the lane list next changes. */
    AutomationLane* getAutomationLaneForParam (const juce::String& paramID);
    const AutomationLane* getAutomationLaneForParam (const juce::String& paramID) const;
    void addOrUpdateKeyframe (const juce::String& paramID, double time, float value, float tension, bool recordUndo);
    float evaluateAutomation (const juce::String& paramID, double t, float defaultValue) const;

    /** One parameter write of the automation at a time. */
    struct AutomationValue
    {
        juce::RangedAudioParameter* parameter = nullptr;
        float normalisedValue = 0.0f;
    };

    /** The writes of all automation at t, in application order (timeline-wide lanes, then the lanes
        of each unmuted track; later writes win). Collected under the lock; writes nothing. */
    std::vector<AutomationValue> collectAutomationValues (juce::AudioProcessorValueTreeState& state, double t) const;

    /** Writes all automation at t into the parameters. The values are collected under the model's
        lock and written (setValueNotifyingHost) after it is released, so no parameter listener or
        host callback runs inside the lock. */
    void applyTimelineAutomationToAPVTS (juce::AudioProcessorValueTreeState& state, double t);

    /** Folds a hand-moved normalised value into the lanes of the id at the playhead (no undo step). */
    void syncManualParameterChangeToAutomation (const juce::String& paramID, float value);

    //==============================================================================
    // Lyric and logo clips.

    /** One timed line of a lyric file. */
    struct TimedLyricLine
    {
        double time = 0.0;
        juce::String text;
    };

    /** The timed lines of a lyric file's lines (".lrc" tags), in file order; other lines are skipped,
        and so are lines stamped beyond the timeline's limits (kMaxClipTimeSeconds either way). */
    static std::vector<TimedLyricLine> parseTimedLyricLines (const juce::StringArray& lines);

    /** Imports the timed lines of a ".lrc" file onto a Lyrics track (-1 or a non-Lyrics track: a new
        one named after the file). True only when at least one clip was added; otherwise the document
        is left as it was (no new track, no undo step). */
    bool importLyricsFromFile (const juce::File& file, int track);
    bool updateLyricClipText (int clip, const juce::String& text);
    juce::String getActiveLyricAtTime (double t) const;
    juce::String getActiveLyricAtTimeOnTrack (int track, double t) const;
    bool isLogoVisibleAtTimeOnTrack (int track, double t) const;
    /** The picture file of the first logo clip on the track that covers t (empty when none does, or
        when that clip names no file of its own). */
    juce::String getLogoSourceAtTimeOnTrack (int track, double t) const;
    bool isLogoVisibleAtTime (double t) const;

    //==============================================================================
    // Media clips: import and frame lookup.

    /** Adds a media clip for a video or still image. False when the file does not exist, or when a
        file that is not a still image cannot be probed as a video; nothing is added then. */
    bool importVideoFile (const juce::File& file, double startSeconds, int track, bool extractAudio);
    int getActiveMediaClipIndexAtTime (double t, int track) const;
    /** Copies of the media clips active at t, back to front. */
    std::vector<MediaClip> getActiveMediaClipsAtTime (double t) const;
    /** The source time a clip shows at timeline time t (speed, offset and looping applied). */
    static double getMediaSourceTimeForClip (const MediaClip& clip, double t);
    /** The picture a clip shows at t. A still image clip without its picture has it decoded once
        (outside the model's lock; in-process decoders only, except in an export) and kept with the
        clip records of that file; a picture that cannot be decoded is not tried again. */
    juce::Image getMediaFrameForClip (const MediaClip& clip, double t, int width, int height, bool exporting);
    juce::Image getActiveMediaFrameAtTime (double t, int width, int height, bool exporting);
    /** Starts an export's decoding at its frame rate: pictures that an earlier export could not
        decode are tried again, once per file in this export, and videos are read in order, each
        frame waited for (see VideoMediaReader::beginExportDecoding). */
    void beginExportDecoding (double framesPerSecond = 30.0, std::function<bool()> shouldStop = {});
    void endExportDecoding();
    /** Reads ahead, for an export, the video frames the media clips active at t will ask for at a
        frame of width x height, waiting at most `limitMs` in all. True when drawing that frame
        will not wait for a decoder (or a decoder failed, or the export's stop was asked for);
        false while a decoder still works. */
    bool prepareExportMediaFrames (double t, int width, int height, int limitMs);
    float getMediaTrackOpacityAtTime (int track, double t) const;

    //==============================================================================
    // Snap-filter clips and routing.

    /** One filter to apply now, copied from an active FX clip. */
    struct ActiveFilterInstance
    {
        FXFilterType filterType = FXFilterType::Glitch;
        float intensity = 1.0f;
    };

    /** The route of an FX track that sends its filters over the whole composed frame. */
    static constexpr int masterRoute = -1;

    std::vector<FXClip> getActiveFXClipsAtTime (double t) const;
    std::vector<FXClip> getActiveFXClipsOnTrackAtTime (int track, double t) const;
    /** Indices of the Scene, Lyrics, Logo and Media tracks, ascending. */
    std::vector<int> getValidTargetTracksForFX() const;
    juce::String getTargetTrackLabel (int track) const;
    /** The track an FX track's filters apply to at t; -1 for the master pass (or a non-FX track). */
    int getFXTrackTargetRouteAtTime (int track, double t) const;
    bool setFXTrackTargetRoute (int track, int route);
    /** The filters for the layer of track target at t (target -1: the master pass), in order. */
    std::vector<ActiveFilterInstance> getActiveFXFiltersForTrackAtTime (int target, double t) const;
    /** The filters of every layer at t in one pass over the tracks and clips, for a whole frame:
        entry k + 1 holds getActiveFXFiltersForTrackAtTime (k, t), entry 0 the master pass's. */
    std::vector<std::vector<ActiveFilterInstance>> getActiveFXFiltersOfAllTracksAtTime (double t) const;

    //==============================================================================
    static constexpr int kMinTrackHeight = 18;
    static constexpr int kMaxTrackHeight = 320;
    static constexpr int kDefaultTrackHeight = 42;
    static constexpr int kMaxGridSize = 6;
    static constexpr int kUndoSteps = 100;

    juce::AudioFormatManager formatManager;
    mutable juce::CriticalSection lock;
    juce::UndoManager undoManager { kUndoSteps, 30 };

    std::vector<TimelineTrackInfo> tracks;
    std::vector<AudioClip> audioClips;
    std::vector<SceneClip> sceneClips;
    std::vector<LyricClip> lyricClips;
    std::vector<LogoClip> logoClips;
    std::vector<MediaClip> mediaClips;
    std::vector<FXClip> fxClips;
    std::vector<AutomationLane> automationLanes;
    juce::String activeAutomationParamID { "mesh_deform_amount" };

    // Probes media and decodes frames; its decode thread runs for the model's whole life.
    VideoMediaReader videoReader;

    // Transport fields: each read and written whole, without the model's lock.
    std::atomic<bool> isPlaying { false };
    std::atomic<bool> loopPlayback { true };
    std::atomic<double> playheadSeconds { 0.0 };
    std::atomic<int> selectedTrackIndex { 1 };
    std::atomic<int> visualLayeringMode { 1 }; // 1: top visual track in front; 0: top visual track is the base

private:
    /** Resynchronises a track's active automation id, automation id and point copy. */
    static void resynchroniseTrack (TimelineTrackInfo& track);

    /** Shifts every clip track index and FX route at or after `from` by `delta` (inside the lock). */
    void shiftTrackReferences (int from, int delta);
    /** addTrack without telling anyone: for building a whole new document (inside the lock). */
    int insertTrack (TimelineTrackType type, const juce::String& name, const juce::String& automationParamId);
    /** Keeps `selectedTrackIndex` on its track and tells the listeners, after a track went into
        the list at `index` or out of it (inside the lock). */
    void trackListChanged (int index, bool inserted);
    std::vector<TrackListListener*> trackListListeners; // message thread only

    bool isValidTrack (int track) const noexcept { return track >= 0 && track < (int) tracks.size(); }
    bool trackHasType (int track, TimelineTrackType type) const noexcept
    {
        return isValidTrack (track) && tracks[(size_t) track].type == type;
    }
    bool isMutedTrack (int track) const noexcept { return isValidTrack (track) && tracks[(size_t) track].muted; }

    /** The route of FX track `track` at t, given the visual tracks (inside the lock). */
    int fxRouteAtTime (int track, const std::vector<int>& targets, double t) const;

    /** Mixes the unmuted audio clips over the slice into the cleared buffer (inside the lock). */
    void mixAudioClips (juce::AudioBuffer<float>& buffer, double t0, double rate) const noexcept;
    /** See getTotalDurationSeconds (inside the lock). */
    double totalDurationSeconds() const noexcept;

    /** What playback needs of the document, immutable once published. */
    struct PlaybackVoice
    {
        SharedAudioBuffer buffer;
        double start = 0.0, duration = 0.0, sourceOffset = 0.0, sampleRate = 0.0, fadeIn = 0.0, fadeOut = 0.0;
        float gain = 1.0f;
        bool operator== (const PlaybackVoice&) const = default;
    };
    struct PlaybackSnapshot
    {
        std::vector<PlaybackVoice> voices; // the unmuted clips with samples, in document order
        double totalSeconds = 0.0;
        bool operator== (const PlaybackSnapshot&) const = default;
    };
    /** Mixes the published snapshot (audio thread); false when none could be read. */
    bool mixPublishedPlayback (juce::AudioBuffer<float>& buffer, double t0, double rate, double& total) noexcept;

    // The published snapshot, and per reading audio thread the one it reads: a snapshot is freed
    // only once it is neither published nor read. Writers take playbackWriters; readers only swap
    // pointers.
    static constexpr int kPlaybackReaders = 4;
    std::atomic<const PlaybackSnapshot*> publishedPlayback { nullptr };
    std::array<std::atomic<const PlaybackSnapshot*>, kPlaybackReaders> playbackReaders {};
    std::mutex playbackWriters;
    std::vector<std::unique_ptr<const PlaybackSnapshot>> playbackSnapshots; // under playbackWriters
    OutlivingTimer::Ptr playbackRefresher;
    /** Publishes the first snapshot and, where a message thread exists, starts the refresher. */
    void startPlaybackSnapshots();

    /** Puts a finished audio clip on `track`, or on a free or new Audio track (inside the lock). */
    void placeAudioClip (AudioClip clip, int track);

    // The document's part of loadFromXml and loadDocumentFromXml: with `deferred`, what the clips
    // need of their files is listed there instead of read.
    struct DeferredMedia;
    struct LoadedMedia;
    struct MediaLoadJob;
    bool readTimelineXml (const juce::XmlElement& xml, const juce::File& projectFolder,
                          const std::function<bool()>& shouldStop, DeferredMedia* deferred);
    /** The document as the element states it, before any file is read. */
    struct ParsedDocument;
    static ParsedDocument parseTimelineXml (const juce::XmlElement& xml, const juce::File& projectFolder);
    /** Reads the clips' files now: false when `stop` asked for the end. */
    bool resolveMediaNow (ParsedDocument& parsed, const std::function<bool()>& stop, std::vector<UnreadInput>& unread,
                          std::vector<std::pair<juce::File, double>>& prefetches);
    /** Lists what the clips need of their files, to be read by the media load. */
    static void listDeferredMedia (ParsedDocument& parsed, DeferredMedia& deferred,
                                   std::vector<std::pair<juce::File, double>>& prefetches);
    /** Reads the listed files (on the job's thread; asks `stop` between and inside them). */
    std::shared_ptr<const LoadedMedia> readDeferredMedia (const DeferredMedia& media, const std::function<bool()>& stop);
    void startMediaLoad (std::shared_ptr<const DeferredMedia> media);
    /** Stops and joins the media load in progress; its results, and those kept, are dropped. */
    void cancelMediaLoad();
    /** Message thread: the read media go into the clips that wait for them. */
    void applyLoadedMedia (std::shared_ptr<const LoadedMedia> media);
    /** Gives the clips that still wait for their media (in the document, or back through an undo or
        a paste) what was read for them (inside the lock). */
    void fillPendingMediaLocked();
    std::shared_ptr<MediaLoadJob> mediaJob;          // the load in progress, if any
    std::shared_ptr<const LoadedMedia> loadedMedia;  // what the last load read, kept for the document's life (under the lock)
    std::atomic<bool> mediaLoading { false };

    /** The decoded picture of a still image clip that lacks one (see getMediaFrameForClip). */
    juce::Image decodeStillPictureOnce (const juce::String& path, bool exporting);

    // Still pictures that could not be decoded, without and with external programs.
    juce::CriticalSection undecodableStillsLock;
    std::set<juce::String> undecodableStills, undecodableStillsInExport;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimelineModel)
};

} // namespace gwk

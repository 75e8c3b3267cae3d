// SPDX-License-Identifier: GPL-3.0-or-later
// The "Timeline" element of project files: writing, and reading it back into a document.
#include "TimelineModel.h"
#include "shared/SafeImageReader.h"
#include "core/SafeXmlAttributes.h"
#include "shared/RegularFiles.h"
#include "core/VisualModes.h"
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <map>
#include <set>
#include <thread>

namespace gwk
{
namespace
{
//==============================================================================
// Attribute readers. A project file is outside input: numbers that are not finite take the
// attribute's default, integers are read without overflow, floats stay within float range.

constexpr auto& readReal = readRealAttributeSafely;
constexpr auto& readFloat = readFloatAttributeSafely;
constexpr auto& readInt = readIntAttributeSafely;

bool readBool (const juce::XmlElement& e, const char* name, bool fallback)
{
    return readInt (e, name, fallback ? 1 : 0) != 0;
}

juce::String readText (const juce::XmlElement& e, const char* name, const juce::String& fallback = {})
{
    return e.hasAttribute (name) ? e.getStringAttribute (name) : fallback;
}

/** A clip time from a file, within the timeline's limits. */
double boundedClipTime (double t)
{
    return juce::jlimit (-TimelineModel::kMaxClipTimeSeconds, TimelineModel::kMaxClipTimeSeconds, t);
}

/** Keeps a stored clip within the timeline's limits: a start or an end beyond a limit is brought
    to it (the start early enough for the shortest duration the clip may have). Times within the
    limits stay exactly as stored. */
void boundClipSpan (double& start, double& duration, double shortestDuration = 0.0)
{
    const double end = start + duration;
    const double boundedStart = std::min (boundedClipTime (start), TimelineModel::kMaxClipTimeSeconds - shortestDuration);
    const double boundedEnd = boundedClipTime (end);
    if (boundedStart != start || boundedEnd != end)
    {
        duration = boundedEnd - boundedStart;
        if (shortestDuration > 0.0)
            duration = std::max (duration, shortestDuration);
    }
    start = boundedStart;
}

// What a file may set of a clip: the limits the studio's own edits keep.
constexpr float kMaxStoredClipGain = 16.0f; // +24 dB
constexpr float kMinStoredPlaybackSpeed = 0.1f, kMaxStoredPlaybackSpeed = 4.0f;

/** A scene or media layer's place and size, within the limits of the stage's transform edits. */
void readLayerPlacement (const juce::XmlElement& e, float& posX, float& posY, float& scaleX, float& scaleY)
{
    posX = juce::jlimit (-1.0f, 2.0f, readFloat (e, "posX", 0.5f));
    posY = juce::jlimit (-1.0f, 2.0f, readFloat (e, "posY", 0.5f));
    scaleX = juce::jlimit (0.05f, 4.0f, readFloat (e, "scaleX", 1.0f));
    scaleY = juce::jlimit (0.05f, 4.0f, readFloat (e, "scaleY", 1.0f));
}

/** Why a named file cannot be opened; a relative path without a project folder names none. */
juce::String describeUnopenable (const juce::File& file, const juce::String& storedPath)
{
    if (file == juce::File())
        return "\"" + storedPath + "\" is a relative path and the project's folder is not known";
    return describeUnopenableFile (file);
}

/** Collects unread inputs, one per kind and file. */
struct UnreadInputList
{
    std::vector<UnreadInput> items;

    void add (const juce::String& kind, const juce::File& file, const juce::String& storedPath, const juce::String& reason)
    {
        UnreadInput input { kind, file == juce::File() ? storedPath : file.getFullPathName(), reason };
        for (const auto& existing : items)
            if (existing == input)
                return;
        items.push_back (std::move (input));
    }
};

/** A regular, non-empty file (devices, pipes and folders are never read as media). */
bool isReadableFile (const juce::File& f)
{
    return f != juce::File() && f.existsAsFile() && f.getSize() > 0;
}

/** Adds one child per item to `parent` (which has no children yet), in the items' order, each
    made by `make`. The framework's append walks the whole child list, so a list of n children built
    by appending costs n squared; this fills the list from its back, each new child going in first. */
template <typename Items, typename Make>
void addChildrenInOrder (juce::XmlElement& parent, const Items& items, Make&& make)
{
    jassert (parent.getFirstChildElement() == nullptr);
    for (auto it = std::rbegin (items); it != std::rend (items); ++it)
        parent.prependChildElement (make (*it));
}

// A lane may hold tens of thousands of points: their names are looked up in the string pool once.
const juce::Identifier& pointTag() { static const juce::Identifier id ("Point"); return id; }
const juce::Identifier& trackPointTag() { static const juce::Identifier id ("TrackPoint"); return id; }

/** Sets a number attribute with the very text the framework writes for it, made here without its
    stream for the values a point mostly holds (a lane's points are most of a large project's text):
    a finite, non-whole value of magnitude between 1e-5 and 1e6 is written fixed with as many
    decimals as the framework chooses for its magnitude, trailing zeros dropped. Any other value goes
    through the framework. */
void setNumberAttribute (juce::XmlElement& e, const juce::Identifier& name, double value)
{
    const double magnitude = std::abs (value);
    if (! std::isfinite (value) || magnitude >= 1.0e6 || magnitude <= 1.0e-5 || (double) (int) value == value)
    {
        e.setAttribute (name, value);
        return;
    }

    const int decimals = magnitude < 1.0 ? (magnitude >= 1.0e-1   ? 16
                                            : magnitude >= 1.0e-2 ? 17
                                            : magnitude >= 1.0e-3 ? 18
                                            : magnitude >= 1.0e-4 ? 19
                                                                  : 20)
                                         : (magnitude < 1.0e1   ? 15
                                            : magnitude < 1.0e2 ? 14
                                            : magnitude < 1.0e3 ? 13
                                            : magnitude < 1.0e4 ? 12
                                            : magnitude < 1.0e5 ? 11
                                                                : 10);
    char text[64];
    const auto written = std::to_chars (text, text + sizeof (text), value, std::chars_format::fixed, decimals);
    if (written.ec != std::errc())
    {
        e.setAttribute (name, value);
        return;
    }
    // Trailing zeros go; one digit stays after the point.
    auto* end = written.ptr;
    while (end[-1] == '0' && end[-2] != '.')
        --end;
    e.setAttribute (name, juce::String (text, (size_t) (end - text)));
}

juce::XmlElement* keyframeXml (const juce::Identifier& tag, const KeyframePoint& k)
{
    static const juce::Identifier time ("time"), val ("val"), tension ("tension");
    auto* p = new juce::XmlElement (tag);
    setNumberAttribute (*p, time, k.time);
    setNumberAttribute (*p, val, (double) k.val);
    setNumberAttribute (*p, tension, (double) k.tension);
    return p;
}

KeyframePoint readKeyframe (const juce::XmlElement& e)
{
    KeyframePoint k;
    k.time = std::max (0.0, readReal (e, "time", 0.0));
    k.val = juce::jlimit (0.0f, 1.0f, readFloat (e, "val", 0.5f));
    k.tension = juce::jlimit (-1.0f, 1.0f, readFloat (e, "tension", 0.0f));
    return k;
}

std::vector<KeyframePoint> readKeyframes (const juce::XmlElement& parent, const char* tag)
{
    std::vector<KeyframePoint> points;
    for (auto* p : parent.getChildWithTagNameIterator (tag))
        points.push_back (readKeyframe (*p));
    // Every evaluator expects ascending times; equal times keep their stored order.
    std::stable_sort (points.begin(), points.end(),
                      [] (const KeyframePoint& a, const KeyframePoint& b) { return a.time < b.time; });
    return points;
}

juce::XmlElement* laneXml (const char* tag, const AutomationLane& lane)
{
    auto* l = new juce::XmlElement (tag);
    l->setAttribute ("paramID", lane.paramID);
    addChildrenInOrder (*l, lane.keyframes, [] (const KeyframePoint& k) { return keyframeXml (pointTag(), k); });
    return l;
}

/** Children with a tag inside a container; a missing container reads as an empty one. */
template <typename Fn>
void forEachChild (const juce::XmlElement& root, const char* container, const char* tag, Fn&& fn)
{
    if (auto* c = root.getChildByName (container))
        for (auto* e : c->getChildWithTagNameIterator (tag))
            fn (*e);
}

TimelineTrackInfo makeBlankTrack (TimelineTrackType type, const char* name, const char* target)
{
    TimelineTrackInfo t;
    t.type = type;
    t.name = name;
    t.automationParamID = target;
    t.activeAutomationParamID = target;
    return t;
}

/** A stored visual mode: -1 (follow the factory preset) or 0..79. */
int clampStoredSceneMode (int mode) noexcept { return mode < 0 ? -1 : clampVisualMode (mode); }

struct DecodedAudio
{
    SharedAudioBuffer buffer;
    double sampleRate = 0.0;
    double start = 0.0; // where in the file the buffer's first sample lies
};

/** The part of a file its clips play, with a second to spare either side; `to` < 0: to its end. */
struct PlayedSpan
{
    double from = 0.0, to = -1.0;
};
} // namespace

//==============================================================================
namespace
{
/** The rate the stand-in loop of a clip whose file gives no samples plays at: the rate the clip
    stored, when it is a usual one, so that its record stays what it was whether or not its file
    can be read. */
double standInRate (double storedRate) noexcept
{
    return storedRate >= 8000.0 && storedRate <= 96000.0 ? storedRate : 48000.0;
}

/** What an audio clip read from a project file or a restored session becomes once what its file
    gives is known; the one rule for a document read at once and for one whose files are read
    afterwards, so that the record a save writes is the same either way and whenever the file's
    answer comes.
    - With samples (`samplesStart`: where in the file they begin), the clip plays them at the
      file's rate.
    - Without (the file is missing, unreadable or holds no samples), it plays the generated loop
      at its stored rate (`loop`, null while the loop is still being made) for its stored length,
      at least 0.2 s, from its stored offset, at least 0; it keeps its stored path, so that saving
      never loses the reference. */
void settleAudioClip (AudioClip& c, const juce::String& storedPath, const SharedAudioBuffer& samples, double samplesRate,
                      double samplesStart, const SharedAudioBuffer& loop)
{
    if (samples != nullptr)
    {
        c.buffer = samples;
        c.sampleRate = samplesRate;
        c.sourceOffset -= samplesStart; // a file decoded from inside has its clips' offsets counted from there
        boundClipSpan (c.timelineStart, c.duration);
    }
    else
    {
        c.sourceFile = storedPath;
        c.duration = std::max (0.2, c.duration);
        c.sourceOffset = std::max (0.0, c.sourceOffset);
        boundClipSpan (c.timelineStart, c.duration, 0.2);
        c.sampleRate = standInRate (c.sampleRate);
        c.buffer = loop;
    }
    if (c.buffer != nullptr)
        TimelineModel::computeWaveformPeaks (c);
}

/** The stand-in loops of a load, one per rate, each long enough for every clip of its rate. */
struct StandInLoops
{
    std::map<double, double> longestByRate;
    std::map<double, SharedAudioBuffer> loops;

    void need (double rate, double seconds)
    {
        auto& longest = longestByRate[rate];
        longest = std::max (longest, seconds);
    }
    /** Makes the loops (the loop is the same from its start whatever its length). */
    void make (const std::function<bool()>& stop)
    {
        for (const auto& [rate, seconds] : longestByRate)
        {
            if (stop())
                return;
            loops[rate] = TimelineModel::synthesiseDemoLoop (
                std::min (std::max (0.2, seconds), TimelineModel::kMaxReplacementLoopSeconds), rate);
        }
    }
    SharedAudioBuffer loopFor (double rate) const
    {
        const auto it = loops.find (rate);
        return it != loops.end() ? it->second : nullptr;
    }
};

/** Whether a path component may lead out of the folder it is read in. */
bool leadsElsewhere (const juce::String& component)
{
    return component == "." || component == "..";
}
} // namespace

/** The file a stored path names: where it was stored or, when nothing is there any more, the same
    place relative to the project's folder, for a project folder moved or renamed with its media
    inside: "/home/me/Band/media/song.wav" of a project now in "/home/me/Band Final" is looked for
    as ".../Band Final/Band/media/song.wav", then ".../Band Final/media/song.wav", then
    ".../Band Final/song.wav"; the first that exists is taken. Without a project folder, or when
    no such file exists, the stored place. */
juce::File TimelineModel::locateStoredFile (const juce::String& storedPath, const juce::File& projectFolder)
{
    const auto file = fileFromStoredPath (storedPath, projectFolder);
    if (file == juce::File() || projectFolder == juce::File() || ! juce::File::isAbsolutePath (storedPath) || file.exists())
        return file;
    auto parts = juce::StringArray::fromTokens (storedPath, "/", {});
    parts.removeEmptyStrings (false);
    constexpr int deepest = 8; // components of the stored path looked for under the project's folder
    for (int first = std::max (1, parts.size() - deepest); first < parts.size(); ++first)
    {
        bool elsewhere = false;
        for (int i = first; i < parts.size(); ++i)
            elsewhere = elsewhere || leadsElsewhere (parts[i]);
        if (elsewhere)
            continue;
        const auto candidate = projectFolder.getChildFile (parts.joinIntoString ("/", first));
        if (candidate.existsAsFile())
            return candidate;
    }
    return file;
}

//==============================================================================
/** What the clips of a document read without its media need of their files, one entry per file. */
struct TimelineModel::DeferredMedia
{
    struct Audio
    {
        juce::String key; // the clips' sourceFile
        juce::File file;
        juce::String storedPath;
        std::map<double, double> longestByRate; // per clip rate, the most any of its clips plays (length and offset)
    };
    struct Media
    {
        juce::String key;
        juce::File file;
        juce::String storedPath;
        bool still = false;
        double thumbnailAt = 0.0;
    };
    struct Logo
    {
        juce::String key;
        juce::File file;
        juce::String storedPath;
    };
    std::vector<Audio> audio;
    std::vector<Media> media;
    std::vector<Logo> logos;

    void addAudio (const juce::String& key, const juce::File& file, const juce::String& storedPath, double rate,
                   double seconds)
    {
        auto it = std::find_if (audio.begin(), audio.end(), [&key] (const Audio& a) { return a.key == key; });
        if (it == audio.end())
            it = audio.insert (audio.end(), Audio { key, file, storedPath, {} });
        auto& longest = it->longestByRate[rate];
        longest = std::max (longest, seconds);
    }
    void addMedia (const juce::String& key, const juce::File& file, const juce::String& storedPath, bool still, double at)
    {
        for (const auto& m : media)
            if (m.key == key)
                return;
        media.push_back ({ key, file, storedPath, still, at });
    }
    void addLogo (const juce::String& key, const juce::File& file, const juce::String& storedPath)
    {
        for (const auto& l : logos)
            if (l.key == key)
                return;
        logos.push_back ({ key, file, storedPath });
    }
    bool isEmpty() const noexcept { return audio.empty() && media.empty() && logos.empty(); }
};

/** What was read for a document's clips, by the clips' sourceFile. */
struct TimelineModel::LoadedMedia
{
    struct Audio
    {
        SharedAudioBuffer buffer; // null: the file could not be read, its clips play the stand-in loop
        double sampleRate = 0.0;
        juce::String storedPath;
    };
    struct Picture
    {
        juce::Image image, thumbnail; // image: a still's whole picture
    };
    std::map<juce::String, Audio> audio;
    std::map<double, SharedAudioBuffer> standInLoops; // by rate
    std::map<juce::String, Picture> pictures;
    std::vector<UnreadInput> unread;
};

/** The thread that reads a document's media, and what stops it. */
struct TimelineModel::MediaLoadJob
{
    std::mutex applying;             // held while the results go into the model
    TimelineModel* model = nullptr;  // null once the model went or another document replaced this one
    std::atomic<bool> stop { false };
    std::thread thread;
};

//==============================================================================
std::unique_ptr<juce::XmlElement> TimelineModel::saveToXml() const
{
    const juce::ScopedLock sl (lock);
    auto root = std::make_unique<juce::XmlElement> ("Timeline");
    root->setAttribute ("visualLayeringMode", visualLayeringMode.load());

    auto* tracksXml = root->createNewChildElement ("Tracks");
    addChildrenInOrder (*tracksXml, tracks, [this] (const TimelineTrackInfo& t) {
        auto* e = new juce::XmlElement ("Track");
        e->setAttribute ("index", (int) (&t - tracks.data()));
        e->setAttribute ("type", (int) t.type);
        e->setAttribute ("name", t.name);
        e->setAttribute ("muted", t.muted ? 1 : 0);
        e->setAttribute ("height", t.height);
        e->setAttribute ("automationParamID", t.automationParamID);
        e->setAttribute ("activeAutomationParamID", t.activeAutomationParamID);
        e->setAttribute ("targetRouteTrack", t.targetRouteTrack);
        // The lanes, then the points: filled from the back as well.
        for (auto k = t.points.rbegin(); k != t.points.rend(); ++k)
            e->prependChildElement (keyframeXml (trackPointTag(), *k));
        for (auto lane = t.lanes.rbegin(); lane != t.lanes.rend(); ++lane)
            e->prependChildElement (laneXml ("TrackLane", *lane));
        return e;
    });

    auto* audioXml = root->createNewChildElement ("AudioClips");
    addChildrenInOrder (*audioXml, audioClips, [] (const AudioClip& c) {
        auto* e = new juce::XmlElement ("AudioClip");
        e->setAttribute ("track", c.track);
        e->setAttribute ("name", c.name);
        e->setAttribute ("sourceFile", c.sourceFile);
        e->setAttribute ("timelineStart", c.timelineStart);
        e->setAttribute ("sourceOffset", c.sourceOffset);
        e->setAttribute ("duration", c.duration);
        e->setAttribute ("fadeIn", c.fadeIn);
        e->setAttribute ("fadeOut", c.fadeOut);
        e->setAttribute ("gainLinear", (double) c.gainLinear);
        e->setAttribute ("sampleRate", c.sampleRate);
        return e;
    });

    auto* sceneXml = root->createNewChildElement ("SceneClips");
    addChildrenInOrder (*sceneXml, sceneClips, [] (const SceneClip& c) {
        auto* e = new juce::XmlElement ("SceneClip");
        e->setAttribute ("track", c.track);
        e->setAttribute ("name", c.name);
        e->setAttribute ("start", c.start);
        e->setAttribute ("duration", c.duration);
        e->setAttribute ("factoryPreset", c.factoryPreset);
        e->setAttribute ("visualMode", c.visualMode);
        e->setAttribute ("gridRows", c.gridRows);
        e->setAttribute ("gridCols", c.gridCols);
        e->setAttribute ("posX", (double) c.posX);
        e->setAttribute ("posY", (double) c.posY);
        e->setAttribute ("scaleX", (double) c.scaleX);
        e->setAttribute ("scaleY", (double) c.scaleY);
        if (c.id > 0)
            e->setAttribute ("id", juce::String (c.id));
        return e;
    });

    auto* lyricXml = root->createNewChildElement ("LyricClips");
    addChildrenInOrder (*lyricXml, lyricClips, [] (const LyricClip& c) {
        auto* e = new juce::XmlElement ("LyricClip");
        e->setAttribute ("track", c.track);
        e->setAttribute ("start", c.start);
        e->setAttribute ("end", c.end);
        e->setAttribute ("text", c.text);
        return e;
    });

    auto* logoXml = root->createNewChildElement ("LogoClips");
    addChildrenInOrder (*logoXml, logoClips, [] (const LogoClip& c) {
        auto* e = new juce::XmlElement ("LogoClip");
        e->setAttribute ("track", c.track);
        e->setAttribute ("name", c.name);
        e->setAttribute ("start", c.start);
        e->setAttribute ("duration", c.duration);
        e->setAttribute ("sourceFile", c.sourceFile);
        return e;
    });

    auto* mediaXml = root->createNewChildElement ("MediaClips");
    addChildrenInOrder (*mediaXml, mediaClips, [] (const MediaClip& c) {
        auto* e = new juce::XmlElement ("MediaClip");
        e->setAttribute ("track", c.track);
        e->setAttribute ("name", c.name);
        e->setAttribute ("sourceFile", c.sourceFile);
        e->setAttribute ("timelineStart", c.timelineStart);
        e->setAttribute ("sourceOffset", c.sourceOffset);
        e->setAttribute ("duration", c.duration);
        e->setAttribute ("fadeIn", c.fadeIn);
        e->setAttribute ("fadeOut", c.fadeOut);
        e->setAttribute ("opacity", (double) c.opacity);
        e->setAttribute ("playbackSpeed", (double) c.playbackSpeed);
        e->setAttribute ("looping", c.looping ? 1 : 0);
        e->setAttribute ("isStaticImage", c.isStaticImage ? 1 : 0);
        e->setAttribute ("videoWidth", c.videoWidth);
        e->setAttribute ("videoHeight", c.videoHeight);
        e->setAttribute ("videoFps", c.videoFps);
        e->setAttribute ("videoDuration", c.videoDuration);
        e->setAttribute ("posX", (double) c.posX);
        e->setAttribute ("posY", (double) c.posY);
        e->setAttribute ("scaleX", (double) c.scaleX);
        e->setAttribute ("scaleY", (double) c.scaleY);
        return e;
    });

    auto* fxXml = root->createNewChildElement ("FXClips");
    addChildrenInOrder (*fxXml, fxClips, [] (const FXClip& c) {
        auto* e = new juce::XmlElement ("FXClip");
        e->setAttribute ("track", c.track);
        e->setAttribute ("name", c.name);
        e->setAttribute ("start", c.start);
        e->setAttribute ("duration", c.duration);
        e->setAttribute ("filterType", (int) c.filterType);
        e->setAttribute ("intensity", (double) c.intensity);
        return e;
    });

    auto* lanesXml = root->createNewChildElement ("AutomationLanes");
    addChildrenInOrder (*lanesXml, automationLanes, [] (const AutomationLane& lane) { return laneXml ("Lane", lane); });

    return root;
}

//==============================================================================
bool TimelineModel::loadFromXml (const juce::XmlElement& xml, const juce::File& projectFolder,
                                 const std::function<bool()>& shouldStop)
{
    return readTimelineXml (xml, projectFolder, shouldStop, nullptr);
}

void TimelineModel::loadDocumentFromXml (const juce::XmlElement& xml, const juce::File& projectFolder)
{
    // The media are put in on the message thread: without one, they are read here and now.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        readTimelineXml (xml, projectFolder, {}, nullptr);
        return;
    }
    DeferredMedia deferred;
    readTimelineXml (xml, projectFolder, {}, &deferred);
}

/** A document as its "Timeline" element states it, no file read yet: the records, and per clip
    that names a file the file (found where the project moved, see locateStoredFile) and the path
    as stored. Audio clips have their stored rate and, where none is stored, a length of 16 s. */
struct TimelineModel::ParsedDocument
{
    struct Source
    {
        juce::File file;
        juce::String storedPath;
    };
    TimelineSnapshot doc;
    int layering = 1;
    std::vector<Source> audio, media, logos; // one per clip, in the clips' order
    std::vector<bool> audioLengthStored;
};

TimelineModel::ParsedDocument TimelineModel::parseTimelineXml (const juce::XmlElement& xml, const juce::File& projectFolder)
{
    ParsedDocument parsed;
    auto& doc = parsed.doc;

    // Each stored path is looked for once.
    std::map<juce::String, juce::File> located;
    const auto locate = [&] (const juce::String& storedPath) {
        auto it = located.find (storedPath);
        if (it == located.end())
            it = located.emplace (storedPath, locateStoredFile (storedPath, projectFolder)).first;
        return it->second;
    };
    const auto fullPathOf = [] (const juce::File& file, const juce::String& storedPath) {
        return file == juce::File() ? storedPath : file.getFullPathName();
    };

    // Tracks.
    forEachChild (xml, "Tracks", "Track", [&] (const juce::XmlElement& e) {
        TimelineTrackInfo t;
        t.type = (TimelineTrackType) readInt (e, "type", 0);
        t.name = readText (e, "name", "Track");
        t.muted = readBool (e, "muted", false);
        t.height = juce::jlimit (kMinTrackHeight, kMaxTrackHeight, readInt (e, "height", kDefaultTrackHeight));
        t.automationParamID = readText (e, "automationParamID");
        t.activeAutomationParamID = readText (e, "activeAutomationParamID", t.automationParamID);
        t.targetRouteTrack = readInt (e, "targetRouteTrack", -1);

        for (auto* laneXml : e.getChildWithTagNameIterator ("TrackLane"))
        {
            AutomationLane lane { readText (*laneXml, "paramID"), readKeyframes (*laneXml, "Point") };
            if (lane.paramID.isNotEmpty())
                t.lanes.push_back (std::move (lane));
        }

        // Older files kept one keyframe list per track, for its automation id.
        if (t.lanes.empty())
        {
            auto points = readKeyframes (e, "TrackPoint");
            if (! points.empty() && t.automationParamID.isNotEmpty())
                t.lanes.push_back ({ t.automationParamID, std::move (points) });
        }

        resynchroniseTrack (t);
        doc.tracks.push_back (std::move (t));
    });

    if (doc.tracks.empty())
    {
        doc.tracks.push_back (makeBlankTrack (TimelineTrackType::Audio, "A1", "master_gain"));
        doc.tracks.push_back (makeBlankTrack (TimelineTrackType::Media, "M1", "track_opacity"));
        doc.tracks.push_back (makeBlankTrack (TimelineTrackType::Scene, "V1", "mesh_deform_amount"));
        doc.tracks.push_back (makeBlankTrack (TimelineTrackType::Lyrics, "T1", "overlay_text_bounce"));
    }

    parsed.layering = readInt (xml, "visualLayeringMode", 1);

    // Audio tracks form the top block; remember where every stored position went.
    const int numTracks = (int) doc.tracks.size();
    std::vector<int> newPosition ((size_t) numTracks, 0);
    {
        std::vector<TimelineTrackInfo> ordered;
        ordered.reserve ((size_t) numTracks);
        for (int pass = 0; pass < 2; ++pass)
        {
            for (int i = 0; i < numTracks; ++i)
            {
                const bool audio = doc.tracks[(size_t) i].type == TimelineTrackType::Audio;
                if (audio == (pass == 0))
                {
                    newPosition[(size_t) i] = (int) ordered.size();
                    ordered.push_back (std::move (doc.tracks[(size_t) i]));
                }
            }
        }
        doc.tracks = std::move (ordered);
        for (auto& t : doc.tracks)
            if (t.type == TimelineTrackType::FX && t.targetRouteTrack >= 0 && t.targetRouteTrack < numTracks)
                t.targetRouteTrack = newPosition[(size_t) t.targetRouteTrack];
    }

    auto mapTrack = [&] (const juce::XmlElement& e, int fallback) {
        const int stored = readInt (e, "track", INT_MIN);
        return stored >= 0 && stored < numTracks ? newPosition[(size_t) stored] : fallback;
    };

    // Audio clips: their samples come once their files are read (resolveAudioMedia).
    forEachChild (xml, "AudioClips", "AudioClip", [&] (const juce::XmlElement& e) {
        const auto storedPath = readText (e, "sourceFile");
        const auto file = locate (storedPath);
        const bool readable = isReadableFile (file);

        AudioClip c;
        c.track = mapTrack (e, 0);
        c.name = readText (e, "name", readable ? file.getFileNameWithoutExtension() : juce::String ("Audio"));
        c.sourceFile = readable ? file.getFullPathName() : storedPath;
        c.timelineStart = std::max (0.0, readReal (e, "timelineStart", 0.0));
        c.sourceOffset = readReal (e, "sourceOffset", 0.0);
        c.duration = readReal (e, "duration", 16.0);
        c.fadeIn = readReal (e, "fadeIn", 0.0);
        c.fadeOut = readReal (e, "fadeOut", 0.0);
        c.gainLinear = juce::jlimit (0.0f, kMaxStoredClipGain, readFloat (e, "gainLinear", 1.0f));
        const double rate = readReal (e, "sampleRate", 48000.0);
        c.sampleRate = rate >= 1000.0 && rate <= 1.0e6 ? rate : 48000.0;
        boundClipSpan (c.timelineStart, c.duration);
        parsed.audioLengthStored.push_back (e.hasAttribute ("duration"));
        parsed.audio.push_back ({ file, storedPath });
        doc.audioClips.push_back (std::move (c));
    });

    // Scene clips. Each keeps the id it was saved with; a file without ids (or with one that is not
    // a plain positive number or that an earlier clip already took) gives the clip a new one.
    std::set<juce::int64> sceneIds;
    forEachChild (xml, "SceneClips", "SceneClip", [&] (const juce::XmlElement& e) {
        SceneClip c;
        const auto storedId = e.getStringAttribute ("id");
        const auto id = storedId.isNotEmpty() && storedId.length() <= 15 && storedId.containsOnly ("0123456789")
                            ? storedId.getLargeIntValue()
                            : juce::int64 { 0 };
        if (id > 0 && sceneIds.insert (id).second)
        {
            reserveSceneClipIds (id);
            c.id = id;
        }
        c.track = mapTrack (e, numTracks > 1 ? 1 : 0);
        c.name = readText (e, "name", "Scene");
        c.start = readReal (e, "start", 0.0);
        c.duration = readReal (e, "duration", 4.0);
        boundClipSpan (c.start, c.duration);
        c.factoryPreset = readInt (e, "factoryPreset", 0);
        c.visualMode = clampStoredSceneMode (readInt (e, "visualMode", -1));
        c.gridRows = juce::jlimit (1, kMaxGridSize, readInt (e, "gridRows", 1));
        c.gridCols = juce::jlimit (1, kMaxGridSize, readInt (e, "gridCols", 1));
        readLayerPlacement (e, c.posX, c.posY, c.scaleX, c.scaleY);
        doc.sceneClips.push_back (std::move (c));
    });
    for (auto& c : doc.sceneClips)
        if (c.id == 0)
            c.id = newSceneClipId();

    // Lyric clips.
    forEachChild (xml, "LyricClips", "LyricClip", [&] (const juce::XmlElement& e) {
        LyricClip c;
        c.track = mapTrack (e, numTracks > 2 ? 2 : 0);
        c.start = boundedClipTime (readReal (e, "start", 0.0));
        c.end = boundedClipTime (readReal (e, "end", 4.0));
        c.text = readText (e, "text");
        doc.lyricClips.push_back (std::move (c));
    });

    // Logo clips.
    forEachChild (xml, "LogoClips", "LogoClip", [&] (const juce::XmlElement& e) {
        LogoClip c;
        c.track = mapTrack (e, 0);
        c.name = readText (e, "name", "Logo");
        c.start = readReal (e, "start", 0.0);
        c.duration = readReal (e, "duration", 10.0);
        boundClipSpan (c.start, c.duration);
        const auto storedPath = readText (e, "sourceFile");
        const auto file = locate (storedPath);
        c.sourceFile = fullPathOf (file, storedPath);
        parsed.logos.push_back ({ file, storedPath });
        doc.logoClips.push_back (std::move (c));
    });

    // Media clips.
    forEachChild (xml, "MediaClips", "MediaClip", [&] (const juce::XmlElement& e) {
        MediaClip c;
        const auto storedPath = readText (e, "sourceFile");
        const auto file = locate (storedPath);
        c.track = mapTrack (e, 0);
        c.name = readText (e, "name", "Media Clip");
        c.sourceFile = fullPathOf (file, storedPath);
        c.timelineStart = readReal (e, "timelineStart", 0.0);
        c.sourceOffset = readReal (e, "sourceOffset", 0.0);
        c.duration = readReal (e, "duration", 8.0);
        boundClipSpan (c.timelineStart, c.duration);
        c.fadeIn = readReal (e, "fadeIn", 0.0);
        c.fadeOut = readReal (e, "fadeOut", 0.0);
        c.opacity = juce::jlimit (0.0f, 1.0f, readFloat (e, "opacity", 1.0f));
        c.playbackSpeed = juce::jlimit (kMinStoredPlaybackSpeed, kMaxStoredPlaybackSpeed, readFloat (e, "playbackSpeed", 1.0f));
        c.looping = readBool (e, "looping", true);
        c.isStaticImage = readBool (e, "isStaticImage", false)
                          || (file != juce::File() && VideoMediaReader::isSupportedImageFile (file));
        c.videoWidth = readInt (e, "videoWidth", 1920);
        c.videoHeight = readInt (e, "videoHeight", 1080);
        c.videoFps = readReal (e, "videoFps", 30.0);
        c.videoDuration = readReal (e, "videoDuration", 0.0);
        readLayerPlacement (e, c.posX, c.posY, c.scaleX, c.scaleY);
        parsed.media.push_back ({ file, storedPath });
        doc.mediaClips.push_back (std::move (c));
    });

    // Snap-filter clips.
    forEachChild (xml, "FXClips", "FXClip", [&] (const juce::XmlElement& e) {
        FXClip c;
        c.track = mapTrack (e, 0);
        c.name = readText (e, "name", "Snap Filter");
        c.start = readReal (e, "start", 0.0);
        c.duration = readReal (e, "duration", 4.0);
        boundClipSpan (c.start, c.duration);
        c.filterType = (FXFilterType) readInt (e, "filterType", 0);
        c.intensity = juce::jlimit (0.0f, 1.0f, readFloat (e, "intensity", 1.0f));
        doc.fxClips.push_back (std::move (c));
    });

    // Timeline-wide lanes.
    forEachChild (xml, "AutomationLanes", "Lane", [&] (const juce::XmlElement& e) {
        AutomationLane lane { readText (e, "paramID"), readKeyframes (e, "Point") };
        if (lane.paramID.isNotEmpty())
            doc.automationLanes.push_back (std::move (lane));
    });
    return parsed;
}

bool TimelineModel::readTimelineXml (const juce::XmlElement& xml, const juce::File& projectFolder,
                                     const std::function<bool()>& shouldStop, DeferredMedia* deferred)
{
    // A stop is looked at between clips and inside the decoding of their files; once asked for,
    // no more files are read and the document stays as it was.
    bool stopped = false;
    const std::function<bool()> stop = [&] { return stopped = stopped || (shouldStop && shouldStop()); };

    // The transport stops before anything else; the audio thread then plays nothing while the
    // new document is read, and waits for the lock only for the final swap.
    isPlaying = false;

    auto parsed = parseTimelineXml (xml, projectFolder);
    std::vector<std::pair<juce::File, double>> prefetches;
    std::vector<UnreadInput> unread;
    if (deferred != nullptr)
        listDeferredMedia (parsed, *deferred, prefetches);
    else if (! resolveMediaNow (parsed, stop, unread, prefetches))
        return false;
    if (stop())
        return false;

    // The previous document's media load, if any, ends here: its clips go.
    cancelMediaLoad();
    auto& doc = parsed.doc;
    {
        // Swapped, so the previous document (and any samples only it held) is freed after the lock.
        const juce::ScopedLock sl (lock);
        tracks.swap (doc.tracks);
        audioClips.swap (doc.audioClips);
        sceneClips.swap (doc.sceneClips);
        lyricClips.swap (doc.lyricClips);
        logoClips.swap (doc.logoClips);
        mediaClips.swap (doc.mediaClips);
        fxClips.swap (doc.fxClips);
        automationLanes.swap (doc.automationLanes);
        visualLayeringMode = parsed.layering;
        playheadSeconds = 0.0;
        isPlaying = false;
        ++documentGeneration;
    }
    undoManager.clearUndoHistory();
    unreadInputs = std::move (unread);

    for (const auto& [file, seconds] : prefetches)
        videoReader.requestPrefetch (file, seconds);
    if (deferred != nullptr && ! deferred->isEmpty())
        startMediaLoad (std::make_shared<const DeferredMedia> (std::move (*deferred)));
    return true;
}

void TimelineModel::listDeferredMedia (ParsedDocument& parsed, DeferredMedia& deferred,
                                       std::vector<std::pair<juce::File, double>>& prefetches)
{
    auto& doc = parsed.doc;
    for (size_t i = 0; i < doc.audioClips.size(); ++i)
    {
        auto& c = doc.audioClips[i];
        const auto& source = parsed.audio[i];
        // A file that is not there settles its clip now; the loop it plays comes with the media.
        if (! isReadableFile (source.file))
            settleAudioClip (c, source.storedPath, nullptr, 0.0, 0.0, nullptr);
        deferred.addAudio (c.sourceFile, source.file, source.storedPath, c.sampleRate,
                           c.duration + std::max (0.0, c.sourceOffset));
    }
    for (size_t i = 0; i < doc.logoClips.size(); ++i)
        if (parsed.logos[i].storedPath.isNotEmpty())
            deferred.addLogo (doc.logoClips[i].sourceFile, parsed.logos[i].file, parsed.logos[i].storedPath);
    for (size_t i = 0; i < doc.mediaClips.size(); ++i)
    {
        const auto& c = doc.mediaClips[i];
        const auto& source = parsed.media[i];
        if (source.storedPath.isEmpty())
            continue;
        deferred.addMedia (c.sourceFile, source.file, source.storedPath, c.isStaticImage,
                           juce::jlimit (0.0, 0.5, c.duration * 0.1));
        if (isReadableFile (source.file) && ! c.isStaticImage)
            prefetches.emplace_back (source.file, std::max (0.0, c.sourceOffset));
    }
}

bool TimelineModel::resolveMediaNow (ParsedDocument& parsed, const std::function<bool()>& stop,
                                     std::vector<UnreadInput>& unreadFiles,
                                     std::vector<std::pair<juce::File, double>>& prefetches)
{
    auto& doc = parsed.doc;
    UnreadInputList unread;

    // Audio. Each distinct file is read once; clips of one file share its buffer. A renderer's
    // load decodes only the part of each file its clips play.
    std::map<juce::String, PlayedSpan> played;
    if (decodeOnlyPlayedAudio)
        for (size_t i = 0; i < doc.audioClips.size(); ++i)
        {
            const auto& c = doc.audioClips[i];
            const auto& file = parsed.audio[i].file;
            if (file == juce::File())
                continue;
            PlayedSpan span;
            if (c.sourceOffset > 0.0)
                span.from = std::max (0.0, c.sourceOffset - 1.0);
            if (parsed.audioLengthStored[i] && std::isfinite (std::max (0.0, c.sourceOffset) + c.duration))
                span.to = std::max (0.0, c.sourceOffset) + c.duration + 1.0;
            auto [it, added] = played.emplace (file.getFullPathName(), span);
            if (! added)
            {
                it->second.from = std::min (it->second.from, span.from);
                it->second.to = (it->second.to < 0.0 || span.to < 0.0) ? -1.0 : std::max (it->second.to, span.to);
            }
        }

    std::map<juce::String, DecodedAudio> decoded;
    std::vector<size_t> standingIn;
    StandInLoops loops;
    for (size_t i = 0; i < doc.audioClips.size(); ++i)
    {
        if (stop())
            return false;
        auto& c = doc.audioClips[i];
        const auto& source = parsed.audio[i];
        DecodedAudio audio;
        if (source.file != juce::File())
        {
            const auto key = source.file.getFullPathName();
            auto it = decoded.find (key);
            if (it == decoded.end())
            {
                DecodedAudio fresh;
                if (isReadableFile (source.file))
                {
                    const auto span = played.count (key) != 0 ? played[key] : PlayedSpan();
                    decodeAudioFile (source.file, fresh.buffer, fresh.sampleRate, stop, span.to, span.from, &fresh.start);
                }
                it = decoded.emplace (key, std::move (fresh)).first;
            }
            audio = it->second;
        }
        if (audio.buffer != nullptr && ! parsed.audioLengthStored[i])
            c.duration = audio.buffer->getNumSamples() / audio.sampleRate;
        settleAudioClip (c, source.storedPath, audio.buffer, audio.sampleRate, audio.start, nullptr);
        if (audio.buffer == nullptr)
        {
            if (source.storedPath.isNotEmpty())
            {
                auto why = describeUnopenable (source.file, source.storedPath);
                if (why.isEmpty())
                    why = describeUnreadableAudioFile (source.file);
                unread.add ("audio clip", source.file, source.storedPath, why);
            }
            loops.need (c.sampleRate, c.duration + c.sourceOffset);
            standingIn.push_back (i);
        }
    }
    if (! standingIn.empty())
    {
        loops.make (stop);
        if (stop())
            return false;
        for (auto i : standingIn)
        {
            auto& c = doc.audioClips[i];
            c.buffer = loops.loopFor (c.sampleRate);
            computeWaveformPeaks (c);
        }
    }

    // Logos: whether each can be read.
    std::map<juce::String, bool> logoReadable;
    for (size_t i = 0; i < doc.logoClips.size(); ++i)
    {
        const auto& source = parsed.logos[i];
        if (source.storedPath.isEmpty())
            continue;
        auto why = describeUnopenable (source.file, source.storedPath);
        if (why.isEmpty())
        {
            const auto key = source.file.getFullPathName();
            if (! logoReadable.contains (key))
                logoReadable[key] = loadImageFileSafely (source.file).isValid();
            if (! logoReadable[key])
                why = "it is damaged or not a picture the studio reads (PNG, JPEG or GIF)";
        }
        if (why.isNotEmpty())
            unread.add ("logo clip", source.file, source.storedPath, why);
    }

    // Media clips: still images and thumbnails are made again from their files (once per file and
    // thumbnail time, as split parts of one video often share them).
    std::map<juce::String, juce::Image> stills;
    std::map<std::pair<juce::String, double>, juce::Image> thumbnails;
    constexpr int tw = VideoMediaReader::thumbnailWidth, th = VideoMediaReader::thumbnailHeight;
    for (size_t i = 0; i < doc.mediaClips.size(); ++i)
    {
        if (stop())
            return false;
        auto& c = doc.mediaClips[i];
        const auto& source = parsed.media[i];
        if (isReadableFile (source.file))
        {
            const auto path = source.file.getFullPathName();
            if (c.isStaticImage)
            {
                if (! stills.contains (path))
                    stills[path] = VideoMediaReader::loadStaticImageFile (source.file, ProcessLauncher::getSystem(), stop);
                c.staticImage = stills[path];
                if (c.staticImage.isValid())
                    c.thumbnail = c.staticImage.rescaled (tw, th, juce::Graphics::mediumResamplingQuality);
            }
            else
            {
                const double at = juce::jlimit (0.0, 0.5, c.duration * 0.1);
                const auto key = std::make_pair (path, at);
                if (! thumbnails.contains (key))
                    thumbnails[key] = VideoMediaReader::extractThumbnail (source.file, at, tw, th, ProcessLauncher::getSystem(), stop);
                c.thumbnail = thumbnails[key];
                prefetches.emplace_back (source.file, std::max (0.0, c.sourceOffset));
            }
        }
        if (source.storedPath.isNotEmpty())
        {
            auto why = describeUnopenable (source.file, source.storedPath);
            if (why.isEmpty() && c.isStaticImage && ! c.staticImage.isValid())
                why = "it is damaged or not a picture the studio reads";
            if (why.isNotEmpty())
                unread.add (c.isStaticImage ? "image clip" : "video clip", source.file, source.storedPath, why);
        }
    }
    unreadFiles = std::move (unread.items);
    return true;
}

std::vector<UnreadInput> TimelineModel::findUnreadInputsInUse() const
{
    std::set<juce::String> named;
    {
        const juce::ScopedLock sl (lock);
        for (const auto& c : audioClips)
            named.insert (c.sourceFile);
        for (const auto& c : mediaClips)
            named.insert (c.sourceFile);
        for (const auto& c : logoClips)
            named.insert (c.sourceFile);
    }
    std::vector<UnreadInput> inUse;
    for (const auto& input : unreadInputs)
        if (named.contains (input.path))
            inUse.push_back (input);
    return inUse;
}

juce::StringArray TimelineModel::describeShortSources (double startSeconds, double endSeconds) const
{
    // A clip counts as short once it plays more than a millisecond past its samples.
    constexpr double slackSeconds = 0.001;
    juce::StringArray lines;
    const juce::ScopedLock sl (lock);
    for (const auto& c : audioClips)
    {
        if (c.buffer == nullptr || c.sourceFile.isEmpty() || ! (c.sampleRate > 0.0))
            continue;
        const double clipEnd = std::min (endSeconds, c.timelineStart + c.duration);
        if (clipEnd <= std::max (startSeconds, c.timelineStart))
            continue;
        const double held = c.buffer->getNumSamples() / c.sampleRate;
        const double playedTo = c.sourceOffset + (clipEnd - c.timelineStart);
        if (playedTo > held + slackSeconds)
            lines.add ("The audio clip \"" + c.name + "\" plays " + c.sourceFile + " up to " + juce::String (playedTo, 2)
                       + " s, but the file holds " + juce::String (held, 2) + " s: the film is silent there from "
                       + juce::String (c.timelineStart + (held - c.sourceOffset), 2) + " s on");
    }
    return lines;
}

//==============================================================================
std::shared_ptr<const TimelineModel::LoadedMedia> TimelineModel::readDeferredMedia (const DeferredMedia& media,
                                                                                   const std::function<bool()>& stop)
{
    auto loaded = std::make_shared<LoadedMedia>();
    UnreadInputList unread;

    StandInLoops loops;
    for (const auto& a : media.audio)
    {
        if (stop())
            return loaded;
        LoadedMedia::Audio entry;
        entry.storedPath = a.storedPath;
        if (isReadableFile (a.file))
            decodeAudioFile (a.file, entry.buffer, entry.sampleRate, stop);
        if (entry.buffer == nullptr)
        {
            for (const auto& [rate, seconds] : a.longestByRate)
                loops.need (standInRate (rate), seconds);
            if (a.storedPath.isNotEmpty())
            {
                auto why = describeUnopenable (a.file, a.storedPath);
                if (why.isEmpty())
                    why = describeUnreadableAudioFile (a.file);
                unread.add ("audio clip", a.file, a.storedPath, why);
            }
        }
        loaded->audio[a.key] = std::move (entry);
    }
    loops.make (stop);
    loaded->standInLoops = std::move (loops.loops);

    constexpr int tw = VideoMediaReader::thumbnailWidth, th = VideoMediaReader::thumbnailHeight;
    for (const auto& m : media.media)
    {
        if (stop())
            return loaded;
        LoadedMedia::Picture picture;
        if (! isReadableFile (m.file))
        {
            unread.add (m.still ? "image clip" : "video clip", m.file, m.storedPath, describeUnopenable (m.file, m.storedPath));
        }
        else if (m.still)
        {
            picture.image = VideoMediaReader::loadStaticImageFile (m.file, ProcessLauncher::getSystem(), stop);
            if (picture.image.isValid())
                picture.thumbnail = picture.image.rescaled (tw, th, juce::Graphics::mediumResamplingQuality);
            else if (! stop())
                unread.add ("image clip", m.file, m.storedPath, "it is damaged or not a picture the studio reads");
        }
        else
        {
            picture.thumbnail = VideoMediaReader::extractThumbnail (m.file, m.thumbnailAt, tw, th, ProcessLauncher::getSystem(), stop);
        }
        loaded->pictures[m.key] = std::move (picture);
    }

    for (const auto& l : media.logos)
    {
        if (stop())
            return loaded;
        auto why = describeUnopenable (l.file, l.storedPath);
        if (why.isEmpty() && ! loadImageFileSafely (l.file).isValid())
            why = "it is damaged or not a picture the studio reads (PNG, JPEG or GIF)";
        if (why.isNotEmpty())
            unread.add ("logo clip", l.file, l.storedPath, why);
    }
    loaded->unread = std::move (unread.items);
    return loaded;
}

void TimelineModel::startMediaLoad (std::shared_ptr<const DeferredMedia> media)
{
    cancelMediaLoad();
    auto job = std::make_shared<MediaLoadJob>();
    job->model = this;
    mediaLoading = true;
    // The thread keeps only a plain pointer to its job: the model owns the job and joins the thread
    // before it lets the job go.
    job->thread = std::thread ([this, raw = job.get(), weak = std::weak_ptr<MediaLoadJob> (job), media = std::move (media)] {
        auto loaded = readDeferredMedia (*media, [raw] { return raw->stop.load(); });
        if (raw->stop.load())
            return;
        // Weakly held: a job the model has let go (it went, or read another document) applies nothing.
        juce::MessageManager::callAsync ([weak, loaded] {
            if (auto held = weak.lock())
            {
                const std::lock_guard<std::mutex> applying (held->applying);
                if (held->model != nullptr && ! held->stop.load())
                    held->model->applyLoadedMedia (loaded);
            }
        });
    });
    mediaJob = std::move (job);
}

void TimelineModel::cancelMediaLoad()
{
    if (auto job = std::exchange (mediaJob, nullptr))
    {
        job->stop = true;
        if (job->thread.joinable())
            job->thread.join();
        const std::lock_guard<std::mutex> applying (job->applying);
        job->model = nullptr;
    }
    mediaLoading = false;
    std::shared_ptr<const LoadedMedia> old;
    {
        const juce::ScopedLock sl (lock);
        old = std::exchange (loadedMedia, nullptr);
    }
}

void TimelineModel::applyLoadedMedia (std::shared_ptr<const LoadedMedia> media)
{
    {
        const juce::ScopedLock sl (lock);
        loadedMedia = media;
        fillPendingMediaLocked();
    }
    unreadInputs.insert (unreadInputs.end(), media->unread.begin(), media->unread.end());
    mediaLoading = false;
    ++mediaArrivals;
    refreshPlaybackSnapshot();
}

void TimelineModel::fillPendingMediaLocked()
{
    if (loadedMedia == nullptr)
        return;
    for (auto& c : audioClips)
    {
        if (c.buffer != nullptr)
            continue;
        const auto it = loadedMedia->audio.find (c.sourceFile);
        if (it == loadedMedia->audio.end())
            continue;
        // The same rule as a document read at once: what a save writes of the clip stays as it was.
        const auto& audio = it->second;
        SharedAudioBuffer loop;
        if (audio.buffer == nullptr)
        {
            const auto standIn = loadedMedia->standInLoops.find (standInRate (c.sampleRate));
            if (standIn == loadedMedia->standInLoops.end())
                continue;
            loop = standIn->second;
        }
        settleAudioClip (c, audio.storedPath, audio.buffer, audio.sampleRate, 0.0, loop);
    }
    for (auto& c : mediaClips)
    {
        if (c.thumbnail.isValid())
            continue;
        const auto it = loadedMedia->pictures.find (c.sourceFile);
        if (it == loadedMedia->pictures.end())
            continue;
        if (c.isStaticImage && ! c.staticImage.isValid())
            c.staticImage = it->second.image;
        c.thumbnail = it->second.thumbnail;
    }
}
} // namespace gwk

// SPDX-License-Identifier: GPL-3.0-or-later
#include "MediaReaderTestSupport.h"
#include "TimelineTestHelpers.h"
#include "support/TestSupport.h"
#include <atomic>
#include <cmath>
#include <thread>

using namespace gwk;
using namespace gwk::test;
using TT = TimelineTrackType;

namespace
{
/** Writes a 16-bit WAV whose left channel is a ramp and right channel (when stereo) its negative. */
juce::File writeWav (const juce::File& file, int numSamples, double rate, int channels)
{
    // A JUCE FileOutputStream opened on an existing file writes on from its end, so an old file
    // has to go first or the new WAV would land behind the old bytes.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer takes over the stream and finishes the WAV header when it is destroyed. That
    // happens as this function returns, so callers see a complete file but nothing inside this
    // body could read it back yet.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned int) channels, 16, {}, 0));
    juce::AudioBuffer<float> b (channels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // A sine of amplitude 0.5 that moves on by 0.05 radians a sample. Sample 20 is therefore
        // 0.5 * sin (1.0), about 0.42, a value the missing-audio test looks for after decoding.
        const float v = 0.5f * std::sin ((float) i * 0.05f);
        b.setSample (0, i, v);
        if (channels > 1)
            b.setSample (1, i, -v);
    }
    writer->writeFromAudioSampleBuffer (b, 0, numSamples);
    return file;
}

juce::File writePng (const juce::File& file, int w, int h)
{
    juce::Image img (juce::Image::ARGB, w, h, true);
    img.clear (img.getBounds(), juce::Colours::orange);
    // Deleted for the same reason as in writeWav: the stream would otherwise append, and a picture
    // reader would still find the old image first. The stream closes when the function returns.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (img, out);
    return file;
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    // Malformed text gives a null pointer here. The check is an EXPECT because ASSERT macros only
    // work in functions returning void, so the null still reaches the caller, who must test it
    // before dereferencing.
    auto xml = juce::parseXML (text);
    EXPECT_NE (xml, nullptr) << text;
    return xml;
}

/** Loads a "Timeline" element given as text into a fresh model. */
void loadText (TimelineModel& m, const juce::String& text)
{
    // An ASSERT that fails in here leaves only this helper. The calling test goes on with the
    // model as it was, so later failures in a test may merely follow from bad XML text.
    auto xml = parse (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (m.loadFromXml (*xml));
}

juce::String textOf (const juce::XmlElement& e) { return e.toString(); }

juce::StringArray trackNames (TimelineModel& m)
{
    // The names are copied out under the model's lock, so the returned array stays valid after the
    // lock is released. JUCE's CriticalSection is re-entrant, which lets a caller that already
    // holds the lock call this too.
    const juce::ScopedLock sl (m.lock);
    juce::StringArray names;
    for (const auto& t : m.tracks)
        names.add (t.name);
    return names;
}

/** Every field of a document except the samples, peaks and images made again on loading. */
void expectSameDocument (TimelineModel& a, TimelineModel& b)
{
    const auto sa = a.captureSnapshot(), sb = b.captureSnapshot();
    EXPECT_EQ (sa.tracks, sb.tracks);
    EXPECT_EQ (sa.sceneClips, sb.sceneClips);
    EXPECT_EQ (sa.lyricClips, sb.lyricClips);
    EXPECT_EQ (sa.logoClips, sb.logoClips);
    EXPECT_EQ (sa.fxClips, sb.fxClips);
    EXPECT_EQ (sa.automationLanes, sb.automationLanes);
    // The sizes are asserted before the loop because it indexes both lists with the first one's
    // count.
    ASSERT_EQ (sa.audioClips.size(), sb.audioClips.size());
    for (size_t i = 0; i < sa.audioClips.size(); ++i)
    {
        // x and y are copies, so clearing their fields leaves the snapshots alone. The buffers
        // have to be cleared because they compare as pointers: a hand-built clip has none and a
        // loaded one has its own, even when the samples would agree.
        auto x = sa.audioClips[i], y = sb.audioClips[i];
        x.buffer = y.buffer = nullptr;
        x.waveformPeaks = y.waveformPeaks = {};
        EXPECT_EQ (x, y) << "audio clip " << i;
    }
    ASSERT_EQ (sa.mediaClips.size(), sb.mediaClips.size());
    for (size_t i = 0; i < sa.mediaClips.size(); ++i)
    {
        // Copies again. The hand-built clip never had pictures, while the loaded one made them
        // from its file, so they are blanked on both sides before the remaining fields are
        // compared.
        auto x = sa.mediaClips[i], y = sb.mediaClips[i];
        x.thumbnail = y.thumbnail = x.staticImage = y.staticImage = {};
        EXPECT_EQ (x, y) << "media clip " << i;
    }
    // The layering mode is an atomic of the model itself, compared apart from the snapshots.
    EXPECT_EQ (a.visualLayeringMode.load(), b.visualLayeringMode.load());
}
} // namespace

//==============================================================================
TEST (TimelineXml, RichDocumentRoundTripsAndSavesIdentically)
{
    ScopedTempDir dir;
    // 4410 samples at 44100 Hz last 0.1 seconds. The clips below read from 0.01 for 0.05 seconds,
    // so they end at 0.06, inside the file, and the load has no cause to shorten them.
    const auto wav = writeWav (dir / "drums.wav", 4410, 44100.0, 2);
    const auto png = writePng (dir / "logo shot.png", 64, 36);

    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Audio, TT::Scene, TT::Media, TT::Lyrics, TT::Logo, TT::FX });
    {
        const juce::ScopedLock sl (m.lock);
        m.tracks[1].muted = true;
        m.tracks[2].height = 77;
        // The key at 1/3 has no exact decimal or binary form, so the saved text must carry enough
        // digits to give the same double again. Having two lanes also shows whether their order is
        // kept.
        m.tracks[2].lanes = { { "mesh_deform_amount", { { 0.0, 0.25f, 0.5f }, { 2.0, 0.75f, -1.0f } } },
                              { "fx_bloom", { { 1.0 / 3.0, 0.1f, 0.0f } } } };
        // The second lane is the active one, so the points below are copied from lanes[1]. A load
        // fills a track's points from its active lane, and a document built by hand has to match
        // that or the comparison after loading would fail.
        m.tracks[2].activeAutomationParamID = m.tracks[2].automationParamID = "fx_bloom";
        m.tracks[2].points = m.tracks[2].lanes[1].keyframes;
        m.tracks[6].targetRouteTrack = 3;
        // Quotes, angle brackets and the ampersand all have a meaning in XML, so this name only
        // survives if it is escaped on saving and unescaped on loading.
        m.tracks[6].name = "Strobe \"FX\" <&>";

        AudioClip a;
        a.name = "Drums";
        a.sourceFile = wav.getFullPathName();
        a.track = 0;
        a.timelineStart = 1.25;
        a.sourceOffset = 0.01;
        a.duration = 0.05;
        a.fadeIn = 0.005;
        a.fadeOut = 0.0125;
        a.gainLinear = 0.7f;
        a.sampleRate = 44100.0;
        // The list takes a copy, so the same variable can be changed into a second clip. Both
        // clips keep one source file, which is what the check for a shared buffer further down
        // relies on.
        m.audioClips.push_back (a);
        a.name = "Drums again";
        a.track = 1;
        a.timelineStart = 3.0;
        m.audioClips.push_back (a);

        // The first scene clip has factoryPreset -1 with visualMode 12 on a grid of 3 rows by 2
        // columns; the second has preset 6 with visualMode -1. Together they carry a set and an
        // unset value through both fields.
        m.sceneClips.push_back ({ "Wall", 2, 0.5, 7.25, -1, 12, 3, 2, 0.25f, 0.75f, 1.5f, 0.3f,
                                  TimelineModel::newSceneClipId() });
        m.sceneClips.push_back ({ "Preset", 2, 8.0, 4.0, 6, -1, 1, 1, 0.5f, 0.5f, 1.0f, 1.0f,
                                  TimelineModel::newSceneClipId() });
        m.lyricClips.push_back ({ 4, 0.5, 2.75, "Line one // two & \"three\"" });
        // The path is that of a real picture with a space in its name, so the stored reference can
        // be found again on loading.
        m.logoClips.push_back ({ "Brand", png.getFullPathName(), 5, 1.0, 3.5 });

        MediaClip mc;
        mc.name = "Still";
        mc.sourceFile = png.getFullPathName();
        mc.track = 3;
        mc.timelineStart = 2.0;
        mc.sourceOffset = 0.5;
        mc.duration = 6.0;
        mc.fadeIn = 0.25;
        mc.fadeOut = 0.5;
        mc.opacity = 0.8f;
        mc.playbackSpeed = 1.5f;
        mc.looping = false;
        mc.isStaticImage = true;
        mc.videoWidth = 64;
        mc.videoHeight = 36;
        mc.videoFps = 0.0;
        mc.videoDuration = 8.0;
        // Pairs such as position and scale get different numbers for x and y, so two attributes
        // swapped in saving or loading would show.
        mc.posX = 0.1f;
        mc.posY = 0.9f;
        mc.scaleX = 0.5f;
        mc.scaleY = 2.0f;
        m.mediaClips.push_back (mc);

        m.fxClips.push_back ({ "Bloom Glow", 6, 1.0, 2.5, FXFilterType::BloomGlow, 0.35f });
        // The filter is cast from a plain number to see that the number itself is stored and read
        // back, not replaced by some other filter.
        m.fxClips.push_back ({ "Odd", 6, 4.0, 1.0, (FXFilterType) 17, 1.0f });
        m.automationLanes.push_back ({ "color_hue_shift", { { 0.0, 0.0f, 0.0f }, { 10.0, 1.0f, 0.25f } } });
    }
    // An empty Timeline element loads as mode 1, so 0 is used here: a mode left out of the saved
    // text would come back different.
    m.visualLayeringMode = 0;

    const auto first = m.saveToXml();
    ASSERT_NE (first, nullptr);
    EXPECT_TRUE (first->hasTagName ("Timeline"));

    TimelineModel loaded;
    // The target gets a state unlike a fresh one, so the checks at the end can tell what a load
    // resets (transport and undo history) from what it leaves alone (selection and looping).
    loaded.selectedTrackIndex = 5;
    loaded.loopPlayback = false;
    loaded.playheadSeconds = 9.0;
    loaded.isPlaying = true;
    loaded.addTrack (TT::Scene); // an edit that could be undone before the load
    loaded.renameTrack (0, "Before");
    ASSERT_TRUE (loaded.loadFromXml (*first));

    expectSameDocument (m, loaded);
    // Saving the loaded model must give the first text again, character for character. This also
    // catches changes the field comparison cannot see, such as attributes written in another order
    // or numbers written with other digits.
    EXPECT_EQ (textOf (*first), textOf (*loaded.saveToXml()));

    // Audio read again from its file, one buffer shared by both clips; peaks and images made again.
    {
        const juce::ScopedLock sl (loaded.lock);
        ASSERT_EQ (loaded.audioClips.size(), 2u);
        ASSERT_NE (loaded.audioClips[0].buffer, nullptr);
        // This compares the pointers, not the samples: two clips of one file hold the same buffer.
        EXPECT_EQ (loaded.audioClips[0].buffer, loaded.audioClips[1].buffer);
        EXPECT_EQ (loaded.audioClips[0].buffer->getNumSamples(), 4410);
        // The right channel was written as the negative of the left. Each is rounded to 16 bits
        // separately, and the tolerance of 1e-4 is about three steps of 1/32768.
        EXPECT_NEAR (loaded.audioClips[0].buffer->getSample (1, 100), -loaded.audioClips[0].buffer->getSample (0, 100), 1e-4f);
        EXPECT_EQ (loaded.audioClips[0].waveformPeaks.size(), 256u);
        EXPECT_GT (loaded.audioClips[0].waveformPeaks[10], 0.0f);
        EXPECT_TRUE (loaded.mediaClips[0].staticImage.isValid());
        EXPECT_EQ (loaded.mediaClips[0].staticImage.getWidth(), 64);
        // The 64 by 36 picture is enlarged by 2.5 to 160 by 90, which keeps its 16:9 shape.
        EXPECT_EQ (loaded.mediaClips[0].thumbnail.getWidth(), 160);
        EXPECT_EQ (loaded.mediaClips[0].thumbnail.getHeight(), 90);
    }

    // The transport stops at 0, nothing to undo; selection and looping are the user's.
    EXPECT_FALSE (loaded.isPlaying.load());
    EXPECT_EQ (loaded.playheadSeconds.load(), 0.0);
    // The two track edits made before the load could have been undone. Undoing them now would
    // apply old edits to a different document, so the load has to drop them.
    EXPECT_FALSE (loaded.undo());
    EXPECT_EQ (loaded.selectedTrackIndex.load(), 5);
    EXPECT_FALSE (loaded.loopPlayback.load());
}

TEST (TimelineXml, WritesTheElementsAndAttributesInOrder)
{
    TimelineModel m;
    setTracks (m, { TT::Audio, TT::Scene });
    {
        const juce::ScopedLock sl (m.lock);
        // The first lane has three keys and the second one, so a lane's points cannot be mistaken
        // for the other's in the listings below.
        m.tracks[1].lanes = { { "fx_bloom", { { 1.0, 0.5f, 0.0f }, { 2.0, 0.25f, 0.5f }, { 3.0, 1.0f, -1.0f } } },
                              { "fx_glitch", { { 4.0, 0.0f, 0.0f } } } };
        m.tracks[1].activeAutomationParamID = m.tracks[1].automationParamID = "fx_bloom";
        m.tracks[1].points = m.tracks[1].lanes[0].keyframes;
        // The presets are deliberately out of order: a save that sorted the clips would give 1, 2,
        // 3.
        for (const int preset : { 3, 1, 2 })
        {
            m.sceneClips.push_back ({});
            m.sceneClips.back().factoryPreset = preset;
            m.sceneClips.back().id = TimelineModel::newSceneClipId();
        }
        // The second lane has no keys and must still be written, since a missing element would
        // lose the lane on loading.
        m.automationLanes = { { "fx_bloom", { { 0.5, 0.0f, 0.0f }, { 0.75, 1.0f, 0.0f } } }, { "fx_glitch", {} } };
    }
    const auto xml = m.saveToXml();

    // Every list in its stored order.
    auto listed = [] (const juce::XmlElement& parent, const char* attribute) {
        // Each child becomes "tag=value". An attribute that is absent reads as an empty string, so
        // the listings also show what an element does not have: "TrackPoint=" means a point
        // without a paramID.
        juce::StringArray items;
        for (auto* c : parent.getChildIterator())
            items.add (c->getTagName() + "=" + c->getStringAttribute (attribute));
        return items.joinIntoString (",");
    };
    const auto& tracksXml = *xml->getChildByName ("Tracks");
    EXPECT_EQ (listed (tracksXml, "index"), "Track=0,Track=1");
    // The lanes come first, then the points of the active lane once more as TrackPoint elements.
    // Three of these follow, one for each key of fx_bloom. On loading, the lanes win over them.
    EXPECT_EQ (listed (*tracksXml.getChildElement (1), "paramID"), "TrackLane=fx_bloom,TrackLane=fx_glitch,TrackPoint=,TrackPoint=,TrackPoint=");
    EXPECT_EQ (listed (*tracksXml.getChildElement (1)->getChildElement (0), "time"), "Point=1.0,Point=2.0,Point=3.0");
    EXPECT_EQ (listed (*tracksXml.getChildElement (1), "val"), "TrackLane=,TrackLane=,TrackPoint=0.5,TrackPoint=0.25,TrackPoint=1.0");
    EXPECT_EQ (listed (*xml->getChildByName ("SceneClips"), "factoryPreset"), "SceneClip=3,SceneClip=1,SceneClip=2");
    EXPECT_EQ (listed (*xml->getChildByName ("AutomationLanes"), "paramID"), "Lane=fx_bloom,Lane=fx_glitch");
    EXPECT_EQ (listed (*xml->getChildByName ("AutomationLanes")->getChildElement (0), "time"), "Point=0.5,Point=0.75");

    juce::StringArray children;
    for (auto* c : xml->getChildIterator())
        children.add (c->getTagName());
    // This model has no audio, lyric, logo, media or FX clips, yet their list elements are present
    // and in place.
    EXPECT_EQ (children.joinIntoString (","), "Tracks,AudioClips,SceneClips,LyricClips,LogoClips,MediaClips,FXClips,AutomationLanes");

    auto attributeNames = [] (const juce::XmlElement& e) {
        juce::StringArray names;
        for (int i = 0; i < e.getNumAttributes(); ++i)
            names.add (e.getAttributeName (i));
        return names.joinIntoString (",");
    };
    const auto* track = xml->getChildByName ("Tracks")->getChildElement (1);
    // The attribute order is part of the contract, because the round-trip test compares whole
    // documents as text. A new attribute needs its place in these lists as well.
    EXPECT_EQ (attributeNames (*track),
               "index,type,name,muted,height,automationParamID,activeAutomationParamID,targetRouteTrack");
    EXPECT_EQ (track->getChildElement (0)->getTagName(), "TrackLane");
    EXPECT_EQ (attributeNames (*track->getChildElement (0)->getChildElement (0)), "time,val,tension");
    // Children 0 and 1 are the two lanes, so index 2 is the first of the copied points.
    EXPECT_EQ (track->getChildElement (2)->getTagName(), "TrackPoint");
    EXPECT_EQ (attributeNames (*xml->getChildByName ("SceneClips")->getChildElement (0)),
               "track,name,start,duration,factoryPreset,visualMode,gridRows,gridCols,posX,posY,scaleX,scaleY,id");
}

TEST (TimelineXml, PointsAreWrittenWithTheFrameworksNumberText)
{
    // Point values are written without the framework's number formatting, to the same text: values
    // of every magnitude and sign, whole values, the range ends and floats widened to double.
    juce::Random rng (59);
    std::vector<KeyframePoint> points;
    // Each chosen value comes with the nearest double above and below it, giving 14 * 3 = 42
    // points. Such neighbours need the most digits and lie right beside the places where a number
    // formatter changes its notation or rounds over.
    for (const double special : { 0.0, -0.0, 1.0e-5, 1.0e6, -1.0e6, 0.1, 0.25, 1.5, 3.0, -7.0, 999999.5, 1.0e-4, 0.3, 2.675 })
        for (const double v : { special, std::nextafter (special, 1.0e9), std::nextafter (special, -1.0e9) })
            points.push_back ({ v, (float) v, (float) -v });
    for (int i = 0; i < 60000; ++i)
    {
        // The exponent is drawn evenly from -8 to 8, so small magnitudes turn up as often as large
        // ones. Drawing the value itself evenly would leave hardly any below 1.
        const double magnitude = std::pow (10.0, rng.nextDouble() * 16.0 - 8.0);
        const double v = (rng.nextBool() ? -1.0 : 1.0) * magnitude * (1.0 + rng.nextDouble());
        // Every seventh point uses the rounded value as its time, because whole numbers are
        // written differently from fractions. Rounding a small negative such as -0.3 gives -0.0,
        // which puts the signed zero among them as well.
        const double whole = std::round (v);
        points.push_back ({ i % 7 == 0 ? whole : v, (float) v, (float) (rng.nextDouble() * 2.0 - 1.0) });
    }

    TimelineModel m;
    {
        const juce::ScopedLock sl (m.lock);
        // The points go in unsorted and with tensions far outside the usual range. That works
        // because saving writes a lane as it is stored; sorting and range limits belong to
        // loading, which this test does not do.
        m.automationLanes = { { "fx_bloom", points } };
    }
    const auto xml = m.saveToXml();
    const auto* lane = xml->getChildByName ("AutomationLanes")->getChildElement (0);
    // Asserted, since the loop below steps through the elements by pointer and would run onto a
    // null one if there were fewer elements than points.
    ASSERT_EQ (lane->getNumChildElements(), (int) points.size());
    juce::XmlElement framework ("Point");
    int mismatches = 0;
    // The points are walked in order (looking each one up by its index would walk the list from its
    // start every time).
    const auto* written = lane->getFirstChildElement();
    // The loop ends once ten differences are reached, so a broken formatter does not report many
    // thousands of failures. The count is checked once a point, hence the last point may still add
    // a few more.
    for (int i = 0; i < (int) points.size() && mismatches < 10; ++i, written = written->getNextElement())
    {
        const auto& k = points[(size_t) i];
        // One element is used for all points, as setting an attribute again replaces its text. The
        // floats are widened before formatting: 0.1f becomes roughly 0.100000001490116 as a
        // double, and the digits written must be those of the widened value.
        framework.setAttribute ("time", k.time);
        framework.setAttribute ("val", (double) k.val);
        framework.setAttribute ("tension", (double) k.tension);
        for (const char* name : { "time", "val", "tension" })
            if (written->getStringAttribute (name) != framework.getStringAttribute (name))
            {
                ++mismatches;
                ADD_FAILURE() << name << " of point " << i << ": " << written->getStringAttribute (name)
                              << " written, the framework writes " << framework.getStringAttribute (name);
            }
    }
}

TEST (TimelineXml, EmptyElementGivesTheBlankTracks)
{
    TimelineModel m;
    // An element without children is still a valid document, as loadText expects the load to
    // succeed. It gives four starting tracks instead of a timeline with none.
    loadText (m, "<Timeline/>");
    EXPECT_EQ (trackNames (m).joinIntoString (","), "A1,M1,V1,T1");
    const juce::ScopedLock sl (m.lock);
    EXPECT_EQ (m.tracks[1].automationParamID, "track_opacity");
    EXPECT_EQ (m.tracks[2].activeAutomationParamID, "mesh_deform_amount");
    EXPECT_EQ (m.tracks[3].automationParamID, "overlay_text_bounce");
    // The starting tracks come without content: no clips of any kind and no lanes.
    EXPECT_TRUE (m.audioClips.empty() && m.sceneClips.empty() && m.lyricClips.empty() && m.logoClips.empty()
                 && m.mediaClips.empty() && m.fxClips.empty() && m.automationLanes.empty());
    EXPECT_EQ (m.visualLayeringMode.load(), 1);
}

TEST (TimelineXml, MissingAttributesTakeTheReadingDefaults)
{
    TimelineModel m;
    // Three tracks are given on purpose. A scene clip without a track goes to index 1 and a lyric
    // clip to index 2, so both exist and the values checked below are the reading defaults, not
    // the result of repairing a bad reference.
    loadText (m, "<Timeline><Tracks><Track/><Track/><Track/></Tracks>"
                 "<SceneClips><SceneClip/></SceneClips><LyricClips><LyricClip/></LyricClips>"
                 "<LogoClips><LogoClip/></LogoClips><MediaClips><MediaClip/></MediaClips>"
                 "<FXClips><FXClip/></FXClips>"
                 "<AutomationLanes><Lane paramID='fx_glitch'><Point/></Lane><Lane><Point/></Lane></AutomationLanes>"
                 "</Timeline>");
    const juce::ScopedLock sl (m.lock);
    ASSERT_EQ (m.tracks.size(), 3u);
    const auto& t = m.tracks[0];
    EXPECT_EQ (t.type, TT::Audio);
    EXPECT_EQ (t.name, "Track");
    EXPECT_FALSE (t.muted);
    EXPECT_EQ (t.height, 42);
    EXPECT_TRUE (t.automationParamID.isEmpty() && t.activeAutomationParamID.isEmpty());
    EXPECT_EQ (t.targetRouteTrack, -1);

    ASSERT_EQ (m.sceneClips.size(), 1u);
    // The id is made during the load and cannot be known beforehand, so it is taken from the clip
    // itself. The comparison then covers the other fields, and the id gets its own check.
    const SceneClip scene { "Scene", 1, 0.0, 4.0, 0, -1, 1, 1, 0.5f, 0.5f, 1.0f, 1.0f, m.sceneClips[0].id };
    EXPECT_EQ (m.sceneClips[0], scene);
    EXPECT_GT (scene.id, 0) << "a clip stored without an id gets one";
    const LyricClip lyric { 2, 0.0, 4.0, {} };
    EXPECT_EQ (m.lyricClips[0], lyric);
    const LogoClip logo { "Logo", {}, 0, 0.0, 10.0 };
    EXPECT_EQ (m.logoClips[0], logo);
    // Only the name is set: apart from it, a media clip read from an empty element must equal a
    // default-constructed one. A changed member default therefore has to be changed in the reader
    // too.
    MediaClip media;
    media.name = "Media Clip";
    EXPECT_EQ (m.mediaClips[0], media);
    EXPECT_EQ (m.fxClips[0], (FXClip { "Snap Filter", 0, 0.0, 4.0, FXFilterType::Glitch, 1.0f }));

    ASSERT_EQ (m.automationLanes.size(), 1u); // the lane without an id is dropped
    // An empty Point becomes a key at time 0 with value 0.5 and tension 0.
    EXPECT_EQ (m.automationLanes[0].keyframes, (std::vector<KeyframePoint> { { 0.0, 0.5f, 0.0f } }));
}

TEST (TimelineXml, TrackPointsMigrateOnlyWithoutLanes)
{
    TimelineModel m;
    loadText (m, "<Timeline><Tracks>"
                 // the older layout: points for the automation id
                 "<Track type='1' automationParamID='fx_bloom'><TrackPoint time='1' val='0.2'/><TrackPoint time='3' val='0.9' tension='0.5'/></Track>"
                 // a lane without id is dropped and the points migrate
                 "<Track type='1' automationParamID='cam_yaw'><TrackLane><Point time='5'/></TrackLane><TrackPoint time='2' val='0.4'/></Track>"
                 // lanes win over points
                 "<Track type='1' automationParamID='cam_roll'><TrackLane paramID='cam_roll'><Point time='4' val='1'/></TrackLane><TrackPoint time='9'/></Track>"
                 // points without an automation id have nowhere to go
                 "<Track type='1'><TrackPoint time='1'/></Track>"
                 // an active id that names no lane gives no points
                 "<Track type='1' automationParamID='fx_glitch' activeAutomationParamID='cam_shake'><TrackLane paramID='fx_glitch'><Point/></TrackLane></Track>"
                 "</Tracks></Timeline>");
    const juce::ScopedLock sl (m.lock);
    ASSERT_EQ (m.tracks.size(), 5u);

    const std::vector<KeyframePoint> bloom { { 1.0, 0.2f, 0.0f }, { 3.0, 0.9f, 0.5f } };
    // The first track has no lanes, so its two points become a new lane under its automation id.
    // That id also becomes the active one, and the track's points stay equal to the lane's keys.
    ASSERT_EQ (m.tracks[0].lanes.size(), 1u);
    EXPECT_EQ (m.tracks[0].lanes[0].paramID, "fx_bloom");
    EXPECT_EQ (m.tracks[0].lanes[0].keyframes, bloom);
    EXPECT_EQ (m.tracks[0].activeAutomationParamID, "fx_bloom");
    EXPECT_EQ (m.tracks[0].points, bloom);

    // The nameless lane is dropped before the test for having any lanes, so this track counts as
    // one without. Its key at 5 is gone and only the TrackPoint at 2 arrives.
    ASSERT_EQ (m.tracks[1].lanes.size(), 1u);
    EXPECT_EQ (m.tracks[1].lanes[0].paramID, "cam_yaw");
    EXPECT_EQ (m.tracks[1].points, (std::vector<KeyframePoint> { { 2.0, 0.4f, 0.0f } }));

    // A lane with an id is present, so the TrackPoint at 9 is ignored and the points are taken
    // from the lane, with the single key at 4.
    ASSERT_EQ (m.tracks[2].lanes.size(), 1u);
    EXPECT_EQ (m.tracks[2].points, (std::vector<KeyframePoint> { { 4.0, 1.0f, 0.0f } }));

    EXPECT_TRUE (m.tracks[3].lanes.empty());
    EXPECT_TRUE (m.tracks[3].points.empty());

    EXPECT_EQ (m.tracks[4].automationParamID, "cam_shake"); // resynchronised to the active id
    // The fx_glitch lane does hold a key, but the active id is cam_shake, and points are taken
    // only from the lane that the active id names.
    EXPECT_TRUE (m.tracks[4].points.empty());
}

TEST (TimelineXml, AudioTracksMoveToTheTopAndReferencesFollow)
{
    ScopedTempDir dir;
    const auto wav = writeWav (dir / "a.wav", 1000, 8000.0, 1);
    TimelineModel m;
    // The audio track is stored second. Moving it up changes the order S, A, L, F to A, S, L, F,
    // so index 1 becomes 0 and index 0 becomes 1, while 2 and 3 stay. Each clip's track must be
    // rewritten by the same mapping or it would end up on a track of another type.
    loadText (m, "<Timeline><Tracks>"
                 "<Track type='1' name='S'/><Track type='0' name='A'/><Track type='2' name='L'/><Track type='5' name='F' targetRouteTrack='0'/>"
                 "</Tracks>"
                 "<AudioClips><AudioClip track='1' sourceFile='" + wav.getFullPathName() + "'/></AudioClips>"
                 "<SceneClips><SceneClip track='0'/></SceneClips>"
                 "<LyricClips><LyricClip track='2'/></LyricClips>"
                 "<FXClips><FXClip track='3'/></FXClips></Timeline>");
    EXPECT_EQ (trackNames (m).joinIntoString (","), "A,S,L,F");
    const juce::ScopedLock sl (m.lock);
    EXPECT_EQ (m.audioClips[0].track, 0);
    EXPECT_EQ (m.sceneClips[0].track, 1);
    EXPECT_EQ (m.lyricClips[0].track, 2);
    EXPECT_EQ (m.fxClips[0].track, 3);
    // The FX track was routed to index 0, the scene track S. S is now at index 1, and the route
    // follows it.
    EXPECT_EQ (m.tracks[3].targetRouteTrack, 1);

    // A mono file fills both channels; its name and duration come from the file.
    EXPECT_EQ (m.audioClips[0].name, "a");
    // The element has no duration, so the length of the file is used: 1000 samples at 8000 Hz are
    // 0.125 seconds.
    EXPECT_DOUBLE_EQ (m.audioClips[0].duration, 1000.0 / 8000.0);
    EXPECT_EQ (m.audioClips[0].sampleRate, 8000.0);
    EXPECT_EQ (m.audioClips[0].buffer->getSample (1, 77), m.audioClips[0].buffer->getSample (0, 77));
    EXPECT_EQ (m.audioClips[0].fadeIn, 0.0);
}

TEST (TimelineXml, ReferencesHeightsModesAndGridsAreBroughtIntoRange)
{
    // One row gives the track elements, the attribute that all four clip kinds share, and the
    // tracks on which the scene and the lyric clip should end up.
    struct Case { const char* tracks; const char* clip; int sceneTrack, lyricTrack; };
    // Invalid track references: audio to 0, scenes to 1 (0 with one track), lyrics to 2 (0 with fewer than three).
    for (const auto& c : { Case { "<Track/><Track type='1'/><Track type='2'/><Track type='1'/>", "track='99'", 1, 2 },
                           Case { "<Track/><Track type='1'/>", "track='-1'", 1, 0 },
                           Case { "<Track type='1'/>", "track='-2147483648'", 0, 0 } })
    {
        TimelineModel m;
        // The same bad reference goes to each kind of clip, so the differing results come from the
        // kinds and the number of tracks. The last row uses the smallest int, the value for which
        // negating or subtracting would overflow.
        loadText (m, juce::String ("<Timeline><Tracks>") + c.tracks + "</Tracks><AudioClips><AudioClip " + c.clip
                         + "/></AudioClips><SceneClips><SceneClip " + c.clip + "/></SceneClips><LyricClips><LyricClip "
                         + c.clip + "/></LyricClips><LogoClips><LogoClip " + c.clip + "/></LogoClips></Timeline>");
        const juce::ScopedLock sl (m.lock);
        EXPECT_EQ (m.audioClips[0].track, 0) << c.tracks;
        EXPECT_EQ (m.sceneClips[0].track, c.sceneTrack) << c.tracks;
        EXPECT_EQ (m.lyricClips[0].track, c.lyricTrack) << c.tracks;
        EXPECT_EQ (m.logoClips[0].track, 0) << c.tracks;
    }

    TimelineModel m;
    // Heights end up between 18 and 320. The third one is too large for an int and must still end
    // at the upper bound, not at whatever a wrapped number would give.
    loadText (m, "<Timeline><Tracks><Track height='5'/><Track height='1000'/><Track height='99999999999999'/></Tracks>"
                 "<SceneClips>"
                 "<SceneClip visualMode='95' gridRows='0' gridCols='9'/>"
                 "<SceneClip visualMode='-7' gridRows='-3' gridCols='3'/>"
                 "<SceneClip visualMode='40' gridRows='1e12' gridCols='nan'/>"
                 "</SceneClips></Timeline>");
    const juce::ScopedLock sl (m.lock);
    EXPECT_EQ (m.tracks[0].height, 18);
    EXPECT_EQ (m.tracks[1].height, 320);
    EXPECT_EQ (m.tracks[2].height, 320);
    // Each row holds visualMode, gridRows and gridCols as they should be after loading. Modes are
    // limited to -1 to 79 and grid sides to 1 to 6, so 95 gives 79 and 9 gives 6, while a side
    // that is not a number gives 1.
    const int expected[3][3] = { { 79, 1, 6 }, { -1, 1, 3 }, { 40, 6, 1 } };
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (m.sceneClips[(size_t) i].visualMode, expected[i][0]) << i;
        EXPECT_EQ (m.sceneClips[(size_t) i].gridRows, expected[i][1]) << i;
        EXPECT_EQ (m.sceneClips[(size_t) i].gridCols, expected[i][2]) << i;
    }
}

TEST (TimelineXml, ClipTimesFarOutAreBroughtWithinTheLimit)
{
    // Every clip kind, stored as (start, duration): a start beyond the limit moves to it, an end
    // beyond it is pulled back to it; times within it stay exactly as stored.
    constexpr double limit = TimelineModel::kMaxClipTimeSeconds;
    // The wanted values are a start and an end, not a duration, because it is the two ends of a
    // clip that are limited.
    struct Case { const char* start; const char* duration; double wantStart, wantEnd; };
    // In the third row the end is worked out from the stored numbers: -1e300 + 1e300 = 0 is within
    // range and stays, while the start moves to -limit. Adding the duration to the moved start
    // instead would give a wrong end. In the second row both ends pass the limit, leaving a length
    // of 0.
    const Case cases[] = {
        { "0", "1e9", 0.0, limit },
        { "1e9", "5", limit, limit },
        { "-1e300", "1e300", -limit, 0.0 },
        { "-5", "-1e9", -5.0, -limit },
        { "86399.5", "0.25", 86399.5, 86399.75 },
        { "0.1", "12.345678901234567", 0.1, 0.1 + 12.345678901234567 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start) + " + " + c.duration);
        // The name of the start attribute is a parameter because media clips call it timelineStart
        // and the other kinds used here call it start.
        const auto span = [&] (const char* startName) {
            return juce::String (startName) + "='" + c.start + "' duration='" + c.duration + "'";
        };
        // Lyric clips store an end instead of a duration. It is computed here from the same two
        // texts and written with 17 decimals, so that the last row reads back as exactly 0.1 +
        // 12.345678901234567.
        const auto lyricEnd = juce::String (c.start).getDoubleValue() + juce::String (c.duration).getDoubleValue();
        TimelineModel m;
        loadText (m, "<Timeline><Tracks><Track/><Track type='1'/><Track type='2'/><Track type='3'/><Track type='4'/>"
                     "<Track type='5'/></Tracks>"
                     "<SceneClips><SceneClip track='1' " + span ("start") + "/></SceneClips>"
                     "<LyricClips><LyricClip track='2' start='" + c.start + "' end='" + juce::String (lyricEnd, 17) + "'/></LyricClips>"
                     "<LogoClips><LogoClip track='3' " + span ("start") + "/></LogoClips>"
                     "<MediaClips><MediaClip track='4' " + span ("timelineStart") + "/></MediaClips>"
                     "<FXClips><FXClip track='5' " + span ("start") + "/></FXClips></Timeline>");
        const juce::ScopedLock sl (m.lock);
        // The ends are added up again from the stored start and duration and then compared
        // exactly. So it is not enough that a shortened duration is nearly right: the sum has to
        // meet the limit itself.
        const std::pair<double, double> spans[] = {
            { m.sceneClips[0].start, m.sceneClips[0].start + m.sceneClips[0].duration },
            { m.logoClips[0].start, m.logoClips[0].start + m.logoClips[0].duration },
            { m.mediaClips[0].timelineStart, m.mediaClips[0].timelineStart + m.mediaClips[0].duration },
            { m.fxClips[0].start, m.fxClips[0].start + m.fxClips[0].duration },
        };
        for (const auto& [start, end] : spans)
        {
            EXPECT_EQ (start, c.wantStart);
            EXPECT_EQ (end, c.wantEnd);
        }
        EXPECT_EQ (m.lyricClips[0].start, c.wantStart);
        EXPECT_EQ (m.lyricClips[0].end, c.wantEnd);
        // The total length depends on the clip ends, so it has to stay within the limit as well.
        EXPECT_LE (m.getTotalDurationSeconds(), limit);
    }

    // Stored times within the limit read back bit for bit.
    TimelineModel m;
    loadText (m, "<Timeline><SceneClips><SceneClip start='0.1' duration='12.345678901234567'/></SceneClips></Timeline>");
    EXPECT_EQ (m.sceneClips[0].duration, 12.345678901234567);

    // Audio clips too; one that stands in for a missing file keeps its shortest length at the limit.
    loadText (m, "<Timeline><AudioClips><AudioClip timelineStart='1e9' duration='30'/>"
                 "<AudioClip timelineStart='10' duration='1e12'/></AudioClips></Timeline>");
    const juce::ScopedLock sl (m.lock);
    ASSERT_EQ (m.audioClips.size(), 2u);
    EXPECT_EQ (m.audioClips[0].timelineStart, limit - 0.2);
    // Compared with a tolerance because limit - 0.2 is rounded at the size of the limit, so the
    // length left over can differ from 0.2 in its last digits.
    EXPECT_NEAR (m.audioClips[0].duration, 0.2, 1.0e-9);
    EXPECT_EQ (m.audioClips[1].timelineStart, 10.0);
    // Here the start is kept and only the length is cut, to limit - 10.
    EXPECT_EQ (m.audioClips[1].timelineStart + m.audioClips[1].duration, limit);
}

TEST (TimelineXml, KeyframesAreSortedByTimeAfterLoading)
{
    TimelineModel m;
    loadText (m, "<Timeline><Tracks><Track type='1' automationParamID='fx_bloom'>"
                 "<TrackLane paramID='fx_bloom'><Point time='3' val='0.3'/><Point time='1' val='0.1'/><Point time='2' val='0.2'/><Point time='1' val='0.15'/></TrackLane>"
                 "</Track></Tracks><AutomationLanes><Lane paramID='cam_yaw'><Point time='9'/><Point time='-4' val='7'/></Lane></AutomationLanes></Timeline>");
    const juce::ScopedLock sl (m.lock);
    // Two keys share time 1, with 0.1 stored before 0.15. The sort must be stable and keep them in
    // that order, since swapping two keys at one time would turn a jump upwards into a jump
    // downwards.
    const std::vector<KeyframePoint> lane { { 1.0, 0.1f, 0.0f }, { 1.0, 0.15f, 0.0f }, { 2.0, 0.2f, 0.0f }, { 3.0, 0.3f, 0.0f } };
    EXPECT_EQ (m.tracks[0].lanes[0].keyframes, lane);
    // The track's points are the active lane's keys after sorting, not in the order of the file.
    EXPECT_EQ (m.tracks[0].points, lane);
    // A negative time is raised to 0 and a value above 1 brought to 1.
    EXPECT_EQ (m.automationLanes[0].keyframes, (std::vector<KeyframePoint> { { 0.0, 1.0f, 0.0f }, { 9.0, 0.5f, 0.0f } }));
}

TEST (TimelineXml, MissingAudioPlaysTheLoopAndKeepsItsPath)
{
    ScopedTempDir dir;
    // Only the path is made here. The file does not exist until the end of the test, so the first
    // load has to do without it.
    const auto song = dir / "song.wav";
    const auto path = song.getFullPathName();

    TimelineModel m;
    loadText (m, "<Timeline><Tracks><Track/></Tracks><AudioClips>"
                 "<AudioClip name='Song' sourceFile='" + path + "' timelineStart='2' sourceOffset='1.5' duration='3' fadeIn='0.1' gainLinear='0.5'/>"
                 "<AudioClip sourceFile='" + path + "'/>"
                 "<AudioClip duration='0.01' sourceOffset='-4'/>"
                 "</AudioClips></Timeline>");
    {
        const juce::ScopedLock sl (m.lock);
        ASSERT_EQ (m.audioClips.size(), 3u);
        const auto& a = m.audioClips[0];
        EXPECT_EQ (a.name, "Song");
        EXPECT_EQ (a.sourceFile, path);
        EXPECT_EQ (a.timelineStart, 2.0);
        EXPECT_EQ (a.sourceOffset, 1.5);
        EXPECT_EQ (a.duration, 3.0);
        EXPECT_EQ (a.fadeIn, 0.1);
        EXPECT_EQ (a.gainLinear, 0.5f);
        EXPECT_EQ (a.sampleRate, 48000.0);
        ASSERT_NE (a.buffer, nullptr);
        EXPECT_GE (a.buffer->getNumSamples(), (int) (4.5 * 48000));
        // The first two samples, one inside and the last one needed, number 215999. The loop
        // counts from the start of the buffer, not from the clip's source offset, so sample i of
        // the buffer is sample i of the loop.
        for (int i : { 0, 1, 12345, (int) (4.5 * 48000) - 1 })
        {
            const auto [left, right] = TimelineModel::demoLoopSample (i, 48000.0);
            EXPECT_EQ (a.buffer->getSample (0, i), left) << i;
            EXPECT_EQ (a.buffer->getSample (1, i), right) << i;
        }
        EXPECT_EQ (a.waveformPeaks.size(), 256u);
        EXPECT_GT (a.waveformPeaks[100], 0.0f);

        // With a missing file there is no file name or length to fall back on for the clip, so it
        // gets the name "Audio" and 16 seconds.
        EXPECT_EQ (m.audioClips[1].name, "Audio");
        EXPECT_EQ (m.audioClips[1].duration, 16.0);
        EXPECT_EQ (m.audioClips[1].sourceFile, path);
        EXPECT_GE (m.audioClips[1].buffer->getNumSamples(), 16 * 48000);

        // A duration of 0.01 is raised to the shortest length of 0.2, and a negative source offset
        // becomes 0.
        EXPECT_EQ (m.audioClips[2].duration, 0.2);
        EXPECT_EQ (m.audioClips[2].sourceOffset, 0.0);
        EXPECT_TRUE (m.audioClips[2].sourceFile.isEmpty());
        EXPECT_EQ (m.undoManager.getNumActionsInCurrentTransaction(), 0);
    }
    EXPECT_FALSE (m.undo());

    // Saving writes the reference again; once the file is back, the real audio plays.
    const auto saved = m.saveToXml();
    EXPECT_EQ (saved->getChildByName ("AudioClips")->getChildElement (0)->getStringAttribute ("sourceFile"), path);
    writeWav (song, 48000 * 5, 48000.0, 2);
    TimelineModel again;
    ASSERT_TRUE (again.loadFromXml (*saved));
    const juce::ScopedLock sl (again.lock);
    // 5 seconds at 48000 Hz are 240000 samples, which shows that the file was read this time and
    // not the loop.
    EXPECT_EQ (again.audioClips[0].buffer->getNumSamples(), 48000 * 5);
    EXPECT_EQ (again.audioClips[0].buffer, again.audioClips[1].buffer);
    // Sample 20 of the sine that writeWav produces, 0.5 * sin (20 * 0.05), so these are the file's
    // own samples.
    EXPECT_NEAR (again.audioClips[0].buffer->getSample (0, 20), 0.5f * std::sin (1.0f), 1e-3f);
}

TEST (TimelineXml, RelativePathsAreReadAgainstTheProjectsFolderAndUnreadFilesAreListed)
{
    ScopedTempDir dir;
    const auto media = dir / "media";
    media.createDirectory();
    writeWav (media.getChildFile ("song.wav"), 4800, 48000.0, 2);
    writePng (media.getChildFile ("still.png"), 32, 18);
    // This creates a file of zero length, which is reported with another reason than a missing
    // one.
    media.getChildFile ("empty.wav").create();
    media.getChildFile ("scribble.png").replaceWithText ("no picture");
    // The project folder lies beside the media folder, so the stored paths have to go up one level
    // first. A reader that just appended names to the folder would miss them.
    const auto project = dir / "projects";
    project.createDirectory();
    // empty.wav is named by two clips, and one audio and one media clip name no file at all. The
    // list of unread files must hold the first once and the other two not at all.
    const auto text = "<Timeline><Tracks><Track type='0'/><Track type='4'/><Track type='3'/></Tracks><AudioClips>"
                      "<AudioClip track='0' sourceFile='../media/song.wav'/>"
                      "<AudioClip track='0' sourceFile='../media/empty.wav' duration='2'/>"
                      "<AudioClip track='0' sourceFile='../media/empty.wav' timelineStart='4'/>"
                      "<AudioClip track='0' sourceFile='../media/gone.flac'/>"
                      "<AudioClip track='0'/>"
                      "</AudioClips><MediaClips>"
                      "<MediaClip track='1' sourceFile='../media/still.png'/>"
                      "<MediaClip track='1' sourceFile='../media/scribble.png'/>"
                      "<MediaClip track='1' sourceFile='../media/gone.mov'/>"
                      "<MediaClip track='1'/>"
                      "</MediaClips><LogoClips><LogoClip track='2' sourceFile='../media/gone-logo.png'/></LogoClips></Timeline>";
    const auto in = [&media] (const char* name) { return media.getChildFile (name).getFullPathName(); };

    TimelineModel m;
    auto xml = parse (text);
    ASSERT_NE (xml, nullptr);
    ASSERT_TRUE (m.loadFromXml (*xml, project));
    {
        const juce::ScopedLock sl (m.lock);
        ASSERT_EQ (m.audioClips.size(), 5u);
        EXPECT_EQ (m.audioClips[0].sourceFile, in ("song.wav"));
        EXPECT_EQ (m.audioClips[0].buffer->getNumSamples(), 4800);
        // Unread clips keep their references and play the stand-in loop meanwhile.
        EXPECT_EQ (m.audioClips[1].sourceFile, "../media/empty.wav");
        EXPECT_NE (m.audioClips[1].buffer, nullptr);
        EXPECT_EQ (m.mediaClips[0].staticImage.getWidth(), 32);
        // Media and logo clips hold the full path even though nothing can be read there, whereas
        // the unread audio clip above keeps its text as stored.
        EXPECT_EQ (m.mediaClips[2].sourceFile, in ("gone.mov"));
        EXPECT_EQ (m.logoClips[0].sourceFile, in ("gone-logo.png"));
    }
    // One entry per file, in document order; clips that name no file are none.
    const std::vector<UnreadInput> expected {
        { "audio clip", in ("empty.wav"), "it is empty" },
        { "audio clip", in ("gone.flac"), "it does not exist" },
        { "logo clip", in ("gone-logo.png"), "it does not exist" },
        { "image clip", in ("scribble.png"), "it is damaged or not a picture the studio reads" },
        { "video clip", in ("gone.mov"), "it does not exist" },
    };
    // The logo stands before the media clips although the text names it last, which matches the
    // order in which a save writes the kinds. Whether an entry is an image or a video clip shows
    // for missing files too, as with gone.mov.
    EXPECT_EQ (m.unreadInputs, expected);
    EXPECT_EQ (m.unreadInputs[1].describe(), "Cannot read the audio clip " + in ("gone.flac") + ": it does not exist");

    // Without a project folder a relative path names no file: it is listed as it is stored.
    TimelineModel unplaced;
    ASSERT_TRUE (unplaced.loadFromXml (*parse ("<Timeline><AudioClips><AudioClip sourceFile='song.wav'/></AudioClips></Timeline>")));
    ASSERT_EQ (unplaced.unreadInputs.size(), 1u);
    // With no folder to complete it, the path is listed unchanged, and the reason names it as
    // relative instead of claiming that the file does not exist.
    EXPECT_EQ (unplaced.unreadInputs[0].path, "song.wav");
    EXPECT_EQ (unplaced.unreadInputs[0].reason, "\"song.wav\" is a relative path and the project's folder is not known");

    // A document whose files all read lists nothing.
    TimelineModel whole;
    ASSERT_TRUE (whole.loadFromXml (*parse ("<Timeline><AudioClips><AudioClip sourceFile='" + in ("song.wav") + "'/></AudioClips></Timeline>")));
    EXPECT_TRUE (whole.unreadInputs.empty());
}

TEST (TimelineXml, MediaClipsLoadStillsThumbnailsAndMissingFiles)
{
    // The extension is in capitals, so recognising a still must not depend on letter case.
    ScopedTempDir dir;
    const auto png = writePng (dir / "still.PNG", 320, 180);
    const auto video = dir / "clip.mp4";
    // This makes a one-second red video of 64 by 48 at 15 frames a second. The test needs the
    // ffmpeg program and ends here without it, as the video clip would have nothing to read.
    ASSERT_TRUE (runTool ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=64x48:d=1:r=15", "-pix_fmt",
                            "yuv420p", video.getFullPathName() }));

    TimelineModel m;
    loadText (m, "<Timeline><Tracks><Track type='4'/></Tracks><MediaClips>"
                 "<MediaClip sourceFile='" + png.getFullPathName() + "' isStaticImage='0'/>"
                 "<MediaClip sourceFile='" + video.getFullPathName() + "' duration='1'/>"
                 "<MediaClip sourceFile='" + (dir / "gone.mp4").getFullPathName() + "' name='Gone'/>"
                 "</MediaClips></Timeline>");
    const juce::ScopedLock sl (m.lock);
    ASSERT_EQ (m.mediaClips.size(), 3u);
    // The element says isStaticImage='0', but the file is a picture, and the file decides.
    EXPECT_TRUE (m.mediaClips[0].isStaticImage);
    EXPECT_EQ (m.mediaClips[0].staticImage.getWidth(), 320);
    EXPECT_EQ (m.mediaClips[0].thumbnail.getBounds(), juce::Rectangle<int> (160, 90));
    EXPECT_FALSE (m.mediaClips[1].isStaticImage);
    EXPECT_TRUE (m.mediaClips[1].thumbnail.isValid());
    // A video clip gets a thumbnail but no still image; only a picture file fills both.
    EXPECT_FALSE (m.mediaClips[1].staticImage.isValid());
    // A clip whose video is gone stays in the document with its name, merely without pictures.
    EXPECT_EQ (m.mediaClips[2].name, "Gone");
    EXPECT_FALSE (m.mediaClips[2].thumbnail.isValid());
    EXPECT_FALSE (m.mediaClips[2].staticImage.isValid());
}

TEST (TimelineXml, AStopEndsTheLoadBetweenClipsAndKeepsTheDocument)
{
    ScopedTempDir dir;
    const auto video = dir / "clip.mp4";
    ASSERT_TRUE (runTool ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=64x48:d=1:r=15", "-pix_fmt",
                            "yuv420p", video.getFullPathName() }));
    juce::String audio, media;
    // Each clip gets a file of its own. Clips that share an audio file share one decoded buffer,
    // so a single file would leave far less loading to interrupt.
    for (int i = 0; i < 4; ++i)
    {
        const auto wav = writeWav (dir / ("a" + juce::String (i) + ".wav"), 4800, 48000.0, 2);
        const auto copy = dir / ("v" + juce::String (i) + ".mp4");
        ASSERT_TRUE (video.copyFileTo (copy));
        audio << "<AudioClip sourceFile='" << wav.getFullPathName() << "'/>";
        media << "<MediaClip sourceFile='" << copy.getFullPathName() << "'/>";
    }
    const auto xml = juce::parseXML ("<Timeline><Tracks><Track type='0'/><Track type='4'/></Tracks><AudioClips>" + audio
                                     + "</AudioClips><MediaClips>" + media + "</MediaClips></Timeline>");
    ASSERT_NE (xml, nullptr);

    // A stop at any point of the load (while audio decodes, between clips, while a thumbnail is
    // grabbed): the demo document stays whole and nothing more is asked.
    for (const int stopAt : { 1, 2, 3, 5, 8, 13, 21, 40, 80, 160 })
    {
        SCOPED_TRACE (stopAt);
        TimelineModel m;
        // The model starts with a filled document, so a load that is stopped halfway but has
        // already replaced something would show.
        m.resetToDefaultDemoProject();
        const auto tracks = m.tracks;
        const auto audio = m.audioClips.size();
        const auto scenes = m.sceneClips.size();
        int asked = 0;
        bool askedAfterStop = false;
        // The callback first notes whether it is being called after it has already said stop, then
        // counts the call. With stopAt 2, the first call returns false and the second true; a
        // third would find asked at 2 and set the flag. The load must return false, so for 160 it
        // has to ask at least that often before it is done.
        EXPECT_FALSE (m.loadFromXml (*xml, {}, [&] {
            askedAfterStop = askedAfterStop || asked >= stopAt;
            return ++asked >= stopAt;
        }));
        EXPECT_FALSE (askedAfterStop); // once asked for, the stop is remembered
        const juce::ScopedLock sl (m.lock);
        EXPECT_EQ (m.tracks, tracks);
        EXPECT_EQ (m.audioClips.size(), audio);
        EXPECT_EQ (m.sceneClips.size(), scenes);
        // The demo document has no media clips and the interrupted one has four, so a single clip
        // here would mean a partly applied load.
        EXPECT_TRUE (m.mediaClips.empty());
    }

    TimelineModel m;
    // A callback that never asks for a stop must not change the outcome: the same document loads
    // whole.
    EXPECT_TRUE (m.loadFromXml (*xml, {}, [] { return false; }));
    const juce::ScopedLock sl (m.lock);
    EXPECT_EQ (m.audioClips.size(), 4u);
    ASSERT_EQ (m.mediaClips.size(), 4u);
    EXPECT_TRUE (m.mediaClips[3].thumbnail.isValid());
}

TEST (TimelineXml, HostileContentLoadsWithoutHarm)
{
    TimelineModel m;
    // The text mixes unknown elements, numbers outside int and float range, infinities, values
    // that are not numbers, and paths to devices and to a folder. The load still has to succeed,
    // as loadText expects, with each value replaced or limited.
    loadText (m, "<Timeline visualLayeringMode='-99'><Unknown><Track type='1'/></Unknown><Tracks>"
                 "<Track type='42' name='Future' targetRouteTrack='-5'/><Track type='-3'/><Track type='5' targetRouteTrack='2147483647'/>"
                 "<Bogus/><Track type='1e300' height='-1e300' muted='nan'><TrackLane paramID='x'><Point time='inf' val='-inf' tension='nan'/></TrackLane></Track>"
                 "</Tracks>"
                 "<AudioClips><AudioClip sourceFile='relative/x.wav' duration='1e308' timelineStart='-1e308' gainLinear='1e300'/>"
                 "<AudioClip sourceFile='/dev/zero'/><AudioClip sourceFile='/'/></AudioClips>"
                 "<SceneClips><SceneClip start='nan' duration='inf' posX='1e300' factoryPreset='99999'/></SceneClips>"
                 "<MediaClips><MediaClip sourceFile='/dev/null' videoWidth='-2147483649' opacity='nan'/></MediaClips>"
                 "<FXClips><FXClip filterType='-77'/></FXClips>"
                 "<AutomationLanes><Lane paramID='fx_bloom'><Point/><Nested><Point time='3'/></Nested></Lane></AutomationLanes>"
                 "</Timeline>");

    {
        const juce::ScopedLock sl (m.lock);
        // Only Track elements directly inside Tracks count. The one inside Unknown and the Bogus
        // element are passed over, which leaves four of five tracks.
        ASSERT_EQ (m.tracks.size(), 4u);
        EXPECT_EQ (m.tracks[3].height, 18);
        // The infinite time and value are not pulled to the nearest bound but replaced by the
        // defaults of an empty Point, 0 and 0.5. Comparing a NaN while sorting keys would
        // otherwise break the order.
        EXPECT_EQ (m.tracks[3].lanes[0].keyframes[0].time, 0.0);
        EXPECT_EQ (m.tracks[3].lanes[0].keyframes[0].val, 0.5f);
        ASSERT_EQ (m.audioClips.size(), 3u);
        EXPECT_EQ (m.audioClips[0].sourceFile, "relative/x.wav");
        EXPECT_EQ (m.audioClips[0].timelineStart, 0.0);
        // A replacement never allocates more than the longest stand-in loop.
        EXPECT_LE (m.audioClips[0].buffer->getNumSamples(), (int) (TimelineModel::kMaxReplacementLoopSeconds * 48000) + 1);
        EXPECT_EQ (m.audioClips[1].buffer, m.audioClips[0].buffer);
        EXPECT_TRUE (std::isfinite (m.audioClips[0].gainLinear));
        // A start that is not a number and an infinite duration become the defaults of a scene
        // clip, 0 and 4.
        EXPECT_EQ (m.sceneClips[0].start, 0.0);
        EXPECT_EQ (m.sceneClips[0].duration, 4.0);
        EXPECT_TRUE (std::isfinite (m.sceneClips[0].posX));
        // One below the smallest int stays at that smallest value and does not wrap round to a
        // large positive width.
        EXPECT_EQ (m.mediaClips[0].videoWidth, INT_MIN);
        EXPECT_EQ (m.mediaClips[0].opacity, 1.0f);
        EXPECT_FALSE (m.mediaClips[0].thumbnail.isValid());
        // The Point inside Nested is not a direct child of the lane, so only the empty Point is
        // read.
        EXPECT_EQ (m.automationLanes[0].keyframes.size(), 1u);
    }

    // Every query copes with unknown track types and stray references.
    for (int i = -1; i <= 4; ++i)
    {
        (void) m.getTrackCode (i);
        (void) m.getVisualLayerLabelForTrack (i);
        (void) m.getTrackHeight (i);
        (void) m.isVisualTrack (i);
    }
    (void) m.getVisualTracksInCompositingOrder();
    (void) m.getActiveSceneClipsAtTime (0.0);
    (void) m.getActiveSceneClipIndexAtTime (1.0, -1);
    (void) m.getTotalDurationSeconds();
    // These two change the document and return a track index, so 0 or more means that editing and
    // then saving still work on what was loaded.
    EXPECT_GE (m.duplicateTrack (0, true, true), 0);
    EXPECT_GE (m.findOrCreateNonOverlappingTrack (TT::Audio, 0.0, 1.0), 0);
    EXPECT_NE (m.saveToXml(), nullptr);
}

namespace
{
/** An audio format whose reader notes whether another thread could take the model's lock while
    the samples are read. */
struct LockProbeFormat : juce::AudioFormat
{
    // A reader with fixed figures and constant samples. Its real purpose is the test inside
    // readSamples, which runs at the moment the model is decoding.
    struct Reader : juce::AudioFormatReader
    {
        Reader (juce::InputStream* in, TimelineModel& m, std::atomic<int>& free) : juce::AudioFormatReader (in, "probe"), model (m), lockWasFree (free)
        {
            // 800 samples at 8000 Hz make 0.1 seconds, the clip duration the test expects.
            sampleRate = 8000.0;
            lengthInSamples = 800;
            numChannels = 2;
            bitsPerSample = 16;
            // With this flag JUCE treats the int buffers passed to readSamples as floats, which is
            // why the samples below are written through a cast. Without it the float bits would be
            // taken for integers.
            usesFloatingPointData = true;
        }

        bool readSamples (int* const* dest, int numDest, int offset, juce::int64, int numSamples) override
        {
            bool free = false;
            // The lock has to be tried from another thread. It is re-entrant, so a try on the
            // decoding thread would succeed even while that thread holds it. The join makes sure
            // the answer is in before it is used.
            std::thread other ([&] {
                free = model.lock.tryEnter();
                if (free)
                    model.lock.exit();
            });
            other.join();
            // Each read overwrites the result, so the value left at the end is that of the last
            // read.
            lockWasFree = free ? 1 : 0;
            // JUCE may pass null for channels nobody wants, so these are skipped. The samples go
            // in from the given offset, as a block may be filled in several reads.
            for (int ch = 0; ch < numDest; ++ch)
                if (dest[ch] != nullptr)
                    for (int i = 0; i < numSamples; ++i)
                        reinterpret_cast<float*> (dest[ch])[offset + i] = 0.25f;
            return true;
        }

        TimelineModel& model;
        std::atomic<int>& lockWasFree;
    };

    // The ".probe" ending ties this format to the file take.probe in the test below.
    LockProbeFormat (TimelineModel& m, std::atomic<int>& free) : juce::AudioFormat ("probe", ".probe"), model (m), lockWasFree (free) {}
    juce::Array<int> getPossibleSampleRates() override { return { 8000 }; }
    juce::Array<int> getPossibleBitDepths() override { return { 16 }; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    // The stream's content is never looked at, so opening cannot fail and the flag for deleting
    // the stream in that case is not needed. The reader takes over the stream.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool) override { return new Reader (in, model, lockWasFree); }
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override { return nullptr; }

    TimelineModel& model;
    std::atomic<int>& lockWasFree;
};
} // namespace

TEST (TimelineXml, AudioIsDecodedWithoutHoldingTheModelLock)
{
    ScopedTempDir dir;
    const auto file = dir / "take.probe";
    // The text itself does not matter, but the file must not be empty: an empty one is reported as
    // unread and would not be decoded.
    file.replaceWithText ("samples");

    TimelineModel m;
    // -1 stands for "no read yet". The check for 1 therefore fails both when the lock was held and
    // when the samples were never read.
    std::atomic<int> lockWasFree { -1 };
    m.formatManager.registerFormat (new LockProbeFormat (m, lockWasFree), false);
    m.isPlaying = true;
    loadText (m, "<Timeline><Tracks><Track/></Tracks><AudioClips><AudioClip sourceFile='" + file.getFullPathName()
                     + "'/></AudioClips></Timeline>");
    EXPECT_EQ (lockWasFree.load(), 1);
    const juce::ScopedLock sl (m.lock);
    ASSERT_EQ (m.audioClips.size(), 1u);
    EXPECT_EQ (m.audioClips[0].duration, 0.1);
    // The last of the 800 samples, on the right channel, which shows that the buffer was filled to
    // its end.
    EXPECT_EQ (m.audioClips[0].buffer->getSample (1, 799), 0.25f);
}

namespace
{
/** Runs the message loop until the model's media load ends (a hang guard, not a figure). */
bool waitForMediaLoad (TimelineModel& m)
{
    // Loading ends through messages, so sleeping here without running the loop would wait in vain.
    // After 6000 rounds it gives up and returns false, and the caller's assertion ends the test
    // instead of hanging.
    for (int i = 0; i < 6000 && m.isLoadingMedia(); ++i)
        pumpMessages (10);
    return ! m.isLoadingMedia();
}

/** The audio clips as a save writes them. */
juce::String audioClipsText (const TimelineModel& m)
{
    return m.saveToXml()->getChildByName ("AudioClips")->toString();
}
} // namespace

TEST (TimelineXml, AClipWhoseFileGivesNoSamplesBecomesTheSameWhetherItsFilesAreReadAtOnceOrAfterwards)
{
    // Read at once (a project opened) and read afterwards (a host's restore): the clip's record,
    // its loop and what a save writes are the same, before and after the files come in.
    ScopedTempDir dir;
    const auto text = dir / "notes.wav";
    ASSERT_TRUE (text.replaceWithText ("these are notes, not audio"));
    const auto song = writeWav (dir / "song.wav", 22050, 44100.0, 2);
    struct Case
    {
        const char* what;
        juce::String path;
        double wantRate;
    };
    const Case cases[] = {
        { "a missing 44.1 kHz file", (dir / "gone.wav").getFullPathName(), 44100.0 },
        { "a file that is no audio", text.getFullPathName(), 44100.0 },
        { "a readable file", song.getFullPathName(), 44100.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The clip uses the source from 0.125 to 0.375 seconds. The readable song lasts 22050 /
        // 44100 = 0.5 seconds, so the file's length gives no reason to change the stored values in
        // any of the cases.
        const auto xml = parse ("<Timeline><AudioClips><AudioClip name='Song' sourceFile='" + c.path
                                + "' timelineStart='1' sourceOffset='0.125' duration='0.25' gainLinear='0.5' sampleRate='44100.0'/>"
                                  "</AudioClips></Timeline>");
        TimelineModel atOnce, afterwards;
        ASSERT_TRUE (atOnce.loadFromXml (*xml));
        // Unlike loadFromXml, this leaves the files to be read later, so its text has to be taken
        // before the message loop runs. Taken afterwards, it could not show whether the arriving
        // files had changed something.
        afterwards.loadDocumentFromXml (*xml);
        const auto before = audioClipsText (afterwards);
        ASSERT_TRUE (waitForMediaLoad (afterwards));

        EXPECT_EQ (audioClipsText (afterwards), before) << "the files coming in change nothing a save writes";
        EXPECT_EQ (audioClipsText (afterwards), audioClipsText (atOnce));
        const juce::ScopedLock sl1 (atOnce.lock), sl2 (afterwards.lock);
        const auto& a = atOnce.audioClips.at (0);
        const auto& b = afterwards.audioClips.at (0);
        EXPECT_EQ (a.sampleRate, c.wantRate);
        EXPECT_EQ (a.sourceFile, c.path);
        ASSERT_NE (a.buffer, nullptr);
        ASSERT_NE (b.buffer, nullptr);
        EXPECT_EQ (a.buffer->getNumSamples(), b.buffer->getNumSamples());
        // The peaks are compared by value, since the two models made them separately.
        EXPECT_EQ (a.waveformPeaks, b.waveformPeaks);
        EXPECT_EQ (atOnce.unreadInputs, afterwards.unreadInputs);
        // The missing file and the text file are each listed once, the readable song not at all,
        // and both ways of loading give the same list.
        EXPECT_EQ (atOnce.unreadInputs.size(), c.path == song.getFullPathName() ? 0u : 1u);
    }
}

TEST (TimelineXml, ValuesAFileGivesAreBroughtWithinWhatTheStudioUses)
{
    TimelineModel m;
    loadText (m, "<Timeline><AudioClips><AudioClip gainLinear='1e30'/><AudioClip gainLinear='-3'/></AudioClips>"
                 "<MediaClips><MediaClip opacity='9' scaleX='1e38' scaleY='-1e38' posX='1e9' posY='-7' playbackSpeed='0'/>"
                 "<MediaClip opacity='-1' playbackSpeed='1e20'/></MediaClips>"
                 "<SceneClips><SceneClip scaleX='-1e38' scaleY='1e38' posX='-5' posY='99'/></SceneClips>"
                 "<FXClips><FXClip intensity='40'/></FXClips></Timeline>");
    const juce::ScopedLock sl (m.lock);
    // Gain is limited to 0 to 16, so 1e30 gives 16 and the negative gain gives silence, not an
    // inverted signal.
    EXPECT_EQ (m.audioClips[0].gainLinear, 16.0f);
    EXPECT_EQ (m.audioClips[1].gainLinear, 0.0f);
    const auto& media = m.mediaClips[0];
    // Media values are limited to 0 to 1 for opacity, 0.05 to 4 for scale, -1 to 2 for position
    // and 0.1 to 4 for speed. The lower bounds for scale and speed are above 0, so a clip can
    // neither vanish to no size nor stand still.
    EXPECT_EQ (media.opacity, 1.0f);
    EXPECT_EQ (media.scaleX, 4.0f);
    EXPECT_EQ (media.scaleY, 0.05f);
    EXPECT_EQ (media.posX, 2.0f);
    EXPECT_EQ (media.posY, -1.0f);
    EXPECT_EQ (media.playbackSpeed, 0.1f);
    EXPECT_EQ (m.mediaClips[1].opacity, 0.0f);
    EXPECT_EQ (m.mediaClips[1].playbackSpeed, 4.0f);
    // Scene clips have the same bounds for scale and position. The signs are swapped against the
    // media clip above, so both kinds together reach each bound on x and on y.
    const auto& scene = m.sceneClips[0];
    EXPECT_EQ (scene.scaleX, 0.05f);
    EXPECT_EQ (scene.scaleY, 4.0f);
    EXPECT_EQ (scene.posX, -1.0f);
    EXPECT_EQ (scene.posY, 2.0f);
    EXPECT_EQ (m.fxClips[0].intensity, 1.0f);
}

TEST (TimelineXml, AClipWhoseFileIsGoneIsFoundAtTheSamePlaceInTheProjectsMovedFolder)
{
    // The project was in "Band", its media beside it and in a folder of their own; the folder is
    // now "Band Final". The file still names the old places.
    ScopedTempDir dir;
    // This folder is never created, so nothing can be found at the stored paths.
    const auto oldFolder = dir / "Band";
    const auto newFolder = dir / "Band Final";
    // Creating the inner folder creates "Band Final" along with it, which the files below need.
    ASSERT_TRUE (newFolder.getChildFile ("media").createDirectory());
    const auto song = writeWav (newFolder.getChildFile ("song.wav"), 4800, 48000.0, 2);
    const auto photo = writePng (newFolder.getChildFile ("media/photo.png"), 32, 18);
    const auto logo = writePng (newFolder.getChildFile ("logo.png"), 16, 16);
    // The paths a file saved before the move would contain. For example "Band/media/photo.png" has
    // to be found as "Band Final/media/photo.png", with the part below the project folder kept.
    const auto oldPath = [&] (const char* name) { return oldFolder.getChildFile (name).getFullPathName(); };
    const auto xml = parse ("<Timeline><AudioClips><AudioClip sourceFile='" + oldPath ("song.wav") + "' duration='0.1'/></AudioClips>"
                            "<MediaClips><MediaClip sourceFile='" + oldPath ("media/photo.png") + "'/>"
                            "<MediaClip sourceFile='" + oldPath ("elsewhere/gone.png") + "'/></MediaClips>"
                            "<LogoClips><LogoClip sourceFile='" + oldPath ("logo.png") + "'/></LogoClips></Timeline>");
    // Both ways of loading have to find the moved files. The second one reads them only after the
    // document is in place, so it needs the wait before anything is checked.
    for (const bool afterwards : { false, true })
    {
        SCOPED_TRACE (afterwards ? "files read afterwards" : "files read at once");
        TimelineModel m;
        if (afterwards)
        {
            m.loadDocumentFromXml (*xml, newFolder);
            ASSERT_TRUE (waitForMediaLoad (m));
        }
        else
        {
            ASSERT_TRUE (m.loadFromXml (*xml, newFolder));
        }
        const juce::ScopedLock sl (m.lock);
        EXPECT_EQ (m.audioClips[0].sourceFile, song.getFullPathName());
        ASSERT_NE (m.audioClips[0].buffer, nullptr);
        EXPECT_EQ (m.audioClips[0].buffer->getNumSamples(), 4800) << "the song, not the stand-in loop";
        // The clip takes over the new path, so a later save names the place where the file was
        // really found.
        EXPECT_EQ (m.mediaClips[0].sourceFile, photo.getFullPathName());
        EXPECT_TRUE (m.mediaClips[0].thumbnail.isValid());
        EXPECT_EQ (m.logoClips[0].sourceFile, logo.getFullPathName());
        // A file that is nowhere keeps its stored place and is reported there.
        EXPECT_EQ (m.mediaClips[1].sourceFile, oldPath ("elsewhere/gone.png"));
        // The three files found in the new folder are not reported; the list holds only the one
        // that is in neither place.
        ASSERT_EQ (m.unreadInputs.size(), 1u);
        EXPECT_EQ (m.unreadInputs[0].path, oldPath ("elsewhere/gone.png"));
    }

    // Without a project folder nothing is looked for elsewhere.
    EXPECT_EQ (TimelineModel::locateStoredFile (oldPath ("song.wav"), {}).getFullPathName(), oldPath ("song.wav"));
}

TEST (TimelineXml, ReplacingTheDocumentCountsAsANewDocumentEditsDoNot)
{
    TimelineModel m;
    // Later values are compared with this one, so the test does not depend on where a fresh model
    // starts counting.
    const auto start = m.documentGeneration.load();
    // An ordinary edit must leave the number alone, so that it tells a replaced document from a
    // changed one.
    m.addLyricClip (0.0, 1.0, "edit", -1);
    EXPECT_EQ (m.documentGeneration.load(), start);
    loadText (m, "<Timeline/>");
    // A load counts exactly once, even though it replaces tracks, clips and lanes together.
    EXPECT_EQ (m.documentGeneration.load(), start + 1);
    m.resetToBlankProject();
    // Resetting to a blank project replaces the document as well and counts like a load.
    EXPECT_EQ (m.documentGeneration.load(), start + 2);
}

// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of the panel, probed at colours and geometry; each is also written under the build
// folder (timeline_editor_renders) for a look.
#include "TimelineEditorTestSupport.h"
#include "support/TestSupport.h"

#include <atomic>
#include <thread>

namespace gwk::test
{
namespace
{
using Kind = SelectedClipKind;
using juce::Colour;

constexpr juce::uint32 kAccent = 0xffe15a3e;

Colour over (juce::uint32 base, juce::uint32 top, float alpha)
{
    return Colour (base).interpolatedWith (Colour (top), alpha);
}

#define EXPECT_PIXEL(image, x, y, expected, tol)                                                                  \
    EXPECT_TRUE (near ((image).getPixelAt (x, y), Colour (expected), tol))                                           \
        << "at (" << (x) << ", " << (y) << "): " << (image).getPixelAt (x, y).toDisplayString (true)              \
        << " expected " << Colour (expected).toDisplayString (true)

class PanelPaint : public PanelFixture {};

TEST_F (PanelPaint, DemoProjectWithSelectedTrack)
{
    auto& m = model();
    ASSERT_TRUE (m.addOrUpdateTrackKeyframe (2, 0.0, 0.2f, 0.0f, false));
    ASSERT_TRUE (m.addOrUpdateTrackKeyframe (2, 8.0, 0.8f, 0.0f, false));
    m.setTrackMuted (3, true);
    m.playheadSeconds = 6.0;
    panel->selectedTrackIndex = 2;
    panel->hoveredKeyframeTrack = 2;
    panel->hoveredKeyframeIndex = 1;
    panel->hoveredAutoDropdownTrack = 1;

    const auto img = render();
    writeRender (img, "demo_selected_track");

    // Toolbar band, its bottom line and the header column's divider.
    EXPECT_PIXEL (img, 120, 3, 0xff212126, 2);
    EXPECT_PIXEL (img, 120, 33, 0xff101013, 2);
    EXPECT_PIXEL (img, 176, 3, 0xff101013, 2);

    // Ruler: 16 s in view gives labelled ticks each second (72 px) and small ones each 0.25 s.
    EXPECT_PIXEL (img, 322, 38, 0xffa1a1aa, 2);
    EXPECT_PIXEL (img, 340, 52, 0xff34343e, 2);
    EXPECT_PIXEL (img, 331, 52, 0xff1d1d22, 2);
    EXPECT_PIXEL (img, 331, 54, 0xff2b2b33, 2);

    // Divider on the top edge of the first visual track (M1, row 1 at y 97).
    EXPECT_PIXEL (img, 600, 97, 0xff3b82f6, 2);

    // Headers: the selected track has the light fill and the blue 2 px outline.
    EXPECT_PIXEL (img, 146, 139 + 10, 0xff2d2d3b, 2);
    EXPECT_PIXEL (img, 2, 139 + 20, 0xff38bdf8, 2);
    EXPECT_PIXEL (img, 3, 139 + 20, 0xff38bdf8, 2);
    EXPECT_PIXEL (img, 146, 55 + 10, 0xff1f1f25, 2);

    // Code badges in their type colours; the muted track's badge and "M" button.
    EXPECT_PIXEL (img, 12, 55 + 38, 0xff1e6b54, 2);
    EXPECT_PIXEL (img, 12, 139 + 38, 0xff36588f, 2);
    EXPECT_PIXEL (img, 12, 181 + 38, 0xff3f3f46, 2);
    EXPECT_PIXEL (img, 151, 181 + 11, 0xffdc2626, 2);
    EXPECT_PIXEL (img, 151, 55 + 11, 0xff2e2e36, 2);

    // Automation dropdowns, plain and hovered.
    EXPECT_PIXEL (img, 140, 76 + 16, 0xff131317, 2);
    EXPECT_PIXEL (img, 140, 118 + 16, 0xff25252e, 2);

    // Lanes: odd rows 0xff18181d where no clip lies.
    EXPECT_PIXEL (img, 1042, 97 + 20, 0xff18181d, 2);
    EXPECT_PIXEL (img, 1042, 181 + 20, 0xff18181d, 2);

    // Active curve over the scene clips (value 0.8 after 8 s: y = 177 - 27.2).
    EXPECT_GT (img.getPixelAt (1042, 149).getRed(), 170);
    // Hovered keyframe at 8 s: white centre, value box below it (it would leave the row above).
    EXPECT_PIXEL (img, 754, 150, 0xffffffff, 12);
    EXPECT_LT (img.getPixelAt (716, 171).getBrightness(), 0.15f);
    // Caption box on the lane, clear of the clips' titles.
    const auto caption = panel->getAutomationCaptionBounds (2, 185.0f).toNearestInt();
    EXPECT_LT (img.getPixelAt (caption.getX() + 3, caption.getCentreY()).getBrightness(),
               Colour (0xff2c4875).getBrightness() * 0.6f);

    // Playhead at 6 s: line, and head on the ruler.
    EXPECT_PIXEL (img, 610, 200, kAccent, 16);
    EXPECT_PIXEL (img, 610, 38, kAccent, 3);
}

// A long track name ends before the layer label instead of running over it; a short name is drawn
// whole. The row is drawn once with a short name and once with a long one: left of the name box
// both have text, and from the label's gap on they are the same picture.
TEST_F (PanelPaint, LongTrackNamesStayClearOfTheLayerLabel)
{
    setTracks ({ TimelineTrackType::Audio, TimelineTrackType::Media, TimelineTrackType::Scene, TimelineTrackType::FX });
    struct Case
    {
        const char* what;
        int track, height;
    };
    const Case cases[] = {
        { "a tall media track (name above the automation box)", 1, 42 },
        { "a media track of one line", 1, 28 },
        { "a scene track between others", 2, 42 },
        { "an FX track and its route label", 3, 28 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        model().setTrackHeight (c.track, c.height);
        const auto code = model().getTrackCode (c.track);
        const int top = panel->trackIndexToY (c.track);

        ASSERT_TRUE (model().renameTrack (c.track, code));
        const auto shortName = render();
        ASSERT_TRUE (model().renameTrack (c.track, "Visuals Front Layer Long Name"));
        const auto longName = render();
        writeRender (longName, "long_track_name_" + code + "_h" + juce::String (c.height));

        int differing = 0, nameInk = 0;
        for (int y = top + 1; y < top + c.height - 1; ++y)
        {
            for (int x = 78; x < 146; ++x)
                differing += shortName.getPixelAt (x, y) != longName.getPixelAt (x, y) ? 1 : 0;
            for (int x = 42; x < 78; ++x)
                nameInk += longName.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
        }
        EXPECT_EQ (differing, 0) << "the name runs into the label";
        EXPECT_GT (nameInk, 20) << "the name's beginning is drawn";
    }
}

TEST_F (PanelPaint, EachClipKind)
{
    panel->setSize (1332, 360);
    setTracks ({ TimelineTrackType::Audio, TimelineTrackType::Scene, TimelineTrackType::Lyrics,
                 TimelineTrackType::Logo, TimelineTrackType::Media, TimelineTrackType::FX });
    auto& m = model();

    // One clip per kind from 1 s to 5 s (x 250 to 538), each on its own row (rows at 55 + 42 i).
    AudioClip audio;
    audio.name = "Loop";
    audio.track = 0;
    audio.timelineStart = 1.0;
    audio.duration = 4.0;
    m.audioClips.push_back (audio);
    m.addSceneClip ("S", 1.0, 4.0, -1, 3, 1, 1, 1);
    m.addLyricClip (1.0, 5.0, "L", 2);
    m.addLogoClip ("G", 1.0, 4.0, 3, {});
    juce::Image thumb (juce::Image::RGB, 160, 90, true);
    thumb.clear (thumb.getBounds(), juce::Colours::red);
    m.addMediaClip ("M", {}, 1.0, 4.0, 4, 160, 90, 30.0, 4.0, thumb);
    m.addFXClip ({}, FXFilterType::NoirMonochrome, 1.0, 4.0, 5, 1.0f);
    ASSERT_EQ (m.logoClips.size(), 1u);
    ASSERT_EQ (m.mediaClips.size(), 1u);
    ASSERT_EQ (m.mediaClips[0].track, 4);
    ASSERT_EQ (m.fxClips[0].track, 5);

    panel->selectedTrackIndex = -1; // no automation overlay
    panel->selectedClipKind = Kind::None;
    panel->selectedClipIndex = -1;
    m.playheadSeconds = 10.0;

    auto img = render();
    writeRender (img, "clip_kinds");

    struct { int row; juce::uint32 body, strip; } kinds[] = {
        { 0, 0xff1a4d3e, 0xff13382d }, { 1, 0xff2c4875, 0xff1e3354 }, { 2, 0xff6b4216, 0xff4d2e0d },
        { 3, 0xff5b21b6, 0xff431687 }, { 4, 0xff3b0764, 0xff2e1065 }, { 5, 0xff451a03, 0xff78350f },
    };
    for (const auto& k : kinds)
    {
        SCOPED_TRACE (k.row);
        const int top = 55 + 42 * k.row + 2;
        EXPECT_PIXEL (img, 524, top + 20, k.body, 2);
        EXPECT_PIXEL (img, 524, top + 6, k.strip, 2);
        EXPECT_PIXEL (img, 560, top + 20, (k.row % 2 == 1 ? 0xff18181d : 0xff151519), 2) << "lane beside the clip";
    }

    // The media thumbnail covers its box at the clip's left; film perforations along the top.
    EXPECT_PIXEL (img, 255, 55 + 42 * 4 + 2 + 6, 0xffff0000, 4);
    EXPECT_PIXEL (img, 523, 55 + 42 * 4 + 2 + 3, over (0xff2e1065, 0xffffffff, (float) 0x35 / 255.0f), 4);

    // Selection: the primary clip gets the orange outline; a group is also washed white.
    panel->selectedClipKind = Kind::Scene;
    panel->selectedClipIndex = 0;
    img = render();
    EXPECT_PIXEL (img, 250, 97 + 22, kAccent, 16);
    EXPECT_PIXEL (img, 524, 97 + 22, 0xff2c4875, 2) << "one selected clip is not washed";
    panel->multiSelection = { { Kind::Scene, 0 }, { Kind::Lyric, 0 } };
    img = render();
    writeRender (img, "clip_group_selection");
    EXPECT_PIXEL (img, 524, 97 + 22, over (0xff2c4875, 0xffffffff, (float) 0x24 / 255.0f), 3);
    EXPECT_PIXEL (img, 524, 139 + 22, over (0xff6b4216, 0xffffffff, (float) 0x24 / 255.0f), 3);
    EXPECT_PIXEL (img, 524, 55 + 22, 0xff1a4d3e, 2) << "unselected audio clip";
}

TEST_F (PanelPaint, HoverHandlesAndWaveform)
{
    panel->setSize (1332, 360);
    setTracks ({ TimelineTrackType::Audio, TimelineTrackType::Scene });
    auto& m = model();
    AudioClip audio;
    audio.name = "Loop";
    audio.track = 0;
    audio.timelineStart = 1.0;
    audio.duration = 4.0;
    audio.fadeIn = 0.0;
    audio.waveformPeaks.assign (256, 1.0f);
    m.audioClips.push_back (audio);
    m.addSceneClip ("S", 1.0, 4.0, -1, 3, 1, 1, 1);
    panel->selectedTrackIndex = -1;
    panel->selectedClipKind = Kind::None;
    m.playheadSeconds = 10.0;

    // Waveform: full peaks reach 10 px either side of the middle below the title strip.
    auto img = render();
    const auto wave = over (0xff1a4d3e, 0xff6ee7b7, 0.75f);
    const int audioTop = 57, cy = audioTop + 13 + 12;
    int waveColumns = 0;
    for (int x = 300; x < 500; ++x)
        if (near (img.getPixelAt (x, cy), wave, 6))
            ++waveColumns;
    EXPECT_GT (waveColumns, 150);
    EXPECT_PIXEL (img, 400, cy + 11, 0xff1a4d3e, 2) << "beyond the peak's reach";
    // A zero fade-in draws a vertical line on the box edge.
    EXPECT_GT (img.getPixelAt (250, cy + 8).getBrightness(), Colour (0xff1a4d3e).getBrightness() + 0.2f);

    // Hovering the scene clip's body: both brackets plain; its end edge: the right one highlighted.
    const int sceneMid = 97 + 22;
    panel->hoveredClipKind = Kind::Scene;
    panel->hoveredClipIndex = 0;
    panel->hoveredClipEdge = 0;
    img = render();
    EXPECT_PIXEL (img, 532, sceneMid, 0xff2c4875, 2);
    EXPECT_GT (img.getPixelAt (535, sceneMid).getBrightness(), 0.8f) << "plain bracket";
    panel->hoveredClipEdge = 1;
    img = render();
    writeRender (img, "scene_end_edge_hover");
    EXPECT_PIXEL (img, 532, sceneMid, over (0xff2c4875, kAccent, 0.28f), 3);
    EXPECT_PIXEL (img, 535, sceneMid, 0xffff785a, 12);
    EXPECT_GT (img.getPixelAt (252, sceneMid).getBrightness(), 0.8f) << "start bracket stays plain";

    // An audio clip is never drawn with handles.
    panel->hoveredClipKind = Kind::Audio;
    panel->hoveredClipIndex = 0;
    panel->hoveredClipEdge = 1;
    img = render();
    EXPECT_FALSE (near (img.getPixelAt (532, audioTop + 30), over (0xff1a4d3e, kAccent, 0.28f), 3));
}

TEST_F (PanelPaint, MarqueeReorderBarAndSmallTracks)
{
    auto& m = model();
    m.playheadSeconds = 0.0;
    panel->selectedTrackIndex = -1;

    // Marquee: shown from 3 px; 2 x 2 shows nothing.
    panel->dragMode = TimelineEditorUI::TimelineDragMode::Marquee;
    panel->dragStartPos = { 900, 100 };
    panel->dragCurrentPos = { 902, 102 };
    const auto before = render().getPixelAt (901, 101);
    panel->dragCurrentPos = { 1000, 130 };
    auto img = render();
    writeRender (img, "marquee");
    EXPECT_PIXEL (img, 950, 120, over (0xff18181d, kAccent, (float) 0x2c / 255.0f), 3);
    EXPECT_PIXEL (img, 900, 120, kAccent, 3);
    EXPECT_PIXEL (img, 950, 100, kAccent, 3);
    EXPECT_FALSE (near (before, Colour (kAccent), 40));

    // Reorder bar: a drag from row 3 to row 1 marks row 1's top edge; row 1 to 3 its bottom edge.
    panel->dragMode = TimelineEditorUI::TimelineDragMode::ReorderTrack;
    panel->reorderSourceTrack = 3;
    panel->reorderTargetTrack = 1;
    img = render();
    EXPECT_PIXEL (img, 100, 97 - 1, kAccent, 2);
    EXPECT_PIXEL (img, 12, 181 + 30, 0xff854d0e, 2) << "dragged header keeps its badge";
    EXPECT_PIXEL (img, 146, 181 + 10, 0xff343440, 2) << "dragged header highlighted";
    panel->reorderSourceTrack = 1;
    panel->reorderTargetTrack = 3;
    img = render();
    EXPECT_PIXEL (img, 100, 223 - 1, kAccent, 2);
    panel->reorderSourceTrack = 2;
    panel->reorderTargetTrack = 2;
    img = render();
    panel->dragMode = TimelineEditorUI::TimelineDragMode::None;
    const auto plain = render();
    for (int y : { 137, 138, 139, 180, 181 })
        EXPECT_EQ (img.getPixelAt (100, y), plain.getPixelAt (100, y)) << "no bar onto itself, y " << y;

    // Small tracks: under 24 px no grip, under 34 px no dropdown.
    m.setTrackHeight (0, 23);
    m.setTrackHeight (1, 33);
    img = render();
    writeRender (img, "small_tracks");
    EXPECT_PIXEL (img, 5, 55 + 11, 0xff1f1f25, 2);
    EXPECT_PIXEL (img, 140, 78 + 24, 0xff1f1f25, 2) << "header fill where a dropdown would be";
    m.setTrackHeight (1, 42);
    img = render();
    EXPECT_PIXEL (img, 140, 78 + 21 + 16, 0xff131317, 2);
}
} // namespace
} // namespace gwk::test

namespace gwk::test
{
namespace
{
TEST_F (PanelPaint, PaintingNeverWaitsForTheModelsLock)
{
    // Another thread (as the audio thread does for its mix) holds the model's lock while the panel
    // paints; a paint that took the lock would only finish once it is released.
    auto& m = model();
    ASSERT_TRUE (m.addOrUpdateTrackKeyframe (2, 1.0, 0.4f, 0.0f, false));
    m.addFXClip ({}, FXFilterType::Glitch, 0.0, 4.0, -1, 1.0f);
    panel->selectedTrackIndex = 2;

    std::atomic<bool> holding { false }, paintDone { false }, released { false };
    std::thread holder ([&] {
        const juce::ScopedLock sl (m.lock);
        holding = true;
        for (int i = 0; i < 2000 && ! paintDone.load(); ++i)
            juce::Thread::sleep (10);
        released = true;
    });
    while (! holding.load())
        juce::Thread::sleep (1);

    const auto image = render();
    const bool finishedWhileHeld = ! released.load();
    paintDone = true;
    holder.join();
    EXPECT_TRUE (finishedWhileHeld);
    EXPECT_TRUE (image.isValid());
}
} // namespace
} // namespace gwk::test

namespace gwk::test
{
namespace
{
/** The x positions of the ruler's labelled ticks: runs of the label colour on the row just below
    the ruler's top, where the labels' text does not reach. */
std::vector<int> majorTickColumns (const juce::Image& img, const juce::Rectangle<int>& track)
{
    std::vector<int> xs;
    const int y = track.getY() + 2;
    for (int x = track.getX(); x < track.getRight(); ++x)
        if (near (img.getPixelAt (x, y), Colour (0xffa1a1aa), 2) && (xs.empty() || xs.back() != x - 1))
            xs.push_back (x);
    return xs;
}
} // namespace

TEST_F (PanelPaint, RulerLabelsStayApartWhateverTheLengthAndZoom)
{
    // A clip far out (as a model edited by hand may hold): the ruler still paints promptly, its
    // labels never closer than a few pixels, and ordinary lengths keep the usual spacing.
    auto& m = model();
    const auto track = panel->getTrackAreaBounds();
    struct Case { double end, zoom, scroll; };
    for (const auto& c : { Case { 16.0, 1.0, 0.0 }, Case { 1.0e9, 1.0, 0.0 }, Case { 1.0e9, 32.0, 9.0e8 },
                           Case { 1.0e16, 1.0, 0.0 }, Case { 1.0e16, 32.0, 1.0e16 }, Case { 86400.0, 32.0, 3600.0 } })
    {
        SCOPED_TRACE (juce::String (c.end) + " s at zoom " + juce::String (c.zoom));
        {
            const juce::ScopedLock sl (m.lock);
            ASSERT_FALSE (m.sceneClips.empty());
            m.sceneClips.back().duration = c.end - m.sceneClips.back().start;
        }
        panel->horizontalZoom = c.zoom;
        panel->scrollSeconds = c.scroll;
        const auto img = render();
        const auto xs = majorTickColumns (img, track);
        ASSERT_FALSE (xs.empty());
        for (size_t i = 1; i < xs.size(); ++i)
            EXPECT_GE (xs[i] - xs[i - 1], 7) << "labels at " << xs[i - 1] << " and " << xs[i];
        if (c.end == 16.0)
        {
            ASSERT_GE (xs.size(), 15u);
            EXPECT_NEAR (xs[2] - xs[1], 72, 1) << "one label a second";
        }
        if (c.end == 1.0e9 && c.zoom == 1.0)
            writeRender (img, "ruler_far_clip");
    }
}

namespace
{
class PanelText : public PanelFixture {};

// The automation caption sits where no clip title is: at the lane's right end, or in the free
// stretch between titles nearest to it.
TEST_F (PanelText, AutomationCaptionCoversNoClipTitle)
{
    auto& m = model();
    int checked = 0;
    for (int track = 0; track < (int) m.tracks.size(); ++track)
    {
        SCOPED_TRACE ("track " + juce::String (track));
        panel->selectedTrackIndex = track;
        const auto titles = panel->getClipTitleTextAreas (track);
        for (const float maxWidth : { 185.0f, 210.0f })
        {
            const auto box = panel->getAutomationCaptionBounds (track, maxWidth);
            for (const auto& t : titles)
                EXPECT_FALSE (t.intersects (box)) << box.toString() << " over " << t.toString();
        }
        checked += titles.empty() ? 0 : 1;
    }
    EXPECT_GT (checked, 2) << "the demo has clips with titles on several tracks";

    // A short clip at the lane's end: its title would sit under the caption at its usual place.
    const int sceneTrack = 2;
    const auto usual = panel->getAutomationCaptionBounds (sceneTrack, 210.0f);
    {
        const juce::ScopedLock sl (m.lock);
        SceneClip* last = nullptr;
        for (auto& c : m.sceneClips)
            if (c.track == sceneTrack && (last == nullptr || c.start > last->start))
                last = &c;
        ASSERT_NE (last, nullptr);
        last->name = "A long title for the last scene of the song";
    }
    const auto titles = panel->getClipTitleTextAreas (sceneTrack);
    const auto box = panel->getAutomationCaptionBounds (sceneTrack, 210.0f);
    for (const auto& t : titles)
        EXPECT_FALSE (t.intersects (box)) << box.toString() << " over " << t.toString();
    EXPECT_FLOAT_EQ (box.getY(), usual.getY());

    panel->selectedTrackIndex = sceneTrack;
    writeRender (render(), "automation_caption_clear_of_titles");
}

// The ruler label under the playhead's head moves right of it; others stay where they are.
TEST_F (PanelText, RulerLabelsStayClearOfThePlayheadHead)
{
    model().playheadSeconds = 0.0;
    const int x0 = (int) panel->timeSecondsToX (0.0);
    EXPECT_GE (panel->rulerLabelLeft (x0), (int) std::ceil (panel->timeSecondsToX (0.0) + 6.5f));
    const int x4 = (int) panel->timeSecondsToX (4.0);
    EXPECT_EQ (panel->rulerLabelLeft (x4), x4 + 4);

    model().playheadSeconds = 4.0;
    EXPECT_EQ (panel->rulerLabelLeft (x0), x0 + 4);
    EXPECT_GT (panel->rulerLabelLeft (x4), x4 + 6);
    writeRender (render(), "ruler_playhead_at_4s");
}

// The small texts of the rows fit their pills, badges and boxes at 10 px.
TEST_F (PanelText, SmallTextsFitTheirBoxesAtTenPixels)
{
    const juce::Font font (10.0f, juce::Font::bold);
    struct Case
    {
        const char* text;
        float room;
    };
    const Case cases[] = {
        { "ROUTE: ALL", 60.0f }, { "ROUTE: FX1", 60.0f }, { "ROUTE: V2", 60.0f }, { "L1 [Front]", 60.0f }, { "+9", 16.0f },
        { "M", 18.0f },          { "33.3% @ 12.25s", 82.0f },
    };
    for (const auto& c : cases)
        EXPECT_LE (font.getStringWidthFloat (c.text), c.room) << c.text;
}
} // namespace
} // namespace gwk::test

namespace gwk::test
{
namespace
{
using PanelLabels = PanelFixture;

// A selected keyframe's value label leaves clip titles readable; two pictures whose names differ only
// by their extension are told apart; the ruler's labels never run into each other at the playhead.
TEST_F (PanelLabels, KeyframeLabelsPictureNamesAndRulerLabelsStayReadable)
{
    auto& m = model();
    ScopedTempDir dir;

    // Two pictures, photo.png and photo.jpg, side by side on the media row.
    juce::Image picture (juce::Image::RGB, 40, 20, true);
    picture.clear (picture.getBounds(), juce::Colours::teal);
    const auto png = dir / "photo.png", jpg = dir / "photo.jpg";
    {
        juce::FileOutputStream a (png), b (jpg);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, a));
        ASSERT_TRUE (juce::JPEGImageFormat().writeImageToStream (picture, b));
    }
    const int mediaTrack = m.getFirstTrackOfType (TimelineTrackType::Media);
    ASSERT_GE (mediaTrack, 0);
    ASSERT_TRUE (m.importVideoFile (png, 1.0, mediaTrack, false));
    ASSERT_TRUE (m.importVideoFile (jpg, 7.0, mediaTrack, false));
    ASSERT_EQ (m.mediaClips.size(), 2u);
    const auto first = panel->getClipTitle (SelectedClipKind::Media, 0, 100.0f, 0.0f, 400.0f, 40.0f).first;
    const auto second = panel->getClipTitle (SelectedClipKind::Media, 1, 100.0f, 0.0f, 400.0f, 40.0f).first;
    EXPECT_TRUE (first.startsWith ("IMAGE: photo.png (")) << first;
    EXPECT_TRUE (second.startsWith ("IMAGE: photo.jpg (")) << second;

    // Keyframes just under and beside the titles of the scene row: each label clear of every title.
    const int sceneTrack = m.getFirstTrackOfType (TimelineTrackType::Scene);
    ASSERT_GE (sceneTrack, 0);
    const auto titles = panel->getClipTitleTextAreas (sceneTrack);
    ASSERT_FALSE (titles.empty());
    for (const auto& title : titles)
        for (const float dy : { 4.0f, 10.0f, 16.0f })
        {
            const float cx = title.getCentreX(), cy = title.getBottom() + dy;
            const auto label = panel->getKeyframeLabelBounds (sceneTrack, cx, cy);
            for (const auto& t : titles)
                EXPECT_FALSE (t.intersects (label)) << label.toString() << " over " << t.toString();
        }

    // A look: the scene row selected with a keyframe under a title, the playhead where a label was.
    panel->horizontalZoom = 2.6;
    panel->scrollSeconds = 0.0;
    const auto& title = titles.front();
    const double keyTime = panel->xToTimeSeconds (title.getCentreX());
    ASSERT_TRUE (m.addOrUpdateTrackKeyframe (sceneTrack, keyTime, 0.1f, 0.5f, false));
    panel->selectedTrackIndex = sceneTrack;
    panel->selectedKeyframeTrack = sceneTrack;
    panel->selectedKeyframeIndex = 0;
    m.playheadSeconds = 4.05;
    writeRender (render(), "labels_keyframe_pictures_ruler");

    // Longer songs: labelled ticks stay a label's width apart ("30s32s" never shows), the one at the
    // playhead too.
    panel->horizontalZoom = 1.0;
    for (const double total : { 60.0, 90.0, 120.0, 180.0, 600.0 })
    {
        SCOPED_TRACE (juce::String (total) + " s");
        {
            const juce::ScopedLock sl (m.lock);
            m.sceneClips.back().duration = total - m.sceneClips.back().start;
        }
        const auto [major, minor] = TimelineEditorUI::getRulerSpacing (panel->getVisibleDurationSeconds());
        m.playheadSeconds = 3.02 * major;
        const auto image = render();
        const auto xs = majorTickColumns (image, panel->getTrackAreaBounds());
        ASSERT_GE (xs.size(), 3u);
        for (size_t i = 1; i < xs.size(); ++i)
            EXPECT_GE (xs[i] - xs[i - 1], 24) << "labels at " << xs[i - 1] << " and " << xs[i];
        if (total == 120.0)
            writeRender (image, "ruler_labels_of_a_two_minute_song");
    }
}
} // namespace
} // namespace gwk::test

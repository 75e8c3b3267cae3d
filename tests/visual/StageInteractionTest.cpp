// SPDX-License-Identifier: GPL-3.0-or-later
// The layer gizmo, pointer gestures with their undo step, file drops, effect drops and the menu.
#include "CompositorTestSupport.h"
#include "core/VisualModes.h"
#include "shared/ProcessRunner.h"
#include "visual/TileGrid.h"

using namespace gwk;
using namespace gwk::test;
using C = VisualizerCanvas;

namespace
{
// Adds to the base fixture a stage of known size and helpers that call the mouse handlers
// directly, so gestures run in a test without real input. On the 1000 x 500 stage a fraction of
// 0.1 is 100 px across but 50 px down, which is why equal fractions in the tests below often stand
// for unequal pixel counts.
struct InteractionTest : CompositorFixture
{
    // Selected when a test wants the selection itself to name no layer; LayerUnderEdit checks that
    // this gives NoLayer while no clip is active.
    static constexpr int audioTrack = 0;

    void SetUp() override
    {
        // The base set-up runs first, so the size and selection given here are the ones a test
        // starts from.
        CompositorFixture::SetUp();
        stage.setSize (1000, 500);
        model.selectedTrackIndex = audioTrack;
    }

    juce::Rectangle<float> stageBounds() const { return stage.getLocalBounds().toFloat(); }

    // The position and the press position are separate arguments, and JUCE measures a drag's
    // offset from the latter. Since downPos defaults to the origin, a press or drag has to pass
    // the real starting point, or its offset would be counted from (0, 0). The event reports one
    // click and no movement since the press.
    juce::MouseEvent event (juce::Point<float> pos, juce::ModifierKeys mods = {}, juce::Point<float> downPos = {})
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &stage, &stage, now,
                                 downPos, now, 1, false);
    }

    // Plays a whole gesture: press, a single move, release. All three events carry the same press
    // point, so the move's offset is to - from. The left button is added to the caller's modifiers
    // for the press and the move, while the release has the caller's modifiers alone.
    void drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = {})
    {
        const auto down = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
        stage.mouseDown (event (from, down, from));
        stage.mouseDrag (event (to, down, from));
        stage.mouseUp (event (to, mods, from));
    }

    // Returns a copy made under the model's lock, so the caller can read it after the lock is
    // gone. The copy does not follow later edits, so tests call this again after each gesture. The
    // index is not checked: assert the number of clips first where it is in doubt.
    MediaClip mediaClip (int i)
    {
        const juce::ScopedLock sl (model.lock);
        return model.mediaClips[(size_t) i];
    }

    // Writes into the fixture's temp folder and replaces the contents if the name was used before.
    juce::File textFile (const juce::String& name, const juce::String& text)
    {
        auto f = temp / name;
        f.replaceWithText (text);
        return f;
    }

    // Makes a real media file by running ffmpeg, which must be reachable under that bare name. The
    // output path goes last, and ffmpeg picks the container from its extension. A failed run is
    // reported with ffmpeg's own output but does not stop the test, so the returned file may then
    // not exist.
    juce::File ffmpegFile (const juce::String& name, const juce::StringArray& input)
    {
        auto f = temp / name;
        // Without -y ffmpeg would ask before overwriting an existing file. The log level limits
        // the output to errors, which is what the failure message then shows.
        juce::StringArray args { "ffmpeg", "-y", "-hide_banner", "-loglevel", "error" };
        args.addArray (input);
        args.add (f.getFullPathName());
        const auto run = runAndCapture (ProcessLauncher::getSystem(), args, ProcessOptions::captureOutputAndErrors(), 60000);
        EXPECT_TRUE (run.succeeded()) << run.getOutputText();
        return f;
    }
};

// Looking up an id with operator[] on the map creates an entry with these defaults: empty text,
// enabled, not ticked. Where it matters that an item exists, check count() first, because a
// missing item also passes a test for "not ticked".
struct ItemInfo
{
    juce::String text;
    bool enabled = true, ticked = false, header = false;
};

// Flattens a menu and its submenus into a map by item id. If an id occurs twice, the later item
// replaces the earlier one. Header texts are appended to the caller's array, which is not cleared
// here, so a second call with the same array needs a clear() before it.
std::map<int, ItemInfo> collectItems (const juce::PopupMenu& menu, juce::StringArray* headers = nullptr)
{
    std::map<int, ItemInfo> items;
    // The second argument makes the iterator go down into submenus.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        // JUCE gives section headers the id 0, so they have to be picked up before the id test
        // below drops them.
        if (item.isSectionHeader && headers != nullptr)
            headers->add (item.text);
        if (item.itemID != 0)
            items[item.itemID] = { item.text, item.isEnabled, item.isTicked, item.isSectionHeader };
    }
    return items;
}
} // namespace

//==============================================================================
TEST_F (InteractionTest, HandleHitTesting)
{
    // The handles sit on the corners and edge midpoints. For r, TopLeft is at (100, 100), Top at
    // (200, 100) and Right at (300, 150). The narrow rectangle is 20 px wide, so its Top handle at
    // x 110 is within reach of both upper corners.
    const juce::Rectangle<float> r (100.0f, 100.0f, 200.0f, 100.0f), narrow (100.0f, 100.0f, 20.0f, 50.0f);
    struct Case { juce::Rectangle<float> rect; float x, y; int want; };
    // A handle reaches 11 px, measured as a straight line: (107.85, 107.85) is 7.85 x 1.414 = 11.1
    // px from the corner and so counts as Body. At (105, 100) the narrow rectangle's TopLeft and
    // Top are both 5 px away, which makes it a true tie. The points that expect Body or NoHandle
    // on an edge are at least 20 px from the nearest handle, so there the rectangle's own bounds
    // decide.
    const Case cases[] = {
        { r, 100.0f, 100.0f, C::TopLeft },
        { r, 111.0f, 100.0f, C::TopLeft },         // exactly 11 px
        { r, 107.85f, 107.85f, C::Body },          // 11.1 px, inside
        { r, 89.0f, 100.0f, C::TopLeft },
        { r, 88.9f, 100.0f, C::NoHandle },
        { r, 300.0f, 100.0f, C::TopRight },
        { r, 100.0f, 200.0f, C::BottomLeft },
        { r, 305.0f, 205.0f, C::BottomRight },
        { r, 200.0f, 95.0f, C::Top },
        { r, 200.0f, 210.0f, C::Bottom },
        { r, 92.0f, 150.0f, C::Left },
        { r, 300.0f, 150.0f, C::Right },
        { r, 100.0f, 130.0f, C::Body },            // left edge inclusive
        { r, 300.0f, 120.0f, C::NoHandle },        // right edge exclusive
        { r, 200.0f, 180.0f, C::Body },
        { r, 200.0f, 260.0f, C::NoHandle },
        { narrow, 105.0f, 100.0f, C::TopLeft },    // also within reach of Top: the corner wins
        { narrow, 120.0f, 104.0f, C::TopRight },
    };
    for (const auto& c : cases)
        EXPECT_EQ (stage.hitTestTransformHandles ({ c.x, c.y }, c.rect), c.want) << c.x << "," << c.y;
}

// Walks through the order in which the layer under edit is chosen: a layer pinned by a drag, then
// the selected track, then any active media clip, then a scene clip, and NoLayer if none of these
// exists.
TEST_F (InteractionTest, LayerUnderEdit)
{
    const int logoTrack = model.addTrack (TimelineTrackType::Logo, "L1");
    const int media2 = model.addTrack (TimelineTrackType::Media, "M2");
    set ("overlay_text_pos_y", 0.7f);
    set ("overlay_text_scale", 2.0f);
    set ("overlay_logo_scale", 1.0f);

    // Nothing active, an Audio track selected: no layer.
    EXPECT_EQ (stage.resolveActiveTransformLayer (stageBounds()).kind, C::NoLayer);

    model.selectedTrackIndex = lyricsTrack; // no lyric clip needed
    // The size follows the text scale of 2.0: 1.3 is 2 x 0.65 and 0.28 is 2 x 0.14. The width is
    // left above 1, so a large title's frame may be wider than the stage.
    auto title = stage.resolveActiveTransformLayer (stageBounds());
    EXPECT_EQ (title.kind, C::TitleOverlay);
    EXPECT_EQ (title.label, "T1: Title / Lyrics");
    EXPECT_FLOAT_EQ (title.centreY, 0.7f);
    EXPECT_FLOAT_EQ (title.width, 1.3f);
    EXPECT_FLOAT_EQ (title.height, 0.28f);

    model.selectedTrackIndex = logoTrack;
    // The height fraction is corrected for the stage's shape: 0.22 x 1000 and 0.44 x 500 are both
    // 220 px.
    auto logo = stage.resolveActiveTransformLayer (stageBounds());
    EXPECT_EQ (logo.kind, C::LogoOverlay);
    EXPECT_EQ (logo.label, "L1: Logo Overlay");
    EXPECT_FLOAT_EQ (logo.width, 0.22f);
    EXPECT_FLOAT_EQ (logo.height, 0.44f); // square on a 2:1 stage
    EXPECT_FLOAT_EQ (logo.screenBounds.getWidth(), logo.screenBounds.getHeight());

    // A selected media track without its own clip falls back to any active media clip.
    addStill (juce::Colours::red, media2, 0.3f, 0.4f, 0.5f, 0.25f);
    // The selected media track is empty and the clip lies on M2, so the result must name the
    // clip's own track, not the selected one. Its bounds come from the centre and size: 0.3 x 1000
    // - 500 / 2 = 50 and 0.4 x 500 - 125 / 2 = 137.5.
    model.selectedTrackIndex = mediaTrack;
    auto media = stage.resolveActiveTransformLayer (stageBounds());
    EXPECT_EQ (media.kind, C::MediaClipLayer);
    EXPECT_EQ (media.clipIndex, 0);
    EXPECT_EQ (media.trackIndex, media2);
    EXPECT_EQ (media.label, "M2: still");
    EXPECT_EQ (media.screenBounds, juce::Rectangle<float> (50.0f, 137.5f, 500.0f, 125.0f));
    EXPECT_EQ (media.sourceWidth, 64);

    // A scene track with its clip; an Audio track selected falls back to media before scenes.
    model.addSceneClip ("Drop", 0.0, 10.0, -1, 8, sceneTrack, 1, 1);
    model.selectedTrackIndex = sceneTrack;
    auto scene = stage.resolveActiveTransformLayer (stageBounds());
    EXPECT_EQ (scene.kind, C::SceneClipLayer);
    EXPECT_EQ (scene.label, "V1: Drop");
    // Both a media and a scene clip are active now. Taking the media clip away below lets the
    // scene clip come through, which proves the order of the two fallbacks.
    model.selectedTrackIndex = audioTrack;
    EXPECT_EQ (stage.resolveActiveTransformLayer (stageBounds()).kind, C::MediaClipLayer);
    {
        const juce::ScopedLock sl (model.lock);
        model.mediaClips.clear();
    }
    EXPECT_EQ (stage.resolveActiveTransformLayer (stageBounds()).kind, C::SceneClipLayer);

    // A drag pins its layer and follows what it writes.
    stage.layerDragActive = true;
    // This copy was taken before the logo's position changed. The resolved layer must keep its
    // kind, although a scene track is selected, but read the centre afresh: 0.3, not the value
    // stored in the copy. Otherwise the gizmo would lag behind the drag.
    stage.dragLayer = logo;
    model.selectedTrackIndex = sceneTrack;
    set ("overlay_logo_pos_x", 0.3f);
    auto pinned = stage.resolveActiveTransformLayer (stageBounds());
    EXPECT_EQ (pinned.kind, C::LogoOverlay);
    EXPECT_FLOAT_EQ (pinned.centreX, 0.3f);
    // The flag was set by hand, with no mouse-up to clear it.
    stage.layerDragActive = false;
}

// Picking goes by the pointer: a media clip under it or close to it wins, and elsewhere the layer
// under edit is returned.
TEST_F (InteractionTest, PickingMediaClips)
{
    model.selectedTrackIndex = lyricsTrack; // the title (bottom of the stage) is under edit
    const int media2 = model.addTrack (TimelineTrackType::Media, "M2");
    addStill (juce::Colours::red, mediaTrack, 0.3f, 0.3f, 0.2f, 0.2f);  // 200..400 x 100..200
    addStill (juce::Colours::blue, media2, 0.35f, 0.3f, 0.2f, 0.2f);    // 250..450 x 100..200

    struct Case { float x, y; int kind, clip; };
    // The reach outside a clip ends somewhere between 7 and 9 px. Clip 0 starts at x 200, so x 193
    // still picks it and x 191 does not. Overlay layers have no clip, hence the index -1.
    const Case cases[] = {
        { 300.0f, 150.0f, C::MediaClipLayer, 1 },   // overlap: the later clip wins
        { 220.0f, 150.0f, C::MediaClipLayer, 0 },
        { 193.0f, 150.0f, C::MediaClipLayer, 0 },   // 7 px outside still picks
        { 191.0f, 150.0f, C::TitleOverlay, -1 },    // 9 px outside: the layer under edit
        { 500.0f, 440.0f, C::TitleOverlay, -1 },    // on the title
    };
    for (const auto& c : cases)
    {
        const auto layer = stage.pickLayerAtCanvasPoint ({ c.x, c.y }, stageBounds());
        EXPECT_EQ (layer.kind, c.kind) << c.x;
        EXPECT_EQ (layer.clipIndex, c.clip) << c.x;
    }

    // Clips on a muted track cannot be picked, so the same point in the overlap now finds the clip
    // underneath.
    model.setTrackMuted (media2, true);
    EXPECT_EQ (stage.pickLayerAtCanvasPoint ({ 300.0f, 150.0f }, stageBounds()).clipIndex, 0);
}

// The size of an overlay is stored as one scale, derived from the width and then limited. Width
// and height are chosen to pull in opposite directions, so taking the height by mistake would end
// at the wrong limit.
TEST_F (InteractionTest, OverlayWriteBackClamps)
{
    // The kind is the one field filled in, since it alone has to lead to the right parameters.
    C::ActiveLayerInfo title, logo;
    title.kind = C::TitleOverlay;
    logo.kind = C::LogoOverlay;
    auto value = [&] (const char* id) { return getPlainParameterValue (processor.parameters, id); };

    // A width of 0.1 over the title's 0.65 at scale 1 gives about 0.15, which is raised to 0.3.
    // The height of 3.0 would have asked for a scale above 20.
    stage.applyLayerTransform (title, 0.9f, 0.99f, 0.1f, 3.0f, true);
    EXPECT_NEAR (value ("overlay_text_scale"), 0.3f, 1e-3);
    EXPECT_NEAR (value ("overlay_text_pos_y"), 0.92f, 1e-3); // the parameter's own range ends at 0.92
    // A width of 2.0 over the logo's 0.22 gives about 9.1, which is cut to 2.5. The centre is
    // within range and is stored unchanged.
    stage.applyLayerTransform (logo, 0.25f, 0.75f, 2.0f, 0.1f, true);
    EXPECT_NEAR (value ("overlay_logo_scale"), 2.5f, 1e-3);
    EXPECT_NEAR (value ("overlay_logo_pos_x"), 0.25f, 1e-3);
    EXPECT_NEAR (value ("overlay_logo_pos_y"), 0.75f, 1e-3);
}

//==============================================================================
// Start: centre (0.5, 0.5), size 0.4 x 0.4 on a 1000 x 500 stage: pixels 300..700 x 150..350.
TEST_F (InteractionTest, DragMaths)
{
    // The same layer is given as fractions here and as pixels in the next line. The two must
    // agree: edges move in pixels, and the result is divided by the stage size again.
    const C::LayerGeometry start { 0.5f, 0.5f, 0.4f, 0.4f };
    const juce::Rectangle<float> screen (300.0f, 150.0f, 400.0f, 200.0f);
    struct Case
    {
        const char* name;
        int handle;
        float dx, dy;
        bool fine, shift;
        C::LayerGeometry want;
        float bw = 1000.0f, bh = 500.0f;
        // Empty means the shared 1000 x 500 start; a case that sets its own must set bw and bh to
        // match.
        juce::Rectangle<float> startScreen = {};
    };
    // A body move divides by the stage size: 100 / 1000 and -50 / 500. Near the centre it snaps,
    // at 0.017 off but not at 0.019, and the centre is held within -1 to 2. An edge keeps the
    // opposite edge in place: the right edge at +37 px makes 437 px or 0.437, snapped to 0.45, and
    // with the left edge still at 0.3 the centre becomes 0.525. The top edge at -60 px makes 260 /
    // 500 = 0.52, snapped to 0.5.
    const Case cases[] = {
        { "body move", C::Body, 100.0f, -50.0f, false, false, { 0.6f, 0.4f, 0.4f, 0.4f } },
        { "body near centre snaps", C::Body, 17.0f, -8.0f, false, false, { 0.5f, 0.5f, 0.4f, 0.4f } },
        { "body past the snap", C::Body, 19.0f, 0.0f, false, false, { 0.519f, 0.5f, 0.4f, 0.4f } },
        { "body clamps the centre", C::Body, 5000.0f, -5000.0f, false, false, { 2.0f, -1.0f, 0.4f, 0.4f } },
        { "fine body scales uniformly", C::Body, 100.0f, -100.0f, true, false, { 0.5f, 0.5f, 0.436f, 0.436f } },
        { "right edge snaps width to 5%", C::Right, 37.0f, 0.0f, false, false, { 0.525f, 0.5f, 0.45f, 0.4f } },
        { "fine right edge, no snap", C::Right, 100.0f, 0.0f, true, false, { 0.509f, 0.5f, 0.418f, 0.4f } },
        { "top edge snaps height", C::Top, 0.0f, -60.0f, false, false, { 0.5f, 0.45f, 0.4f, 0.5f } },
        { "corner keeps the aspect", C::BottomRight, 50.0f, 0.0f, false, false, { 0.525f, 0.525f, 0.45f, 0.45f } },
        { "corner with Shift snaps both", C::BottomRight, 50.0f, 40.0f, false, true, { 0.525f, 0.55f, 0.45f, 0.5f } },
        { "fine corner keeps pixel aspect", C::BottomRight, 100.0f, 0.0f, true, false, { 0.509f, 0.509f, 0.418f, 0.418f } },
        { "top-left corner", C::TopLeft, -50.0f, 0.0f, false, false, { 0.475f, 0.475f, 0.45f, 0.45f } },
        // 200 x 100 stage, start 60..140 x 30..70: the right edge stops 20 px right of the left one.
        { "right edge past the left", C::Right, -200.0f, 0.0f, false, false, { 0.35f, 0.5f, 0.1f, 0.4f },
          200.0f, 100.0f, { 60.0f, 30.0f, 80.0f, 40.0f } },
        { "fine bottom edge past the top", C::Bottom, 0.0f, -1000.0f, true, false, { 0.5f, 0.4f, 0.4f, 0.2f },
          200.0f, 100.0f, { 60.0f, 30.0f, 80.0f, 40.0f } },
    };
    for (const auto& c : cases)
    {
        // The cases without their own start rectangle leave it empty and get the shared one.
        const auto s = c.startScreen.isEmpty() ? screen : c.startScreen;
        // Fine mode counts the movement at 0.18 and does not snap: 100 px become 18 px, so 0.4
        // grows to 0.418. A fine body drag adds rightward and upward movement: (100 + 100) x 0.18
        // = 36 px or 0.036, with the height scaled by the same factor. A fine bottom edge dragged
        // up by 1000 px moves 180 px and is stopped 20 px below the top, giving 20 / 100 = 0.2.
        const auto g = C::computeDragGeometry (c.handle, start, s, { c.dx, c.dy }, c.fine, c.shift, c.bw, c.bh);
        EXPECT_NEAR (g.centreX, c.want.centreX, 1e-4) << c.name;
        EXPECT_NEAR (g.centreY, c.want.centreY, 1e-4) << c.name;
        EXPECT_NEAR (g.width, c.want.width, 1e-4) << c.name;
        EXPECT_NEAR (g.height, c.want.height, 1e-4) << c.name;
    }
}

// A drag records one undo step from the geometry before it to the one after it; a click that
// moves nothing records none. Alt pressed mid-drag switches to fine-tune from the drag's start.
TEST_F (InteractionTest, DragUndoAndFineTune)
{
    model.selectedTrackIndex = mediaTrack;
    addStill (juce::Colours::red, mediaTrack, 0.5f, 0.5f, 0.4f, 0.4f);
    // Empties the history so that canUndo() below speaks for the gestures alone.
    model.undoManager.clearUndoHistory();

    // A press and a release on the same point, without a drag event between them.
    stage.mouseDown (event ({ 500.0f, 250.0f }, juce::ModifierKeys::leftButtonModifier, { 500.0f, 250.0f }));
    stage.mouseUp (event ({ 500.0f, 250.0f }, {}, { 500.0f, 250.0f }));
    EXPECT_FALSE (model.undoManager.canUndo());
    EXPECT_FALSE (stage.layerDragActive);

    // 100 of 1000 px to the right and 50 of 500 px up, so the centre moves by 0.1 on each axis.
    drag ({ 500.0f, 250.0f }, { 600.0f, 200.0f });
    EXPECT_NEAR (mediaClip (0).posX, 0.6f, 1e-5);
    EXPECT_NEAR (mediaClip (0).posY, 0.4f, 1e-5);
    ASSERT_TRUE (model.undoManager.canUndo());
    EXPECT_EQ (model.undoManager.getUndoDescription(), "Transform Media Layer");
    ASSERT_TRUE (model.undo());
    EXPECT_NEAR (mediaClip (0).posX, 0.5f, 1e-5);
    EXPECT_NEAR (mediaClip (0).posY, 0.5f, 1e-5);
    EXPECT_FALSE (model.undoManager.canUndo()); // one step, not one per drag event
    ASSERT_TRUE (model.redo());
    EXPECT_NEAR (mediaClip (0).posX, 0.6f, 1e-5);

    // Alt joins in the middle: the whole movement counts at 0.18 from the start.
    const auto left = juce::ModifierKeys::leftButtonModifier;
    const juce::Point<float> from (650.0f, 220.0f); // inside the clip (400..800 x 100..300), off its handles
    stage.mouseDown (event (from, left, from));
    // A plain move first, 50 px to the right. It writes 0.65 to the clip, which the Alt step below
    // has to take back.
    stage.mouseDrag (event ({ 700.0f, 220.0f }, left, from));
    EXPECT_FALSE (stage.fineTuneActive);
    EXPECT_NEAR (mediaClip (0).posX, 0.65f, 1e-5);
    // The pointer is now 100 px from the press. Fine-tuning works from the geometry at the press,
    // not from the last event, so the centre returns to 0.6 and the full 100 px count towards the
    // size.
    stage.mouseDrag (event ({ 750.0f, 220.0f }, juce::ModifierKeys (left | juce::ModifierKeys::altModifier), from));
    EXPECT_TRUE (stage.fineTuneActive);
    EXPECT_NEAR (mediaClip (0).posX, 0.6f, 1e-5);                  // fine-tune body: the centre stays
    EXPECT_NEAR (mediaClip (0).scaleX, 0.4f + 18.0f / 1000.0f, 1e-5); // and the size grows by 0.18 x 100 px
    stage.mouseUp (event ({ 750.0f, 220.0f }, {}, from));
    EXPECT_EQ (model.undoManager.getUndoDescription(), "Transform Media Layer");
    // The undo must go back to before the press, past both the plain move and the fine-tuned one.
    ASSERT_TRUE (model.undo());
    EXPECT_NEAR (mediaClip (0).scaleX, 0.4f, 1e-5);

    // A scene layer names its own step; a right click never starts a drag.
    model.addSceneClip ("S", 0.0, 10.0, -1, 0, sceneTrack, 1, 1);
    model.selectedTrackIndex = sceneTrack;
    {
        const juce::ScopedLock sl (model.lock);
        // The media clip covers the press point (500, 250) and would be a candidate for the drag,
        // so it is removed first.
        model.mediaClips.clear();
    }
    drag ({ 500.0f, 250.0f }, { 400.0f, 250.0f });
    EXPECT_EQ (model.undoManager.getUndoDescription(), "Transform Scene Layer");
    if (hasDisplay()) // the menu opens a window
    {
        stage.mouseDown (event ({ 500.0f, 250.0f }, juce::ModifierKeys::rightButtonModifier, { 500.0f, 250.0f }));
        EXPECT_FALSE (stage.layerDragActive);
        // Closes the menu that the right click opened, so that it does not outlive the test.
        juce::PopupMenu::dismissAllActiveMenus();
    }
}

TEST_F (InteractionTest, DoubleClickResetsTheLayer)
{
    model.selectedTrackIndex = mediaTrack;
    addStill (juce::Colours::red, mediaTrack, 0.3f, 0.3f, 0.2f, 0.2f);
    // The click lands on the centre of the clip, at 0.3 x 1000 and 0.3 x 500. The reset writes
    // fixed values, a centred layer that fills the stage, so exact comparison is fine. It is
    // undoable like a drag.
    stage.mouseDoubleClick (event ({ 300.0f, 150.0f }));
    const auto c = mediaClip (0);
    EXPECT_EQ (c.posX, 0.5f);
    EXPECT_EQ (c.posY, 0.5f);
    EXPECT_EQ (c.scaleX, 1.0f);
    EXPECT_EQ (c.scaleY, 1.0f);
    ASSERT_TRUE (model.undo());
    EXPECT_NEAR (mediaClip (0).posX, 0.3f, 1e-6);
}

// The gizmo over a rendered frame: frame, handles and the label with the snap hint.
TEST_F (InteractionTest, GizmoDrawn)
{
    model.selectedTrackIndex = mediaTrack;
    addStill (juce::Colours::darkgreen, mediaTrack, 0.5f, 0.5f, 0.5f, 0.5f);
    {
        const juce::ScopedLock sl (model.lock);
        model.mediaClips[0].name = "Intro";
        // The label reports size in source pixels, not stage pixels: half of 1920 x 1080 is 960 x
        // 540, while the layer covers 500 x 250 px on this stage.
        model.mediaClips[0].videoWidth = 1920;
        model.mediaClips[0].videoHeight = 1080;
    }
    const auto layer = stage.resolveActiveTransformLayer (stageBounds());
    EXPECT_EQ (C::buildGizmoLabelText (layer, false),
               "[M1: Intro] 960x540 (50.0% x 50.0%) [SNAP 5%]  |  Drag: Move  |  Handles: Resize (5% Snap)  |  "
               "Alt+Left-Click: Fine-Tune");
    EXPECT_EQ (C::buildGizmoLabelText (layer, true), "[ALT FINE-TUNE SIZE] [M1: Intro] 960x540 (50.0% x 50.0%)");

    // Paints the whole stage into a cleared image of the same size, so image pixels and stage
    // coordinates match.
    auto paintStage = [&] {
        juce::Image img (juce::Image::ARGB, 1000, 500, true);
        juce::Graphics g (img);
        stage.paint (g);
        return img;
    };
    // The HUD is turned off so that the sampled pixels show the picture or the gizmo.
    stage.hudEnabled = false;
    const auto without = paintStage();
    EXPECT_EQ (without.getPixelAt (251, 126), juce::Colours::darkgreen); // no gizmo until the pointer is over it

    stage.mouseEnter (event ({ 10.0f, 10.0f }));
    // The layer's corner is at (750, 375), so this point is well within the handle's reach.
    stage.mouseMove (event ({ 749.0f, 374.0f })); // over the bottom-right handle
    EXPECT_EQ (stage.hoverHandle, C::BottomRight);
    const auto with = paintStage();
    // Writes the image out for looking at; the checks below read the image in memory.
    writeRender (with, "stage_gizmo.png");

    // Layer 250..750 x 125..375; frame R = 251..749 x 126..374.
    EXPECT_EQ (with.getPixelAt (251, 126), juce::Colour (0xffe15a3eu));      // top-left handle, accent
    EXPECT_EQ (with.getPixelAt (749, 374), juce::Colours::white);            // hovered handle, marked
    EXPECT_EQ (with.getPixelAt (253, 128), juce::Colour (0xffe15a3eu));      // the handle square, not just the line
    EXPECT_EQ (with.getPixelAt (400, 200), juce::Colours::darkgreen);        // inside the frame: the picture
    EXPECT_NE (with.getPixelAt (503, 250), juce::Colours::darkgreen);        // the crosshair
    // Counts bright pixels in the label's area instead of comparing glyphs, so the check does not
    // hang on exact font rendering. The area has 542 x 16 = 8672 pixels, of which more than 200
    // must be bright.
    int whiteText = 0;
    for (int y = 105; y < 121; ++y)
        for (int x = 258; x < 800; ++x)
            whiteText += with.getPixelAt (x, y).getBrightness() > 0.8f ? 1 : 0;
    EXPECT_GT (whiteText, 200);
    EXPECT_LT (with.getPixelAt (820, 112).getBrightness(), 0.2f); // the label box ends at x 817

    // A secondary stage draws no gizmo.
    stage.secondaryView = true;
    EXPECT_EQ (paintStage().getPixelAt (251, 126), juce::Colours::darkgreen);
}

// A layer that fills the stage puts its label below the HUD's line, not over it.
TEST_F (InteractionTest, GizmoLabelStaysClearOfTheHud)
{
    // At full size the layer's top edge is the stage's top edge, where the HUD has its line.
    model.selectedTrackIndex = mediaTrack;
    addStill (juce::Colours::darkgreen, mediaTrack, 0.5f, 0.5f, 1.0f, 1.0f);
    stage.mouseEnter (event ({ 10.0f, 10.0f }));
    stage.mouseMove (event ({ 500.0f, 250.0f }));

    auto paintStage = [&] {
        juce::Image img (juce::Image::ARGB, 1000, 500, true);
        juce::Graphics g (img);
        stage.paint (g);
        return img;
    };
    const auto hudBottom = (int) computeHudLayout (stageBounds()).box.getBottom(); // 36

    // The second pass shows that the label moves up again once the HUD is off.
    for (const bool hud : { true, false })
    {
        SCOPED_TRACE (hud ? "with the HUD" : "without the HUD");
        stage.hudEnabled = hud;
        const auto img = paintStage();
        writeRender (img, hud ? "stage_gizmo_full_layer_hud.png" : "stage_gizmo_full_layer.png");
        // The label box (dark, 18 high) starts 6 below the HUD, or 6 below the stage's top.
        const int labelTop = hud ? hudBottom + 6 : 7;
        EXPECT_LT (img.getPixelAt (300, labelTop + 9).getBrightness(), 0.13f) << "inside the label box";
        EXPECT_EQ (img.getPixelAt (300, labelTop + 22), juce::Colours::darkgreen) << "below the label box";
        if (hud)
        {
            // The HUD's backing is a little lighter than the label box: above 0.15 here, against
            // below 0.13 for the label. A label drawn over the HUD would therefore fail at some
            // row.
            for (int y = 14; y < hudBottom - 2; ++y)
                EXPECT_GT (img.getPixelAt (300, y).getBrightness(), 0.15f) << "HUD backing, not the label, at y " << y;
        }
    }
}

//==============================================================================
TEST_F (InteractionTest, FileDrops)
{
    // Interest is decided by file name alone; the test creates no files at these paths. One
    // supported extension in the list is enough, in upper or lower case, so a drag that mixes in a
    // text file is still accepted.
    EXPECT_FALSE (stage.isInterestedInFileDrag ({}));
    EXPECT_FALSE (stage.isInterestedInFileDrag ({ "/a/notes.txt", "/a/b.wav" }));
    for (const char* path : { "/x/A.PNG", "/x/b.glsl", "/x/c.Frag", "/x/m.fbx", "/x/v.m4v", "/x/w.webm", "/x/s.GLB" })
        EXPECT_TRUE (stage.isInterestedInFileDrag ({ "/a/notes.txt", path })) << path;

    const auto mp4 = ffmpegFile ("clip.mp4", { "-f", "lavfi", "-i", "color=c=blue:s=64x36:d=1", "-pix_fmt", "yuv420p" });
    const auto gif = ffmpegFile ("anim.gif", { "-f", "lavfi", "-i", "color=c=red:s=32x32:d=0.2" });
    // A single triangle, the least that makes a mesh with a face. The file after it has the right
    // extension but no geometry, so the import itself must fail.
    const auto obj = textFile ("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    const auto badObj = textFile ("bad.obj", "this is not a model\n");
    const auto png = solidPng ("logo.png", juce::Colours::orange, 40, 20);
    const auto shader = textFile ("scene.frag", "void mainImage (out vec4 c, in vec2 p) { c = vec4 (1.0); }\n");
    const auto emptyShader = textFile ("empty.frag", "");
    const auto notes = textFile ("notes.txt", "hello");
    auto mode = [&] { return (int) getPlainParameterValue (processor.parameters, "visual_mode"); };
    // Starts from a mode that no drop below selects, so a switch is visible.
    set ("visual_mode", 3.0f);

    // A media file, a model and a plain text file.
    model.playheadSeconds = 2.0;
    // Each file of one drop is handled by its own type: the video becomes a clip at the playhead,
    // the model is loaded and selects mode 74, and the text file is passed over, which the count
    // of one clip confirms.
    stage.filesDropped ({ mp4.getFullPathName(), obj.getFullPathName(), notes.getFullPathName() }, 0, 0);
    ASSERT_EQ (model.mediaClips.size(), 1u);
    EXPECT_EQ (mediaClip (0).timelineStart, 2.0);
    EXPECT_TRUE (stage.mesh3DRenderer.hasCustomModel());
    EXPECT_EQ (processor.objFile, obj);
    EXPECT_EQ (mode(), 74);

    // A model that fails to import changes nothing.
    set ("visual_mode", 3.0f);
    const auto modelName = stage.mesh3DRenderer.customModelName;
    stage.filesDropped ({ badObj.getFullPathName() }, 0, 0);
    EXPECT_EQ (processor.objFile, obj);
    EXPECT_EQ (stage.mesh3DRenderer.customModelName, modelName);
    EXPECT_EQ (mode(), 3);

    // A PNG on a selected Logo track becomes the logo; a GIF there is media; elsewhere a PNG is media.
    const int logoTrack = model.addTrack (TimelineTrackType::Logo, "L1");
    model.selectedTrackIndex = logoTrack;
    // The clip count rises by one, not two, because the PNG went to the logo. Once a media track
    // is selected, the same PNG adds a clip.
    stage.filesDropped ({ png.getFullPathName(), gif.getFullPathName() }, 0, 0);
    EXPECT_EQ (processor.logoFile, png);
    EXPECT_EQ (stage.overlayRenderer.logoImage.getWidth(), 40);
    ASSERT_EQ (model.mediaClips.size(), 2u);
    EXPECT_EQ (juce::File (mediaClip (1).sourceFile), gif);
    model.selectedTrackIndex = mediaTrack;
    stage.filesDropped ({ png.getFullPathName() }, 0, 0);
    ASSERT_EQ (model.mediaClips.size(), 3u);
    EXPECT_EQ (juce::File (mediaClip (2).sourceFile), png);

    // A shader: an empty file is refused, a real one selects the custom scene.
    stage.shaderRecompilePending = false;
    stage.filesDropped ({ emptyShader.getFullPathName() }, 0, 0);
    EXPECT_EQ (processor.fragFile, juce::File());
    EXPECT_FALSE (stage.shaderRecompilePending.load());
    stage.filesDropped ({ shader.getFullPathName() }, 0, 0);
    EXPECT_EQ (processor.fragFile, shader);
    EXPECT_TRUE (stage.shaderRecompilePending.load());
    EXPECT_EQ (mode(), 72);
}

//==============================================================================
TEST_F (InteractionTest, TileUnderPointAndPayloads)
{
    // With 3 rows and 2 columns a tile is 300 x 100 px, and the index is row x 2 + column.
    stage.setSize (600, 300);
    set ("grid_rows", 3);
    set ("grid_cols", 2);
    struct TileCase { int x, y, tile; };
    // The point (450, 250) is in row 2, column 1: 2 x 2 + 1 = 5. A point on a boundary belongs to
    // the tile after it: (300, 100) is tile 3, and (299, 99) is tile 0. Points outside the stage
    // are moved to the nearest tile, so (900, -40) gives row 0, column 1.
    for (const auto& c : { TileCase { 450, 250, 5 }, TileCase { 0, 0, 0 }, TileCase { 599, 299, 5 },
                           TileCase { 300, 100, 3 }, TileCase { 299, 99, 0 }, TileCase { 900, -40, 1 } })
        EXPECT_EQ (stage.getTileIndexAtPoint ({ c.x, c.y }), c.tile) << c.x << "," << c.y;

    struct Payload { const char* text; int mode; };
    // The prefix must match exactly, including case, or the result is -1 for "not a mode". After
    // the prefix a value always comes out: leading digits count, text without digits is 0, and the
    // number is held within 0 to 79.
    for (const auto& p : { Payload { "GWK_MODE:12", 12 }, Payload { "GWK_MODE:abc", 0 }, Payload { "GWK_MODE:120", 79 },
                           Payload { "GWK_MODE:-3", 0 }, Payload { "GWK_MODE:7x", 7 }, Payload { "GWK_MODE:", 0 },
                           Payload { "MODE:5", -1 }, Payload { "", -1 }, Payload { "gwk_mode:5", -1 } })
        EXPECT_EQ (C::parseModeDragDescription (p.text), p.mode) << p.text;
}

// A drop does one of two things: on a wall it sets an override on the tile beneath, and on a
// single grid it sets the global mode and a scene clip.
TEST_F (InteractionTest, EffectDrops)
{
    stage.setSize (600, 300);
    using SD = juce::DragAndDropTarget::SourceDetails;
    // The payload is the description and there is no source component, so the handlers have to
    // work from the text and position alone.
    auto details = [] (const char* text, int x, int y) { return SD (juce::var (text), nullptr, { x, y }); };

    EXPECT_TRUE (stage.isInterestedInDragSource (details ("GWK_MODE:4", 0, 0)));
    EXPECT_FALSE (stage.isInterestedInDragSource (details ("something else", 0, 0)));

    // Wall: the tile under the drop gets the mode and keeps its palette; the hover follows the drag.
    set ("grid_rows", 3);
    set ("grid_cols", 2);
    // A disabled override that still holds palette 7: the drop must enable it and set the mode
    // without losing the palette.
    processor.setTileOverride (5, false, 0, 7);
    stage.itemDragEnter (details ("GWK_MODE:44", 10, 10));
    EXPECT_EQ (stage.dragHoverTile, 0);
    stage.itemDragMove (details ("GWK_MODE:44", 450, 250));
    EXPECT_EQ (stage.dragHoverTile, 5);
    stage.itemDropped (details ("GWK_MODE:44", 450, 250));
    EXPECT_EQ (stage.dragHoverTile, -1);
    const auto t5 = processor.getTileOverride (5);
    EXPECT_TRUE (t5.enabled);
    EXPECT_EQ (t5.mode, 44);
    EXPECT_EQ (t5.palette, 7);
    // Leaving without a drop must clear the hover too, or the highlight would stay on the tile.
    stage.itemDragEnter (details ("GWK_MODE:44", 10, 10));
    stage.itemDragExit (details ("GWK_MODE:44", 10, 10));
    EXPECT_EQ (stage.dragHoverTile, -1);

    // Single grid: visual_mode, tile 0 reset, and a 4 s scene clip at the playhead...
    set ("grid_rows", 1);
    set ("grid_cols", 1);
    // An enabled override on tile 0 would cover the new global mode on a single grid, so the drop
    // has to turn it off.
    processor.setTileOverride (0, true, 9, 2);
    model.playheadSeconds = 3.0;
    // 120 is held to 79, and that limited value must reach both the parameter and the new clip.
    stage.itemDropped (details ("GWK_MODE:120", 100, 100));
    EXPECT_EQ ((int) getPlainParameterValue (processor.parameters, "visual_mode"), 79);
    EXPECT_FALSE (processor.getTileOverride (0).enabled);
    ASSERT_EQ (model.sceneClips.size(), 1u);
    {
        const juce::ScopedLock sl (model.lock);
        const auto& c = model.sceneClips[0];
        EXPECT_EQ (c.start, 3.0);
        EXPECT_EQ (c.duration, 4.0);
        EXPECT_EQ (c.visualMode, 79);
        EXPECT_EQ (c.factoryPreset, -1);
        EXPECT_EQ (c.track, sceneTrack);
        EXPECT_EQ (c.name, getVisualModeNames()[79]);
    }
    // ...or the active scene clip takes the mode.
    stage.itemDropped (details ("GWK_MODE:abc", 100, 100));
    ASSERT_EQ (model.sceneClips.size(), 1u);
    EXPECT_EQ (model.sceneClips[0].visualMode, 0);

    // Without the prefix nothing changes.
    stage.itemDropped (details ("MODE:5", 100, 100));
    EXPECT_EQ ((int) getPlainParameterValue (processor.parameters, "visual_mode"), 0);
}

//==============================================================================
TEST_F (InteractionTest, ContextMenuItems)
{
    // With 2 rows and 3 columns a tile is 200 x 150 px, so (350, 200) is row 1, column 1 counted
    // from 0: 1 x 3 + 1 = 4. The header counts from 1 and shows [2,2].
    stage.setSize (600, 300);
    set ("grid_rows", 2);
    set ("grid_cols", 3);
    // Item ids are derived from these values: 100 + mode gives 117, and 201 + palette gives 204.
    // Id 200 stands for palette -1, the global one.
    processor.setTileOverride (4, true, 17, 3);

    auto context = stage.makeCanvasMenuContext ({ 350, 200 }); // row 2, column 2: tile 4
    EXPECT_EQ (context.tileIndex, 4);
    EXPECT_EQ (context.layer.kind, C::NoLayer);
    juce::StringArray headers;
    auto items = collectItems (stage.buildCanvasMenu (context), &headers);
    EXPECT_EQ (headers, juce::StringArray ({ "Tile [2,2] Custom Override" }));
    // Id 10 is one of the layer entries, which are left out when there is no layer under edit.
    EXPECT_EQ (items.count (10), 0u);
    for (int id = 100; id < 180; ++id)
    {
        // Checked before the lookups below, which would otherwise create a missing entry.
        ASSERT_EQ (items.count (id), 1u) << id;
        EXPECT_EQ (items[id].text, getVisualModeNames()[id - 100]);
        EXPECT_EQ (items[id].ticked, id == 117) << id;
    }
    EXPECT_EQ (items[200].text, "Use Global Palette");
    EXPECT_FALSE (items[200].ticked);
    EXPECT_TRUE (items[204].ticked);
    EXPECT_EQ (items[210].text, "Rainbow Spectrum (Full HSV Audio Cycle)");
    EXPECT_TRUE (items[1].enabled);
    EXPECT_EQ (items[2].text, "Reset All 36 Tiles to Auto Grid");
    EXPECT_FALSE (items[3].ticked);

    // A tile without an override, the VJ output on and a layer under edit.
    stage.vjOutput.enabled = true;
    model.selectedTrackIndex = lyricsTrack;
    context = stage.makeCanvasMenuContext ({ 10, 10 });
    // collectItems appends, so the first menu's header has to go.
    headers.clear();
    items = collectItems (stage.buildCanvasMenu (context), &headers);
    EXPECT_EQ (headers, juce::StringArray ({ "Layer Transform (T1: Title / Lyrics)", "Tile [1,1] Custom Override" }));
    EXPECT_EQ (items[10].text, "Reset Position & Size (100% Full Screen)");
    EXPECT_EQ (items[15].text, "Picture-in-Picture: Bottom-Left (35%)");
    // Tile 0 has no override to reset, so the entry is there but disabled, and the tick is on the
    // global palette.
    EXPECT_FALSE (items[1].enabled);
    EXPECT_TRUE (items[200].ticked);
    EXPECT_TRUE (items[3].ticked);
    for (int id = 100; id < 180; ++id)
        EXPECT_FALSE (items[id].ticked);
    stage.vjOutput.enabled = false;
}

// Feeds item ids straight to the handler, without showing a menu. A context holds what the tile
// showed when it was made, so a new one is taken after changes.
TEST_F (InteractionTest, ContextMenuResults)
{
    stage.setSize (1000, 1000);
    set ("grid_rows", 2);
    set ("grid_cols", 2);
    set ("visual_mode", 10.0f);
    // With independent tiles, a tile's mode is the base mode plus its index times the spread: 10 +
    // 7 x 3 = 31 for tile 3 and 10 + 7 x 2 = 24 for tile 2.
    set ("grid_independent", 1.0f);
    set ("grid_mode_spread", 7.0f);

    auto contextAt = [&] (int x, int y) { return stage.makeCanvasMenuContext ({ x, y }); };

    // A palette for a tile without an enabled override keeps the mode the tile shows (10 + 7 x 3).
    auto c = contextAt (900, 900);
    EXPECT_EQ (c.tileIndex, 3);
    EXPECT_EQ (c.shownMode, 31);
    // Id 203 is palette 2. Enabling the override must also store the shown mode, or choosing a
    // colour would change the effect on the tile.
    stage.handleCanvasMenuResult (203, c);
    auto t = processor.getTileOverride (3);
    EXPECT_TRUE (t.enabled);
    EXPECT_EQ (t.mode, 31);
    EXPECT_EQ (t.palette, 2);

    // The disabled override holds mode 0 and palette 5. Neither may come back: the mode is taken
    // from the screen, and id 200 sets the palette to -1.
    processor.setTileOverride (2, false, 0, 5);
    c = contextAt (100, 900);
    stage.handleCanvasMenuResult (200, c);
    t = processor.getTileOverride (2);
    EXPECT_TRUE (t.enabled);
    EXPECT_EQ (t.mode, 24);
    EXPECT_EQ (t.palette, -1);

    c = contextAt (900, 900);
    // The reverse case: choosing a mode keeps the palette set before.
    stage.handleCanvasMenuResult (100 + 55, c);
    t = processor.getTileOverride (3);
    EXPECT_EQ (t.mode, 55);
    EXPECT_EQ (t.palette, 2);
    stage.handleCanvasMenuResult (201, contextAt (900, 900)); // an enabled override keeps its own mode
    EXPECT_EQ (processor.getTileOverride (3).mode, 55);
    EXPECT_EQ (processor.getTileOverride (3).palette, 0);

    stage.handleCanvasMenuResult (1, contextAt (900, 900));
    EXPECT_FALSE (processor.getTileOverride (3).enabled);
    EXPECT_EQ (processor.getTileOverride (3).palette, -1);
    // Called from tile 0 but checked on tile 2, since this entry resets the whole wall.
    stage.handleCanvasMenuResult (2, contextAt (0, 0));
    EXPECT_FALSE (processor.getTileOverride (2).enabled);

    // The entry is a toggle, so two calls end where they began.
    stage.handleCanvasMenuResult (3, contextAt (0, 0));
    EXPECT_TRUE (stage.vjOutput.enabled);
    stage.handleCanvasMenuResult (3, contextAt (0, 0));
    EXPECT_FALSE (stage.vjOutput.enabled);
    stage.handleCanvasMenuResult (0, contextAt (0, 0)); // dismissed: nothing

    // Layer placements on a 1920 x 1080 clip on a square stage.
    model.selectedTrackIndex = mediaTrack;
    addStill (juce::Colours::red, mediaTrack, 0.3f, 0.6f, 0.5f, 0.5f);
    {
        const juce::ScopedLock sl (model.lock);
        model.mediaClips[0].videoWidth = 1920;
        model.mediaClips[0].videoHeight = 1080;
    }
    struct Placement { int id; C::LayerGeometry want; };
    // Id 11 fits the width and keeps the centre: on a square stage the height is 1080 / 1920 =
    // 0.5625. Id 12 centres and keeps the size. Ids 13 to 15 put a 0.35 layer in a corner with its
    // centre at 0.2 or 0.8, so it spans 0.025 to 0.375 or 0.625 to 0.975. Id 10 fills the stage.
    const Placement placements[] = {
        { 11, { 0.3f, 0.6f, 1.0f, 0.5625f } },
        { 12, { 0.5f, 0.5f, 0.5f, 0.5f } },
        { 13, { 0.8f, 0.2f, 0.35f, 0.35f } },
        { 14, { 0.8f, 0.8f, 0.35f, 0.35f } },
        { 15, { 0.2f, 0.8f, 0.35f, 0.35f } },
        { 10, { 0.5f, 0.5f, 1.0f, 1.0f } },
    };
    for (const auto& p : placements)
    {
        {
            const juce::ScopedLock sl (model.lock);
            auto& m = model.mediaClips[0];
            // Each placement starts from the same geometry, so one result cannot hide a mistake in
            // the next.
            m.posX = 0.3f, m.posY = 0.6f, m.scaleX = 0.5f, m.scaleY = 0.5f;
        }
        // With the history emptied, canUndo() shows that this very placement recorded a step.
        model.undoManager.clearUndoHistory();
        // The point (10, 10) is outside the clip, which starts at x 50, so the layer comes from
        // the selected track.
        stage.handleCanvasMenuResult (p.id, contextAt (10, 10));
        const auto m = mediaClip (0);
        EXPECT_NEAR (m.posX, p.want.centreX, 1e-5) << p.id;
        EXPECT_NEAR (m.posY, p.want.centreY, 1e-5) << p.id;
        EXPECT_NEAR (m.scaleX, p.want.width, 1e-5) << p.id;
        EXPECT_NEAR (m.scaleY, p.want.height, 1e-5) << p.id;
        EXPECT_TRUE (model.undoManager.canUndo()) << p.id;
    }
}

TEST_F (InteractionTest, APaletteChoiceKeepsTheModeTheStageLastDrewOnTheTile)
{
    // Two scene layers, each with its own mode and grid, over a global grid that differs from both:
    // a tile without an override takes the mode the compositor drew there, not the global grid's.
    stage.setSize (1000, 1000);
    set ("grid_rows", 2);
    set ("grid_cols", 2);
    set ("visual_mode", 10.0f);
    set ("grid_independent", 1.0f);
    set ("grid_mode_spread", 7.0f);
    const int backTrack = model.addTrack (TimelineTrackType::Scene, "V2");
    // The test depends on this order: a higher track index is drawn earlier, and the expected mode
    // belongs to that back layer.
    ASSERT_GT (backTrack, sceneTrack); // drawn first: the layer the wall's tile overrides apply to
    model.addSceneClip ("Back", 0.0, 10.0, -1, 20, backTrack, 2, 2);
    model.addSceneClip ("Front", 0.0, 10.0, -1, 60, sceneTrack, 1, 1);
    model.playheadSeconds = 1.0;

    const auto paintStage = [&] {
        juce::Image image (juce::Image::ARGB, 1000, 1000, true);
        juce::Graphics g (image);
        stage.paint (g);
    };
    paintStage();
    // The result is 41 from the back layer. The global grid would give 10 + 21 = 31 and the front
    // layer has mode 60, so the source of the number is unambiguous.
    EXPECT_EQ (stage.getLastDrawnTileMode (3), 20 + 7 * 3);

    // An exported frame of another moment records nothing.
    {
        const juce::ScopedLock sl (model.lock);
        // With mode 5 in both clips a recorded export would read 5 + 21 = 26 or 5, so an unchanged
        // 41 proves that nothing was stored.
        for (auto& clip : model.sceneClips)
            clip.visualMode = 5;
    }
    {
        juce::Image image (juce::Image::ARGB, 200, 200, true);
        juce::Graphics g (image);
        stage.renderFrameToGraphics (g, image.getBounds().toFloat(), 1.0, {}, true);
    }
    EXPECT_EQ (stage.getLastDrawnTileMode (3), 20 + 7 * 3);
    {
        const juce::ScopedLock sl (model.lock);
        // Puts the two modes back, told apart by clip name, before the stage is painted again.
        for (auto& clip : model.sceneClips)
            clip.visualMode = clip.name == "Back" ? 20 : 60;
    }

    // Covers both kinds of palette choice: a fixed palette (203 is palette 2) and the return to
    // the global one (-1).
    for (const int id : { 203, 200 })
    {
        SCOPED_TRACE (id);
        // The previous pass left an enabled override with mode 41, which would give the expected
        // answer by itself. It is switched off, and the stage painted again, before the context is
        // made.
        processor.setTileOverride (3, false, 0, -1);
        paintStage();
        const auto c = stage.makeCanvasMenuContext ({ 900, 900 });
        EXPECT_EQ (c.tileIndex, 3);
        EXPECT_EQ (c.shownMode, 41);
        stage.handleCanvasMenuResult (id, c);
        const auto t = processor.getTileOverride (3);
        EXPECT_TRUE (t.enabled);
        EXPECT_EQ (t.mode, 41);
        EXPECT_EQ (t.palette, id == 203 ? 2 : -1);
    }

    // Without a scene the stage draws the global grid, and that is what a tile then shows.
    processor.setTileOverride (3, false, 0, -1);
    // Both scene clips end at 10 s, so none is active here. The flag below lets the global grid be
    // drawn instead, and tile 3 then shows 10 + 7 x 3 = 31.
    model.playheadSeconds = 20.0;
    processor.baseGridWhenNoScene = true;
    paintStage();
    EXPECT_EQ (stage.makeCanvasMenuContext ({ 900, 900 }).shownMode, 31);
}


// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/PluginProcessor.h"
#include "timeline/TimelineModel.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace gwk
{
/** Tool of the timeline panel. */
enum class TimelineTool : int
{
    Select = 0,
    Blade = 1,
    Keyframe = 2
};

/** Which clip list of the model a selection names. */
enum class SelectedClipKind : int
{
    None = 0,
    Audio = 1,
    Scene = 2,
    Lyric = 3,
    Logo = 4,
    Media = 5,
    FX = 6
};

/** One clip of a multi-selection: its list and its index in that list. */
struct ClipSelectionItem
{
    SelectedClipKind kind = SelectedClipKind::None;
    int index = -1;

    bool operator== (const ClipSelectionItem&) const = default;
};

/** Splits clip `index` of the list `kind` names at `seconds` through the model; false for None. */
bool splitClipOfKind (TimelineModel& model, SelectedClipKind kind, int index, double seconds);

/** Removes clip `index` of the list `kind` names through the model; false for None. */
bool removeClipOfKind (TimelineModel& model, SelectedClipKind kind, int index);

//==============================================================================
/**
    The multi-track timeline panel: toolbar with transport, tools and zoom; ruler; track headers;
    clip lanes with the selected track's automation; playhead and marquee.

    The panel owns no document data. Tracks, clips, keyframes and the transport live in the
    processor's timeline model, which the panel reads directly on the message thread (every edit
    of those lists also happens on the message thread, through the model's operations). Painting
    reads the records only: it never takes the model's lock and never starts a program.
*/
class TimelineEditorUI : public juce::Component,
                         public juce::FileDragAndDropTarget,
                         public juce::DragAndDropTarget,
                         private juce::Timer,
                         private TimelineModel::TrackListListener,
                         private juce::AsyncUpdater
{
public:
    enum ToolbarHitID : int
    {
        NoHit = 0,
        AddTrack = 1,
        ReturnToZero = 2,
        PlayPause = 3,
        Loop = 4,
        ToolSelect = 5,
        ToolBlade = 6,
        ToolKeyframe = 7,
        Undo = 8,
        Redo = 9,
        ZoomFit = 10,
        ZoomOut = 11,
        ZoomSlider = 12,
        ZoomIn = 13
    };

    enum class TimelineDragMode : int
    {
        None = 0,
        ScrubPlayhead = 1,
        MoveClip = 2,
        TrimClipStart = 3,
        TrimClipEnd = 4,
        FadeIn = 5,
        FadeOut = 6,
        DragKeyframe = 7,
        ScrollbarThumb = 8,
        ZoomSlider = 9,
        ReorderTrack = 10,
        ResizeTrack = 11,
        Marquee = 12
    };

    /** One automation target a track type offers: id, menu label and compact label. */
    struct TrackAutomationOption
    {
        juce::String paramID;
        juce::String label;
        juce::String shortLabel;
    };

    explicit TimelineEditorUI (GlowdeckProcessor& processor);
    ~TimelineEditorUI() override;

    //==============================================================================
    // Reported upward; filled by the editor.
    std::function<void (int)> onTrackSelected;
    std::function<void()> onExportRequested;
    std::function<void()> onOpenProjectHub;

    /** Shows a short message to the user (an asynchronous alert unless replaced). */
    std::function<void (const juce::String& title, const juce::String& message)> showNotice;

    //==============================================================================
    // Operations the editor calls.
    /** Starts or stops the transport. Play is refused, with a notice saying why, while the studio's
        own audio output is in use but no output device is open: nothing would move the playhead. */
    void togglePlayPause();
    /** Why play cannot start now, naming where to fix it; empty when it can. */
    juce::String getReasonPlayCannotStart() const;
    /** While the transport plays at `playhead`: why it has to stop, naming where to fix it (the studio's
        own output device closed, or it stopped calling back so that the playhead has stood still for
        kSilentOutputMs); empty while it plays on. The panel's timer stops the transport with it. */
    juce::String getReasonPlaybackStopped (double playhead);
    static constexpr double kSilentOutputMs = 1500.0;
    /** A new document is shown from its start. `keepParameterValues`: the parameters already hold
        its values (a session a host restored: its values stand, nothing is written to them). */
    void notifyProjectLoaded (bool keepParameterValues = false);
    void selectAndRevealLatestMediaClip();
    /** Makes the newest clip of the kind (the last of its list, where every new clip goes) the
        selection, alone, and (unless told not to) selects its track, reporting it when it is
        another one; nothing when the list is empty. Whatever the user just made is then what
        Delete removes. */
    void selectNewestClip (SelectedClipKind kind, bool selectItsTrack = true);
    void setSelectedTrackIndex (int track);
    void assignVisualModeToActiveOrSelectedScene (int mode);
    void assignGridSizeToActiveOrSelectedScene (int rows, int cols);
    /** The name a scene clip keeps when its mode changes: the user's own name, or empty for a clip
        named after its mode (the model then names it after the new one). */
    juce::String keptSceneClipName (int clip) const;
    void duplicateSelectedTrack();

    //==============================================================================
    // Tools, transport and the scene under the playhead.
    void setToolMode (TimelineTool tool);
    void returnToZero();
    /** Pushes the scene clip under the playhead into the parameters when it is another clip than
        the one the studio applied last (a preset clip then brings its preset); force re-pushes mode
        and grid. For the transport: playing, scrubbing, a click that moves the playhead. */
    void applySceneClipAtPlayhead (double timeSeconds, bool force);
    /** After the clips changed under the playhead (undo, redo, an edit): the active clip's mode and
        grid are pushed and it counts as applied; its preset is never written, so the user's values
        stay. */
    void resyncSceneClipAtPlayhead();
    int pickDistinctSceneMode (double timeSeconds) const;

    //==============================================================================
    // Geometry (queries).
    int getTrackHeight (int track) const;
    int trackIndexToY (int track) const;
    int yToTrackIndex (int y) const;
    int findTrackResizeBorderAtY (int y) const;
    int getTotalTracksHeight() const;
    juce::Rectangle<int> getTrackAreaBounds() const;
    juce::Rectangle<int> getTrackAutoDropdownBounds (int track) const;
    juce::Rectangle<int> getHorizontalScrollBarBounds() const;
    double getVisibleDurationSeconds() const;
    float timeSecondsToX (double timeSeconds) const;
    double xToTimeSeconds (float x) const;

    // Zoom.
    void setHorizontalZoom (double zoom, double anchorTimeSeconds);
    void updateZoomFromSliderX (int x);

    //==============================================================================
    // Selection.
    bool isClipSelected (SelectedClipKind kind, int index) const;
    bool isTrackSelected (int track) const;
    void clearMultiSelection();
    void snapshotMultiDragInitialStarts();
    void addOrToggleClipSelection (SelectedClipKind kind, int index, int track, bool toggle);
    void selectAllClipsOnTrack (int track);
    void updateMarqueeSelection (juce::Rectangle<int> rect);
    bool findKeyframeNearPosition (juce::Point<int> p, int& track, int& index) const;

    // The in-place lyric editor.
    void openInlineLyricEditor (int lyricClip);
    void commitInlineLyricEdit();
    /** Escape in the inline editor: hides it; a lyric clip made for it just now is removed. */
    void cancelInlineLyricEdit();
    /** Opens the inline editor on a lyric clip made for it just now (left empty, it is removed). */
    void openInlineLyricEditorOnNewClip (int lyricClip);
    void removeAbandonedLyricClip (int clip);

    //==============================================================================
    // Toolbar, timer and the Add-Track menu.
    ToolbarHitID hitTestToolbar (juce::Point<int> p) const;
    void handleToolbarClick (ToolbarHitID id, juce::Point<int> position);
    void drawToolbar (juce::Graphics& g);
    void showAddTrackPopupMenu();

    /** The Add-Track menu's items (with the Duplicate item when `track` names a track). */
    juce::PopupMenu buildAddTrackMenu (int track) const;
    /** Applies a choice of the Add-Track menu opened while `capturedTrack` was selected. */
    void handleAddTrackMenuResult (int result, int capturedTrack);
    /** Applies the file picked in the audio and lyrics chooser (nothing unless it is an existing file). */
    void handleAudioOrLyricFileChosen (const juce::File& file);
    /** Applies the file picked in a media chooser, onto `track` (or -1: a free or new Media track), at
        `startSeconds` (or, below 0, at the playhead as it is when the file is picked). */
    void handleMediaFileChosen (const juce::File& file, int track, double startSeconds = -1.0);
    /** Imports an audio file onto a new Audio track named after it, at `startSeconds`; with
        `selectTrack` the new track and its clip become the selection, otherwise only the clip. A file
        that does not read as audio adds nothing (no track, no undo step) and a notice says why.
        True when the clip was added. */
    bool importAudioFileOnNewTrack (const juce::File& file, double startSeconds, bool selectTrack);
    /** What to tell the user about lyric files that gave no timed lines (their file names). */
    static juce::String describeLyricFilesWithoutLines (const juce::StringArray& fileNames);

    static constexpr const char* audioOrLyricChooserTitle = "Import Audio or Lyric File into Separate Track";
    static constexpr const char* audioOrLyricChooserPatterns = "*.wav;*.mp3;*.flac;*.ogg;*.aiff;*.lrc;*.srt";
    static constexpr const char* mediaChooserTitle = "Import Video or Image File into Media Track (M)";
    static constexpr const char* mediaChooserPatterns =
        "*.mp4;*.mov;*.webm;*.avi;*.mkv;*.m4v;*.png;*.jpg;*.jpeg;*.webp;*.bmp;*.gif";

    /** Ruler tick spacing (labelled, small) in seconds for a visible span. */
    static std::pair<double, double> getRulerSpacing (double visibleSeconds);
    /** A ruler label: 2 decimals below 0.2 s spacing, 1 below 1 s, else whole seconds; then "s". */
    static juce::String formatRulerLabel (double timeSeconds, double majorSpacing);
    /** The value box of a keyframe ("50% @ 1.25s"). */
    static juce::String formatKeyframeValueText (float value, double timeSeconds);

    /** The time display's text for a playhead and a timeline length ("01:15.50  /  02:00.00"). */
    static juce::String formatTimeDisplay (double playheadSeconds, double totalSeconds);

    //==============================================================================
    // Automation targets per track type.
    static std::vector<TrackAutomationOption> getAutomationOptionsForTrackType (TimelineTrackType type);
    juce::String getFriendlyAutomationName (const juce::String& paramID) const;

    //==============================================================================
    // Keyboard, clipboard and deletion.
    bool keyPressed (const juce::KeyPress& key) override;
    void copySelectedClip();
    void pasteCopiedClip();
    void duplicateSelectedClip();
    void deleteSelection();

    /** A copied clip: its kind and a copy of its record (an audio clip shares its samples). */
    struct ClipboardContent
    {
        SelectedClipKind kind = SelectedClipKind::None;
        AudioClip audio;
        SceneClip scene;
        LyricClip lyric;
        LogoClip logo;
        MediaClip media;
        FXClip fx;
    };
    bool hasClipboardClip() const noexcept { return clipboard.kind != SelectedClipKind::None; }

    /** The visual mode a "GWK_MODE:" drag description names (clamped to 0..79), or -1 for another text. */
    static int parseVisualModeDragDescription (const juce::String& description);

    //==============================================================================
    // Pointer, hover, wheel and double-click.
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    /** The clip of the row's own kind under time t on row `track` (ends inclusive), first in list order. */
    ClipSelectionItem findClipAt (int track, double t) const;

    //==============================================================================
    // Context menus and prompts: each menu is built by a function and applied by a result handler.
    void showTrackAutomationPopupMenu (int track);
    void showTrackHeaderMenu (int track);
    void showSceneClipMenu (int clip, double timeSeconds);
    void showClipContextMenu (SelectedClipKind kind, int clip, double timeSeconds);
    void showSnapFilterMenu (int track, double timeSeconds);
    void promptRenameTrack (int track);
    void promptEditKeyframeValue (int track, int point);

    juce::PopupMenu buildTrackAutomationMenu (int track) const;
    juce::PopupMenu buildTrackHeaderMenu (int track) const;
    juce::PopupMenu buildSceneClipMenu (int clip) const;
    juce::PopupMenu buildClipContextMenu (SelectedClipKind kind, int clip) const;
    juce::PopupMenu buildSnapFilterMenu (int track) const;

    /** Applies an automation item (routes, targets, clearing); false for an id it does not know. */
    bool handleAutomationItemResult (int track, int result, const std::vector<TrackAutomationOption>& options);
    void handleTrackAutomationMenuResult (int track, int result, const std::vector<TrackAutomationOption>& options);
    void handleTrackHeaderMenuResult (int track, int result, const std::vector<TrackAutomationOption>& options);
    void handleSceneClipMenuResult (int clip, double timeSeconds, int result);
    void handleClipContextMenuResult (SelectedClipKind kind, int clip, double timeSeconds, int result);
    void handleSnapFilterMenuResult (int track, double timeSeconds, int result);

    /** What the keyframe prompt shows, and what it needs to apply its answer. */
    struct KeyframePrompt
    {
        juce::String message, paramID;
        bool showNative = false;
        double rangeStart = 0.0, rangeEnd = 100.0;
        juce::String nativeText, percentText, timeText;
        double time = 0.0;
        float value = 0.0f;
    };
    /** The prompt for a keyframe of the track's active point list; false for an invalid one. */
    bool makeKeyframePrompt (int track, int point, KeyframePrompt& prompt) const;
    /** Applies the prompt's answer: 1 Apply, 2 Delete Point, 0 Cancel. */
    void applyKeyframePromptResult (const KeyframePrompt& prompt, int track, int point, int result,
                                    const juce::String& nativeText, const juce::String& percentText,
                                    const juce::String& timeText);
    /** Applies the rename prompt's answer (1 Save, 0 Cancel). */
    void applyRenamePromptResult (int track, int result, const juce::String& name);

    //==============================================================================
    // juce::Component
    void paint (juce::Graphics& g) override;
    void resized() override;

    // Drops (visual modes from the effects pool, files from the desktop).
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    bool isInterestedInDragSource (const SourceDetails& details) override;
    void itemDropped (const SourceDetails& details) override;

    void timerCallback() override;

    //==============================================================================
    GlowdeckProcessor& processor;

    TimelineTool currentTool = TimelineTool::Select;
    SelectedClipKind selectedClipKind = SelectedClipKind::Audio;
    int selectedClipIndex = 0;
    int selectedTrackIndex = 1;
    std::vector<ClipSelectionItem> multiSelection;
    std::set<int> selectedTracks;
    juce::Point<int> dragStartPos, dragCurrentPos;
    std::vector<double> multiDragInitialStarts;
    double multiDragAnchorTime = 0.0;
    TimelineDragMode dragMode = TimelineDragMode::None;
    ToolbarHitID hoveredToolbarId = NoHit;
    int hoveredAutoDropdownTrack = -1;
    int selectedKeyframeTrack = -1;
    int selectedKeyframeIndex = -1;
    int hoveredKeyframeTrack = -1;
    int hoveredKeyframeIndex = -1;
    SelectedClipKind hoveredClipKind = SelectedClipKind::None;
    int hoveredClipIndex = -1;
    int hoveredClipEdge = 0;
    int reorderSourceTrack = -1;
    int reorderTargetTrack = -1;
    int resizeTrackIndex = -1;
    int resizeStartY = 0;
    int resizeStartHeight = 42;
    int verticalScrollPixels = 0;
    double horizontalZoom = 1.0;
    double scrollSeconds = 0.0;
    juce::String timeDisplayText { "00:00.00  /  00:16.00" };

    juce::Rectangle<int> addTrackRect, returnToZeroRect, playPauseRect, loopRect, timeDisplayRect, toolGroupRect,
        selectToolRect, bladeToolRect, keyframeToolRect, undoRect, redoRect, zoomFitRect, zoomOutRect,
        zoomSliderRect, zoomInRect;

    juce::TextEditor inlineLyricEditor;
    int inlineLyricClipIndex = -1;
    bool inlineLyricClipIsNew = false; // the clip in the inline editor was made for it just now
    double dragGrabOffset = 0.0;
    double dragInitialStart = 0.0;
    double dragInitialDuration = 0.0;
    double dragInitialSourceOffset = 0.0;
    std::unique_ptr<juce::FileChooser> fileChooser;

    ClipboardContent clipboard;

    // A drag that edits the document records one undo step at release, from the document as it
    // was when the drag was armed (none when nothing changed).
    std::optional<TimelineModel::TimelineSnapshot> dragUndoBefore;
    juce::String dragUndoName;

    //==============================================================================
    // Record reading without the model's lock (message thread; used by painting and geometry).
    TimelineModel& model() const noexcept { return processor.timelineModel; }
    int numTracks() const noexcept;
    double documentTotalSeconds() const;
    juce::String trackCodeOf (int track) const;
    int firstVisualTrackOf() const;
    juce::String layerLabelOf (int track) const;
    int fxRouteAtTime (int track, double t) const;
    float laneValueAt (int track, const juce::String& paramID, double t, float defaultValue) const;
    int countActiveLanes (int track) const;

    /** Start and end of a clip by kind and index; false for an invalid index. */
    bool getClipSpan (SelectedClipKind kind, int index, double& start, double& end) const;
    int getClipTrack (SelectedClipKind kind, int index) const;
    int getClipCount (SelectedClipKind kind) const;

    /** Writes a parameter by plain value (host notified); an unknown id is skipped. */
    void setParameterPlainValue (const juce::String& paramID, float plainValue);
    float getParameterPlainValue (const juce::String& paramID, float fallback) const;

private:
    // Painting.
    void drawRuler (juce::Graphics& g);
    void drawScrollBar (juce::Graphics& g);
    void drawTrackRow (juce::Graphics& g, int track);
    void drawReorderBar (juce::Graphics& g);
    void drawClips (juce::Graphics& g);
    void drawClipBox (juce::Graphics& g, SelectedClipKind kind, int index, int track, double start, double end);

public:
    /** A clip's title and the box it is drawn in, for a clip box at x1 (width w) with top and height ch. */
    std::pair<juce::String, juce::Rectangle<float>> getClipTitle (SelectedClipKind kind, int index, float x1,
                                                                  float top, float w, float ch) const;
    /** Where the titles of a track's clips show: the part of each title box that its text covers. */
    std::vector<juce::Rectangle<float>> getClipTitleTextAreas (int track) const;
    /** The automation caption's box on a track's lane: at the lane's right end, or left of the clip
        titles it would cover there. */
    juce::Rectangle<float> getAutomationCaptionBounds (int track, float maxWidth) const;
    /** The value label of the keyframe at (cx, cy) on a track's lane: over the point, or where it leaves
        every clip title readable. */
    juce::Rectangle<float> getKeyframeLabelBounds (int track, float cx, float cy) const;
    /** The caption of a lane without keyframes: its target, and that it has no keyframes yet. */
    juce::String getEmptyLaneCaption (const juce::String& paramID) const;
    /** Where the ruler label of the tick at tickX starts: clear of the playhead's head. */
    int rulerLabelLeft (int tickX) const;

private:
    void drawAutomation (juce::Graphics& g);
    void drawPlayhead (juce::Graphics& g);
    void drawMarquee (juce::Graphics& g);

    /** Fonts of the panel by height and weight, made once (making a font is not cheap). */
    juce::Font paintFont (float height, bool isBold) const;
    /** The bold small-text font, stepped down only when text would not fit width at its usual size. */
    juce::Font fittedSmallFont (const juce::String& text, float width) const;
    mutable std::map<int, juce::Font> fonts;

    // Where the playing transport's playhead was last seen to move, and when (-1: not watched).
    double playheadWatched = 0.0, playheadWatchStartMs = -1.0;

    // The timeline length, taken once per paint (it is asked for at every time-to-x mapping).
    double paintTotalSeconds = -1.0;

    /** After undo, redo or a project load: the scene under the playhead is applied again and the
        track selection is kept on an existing track and reported, so that nothing shows the old
        document. A new document (`newDocument`) is applied as the transport would, so a clip of
        it brings its preset; otherwise the active clip's preset is never written. With
        `keepParameterValues` nothing is written to the parameters. */
    void resyncAfterDocumentChange (bool newDocument = false, bool keepParameterValues = false);
    bool undoOrRedo (bool redo);

    /** A track that goes in above (or out from above) the selection leaves the selection on the
        tracks the user selected; the selected track is reported again once the edit is done. */
    void trackInserted (int index) override;
    void trackRemoved (int index) override;
    void followTrackList (int index, bool inserted);
    void handleAsyncUpdate() override;

    void armDragUndo (const juce::String& actionName);
    void commitDragUndo();
    void scrollBarJumpTo (int x);
    // A press, by what is under the pointer: a track header, the lanes (keyframes, an empty stretch or
    // a clip), and on a clip the drag it begins (move, trim or fade).
    void mouseDownOnTrackHeader (juce::Point<int> pos, bool popup, bool shift);
    void mouseDownOnLanes (juce::Point<int> pos, double t, bool popup, bool shift);
    void mouseDownOnEmptyLane (juce::Point<int> pos, int track, double t, bool popup, bool shift);
    void mouseDownOnClip (juce::Point<int> pos, ClipSelectionItem hit, int track, double t, bool popup, bool shift);
    void beginClipDrag (juce::Point<int> pos, SelectedClipKind kind, int index, int track, double t);
    void applyClipDrag (const juce::MouseEvent& e, double t);
    void addNewTrackFromMenu (int result);
    void appendAutomationItems (juce::PopupMenu& menu, int track) const;
    void launchMediaChooser (int track, double startSeconds);

    void launchChooser (const juce::String& title, const juce::String& patterns,
                        std::function<void (const juce::File&)> onChosen);

    JUCE_DECLARE_WEAK_REFERENCEABLE (TimelineEditorUI)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimelineEditorUI)
};
} // namespace gwk

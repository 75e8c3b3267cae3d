// SPDX-License-Identifier: GPL-3.0-or-later
// Context menus and prompts of the timeline panel. Each menu is built by a function and applied
// by a separate result handler; the asynchronous callbacks check that the panel still exists.
#include "timeline_editor/TimelineEditorUI.h"

#include "core/VisualModes.h"
#include "look/PopUpLook.h"
#include <cmath>

namespace gwk
{
namespace
{
// Builds the popup menus and modal prompts of the timeline panel and turns the chosen answer into
// edits of the model. A builder gives its items integer ids, the asynchronous callback brings the
// chosen id back, and the matching handler decodes it, often by subtracting a base such as 1000,
// so builder and handler must change together. Track and clip indices are captured when a menu
// opens and may be stale by the time it closes. The track header menu embeds the automation items,
// so those two sets of ids share one number space. Dismissing a menu yields 0, which no item uses.
bool laneHasKeyframes (const TimelineTrackInfo& info, const juce::String& paramID)
{
    for (const auto& lane : info.lanes)
        if (lane.paramID == paramID && ! lane.keyframes.empty())
            return true;
    return false;
}

// Indexed by category in buildSceneClipMenu, where category c holds the modes from c *
// kModesPerCategory upwards. Reordering the titles alone would put them over the wrong modes.
const char* const kCategoryTitles[kNumVisualCategories] = {
    "1. 2D Spectrum Analyzers",        "2. 2D Oscilloscopes & Waves",    "3. Stereo Goniometer & Meters",
    "4. 2D Sacred Geometry",           "5. 3D Reactive Meshes",          "6. 3D FFT Waterfall Terrain",
    "7. 3D Particle Swarms",           "8. 3D Raymarched Tunnels & SDF", "9. Plasma, Voronoi & Cyber Grids",
    "10. Custom GLSL & .OBJ 3D Loader",
};

// Read by the builder to tick the current intensity and by the handler to apply the chosen one: id
// 2001 means kIntensities[1], which is 0.75. The labels in buildClipContextMenu must keep the same
// order.
constexpr float kIntensities[] = { 1.0f, 0.75f, 0.5f, 0.25f };
} // namespace

//==============================================================================
// Automation items.

void TimelineEditorUI::appendAutomationItems (juce::PopupMenu& menu, int track) const
{
    // Appends to the caller's menu, so the track's own dropdown and the submenu of the header menu
    // offer the same entries. Ids are 100 + p for option p, 500 and up for FX routes, 220 and 221
    // for clearing. The track index is used unchecked here; the builders in this file test it
    // before they call.
    const auto& m = model();
    const auto& info = m.tracks[(size_t) track];
    const auto options = getAutomationOptionsForTrackType (info.type);
    const int count = (int) options.size();

    // Indices outside the list are skipped, which lets the fixed ranges in the switch below be
    // used with a list that is shorter than they expect.
    auto addOption = [&] (int p) {
        if (p < 0 || p >= count)
            return;
        const auto& o = options[(size_t) p];
        // The id carries the position in the options list, not the parameter id, so the result can
        // be decoded only against the same list. The tick marks the track's current parameter,
        // while the suffix tells whether a lane with at least one keyframe exists for it.
        menu.addItem (100 + p, o.label + (laneHasKeyframes (info, o.paramID) ? " [Automated]" : ""), true,
                      o.paramID == info.automationParamID);
    };
    // Both ends are inclusive and the upper one is cut to the list: addRange (1, 9) on a list of 5
    // adds options 1 to 4. With from above to, nothing is added.
    auto addRange = [&] (int from, int to) {
        for (int p = from; p <= to && p < count; ++p)
            addOption (p);
    };

    // The ranges rely on the order in which getAutomationOptionsForTrackType lists its options. An
    // option inserted there in the middle still works, as its id follows its position, but the
    // entries after it may move under a different section header.
    switch (info.type)
    {
        case TimelineTrackType::Audio:
            menu.addSectionHeader ("-- Audio & Reactivity --");
            addRange (0, 5);
            menu.addSectionHeader ("-- Audio EQ Bands --");
            addRange (6, count - 1);
            break;
        case TimelineTrackType::Scene:
            addOption (0);
            menu.addSeparator();
            menu.addSectionHeader ("-- 3D & Scene Controls --");
            addRange (1, 9);
            menu.addSectionHeader ("-- Color & Effects --");
            addRange (10, count - 1);
            break;
        case TimelineTrackType::Media:
            addOption (0);
            menu.addSeparator();
            menu.addSectionHeader ("-- Media Video & FX Controls --");
            addRange (1, count - 1);
            break;
        case TimelineTrackType::FX:
        {
            menu.addSectionHeader ("-- Route Target Track (V, T, M, L) --");
            menu.addItem (500, "Route -> Master (All Visuals)", true, info.targetRouteTrack == -1);
            // Track k gets id 501 + k, so track 2 is 503. The master route is stored as -1 and has
            // id 500 to itself, since -1 cannot be a track index.
            for (int k : m.getValidTargetTracksForFX())
                menu.addItem (501 + k, "Route -> " + m.getTargetTrackLabel (k), true, k == info.targetRouteTrack);
            menu.addSeparator();
            menu.addSectionHeader ("-- Route Keyframe Automation --");
            addOption (0);
            break;
        }
        // Lyrics, logo and any type without a case of its own share this layout of one leading
        // option, a text group and a logo group.
        case TimelineTrackType::Lyrics:
        case TimelineTrackType::Logo:
        default:
            addOption (0);
            menu.addSeparator();
            menu.addSectionHeader ("-- Text & Caption Controls --");
            addRange (1, 3);
            menu.addSectionHeader ("-- Logo Overlay Controls --");
            addRange (4, count - 1);
            break;
    }

    // The clear items appear only when there is something to clear. The item for a single
    // parameter also needs keyframes in the lane now chosen, as the active lanes may belong to
    // other parameters.
    const int active = countActiveLanes (track);
    if (active > 0)
    {
        menu.addSeparator();
        if (laneHasKeyframes (info, info.automationParamID))
            menu.addItem (220, "Clear " + getFriendlyAutomationName (info.automationParamID) + " Automation");
        menu.addItem (221, "Clear ALL Automation on this Track (" + juce::String (active) + " active)");
    }
}

// Returns whether the id was one of the automation items, so a caller can tell an applied choice
// from a dismissed menu or a foreign id. The options must be the list the menu was built from. Ids
// 501 to 599 are read as routes to tracks 0 to 98.
bool TimelineEditorUI::handleAutomationItemResult (int track, int result,
                                                   const std::vector<TrackAutomationOption>& options)
{
    auto& m = model();
    if (result == 500)
        m.setFXTrackTargetRoute (track, -1);
    else if (result >= 501 && result <= 599)
        m.setFXTrackTargetRoute (track, result - 501);
    else if (result >= 100 && result < 100 + (int) options.size())
    {
        // Id 103 picks options[3]. This range is tested before 220 and 221, so those two keep
        // their meaning only while the list has at most 120 options.
        const auto& id = options[(size_t) (result - 100)].paramID;
        m.setActiveAutomationParamID (id);
        m.setTrackAutomationParamID (track, id);
    }
    else if (result == 221)
        m.clearTrackAutomation (track, {});
    else if (result == 220)
        m.clearTrackAutomation (track, m.getTrackActiveAutomationParamID (track));
    else
        return false;
    return true;
}

// An index outside the track list gives an empty menu instead of reading past the end, and it is
// this test that appendAutomationItems depends on.
juce::PopupMenu TimelineEditorUI::buildTrackAutomationMenu (int track) const
{
    juce::PopupMenu menu;
    if (track < 0 || track >= numTracks())
        return menu;
    menu.addSectionHeader (model().tracks[(size_t) track].name + " Automation Target");
    appendAutomationItems (menu, track);
    return menu;
}

// Repaints only when the id was recognised; closing the menu without a choice leaves the panel as
// it was.
void TimelineEditorUI::handleTrackAutomationMenuResult (int track, int result,
                                                        const std::vector<TrackAutomationOption>& options)
{
    if (handleAutomationItemResult (track, result, options))
        repaint();
}

void TimelineEditorUI::showTrackAutomationPopupMenu (int track)
{
    if (track < 0 || track >= numTracks())
        return;
    // This copy travels with the callback, so the id is decoded against the list as it stood when
    // the menu opened. An empty list means there is nothing to choose, and no menu opens.
    auto options = getAutomationOptionsForTrackType (model().tracks[(size_t) track].type);
    if (options.empty())
        return;
    // showMenuAsync returns before a choice is made. A SafePointer turns null when its component
    // is deleted, which a captured raw this could not show.
    juce::Component::SafePointer<TimelineEditorUI> safe (this);
    // The dropdown's bounds are relative to the panel, while a menu's target area is given in
    // screen coordinates.
    const auto area = localAreaToGlobal (getTrackAutoDropdownBounds (track));
    inLookOf (*this, buildTrackAutomationMenu (track))
        .showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (area), [safe, track, options] (int result) {
            if (auto* panel = safe.getComponent())
                panel->handleTrackAutomationMenuResult (track, result, options);
        });
}

//==============================================================================
// Track header menu.

juce::PopupMenu TimelineEditorUI::buildTrackHeaderMenu (int track) const
{
    // The ids used here are 1 to 16 for actions, 300 and 301 for layering and 700 to 709 for
    // heights. They must stay clear of the automation ids, because the handler matches its own
    // cases first and passes the remainder on.
    juce::PopupMenu menu;
    if (track < 0 || track >= numTracks())
        return menu;
    const auto& m = model();
    const auto& info = m.tracks[(size_t) track];
    // Audio tracks occupy the indices below first and visual tracks those from first to n - 1. The
    // move items below depend on this split.
    const int first = firstVisualTrackOf();
    const int n = numTracks();
    const int h = getTrackHeight (track);
    const bool audio = track < first;

    menu.addSectionHeader (info.name);
    if (info.type == TimelineTrackType::Media)
    {
        menu.addItem (14, "Import Video or Image onto this Media Track...");
        menu.addSeparator();
    }
    menu.addItem (5, "Rename Track...");
    menu.addItem (6, "Duplicate Track (Copy Clips & Automation)");
    menu.addItem (1, info.muted ? "Unmute Track" : "Mute Track");
    {
        juce::PopupMenu automation;
        appendAutomationItems (automation, track);
        menu.addSubMenu ("Automation Target", automation);
    }
    menu.addSeparator();
    menu.addItem (10, "Add Video / Scene Track (V)");
    menu.addItem (11, "Add Title / Lyric Track (T)");
    menu.addItem (15, "Add Media Track (Import Video / Image...) (M)");
    menu.addItem (16, "Add Snap Filter Track (FX)");
    menu.addItem (12, "Add Audio Track (Import File...) (A)");
    menu.addItem (13, "Add Audio Track (Test Synth Loop)");
    menu.addSeparator();
    // A track can move only within its own group. With first = 2 and n = 5, audio track 1 may go
    // up but not down, and visual track 2 may go down but not up.
    menu.addItem (3, "Move Track Up (Higher Layer)", audio ? track > 0 : track > first);
    menu.addItem (4, "Move Track Down (Lower Layer)", track < (audio ? first : n) - 1);
    {
        juce::PopupMenu size;
        size.addSectionHeader ("This Track Height (" + juce::String (h) + "px)");
        // The tick ranges meet without gaps, so a height that is no preset still ticks one: 38 px,
        // reached by shrinking or expanding, shows as Normal. Each preset height lies inside its
        // own range.
        size.addItem (700, "Mini (18 px)", true, h < 21);
        size.addItem (701, "Compact (28 px)", true, h >= 21 && h <= 32);
        size.addItem (702, "Normal (42 px)", true, h >= 33 && h <= 54);
        size.addItem (703, "Large (80 px)", true, h >= 55 && h <= 110);
        size.addItem (704, "Extra Large (140 px)", true, h > 110);
        size.addSeparator();
        size.addSectionHeader ("All Tracks");
        size.addItem (705, "Shrink All Tracks (-10 px)");
        size.addItem (706, "Expand All Tracks (+10 px)");
        size.addItem (707, "All Tracks -> Mini (18 px)");
        size.addItem (708, "All Tracks -> Normal (42 px)");
        size.addItem (709, "All Tracks -> Large (80 px)");
        menu.addSubMenu ("Track Size / Height", size);
    }
    // Offered on visual tracks only, although the setting is a single value of the model and not
    // one per track.
    if (! audio)
    {
        // Any non-zero mode counts as top in front; the handler writes 1 or 0.
        const bool topInFront = m.visualLayeringMode.load() != 0;
        menu.addSeparator();
        menu.addItem (301, "Visual Layering: Top Track is Top Layer (Foreground)", true, topInFront);
        menu.addItem (300, "Visual Layering: Top Track is Base Layer (Background)", true, ! topInFront);
    }
    menu.addSeparator();
    // The last remaining track cannot be deleted from this menu.
    menu.addItem (2, "Delete Track", n > 1);
    return menu;
}

void TimelineEditorUI::showTrackHeaderMenu (int track)
{
    if (track < 0 || track >= numTracks())
        return;
    // Needed for the automation submenu inside this menu, whose ids are decoded by position in
    // this list.
    auto options = getAutomationOptionsForTrackType (model().tracks[(size_t) track].type);
    juce::Component::SafePointer<TimelineEditorUI> safe (this);
    inLookOf (*this, buildTrackHeaderMenu (track))
        .showMenuAsync (juce::PopupMenu::Options(), [safe, track, options] (int result) {
            if (auto* panel = safe.getComponent())
                panel->handleTrackHeaderMenuResult (track, result, options);
        });
}

// Handles the ids that create a track together with its first clip. The track comes first because
// the clip needs its index, and selectNewestClip comes last because it has to find the clip just
// added.
void TimelineEditorUI::addNewTrackFromMenu (int result)
{
    auto& m = model();
    const double p = m.playheadSeconds.load();
    switch (result)
    {
        case 10:
        {
            const int mode = pickDistinctSceneMode (p);
            const int track = m.addTrack (TimelineTrackType::Scene);
            const double total = m.getTotalDurationSeconds();
            // The clip runs to the end of the timeline but lasts at least 4 seconds: with a total
            // of 60, a playhead at 50 gives 10 seconds and one at 58 gives 4. The total is read
            // before this clip is added.
            m.addSceneClip (getVisualModeNames()[mode], p, std::max (total - p, 4.0), -1, mode, track, 1, 1);
            selectNewestClip (SelectedClipKind::Scene, false);
            break;
        }
        case 11:
        {
            const int track = m.addTrack (TimelineTrackType::Lyrics);
            m.addLyricClip (p, p + 4.0, "DOUBLE-CLICK TO EDIT TITLE", track);
            switchOverlayOn (processor.parameters);
            selectNewestClip (SelectedClipKind::Lyric, false);
            break;
        }
        case 13:
        {
            const int track = m.addTrack (TimelineTrackType::Audio);
            const double rate = processor.getSampleRate();
            // A JUCE processor reports a rate of 0 until it has been prepared for playback, so
            // 48000 stands in until then.
            m.addGeneratedDemoClip (16.0, rate > 0.0 ? rate : 48000.0, track);
            selectNewestClip (SelectedClipKind::Audio, false);
            break;
        }
        case 16:
        {
            const int track = m.addTrack (TimelineTrackType::FX);
            m.addFXClip ("Snap Filter", FXFilterType::Glitch, p, 4.0, track, 1.0f);
            // The selected track is held both by the panel and by the model, and the two must be
            // written together.
            selectedTrackIndex = track;
            m.selectedTrackIndex = track;
            selectNewestClip (SelectedClipKind::FX, false);
            break;
        }
        default:
            break;
    }
}

// The index dates from the moment the menu opened, so it is tested again before use. A dismissed
// menu falls through to the default case, changes nothing there and still ends in a repaint.
void TimelineEditorUI::handleTrackHeaderMenuResult (int track, int result,
                                                    const std::vector<TrackAutomationOption>& options)
{
    auto& m = model();
    // Lets the selection follow the track to its new index, but only if the model accepted the
    // move. The scene at the playhead is synchronised again because the order of the tracks has
    // changed.
    auto moveTo = [&] (int to) {
        if (m.moveTrack (track, to))
        {
            selectedTrackIndex = to;
            m.selectedTrackIndex = to;
            resyncSceneClipAtPlayhead();
        }
    };

    if (track >= 0 && track < numTracks())
    {
        switch (result)
        {
            case 14: launchMediaChooser (track, -1.0); break;
            // Item 14 imports onto this track. Item 15 has no row of its own yet and passes -1 in
            // place of a track.
            case 15: launchMediaChooser (-1, -1.0); break;
            case 5:  promptRenameTrack (track); break;
            case 6:
            {
                // A negative index means that no copy was made, and the selection then stays where
                // it was. The listener is tested before the call because it may be unset.
                const int copy = m.duplicateTrack (track, true, true);
                if (copy >= 0)
                {
                    selectedTrackIndex = copy;
                    m.selectedTrackIndex = copy;
                    resyncSceneClipAtPlayhead();
                    if (onTrackSelected)
                        onTrackSelected (copy);
                }
                break;
            }
            case 1:  m.setTrackMuted (track, ! m.tracks[(size_t) track].muted); break;
            case 10:
            case 11:
            case 13:
            case 16: addNewTrackFromMenu (result); break;
            case 12: showAddTrackPopupMenu(); break;
            case 3:  moveTo (track - 1); break;
            case 4:  moveTo (track + 1); break;
            // The heights repeat the numbers in the menu labels, so change both together, along
            // with the range that decides the tick.
            case 700: m.setTrackHeight (track, 18); break;
            case 701: m.setTrackHeight (track, 28); break;
            case 702: m.setTrackHeight (track, 42); break;
            case 703: m.setTrackHeight (track, 80); break;
            case 704: m.setTrackHeight (track, 140); break;
            case 705: m.scaleAllTrackHeights (-10); break;
            case 706: m.scaleAllTrackHeights (10); break;
            case 707: m.setAllTrackHeights (18); break;
            case 708: m.setAllTrackHeights (42); break;
            case 709: m.setAllTrackHeights (80); break;
            case 300:
            case 301:
                m.visualLayeringMode = result == 301 ? 1 : 0;
                resyncSceneClipAtPlayhead();
                break;
            case 2:  m.removeTrack (track); break;
            // The ids of the embedded automation submenu arrive here. The returned flag is not
            // needed, as the repaint below happens in any case.
            default:
                handleAutomationItemResult (track, result, options);
                break;
        }
    }
    repaint();
}

//==============================================================================
// Clip menus.

juce::PopupMenu TimelineEditorUI::buildSceneClipMenu (int clip) const
{
    // Mode ids start at 1000, well above the ids 10 to 32 of the other items. A clip index that is
    // out of range yields an empty menu.
    juce::PopupMenu menu;
    if (clip < 0 || clip >= (int) model().sceneClips.size())
        return menu;
    const auto& c = model().sceneClips[(size_t) clip];
    const auto names = getVisualModeNames();

    menu.addSectionHeader ("Video/Scene Clip: " + c.name);
    juce::PopupMenu modes;
    for (int category = 0; category < kNumVisualCategories; ++category)
    {
        juce::PopupMenu sub;
        for (int k = 0; k < kModesPerCategory; ++k)
        {
            // Modes are numbered straight through the categories, so the third entry of the second
            // category is kModesPerCategory + 2. The handler gets the mode back by subtracting
            // 1000.
            const int mode = category * kModesPerCategory + k;
            sub.addItem (1000 + mode, names[mode], true, mode == c.visualMode);
        }
        modes.addSubMenu (kCategoryTitles[category], sub);
    }
    menu.addSubMenu ("Change Visual Mode", modes);
    menu.addSeparator();
    // A tick needs both rows and columns to match, so a clip with another grid shape shows none.
    menu.addItem (10, "1x1 Single Scene", true, c.gridRows == 1 && c.gridCols == 1);
    menu.addItem (11, "2x2 Modular Grid Wall", true, c.gridRows == 2 && c.gridCols == 2);
    menu.addItem (12, "3x3 Modular Grid Wall", true, c.gridRows == 3 && c.gridCols == 3);
    menu.addItem (13, "4x4 Modular Grid Wall", true, c.gridRows == 4 && c.gridCols == 4);
    menu.addItem (14, "6x6 Festival LED Wall", true, c.gridRows == 6 && c.gridCols == 6);
    menu.addSeparator();
    menu.addItem (30, "Copy Clip [Ctrl+C]");
    menu.addItem (31, "Paste Clip [Ctrl+V]", hasClipboardClip());
    menu.addItem (32, "Duplicate Clip [Ctrl+D]");
    menu.addSeparator();
    menu.addItem (20, "Blade / Split Clip Here [S]");
    menu.addItem (21, "Delete Clip [Del]");
    return menu;
}

void TimelineEditorUI::showSceneClipMenu (int clip, double timeSeconds)
{
    if (clip < 0 || clip >= (int) model().sceneClips.size())
        return;
    juce::Component::SafePointer<TimelineEditorUI> safe (this);
    // The time is captured along with the clip because the split item cuts there, wherever the
    // playhead has moved while the menu was open.
    inLookOf (*this, buildSceneClipMenu (clip))
        .showMenuAsync (juce::PopupMenu::Options(), [safe, clip, timeSeconds] (int result) {
            if (auto* panel = safe.getComponent())
                panel->handleSceneClipMenuResult (clip, timeSeconds, result);
        });
}

// Copy and duplicate act on the panel's selection and not on the clip argument, so the clip must
// already be selected when they run. Mode, grid, split and delete use the argument.
void TimelineEditorUI::handleSceneClipMenuResult (int clip, double timeSeconds, int result)
{
    auto& m = model();
    // A table is needed because the sizes skip 5: id 13 gives 4 x 4 and id 14 gives 6 x 6.
    static const int grids[] = { 1, 2, 3, 4, 6 };
    if (result >= 1000 && result < 1000 + kNumVisualModes)
    {
        // The visual_mode parameter follows only when the clip took the new mode, so the two do
        // not drift apart after a refused change.
        if (m.setSceneClipVisualMode (clip, result - 1000, keptSceneClipName (clip)))
            setParameterPlainValue ("visual_mode", (float) (result - 1000));
    }
    else if (result >= 10 && result <= 14)
        m.setSceneClipGridSize (clip, grids[result - 10], grids[result - 10]);
    else if (result == 30)
        copySelectedClip();
    else if (result == 31)
        pasteCopiedClip();
    else if (result == 32)
        duplicateSelectedClip();
    else if (result == 20)
        m.splitSceneClipAtTime (clip, timeSeconds);
    else if (result == 21)
    {
        if (m.removeSceneClip (clip))
        {
            // As the Delete key does: nothing stays selected that now names another clip.
            clearMultiSelection();
            selectedClipKind = SelectedClipKind::None;
            selectedClipIndex = -1;
        }
    }
    // Runs for each result, since a change of mode, a paste, a split or a removal can all alter
    // which scene lies under the playhead.
    resyncSceneClipAtPlayhead();
    repaint();
}

// Scene clips have their own builder with other ids: copy is 30 there and 1 here. The handler must
// therefore branch on the kind in the same way.
juce::PopupMenu TimelineEditorUI::buildClipContextMenu (SelectedClipKind kind, int clip) const
{
    if (kind == SelectedClipKind::Scene)
        return buildSceneClipMenu (clip);

    const auto& m = model();
    // Guards the indexing below. With an invalid clip the menu still lists the general items under
    // the plain header, but the filter submenus are left out.
    const bool valid = clip >= 0 && clip < getClipCount (kind);
    juce::String header = "Clip";
    if (valid)
    {
        const auto i = (size_t) clip;
        switch (kind)
        {
            case SelectedClipKind::Audio: header = "Audio Clip: " + m.audioClips[i].name; break;
            case SelectedClipKind::Lyric: header = "Lyric Clip: \"" + m.lyricClips[i].text + "\""; break;
            case SelectedClipKind::Logo:  header = "Logo Clip: " + m.logoClips[i].name; break;
            case SelectedClipKind::Media: header = "Media Clip: " + m.mediaClips[i].name; break;
            case SelectedClipKind::FX:    header = "Snap Filter: " + m.fxClips[i].name; break;
            case SelectedClipKind::Scene:
            case SelectedClipKind::None:
            default: break;
        }
    }

    juce::PopupMenu menu;
    menu.addSectionHeader (header);
    if (kind == SelectedClipKind::FX && valid)
    {
        const auto& fx = m.fxClips[(size_t) clip];
        juce::PopupMenu filters;
        for (int f = 0; f < kNumFXFilterTypes; ++f)
            filters.addItem (1000 + f, getFXFilterDisplayName (f), true, (int) fx.filterType == f);
        menu.addSubMenu ("Filter Mode", filters);

        juce::PopupMenu intensity;
        const char* const labels[] = { "100% Intensity", "75% Intensity", "50% Intensity", "25% Intensity" };
        // The presets lie 0.25 apart and the tolerance is 0.05, so at most one is ticked: 0.72
        // shows as 75% and 0.6 ticks none.
        for (int k = 0; k < 4; ++k)
            intensity.addItem (2000 + k, labels[k], true, std::abs (fx.intensity - kIntensities[k]) < 0.05f);
        menu.addSubMenu ("Filter Intensity", intensity);
        menu.addSeparator();
    }
    menu.addItem (1, "Copy Clip [Ctrl+C]");
    menu.addItem (2, "Paste Clip [Ctrl+V]", hasClipboardClip());
    menu.addItem (3, "Duplicate Clip [Ctrl+D]");
    menu.addSeparator();
    menu.addItem (4, "Blade / Split Clip Here [S]");
    menu.addItem (5, "Delete Clip [Del]");
    return menu;
}

void TimelineEditorUI::showClipContextMenu (SelectedClipKind kind, int clip, double timeSeconds)
{
    if (kind == SelectedClipKind::Scene)
    {
        showSceneClipMenu (clip, timeSeconds);
        return;
    }
    if (clip < 0 || clip >= getClipCount (kind))
        return;
    // The clip is selected before the menu opens because copy and duplicate work on the selection.
    selectedClipKind = kind;
    selectedClipIndex = clip;
    juce::Component::SafePointer<TimelineEditorUI> safe (this);
    inLookOf (*this, buildClipContextMenu (kind, clip))
        .showMenuAsync (juce::PopupMenu::Options(), [safe, kind, clip, timeSeconds] (int result) {
            if (auto* panel = safe.getComponent())
                panel->handleClipContextMenuResult (kind, clip, timeSeconds, result);
        });
}

void TimelineEditorUI::handleClipContextMenuResult (SelectedClipKind kind, int clip, double timeSeconds, int result)
{
    if (kind == SelectedClipKind::Scene)
    {
        handleSceneClipMenuResult (clip, timeSeconds, result);
        return;
    }
    auto& m = model();
    // The kind is tested along with the id, as the filter and intensity items belong to FX clips
    // alone. Id 2003 selects the last of the four intensities.
    if (kind == SelectedClipKind::FX && result >= 1000 && result < 1000 + kNumFXFilterTypes)
        m.setFXClipFilterType (clip, (FXFilterType) (result - 1000));
    else if (kind == SelectedClipKind::FX && result >= 2000 && result <= 2003)
        m.setFXClipIntensity (clip, kIntensities[result - 2000]);
    else if (result == 1)
        copySelectedClip();
    else if (result == 2)
        pasteCopiedClip();
    else if (result == 3)
        duplicateSelectedClip();
    else if (result == 4)
        splitClipOfKind (m, kind, clip, timeSeconds);
    else if (result == 5)
    {
        // The selection is dropped only after a successful removal, and in this handler that is
        // also the one case in which the scene at the playhead is synchronised.
        if (removeClipOfKind (m, kind, clip))
        {
            // As the Delete key does: nothing stays selected that now names another clip.
            clearMultiSelection();
            selectedClipKind = SelectedClipKind::None;
            selectedClipIndex = -1;
            resyncSceneClipAtPlayhead();
        }
    }
    repaint();
}

//==============================================================================
// The snap-filter menu of an empty spot on an FX row.

juce::PopupMenu TimelineEditorUI::buildSnapFilterMenu (int track) const
{
    // This menu has ids of its own: 100 + f is filter f, with no relation to the automation ids
    // that also start at 100.
    juce::PopupMenu menu;
    if (track < 0 || track >= numTracks())
        return menu;
    menu.addSectionHeader ("FX Track: " + model().tracks[(size_t) track].name);
    juce::PopupMenu filters;
    for (int f = 0; f < kNumFXFilterTypes; ++f)
        filters.addItem (100 + f, getFXFilterDisplayName (f));
    menu.addSubMenu ("Add Snap Filter Clip Here", filters);
    return menu;
}

void TimelineEditorUI::showSnapFilterMenu (int track, double timeSeconds)
{
    juce::Component::SafePointer<TimelineEditorUI> safe (this);
    inLookOf (*this, buildSnapFilterMenu (track))
        .showMenuAsync (juce::PopupMenu::Options(), [safe, track, timeSeconds] (int result) {
            if (auto* panel = safe.getComponent())
                panel->handleSnapFilterMenuResult (track, timeSeconds, result);
        });
}

// Anything outside the filter range is ignored, including the 0 of a dismissed menu. Filter number
// f gives both the clip's name and its type, and the new clip lasts 4 seconds at full intensity.
void TimelineEditorUI::handleSnapFilterMenuResult (int track, double timeSeconds, int result)
{
    if (result < 100 || result >= 100 + kNumFXFilterTypes)
        return;
    model().addFXClip (getFXFilterDisplayName (result - 100), (FXFilterType) (result - 100), timeSeconds, 4.0, track, 1.0f);
    selectNewestClip (SelectedClipKind::FX);
    repaint();
}

//==============================================================================
// Prompts.

void TimelineEditorUI::promptRenameTrack (int track)
{
    if (track < 0 || track >= numTracks())
        return;
    // Nothing here deletes the window: the final true passed to enterModalState makes JUCE delete
    // it when it is dismissed. The callback runs before that, so it can still read the text field
    // through the raw pointer.
    auto* window = new juce::AlertWindow ("Rename Track", "Enter a new name for this track:",
                                          juce::MessageBoxIconType::NoIcon, this);
    window->setLookAndFeel (&getLookAndFeel());
    window->addTextEditor ("trackName", model().tracks[(size_t) track].name, "Track Name:");
    window->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    juce::Component::SafePointer<TimelineEditorUI> safe (this);
    window->enterModalState (true, juce::ModalCallbackFunction::create ([safe, window, track] (int result) {
                                 if (auto* panel = safe.getComponent())
                                     panel->applyRenamePromptResult (track, result, window->getTextEditorContents ("trackName"));
                             }),
                             true);
}

// Only Save, with result 1, renames the track. Surrounding blanks are removed and a name made of
// blanks alone keeps the old one; the repaint waits for the model to accept the change.
void TimelineEditorUI::applyRenamePromptResult (int track, int result, const juce::String& name)
{
    if (result != 1)
        return;
    const auto trimmed = name.trim();
    if (trimmed.isEmpty())
        return;
    if (model().renameTrack (track, trimmed))
        repaint();
}

// Records the keyframe as it is when the prompt opens, including the exact texts of the fields, so
// that applyKeyframePromptResult can see which field the user changed. An invalid track or point
// returns false and leaves the prompt untouched.
bool TimelineEditorUI::makeKeyframePrompt (int track, int point, KeyframePrompt& prompt) const
{
    if (track < 0 || track >= numTracks())
        return false;
    const auto& info = model().tracks[(size_t) track];
    if (point < 0 || point >= (int) info.points.size())
        return false;

    const auto& kp = info.points[(size_t) point];
    prompt = {};
    prompt.time = kp.time;
    prompt.value = kp.val;
    // Falls back to the track's chosen parameter when no active one is set.
    prompt.paramID = info.activeAutomationParamID.isNotEmpty() ? info.activeAutomationParamID : info.automationParamID;
    const auto name = getFriendlyAutomationName (prompt.paramID);

    // The percentage serves as the native value when no parameter has this id.
    double native = (double) kp.val * 100.0;
    if (auto* param = processor.parameters.getParameter (prompt.paramID))
    {
        const auto range = param->getNormalisableRange();
        prompt.rangeStart = range.start;
        prompt.rangeEnd = range.end;
        native = param->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, kp.val));
        // The second field is shown only where it says something the percentage does not: ranges
        // of 0 to 1 and 0 to 100 hide it, while -24 to 24 or 0 to 10 show it.
        prompt.showNative = std::abs (prompt.rangeStart) > 0.01
                            || (std::abs (prompt.rangeEnd - 1.0) > 0.01 && std::abs (prompt.rangeEnd - 100.0) > 0.01);
    }

    // These strings are compared with the edited ones later, so their format matters: 0.5 becomes
    // 50.00 and must come back unchanged to count as untouched.
    prompt.percentText = juce::String ((double) kp.val * 100.0, 2);
    prompt.nativeText = juce::String (native, 2);
    prompt.timeText = juce::String (kp.time, 2);
    prompt.message = "Track: " + trackCodeOf (track) + " (" + info.name + ")  |  Parameter: " + name;
    if (prompt.showNative)
        prompt.message << "\nEnter an exact parameter value (" << juce::String (prompt.rangeStart, 1) << " to "
                       << juce::String (prompt.rangeEnd, 1) << ") or percentage (0 to 100):";
    else
        prompt.message << "\nEnter an exact value (0 to 100%):";
    return true;
}

void TimelineEditorUI::promptEditKeyframeValue (int track, int point)
{
    KeyframePrompt prompt;
    if (! makeKeyframePrompt (track, point, prompt))
        return;

    auto* window = new juce::AlertWindow ("Edit Automation Keyframe", prompt.message,
                                          juce::MessageBoxIconType::NoIcon, this);
    window->setLookAndFeel (&getLookAndFeel());
    if (prompt.showNative)
    {
        window->addTextEditor ("nativeValue", prompt.nativeText,
                               "Exact Parameter Value [" + juce::String (prompt.rangeStart, 1) + " to "
                                   + juce::String (prompt.rangeEnd, 1) + "]:");
        window->addTextEditor ("percentValue", prompt.percentText, "Normalized Percentage [0 - 100%]:");
    }
    else
    {
        window->addTextEditor ("percentValue", prompt.percentText, "Parameter Value [0 - 100%]:");
    }
    window->addTextEditor ("timeSeconds", prompt.timeText, "Time Position (seconds):");
    window->addButton ("Apply", 1, juce::KeyPress (juce::KeyPress::returnKey));
    // Delete has its own result, 2, and no key shortcut, so Return applies and Escape cancels.
    window->addButton ("Delete Point", 2);
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    juce::Component::SafePointer<TimelineEditorUI> safe (this);
    window->enterModalState (true, juce::ModalCallbackFunction::create ([safe, window, prompt, track, point] (int result) {
                                 auto* panel = safe.getComponent();
                                 if (panel == nullptr)
                                     return;
                                 // The native field exists only when showNative added it, so it is
                                 // read under the same condition.
                                 const auto native = prompt.showNative ? window->getTextEditorContents ("nativeValue") : juce::String();
                                 panel->applyKeyframePromptResult (prompt, track, point, result, native,
                                                                   window->getTextEditorContents ("percentValue"),
                                                                   window->getTextEditorContents ("timeSeconds"));
                             }),
                             true);
}

// Result 2 deletes the point, 1 applies the fields and any other value changes nothing. The prompt
// must be the one the window was filled from.
void TimelineEditorUI::applyKeyframePromptResult (const KeyframePrompt& prompt, int track, int point, int result,
                                                  const juce::String& nativeText, const juce::String& percentText,
                                                  const juce::String& timeText)
{
    auto& m = model();
    if (result == 2)
    {
        m.removeTrackKeyframe (track, point);
        // After the removal this index may name another point or none. The automation is then
        // applied at the playhead, so the parameters follow the changed curve at once.
        selectedKeyframeTrack = selectedKeyframeIndex = -1;
        m.applyTimelineAutomationToAPVTS (processor.parameters, m.playheadSeconds.load());
        repaint();
        return;
    }
    if (result != 1)
        return;

    // Starts from the old value, which stays in force when the percentage field is left empty and
    // no native value is used.
    float v = prompt.value;
    const auto pct = percentText.trim().upToFirstOccurrenceOf ("%", false, false).trim();
    if (prompt.showNative)
    {
        const auto nat = nativeText.trim();
        auto* param = processor.parameters.getParameter (prompt.paramID);
        // The native field wins if it was edited, and also if neither was; the percentage counts
        // only when it alone changed. With 12.00 and 50.00 on show, typing 75 into the percentage
        // gives 0.75, while editing both takes the native value. Without a parameter to convert
        // with, the percentage is used.
        if (param != nullptr && (nat != prompt.nativeText || pct == prompt.percentText))
            v = juce::jlimit (0.0f, 1.0f, param->convertTo0to1 ((float) juce::jlimit (prompt.rangeStart, prompt.rangeEnd, nat.getDoubleValue())));
        else if (pct.isNotEmpty())
            v = juce::jlimit (0.0f, 1.0f, (float) (pct.getDoubleValue() / 100.0));
    }
    else if (pct.isNotEmpty())
    {
        v = juce::jlimit (0.0f, 1.0f, (float) (pct.getDoubleValue() / 100.0));
    }

    // A trailing unit is cut off, so 3.5s reads as 3.5. An empty field keeps the old time and a
    // negative one becomes 0.
    const auto timeField = timeText.trim().upToFirstOccurrenceOf ("s", false, false).trim();
    const double time = timeField.isEmpty() ? prompt.time : std::max (timeField.getDoubleValue(), 0.0);

    // A new time can change the point's place among its neighbours, so the selection uses the
    // index that comes back and not the old one.
    const int index = m.moveTrackKeyframe (track, point, time, v, true);
    selectedKeyframeTrack = track;
    selectedKeyframeIndex = index;
    m.applyTimelineAutomationToAPVTS (processor.parameters, m.playheadSeconds.load());
    repaint();
}
} // namespace gwk

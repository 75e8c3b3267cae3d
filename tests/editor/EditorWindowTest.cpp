// SPDX-License-Identifier: GPL-3.0-or-later
// The studio window: construction in a host and standalone, layout, pages, menus, painting and keys.
#include "EditorTestSupport.h"

using namespace gwk;
using namespace gwk::test;
using namespace gwk::test::studio;

namespace
{
using R = juce::Rectangle<int>;

// Gives the window tests a suite name of their own and adds nothing to the base. GoogleTest builds
// a new fixture for each test, so a test starts with a fresh processor and an editor made under
// the VST3 wrapper. A test about the standalone window has to call standalone() itself.
struct StudioWindow : EditorFixture
{
};

// The header's geometry depends on the width only, so the 680 and 840 high windows share these
// numbers. The left group runs rightwards from x = 8. The right group is laid leftwards from 8
// pixels inside the edge: Settings ends at 1332, and 6-pixel gaps separate it from the pop-out,
// GPU and inspector buttons. A top of 5 and a height of 26 leave 5 more pixels below in the
// 36-pixel header.
void expectHeaderAt1340 (RecordingEditor& e)
{
    EXPECT_EQ (e.titleLabel.getBounds(), R (8, 5, 152, 26));
    EXPECT_EQ (e.projectMenu.getBounds(), R (168, 5, 96, 26));
    EXPECT_EQ (e.newTrackMenu.getBounds(), R (270, 5, 110, 26));
    EXPECT_EQ (e.effectsPoolButton.getBounds(), R (388, 5, 94, 26));
    EXPECT_EQ (e.settingsButton.getBounds(), R (1260, 5, 72, 26));
    EXPECT_EQ (e.popoutButton.getBounds(), R (1152, 5, 102, 26));
    EXPECT_EQ (e.gpuButton.getBounds(), R (1032, 5, 114, 26));
    EXPECT_EQ (e.inspectorButton.getBounds(), R (942, 5, 84, 26));
}

TEST_F (StudioWindow, InAHostOpensOnTheLabAt1340By680WithTheHubHidden)
{
    // The fixture's constructor has already built this editor for a host, so nothing needs
    // rebuilding here.
    auto& e = *editor;
    EXPECT_EQ (e.getWidth(), 1340);
    EXPECT_EQ (e.getHeight(), 680);
    EXPECT_EQ (e.currentWorkspacePage, StudioWorkspacePage::FxAndColorLab);
    EXPECT_TRUE (e.showEffectsPool);
    EXPECT_TRUE (e.showInspector);
    EXPECT_FALSE (e.showTimeline);
    EXPECT_FALSE (e.projectHub.isVisible());
    EXPECT_EQ (&e.getLookAndFeel(), &e.lookAndFeel);
    EXPECT_EQ (&e.inspector.getLookAndFeel(), &e.lookAndFeel);

    expectHeaderAt1340 (e);
    // The header ends at 36 and the footer starts at 680 - 30 = 650. A 4-pixel margin at both ends
    // leaves 40 to 646, which is 606 high. Across, the pool covers 4 to 259, the stage 263 to 1067
    // and the inspector 1071 to 1336, again with 4 pixels between neighbours.
    EXPECT_EQ (e.effectsPool.getBounds(), R (4, 40, 255, 606));
    EXPECT_EQ (e.inspector.getBounds(), R (1071, 40, 265, 606));
    EXPECT_EQ (e.mainCanvas.getBounds(), R (263, 40, 804, 606));
    EXPECT_EQ (e.projectHub.getBounds(), R (0, 0, 1340, 680));
    EXPECT_FALSE (e.timelineEditor.isVisible());

    // The inspector starts on the track the timeline panel has selected.
    const int selected = e.timelineEditor.selectedTrackIndex;
    // This has to stop the test on failure: the index is used below to read model().tracks, and a
    // negative one cast to size_t would read far outside the vector.
    ASSERT_GE (selected, 0);
    EXPECT_EQ (e.inspector.shownTrackIndex, selected);
    EXPECT_EQ (e.inspector.shownTrackCode, model().getTrackCode (selected));
    EXPECT_EQ (e.inspector.shownTrackName, model().tracks[(size_t) selected].name);

    // Footer tabs: 22 high, centred in the 30-pixel footer, the group centred in the width.
    EXPECT_EQ (e.projectTab.getBounds(), R (390, 654, 105, 22));
    // The five tabs take 4 x 105 + 108 = 528 pixels and their four gaps of 8 another 32, so the
    // group is 560 wide and starts at (1340 - 560) / 2 = 390. Changing one tab's width therefore
    // moves all of them.
    EXPECT_EQ (e.editTimelineTab.getBounds(), R (503, 654, 105, 22));
    EXPECT_EQ (e.fxColorLabTab.getBounds(), R (616, 654, 105, 22));
    EXPECT_EQ (e.stageViewTab.getBounds(), R (729, 654, 105, 22));
    EXPECT_EQ (e.deliverTab.getBounds(), R (842, 654, 108, 22));

    // Only the lab tab is lit; the header toggles show the shown panels.
    EXPECT_FALSE (e.editTimelineTab.getToggleState());
    EXPECT_TRUE (e.fxColorLabTab.getToggleState());
    EXPECT_FALSE (e.stageViewTab.getToggleState());
    EXPECT_TRUE (e.effectsPoolButton.getToggleState());
    EXPECT_TRUE (e.inspectorButton.getToggleState());
    EXPECT_FALSE (e.gpuButton.getToggleState());
    EXPECT_FALSE (e.popoutButton.getToggleState());

    // Size limits, host resizing without the editor's own corner.
    auto* constrainer = e.getConstrainer();
    // The limits are read through this pointer, so a null one must end the test here.
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 1024);
    EXPECT_EQ (constrainer->getMinimumHeight(), 620);
    EXPECT_EQ (constrainer->getMaximumWidth(), 3840);
    EXPECT_EQ (constrainer->getMaximumHeight(), 2160);
    EXPECT_TRUE (e.isResizable());
    EXPECT_EQ (e.resizableCorner, nullptr);

    // The hub lies above every other child.
    EXPECT_EQ (e.getChildren().getLast(), &e.projectHub);
    EXPECT_EQ (e.projectSettings.name, "Untitled Auralith Project");
}

TEST_F (StudioWindow, StandaloneOpensOnTheTimelinePageAt1340By840WithTheStartUpHub)
{
    // Rebuilds the processor and the editor under the standalone wrapper. The old editor is
    // destroyed on the way, so a reference to *editor may only be taken after this call.
    standalone();
    auto& e = *editor;
    EXPECT_EQ (e.getWidth(), 1340);
    EXPECT_EQ (e.getHeight(), 840);
    EXPECT_EQ (e.currentWorkspacePage, StudioWorkspacePage::EditAndTimeline);
    EXPECT_TRUE (e.showTimeline);
    EXPECT_TRUE (e.projectHub.isVisible());
    EXPECT_TRUE (e.projectHub.isStartupMode());
    EXPECT_EQ (e.getChildren().getLast(), &e.projectHub);

    expectHeaderAt1340 (e);
    EXPECT_TRUE (e.timelineEditor.isVisible());
    // The content is 840 - 36 - 30 = 774 high and the timeline's strip takes 278 of it, from 532
    // to 810. The panel is inset by 2 at the top and bottom, giving 534 to 808. The panels above
    // stop 4 pixels short of the strip, at 528, hence their height of 488.
    EXPECT_EQ (e.timelineEditor.getBounds(), R (4, 534, 1332, 274));
    EXPECT_EQ (e.effectsPool.getBounds(), R (4, 40, 255, 488));
    EXPECT_EQ (e.inspector.getBounds(), R (1071, 40, 265, 488));
    EXPECT_EQ (e.mainCanvas.getBounds(), R (263, 40, 804, 488));
    EXPECT_EQ (e.projectTab.getBounds(), R (390, 814, 105, 22));
    EXPECT_EQ (e.deliverTab.getBounds(), R (842, 814, 108, 22));
    EXPECT_TRUE (e.editTimelineTab.getToggleState());
    EXPECT_FALSE (e.fxColorLabTab.getToggleState());

    // Escape hides even the start-up hub, which has no Close button of its own.
    EXPECT_TRUE (e.keyPressed (key (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (e.projectHub.isVisible());
}

// Calls the layout function directly with sizes and flags. No editor or processor is needed, so
// this is a plain TEST, and it can try sizes that the window's own limits would refuse.
TEST (StudioLayout, TimelineStripAndSidePanelsFollowTheContentHeightAndFlags)
{
    // Content height = height - 36 (header) - 30 (footer); the timeline panel is its strip less 2 + 2.
    struct Case
    {
        int height, expectedStrip;
    };
    // The expected strips match 36% of the content height, cut to whole pixels and held between
    // 240 and 310. At 766 the content is 700 and the strip 252. At 732 it is 666, whose 239.76 is
    // raised to 240, while 733 gives 240.12 and needs no raising. At 928 the share is 310.32, and
    // at 2160 the upper limit holds it at 310.
    for (const auto c : { Case { 620, 240 }, Case { 732, 240 }, Case { 733, 240 }, Case { 766, 252 },
                          Case { 928, 310 }, Case { 2160, 310 } })
    {
        const auto l = StudioLayout::compute (1340, c.height, true, true, true);
        EXPECT_EQ (l.timeline.getHeight(), c.expectedStrip - 4) << c.height;
        EXPECT_EQ (l.timeline.getBottom(), c.height - 30 - 2) << c.height;
        EXPECT_EQ (l.stage.getBottom(), c.height - 30 - c.expectedStrip - 4) << c.height;
    }

    // Pool and inspector hidden: the stage takes the whole reduced content.
    const auto bare = StudioLayout::compute (1340, 680, false, false, false);
    // With no neighbours, only the 4-pixel margins remain: 1340 - 8 = 1332 wide and 680 - 66 - 8 =
    // 606 high.
    EXPECT_EQ (bare.stage, R (4, 40, 1332, 606));
    EXPECT_TRUE (bare.effectsPool.isEmpty());
    EXPECT_TRUE (bare.inspector.isEmpty());
    EXPECT_TRUE (bare.timeline.isEmpty());

    // The export dialog is 680 x 440, centred, at every size the limits allow.
    EXPECT_EQ (StudioLayout::compute (1340, 840, true, true, true).dialog, R (330, 200, 680, 440));
    EXPECT_EQ (StudioLayout::compute (1024, 620, true, true, true).dialog, R (172, 90, 680, 440));
    EXPECT_EQ (StudioLayout::compute (3840, 2160, true, true, true).dialog, R (1580, 860, 680, 440));

    // Far below the limits every strip is cut from what is left: nothing negative, nothing outside.
    for (const auto size : { juce::Point<int> (0, 0), juce::Point<int> (10, 20), juce::Point<int> (300, 50) })
    {
        const auto l = StudioLayout::compute (size.x, size.y, true, true, true);
        const R bounds (0, 0, size.x, size.y);
        for (const auto& r : { l.title, l.projectMenu, l.newTrackMenu, l.effectsPoolButton, l.inspectorButton,
                               l.gpuButton, l.popoutButton, l.settingsButton, l.timeline, l.effectsPool,
                               l.inspector, l.stage })
        {
            EXPECT_GE (r.getWidth(), 0);
            EXPECT_GE (r.getHeight(), 0);
            // An empty rectangle passes wherever it lies, since a strip with no room left covers
            // no pixels. One with any area must lie wholly inside the window.
            EXPECT_TRUE (r.isEmpty() || bounds.contains (r)) << r.toString() << " in " << bounds.toString();
        }
    }
}

// The table clicks through the three pages and compares the flags, the panels' visibility and the
// header buttons after each click, so the three cannot drift apart unnoticed. The order matters:
// the stage view comes first and hides everything, so the later pages have to switch their panels
// on again.
TEST_F (StudioWindow, PagesSetAllThreePanelFlagsAndHeaderTogglesOnlyTheirOwnPanel)
{
    auto& e = *editor;
    struct Case
    {
        StudioWorkspacePage page;
        juce::Button* tab;
        bool pool, inspector, timeline;
    };
    for (const auto& c : { Case { StudioWorkspacePage::StageView, &e.stageViewTab, false, false, false },
                           Case { StudioWorkspacePage::EditAndTimeline, &e.editTimelineTab, true, true, true },
                           Case { StudioWorkspacePage::FxAndColorLab, &e.fxColorLabTab, true, true, false } })
    {
        click (*c.tab);
        EXPECT_EQ (e.currentWorkspacePage, c.page);
        EXPECT_EQ (e.showEffectsPool, c.pool);
        EXPECT_EQ (e.showInspector, c.inspector);
        EXPECT_EQ (e.showTimeline, c.timeline);
        EXPECT_EQ (e.effectsPool.isVisible(), c.pool);
        EXPECT_EQ (e.inspector.isVisible(), c.inspector);
        EXPECT_EQ (e.timelineEditor.isVisible(), c.timeline);
        EXPECT_EQ (e.effectsPoolButton.getToggleState(), c.pool);
        EXPECT_EQ (e.inspectorButton.getToggleState(), c.inspector);
        for (auto* tab : { &e.editTimelineTab, &e.fxColorLabTab, &e.stageViewTab })
            EXPECT_EQ (tab->getToggleState(), tab == c.tab) << tab->getButtonText();
    }

    // On the stage view the stage takes the whole content.
    click (e.stageViewTab);
    // The window is still at the host's 680 height, so this is the same rectangle the layout gives
    // with all three panels off.
    EXPECT_EQ (e.mainCanvas.getBounds(), R (4, 40, 1332, 606));

    // The inspector's header button hides it without touching the page or the lit tab...
    click (e.editTimelineTab);
    click (e.inspectorButton);
    EXPECT_FALSE (e.showInspector);
    EXPECT_FALSE (e.inspector.isVisible());
    EXPECT_FALSE (e.inspectorButton.getToggleState());
    EXPECT_EQ (e.currentWorkspacePage, StudioWorkspacePage::EditAndTimeline);
    EXPECT_TRUE (e.editTimelineTab.getToggleState());
    // 1336 is 1340 less the margin of 4: the stage has taken over the hidden inspector's width.
    EXPECT_EQ (e.mainCanvas.getRight(), 1336);

    // ...and the pool's likewise; choosing a page shows both again.
    click (e.effectsPoolButton);
    EXPECT_FALSE (e.effectsPool.isVisible());
    EXPECT_EQ (e.mainCanvas.getX(), 4);
    click (e.editTimelineTab);
    EXPECT_TRUE (e.inspector.isVisible());
    EXPECT_TRUE (e.effectsPool.isVisible());
    EXPECT_TRUE (e.inspectorButton.getToggleState());

    // Values outside the enumeration leave the flags as they are.
    click (e.stageViewTab);
    // The stage view was chosen first because it leaves all three flags false, so a fallback to
    // either of the other pages would show up as a flag turned on.
    e.setWorkspacePage (static_cast<StudioWorkspacePage> (7));
    EXPECT_FALSE (e.showEffectsPool);
    EXPECT_FALSE (e.showInspector);
    EXPECT_FALSE (e.showTimeline);
}

TEST_F (StudioWindow, HeaderMenusListTheirItemsAndAlwaysShowTheirPlaceholder)
{
    auto& e = *editor;
    // Flattens a menu into "id text" entries with "--" for a separator, so one string comparison
    // covers order, wording, ids and grouping. The ids count as much as the texts, because pick()
    // and the menu's handler go by id: "Duplicate Selected Track" stands first but has id 100.
    auto items = [] (juce::ComboBox& box) {
        juce::StringArray out;
        for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu()); it.next();)
        {
            const auto& item = it.getItem();
            out.add (item.isSeparator ? juce::String ("--") : juce::String (item.itemID) + " " + item.text);
        }
        return out;
    };
    EXPECT_EQ (items (e.projectMenu).joinIntoString ("|"),
               "1 New Blank Project|2 Load Demo Project|--|3 Open Project... (Ctrl+O)|4 Save Project (Ctrl+S)|"
               "5 Save Project As...|--|6 Project & Audio Settings...|7 Deliver / Export MP4...");
    EXPECT_EQ (items (e.newTrackMenu).joinIntoString ("|"),
               "100 Duplicate Selected Track|--|1 Add Video / Scene Track (V)|2 Add Title / Lyric Track (T)|"
               "6 Add Media Track (Video / Image) (M)|7 Add Snap Filter Track (FX)|--|"
               "3 Add Audio Track (Import Audio) (A)|4 Add Audio Track (Test Synth Loop)");

    EXPECT_EQ (e.projectMenu.getText(), "");
    EXPECT_EQ (e.projectMenu.getTextWhenNothingSelected(), "Project");
    EXPECT_EQ (e.newTrackMenu.getTextWhenNothingSelected(), "+ New Track");

    // A chosen item acts and the box goes back to showing nothing chosen.
    pick (e.projectMenu, 6);
    EXPECT_TRUE (e.projectHub.isVisible());
    EXPECT_FALSE (e.projectHub.isStartupMode());
    // Id 0 is JUCE's value for nothing selected. The reset is needed for more than looks:
    // setSelectedId sends no change when the requested item is already the selected one, so
    // without it a second pick of the same item would do nothing.
    EXPECT_EQ (e.projectMenu.getSelectedId(), 0);
    EXPECT_EQ (e.projectMenu.getTextWhenNothingSelected(), "Project");

    const auto tracksBefore = model().tracks.size();
    pick (e.newTrackMenu, 2);
    EXPECT_EQ (model().tracks.size(), tracksBefore + 1);
    EXPECT_EQ (e.newTrackMenu.getSelectedId(), 0);

    // The same item twice in a row acts twice.
    pick (e.newTrackMenu, 2);
    EXPECT_EQ (model().tracks.size(), tracksBefore + 2);
}

// A stock JUCE combo box steps its selection on the arrow keys and opens its list on Return. Here
// a selection acts at once, so a stray arrow key could start a new project or add a track. The
// boxes must therefore refuse the keys, which lets them travel on to the studio.
TEST_F (StudioWindow, MenuBoxesTakeNoFocusAndLeaveArrowKeysToTheStudio)
{
    standalone();
    auto& e = *editor;
    // The start-up hub is visible after standalone(), so it is put away before the keys are tried.
    e.projectHub.setVisible (false);
    processor->currentProjectFile.clear();
    setPlainParameterValue (processor->parameters, "master_gain", 6.0f);
    const int startMode = (int) plain ("visual_mode");
    // The document, the gain and the project name are recorded before any key is sent. They are
    // compared afterwards to catch a menu item that acted even though its box shows nothing
    // selected again.
    const auto document = model().captureSnapshot();
    const auto projectName = e.projectSettings.name;

    juce::ComboBox* boxes[] = { &e.projectMenu, &e.newTrackMenu, &e.effectsPool.importMediaBox };
    const int keys[] = { juce::KeyPress::downKey, juce::KeyPress::rightKey, juce::KeyPress::upKey,
                         juce::KeyPress::leftKey, juce::KeyPress::returnKey };
    for (auto* box : boxes)
    {
        SCOPED_TRACE (box->getTextWhenNothingSelected().toStdString());
        EXPECT_FALSE (box->getWantsKeyboardFocus());
        EXPECT_FALSE (box->getMouseClickGrabsKeyboardFocus());
        // Calling keyPressed directly tests the box's own answer without needing the focus or a
        // screen. False means the key was not consumed.
        for (const int k : keys)
            EXPECT_FALSE (box->keyPressed (key (k))) << k;
        EXPECT_EQ (box->getSelectedId(), 0);
    }

    // Nothing was chosen behind the user's back: no new project, no new track, no chooser.
    EXPECT_TRUE (model().captureSnapshot() == document);
    EXPECT_EQ (plain ("master_gain"), 6.0f);
    EXPECT_EQ (e.projectSettings.name, projectName);
    EXPECT_EQ (e.getImportChooser(), nullptr);
    EXPECT_EQ (e.getProjectChooser(), nullptr);

    // The keys go on to the studio, which steps the visual mode as when nothing is focused.
    EXPECT_TRUE (e.keyPressed (key (juce::KeyPress::downKey)));
    EXPECT_NE ((int) plain ("visual_mode"), startMode);
    EXPECT_EQ (model().tracks.size(), document.tracks.size());

    // The focus part needs a real native window, so without a display the test ends here with the
    // checks above already made.
    if (! hasDisplay())
        return;
    // On screen a box that is asked for the focus does not take it.
    e.addToDesktop (0);
    e.setVisible (true);
    for (auto* box : boxes)
    {
        box->grabKeyboardFocus();
        // The true argument also counts a focused child, so the box's inner text label may not
        // take the focus either.
        EXPECT_FALSE (box->hasKeyboardFocus (true));
    }
    e.removeFromDesktop();
}

TEST_F (StudioWindow, EveryInspectorRowIsReachableAndThePoolShowsFourEffectsAtEverySize)
{
    auto& e = *editor;
    auto& viewport = e.inspector.tabViewport;
    struct Size
    {
        int w, h;
        StudioWorkspacePage page;
    };
    for (const auto size : { Size { 1024, 620, StudioWorkspacePage::EditAndTimeline },
                             Size { 1024, 620, StudioWorkspacePage::FxAndColorLab },
                             Size { 1340, 680, StudioWorkspacePage::FxAndColorLab },
                             Size { 1340, 840, StudioWorkspacePage::EditAndTimeline } })
    {
        SCOPED_TRACE (juce::String (size.w) + "x" + juce::String (size.h) + " page " + juce::String ((int) size.page));
        e.setSize (size.w, size.h);
        e.setWorkspacePage (size.page);
        // Converts a component's area to editor coordinates. It must be called again after each
        // scroll, because scrolling moves the tab's content and with it the result.
        const auto inEditor = [&] (juce::Component& c) { return e.getLocalArea (&c, c.getLocalBounds()); };

        // At least four effect rows of the pool are in view.
        EXPECT_GE (e.effectsPool.effectsList.getViewport()->getViewHeight(), 4 * e.effectsPool.effectsList.getRowHeight());
        for (auto* c : e.effectsPool.getChildren())
        {
            if (c->isVisible())
                EXPECT_TRUE (e.effectsPool.getLocalBounds().contains (c->getBounds())) << c->getName();
        }

        // Every control of every tab can be scrolled fully into view inside the inspector.
        const auto view = inEditor (viewport);
        // These two checks carry the loop below: with the viewport inside the inspector and the
        // inspector inside the window, a control inside the view is also inside the window.
        ASSERT_TRUE (inEditor (e.inspector).contains (view));
        ASSERT_TRUE (e.getLocalBounds().contains (inEditor (e.inspector)));
        for (int tab = 0; tab < 4; ++tab)
        {
            e.inspector.setActiveInspectorTab (tab);
            int shown = 0;
            for (auto* c : e.inspector.tabContent.getChildren())
            {
                if (! c->isVisible())
                    continue;
                ++shown;
                // Asks for the control's top at the top of the view. The viewport stops at the end
                // of its content, so the last controls appear lower down, and the check therefore
                // asks for containment and not for a position.
                viewport.setViewPosition (0, c->getY());
                EXPECT_TRUE (view.contains (inEditor (*c))) << "tab " << tab << ": " << c->getName() << " "
                                                             << c->getBounds().toString();
            }
            // Keeps the loop from passing without having checked anything, as it would if a tab
            // showed no controls.
            EXPECT_GT (shown, 10) << tab;
            viewport.setViewPosition (0, 0);
        }
    }

    // A look at the smallest window, each tab scrolled to its end.
    e.setSize (1024, 620);
    e.setWorkspacePage (StudioWorkspacePage::EditAndTimeline);
    for (int tab = 0; tab < 4; ++tab)
    {
        e.inspector.setActiveInspectorTab (tab);
        viewport.setViewPosition (0, e.inspector.tabContent.getHeight());
        savePng (e.createComponentSnapshot (e.getLocalBounds(), true, 1.0f),
                 "studio_1024x620_inspector_tab" + juce::String (tab) + "_scrolled.png");
    }
}

// Calls paint and paintOverChildren by hand, so the child components are not drawn and the sampled
// pixels hold the editor's own colours. The samples follow the layout at 680: row 36 is the first
// below the header and row 650 the first of the footer, both in the separator colour.
TEST_F (StudioWindow, PaintsTheBandsAndDimsNothingWithoutTheDialog)
{
    auto& e = *editor;
    juce::Image img (juce::Image::ARGB, 1340, 680, true);
    {
        juce::Graphics g (img);
        e.paint (g);
        e.paintOverChildren (g);
    }
    savePng (img, "studio_bands.png");
    EXPECT_TRUE (colourNear (img.getPixelAt (600, 10), juce::Colour (0xff1e1e24)));
    EXPECT_TRUE (colourNear (img.getPixelAt (600, 36), juce::Colour (0xff0d0d10)));
    EXPECT_TRUE (colourNear (img.getPixelAt (600, 300), juce::Colour (0xff111114)));
    EXPECT_TRUE (colourNear (img.getPixelAt (600, 650), juce::Colour (0xff0d0d10)));
    EXPECT_TRUE (colourNear (img.getPixelAt (10, 665), juce::Colour (0xff1b1b20)));
}

TEST_F (StudioWindow, KeyTableOfTheEditor)
{
    auto& e = *editor;
    // JUCE gives Ctrl and Command the same flag except on Apple platforms, where they differ, so
    // both are tried below.
    const int ctrl = juce::ModifierKeys::ctrlModifier, cmd = juce::ModifierKeys::commandModifier,
              shift = juce::ModifierKeys::shiftModifier;

    // Escape hides a visible hub and is consumed; with the hub hidden it is not.
    click (e.settingsButton);
    ASSERT_TRUE (e.projectHub.isVisible());
    EXPECT_TRUE (e.keyPressed (key (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (e.projectHub.isVisible());
    EXPECT_FALSE (e.keyPressed (key (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (e.keyPressed (key (juce::KeyPress::escapeKey, shift)));

    // Up and Down step the pool's selection and are consumed only when it moved.
    EXPECT_FALSE (e.keyPressed (key (juce::KeyPress::upKey)));
    const float modeBefore = plain ("visual_mode");
    EXPECT_TRUE (e.keyPressed (key (juce::KeyPress::downKey)));
    EXPECT_NE (plain ("visual_mode"), modeBefore);
    EXPECT_TRUE (e.keyPressed (key (juce::KeyPress::upKey)));
    EXPECT_FALSE (e.keyPressed (key (juce::KeyPress::downKey, shift)));

    // Keys the table does not list go unanswered.
    EXPECT_FALSE (e.keyPressed (key ('x')));
    EXPECT_FALSE (e.keyPressed (key ('s')));
    EXPECT_FALSE (e.keyPressed (key (juce::KeyPress::F11Key, shift)));

    // The listener answers Space only, and never from a text box.
    EXPECT_FALSE (e.keyPressed (key ('a'), &e.mainCanvas));
    EXPECT_FALSE (e.keyPressed (key (juce::KeyPress::spaceKey), &e.inspector.liveTextBox));
    EXPECT_FALSE (e.keyPressed (key (juce::KeyPress::spaceKey, shift), &e.mainCanvas));

    // Ctrl or Command with O or S (Shift is not looked at) launch the project choosers.
    if (hasDisplay())
    {
        // The key codes are given once in lower and once in upper case, so the match may not
        // depend on the letter's case.
        for (const int m : { ctrl, cmd, ctrl | shift })
        {
            EXPECT_TRUE (e.keyPressed (key ('o', m)));
            ASSERT_NE (e.getProjectChooser(), nullptr);
            EXPECT_TRUE (e.keyPressed (key ('S', m)));
        }
    }
}
// The frame is what the window adds around the editor, here 8 x 64 by the table: 1348 x 904 around
// 1340 x 840. On a 1280 x 720 area that leaves 1272 x 656 for the editor. On 1920 x 1080 the
// default fits and is centred at (1920 - 1348) / 2 = 286 and (1080 - 904) / 2 = 88.
TEST (StudioFirstWindow, FitsTheUsableAreaOfTheDisplayNeverBelowTheMinimum)
{
    using Fit = GlowdeckEditor::FirstWindowFit;
    const juce::Point<int> frame (GlowdeckEditor::standaloneFrameWidth, GlowdeckEditor::standaloneFrameHeight);
    const juce::Point<int> wanted (1340, 840);
    struct Case
    {
        const char* what;
        R area;
        juce::Point<int> editor;
        R window;
    };
    // Areas need not start at 0, 0: the result has to keep the area's origin, as with the panel of
    // 27 pixels or the second display at x = 1920. In the last row the minimum wins over the area,
    // so the window of 1032 x 684 reaches beyond 800 x 600.
    const Case cases[] = {
        { "a 1280 x 720 display", R (0, 0, 1280, 720), { 1272, 656 }, R (0, 0, 1280, 720) },
        { "1280 x 720 less a 27 pixel panel", R (0, 27, 1280, 693), { 1272, 629 }, R (0, 27, 1280, 693) },
        { "a large display keeps the default size, centred", R (0, 0, 1920, 1080), { 1340, 840 }, R (286, 88, 1348, 904) },
        { "a second display to the right", R (1920, 0, 1366, 768), { 1340, 704 }, R (1929, 0, 1348, 768) },
        { "smaller than the minimum: the minimum at the top-left corner", R (0, 0, 800, 600), { 1024, 620 },
          R (0, 0, 1032, 684) },
    };
    for (const auto& c : cases)
    {
        const Fit fit = GlowdeckEditor::fitFirstWindow (wanted, frame, c.area);
        EXPECT_EQ (fit.editorSize, c.editor) << c.what;
        EXPECT_EQ (fit.windowBounds, c.window) << c.what;
    }
}

TEST_F (StudioWindow, StandaloneOnTheTestDisplayOpensAtTheDefaultSizeWhenItFits)
{
    standalone();
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr)
        GTEST_SKIP() << "needs a display";
    // The expected size is computed from the display the test runs on, so the test holds on small
    // screens too, where the editor opens below 1340 x 840.
    const auto fit = GlowdeckEditor::fitFirstWindow ({ 1340, 840 }, { GlowdeckEditor::standaloneFrameWidth,
                                                                        GlowdeckEditor::standaloneFrameHeight },
                                                     display->userArea);
    EXPECT_EQ (juce::Point<int> (editor->getWidth(), editor->getHeight()), fit.editorSize);
}

TEST_F (StudioWindow, TheStageShowsTheProjectsFrame)
{
    auto& e = *editor;
    EXPECT_EQ (e.mainCanvas.getProjectFrameSize(), juce::Point<int> (1920, 1080));

    // Changes a copy and hands it over through applyHubSettings, so the new size has to reach the
    // stage by that route.
    auto settings = e.projectSettings;
    settings.width = 1080;
    settings.height = 1920;
    settings.aspectLabel = "9:16 Vertical";
    e.applyHubSettings (settings);
    EXPECT_EQ (e.mainCanvas.getProjectFrameSize(), juce::Point<int> (1080, 1920));
    const auto frame = e.mainCanvas.getFrameBounds();
    // A portrait frame in the 804 x 606 stage is limited by height: it fills all 606 pixels and is
    // about 341 wide (606 x 1080 / 1920 = 340.9). The tolerance of 0.01 takes up the rounding to
    // whole pixels.
    EXPECT_EQ (frame.getHeight(), e.mainCanvas.getHeight());
    EXPECT_NEAR ((double) frame.getWidth() / frame.getHeight(), 1080.0 / 1920.0, 0.01);
}

} // namespace

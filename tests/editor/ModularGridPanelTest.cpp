// SPDX-License-Identifier: GPL-3.0-or-later
// The effects and media pool: list rebuild rules, row painting, clicks, stepping, drag payload,
// quick grid buttons, import menu, layout and a look at the whole panel.
#include "EditorTestSupport.h"
#include "editor/AuralithLookAndFeel.h"
#include "editor/EffectsLibraryTestSupport.h"
#include <set>
#include <vector>

using gwk::ModularGridPanel;
using gwk::test::colourNear;
using gwk::test::PanelFixture;

namespace
{
using Row = ModularGridPanel::EffectListRow;

/** The rows in a compact form: "FAV(n)", "CAT#i name(n)", "ALL(n)" (a trailing "+" when collapsed)
    and effect rows as the mode, "c<i>:" in front inside a category, "*" behind for a favourite. */
juce::String describeRows (const std::vector<Row>& rows)
{
    // Only the fields a test cares about reach the string, so a whole rebuild is checked with one
    // comparison and a failure prints both row lists in readable form.
    juce::StringArray out;
    for (const auto& r : rows)
    {
        juce::String s;
        switch (r.kind)
        {
            case ModularGridPanel::FavoritesHeader: s = "FAV(" + juce::String (r.count) + ")"; break;
            case ModularGridPanel::CategoryHeader:
                s = "CAT#" + juce::String (r.customCategory) + " " + r.label + "(" + juce::String (r.count) + ")";
                break;
            case ModularGridPanel::AllEffectsHeader: s = "ALL(" + juce::String (r.count) + ")"; break;
            // Effect rows land here. A customCategory of 0 or more marks a row listed under that
            // category and a negative one a row in the favourites or the full list, so favourite
            // mode 17 under category 1 reads "c1:17*" and elsewhere "17*".
            default:
                s = (r.customCategory >= 0 ? "c" + juce::String (r.customCategory) + ":" : juce::String()) + juce::String (r.mode)
                    + (r.isFavorite ? "*" : "");
        }
        // The collapsed flag is read for headers only; whatever an effect row holds there never
        // shows in the string.
        if (r.kind != ModularGridPanel::Effect && r.collapsed)
            s << "+";
        out.add (s);
    }
    return out.joinIntoString (" ");
}

// Builds the effect-row part of an expected string with both ends included: range (0, 3, { 2 })
// gives "0 1 2* 3". A favourite outside the range adds nothing.
juce::String range (int from, int to, const std::set<int>& favourites = {})
{
    juce::StringArray out;
    for (int m = from; m <= to; ++m)
        out.add (juce::String (m) + (favourites.count (m) ? "*" : ""));
    return out.joinIntoString (" ");
}

// Fixture for the tests below. The panel is driven through its own fields and methods, while
// PanelFixture supplies the state it reads and the helpers that set and read parameters.
struct Pool : PanelFixture
{
    // Held by pointer so that a test can put a subclass in its place. As a member of the derived
    // fixture it is built after the base's state and destroyed before it, so the reference it is
    // given stays valid.
    std::unique_ptr<ModularGridPanel> pool = std::make_unique<ModularGridPanel> (state);

    // Sets both inputs of the list, then rebuilds by hand. A combo box sends no change when the id
    // is the one it already has, and tests also write favoriteModes and customCategories directly,
    // so without the last call the rows could still show the earlier data.
    void filterAndSearch (int categoryId, const juce::String& search)
    {
        pool->categoryFilterBox.setSelectedId (categoryId, juce::sendNotificationSync);
        pool->searchBox.setText (search, true);
        pool->rebuildFilteredModeList();
    }
};
} // namespace

TEST_F (Pool, RebuildRules)
{
    using Cats = std::vector<ModularGridPanel::CustomEffectCategory>;
    // One input set for the rebuild and the rows it must give, written in the notation of
    // describeRows.
    struct Case
    {
        const char* what;
        // An item id of the filter box, not an index. In the cases here id 1 lets all 80 modes
        // through, id 2 modes 0 to 7 and id 4 modes 16 to 23.
        int categoryId;
        const char* search;
        std::set<int> favourites;
        Cats categories;
        bool favCollapsed, allCollapsed;
        juce::String expected;
    };
    // Take the case with categories A and B. Filter 4 passes 16 to 23, so favourite 17 is listed
    // and favourite 3 is not, giving FAV(1). A holds only 1 and 2 and shows 0. B holds 23, 17, 17:
    // duplicates are kept and counted, and sorting puts them as 17, 17, 23. The ALL header appears
    // as soon as there is a favourite or a visible category; without either there is no header to
    // collapse, which is why allCollapsed then changes nothing.
    const Case cases[] = {
        { "no organisation: the passing modes alone", 4, "", {}, {}, false, false, range (16, 23) },
        { "no organisation: the all-effects collapse has no effect", 4, "", {}, {}, false, true, range (16, 23) },
        { "every mode passes the first filter item", 1, "", {}, {}, false, false, range (0, 79) },
        { "a favourite outside the filter still brings the ALL header", 4, "", { 0 }, {}, false, false,
          "ALL(8) " + range (16, 23) },
        { "categories show with count 0 under an empty search", 4, "", { 17, 3 },
          { { "A", false, { 1, 2 } }, { "B", false, { 23, 17, 17 } } }, false, false,
          "FAV(1) 17* CAT#0 A(0) CAT#1 B(3) c1:17* c1:17* c1:23 ALL(8) " + range (16, 23, { 17 }) },
        { "blanks around the search and letter case do not matter", 1, "  vectorSCOPE \t", {}, {}, false, false, "16" },
        { "a search names a mode by its number prefix", 1, "2.1", {}, {}, false, false, "8" },
        { "filter and search together", 2, "scope", {}, {}, false, false, "" },
        { "a search matching a category's name alone", 1, "zebra", {}, { { "Zebra", false, { 0 } } }, false, false,
          "CAT#0 Zebra(0)" },
        { "a category without a passing member or name match is hidden", 1, "vectorscope", {},
          { { "Other", false, { 0 } } }, false, false, "ALL(1) 16" },
        { "collapsed sections keep their counts", 2, "", { 5 }, { { "K", true, { 5, 6 } } }, true, true,
          "FAV(1)+ CAT#0 K(2)+ ALL(8)+" },
        { "a favourite in a category is listed three times", 2, "", { 3 }, { { "X", false, { 3 } } }, false, false,
          "FAV(1) 3* CAT#0 X(1) c0:3* ALL(8) " + range (0, 7, { 3 }) },
        { "favourites and members sort in natural name order", 1, "", { 72, 71, 9 },
          { { "N", false, { 72, 8, 71 } } }, false, true, "FAV(3) 9* 71* 72* CAT#0 N(3) c0:8 c0:71* c0:72* ALL(80)+" },
    };
    // All cases share one panel, so each pass writes all four fields; leaving one out would carry
    // the previous case's value into the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        pool->favoriteModes = c.favourites;
        pool->customCategories = c.categories;
        pool->favoritesCollapsed = c.favCollapsed;
        pool->allEffectsCollapsed = c.allCollapsed;
        // Has to come after the four fields are set, because the rebuild inside it reads them.
        filterAndSearch (c.categoryId, c.search);
        EXPECT_EQ (describeRows (pool->rows), c.expected);
        // The list box asks its model for the row count, so the model must agree with the rows
        // vector after each rebuild, including when it is empty.
        EXPECT_EQ (pool->effectsList.getModel()->getNumRows(), (int) pool->rows.size());
    }
}

TEST_F (Pool, NaturalOrderOfModeNames)
{
    // Valid modes run from 0 to 79, so 80 and -1 are the invalid ones here. Numbers inside names
    // compare by value: mode 8 is "2.1" and mode 72 is "10.1", which a plain text comparison would
    // put the other way round.
    std::vector<int> modes { 72, 71, 9, 80, 10, 8, -1, 0 };
    pool->sortModeIndicesAlphanumeric (modes);
    // Invalid modes have empty names (first, smaller index first); "10.1" comes after "9.8".
    EXPECT_EQ (modes, std::vector<int> ({ -1, 80, 0, 8, 9, 10, 71, 72 }));

    // Fed in backwards so that the sort has to move the modes. For the valid modes natural name
    // order and index order are the same, which is what lets other tests expect ascending mode
    // numbers.
    std::vector<int> all;
    for (int m = 79; m >= 0; --m)
        all.push_back (m);
    pool->sortModeIndicesAlphanumeric (all);
    for (int m = 0; m < 80; ++m)
        ASSERT_EQ (all[(size_t) m], m);
}

TEST_F (Pool, RowPainting)
{
    // Mode 3 becomes the current one; with the rows set up below it sits on row 9, which the pill
    // and current-row probes rely on.
    setPlain ("visual_mode", 3.0f);
    pool->favoriteModes = { 4 };
    pool->customCategories = { { "Cat", false, { 6 } }, { "Shut", true, {} } };
    filterAndSearch (2, "");
    // FAV(1) 4* | CAT#0 Cat(1) c0:6 | CAT#1 Shut(0)+ | ALL(8) 0 1 2 3 4* 5 6 7
    ASSERT_EQ (describeRows (pool->rows), "FAV(1) 4* CAT#0 Cat(1) c0:6 CAT#1 Shut(0)+ ALL(8) " + range (0, 7, { 4 }));

    // The row is painted at 26 pixels high, the row height the scrolling and pointer tests also
    // count with.
    constexpr int w = 240, h = 26;
    // Painted over the image before the row, so that a pixel still holding this colour shows that
    // the row left that spot alone.
    const auto sentinel = juce::Colour (0xff000000);
    auto paintRow = [&] (int row, bool selected) {
        juce::Image img (juce::Image::ARGB, w, h, true);
        juce::Graphics g (img);
        g.fillAll (sentinel);
        pool->paintListBoxItem (row, g, w, h, selected);
        return img;
    };
    // Rows with an odd index get this fill, while even ones leave the list's background showing.
    // The index counts headers too, so a mode's shade depends on where it is listed.
    const auto odd = juce::Colour (0xff18181c);
    // Works out the colour a translucent badge must end up with. The same badge over an odd and an
    // even row gives two different pixels, so the base has to be passed in.
    auto over = [] (juce::Colour base, juce::uint32 argb, float alpha) { return base.overlaidWith (juce::Colour (argb).withAlpha (alpha)); };

    // One pixel to look at: which row is painted, in which state, and the colour expected at x, y
    // inside that row.
    struct Probe
    {
        const char* what;
        int row;
        bool selected, live;
        int x, y;
        juce::Colour expected;
    };
    // The positions come from the row's geometry. A badge starts at x 6 for a row outside a
    // category, so x 8 hits it on row 6; inside a category or under favourites it starts at x 12,
    // so x 14 hits it on row 3, while x 8 on row 1 still shows the odd fill. The pill is probed at
    // 240 - 34 + 2 = 208 and the star at 240 - 11 = 229. Selected rows and the current mode's row
    // share one fill while live; when not live the selection turns grey and the current row falls
    // back to its normal shade.
    const Probe probes[] = {
        { "favourites header fill", 0, false, true, 120, 4, juce::Colour (0xff25221a) },
        { "header bottom line", 0, false, true, 120, h - 1, juce::Colour (0xff101014) },
        { "favourites triangle (expanded)", 0, false, true, 11, 12, juce::Colour (0xfff59e0b) },
        { "category header fill", 2, false, true, 200, 4, juce::Colour (0xff212127) },
        { "category triangle", 2, false, true, 11, 12, juce::Colour (0xffe15a3e) },
        { "collapsed category triangle points right", 4, false, true, 10, 13, juce::Colour (0xffe15a3e) },
        { "collapsed triangle leaves the expanded spot", 4, false, true, 14, 10, juce::Colour (0xff212127) },
        { "all-effects triangle", 5, false, true, 11, 12, juce::Colour (0xff9ca3af) },
        { "favourite's star", 1, false, true, w - 11, h / 2, juce::Colour (0xfffbbf24) },
        { "odd unselected row", 7, false, true, 150, 2, odd },
        { "even unselected row keeps the list background", 6, false, true, 150, 2, sentinel },
        { "selected row while live", 6, true, true, 150, 2, juce::Colour (0xff2b384e) },
        { "selected row while not live", 6, true, false, 150, 2, juce::Colour (0xff232329) },
        { "current mode's row while live", 9, false, true, 150, 2, juce::Colour (0xff2b384e) },
        { "current mode's row not live: odd fill", 9, false, false, 150, 2, odd },
        { "ON pill", 9, false, true, w - 34 + 2, 13, juce::Colour (0xff059669) },
        { "OFF pill", 9, false, false, w - 34 + 2, 13, juce::Colour (0xff3f3f46) },
        { "2D badge at indent 6", 6, false, true, 8, 13, over (sentinel, 0xff3b82f6, 0.75f) },
        { "indent 12 inside a category", 3, false, true, 14, 13, over (odd, 0xff3b82f6, 0.75f) },
        { "indent 12 for a favourite", 1, false, true, 8, 13, odd },
    };
    for (const auto& p : probes)
    {
        SCOPED_TRACE (p.what);
        // Only the flag matters to the painting, so the change is made without telling the
        // callback.
        pool->setLivePreviewEnabled (p.live, false);
        EXPECT_TRUE (colourNear (paintRow (p.row, p.selected).getPixelAt (p.x, p.y), p.expected));
    }

    // A 3D mode's badge, and rows outside the list draw nothing.
    filterAndSearch (6, "");
    // Sets the live state explicitly, so this part does not depend on which probe came last.
    pool->setLivePreviewEnabled (true, false);
    // The row is searched for because the two categories and the ALL header still stand above the
    // effects under this filter, so mode 32 is not on row 0.
    int row32 = -1;
    for (int i = 0; i < (int) pool->rows.size(); ++i)
        if (pool->rows[(size_t) i].kind == ModularGridPanel::Effect && pool->rows[(size_t) i].mode == 32)
            row32 = i;
    ASSERT_GE (row32, 0);
    // The badge is translucent, so the expected colour is mixed with the shade that the row's
    // parity gives it.
    EXPECT_TRUE (colourNear (paintRow (row32, false).getPixelAt (8, 13), over (row32 % 2 == 1 ? odd : sentinel, 0xffe15a3e, 0.85f)));
    // The two indices just outside the list, one on each side. They are painted as selected, so
    // even the selection fill must not appear.
    for (int row : { -1, (int) pool->rows.size() })
    {
        const auto img = paintRow (row, true);
        EXPECT_TRUE (colourNear (img.getPixelAt (w / 2, h / 2), sentinel));
    }
}

TEST_F (Pool, ClicksOnRows)
{
    // Without favourites or categories there are no headers, so under filter 2 a row's index
    // equals its mode until the first favourite is added below.
    setPlain ("visual_mode", 3.0f);
    filterAndSearch (2, "");
    juce::StringArray log;
    pool->onLivePreviewChanged = [&] (bool on) { log.add ("preview " + juce::String (on ? "on" : "off")); };
    // Logs the parameter as it stands during the callback. "picked 5 param 5" therefore proves
    // that the parameter was written before the callback ran.
    pool->onVisualModeSelected = [&] (int m) {
        log.add ("picked " + juce::String (m) + " param " + juce::String ((int) plain ("visual_mode")));
    };
    auto& list = pool->effectsList;

    // The current mode's row flips live preview only.
    pool->listBoxItemClicked (3, gwk::test::clickOn (list));
    // There is no "picked" entry: clicking the current mode's row reports the preview change and
    // leaves the parameter alone.
    EXPECT_EQ (log.joinIntoString (", "), "preview off");
    EXPECT_FALSE (pool->livePreviewEnabled);
    EXPECT_EQ (pool->previewButton.getButtonText(), "Preview: OFF");
    EXPECT_EQ (plain ("visual_mode"), 3.0f);

    // Another mode: preview on (notified), then the parameter, then the callback.
    log.clear();
    pool->listBoxItemClicked (5, gwk::test::clickOn (list));
    // Preview was switched off by the click before, so this also shows that picking an effect
    // turns it back on.
    EXPECT_EQ (log.joinIntoString (", "), "preview on, picked 5 param 5");
    EXPECT_TRUE (pool->livePreviewEnabled);

    // Header clicks collapse and save; pop-up clicks on the favourites header do nothing.
    pool->toggleFavorite (5);
    // The favourite brings in two headers: row 0 is now FAV, row 1 mode 5 and row 2 ALL. The
    // clicks below count on this.
    ASSERT_EQ (describeRows (pool->rows).upToFirstOccurrenceOf (" ALL", false, false), "FAV(1) 5*");
    pool->listBoxItemClicked (0, gwk::test::clickOn (list, true));
    EXPECT_FALSE (pool->favoritesCollapsed);
    pool->listBoxItemClicked (0, gwk::test::clickOn (list));
    EXPECT_TRUE (pool->favoritesCollapsed);
    EXPECT_TRUE (describeRows (pool->rows).startsWith ("FAV(1)+ ALL(8) 0"));
    // The library file is read back right after the click, so the collapse must be on disk by the
    // time the click handler returns.
    EXPECT_EQ (juce::parseXML (home.libraryFile())->getStringAttribute ("favoritesCollapsed"), "1");
    // With the favourites collapsed their effect row is gone and the ALL header has moved up from
    // row 2 to row 1.
    pool->listBoxItemClicked (1, gwk::test::clickOn (list));
    EXPECT_TRUE (pool->allEffectsCollapsed);
    EXPECT_EQ (describeRows (pool->rows), "FAV(1)+ ALL(8)+");

    // The new category starts with mode 1 in it and is listed between the favourites and the ALL
    // header, hence row 1.
    pool->createCategory ("Cat", 1);
    const int catRow = 1;
    ASSERT_EQ (pool->rows[(size_t) catRow].kind, ModularGridPanel::CategoryHeader);
    pool->listBoxItemClicked (catRow, gwk::test::clickOn (list));
    EXPECT_TRUE (pool->customCategories[0].collapsed);
    EXPECT_EQ (juce::parseXML (home.libraryFile())->getChildByName ("CustomCategories")->getChildElement (0)->getStringAttribute ("collapsed"), "1");

    // Rows outside the list are ignored.
    log.clear();
    // 99 lies past the end and -1 stands for no row; neither may index into the rows vector.
    pool->listBoxItemClicked (99, gwk::test::clickOn (list));
    pool->listBoxItemClicked (-1, gwk::test::clickOn (list));
    EXPECT_TRUE (log.isEmpty());

    // Pop-up menus need a screen, so this block is skipped on a machine without a display.
    if (gwk::test::hasDisplay())
    {
        // Pop-up clicks open the effect and category menus.
        pool->setBounds (0, 0, 255, 606);
        pool->addToDesktop (0);
        pool->setVisible (true);
        pool->listBoxItemClicked (catRow, gwk::test::clickOn (list, true));
        // The call returns true only if a menu was open, so it both checks that the click opened
        // one and closes it again.
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
        EXPECT_TRUE (pool->customCategories[0].collapsed) << "a pop-up click does not collapse";
        // The field is written directly, so the rows have to be rebuilt by hand before the
        // category's effect appears on row 2.
        pool->customCategories[0].collapsed = false;
        pool->rebuildFilteredModeList();
        ASSERT_EQ (pool->rows[2].kind, ModularGridPanel::Effect);
        pool->listBoxItemClicked (2, gwk::test::clickOn (list, true));
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
        EXPECT_EQ (plain ("visual_mode"), 5.0f) << "a pop-up click picks nothing";
        // Lets messages left over from the closed menus run while the panel still exists.
        gwk::test::pumpMessages (50);
    }
}

// Pressing a row and dragging it away carries that row's effect to where it is dropped and picks
// nothing in the pool (the pick would go to the selected scene clip as well); a press and release
// without a drag picks as a click does.
TEST_F (Pool, DraggingARowPicksNothingAndAClickPicks)
{
    // Notes each payload the list box asks for when a drag begins and passes it on unchanged, so
    // the test can tell a drag that started from a mere click.
    struct RecordingPool : ModularGridPanel
    {
        using ModularGridPanel::ModularGridPanel;
        juce::StringArray payloads;
        juce::var getDragSourceDescription (const juce::SparseSet<int>& selected) override
        {
            const auto description = ModularGridPanel::getDragSourceDescription (selected);
            payloads.add (description.toString());
            return description;
        }
    };
    // A list box row can start a drag only if one of its parents is a DragAndDropContainer, so the
    // panel needs this window around it.
    struct Window : juce::Component, juce::DragAndDropContainer
    {
    } window;

    // The plain panel goes first, so that only one panel follows the shared state.
    pool.reset();
    auto recording = std::make_unique<RecordingPool> (state);
    // Taken before the move into the fixture's pointer. The object itself stays where it is, so
    // the reference remains valid and still gives access to payloads.
    auto& p = *recording;
    pool = std::move (recording);
    window.setBounds (0, 0, 255, 606);
    window.addAndMakeVisible (p);
    p.setBounds (window.getLocalBounds());

    setPlain ("visual_mode", 3.0f);
    filterAndSearch (2, ""); // modes 0 to 7 on rows 0 to 7
    // Puts the highlight on the current mode's row, the starting selection the first two steps
    // expect to find unchanged.
    p.syncWithStage();
    auto& list = p.effectsList;
    ASSERT_EQ (list.getSelectedRow(), 3);

    juce::StringArray log;
    p.onLivePreviewChanged = [&] (bool on) { log.add ("preview " + juce::String (on ? "on" : "off")); };
    p.onVisualModeSelected = [&] (int m) { log.add ("picked " + juce::String (m)); };

    // One gesture on one row, followed by the callbacks and payloads it must cause and the state
    // it must leave behind.
    struct Step
    {
        const char* what;
        int row;
        bool drag;
        const char* log;
        const char* payloads;
        float mode;
        bool preview;
        int selected;
    };
    // The steps build on each other, so their order matters. The two drags leave mode 3 live; the
    // click on 5 reports "preview on" although preview was already on, because the notification is
    // sent for an unchanged value too; the second click on 5 switches preview off, and the last
    // two drags must leave it off.
    const Step steps[] = {
        { "a drag from another effect's row", 5, true, "", "GWK_MODE:5", 3.0f, true, 3 },
        { "a drag from the row that is on", 3, true, "", "GWK_MODE:3", 3.0f, true, 3 },
        { "a click on another effect's row", 5, false, "preview on, picked 5", "", 5.0f, true, 5 },
        { "a click on the row that is on", 5, false, "preview off", "", 5.0f, false, 5 },
        { "a drag from the row that is off", 5, true, "", "GWK_MODE:5", 5.0f, false, 5 },
        { "a drag from a row above it", 1, true, "", "GWK_MODE:1", 5.0f, false, 5 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        log.clear();
        p.payloads.clear();
        // Looks up the row's real component at the centre of its place in the list, so the gesture
        // goes through the list box's own mouse handling rather than a direct call to the click
        // method.
        auto* row = list.getComponentAt (list.getRowPosition (step.row, true).getCentre());
        ASSERT_NE (row, nullptr);
        ASSERT_EQ (list.getRowNumberOfComponent (row), step.row);
        // The path after the press decides what the gesture is: these points leave the 26 pixel
        // high row, while an empty path is a press and release on the spot.
        if (step.drag)
            gwk::test::studio::leftDrag (*row, { 40, 12 }, { { 40, 30 }, { 120, 260 } });
        else
            gwk::test::studio::leftDrag (*row, { 40, 12 }, {});
        EXPECT_EQ (log.joinIntoString (", "), juce::String (step.log));
        // Empty for a click, which shows that no drag was begun.
        EXPECT_EQ (p.payloads.joinIntoString (" "), juce::String (step.payloads));
        EXPECT_EQ (plain ("visual_mode"), step.mode);
        EXPECT_EQ (p.livePreviewEnabled, step.preview);
        // A drag must not move the highlight to the pressed row, or the list would show an effect
        // that was never picked.
        EXPECT_EQ (list.getSelectedRow(), step.selected);
    }
    // The window does not own the panel and ends with this function, while the fixture keeps the
    // panel, so the two are parted here.
    window.removeChildComponent (&p);
}

// Keeping the list in step with the stage moves its highlight, never the list itself: the effect
// under the pointer stays the same whatever the stage shows. The keys scroll to the row they pick.
TEST_F (Pool, FollowingTheStageLeavesTheListWhereItWasScrolled)
{
    pool->setBounds (0, 0, 255, 606); // about thirteen rows in view
    filterAndSearch (1, "");          // every mode, on the row of its number
    auto& list = pool->effectsList;
    auto* view = list.getViewport();
    ASSERT_NE (view, nullptr);
    // 30 * 26 = 780 pixels, which puts mode 30 at the top; with the list 339 pixels high, the view
    // then reaches to about row 43.
    view->setViewPosition (0, 30 * 26);
    const auto scrolled = view->getViewPosition();
    ASSERT_EQ (scrolled.y, 30 * 26);

    for (float mode : { 2.0f, 70.0f, 35.0f, 79.0f }) // above, below and inside the rows in view
    {
        SCOPED_TRACE (mode);
        setPlain ("visual_mode", mode);
        EXPECT_EQ (list.getSelectedRow(), (int) mode);
        EXPECT_EQ (view->getViewPosition(), scrolled);
    }
    // An explicit sync takes the same care as a parameter change: mode 79 is selected far below
    // the view and the list stays put.
    pool->syncWithStage();
    EXPECT_EQ (view->getViewPosition(), scrolled);
    setPlain ("visual_mode", 35.0f);
    gwk::test::savePng (pool->createComponentSnapshot (pool->getLocalBounds(), true, 1.0f),
                        "effects_pool_scrolled_stage_on_35.png");

    // The down key picks mode 3 from mode 2, well above the rows in view, and brings it into view.
    setPlain ("visual_mode", 2.0f);
    ASSERT_EQ (view->getViewPosition(), scrolled);
    EXPECT_TRUE (pool->keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (list.getSelectedRow(), 3);
    // Row 3 starts at 3 * 26 = 78 pixels, so a view whose top is at 78 or less no longer hides it
    // above the edge.
    EXPECT_LE (view->getViewPosition().y, 3 * 26);
}

TEST_F (Pool, KeyboardStepping)
{
    filterAndSearch (2, "");
    // Mode 40 is outside filter 2, so no row stands for the current mode and the list has no
    // selection.
    setPlain ("visual_mode", 40.0f);
    juce::Array<int> picked;
    pool->onVisualModeSelected = [&] (int m) { picked.add (m); };
    auto& list = pool->effectsList;

    // Nothing selected: Up finds nothing, Down starts at row 1.
    EXPECT_FALSE (pool->keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (list.getSelectedRow(), -1);
    EXPECT_TRUE (pool->keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (list.getSelectedRow(), 1);
    EXPECT_EQ (plain ("visual_mode"), 1.0f);

    // The list box leaves Up and Down to the panel.
    EXPECT_FALSE (list.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (list.getSelectedRow(), 1);

    // The end of the list: no wrap, nothing changes.
    list.selectRow (7);
    // Drops the pick made by the Down key above, so that an empty array below speaks for the
    // failed step alone.
    picked.clear();
    EXPECT_FALSE (pool->selectNextVisualMode (1));
    EXPECT_EQ (list.getSelectedRow(), 7);
    EXPECT_TRUE (picked.isEmpty());

    // Headers are stepped over.
    pool->toggleFavorite (3); // FAV(1) 3* ALL(8) 0..7
    // Row 1 is the favourite. The step down passes the ALL header on row 2 and lands on row 3,
    // which is mode 0, and the step up goes back over it to mode 3.
    list.selectRow (1);
    // Switched off so that the next step can be seen to turn it on again, as a click on another
    // effect does.
    pool->setLivePreviewEnabled (false, false);
    EXPECT_TRUE (pool->selectNextVisualMode (1));
    EXPECT_EQ (list.getSelectedRow(), 3);
    EXPECT_EQ (plain ("visual_mode"), 0.0f);
    EXPECT_TRUE (pool->livePreviewEnabled);
    EXPECT_TRUE (pool->selectNextVisualMode (-1));
    EXPECT_EQ (list.getSelectedRow(), 1);
    // Only the favourites header is left above row 1, so there is no effect to go to and the
    // selection stays.
    EXPECT_FALSE (pool->selectNextVisualMode (-1));
    // Two entries for three calls: the step that found nothing reported nothing.
    EXPECT_EQ (picked, juce::Array<int> ({ 0, 3 }));

    // An empty list.
    filterAndSearch (1, "no such effect");
    // With no favourite or category matching the search either, not even a header is left.
    EXPECT_TRUE (pool->rows.empty());
    EXPECT_FALSE (pool->selectNextVisualMode (1));
}

TEST_F (Pool, DragPayload)
{
    pool->toggleFavorite (12);
    filterAndSearch (1, ""); // FAV(1) 12* ALL(80) 0..79
    // Each row is added as the half-open range from r to r + 1. A SparseSet keeps its values in
    // ascending order, so { 10, 4 } reads as 4 first, however it was written.
    auto describe = [&] (std::initializer_list<int> selected) {
        juce::SparseSet<int> set;
        for (int r : selected)
            set.addRange ({ r, r + 1 });
        return pool->getDragSourceDescription (set);
    };
    // A void description tells the list box not to start a drag, which is how headers and empty
    // selections are kept from being dragged.
    EXPECT_TRUE (describe ({}).isVoid());
    EXPECT_TRUE (describe ({ 0 }).isVoid()) << "favourites header";
    EXPECT_TRUE (describe ({ 2 }).isVoid()) << "all-effects header";
    EXPECT_TRUE (describe ({ 2, 5 }).isVoid()) << "the lowest selected row decides";
    EXPECT_EQ (describe ({ 1 }).toString(), "GWK_MODE:12");
    EXPECT_EQ (describe ({ 3 }).toString(), "GWK_MODE:0");
    // From row 3 on the mode is the row less 3, because of two headers and one favourite: row 4
    // gives mode 1 and row 82 gives mode 79.
    EXPECT_EQ (describe ({ 10, 4 }).toString(), "GWK_MODE:1");
    EXPECT_EQ (describe ({ 82 }).toString(), "GWK_MODE:79");
    EXPECT_TRUE (describe ({ 500 }).isVoid());
}

TEST_F (Pool, QuickGridButtons)
{
    juce::TextButton* buttons[] = { &pool->grid1Button, &pool->grid2Button, &pool->grid3Button, &pool->grid4Button,
                                    &pool->grid6Button };
    // Joins the texts of all lit buttons, so two buttons lit at once would show up as well as a
    // missing one.
    auto lit = [&] {
        juce::String s;
        for (auto* b : buttons)
            if (b->getToggleState())
                s << b->getButtonText() << " ";
        return s.trim();
    };

    // A button lights only when rows and columns both match it. There is no button for 5x5, and
    // 2x3 matches none although both numbers occur on buttons.
    const struct
    {
        int rows, cols;
        const char* lit;
    } cases[] = { { 5, 5, "" }, { 2, 3, "" }, { 4, 4, "4x4" }, { 1, 1, "1x1" } };
    for (const auto& c : cases)
    {
        setPlain ("grid_rows", (float) c.rows);
        setPlain ("grid_cols", (float) c.cols);
        pool->setSize (255, 606); // a layout reads the grid size
        // setSize lays the panel out only when the size changes, which it does not after the first
        // case, so the layout is asked for directly.
        pool->resized();
        EXPECT_EQ (lit(), c.lit) << c.rows << "x" << c.cols;
    }

    // A grid size set elsewhere (a scene clip, undo, a project) lights its button at once.
    setPlain ("grid_rows", 2.0f);
    setPlain ("grid_cols", 2.0f);
    EXPECT_EQ (lit(), "2x2");
    // One changed dimension is enough to put the light out: 2x3 is no longer 2x2.
    setPlain ("grid_cols", 3.0f);
    EXPECT_EQ (lit(), "");

    juce::StringArray log;
    pool->onGridSizeChanged = [&] (int r, int c) { log.add (juce::String (r) + "x" + juce::String (c)); };
    // Runs the handler without a mouse click, so the lit button comes from the new grid size and
    // not from the button toggling itself.
    pool->grid6Button.onClick();
    EXPECT_EQ (plain ("grid_rows"), 6.0f);
    EXPECT_EQ (plain ("grid_cols"), 6.0f);
    EXPECT_EQ (lit(), "6x6");
    pool->grid3Button.onClick();
    EXPECT_EQ (lit(), "3x3");
    EXPECT_EQ (log.joinIntoString (" "), "6x6 3x3");

    // The independent-tiles toggle follows its parameter both ways.
    setPlain ("grid_independent", 0.0f);
    EXPECT_FALSE (pool->independentTilesToggle.getToggleState());
    // The synchronous notification runs the toggle's handler before the call returns, so the
    // parameter can be read on the next line.
    pool->independentTilesToggle.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (plain ("grid_independent"), 1.0f);
}

TEST_F (Pool, ImportMenuDispatch)
{
    juce::StringArray log;
    // Each callback writes its own word into the log, so a wrong dispatch shows which importer was
    // reached. The model importer also logs the file pattern and the title it is given.
    auto fillAll = [&] {
        pool->onImportVideo = [&] { log.add ("video"); };
        pool->onImportAudio = [&] { log.add ("audio"); };
        pool->onImportObjModel = [&] { log.add ("obj"); };
        pool->onImportModel = [&] (const juce::String& p, const juce::String& t) { log.add ("model " + p + " / " + t); };
        pool->onImportShader = [&] { log.add ("shader"); };
        pool->onImportLogo = [&] { log.add ("logo"); };
    };
    // Ids 1 to 4 pass one pattern each and a title made from the item's text. Id 5 passes all four
    // patterns joined by semicolons under a title of its own. Ids 40 and 41 both end at the video
    // importer.
    const struct
    {
        int id;
        const char* text;
        const char* expected;
    } items[] = {
        { 1, "3D Model - glTF Binary (*.glb)", "model *.glb / Load 3D Model - glTF Binary (.glb)" },
        { 2, "3D Model - glTF 2.0 (*.gltf)", "model *.gltf / Load 3D Model - glTF 2.0 (.gltf)" },
        { 3, "3D Model - Autodesk Filmbox (*.fbx)", "model *.fbx / Load 3D Model - Autodesk Filmbox (.fbx)" },
        { 4, "3D Model - Wavefront OBJ (*.obj)", "model *.obj / Load 3D Model - Wavefront OBJ (.obj)" },
        { 5, "All 3D Models (*.glb, *.gltf, *.fbx, *.obj)",
          "model *.glb;*.gltf;*.fbx;*.obj / Load Custom 3D Model (GLB, GLTF, FBX, OBJ)" },
        { 40, "Video or Image File (*.mp4, *.mov, *.webm, *.png, *.jpg, *.webp...)", "video" },
        { 41, "Image File onto Media Track (*.png, *.jpg, *.jpeg, *.webp, *.bmp, *.gif)", "video" },
        { 10, "Audio Track (*.wav, *.mp3, *.flac, *.ogg, *.aiff)", "audio" },
        { 20, "Logo / Overlay Image (*.png, *.jpg, *.jpeg)", "logo" },
        { 30, "Custom GLSL Fragment Shader (*.frag, *.glsl)", "shader" },
    };
    auto& box = pool->importMediaBox;
    EXPECT_EQ (box.getTextWhenNothingSelected(), "+ Import Media Asset");
    // Matches the length of the table, so an item added to the menu fails here until it gets a row
    // above.
    EXPECT_EQ (box.getNumItems(), 10);
    fillAll();
    for (const auto& item : items)
    {
        SCOPED_TRACE (item.id);
        // Found by id, so the order of the items in the menu is free to change.
        EXPECT_EQ (box.getItemText (box.indexOfItemId (item.id)), item.text);
        for (int twice = 0; twice < 2; ++twice) // the same item can be chosen again
        {
            log.clear();
            box.setSelectedId (item.id, juce::sendNotificationSync);
            EXPECT_EQ (log.joinIntoString (" | "), item.expected);
            // The box goes back to no selection after each choice. If it kept the id, choosing the
            // same item again would be no change and would send no notification.
            EXPECT_EQ (box.getSelectedId(), 0);
        }
    }

    // With only the OBJ importer: the all-models item falls back to it; the single formats do nothing.
    pool->onImportModel = nullptr;
    log.clear();
    // Of the five ids only 5 leaves a trace. Even id 4, the single OBJ format, does not use the
    // OBJ importer as a fallback.
    for (int id : { 1, 2, 3, 4, 5 })
        box.setSelectedId (id, juce::sendNotificationSync);
    EXPECT_EQ (log.joinIntoString (" | "), "obj");

    // No callbacks at all: nothing happens.
    pool->onImportVideo = pool->onImportAudio = pool->onImportObjModel = pool->onImportShader = pool->onImportLogo = nullptr;
    for (const auto& item : items)
        box.setSelectedId (item.id, juce::sendNotificationSync);
    // The log was not cleared, so its one entry is the "obj" from the step before and none of the
    // ten items added to it.
    EXPECT_EQ (log.size(), 1);
}

TEST_F (Pool, LivePreviewSwitch)
{
    juce::Array<bool> notified;
    pool->onLivePreviewChanged = [&] (bool on) { notified.add (on); };
    EXPECT_TRUE (pool->livePreviewEnabled);
    EXPECT_EQ (pool->previewButton.getButtonText(), "Preview: ON");
    EXPECT_EQ (pool->previewButton.findColour (juce::TextButton::buttonColourId).getARGB(), 0xff059669u);

    pool->previewButton.onClick();
    EXPECT_FALSE (pool->livePreviewEnabled);
    EXPECT_FALSE (pool->previewButton.getToggleState()) << "clicking does not toggle the button itself";
    EXPECT_EQ (pool->previewButton.getButtonText(), "Preview: OFF");
    // The button shows its state through text and colours that are set along with the flag, since
    // its toggle state stays false throughout.
    EXPECT_EQ (pool->previewButton.findColour (juce::TextButton::buttonColourId).getARGB(), 0xff27272eu);
    EXPECT_EQ (pool->previewButton.findColour (juce::TextButton::textColourOffId).getARGB(), 0xffa1a1aau);

    pool->setLivePreviewEnabled (false, true); // same value: still notified
    pool->setLivePreviewEnabled (true, false); // not notified
    // The first false comes from the click and the second from the repeated value; the silent
    // switch back to on adds nothing.
    EXPECT_EQ (notified, juce::Array<bool> ({ false, false }));
}

TEST_F (Pool, LayoutAndLook)
{
    // Local to this test while the panel belongs to the fixture, so it has to be taken off the
    // panel again before the function ends.
    gwk::AuralithLookAndFeel lf;
    pool->setLookAndFeel (&lf);
    pool->setBounds (0, 0, 255, 606);

    // At 255 wide a margin of 8 on both sides leaves 239. The grid buttons are 44 wide and 48
    // apart, and the last takes the remainder: 200 + 47 = 247 = 255 - 8. In height the list ends
    // at 438 and the last label at 574 + 24 = 598, again 8 from the edge. A changed height or gap
    // shifts everything below it.
    EXPECT_EQ (pool->previewButton.getBounds(), juce::Rectangle<int> (167, 4, 84, 20));
    EXPECT_EQ (pool->categoryFilterBox.getBounds(), juce::Rectangle<int> (8, 36, 239, 26));
    EXPECT_EQ (pool->searchBox.getBounds(), juce::Rectangle<int> (8, 67, 239, 26));
    EXPECT_EQ (pool->effectsList.getBounds(), juce::Rectangle<int> (8, 99, 239, 339));
    EXPECT_EQ (pool->gridLayoutLabel.getBounds(), juce::Rectangle<int> (8, 446, 239, 16));
    EXPECT_EQ (pool->grid1Button.getBounds(), juce::Rectangle<int> (8, 466, 44, 24));
    EXPECT_EQ (pool->grid4Button.getBounds(), juce::Rectangle<int> (152, 466, 44, 24));
    EXPECT_EQ (pool->grid6Button.getBounds(), juce::Rectangle<int> (200, 466, 47, 24));
    EXPECT_EQ (pool->independentTilesToggle.getBounds(), juce::Rectangle<int> (8, 494, 239, 20));
    EXPECT_EQ (pool->mediaLabel.getBounds(), juce::Rectangle<int> (8, 522, 239, 16));
    EXPECT_EQ (pool->importMediaBox.getBounds(), juce::Rectangle<int> (8, 542, 239, 28));
    EXPECT_EQ (pool->formatsLabel.getBounds(), juce::Rectangle<int> (8, 574, 239, 24)); // two lines

    // A tiny panel: every cut stays within what is left.
    pool->setBounds (0, 0, 10, 20);
    // Walks all children rather than a named few, so a control added later is covered too. An
    // empty area is accepted because nothing is left for the lower controls at this size.
    for (auto* c : pool->getChildren())
        EXPECT_TRUE (pool->getLocalBounds().contains (c->getBounds()) || c->getBounds().isEmpty()) << c->getName();
    pool->setBounds (0, 0, 255, 606);

    // The whole panel, with favourites, a category, the current mode and a selection.
    setPlain ("visual_mode", 2.0f);
    setPlain ("grid_rows", 3.0f);
    setPlain ("grid_cols", 3.0f);
    pool->resized();
    pool->toggleFavorite (33);
    pool->createCategory ("Club Set", 5);
    // The first argument is the category's index and the second the mode, which is added because
    // it is not in there yet.
    pool->toggleModeInCategory (0, 40);
    pool->effectsList.selectRow (6);
    const auto img = pool->createComponentSnapshot (pool->getLocalBounds(), true, 1.0f);
    // Saved before the pixel checks, so the picture is there to look at when one of them fails.
    const auto file = gwk::test::savePng (img, "effects_pool_255x606.png");
    EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();

    EXPECT_TRUE (colourNear (img.getPixelAt (150, 3), juce::Colour (0xff232329))) << "header";
    EXPECT_TRUE (colourNear (img.getPixelAt (0, 300), juce::Colour (0xff2a2a32))) << "border";
    // x 4 lies between the border at x 0 and the controls, which start at x 8, so only the panel's
    // own background can be there.
    EXPECT_TRUE (colourNear (img.getPixelAt (4, 300), juce::Colour (0xff1b1b1f))) << "panel body";
    EXPECT_TRUE (pool->grid3Button.getToggleState());
    pool->setLookAndFeel (nullptr);
}

// A right-click on a row opens its menu where the pointer is, not next to the whole list.
TEST_F (Pool, RowMenusOpenAtThePointer)
{
    // Gives the panel a parent, so that the list's place in global coordinates goes through more
    // than one level.
    juce::Component window;
    window.setBounds (0, 0, 255, 600);
    window.addAndMakeVisible (*pool);
    pool->setBounds (window.getLocalBounds());
    auto& list = pool->effectsList;
    // The click as the list passes it on: at a point of row 3.
    const auto now = juce::Time::getCurrentTime();
    // Relative to the list: y is 3 * 26 + 12 = 90, which is 12 pixels into row 3 while the list is
    // not scrolled.
    const juce::Point<float> at (40.0f, 3 * 26.0f + 12.0f);
    // The list is both the event's component and its originator, so the event's screen position is
    // worked out from the list's own coordinates.
    const juce::MouseEvent rightClick (juce::Desktop::getInstance().getMainMouseSource(), at,
                                       juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier),
                                       juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &list, &list, now,
                                       at, now, 1, false);
    pool->listBoxItemClicked (3, rightClick);
    juce::PopupMenu::dismissAllActiveMenus();
    gwk::test::pumpMessages (20);

    // Asked for after the menu has been closed: the panel still answers with the place of the last
    // row click, which makes the check independent of a menu being on screen.
    const auto area = pool->getContextMenuOptions().getTargetScreenArea();
    EXPECT_EQ (area.getPosition(), list.localPointToGlobal (at.toInt()));
    EXPECT_EQ (area.getPosition(), rightClick.getScreenPosition());
    EXPECT_LE (area.getHeight(), 1) << "a point, not the list's whole area";
    // The row is well inside the list: the menu's place is the row's, not below the list.
    EXPECT_LT (area.getY(), list.localPointToGlobal (juce::Point<int> (0, list.getHeight())).y - 100);
    // The window ends with this function and the panel lives on in the fixture, so it is detached
    // first.
    window.removeChildComponent (pool.get());
}

// SPDX-License-Identifier: GPL-3.0-or-later
// The effects library: its file, its robustness against what a file may hold, two pools sharing one
// file, the organisation's changes, its menus and prompts.
#include "editor/EffectsLibraryTestSupport.h"
#include <csignal>
#include <set>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using gwk::ModularGridPanel;
using gwk::test::PanelFixture;

namespace
{
using Category = ModularGridPanel::CustomEffectCategory;

// Gives null when the file cannot be read as XML, so a null result tells a failed write from a
// wrong one. Check it before dereferencing.
std::unique_ptr<juce::XmlElement> readBack (const juce::File& f) { return juce::parseXML (f); }

// Keeps file order and repeats, so callers can check sorting and duplicates. An FX element without
// a mode attribute comes out as -1, which no valid mode equals, and children with other tags are
// skipped.
std::vector<int> modesOf (const juce::XmlElement& container)
{
    std::vector<int> out;
    for (auto* fx : container.getChildWithTagNameIterator ("FX"))
        out.push_back (fx->getIntAttribute ("mode", -1));
    return out;
}

// Lets one comparison check the number, order and names of the categories together, with duplicate
// names left in place.
std::vector<juce::String> namesOf (const std::vector<Category>& cats)
{
    std::vector<juce::String> out;
    for (const auto& c : cats)
        out.push_back (c.name);
    return out;
}

/** The items of a menu as "id:text" (ticked items end in " [x]"; submenus as ">text{...}"). */
juce::String describeMenu (const juce::PopupMenu& menu)
{
    juce::StringArray out;
    // The iterator stays on one level by default, so the recursive call below is what brings in
    // submenu entries. Headers and separators are tested before the general case, which would
    // otherwise print them as ordinary items with an id.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSectionHeader)
            out.add ("#" + item.text);
        else if (item.isSeparator)
            out.add ("---");
        else if (item.subMenu != nullptr)
            out.add (">" + item.text + "{" + describeMenu (*item.subMenu) + "}");
        else
            out.add (juce::String (item.itemID) + ":" + item.text + (item.isTicked ? " [x]" : ""));
    }
    // A menu without items gives an empty string, which the menu tests use to mean that no menu is
    // offered. Nested menus use the same separator inside their braces, for example ">Sub{100:A
    // [x]|101:B}".
    return out.joinIntoString ("|");
}

// The test framework builds a new fixture for each test, so each starts under its own home with no
// library file. The base declares the home before the processor, so HOME is already redirected
// when the processor is constructed.
struct EffectsLibrary : PanelFixture
{
    // Pools made in one test share the parameter state and the library file but hold separate
    // copies of the library. A second pool therefore stands for another open instance, or for the
    // same one reopened.
    std::unique_ptr<ModularGridPanel> makePool() { return std::make_unique<ModularGridPanel> (state); }
};
} // namespace

TEST_F (EffectsLibrary, FirstChangeWritesTheWholeFileWithBothContainers)
{
    auto pool = makePool();
    EXPECT_FALSE (home.libraryFile().exists()) << "building the pool writes nothing";
    EXPECT_EQ (ModularGridPanel::getLibraryPrefsFile(), home.libraryFile());

    pool->toggleFavorite (5);
    ASSERT_TRUE (home.libraryFile().existsAsFile());
    // The XML declaration is checked on the raw text because it is not part of the element tree
    // that the parser returns.
    const auto text = home.libraryFile().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text;

    auto xml = readBack (home.libraryFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "AuralithEffectsLibrary");
    EXPECT_EQ (xml->getStringAttribute ("favoritesCollapsed"), "0");
    EXPECT_EQ (xml->getStringAttribute ("allEffectsCollapsed"), "0");
    // This has to be an ASSERT: the lines after it dereference children 0 and 1, which would be
    // null if a container were missing. The empty CustomCategories element must be written too.
    ASSERT_EQ (xml->getNumChildElements(), 2);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "Favorites");
    EXPECT_EQ (xml->getChildElement (1)->getTagName(), "CustomCategories");
    EXPECT_EQ (modesOf (*xml->getChildElement (0)), std::vector<int> ({ 5 }));
    EXPECT_EQ (xml->getChildElement (1)->getNumChildElements(), 0);

    // The temporary file the write goes through is gone: the folder holds the library alone.
    EXPECT_EQ (home.libraryFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (EffectsLibrary, RoundTripKeepsEveryDetail)
{
    {
        auto pool = makePool();
        // The fields are set directly and saved with one call, so this test depends on the file
        // format and not on the change methods. Being a set, the favourites given as 40, 3, 12
        // iterate, and are written, as 3, 12, 40.
        pool->favoriteModes = { 40, 3, 12 };
        pool->favoritesCollapsed = true;
        // The first name holds characters that XML must escape in an attribute, its modes are
        // unsorted with a repeat, the second category has no members, and 79 is the highest valid
        // mode.
        pool->customCategories = { { "Live <set> & \"more\"", true, { 9, 2, 9 } }, { "Empty", false, {} }, { "Live", false, { 79 } } };
        pool->saveLibraryOrganization();
    }
    auto xml = readBack (home.libraryFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("favoritesCollapsed"), "1");
    EXPECT_EQ (modesOf (*xml->getChildByName ("Favorites")), std::vector<int> ({ 3, 12, 40 })) << "ascending";
    auto* second = xml->getChildByName ("CustomCategories")->getChildElement (1);
    EXPECT_EQ (second->getStringAttribute ("name"), "Empty");
    EXPECT_EQ (second->getStringAttribute ("collapsed"), "0");

    // A new pool loads the file while it is constructed, so these values come from disk and not
    // from the pool above, which has already been destroyed.
    auto pool = makePool();
    EXPECT_EQ (pool->favoriteModes, (std::set<int> { 3, 12, 40 }));
    EXPECT_TRUE (pool->favoritesCollapsed);
    EXPECT_FALSE (pool->allEffectsCollapsed);
    ASSERT_EQ (pool->customCategories.size(), 3u);
    EXPECT_EQ (pool->customCategories[0].name, "Live <set> & \"more\"");
    EXPECT_TRUE (pool->customCategories[0].collapsed);
    EXPECT_EQ (pool->customCategories[0].modes, std::vector<int> ({ 9, 2, 9 })) << "stored order and repeats kept";
    EXPECT_TRUE (pool->customCategories[1].modes.empty());
    EXPECT_EQ (pool->customCategories[2].modes, std::vector<int> ({ 79 }));
}

TEST_F (EffectsLibrary, LoadingSurvivesWhatAFileMayHold)
{
    struct Case
    {
        const char* what;
        const char* text;
        std::set<int> favourites;
        std::vector<Category> categories;
        bool favCollapsed, allCollapsed;
    };
    // A file is taken whole or not at all. The truncated row has a legible favoritesCollapsed of 1
    // and mode 3 before it breaks off, yet it expects the flag false and no favourites. In a
    // well-formed file, by contrast, bad entries are dropped one by one: of -1, 80, a missing
    // mode, a huge one and 79, only 79 stays.
    const Case cases[] = {
        { "not XML", "this is not xml <<<", {}, {}, false, false },
        { "empty file", "", {}, {}, false, false },
        { "foreign root", "<Other><Favorites><FX mode=\"3\"/></Favorites></Other>", {}, {}, false, false },
        { "truncated", "<AuralithEffectsLibrary favoritesCollapsed=\"1\"><Favorites><FX mode=\"3\"/>", {}, {}, false, false },
        { "processing instruction inside the root (the parser would loop)",
          "<AuralithEffectsLibrary><?x y?>text<Favorites><FX mode=\"3\"/></Favorites></AuralithEffectsLibrary>", {}, {}, false, false },
        { "no containers", "<AuralithEffectsLibrary allEffectsCollapsed=\"1\"/>", {}, {}, false, true },
        { "out-of-range, missing and huge modes dropped",
          "<AuralithEffectsLibrary><Favorites><FX mode=\"-1\"/><FX mode=\"80\"/><FX/><FX mode=\"99999999999\"/>"
          "<FX mode=\"79\"/></Favorites><CustomCategories><Category name=\"A\"><FX mode=\"1000\"/><FX mode=\"0\"/>"
          "</Category></CustomCategories></AuralithEffectsLibrary>",
          { 79 }, { { "A", false, { 0 } } }, false, false },
        { "a non-numeric mode reads as 0",
          "<AuralithEffectsLibrary><Favorites><FX mode=\"abc\"/></Favorites></AuralithEffectsLibrary>", { 0 }, {}, false, false },
        { "favourite repeats merge, category repeats stay",
          "<AuralithEffectsLibrary><Favorites><FX mode=\"7\"/><FX mode=\"7\"/><FX mode=\"2\"/></Favorites>"
          "<CustomCategories><Category name=\"R\" collapsed=\"1\"><FX mode=\"7\"/><FX mode=\"7\"/></Category>"
          "</CustomCategories></AuralithEffectsLibrary>",
          { 2, 7 }, { { "R", true, { 7, 7 } } }, false, false },
        { "missing names and flags; other tags skipped",
          "<AuralithEffectsLibrary favoritesCollapsed=\"yes\" allEffectsCollapsed=\"no\"><Favorites><Other mode=\"4\"/>"
          "<FX mode=\"5\"/></Favorites><CustomCategories><Category/><Thing name=\"x\"/><Category name=\"\" collapsed=\"true\">"
          "<Other mode=\"6\"/></Category></CustomCategories></AuralithEffectsLibrary>",
          { 5 }, { { "Category", false, {} }, { "", true, {} } }, true, false },
    };
    // Each row overwrites the same file and loads it into a new pool, so nothing carries over from
    // the row before. The trace adds the row's description to a failure message.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeLibrary (c.text);
        auto pool = makePool();
        EXPECT_EQ (pool->favoriteModes, c.favourites);
        EXPECT_EQ (pool->favoritesCollapsed, c.favCollapsed);
        EXPECT_EQ (pool->allEffectsCollapsed, c.allCollapsed);
        // The sizes must match before the loop indexes both vectors. A mismatch leaves the whole
        // test, so the later rows are then not run.
        ASSERT_EQ (pool->customCategories.size(), c.categories.size());
        for (size_t i = 0; i < c.categories.size(); ++i)
        {
            EXPECT_EQ (pool->customCategories[i].name, c.categories[i].name);
            EXPECT_EQ (pool->customCategories[i].collapsed, c.categories[i].collapsed);
            EXPECT_EQ (pool->customCategories[i].modes, c.categories[i].modes);
        }
    }

    // After an unusable file, the next change writes a complete new one.
    writeLibrary ("garbage");
    // The pool starts from an empty library here, so the favourite toggled next is the only
    // content, and the file gets its root and both containers back.
    auto pool = makePool();
    pool->toggleFavorite (1);
    auto xml = readBack (home.libraryFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (modesOf (*xml->getChildByName ("Favorites")), std::vector<int> ({ 1 }));
    EXPECT_NE (xml->getChildByName ("CustomCategories"), nullptr);
}

TEST_F (EffectsLibrary, TwoPoolsChangingOneFileKeepBothChanges)
{
    auto a = makePool();
    auto b = makePool();

    // Both pools were built before there was a file, so both start empty. This call writes
    // favourite 3, and the next must give 3 and 9: a change is applied to what the file holds now.
    // Writing out the pool's own copy would lose the other pool's change.
    a->toggleFavorite (3);
    b->toggleFavorite (9); // b never saw 3
    b->createCategory ("From B", 20);
    a->createCategory ("From A", -1);
    a->setAllEffectsCollapsed (true);
    b->setFavoritesCollapsed (true);

    auto check = makePool();
    EXPECT_EQ (check->favoriteModes, (std::set<int> { 3, 9 }));
    // The order follows the calls: b created its category first, and a's was appended to the list
    // that a found in the file.
    EXPECT_EQ (namesOf (check->customCategories), (std::vector<juce::String> { "From B", "From A" }));
    EXPECT_EQ (check->customCategories[0].modes, std::vector<int> ({ 20 }));
    EXPECT_TRUE (check->favoritesCollapsed);
    EXPECT_TRUE (check->allEffectsCollapsed);

    // Each pool shows the merged library after its own change.
    EXPECT_EQ (a->favoriteModes, (std::set<int> { 3, 9 }));

    // A category removed elsewhere is found by name, not by a stale index: b deletes "From B", then
    // a (still holding it at index 0) adds a mode to "From A" at its old index 1.
    b->deleteCategory (0);
    // In a's copy index 1 is "From A", while the file now holds that category at index 0 and
    // nothing at 1. Using the index on the file directly would miss it, so the name from a's copy
    // has to lead to it.
    a->toggleModeInCategory (1, 44);
    check = makePool();
    EXPECT_EQ (namesOf (check->customCategories), (std::vector<juce::String> { "From A" }));
    EXPECT_EQ (check->customCategories[0].modes, std::vector<int> ({ 44 }));

    // A change to a category that is gone changes nothing else.
    auto c = makePool();            // holds "From A"
    a->deleteCategory (0);          // gone from the file
    c->renameCategory (0, "Ghost"); // stale
    check = makePool();
    EXPECT_TRUE (check->customCategories.empty());

    // The last change wins for the item: a removes 3 while b still shows it as a favourite.
    a->toggleFavorite (3);
    // The pool b still has 3 in its own copy at this point. Its toggle of 12 must take the file
    // from 9 to 9 and 12, without bringing 3 back from that older copy.
    EXPECT_EQ (makePool()->favoriteModes, (std::set<int> { 9 }));
    b->toggleFavorite (12);
    EXPECT_EQ (makePool()->favoriteModes, (std::set<int> { 9, 12 }));
}

namespace
{
/** Makes every file write of this process beyond a few bytes fail, as a full disk or a read-only
    folder would (a size limit holds for root too), while it lives. */
struct ScopedFailingWrites
{
    ScopedFailingWrites()
    {
        // By default SIGXFSZ ends the process when a write passes the size limit. With the signal
        // ignored, the write call returns an error instead, which is the failure the tests want to
        // see handled.
        oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        ::getrlimit (RLIMIT_FSIZE, &previous);
        auto limited = previous;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without special rights. Sixteen bytes is less than the XML
        // declaration alone, so no complete library fits.
        limited.rlim_cur = 16;
        // Stays false if the limit could not be set. Tests must assert it, because the writes
        // would then succeed and the test would not be exercising a failure.
        active = ::setrlimit (RLIMIT_FSIZE, &limited) == 0;
    }
    ~ScopedFailingWrites()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        // The handler goes back after the limit has been lifted. In the opposite order, a write
        // between the two steps could still meet the limit and end the process.
        std::signal (SIGXFSZ, oldHandler);
    }
    rlimit previous {};
    void (*oldHandler) (int) = nullptr;
    bool active = false;
};
} // namespace

TEST_F (EffectsLibrary, ChangesTheFileDidNotTakeAreKeptAndWrittenWithTheNextChange)
{
    auto pool = makePool();
    pool->toggleFavorite (3);
    // The text with favourite 3 alone, kept to show that failed writes leave neither a partial nor
    // an emptied file.
    const auto written = home.libraryFile().loadFileAsString();

    {
        // Two changes while writes fail: both stay in memory, the file stays as it was.
        const ScopedFailingWrites failing;
        ASSERT_TRUE (failing.active);
        pool->toggleFavorite (5);
        pool->createCategory ("Live", 7);
        EXPECT_EQ (pool->favoriteModes, (std::set<int> { 3, 5 }));
        ASSERT_EQ (namesOf (pool->customCategories), (std::vector<juce::String> { "Live" }));
        EXPECT_EQ (home.libraryFile().loadFileAsString(), written);
    }
    EXPECT_EQ (home.libraryFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
        << "no temporary file is left behind";

    // Meanwhile another instance adds a favourite; the next change writes all of it.
    auto other = makePool();
    other->toggleFavorite (9);
    // The file holds 3 and 9 here, while the pool still has two unwritten changes, favourite 5 and
    // category "Live". This call must apply those and its own flag to the file's content, giving
    // 3, 5 and 9, one category and the flag set.
    pool->setAllEffectsCollapsed (true);
    auto check = makePool();
    EXPECT_EQ (check->favoriteModes, (std::set<int> { 3, 5, 9 }));
    ASSERT_EQ (namesOf (check->customCategories), (std::vector<juce::String> { "Live" }));
    EXPECT_EQ (check->customCategories[0].modes, std::vector<int> ({ 7 }));
    EXPECT_TRUE (check->allEffectsCollapsed);
    // The pool's own copy must have taken in 9 from the other instance as well, not just the file.
    EXPECT_EQ (pool->favoriteModes, check->favoriteModes);

    // Once written, those changes are not applied again: what another instance undoes stays undone.
    other = makePool();
    other->toggleFavorite (5);
    other->deleteCategory (0);
    // The other instance has just left 3 and 9 in the file and no category. If the pool still held
    // its earlier changes as unwritten, this toggle would bring back 5 and "Live"; the result must
    // be 3, 9 and 12.
    pool->toggleFavorite (12);
    check = makePool();
    EXPECT_EQ (check->favoriteModes, (std::set<int> { 3, 9, 12 }));
    EXPECT_TRUE (check->customCategories.empty());

    // Without a readable file (the folder gone and no way to make it) memory keeps every change.
    home.libraryFile().getParentDirectory().deleteRecursively();
    // A plain file at the folder's path makes creating the folder fail even for root, which
    // removing write permission would not do. Two toggles follow, so that the second is shown not
    // to discard the first while nothing can be saved.
    ASSERT_TRUE (home.libraryFile().getParentDirectory().replaceWithText ("a file where the folder was"));
    pool->toggleFavorite (20);
    pool->toggleFavorite (21);
    EXPECT_EQ (pool->favoriteModes, (std::set<int> { 3, 9, 12, 20, 21 }));
}

TEST_F (EffectsLibrary, ALibraryReachedThroughASymbolicLinkKeepsTheLink)
{
    // A library kept elsewhere (a synced folder, say) and linked into place.
    const auto elsewhere = home.get().getChildFile ("synced/library.xml");
    ASSERT_TRUE (elsewhere.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (elsewhere.replaceWithText ("<AuralithEffectsLibrary><Favorites><FX mode=\"4\"/></Favorites></AuralithEffectsLibrary>"));
    ::chmod (elsewhere.getFullPathName().toRawUTF8(), 0640);
    const auto link = home.libraryFile();
    ASSERT_TRUE (link.getParentDirectory().createDirectory().wasOk());
    // A relative target is resolved from the folder holding the link, so the two steps up lead
    // from ".config/Auralith Studio" to the home folder, and from there into "synced".
    ASSERT_EQ (::symlink ("../../synced/library.xml", link.getFullPathName().toRawUTF8()), 0);

    auto pool = makePool();
    EXPECT_EQ (pool->favoriteModes, (std::set<int> { 4 }));
    pool->toggleFavorite (6);

    // Renaming a finished temporary file onto the link's own path would replace the link with a
    // regular file and leave the linked library unchanged. The write has to land on the target.
    EXPECT_TRUE (link.isSymbolicLink());
    auto xml = readBack (elsewhere);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (modesOf (*xml->getChildByName ("Favorites")), std::vector<int> ({ 4, 6 }));
    struct stat info {};
    ASSERT_EQ (::stat (elsewhere.getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type bits and leaves the permissions. A file that replaces another
    // does not inherit its permissions, so the 0640 set above has to be carried over by the write.
    EXPECT_EQ (info.st_mode & 0777, 0640u);
    EXPECT_EQ (elsewhere.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (EffectsLibrary, ChangesToTheOrganisation)
{
    // Two categories share a name and mode 7, and the first holds 7 twice, so neither a name nor a
    // mode alone identifies what a change is meant for.
    writeLibrary ("<AuralithEffectsLibrary><Favorites/><CustomCategories><Category name=\"Twice\"><FX mode=\"7\"/>"
                  "<FX mode=\"3\"/><FX mode=\"7\"/></Category><Category name=\"Twice\"><FX mode=\"7\"/></Category>"
                  "</CustomCategories></AuralithEffectsLibrary>");
    auto pool = makePool();

    // Invalid arguments do nothing and write nothing.
    const auto before = home.libraryFile().loadFileAsString();
    pool->toggleFavorite (-1);
    pool->toggleFavorite (80);
    // There are two categories, so 2 is the first index past the end. The modes tried around it,
    // -1 and 80, lie just outside the valid range of 0 to 79.
    pool->toggleModeInCategory (2, 1);
    pool->toggleModeInCategory (-1, 1);
    pool->toggleModeInCategory (0, 80);
    pool->renameCategory (0, "   ");
    pool->createCategory (" \t ", 4);
    pool->deleteCategory (5);
    EXPECT_EQ (home.libraryFile().loadFileAsString(), before);

    // The first toggle of a repeated member removes its first occurrence only.
    pool->toggleModeInCategory (0, 7);
    // The list goes from 7, 3, 7 to 3, 7, then to 3 with the next toggle. Only the third toggle
    // finds no 7 and adds one. Removing all repeats at once would already give 3 here.
    EXPECT_EQ (pool->customCategories[0].modes, std::vector<int> ({ 3, 7 }));
    pool->toggleModeInCategory (0, 7);
    EXPECT_EQ (pool->customCategories[0].modes, std::vector<int> ({ 3 }));
    pool->toggleModeInCategory (0, 7);
    EXPECT_EQ (pool->customCategories[0].modes, std::vector<int> ({ 3, 7 })) << "appended at the end";

    // Same names: each category keeps its own members and index.
    pool->toggleModeInCategory (1, 50);
    EXPECT_EQ (pool->customCategories[0].modes, std::vector<int> ({ 3, 7 }));
    // A search by name alone would stop at the first "Twice" and find its 7 and 3. The change has
    // to reach the second one, which goes from 7 to 7, 50.
    EXPECT_EQ (pool->customCategories[1].modes, std::vector<int> ({ 7, 50 }));

    // Names are trimmed.
    pool->createCategory ("  Spaced  ", 80);
    ASSERT_EQ (pool->customCategories.size(), 3u);
    EXPECT_EQ (pool->customCategories[2].name, "Spaced");
    EXPECT_TRUE (pool->customCategories[2].modes.empty()) << "an invalid first mode gives an empty category";
    pool->renameCategory (2, "  Renamed ");
    EXPECT_EQ (pool->customCategories[2].name, "Renamed");

    // Deleting a category keeps the favourites.
    pool->toggleFavorite (7);
    pool->deleteCategory (0);
    // Only the category asked for goes, not its namesake. The second "Twice" moves down to index 0
    // and brings its own members, 7 and 50.
    EXPECT_EQ (namesOf (pool->customCategories), (std::vector<juce::String> { "Twice", "Renamed" }));
    EXPECT_EQ (pool->customCategories[0].modes, std::vector<int> ({ 7, 50 }));
    EXPECT_EQ (pool->favoriteModes, (std::set<int> { 7 }));
    EXPECT_EQ (makePool()->favoriteModes, (std::set<int> { 7 })) << "saved";
}

TEST_F (EffectsLibrary, EffectMenuBuildAndResults)
{
    auto pool = makePool();
    const auto names = gwk::getVisualModeNames();

    // No categories: no submenu; outside a category no "Remove from".
    EXPECT_EQ (describeMenu (pool->buildEffectContextMenu (5, -1)),
               "#" + names[5] + "|1:Add to Favorites (Pin to Top)|---|3:New Category with this FX...");
    EXPECT_EQ (describeMenu (pool->buildEffectContextMenu (80, -1)), "") << "invalid mode: no menu";

    pool->createCategory ("Alpha", 5);
    pool->createCategory ("Beta", -1);
    pool->toggleFavorite (5);
    // Category entries have the id 100 plus the category's index, so Alpha is 100 and Beta 101,
    // and a tick means that the category holds mode 5. The entry with id 2 appears because the
    // menu is opened for a row inside category 0.
    EXPECT_EQ (describeMenu (pool->buildEffectContextMenu (5, 0)),
               "#" + names[5] + "|1:Remove from Favorites|---|>Add / Remove in Category{100:Alpha [x]|101:Beta}"
                   + "|2:Remove from \"Alpha\"|3:New Category with this FX...");
    EXPECT_FALSE (describeMenu (pool->buildEffectContextMenu (5, 7)).contains ("Remove from \"")) << "stale category index";

    // Results: 2 removes from the row's category alone; 100+i toggles in category i; 1 toggles the favourite.
    pool->handleEffectMenuResult (101, 5, -1);
    // 101 less 100 gives index 1, so Beta gains mode 5. The -1 says the row lies outside the
    // categories and has no bearing on this result.
    EXPECT_EQ (pool->customCategories[1].modes, std::vector<int> ({ 5 }));
    pool->handleEffectMenuResult (2, 5, 0);
    EXPECT_TRUE (pool->customCategories[0].modes.empty());
    EXPECT_EQ (pool->customCategories[1].modes, std::vector<int> ({ 5 }));
    EXPECT_EQ (pool->favoriteModes, (std::set<int> { 5 }));
    pool->handleEffectMenuResult (1, 5, 1);
    EXPECT_TRUE (pool->favoriteModes.empty());

    // Dismissed, unknown, "Remove from" outside a category and out-of-range categories: nothing.
    const auto before = home.libraryFile().loadFileAsString();
    // With two categories, 102 would mean index 2, just past the end, and 2 needs a category that
    // -1 does not give. Result 3 is left out because it opens a prompt.
    for (int result : { 0, 4, 99, 2, 102 })
        pool->handleEffectMenuResult (result, 5, -1);
    EXPECT_EQ (home.libraryFile().loadFileAsString(), before);
    EXPECT_EQ (pool->customCategories[1].modes, std::vector<int> ({ 5 }));
}

TEST_F (EffectsLibrary, CategoryMenuBuildAndResults)
{
    auto pool = makePool();
    // There is no category yet, so index 0 is already out of range and gives an empty menu.
    EXPECT_EQ (describeMenu (pool->buildCategoryContextMenu (0)), "");
    pool->createCategory ("Alpha", 5);
    pool->createCategory ("Beta", 6);
    pool->toggleFavorite (5);

    EXPECT_EQ (describeMenu (pool->buildCategoryContextMenu (0)),
               "#Category: Alpha|1:Collapse Category|2:Rename Category...|---|3:New Category...|4:Delete Category");
    pool->handleCategoryMenuResult (1, 0);
    EXPECT_TRUE (pool->customCategories[0].collapsed);
    EXPECT_TRUE (describeMenu (pool->buildCategoryContextMenu (0)).contains ("1:Expand Category"));
    auto xml = readBack (home.libraryFile());
    // Collapsing a category is saved at once like the other changes, so it must be in the file
    // without a separate save.
    EXPECT_EQ (xml->getChildByName ("CustomCategories")->getChildElement (0)->getStringAttribute ("collapsed"), "1");

    pool->handleCategoryMenuResult (4, 0);
    EXPECT_EQ (namesOf (pool->customCategories), (std::vector<juce::String> { "Beta" }));
    EXPECT_EQ (pool->favoriteModes, (std::set<int> { 5 })) << "favourites keep the modes";

    // Stale index and dismissal: nothing.
    for (int result : { 1, 4, 0, 9 })
        pool->handleCategoryMenuResult (result, 3);
    // Index 0 is a valid category here, so this covers dismissal by itself, whereas the loop above
    // uses an index past the end. Results 2 and 3 are not tried there because their entries lead
    // to prompts.
    pool->handleCategoryMenuResult (0, 0);
    EXPECT_EQ (namesOf (pool->customCategories), (std::vector<juce::String> { "Beta" }));
    EXPECT_FALSE (pool->customCategories[0].collapsed);
}

TEST_F (EffectsLibrary, PromptsBuildAndResults)
{
    auto pool = makePool();

    // A negative index asks for the prompt for a new category with its default name. The index of
    // an existing category, as further down, gives the rename prompt filled with the current name.
    auto create = pool->createCategoryPrompt (-1);
    EXPECT_EQ (create->getName(), "New FX Category");
    EXPECT_EQ (create->getTextEditorContents ("catName"), "My Category");
    EXPECT_EQ (create->getNumButtons(), 2);
    ASSERT_NE (create->getTextEditor ("catName"), nullptr);
    // A password character of zero means that the typed name is shown as plain text.
    EXPECT_EQ (create->getTextEditor ("catName")->getPasswordCharacter(), 0);

    // Results are passed in directly, so no window has to be shown. Result 1 confirms and 0
    // cancels; the last argument is the first mode of the new category, with -1 for none.
    pool->handleCreatePromptResult (1, "  With Mode ", 12);
    pool->handleCreatePromptResult (1, "Empty", -1);
    pool->handleCreatePromptResult (1, "Empty", -1); // names need not be unique
    pool->handleCreatePromptResult (1, "   ", 3);    // blank: nothing
    pool->handleCreatePromptResult (0, "Cancelled", 3);
    ASSERT_EQ (namesOf (pool->customCategories), (std::vector<juce::String> { "With Mode", "Empty", "Empty" }));
    EXPECT_EQ (pool->customCategories[0].modes, std::vector<int> ({ 12 }));
    EXPECT_FALSE (pool->customCategories[0].collapsed);
    EXPECT_TRUE (pool->customCategories[1].modes.empty());

    auto rename = pool->createCategoryPrompt (1);
    EXPECT_EQ (rename->getName(), "Rename FX Category");
    EXPECT_EQ (rename->getTextEditorContents ("catName"), "Empty");

    // For a rename the last argument is a category index, not a mode. Of these four calls only
    // this one changes anything: the others have a blank name, a cancelled prompt and an index
    // past the end.
    pool->handleRenamePromptResult (1, "  Second  ", 1);
    pool->handleRenamePromptResult (1, "  ", 2);
    pool->handleRenamePromptResult (0, "Cancelled", 0);
    pool->handleRenamePromptResult (1, "Nobody", 9);
    EXPECT_EQ (namesOf (pool->customCategories), (std::vector<juce::String> { "With Mode", "Second", "Empty" }));
}

TEST_F (EffectsLibrary, RealPromptUnderXvfb)
{
    if (! gwk::test::hasDisplay())
        GTEST_SKIP() << "needs an X display (the test script runs the suite under Xvfb)";

    auto pool = makePool();
    pool->setBounds (0, 0, 255, 606);

    // Null stands both for no modal window and for one that is not an alert window, so the same
    // helper finds the prompt and later tells that it has closed.
    auto findPrompt = [] () -> juce::AlertWindow* {
        auto& modal = *juce::ModalComponentManager::getInstance();
        return modal.getNumModalComponents() > 0 ? dynamic_cast<juce::AlertWindow*> (modal.getModalComponent (0)) : nullptr;
    };
    // Finds the button by its visible text, so the labels "Create" and "Save" are part of what is
    // tested. The click is only posted to the message queue: a true result means that it was sent,
    // not handled, and messages must be pumped before looking at its effect.
    auto press = [] (juce::AlertWindow& w, const juce::String& text) {
        for (auto* child : w.getChildren())
            if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == text)
            {
                b->triggerClick();
                return true;
            }
        return false;
    };
    // The condition is tested before each round, so the wait ends as soon as it holds. It is
    // evaluated once more at the end, so a condition met in the last round still counts.
    auto pumpUntil = [] (auto condition) {
        for (int i = 0; i < 6000 && ! condition(); ++i) // a minute at least: a hang guard only
            gwk::test::pumpMessages (10);
        return condition();
    };

    // "New Category with this FX..." then "Create" with an edited name.
    pool->handleEffectMenuResult (3, 4, -1);
    auto* prompt = findPrompt();
    ASSERT_NE (prompt, nullptr);
    EXPECT_TRUE (prompt->isShowing());
    gwk::test::savePng (prompt->createComponentSnapshot (prompt->getLocalBounds()), "new_category_prompt.png");
    prompt->getTextEditor ("catName")->setText ("  Smoke Test  ");
    ASSERT_TRUE (press (*prompt, "Create"));
    ASSERT_TRUE (pumpUntil ([&] { return findPrompt() == nullptr; }));
    ASSERT_EQ (namesOf (pool->customCategories), (std::vector<juce::String> { "Smoke Test" }));
    EXPECT_EQ (pool->customCategories[0].modes, std::vector<int> ({ 4 }));

    // A prompt whose pool has gone does nothing when confirmed, and its window still goes.
    pool->promptRenameCategory (0);
    prompt = findPrompt();
    ASSERT_NE (prompt, nullptr);
    EXPECT_EQ (prompt->getTextEditorContents ("catName"), "Smoke Test");
    // The pool is destroyed while its prompt is still open. Confirming the prompt afterwards runs
    // its completion code with no panel left, so that code must notice this before it uses the
    // pool.
    pool.reset();
    ASSERT_TRUE (press (*prompt, "Save"));
    ASSERT_TRUE (pumpUntil ([&] { return findPrompt() == nullptr; }));
    EXPECT_EQ (makePool()->customCategories[0].name, "Smoke Test");
}

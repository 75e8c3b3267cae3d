// SPDX-License-Identifier: GPL-3.0-or-later
// The effects pool's organisation: favourites, custom categories, their menus and prompts, the
// natural order of mode names and the per-user effects library file.
//
// The file is shared by every open instance of the plug-in. Each change reads the file again and
// applies itself to what the file holds at that moment, so two instances editing the library do
// not erase each other's changes: the last change wins for the item it touches, not for the file.
// A change the file did not take (a read-only folder, a full disk) stays in memory and is applied
// again, with the next change, to what the file holds then.
#include "shared/SafeFileWriter.h"
#include "core/SafeXmlAttributes.h"
#include "editor/ModularGridPanel.h"
#include "look/PopUpLook.h"
#include <algorithm>

namespace gwk
{
namespace
{
// Written by saveLibraryOrganization and required by readLibraryFile; a file with another root
// element counts as unreadable and leaves the lists in memory as they were.
const char* const kRootTag = "AuralithEffectsLibrary";

/** True when the first non-blank character reads as yes (the framework's boolean reading). */
bool readFlag (const juce::XmlElement& e, const char* name) { return e.getBoolAttribute (name, false); }

// Both callers put the result through isValidMode before keeping it, so a number that test rejects
// is dropped on load and never becomes an index into modeNames.
int readMode (const juce::XmlElement& fx) { return readIntAttributeSafely (fx, "mode", -1); }
} // namespace

juce::File ModularGridPanel::getLibraryPrefsFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Auralith Studio")
        .getChildFile ("effects_library.xml");
}

// Writes the whole library from memory, not just the last change, so applyLibraryChange reads the
// file first to carry over what other instances put there. The result tells it whether the pending
// changes may be forgotten.
bool ModularGridPanel::saveLibraryOrganization()
{
    const auto file = getLibraryPrefsFile();
    // On a first save the folder may not exist yet, and the file cannot be created without it.
    file.getParentDirectory().createDirectory();

    juce::XmlElement root (kRootTag);
    root.setAttribute ("favoritesCollapsed", favoritesCollapsed ? "1" : "0");
    root.setAttribute ("allEffectsCollapsed", allEffectsCollapsed ? "1" : "0");
    auto* favourites = root.createNewChildElement ("Favorites");
    for (int m : favoriteModes)
        favourites->createNewChildElement ("FX")->setAttribute ("mode", m);
    auto* categories = root.createNewChildElement ("CustomCategories");
    for (const auto& category : customCategories)
    {
        auto* c = categories->createNewChildElement ("Category");
        c->setAttribute ("name", category.name);
        // The modes follow in list order and are read back with push_back, so the order inside a
        // category survives a save and a load.
        c->setAttribute ("collapsed", category.collapsed ? "1" : "0");
        for (int m : category.modes)
            c->createNewChildElement ("FX")->setAttribute ("mode", m);
    }
    // Written beside the file and moved into place; a library path that is a symbolic link stays one.
    juce::MemoryOutputStream text;
    root.writeTo (text, {});
    return replaceFileContentsSafely (file, text.getData(), text.getDataSize());
}

// Replaces the lists in memory with the file's. Every return of false comes before the first
// assignment, so after a failed read memory is untouched; applyLibraryChange depends on that.
bool ModularGridPanel::readLibraryFile()
{
    const auto xml = parseXmlFileSafely (getLibraryPrefsFile());
    if (xml == nullptr || ! xml->hasTagName (kRootTag))
        return false;

    favoritesCollapsed = readFlag (*xml, "favoritesCollapsed");
    allEffectsCollapsed = readFlag (*xml, "allEffectsCollapsed");

    // Cleared even when the file has no such element: a readable file is the whole truth, and
    // nothing is merged with what memory held.
    favoriteModes.clear();
    if (auto* favourites = xml->getChildByName ("Favorites"))
        for (auto* fx : favourites->getChildWithTagNameIterator ("FX"))
            if (const int m = readMode (*fx); isValidMode (m))
                favoriteModes.insert (m);

    customCategories.clear();
    if (auto* categories = xml->getChildByName ("CustomCategories"))
        for (auto* c : categories->getChildWithTagNameIterator ("Category"))
        {
            CustomEffectCategory category;
            // The fallback is for a missing attribute; a name that is present but empty is kept as
            // it stands.
            category.name = c->getStringAttribute ("name", "Category");
            category.collapsed = readFlag (*c, "collapsed");
            for (auto* fx : c->getChildWithTagNameIterator ("FX"))
                if (const int m = readMode (*fx); isValidMode (m))
                    category.modes.push_back (m);
            // A category stays even when none of its modes passed the check, so an empty one made
            // by the user is not lost.
            customCategories.push_back (std::move (category));
        }
    return true;
}

// A failed read is no error here: without a usable file the pool goes on with the values it
// already has.
void ModularGridPanel::loadLibraryOrganization() { (void) readLibraryFile(); }

// Finds the category that stood at index in the list before within the list now, by name and by
// its rank among equal names. Returns -1 when index is out of range or no such category is left,
// for instance after another instance renamed or deleted it.
int ModularGridPanel::findSameCategory (const std::vector<CustomEffectCategory>& before, int index,
                                        const std::vector<CustomEffectCategory>& now)
{
    if (index < 0 || index >= (int) before.size())
        return -1;
    // Names need not be unique: the n-th category of a name stays the n-th one of that name.
    const auto& name = before[(size_t) index].name;
    // With before = A, B, A and index 2 this counts one earlier A, so the second A is the one
    // wanted.
    int sameNameBefore = 0;
    for (int i = 0; i < index; ++i)
        if (before[(size_t) i].name == name)
            ++sameNameBefore;
    // The name test must come first, because the countdown may only step on a match. Looking for
    // the second A in A, C, A, index 0 lowers the count from 1 to 0, C leaves it alone, and index
    // 2 is returned.
    for (int i = 0; i < (int) now.size(); ++i)
        if (now[(size_t) i].name == name && sameNameBefore-- == 0)
            return i;
    return -1;
}

// The one path by which the edits below reach memory and disk. The change may run more than once,
// each time on freshly read lists, so it must capture values and look its category up again
// instead of holding references or old indices.
void ModularGridPanel::applyLibraryChange (std::function<void()> change)
{
    // Queued before the read, so that the loop below runs it last, after the earlier changes it
    // may build on, such as renaming a category whose creation is still unsaved.
    unsavedLibraryChanges.push_back (std::move (change));
    if (readLibraryFile())
    {
        // Memory now holds the file: every change it has not taken yet applies to it again.
        for (const auto& unsaved : unsavedLibraryChanges)
            unsaved();
    }
    else
    {
        // Running the whole queue here would repeat changes; a pending createCategory, for one,
        // would append its category a second time.
        unsavedLibraryChanges.back()(); // memory, kept, already holds the earlier ones
    }
    if (saveLibraryOrganization())
        unsavedLibraryChanges.clear();
    // Needed even when the save failed, since the lists in memory have changed either way.
    rebuildFilteredModeList();
}

//==============================================================================
// Changes. Each states what the user asked for as seen in this pool (add or remove, expand or
// collapse) and applies that to the library as the file holds it now.

void ModularGridPanel::toggleFavorite (int mode)
{
    if (! isValidMode (mode))
        return;
    // Decided now, from what the user sees, and not inside the change. If another instance has
    // already added this favourite, adding it again does nothing, where a plain toggle would
    // remove it.
    const bool add = favoriteModes.count (mode) == 0;
    applyLibraryChange ([this, mode, add] {
        if (add)
            favoriteModes.insert (mode);
        else
            favoriteModes.erase (mode);
    });
}

void ModularGridPanel::toggleModeInCategory (int categoryIndex, int mode)
{
    if (categoryIndex < 0 || categoryIndex >= (int) customCategories.size() || ! isValidMode (mode))
        return;
    // This reference is good only until applyLibraryChange, which may clear and refill
    // customCategories; the change therefore captures add and not the list.
    const auto& modes = customCategories[(size_t) categoryIndex].modes;
    const bool add = std::find (modes.begin(), modes.end(), mode) == modes.end();
    // A copy of the list as the user saw it. By the time the change runs, customCategories may
    // hold the file's list, in which categoryIndex can mean another category.
    const auto before = customCategories;
    applyLibraryChange ([this, before, categoryIndex, mode, add] {
        const int i = findSameCategory (before, categoryIndex, customCategories);
        if (i < 0)
            return;
        auto& members = customCategories[(size_t) i].modes;
        const auto found = std::find (members.begin(), members.end(), mode);
        // Both branches check membership again, because the file may already hold the wanted
        // state; the mode is then neither added twice nor erased through an end iterator.
        if (add && found == members.end())
            members.push_back (mode);
        else if (! add && found != members.end())
            members.erase (found);
    });
}

void ModularGridPanel::setFavoritesCollapsed (bool collapsed)
{
    applyLibraryChange ([this, collapsed] { favoritesCollapsed = collapsed; });
}

void ModularGridPanel::setAllEffectsCollapsed (bool collapsed)
{
    applyLibraryChange ([this, collapsed] { allEffectsCollapsed = collapsed; });
}

void ModularGridPanel::setCategoryCollapsed (int categoryIndex, bool collapsed)
{
    if (categoryIndex < 0 || categoryIndex >= (int) customCategories.size())
        return;
    // Taken before the file is read, so that the index is resolved against the list it came from.
    const auto before = customCategories;
    applyLibraryChange ([this, before, categoryIndex, collapsed] {
        if (const int i = findSameCategory (before, categoryIndex, customCategories); i >= 0)
            customCategories[(size_t) i].collapsed = collapsed;
    });
}

void ModularGridPanel::renameCategory (int categoryIndex, const juce::String& newName)
{
    // Trimming comes first so that a name of blanks counts as empty and the rename is dropped.
    const auto name = newName.trim();
    if (name.isEmpty() || categoryIndex < 0 || categoryIndex >= (int) customCategories.size())
        return;
    // Holds the old name, which is what findSameCategory looks for in the file's list.
    const auto before = customCategories;
    applyLibraryChange ([this, before, categoryIndex, name] {
        if (const int i = findSameCategory (before, categoryIndex, customCategories); i >= 0)
            customCategories[(size_t) i].name = name;
    });
}

void ModularGridPanel::deleteCategory (int categoryIndex)
{
    if (categoryIndex < 0 || categoryIndex >= (int) customCategories.size())
        return;
    const auto before = customCategories;
    applyLibraryChange ([this, before, categoryIndex] {
        // When the category is already gone from the file, the lookup gives -1 and nothing is
        // erased.
        if (const int i = findSameCategory (before, categoryIndex, customCategories); i >= 0)
            customCategories.erase (customCategories.begin() + i);
    });
}

void ModularGridPanel::createCategory (const juce::String& enteredName, int firstMode)
{
    const auto name = enteredName.trim();
    if (name.isEmpty())
        return;
    CustomEffectCategory category;
    category.name = name;
    // Without a valid first mode the category simply starts empty.
    if (isValidMode (firstMode))
        category.modes.push_back (firstMode);
    // No lookup is needed: the new category goes to the end of whatever list is current, even if
    // its name is already taken.
    applyLibraryChange ([this, category] { customCategories.push_back (category); });
}

//==============================================================================
// Prompts

std::unique_ptr<juce::AlertWindow> ModularGridPanel::createCategoryPrompt (int categoryIndex) const
{
    // An index outside the list, such as the -1 from promptCreateCategory, selects the wording for
    // a new category.
    const bool rename = categoryIndex >= 0 && categoryIndex < (int) customCategories.size();
    auto window = std::make_unique<juce::AlertWindow> (
        rename ? "Rename FX Category" : "New FX Category",
        rename ? "Edit the category name:" : "Enter a name for the new collapsible FX category:",
        juce::MessageBoxIconType::NoIcon, const_cast<ModularGridPanel*> (this));
    window->setLookAndFeel (&getLookAndFeel());
    window->addTextEditor ("catName", rename ? customCategories[(size_t) categoryIndex].name : juce::String ("My Category"),
                           "Category Name:", false);
    // The handlers act on result 1 alone, so Cancel and Escape, which give 0, change nothing.
    window->addButton (rename ? "Save" : "Create", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    return window;
}

void ModularGridPanel::handleCreatePromptResult (int result, const juce::String& enteredName, int firstMode)
{
    if (result == 1)
        createCategory (enteredName, firstMode);
}

void ModularGridPanel::handleRenamePromptResult (int result, const juce::String& enteredName, int categoryIndex)
{
    if (result == 1)
        renameCategory (categoryIndex, enteredName);
}

namespace
{
/** Shows a prompt modally and asynchronously; the handler gets the result and the field's text
    and runs only while the pool exists. The window is deleted whatever the result. */
void launchPrompt (std::unique_ptr<juce::AlertWindow> window, ModularGridPanel& pool,
                   std::function<void (ModularGridPanel&, int, const juce::String&)> handler)
{
    // The raw pointer has no owner until the callback takes it back. The final false of
    // enterModalState keeps the framework from deleting the window as well.
    auto* w = window.release();
    juce::WeakReference<ModularGridPanel> safe (&pool);
    w->enterModalState (true, juce::ModalCallbackFunction::create ([w, safe, handler] (int result) {
                            // Ownership is taken before the pool is checked, so the window is
                            // freed even when the pool has gone meanwhile.
                            std::unique_ptr<juce::AlertWindow> owned (w);
                            if (auto* p = safe.get())
                                handler (*p, result, owned->getTextEditorContents ("catName"));
                        }),
                        false);
}
} // namespace

void ModularGridPanel::promptCreateCategory (int firstMode)
{
    launchPrompt (createCategoryPrompt (-1), *this, [firstMode] (ModularGridPanel& p, int result, const juce::String& text) {
        p.handleCreatePromptResult (result, text, firstMode);
    });
}

void ModularGridPanel::promptRenameCategory (int categoryIndex)
{
    // renameCategory checks the range again later, as the list can shrink while the prompt is
    // open.
    if (categoryIndex < 0 || categoryIndex >= (int) customCategories.size())
        return;
    launchPrompt (createCategoryPrompt (categoryIndex), *this,
                  [categoryIndex] (ModularGridPanel& p, int result, const juce::String& text) {
                      p.handleRenamePromptResult (result, text, categoryIndex);
                  });
}

//==============================================================================
// Menus

juce::PopupMenu ModularGridPanel::buildEffectContextMenu (int mode, int categoryIndex) const
{
    // The item ids here are the results handleEffectMenuResult tests, so the two must change
    // together. An invalid mode gives an empty menu.
    juce::PopupMenu menu;
    if (! isValidMode (mode))
        return menu;
    menu.addSectionHeader (modeNames[mode]);
    menu.addItem (1, favoriteModes.count (mode) > 0 ? "Remove from Favorites" : "Add to Favorites (Pin to Top)");
    menu.addSeparator();
    if (! customCategories.empty())
    {
        juce::PopupMenu sub;
        for (int i = 0; i < (int) customCategories.size(); ++i)
        {
            const auto& c = customCategories[(size_t) i];
            const bool member = std::find (c.modes.begin(), c.modes.end(), mode) != c.modes.end();
            // Ids from 100 up carry the category's index clear of the fixed ids 1 to 3: the third
            // category has id 102, and the handler turns it back into index 2.
            sub.addItem (100 + i, c.name, true, member);
        }
        menu.addSubMenu ("Add / Remove in Category", sub);
    }
    if (categoryIndex >= 0 && categoryIndex < (int) customCategories.size())
        menu.addItem (2, "Remove from \"" + customCategories[(size_t) categoryIndex].name + "\"");
    menu.addItem (3, "New Category with this FX...");
    return menu;
}

void ModularGridPanel::handleEffectMenuResult (int result, int mode, int categoryIndex)
{
    // A menu closed without a choice gives 0, which matches no branch.
    if (result == 1)
        toggleFavorite (mode);
    else if (result == 2 && categoryIndex >= 0)
        toggleModeInCategory (categoryIndex, mode);
    else if (result == 3)
        promptCreateCategory (mode);
    else if (result >= 100)
        toggleModeInCategory (result - 100, mode);
}

void ModularGridPanel::showEffectContextMenu (int mode, int categoryIndex)
{
    if (! isValidMode (mode))
        return;
    // The menu is asynchronous and can outlive the panel, so the callback goes through a weak
    // reference instead of this.
    juce::WeakReference<ModularGridPanel> safe (this);
    inLookOf (*this, buildEffectContextMenu (mode, categoryIndex))
        .showMenuAsync (getContextMenuOptions(), [safe, mode, categoryIndex] (int result) {
            if (auto* p = safe.get())
                p->handleEffectMenuResult (result, mode, categoryIndex);
        });
}

juce::PopupMenu ModularGridPanel::buildCategoryContextMenu (int categoryIndex) const
{
    // Ids 1 to 4 match the cases in handleCategoryMenuResult; an index outside the list gives an
    // empty menu.
    juce::PopupMenu menu;
    if (categoryIndex < 0 || categoryIndex >= (int) customCategories.size())
        return menu;
    const auto& c = customCategories[(size_t) categoryIndex];
    menu.addSectionHeader ("Category: " + c.name);
    menu.addItem (1, c.collapsed ? "Expand Category" : "Collapse Category");
    menu.addItem (2, "Rename Category...");
    menu.addSeparator();
    menu.addItem (3, "New Category...");
    menu.addItem (4, "Delete Category");
    return menu;
}

void ModularGridPanel::handleCategoryMenuResult (int result, int categoryIndex)
{
    // Checked again because the list can have shrunk while the menu was open.
    if (categoryIndex < 0 || categoryIndex >= (int) customCategories.size())
        return;
    switch (result)
    {
        case 1: setCategoryCollapsed (categoryIndex, ! customCategories[(size_t) categoryIndex].collapsed); break;
        case 2: promptRenameCategory (categoryIndex); break;
        case 3: promptCreateCategory (-1); break;
        case 4: deleteCategory (categoryIndex); break;
        default: break;
    }
}

void ModularGridPanel::showCategoryContextMenu (int categoryIndex)
{
    if (categoryIndex < 0 || categoryIndex >= (int) customCategories.size())
        return;
    juce::WeakReference<ModularGridPanel> safe (this);
    inLookOf (*this, buildCategoryContextMenu (categoryIndex))
        .showMenuAsync (getContextMenuOptions(), [safe, categoryIndex] (int result) {
            if (auto* p = safe.get())
                p->handleCategoryMenuResult (result, categoryIndex);
        });
}

//==============================================================================
void ModularGridPanel::sortModeIndicesAlphanumeric (std::vector<int>& modes) const
{
    // An invalid mode gets an empty name instead of reading outside modeNames.
    auto nameOf = [this] (int m) { return isValidMode (m) ? modeNames[m] : juce::String(); };
    std::sort (modes.begin(), modes.end(), [&] (int a, int b) {
        // Natural order compares runs of digits as numbers, so a name ending in 2 comes before the
        // same name ending in 10; case is ignored.
        const int c = nameOf (a).compareNatural (nameOf (b), false);
        // Equal names fall back to the mode number, since std::sort does not keep equal elements
        // in their earlier order.
        return c != 0 ? c < 0 : a < b;
    });
}
} // namespace gwk

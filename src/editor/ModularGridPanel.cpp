// SPDX-License-Identifier: GPL-3.0-or-later
// The effects and media pool: list model, painting, clicks, stepping, drags, grid buttons and imports.
// The organisation of favourites and categories and its file live in EffectsLibrary.cpp.
#include "editor/ModularGridPanel.h"
#include "look/PopUpLook.h"
#include "core/Parameters.h"
#include "core/VisualModes.h"

namespace gwk
{
namespace
{
// Height in pixels of the title strip: paint() fills it and draws its divider just below, and
// resized() puts the preview button inside it, so both must use this one value.
constexpr int kHeaderHeight = 28;
// Used by resized() to decide when the panel switches to its compact layout.
constexpr int kMinVisibleEffectRows = 4;
const juce::String kDragPrefix = "GWK_MODE:";
/** What the pool shows of the stage: the selected effect and the lit quick grid button. */
constexpr const char* kStageParameterIds[] = { "visual_mode", "grid_rows", "grid_cols" };

// Picks the "3D" or "2D" badge in the list. It does not follow whole categories of eight: 32 to 63
// are four full blocks, but 74, 75 and 77 are single modes inside the block 72 to 79, whose other
// modes get "2D".
bool isThreeDMode (int mode) noexcept
{
    return (mode >= 32 && mode <= 63) || mode == 74 || mode == 75 || mode == 77;
}

/** Removes a strip from the top of an area, never more than it holds. */
juce::Rectangle<int> takeTop (juce::Rectangle<int>& area, int h) { return area.removeFromTop (juce::jmin (h, area.getHeight())); }
// Bottom counterpart of takeTop. In a panel that is too short, the strips taken last come out
// smaller or empty, so no control is laid out beyond the area.
juce::Rectangle<int> takeBottom (juce::Rectangle<int>& area, int h)
{
    return area.removeFromBottom (juce::jmin (h, area.getHeight()));
}
juce::Rectangle<int> takeLeft (juce::Rectangle<int>& area, int w) { return area.removeFromLeft (juce::jmin (w, area.getWidth())); }
} // namespace

// Up and down are refused here so that they travel on to the parent's keyPressed, which skips
// headings and applies the effect. The stock list box would consume them and only move its
// selection. Other keys keep their usual list behaviour.
bool ModularGridPanel::EffectsListBox::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::downKey))
        return false;
    return juce::ListBox::keyPressed (key);
}

// Builds the controls in dependency order: effect names and the saved organisation come first,
// because the first rebuildFilteredModeList() reads both, along with the category box and the
// search text. Parameter listeners are added at the end.
ModularGridPanel::ModularGridPanel (juce::AudioProcessorValueTreeState& state) : parameterState (state)
{
    modeNames = getVisualModeNames();
    loadLibraryOrganization();

    // The click must not flip the button's own toggle state. livePreviewEnabled is the single
    // source, and setLivePreviewEnabled() derives the button's text and colours from it.
    previewButton.setClickingTogglesState (false);
    previewButton.onClick = [this] { setLivePreviewEnabled (! livePreviewEnabled, true); };
    addAndMakeVisible (previewButton);
    // Sets the starting look without notifying, so building the panel does not report a preview
    // change.
    setLivePreviewEnabled (true, false);

    categoryFilterBox.addItem ("All Categories (80 Effects)", 1);
    const auto categories = getVisualCategoryNames();
    // Item ids are the category index plus 2, since 1 means all categories and a combo box
    // reserves 0 for no selection. passesFilter() undoes this offset: category 3 has id 5, and 5 -
    // 2 = 3 admits modes 24 to 31.
    for (int i = 0; i < categories.size(); ++i)
        categoryFilterBox.addItem (categories[i], i + 2);
    categoryFilterBox.setSelectedId (1, juce::dontSendNotification);
    categoryFilterBox.onChange = [this] { rebuildFilteredModeList(); };
    addAndMakeVisible (categoryFilterBox);

    searchBox.setMultiLine (false);
    searchBox.setTextToShowWhenEmpty ("Search effects (right-click FX for Favorites/Categories)...", juce::Colour (0xff71717a));
    searchBox.onTextChange = [this] { rebuildFilteredModeList(); };
    addAndMakeVisible (searchBox);

    // The list keeps a plain pointer to this panel as its model, which the destructor clears
    // again.
    effectsList.setModel (this);
    effectsList.setRowHeight (26);
    effectsList.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff141417));
    effectsList.setColour (juce::ListBox::outlineColourId, juce::Colour (0xff27272e));
    effectsList.setOutlineThickness (1);
    // A row is picked when the button comes up without a drag: a drag that starts on a row only
    // carries that row's effect to where it is dropped, and picks nothing here.
    effectsList.setRowSelectedOnMouseDown (false);
    addAndMakeVisible (effectsList);
    rebuildFilteredModeList();

    auto styleSectionLabel = [] (juce::Label& label, const juce::String& text) {
        label.setText (text, juce::dontSendNotification);
        label.setFont (juce::Font (10.0f, juce::Font::bold));
        label.setColour (juce::Label::textColourId, juce::Colour (0xff9ca3af));
    };
    styleSectionLabel (gridLayoutLabel, "MODULAR WALL LAYOUT");
    addAndMakeVisible (gridLayoutLabel);
    // The sizes stand in the order of gridButtons. updateGridButtonHighlights() holds the same
    // list, and the two must stay equal or the wrong button lights up.
    const int sizes[5] = { 1, 2, 3, 4, 6 };
    for (int i = 0; i < 5; ++i)
    {
        // A copy for the lambda to capture by value, so each button keeps its own size after the
        // loop has moved on.
        const int n = sizes[i];
        gridButtons[i]->onClick = [this, n] { setQuickGridSize (n, n); };
        addAndMakeVisible (*gridButtons[i]);
    }
    updateGridButtonHighlights();
    addAndMakeVisible (independentTilesToggle);
    independentTilesAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        parameterState, "grid_independent", independentTilesToggle);

    styleSectionLabel (mediaLabel, "MEDIA POOL ASSETS");
    addAndMakeVisible (mediaLabel);
    // Shown whenever the selected id is 0. dispatchImportSelection() returns the box to 0 after
    // each choice, which makes it read like a menu button.
    importMediaBox.setTextWhenNothingSelected ("+ Import Media Asset");
    importMediaBox.setTextWhenNoChoicesAvailable ("+ Import Media Asset");
    importMediaBox.setTooltip ("Select 3D Model (GLB, FBX, GLTF, OBJ), Audio Track, or Overlay to import");
    importMediaBox.addSectionHeading ("3D Models & Geometry");
    importMediaBox.addItem ("3D Model - glTF Binary (*.glb)", importGlb);
    importMediaBox.addItem ("3D Model - glTF 2.0 (*.gltf)", importGltf);
    importMediaBox.addItem ("3D Model - Autodesk Filmbox (*.fbx)", importFbx);
    importMediaBox.addItem ("3D Model - Wavefront OBJ (*.obj)", importObj);
    importMediaBox.addItem ("All 3D Models (*.glb, *.gltf, *.fbx, *.obj)", importAnyModel);
    importMediaBox.addSeparator();
    importMediaBox.addSectionHeading ("Video & Image Media (M Tracks)");
    importMediaBox.addItem ("Video or Image File (*.mp4, *.mov, *.webm, *.png, *.jpg, *.webp...)", importVideo);
    importMediaBox.addItem ("Image File onto Media Track (*.png, *.jpg, *.jpeg, *.webp, *.bmp, *.gif)", importImage);
    importMediaBox.addSeparator();
    importMediaBox.addSectionHeading ("Audio Tracks");
    importMediaBox.addItem ("Audio Track (*.wav, *.mp3, *.flac, *.ogg, *.aiff)", importAudio);
    importMediaBox.addSeparator();
    importMediaBox.addSectionHeading ("Visual Overlays & Shaders");
    importMediaBox.addItem ("Logo / Overlay Image (*.png, *.jpg, *.jpeg)", importLogo);
    importMediaBox.addItem ("Custom GLSL Fragment Shader (*.frag, *.glsl)", importShader);
    importMediaBox.onChange = [this] { dispatchImportSelection (importMediaBox.getSelectedId()); };
    addAndMakeVisible (importMediaBox);

    formatsLabel.setText ("Formats: MP4 | MOV | WebM | GLB | FBX | GLTF | OBJ | WAV | PNG", juce::dontSendNotification);
    formatsLabel.setFont (juce::Font (11.0f, juce::Font::plain));
    formatsLabel.setColour (juce::Label::textColourId, juce::Colour (0xffa1a1aa));
    formatsLabel.setJustificationType (juce::Justification::centred);
    formatsLabel.setMinimumHorizontalScale (1.0f); // wrapped onto a second line, never squeezed
    addAndMakeVisible (formatsLabel);

    // Each id registered here is removed in the destructor from the same array, so a new stage
    // parameter needs adding only there.
    for (const auto* id : kStageParameterIds)
        parameterState.addParameterListener (id, this);
}

// Order matters: the listeners go first, so no further change can request an update, and only then
// is the pending one cancelled. The other way round, a change arriving in between could queue an
// update for a panel that is being destroyed.
ModularGridPanel::~ModularGridPanel()
{
    for (const auto* id : kStageParameterIds)
        parameterState.removeParameterListener (id, this);
    cancelPendingUpdate();
    independentTilesAttachment.reset();
    effectsList.setModel (nullptr);
}

//==============================================================================
int ModularGridPanel::getCurrentVisualMode() const
{
    return (int) getPlainParameterValue (parameterState, "visual_mode", -1.0f);
}

// Writes any whole-number parameter by its id, not just the mode: the quick grid buttons use it
// for rows and columns too.
void ModularGridPanel::writeModeParameter (const juce::String& id, int value)
{
    setPlainParameterValue (parameterState, id, (float) value);
}

// Decides whether a mode appears under the present category and search text; both conditions must
// hold. The validity check comes first because the mode later indexes modeNames.
bool ModularGridPanel::passesFilter (int mode) const
{
    if (! isValidMode (mode))
        return false;
    const int c = categoryFilterBox.getSelectedId();
    // Each category covers eight consecutive modes, so whole-number division gives its index: mode
    // 37 gives 37 / 8 = 4 and passes only with id 6. Ids below 2 do not restrict the category.
    if (c >= 2 && mode / 8 != c - 2)
        return false;
    const auto s = searchBox.getText().trim();
    return s.isEmpty() || modeNames[mode].containsIgnoreCase (s);
}

// Refills rows from scratch: favourites, then custom categories, then all effects. One mode may
// appear in several sections, so a row number does not identify an effect, and row numbers are not
// stable from one rebuild to the next. Collapsed sections contribute only their heading, which
// still carries the full count of matching effects.
void ModularGridPanel::rebuildFilteredModeList()
{
    rows.clear();
    const auto search = searchBox.getText().trim();

    std::vector<int> favourites;
    for (int m : favoriteModes)
        if (passesFilter (m))
            favourites.push_back (m);
    sortModeIndicesAlphanumeric (favourites);
    // The heading depends on the filtered favourites, so it disappears when none of them match.
    if (! favourites.empty())
    {
        EffectListRow header;
        header.kind = FavoritesHeader;
        header.label = "FAVORITES";
        header.count = (int) favourites.size();
        header.collapsed = favoritesCollapsed;
        rows.push_back (header);
        if (! favoritesCollapsed)
            for (int m : favourites)
            {
                EffectListRow r;
                r.mode = m;
                r.isFavorite = true;
                rows.push_back (r);
            }
    }

    for (int i = 0; i < (int) customCategories.size(); ++i)
    {
        const auto& category = customCategories[(size_t) i];
        std::vector<int> members;
        for (int m : category.modes)
            if (passesFilter (m))
                members.push_back (m);
        sortModeIndicesAlphanumeric (members);
        // A category stays when there is no search, when a member matches, or when its own name
        // matches. A name match keeps the heading but does not let its members past the filter, so
        // the heading can show a count of 0. Without a search, an empty category stays visible and
        // can still be right-clicked.
        if (! (search.isEmpty() || ! members.empty() || category.name.containsIgnoreCase (search)))
            continue;
        EffectListRow header;
        header.kind = CategoryHeader;
        header.label = category.name;
        // An index into customCategories, valid only as long as that vector keeps its order. After
        // adding, removing or moving a category the rows must be rebuilt before they are used
        // again.
        header.customCategory = i;
        header.count = (int) members.size();
        header.collapsed = category.collapsed;
        rows.push_back (header);
        if (! category.collapsed)
            for (int m : members)
            {
                EffectListRow r;
                r.mode = m;
                r.customCategory = i;
                r.isFavorite = favoriteModes.count (m) > 0;
                rows.push_back (r);
            }
    }

    std::vector<int> all;
    // This section keeps the order of the mode numbers, while the sections above are sorted by
    // sortModeIndicesAlphanumeric().
    for (int m = 0; m < modeNames.size(); ++m)
        if (passesFilter (m))
            all.push_back (m);
    // Looks at the unfiltered favourites and categories, so typing a search does not switch
    // between the sectioned and the plain list. With neither present, the effects are listed
    // without a heading and allEffectsCollapsed has no influence, as there would be nothing to
    // click to open them again.
    const bool hasHeader = ! favoriteModes.empty() || ! customCategories.empty();
    if (! hasHeader || ! all.empty())
    {
        bool showRows = true;
        if (hasHeader)
        {
            EffectListRow header;
            header.kind = AllEffectsHeader;
            header.label = "ALL EFFECTS";
            header.count = (int) all.size();
            header.collapsed = allEffectsCollapsed;
            rows.push_back (header);
            showRows = ! allEffectsCollapsed;
        }
        if (showRows)
            for (int m : all)
            {
                EffectListRow r;
                r.mode = m;
                r.isFavorite = favoriteModes.count (m) > 0;
                rows.push_back (r);
            }
    }

    // updateContent() makes the list ask for the row count again. The repaint is needed as well,
    // because the new rows may differ in content while their number stays the same.
    effectsList.updateContent();
    effectsList.repaint();
}

//==============================================================================
int ModularGridPanel::getNumRows() { return (int) rows.size(); }

void ModularGridPanel::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    // A list box may also ask for the blank rows below the last item to be painted, so the number
    // has to be checked before it indexes rows.
    if (rowNumber < 0 || rowNumber >= (int) rows.size())
        return;
    const auto& row = rows[(size_t) rowNumber];
    const float w = (float) width, h = (float) height;

    if (row.kind != Effect)
    {
        const bool fav = row.kind == FavoritesHeader;
        g.fillAll (juce::Colour (fav ? 0xff25221a : 0xff212127));
        g.setColour (juce::Colour (0xff101014));
        g.fillRect (0.0f, h - 1.0f, w, 1.0f);

        const float c = h / 2.0f;
        juce::Path triangle;
        // A collapsed section gets a triangle pointing right, an open one a triangle pointing
        // down.
        if (row.collapsed)
            triangle.addTriangle (8.5f, c - 4.0f, 8.5f, c + 4.0f, 14.5f, c);
        else
            triangle.addTriangle (7.0f, c - 2.5f, 15.0f, c - 2.5f, 11.0f, c + 3.5f);
        g.setColour (juce::Colour (fav ? 0xfff59e0b : (row.kind == CategoryHeader ? 0xffe15a3e : 0xff9ca3af)));
        g.fillPath (triangle);

        const auto text = (fav ? "* " + row.label : row.label) + " (" + juce::String (row.count) + ")";
        g.setColour (juce::Colour (fav ? 0xfffbbf24 : 0xffe4e4e7));
        g.setFont (juce::Font (10.5f, juce::Font::bold));
        g.drawText (text, juce::Rectangle<float> (22.0f, 0.0f, w - 28.0f, h), juce::Justification::centredLeft, true);
        return;
    }

    const int m = row.mode;
    if (! isValidMode (m))
        return;
    const int cur = getCurrentVisualMode();
    const bool live = livePreviewEnabled;

    // Selection wins over the current effect, and that wins over the stripe on odd rows. The
    // current effect is tinted only while the preview is live, and in every section where it
    // appears, even if the selected row is another copy of it.
    if (rowIsSelected)
        g.fillAll (juce::Colour (live ? 0xff2b384e : 0xff232329));
    else if (m == cur && live)
        g.fillAll (juce::Colour (0xff2b384e));
    else if (rowNumber % 2 == 1)
        g.fillAll (juce::Colour (0xff18181c));

    // Rows inside a custom category and favourite rows are indented by 6 more pixels than plain
    // ones.
    const float x = (row.customCategory >= 0 || row.isFavorite) ? 12.0f : 6.0f;

    const juce::Rectangle<float> badge (x, (h - 15.0f) / 2.0f, 24.0f, 15.0f);
    const bool threeD = isThreeDMode (m);
    g.setColour (threeD ? juce::Colour (0xffe15a3e).withAlpha (0.85f) : juce::Colour (0xff3b82f6).withAlpha (0.75f));
    g.fillRoundedRectangle (badge, 3.0f);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (9.5f, juce::Font::bold));
    g.drawText (threeD ? "3D" : "2D", badge, juce::Justification::centred, false);

    // Space kept free on the right: f for the star or the plain margin, plus 36 for the pill and
    // its gap. For a current favourite in a row 300 wide, f is 22 and r is 58: the text runs from
    // 42 to 242, the pill from 250 to 278, and the star is centred at 289.
    const float f = row.isFavorite ? 22.0f : 6.0f;
    const float r = (m == cur ? 36.0f : 0.0f) + f;
    g.setColour ((rowIsSelected || m == cur) ? juce::Colours::white : juce::Colour (0xffe4e4e7));
    g.setFont (juce::Font (11.5f, juce::Font::plain));
    g.drawText (modeNames[m], juce::Rectangle<float> (x + 30.0f, 0.0f, w - x - 30.0f - r, h),
                juce::Justification::centredLeft, true);

    if (m == cur)
    {
        const juce::Rectangle<float> pill (w - 28.0f - f, (h - 15.0f) / 2.0f, 28.0f, 15.0f);
        g.setColour (juce::Colour (live ? 0xff059669 : 0xff3f3f46));
        g.fillRoundedRectangle (pill, 3.0f);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (9.0f, juce::Font::bold));
        g.drawText (live ? "ON" : "OFF", pill, juce::Justification::centred, false);
    }

    if (row.isFavorite)
    {
        juce::Path star;
        star.addStar ({ w - 11.0f, h / 2.0f }, 5, 2.3f, 5.5f, 0.0f);
        g.setColour (juce::Colour (0xfffbbf24));
        g.fillPath (star);
    }
}

void ModularGridPanel::listBoxItemClicked (int rowNumber, const juce::MouseEvent& e)
{
    if (rowNumber < 0 || rowNumber >= (int) rows.size())
        return;
    // Taken by value, so the row's data stays usable even if an action below refills rows.
    const auto row = rows[(size_t) rowNumber];
    const bool popup = e.mods.isPopupMenu();
    // Remembered before any menu opens, because getContextMenuOptions() places the menu at this
    // point.
    if (popup)
        contextMenuPoint = e.getScreenPosition();

    switch (row.kind)
    {
        case FavoritesHeader:
            if (! popup)
                setFavoritesCollapsed (! favoritesCollapsed);
            break;
        case AllEffectsHeader:
            if (! popup)
                setAllEffectsCollapsed (! allEffectsCollapsed);
            break;
        case CategoryHeader:
            if (popup)
                showCategoryContextMenu (row.customCategory);
            else if (row.customCategory >= 0 && row.customCategory < (int) customCategories.size())
                setCategoryCollapsed (row.customCategory, ! customCategories[(size_t) row.customCategory].collapsed);
            break;
        case Effect:
        default:
            if (popup)
            {
                showEffectContextMenu (row.mode, row.customCategory);
            }
            else if (isValidMode (row.mode))
            {
                // Clicking the effect already on stage switches the preview on or off and leaves
                // the mode alone. Clicking another one turns the preview on first, then writes the
                // mode and reports it, so a new choice is never made with the preview off.
                if (row.mode == getCurrentVisualMode())
                {
                    setLivePreviewEnabled (! livePreviewEnabled, true);
                }
                else
                {
                    setLivePreviewEnabled (true, true);
                    writeModeParameter ("visual_mode", row.mode);
                    if (onVisualModeSelected)
                        onVisualModeSelected (row.mode);
                }
                effectsList.repaint();
            }
            break;
    }
}

void ModularGridPanel::selectedRowsChanged (int) { effectsList.repaint(); }

juce::PopupMenu ModularGridPanel::buildBackgroundMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "New FX Category...");
    return menu;
}

void ModularGridPanel::handleBackgroundMenuResult (int result)
{
    // Matches the item id given in buildBackgroundMenu(). A menu closed without a choice returns 0
    // and does nothing.
    if (result == 1)
        promptCreateCategory (-1);
}

void ModularGridPanel::backgroundClicked (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        return;
    contextMenuPoint = e.getScreenPosition();
    // The menu returns at once and answers later, when the panel may already be gone. The safe
    // pointer then reads as null and the answer is dropped.
    juce::Component::SafePointer<ModularGridPanel> safe (this);
    inLookOf (*this, buildBackgroundMenu())
        .showMenuAsync (getContextMenuOptions(), [safe] (int result) {
            if (safe != nullptr)
                safe->handleBackgroundMenuResult (result);
        });
}

// Describes a drag by the first selected row, as the prefix followed by the mode number: mode 12
// gives "GWK_MODE:12". An empty result starts no drag, which is how headings stay put. Code that
// receives the drop has to parse this same format.
juce::var ModularGridPanel::getDragSourceDescription (const juce::SparseSet<int>& selected)
{
    if (selected.isEmpty())
        return {};
    const int first = selected[0];
    if (first < 0 || first >= (int) rows.size())
        return {};
    const auto& row = rows[(size_t) first];
    if (row.kind != Effect || row.mode < 0)
        return {};
    return kDragPrefix + juce::String (row.mode);
}

juce::PopupMenu::Options ModularGridPanel::getContextMenuOptions() const
{
    // The menu opens where the list was clicked (or where the pointer is when no click placed it).
    const auto point = contextMenuPoint.value_or (juce::Desktop::getMousePosition());
    // A target area of one pixel makes the menu open at the point itself instead of beside a whole
    // component.
    return juce::PopupMenu::Options().withTargetScreenArea ({ point.x, point.y, 1, 1 });
}

//==============================================================================
bool ModularGridPanel::selectNextVisualMode (int step)
{
    // Steps through the visible rows only, so effects in collapsed sections or outside the filter
    // are passed over. Returns false, changing nothing, when the list is empty or no effect lies
    // in that direction.
    const int n = (int) rows.size();
    if (n == 0)
        return false;
    int b = juce::jmax (effectsList.getSelectedRow(), 0) + step;
    // Headings are skipped in the direction of travel. With effects in rows 2 and 4 and a heading
    // in row 3, a step of 1 from row 2 lands on row 4. There is no wrapping at either end.
    while (b >= 0 && b < n && rows[(size_t) b].kind != Effect)
        b += step;
    if (b < 0 || b >= n)
        return false;

    // The row is selected before the mode is written, because syncWithStage() leaves a selected
    // row alone if it already shows the current mode. Otherwise, stepping onto an effect in row 20
    // that is also a favourite in row 1 would throw the selection back to row 1.
    effectsList.selectRow (b);
    effectsList.scrollToEnsureRowIsOnscreen (b);
    const int mode = rows[(size_t) b].mode;
    if (isValidMode (mode))
    {
        setLivePreviewEnabled (true, true);
        writeModeParameter ("visual_mode", mode);
        if (onVisualModeSelected)
            onVisualModeSelected (mode);
    }
    return true;
}

// The result says whether the key was used. At either end of the list the arrow key is not
// consumed and goes on to the parent component.
bool ModularGridPanel::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::upKey))
        return selectNextVisualMode (-1);
    if (key.isKeyCode (juce::KeyPress::downKey))
        return selectNextVisualMode (1);
    return false;
}

//==============================================================================
void ModularGridPanel::setQuickGridSize (int r, int c)
{
    // Rows and columns are two separate writes, so going from 2 x 2 to 3 x 3 passes through 3 x 2,
    // where no button matches. The highlights are therefore refreshed after both, and the callback
    // reports the finished pair once.
    writeModeParameter ("grid_rows", r);
    writeModeParameter ("grid_cols", c);
    updateGridButtonHighlights();
    if (onGridSizeChanged)
        onGridSizeChanged (r, c);
}

void ModularGridPanel::updateGridButtonHighlights()
{
    const int r = (int) getPlainParameterValue (parameterState, "grid_rows", 0.0f);
    const int c = (int) getPlainParameterValue (parameterState, "grid_cols", 0.0f);
    const int sizes[5] = { 1, 2, 3, 4, 6 };
    // A button lights only when rows and columns both equal its size, so a 2 x 3 grid leaves all
    // five dark. No notification is sent, as this only mirrors the parameters.
    for (int i = 0; i < 5; ++i)
        gridButtons[i]->setToggleState (r == sizes[i] && c == sizes[i], juce::dontSendNotification);
}

// Brings the grid buttons and the list selection in line with the parameters. It only reads them,
// so it cannot set off another round of changes.
void ModularGridPanel::syncWithStage()
{
    updateGridButtonHighlights();

    const int current = getCurrentVisualMode();
    const int selected = effectsList.getSelectedRow();
    auto shows = [&] (int row) {
        return row >= 0 && row < (int) rows.size() && rows[(size_t) row].kind == Effect && rows[(size_t) row].mode == current;
    };
    // The same effect can stand in several sections. If the selected row already shows it, that
    // row is kept rather than moved to the first match.
    if (shows (selected))
        return;
    for (int row = 0; row < (int) rows.size(); ++row)
    {
        if (shows (row))
        {
            // The highlight follows the stage where the row is; the list stays where the user
            // scrolled it, so the row under the pointer does not change by itself.
            effectsList.selectRow (row, true);
            return;
        }
    }
    // The current effect has no row, being filtered out or inside a collapsed section, so no other
    // effect may look chosen.
    effectsList.deselectAllRows();
}

void ModularGridPanel::parameterChanged (const juce::String&, float)
{
    // Changes may come from the audio thread (host automation); the controls follow on the message
    // thread, at once when the change is made there.
    triggerAsyncUpdate();
    // handleUpdateNowIfNeeded() acts only on a pending update, which is why the trigger comes
    // first; it also uses that update up, so it does not run a second time later. The thread test
    // is false when no message manager exists and does not create one.
    if (juce::MessageManager::existsAndIsCurrentThread())
        handleUpdateNowIfNeeded();
}

void ModularGridPanel::handleAsyncUpdate() { syncWithStage(); }

// Stores the state and restyles the button; notify decides whether the owner hears of it. The list
// is repainted too, since its row tint and the ON/OFF pill depend on this flag.
void ModularGridPanel::setLivePreviewEnabled (bool enabled, bool notify)
{
    livePreviewEnabled = enabled;
    previewButton.setButtonText (enabled ? "Preview: ON" : "Preview: OFF");
    previewButton.setColour (juce::TextButton::buttonColourId, juce::Colour (enabled ? 0xff059669 : 0xff27272e));
    previewButton.setColour (juce::TextButton::textColourOffId, enabled ? juce::Colours::white : juce::Colour (0xffa1a1aa));
    if (notify && onLivePreviewChanged)
        onLivePreviewChanged (enabled);
    effectsList.repaint();
    repaint();
}

void ModularGridPanel::dispatchImportSelection (int id)
{
    if (id == 0)
        return;
    // Going back to 0 lets the same item be picked twice in a row, because a combo box reports
    // only a change of selection. It is done silently, so onChange does not run again from here;
    // the choice itself lives on in id.
    importMediaBox.setSelectedId (0, juce::dontSendNotification);

    auto model = [this] (const char* pattern, const char* title) {
        if (onImportModel)
            onImportModel (pattern, title);
    };
    switch (id)
    {
        case importGlb: model ("*.glb", "Load 3D Model - glTF Binary (.glb)"); break;
        case importGltf: model ("*.gltf", "Load 3D Model - glTF 2.0 (.gltf)"); break;
        case importFbx: model ("*.fbx", "Load 3D Model - Autodesk Filmbox (.fbx)"); break;
        case importObj: model ("*.obj", "Load 3D Model - Wavefront OBJ (.obj)"); break;
        case importAnyModel:
            // The general model callback is preferred, and the OBJ one serves only when the first
            // is not set. The single-format items above have no such fallback.
            if (onImportModel)
                onImportModel ("*.glb;*.gltf;*.fbx;*.obj", "Load Custom 3D Model (GLB, GLTF, FBX, OBJ)");
            else if (onImportObjModel)
                onImportObjModel();
            break;
        // Both entries lead to the same callback, which is not told which of the two was chosen.
        case importVideo:
        case importImage:
            if (onImportVideo)
                onImportVideo();
            break;
        case importAudio:
            if (onImportAudio)
                onImportAudio();
            break;
        case importLogo:
            if (onImportLogo)
                onImportLogo();
            break;
        case importShader:
            if (onImportShader)
                onImportShader();
            break;
        default: break;
    }
}

//==============================================================================
void ModularGridPanel::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colour (0xff1b1b1f));
    g.setColour (juce::Colour (0xff232329));
    g.fillRect (0, 0, w, juce::jmin (h, kHeaderHeight));
    g.setColour (juce::Colour (0xff111114));
    g.fillRect (0, kHeaderHeight, w, 1);
    g.setColour (juce::Colour (0xffe4e4e7));
    g.setFont (juce::Font (11.0f, juce::Font::bold));
    g.drawText ("EFFECTS & MEDIA POOL", juce::Rectangle<int> (10, 0, juce::jmax (0, w - 20), juce::jmin (h, kHeaderHeight)),
                juce::Justification::centredLeft, false);
    g.setColour (juce::Colour (0xff2a2a32));
    // Drawn last, so the outline lies over the header strip and the divider.
    g.drawRect (getLocalBounds(), 1);
}

// Cuts fixed blocks from the top and bottom and gives the list whatever is left. The media and
// grid blocks are taken before the filter and search boxes, so in a very short panel the list runs
// out of room first.
void ModularGridPanel::resized()
{
    updateGridButtonHighlights();
    auto area = getLocalBounds();
    auto header = takeTop (area, kHeaderHeight);
    previewButton.setBounds (header.removeFromRight (juce::jmin (92, header.getWidth())).reduced (4));

    area = area.reduced (8);

    // When the list would show fewer than four effects, the two section headings and the formats
    // line (the import menu names every format) make room for it, and the gaps narrow.
    const int filterAndSearch = 26 + 5 + 26 + 6;
    // Row heights plus 2 for the one-pixel outline at the top and bottom: 4 * 26 + 2 = 106.
    const int listWanted = kMinVisibleEffectRows * effectsList.getRowHeight() + 2;
    // The bracket is the full-size height of everything but the list: 76 + 8 + 68 + 8 + 63 = 223.
    // Compact mode thus starts when the area is under 329 high, which is a panel under 373 with
    // the header and margins. These numbers must follow any change to the blocks below.
    const bool compact = area.getHeight() - (76 + 8 + 68 + 8 + filterAndSearch) < listWanted;
    const int blockGap = compact ? 4 : 8;
    for (auto* label : { &gridLayoutLabel, &mediaLabel, &formatsLabel })
    {
        label->setVisible (! compact);
        if (compact)
            label->setBounds ({});
    }

    // The full block is 16 + 4 + 28 + 4 + 24 = 76; the compact one holds only the import box.
    auto media = takeBottom (area, compact ? 28 : 76);
    if (! compact)
    {
        mediaLabel.setBounds (takeTop (media, 16));
        takeTop (media, 4);
    }
    importMediaBox.setBounds (takeTop (media, 28));
    if (! compact)
    {
        takeTop (media, 4);
        formatsLabel.setBounds (takeTop (media, 24)); // two lines: one would squeeze the list unreadably small
    }
    takeBottom (area, blockGap);

    // The full block is 16 + 4 + 24 + 4 + 20 = 68; without the heading and its gap, 48 remain.
    auto grid = takeBottom (area, compact ? 48 : 68);
    if (! compact)
    {
        gridLayoutLabel.setBounds (takeTop (grid, 16));
        takeTop (grid, 4);
    }
    auto buttonRow = takeTop (grid, 24);
    // Five buttons share the row with four gaps of 4. At a width of 284 each gets (284 - 16) / 5 =
    // 53.
    const int bw = juce::jmax (0, (buttonRow.getWidth() - 16) / 5);
    for (int i = 0; i < 4; ++i)
    {
        gridButtons[i]->setBounds (takeLeft (buttonRow, bw));
        takeLeft (buttonRow, 4);
    }
    // The last button takes the rest of the row, including what the division dropped: 284 - 4 * 57
    // = 56 in the example above. The right edge thus stays flush.
    grid6Button.setBounds (buttonRow);
    takeTop (grid, 4);
    independentTilesToggle.setBounds (takeTop (grid, 20));
    takeBottom (area, blockGap);

    categoryFilterBox.setBounds (takeTop (area, 26));
    takeTop (area, 5);
    searchBox.setBounds (takeTop (area, 26));
    takeTop (area, 6);
    effectsList.setBounds (area);
}
} // namespace gwk

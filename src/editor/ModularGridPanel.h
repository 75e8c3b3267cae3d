// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "editor/MenuComboBox.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace gwk
{
/** The studio's "EFFECTS & MEDIA POOL": a filterable, sectioned list of the 80 visual modes with
    favourites and custom categories (kept in the per-user effects library file), a live-preview
    switch, quick buttons for the tile wall's size and the media import menu.

    The panel is the model of its own list box. It writes "visual_mode", "grid_rows" and
    "grid_cols" itself and is bound to "grid_independent" through an attachment. */
class ModularGridPanel : public juce::Component,
                         public juce::ListBoxModel,
                         private juce::AudioProcessorValueTreeState::Listener,
                         private juce::AsyncUpdater
{
public:
    /** One user category of effects. */
    struct CustomEffectCategory
    {
        juce::String name;
        bool collapsed = false;
        std::vector<int> modes; // member modes in the order they were added; a file may bring repeats
    };

    enum RowKind
    {
        FavoritesHeader = 0,
        CategoryHeader = 1,
        AllEffectsHeader = 2,
        Effect = 3
    };

    /** One row of the list. */
    struct EffectListRow
    {
        int kind = Effect;
        int mode = -1;           // Effect rows: the visual mode
        int customCategory = -1; // index into customCategories for a category's header and its rows
        juce::String label;      // headers only
        int count = 0;           // headers: modes in the section under the current filter
        bool collapsed = false;  // headers: the section's collapse state
        bool isFavorite = false; // Effect rows: the mode is a favourite
    };

    /** Ids of the import menu's items. */
    enum ImportItem
    {
        importGlb = 1,
        importGltf = 2,
        importFbx = 3,
        importObj = 4,
        importAnyModel = 5,
        importAudio = 10,
        importLogo = 20,
        importShader = 30,
        importVideo = 40,
        importImage = 41
    };

    explicit ModularGridPanel (juce::AudioProcessorValueTreeState& state);
    ~ModularGridPanel() override;

    //==============================================================================
    // Upward callbacks; each is skipped while empty.
    std::function<void()> onImportVideo;
    std::function<void()> onImportAudio;
    std::function<void()> onImportObjModel;
    std::function<void (const juce::String& filePattern, const juce::String& chooserTitle)> onImportModel;
    std::function<void()> onImportShader;
    std::function<void()> onImportLogo;
    std::function<void (int mode)> onVisualModeSelected;
    std::function<void (bool enabled)> onLivePreviewChanged;
    std::function<void (int rows, int cols)> onGridSizeChanged;

    //==============================================================================
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int rowNumber, juce::Graphics&, int width, int height, bool rowIsSelected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void backgroundClicked (const juce::MouseEvent&) override;
    juce::var getDragSourceDescription (const juce::SparseSet<int>& rowsToDescribe) override;

    /** Recomputes the rows from the filter, the search text and the organisation. */
    void rebuildFilteredModeList();
    void setLivePreviewEnabled (bool enabled, bool notify);
    void updateGridButtonHighlights();
    /** Puts the selection on the row of the mode the stage shows ("visual_mode"; none when that mode
        is not listed) unless the selected row already shows it, and lights the quick button of the
        grid in use, without scrolling the list. Runs by itself whenever one of those parameters
        changes. */
    void syncWithStage();
    void setQuickGridSize (int rows, int cols);
    /** Selects the next (step +1) or previous (step -1) effect row and picks its mode; false when
        there is none in that direction. */
    bool selectNextVisualMode (int step);

    /** Runs the import menu's action for an item id (0 does nothing). */
    void dispatchImportSelection (int itemId);
    /** True when the mode passes the category filter and the search text. */
    bool passesFilter (int mode) const;

    //==============================================================================
    // Effects library organisation (favourites and custom categories).

    /** The per-user library file: "Auralith Studio/effects_library.xml" in the application-data folder. */
    static juce::File getLibraryPrefsFile();
    /** Writes the organisation held in memory to the library file; false when the file could not
        be written (it is then left as it was). */
    bool saveLibraryOrganization();
    /** Reads the library file into memory; a missing, unreadable or foreign file changes nothing. */
    void loadLibraryOrganization();

    void toggleFavorite (int mode);
    void toggleModeInCategory (int categoryIndex, int mode);
    void setFavoritesCollapsed (bool collapsed);
    void setAllEffectsCollapsed (bool collapsed);
    void setCategoryCollapsed (int categoryIndex, bool collapsed);
    void renameCategory (int categoryIndex, const juce::String& newName);
    void deleteCategory (int categoryIndex);
    /** Appends a category named by the trimmed text (nothing for a blank one) holding firstMode
        when it is a valid mode. */
    void createCategory (const juce::String& name, int firstMode);

    void promptCreateCategory (int firstMode);
    void promptRenameCategory (int categoryIndex);
    void showEffectContextMenu (int mode, int categoryIndex);
    void showCategoryContextMenu (int categoryIndex);
    /** Where the list's context menus open: at the point of the last pop-up click on the list. */
    juce::PopupMenu::Options getContextMenuOptions() const;

    /** The menus and prompts, built apart from showing them, and their result handlers. */
    juce::PopupMenu buildEffectContextMenu (int mode, int categoryIndex) const;
    void handleEffectMenuResult (int result, int mode, int categoryIndex);
    juce::PopupMenu buildCategoryContextMenu (int categoryIndex) const;
    void handleCategoryMenuResult (int result, int categoryIndex);
    static juce::PopupMenu buildBackgroundMenu();
    void handleBackgroundMenuResult (int result);
    /** A prompt with the text field "catName"; the rename prompt when categoryIndex is valid. */
    std::unique_ptr<juce::AlertWindow> createCategoryPrompt (int categoryIndex) const;
    void handleCreatePromptResult (int result, const juce::String& enteredName, int firstMode);
    void handleRenamePromptResult (int result, const juce::String& enteredName, int categoryIndex);

    /** Sorts mode indices in the natural order of their display names (ties: smaller index first). */
    void sortModeIndicesAlphanumeric (std::vector<int>& modes) const;

    bool isValidMode (int mode) const noexcept { return mode >= 0 && mode < modeNames.size(); }
    int getCurrentVisualMode() const;

    //==============================================================================
    /** The list box: Up and Down go on to the panel (and the editor) instead of moving the
        selection by themselves, so stepping always picks effect rows. */
    class EffectsListBox : public juce::ListBox
    {
    public:
        using juce::ListBox::ListBox;
        bool keyPressed (const juce::KeyPress&) override;
    };

    juce::AudioProcessorValueTreeState& parameterState;
    juce::TextButton previewButton { "Preview: ON" };
    bool livePreviewEnabled = true;
    juce::ComboBox categoryFilterBox;
    juce::TextEditor searchBox;
    EffectsListBox effectsList { "EffectsPoolDragList" };
    juce::StringArray modeNames;
    std::set<int> favoriteModes;
    bool favoritesCollapsed = false, allEffectsCollapsed = false;
    std::vector<CustomEffectCategory> customCategories;
    std::vector<EffectListRow> rows;
    juce::Label gridLayoutLabel;
    juce::TextButton grid1Button { "1x1" }, grid2Button { "2x2" }, grid3Button { "3x3" }, grid4Button { "4x4" },
        grid6Button { "6x6" };
    juce::ToggleButton independentTilesToggle { "Independent Tile Modes" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> independentTilesAttachment;
    juce::Label mediaLabel;
    MenuComboBox importMediaBox;
    juce::Label formatsLabel;
    /** Screen position of the last pop-up click on the list; empty before the first. */
    std::optional<juce::Point<int>> contextMenuPoint;

private:
    /** Applies one change of the organisation: the file is read again first (another instance may
        have changed it), the change is applied to what it holds now, then the file is written and
        the list rebuilt. A change the file did not take is kept and applied again, before the next
        change, to what the file holds then. */
    void applyLibraryChange (std::function<void()> change);
    std::vector<std::function<void()>> unsavedLibraryChanges; // oldest first
    /** Reads the library file into memory; false (memory unchanged) when it is missing or unusable. */
    bool readLibraryFile();
    /** The index, in the categories just read from the file, of the category that was at index in
        the categories held before; -1 when it is gone. */
    static int findSameCategory (const std::vector<CustomEffectCategory>& before, int index,
                                 const std::vector<CustomEffectCategory>& now);
    void writeModeParameter (const juce::String& id, int value);
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void handleAsyncUpdate() override;
    juce::TextButton* gridButtons[5] = { &grid1Button, &grid2Button, &grid3Button, &grid4Button, &grid6Button };

    JUCE_DECLARE_WEAK_REFERENCEABLE (ModularGridPanel)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModularGridPanel)
};
} // namespace gwk

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <vector>

namespace gwk
{
/** The studio's "INSPECTOR": the processor's parameters on four tabs, attached to the parameter
    state by id, plus the live title text box and the logo buttons. A slider moved by the user's
    hand is reported through onParameterEditedByHand; values that arrive from anywhere else are not. */
class FXRackPanel : public juce::Component
{
public:
    /** A slider that tells, while its own mouse handlers run, that the user's hand moves it.
        Changes made by the host, presets, automation or the value box happen outside them. */
    class HandSlider : public juce::Slider
    {
    public:
        bool isBeingMovedByHand() const noexcept { return movingByHand; }
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

    private:
        bool movingByHand = false;
    };

    /** A tab button that writes its text on one line, never squeezed: the panel makes the tab row
        wide enough for it (two rows of two tabs when one row is too narrow). */
    class TabButton : public juce::TextButton
    {
    public:
        static juce::Font getTabFont();
        /** The width the text needs on one line, with the button's padding. */
        int getWidthNeeded() const;
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    /** A toggle whose text is drawn on one line at the inspector's text size, never squeezed. */
    class InspectorToggle : public juce::ToggleButton
    {
    public:
        using juce::ToggleButton::ToggleButton;
        static juce::Font getToggleFont();
        /** The width the tick box and the text need. */
        int getWidthNeeded() const;
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    /** A combo box whose text is drawn at the inspector's text size and ends in "..." when it does
        not fit, instead of being squeezed. */
    class InspectorComboBox : public juce::ComboBox
    {
    public:
        static juce::Font getComboFont();
        void resized() override;
    };

    /** One labelled slider attached to a parameter. */
    struct InspectorRow
    {
        InspectorRow() = default;
        ~InspectorRow() { attachment.reset(); }

        int tab = 0;
        juce::String parameterId;
        juce::Label label;
        HandSlider slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

        JUCE_DECLARE_NON_COPYABLE (InspectorRow)
    };

    explicit FXRackPanel (juce::AudioProcessorValueTreeState& state);
    ~FXRackPanel() override;

    //==============================================================================
    // Upward callbacks; each is skipped while empty.
    std::function<void (const juce::String&)> onOverlayTextChanged;
    std::function<void()> onImportObjModel;
    std::function<void (const juce::String& filePattern, const juce::String& chooserTitle)> onImportModel;
    std::function<void()> onImportShader;
    std::function<void()> onImportLogo;
    std::function<void()> onLogoToMediaTrack;
    std::function<void()> onClearLogo;
    std::function<void (const juce::String& parameterId, float normalisedValue)> onParameterEditedByHand;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

    void addInspectorRow (InspectorRow& row, int tab, const juce::String& labelText, const juce::String& parameterId);
    /** The tab "Color & FX". */
    static constexpr int colorAndFxTab = 1;
    void setActiveInspectorTab (int tab);
    void updateTabVisibility();
    void setSelectedTrackInfo (int trackIndex, const juce::String& trackCode, const juce::String& trackName, int trackType);
    /** Sets the logo to the middle of the picture and turns the built-in emblem on. */
    void centerLogo();
    /** Turns the text and logo overlay on (what the user asked to see) when it is off. */
    void enableOverlay();

    int getActiveTab() const noexcept { return activeTab; }
    const std::vector<InspectorRow*>& getRows() const noexcept { return rows; }
    InspectorRow* findRow (const juce::String& parameterId) const;

    //==============================================================================
    juce::AudioProcessorValueTreeState& parameterState;
    int activeTab = 0;
    TabButton tabButtons[4];
    /** The active tab's controls scroll inside this area when they do not fit. */
    juce::Viewport tabViewport;
    juce::Component tabContent;

    InspectorRow camDistanceRow, camAutoOrbitRow, camYawRow, camPitchRow, meshDeformRow, kickPunchRow, depthFogRow,
        lineWidthRow, surfaceFillRow, gridRowsRow, gridColsRow;
    InspectorToggle wireframeToggle { "3D Wireframe Mesh Overlay" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> wireframeAttachment;
    juce::Label paletteLabel;
    InspectorComboBox paletteBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> paletteAttachment;

    InspectorRow hueShiftRow, saturationRow, pitchToHueRow, bloomRow, trailRow, glitchRow, chromaticRow, crtRow,
        kaleidoscopeRow, vignetteRow;

    InspectorToggle overlayToggle { "Enable Text/Logo Overlay" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> overlayAttachment;
    juce::Label liveTextLabel;
    juce::TextEditor liveTextBox;
    juce::Label textStyleLabel;
    InspectorComboBox textStyleBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> textStyleAttachment;
    InspectorRow textSizeRow, textBounceRow, textPosYRow;
    juce::Label logoSectionLabel;
    InspectorComboBox logoEffectBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> logoEffectAttachment;
    InspectorToggle emblemToggle { "Built-in Emblem" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> emblemAttachment;
    juce::TextButton centerButton { "Center" }, loadPngButton { "Load PNG..." }, mediaTrackButton { "+ Media Track" },
        clearButton { "Clear" };
    InspectorRow logoFxAmountRow, logoScaleRow, logoOpacityRow, logoPosXRow, logoPosYRow, logoRotateRow;

    InspectorRow inputGainRow, reactivityRow, smoothingRow, beatSensRow, animSpeedRow, subRow, bassRow, lowMidRow,
        highMidRow, airRow, avSyncRow;

    std::vector<InspectorRow*> rows;

    int shownTrackIndex = -1;
    juce::String shownTrackCode { "V1" };
    juce::String shownTrackName { "Scene 1" };
    int shownTrackType = 1;

    /** Badge colour of a track type. */
    static juce::Colour badgeColourForType (int trackType);

    /** True while the tab buttons stand in two rows of two (one row would squeeze their texts). */
    bool tabsInTwoRows() const;

private:
    void selectTab (int tab);
    /** Lays the active tab's controls out in the scrolled content, width w; returns the height used. */
    int layOutActiveTab (int w);
    void reportHandEdit (const InspectorRow& row);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FXRackPanel)
};
} // namespace gwk

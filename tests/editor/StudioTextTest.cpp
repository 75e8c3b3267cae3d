// SPDX-License-Identifier: GPL-3.0-or-later
// Text across the studio at its default size: large enough, fitting its box, readable against its
// background; the header menus look like the header's buttons; pop-ups take their editor's look.
#include "EditorTestSupport.h"
#include "editor/AuralithLookAndFeel.h"

using gwk::AuralithLookAndFeel;

namespace gwk::test::studio
{
namespace
{
// One failed text with the numbers behind it, so that a failure message shows which limit was
// broken: height against minimumTextHeight, or textWidth against room.
struct TextProblem
{
    juce::String where;
    juce::String text;
    float height = 0, textWidth = 0, room = 0;
};

// Gives one line per problem, as the message of the expectations that the list is empty.
juce::String describe (const std::vector<TextProblem>& problems)
{
    juce::String out;
    for (const auto& p : problems)
        out << p.where << " \"" << p.text << "\": " << p.height << " px high, " << p.textWidth << " wide in "
            << p.room << "\n";
    return out;
}

/** Every visible label, text button and combo box under root (the inspector left out: its own panel
    is checked apart): texts below 10 px, and texts wider than the room their box gives them. */
std::vector<TextProblem> findTextProblems (juce::Component& root, const juce::Component* skip)
{
    std::vector<TextProblem> problems;
    // A std::function, since the lambda calls itself by name to go down the tree.
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c) {
        // Returning here drops the whole subtree, not just this component. A hidden page is
        // therefore not measured at all, and a test has to show it before calling this.
        if (&c == skip || ! c.isVisible() || c.getWidth() <= 0 || c.getHeight() <= 0)
            return;
        auto& lf = c.getLookAndFeel();
        auto check = [&] (const juce::String& text, const juce::Font& font, float room) {
            if (text.isEmpty())
                return;
            // The longest line decides the width, so "ab\nabcd" is measured as "abcd". Whether the
            // lines together fit the box's height is not checked.
            float widest = 0;
            for (const auto& line : juce::StringArray::fromLines (text))
                widest = std::max (widest, font.getStringWidthFloat (line));
            // Half a pixel of slack for rounding: in a room of 100, a width of 100.4 passes and
            // 100.6 is reported.
            if (font.getHeight() < AuralithLookAndFeel::minimumTextHeight || widest > room + 0.5f)
                problems.push_back ({ c.getName().isNotEmpty() ? c.getName() : juce::String (typeid (c).name()), text,
                                      font.getHeight(), widest, room });
        };
        if (auto* label = dynamic_cast<juce::Label*> (&c))
        {
            const auto area = lf.getLabelBorderSize (*label).subtractedFrom (label->getLocalBounds());
            // A combo box is covered through the label inside it. With nothing selected that label
            // is empty and the box shows its placeholder instead, so the placeholder is what gets
            // measured against the label's area.
            auto* box = dynamic_cast<juce::ComboBox*> (label->getParentComponent());
            const auto text = box != nullptr && label->getText().isEmpty() ? box->getTextWhenNothingSelected()
                                                                           : label->getText();
            check (text, lf.getLabelFont (*label), (float) area.getWidth());
        }
        else if (auto* button = dynamic_cast<juce::TextButton*> (&c))
        {
            const auto font = lf.getTextButtonFont (*button, button->getHeight());
            check (button->getButtonText(), font, AuralithLookAndFeel::getTextButtonTextWidth (*button, font));
        }
        // Runs for labels and buttons too, so components nested in them are visited as well.
        for (auto* child : c.getChildren())
            visit (*child);
    };
    visit (root);
    return problems;
}

struct StudioText : EditorFixture
{
};

// At scale 1, image pixels match the component's own coordinates.
juce::Image snapshot (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

/** The brightest pixel of an image, as perceived brightness. */
float brightest (const juce::Image& img)
{
    float best = 0;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            best = std::max (best, img.getPixelAt (x, y).getPerceivedBrightness());
    return best;
}
} // namespace

TEST_F (StudioText, TextAtTheDefaultSizeIsLargeEnoughAndFitsItsBox)
{
    standalone();
    // Asserted rather than expected: at another size the measurements below would say nothing
    // about the default one.
    ASSERT_EQ (editor->getWidth(), 1340);
    ASSERT_EQ (editor->getHeight(), 840);

    // The studio with each page of the hub over it, in both of the hub's modes.
    for (const bool startup : { true, false })
        for (int page = 0; page < 4; ++page)
        {
            SCOPED_TRACE ((startup ? "start-up hub, page " : "settings hub, page ") + juce::String (page));
            editor->projectHub.setStartupMode (startup);
            editor->projectHub.setActiveCategory (page);
            // The walk skips hidden components, so the hub has to be showing before it starts. The
            // root is the editor, so the studio around the hub is measured on each pass too.
            editor->projectHub.setVisible (true);
            const auto problems = findTextProblems (*editor, &editor->inspector);
            EXPECT_TRUE (problems.empty()) << describe (problems);
        }

    // From here on, the walk covers the workspace pages without the hub.
    editor->projectHub.setVisible (false);
    for (const auto page : { StudioWorkspacePage::EditAndTimeline, StudioWorkspacePage::FxAndColorLab })
    {
        editor->setWorkspacePage (page);
        const auto problems = findTextProblems (*editor, &editor->inspector);
        EXPECT_TRUE (problems.empty()) << describe (problems);
    }
    // The GPU button in its other state.
    editor->gpuButton.setButtonText ("GPU: OpenGL Active");
    // Measured again because the new text has a different width. The page is still FxAndColorLab,
    // where the loop ended.
    const auto problems = findTextProblems (*editor, &editor->inspector);
    EXPECT_TRUE (problems.empty()) << describe (problems);
}

TEST_F (StudioText, QuietTextsStayReadableOnTheirBackgrounds)
{
    // The label is held by reference, so its colour and font are read from the live component. The
    // background is a constant written here, so it has to follow when a panel's colour changes.
    struct Case
    {
        const char* what;
        juce::Label& label;
        juce::uint32 background;
    };
    // Declared before the cases, as one of them refers to its status label.
    CloudRenderDialog dialog (*processor, editor->mainCanvas);
    const Case cases[] = {
        { "hub: blank project's description", editor->projectHub.newBlankDescription, 0xff1d1d22 },
        { "hub: demo project's description", editor->projectHub.openDemoDescription, 0xff1d1d22 },
        { "hub: saved project's description", editor->projectHub.openSavedDescription, 0xff1d1d22 },
        { "pool: formats footer", editor->effectsPool.formatsLabel, 0xff1b1b1f },
        { "export dialog: status", dialog.statusLabel, 0xff18181b },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_GE (AuralithLookAndFeel::contrastRatio (c.label.findColour (juce::Label::textColourId),
                                                       juce::Colour (c.background)),
                   4.5);
        EXPECT_GE (c.label.getFont().getHeight(), AuralithLookAndFeel::minimumTextHeight);
    }
}

TEST_F (StudioText, HeaderMenusLookLikeTheHeaderButtons)
{
    for (auto* menu : { &editor->projectMenu, &editor->newTrackMenu })
    {
        SCOPED_TRACE (menu->getTextWhenNothingSelected());
        EXPECT_EQ (menu->findColour (juce::ComboBox::backgroundColourId),
                   editor->effectsPoolButton.findColour (juce::TextButton::buttonColourId));
        EXPECT_EQ (menu->findColour (juce::ComboBox::textColourId),
                   editor->effectsPoolButton.findColour (juce::TextButton::textColourOffId));
        // Id 0 means no selection. With an item chosen, the snapshot below would show that item's
        // text and not the placeholder.
        EXPECT_EQ (menu->getSelectedId(), 0);

        // The placeholder is drawn as brightly as a button's text, not dimmed as if disabled.
        const auto box = snapshot (*menu);
        // Switched off so that it draws in the textColourOffId compared above, and without
        // notifying its listeners.
        editor->effectsPoolButton.setToggleState (false, juce::dontSendNotification);
        const auto button = snapshot (editor->effectsPoolButton);
        // The slack allows for small drawing differences: if the button peaks at 0.90, the menu
        // has to exceed 0.82.
        EXPECT_GT (brightest (box), brightest (button) - 0.08f);
    }
    savePng (snapshot (*editor).getClippedImage ({ 0, 0, 600, 36 }), "studio_header_menus.png");
}

TEST_F (StudioText, PopUpsTakeTheLookOfTheEditorThatOpensThem)
{
    // A host with two instances: each editor has its own look and neither becomes the process-wide
    // default, so closing the second leaves the first's pop-ups (windows of their own) in its look.
    auto* const defaultLook = &juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_NE (defaultLook, &editor->lookAndFeel);
    {
        // The inner scope destroys the second editor, then its processor, so the default look is
        // checked both while the second is open and after it has gone.
        GlowdeckProcessor secondProcessor;
        RecordingEditor second (secondProcessor);
        second.mainCanvas.stopTimer();
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), defaultLook);
    }
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), defaultLook);

    // Gives the frontmost modal component, or null when there is none, which the last check of
    // this test relies on.
    auto findModalWindow = [] {
        auto* manager = juce::ModalComponentManager::getInstance();
        return manager->getNumModalComponents() > 0 ? manager->getModalComponent (0) : nullptr;
    };

    editor->timelineEditor.showAddTrackPopupMenu();
    auto* menu = findModalWindow();
    ASSERT_NE (menu, nullptr);
    EXPECT_EQ (&menu->getLookAndFeel(), &editor->lookAndFeel);
    savePng (snapshot (*menu), "studio_popup_menu.png");
    // JUCE finishes closing a menu from the message loop, so messages are pumped before the alert
    // opens.
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages (20);

    editor->timelineEditor.showNotice ("Cannot Play", "Add an audio track to play the timeline.");
    // The cast gives null both when nothing is modal and when something other than an alert is, so
    // the assertion covers both.
    auto* alert = dynamic_cast<juce::AlertWindow*> (findModalWindow());
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (&alert->getLookAndFeel(), &editor->lookAndFeel);
    savePng (snapshot (*alert), "studio_alert.png");
    // Ends the alert as a button would. The pointer should not be used after the pumping, which
    // runs the deferred clean-up.
    alert->exitModalState (0);
    pumpMessages (20);
    EXPECT_EQ (findModalWindow(), nullptr);
}
} // namespace gwk::test::studio

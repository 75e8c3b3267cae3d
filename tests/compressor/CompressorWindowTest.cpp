// SPDX-License-Identifier: GPL-3.0-or-later
// The compressor window: layout, quality table, drops, real jobs on the worker,
// cancel and close during an encode, Show/Play, and the program's start-up choice.
#include "compressor/CompressorApplication.h"
#include "compressor/CompressorCommandLine.h"
#include "compressor/CompressorComponent.h"
#include "CompressorTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <mutex>

namespace gwk
{
/** Reaches the panel's controls and state (the panel keeps them to itself). */
struct CompressorComponentTestAccess
{
    // Holds a reference only, so the panel must outlive this object; tests that destroy the panel
    // early stop using their accessor from then on.
    explicit CompressorComponentTestAccess (CompressorComponent& c) : c (c) {}
    CompressorComponent& c;

    juce::Label& titleLabel() { return c.titleLabel; }
    juce::Label& subtitleLabel() { return c.subtitleLabel; }
    juce::GroupComponent& inputGroup() { return c.inputGroup; }
    juce::Label& inputInfoLabel() { return c.inputInfoLabel; }
    juce::TextButton& browseButton() { return c.browseButton; }
    juce::ComboBox& codecCombo() { return c.codecCombo; }
    juce::ComboBox& profileCombo() { return c.profileCombo; }
    juce::ComboBox& presetCombo() { return c.presetCombo; }
    juce::Slider& crfSlider() { return c.crfSlider; }
    juce::ToggleButton& keepAudioToggle() { return c.keepAudioToggle; }
    juce::ToggleButton& replaceToggle() { return c.replaceToggle; }
    juce::TextEditor& outputPathEditor() { return c.outputPathEditor; }
    juce::TextButton& compressButton() { return c.compressButton; }
    juce::TextButton& cancelButton() { return c.cancelButton; }
    juce::TextButton& showButton() { return c.showButton; }
    juce::TextButton& playButton() { return c.playButton; }
    juce::ProgressBar& progressBar() { return c.progressBar; }
    juce::Label& statusLabel() { return c.statusLabel; }
    juce::Label& resultsLabel() { return c.resultsLabel; }
    // The panel's own progress variable rather than anything the bar draws: 0.0 when a job starts
    // and 1.0 once it has completed.
    double progressValue() const { return c.progressValue; }
    const juce::File& inputFile() const { return c.inputFile; }
    const juce::File& outputFile() const { return c.outputFile; }
    bool isCompressing() const { return c.isCompressing; }
    // True while the panel owns a current worker. A cancelled worker that has not ended in time no
    // longer counts here; finishingWorkers() counts it instead.
    bool hasWorker() const { return c.workerThread != nullptr; }
    size_t finishingWorkers() const { return c.finishingWorkers.size(); }
    // Enters the panel where a path picked in the output chooser arrives, so a test can hand over
    // a pick without opening a file dialog.
    void chooseOutputFile (const juce::File& f) { c.chooseOutputFile (f); }

    juce::String status() const { return c.statusLabel.getText(); }
    // The text colour set on the label. The tests read it as the kind of message, since refusals
    // and failures differ from success by colour as well as by wording.
    juce::Colour statusColour() const { return c.statusLabel.findColour (juce::Label::textColourId); }

    /** The controls in their layout order, by name. */
    std::vector<std::pair<juce::String, juce::Component*>> children()
    {
        // The position in this list is compared with the child index in the panel, and the name is
        // the key into the table of expected bounds. A control added to the panel needs an entry
        // here at the same position and one in that table, or the layout test fails.
        return { { "titleLabel", &c.titleLabel },           { "subtitleLabel", &c.subtitleLabel },
                 { "inputGroup", &c.inputGroup },           { "inputInfoLabel", &c.inputInfoLabel },
                 { "browseButton", &c.browseButton },       { "settingsGroup", &c.settingsGroup },
                 { "codecLabel", &c.codecLabel },           { "codecCombo", &c.codecCombo },
                 { "profileLabel", &c.profileLabel },       { "profileCombo", &c.profileCombo },
                 { "crfLabel", &c.crfLabel },               { "crfSlider", &c.crfSlider },
                 { "presetLabel", &c.presetLabel },         { "presetCombo", &c.presetCombo },
                 { "keepAudioToggle", &c.keepAudioToggle }, { "replaceToggle", &c.replaceToggle },
                 { "outputGroup", &c.outputGroup },         { "outputLabel", &c.outputLabel },
                 { "outputPathEditor", &c.outputPathEditor }, { "changeOutputButton", &c.changeOutputButton },
                 { "compressButton", &c.compressButton },   { "cancelButton", &c.cancelButton },
                 { "progressBar", &c.progressBar },         { "statusLabel", &c.statusLabel },
                 { "resultsGroup", &c.resultsGroup },       { "resultsLabel", &c.resultsLabel },
                 { "showButton", &c.showButton },           { "playButton", &c.playButton } };
    }
};
} // namespace gwk

using gwk::CompressorComponent;
using gwk::test::CompressorFixtures;
using gwk::test::ScopedTempDir;
using Access = gwk::CompressorComponentTestAccess;

namespace
{
// The status colours as the tests expect them: blue for a loaded file or a starting job, green for
// a completed job, red for a refusal or failure. The neutral grey of the idle and cancelled states
// is written out where it is checked.
const juce::Colour blue (0xff38bdf8), green (0xff10b981), red (0xffef4444);

/** Probe time limit for tests that need the probes' answers, even on a busy machine. */
constexpr int generousProbeMs = 30000;

/** Starts real programs, optionally under another name ("ffprobe" -> "sleep 30"),
    and remembers every argument vector and process id (from any thread). */
class ScriptedLauncher final : public gwk::ProcessLauncher
{
public:
    // Maps the program asked for to the words that take its place; the remaining arguments stay.
    // With "ffprobe" mapped to { "sh", "-c", "exec sleep 30" }, a call "ffprobe X" runs sh -c
    // "exec sleep 30" X. launch() reads the map without the lock, so change it only while no
    // worker can be launching.
    std::map<juce::String, juce::StringArray> replacements;

    // Called on the message thread for the probes and checks and on the worker thread for a job,
    // so the record of launches is shared between threads.
    std::unique_ptr<gwk::Subprocess> launch (const juce::StringArray& arguments, const gwk::ProcessOptions& options,
                                             juce::String& errorText) override
    {
        // A copy, because the untouched arguments are what gets recorded below.
        auto actual = arguments;
        if (auto it = replacements.find (arguments[0]); it != replacements.end())
        {
            actual.remove (0);
            // Inserting at the front from last to first keeps the order: for { "sh", "-c", "x" }
            // the list grows as x, then -c x, then sh -c x.
            for (int i = it->second.size(); --i >= 0;)
                actual.insert (0, it->second[i]);
        }
        // The child is started before the lock is taken, so a slow start does not block a test
        // that is reading the record.
        auto child = gwk::ProcessLauncher::getSystem().launch (actual, options, errorText);
        const std::lock_guard<std::mutex> lock (mutex);
        launched.push_back ({ arguments, child != nullptr ? child->getProcessId() : -1 });
        return child;
    }

    // Returns a copy made under the lock, so the caller can loop over it while the worker goes on
    // launching.
    std::vector<std::pair<juce::StringArray, pid_t>> launches()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return launched;
    }

    // Matches the program name exactly as the panel or engine passed it, and keeps launch order.
    // Failed launches are included, so the size counts attempts rather than running programs.
    std::vector<juce::StringArray> launchesOf (const juce::String& program)
    {
        std::vector<juce::StringArray> result;
        for (const auto& [args, pid] : launches())
            if (args[0] == program)
                result.push_back (args);
        return result;
    }

    // Gives the first launch of the program, not the latest. For "ffmpeg" that is the "-version"
    // check when a job has run; the encoder itself is found at the end of launches(). The result
    // is -1 when the program was not asked for or its first launch failed.
    pid_t pidOf (const juce::String& program)
    {
        for (const auto& [args, pid] : launches())
            if (args[0] == program)
                return pid;
        return -1;
    }

private:
    // Guards launched only; replacements is outside its protection.
    std::mutex mutex;
    std::vector<std::pair<juce::StringArray, pid_t>> launched;
};

// Runs the message loop in short slices until the condition holds. The worker reports to the panel
// through messages, so a plain sleep here would leave the panel's state unchanged and the wait
// would run to its limit. The condition is evaluated between slices on the calling thread, which
// makes it fine to read controls in it.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        // The limit is looked at only after the condition has failed, so even a timeout of zero
        // gives the condition one chance.
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        gwk::test::pumpMessages (10);
    }
    return true;
}

/** True while a process with this id exists (reaped children do not). */
bool processExists (pid_t pid)
{
    // Signal 0 delivers nothing and only asks whether the process can be signalled. The pid > 0
    // test must come first: kill() takes -1 as "every process allowed", so the -1 of a failed
    // launch would otherwise look alive. An ended child that nobody has waited for still counts as
    // existing, so a false result also shows that it was reaped.
    return pid > 0 && ::kill (pid, 0) == 0;
}

/** The titles of the asynchronous alert windows on the desktop, closed as they are read. */
juce::StringArray takeAlerts()
{
    juce::StringArray titles;
    // Asynchronous alerts may still have messages to handle before they are in place, so the loop
    // runs once before the windows are looked at.
    gwk::test::pumpMessages (20);
    // Counts down, so a window leaving the list during the loop does not make the index skip
    // another one.
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
        {
            titles.add (alert->getName());
            // Ends the alert with result 0 as if it were dismissed; the window itself goes away
            // when the messages are pumped below. Without this an alert from one step would be
            // found again by the next.
            alert->exitModalState (0);
        }
    gwk::test::pumpMessages (20);
    return titles;
}

/** An 8-second 640x480 lossless clip: long enough to be cancelled mid-encode. */
const juce::File& longClip()
{
    // Declared before the clip so that the folder exists when the clip is made. Both are function
    // statics: the clip is encoded once, at the first call, and the folder stays until the program
    // ends. Tests copy the clip into their own folder.
    static ScopedTempDir dir;
    static const juce::File clip = []
    {
        const auto f = dir / "long.mp4";
        gwk::test::makeClip (f, true, { "-vf", "scale=640:480", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0",
                                        "-pix_fmt", "yuv420p" },
                             8.0);
        return f;
    }();
    return clip;
}

/** Paints the panel into an image and keeps it as a PNG under the build folder to look at. */
juce::Image writeSnapshot (juce::Component& c, const juce::String& name)
{
    // Renders the component in memory, so the panel needs neither a window nor a display.
    const auto image = c.createComponentSnapshot (c.getLocalBounds());
    const auto file = gwk::test::renderOutputFolder ("compressor_pngs").getChildFile (name);
    // A JUCE FileOutputStream opens an existing file at its end, so a PNG from an earlier run has
    // to go first or the new image would be appended to it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}

/** Installs the studio look as the default for a test's lifetime. */
struct ScopedStudioLook
{
    // The default look is held as a plain pointer to this member. The destructor clears that
    // pointer before the member is destroyed, and tests declare this object ahead of the panel, so
    // the panel goes first and is never drawn with a look that is gone.
    gwk::AuralithLookAndFeel look;
    ScopedStudioLook() { juce::LookAndFeel::setDefaultLookAndFeel (&look); }
    ~ScopedStudioLook() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
};
} // namespace

// Checks a freshly built panel, with no file loaded, control by control, and then samples the
// painted background.
TEST (CompressorWindow, LayoutTextsAndColours)
{
    ScopedStudioLook look;
    CompressorComponent panel;
    Access a (panel);
    EXPECT_EQ (panel.getWidth(), 720);
    EXPECT_EQ (panel.getHeight(), 680);

    // Bounds that depend on the width are written against w, which shows the shared edges. With
    // 720, presetCombo runs from 486 for 203 units and crfSlider from 526 for 163, both ending at
    // 689; changeOutputButton and playButton start at 579 and are 110 wide, so they end at 689 as
    // well.
    const int w = 720;
    const std::map<juce::String, juce::Rectangle<int>> expected {
        { "titleLabel", { 16, 20, w - 32, 28 } },        { "subtitleLabel", { 16, 48, w - 32, 18 } },
        { "inputGroup", { 16, 74, w - 32, 95 } },        { "inputInfoLabel", { 28, 100, w - 192, 48 } },
        { "browseButton", { w - 156, 110, 128, 32 } },   { "settingsGroup", { 16, 179, w - 32, 155 } },
        { "codecLabel", { 30, 205, 110, 26 } },          { "codecCombo", { 146, 205, 220, 26 } },
        { "presetLabel", { 381, 205, 100, 26 } },        { "presetCombo", { 486, 205, w - 517, 26 } },
        { "profileLabel", { 30, 239, 110, 26 } },        { "profileCombo", { 146, 239, 220, 26 } },
        { "crfLabel", { 381, 239, 140, 26 } },           { "crfSlider", { 526, 239, w - 557, 26 } },
        { "keepAudioToggle", { 30, 275, 340, 24 } },     { "replaceToggle", { 381, 275, 300, 24 } },
        { "outputGroup", { 16, 344, w - 32, 75 } },      { "outputLabel", { 30, 374, 90, 26 } },
        { "outputPathEditor", { 121, 374, w - 272, 26 } }, { "changeOutputButton", { w - 141, 374, 110, 26 } },
        { "compressButton", { 16, 429, w - 162, 38 } },  { "cancelButton", { w - 136, 429, 120, 38 } },
        { "progressBar", { 16, 473, w - 32, 20 } },      { "statusLabel", { 16, 497, w - 32, 20 } },
        { "resultsGroup", { 16, 523, w - 32, 75 } },     { "resultsLabel", { 30, 547, w - 302, 38 } },
        { "showButton", { w - 266, 551, 115, 30 } },     { "playButton", { w - 141, 551, 110, 30 } },
    };
    const auto children = a.children();
    // Stops the test if the counts differ, since the loop below pairs both lists by index. It also
    // catches a control that was added to the panel but not to children().
    ASSERT_EQ (panel.getNumChildComponents(), (int) children.size());
    for (size_t i = 0; i < children.size(); ++i)
    {
        const auto& [name, child] = children[i];
        SCOPED_TRACE (name);
        EXPECT_EQ (panel.getChildComponent ((int) i), child); // added in this order: later ones lie above
        EXPECT_TRUE (child->isVisible());
        // at() throws for a name missing from the table, so a forgotten entry fails the test
        // instead of being compared with an empty rectangle.
        EXPECT_EQ (child->getBounds(), expected.at (name));
    }

    // Texts, fonts and colours of the starting state.
    EXPECT_EQ (a.titleLabel().getText(), "AURALITH MEDIA COMPRESSOR");
    EXPECT_EQ (a.titleLabel().getFont(), juce::Font (22.0f, juce::Font::bold));
    EXPECT_EQ (a.titleLabel().findColour (juce::Label::textColourId), juce::Colour (0xfff4f4f5));
    EXPECT_EQ (a.subtitleLabel().getText(), "Visually transparent video compression utility for post-export MP4s");
    EXPECT_EQ (a.inputGroup().getText(), "1. Input Video");
    EXPECT_EQ (a.inputGroup().findColour (juce::GroupComponent::outlineColourId), juce::Colour (0xff27272a));
    EXPECT_EQ (a.inputGroup().findColour (juce::GroupComponent::textColourId), blue);
    EXPECT_EQ (a.inputInfoLabel().getText(), "Drag and drop an .mp4 file here, or click Browse...");
    EXPECT_EQ (a.inputInfoLabel().getFont(), juce::Font (14.0f, juce::Font::italic));
    EXPECT_EQ (a.inputInfoLabel().getJustificationType(), juce::Justification::centred);
    EXPECT_EQ (a.codecCombo().getSelectedId(), 1);
    // getItemText() takes a zero-based index while the selected ids start at 1, so index 1 is the
    // item with id 2. The same holds for the preset below, where index 2 is id 3.
    EXPECT_EQ (a.codecCombo().getItemText (1), "AV1 (Maximum Compression - Next-Gen)");
    EXPECT_EQ (a.profileCombo().getSelectedId(), 2);
    EXPECT_EQ (a.profileCombo().getText(), "Balanced (Default Recommended)");
    EXPECT_EQ (a.presetCombo().getSelectedId(), 2);
    EXPECT_EQ (a.presetCombo().getItemText (2), "Slow (Better Compression)");
    EXPECT_EQ (a.crfSlider().getValue(), 24.0);
    EXPECT_EQ (a.crfSlider().getMinimum(), 16.0);
    EXPECT_EQ (a.crfSlider().getMaximum(), 36.0);
    EXPECT_EQ (a.crfSlider().getInterval(), 1.0);
    EXPECT_EQ (a.crfSlider().getTextBoxPosition(), juce::Slider::TextBoxRight);
    EXPECT_TRUE (a.crfSlider().isTextBoxEditable());
    EXPECT_TRUE (a.keepAudioToggle().getToggleState());
    EXPECT_FALSE (a.replaceToggle().getToggleState());
    EXPECT_EQ (a.outputPathEditor().getText(), "");
    EXPECT_EQ (a.compressButton().getButtonText(), "COMPRESS VIDEO");
    EXPECT_EQ (a.compressButton().findColour (juce::TextButton::buttonColourId), juce::Colour (0xff0284c7));
    EXPECT_EQ (a.compressButton().findColour (juce::TextButton::textColourOffId), juce::Colours::white);
    EXPECT_EQ (a.cancelButton().findColour (juce::TextButton::buttonColourId), juce::Colour (0xff7f1d1d));
    EXPECT_EQ (a.progressBar().findColour (juce::ProgressBar::foregroundColourId), juce::Colour (0xff0ea5e9));
    EXPECT_EQ (a.status(), "Ready. Drop or select a video to begin.");
    EXPECT_EQ (a.statusColour(), juce::Colour (0xffa1a1aa));
    EXPECT_EQ (a.resultsLabel().getText(), "No compression job run yet.");
    EXPECT_EQ (a.showButton().getButtonText(), "Show in File Manager");
    EXPECT_TRUE (a.compressButton().isEnabled() && a.browseButton().isEnabled());
    // The three are joined by "or" inside an EXPECT_FALSE, so all of them must be disabled.
    EXPECT_FALSE (a.cancelButton().isEnabled() || a.showButton().isEnabled() || a.playButton().isEnabled());

    // The background: the 3-unit accent strip over a dark vertical gradient.
    const auto image = writeSnapshot (panel, "auralith-compressor-window.png");
    // Row 1 lies inside the accent strip, which has one flat colour, so the comparison is exact.
    EXPECT_EQ (image.getPixelAt (360, 1).getARGB(), 0xff0284c7u);
    // Allows each channel to be off by one, because a gradient is interpolated and rounded, and
    // neither sample lies exactly on an end of it.
    auto near = [] (juce::Colour c, juce::uint32 expected)
    {
        const juce::Colour e (expected);
        return std::abs (c.getRed() - e.getRed()) <= 1 && std::abs (c.getGreen() - e.getGreen()) <= 1
               && std::abs (c.getBlue() - e.getBlue()) <= 1;
    };
    // Column 3 is left of the controls, which start at 16, so only background is there. Row 4 is
    // just below the strip and row 678 is the last but one of the 680, close to the two ends of
    // the gradient.
    EXPECT_TRUE (near (image.getPixelAt (3, 4), 0xff121214)) << image.getPixelAt (3, 4).toString();
    EXPECT_TRUE (near (image.getPixelAt (3, 678), 0xff18181b)) << image.getPixelAt (3, 678).toString();
}

// Codec and profile together choose the slider value. The test runs every pair through the combos,
// then the lookup with ids outside the table, then the interplay with a value set by hand.
TEST (CompressorWindow, QualityTable)
{
    CompressorComponent panel;
    Access a (panel);
    // Rows are codec ids 1 to 3, that is H.265, AV1 and H.264; columns are profile ids 1 to 3.
    // Codec 2 with profile 3 reads table[1][2], which is 32.
    const int table[3][3] = { { 21, 24, 28 }, { 24, 28, 32 }, { 18, 20, 23 } };
    for (int codec = 1; codec <= 3; ++codec)
        for (int profile = 1; profile <= 3; ++profile)
        {
            // 36 occurs nowhere in the table, so a pair that failed to move the slider is noticed.
            // Each step changes at least one combo from the step before, starting at the default
            // 1/2, so a change notification is due each time; setting a combo to the id it already
            // has sends none.
            a.crfSlider().setValue (36.0);
            // The synchronous notification makes the panel's handler run inside this call, so the
            // slider can be read without pumping messages.
            a.codecCombo().setSelectedId (codec, juce::sendNotificationSync);
            a.profileCombo().setSelectedId (profile, juce::sendNotificationSync);
            EXPECT_EQ (a.crfSlider().getValue(), table[codec - 1][profile - 1]) << codec << "/" << profile;
        }
    // Ids outside the table: H.264 for the codec, the last column for the profile.
    EXPECT_EQ (CompressorComponent::crfFor (0, 2), 20);
    // Codec 2 is the AV1 row; profile 7 is past the end and falls to its third column, 32.
    EXPECT_EQ (CompressorComponent::crfFor (2, 7), 32);

    // AV1 + Balanced gives 28, High Compression 32; a manual move stands until the
    // next change of either combo, and the preset combo changes nothing.
    a.codecCombo().setSelectedId (2, juce::sendNotificationSync);
    a.profileCombo().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (a.crfSlider().getValue(), 28.0);
    a.profileCombo().setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (a.crfSlider().getValue(), 32.0);
    // 30 is in neither the AV1 row nor any other, so its survival after the preset change shows
    // that the value was left alone and not looked up again.
    a.crfSlider().setValue (30.0, juce::sendNotificationSync);
    a.presetCombo().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (a.crfSlider().getValue(), 30.0);
    // The profile is still 3, so the change to H.264 looks up row 3, column 3 and overwrites the
    // manual 30 with 23.
    a.codecCombo().setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (a.crfSlider().getValue(), 23.0);
}

// Follows a path into the panel by both ways, setInputFile() and a drop, and checks what each
// accepted or refused path does to the input, the output name and the status.
TEST (CompressorWindow, InputFilesAndDrops)
{
    ScopedTempDir tmp;
    // The upper-case extension matters further down: it must still be recognised as a video and
    // must keep its case in the derived output name.
    CompressorFixtures::get().withAudio.copyFileTo (tmp / "clip.MP4");
    (tmp / "notes.txt").replaceWithText ("twenty bytes of text");
    (tmp / "noext").replaceWithText ("x");

    // Uses the real probe with the long limit, because the duration in the info text below depends
    // on ffprobe answering in time.
    CompressorComponent panel (gwk::ProcessLauncher::getSystem(), generousProbeMs);
    Access a (panel);

    // Paths that are not existing files load nothing, nor do a FIFO or a device, whose probe
    // would wait for data that never comes; the status line says why.
    ASSERT_EQ (::mkfifo ((tmp / "pipe.mp4").getFullPathName().toRawUTF8(), 0600), 0);
    const std::pair<juce::File, juce::String> notFiles[] = {
        { tmp / "missing.mp4", "no such file" },
        { tmp.get(), "it is a folder, not a video file" },
        { tmp / "pipe.mp4", "it is not a regular file" },
        { juce::File ("/dev/zero"), "it is not a regular file" },
    };
    for (const auto& [path, why] : notFiles)
    {
        panel.setInputFile (path);
        // A refused path leaves the input as it was, which is empty here because nothing has been
        // loaded yet.
        EXPECT_EQ (a.inputFile(), juce::File());
        EXPECT_EQ (a.status(), "Cannot open " + path.getFullPathName() + ": " + why);
        EXPECT_EQ (a.statusColour(), red);
    }

    const auto clip = tmp / "clip.MP4";
    panel.setInputFile (clip);
    EXPECT_EQ (a.inputFile(), clip);
    EXPECT_EQ (a.inputInfoLabel().getText(),
               "clip.MP4 (" + gwk::CompressorEngine::formatBytes (clip.getSize()) + ", 1.0s)");
    EXPECT_EQ (a.inputInfoLabel().getFont(), juce::Font (14.0f, juce::Font::bold));
    // The suffix goes between the name and its extension, and the extension is carried over
    // unchanged: clip.MP4 becomes clip_compressed.MP4.
    EXPECT_EQ (a.outputFile(), tmp / "clip_compressed.MP4");
    EXPECT_EQ (a.outputPathEditor().getText(), (tmp / "clip_compressed.MP4").getFullPathName());
    EXPECT_EQ (a.status(), "Ready to compress clip.MP4");
    EXPECT_EQ (a.statusColour(), blue);

    // Drops: interested when any file has a video extension (any case); only the
    // first file is taken, whatever it is.
    const auto notes = (tmp / "notes.txt").getFullPathName();
    // The check looks at names only; most of these paths do not exist. A single matching file is
    // enough, as in { notes, "/a/b.mp4" }. The last extension decides, so b.mp4.txt does not
    // match, and neither does a file simply called mp4, nor an empty list.
    const std::pair<juce::StringArray, bool> cases[] = {
        { { "/a/b.mp4" }, true },  { { "/a/b.MOV" }, true },          { { "/a/b.mkv" }, true },
        { { "/a/b.webm" }, true }, { { "/a/b.Avi" }, true },          { { "/a/b.m4v" }, true },
        { { notes, "/a/b.mp4" }, true }, { { notes }, false },        { { "/a/b.mp3", "/a/c.png" }, false },
        { { "/a/mp4" }, false },   { { "/a/b.mp4.txt" }, false },     { {}, false },
    };
    for (const auto& [files, interested] : cases)
        EXPECT_EQ (panel.isInterestedInFileDrag (files), interested) << files.joinIntoString (" ");

    // The text file comes first and is the one loaded, although the drag was of interest only
    // because of the video behind it.
    panel.filesDropped ({ notes, clip.getFullPathName() }, 10, 10);
    EXPECT_EQ (a.inputFile(), tmp / "notes.txt");
    // The text written above is 20 characters of ASCII, hence 20 bytes. The probe finds no
    // duration, so the part after the comma is left out.
    EXPECT_EQ (a.inputInfoLabel().getText(), "notes.txt (20.00 B)"); // no duration for text
    EXPECT_EQ (a.outputFile(), tmp / "notes_compressed.txt");

    panel.filesDropped ({ (tmp / "noext").getFullPathName() }, 0, 0);
    // Without an extension the suffix simply ends the name, with no trailing dot.
    EXPECT_EQ (a.outputFile(), tmp / "noext_compressed");
}

// Loading a file and starting a job both wait for an external program on the message thread. Both
// waits have to end at the panel's time limit, with the program killed, and the panel has to carry
// on with what it knows.
TEST (CompressorWindow, HangingProbeDoesNotFreezeTheWindow)
{
    ScopedTempDir tmp;
    CompressorFixtures::get().withoutAudio.copyFileTo (tmp / "clip.mp4");
    ScriptedLauncher launcher;
    // Probes that never answer (whatever their arguments).
    launcher.replacements["ffprobe"] = { "sh", "-c", "exec sleep 30" };
    // The arguments meant for the replaced program become positional parameters that the shell
    // command ignores. With exec, sleep takes over the shell's process, so the recorded id is the
    // sleeper's own and killing it leaves no grandchild behind.
    launcher.replacements["ffmpeg"] = { "sh", "-c", "exec sleep 30" };
    // A limit of 300 ms against programs that sleep for 30 seconds: the probes are certain to time
    // out.
    CompressorComponent panel (launcher, 300);
    Access a (panel);

    panel.setInputFile (tmp / "clip.mp4"); // returns after the probe's time limit
    EXPECT_EQ (a.inputInfoLabel().getText(), "clip.mp4 (" + gwk::CompressorEngine::formatBytes ((tmp / "clip.mp4").getSize()) + ")");
    // The timed-out probe must have been both killed and waited for by the time setInputFile()
    // returns; an unreaped child would still be found here.
    EXPECT_FALSE (processExists (launcher.pidOf ("ffprobe")));

    // An "ffmpeg -version" that never answers counts as no ffmpeg.
    panel.startCompression();
    EXPECT_FALSE (a.isCompressing());
    const auto alerts = takeAlerts();
    // A check that timed out ends in the same alert as a missing ffmpeg, and no job is started.
    EXPECT_EQ (alerts, juce::StringArray { "FFmpeg Required" });
}

// Runs startCompression() through the checks it makes before creating a worker. Each refusal must
// leave the panel idle and the files untouched, and the launch counts show how far each attempt
// got.
TEST (CompressorWindow, RefusalsBeforeAJobStarts)
{
    ScopedTempDir tmp;
    CompressorFixtures::get().withoutAudio.copyFileTo (tmp / "clip.mp4");
    // Kept whole so that the end of the refusals can show that the input's contents did not
    // change, not just that the file is still there.
    const auto before = (tmp / "clip.mp4").loadFileAsString();
    (tmp / "clip.mp4").createSymbolicLink (tmp / "link.mp4", true);

    ScriptedLauncher launcher;
    CompressorComponent panel (launcher, generousProbeMs);
    Access a (panel);

    // No input.
    panel.startCompression();
    EXPECT_FALSE (a.isCompressing());
    // Without an input the job is refused before ffmpeg is even looked for, so this attempt adds
    // nothing to the launch count checked below.
    EXPECT_EQ (takeAlerts(), juce::StringArray { "No File Selected" });

    // No ffmpeg on the search path.
    panel.setInputFile (tmp / "clip.mp4");
    // A path that does not exist makes the launch itself fail, unlike the hanging probe, where the
    // program starts and does not answer.
    launcher.replacements["ffmpeg"] = { "/nonexistent/ffmpeg" };
    panel.startCompression();
    EXPECT_FALSE (a.isCompressing());
    EXPECT_EQ (takeAlerts().size(), 1);
    launcher.replacements.clear();

    // An output that names the input, however it is spelled, is refused with a clear
    // message and nothing runs.
    const juce::String refusal = "The output cannot be the input file itself. Choose another output path.";
    // The plain path, the same path with a "." step in it, and a symbolic link to the file.
    // Comparing the texts would catch only the first; the link needs the file it points to.
    for (const auto& spelling : { (tmp / "clip.mp4").getFullPathName(), tmp.get().getFullPathName() + "/./clip.mp4",
                                  (tmp / "link.mp4").getFullPathName() })
    {
        SCOPED_TRACE (spelling);
        // Set without a change notification, so the refusal shows that startCompression() reads
        // the field itself and does not rely on an earlier update.
        a.outputPathEditor().setText (spelling, false);
        panel.startCompression();
        EXPECT_FALSE (a.isCompressing());
        EXPECT_EQ (a.status(), refusal);
        EXPECT_EQ (a.statusColour(), red);
    }
    // One from the attempt without ffmpeg, which is recorded although it failed, and one for each
    // of the three spellings. A fifth would mean that an encode was started.
    EXPECT_EQ (launcher.launchesOf ("ffmpeg").size(), 4u); // only the "-version" checks
    EXPECT_EQ ((tmp / "clip.mp4").loadFileAsString(), before);

    // The output chooser's pick is refused the same way; another pick is taken.
    a.outputPathEditor().setText ("", false);
    // With the field empty, the target falls back to the name derived from the input,
    // clip_compressed.mp4, which is the value the refused pick below must leave in place.
    panel.updateOutputTarget();
    a.chooseOutputFile (tmp / "link.mp4");
    // A refused pick changes nothing: the target is still the derived name and not the link.
    EXPECT_EQ (a.outputFile(), tmp / "clip_compressed.mp4");
    a.chooseOutputFile (tmp / "elsewhere.mkv");
    EXPECT_EQ (a.outputFile(), tmp / "elsewhere.mkv");
    EXPECT_EQ (a.outputPathEditor().getText(), (tmp / "elsewhere.mkv").getFullPathName());

    // As on the command line: with Replace ticked, a file already at the default output name
    // is kept and nothing runs.
    (tmp / "clip_compressed.mp4").replaceWithText ("keep me");
    a.outputPathEditor().setText ((tmp / "clip_compressed.mp4").getFullPathName(), false);
    a.replaceToggle().setToggleState (true, juce::sendNotificationSync);
    // The availability check comes before the output check, so even a refused start adds one
    // launch; the count is compared with this one plus 1.
    const auto launchesBefore = launcher.launchesOf ("ffmpeg").size();
    panel.startCompression();
    EXPECT_FALSE (a.isCompressing());
    EXPECT_EQ (a.status(), "A file is already at the default output name " + (tmp / "clip_compressed.mp4").getFullPathName()
                               + "; it is kept. Choose another output.");
    EXPECT_EQ (launcher.launchesOf ("ffmpeg").size(), launchesBefore + 1); // only the "-version" check
    EXPECT_EQ ((tmp / "clip_compressed.mp4").loadFileAsString(), "keep me");
}

// Runs two real encodes in one window, from the controls through the worker to the files on disk.
// The recorded arguments tie the settings to the encoder call, and the second job shows that the
// first left the panel ready for use.
TEST (CompressorWindow, RealJobsOnTheWorker)
{
    ScopedStudioLook look;
    ScopedTempDir tmp;
    // A name a shell would act on: Show and Play must hand it over untouched.
    const auto clip = tmp / "clip$(touch pwned).mp4";
    CompressorFixtures::get().withAudio.copyFileTo (clip);
    const auto originalSize = clip.getSize();

    ScriptedLauncher launcher;
    // The "true" program accepts any arguments and succeeds, so no file manager or player opens
    // while the arguments are still recorded under "xdg-open".
    launcher.replacements["xdg-open"] = { "true" };
    CompressorComponent panel (launcher, generousProbeMs);
    Access a (panel);
    panel.setInputFile (clip);

    // AV1, High Compression, then the slider moved by hand to 30; the output field is
    // cleared, which keeps the derived "_compressed" path.
    a.codecCombo().setSelectedId (2, juce::sendNotificationSync);
    a.profileCombo().setSelectedId (3, juce::sendNotificationSync);
    // Must follow the two combos, since changing either one resets the slider: AV1 with High
    // Compression gives 32, and 30 then replaces it. Finding 30 among the encoder's arguments
    // proves that the manual value is the one used.
    a.crfSlider().setValue (30.0, juce::sendNotificationSync);
    a.keepAudioToggle().setToggleState (false, juce::sendNotificationSync);
    // Spaces only count as an empty field.
    a.outputPathEditor().setText ("   ", false);

    panel.startCompression();
    EXPECT_TRUE (a.isCompressing());
    // The checks from here to the wait are free of races: the worker's reports are delivered as
    // messages, and none are handled until pumpUntil() runs.
    EXPECT_EQ (a.status(), "Starting compression...");
    EXPECT_EQ (a.statusColour(), blue);
    EXPECT_EQ (a.progressValue(), 0.0);
    EXPECT_FALSE (a.compressButton().isEnabled() || a.browseButton().isEnabled() || a.showButton().isEnabled()
                  || a.playButton().isEnabled());
    EXPECT_TRUE (a.cancelButton().isEnabled());
    ASSERT_TRUE (pumpUntil ([&] { return ! a.isCompressing(); }, 120000));

    const auto output = tmp / "clip$(touch pwned)_compressed.mp4";
    // Stops here with the status text if the encode failed, since the sizes and arguments below
    // would mean nothing without an output file.
    ASSERT_TRUE (output.existsAsFile()) << a.status();
    EXPECT_EQ (a.status(), "Compression Complete!");
    EXPECT_EQ (a.statusColour(), green);
    EXPECT_EQ (a.progressValue(), 1.0);

    const auto ffmpeg = launcher.launchesOf ("ffmpeg");
    ASSERT_EQ (ffmpeg.size(), 2u); // "-version", then the encode
    const auto& args = ffmpeg[1];
    // The value follows its option in the list. If the option were missing, indexOf() would give
    // -1 and the expression would read args[0], the program name, so the comparison still fails.
    EXPECT_EQ (args[args.indexOf ("-c:v:0") + 1], "libsvtav1");
    EXPECT_EQ (args[args.indexOf ("-crf:v:0") + 1], "30");
    EXPECT_EQ (args[args.indexOf ("-preset:v:0") + 1], "6");
    // With Keep Audio unticked the sound is encoded to AAC; it is not dropped.
    EXPECT_EQ (args[args.indexOf ("-c:a:0") + 1], "aac");

    const auto compressedSize = output.getSize();
    char percent[32], elapsed[32];
    // Share of the original that was saved: 1000 bytes shrunk to 300 would give 70.0%. The casts
    // to double come before the division, which would otherwise be done in integers.
    std::snprintf (percent, sizeof (percent), "%.1f%%", (double) (originalSize - compressedSize) / (double) originalSize * 100.0);
    const auto results = a.resultsLabel().getText();
    EXPECT_TRUE (results.startsWith ("Original: " + gwk::CompressorEngine::formatBytes (originalSize) + " -> Compressed: "
                                     + gwk::CompressorEngine::formatBytes (compressedSize) + "\nSaved: "
                                     + gwk::CompressorEngine::formatBytes (originalSize - compressedSize) + " ("
                                     + juce::String (percent) + " saved) in "))
        << results;
    // The running time differs from run to run, so only its form is checked: the number is read
    // back from the text and printed again with one decimal. "2.4s" reads as 2.4 and prints as
    // "2.4s", while "2.41s" would not match.
    std::snprintf (elapsed, sizeof (elapsed), "%.1fs", results.fromLastOccurrenceOf (" in ", false, false).getDoubleValue());
    EXPECT_EQ (results.fromLastOccurrenceOf (" in ", false, false), elapsed);

    writeSnapshot (panel, "auralith-compressor-done.png");

    // Controls back to idle, Show and Play on; they start "xdg-open" with the path as
    // one argument.
    EXPECT_TRUE (a.compressButton().isEnabled() && a.browseButton().isEnabled());
    EXPECT_FALSE (a.cancelButton().isEnabled());
    ASSERT_TRUE (a.showButton().isEnabled() && a.playButton().isEnabled());
    // triggerClick() only posts the click, so the launches appear after the messages have been
    // pumped.
    a.showButton().triggerClick();
    a.playButton().triggerClick();
    gwk::test::pumpMessages (50);
    const auto opened = launcher.launchesOf ("xdg-open");
    ASSERT_EQ (opened.size(), 2u);
    // Show opens the folder that contains the result, Play opens the result itself.
    EXPECT_EQ (opened[0], (juce::StringArray { "xdg-open", tmp.get().getFullPathName() }));
    EXPECT_EQ (opened[1], (juce::StringArray { "xdg-open", output.getFullPathName() }));
    EXPECT_FALSE ((tmp / "pwned").exists());

    // A second job from the same window: H.264 with "replace if smaller". The result
    // takes the input's place, which is where Show and Play now lead.
    a.codecCombo().setSelectedId (3, juce::sendNotificationSync);
    a.replaceToggle().setToggleState (true, juce::sendNotificationSync);
    a.presetCombo().setSelectedId (1, juce::sendNotificationSync);
    panel.updateOutputTarget();
    // The first job's file sits at the default output name, and with Replace ticked a file there
    // makes the panel refuse the job, so it has to go before the second start.
    output.deleteFile();
    panel.startCompression();
    ASSERT_TRUE (pumpUntil ([&] { return ! a.isCompressing(); }, 120000));
    EXPECT_EQ (a.status(), "Compression Complete! The original was replaced by the smaller compressed video.");
    // The input path now holds the smaller result. The encode's own file must be gone as well,
    // because it was moved into place and not copied.
    EXPECT_LT (clip.getSize(), originalSize);
    EXPECT_FALSE (output.exists());
    a.showButton().triggerClick();
    a.playButton().triggerClick();
    gwk::test::pumpMessages (50);
    const auto afterReplace = launcher.launchesOf ("xdg-open");
    ASSERT_EQ (afterReplace.size(), 4u);
    EXPECT_EQ (afterReplace[2], (juce::StringArray { "xdg-open", tmp.get().getFullPathName() }));
    EXPECT_EQ (afterReplace[3], (juce::StringArray { "xdg-open", clip.getFullPathName() }));

    // Without xdg-open the failure is shown, not swallowed.
    launcher.replacements["xdg-open"] = { "/nonexistent/xdg-open" };
    a.playButton().triggerClick();
    gwk::test::pumpMessages (50);
    EXPECT_TRUE (a.status().startsWith ("Could not open " + clip.getFullPathName())) << a.status();
    EXPECT_EQ (a.statusColour(), red);
}

// The other outcome of "replace if smaller": the encode succeeds but is larger than its input, so
// the original stays and the result is discarded. That still counts as a success, shown in green
// with its own wording.
TEST (CompressorWindow, ReplaceSkippedWhenNotSmallerIsSaid)
{
    ScopedStudioLook look;
    ScopedTempDir tmp;
    const auto clip = tmp / "tiny.mp4";
    CompressorFixtures::get().tiny.copyFileTo (clip);
    const auto before = clip.getSize();
    CompressorComponent panel (gwk::ProcessLauncher::getSystem(), generousProbeMs);
    Access a (panel);
    panel.setInputFile (clip);
    a.codecCombo().setSelectedId (3, juce::sendNotificationSync);
    a.presetCombo().setSelectedId (1, juce::sendNotificationSync);
    // 16 is the lowest value the slider allows and so asks for the highest quality, which makes
    // the result of an already tiny clip larger. It is set after the codec, whose change would
    // move the slider back to 20.
    a.crfSlider().setValue (16.0, juce::sendNotificationSync);
    a.replaceToggle().setToggleState (true, juce::sendNotificationSync);

    panel.startCompression();
    ASSERT_TRUE (pumpUntil ([&] { return ! a.isCompressing(); }, 120000));
    EXPECT_EQ (a.status(), "Compression Complete! The original was kept: the result is not smaller.");
    EXPECT_EQ (a.statusColour(), green);
    writeSnapshot (panel, "auralith-compressor-replace-kept.png");
    EXPECT_EQ (clip.getSize(), before);
    // Nothing is left beside the original, and the summary says by how much the result was larger.
    EXPECT_FALSE ((tmp / "tiny_compressed.mp4").exists());
    EXPECT_TRUE (a.resultsLabel().getText().contains ("Saved: none: larger by ")) << a.resultsLabel().getText();
}

// Here Replace is not ticked and a file already holds the output name. The panel asks instead of
// refusing, and the job starts only from the answer.
TEST (CompressorWindow, AsksBeforeReplacingAFileAtTheOutputName)
{
    ScopedStudioLook look;
    ScopedTempDir tmp;
    CompressorFixtures::get().withAudio.copyFileTo (tmp / "small.mp4");
    const auto existing = tmp / "small_compressed.mp4";
    existing.replaceWithText ("other content");
    CompressorComponent panel (gwk::ProcessLauncher::getSystem(), generousProbeMs);
    Access a (panel);
    panel.setInputFile (tmp / "small.mp4");
    a.presetCombo().setSelectedId (1, juce::sendNotificationSync);

    // The question, as the studio's export asks it; nothing runs until it is answered.
    const auto answer = [] (const juce::String& buttonText)
    {
        // Finds the open question, clicks the button with the given text and returns the
        // question's title, or "no question" when there is none. A wrong button text clicks
        // nothing, so the alert stays open and the checks after the call fail.
        gwk::test::pumpMessages (20);
        juce::AlertWindow* alert = nullptr;
        for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
            if (auto* w = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                alert = w;
        if (alert == nullptr)
            return juce::String ("no question");
        // Copied before the click, since the alert may be deleted while the messages are pumped.
        const auto asked = alert->getName();
        for (auto* child : alert->getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == buttonText)
                button->triggerClick();
        gwk::test::pumpMessages (50);
        return asked;
    };

    panel.startCompression();
    // startCompression() returns with the question still open. The job is not running yet, and its
    // later start comes from the alert's callback.
    EXPECT_FALSE (a.isCompressing());
    EXPECT_EQ (answer ("Cancel"), "File already exists");
    EXPECT_FALSE (a.isCompressing());
    EXPECT_EQ (existing.loadFileAsString(), "other content");

    panel.startCompression();
    EXPECT_FALSE (a.isCompressing());
    EXPECT_EQ (answer ("Replace"), "File already exists");
    ASSERT_TRUE (pumpUntil ([&] { return ! a.isCompressing(); }, 120000));
    EXPECT_EQ (a.status(), "Compression Complete!");
    // The file at this path was plain text, so its streams prove that the encode took its place:
    // H.265 video from the default codec, and AAC audio.
    EXPECT_EQ (gwk::test::streamsOf (existing), (juce::StringArray { "video hevc", "audio aac" }));
}

// A file with a video name but no video in it can be loaded and started; the engine refuses it on
// the worker. Its text comes back behind "Failed: ", and the panel returns to idle with the
// results untouched.
TEST (CompressorWindow, FailedJobShowsTheEngineText)
{
    ScopedTempDir tmp;
    CompressorFixtures::get().notAVideo.copyFileTo (tmp / "broken.mp4");
    CompressorComponent panel (gwk::ProcessLauncher::getSystem(), generousProbeMs);
    Access a (panel);
    panel.setInputFile (tmp / "broken.mp4");
    a.codecCombo().setSelectedId (3, juce::sendNotificationSync);
    panel.startCompression();
    ASSERT_TRUE (pumpUntil ([&] { return ! a.isCompressing(); }, 60000));
    EXPECT_TRUE (a.status().startsWith ("Failed: The input is not a video that can be compressed")) << a.status();
    EXPECT_EQ (a.statusColour(), red);
    EXPECT_EQ (a.resultsLabel().getText(), "No compression job run yet.");
    EXPECT_FALSE (a.showButton().isEnabled() || a.playButton().isEnabled());
    EXPECT_TRUE (a.compressButton().isEnabled());
    // The failed job must not leave a partial output or a temporary file beside the input.
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray { "broken.mp4" });
}

TEST (CompressorWindow, AFailureShowsItsCauseAboveTheEncodersMessages)
{
    // An encoder that fails after its library's long banner: the status line keeps the cause,
    // the results show the encoder's last words, and the banner is gone.
    ScopedStudioLook look;
    ScopedTempDir tmp;
    CompressorFixtures::get().withoutAudio.copyFileTo (tmp / "clip.mp4");
    juce::String banner;
    for (int i = 0; i < 19; ++i)
        banner << "x265 [info]: banner line " << i << "\n";
    // Stands in for ffmpeg. Asked for "-version" it hands over to the real program, so the
    // availability check passes; any other call prints the banner and two final lines and exits
    // with 1. The text goes to printf as its format inside single quotes, so a banner line must
    // not contain a percent sign, a backslash or a quote.
    const auto encoder = gwk::test::writeScript (tmp / "bin/ffmpeg",
                                                 "[ \"$1\" = -version ] && exec ffmpeg -version\nprintf '" + banner
                                                     + "x265 [error]: cannot allocate the frame buffers\nConversion failed!\n'\nexit 1\n");
    ScriptedLauncher launcher;
    launcher.replacements["ffmpeg"] = { encoder.getFullPathName() };
    CompressorComponent panel (launcher, generousProbeMs);
    Access a (panel);
    panel.setInputFile (tmp / "clip.mp4");
    panel.startCompression();
    ASSERT_TRUE (pumpUntil ([&] { return ! a.isCompressing(); }, 60000));
    // The status joins the exit code with the encoder's error line, leaving out both the banner
    // before it and the general "Conversion failed!" after it.
    EXPECT_EQ (a.status(), "Failed: FFmpeg process failed with exit code: 1: x265 [error]: cannot allocate the frame buffers");
    EXPECT_EQ (a.statusColour(), red);
    // Two of the 21 printed lines remain: the results start at the error and drop the 19 banner
    // lines.
    EXPECT_EQ (a.resultsLabel().getText(), "Encoder messages:\nx265 [error]: cannot allocate the frame buffers\nConversion failed!");
    writeSnapshot (panel, "auralith-compressor-failed.png");

    // A WebM output cannot hold the default H.265: said before anything runs.
    a.outputPathEditor().setText ((tmp / "clip.webm").getFullPathName());
    // Counts launches of every program this time, so the check below also rules out a probe.
    const auto launchesBefore = launcher.launches().size();
    panel.startCompression();
    EXPECT_FALSE (a.isCompressing());
    EXPECT_EQ (a.status(), "A WebM file holds only AV1 video here: choose AV1, or an output named .mp4, .mkv or .mov: "
                               + (tmp / "clip.webm").getFullPathName());
    EXPECT_EQ (launcher.launches().size(), launchesBefore + 1); // only "ffmpeg -version"
}

// Ends a running encode in two ways, by cancelling and by destroying the panel. In both cases the
// encoder process must be gone when the call returns, and only the input may be left in the
// folder.
TEST (CompressorWindow, CancelAndCloseDuringAnEncode)
{
    ScopedStudioLook look;
    ScopedTempDir tmp;
    longClip().copyFileTo (tmp / "long.mp4");

    // Loads the clip, starts the encode and returns true once the status shows progress. From then
    // on the encoder is running and is the last entry in the launcher's record, which is how the
    // callers find its process id.
    auto startEncode = [&] (ScriptedLauncher& launcher, CompressorComponent& panel)
    {
        Access a (panel);
        panel.setInputFile (tmp / "long.mp4");
        a.presetCombo().setSelectedId (3, juce::sendNotificationSync); // H.265 slow: many seconds
        panel.startCompression();
        // Wait for the encoder's first progress report.
        return pumpUntil ([&] { return a.status().startsWith ("Encoding: "); }, 60000) && launcher.pidOf ("ffmpeg") > 0;
    };

    {
        ScriptedLauncher launcher;
        CompressorComponent panel (launcher, generousProbeMs);
        Access a (panel);
        ASSERT_TRUE (startEncode (launcher, panel)) << a.status();
        const auto encoder = launcher.launches().back().second;
        EXPECT_TRUE (processExists (encoder));
        writeSnapshot (panel, "auralith-compressor-encoding.png");

        // Blocks until the worker has ended or the cancel wait has run out. This launcher does not
        // stall, so the worker is expected to end in time and to be gone entirely, not set aside.
        panel.cancelCompression();
        EXPECT_EQ (a.status(), "Cancelling...");
        // Back to idle at once; the worker ended within the wait and the encoder is gone.
        EXPECT_FALSE (a.isCompressing());
        EXPECT_TRUE (a.compressButton().isEnabled() && a.browseButton().isEnabled());
        EXPECT_FALSE (a.cancelButton().isEnabled());
        EXPECT_FALSE (a.hasWorker());
        EXPECT_EQ (a.finishingWorkers(), 0u);
        EXPECT_FALSE (processExists (encoder));

        // The worker's closing message is still queued when the cancel returns, which is why the
        // status reads "Cancelling..." until messages are pumped.
        ASSERT_TRUE (pumpUntil ([&] { return a.status() != "Cancelling..."; }, 60000));
        // Asked for, so not shown as a failure.
        EXPECT_EQ (a.status(), "Cancelled: compression cancelled by user. No file was changed.");
        EXPECT_EQ (a.statusColour(), juce::Colour (0xffa1a1aa));
        // The partly written output has been deleted along with the job.
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray { "long.mp4" });
    }
    {
        // Closing the window mid-encode cancels the job before the panel goes; the
        // messages still on their way find no panel.
        ScriptedLauncher launcher;
        // Held by pointer so that the panel can be destroyed in the middle of the encode, while
        // the launcher and its record live on.
        auto panel = std::make_unique<CompressorComponent> (launcher, generousProbeMs);
        ASSERT_TRUE (startEncode (launcher, *panel));
        const auto encoder = launcher.launches().back().second;
        panel.reset();
        // Checked before any message is pumped, so the destructor itself must have ended and
        // reaped the encoder.
        EXPECT_FALSE (processExists (encoder));
        // Delivers whatever the worker had posted before it ended. Those messages must notice that
        // the panel is gone; otherwise they would touch freed memory here.
        gwk::test::pumpMessages (100);
        EXPECT_EQ (gwk::test::listFolder (tmp.get()), juce::StringArray { "long.mp4" });
    }
}

// A worker can be stuck in a call that no cancel can interrupt. The panel then stops waiting, sets
// the worker aside, stays usable for another job, and joins the old worker at the latest when it
// is destroyed.
TEST (CompressorWindow, WorkerThatOutlivesTheCancelWaitIsKeptAndJoined)
{
    // The first job's worker is held inside a launch for longer than the cancel waits.
    struct StallingLauncher final : gwk::ProcessLauncher
    {
        // Set on one thread and read on the other: the worker raises stalling, the test raises
        // release.
        std::atomic<bool> stalling { false }, release { false };
        std::atomic<int> calls { 0 };
        std::unique_ptr<gwk::Subprocess> launch (const juce::StringArray& args, const gwk::ProcessOptions& options,
                                                 juce::String& error) override
        {
            // The order of the two tests matters. Launches on the message thread, such as the
            // probe and the version check, stop at the first and do not count; calls++ is reached
            // only on a worker, so just the first worker launch is held and the second job passes.
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread() && calls++ == 0)
            {
                stalling = true;
                // Until the test lets it go; two minutes at most, a hang guard only.
                for (int i = 0; i < 24000 && ! release; ++i)
                    juce::Thread::sleep (5);
            }
            return gwk::ProcessLauncher::getSystem().launch (args, options, error);
        }
    } launcher;

    ScopedTempDir tmp;
    CompressorFixtures::get().withoutAudio.copyFileTo (tmp / "clip.mp4");
    // The last argument is the time a cancel waits for the worker. At 100 it is far shorter than
    // the stall, so the wait is sure to run out.
    auto panel = std::make_unique<CompressorComponent> (launcher, generousProbeMs, 100);
    Access a (*panel);
    panel->setInputFile (tmp / "clip.mp4");
    a.codecCombo().setSelectedId (3, juce::sendNotificationSync);
    a.presetCombo().setSelectedId (1, juce::sendNotificationSync);

    panel->startCompression();
    // Cancelling earlier could find a worker that has not reached the launch yet and ends in time,
    // and then nothing would be set aside.
    ASSERT_TRUE (pumpUntil ([&] { return launcher.stalling.load(); }, 60000));
    panel->cancelCompression();
    // Not destroyed while it runs: kept aside, told to stop; the controls are idle.
    EXPECT_FALSE (a.isCompressing());
    EXPECT_FALSE (a.hasWorker());
    // Exactly the stalled worker. It still uses the launcher, which therefore has to outlive the
    // panel.
    EXPECT_EQ (a.finishingWorkers(), 1u);
    EXPECT_TRUE (a.compressButton().isEnabled());

    // A new job runs meanwhile, and the old worker's late messages leave it alone.
    panel->startCompression();
    ASSERT_TRUE (pumpUntil ([&] { return ! a.isCompressing(); }, 60000));
    EXPECT_EQ (a.status(), "Compression Complete!");
    // Lets the old worker run on. It has been told to stop, and whatever it still reports while
    // messages are pumped must not change the status or progress of the job that has completed
    // since.
    launcher.release = true;
    gwk::test::pumpMessages (200);
    EXPECT_EQ (a.status(), "Compression Complete!");
    EXPECT_EQ (a.progressValue(), 1.0);
    // From here the accessor refers to a destroyed panel and must not be used.
    panel.reset(); // joins whatever is left
    // The one output belongs to the second job; the released worker has added no file of its own.
    EXPECT_EQ (gwk::test::listFolder (tmp.get()), (juce::StringArray { "clip.mp4", "clip_compressed.mp4" }));
}

// Takes the program object through start-up, a request from a second instance and shutdown for
// each set of window-mode arguments, then reads the fixed facts of a program object that was never
// started.
TEST (CompressorWindow, StartUpChoice)
{
    // start() puts a real window on the desktop, unlike the panels in the other tests, which exist
    // without one.
    if (! gwk::test::hasDisplay())
        GTEST_SKIP() << "needs a display";

    ScopedTempDir tmp;
    CompressorFixtures::get().withoutAudio.copyFileTo (tmp / "clip.mp4");
    CompressorFixtures::get().withoutAudio.copyFileTo (tmp / "with space.mp4");
    const auto clip = (tmp / "clip.mp4").getFullPathName();

    // Window-mode arguments and the file the window opens with.
    const std::pair<juce::StringArray, juce::String> cases[] = {
        { {}, {} },
        { { "--gui" }, {} },
        { { clip, "--gui" }, clip },
        { { "--gui", clip }, clip },
        { { "--gui", "--gui", clip }, clip },
        { { "--gui", "-o", clip }, {} },
        { { (tmp / "missing.mp4").getFullPathName(), "--gui" }, {} },
    };
    // The second part of a case is the path expected in the window, empty for none. In { "--gui",
    // "-o", clip } the path belongs to the "-o" option and is not an input, so nothing is loaded;
    // a repeated "--gui" does no harm.
    for (const auto& [args, loaded] : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" "));
        // Stops before start() if the arguments do not choose the window, since the rest of the
        // loop relies on one.
        ASSERT_EQ (gwk::chooseCompressorStartMode (args), gwk::CompressorStartMode::window);
        gwk::CompressorApplication app;
        app.start (args);
        auto* window = app.getMainWindow();
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (window->getName(), "Auralith Compressor");
        EXPECT_TRUE (window->isVisible() && window->isOnDesktop());
        EXPECT_FALSE (window->isResizable());
        EXPECT_EQ (window->getContentComponent()->getWidth(), 720);
        EXPECT_EQ (window->getContentComponent()->getHeight(), 680);
        // start() installs the studio look as the default for the whole process; the cast gives
        // null for any other look. The check after shutdown() is the reverse.
        EXPECT_NE (dynamic_cast<gwk::AuralithLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
        Access a (window->getCompressor());
        EXPECT_EQ (a.inputFile().getFullPathName(), loaded);
        // A file that cannot be opened is named, not silently dropped.
        if (args.contains ((tmp / "missing.mp4").getFullPathName()))
        {
            EXPECT_EQ (a.status(), "Cannot open " + (tmp / "missing.mp4").getFullPathName() + ": no such file");
        }

        // Files the system asks the running program to open; quoted paths keep their spaces.
        app.anotherInstanceStarted ("");
        // An empty request keeps the file that is already loaded.
        EXPECT_EQ (a.inputFile().getFullPathName(), loaded);
        app.anotherInstanceStarted ("\"" + (tmp / "with space.mp4").getFullPathName() + "\" " + clip);
        // Of the two paths in the request the first is loaded. Splitting at spaces without regard
        // to the quotes would have broken it in two.
        EXPECT_EQ (a.inputFile(), tmp / "with space.mp4");

        app.shutdown();
        EXPECT_EQ (app.getMainWindow(), nullptr);
        // The default look belongs to the program object, so shutdown() has to take it back;
        // otherwise the next round and later tests would draw with a deleted one.
        EXPECT_EQ (dynamic_cast<gwk::AuralithLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
        app.anotherInstanceStarted (clip); // no window: nothing happens
    }

    // Not started, so no window is created; the name and version must be available without one.
    gwk::CompressorApplication app;
    EXPECT_EQ (app.getApplicationName(), "Auralith Compressor");
    EXPECT_EQ (app.getApplicationVersion(), "00.00.01");
    EXPECT_TRUE (app.moreThanOneInstanceAllowed());
}

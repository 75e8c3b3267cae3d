// SPDX-License-Identifier: GPL-3.0-or-later
// The hub's speaker page against a fake audio device type registered with the processor's own
// device manager (test machines have no sound card): listing, choosing, a device that refuses to
// open, the sample rate and the test tone.
#include "EffectsLibraryTestSupport.h"
#include "ProjectHubTestSupport.h"
#include "editor/AuralithLookAndFeel.h"
#include "support/FakeAudioDevices.h"
#include <memory>

using namespace gwk;
using namespace gwk::test::hub;
using gwk::test::FakeAudio;
using gwk::test::FakeDeviceType;

namespace
{
/** The hub fixture with the fake type as the processor's only device type. */
struct ProjectHubDevices : HubFixture
{
    // Declared before the reference below, because members are initialised in this order. The fake
    // type receives the same pointer, so a test that changes audio changes what the type reports.
    std::shared_ptr<FakeAudio> shared = std::make_shared<FakeAudio>();
    FakeAudio& audio = *shared;

    ProjectHubDevices()
    {
        // The manager takes ownership of the type. JUCE creates the platform's own device types
        // when its list is still empty at first use, so this has to run before anything lists or
        // opens a device; otherwise the tests would see the real sound system.
        processor.standaloneDeviceManager.addAudioDeviceType (std::make_unique<FakeDeviceType> (shared));
    }
    juce::AudioDeviceManager& manager() { return processor.standaloneDeviceManager; }
    juce::String currentDeviceName()
    {
        auto* d = manager().getCurrentAudioDevice();
        return d != nullptr ? d->getName() : juce::String();
    }
};

// Counts notifications from a combo box. The box keeps a raw pointer to its listener, so a counter
// has to be removed before it goes out of scope.
struct ChangeCounter : juce::ComboBox::Listener
{
    int changes = 0;
    void comboBoxChanged (juce::ComboBox*) override { ++changes; }
};

using ProjectHubWithoutDevices = HubFixture;

const juce::String noOutputText = "No speaker output is open: choose an output device above.";
const juce::uint32 okGreen = 0xff34d399;
} // namespace

TEST_F (ProjectHubWithoutDevices, WithoutADeviceTypeTheListStaysEmpty)
{
    // A processor whose own output never opened has no device type yet.
    // The page says so instead of naming an output as active.
    click (hub.categoryButtons[1]);
    EXPECT_EQ (hub.getActiveCategory(), 1);
    EXPECT_EQ (hub.deviceCombo.getNumItems(), 0);
    EXPECT_EQ (hub.outputLabel.getText(), "No speaker output is open: no output device was found.");
    EXPECT_NE (hub.outputLabel.findColour (juce::Label::textColourId).getARGB(), okGreen);

    hub.outputDeviceChosen(); // nothing to choose: nothing happens
    EXPECT_EQ (hub.outputLabel.getText(), "No speaker output is open: no output device was found.");
    EXPECT_FALSE (processor.isStandaloneOutputActive());

    // The test tone tells that it cannot play.
    click (hub.testToneButton);
    // The guard is for machines with sound hardware: no type was registered here, so JUCE may have
    // created the platform's types and opened a real device on the click, and then the message
    // would differ.
    if (processor.standaloneDeviceManager.getCurrentAudioDevice() == nullptr)
    {
        EXPECT_EQ (hub.outputLabel.getText(), "Cannot play the test tone: no speaker output is open.");
        EXPECT_NE (hub.outputLabel.findColour (juce::Label::textColourId).getARGB(), okGreen);
    }
}

TEST_F (ProjectHubDevices, ListsOutputNamesAndSelectsTheCurrentOneWithoutFiringAChange)
{
    ChangeCounter counter;
    hub.deviceCombo.addListener (&counter);

    // Never opened: the names are listed, nothing is current, the label keeps its text.
    click (hub.categoryButtons[1]);
    ASSERT_EQ (hub.deviceCombo.getNumItems(), 3);
    EXPECT_EQ (hub.deviceCombo.getItemText (2), "Broken Output");
    // Item ids are the list position plus one, because JUCE reserves id 0 for no selection:
    // position 2 has id 3.
    EXPECT_EQ (hub.deviceCombo.getItemId (2), 3);
    EXPECT_EQ (hub.deviceCombo.getSelectedId(), 1);
    EXPECT_EQ (hub.outputLabel.getText(), noOutputText);
    EXPECT_EQ (manager().getCurrentAudioDevice(), nullptr) << "listing opens nothing";

    processor.ensureStandaloneAudioOutputInitialized();
    ASSERT_EQ (currentDeviceName(), "PipeWire Sound Server");

    struct Case
    {
        juce::StringArray names;
        int selected;
    };
    // The ids follow the names' order. In the second case ids 2 and 3 both equal the open device's
    // name and 3 wins; in the third the letters differ in case, so nothing matches and the
    // fallback is id 1; an empty list ends at 0, nothing selected.
    const Case cases[] = {
        { { "Fake Speakers", "PipeWire Sound Server", "Broken Output" }, 2 },
        { { "Dup", "PipeWire Sound Server", "PipeWire Sound Server" }, 3 }, // the last equal name
        { { "Other", "pipewire sound server" }, 1 },                        // no exact match
        { {}, 0 },
    };
    for (const auto& c : cases)
    {
        // Changes what the type reports while the device stays open, so in the last two cases the
        // label goes on naming an output the list no longer holds.
        audio.outputs = c.names;
        hub.refreshAudioDeviceList();
        SCOPED_TRACE (c.names.joinIntoString ("|"));
        EXPECT_EQ (hub.deviceCombo.getNumItems(), c.names.size());
        EXPECT_EQ (hub.deviceCombo.getSelectedId(), c.selected);
        EXPECT_EQ (hub.outputLabel.getText(), "Active Speaker Output: PipeWire Sound Server");
    }
    EXPECT_EQ (counter.changes, 0);
    EXPECT_EQ (currentDeviceName(), "PipeWire Sound Server") << "refreshing never switches the device";
    hub.deviceCombo.removeListener (&counter);
}

TEST_F (ProjectHubDevices, ChoosingADeviceOpensItAndAFailureIsShownAsSuch)
{
    processor.ensureStandaloneAudioOutputInitialized();
    // Has to come before the page is chosen: setStartupMode goes back to the first page.
    hub.setStartupMode (false);
    click (hub.categoryButtons[1]);

    pick (hub.deviceCombo, 1);
    EXPECT_EQ (currentDeviceName(), "Fake Speakers");
    EXPECT_EQ (manager().getAudioDeviceSetup().outputDeviceName, "Fake Speakers");
    EXPECT_EQ (hub.outputLabel.getText(), "Active Speaker Output: Fake Speakers");
    const auto okColour = hub.outputLabel.findColour (juce::Label::textColourId);
    EXPECT_EQ (okColour.getARGB(), 0xff34d399u);

    pick (hub.deviceCombo, 3);
    // The earlier device is gone as well: a failed open does not fall back to Fake Speakers.
    EXPECT_EQ (manager().getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (hub.outputLabel.getText(), "Speaker Output Failed: Broken Output - "
                                          "The device is in use by another program. Close it and try again.");
    EXPECT_NE (hub.outputLabel.findColour (juce::Label::textColourId), okColour) << "a failure is not shown in green";

    {
        // Lives in this inner block, so the hub must let go of it before the block ends; JUCE
        // components do not own their look and feel. The picture is taken here, while the failure
        // text is still shown.
        AuralithLookAndFeel lookAndFeel;
        hub.setLookAndFeel (&lookAndFeel);
        hub.setSize (900, 600);
        const auto img = hub.createComponentSnapshot (hub.getLocalBounds(), true, 1.0f);
        EXPECT_TRUE (gwk::test::savePng (img, "hub_settings_page1_device_failed.png").existsAsFile());
        hub.setLookAndFeel (nullptr);
    }

    pick (hub.deviceCombo, 2);
    EXPECT_EQ (currentDeviceName(), "PipeWire Sound Server");
    EXPECT_EQ (hub.outputLabel.getText(), "Active Speaker Output: PipeWire Sound Server");
    EXPECT_EQ (hub.outputLabel.findColour (juce::Label::textColourId), okColour);
}

TEST_F (ProjectHubDevices, SampleRateItemsSetTheRateAndNeverOpenTheOutput)
{
    pick (hub.sampleRateCombo, 1);
    EXPECT_FALSE (processor.isStandaloneOutputActive());
    EXPECT_EQ (manager().getCurrentAudioDevice(), nullptr);

    processor.ensureStandaloneAudioOutputInitialized();
    ASSERT_NE (audio.current, nullptr);
    // Whatever rate the device opened at, the second and third picks are real changes, up to 48000
    // and back to 44100.
    for (auto [item, rate] : { std::pair { 1, 44100.0 }, std::pair { 2, 48000.0 }, std::pair { 1, 44100.0 } })
    {
        pick (hub.sampleRateCombo, item);
        ASSERT_NE (audio.current, nullptr);
        EXPECT_EQ (audio.current->getCurrentSampleRate(), rate) << "item " << item;
        EXPECT_EQ (manager().getAudioDeviceSetup().sampleRate, rate);
    }

    // The box shows the rate the device runs at, whatever was picked before.
    for (auto [rate, item] : { std::pair { 48000.0, 2 }, std::pair { 44100.0, 1 } })
    {
        auto setup = manager().getAudioDeviceSetup();
        setup.sampleRate = rate;
        ASSERT_TRUE (manager().setAudioDeviceSetup (setup, true).isEmpty());
        // 3 - item is the other id (2 gives 1, 1 gives 2), so the box is wrong until the refresh
        // corrects it. The silent flag keeps this line from changing the rate itself.
        hub.sampleRateCombo.setSelectedId (3 - item, juce::dontSendNotification);
        hub.refreshAudioDeviceList();
        EXPECT_EQ (hub.sampleRateCombo.getSelectedId(), item) << rate;
    }
}

TEST_F (ProjectHubDevices, TestToneOpensTheOwnOutputOnceAndPlaysOnIt)
{
    EXPECT_FALSE (processor.isStandaloneOutputActive());
    click (hub.testToneButton);
    ASSERT_TRUE (processor.isStandaloneOutputActive());
    ASSERT_NE (audio.current, nullptr);
    auto* device = audio.current;
    EXPECT_EQ (device->getName(), "PipeWire Sound Server");

    // The framework's tone: a second of 440 Hz at half scale, faded in and out.
    const float peak = device->pull (24000);
    EXPECT_GT (peak, 0.3f);
    EXPECT_LE (peak, 0.5001f);
    // Together with the first pull this makes 54000 samples, 1.125 seconds at 48000 Hz and more at
    // 44100, so the next pull lies past the end of the tone.
    device->pull (30000);
    EXPECT_EQ (device->pull (2560), 0.0f) << "the tone ends after a second";

    click (hub.testToneButton);
    EXPECT_EQ (audio.current, device) << "the open output is reused";
    EXPECT_GT (device->pull (24000), 0.3f);
}

TEST_F (ProjectHubDevices, WithNoOutputOpenTheTestToneSaysItCannotPlay)
{
    audio.outputs = { "Broken Output" }; // the only output refuses to open
    click (hub.categoryButtons[1]);
    click (hub.testToneButton);
    ASSERT_EQ (manager().getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (hub.outputLabel.getText(), "Cannot play the test tone: no speaker output is open.");
    EXPECT_NE (hub.outputLabel.findColour (juce::Label::textColourId).getARGB(), okGreen);
    // The refresh puts the general text back over the tone message. Broken Output is still listed,
    // so it is the text that asks to choose a device, not the one for an empty list.
    hub.refreshAudioDeviceList();
    EXPECT_EQ (hub.outputLabel.getText(), noOutputText);
}

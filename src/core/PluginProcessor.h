// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/AudioAnalyzer.h"
#include "core/Parameters.h"
#include "core/PresetManager.h"
#include "core/ProjectChangeTracker.h"
#include "timeline/TimelineModel.h"
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace gwk
{
/** True on the thread that tells the parameters' listeners of values set off the message thread (see
    GlowdeckProcessor::tellListenersOfQuietValues), while it does: whoever told the host of those
    values already (a plug-in wrapper reports a program in a block with the block's output) does not
    report them again, nor as the user's edits. */
bool isTellingListenersOfQuietValues() noexcept;

/** One tile of the modular wall. */
struct TileOverride
{
    bool enabled = false;
    int mode = 0;     // visual mode 0..79
    int palette = -1; // -1 follows "palette_index", else base palette 0..9
};

constexpr int kNumTileOverrides = 36;

/** The plug-in's audio processor and the hub object of the whole studio. */
class GlowdeckProcessor : public juce::AudioProcessor,
                          public juce::AudioIODeviceCallback,
                          private juce::ChangeListener
{
public:
    GlowdeckProcessor();
    ~GlowdeckProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    /** Opens the processor's own output device once and registers as its callback. Message thread. */
    void ensureStandaloneAudioOutputInitialized();

    /** Picks the preferred output device among names: "Default"/"PipeWire" first, then "PulseAudio"/"pulse". */
    static juce::String chooseOutputDeviceName (const juce::StringArray& outputDeviceNames);

    void resetParametersToBlankProjectBaseline();

    void setTileOverride (int tileIndex, bool enabled, int mode, int palette);
    TileOverride getTileOverride (int tileIndex) const;
    void clearAllTileOverrides();

    /** Appends "ModularTileOverrides" with one "Tile" per enabled override to a parameter-state element. */
    void appendTileOverridesXml (juce::XmlElement& stateXml) const;
    /** Clears the overrides, sets those of the element's "ModularTileOverrides" (clamped; bad indices
        skipped) and removes that element, leaving the parameter state. */
    void readTileOverridesXml (juce::XmlElement& stateXml);
    static constexpr const char* tileOverridesTag = "ModularTileOverrides";
    /** Child of the plug-in state holding the rest of the session: the project's name and frame,
        its file, whether it had unsaved changes, the custom assets and the timeline. */
    static constexpr const char* sessionTag = "AuralithSession";
    /** Attribute of the plug-in state's root holding the current program. */
    static constexpr const char* currentProgramAttribute = "currentProgram";

    //==============================================================================
    // Project files (".alproj").

    /** Writes the project (parameters, tile overrides, custom assets, timeline) to a temporary file
        beside `file` and renames it over `file` once it is completely written, so a failed save
        leaves the previous file as it was. Only a regular file is replaced (false for a device or a
        pipe). On success remembers the path as currentProjectFile. */
    bool saveProjectToFile (const juce::File& file, const juce::String& projectName, int width, int height, int fps);

    /** Opens a project file, or a legacy file holding only a parameter state (which becomes a
        one-scene timeline). The pointers may be null; width, height and fps must point to the
        caller's current values, which stay when the file lacks them. Relative paths in the file
        are read against its folder. False, with nothing changed, for a missing, unparsable or
        foreign file. False too when `shouldStopLoading` stopped it: the parts applied before the
        stop stay, the timeline stays as it was. */
    bool loadProjectFromFile (const juce::File& file, juce::String* projectName, int* width, int* height, int* fps);

    /** The files the last loaded project names and its load could not read: the timeline's (see
        TimelineModel::unreadInputs), then the logo and the custom shader. Their references are
        kept. The custom 3D model is the stage's to read (see findUnreadProjectInputs). */
    std::vector<UnreadInput> unreadProjectInputs;
    /** The frame rate the last loaded project file states, as written (empty: none); a rate that
        is not a whole number leaves the caller's fps as it was, and renders refuse it. */
    juce::String projectFrameRateText;

    static constexpr const char* projectRootTag = "AuralithProject";

    /** Lets appliedSceneClipId name the scene clip at the playhead without writing anything: the
        parameters already hold the values that go with it (a project or session just read). */
    void adoptSceneClipAtPlayhead();

    /** Project files and sessions keep appliedSceneClipId (the clip whose look the stored values
        are) in an attribute of their element: written, and read back into the record. An element
        without it (written before it was kept) adopts the clip at the playhead; a clip that is no
        longer there leaves the record at none. */
    void writeAppliedSceneClip (juce::XmlElement& element) const;
    void adoptAppliedSceneClip (const juce::XmlElement& element);
    static constexpr const char* appliedSceneClipAttribute = "appliedSceneClip";

    /** The "CustomAssets" element of project files and sessions, written and read (relative paths
        read against `folder`, the project's). */
    void writeCustomAssetsXml (juce::XmlElement& parent) const;
    void readCustomAssetsXml (const juce::XmlElement& assets, const juce::File& folder = {});

    /** Drops parameter values that are not finite numbers from a parameter-state element, so that
        those parameters take their defaults instead. */
    static void removeNonFiniteParameterValues (juce::XmlElement& stateXml);

    /** The linear gain derived from "master_gain" (0 at -100 dB or below). */
    float getMasterGainLinear() const noexcept;

    /** Holds both audio callbacks off the analyser while the caller (an export) feeds it on the message thread. */
    void beginExclusiveAnalyzerFeed();
    void endExclusiveAnalyzerFeed();

    bool isStandaloneOutputActive() const noexcept { return standaloneOutputActive.load(); }
    double getDeviceSampleRate() const noexcept { return deviceSampleRate.load(); }
    const juce::AudioBuffer<float>& getRenderBuffer() const noexcept { return renderBuffer; }

    juce::AudioProcessorValueTreeState parameters;
    AudioAnalyzer analyzer;
    PresetManager presetManager;
    TimelineModel timelineModel;
    juce::String currentProjectFile;
    juce::String overlayTitleText;
    juce::File logoFile;
    juce::File objFile;
    juce::File fragFile;
    juce::AudioDeviceManager standaloneDeviceManager;

    /** When set, asked while a project and the files it names load (between media clips, inside
        audio decoding, thumbnail grabs and the custom model's reading): true ends the load early.
        The headless renderer sets it so that a stop signal is honoured while it loads. */
    std::function<bool()> shouldStopLoading;

    /** The studio's record of the scene clip whose values the parameters hold (SceneClip::id, 0 for
        none); see applyActiveSceneClip. An export starts from it. Message thread. */
    juce::int64 appliedSceneClipId = 0;

    /** The project's name and frame as the studio shows them, and whether the studio had changes
        that are not saved; kept with the session (a Standalone restart, a host's saved session).
        `known` stays false until a studio window or a restored session set them. Message thread. */
    struct SessionProject
    {
        juce::String name;
        int width = 1920, height = 1080, fps = 60;
        bool known = false;
        bool settingsChanged = false; // name or frame differ from the saved project's
        bool changed = false;         // anything changed, as last seen on the message thread
    };
    SessionProject sessionProject;
    /** How many sessions a host's state restored (setStateInformation): an open studio window
        takes the restored project up when this changes. */
    std::atomic<juce::uint32> restoredSessions { 0 };

    /** How many studio windows are open on this processor (each counts itself while it exists). */
    std::atomic<int> openStudioWindows { 0 };

    /** The work a host's restore replaced while a studio window was open on it and had changes that
        were not saved: the plug-in state as it was just before (parameters, tiles and session, as
        getStateInformation writes it). The window asks what to do with it and takes it; null when
        there is none. Message thread (set while the restore holds it still). */
    std::unique_ptr<juce::XmlElement> replacedUnsavedWork;

    /** Writes a plug-in state (replacedUnsavedWork) as a project file under the name and frame
        given; true when written. The current project and its file stay as they are. */
    bool saveStateAsProjectFile (const juce::XmlElement& state, const juce::File& file, const juce::String& projectName,
                                 int width, int height, int fps);

    /** Puts replaced work back as the current session, as a restore of it would, with its changes
        still unsaved, and tells the host that its project changed. Message thread. */
    void reinstateReplacedWork (const juce::XmlElement& state);

    /** The plug-in state as getStateInformation stores it (null when the parameters give no XML).
        On the message thread the session part is read from the studio as it is now; on any other
        thread it is the record the message thread keeps (see sessionRecord). */
    std::unique_ptr<juce::XmlElement> createStateXml();

    /** Which restore (the value restoredSessions took with it) replaced replacedUnsavedWork while it was
        what the studio showed; 0 when the work was a session restored and replaced before the
        message thread took it up. Message thread. */
    juce::uint32 replacedUnsavedWorkRestore = 0;

    /** Whether the project changed since it was created, opened or saved. */
    ProjectChangeTracker projectChanges { *this };

    /** Tells the parameters' listeners (the studio's controls, the parameter state's own record) of
        the values a program chosen off the message thread set, as the values are now. Runs from a
        timer on the message thread, and on a host's thread before it saves or restores a state
        (the listeners take that; nothing waits for the message thread). */
    void tellListenersOfQuietValues();

    /** A restore made on another thread whose session the message thread has not taken up yet is
        taken up now; then the session record is brought up to date. Message thread: a studio
        window calls it before it reads what a restore changed; a timer calls it every 20 ms. */
    void takeUpRestoredSession();

private:
    std::vector<UnreadInput> findUnreadCustomAssets() const;
    /** Writes a project root to the file, replacing it only once completely written. */
    static bool writeProjectXml (const juce::XmlElement& root, const juce::File& file);

    enum Producer : int { noProducer = 0, hostProducer, deviceProducer, exportProducer };
    bool tryAcquireProducer (Producer who) noexcept;
    void releaseProducer (Producer who) noexcept;
    void pushToAnalyzer (Producer who, const juce::AudioBuffer<float>& block, float gain) noexcept;

    // Parameter values set without telling anyone (a program chosen off the message thread, as a
    // host's block carries it to the audio thread), whose listeners hear them on the message thread.
    class QuietValues;
    std::unique_ptr<QuietValues> quietValues;

    /** The session part of a restored plug-in state (see sessionTag). Message thread. */
    void restoreSession (const juce::XmlElement& session);
    /** setStateInformation's work on a parsed state; `fromHost` keeps the work it replaces (see
        replacedUnsavedWork). On another thread than the message thread the parameters and tiles
        are restored at once and the session is handed to the message thread. */
    void restoreState (std::unique_ptr<juce::XmlElement> xml, bool fromHost);

    /** The session element as the studio holds it now, with or without its timeline (message thread). */
    std::unique_ptr<juce::XmlElement> createSessionXml (bool withTimeline = true);
    /** The session record: what a state saved on another thread than the message thread holds as
        its session. The message thread keeps it current (every 100 ms, when anything a save writes
        changed, and whenever it saves); a restore on another thread sets it to the restored session
        at once, so that a save straight after returns that session. The timeline is kept apart
        from the rest, as it changes less often and costs more to write. */
    struct SessionRecord
    {
        std::shared_ptr<const juce::XmlElement> header; // the session element without its timeline
        std::shared_ptr<const juce::XmlElement> timeline;
    };
    /** Brings the record up to date from the studio (message thread); `force` writes the timeline
        even when its records did not change. */
    void refreshSessionRecord (bool force);
    /** The record; `restorePending`, when given, tells whether it holds a restored session the
        message thread has not taken up yet. */
    SessionRecord readSessionRecord (bool* restorePending = nullptr);
    /** The message thread's 20 ms tick. */
    void messageThreadTick();

    std::mutex sessionRecordLock; // guards the five below; never held while anything else is waited for
    SessionRecord sessionRecord;
    juce::uint64 sessionRecordRestores = 0; // restores made on another thread so far
    std::unique_ptr<juce::XmlElement> pendingSession;      // a restored session the message thread has not taken up
    std::unique_ptr<juce::XmlElement> pendingReplacedWork; // the work that restore replaced, for replacedUnsavedWork
    bool pendingReplacedWorkWasShown = false; // that work was the studio's, not a restore not yet taken up
    // Message thread: what the record's timeline was written from.
    std::optional<TimelineModel::TimelineSnapshot> recordedTimeline;
    int recordedLayering = 0;
    int ticksSinceRecordRefresh = 0;
    OutlivingTimer::Ptr messageThreadTimer;

    /** A timeline edit: the host's project has changed. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::AudioBuffer<float> renderBuffer { 2, 4096 };
    std::atomic<bool> standaloneOutputActive { false };
    std::atomic<double> deviceSampleRate { 48000.0 };

public:
    std::atomic<bool> baseGridWhenNoScene { true };

private:
    mutable juce::CriticalSection tileLock;
    std::array<TileOverride, kNumTileOverrides> tileOverrides {};

    // The analyser's FIFO takes one producer at a time: whoever holds this token may push.
    std::atomic<int> fifoProducer { noProducer };

    std::atomic<float>* masterGainParam = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlowdeckProcessor)
};
} // namespace gwk

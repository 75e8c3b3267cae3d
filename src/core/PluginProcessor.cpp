// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/PluginProcessor.h"
#include "core/SafeXmlAttributes.h"
#include "core/SafeXmlReader.h"
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

namespace gwk
{
namespace
{
/** Removes every child element with this tag in one pass: removing them one at a time searches the
    list from its start each time, which a state of many thousand children makes take minutes. */
void removeChildElementsNamed (juce::XmlElement& parent, juce::StringRef tag)
{
    std::vector<juce::XmlElement*> kept;
    while (auto* child = parent.getFirstChildElement())
    {
        parent.removeChildElement (child, false);
        if (child->hasTagName (tag))
            delete child;
        else
            kept.push_back (child);
    }
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        parent.prependChildElement (*it);
}

/** Holds the message thread still while a host's thread reads or writes what the studio shows (the
    session's timeline, names and files); nothing on the message thread, as on the host's. */
class SessionAccess
{
public:
    SessionAccess()
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm != nullptr && ! mm->isThisTheMessageThread() && ! mm->currentThreadHasLockedMessageManager())
            lock = std::make_unique<juce::MessageManagerLock>();
    }

private:
    std::unique_ptr<juce::MessageManagerLock> lock;
};

thread_local bool tellingQuietValues = false;

// Set on the thread that runs the message loop (a processor's timer ran there, or one was made
// there): asking JUCE which thread that is takes a lock, which the audio thread must not.
thread_local bool runsMessageLoop = false;
} // namespace

bool isTellingListenersOfQuietValues() noexcept { return tellingQuietValues; }

/** Which parameters were set without telling their listeners. Marking takes no lock, allocates
    nothing and posts nothing (the audio thread marks); a 20 ms timer on the message thread tells the
    listeners. The timer outlives its processor until the message thread is done with it. */
class GlowdeckProcessor::QuietValues final
{
public:
    explicit QuietValues (GlowdeckProcessor& p)
        : owner (p), numParameters (p.getParameters().size()), pending (new std::atomic<bool>[(size_t) numParameters])
    {
        for (int i = 0; i < numParameters; ++i)
            pending[(size_t) i] = false;
        // Without a message loop a program is applied where it is chosen (see setCurrentProgram).
        timer = OutlivingTimer::start (20, [this] {
            runsMessageLoop = true;
            tell();
        });
        if (juce::MessageManager::existsAndIsCurrentThread())
            runsMessageLoop = true;
    }

    /** Any thread. */
    void mark (int parameterIndex) noexcept
    {
        if (! juce::isPositiveAndBelow (parameterIndex, numParameters))
            return;
        pending[(size_t) parameterIndex].store (true);
        anyPending.store (true);
    }

    /** The message thread, or a thread that holds it still. */
    void tell()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (! anyPending.exchange (false))
            return;
        const juce::ScopedValueSetter<bool> telling (tellingQuietValues, true);
        const auto& params = owner.getParameters();
        for (int i = 0; i < numParameters && i < params.size(); ++i)
            if (pending[(size_t) i].exchange (false))
                params[i]->sendValueChangedMessageToListeners (params[i]->getValue());
    }

private:
    std::mutex mutex;
    GlowdeckProcessor& owner;
    const int numParameters;
    std::unique_ptr<std::atomic<bool>[]> pending;
    std::atomic<bool> anyPending { false };
    OutlivingTimer::Ptr timer; // goes first: no tick runs once the rest goes

    JUCE_DECLARE_NON_COPYABLE (QuietValues)
};

GlowdeckProcessor::GlowdeckProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("AuralithState"), createParameterLayout()),
      presetManager (parameters),
      quietValues (new QuietValues (*this))
{
    masterGainParam = parameters.getRawParameterValue ("master_gain");
    projectChanges.markUnchanged(); // the demo project the timeline starts with
    timelineModel.undoManager.addChangeListener (this);
}

GlowdeckProcessor::~GlowdeckProcessor()
{
    quietValues.reset(); // its timer stops before anything it tells goes
    timelineModel.undoManager.removeChangeListener (this);
    if (standaloneOutputActive.load())
    {
        standaloneDeviceManager.removeAudioCallback (this);
        standaloneDeviceManager.closeAudioDevice();
    }
}

const juce::String GlowdeckProcessor::getName() const { return "Auralith Studio"; }

void GlowdeckProcessor::prepareToPlay (double sampleRate, int) { analyzer.prepare (sampleRate); }

void GlowdeckProcessor::releaseResources() {}

double GlowdeckProcessor::getTailLengthSeconds() const { return 0.0; }
bool GlowdeckProcessor::acceptsMidi() const { return true; }
bool GlowdeckProcessor::producesMidi() const { return false; }
bool GlowdeckProcessor::isMidiEffect() const { return false; }
bool GlowdeckProcessor::hasEditor() const { return true; }

int GlowdeckProcessor::getNumPrograms() { return (int) presetManager.getFactoryPresets().size(); }
int GlowdeckProcessor::getCurrentProgram() { return presetManager.getCurrentPresetIndex(); }
void GlowdeckProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;
    // Only a host chooses a program here (the studio loads presets through the preset manager), so
    // the program change is not told back to it. On the message thread the values go out as
    // parameter changes. Anywhere else (a program in a host's block arrives on the audio thread)
    // they are written without a lock, an allocation or a message, and the parameters' listeners hear
    // them on the message thread, as the values are then: an edit made after the program stands. The
    // host learns them from its wrapper, which sees which values the program changed.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || runsMessageLoop)
    {
        presetManager.loadFactoryPreset (index);
        return;
    }
    if (presetManager.loadFactoryPresetQuietly (index))
        for (auto* param : presetManager.getPresetParameters())
            if (param != nullptr)
                quietValues->mark (param->getParameterIndex());
}

void GlowdeckProcessor::tellListenersOfQuietValues()
{
    const SessionAccess access;
    quietValues->tell();
}

void GlowdeckProcessor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // An edit, undo or redo of the timeline (a cleared history, as after an open or a restore, is
    // none): the host's project holds the studio's session, so it has changed.
    if (timelineModel.undoManager.canUndo() || timelineModel.undoManager.canRedo())
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

const juce::String GlowdeckProcessor::getProgramName (int index)
{
    const auto& presets = presetManager.getFactoryPresets();
    if (index < 0 || index >= (int) presets.size())
        return {};
    return presets[(size_t) index].name;
}

void GlowdeckProcessor::changeProgramName (int, const juce::String&) {}

float GlowdeckProcessor::getMasterGainLinear() const noexcept
{
    const float v = masterGainParam != nullptr ? masterGainParam->load() : 0.0f;
    return v > -100.0f ? std::pow (10.0f, v / 20.0f) : 0.0f;
}

bool GlowdeckProcessor::tryAcquireProducer (Producer who) noexcept
{
    int expected = noProducer;
    return fifoProducer.compare_exchange_strong (expected, who, std::memory_order_acquire, std::memory_order_relaxed);
}

void GlowdeckProcessor::releaseProducer (Producer who) noexcept
{
    int expected = who;
    fifoProducer.compare_exchange_strong (expected, noProducer, std::memory_order_release, std::memory_order_relaxed);
}

void GlowdeckProcessor::pushToAnalyzer (Producer who, const juce::AudioBuffer<float>& block, float gain) noexcept
{
    // When another producer holds the FIFO (the other audio callback at a transport flip, or an
    // export feeding the analyser itself) this block is simply not analysed.
    if (! tryAcquireProducer (who))
        return;
    analyzer.pushAudioBlock (block, gain);
    releaseProducer (who);
}

void GlowdeckProcessor::beginExclusiveAnalyzerFeed()
{
    while (! tryAcquireProducer (exportProducer))
        std::this_thread::yield();
}

void GlowdeckProcessor::endExclusiveAnalyzerFeed() { releaseProducer (exportProducer); }

void GlowdeckProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    for (const auto metadata : midi)
    {
        const auto msg = metadata.getMessage();
        if (msg.isNoteOn()) // isNoteOn() excludes velocity 0
            analyzer.triggerMidiNote (msg.getNoteNumber(), msg.getFloatVelocity());
    }

    const bool playing = timelineModel.isPlaying.load();
    if (standaloneOutputActive.load())
    {
        if (playing)
            return;
        pushToAnalyzer (hostProducer, buffer, getMasterGainLinear());
        return;
    }

    if (playing)
    {
        const double sr = getSampleRate();
        timelineModel.renderTransportAudioBlock (buffer, sr > 0.0 ? sr : 48000.0);
    }
    pushToAnalyzer (hostProducer, buffer, getMasterGainLinear());
}

void GlowdeckProcessor::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputChannelData,
                                                          int numOutputChannels, int numSamples,
                                                          const juce::AudioIODeviceCallbackContext&)
{
    juce::ScopedNoDenormals noDenormals;

    for (int ch = 0; ch < numOutputChannels; ++ch)
        if (outputChannelData[ch] != nullptr)
            juce::FloatVectorOperations::clear (outputChannelData[ch], numSamples);

    if (numSamples <= 0 || ! timelineModel.isPlaying.load())
        return;

    if (renderBuffer.getNumSamples() < numSamples)
        renderBuffer.setSize (2, numSamples, false, false, true);

    // Cleared first: a stop that lands between the check above and the mix leaves the view as it
    // is, and the last block must not be heard twice.
    juce::AudioBuffer<float> view (renderBuffer.getArrayOfWritePointers(), 2, numSamples);
    view.clear();
    timelineModel.renderTransportAudioBlock (view, deviceSampleRate.load());

    const float gain = getMasterGainLinear();
    for (int ch = 0; ch < numOutputChannels; ++ch)
        if (auto* out = outputChannelData[ch])
            juce::FloatVectorOperations::copyWithMultiply (out, view.getReadPointer (ch == 0 ? 0 : 1), gain, numSamples);

    pushToAnalyzer (deviceProducer, view, gain);
}

void GlowdeckProcessor::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    double rate = 48000.0;
    if (device != nullptr && device->getCurrentSampleRate() > 0.0)
        rate = device->getCurrentSampleRate();
    deviceSampleRate.store (rate);
    analyzer.prepare (rate);
}

void GlowdeckProcessor::audioDeviceStopped() {}

juce::String GlowdeckProcessor::chooseOutputDeviceName (const juce::StringArray& names)
{
    for (const auto& n : names)
        if (n.containsIgnoreCase ("Default") || n.containsIgnoreCase ("PipeWire"))
            return n;
    for (const auto& n : names)
        if (n.containsIgnoreCase ("PulseAudio") || n.containsIgnoreCase ("pulse"))
            return n;
    return {};
}

void GlowdeckProcessor::ensureStandaloneAudioOutputInitialized()
{
    if (standaloneOutputActive.load())
        return;

    standaloneDeviceManager.initialise (0, 2, nullptr, true, {}, nullptr);

    if (auto* type = standaloneDeviceManager.getCurrentDeviceTypeObject())
    {
        const auto chosen = chooseOutputDeviceName (type->getDeviceNames (false));
        if (chosen.isNotEmpty())
        {
            auto setup = standaloneDeviceManager.getAudioDeviceSetup();
            setup.outputDeviceName = chosen;
            setup.useDefaultOutputChannels = true;
            standaloneDeviceManager.setAudioDeviceSetup (setup, true);
        }
    }

    standaloneOutputActive.store (true);
    standaloneDeviceManager.addAudioCallback (this);
}

bool GlowdeckProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    const auto in = layouts.getMainInputChannelSet();
    return in.isDisabled() || in == out || in == juce::AudioChannelSet::mono();
}

void GlowdeckProcessor::resetParametersToBlankProjectBaseline()
{
    for (const auto& spec : getParameterSpecs())
        if (spec.baseline.has_value())
            setPlainParameterValue (parameters, spec.id, *spec.baseline);
}

void GlowdeckProcessor::setTileOverride (int tileIndex, bool enabled, int mode, int palette)
{
    if (tileIndex < 0 || tileIndex >= kNumTileOverrides)
        return;
    const juce::ScopedLock sl (tileLock);
    tileOverrides[(size_t) tileIndex] = { enabled, juce::jlimit (0, 79, mode), juce::jlimit (-1, 9, palette) };
}

TileOverride GlowdeckProcessor::getTileOverride (int tileIndex) const
{
    if (tileIndex < 0 || tileIndex >= kNumTileOverrides)
        return {};
    const juce::ScopedLock sl (tileLock);
    return tileOverrides[(size_t) tileIndex];
}

void GlowdeckProcessor::clearAllTileOverrides()
{
    const juce::ScopedLock sl (tileLock);
    tileOverrides.fill ({});
}

void GlowdeckProcessor::appendTileOverridesXml (juce::XmlElement& stateXml) const
{
    auto* tiles = stateXml.createNewChildElement (tileOverridesTag);
    const juce::ScopedLock sl (tileLock);
    for (int i = 0; i < kNumTileOverrides; ++i)
    {
        const auto& t = tileOverrides[(size_t) i];
        if (! t.enabled)
            continue;
        auto* tile = tiles->createNewChildElement ("Tile");
        tile->setAttribute ("index", i);
        tile->setAttribute ("mode", t.mode);
        tile->setAttribute ("palette", t.palette);
    }
}

void GlowdeckProcessor::readTileOverridesXml (juce::XmlElement& stateXml)
{
    clearAllTileOverrides();
    if (auto* tiles = stateXml.getChildByName (tileOverridesTag))
    {
        for (auto* tile : tiles->getChildWithTagNameIterator ("Tile"))
        {
            const int index = readIntAttributeSafely (*tile, "index", -1);
            if (index >= 0 && index < kNumTileOverrides)
                setTileOverride (index, true, readIntAttributeSafely (*tile, "mode", 0),
                                 readIntAttributeSafely (*tile, "palette", -1));
        }
    }
    // The rest of the element is the parameter state.
    removeChildElementsNamed (stateXml, tileOverridesTag);
}

void GlowdeckProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The parameter state holds the values a program chosen on the audio thread set once its
    // listeners heard of them.
    tellListenersOfQuietValues();
    if (auto xml = createStateXml())
        copyXmlToBinary (*xml, destData);
}

std::unique_ptr<juce::XmlElement> GlowdeckProcessor::createStateXml()
{
    auto xml = parameters.copyState().createXml();
    if (xml == nullptr)
        return nullptr;
    xml->setAttribute (currentProgramAttribute, getCurrentProgram());
    appendTileOverridesXml (*xml);

    // The rest of the session, so that a restart (or the host reopening its song) brings the whole
    // project back, unsaved changes included; read as the studio holds it, a restore just made
    // included, whichever thread the host saves on.
    const SessionAccess access;
    auto* session = xml->createNewChildElement (sessionTag);
    session->setAttribute ("projectFile", currentProjectFile);
    if (sessionProject.known)
    {
        session->setAttribute ("name", sessionProject.name);
        session->setAttribute ("width", sessionProject.width);
        session->setAttribute ("height", sessionProject.height);
        session->setAttribute ("fps", sessionProject.fps);
    }
    const bool changed = sessionProject.settingsChanged || projectChanges.hasChanges();
    session->setAttribute ("changed", changed ? 1 : 0);
    writeAppliedSceneClip (*session); // the message thread's record, held still with the rest
    writeCustomAssetsXml (*session);
    if (auto timeline = timelineModel.saveToXml())
        session->addChildElement (timeline.release());
    return xml;
}

void GlowdeckProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The parameter state compares what it restores with the values it knows: it hears first of
    // those a program set on the audio thread, else a restored value equal to the one before the
    // program would not be set.
    tellListenersOfQuietValues();
    // Host blocks go through the same checks as project files: a damaged or crafted block changes nothing.
    auto xml = parseXmlFromBinarySafely (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;
    restoreState (std::move (xml), true);
}

void GlowdeckProcessor::reinstateReplacedWork (const juce::XmlElement& state)
{
    restoreState (std::make_unique<juce::XmlElement> (state), false);
    // The work comes back with its changes, which the host's project does not hold.
    projectChanges.markChanged();
    sessionProject.changed = true;
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void GlowdeckProcessor::restoreState (std::unique_ptr<juce::XmlElement> xml, bool fromHost)
{
    // A state with a session replaces the project the studio shows: the studio is held still from
    // here, and the work it replaces is kept when a studio window is open on it with changes that
    // are not saved, for the window to ask about (setState cannot wait for the user).
    std::optional<SessionAccess> access;
    if (xml->getChildByName (sessionTag) != nullptr)
    {
        access.emplace();
        // Work kept earlier and not yet taken by the window stays the one asked about.
        if (fromHost && replacedUnsavedWork == nullptr && openStudioWindows.load() > 0
            && (sessionProject.settingsChanged || projectChanges.hasChanges()))
            replacedUnsavedWork = createStateXml();
    }

    removeNonFiniteParameterValues (*xml);
    readTileOverridesXml (*xml);

    // The session part is not parameter state; an older state has none and leaves the project as it is.
    std::unique_ptr<juce::XmlElement> session;
    if (auto* stored = xml->getChildByName (sessionTag))
        session = std::make_unique<juce::XmlElement> (*stored);
    removeChildElementsNamed (*xml, sessionTag);

    // The program that was current when the state was saved becomes current again, without applying
    // it: the stored values win.
    const auto programText = xml->getStringAttribute (currentProgramAttribute);
    const int program = programText.isNotEmpty() && programText.length() <= 4 && programText.containsOnly ("0123456789")
                            ? programText.getIntValue()
                            : -1;
    xml->removeAttribute (currentProgramAttribute);
    parameters.replaceState (juce::ValueTree::fromXml (*xml));
    presetManager.setCurrentPresetIndex (program);

    if (session == nullptr)
        return;
    // Complete when the host's call returns, whichever thread it calls on: a save straight after
    // returns this session. The timeline and the studio live on the message thread, held still
    // meanwhile; the files the timeline's clips play and show are read afterwards, off this thread.
    restoreSession (*session);
}

void GlowdeckProcessor::restoreSession (const juce::XmlElement& session)
{
    timelineModel.isPlaying = false;
    if (auto* assets = session.getChildByName ("CustomAssets"))
        readCustomAssetsXml (*assets);
    if (auto* timeline = session.getChildByName ("Timeline"))
        timelineModel.loadDocumentFromXml (*timeline);
    adoptAppliedSceneClip (session);

    const auto projectFile = session.getStringAttribute ("projectFile");
    currentProjectFile = juce::File::isAbsolutePath (projectFile) ? projectFile : juce::String();
    if (session.hasAttribute ("name"))
    {
        sessionProject.name = session.getStringAttribute ("name");
        sessionProject.width = readIntAttributeSafely (session, "width", sessionProject.width);
        sessionProject.height = readIntAttributeSafely (session, "height", sessionProject.height);
        sessionProject.fps = readIntAttributeSafely (session, "fps", sessionProject.fps);
        sessionProject.known = true;
    }
    sessionProject.settingsChanged = false;

    // What the session had not saved is still not saved.
    projectChanges.markUnchanged();
    sessionProject.changed = readIntAttributeSafely (session, "changed", 0) != 0;
    if (sessionProject.changed)
        projectChanges.markChanged();
    ++restoredSessions;
}
} // namespace gwk

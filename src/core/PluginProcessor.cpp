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

thread_local bool tellingQuietValues = false;

// The thread that runs the message loop, as the processor's timer last found it: asking JUCE which
// thread that is takes a lock, which the audio thread must not, so only the thread marked here asks.
// The loop moves (a host attaches its run loop for an editor and the plug-in's own message thread
// stops; the host detaches it and that thread runs again): a marked thread that JUCE no longer takes
// for the message thread loses the mark, and the timer marks the new one.
std::atomic<std::thread::id> messageLoopThread {};

void markMessageLoopThread() noexcept { messageLoopThread.store (std::this_thread::get_id()); }

bool runsMessageLoop()
{
    const auto me = std::this_thread::get_id();
    if (messageLoopThread.load() != me)
        return false;
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
        return true;
    auto marked = me;
    messageLoopThread.compare_exchange_strong (marked, std::thread::id());
    return false;
}

/** The message thread, or any thread where there is none (everything is done where it is asked). */
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->isThisTheMessageThread();
}

/** A copy of a session element without its timeline. */
std::unique_ptr<juce::XmlElement> sessionHeaderOf (const juce::XmlElement& session)
{
    auto header = std::make_unique<juce::XmlElement> (session.getTagName());
    for (int i = 0; i < session.getNumAttributes(); ++i)
        header->setAttribute (session.getAttributeName (i), session.getAttributeValue (i));
    for (auto* child : session.getChildIterator())
        if (! child->hasTagName ("Timeline"))
            header->addChildElement (new juce::XmlElement (*child));
    return header;
}
} // namespace

bool isTellingListenersOfQuietValues() noexcept { return tellingQuietValues; }

/** Which parameters were set without telling their listeners. Marking takes no lock, allocates
    nothing and posts nothing (the audio thread marks); the processor's 20 ms timer on the message
    thread tells the listeners. */
class GlowdeckProcessor::QuietValues final
{
public:
    explicit QuietValues (GlowdeckProcessor& p)
        : owner (p), numParameters (p.getParameters().size()), pending (new std::atomic<bool>[(size_t) numParameters])
    {
        for (int i = 0; i < numParameters; ++i)
            pending[(size_t) i] = false;
    }

    /** Any thread. */
    void mark (int parameterIndex) noexcept
    {
        if (! juce::isPositiveAndBelow (parameterIndex, numParameters))
            return;
        pending[(size_t) parameterIndex].store (true);
        anyPending.store (true);
    }

    /** The processor's timer on the message thread, or a host's thread before a state call. */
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
    // Nothing else uses the processor yet: the record starts from the studio as it is, whichever
    // thread builds it.
    sessionRecord.header = createSessionXml (false);
    sessionRecord.timeline = timelineModel.saveToXml();
    // Without a message loop a program is applied where it is chosen (see setCurrentProgram), and a
    // restore is taken up where it is made.
    if (juce::MessageManager::existsAndIsCurrentThread())
        markMessageLoopThread();
    messageThreadTimer = OutlivingTimer::start (20, [this] { messageThreadTick(); });
}

GlowdeckProcessor::~GlowdeckProcessor()
{
    messageThreadTimer.reset(); // no tick runs once anything else goes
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
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || runsMessageLoop())
    {
        presetManager.loadFactoryPreset (index);
        return;
    }
    if (presetManager.loadFactoryPresetQuietly (index))
        for (auto* param : presetManager.getPresetParameters())
            if (param != nullptr)
                quietValues->mark (param->getParameterIndex());
}

void GlowdeckProcessor::tellListenersOfQuietValues() { quietValues->tell(); }

void GlowdeckProcessor::messageThreadTick()
{
    markMessageLoopThread();
    quietValues->tell();
    takeUpRestoredSession();
    if (++ticksSinceRecordRefresh >= 5)
        refreshSessionRecord (false);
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
    // Nothing here waits for the message thread, which may be waiting for the host: elsewhere the
    // session is the record it keeps. On it, a restore made elsewhere is taken up first.
    if (onMessageThread())
        takeUpRestoredSession();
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
    // project back, unsaved changes included: as the studio holds it on the message thread, else as
    // its record holds it (a restore just made on another thread included).
    if (onMessageThread())
    {
        xml->addChildElement (createSessionXml().release());
    }
    else if (const auto record = readSessionRecord(); record.header != nullptr)
    {
        auto* session = new juce::XmlElement (*record.header);
        if (record.timeline != nullptr)
            session->addChildElement (new juce::XmlElement (*record.timeline));
        xml->addChildElement (session);
    }
    return xml;
}

std::unique_ptr<juce::XmlElement> GlowdeckProcessor::createSessionXml (bool withTimeline)
{
    auto session = std::make_unique<juce::XmlElement> (sessionTag);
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
    writeAppliedSceneClip (*session);
    writeCustomAssetsXml (*session);
    if (withTimeline)
        if (auto timeline = timelineModel.saveToXml())
            session->addChildElement (timeline.release());
    return session;
}

GlowdeckProcessor::SessionRecord GlowdeckProcessor::readSessionRecord (bool* restorePending)
{
    const std::lock_guard<std::mutex> lock (sessionRecordLock);
    if (restorePending != nullptr)
        *restorePending = pendingSession != nullptr;
    return sessionRecord;
}

void GlowdeckProcessor::refreshSessionRecord (bool force)
{
    ticksSinceRecordRefresh = 0;
    juce::uint64 restoresBefore = 0;
    {
        const std::lock_guard<std::mutex> lock (sessionRecordLock);
        if (pendingSession != nullptr)
            return; // the record holds that restore's session until it is taken up
        restoresBefore = sessionRecordRestores;
    }

    auto header = createSessionXml (false);

    // The timeline is written again only when its records changed.
    std::shared_ptr<const juce::XmlElement> timeline;
    {
        const juce::ScopedLock sl (timelineModel.lock);
        const int layering = timelineModel.visualLayeringMode.load();
        if (force || ! recordedTimeline.has_value() || layering != recordedLayering
            || ! timelineModel.documentEquals (*recordedTimeline))
        {
            timeline = timelineModel.saveToXml();
            recordedTimeline = timelineModel.captureSnapshot();
            recordedLayering = layering;
        }
    }

    const std::lock_guard<std::mutex> lock (sessionRecordLock);
    if (pendingSession != nullptr || sessionRecordRestores != restoresBefore)
    {
        recordedTimeline.reset(); // a restore came meanwhile: written afresh once it is taken up
        return;
    }
    if (timeline != nullptr)
        sessionRecord.timeline = std::move (timeline);
    if (sessionRecord.header == nullptr || ! sessionRecord.header->isEquivalentTo (header.get(), false))
        sessionRecord.header = std::move (header);
}

void GlowdeckProcessor::takeUpRestoredSession()
{
    std::unique_ptr<juce::XmlElement> session, replaced;
    bool replacedWasShown = false;
    {
        const std::lock_guard<std::mutex> lock (sessionRecordLock);
        session = std::move (pendingSession);
        replaced = std::move (pendingReplacedWork);
        replacedWasShown = pendingReplacedWorkWasShown;
    }
    if (session == nullptr)
        return;
    // Work kept earlier and not yet taken by a window stays the one asked about. Work that was a
    // session restored since the message thread last looked was never shown: no restore number
    // names it (see replacedUnsavedWorkRestore).
    if (replaced != nullptr && replacedUnsavedWork == nullptr)
    {
        replacedUnsavedWork = std::move (replaced);
        replacedUnsavedWorkRestore = replacedWasShown ? restoredSessions.load() + 1 : 0;
    }
    restoreSession (*session);
    refreshSessionRecord (true);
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
    refreshSessionRecord (true);
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

void GlowdeckProcessor::restoreState (std::unique_ptr<juce::XmlElement> xml, bool fromHost)
{
    // A state with a session replaces the project the studio shows. The work it replaces is kept
    // when a studio window is open on it with changes that are not saved, for the window to ask
    // about (setState cannot wait for the user). On the message thread all of it is done here;
    // elsewhere the parameters and tiles are, and the session is handed to the message thread,
    // which may be waiting for the host's thread: nothing here waits for it.
    const bool here = onMessageThread();
    if (here)
        takeUpRestoredSession(); // a restore made elsewhere earlier goes first
    std::unique_ptr<juce::XmlElement> replaced;
    bool replacedAnEarlierRestore = false; // one the message thread has not taken up yet
    if (xml->getChildByName (sessionTag) != nullptr && fromHost && openStudioWindows.load() > 0)
    {
        if (here)
        {
            if (replacedUnsavedWork == nullptr && (sessionProject.settingsChanged || projectChanges.hasChanges()))
                replaced = createStateXml();
        }
        else if (const auto record = readSessionRecord (&replacedAnEarlierRestore);
                 record.header != nullptr && record.header->getIntAttribute ("changed") != 0)
        {
            replaced = createStateXml();
        }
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
    // A running export or render is of the project being replaced: it ends before a frame could show
    // these values with the earlier timeline (the timeline itself is replaced on the message thread).
    if (! here && session != nullptr)
        ++timelineModel.documentGeneration;
    parameters.replaceState (juce::ValueTree::fromXml (*xml));
    presetManager.setCurrentPresetIndex (program);

    if (session == nullptr)
        return;
    if (here)
    {
        if (replaced != nullptr)
        {
            replacedUnsavedWork = std::move (replaced);
            replacedUnsavedWorkRestore = restoredSessions.load() + 1;
        }
        // The timeline and the studio are complete when the call returns; the files the timeline's
        // clips play and show are read afterwards, off this thread.
        restoreSession (*session);
        refreshSessionRecord (true);
        return;
    }

    // A save straight after, on any thread, returns this session: the record holds it until the
    // message thread has taken it up (within its next tick) and writes it from the studio again.
    timelineModel.isPlaying = false;
    std::shared_ptr<const juce::XmlElement> timeline;
    if (auto* t = session->getChildByName ("Timeline"))
        timeline = std::make_shared<const juce::XmlElement> (*t);
    std::shared_ptr<const juce::XmlElement> header = sessionHeaderOf (*session);
    const std::lock_guard<std::mutex> lock (sessionRecordLock);
    ++sessionRecordRestores;
    sessionRecord = { std::move (header), std::move (timeline) };
    pendingSession = std::move (session);
    if (replaced != nullptr && pendingReplacedWork == nullptr)
    {
        pendingReplacedWork = std::move (replaced);
        pendingReplacedWorkWasShown = ! replacedAnEarlierRestore;
    }
}

void GlowdeckProcessor::restoreSession (const juce::XmlElement& session)
{
    timelineModel.isPlaying = false;
    if (auto* assets = session.getChildByName ("CustomAssets"))
        readCustomAssetsXml (*assets);
    const auto projectFile = session.getStringAttribute ("projectFile");
    currentProjectFile = juce::File::isAbsolutePath (projectFile) ? projectFile : juce::String();
    // A clip whose file is gone is looked for beside the project file, where it may have moved with it.
    if (auto* timeline = session.getChildByName ("Timeline"))
        timelineModel.loadDocumentFromXml (*timeline, currentProjectFile.isNotEmpty()
                                                          ? juce::File (currentProjectFile).getParentDirectory()
                                                          : juce::File());
    adoptAppliedSceneClip (session);

    if (session.hasAttribute ("name"))
    {
        sessionProject.name = session.getStringAttribute ("name");
        readProjectFrame (session, sessionProject.width, sessionProject.height, sessionProject.fps);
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

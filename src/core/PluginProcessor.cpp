// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/PluginProcessor.h"
#include "core/SafeXmlAttributes.h"
#include "core/SafeXmlReader.h"
#include <cmath>
#include <mutex>
#include <thread>

namespace gwk
{
class GlowdeckProcessor::ProgramAnnouncer final : private juce::Timer
{
public:
    explicit ProgramAnnouncer (GlowdeckProcessor& p) : processor (&p) { startTimer (20); }
    ~ProgramAnnouncer() override { stopTimer(); }

    /** Any thread: allocates nothing and takes no lock. */
    void raise() noexcept { pending.store (true); }

    /** The processor goes: waits for an announcement in progress, then leaves the deletion to the
        message thread. */
    static void close (ProgramAnnouncer* announcer)
    {
        {
            const std::lock_guard<std::mutex> closing (announcer->lock);
            announcer->processor = nullptr;
        }
        announcer->stopTimer();
        // Deleted with the posted call, whether it runs or is dropped (or at once when it cannot be posted).
        juce::MessageManager::callAsync ([owned = std::shared_ptr<ProgramAnnouncer> (announcer)] {});
    }

private:
    void timerCallback() override
    {
        if (! pending.load())
            return;
        const std::lock_guard<std::mutex> running (lock);
        if (processor != nullptr && pending.exchange (false))
            processor->updateHostDisplay (ChangeDetails().withProgramChanged (true));
    }

    std::mutex lock;
    GlowdeckProcessor* processor;
    std::atomic<bool> pending { false };
};

void GlowdeckProcessor::ProgramAnnouncerCloser::operator() (ProgramAnnouncer* announcer) const
{
    ProgramAnnouncer::close (announcer);
}

GlowdeckProcessor::GlowdeckProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("AuralithState"), createParameterLayout()),
      presetManager (parameters)
{
    masterGainParam = parameters.getRawParameterValue ("master_gain");
    programAnnouncer.reset (new ProgramAnnouncer (*this));
    projectChanges.markUnchanged(); // the demo project the timeline starts with
}

GlowdeckProcessor::~GlowdeckProcessor()
{
    {
        const std::lock_guard<std::mutex> closing (lifeGate->lock);
        lifeGate->alive = false;
    }
    // Waits for a program announcement running on the message thread; none runs after this.
    programAnnouncer.reset();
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
    presetManager.loadFactoryPreset (index);
    // A host re-reads the parameters a program changed only when told that the program changed
    // (VST3: restartComponent with kParamValuesChanged), and takes that only on its UI thread: the
    // message thread, or the thread the host created the plug-in on (a VST3 host on Linux runs its
    // own loop there, and JUCE's message thread is one of the plug-in's own until the host's run
    // loop is attached). A change made on any other thread, the audio thread among them, is told
    // from the message thread.
    if (juce::MessageManager::existsAndIsCurrentThread() || std::this_thread::get_id() == creatorThread)
        updateHostDisplay (ChangeDetails().withProgramChanged (true));
    else
        programAnnouncer->raise();
}

void GlowdeckProcessor::announceRestoredStateToHost() noexcept
{
    for (auto* p : getParameters())
        p->sendValueChangedMessageToListeners (p->getValue());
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

    if (stateAnnouncementPending.exchange (false))
        announceRestoredStateToHost();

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
    while (auto* tiles = stateXml.getChildByName (tileOverridesTag))
        stateXml.removeChildElement (tiles, true);
}

void GlowdeckProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto xml = parameters.copyState().createXml();
    if (xml == nullptr)
        return;
    xml->setAttribute (currentProgramAttribute, getCurrentProgram());
    appendTileOverridesXml (*xml);

    // The rest of the session, so that a restart (or the host reopening its song) brings the whole
    // project back, unsaved changes included.
    auto* session = xml->createNewChildElement (sessionTag);
    session->setAttribute ("projectFile", currentProjectFile);
    if (sessionProject.known)
    {
        session->setAttribute ("name", sessionProject.name);
        session->setAttribute ("width", sessionProject.width);
        session->setAttribute ("height", sessionProject.height);
        session->setAttribute ("fps", sessionProject.fps);
    }
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    const bool changed = onMessageThread ? sessionProject.settingsChanged || projectChanges.hasChanges()
                                         : sessionProject.changed;
    session->setAttribute ("changed", changed ? 1 : 0);
    if (onMessageThread)
        writeAppliedSceneClip (*session); // the record is the message thread's
    writeCustomAssetsXml (*session);
    if (auto timeline = timelineModel.saveToXml())
        session->addChildElement (timeline.release());

    copyXmlToBinary (*xml, destData);
}

void GlowdeckProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Host blocks go through the same checks as project files: a damaged or crafted block changes nothing.
    auto xml = parseXmlFromBinarySafely (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;
    removeNonFiniteParameterValues (*xml);
    readTileOverridesXml (*xml);

    // The session part is not parameter state; an older state has none and leaves the project as it is.
    std::unique_ptr<juce::XmlElement> session;
    if (auto* stored = xml->getChildByName (sessionTag))
        session = std::make_unique<juce::XmlElement> (*stored);
    while (auto* stored = xml->getChildByName (sessionTag))
        xml->removeChildElement (stored, true);

    // The program that was current when the state was saved becomes current again, without applying
    // it: the stored values win.
    const auto programText = xml->getStringAttribute (currentProgramAttribute);
    const int program = programText.isNotEmpty() && programText.length() <= 4 && programText.containsOnly ("0123456789")
                            ? programText.getIntValue()
                            : -1;
    xml->removeAttribute (currentProgramAttribute);
    parameters.replaceState (juce::ValueTree::fromXml (*xml));
    presetManager.setCurrentPresetIndex (program);
    stateAnnouncementPending.store (true);

    if (session == nullptr)
        return;
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        restoreSession (*session);
        return;
    }
    // The timeline and the studio live on the message thread.
    juce::MessageManager::callAsync ([this, gate = lifeGate, s = std::shared_ptr<juce::XmlElement> (std::move (session))] {
        const std::lock_guard<std::mutex> running (gate->lock);
        if (gate->alive)
            restoreSession (*s);
    });
}

void GlowdeckProcessor::restoreSession (const juce::XmlElement& session)
{
    timelineModel.isPlaying = false;
    if (auto* assets = session.getChildByName ("CustomAssets"))
        readCustomAssetsXml (*assets);
    if (auto* timeline = session.getChildByName ("Timeline"))
        timelineModel.loadFromXml (*timeline);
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
}
} // namespace gwk

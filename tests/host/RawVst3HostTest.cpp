// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the built VST3 bundle through the bare VST3 interfaces, as a DAW does, with the host's own
// parameter queues: what JUCE's host cannot do (a block that carries a stale program change, a block
// processed on an audio thread of its own).
#include "support/TestSupport.h"
#include <juce_core/juce_core.h>
#include <public.sdk/source/common/memorystream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{
// The host's objects live as long as the test; reference counts are not needed for them.
#define RAW_HOST_NO_REFCOUNT                                   \
    uint32 PLUGIN_API addRef() override { return 1; }          \
    uint32 PLUGIN_API release() override { return 1; }

juce::String fromString128 (const Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

struct ParamQueue : Vst::IParamValueQueue
{
    explicit ParamQueue (Vst::ParamID idIn) : id (idIn) {}
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Vst::IParamValueQueue::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    RAW_HOST_NO_REFCOUNT
    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return (int32) points.size(); }
    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= (int32) points.size())
            return kResultFalse;
        offset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultTrue;
    }
    tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
    {
        index = (int32) points.size();
        points.emplace_back (offset, value);
        return kResultTrue;
    }
    Vst::ParamID id;
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};

struct ParamChanges : Vst::IParameterChanges
{
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Vst::IParameterChanges::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    RAW_HOST_NO_REFCOUNT
    int32 PLUGIN_API getParameterCount() override { return (int32) queues.size(); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < (int32) queues.size() ? queues[(size_t) index].get() : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        for (size_t i = 0; i < queues.size(); ++i)
            if (queues[i]->id == id)
            {
                index = (int32) i;
                return queues[i].get();
            }
        index = (int32) queues.size();
        queues.push_back (std::make_unique<ParamQueue> (id));
        return queues.back().get();
    }
    void set (Vst::ParamID id, Vst::ParamValue value)
    {
        int32 index = 0;
        addParameterData (id, index)->addPoint (0, value, index);
    }
    std::map<Vst::ParamID, Vst::ParamValue> lastValues() const
    {
        std::map<Vst::ParamID, Vst::ParamValue> values;
        for (const auto& q : queues)
            if (! q->points.empty())
                values[q->id] = q->points.back().second;
        return values;
    }
    std::vector<std::unique_ptr<ParamQueue>> queues;
};

/** The host's side of the plug-in: its application object and its component handler, which notes
    on which threads the plug-in calls it.

    It also behaves as a DAW that guards its plug-in with one non-recursive lock: the lock is held
    during every call into the plug-in made through call(), and the handler takes it too, so a call
    back made on the thread that holds it (which would hang such a DAW for good) is noted as a fault
    instead of waited for. On a request to re-read the parameters it reads them all from the
    controller, under the lock, as a DAW refreshes its own copies. */
struct RawHost : Vst::IHostApplication, Vst::IComponentHandler, Vst::IComponentHandler2
{
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = static_cast<Vst::IHostApplication*> (this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler::iid))
        {
            *obj = static_cast<Vst::IComponentHandler*> (this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler2::iid))
        {
            *obj = static_cast<Vst::IComponentHandler2*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    RAW_HOST_NO_REFCOUNT
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char16 text[] = u"Raw test host";
        std::copy (std::begin (text), std::end (text), name);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return callBack ("beginEdit", edits); }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return callBack ("performEdit", edits); }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return callBack ("endEdit", edits); }
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        const auto result = callBack ("restartComponent", restarts);
        if (result == kResultOk && (flags & Vst::kParamValuesChanged) != 0)
            reread();
        return result;
    }
    tresult PLUGIN_API setDirty (TBool) override { return callBack ("setDirty", dirties); }
    tresult PLUGIN_API requestOpenEditor (FIDString) override { return kNotImplemented; }
    tresult PLUGIN_API startGroupEdit() override { return kNotImplemented; }
    tresult PLUGIN_API finishGroupEdit() override { return kNotImplemented; }

    /** A call into the plug-in, made as the DAW makes it: holding its lock. */
    template <typename Call>
    void call (Call&& c)
    {
        const std::lock_guard<std::mutex> lock (pluginLock);
        lockHolder = std::this_thread::get_id();
        c();
        lockHolder = std::thread::id();
    }

    /** The controller whose parameters a request to re-read refreshes (none: nothing is read). */
    void watch (Vst::IEditController* controllerIn, std::vector<Vst::ParamID> idsIn)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        watched = controllerIn;
        watchedIds = std::move (idsIn);
        shadow.clear();
    }
    /** Once the plug-in is taken down, any call back is a fault. */
    void tornDown (bool isTornDown) { afterTeardown = isTornDown; }

    tresult callBack (const char* what, std::vector<std::thread::id>& calls)
    {
        if (lockHolder.load() == std::this_thread::get_id())
        {
            fault (juce::String (what) + " was called inside the host's own call into the plug-in");
            return kResultFalse;
        }
        if (afterTeardown)
            fault (juce::String (what) + " was called after the plug-in was taken down");
        note (calls);
        return kResultOk;
    }
    void reread()
    {
        // The DAW's lock, as for any call into the plug-in: this waits for a call in progress on the
        // host's own threads to end.
        call ([this] {
            const std::lock_guard<std::mutex> lock (mutex);
            if (watched == nullptr)
                return;
            for (auto id : watchedIds)
                shadow[id] = watched->getParamNormalized (id);
            ++rereads;
        });
    }
    void fault (const juce::String& text)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        faults.add (text);
    }

    tresult note (std::vector<std::thread::id>& calls)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        calls.push_back (std::this_thread::get_id());
        return kResultOk;
    }
    int callsFrom (const std::vector<std::thread::id>& calls, bool fromUiThread)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        int n = 0;
        for (auto id : calls)
            n += (id == uiThread) == fromUiThread ? 1 : 0;
        return n;
    }
    int count (const std::vector<std::thread::id>& calls)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return (int) calls.size();
    }
    int rereadCount()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return rereads;
    }
    /** The value the host's own copy holds, as last re-read. */
    Vst::ParamValue shadowValue (Vst::ParamID id)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = shadow.find (id);
        return found != shadow.end() ? found->second : -1.0;
    }
    juce::StringArray faultList()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return faults;
    }

    const std::thread::id uiThread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::thread::id> edits, restarts, dirties;

    std::mutex pluginLock; // the DAW's own lock, not recursive
    std::atomic<std::thread::id> lockHolder {};
    std::atomic<bool> afterTeardown { false };
    bool checksTeardown = false; // the one instance it serves notes its teardown
    Vst::IEditController* watched = nullptr;
    std::vector<Vst::ParamID> watchedIds;
    std::map<Vst::ParamID, Vst::ParamValue> shadow;
    int rereads = 0;
    juce::StringArray faults;
};

/** Waits, without a tight limit, until the condition holds; false when it never did. */
template <typename Condition>
bool eventually (Condition&& condition)
{
    for (int waited = 0; waited < 20000; waited += 5)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return condition();
}

/** One instance of the plug-in, created, connected and processing as a DAW sets it up. */
class RawInstance
{
public:
    // Created and taken down outside the host's lock, as DAWs do with their own per-instance locks:
    // JUCE's wrapper waits for its own message thread while it creates, disconnects and releases on
    // Linux, and a request to re-read may be waiting there for the lock.
    explicit RawInstance (RawHost& hostIn) : host (hostIn) { create(); }

    ~RawInstance()
    {
        if (processor != nullptr)
        {
            processor->setProcessing (false);
            component->setActive (false);
            processor->release();
        }
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
        for (FUnknown* p : { (FUnknown*) componentPoint, (FUnknown*) controllerPoint })
            if (p != nullptr)
                p->release();
        if (controller != nullptr)
        {
            controller->setComponentHandler (nullptr);
            if (host.checksTeardown)
                host.tornDown (true);
            controller->terminate();
            controller->release();
        }
        if (component != nullptr)
        {
            component->terminate();
            component->release();
        }
        if (factory != nullptr)
            factory->release();
        // The library stays loaded, as JUCE's host and the plug-in's own threads still use it.
    }

    /** The parameter ids, in the controller's order. */
    std::vector<Vst::ParamID> parameterIds() const
    {
        std::vector<Vst::ParamID> result;
        for (const auto& [name, id] : ids)
            result.push_back (id);
        return result;
    }

    /** Loads the bundle and sets the instance up as a DAW does: created, connected, processing. */
    void create()
    {
        const auto bundle = juce::File (AURALITH_VST3_BUNDLE);
        const auto binary = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        library = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        using EntryFn = bool (*) (void*);
        using FactoryFn = IPluginFactory* (*)();
        if (auto entry = reinterpret_cast<EntryFn> (dlsym (library, "ModuleEntry")))
            entry (library);
        auto getFactory = reinterpret_cast<FactoryFn> (dlsym (library, "GetPluginFactory"));
        if (getFactory == nullptr || (factory = getFactory()) == nullptr)
            return;

        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            if (factory->getClassInfo (i, &info) == kResultOk && std::string (info.category) == kVstAudioEffectClass)
                factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
        }
        if (component == nullptr || component->initialize (static_cast<Vst::IHostApplication*> (&host)) != kResultOk)
            return;
        TUID controllerId;
        if (component->getControllerClassId (controllerId) != kResultOk
            || factory->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller)) != kResultOk
            || controller->initialize (static_cast<Vst::IHostApplication*> (&host)) != kResultOk)
            return;
        component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint));
        controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint));
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        controller->setComponentHandler (&host);
        component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor));

        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            controller->getParameterInfo (i, info);
            ids[fromString128 (info.title)] = info.id;
            if ((info.flags & Vst::ParameterInfo::kIsProgramChange) != 0)
            {
                programId = info.id;
                programSteps = info.stepCount;
            }
        }

        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
        processor->setupProcessing (setup);
        component->setActive (true);
        processor->setProcessing (true);
        ready = true;
    }

    /** One block with the host's queued changes, while the transport plays; returns what the
        plug-in reported back. */
    std::map<Vst::ParamID, Vst::ParamValue> process (ParamChanges& input)
    {
        std::vector<float> left (512), right (512), outLeft (512), outRight (512);
        float* inChannels[] = { left.data(), right.data() };
        float* outChannels[] = { outLeft.data(), outRight.data() };
        Vst::AudioBusBuffers in, out;
        in.numChannels = out.numChannels = 2;
        in.channelBuffers32 = inChannels;
        out.channelBuffers32 = outChannels;
        Vst::ProcessContext context {};
        context.state = Vst::ProcessContext::kPlaying;
        context.sampleRate = 48000.0;
        ParamChanges output;
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = 512;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
        data.inputParameterChanges = &input;
        data.outputParameterChanges = &output;
        data.processContext = &context;
        processor->process (data);
        return output.lastValues();
    }

    /** What a host does with a block's reported changes: hand them to the controller, on its UI thread. */
    void forwardToController (const std::map<Vst::ParamID, Vst::ParamValue>& reported)
    {
        for (const auto& [id, value] : reported)
            controller->setParamNormalized (id, value);
    }

    Vst::ParamValue programValue (int program) const { return (Vst::ParamValue) program / (Vst::ParamValue) programSteps; }
    Vst::ParamValue valueForText (const juce::String& name, const juce::String& text) const
    {
        Vst::String128 t {};
        const auto utf16 = text.toUTF16();
        for (int i = 0; i < text.length() && i < 127; ++i)
            t[i] = (Vst::TChar) utf16[i];
        Vst::ParamValue v = -1.0;
        controller->getParamValueByString (ids.at (name), t, v);
        return v;
    }
    juce::String text (const juce::String& name) const
    {
        Vst::String128 t {};
        const auto id = ids.at (name);
        controller->getParamStringByValue (id, controller->getParamNormalized (id), t);
        return fromString128 (t);
    }

    juce::MemoryBlock saveState()
    {
        auto* stream = new MemoryStream();
        component->getState (stream);
        juce::MemoryBlock block (stream->getData(), (size_t) stream->getSize());
        stream->release();
        return block;
    }
    /** A host restoring a session: the component's state, then the controller's. */
    void restoreState (const juce::MemoryBlock& state)
    {
        for (const bool forController : { false, true })
        {
            auto* stream = new MemoryStream (const_cast<void*> (state.getData()), (TSize) state.getSize());
            if (forController)
                controller->setComponentState (stream);
            else
                component->setState (stream);
            stream->release();
        }
    }

    RawHost& host;
    void* library = nullptr;
    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
    std::map<juce::String, Vst::ParamID> ids;
    Vst::ParamID programId = Vst::kNoParamId;
    int32 programSteps = 1;
    bool ready = false;
};

/** The values a session saved now shows when reopened in a new instance. */
struct Reopened
{
    juce::String program, palette, columns, rows, mode;
};
Reopened reopen (RawHost& host, const juce::MemoryBlock& state)
{
    RawInstance other (host);
    EXPECT_TRUE (other.ready);
    if (! other.ready)
        return {};
    other.restoreState (state);
    Vst::String128 t {};
    other.controller->getParamStringByValue (other.programId, other.controller->getParamNormalized (other.programId), t);
    return { fromString128 (t), other.text ("Color Palette"), other.text ("Grid Wall Columns"), other.text ("Grid Wall Rows"),
             other.text ("Visual Mode") };
}
} // namespace

TEST (RawVst3Host, ABlocksProgramChangeAppliesBeforeItsEditsAndAStaleOneLeavesARestoredState)
{
    RawHost host;
    RawInstance inst (host);
    ASSERT_TRUE (inst.ready);
    ASSERT_NE (inst.programId, Vst::kNoParamId);
    const auto rows = inst.ids.at ("Grid Wall Rows");
    const auto mode = inst.ids.at ("Visual Mode");
    const auto fourRows = inst.valueForText ("Grid Wall Rows", "4");
    const Vst::ParamValue ownMode = 40.0 / 79.0;
    ASSERT_GE (fourRows, 0.0);

    // Program 11 and two edits on top of it in one block; the controller hears of them after it.
    ParamChanges block;
    block.set (inst.programId, inst.programValue (11));
    block.set (rows, fourRows);
    block.set (mode, ownMode);
    const auto reported = inst.process (block);
    inst.controller->setParamNormalized (inst.programId, inst.programValue (11));
    inst.controller->setParamNormalized (rows, fourRows);
    inst.controller->setParamNormalized (mode, ownMode);
    inst.forwardToController (reported);
    ParamChanges none;
    inst.forwardToController (inst.process (none));
    gwk::test::pumpMessages (50);

    // The host shows the edits, not the program's values for them.
    EXPECT_EQ (inst.text ("Grid Wall Rows"), "4");
    EXPECT_EQ (inst.text ("Color Palette"), "Rainbow Spectrum (Full HSV Audio Cycle)");
    const auto editedMode = inst.text ("Visual Mode");
    EXPECT_NE (editedMode, "1.5 LED Matrix Analyzer");
    // And so does the session saved now.
    const auto session = inst.saveState();
    {
        const auto shown = reopen (host, session);
        EXPECT_EQ (shown.palette, "Rainbow Spectrum (Full HSV Audio Cycle)");
        EXPECT_EQ (shown.columns, "6");
        EXPECT_EQ (shown.rows, "4");
        EXPECT_EQ (shown.mode, editedMode);
    }

    // A program the host chose before restoring that session, still in its queue for the first block
    // after the restore, leaves the restored values.
    inst.controller->setParamNormalized (inst.programId, inst.programValue (7));
    ParamChanges queued;
    queued.set (inst.programId, inst.programValue (7));
    inst.restoreState (session);
    inst.forwardToController (inst.process (queued));
    inst.forwardToController (inst.process (none));
    {
        const auto shown = reopen (host, inst.saveState());
        EXPECT_EQ (shown.palette, "Rainbow Spectrum (Full HSV Audio Cycle)");
        EXPECT_EQ (shown.rows, "4");
        EXPECT_EQ (shown.mode, editedMode);
    }

    // Another program chosen after the restore applies in its block, before the block's edit.
    ParamChanges fresh;
    fresh.set (inst.programId, inst.programValue (6));
    fresh.set (rows, fourRows);
    inst.forwardToController (inst.process (fresh));
    inst.controller->setParamNormalized (inst.programId, inst.programValue (6));
    inst.controller->setParamNormalized (rows, fourRows);
    {
        const auto shown = reopen (host, inst.saveState());
        EXPECT_EQ (shown.palette, "Cyberpunk Neon (Cyan / Magenta)");
        EXPECT_EQ (shown.columns, "3");
        EXPECT_EQ (shown.rows, "4");
    }
    // The programs the host chose, in blocks or through the controller, were never told back to it
    // as the user's edits.
    EXPECT_EQ (host.callsFrom (host.edits, true) + host.callsFrom (host.edits, false), 0);
}

namespace
{
/** A DAW's session with one instance: its UI thread (the test's), an audio thread of its own for
    the blocks, and its lock around every call into the plug-in. */
struct DawSession
{
    DawSession()
    {
        host.checksTeardown = true;
        inst = std::make_unique<RawInstance> (host);
        if (inst->ready)
            host.watch (inst->controller, inst->parameterIds());
    }
    ~DawSession() { close(); }
    void close()
    {
        if (inst == nullptr)
            return;
        host.call ([this] { host.watch (nullptr, {}); });
        inst.reset();
    }

    /** What Ardour's program call does: the program parameter set in the controller, and queued for
        the next block. */
    void chooseProgram (int program)
    {
        host.call ([&] { inst->controller->setParamNormalized (inst->programId, inst->programValue (program)); });
        queued.set (inst->programId, inst->programValue (program));
    }
    /** An edit made in the DAW: set in the controller and queued for the next block. */
    void edit (Vst::ParamID id, Vst::ParamValue value)
    {
        host.call ([&] { inst->controller->setParamNormalized (id, value); });
        queued.set (id, value);
    }
    /** The next block, with what is queued, on the audio thread; the plug-in's output changes are
        handed to the controller on the UI thread afterwards. */
    void runBlock (bool forwardOutput = true)
    {
        std::map<Vst::ParamID, Vst::ParamValue> reported;
        std::thread ([&] { host.call ([&] { reported = inst->process (queued); }); }).join();
        queued = {};
        if (forwardOutput)
            host.call ([&] { inst->forwardToController (reported); });
    }
    juce::MemoryBlock save()
    {
        juce::MemoryBlock state;
        host.call ([&] { state = inst->saveState(); });
        return state;
    }
    void restore (const juce::MemoryBlock& state)
    {
        host.call ([&] { inst->restoreState (state); });
    }
    /** Waits for the host to be asked to re-read the parameters more than `before` times. */
    bool rereadAfter (int before)
    {
        return eventually ([&] { return host.rereadCount() > before; });
    }
    /** The text of a parameter's value in the host's own copy (as last re-read). */
    juce::String shown (const juce::String& name)
    {
        juce::String text;
        host.call ([&] {
            Vst::String128 t {};
            const auto id = inst->ids.at (name);
            inst->controller->getParamStringByValue (id, host.shadowValue (id), t);
            text = fromString128 (t);
        });
        return text;
    }

    RawHost host;
    std::unique_ptr<RawInstance> inst;
    ParamChanges queued;
};
} // namespace

TEST (RawVst3Host, ADawThatHoldsItsLockDuringEveryCallIsNeverCalledBackInsideOne)
{
    // A DAW whose handler takes the same non-recursive lock it holds around its calls into the
    // plug-in hangs for good on a call back made inside one of them; the plug-in must ask it to
    // re-read only after the call has returned, and the values must be in place by then.
    juce::MemoryBlock session;
    juce::String editedMode;
    {
        DawSession daw;
        ASSERT_TRUE (daw.inst->ready);
        auto& inst = *daw.inst;

        // Factory program 7 chosen through the program parameter, as a DAW loads a preset.
        int before = daw.host.rereadCount();
        daw.chooseProgram (7);
        EXPECT_TRUE (daw.rereadAfter (before)) << "the host was never asked to re-read the program's values";
        EXPECT_EQ (daw.shown ("Color Palette"), "Acid Rave (UV Green / Electric Yellow / Blue)");
        EXPECT_EQ (daw.shown ("FX Kaleidoscope Segments"), "6");
        EXPECT_EQ (daw.shown ("Visual Mode"), "4.1 Audio Flower of Life");
        daw.runBlock();

        // Two edits on top of it, then a block; the session saved now holds both.
        const auto fourRows = inst.valueForText ("Grid Wall Rows", "4");
        daw.edit (inst.ids.at ("Grid Wall Rows"), fourRows);
        daw.edit (inst.ids.at ("Visual Mode"), 40.0 / 79.0);
        daw.runBlock();
        editedMode = inst.text ("Visual Mode");
        session = daw.save();

        // A block of the audio thread that carries a program and an edit: the program first, then the
        // edit; the host hears of the program without having to call the plug-in again.
        before = daw.host.rereadCount();
        daw.queued.set (inst.programId, inst.programValue (11));
        daw.queued.set (inst.ids.at ("Grid Wall Columns"), inst.valueForText ("Grid Wall Columns", "2"));
        daw.runBlock (false);
        EXPECT_TRUE (daw.rereadAfter (before)) << "a block's program change was never told to the host";
        EXPECT_EQ (daw.shown ("Color Palette"), "Rainbow Spectrum (Full HSV Audio Cycle)");
        EXPECT_EQ (daw.shown ("Grid Wall Rows"), "6");
        EXPECT_EQ (daw.shown ("Grid Wall Columns"), "2");

        // The program parameter set from a thread other than the host's UI thread.
        before = daw.host.rereadCount();
        std::thread ([&] {
            daw.host.call ([&] { inst.controller->setParamNormalized (inst.programId, inst.programValue (3)); });
        }).join();
        EXPECT_TRUE (daw.rereadAfter (before));
        EXPECT_EQ (daw.shown ("Color Palette"), "Arctic Aurora (Teal / Violet / Ice White)");
        daw.runBlock();

        // Taken down right after a program change: whatever is still to be told goes nowhere.
        daw.chooseProgram (0);
        daw.close();
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        EXPECT_EQ (daw.host.faultList().joinIntoString ("\n"), "");
        // The DAW's programs and restores are never taken for the user's edits.
        EXPECT_EQ (daw.host.count (daw.host.edits), 0);
    }

    // The session reopened in a fresh instance: the state's values, and the host is asked to re-read
    // them once the restore has returned.
    {
        DawSession daw;
        ASSERT_TRUE (daw.inst->ready);
        const int before = daw.host.rereadCount();
        daw.restore (session);
        EXPECT_TRUE (daw.rereadAfter (before)) << "the host was never asked to re-read a restored state";
        EXPECT_EQ (daw.shown ("Color Palette"), "Acid Rave (UV Green / Electric Yellow / Blue)");
        EXPECT_EQ (daw.shown ("Grid Wall Rows"), "4");
        EXPECT_EQ (daw.shown ("Visual Mode"), editedMode);
        daw.runBlock();
        EXPECT_EQ (daw.inst->text ("Grid Wall Rows"), "4");
        daw.close();
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        EXPECT_EQ (daw.host.faultList().joinIntoString ("\n"), "");
        EXPECT_EQ (daw.host.count (daw.host.edits), 0);
    }
}

TEST (RawVst3Host, ProgramChangesFromTheAudioThreadAreToldToTheHostAfterTheBlockWithoutAnotherCall)
{
    // A DAW's layout: the controller on the UI thread (this one), blocks on an audio thread of their
    // own. The request to re-read comes after the block, whether or not the host calls again.
    DawSession daw;
    ASSERT_TRUE (daw.inst->ready);
    auto& inst = *daw.inst;
    for (const int program : { 3, 11, 5, 0 })
    {
        SCOPED_TRACE (program);
        const int before = daw.host.rereadCount();
        daw.queued.set (inst.programId, inst.programValue (program));
        daw.runBlock (program % 2 == 0);
        EXPECT_TRUE (daw.rereadAfter (before));
        // The host's copy shows the program's own grid once re-read.
        const auto& expectedRows = program == 11 ? "6" : program == 5 ? "2" : "1";
        EXPECT_EQ (daw.shown ("Grid Wall Rows"), expectedRows);
    }
    EXPECT_EQ (inst.text ("Color Palette"), "Cyberpunk Neon (Cyan / Magenta)");
    daw.close();
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_EQ (daw.host.faultList().joinIntoString ("\n"), "");
    EXPECT_EQ (daw.host.count (daw.host.edits), 0); // a host's program is not the user's edit
}

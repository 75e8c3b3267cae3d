// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the built VST3 bundle through the bare VST3 interfaces, as a DAW does, with the host's own
// parameter queues: what JUCE's host cannot do (a block that carries a stale program change, a block
// processed on an audio thread of its own).
#include "host/HostBundle.h"
#include "host/X11ParentWindow.h"
#include "support/TestSupport.h"
#include <juce_core/juce_core.h>
#include <public.sdk/source/common/memorystream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/gui/iplugview.h>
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
#include <poll.h>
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

    It behaves as a DAW that guards its plug-in with one non-recursive lock: the lock is held during
    every call into the plug-in (made through call(), creation and teardown included), and the
    handler takes it too. A call back made on the thread that holds it (which would hang such a DAW
    for good) is noted as a fault instead of waited for; a call back from any other thread waits for
    the lock, as the DAW's does, so a plug-in that waits for such a thread while the host holds its
    lock hangs (the tests run under a hang guard). On a request to re-read the parameters it reads
    them all from the controller, under the lock, as a DAW refreshes its own copies. */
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
        return callBack ("restartComponent", restarts, (flags & Vst::kParamValuesChanged) != 0);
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

    tresult callBack (const char* what, std::vector<std::thread::id>& calls, bool rereadValues = false)
    {
        if (lockHolder.load() == std::this_thread::get_id())
        {
            fault (juce::String (what) + " was called inside the host's own call into the plug-in");
            return kResultFalse;
        }
        // The DAW's handler takes its lock: this waits for a call in progress on the host's threads.
        call ([&] {
            if (afterTeardown)
                fault (juce::String (what) + " was called after the plug-in was taken down");
            note (calls);
            if (rereadValues)
                reread();
        });
        return kResultOk;
    }
    /** Under the lock: the host's copies of the values, read from the controller. */
    void reread()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (watched == nullptr)
            return;
        for (auto id : watchedIds)
            shadow[id] = watched->getParamNormalized (id);
        ++rereads;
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
    // Created and taken down under the host's lock, as every other call.
    explicit RawInstance (RawHost& hostIn) : host (hostIn)
    {
        host.call ([this] { create(); });
    }

    ~RawInstance()
    {
        host.call ([this] { takeDown(); });
    }

    void takeDown()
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
        const auto bundle = gwk::test::pluginBundle();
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
        context.state = transportPlays ? Vst::ProcessContext::kPlaying : 0;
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
    bool transportPlays = true; // as the blocks tell it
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
/** A DAW's session with one instance: its UI thread (the one that made it), an audio thread of its
    own for the blocks, and its lock around every call into the plug-in. */
struct DawSession
{
    DawSession()
    {
        host.checksTeardown = true;
        inst = std::make_unique<RawInstance> (host);
        if (inst->ready)
            host.call ([this] { host.watch (inst->controller, inst->parameterIds()); });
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
    void edit (const juce::String& name, Vst::ParamValue value)
    {
        const auto id = inst->ids.at (name);
        host.call ([&] { inst->controller->setParamNormalized (id, value); });
        queued.set (id, value);
    }
    /** The next block, with what is queued, on the audio thread; the plug-in's output changes are
        handed to the controller on the UI thread afterwards. */
    std::map<Vst::ParamID, Vst::ParamValue> runBlock (bool forwardOutput = true)
    {
        std::map<Vst::ParamID, Vst::ParamValue> reported;
        std::thread ([&] { host.call ([&] { reported = inst->process (queued); }); }).join();
        queued = {};
        if (forwardOutput)
            host.call ([&] { inst->forwardToController (reported); });
        return reported;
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
    /** What the host shows after its own call: the value it reads from the controller. */
    juce::String shown (const juce::String& name)
    {
        juce::String text;
        host.call ([&] { text = inst->text (name); });
        return text;
    }
    /** The program the host reads from the controller. */
    int program()
    {
        int result = -1;
        host.call ([&] { result = juce::roundToInt (inst->controller->getParamNormalized (inst->programId) * inst->programSteps); });
        return result;
    }
    juce::String faults() { return host.faultList().joinIntoString ("\n"); }

    RawHost host;
    std::unique_ptr<RawInstance> inst;
    ParamChanges queued;
};

/** The plug-in's own state inside a saved block: JUCE's binary XML (a magic number, the text's size,
    the text). */
constexpr juce::uint32 binaryXmlMagic = 0x21324356;
std::unique_ptr<juce::XmlElement> stateXml (const juce::MemoryBlock& block)
{
    if (block.getSize() < 8)
        return nullptr;
    juce::MemoryInputStream in (block, false);
    if ((juce::uint32) in.readInt() != binaryXmlMagic)
        return nullptr;
    const auto size = (size_t) in.readInt();
    if (size > block.getSize() - 8)
        return nullptr;
    return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) size));
}
juce::MemoryBlock stateBlock (const juce::XmlElement& xml)
{
    const auto text = xml.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    juce::MemoryOutputStream out;
    out.writeInt ((int) binaryXmlMagic);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    return out.getMemoryBlock();
}

/** A session saved by a DAW: factory program 11, then two edits of the user's (four rows, a visual
    mode of its own). */
struct SavedSession
{
    juce::MemoryBlock state;
    juce::String mode;
};
SavedSession makeSavedSession()
{
    SavedSession saved;
    DawSession daw;
    EXPECT_TRUE (daw.inst->ready);
    if (! daw.inst->ready)
        return saved;
    daw.chooseProgram (11);
    daw.runBlock();
    daw.edit ("Grid Wall Rows", daw.inst->valueForText ("Grid Wall Rows", "4"));
    daw.edit ("Visual Mode", 40.0 / 79.0);
    daw.runBlock();
    saved.mode = daw.shown ("Visual Mode");
    saved.state = daw.save();
    return saved;
}

/** A state of over 1 MB: `good` with 40000 copies of one element added at its end (written as text:
    adding them one by one to an element would search its list of children each time). */
std::unique_ptr<juce::XmlElement> hostileState (const juce::XmlElement& good, const juce::String& repeated)
{
    const auto element = "<" + repeated + " id=\"" + juce::String::repeatedString ("x", juce::jmax (1, 17 - repeated.length())) + "\"/>";
    auto text = good.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const auto end = text.lastIndexOf ("</");
    juce::MemoryOutputStream out;
    out << text.substring (0, end);
    for (int i = 0; i < 40000; ++i)
        out << element;
    out << text.substring (end);
    return juce::parseXML (out.toString());
}

constexpr int hangGuardSeconds = 60;

/** The frame a Linux host embeds a plug-in's editor in, which is also the host's run loop
    (Linux::IRunLoop), as every Linux host gives it. The plug-in registers the file descriptors it
    waits on (its message queue, its X connection) and its timers; the host's UI thread calls them
    back from its own event loop when one is ready, outside the host's lock. Once the editor is
    attached, the host's UI thread is the plug-in's message thread: nothing of the plug-in's runs
    there unless the host runs its loop. */
struct RunLoopFrame : IPlugFrame, Linux::IRunLoop
{
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = static_cast<IPlugFrame*> (this);
            return kResultOk;
        }
        if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        {
            *obj = static_cast<Linux::IRunLoop*> (this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    RAW_HOST_NO_REFCOUNT
    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
    {
        if (view == nullptr || newSize == nullptr)
            return kInvalidArgument;
        view->onSize (newSize);
        return kResultTrue;
    }
    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        const std::lock_guard<std::mutex> lock (mutex);
        handler->addRef();
        handlers.push_back ({ handler, fd });
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        return unregisterFrom (handlers, handler, [] (const auto& e) { return e.first; });
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        const std::lock_guard<std::mutex> lock (mutex);
        handler->addRef();
        timers.push_back ({ handler, std::max<Linux::TimerInterval> (1, milliseconds), juce::Time::getMillisecondCounterHiRes() });
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        return unregisterFrom (timers, handler, [] (const auto& t) { return t.handler; });
    }

    /** Takes every registration of `handler` out of `list` and releases it, outside the lock (a
        handler's last release may call back into the run loop). */
    template <typename List, typename Handler, typename HandlerOf>
    tresult unregisterFrom (List& list, Handler* handler, HandlerOf handlerOf)
    {
        std::vector<Handler*> gone;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (auto it = list.begin(); it != list.end();)
                if (handlerOf (*it) == handler)
                {
                    gone.push_back (handlerOf (*it));
                    it = list.erase (it);
                }
                else
                {
                    ++it;
                }
        }
        for (auto* h : gone)
            h->release();
        return kResultTrue;
    }

    /** The host's event loop on its UI thread for `milliseconds`: every ready descriptor's handler and
        every due timer is called, and `betweenEvents` (what else the UI thread does) between turns. */
    void run (int milliseconds, const std::function<void()>& betweenEvents = {})
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
        do
        {
            std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> registered;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                registered = handlers;
                for (auto& [handler, fd] : registered)
                    handler->addRef();
            }
            std::vector<pollfd> fds;
            for (const auto& [handler, fd] : registered)
                fds.push_back ({ fd, POLLIN, 0 });
            ::poll (fds.data(), (nfds_t) fds.size(), 5);
            for (size_t i = 0; i < fds.size(); ++i)
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && stillRegistered (registered[i]))
                    registered[i].first->onFDIsSet (registered[i].second);
            for (auto& [handler, fd] : registered)
                handler->release();

            std::vector<Linux::ITimerHandler*> due;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                const auto now = juce::Time::getMillisecondCounterHiRes();
                for (auto& timer : timers)
                    if (now >= timer.last + (double) timer.interval)
                    {
                        timer.last = now;
                        timer.handler->addRef();
                        due.push_back (timer.handler);
                    }
            }
            for (auto* handler : due)
            {
                handler->onTimer();
                handler->release();
            }
            if (betweenEvents)
                betweenEvents();
        } while (juce::Time::getMillisecondCounterHiRes() < end);
    }

    bool stillRegistered (const std::pair<Linux::IEventHandler*, Linux::FileDescriptor>& entry)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::find (handlers.begin(), handlers.end(), entry) != handlers.end();
    }

    struct Timer
    {
        Linux::ITimerHandler* handler;
        Linux::TimerInterval interval;
        double last;
    };
    std::mutex mutex;
    std::vector<std::pair<Linux::IEventHandler*, Linux::FileDescriptor>> handlers;
    std::vector<Timer> timers;
};

/** The plug-in's editor, open in the host's window with the host's run loop, as a Linux DAW shows
    it: created and attached on the host's UI thread under its lock. */
struct OpenEditor
{
    explicit OpenEditor (DawSession& dawIn) : daw (dawIn), parent (1340, 680)
    {
        if (! parent.isValid())
            return;
        daw.host.call ([this] {
            view = daw.inst->controller->createView (Vst::ViewType::kEditor);
            if (view == nullptr)
                return;
            view->setFrame (&frame);
            attached = view->attached (parent.handle(), kPlatformTypeX11EmbedWindowID) == kResultOk;
        });
    }
    ~OpenEditor() { close(); }
    void close()
    {
        if (view == nullptr)
            return;
        daw.host.call ([this] {
            if (attached)
                view->removed();
            view->setFrame (nullptr);
            view->release();
        });
        view = nullptr;
    }
    bool isOpen() const noexcept { return view != nullptr && attached; }

    DawSession& daw;
    gwk::test::X11ParentWindow parent;
    RunLoopFrame frame;
    IPlugView* view = nullptr;
    bool attached = false;
};

/** Every value (the program parameter aside) as the host reads it from the controller. */
std::map<Vst::ParamID, Vst::ParamValue> controllerValues (DawSession& daw)
{
    std::map<Vst::ParamID, Vst::ParamValue> values;
    daw.host.call ([&] {
        for (const auto id : daw.inst->parameterIds())
            if (id != daw.inst->programId)
                values[id] = daw.inst->controller->getParamNormalized (id);
    });
    return values;
}

/** The values of one map that differ in another, by name. */
juce::String differingValues (const std::map<Vst::ParamID, Vst::ParamValue>& expected,
                              const std::map<Vst::ParamID, Vst::ParamValue>& actual, const RawInstance& inst)
{
    juce::StringArray names;
    for (const auto& [name, id] : inst.ids)
        if (expected.count (id) != 0 && actual.count (id) != 0 && std::abs (expected.at (id) - actual.at (id)) > 1.0e-6)
            names.add (name + " " + juce::String (expected.at (id)) + " -> " + juce::String (actual.at (id)));
    return names.joinIntoString ("; ");
}

/** The "PARAM" values of a plug-in state, by id. */
std::map<juce::String, double> stateValues (const juce::MemoryBlock& block)
{
    std::map<juce::String, double> values;
    if (const auto xml = stateXml (block))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    return values;
}
juce::String differingStateValues (const std::map<juce::String, double>& expected, const std::map<juce::String, double>& actual)
{
    juce::StringArray names;
    for (const auto& [id, value] : expected)
    {
        const auto found = actual.find (id);
        if (found == actual.end())
            names.add (id + " missing");
        else if (std::abs (found->second - value) > 1.0e-5)
            names.add (id + " " + juce::String (value) + " -> " + juce::String (found->second));
    }
    return names.joinIntoString ("; ");
}

/** A saved session with its studio part renamed (and marked as holding unsaved work). */
juce::MemoryBlock renamedSession (const juce::MemoryBlock& state, const juce::String& name, bool changed)
{
    auto xml = stateXml (state);
    if (xml == nullptr)
        return {};
    if (auto* session = xml->getChildByName ("AuralithSession"))
    {
        session->setAttribute ("name", name);
        session->setAttribute ("changed", changed ? 1 : 0);
    }
    return stateBlock (*xml);
}
} // namespace

TEST (RawVst3Host, ALockingDawThatTearsDownStraightAfterEachStepNeverHangsAndIsNeverCalledBackUnderItsLock)
{
    // A DAW that holds one non-recursive lock during every call into the plug-in (creation,
    // connection, the handler, teardown and the editor included) and takes it in its handler too:
    // the plug-in never calls it back under its lock, and never waits for it while it waits for the
    // plug-in. Each step is followed at once by the instance's teardown.
    gwk::test::runWithHangGuard ("the locking DAW's sessions", hangGuardSeconds, [] {
        const auto saved = makeSavedSession();
        ASSERT_GT (saved.state.getSize(), 0u);

        enum Step { program, restore, blockWithProgramAndEdit, programFromAnotherThread, editor };
        for (const auto step : { program, restore, blockWithProgramAndEdit, programFromAnotherThread, editor })
        {
            for (int round = 0; round < 4; ++round)
            {
                // The later rounds with the editor open in the DAW's window and run loop, as a Linux
                // DAW shows it (the editor step always).
                const bool editorOpen = gwk::test::hasDisplay() && (round >= 2 || step == editor);
                SCOPED_TRACE ("step " + juce::String ((int) step) + ", round " + juce::String (round)
                              + (editorOpen ? ", editor open" : ""));
                DawSession daw;
                ASSERT_TRUE (daw.inst->ready);
                auto& inst = *daw.inst;
                std::unique_ptr<OpenEditor> openEditor;
                if (editorOpen)
                {
                    openEditor = std::make_unique<OpenEditor> (daw);
                    ASSERT_TRUE (openEditor->isOpen());
                    openEditor->frame.run (100);
                }
                switch (step)
                {
                    case program:
                        daw.chooseProgram (7);
                        EXPECT_EQ (daw.shown ("Color Palette"), "Acid Rave (UV Green / Electric Yellow / Blue)");
                        EXPECT_EQ (daw.shown ("FX Kaleidoscope Segments"), "6");
                        EXPECT_EQ (daw.program(), 7);
                        break;
                    case restore:
                        daw.restore (saved.state);
                        EXPECT_EQ (daw.shown ("Grid Wall Rows"), "4");
                        EXPECT_EQ (daw.shown ("Visual Mode"), saved.mode);
                        EXPECT_EQ (daw.program(), 11);
                        break;
                    case blockWithProgramAndEdit:
                        daw.queued.set (inst.programId, inst.programValue (11));
                        daw.queued.set (inst.ids.at ("Grid Wall Columns"), inst.valueForText ("Grid Wall Columns", "2"));
                        daw.runBlock();
                        EXPECT_EQ (daw.shown ("Color Palette"), "Rainbow Spectrum (Full HSV Audio Cycle)");
                        EXPECT_EQ (daw.shown ("Grid Wall Rows"), "6");
                        EXPECT_EQ (daw.shown ("Grid Wall Columns"), "2");
                        EXPECT_EQ (daw.program(), 11);
                        break;
                    case programFromAnotherThread:
                        std::thread ([&] {
                            daw.host.call ([&] { inst.controller->setParamNormalized (inst.programId, inst.programValue (3)); });
                        }).join();
                        EXPECT_EQ (daw.shown ("Color Palette"), "Arctic Aurora (Teal / Violet / Ice White)");
                        break;
                    case editor:
                        daw.chooseProgram (5);
                        break;
                }
                if (openEditor != nullptr)
                {
                    openEditor->frame.run (100);
                    openEditor.reset();
                }
                daw.close();
                EXPECT_EQ (daw.faults(), "");
                // The DAW's programs and restores are never taken for the user's edits.
                EXPECT_EQ (daw.host.count (daw.host.edits), 0);
            }
        }
    });
}

TEST (RawVst3Host, AProgramChoiceAndAStateRestoreInAnyOrderEndOnTheHostsLastChoice)
{
    // The host's program choice (through the controller, and queued for the next block) and its
    // state restore, in every order, with blocks between or not: what the host chose last stands,
    // in the processor (the session saved next) and in the controller (what the host shows).
    gwk::test::runWithHangGuard ("program and restore orders", hangGuardSeconds, [] {
        const auto saved = makeSavedSession();
        ASSERT_GT (saved.state.getSize(), 0u);

        struct Order
        {
            const char* steps; // P: program 7 chosen, S: state restored, B: a block
            bool endsOnTheState;
        };
        const Order orders[] = {
            { "PSB", true }, { "PBSB", true }, { "SPB", false }, { "SBPB", false },
            { "PSPB", false }, { "SPSB", true }, { "PPSBB", true }, { "SBB", true },
        };
        // Also with the editor open in the DAW's window, its run loop running between the steps.
        for (const bool editorOpen : { false, true })
        for (const auto& order : orders)
        {
            if (editorOpen && ! gwk::test::hasDisplay())
                break;
            SCOPED_TRACE (juce::String (order.steps) + (editorOpen ? ", editor open" : ""));
            DawSession daw;
            ASSERT_TRUE (daw.inst->ready);
            std::unique_ptr<OpenEditor> openEditor;
            if (editorOpen)
            {
                openEditor = std::make_unique<OpenEditor> (daw);
                ASSERT_TRUE (openEditor->isOpen());
                openEditor->frame.run (100);
            }
            for (const char* step = order.steps; *step != 0; ++step)
            {
                if (*step == 'P')
                    daw.chooseProgram (7);
                else if (*step == 'S')
                    daw.restore (saved.state);
                else
                    daw.runBlock();
                if (openEditor != nullptr)
                    openEditor->frame.run (50);
            }
            const auto xml = stateXml (daw.save());
            ASSERT_NE (xml, nullptr);
            const auto rows = daw.shown ("Grid Wall Rows");
            if (order.endsOnTheState)
            {
                EXPECT_EQ (daw.program(), 11);
                EXPECT_EQ (xml->getIntAttribute ("currentProgram", -1), 11);
                EXPECT_EQ (rows, "4");
                EXPECT_EQ (daw.shown ("Visual Mode"), saved.mode);
                EXPECT_EQ (daw.shown ("Color Palette"), "Rainbow Spectrum (Full HSV Audio Cycle)");
            }
            else
            {
                EXPECT_EQ (daw.program(), 7);
                EXPECT_EQ (xml->getIntAttribute ("currentProgram", -1), 7);
                EXPECT_EQ (rows, "1");
                EXPECT_EQ (daw.shown ("Visual Mode"), "4.1 Audio Flower of Life");
                EXPECT_EQ (daw.shown ("Color Palette"), "Acid Rave (UV Green / Electric Yellow / Blue)");
            }
            openEditor.reset();
            daw.close();
            EXPECT_EQ (daw.faults(), "");
            EXPECT_EQ (daw.host.count (daw.host.edits), 0);
        }
    });
}

TEST (RawVst3Host, ASaveStraightAfterARestoreOnAnotherThreadReturnsTheRestoredSession)
{
    // Two sessions that differ in the studio's part (its project name): each restored and saved at
    // once, on a thread other than the one that created the instance.
    gwk::test::runWithHangGuard ("restore then save", hangGuardSeconds, [] {
        const auto saved = makeSavedSession();
        auto xml = stateXml (saved.state);
        ASSERT_NE (xml, nullptr);
        auto* session = xml->getChildByName ("AuralithSession");
        ASSERT_NE (session, nullptr);
        juce::MemoryBlock sessions[2];
        for (int i = 0; i < 2; ++i)
        {
            session->setAttribute ("name", "Session " + juce::String (i));
            session->setAttribute ("width", 640 + i);
            sessions[i] = stateBlock (*xml);
        }

        DawSession daw;
        ASSERT_TRUE (daw.inst->ready);
        for (int round = 0; round < 24; ++round)
        {
            SCOPED_TRACE (round);
            juce::MemoryBlock after;
            std::thread ([&] {
                daw.restore (sessions[round % 2]);
                after = daw.save();
            }).join();
            const auto restored = stateXml (after);
            ASSERT_NE (restored, nullptr);
            const auto* s = restored->getChildByName ("AuralithSession");
            ASSERT_NE (s, nullptr);
            EXPECT_EQ (s->getStringAttribute ("name"), "Session " + juce::String (round % 2));
            EXPECT_EQ (s->getIntAttribute ("width"), 640 + round % 2);
        }
        daw.close();
        EXPECT_EQ (daw.faults(), "");
    });
}

TEST (RawVst3Host, AHostileStateOfAMegabyteIsRestoredOrRefusedWithoutHoldingTheHostsThread)
{
    // A state of about 1 MB made of one element repeated 40000 times, where the plug-in looks for
    // and drops such elements: restored (or refused) well within the hang guard, after which the
    // instance works on. The time it takes is measured in the host benchmarks.
    const auto saved = makeSavedSession();
    auto good = stateXml (saved.state);
    ASSERT_NE (good, nullptr);
    for (const char* repeated : { "ModularTileOverrides", "AuralithSession", "PARAM" })
    {
        SCOPED_TRACE (repeated);
        const auto block = stateBlock (*hostileState (*good, repeated));
        ASSERT_GT (block.getSize(), 1000000u);

        gwk::test::runWithHangGuard ("a hostile state's restore", 20, [&] {
            DawSession daw;
            ASSERT_TRUE (daw.inst->ready);
            daw.restore (block);
            EXPECT_EQ (daw.shown ("Grid Wall Rows"), "4");
            daw.chooseProgram (7);
            daw.runBlock();
            EXPECT_EQ (daw.shown ("Color Palette"), "Acid Rave (UV Green / Electric Yellow / Blue)");
            daw.close();
            EXPECT_EQ (daw.faults(), "");
        });
    }
}

TEST (RawVst3Host, AProgramInABlockReachesTheHostAsOutputChangesNotAsEditsOrRequests)
{
    // A DAW's layout: the controller on the UI thread, blocks on an audio thread of their own. The
    // host put the program in the block, so the plug-in neither asks it to re-read nor reports the
    // program as the user's edit: the program's values go back with the block's output changes.
    gwk::test::runWithHangGuard ("programs in blocks", hangGuardSeconds, [] {
        DawSession daw;
        ASSERT_TRUE (daw.inst->ready);
        auto& inst = *daw.inst;
        for (const int program : { 3, 11, 5, 0 })
        {
            SCOPED_TRACE (program);
            daw.queued.set (inst.programId, inst.programValue (program));
            daw.runBlock();
            const auto& expectedRows = program == 11 ? "6" : program == 5 ? "2" : "1";
            EXPECT_EQ (daw.shown ("Grid Wall Rows"), expectedRows);
            EXPECT_EQ (daw.program(), program);
        }
        EXPECT_EQ (daw.shown ("Color Palette"), "Cyberpunk Neon (Cyan / Magenta)");
        daw.close();
        EXPECT_EQ (daw.faults(), "");
        EXPECT_EQ (daw.host.count (daw.host.edits), 0);
        EXPECT_EQ (daw.host.count (daw.host.restarts), 0);
    });
}

TEST (RawVst3Host, AnEditAfterAProgramTheHostChoseStaysWhetherOrNotTheTransportPlays)
{
    // As Ardour loads a factory program and the user edits a value before the next block: the
    // program's values reach the host with that block's output changes (a host that does not
    // re-read hears of them so), the edit among them as edited.
    gwk::test::runWithHangGuard ("a program and an edit", hangGuardSeconds, [] {
        for (const bool plays : { true, false })
        {
            SCOPED_TRACE (plays ? "playing" : "stopped");
            DawSession daw;
            ASSERT_TRUE (daw.inst->ready);
            daw.inst->transportPlays = plays;
            daw.chooseProgram (11);
            const auto twoColumns = daw.inst->valueForText ("Grid Wall Columns", "2");
            daw.edit ("Grid Wall Columns", twoColumns);
            auto reported = daw.runBlock();
            EXPECT_NEAR (reported[daw.inst->ids.at ("Grid Wall Rows")], daw.inst->valueForText ("Grid Wall Rows", "6"), 1.0e-6);
            EXPECT_NEAR (reported[daw.inst->ids.at ("Color Palette")], 1.0, 1.0e-6);
            if (reported.count (daw.inst->ids.at ("Grid Wall Columns")) != 0)
                EXPECT_NEAR (reported[daw.inst->ids.at ("Grid Wall Columns")], twoColumns, 1.0e-6);
            daw.runBlock();
            EXPECT_EQ (daw.shown ("Grid Wall Columns"), "2");
            EXPECT_EQ (daw.shown ("Grid Wall Rows"), "6");
            const auto xml = stateXml (daw.save());
            ASSERT_NE (xml, nullptr);
            for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                if (param->getStringAttribute ("id") == "grid_cols")
                    EXPECT_EQ (param->getDoubleAttribute ("value"), 2.0);
            daw.close();
            EXPECT_EQ (daw.faults(), "");
        }
    });
}

TEST (RawVst3Host, AProgramChosenAfterAReopenStandsOverTheHostsEarlierCopiesWrittenBeforeItsBlock)
{
    // As Ardour, after reopening a session: it chooses a factory program (the controller, and the
    // next block) and, before that block, brings the controller up to date with its own copies of
    // the values, taken before the program (it does so for each value it reads). The block's
    // program and its edit stand: every value is as in a session that chose the program afresh.
    gwk::test::runWithHangGuard ("a program over the host's copies", hangGuardSeconds, [] {
        constexpr int program = 10;
        constexpr Vst::ParamValue bloom = 0.37;
        const auto valuesOf = [] (DawSession& daw)
        {
            std::map<Vst::ParamID, Vst::ParamValue> values;
            daw.host.call ([&] {
                for (const auto id : daw.inst->parameterIds())
                    if (id != daw.inst->programId)
                        values[id] = daw.inst->controller->getParamNormalized (id);
            });
            return values;
        };
        const auto differing = [] (const std::map<Vst::ParamID, Vst::ParamValue>& expected,
                                   const std::map<Vst::ParamID, Vst::ParamValue>& actual, const RawInstance& inst)
        {
            juce::StringArray names;
            for (const auto& [name, id] : inst.ids)
                if (expected.count (id) != 0 && std::abs (expected.at (id) - actual.at (id)) > 1.0e-6)
                    names.add (name + " " + juce::String (actual.at (id)) + ", expected " + juce::String (expected.at (id)));
            return names.joinIntoString ("; ");
        };

        // The session it saved: program 6, two edits.
        juce::MemoryBlock saved;
        {
            DawSession daw;
            ASSERT_TRUE (daw.inst->ready);
            daw.chooseProgram (6);
            daw.runBlock();
            daw.edit ("FX Bloom / Glow", 0.23);
            daw.edit ("FX Beat Glitch / Slice", 0.61);
            daw.runBlock();
            saved = daw.save();
        }
        // What program 10 and the edit make of a fresh session.
        std::map<Vst::ParamID, Vst::ParamValue> expected;
        {
            DawSession daw;
            ASSERT_TRUE (daw.inst->ready);
            daw.chooseProgram (program);
            daw.queued.set (daw.inst->ids.at ("FX Bloom / Glow"), bloom);
            daw.runBlock();
            daw.runBlock();
            expected = valuesOf (daw);
            daw.close();
        }
        ASSERT_FALSE (expected.empty());

        for (const bool plays : { false, true })
        {
            SCOPED_TRACE (plays ? "playing" : "stopped");
            DawSession daw;
            ASSERT_TRUE (daw.inst->ready);
            auto& inst = *daw.inst;
            inst.transportPlays = plays;
            daw.restore (saved);
            daw.runBlock();
            const auto copies = valuesOf (daw);
            EXPECT_NEAR (copies.at (inst.ids.at ("FX Bloom / Glow")), 0.23, 1.0e-6);

            daw.chooseProgram (program);
            daw.queued.set (inst.ids.at ("FX Bloom / Glow"), bloom); // an edit: queued, copied later
            daw.host.call ([&] {
                for (const auto& [id, value] : copies)
                    inst.controller->setParamNormalized (id, value);
            });
            daw.runBlock();
            daw.runBlock();

            EXPECT_EQ (differing (expected, valuesOf (daw), inst), "");
            EXPECT_EQ (daw.program(), program);
            const auto session = daw.save();
            daw.close();
            EXPECT_EQ (daw.faults(), "");
            DawSession reopened;
            ASSERT_TRUE (reopened.inst->ready);
            reopened.restore (session);
            reopened.runBlock();
            EXPECT_EQ (differing (expected, valuesOf (reopened), *reopened.inst), "");
            EXPECT_EQ (reopened.faults(), "");
        }
    });
}

TEST (RawVst3Host, ARestoreWithTheEditorOpenInARunLoopFrameKeepsEveryRestoredValueAndSendsNoEdit)
{
    // A Linux DAW shows the editor in its own window with its run loop and restores a session on its
    // UI thread (a user preset, an undo of the plug-in's state, an A/B compare), then runs its loop:
    // every restored value stays, the host hears no edit, and the session it saves next holds them.
    if (! gwk::test::hasDisplay())
        GTEST_SKIP() << "no display";
    gwk::test::runWithHangGuard ("restores with the editor open", 400, [] {
        const auto saved = makeSavedSession();
        ASSERT_GT (saved.state.getSize(), 0u);
        juce::MemoryBlock withoutRecord, ownDefault;
        {
            auto xml = stateXml (saved.state);
            ASSERT_NE (xml, nullptr);
            auto* session = xml->getChildByName ("AuralithSession");
            ASSERT_NE (session, nullptr);
            session->removeAttribute ("appliedSceneClip"); // as written before the record was kept
            withoutRecord = stateBlock (*xml);
            DawSession fresh;
            ASSERT_TRUE (fresh.inst->ready);
            ownDefault = fresh.save();
        }
        struct Case
        {
            const char* what;
            const juce::MemoryBlock& state;
            int runs;
        };
        const Case cases[] = {
            { "a session of program 11 and two edits", saved.state, 20 },
            { "the same without its scene clip record", withoutRecord, 5 },
            { "the plug-in's own default state", ownDefault, 5 },
        };
        for (const auto& c : cases)
        {
            for (int run = 0; run < c.runs; ++run)
            {
                SCOPED_TRACE (juce::String (c.what) + ", run " + juce::String (run));
                DawSession daw;
                ASSERT_TRUE (daw.inst->ready);
                OpenEditor editor (daw);
                ASSERT_TRUE (editor.isOpen());
                editor.frame.run (300); // the window settles
                const int editsBefore = daw.host.count (daw.host.edits);

                daw.restore (c.state);
                const auto restored = controllerValues (daw);
                editor.frame.run (1000);

                EXPECT_EQ (differingValues (restored, controllerValues (daw), *daw.inst), "");
                EXPECT_EQ (daw.host.count (daw.host.edits) - editsBefore, 0) << "edits the host received";
                EXPECT_EQ (differingStateValues (stateValues (c.state), stateValues (daw.save())), "");
                editor.close();
                daw.close();
                EXPECT_EQ (daw.faults(), "");
            }
        }
    });
}

TEST (RawVst3Host, ALockingDawWithTheEditorOpenSavesAndRestoresOffItsUiThreadWithoutHanging)
{
    // The locking DAW with the editor open in its run-loop frame saves and restores on a worker of
    // its own, under its lock, while its UI thread runs its loop (and, in one case, reads a value
    // under its lock between events, as a DAW's meters and automation lanes do). Nothing waits for
    // the UI thread while it waits for the lock; each save returns the session restored just before.
    if (! gwk::test::hasDisplay())
        GTEST_SKIP() << "no display";
    gwk::test::runWithHangGuard ("state calls off the UI thread with the editor open", 240, [] {
        const auto saved = makeSavedSession();
        const juce::MemoryBlock sessions[] = { renamedSession (saved.state, "Song A", false),
                                               renamedSession (saved.state, "Song B", false) };
        for (const bool uiReadsUnderLock : { false, true })
        {
            for (int round = 0; round < 5; ++round)
            {
                SCOPED_TRACE (juce::String (uiReadsUnderLock ? "UI thread reads under the lock" : "UI thread runs its loop")
                              + ", round " + juce::String (round));
                DawSession daw;
                ASSERT_TRUE (daw.inst->ready);
                OpenEditor editor (daw);
                ASSERT_TRUE (editor.isOpen());
                editor.frame.run (200);

                std::atomic<bool> done { false };
                juce::StringArray savedNames;
                std::thread worker ([&] {
                    for (int i = 0; i < 6; ++i)
                    {
                        daw.restore (sessions[i % 2]);
                        if (const auto xml = stateXml (daw.save()))
                            if (const auto* session = xml->getChildByName ("AuralithSession"))
                                savedNames.add (session->getStringAttribute ("name"));
                    }
                    done = true;
                });
                const auto rows = daw.inst->ids.at ("Grid Wall Rows");
                while (! done)
                    editor.frame.run (5, [&] {
                        if (uiReadsUnderLock)
                            daw.host.call ([&] { juce::ignoreUnused (daw.inst->controller->getParamNormalized (rows)); });
                    });
                worker.join();
                editor.frame.run (300);

                EXPECT_EQ (savedNames.joinIntoString (","), "Song A,Song B,Song A,Song B,Song A,Song B");
                EXPECT_EQ (daw.shown ("Grid Wall Rows"), "4");
                EXPECT_EQ (daw.host.count (daw.host.edits), 0);
                editor.close();
                daw.close();
                EXPECT_EQ (daw.faults(), "");
            }
        }
    });
}

TEST (RawVst3Host, ASaveAndARestoreOnAWorkerReturnWhileTheUiThreadWaitsForThatWorker)
{
    // A host that saves (or restores) on a worker while its UI thread, the plug-in's message thread
    // with the editor open, waits for that worker ("save, then close"): the calls return.
    if (! gwk::test::hasDisplay())
        GTEST_SKIP() << "no display";
    gwk::test::runWithHangGuard ("a worker's state calls while the UI thread waits for it", 60, [] {
        const auto saved = makeSavedSession();
        const auto song = renamedSession (saved.state, "Worker Song", false);
        DawSession daw;
        ASSERT_TRUE (daw.inst->ready);
        OpenEditor editor (daw);
        ASSERT_TRUE (editor.isOpen());
        editor.frame.run (200);

        juce::MemoryBlock first, afterRestore;
        std::thread ([&] { first = daw.save(); }).join();
        std::thread ([&] {
            daw.restore (song);
            afterRestore = daw.save();
        }).join();
        EXPECT_GT (first.getSize(), 0u);
        const auto xml = stateXml (afterRestore);
        ASSERT_NE (xml, nullptr);
        const auto* session = xml->getChildByName ("AuralithSession");
        ASSERT_NE (session, nullptr);
        EXPECT_EQ (session->getStringAttribute ("name"), "Worker Song");

        // Once the UI thread runs its loop again, the window shows the restored session.
        editor.frame.run (300);
        EXPECT_EQ (daw.shown ("Grid Wall Rows"), "4");
        editor.close();
        daw.close();
        EXPECT_EQ (daw.faults(), "");
    });
}

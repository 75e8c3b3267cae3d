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
    on which threads the plug-in calls it. */
struct RawHost : Vst::IHostApplication, Vst::IComponentHandler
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
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return note (edits); }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return note (edits); }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return note (edits); }
    tresult PLUGIN_API restartComponent (int32) override { return note (restarts); }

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

    const std::thread::id uiThread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::thread::id> edits, restarts;
};

/** One instance of the plug-in, created, connected and processing as a DAW sets it up. */
class RawInstance
{
public:
    explicit RawInstance (RawHost& hostIn) : host (hostIn)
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

TEST (RawVst3Host, ProgramChangesFromTheAudioThreadAskTheHostToReReadOnItsUiThreadOnly)
{
    // A DAW's layout: the controller on the UI thread (this one), blocks on an audio thread of their
    // own, the block's reported changes forwarded to the controller on the UI thread.
    RawHost host;
    {
        RawInstance inst (host);
        ASSERT_TRUE (inst.ready);
        for (const int program : { 3, 11, 5, 0 })
        {
            SCOPED_TRACE (program);
            const int before = host.callsFrom (host.restarts, true);
            ParamChanges block;
            block.set (inst.programId, inst.programValue (program));
            std::map<Vst::ParamID, Vst::ParamValue> reported;
            std::thread ([&] { reported = inst.process (block); }).join();
            inst.forwardToController (reported);
            inst.controller->setParamNormalized (inst.programId, inst.programValue (program));
            // The host's next call on its own thread brings the request to re-read.
            EXPECT_GT (host.callsFrom (host.restarts, true), before);
            EXPECT_EQ (host.callsFrom (host.restarts, false), 0) << "a request to re-read came from another thread";
        }
        EXPECT_EQ (host.callsFrom (host.edits, false), 0);
        EXPECT_EQ (host.callsFrom (host.edits, true), 0); // a host's program is not the user's edit
        EXPECT_EQ (inst.text ("Color Palette"), "Cyberpunk Neon (Cyan / Magenta)");
    }
    // Whatever the plug-in still had queued runs now, with the instance gone.
    gwk::test::pumpMessages (50);
    EXPECT_EQ (host.callsFrom (host.restarts, false), 0);
}

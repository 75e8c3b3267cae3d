# JUCE 7.0.5's VST3 wrapper, adapted so that every host model can trust the plug-in: a DAW that
# guards its calls into the plug-in with one non-recursive lock (and takes it again in its handler),
# and a host built on JUCE 7.0.5 itself (pluginval), which defers a call made on any thread but its
# own message thread and may delete the instance before that deferred call runs.
#
# The rule: the plug-in tells the host only what the host cannot know, and calls it only on the
# host's own thread, outside the host's calls into the plug-in.
#  - The host's own choices are not told back to it. A state it restored, a program it chose
#    through the program parameter or put in a block: no restartComponent. The values a program
#    sets are in the controller when the host reads them, and go back with the output changes of the
#    next block (of the block, for a program in a block) as they are at its end, so that a host that
#    does not re-read hears of them and the block's own edits stand. The program parameter is answered from the processor, whichever thread or block
#    changed the program last, so nothing ever writes a program read earlier back.
#  - What the plug-in asks of its own accord (restartComponent, setDirty) is collected and made from
#    JUCE's message thread only once that is the host's (the host attached its run loop, as it does
#    for an open editor on Linux), outside any call of the host's into the plug-in and outside a
#    block; until then it waits. The audio thread only sets a flag. Nothing is ever called on a
#    thread of the plug-in's own, so a host never gets a call it would defer, and never a call that
#    waits for its lock while it waits for the plug-in.
#  - Edits and gestures (performEdit, beginEdit, endEdit) follow the same rule; anywhere else they go
#    back with the next block's output changes, as JUCE sends edits made off the message thread.
#    A program the host chose is never reported as the user's edit.
#  - A program the host puts in a block applies before that block's other parameter changes (the
#    wrapper left it to the controller, which may hear of it only after the block, so the program
#    undid the block's edits), except when it is the program the host chose before the state it has
#    restored since (a stale queue entry): the restored values stand. It applies even when the host
#    chose it through the controller already: until that block's output changes tell it the
#    program's values, a host may write its own earlier copies of them into the controller (Ardour
#    does, bringing the controller up to date with its copies when it reads a value), and JUCE's
#    controller hands them to the processor while the transport stops; the block undoes them, as
#    the processor never hears them while it plays.
#  - A program costs the audio thread no lock, allocation or message. The plug-in sets a program's
#    values off the message thread without telling anyone and tells its parameters' listeners on the
#    message thread (gwk::isTellingListenersOfQuietValues() is true meanwhile); so the wrapper finds
#    the values a program changed itself, by comparing them before and after (the block's output
#    changes, or the controller and the next block's output for a program chosen through the
#    controller), and ignores the plug-in's later telling: it is neither an edit nor a value to send
#    again. The program parameter's own value in a block is set without its listeners' lock.
#  - After a state restore, every value goes back with the next block's output changes as it is at
#    the end of that block, so that a restored state's values are the last the host hears, whichever
#    order it restored the program and the state in (the plug-in no longer tells them from the block).
#
# It relies on JUCE 7.0.5's private names and lines: the wrapper's source is read from the JUCE in
# use and changed at configure time, and every change below checks that the text it replaces occurs
# exactly once, so a JUCE whose wrapper differs stops the configuration instead of building
# something else. On a JUCE upgrade: diff the new juce_VST3_Wrapper.cpp against 7.0.5's, carry each
# change over to the new text (the intent of each is stated above it) and build the host tests.
# JUCE's file has CRLF line ends; file(READ) drops the CRs, so the texts below use plain newlines
# (and the adapted copy is written with them).

set(_wrapper_in "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
set(_client_in "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
set(_wrapper_out "${CMAKE_BINARY_DIR}/juce_vst3_wrapper/juce_VST3_Wrapper.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_wrapper_in}" "${_client_in}")
file(READ "${_wrapper_in}" _wrapper)

# _auralith_wrapper_replace(<old> <new>): <old> must occur exactly once.
function(_auralith_wrapper_replace old new)
    string(FIND "${_wrapper}" "${old}" _first)
    string(FIND "${_wrapper}" "${old}" _last REVERSE)
    if(_first EQUAL -1 OR NOT _first EQUAL _last)
        message(FATAL_ERROR "JUCE's VST3 wrapper (${_wrapper_in}) is not the one this build adapts: "
                            "expected exactly one of:\n${old}")
    endif()
    string(REPLACE "${old}" "${new}" _wrapper "${_wrapper}")
    set(_wrapper "${_wrapper}" PARENT_SCOPE)
endfunction()

# _auralith_wrapper_host_call(<signature> <first line>): the function with this signature, whose body
# begins with <first line>, is a call of the host's into the plug-in, during which the plug-in does
# not call the host back.
function(_auralith_wrapper_host_call signature first_line)
    _auralith_wrapper_replace(
        "${signature}\n    {\n${first_line}"
        "${signature}\n    {\n        const ScopedHostCall insideHostCall;\n${first_line}")
    set(_wrapper "${_wrapper}" PARENT_SCOPE)
endfunction()

# The wrapper's own includes, relative to its folder in the module, made absolute; each must name a
# file of the module, and none may be left relative.
set(_relative_include "#include \"../utility/")
string(REGEX MATCHALL "${_relative_include}[^\"]+\"" _relative_includes "${_wrapper}")
if(NOT _relative_includes)
    message(FATAL_ERROR "JUCE's VST3 wrapper (${_wrapper_in}) is not the one this build adapts: "
                        "it has no includes of ../utility/ to make absolute")
endif()
foreach(_include IN LISTS _relative_includes)
    string(REGEX REPLACE "^${_relative_include}([^\"]+)\"$" "\\1" _header "${_include}")
    if(NOT EXISTS "${JUCE_MODULES_DIR}/juce_audio_plugin_client/utility/${_header}")
        message(FATAL_ERROR "JUCE's VST3 wrapper includes ../utility/${_header}, which is not in "
                            "${JUCE_MODULES_DIR}/juce_audio_plugin_client/utility")
    endif()
endforeach()
string(REPLACE "${_relative_include}"
               "#include \"${JUCE_MODULES_DIR}/juce_audio_plugin_client/utility/" _wrapper "${_wrapper}")
string(REGEX MATCH "#include \"\\.\\./" _left_relative "${_wrapper}")
if(_left_relative)
    message(FATAL_ERROR "JUCE's VST3 wrapper (${_wrapper_in}) has relative includes this build "
                        "does not make absolute")
endif()

# The plug-in's: true while it tells its parameters' listeners of values a program set off the
# message thread, values this wrapper has reported already.
_auralith_wrapper_replace(
"#endif

namespace juce
{"
"#endif

namespace gwk { bool isTellingListenersOfQuietValues() noexcept; }

namespace juce
{")

# Whether the host has attached its run loop, so that JUCE's message thread is the host's.
_auralith_wrapper_replace(
"    void assertHostMessageThread()
    {
        const std::lock_guard<std::mutex> lock { m };"
"    bool isAttached()
    {
        const std::lock_guard<std::mutex> lock { m };
        return state == HostMessageThreadAttached::yes;
    }

    void assertHostMessageThread()
    {
        const std::lock_guard<std::mutex> lock { m };")
_auralith_wrapper_replace(
"    static void assertHostMessageThread()
    {
        hostMessageThreadState.assertHostMessageThread();
    }"
"    static void assertHostMessageThread()
    {
        hostMessageThreadState.assertHostMessageThread();
    }

    static bool isHostMessageThreadAttached()
    {
        return hostMessageThreadState.isAttached();
    }")

# Where the plug-in is: inside a program the host chose, inside a block, inside any call of the
# host's; and the collector of the plug-in's own requests to the host.
_auralith_wrapper_replace(
"static thread_local bool inParameterChangedCallback = false;"
"static thread_local bool inParameterChangedCallback = false;
static thread_local bool inHostProgramChange = false;

static thread_local bool inProcess = false;
static thread_local int hostCallDepth = 0;

// Marks a call of the host's into the plug-in on this thread.
struct ScopedHostCall
{
    ScopedHostCall() noexcept { ++hostCallDepth; }
    ~ScopedHostCall() noexcept { --hostCallDepth; }
    JUCE_DECLARE_NON_COPYABLE (ScopedHostCall)
};

// What the plug-in asks of the host of its own accord: to re-read its parameters or other
// information (restartComponent), to mark the project as changed (setDirty). Requests are collected
// here and made from JUCE's message thread once that is the host's own thread, outside the host's
// calls into the plug-in, one call for all requests made meanwhile; until then they wait. The audio
// thread only sets flags, which a timer reads; any other thread also posts a message. Deleted on the
// message thread, so that no message or timer of a controller that is gone runs on a deleted object.
class HostRequests final : private Timer,
                           private AsyncUpdater
{
public:
    struct Owner
    {
        virtual ~Owner() = default;
        // On the message thread: whether the host may be called here and now.
        virtual bool mayCallHostNow() const = 0;
    };

    static constexpr int32 markDirtyFlag = 1 << 16;

    explicit HostRequests (Owner& ownerIn) : owner (&ownerIn) { startTimer (20); }
    ~HostRequests() override
    {
        stopTimer();
        cancelPendingUpdate();
    }

    void attach (Owner* ownerIn)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        owner = ownerIn;
    }

    void setHandler (Vst::IComponentHandler* handlerIn, Vst::IComponentHandler2* handler2In)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        handler = handlerIn;
        handler2 = handler2In;
    }

    // Any thread. With post false (the audio thread) it allocates nothing and takes no lock.
    void request (int32 flags, bool post)
    {
        if (flags == 0)
            return;

        pending.fetch_or (flags);

        if (post)
            triggerAsyncUpdate();
    }

    // The controller goes: nothing more reaches it or its host, and the collector is deleted on the
    // message thread once whatever runs there now has returned.
    static void release (HostRequests* requests)
    {
        requests->attach (nullptr);
        requests->setHandler (nullptr, nullptr);

        // Deleted with the posted call, whether it runs or is dropped.
        MessageManager::callAsync ([owned = std::shared_ptr<HostRequests> (requests)] {});
    }

private:
    void timerCallback() override       { deliver(); }
    void handleAsyncUpdate() override   { deliver(); }

    void deliver()
    {
        if (pending.load() == 0)
            return;

        VSTComSmartPtr<Vst::IComponentHandler> to;
        VSTComSmartPtr<Vst::IComponentHandler2> to2;
        int32 flags = 0;

        {
            const std::lock_guard<std::mutex> lock (mutex);

            // Kept until the host's own thread runs this outside its calls into the plug-in.
            if (owner == nullptr || ! owner->mayCallHostNow())
                return;

            flags = pending.exchange (0);
            to = handler;
            to2 = handler2;
        }

        // The host's objects are held while it is called, not the lock. Only the host's own thread
        // gets here, the thread that hands the handler over or takes it back, so a handler taken
        // back is never called.
        if ((flags & markDirtyFlag) != 0 && to2 != nullptr)
            to2->setDirty (true);

        flags &= ~markDirtyFlag;

        if (flags != 0 && to != nullptr)
            to->restartComponent (flags);
    }

    std::mutex mutex;
    Owner* owner = nullptr;
    VSTComSmartPtr<Vst::IComponentHandler> handler;
    VSTComSmartPtr<Vst::IComponentHandler2> handler2;
    std::atomic<int32> pending { 0 };

    JUCE_DECLARE_NON_COPYABLE (HostRequests)
};")

_auralith_wrapper_replace(
"                               private ComponentRestarter::Listener
{"
"                               private ComponentRestarter::Listener,
                               private HostRequests::Owner
{")

# The host's calls into the controller.
_auralith_wrapper_host_call("    tresult PLUGIN_API initialize (FUnknown* context) override"
"        if (hostContext != context)")
_auralith_wrapper_replace(
"        if (hostContext != context)
            hostContext = context;
"
"        if (hostContext != context)
            hostContext = context;

        hostRequests->attach (this);
")
_auralith_wrapper_host_call("    tresult PLUGIN_API terminate() override"
"        if (auto* pluginInstance = getPluginInstance())
            pluginInstance->removeListener (this);")
_auralith_wrapper_replace(
"        const ScopedHostCall insideHostCall;
        if (auto* pluginInstance = getPluginInstance())
            pluginInstance->removeListener (this);
"
"        const ScopedHostCall insideHostCall;
        hostRequests->attach (nullptr);
        hostRequests->setHandler (nullptr, nullptr);

        if (auto* pluginInstance = getPluginInstance())
            pluginInstance->removeListener (this);
")
_auralith_wrapper_host_call("    tresult PLUGIN_API connect (IConnectionPoint* other) override"
"        if (other != nullptr && audioProcessor == nullptr)")

# A program the host chooses through the controller: its values are set in the controller, not told
# to the host as the user's edits.
_auralith_wrapper_replace(
"            if (programValue != owner.getCurrentProgram())
                owner.setCurrentProgram (programValue);"
"            if (programValue != owner.getCurrentProgram())
            {
                const ScopedValueSetter<bool> scope (inHostProgramChange, true);
                owner.setCurrentProgram (programValue);
            }")

# A restored state: the program the host chose before it no longer counts as a new one. The host is
# not asked to re-read: it restored the state itself and reads the values when it needs them. The
# program parameter is answered from the processor, so the controller never holds a program of its
# own to write back.
_auralith_wrapper_replace(
"        assertHostMessageThread();

        if (auto* pluginInstance = getPluginInstance())
        {
            for (auto vstParamId : audioProcessor->getParamIDs())"
"        const ScopedHostCall insideHostCall;
        assertHostMessageThread();
        const ScopedValueSetter<bool> settingComponentState (inSetComponentState, true);

        if (auto* pluginInstance = getPluginInstance())
        {
            for (auto vstParamId : audioProcessor->getParamIDs())")
_auralith_wrapper_replace(
"        if (auto* handler = getComponentHandler())
            handler->restartComponent (Vst::kParamValuesChanged);

        return Vst::EditController::setComponentState (stream);
    }"
"        return Vst::EditController::setComponentState (stream);
    }

    tresult PLUGIN_API setParamNormalized (Vst::ParamID tag, Vst::ParamValue value) override
    {
        const ScopedHostCall insideHostCall;

        auto* pluginInstance = getPluginInstance();
        const auto isProgram = pluginInstance != nullptr && tag == audioProcessor->getProgramParamID();

        if (! isProgram || inSetComponentState)
            return Vst::EditController::setParamNormalized (tag, value);

        if (auto* programParameter = getParameterObject (tag))
        {
            const auto program = roundToInt (programParameter->toPlain (value));
            hostProgramChoice = hostProgramChoiceFor (program);

            // Chosen here first (not heard of after a block applied it): its block applies it again.
            if (program != pluginInstance->getCurrentProgram())
                programAwaitingBlock = hostProgramChoiceFor (program);
        }

        // The values the program changes that the plug-in did not tell (it tells its listeners later
        // when the program is chosen off the message thread) go into the controller and back with
        // the next block's output changes, as those it tells do.
        for (int i = 0; i < numHostProgramValues; ++i)
            valuesBeforeHostProgram[(size_t) i] = valueOfParameter (i);

        const auto result = Vst::EditController::setParamNormalized (tag, value);

        for (int i = 0; i < numHostProgramValues; ++i)
        {
            const auto now = valueOfParameter (i);
            const auto vstParamId = audioProcessor->getVSTParamIDForIndex (i);

            if (now != valuesBeforeHostProgram[(size_t) i] && vstParamId != audioProcessor->getProgramParamID()
                && (float) EditController::getParamNormalized (vstParamId) != now)
            {
                EditController::setParamNormalized (vstParamId, now);
                hostProgramValues[(size_t) i] = true;
            }
        }

        return result;
    }

    // The program is the processor's, whichever thread or block changed it last.
    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID tag) override
    {
        if (audioProcessor != nullptr && tag == audioProcessor->getProgramParamID())
            if (auto* pluginInstance = getPluginInstance())
                if (pluginInstance->getNumPrograms() > 1)
                    return EditController::plainParamToNormalized (tag, pluginInstance->getCurrentProgram());

        return Vst::EditController::getParamNormalized (tag);
    }

    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* handler) override
    {
        const ScopedHostCall insideHostCall;
        const auto result = Vst::EditController::setComponentHandler (handler);
        hostRequests->setHandler (componentHandler, componentHandler2);
        return result;
    }")

# Edits and gestures: to the host only where it may be called.
_auralith_wrapper_replace(
"        if (inParameterChangedCallback || inSetState)
            return;"
"        if (inParameterChangedCallback || inSetState || gwk::isTellingListenersOfQuietValues())
            return;")
_auralith_wrapper_replace(
"        if (! inSetState && MessageManager::getInstance()->isThisTheMessageThread())
            beginEdit (vstParamId);"
"        if (! inSetState && ! inHostProgramChange && mayCallHost())
            beginEdit (vstParamId);")
_auralith_wrapper_replace(
"        if (! inSetState && MessageManager::getInstance()->isThisTheMessageThread())
            endEdit (vstParamId);"
"        if (! inSetState && ! inHostProgramChange && mayCallHost())
            endEdit (vstParamId);")
_auralith_wrapper_replace(
"        if (MessageManager::getInstance()->isThisTheMessageThread())
        {
            // NB: Cubase has problems if performEdit is called without setParamNormalized
            EditController::setParamNormalized (vstParamId, newValue);
            performEdit (vstParamId, newValue);
        }
        else
        {
            audioProcessor->setParameterValue (parameterIndex, (float) newValue);
        }"
"        if (mayCallHost())
        {
            // NB: Cubase has problems if performEdit is called without setParamNormalized
            EditController::setParamNormalized (vstParamId, newValue);

            if (! inHostProgramChange)
                performEdit (vstParamId, newValue);
        }
        else if (inHostProgramChange && ! inProcess)
        {
            // A program the host chose through the controller: its values are in the controller, and
            // go back with the next block's output changes as they are at the end of that block (a
            // host that does not re-read hears of them so, and the block's own edits stand).
            EditController::setParamNormalized (vstParamId, newValue);

            if (isPositiveAndBelow (parameterIndex, numHostProgramValues))
                hostProgramValues[(size_t) parameterIndex] = true;
        }
        else
        {
            audioProcessor->setParameterValue (parameterIndex, (float) newValue);
        }")

# A program change the plug-in reports: told as an edit of the program parameter only where the host
# may be called; elsewhere the current program goes into the controller before the host is asked to
# re-read (a value left with the next block's output changes may be stale by then).
_auralith_wrapper_replace(
"                    if (currentProgram != paramValue)
                    {
                        beginGesture (programParameterId);
                        paramChanged (audioProcessor->findCacheIndexForParamID (programParameterId),
                                      programParameterId,
                                      EditController::plainParamToNormalized (programParameterId, currentProgram));
                        endGesture (programParameterId);

                        flags |= Vst::kParamValuesChanged;
                    }"
"                    if (currentProgram != paramValue)
                    {
                        if (mayCallHost())
                        {
                            beginGesture (programParameterId);
                            paramChanged (audioProcessor->findCacheIndexForParamID (programParameterId),
                                          programParameterId,
                                          EditController::plainParamToNormalized (programParameterId, currentProgram));
                            endGesture (programParameterId);
                        }

                        flags |= Vst::kParamValuesChanged;
                    }")

# Requests to the host: collected, made after the host's call.
_auralith_wrapper_replace(
"        if (inSetupProcessing)
            flags &= Vst::kLatencyChanged;

        componentRestarter.restart (flags);"
"        if (inSetupProcessing)
            flags &= Vst::kLatencyChanged;

        requestRestart (flags);")
_auralith_wrapper_replace(
"    void restartComponentOnMessageThread (int32 flags) override
    {
        if ((flags & pluginShouldBeMarkedDirtyFlag) != 0)
            setDirty (true);

        flags &= ~pluginShouldBeMarkedDirtyFlag;

        if (auto* handler = componentHandler)
            handler->restartComponent (flags);
    }"
"    void restartComponentOnMessageThread (int32 flags) override
    {
        requestRestart (flags);
    }

    static_assert (pluginShouldBeMarkedDirtyFlag == HostRequests::markDirtyFlag);

    void requestRestart (int32 flags)
    {
        hostRequests->request (flags, ! inProcess);
    }

    bool mayCallHostNow() const override
    {
        return mayCallHost();
    }")

_auralith_wrapper_replace(
"    bool inSetState = false;
    std::atomic<bool> vst3IsPlaying     { false },"
"    bool inSetState = false;

    // The program the host last chose through the controller and whether it has restored a state
    // since, in one value so that the audio thread reads the two together: the program plus one,
    // times two, plus one once a state was restored after it (0: none chosen).
    std::atomic<int> hostProgramChoice { 0 };
    static constexpr int restoredSinceChoice = 1;
    static int hostProgramChoiceFor (int program) noexcept { return (program + 1) * 2; }
    bool inSetComponentState = false;

    // The program the host chose through the controller since its last block that carried a program,
    // when the controller applied it (same encoding, without the restored mark; 0: none).
    std::atomic<int> programAwaitingBlock { 0 };

    // Which parameters a program the host chose through the controller set since the last block (all
    // of them after a state restore).
    std::unique_ptr<std::atomic<bool>[]> hostProgramValues;
    int numHostProgramValues = 0;
    std::unique_ptr<float[]> valuesBeforeHostProgram;

    float valueOfParameter (int index) const noexcept
    {
        auto* param = audioProcessor->getParamForVSTParamID (audioProcessor->getVSTParamIDForIndex (index));
        return param != nullptr ? param->getValue() : 0.0f;
    }

public:
    // After a state restore: every value of the plug-in's own goes to the host with the next block's
    // output changes (the program is answered from the processor, and the wrapper's own bypass is not
    // part of the state).
    void reportAllValuesWithNextBlock() noexcept
    {
        for (int i = 0; i < numHostProgramValues; ++i)
        {
            const auto vstParamId = audioProcessor->getVSTParamIDForIndex (i);

            if (vstParamId != audioProcessor->getProgramParamID()
                && (vstParamId != audioProcessor->getBypassParamID() || audioProcessor->isBypassRegularParameter()))
                hostProgramValues[(size_t) i] = true;
        }
    }

    // Audio thread, at the end of a block: those values, as they are now, go to the host with the
    // block's output changes.
    void reportHostProgramValues() noexcept
    {
        for (int i = 0; i < numHostProgramValues; ++i)
            if (hostProgramValues[(size_t) i].exchange (false))
                if (auto* param = audioProcessor->getParamForVSTParamID (audioProcessor->getVSTParamIDForIndex (i)))
                    audioProcessor->setParameterValue (i, param->getValue());
    }

private:
    // Once a host attaches its run loop, JUCE's message thread is the host's.
    static bool messageThreadIsTheHosts()
    {
       #if JUCE_LINUX || JUCE_BSD
        return EventHandler::isHostMessageThreadAttached();
       #else
        return true;
       #endif
    }

    // The host may be called here and now: on its UI thread, outside its own calls into the plug-in.
    static bool mayCallHost()
    {
        return hostCallDepth == 0 && ! inProcess
            && MessageManager::getInstance()->isThisTheMessageThread() && messageThreadIsTheHosts();
    }

    std::atomic<bool> vst3IsPlaying     { false },")

_auralith_wrapper_replace(
"    void installAudioProcessor (const VSTComSmartPtr<JuceAudioProcessor>& newAudioProcessor)
    {
        audioProcessor = newAudioProcessor;
"
"    void installAudioProcessor (const VSTComSmartPtr<JuceAudioProcessor>& newAudioProcessor)
    {
        audioProcessor = newAudioProcessor;

        if (hostProgramValues == nullptr)
        {
            numHostProgramValues = audioProcessor->getParamIDs().size();
            hostProgramValues.reset (new std::atomic<bool>[(size_t) numHostProgramValues]);

            for (int i = 0; i < numHostProgramValues; ++i)
                hostProgramValues[(size_t) i] = false;

            valuesBeforeHostProgram.reset (new float[(size_t) numHostProgramValues]);
        }
")

# Declared last, so that it goes first: the message thread is done with the controller before any
# other member goes.
_auralith_wrapper_replace(
"    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JuceVST3EditController)
};"
"private:
    struct HostRequestsHolder
    {
        explicit HostRequestsHolder (HostRequests::Owner& owner) : requests (new HostRequests (owner)) {}
        ~HostRequestsHolder() { HostRequests::release (requests); }
        HostRequests* operator->() const noexcept { return requests; }
        HostRequests* const requests;
        JUCE_DECLARE_NON_COPYABLE (HostRequestsHolder)
    };

    HostRequestsHolder hostRequests { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JuceVST3EditController)
};")

# The buffer for a block's program, made with the component.
_auralith_wrapper_replace(
"        comPluginInstance = VSTComSmartPtr<JuceAudioProcessor> { new JuceAudioProcessor (pluginInstance) };
"
"        comPluginInstance = VSTComSmartPtr<JuceAudioProcessor> { new JuceAudioProcessor (pluginInstance) };

        numValuesBeforeBlockProgram = comPluginInstance->getParamIDs().size();
        valuesBeforeBlockProgram.reset (new float[(size_t) numValuesBeforeBlockProgram]);
")

# The host's calls into the component.
_auralith_wrapper_host_call("    tresult PLUGIN_API initialize (FUnknown* hostContext) override"
"        if (host != hostContext)")
_auralith_wrapper_host_call("    tresult PLUGIN_API terminate() override"
"        getPluginInstance().releaseResources();")
_auralith_wrapper_host_call("    tresult PLUGIN_API connect (IConnectionPoint* other) override"
"        if (other != nullptr && juceVST3EditController == nullptr)")
_auralith_wrapper_host_call("    tresult PLUGIN_API disconnect (IConnectionPoint*) override"
"        if (juceVST3EditController != nullptr)")
_auralith_wrapper_host_call("    tresult PLUGIN_API notify (Vst::IMessage* message) override"
"        if (message != nullptr && juceVST3EditController == nullptr)")
_auralith_wrapper_host_call("    tresult PLUGIN_API setActive (TBool state) override"
"        const auto willBeActive = (state != 0);")
_auralith_wrapper_host_call("    tresult PLUGIN_API setState (IBStream* state) override"
"        // The VST3 spec requires that this function is called from the UI thread.")
_auralith_wrapper_host_call("    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& newSetup) override"
"        ScopedInSetupProcessingSetter inSetupProcessingSetter (juceVST3EditController);")
_auralith_wrapper_host_call("    tresult PLUGIN_API setProcessing (TBool state) override"
"        if (! state)")
_auralith_wrapper_host_call("    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                           Vst::SpeakerArrangement* outputs, Steinberg::int32 numOuts) override"
"        if (active)")
_auralith_wrapper_host_call("    tresult PLUGIN_API activateBus (Vst::MediaType type,
                                    Vst::BusDirection dir,
                                    Steinberg::int32 index,
                                    TBool state) override"
"        // The host is misbehaving! The plugin must be deactivated before setting new arrangements.")

# A block's program change applies before the block's other parameter changes (the host tells the
# controller of it too, maybe only after the block, when applying it would undo the block's edits),
# unless it is the program the host chose before the state it restored since.
_auralith_wrapper_replace(
"        FUnknownPtr<IBStream> stateRefHolder (state); // just in case the caller hasn't properly ref-counted the stream object
"
"        FUnknownPtr<IBStream> stateRefHolder (state); // just in case the caller hasn't properly ref-counted the stream object

        if (juceVST3EditController != nullptr)
            juceVST3EditController->hostProgramChoice.fetch_or (JuceVST3EditController::restoredSinceChoice);

        // Once restored, every value goes back with the next block's output changes.
        struct ReportAllValuesAfterwards
        {
            JuceVST3Component& component;
            ~ReportAllValuesAfterwards()
            {
                if (component.juceVST3EditController != nullptr)
                    component.juceVST3EditController->reportAllValuesWithNextBlock();
            }
        } reportAllValuesAfterwards { *this };
")
_auralith_wrapper_replace(
"    void processParameterChanges (Vst::IParameterChanges& paramChanges)
    {"
"    // The values before a program in a block, to find those it changed.
    std::unique_ptr<float[]> valuesBeforeBlockProgram;
    int numValuesBeforeBlockProgram = 0;

    float valueOfParameter (int index) const noexcept
    {
        auto* param = comPluginInstance->getParamForVSTParamID (comPluginInstance->getVSTParamIDForIndex (index));
        return param != nullptr ? param->getValue() : 0.0f;
    }

    // Returns true when it applied a program.
    bool applyProgramChangeFirst (Vst::IParameterChanges& paramChanges)
    {
        const auto programParamID = comPluginInstance->getProgramParamID();
        const auto numPrograms = pluginInstance->getNumPrograms();

        if (numPrograms < 2 || comPluginInstance->getParamForVSTParamID (programParamID) == nullptr)
            return false;

        for (Steinberg::int32 i = 0; i < paramChanges.getParameterCount(); ++i)
        {
            auto* queue = paramChanges.getParameterData (i);
            Steinberg::int32 offset = 0;
            Vst::ParamValue value = 0.0;

            if (queue == nullptr || queue->getParameterId() != programParamID
                || queue->getPoint (queue->getPointCount() - 1, offset, value) != kResultTrue)
                continue;

            const auto program = jlimit (0, numPrograms - 1, (int) (value * numPrograms));

            // The program the host chose through the controller applies again in the block that
            // carries it: meanwhile the host may have written its own earlier copies of the program's
            // values into the controller, which reach the processor while the transport stops.
            const auto awaited = juceVST3EditController != nullptr
                               ? juceVST3EditController->programAwaitingBlock.exchange (0)
                               : 0;

            if (program == pluginInstance->getCurrentProgram()
                && awaited != JuceVST3EditController::hostProgramChoiceFor (program))
                return false;

            if (juceVST3EditController != nullptr)
            {
                const auto choice = juceVST3EditController->hostProgramChoice.load();

                if ((choice & JuceVST3EditController::restoredSinceChoice) != 0
                    && choice == (JuceVST3EditController::hostProgramChoiceFor (program) | JuceVST3EditController::restoredSinceChoice))
                    return false;
            }

            // The values the program changes go back with the block's output changes (the plug-in tells
            // its listeners of them later, on the message thread).
            const auto numValues = jmin (numValuesBeforeBlockProgram, comPluginInstance->getParamIDs().size());

            for (int n = 0; n < numValues; ++n)
                valuesBeforeBlockProgram[(size_t) n] = valueOfParameter (n);

            {
                const ScopedValueSetter<bool> scope (inHostProgramChange, true);
                pluginInstance->setCurrentProgram (program);
            }

            for (int n = 0; n < numValues; ++n)
            {
                const auto now = valueOfParameter (n);

                if (now != valuesBeforeBlockProgram[(size_t) n] && comPluginInstance->getVSTParamIDForIndex (n) != programParamID)
                    comPluginInstance->setParameterValue (n, now);
            }

            return true;
        }

        return false;
    }

    void processParameterChanges (Vst::IParameterChanges& paramChanges)
    {")
_auralith_wrapper_replace(
"    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        if (pluginInstance == nullptr)
            return kResultFalse;"
"    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        const ScopedValueSetter<bool> processing (inProcess, true);

        if (pluginInstance == nullptr)
            return kResultFalse;")
_auralith_wrapper_replace(
"        const auto numParamsChanged = paramChanges.getParameterCount();
"
"        const auto programApplied = applyProgramChangeFirst (paramChanges);

        const auto numParamsChanged = paramChanges.getParameterCount();
")

# The values of a program the host chose through the controller go back with the block's output
# changes, as they are at the end of the block.
_auralith_wrapper_replace(
"        if (auto* changes = data.outputParameterChanges)
        {"
"        if (juceVST3EditController != nullptr)
            juceVST3EditController->reportHostProgramValues();

        if (auto* changes = data.outputParameterChanges)
        {")

# The edits of a block that changed the program are reported back with the program's other values,
# so that the host does not take the program's values for them.
_auralith_wrapper_replace(
"                    if (auto* param = comPluginInstance->getParamForVSTParamID (vstParamID))
                        setValueAndNotifyIfChanged (*param, (float) change->value);"
"                    if (auto* param = comPluginInstance->getParamForVSTParamID (vstParamID))
                    {
                        // The program parameter has nobody to tell (the program applied first).
                        if (vstParamID == comPluginInstance->getProgramParamID())
                            param->setValue ((float) change->value);
                        else
                            setValueAndNotifyIfChanged (*param, (float) change->value);

                        if (programApplied && vstParamID != comPluginInstance->getProgramParamID())
                            comPluginInstance->setParameterValue (comPluginInstance->findCacheIndexForParamID (vstParamID),
                                                                  (float) change->value);
                    }")

# Written only when it changes, so that a new configuration does not rebuild the plug-in.
set(_wrapper_old "")
if(EXISTS "${_wrapper_out}")
    file(READ "${_wrapper_out}" _wrapper_old)
endif()
if(NOT _wrapper_old STREQUAL _wrapper)
    file(WRITE "${_wrapper_out}" "${_wrapper}")
endif()
unset(_wrapper)
unset(_wrapper_old)

# Every VST3 plug-in target compiles this wrapper instead of JUCE's own: JUCE's VST3 client source,
# which holds nothing but the include of its wrapper, is swapped for the adapted copy.
file(READ "${_client_in}" _client)
string(REGEX MATCHALL "#include[^\n]*" _client_includes "${_client}")
if(NOT _client_includes STREQUAL "#include \"VST3/juce_VST3_Wrapper.cpp\"")
    message(FATAL_ERROR "JUCE's VST3 client source (${_client_in}) is not the one this build replaces: "
                        "expected it to include VST3/juce_VST3_Wrapper.cpp and nothing else")
endif()
if(NOT TARGET juce_audio_plugin_client_VST3)
    message(FATAL_ERROR "JUCE's CMake support has no target juce_audio_plugin_client_VST3 whose source "
                        "this build replaces")
endif()
get_target_property(_vst3_client_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FILTER _vst3_client_sources INCLUDE REGEX "/juce_audio_plugin_client_VST3\\.cpp$")
list(LENGTH _vst3_client_sources _vst3_client_count)
if(NOT _vst3_client_count EQUAL 1)
    message(FATAL_ERROR "JUCE's target juce_audio_plugin_client_VST3 does not list its VST3 client "
                        "source exactly once in INTERFACE_SOURCES (found ${_vst3_client_count})")
endif()
get_target_property(_vst3_client_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FILTER _vst3_client_sources EXCLUDE REGEX "/juce_audio_plugin_client_VST3\\.cpp$")
list(APPEND _vst3_client_sources "${_wrapper_out}")
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${_vst3_client_sources}")
unset(_client)
unset(_client_includes)
unset(_vst3_client_sources)
unset(_vst3_client_count)

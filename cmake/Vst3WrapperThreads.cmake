# The VST3 wrapper of JUCE 7.0.5, with the calls into the host kept on the host's UI thread on Linux
# and a block's program change applied in order.
#
# On Linux JUCE's message thread is one of the plug-in's own until the host attaches its run loop
# (which it does only for an open editor), yet the wrapper takes "the message thread" for the host's
# UI thread. So a program change the host makes (on its UI thread) reaches the host's controller
# copies only with the next block's output changes, and the wrapper asks the host to re-read the
# parameters (restartComponent) from the plug-in's own thread, where a host queues the request and
# may run it after the instance is gone. Here the wrapper takes the thread the host created and
# initialised the controller on as the host's UI thread:
#  - parameter edits and gestures made on that thread go to the host at once, as on the other
#    platforms, so a program's values are in the controller before the host re-reads them (the
#    values of a program the host chose are set in the controller without being told to the host as
#    edits, which a host records as automation);
#  - a restart request made on that thread is sent at once; one made elsewhere is posted to JUCE's
#    message thread when that is the host's, and otherwise held until the host hands the program
#    parameter back to the controller (a block's output changes end with it) or restores a state,
#    and sent then, on the host's thread;
#  - once the host attaches its run loop (an open editor), JUCE's message thread is the host's and
#    counts as its UI thread too, as before;
#  - what changes while a block is processed is reported with the block's output changes, as before,
#    even when the host processes on its UI thread.
# And a program change the host puts in a block applies before that block's other parameter changes
# (the wrapper left it to the controller, which may hear of it only after the block, so the program
# undid the block's edits), except when it is the program the host chose before the state it has
# restored since.
#
# The wrapper's source is taken from the JUCE in use and changed at configure time; a JUCE whose
# wrapper no longer has the lines changed here stops the configuration.

set(_wrapper_in "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
set(_wrapper_out "${CMAKE_BINARY_DIR}/juce_vst3_wrapper/juce_VST3_Wrapper.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_wrapper_in}")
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

# The wrapper's own includes, relative to its folder in the module.
string(REPLACE "#include \"../utility/"
               "#include \"${JUCE_MODULES_DIR}/juce_audio_plugin_client/utility/" _wrapper "${_wrapper}")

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

# The host's UI thread: the one that creates and initialises the controller.
_auralith_wrapper_replace(
"    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        if (hostContext != context)
            hostContext = context;
"
"    tresult PLUGIN_API initialize (FUnknown* context) override
    {
        hostUiThread = Thread::getCurrentThreadId();

        if (hostContext != context)
            hostContext = context;
")

_auralith_wrapper_replace(
"    bool inSetState = false;
    std::atomic<bool> vst3IsPlaying     { false },"
"    bool inSetState = false;

    // The host calls the controller on its UI thread, and takes calls back only there.
    std::atomic<Thread::ThreadID> hostUiThread { Thread::getCurrentThreadId() };
    // Restart requests made off that thread, sent at the host's next call on it.
    std::atomic<int32> restartFlagsForHostThread { 0 };

    // The program the host last chose through the controller, and whether it chose it before the
    // state it restored since (a block that still carries it then brings nothing new).
    std::atomic<int> hostProgram { -1 };
    std::atomic<bool> hostProgramPredatesRestore { false };
    bool inSetComponentState = false;

    // Once a host attaches its run loop, JUCE's message thread is the host's.
    static bool messageThreadIsTheHosts()
    {
       #if JUCE_LINUX || JUCE_BSD
        return EventHandler::isHostMessageThreadAttached();
       #else
        return true;
       #endif
    }

    bool isHostUiThread() const
    {
        // What changes while a block is processed reaches the host with the block's output changes,
        // whichever thread the host processes on.
        if (inProcess)
            return false;

       #if JUCE_LINUX || JUCE_BSD
        if (Thread::getCurrentThreadId() == hostUiThread.load())
            return true;
       #endif

        return MessageManager::getInstance()->isThisTheMessageThread() && messageThreadIsTheHosts();
    }

    void requestRestart (int32 flags)
    {
        if (isHostUiThread())
        {
            flags |= restartFlagsForHostThread.exchange (0);

            if (flags != 0)
                restartComponentOnMessageThread (flags);
        }
        else if (flags != 0)
        {
            if (messageThreadIsTheHosts())
                componentRestarter.restart (flags);
            else
                restartFlagsForHostThread.fetch_or (flags);
        }
    }

    std::atomic<bool> vst3IsPlaying     { false },")

# A program the host chooses sets the parameters in the controller, and the host re-reads them when
# asked to: they are not edits of the user's, to be recorded as automation.
_auralith_wrapper_replace(
"static thread_local bool inParameterChangedCallback = false;"
"static thread_local bool inParameterChangedCallback = false;
static thread_local bool inHostProgramChange = false;
static thread_local bool inProcess = false;")
_auralith_wrapper_replace(
"            if (programValue != owner.getCurrentProgram())
                owner.setCurrentProgram (programValue);"
"            if (programValue != owner.getCurrentProgram())
            {
                const ScopedValueSetter<bool> scope (inHostProgramChange, true);
                owner.setCurrentProgram (programValue);
            }")

# Edits and gestures: to the host when made on its UI thread.
_auralith_wrapper_replace(
"        if (! inSetState && MessageManager::getInstance()->isThisTheMessageThread())
            beginEdit (vstParamId);"
"        if (! inSetState && ! inHostProgramChange && isHostUiThread())
            beginEdit (vstParamId);")
_auralith_wrapper_replace(
"        if (! inSetState && MessageManager::getInstance()->isThisTheMessageThread())
            endEdit (vstParamId);"
"        if (! inSetState && ! inHostProgramChange && isHostUiThread())
            endEdit (vstParamId);")
_auralith_wrapper_replace(
"        if (MessageManager::getInstance()->isThisTheMessageThread())
        {
            // NB: Cubase has problems if performEdit is called without setParamNormalized
            EditController::setParamNormalized (vstParamId, newValue);
            performEdit (vstParamId, newValue);"
"        if (isHostUiThread())
        {
            // NB: Cubase has problems if performEdit is called without setParamNormalized
            EditController::setParamNormalized (vstParamId, newValue);

            if (! inHostProgramChange)
                performEdit (vstParamId, newValue);")

_auralith_wrapper_replace(
"        assertHostMessageThread();

        if (auto* pluginInstance = getPluginInstance())
        {
            for (auto vstParamId : audioProcessor->getParamIDs())"
"        assertHostMessageThread();
        const ScopedValueSetter<bool> settingComponentState (inSetComponentState, true);

        if (auto* pluginInstance = getPluginInstance())
        {
            for (auto vstParamId : audioProcessor->getParamIDs())")

# Restart requests: on the host's UI thread only.
_auralith_wrapper_replace(
"        if (inSetupProcessing)
            flags &= Vst::kLatencyChanged;

        componentRestarter.restart (flags);"
"        if (inSetupProcessing)
            flags &= Vst::kLatencyChanged;

        requestRestart (flags);")
_auralith_wrapper_replace(
"        if (auto* handler = getComponentHandler())
            handler->restartComponent (Vst::kParamValuesChanged);

        return Vst::EditController::setComponentState (stream);
    }"
"        restartComponentOnMessageThread (Vst::kParamValuesChanged | restartFlagsForHostThread.exchange (0));

        return Vst::EditController::setComponentState (stream);
    }

    tresult PLUGIN_API setParamNormalized (Vst::ParamID tag, Vst::ParamValue value) override
    {
        if (! inSetComponentState && audioProcessor != nullptr && tag == audioProcessor->getProgramParamID())
        {
            if (auto* programParameter = getParameterObject (tag))
            {
                hostProgram = roundToInt (programParameter->toPlain (value));
                hostProgramPredatesRestore = false;
            }
        }

        const auto result = Vst::EditController::setParamNormalized (tag, value);

        // A block's changes come back in the order of the parameters, the program last: once it is
        // in, the host may re-read them all.
        if (restartFlagsForHostThread.load() != 0 && audioProcessor != nullptr && tag == audioProcessor->getProgramParamID())
            requestRestart (0);

        return result;
    }")

# A block's program change applies before the block's other parameter changes (the host tells the
# controller of it too, maybe only after the block, when applying it would undo the block's edits),
# unless it is the program the host chose before the state it restored since.
_auralith_wrapper_replace(
"        FUnknownPtr<IBStream> stateRefHolder (state); // just in case the caller hasn't properly ref-counted the stream object
"
"        FUnknownPtr<IBStream> stateRefHolder (state); // just in case the caller hasn't properly ref-counted the stream object

        if (juceVST3EditController != nullptr)
            juceVST3EditController->hostProgramPredatesRestore = true;
")
_auralith_wrapper_replace(
"    void processParameterChanges (Vst::IParameterChanges& paramChanges)
    {"
"    // Returns true when it applied a program.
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

            if (program == pluginInstance->getCurrentProgram())
                return false;

            if (juceVST3EditController != nullptr
                && juceVST3EditController->hostProgramPredatesRestore.load()
                && juceVST3EditController->hostProgram.load() == program)
                return false;

            {
                const ScopedValueSetter<bool> scope (inHostProgramChange, true);
                pluginInstance->setCurrentProgram (program);
            }

            // The host re-reads the program's values when it next calls the controller.
            if (juceVST3EditController != nullptr && ! juceVST3EditController->isHostUiThread())
                juceVST3EditController->restartFlagsForHostThread.fetch_or (Vst::kParamValuesChanged);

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

# The edits of a block that changed the program are reported back with the program's other values,
# so that the host does not take the program's values for them.
_auralith_wrapper_replace(
"                    if (auto* param = comPluginInstance->getParamForVSTParamID (vstParamID))
                        setValueAndNotifyIfChanged (*param, (float) change->value);"
"                    if (auto* param = comPluginInstance->getParamForVSTParamID (vstParamID))
                    {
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

# Every VST3 plug-in target compiles this wrapper instead of JUCE's own.
get_target_property(_vst3_client_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FILTER _vst3_client_sources EXCLUDE REGEX "/juce_audio_plugin_client_VST3\\.cpp$")
list(APPEND _vst3_client_sources "${_wrapper_out}")
set_target_properties(juce_audio_plugin_client_VST3 PROPERTIES INTERFACE_SOURCES "${_vst3_client_sources}")

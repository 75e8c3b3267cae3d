# JUCE's VST3 wrapper, adapted by cmake/juce_vst3_wrapper.patch, whose header states the threading
# rule the adaptation implements and what each change does.
#
# The wrapper's source is read from the JUCE in use, its line ends made plain (JUCE's file has CRLF),
# and the patch is applied to that copy at configure time. A dry run comes first and must apply every
# hunk exactly (no fuzz, no offset guessing beyond patch's own): a JUCE whose wrapper differs stops
# the configuration instead of building something else. On a JUCE upgrade: carry each change of the
# patch over to the new wrapper, regenerate the patch with `diff -u` and build the host tests.

find_program(AURALITH_PATCH_EXECUTABLE patch)
if(NOT AURALITH_PATCH_EXECUTABLE)
    message(FATAL_ERROR "GNU patch is needed to adapt JUCE's VST3 wrapper (scripts/setup.sh installs it)")
endif()

set(_wrapper_in "${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
set(_client_in "${JUCE_MODULES_DIR}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp")
set(_wrapper_patch "${PROJECT_SOURCE_DIR}/cmake/juce_vst3_wrapper.patch")
set(_wrapper_work "${CMAKE_BINARY_DIR}/juce_vst3_wrapper/patching")
set(_wrapper_out "${CMAKE_BINARY_DIR}/juce_vst3_wrapper/juce_VST3_Wrapper.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_wrapper_in}" "${_client_in}" "${_wrapper_patch}")

# The copy the patch applies to, with plain line ends.
file(REMOVE_RECURSE "${_wrapper_work}")
file(READ "${_wrapper_in}" _wrapper)
string(REPLACE "\r\n" "\n" _wrapper "${_wrapper}")
file(WRITE "${_wrapper_work}/VST3/juce_VST3_Wrapper.cpp" "${_wrapper}")

# _auralith_wrapper_patch(<extra patch arguments...>): runs patch on the copy; stops the
# configuration with patch's own report when it fails.
function(_auralith_wrapper_patch)
    execute_process(
        COMMAND "${AURALITH_PATCH_EXECUTABLE}" --batch --forward --fuzz=0 --no-backup-if-mismatch
                --reject-file=- -p1 -d "${_wrapper_work}" -i "${_wrapper_patch}" ${ARGN}
        RESULT_VARIABLE _result
        OUTPUT_VARIABLE _output
        ERROR_VARIABLE _output)
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "JUCE's VST3 wrapper (${_wrapper_in}) is not the one this build adapts: "
                            "${_wrapper_patch} does not apply to it exactly:\n${_output}")
    endif()
endfunction()
_auralith_wrapper_patch(--dry-run)
_auralith_wrapper_patch()
file(READ "${_wrapper_work}/VST3/juce_VST3_Wrapper.cpp" _wrapper)
file(REMOVE_RECURSE "${_wrapper_work}")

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

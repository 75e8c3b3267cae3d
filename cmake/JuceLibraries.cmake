# JUCE's modules are INTERFACE libraries whose sources compile into every
# target that links them. We compile them exactly once, into a static library
# that re-exports the modules' include directories and compile definitions,
# and link that library everywhere.

set(AURALITH_JUCE_CONFIG
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_XRANDR=1
    JUCE_USE_XINERAMA=1
    JUCE_USE_XCURSOR=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# auralith_add_juce_library(<name> MODULES <juce modules...> [DEFINITIONS <defs...>])
function(auralith_add_juce_library name)
    cmake_parse_arguments(ARG "" "" "MODULES;DEFINITIONS" ${ARGN})
    add_library(${name} STATIC)
    set(_modules)
    foreach(m IN LISTS ARG_MODULES)
        list(APPEND _modules juce::${m})
    endforeach()
    target_link_libraries(${name}
        PRIVATE
            ${_modules}
            juce::juce_recommended_config_flags
            juce::juce_recommended_lto_flags
        PUBLIC
            PkgConfig::AURALITH_CODECS
            juce::pkgconfig_juce_graphics_LINUX_DEPS
            juce::pkgconfig_juce_audio_devices_LINUX_DEPS
            GL rt dl pthread)
    target_compile_definitions(${name} PUBLIC
        ${AURALITH_JUCE_CONFIG}
        ${ARG_DEFINITIONS}
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        $<IF:$<CONFIG:DEBUG>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>)
    foreach(m IN LISTS ARG_MODULES)
        target_compile_definitions(${name} PUBLIC JUCE_MODULE_AVAILABLE_${m}=1)
    endforeach()
    target_include_directories(${name} SYSTEM PUBLIC
        ${JUCE_MODULES_DIR}
        ${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK)
    # The "native" Linux file chooser starts zenity or kdialog as child processes of its own:
    # every chooser uses the framework's own file browser instead (only juce_gui_basics reads this).
    target_compile_definitions(${name} PRIVATE JUCE_DISABLE_NATIVE_FILECHOOSERS=1)
    # JUCE's own sources are not ours to warn about.
    target_compile_options(${name} PRIVATE -w)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# juce::dsp::FFT runs on FFTW (single precision, linked statically so the plug-in needs no extra
# shared library) instead of JUCE's own fallback engine: bench/core/FftEngineBench measures both.
option(AURALITH_USE_FFTW "Run juce::dsp::FFT on FFTW (libfftw3-dev)" ON)
if(AURALITH_USE_FFTW)
    find_library(AURALITH_FFTW3F_STATIC NAMES libfftw3f.a)
    if(NOT AURALITH_FFTW3F_STATIC)
        message(FATAL_ERROR "FFTW (single precision) not found: install libfftw3-dev or configure with -DAURALITH_USE_FFTW=OFF")
    endif()
endif()

set(AURALITH_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
    juce_gui_extra juce_opengl juce_audio_basics juce_audio_devices
    juce_audio_formats juce_audio_processors juce_audio_utils juce_dsp)

# Every program of ours links this one (the linker keeps only what each uses).
auralith_add_juce_library(auralith_juce MODULES ${AURALITH_JUCE_MODULES})

# Two variants for the FFT engine benchmark and for hosting. They have the same modules and settings,
# with a per-file difference only where it matters, so that every other JUCE object is compiled once:
# each variant is built after the main library and takes the rest from ccache.
#  - auralith_juce_host, a VST3 host for the hosting tool and the host test (plug-in hosting compiled
#    into the translation units that include juce_audio_processors.h);
#  - auralith_juce_fft_fallback, JUCE's DSP with its own fallback FFT.
auralith_add_juce_library(auralith_juce_host MODULES ${AURALITH_JUCE_MODULES})
add_dependencies(auralith_juce_host auralith_juce)
target_compile_definitions(auralith_juce_host INTERFACE JUCE_PLUGINHOST_VST3=1)
foreach(_tu juce_audio_processors/juce_audio_processors.cpp juce_audio_processors/juce_audio_processors_ara.cpp
            juce_audio_processors/juce_audio_processors_lv2_libs.cpp juce_audio_utils/juce_audio_utils.cpp)
    set_property(SOURCE ${JUCE_MODULES_DIR}/${_tu} APPEND PROPERTY COMPILE_DEFINITIONS
        "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,auralith_juce_host>:JUCE_PLUGINHOST_VST3=1>")
endforeach()
if(AURALITH_BUILD_BENCHMARKS)
    auralith_add_juce_library(auralith_juce_fft_fallback MODULES ${AURALITH_JUCE_MODULES})
    add_dependencies(auralith_juce_fft_fallback auralith_juce)
    set_target_properties(auralith_juce_fft_fallback PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()

if(AURALITH_USE_FFTW)
    # Only juce_dsp's own translation unit needs to know.
    set_property(SOURCE ${JUCE_MODULES_DIR}/juce_dsp/juce_dsp.cpp APPEND PROPERTY COMPILE_DEFINITIONS
        "$<$<IN_LIST:$<TARGET_PROPERTY:NAME>,auralith_juce;auralith_juce_host>:JUCE_DSP_USE_STATIC_FFTW=1>")
    # Keep FFTW's symbols private to the plug-in: a host with its own FFTW must not bind to ours.
    get_filename_component(_fftw_archive ${AURALITH_FFTW3F_STATIC} NAME)
    foreach(_lib auralith_juce auralith_juce_host)
        target_link_libraries(${_lib} PUBLIC ${AURALITH_FFTW3F_STATIC})
        target_link_options(${_lib} PUBLIC "LINKER:--exclude-libs,${_fftw_archive}")
    endforeach()
endif()

# Warnings for our own code.
add_library(auralith_warnings INTERFACE)
target_compile_options(auralith_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)

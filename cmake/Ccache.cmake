# Use ccache when it is installed. JUCE's core embeds __DATE__/__TIME__, so
# time_macros sloppiness is needed for its objects to be cached, and a base
# directory makes hits independent of the checkout's location.
find_program(AURALITH_CCACHE ccache)
if(AURALITH_CCACHE)
    set(_launcher "${CMAKE_COMMAND}" -E env
        "CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime"
        "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
        "${AURALITH_CCACHE}")
    set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

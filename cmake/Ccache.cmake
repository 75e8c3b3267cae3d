# Use ccache when it is installed. JUCE's core embeds __DATE__/__TIME__, so
# time_macros sloppiness is needed for its objects to be cached; a base
# directory and not hashing the build folder (debug builds otherwise do) make
# hits independent of the checkout's location, so a fresh clone reuses them.
find_program(AURALITH_CCACHE ccache)
if(AURALITH_CCACHE)
    # The repository's root (also when a fuzz project includes this file from its own folder).
    get_filename_component(_auralith_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
    set(_launcher "${CMAKE_COMMAND}" -E env
        "CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime"
        "CCACHE_BASEDIR=${_auralith_root}"
        "CCACHE_NOHASHDIR=1"
        "${AURALITH_CCACHE}")
    set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

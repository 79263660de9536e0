# ccache with settings that let a fresh clone in another folder reuse the
# cache: paths are made relative to the source tree and __DATE__/__TIME__
# (which JUCE expands) do not defeat hits. Headers changed during a build are
# still checked by their times: without that check, a header edited while a
# file that includes it compiled was stored under its old text, and every tree
# still holding that text got the object built from the new one.
find_program(KIV_CCACHE ccache)
if(KIV_CCACHE)
  set(_launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=time_macros
      ${KIV_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

# Compiles through ccache when it is installed, so rebuilds of the plain, sanitizer and fuzzing
# trees (and of a fresh clone on the same machine) reuse earlier objects. Paths are hashed
# relative to the source root, which lets clones in different folders share one cache.
option(CORB_CCACHE "Compile through ccache when it is installed" ON)
find_program(CORB_CCACHE_PROGRAM ccache)
if(CORB_CCACHE AND CORB_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
               ${CORB_CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

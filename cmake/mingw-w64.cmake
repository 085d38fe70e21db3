# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers.
#
# Used by the `windows` preset and by scripts/windows-deps.sh for the libraries it
# builds, so a change here also rebuilds the dependency prefix.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVREL_MINGW_TRIPLE x86_64-w64-mingw32)

# The unsuffixed compilers default to the win32 thread model, whose libstdc++ has no
# std::thread or std::mutex; the -posix ones use winpthreads (linked statically).
set(CMAKE_C_COMPILER ${TAVREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVREL_MINGW_TRIPLE}-windres)

# The prefix arrives as a -D cache variable, which CMake does not hand to the
# projects that try_compile() generates although they read this file again: forward
# it, and fall back on the environment the dependency script and the preset use.
# (list(FIND), not IN_LIST: libraries that ask for an old CMake policy level read this
# file too.)
list(FIND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVREL_WIN_PREFIX _tavrel_forwarded)
if(_tavrel_forwarded EQUAL -1)
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVREL_WIN_PREFIX)
endif()
if(NOT TAVREL_WIN_PREFIX AND DEFINED ENV{TAVREL_WIN_PREFIX})
  set(TAVREL_WIN_PREFIX "$ENV{TAVREL_WIN_PREFIX}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TAVREL_MINGW_TRIPLE})
if(TAVREL_WIN_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${TAVREL_WIN_PREFIX}")
endif()

# Libraries, headers and packages only from the Windows roots, so nothing built for
# Linux can slip into the link; programs (code generators, wine) are the build
# machine's own.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets CTest and try_run() start the Windows programs.
find_program(TAVREL_WINE wine)
if(TAVREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVREL_WINE})
endif()

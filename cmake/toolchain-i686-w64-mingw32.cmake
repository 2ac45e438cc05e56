# toolchain-i686-w64-mingw32.cmake - cross build of the 32-bit Windows DLL with mingw-w64.
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
#         -DIQ_BUILD_TESTS=OFF -DIQ_BUILD_TOOLS=OFF
#
# The win32 thread model is preferred when both are installed: the library starts no threads,
# and it keeps the DLL free of any pthread emulation. When wine is found it becomes the
# emulator, so ctest runs the Windows test programs directly.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(IQ_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH /usr/${IQ_MINGW_TRIPLE})

# Tools run on the build machine; headers and libraries come from the target's root only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(IQ_MINGW_CC NAMES ${IQ_MINGW_TRIPLE}-gcc-win32 ${IQ_MINGW_TRIPLE}-gcc REQUIRED)
find_program(IQ_MINGW_CXX NAMES ${IQ_MINGW_TRIPLE}-g++-win32 ${IQ_MINGW_TRIPLE}-g++ REQUIRED)
find_program(IQ_MINGW_RC NAMES ${IQ_MINGW_TRIPLE}-windres)
set(CMAKE_C_COMPILER ${IQ_MINGW_CC})
set(CMAKE_CXX_COMPILER ${IQ_MINGW_CXX})
if(IQ_MINGW_RC)
    set(CMAKE_RC_COMPILER ${IQ_MINGW_RC})
endif()

find_program(IQ_WINE NAMES wine)
if(IQ_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${IQ_WINE})
endif()

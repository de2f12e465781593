# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (POSIX threads), linking libgcc and
# libstdc++ statically so the executables need no compiler DLLs beside them under wine or Windows.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(RUNSE_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${RUNSE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RUNSE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${RUNSE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RUNSE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run the executables through wine.
find_program(RUNSE_WINE NAMES wine wine64)
if(RUNSE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${RUNSE_WINE})
endif()

# Cross build for 64-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-x86-64).
# The posix flavour of the compiler: GCC 12's win32 flavour has no std::mutex,
# which GoogleTest needs. The executables link their C, C++ and thread runtimes
# statically so that they run under Wine, or on Windows, with no DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HIVEKIT_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HIVEKIT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HIVEKIT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${HIVEKIT_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HIVEKIT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

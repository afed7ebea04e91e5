# Cross-compiling for Windows x86-64 with Debian's mingw-w64 GCC (the POSIX
# threads flavour, which has std::thread and OpenMP).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MORVIK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVIK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVIK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVIK_MINGW_TRIPLET}-windres)

# Libraries and headers come from the target's own tree (and from the folder
# named in MORVIK_WINDOWS_PREFIX, the cross-built OpenCV); programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${MORVIK_MINGW_TRIPLET} ${MORVIK_WINDOWS_PREFIX})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORVIK_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

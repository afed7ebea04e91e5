# The Windows build (cmake/mingw-w64-x86_64.cmake): OpenCV core and imgproc
# as the static libraries that scripts/run cross-builds into
# MORVIK_WINDOWS_PREFIX (no imgcodecs: what needs it stays Linux-only),
# GoogleTest from Debian's sources, every runtime linked statically, and the
# tests run under wine. OpenCV's own parallel loops run on OpenMP there, so
# whatever links OpenCV links the OpenMP runtime.
find_package(OpenMP REQUIRED COMPONENTS CXX)
# The import library found would make the DLLs depend on the runtime's DLL:
# the compiler's own -fopenmp links the static runtime after every library.
set_target_properties(OpenMP::OpenMP_CXX PROPERTIES INTERFACE_LINK_LIBRARIES ""
                      INTERFACE_LINK_OPTIONS -fopenmp)

set(MORVIK_WINDOWS_PREFIX "" CACHE PATH "Install prefix of the cross-built OpenCV")
find_package(OpenCV REQUIRED COMPONENTS core imgproc CONFIG
             PATHS "${MORVIK_WINDOWS_PREFIX}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
foreach(module core imgproc)
  add_library(opencv::${module} INTERFACE IMPORTED)
  set_target_properties(opencv::${module} PROPERTIES INTERFACE_LINK_LIBRARIES
                        "opencv_${module};OpenMP::OpenMP_CXX")
  set_target_properties(opencv_${module} PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
                        "${OpenCV_INCLUDE_DIRS}")
endforeach()

# No runtime DLL beside the programs and plug-ins: libgcc, libstdc++, the
# threads library and OpenMP go into each one.
add_link_options(-static -static-libgcc -static-libstdc++)

find_package(Threads REQUIRED)

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
# (googletest makes the GTest:: names itself.)
foreach(target gtest gtest_main)
  set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "")
endforeach()

# CTest runs the Windows test programs through scripts/wine-run, which keeps
# wine's own messages off their output.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/scripts/wine-run")

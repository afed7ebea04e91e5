# Installs the build into a fresh prefix and checks that it holds exactly the
# deliverables, under <prefix>/plugins/.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DEXPECTED="MORVIK_A;MORVIK_B" -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected "")
foreach(target ${EXPECTED})
  list(APPEND expected "${target}.plugin")
endforeach()
list(SORT expected)

file(GLOB_RECURSE found RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT found)
list(TRANSFORM expected PREPEND "plugins/")
if(NOT "${found}" STREQUAL "${expected}")
  message(FATAL_ERROR "the install holds [${found}], expected [${expected}]")
endif()
file(REMOVE_RECURSE "${PREFIX}")

# Flags every plug-in object is built with: the effects fix the order of
# their single-precision operations, so no contraction into fused
# multiply-adds (and no relaxed floating-point mode ever); no GNU-unique
# symbols, so that unloading a plug-in really unloads it; only the three
# exports are visible.
set(MORVIK_PLUGIN_FLAGS -ffp-contract=off -fno-gnu-unique -fvisibility=hidden
                        -fvisibility-inlines-hidden)
set(MORVIK_EXPORTS_MAP "${CMAKE_SOURCE_DIR}/framework/exports.map")
set(MORVIK_EXPORTS_DEF "${CMAKE_SOURCE_DIR}/framework/exports.def")
set(MORVIK_PLUGIN_DIR "${CMAKE_BINARY_DIR}/plugins")
set(MORVIK_TEST_PLUGIN_DIR "${CMAKE_BINARY_DIR}/test_plugins")
set(MORVIK_DEFAULT_HELP_URL "https://help.morvik.example/effects")
set(MORVIK_PLUGINS "" CACHE INTERNAL "")

# morvik_plugin(<Effect> <subsystem> [NO_OPENMP] [SHARED <files in effects/<subsystem>>...])
#
# Makes the deliverable MORVIK_<Effect>.plugin in build/plugins/ from the
# framework and the sources of effects/<subsystem>/<Effect>/, plus the
# subsystem's shared files named, and installs it under <prefix>/plugins/.
# MORVIK_<Effect>_objects is the same code as an object library, for tests
# that call the effect's workers directly. MORVIK_PLUGINS lists the
# deliverables.
function(morvik_plugin effect subsystem)
  morvik_plugin_target(${effect} ${subsystem} "${MORVIK_PLUGIN_DIR}" ${ARGN})
  install(TARGETS MORVIK_${effect} LIBRARY DESTINATION plugins)
  set(MORVIK_PLUGINS ${MORVIK_PLUGINS} MORVIK_${effect} CACHE INTERNAL "")
endfunction()

# morvik_test_plugin(<Effect> <folder> [options as morvik_plugin])
#
# A test-only effect, built like a deliverable but into build/test_plugins/,
# never installed and not in MORVIK_PLUGINS.
function(morvik_test_plugin effect folder)
  morvik_plugin_target(${effect} ${folder} "${MORVIK_TEST_PLUGIN_DIR}" ${ARGN})
endfunction()

# The object library and the plug-in of one effect, the plug-in made in
# output_dir.
function(morvik_plugin_target effect subsystem output_dir)
  cmake_parse_arguments(ARG "NO_OPENMP" "HELP_URL" "SHARED" ${ARGN})
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}/${subsystem}")
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/${effect}/*.cpp")
  if(NOT sources)
    file(RELATIVE_PATH where "${CMAKE_SOURCE_DIR}" "${dir}/${effect}")
    message(FATAL_ERROR "${where} has no sources")
  endif()
  foreach(shared ${ARG_SHARED})
    list(APPEND sources "${dir}/${shared}")
  endforeach()
  set(help_url "${MORVIK_DEFAULT_HELP_URL}/${effect}")
  if(ARG_HELP_URL)
    set(help_url "${ARG_HELP_URL}")
  endif()

  set(objects MORVIK_${effect}_objects)
  add_library(${objects} OBJECT ${sources})
  target_compile_options(${objects} PRIVATE ${MORVIK_PLUGIN_FLAGS})
  target_compile_definitions(${objects} PRIVATE MORVIK_HELP_URL="${help_url}")
  target_include_directories(${objects} PUBLIC "${CMAKE_SOURCE_DIR}" "${dir}")
  target_link_libraries(${objects} PUBLIC vrlu_framework opencv::core opencv::imgproc)
  if(ARG_NO_OPENMP)
    target_compile_options(${objects} PRIVATE -Wno-unknown-pragmas)
  else()
    target_link_libraries(${objects} PUBLIC OpenMP::OpenMP_CXX)
  endif()

  set(plugin MORVIK_${effect})
  # Linking the two object libraries directly puts their objects in.
  add_library(${plugin} MODULE)
  target_link_libraries(${plugin} PRIVATE ${objects} vrlu_framework)
  set_target_properties(${plugin} PROPERTIES
    PREFIX "" SUFFIX ".plugin" OUTPUT_NAME "${plugin}"
    LIBRARY_OUTPUT_DIRECTORY "${output_dir}")
  if(WIN32)
    # A DLL that stands alone: the runtimes are linked in (see
    # cmake/WindowsDependencies.cmake), the definition file names the only
    # exports.
    target_sources(${plugin} PRIVATE "${MORVIK_EXPORTS_DEF}")
    target_link_options(${plugin} PRIVATE -Wl,--no-undefined)
  else()
    target_link_options(${plugin} PRIVATE "-Wl,--version-script=${MORVIK_EXPORTS_MAP}"
                        -Wl,--no-undefined)
    set_property(TARGET ${plugin} APPEND PROPERTY LINK_DEPENDS "${MORVIK_EXPORTS_MAP}")
  endif()
endfunction()

# Fails the configuration when a folder below effects/<subsystem>/ has no
# morvik_plugin line.
function(morvik_check_effect_folders)
  file(GLOB subsystems LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(subsystem_dir ${subsystems})
    if(IS_DIRECTORY "${subsystem_dir}")
      file(GLOB entries LIST_DIRECTORIES true "${subsystem_dir}/*")
      foreach(entry ${entries})
        if(IS_DIRECTORY "${entry}")
          get_filename_component(effect "${entry}" NAME)
          if(NOT TARGET MORVIK_${effect})
            message(FATAL_ERROR "effects folder ${effect} has no morvik_plugin line")
          endif()
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

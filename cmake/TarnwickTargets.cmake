include(GoogleTest)

set(TARNWICK_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Tarnwick.app)
set(TARNWICK_LIBEXEC_DIR ${CMAKE_BINARY_DIR}/libexec)
# Real data written by Macs and browsers, copied into the tree with its SOURCES records.
set(TARNWICK_CORPUS_DIR ${PROJECT_SOURCE_DIR}/tests/fixtures/corpus)

# The framework is a few shared libraries, one per layer, lowest first. A layer links only the
# layers below it and the outside libraries its own modules call, so a program loads only what it
# uses (the command-line tool never maps X11, libcurl, D-Bus or Qt).
set(TARNWICK_LAYERS Base Store Desktop Network Application)
set(TARNWICK_LAYER_BELOW_Base "")
set(TARNWICK_LAYER_BELOW_Store Base)
set(TARNWICK_LAYER_BELOW_Desktop Base)
set(TARNWICK_LAYER_BELOW_Network Base)
set(TARNWICK_LAYER_BELOW_Application Base Store Desktop Network)
set(TARNWICK_LAYER_MODULES_Base
  tw_platform_fileio tw_platform_foundation tw_platform_paths tw_platform_plist tw_platform_defaults tw_platform_process
  tw_platform_log tw_platform_dispatch tw_platform_notify tw_platform_workspace tw_platform_instanceclient
  tw_platform_appinstance tw_platform_memory
  tw_core_applystate tw_core_docktiles tw_core_cliinstall tw_core_closing)
set(TARNWICK_LAYER_MODULES_Store tw_platform_objectstore tw_core_model)
set(TARNWICK_LAYER_MODULES_Desktop tw_platform_displays tw_platform_input tw_platform_hotkeys
  tw_platform_usernotifications tw_core_lockdock)
set(TARNWICK_LAYER_MODULES_Network tw_platform_network tw_platform_https tw_core_quenlo)
# Modules of these folders that no list above names belong to the application layer.
set(TARNWICK_FRAMEWORK_ROOTS platform core app wyrlo services)

function(_tarnwick_layer_of name out)
  set(layer "")
  foreach(l IN LISTS TARNWICK_LAYERS)
    if(name IN_LIST TARNWICK_LAYER_MODULES_${l})
      set(layer ${l})
    endif()
  endforeach()
  if(NOT layer)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "/.*" "" root "${rel}")
    if(root IN_LIST TARNWICK_FRAMEWORK_ROOTS)
      set(layer Application)
    endif()
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

# tarnwick_module(<target> [SOURCES files...] [DEPS targets...])
# A component. In a framework folder its sources are compiled once, as <target>_objects, and the
# objects go into its layer's shared library; <target> itself is an interface that links the
# layer, so a test or tool that links a component loads the same framework the application does
# instead of linking its own copy. A program that must hold a private copy (a stand-in system
# program, the login helper, the Focus extension) sets TARNWICK_STATIC_MODULES on itself and gets
# <target>_static, an archive of the same objects, for every component it links.
# Outside the framework (test support, stand-in kits) a component is a static library.
# Without SOURCES every *.cpp of the folder is taken. (CORE is still accepted and ignored.)
function(tarnwick_module name)
  cmake_parse_arguments(M "CORE" "" "SOURCES;DEPS" ${ARGN})
  if(NOT M_SOURCES)
    file(GLOB M_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  _tarnwick_layer_of(${name} layer)
  if(NOT layer)
    if(M_SOURCES)
      add_library(${name} STATIC ${M_SOURCES})
      target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
      target_link_libraries(${name} PUBLIC ${M_DEPS})
    else()
      add_library(${name} INTERFACE)
      target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
      target_link_libraries(${name} INTERFACE ${M_DEPS})
    endif()
    return()
  endif()
  # What compiling against the component needs: its headers and those of what it uses. Framework
  # components only ever use framework components (tarnwick_finish_core checks it).
  add_library(${name}_headers INTERFACE)
  target_include_directories(${name}_headers INTERFACE ${PROJECT_SOURCE_DIR})
  foreach(d IN LISTS M_DEPS)
    if(d MATCHES "^tw_")
      target_link_libraries(${name}_headers INTERFACE ${d}_headers)
    else()
      target_link_libraries(${name}_headers INTERFACE ${d})
    endif()
  endforeach()
  # Headers generated at build time are made before anything that includes them compiles.
  set(generated)
  foreach(source IN LISTS M_SOURCES)
    if(source MATCHES "\\.h$" AND source MATCHES "^${CMAKE_BINARY_DIR}/")
      list(APPEND generated ${source})
    endif()
  endforeach()
  if(generated)
    list(REMOVE_ITEM M_SOURCES ${generated})
    add_custom_target(${name}_generated DEPENDS ${generated})
    add_dependencies(${name}_headers ${name}_generated)
  endif()
  add_library(${name} INTERFACE)
  set(static_dep)
  if(M_SOURCES)
    add_library(${name}_objects OBJECT ${M_SOURCES})
    target_link_libraries(${name}_objects PUBLIC ${name}_headers)
    add_library(${name}_static STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${name}_objects>)
    target_link_libraries(${name}_static PUBLIC ${name}_headers ${M_DEPS})
    set_target_properties(${name}_static PROPERTIES LINKER_LANGUAGE CXX TARNWICK_STATIC_MODULES ON)
    set(static_dep ${name}_static)
    set_property(GLOBAL APPEND PROPERTY TARNWICK_LAYER_${layer} ${name})
  else()
    set(static_dep ${M_DEPS})
  endif()
  target_link_libraries(${name} INTERFACE ${name}_headers
    "$<IF:$<BOOL:$<TARGET_PROPERTY:TARNWICK_STATIC_MODULES>>,${static_dep},Tarnwick${layer}>")
  set_property(GLOBAL APPEND PROPERTY TARNWICK_LAYER_${layer}_ALL ${name})
  set_property(GLOBAL PROPERTY TARNWICK_MODULE_DEPS_${name} ${M_DEPS})
endfunction()

# tarnwick_test(<target> [SOURCES files...] [DEPS targets...] [LABELS labels...] [ENV k=v...]
#               [RESOURCE_LOCK names...] [RUN_SERIAL_MATCHING regex] [TIMEOUT seconds])
# One GoogleTest program; each test case becomes a CTest test. Labels tell scripts/test which
# services (x11, xorg, dbus, netns) the tests need. Every test of the program gets TIMEOUT seconds
# (default 120, which a test of one behaviour stays far below even on a loaded machine); the few
# heavy programs (the whole application driven end to end) name TARNWICK_HEAVY_TEST_TIMEOUT, a
# limit that holds on a loaded 2-core machine. The property wins over ctest's --timeout, so the
# limit is always the one written here. Tests whose names match RUN_SERIAL_MATCHING run with no
# other test beside them: they make their own load and judge what is left of the machine.
set(TARNWICK_TEST_TIMEOUT 120)
set(TARNWICK_HEAVY_TEST_TIMEOUT 600)
function(tarnwick_test name)
  cmake_parse_arguments(T "" "TIMEOUT;RUN_SERIAL_MATCHING" "SOURCES;DEPS;LABELS;ENV;RESOURCE_LOCK" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${TARNWICK_TEST_TIMEOUT})
  endif()
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${T_SOURCES})
  # tw_tests_buildenv exports the build's folders (TARNWICK_BUILD_DIR, TARNWICK_LIBEXEC, ...) into
  # the environment before main, for the test and the processes it starts.
  target_link_libraries(${name} PRIVATE ${T_DEPS} tw_tests_support tw_tests_buildenv
    GTest::gmock GTest::gtest GTest::gtest_main)
  set(env ${T_ENV})
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  # gtest_discover_tests flattens list values passed as PROPERTIES (a second label or variable
  # shifts every later pair), so the properties are set by a file CTest reads after the
  # discovered list, over every test of the program.
  set(props "LABELS [==[${labels}]==] TIMEOUT ${T_TIMEOUT}")
  if(env)
    string(APPEND props " ENVIRONMENT [==[${env}]==]")
  endif()
  # Tests of different binaries that share one outside resource (a keyring item) take its lock.
  if(T_RESOURCE_LOCK)
    string(APPEND props " RESOURCE_LOCK [==[${T_RESOURCE_LOCK}]==]")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS)
  set(props_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${props_file}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ${props})\nendif()\n")
  if(T_RUN_SERIAL_MATCHING)
    file(APPEND "${props_file}"
      "set(${name}_SERIAL \${${name}_TESTS})\n"
      "list(FILTER ${name}_SERIAL INCLUDE REGEX [==[${T_RUN_SERIAL_MATCHING}]==])\n"
      "if(${name}_SERIAL)\n  set_tests_properties(\${${name}_SERIAL} PROPERTIES RUN_SERIAL TRUE)\nendif()\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props_file}")
endfunction()

# tarnwick_stub(<name> [SOURCES files...] [DEPS targets...])
# A stand-in system program (defaults, dockutil, Dock, ...) built into build/libexec/<name>.
function(tarnwick_stub name)
  cmake_parse_arguments(S "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT S_SOURCES)
    file(GLOB S_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(stub_${name} ${S_SOURCES})
  # A system program of the emulated Mac holds its own copy of what it uses, as the real one does
  # not load Tarnwick's framework.
  set_target_properties(stub_${name} PROPERTIES TARNWICK_STATIC_MODULES ON)
  # Stand-ins are test equipment wherever their folder is: built as tests are.
  set(flags ${TARNWICK_CHECK_FLAGS})
  list(TRANSFORM flags REPLACE "(.+)" "$<$<CONFIG:RelWithDebInfo>:\\1>")
  target_compile_options(stub_${name} PRIVATE ${flags})
  # Without the product objects' line tables: emulated Macs hard-link and sign these programs for
  # every test, and the tables are most of their size.
  target_link_options(stub_${name} PRIVATE -Wl,--strip-debug)
  target_link_libraries(stub_${name} PRIVATE ${S_DEPS})
  target_include_directories(stub_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(stub_${name} PROPERTIES OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${TARNWICK_LIBEXEC_DIR})
endfunction()

# tarnwick_bundle_program(<target>): place a program in Tarnwick.app/Contents/MacOS.
function(tarnwick_bundle_program target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${TARNWICK_BUNDLE_DIR}/Contents/MacOS
    BUILD_RPATH "$ORIGIN/../Frameworks"
    INSTALL_RPATH "$ORIGIN/../Frameworks")
  target_link_options(${target} PRIVATE -Wl,--as-needed)
endfunction()

# The framework's layers: each a shared library in Tarnwick.app/Contents/Frameworks built from the
# object files of its modules, linked with -z defs so a
# layer that calls something it does not link fails here, and --as-needed so it records only the
# libraries it calls. A module that calls a module of a layer not below its own stops the configure.
function(tarnwick_finish_core)
  set(all_layer_modules)
  foreach(layer IN LISTS TARNWICK_LAYERS)
    get_property(mods GLOBAL PROPERTY TARNWICK_LAYER_${layer}_ALL)
    foreach(m IN LISTS mods)
      set(layer_of_${m} ${layer})
    endforeach()
  endforeach()
  foreach(layer IN LISTS TARNWICK_LAYERS)
    get_property(mods GLOBAL PROPERTY TARNWICK_LAYER_${layer}_ALL)
    set(target Tarnwick${layer})
    add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/cmake/TarnwickCore.cpp)
    target_compile_definitions(${target} PRIVATE TARNWICK_LAYER_NAME=${layer})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    set(external)
    set(below ${TARNWICK_LAYER_BELOW_${layer}})
    foreach(m IN LISTS mods)
      if(TARGET ${m}_objects)
        target_sources(${target} PRIVATE $<TARGET_OBJECTS:${m}_objects>)
      endif()
      get_property(deps GLOBAL PROPERTY TARNWICK_MODULE_DEPS_${m})
      foreach(d IN LISTS deps)
        if(d MATCHES "^tw_")
          set(dl "${layer_of_${d}}")
          if(NOT dl)
            message(FATAL_ERROR "${m} (layer ${layer}) depends on ${d}, which is in no framework layer")
          elseif(NOT dl STREQUAL layer AND NOT dl IN_LIST below)
            message(FATAL_ERROR "${m} (layer ${layer}) depends on ${d} of layer ${dl}, which is not below ${layer}")
          endif()
        else()
          list(APPEND external ${d})
        endif()
      endforeach()
    endforeach()
    if(external)
      list(REMOVE_DUPLICATES external)
    endif()
    set(below_targets)
    foreach(b IN LISTS below)
      list(APPEND below_targets Tarnwick${b})
    endforeach()
    # Programs linking a layer see its headers and the libraries those headers need.
    target_link_libraries(${target} PUBLIC ${below_targets} ${external})
    # Calls inside a layer bind to the layer itself: fewer symbol look-ups at every program start.
    target_link_options(${target} PRIVATE -Wl,--as-needed -Wl,-z,defs -Wl,-Bsymbolic-functions)
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${TARNWICK_BUNDLE_DIR}/Contents/Frameworks
      BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  endforeach()
endfunction()

# Every target the build defines, folder by folder.
function(_tarnwick_all_targets out)
  set(all)
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending d)
    get_property(subs DIRECTORY ${d} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subs})
    get_property(targets DIRECTORY ${d} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# The unity batches are written here rather than by CMake, which names each source by its absolute
# path: a batch names its sources from the source root ("app/dock/DockManager.cpp", found through
# the root on the include path), so it reads the same in every clone, and the compiler cache finds
# it by its text in a clone at another path instead of preprocessing it first. Batches hold
# CMAKE_UNITY_BUILD_BATCH_SIZE sources in the target's order. A generated source is compiled on
# its own, and so is one that includes X11 headers: Xlib's macros (Bool, Status, None, ...) break
# Qt's and other headers included after them in the same batch.
function(tarnwick_unity_batches)
  if(NOT TARNWICK_UNITY_BUILD)
    return()
  endif()
  string(LENGTH "${PROJECT_SOURCE_DIR}/" root_length)
  _tarnwick_all_targets(targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(unity ${t} UNITY_BUILD)
    if(NOT unity)
      continue()
    endif()
    set_target_properties(${t} PROPERTIES UNITY_BUILD OFF)
    get_target_property(sources ${t} SOURCES)
    get_target_property(source_dir ${t} SOURCE_DIR)
    get_target_property(binary_dir ${t} BINARY_DIR)
    set(kept)
    set(batched)
    foreach(source IN LISTS sources)
      set(path ${source})
      if(NOT IS_ABSOLUTE "${path}")
        set(path ${source_dir}/${source})
      endif()
      string(FIND "${path}" "${PROJECT_SOURCE_DIR}/" in_tree)
      string(FIND "${path}" "${CMAKE_BINARY_DIR}/" in_build)
      set(alone ON)
      if(NOT source MATCHES "^\\$<" AND path MATCHES "\\.cpp$" AND in_tree EQUAL 0 AND NOT in_build EQUAL 0
         AND EXISTS ${path})
        file(STRINGS ${path} alone REGEX "^#include <X11/" LIMIT_COUNT 1)
      endif()
      if(alone)
        list(APPEND kept ${source})
      else()
        string(SUBSTRING "${path}" ${root_length} -1 relative)
        list(APPEND batched ${relative})
        # Its header stays among the sources: AUTOMOC finds the headers it reads through them.
        string(REGEX REPLACE "\\.cpp$" ".h" header "${path}")
        if(EXISTS ${header})
          list(APPEND kept ${header})
        endif()
      endif()
    endforeach()
    if(NOT batched)
      continue()
    endif()
    set(batches)
    set(text "")
    set(count 0)
    list(LENGTH batched total)
    foreach(relative IN LISTS batched)
      string(APPEND text "#include \"${relative}\"\n")
      math(EXPR count "${count} + 1")
      math(EXPR full "${count} % ${CMAKE_UNITY_BUILD_BATCH_SIZE}")
      if(full EQUAL 0 OR count EQUAL total)
        list(LENGTH batches index)
        set(file ${binary_dir}/${t}_unity/unity_${index}.cxx)
        # Written only when its text changes, so a configure rebuilds nothing else.
        file(CONFIGURE OUTPUT ${file} CONTENT "// A unity batch of ${t}.\n${text}" @ONLY)
        list(APPEND batches ${file})
        set(text "")
      endif()
    endforeach()
    set_property(TARGET ${t} PROPERTY SOURCES ${kept} ${batches})
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR})
  endforeach()
endfunction()

# tarnwick_product: what scripts/run needs (the bundle with its programs, libraries and signature,
# and every stand-in program), without the tests and benchmarks that `all` adds.
function(tarnwick_product_target)
  add_custom_target(tarnwick_product)
  _tarnwick_all_targets(targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(t MATCHES "^tarnwick_codesign_")
      add_dependencies(tarnwick_product ${t})
      continue()
    endif()
    if(NOT type MATCHES "EXECUTABLE|SHARED_LIBRARY")
      continue()
    endif()
    get_target_property(rdir ${t} RUNTIME_OUTPUT_DIRECTORY)
    get_target_property(ldir ${t} LIBRARY_OUTPUT_DIRECTORY)
    foreach(dir IN ITEMS "${rdir}" "${ldir}")
      string(FIND "${dir}" "${TARNWICK_BUNDLE_DIR}" in_bundle)
      string(FIND "${dir}" "${TARNWICK_LIBEXEC_DIR}" in_libexec)
      if(in_bundle EQUAL 0 OR in_libexec EQUAL 0)
        add_dependencies(tarnwick_product ${t})
        break()
      endif()
    endforeach()
  endforeach()
endfunction()


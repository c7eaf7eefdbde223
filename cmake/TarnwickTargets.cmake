include(GoogleTest)

set(TARNWICK_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Tarnwick.app)
set(TARNWICK_LIBEXEC_DIR ${CMAKE_BINARY_DIR}/libexec)
set(TARNWICK_CORPUS_DIR ${PROJECT_SOURCE_DIR}/../shared/corpus)

# tarnwick_module(<target> [CORE] [SOURCES files...] [DEPS targets...])
# A component compiled as a static library (PIC). CORE modules are also linked whole into the
# shared TarnwickCore library. Without SOURCES every *.cpp of the folder is taken.
function(tarnwick_module name)
  cmake_parse_arguments(M "CORE" "" "SOURCES;DEPS" ${ARGN})
  if(NOT M_SOURCES)
    file(GLOB M_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(M_SOURCES)
    add_library(${name} STATIC ${M_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
  if(M_CORE)
    set_property(GLOBAL APPEND PROPERTY TARNWICK_CORE_MODULES ${name})
    foreach(d IN LISTS M_DEPS)
      if(NOT d MATCHES "^tw_")
        set_property(GLOBAL APPEND PROPERTY TARNWICK_CORE_EXTERNAL_DEPS ${d})
      endif()
    endforeach()
  endif()
endfunction()

# tarnwick_test(<target> [SOURCES files...] [DEPS targets...] [LABELS labels...] [ENV k=v...])
# One GoogleTest program; each test case becomes a CTest test. Labels tell scripts/test which
# services (x11, xorg, dbus, netns) the tests need.
function(tarnwick_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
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
  # gtest_discover_tests flattens list values, so each test gets one extra variable at most.
  set(props LABELS "${labels}" TIMEOUT 120)
  if(env)
    list(GET env 0 first_env)
    list(APPEND props ENVIRONMENT "${first_env}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# tarnwick_stub(<name> [SOURCES files...] [DEPS targets...])
# A stand-in system program (defaults, dockutil, Dock, ...) built into build/libexec/<name>.
function(tarnwick_stub name)
  cmake_parse_arguments(S "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT S_SOURCES)
    file(GLOB S_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(stub_${name} ${S_SOURCES})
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
endfunction()

# The shared framework: the object files of every CORE module, compiled once for the static
# component libraries, linked into one shared library. Taking objects rather than the archives keeps
# the modules' own dependencies on each other out of this link.
function(tarnwick_finish_core)
  get_property(mods GLOBAL PROPERTY TARNWICK_CORE_MODULES)
  add_library(TarnwickCore SHARED ${PROJECT_SOURCE_DIR}/cmake/TarnwickCore.cpp)
  target_include_directories(TarnwickCore PUBLIC ${PROJECT_SOURCE_DIR})
  foreach(m IN LISTS mods)
    get_target_property(type ${m} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      target_sources(TarnwickCore PRIVATE $<TARGET_OBJECTS:${m}>)
      add_dependencies(TarnwickCore ${m})
    endif()
  endforeach()
  # Programs that link the framework see its headers and the libraries those headers need.
  get_property(external GLOBAL PROPERTY TARNWICK_CORE_EXTERNAL_DEPS)
  if(external)
    list(REMOVE_DUPLICATES external)
  endif()
  target_link_libraries(TarnwickCore PUBLIC ${external})
  set_target_properties(TarnwickCore PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${TARNWICK_BUNDLE_DIR}/Contents/Frameworks)
endfunction()

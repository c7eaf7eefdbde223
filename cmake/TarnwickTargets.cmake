include(GoogleTest)
# The lazy-library stand-ins of the framework are assembly.
enable_language(ASM)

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
  # The framework itself opens the lazy ones on first use.
  set(lazy)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    foreach(d IN LISTS external)
      if(d IN_LIST TARNWICK_CORE_LAZY_LIBRARIES)
        list(APPEND lazy ${d})
      endif()
    endforeach()
  endif()
  if(lazy)
    list(REMOVE_ITEM external ${lazy})
    _tarnwick_write_lazy_stubs(${CMAKE_BINARY_DIR}/TarnwickCoreLazy.S ${lazy})
    target_sources(TarnwickCore PRIVATE ${CMAKE_BINARY_DIR}/TarnwickCoreLazy.S
      ${PROJECT_SOURCE_DIR}/cmake/TarnwickCoreLazy.cpp)
    target_link_libraries(TarnwickCore PRIVATE ${CMAKE_DL_LIBS} INTERFACE ${lazy})
    # A program needs them only for calls of its own (Debian's default, spelled out).
    target_link_options(TarnwickCore INTERFACE -Wl,--as-needed)
  endif()
  target_link_libraries(TarnwickCore PUBLIC ${external})
  # Every symbol the framework uses must come from a library it names (or a lazy stand-in).
  target_link_options(TarnwickCore PRIVATE -Wl,-z,defs)
  set_target_properties(TarnwickCore PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${TARNWICK_BUNDLE_DIR}/Contents/Frameworks)
endfunction()

# Libraries the framework opens on first use instead of at start-up. Loading the framework's
# whole dependency tree (curl alone brings some thirty libraries, with TLS, Kerberos and LDAP)
# cost a short-lived program such as the command-line tool most of its run. Every strong function
# these libraries export gets a hidden stand-in inside the framework: it loads its slot and jumps
# there; an empty slot goes through tarnwick_lazy_resolve (cmake/TarnwickCoreLazy.cpp), which
# opens the library (dlopen, global scope, as a needed entry would), fills the slot and jumps on
# with the caller's arguments intact. Only functions can be reached this way, so a library belongs
# here only while the framework uses none of its data (vtables, typeinfo, variables); linking with
# -z defs turns such a use into a link error.
set(TARNWICK_CORE_LAZY_LIBRARIES CURL::libcurl SDBusCpp::sdbus-c++ PkgConfig::X11LIBS ICU::uc ICU::i18n
  OpenSSL::Crypto SQLite::SQLite3 PkgConfig::PLIST)

# The shared-library files behind an imported target.
function(_tarnwick_library_files target out)
  set(files)
  get_target_property(location ${target} IMPORTED_LOCATION)
  if(NOT location)
    get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
    foreach(c IN LISTS configs)
      get_target_property(location ${target} IMPORTED_LOCATION_${c})
      if(location)
        break()
      endif()
    endforeach()
  endif()
  if(location)
    list(APPEND files ${location})
  endif()
  get_target_property(linked ${target} INTERFACE_LINK_LIBRARIES)
  foreach(l IN LISTS linked)
    if(IS_ABSOLUTE "${l}")
      list(APPEND files ${l})
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Writes the stand-ins for the libraries' exported functions to `file` (cmake/TarnwickLazyStubs.sh).
function(_tarnwick_write_lazy_stubs file)
  set(files)
  foreach(target IN LISTS ARGN)
    _tarnwick_library_files(${target} f)
    list(APPEND files ${f})
  endforeach()
  execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/TarnwickLazyStubs.sh ${file} ${files}
    COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/cmake/TarnwickLazyStubs.sh ${files})
endfunction()

# Helpers that give every deliverable and test the same settings, target by target.

# kmr_add_shared_library(<name> DESCRIPTION <text> SOURCES <files...> [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A shared library with public headers in include/, a generated export header
# <name>/<name>Export.h, hidden visibility, its own VERSION and SOVERSION (from
# KMRLibraryVersions.cmake), a version note and install rules with a CMake package.
function(kmr_add_shared_library name)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT DEFINED ${name}_SOVERSION)
    message(FATAL_ERROR "${name} has no line in cmake/KMRLibraryVersions.cmake")
  endif()
  add_library(${name} SHARED ${ARG_SOURCES})
  add_library(KMR::${name} ALIAS ${name})
  set_target_properties(${name} PROPERTIES
    VERSION ${${name}_VERSION}
    SOVERSION ${${name}_SOVERSION}
    INSTALL_RPATH "$ORIGIN")
  generate_export_header(${name}
    BASE_NAME ${name}
    EXPORT_MACRO_NAME ${name}_API
    EXPORT_FILE_NAME ${CMAKE_CURRENT_BINARY_DIR}/include/${name}/${name}Export.h)
  target_include_directories(${name}
    PUBLIC
      $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
      $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/include>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)

  # Internal static libraries are linked into the shared library and never become
  # part of what an installed consumer links.
  set(_private)
  foreach(_lib IN LISTS ARG_PRIVATE_LIBS)
    set(_type "")
    if(TARGET ${_lib})
      get_target_property(_type ${_lib} TYPE)
    endif()
    if(_type STREQUAL "STATIC_LIBRARY")
      list(APPEND _private $<BUILD_INTERFACE:${_lib}>)
    else()
      list(APPEND _private ${_lib})
    endif()
  endforeach()
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${_private})
  kmr_warnings(${name})
  kmr_version_note(${name} DESCRIPTION "${ARG_DESCRIPTION}" FILETYPE 2)

  set(_dependencies)
  set(_find)
  foreach(_lib IN LISTS ARG_PUBLIC_LIBS)
    if(_lib STREQUAL "Threads::Threads")
      list(APPEND _find Threads)
    elseif(DEFINED ${_lib}_SOVERSION)
      list(APPEND _dependencies ${_lib})
    else()
      message(FATAL_ERROR "${name}: no package is known for the public dependency ${_lib}")
    endif()
  endforeach()
  kmr_install_library(${name} DEPENDENCIES ${_dependencies} FIND ${_find})
endfunction()

# kmr_add_gtest(<name> LABELS <labels...> SOURCES <files...> LIBS <libs...>)
# One GoogleTest program; each test case becomes a CTest test with the labels.
function(kmr_add_gtest name)
  cmake_parse_arguments(ARG "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT KMR_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  kmr_warnings(${name})
  kmr_version_note(${name} DESCRIPTION "${name}")
  # The discovery script loses list structure in PROPERTIES, so all labels travel as
  # one: "KMRComm+unit+threads". `ctest -L` takes a regular expression, so
  # `ctest -L threads` or `-L KMRComm` still select by any of the names.
  list(JOIN ARG_LABELS "+" _kmr_label)
  # Each build folder gets a scratch folder of its own, so that several build folders
  # (release, asan, a second checkout) can run the same tests at once. It stays short
  # because tests put Unix socket paths (at most 107 bytes) into it.
  string(MD5 _kmr_hash ${CMAKE_BINARY_DIR})
  string(SUBSTRING ${_kmr_hash} 0 10 _kmr_hash)
  set(_kmr_tmp /tmp/kmr-${_kmr_hash})
  file(MAKE_DIRECTORY ${_kmr_tmp})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES LABELS "${_kmr_label}" TIMEOUT 120
               ENVIRONMENT "TEST_TMPDIR=${_kmr_tmp}/"
    DISCOVERY_TIMEOUT 60)
endfunction()

# kmr_translates_faults(<target>)
# For code that runs on a delivery thread or under a fault translator (receivers'
# OnReceive, thread bodies): a processor fault there is thrown from the faulting
# instruction, and only with -fnon-call-exceptions does that instruction carry an
# unwind entry. Without it a fault inside a function with cleanups ends the process
# in std::terminate (SIGABRT) instead of being logged by the delivery thread.
function(kmr_translates_faults target)
  target_compile_options(${target} PRIVATE -fnon-call-exceptions)
endfunction()

# Installation of the shared libraries, their public headers and a CMake package per
# library, so that another project can say find_package(KMRComm) and link KMR::KMRComm.
# All libraries share one export set; each library's package file loads it once and
# the packages of the libraries it depends on.
# Install components, one Debian package each (cmake/KMRDebian.cmake): "runtime" the
# shared libraries, "dev" headers, link names and CMake packages, "tools" the programs.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KMR_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake)
set(KMR_PACKAGE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/KMRLibraryConfig.cmake.in)

# kmr_install_library(<name> DEPENDENCIES <our libraries it links publicly...>
#                     FIND <outside packages its interface needs...>)
function(kmr_install_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDENCIES;FIND" ${ARGN})
  install(TARGETS ${name} EXPORT KMRServiceSuiteTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/${name}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
    FILES_MATCHING PATTERN "*.h")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/include/${name}/${name}Export.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${name} COMPONENT dev)

  set(KMR_PKG_NAME ${name})
  set(KMR_PKG_DEPENDENCIES "${ARG_DEPENDENCIES}")
  set(KMR_PKG_FIND "${ARG_FIND}")
  configure_package_config_file(${KMR_PACKAGE_TEMPLATE}
    ${CMAKE_CURRENT_BINARY_DIR}/package/${name}Config.cmake
    INSTALL_DESTINATION ${KMR_PACKAGE_DIR}/${name})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/package/${name}ConfigVersion.cmake
    VERSION ${${name}_VERSION}
    COMPATIBILITY SameMajorVersion)
  install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/package/${name}Config.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/package/${name}ConfigVersion.cmake
    DESTINATION ${KMR_PACKAGE_DIR}/${name} COMPONENT dev)
endfunction()

# Called once at the end of the top-level list, after every library has joined the set.
function(kmr_install_export_set)
  install(EXPORT KMRServiceSuiteTargets
    NAMESPACE KMR::
    DESTINATION ${KMR_PACKAGE_DIR}/KMRServiceSuite COMPONENT dev)
endfunction()

# The programs install beside the libraries and find them through $ORIGIN.
function(kmr_install_program name)
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endfunction()

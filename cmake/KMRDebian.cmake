# Debian packages of the install components with CPack's DEB generator:
#   libkmr1     runtime: the shared libraries with their SONAMEs
#   libkmr-dev  dev: public headers, link names, CMake packages
#   kmr-tools   tools: kmrupload, kmrsim, kmrsnmpagent (service, configuration, MIB
#               description and MIB module), KMRFirmwareUpload (desktop entry, icon),
#               manual pages, bash completion
# `cmake --build build/release --target package` (or `make package`) writes the .deb
# files into build/release/packages. Depends of the packages with programs and
# libraries come from dpkg-shlibdeps.
set(KMR_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)

# Every package carries its copyright and changelog, as Debian wants them.
set(_kmr_changelog ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/debian)
execute_process(COMMAND gzip -9nc ${KMR_DEBIAN_DIR}/changelog OUTPUT_FILE ${_kmr_changelog})
foreach(_kmr_pair IN ITEMS "runtime:libkmr1" "dev:libkmr-dev" "tools:kmr-tools")
  string(REPLACE ":" ";" _kmr_pair ${_kmr_pair})
  list(GET _kmr_pair 0 _kmr_component)
  list(GET _kmr_pair 1 _kmr_package)
  install(FILES ${KMR_DEBIAN_DIR}/copyright ${_kmr_changelog}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_kmr_package} COMPONENT ${_kmr_component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kmr-service-suite)
set(CPACK_PACKAGE_VENDOR Kelmar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kelmar service suite maintainers <service-suite@kelmar.example>")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Our own libraries are found in the package being built, not on the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(_kmr_full_version "${PROJECT_VERSION}-1")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkmr1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Kelmar sign controller service suite - shared libraries
KMRBase, KMRLogging, KMRXML, KMRContentManager and KMRComm (telegrams,
transmissions, sessions, HDLC/PMPP, SNMP agent core and MIB store), the
PROFIBUS DP master driver fieldmaster with its FDL drivers linkserial and
linkcard, and KMRMessageQueue.")
# A shlibs file, so that programs built against these libraries get their Depends, and
# the ldconfig trigger of a package with shared libraries.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${KMR_DEBIAN_DIR}/triggers)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkmr-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libkmr1 (= ${_kmr_full_version})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Kelmar sign controller service suite - development files
Public headers, link names and a CMake package per library:
find_package(KMRComm) gives the target KMR::KMRComm.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kmr-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libkmr1 (= ${_kmr_full_version})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "snmp")
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${KMR_DEBIAN_DIR}/conffiles)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Kelmar sign controller service suite - programs
KMRFirmwareUpload (dialogs) and kmrupload (command line) load firmware and
display content into roadside sign controllers; kmrsim simulates a
controller; kmrsnmpagent is the SNMP agent of a sign, with a systemd
service, its configuration file, the MIB description it serves and the
SMIv2 module KMR-SIGN-MIB for SNMP managers.")

include(CPack)

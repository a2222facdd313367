# Protocols: HDLC framing (frame codec and receiver state machine) and the HDLC and PMPP
# transmissions over a second-generation connection.
list(APPEND KMRCOMM_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Protocols/KMRHDLCFrame.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Protocols/KMRHDLCTransmission.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Protocols/KMRPMPPTransmission.cpp)
list(APPEND KMRCOMM_THREAD_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/Protocols/KMRPMPPTransmissionTest.cpp)
list(APPEND KMRCOMM_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/Protocols/KMRHDLCFrameTest.cpp)
# Protocols: the MIB object store and the SNMP agent core over Net-SNMP's message
# parsing and building (linked privately; the public headers do not include it).
list(APPEND KMRCOMM_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Protocols/Mib/KMRMIBVariant.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Protocols/Mib/KMRMIBObject.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Protocols/Mib/KMRMIBObjectManager.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Protocols/Mib/KMRMIBFileParser.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Protocols/Snmp/NetSnmp.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Protocols/Snmp/SnmpVarBind.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Protocols/Snmp/KMRSnmpPdu.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Protocols/Snmp/IndexedSnmpPduWithTransmission.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Protocols/Snmp/Convert.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Protocols/Snmp/KMRSnmpAgent.cpp)
list(APPEND KMRCOMM_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/Protocols/KMRMIBObjectManagerTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/Protocols/KMRSnmpAgentTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/Protocols/SnmpValuesTest.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(NETSNMP REQUIRED IMPORTED_TARGET netsnmp)
# The target exists only after this file is read: link when the folder is done.
cmake_language(DEFER CALL target_link_libraries KMRComm PRIVATE PkgConfig::NETSNMP)

# Transmission: the second-generation transmissions (byte telegrams, XML configuration,
# creation by type name) over the links of the transport concern.
list(APPEND KMRCOMM_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Transmission/KMRTelegram.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Transmission/KMRDeliveryThread.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Transmission/KMRTransmission.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Transmission/KMRLinkReceiver.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Transmission/KMRConfigReader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Transmission/KMRSerialTransmission.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Transmission/KMRUDPTransmission.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Transmission/KMRTCPTransmission.cpp)
list(APPEND KMRCOMM_THREAD_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/Transmission/TransmissionTest.cpp)
# The tests build transmission elements with the XML wrapper (the target exists once
# the library's CMakeLists.txt is done).
if(KMR_BUILD_TESTS)
  cmake_language(DEFER CALL target_link_libraries KMRCommThreadTests PRIVATE KMRXML)
endif()

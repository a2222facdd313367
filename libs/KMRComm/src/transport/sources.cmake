# Transport: threads and events, serial ports, sockets and the transmissions.
list(APPEND KMRCOMM_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRTransportError.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMREvent.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRThread.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRSerial.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRSimLine.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRSerialPeer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRTransmission.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRReceiveCore.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRLinks.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRDeliveryThread.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRVirtualTransmission.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRProtocolProcessor.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRSerialTransmission.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRUsesWinsocket.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRSocket.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRSocketPeer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRUDPCommConfig.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRUDPTransmission.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRTCPSocket.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRTCPSocketServer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRTCPTransmission.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRLEACommunication.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/transport/KMRLEATransmission.cpp)
list(APPEND KMRCOMM_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/transport/KMRSerialTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/transport/KMRSocketTest.cpp)
list(APPEND KMRCOMM_THREAD_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/transport/KMREventTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/transport/KMRThreadTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/transport/KMRSerialPeerTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/transport/KMRTransmissionTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/transport/KMRSerialTransmissionTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/transport/KMRUDPTransmissionTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/transport/KMRTCPTransmissionTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/transport/KMRLEATransmissionTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/transport/KMRSerialSimTest.cpp)

# The transport tests capture log lines through the logging back end.
function(_kmr_transport_test_links)
  foreach(target KMRCommTests KMRCommThreadTests)
    if(TARGET ${target})
      target_link_libraries(${target} PRIVATE log4cxx)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _kmr_transport_test_links)

# Simulated outside LEA libraries, loaded by name by the LEA tests (never installed). They
# live in a folder of their own, so that only tests that point KMR_LEA_PATH there find them.
if(KMR_BUILD_TESTS)
  set(_kmr_lea_sim_dir ${CMAKE_BINARY_DIR}/lib/lea-sim)
  foreach(_sim kmrleatransport kmrleafiles kmrleapartial)
    add_library(${_sim} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tests/lea_sim/KMRLEASim.cpp)
    target_include_directories(${_sim} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    set_target_properties(${_sim} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${_kmr_lea_sim_dir})
    kmr_warnings(${_sim})
  endforeach()
  target_compile_definitions(kmrleatransport PRIVATE KMR_LEA_SIM_TRANSPORT)
  target_compile_definitions(kmrleafiles PRIVATE KMR_LEA_SIM_FILES)
  target_compile_definitions(kmrleapartial PRIVATE KMR_LEA_SIM_TRANSPORT KMR_LEA_SIM_PARTIAL)
  function(_kmr_lea_test_links)
    if(TARGET KMRCommThreadTests)
      add_dependencies(KMRCommThreadTests kmrleatransport kmrleafiles kmrleapartial)
      target_compile_definitions(KMRCommThreadTests PRIVATE KMR_LEA_SIM_DIR="${CMAKE_BINARY_DIR}/lib/lea-sim")
      # The sim: line tests play the simulator with the line protocol's codec.
      target_link_libraries(KMRCommThreadTests PRIVATE kmr_platform)
    endif()
  endfunction()
  cmake_language(DEFER CALL _kmr_lea_test_links)
endif()

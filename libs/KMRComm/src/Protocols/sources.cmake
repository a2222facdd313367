# Protocols: HDLC framing (frame codec and receiver state machine).
list(APPEND KMRCOMM_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/Protocols/KMRHDLCFrame.cpp)
list(APPEND KMRCOMM_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/Protocols/KMRHDLCFrameTest.cpp)

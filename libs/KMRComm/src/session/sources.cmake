# Sessions: communication units, the communication session and the clock behind their waits.
list(APPEND KMRCOMM_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/session/KMRTimeSource.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/session/CommunicationUnit.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/session/AsyncCommunicationUnit.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/session/KMRCommunicationSession.cpp)
list(APPEND KMRCOMM_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/session/CommunicationUnitTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/session/KMRCommunicationSessionTest.cpp)
list(APPEND KMRCOMM_THREAD_TEST_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/session/KMRCommunicationSessionThreadTest.cpp)

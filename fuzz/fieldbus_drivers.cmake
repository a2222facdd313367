# What the PROFIBUS libraries take from outside: converter replies into linkserial,
# confirmation blocks into linkcard, slave answers into fieldmaster's DP state machine.
kmr_add_fuzzer(fuzz_linkserial_replies SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_linkserial_replies.cpp
  LIBS linkserial_objects)
target_include_directories(fuzz_linkserial_replies PRIVATE ${CMAKE_SOURCE_DIR}/profibus/linkserial/src)

kmr_add_fuzzer(fuzz_linkcard_confirmations SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_linkcard_confirmations.cpp
  LIBS linkcard_objects)
target_include_directories(fuzz_linkcard_confirmations PRIVATE ${CMAKE_SOURCE_DIR}/profibus/linkcard/src)

add_library(fuzzfdl SHARED ${CMAKE_SOURCE_DIR}/profibus/fieldmaster/tests/FakeFdl.cpp)
target_link_libraries(fuzzfdl PRIVATE KMRMessageQueue)
target_include_directories(fuzzfdl PRIVATE ${CMAKE_SOURCE_DIR}/profibus/fieldmaster/tests
  ${CMAKE_SOURCE_DIR}/profibus/fieldmaster/include ${CMAKE_BINARY_DIR}/profibus/fieldmaster/include)
kmr_add_fuzzer(fuzz_fieldmaster_answers SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_fieldmaster_answers.cpp
  LIBS fieldmaster_objects)
target_include_directories(fuzz_fieldmaster_answers PRIVATE ${CMAKE_SOURCE_DIR}/profibus/fieldmaster/tests
  ${CMAKE_SOURCE_DIR}/profibus/fieldmaster/src)
target_compile_definitions(fuzz_fieldmaster_answers PRIVATE FUZZ_FDL_DIR="$<TARGET_FILE_DIR:fuzzfdl>")
add_dependencies(fuzz_fieldmaster_answers fuzzfdl)

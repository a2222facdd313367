# HDLC receiver state machine. The frame sources are compiled once more with coverage
# instrumentation so libFuzzer sees the branches of the receiver itself.
add_library(kmr_fuzz_hdlc STATIC
  ${CMAKE_SOURCE_DIR}/libs/KMRComm/src/Protocols/KMRHDLCFrame.cpp
  ${CMAKE_SOURCE_DIR}/libs/KMRComm/src/telegrams/KMRCommException.cpp)
target_include_directories(kmr_fuzz_hdlc PUBLIC $<TARGET_PROPERTY:KMRComm,INCLUDE_DIRECTORIES>)
target_link_libraries(kmr_fuzz_hdlc PUBLIC KMRBase KMRLogging)
target_compile_options(kmr_fuzz_hdlc PRIVATE -fsanitize=fuzzer-no-link)
add_dependencies(kmr_fuzz_hdlc KMRComm) # generates the export header
kmr_warnings(kmr_fuzz_hdlc)

kmr_add_fuzzer(fuzz_hdlc_receiver SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_hdlc_receiver.cpp LIBS kmr_fuzz_hdlc)

# KelmarCom2 telegram parsers: the response stream splitter, the frame copying constructors and the factories.
# The fuzz build instruments every library for coverage (cmake/KMRSanitizers.cmake), so linking
# KMRComm gives libFuzzer the branches of the parsers themselves.
kmr_add_fuzzer(fuzz_kc_split SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_kc_split.cpp LIBS KMRComm)
kmr_add_fuzzer(fuzz_kc_frames SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_kc_frames.cpp LIBS KMRComm)
kmr_add_fuzzer(fuzz_kc_factories SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_kc_factories.cpp LIBS KMRComm)

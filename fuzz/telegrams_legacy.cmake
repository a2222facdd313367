# Older telegram families (KC1, KC1 block-CPU, LEA, LEAIO, FDL): stream splitters, frame copying
# constructors, builders and factories, from the instrumented KMRComm.
kmr_add_fuzzer(fuzz_kc1_split SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_kc1_split.cpp LIBS KMRComm)
kmr_add_fuzzer(fuzz_kc1_frames SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_kc1_frames.cpp LIBS KMRComm)
kmr_add_fuzzer(fuzz_lea_frames SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_lea_frames.cpp LIBS KMRComm)
kmr_add_fuzzer(fuzz_fdl_frames SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_fdl_frames.cpp LIBS KMRComm)

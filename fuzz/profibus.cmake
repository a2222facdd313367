# The DP master's handling of slave answers: arbitrary bytes answer every frame it writes.
# Its sources are compiled once more with coverage instrumentation; the port is scripted.
set(_kmr_profibus_dir ${CMAKE_SOURCE_DIR}/apps/KMRFirmwareUpload/profibus)
add_library(kmr_fuzz_profibus STATIC
  ${_kmr_profibus_dir}/AbstractProfibusInterface.cpp
  ${_kmr_profibus_dir}/KMRProfibusAnswer.cpp
  ${_kmr_profibus_dir}/KMRProfibusSystemClock.cpp
  ${_kmr_profibus_dir}/ProfiBusInterface.cpp)
target_include_directories(kmr_fuzz_profibus PUBLIC ${_kmr_profibus_dir})
target_link_libraries(kmr_fuzz_profibus PUBLIC KMRComm KMRBase Threads::Threads)
target_compile_options(kmr_fuzz_profibus PRIVATE -fsanitize=fuzzer-no-link)
kmr_warnings(kmr_fuzz_profibus)

kmr_add_fuzzer(fuzz_profibus_answers SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_profibus_answers.cpp
  LIBS kmr_fuzz_profibus)

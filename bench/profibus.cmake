# KelmarCom2 exchanges through the tool's own DP master to the simulated DP-V1 slave over a
# pseudo-terminal, against the floor that the bus timing itself sets.
if(TARGET kmrsimlib AND TARGET KMRFirmwareUploadProfibus)
  kmr_add_benchmark(bench_profibus_exchange
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_profibus_exchange.cpp
    LIBS KMRFirmwareUploadProfibus kmrsimlib)
endif()

# Firmware upload over each PROFIBUS path beside UDP, with the real fixed pauses (a plain program).
if(TARGET kmrsimlib AND TARGET KMRFirmwareUploadCore)
  add_executable(bench_profibus_upload ${CMAKE_CURRENT_SOURCE_DIR}/bench_profibus_upload.cpp)
  target_link_libraries(bench_profibus_upload PRIVATE KMRFirmwareUploadCore kmrsimlib)
  add_dependencies(bench_profibus_upload linkserial)
  kmr_warnings(bench_profibus_upload)
endif()

# KelmarCom2 exchanges through the tool's own DP master to the simulated DP-V1 slave over a
# pseudo-terminal, against the floor that the bus timing itself sets.
if(TARGET kmrsimlib AND TARGET KMRFirmwareUploadProfibus)
  kmr_add_benchmark(bench_profibus_exchange
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_profibus_exchange.cpp
    LIBS KMRFirmwareUploadProfibus kmrsimlib)
endif()

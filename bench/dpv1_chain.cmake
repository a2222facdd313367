# A DP-V1 class-2 write and read of one KelmarCom2 request through fieldmaster, linkserial and
# the simulated converter, against the same frames exchanged over the raw simulated line.
if(TARGET fieldmaster AND TARGET kmrsimlib AND TARGET linkserial)
  kmr_add_benchmark(bench_dpv1_chain
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_dpv1_chain.cpp
    LIBS fieldmaster kmrsimlib KMRComm kmr_platform)
  add_dependencies(bench_dpv1_chain linkserial)
endif()

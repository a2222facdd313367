# PMPP request/answer over a pty against a raw pty ping-pong of the same bytes.
kmr_add_benchmark(bench_pmpp_exchange
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_pmpp_exchange.cpp
  LIBS KMRComm KMRXML KMRLogging)

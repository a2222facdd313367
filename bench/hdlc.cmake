# HDLC framing and unframing throughput against memcpy of the same bytes.
kmr_add_benchmark(bench_hdlc_framing SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_hdlc_framing.cpp LIBS KMRComm)

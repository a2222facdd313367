# The DP master's overhead per cycle step over a scripted FDL driver, against the same FDL
# call made directly.
if(TARGET fieldmaster_objects)
  add_library(benchfdl SHARED ${CMAKE_SOURCE_DIR}/profibus/fieldmaster/tests/FakeFdl.cpp)
  target_link_libraries(benchfdl PRIVATE KMRMessageQueue)
  target_include_directories(benchfdl PRIVATE ${CMAKE_SOURCE_DIR}/profibus/fieldmaster/tests
    ${CMAKE_SOURCE_DIR}/profibus/fieldmaster/include ${CMAKE_BINARY_DIR}/profibus/fieldmaster/include)
  kmr_add_benchmark(bench_fieldmaster_cycle
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_fieldmaster_cycle.cpp
    LIBS fieldmaster_objects)
  target_include_directories(bench_fieldmaster_cycle PRIVATE ${CMAKE_SOURCE_DIR}/profibus/fieldmaster/tests
    ${CMAKE_SOURCE_DIR}/profibus/fieldmaster/src)
  target_compile_definitions(bench_fieldmaster_cycle PRIVATE BENCH_FDL_DIR="$<TARGET_FILE_DIR:benchfdl>")
  add_dependencies(bench_fieldmaster_cycle benchfdl)
endif()

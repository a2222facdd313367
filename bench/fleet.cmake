# A flash script of eight controllers, sequential against parallel, with the real pauses
# (a plain program: one long run of several minutes), and a mixed run of PROFIBUS DP and UDP
# items, whose DP items run in kmrupload worker processes.
if(TARGET kmrsimlib AND TARGET KMRFleet AND TARGET kmrupload)
  add_executable(bench_fleet_flash ${CMAKE_CURRENT_SOURCE_DIR}/bench_fleet_flash.cpp)
  target_link_libraries(bench_fleet_flash PRIVATE KMRFleet kmrsimlib)
  target_compile_definitions(bench_fleet_flash PRIVATE KMRUPLOAD_PATH="$<TARGET_FILE:kmrupload>")
  add_dependencies(bench_fleet_flash kmrupload)
  kmr_warnings(bench_fleet_flash)
endif()

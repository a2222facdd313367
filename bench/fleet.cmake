# A flash script of eight controllers, sequential against parallel, with the real pauses
# (a plain program: one long run of several minutes).
if(TARGET kmrsimlib AND TARGET KMRFleet)
  add_executable(bench_fleet_flash ${CMAKE_CURRENT_SOURCE_DIR}/bench_fleet_flash.cpp)
  target_link_libraries(bench_fleet_flash PRIVATE KMRFleet kmrsimlib)
  kmr_warnings(bench_fleet_flash)
endif()

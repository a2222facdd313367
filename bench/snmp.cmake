# SNMP agent benchmark: get requests answered by kmrsnmpagent against snmpd, both on loopback.
find_program(KMR_SNMPD snmpd PATHS /usr/sbin REQUIRED)
kmr_add_benchmark(bench_snmp_agent
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_snmp_agent.cpp
  LIBS KMRBase)
add_dependencies(bench_snmp_agent kmrsnmpagent)
target_include_directories(bench_snmp_agent PRIVATE ${CMAKE_SOURCE_DIR}/libs/KMRComm/tests)
target_compile_definitions(bench_snmp_agent PRIVATE
  KMRSNMPAGENT_PROGRAM="$<TARGET_FILE:kmrsnmpagent>"
  KMRSNMPAGENT_MIB="${CMAKE_BINARY_DIR}/share/kmrsnmpagent/kmr-sign-mib.xml"
  KMR_SNMPD="${KMR_SNMPD}")

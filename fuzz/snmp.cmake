# libFuzzer targets for the SNMP side: messages through the agent core, MIB description files.
kmr_add_fuzzer(fuzz_snmp_agent
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_snmp_agent.cpp
  LIBS KMRComm)
# The second sender's requests are built and its answers read with the tests' BER helpers.
target_include_directories(fuzz_snmp_agent PRIVATE ${CMAKE_SOURCE_DIR}/libs/KMRComm/tests)
kmr_add_fuzzer(fuzz_mib_loader
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_mib_loader.cpp
  LIBS KMRComm)

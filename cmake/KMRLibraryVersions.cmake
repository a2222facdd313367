# ABI versions of the shared libraries, one line per library. VERSION is the file
# version (lib<name>.so.<VERSION>); SOVERSION is the ABI version a program records
# when it links. Raise a library's SOVERSION whenever its ABI changes; docs/abi.md
# says what counts as a change.
set(KMRBase_VERSION 1.0.0)
set(KMRBase_SOVERSION 1)
set(KMRLogging_VERSION 1.0.0)
set(KMRLogging_SOVERSION 1)
set(KMRXML_VERSION 1.0.0)
set(KMRXML_SOVERSION 1)
set(KMRContentManager_VERSION 1.0.0)
set(KMRContentManager_SOVERSION 1)
# 2: the factory interface takes the telegram length as unsigned int, transport
# errors carry std::error_code, and internal headers left the public set.
# 3: the SNMP agent, the socket peer and the MIB store carry new data members
# (datagram framing, load errors).
set(KMRComm_VERSION 3.0.0)
set(KMRComm_SOVERSION 3)
set(KMRMessageQueue_VERSION 1.0.0)
set(KMRMessageQueue_SOVERSION 1)
set(fieldmaster_VERSION 1.0.0)
set(fieldmaster_SOVERSION 1)
set(linkserial_VERSION 1.0.0)
set(linkserial_SOVERSION 1)
set(linkcard_VERSION 1.0.0)
set(linkcard_SOVERSION 1)

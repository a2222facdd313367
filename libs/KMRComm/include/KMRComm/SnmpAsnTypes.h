// Protocol::Snmp: the plain records of object identifiers and octet strings.
#pragma once

#include <cstdint>

namespace Protocol::Snmp
{
// An object identifier: idLength sub-identifiers at ids.
struct AsnObjectIdentifier
{
    uint32_t idLength = 0;
    uint32_t* ids = nullptr;
};

// Bytes at stream, length of them; dynamic says that the bytes are owned.
struct AsnOctetString
{
    uint8_t* stream = nullptr;
    uint32_t length = 0;
    bool dynamic = false;
};
} // namespace Protocol::Snmp

// Protocol::Snmp::Convert: conversions between SNMP values, texts, times and MIB store values.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRMIBVariant.h>
#include <KMRComm/SnmpVarBind.h>

#include <KMRBase/KMRString.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace Protocol::Snmp
{
struct IndexedSnmpPduWithTransmission;

// Static conversions without state. Calendar times are UTC (std::tm).
class KMRComm_API Convert
{
public:
    Convert() = delete;

    // Seconds from 1970-01-01 00:00:00 to the calendar time (cut to 32 bits).
    static uint32_t GetSecondsSinceEpochUnixTime(const std::tm& systemTime_i);
    // The calendar time that many seconds after 1970-01-01 00:00:00.
    static std::tm GetSystemTimeFromUnixEpochSeconds(uint32_t seconds_i);
    // celsius * 1.8 + 32, truncated toward zero.
    static int32_t GetFahrenheitFromCelsius(int32_t celsius_i);
    // Sub-identifiers in decimal joined by ".".
    static KMRString AsnOIDPartsToString(const uint32_t* ids_i, uint32_t count_i);
    // The binding's name as dotted text.
    static KMRString VarBindToString(const SnmpVarBind& varBind_i);
    static KMRString GetPostfixedOID(const KMRString& oid_i, const KMRString& suffix_i);
    static KMRString GetPostfixedOID(const KMRString& oid_i, int64_t number_i);
    static KMRString GetStringFromInteger(int64_t number_i);
    // The binding's octet string as "%02x" per byte, bytes separated by ":".
    static KMRString GetStringFromMessageIDCodeStream(const IndexedSnmpPduWithTransmission& request_i);
    // The binding's bytes as a text.
    static KMRString GetStringFromInputStream(const IndexedSnmpPduWithTransmission& request_i);
    // A value of at most 255 becomes a one-byte array, a larger one the integer 0.
    static void ReturnCComVariantPArray(uint32_t value_i, MibObjectManagement::KMRMIBVariant& variant_o);
    // Text bytes as a byte array.
    static MibObjectManagement::KMRMIBVariant ConvertStringToCComVariant(const KMRString& text_i);
    // Hexadecimal digit pairs (separators ":", " " and "-" skipped) as a byte array;
    // an odd or non-hexadecimal text gives an empty value.
    static MibObjectManagement::KMRMIBVariant ConvertHexStringToCComVariant(const KMRString& text_i);
    // A wide text as UTF-16LE bytes.
    static MibObjectManagement::KMRMIBVariant ConvertUnicodeStringToCComVariant(const std::wstring& text_i);
    // The binding's octet string as a byte array.
    static MibObjectManagement::KMRMIBVariant GetCVFromPStringStream(const SnmpVarBind& varBind_i);
    // A byte array (or text) as a text.
    static KMRString GetStringFromCVArray(const MibObjectManagement::KMRMIBVariant& value_i);
    // A byte array of UTF-16LE bytes as a wide text.
    static std::wstring GetUnicodeStringFromCVArray(const MibObjectManagement::KMRMIBVariant& value_i);
};
} // namespace Protocol::Snmp

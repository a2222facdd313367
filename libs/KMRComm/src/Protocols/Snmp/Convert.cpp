// Protocol::Snmp::Convert: time, temperature, OID, text and byte-array conversions.
#include <KMRComm/Convert.h>

#include <KMRComm/IndexedSnmpPduWithTransmission.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace Protocol::Snmp
{
using MibObjectManagement::KMRMIBVariant;

// timegm reads the fields as UTC and may normalise them, so it works on a copy. The uint32 cast
// keeps only seconds that fit, from 1970 onward.
uint32_t Convert::GetSecondsSinceEpochUnixTime(const std::tm& systemTime_i)
{
    std::tm copy = systemTime_i;
    return static_cast<uint32_t>(timegm(&copy));
}

// The zero-initialised result stays all zero if gmtime_r fails.
std::tm Convert::GetSystemTimeFromUnixEpochSeconds(uint32_t seconds_i)
{
    const std::time_t seconds = static_cast<std::time_t>(seconds_i);
    std::tm result{};
    gmtime_r(&seconds, &result);
    return result;
}

// For example, 37 gives (333 + 160) / 5 = 98. The int64 product keeps celsius * 9 from overflowing
// for large inputs.
int32_t Convert::GetFahrenheitFromCelsius(int32_t celsius_i)
{
    // (celsius * 9 + 160) / 5 equals celsius * 1.8 + 32 exactly, and integer division
    // truncates toward zero like the conversion of the scaled value.
    return static_cast<int32_t>((static_cast<int64_t>(celsius_i) * 9 + 160) / 5);
}

// Joins the ids with dots, so {1, 3, 6} gives "1.3.6". A null array or a count of 0 gives an empty
// string.
KMRString Convert::AsnOIDPartsToString(const uint32_t* ids_i, uint32_t count_i)
{
    std::string text;
    for (uint32_t i = 0; ids_i != nullptr && i < count_i; ++i)
    {
        if (i != 0)
            text += '.';
        text += std::to_string(ids_i[i]);
    }
    return KMRString(text);
}

KMRString Convert::VarBindToString(const SnmpVarBind& varBind_i)
{
    return AsnOIDPartsToString(varBind_i.GetNameIds(), varBind_i.GetOidLength());
}

KMRString Convert::GetPostfixedOID(const KMRString& oid_i, const KMRString& suffix_i)
{
    return oid_i + suffix_i;
}

KMRString Convert::GetPostfixedOID(const KMRString& oid_i, int64_t number_i)
{
    return oid_i + "." + GetStringFromInteger(number_i);
}

KMRString Convert::GetStringFromInteger(int64_t number_i)
{
    return KMRString(std::to_string(number_i));
}

// Writes each byte of the bound string as two lowercase hex digits joined by colons, so 0x0A 0xFF
// gives "0a:ff". No binding gives an empty string.
KMRString Convert::GetStringFromMessageIDCodeStream(const IndexedSnmpPduWithTransmission& request_i)
{
    const SnmpVarBind* binding = request_i.GetVarBind();
    KMRString text;
    for (uint32_t i = 0; binding != nullptr && i < binding->GetStringLength(); ++i)
    {
        if (i != 0)
            text += ":";
        text.AppendFormat("%02x", binding->GetStringStreamByteToken(i));
    }
    return text;
}

// The length is passed explicitly, so the stream is not read up to a terminator.
KMRString Convert::GetStringFromInputStream(const IndexedSnmpPduWithTransmission& request_i)
{
    const SnmpVarBind* binding = request_i.GetVarBind();
    if (binding == nullptr)
        return KMRString();
    return KMRString(reinterpret_cast<const char*>(binding->GetStringStream()),
                     static_cast<int>(binding->GetStringLength()));
}

// Values 0..255 become a one-byte array, so 7 gives {0x07}. Larger values, such as 300, give the
// integer 0 instead of bytes.
void Convert::ReturnCComVariantPArray(uint32_t value_i, KMRMIBVariant& variant_o)
{
    if (value_i <= 255)
    {
        const uint8_t byte = static_cast<uint8_t>(value_i);
        variant_o = KMRMIBVariant::FromBytes(&byte, 1);
    }
    else
    {
        variant_o = KMRMIBVariant::FromInt(0);
    }
}

KMRMIBVariant Convert::ConvertStringToCComVariant(const KMRString& text_i)
{
    return KMRMIBVariant::FromBytes(text_i.GetString(), static_cast<size_t>(text_i.GetLength()));
}

// Skips ':', ' ' and '-' as separators, so "aa:0B" gives {0xAA, 0x0B}. Any other non-hex
// character, or an odd number of digits, returns a default-constructed variant.
KMRMIBVariant Convert::ConvertHexStringToCComVariant(const KMRString& text_i)
{
    std::string digits;
    for (int i = 0; i < text_i.GetLength(); ++i)
    {
        const char ch = text_i.GetAt(i);
        if (ch == ':' || ch == ' ' || ch == '-')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(ch)))
            return KMRMIBVariant();
        digits += ch;
    }
    if (digits.size() % 2 != 0)
        return KMRMIBVariant();
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return KMRMIBVariant::FromBytes(std::move(bytes));
}

// Each character keeps only its low 16 bits and is written low byte first, so L"A" gives 0x41
// 0x00.
KMRMIBVariant Convert::ConvertUnicodeStringToCComVariant(const std::wstring& text_i)
{
    std::vector<uint8_t> bytes;
    for (wchar_t ch : text_i)
    {
        const auto unit = static_cast<uint32_t>(ch) & 0xFFFFu;
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return KMRMIBVariant::FromBytes(std::move(bytes));
}

KMRMIBVariant Convert::GetCVFromPStringStream(const SnmpVarBind& varBind_i)
{
    return KMRMIBVariant::FromBytes(varBind_i.GetStringStream(), varBind_i.GetStringLength());
}

// Text is returned directly. Every other kind goes through GetBytes, which is empty unless the
// variant holds a byte array.
KMRString Convert::GetStringFromCVArray(const KMRMIBVariant& value_i)
{
    if (value_i.GetKind() == KMRMIBVariant::TEXT)
        return KMRString(value_i.GetText());
    const auto& bytes = value_i.GetBytes();
    return KMRString(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// Reverses ConvertUnicodeStringToCComVariant by reading pairs low byte first. A trailing odd byte
// is ignored.
std::wstring Convert::GetUnicodeStringFromCVArray(const KMRMIBVariant& value_i)
{
    const auto& bytes = value_i.GetBytes();
    std::wstring text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
    return text;
}
} // namespace Protocol::Snmp

// Tests of the SNMP value types: variable bindings and the Convert helpers.
#include <KMRComm/Convert.h>

#include <KMRComm/IndexedSnmpPduWithTransmission.h>
#include <KMRComm/SnmpVarBind.h>

#include <gtest/gtest.h>

using namespace Protocol::Snmp;
using MibObjectManagement::KMRMIBVariant;

TEST(SnmpVarBindTest, NamesParseFromDottedTextAndSettersReplaceTheValue)
{
    // The name ends in 4294967295, the largest 32-bit value, so it must parse into five parts
    // without wrapping. Asking for part 5, one past the end, gives 0. The binding counts as empty
    // because no value has been set yet.
    SnmpVarBind binding(KMRString("1.3.6.1.4294967295"));
    EXPECT_EQ(binding.GetOidLength(), 5u);
    EXPECT_EQ(binding.GetOIDToken(4), 4294967295u);
    EXPECT_EQ(binding.GetOIDToken(5), 0u);
    EXPECT_EQ(Convert::VarBindToString(binding), KMRString("1.3.6.1.4294967295"));
    EXPECT_TRUE(binding.IsEmpty());

    const uint8_t text[] = {'a', 'b', 'c'};
    binding.SetOctetStringValue(text, 3);
    EXPECT_EQ(binding.GetType(), 4);
    EXPECT_EQ(binding.GetStringLength(), 3u);
    EXPECT_EQ(binding.GetStringStreamByteToken(2), 'c');
    // Byte 3 of a three-byte string is past the end and reads as 0.
    EXPECT_EQ(binding.GetStringStreamByteToken(3), 0);
    // Each setter replaces the type code and also the stored value. After the OID value the string
    // length drops to 0, and after the counter the OID length drops to 0, so no earlier value
    // lingers.
    binding.SetOidValue(KMRString("1.3.6"));
    EXPECT_EQ(binding.GetType(), 6);
    EXPECT_EQ(binding.GetStringLength(), 0u);
    EXPECT_EQ(binding.GetOidValue().idLength, 3u);
    binding.SetCounterValue(7);
    EXPECT_EQ(binding.GetType(), 0x41);
    EXPECT_EQ(binding.GetOidValue().idLength, 0u);
    binding.SetGaugeValue(8);
    EXPECT_EQ(binding.GetType(), 0x42);
    binding.SetTimeticksValue(9);
    EXPECT_EQ(binding.GetType(), 0x43);
    binding.SetIpaddressValue(text, 3);
    EXPECT_EQ(binding.GetType(), 0x40);
    // Dispose clears the name as well as the value, so the OID length falls to 0 too.
    binding.Dispose();
    EXPECT_TRUE(binding.IsEmpty());
    EXPECT_EQ(binding.GetOidLength(), 0u);
}

TEST(ConvertTest, NumbersTimesAndOids)
{
    // Only the whole part of the exact Fahrenheit value is kept, with the fraction dropped: 1 °C
    // is 33.8 and gives 33, 37 °C is 98.6 and gives 98, and -1 °C is 30.2 and gives 30.
    const std::pair<int32_t, int32_t> temperatures[] = {{-40, -40}, {0, 32}, {100, 212}, {-1, 30}, {1, 33}, {37, 98}};
    for (const auto& [celsius, fahrenheit] : temperatures)
        EXPECT_EQ(Convert::GetFahrenheitFromCelsius(celsius), fahrenheit) << celsius;
    // The suffix is joined with one dot whether it is given as a number or as text that already
    // starts with a dot.
    EXPECT_EQ(Convert::GetPostfixedOID("1.3.6", 2), KMRString("1.3.6.2"));
    EXPECT_EQ(Convert::GetPostfixedOID("1.3.6", ".0"), KMRString("1.3.6.0"));
    EXPECT_EQ(Convert::GetStringFromInteger(-12), KMRString("-12"));
    const uint32_t ids[] = {1, 3, 6, 1};
    EXPECT_EQ(Convert::AsnOIDPartsToString(ids, 4), KMRString("1.3.6.1"));
    // A count of zero parts gives an empty string.
    EXPECT_EQ(Convert::AsnOIDPartsToString(ids, 0), KMRString(""));

    // 4294967295 seconds, the largest unsigned 32-bit count, falls in 2106 and converts back
    // exactly, as 0 does, so neither end of the range wraps.
    const std::tm time = Convert::GetSystemTimeFromUnixEpochSeconds(4294967295u);
    EXPECT_EQ(time.tm_year + 1900, 2106);
    EXPECT_EQ(Convert::GetSecondsSinceEpochUnixTime(time), 4294967295u);
    EXPECT_EQ(Convert::GetSecondsSinceEpochUnixTime(Convert::GetSystemTimeFromUnixEpochSeconds(0)), 0u);
}

TEST(ConvertTest, TextsAndByteArrays)
{
    KMRMIBVariant value;
    // A value that fits in a byte becomes a one-byte array; 256 does not fit, and the expected
    // result is then the integer 0.
    Convert::ReturnCComVariantPArray(255, value);
    EXPECT_EQ(value, KMRMIBVariant::FromBytes(std::vector<uint8_t>{255}));
    Convert::ReturnCComVariantPArray(256, value);
    EXPECT_EQ(value, KMRMIBVariant::FromInt(0));

    // Hex pairs are split at colons and read in either case. An incomplete last pair or a non-hex
    // digit makes the whole result empty.
    EXPECT_EQ(Convert::ConvertHexStringToCComVariant("0a:FF:10"),
              KMRMIBVariant::FromBytes(std::vector<uint8_t>{0x0A, 0xFF, 0x10}));
    EXPECT_TRUE(Convert::ConvertHexStringToCComVariant("0a:F").IsEmpty());
    EXPECT_TRUE(Convert::ConvertHexStringToCComVariant("zz").IsEmpty());
    // Both the narrow and the wide form must round-trip, the wide one including a non-ASCII
    // character.
    EXPECT_EQ(Convert::GetStringFromCVArray(Convert::ConvertStringToCComVariant("sign")), KMRString("sign"));
    EXPECT_EQ(Convert::GetUnicodeStringFromCVArray(Convert::ConvertUnicodeStringToCComVariant(L"Zü")), L"Zü");

    KMRSnmpPdu pdu;
    auto binding = std::make_unique<SnmpVarBind>(KMRString("1.3"));
    const uint8_t code[] = {0x01, 0xAB, 0x00};
    binding->SetOctetStringValue(code, 3);
    pdu.AddVarBind(std::move(binding));
    // The request points at var bind 0 of the PDU. Its octet string prints as lowercase hex pairs
    // joined by colons, and the same three bytes come back as a byte array.
    const IndexedSnmpPduWithTransmission request{&pdu, 0, nullptr};
    EXPECT_EQ(Convert::GetStringFromMessageIDCodeStream(request), KMRString("01:ab:00"));
    EXPECT_EQ(Convert::GetCVFromPStringStream(*pdu.GetVarBind(0)), KMRMIBVariant::FromBytes(code, 3));
    // Index 1 lies past the single var bind, so both the code string and the OID come back empty.
    const IndexedSnmpPduWithTransmission beyond{&pdu, 1, nullptr};
    EXPECT_EQ(Convert::GetStringFromMessageIDCodeStream(beyond), KMRString(""));
    EXPECT_EQ(beyond.GetOid(), KMRString(""));
}

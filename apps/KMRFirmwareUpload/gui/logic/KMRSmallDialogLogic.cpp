// KMRSmallDialogLogic: protocol address checks and labels, LED test timer set and get.
#include "KMRSmallDialogLogic.h"

#include "KMRServiceCommands.h"

#include <cstdlib>

// Maps the combo box index of PROTOCOL_NAMES to the protocol type: KelmarCom2 (0) gives 0, VARON
// (1) gives 3 and quorvaNX (2) gives 4. Any other index, negative ones included, gives
// UNKNOWN_TYPE.
int KMRProtocolAddressLogic::ProtocolType(int index_i)
{
    switch (index_i)
    {
    case 0:
        return 0;
    case 1:
        return 3;
    case 2:
        return 4;
    default:
        return UNKNOWN_TYPE;
    }
}

uint8_t KMRProtocolAddressLogic::TypeByte(int type_i)
{
    // Only the three known types pass through unchanged. UNKNOWN_TYPE (-1) or any other value goes
    // out as 0, the same byte as KelmarCom2, so a Get with an unknown type asks for type 0.
    return type_i == 0 || type_i == 3 || type_i == 4 ? static_cast<uint8_t>(type_i) : 0;
}

bool KMRProtocolAddressLogic::CheckAddressConsistency(int type_i, const Addresses& addresses_i)
{
    switch (type_i)
    {
    case 0:
    case 4:
        return true;
    // Only the first six of the twelve entries are checked for VARON. For example {0,0,5,0,0,0}
    // passes, six zeros fail because none is set, and a 255 anywhere among the six fails at once.
    case 3:
    {
        bool anySet = false;
        for (int i = 0; i < 6; ++i)
        {
            if (addresses_i[i] == 255)
                return false;
            anySet = anySet || addresses_i[i] != 0;
        }
        return anySet;
    }
    default:
        return false;
    }
}

// Takes the combo box index, not the protocol type. Index 1 gives VARON's six IEC870 labels, 2
// gives quorvaNX's single one with the rest marked "not used [0]", and 0 or any other index gives
// the twelve KC2 labels.
std::array<const char*, KMRProtocolAddressLogic::ADDRESS_COUNT> KMRProtocolAddressLogic::Labels(int index_i)
{
    constexpr const char* unused = "not used [0]";
    switch (index_i)
    {
    case 1:
        return {"IEC870 slave address 1 [1..254] (Textzeile)",
                "IEC870 slave address 2 [0..254] (Graphikteil 1)",
                "IEC870 slave address 3 [0..254] (Flasher)",
                "IEC870 slave address 4 [0..254] (Helligkeit vorne)",
                "IEC870 slave address 5 [0..254] (Helligkeit hinten)",
                "IEC870 slave address 6 [0..254] (Graphikteil 2)",
                unused,
                unused,
                unused,
                unused,
                unused,
                unused};
    case 2:
        return {"IEC870 slave address [0..254]",
                unused,
                unused,
                unused,
                unused,
                unused,
                unused,
                unused,
                unused,
                unused,
                unused,
                unused};
    default:
        return {"KC2 slave address [0, 1..240]",     "KC2 sub address [0, 1..240]",
                "KC2 group address 1 [0, 241..250]", "KC2 group address 2 [0, 241..250]",
                "KC2 group address 3 [0, 241..250]", "KC2 group address 4 [0, 241..250]",
                "KC2 group address 5 [0, 241..250]", "KC2 group address 6 [0, 241..250]",
                "KC2 group address 7 [0, 241..250]", "KC2 group address 8 [0, 241..250]",
                "KC2 group address 9 [0, 241..250]", "KC2 group address 10 [0, 241..250]"};
    }
}

uint8_t KMRProtocolAddressLogic::ByteFromText(const char* text_i)
{
    // Parses base 10 with no end pointer, so text without leading digits gives 0. The long is then
    // cut to its low 8 bits, so "300" gives 44 and "-1" gives 255, which VARON's check refuses.
    return static_cast<uint8_t>(std::strtol(text_i, nullptr, 10));
}

bool KMRProtocolAddressLogic::Get(FirmwareUpload& engine_i, IKMRUserInterface& ui_i, int type_i, Addresses& addresses_o)
{
    try
    {
        // Reads into a local copy so addresses_o keeps its old values when the request throws.
        Addresses read{};
        engine_i.GetProtocolAddress(TypeByte(type_i), read.data());
        addresses_o = read;
        return true;
    }
    catch (...)
    {
        KMRServiceCommands::ShowFailure(ui_i, "Error");
        return false;
    }
}

bool KMRProtocolAddressLogic::Set(FirmwareUpload& engine_i, IKMRUserInterface& ui_i, int type_i,
                                  const Addresses& addresses_i)
{
    // The consistency check comes first, so incorrect VARON addresses or an unknown type send
    // nothing to the controller.
    if (!CheckAddressConsistency(type_i, addresses_i))
    {
        ui_i.MessageBox(INCORRECT_ADDRESSES, "Error", EKMRIcon::Error, EKMRButtons::Ok);
        return false;
    }
    try
    {
        engine_i.SetProtocolAddress(TypeByte(type_i), addresses_i.data());
    }
    catch (...)
    {
        KMRServiceCommands::ShowFailure(ui_i, "Error");
        return false;
    }
    // Shown only after SetProtocolAddress returned without throwing; a failure leaves just the
    // error box.
    ui_i.MessageBox("Address changed!", "Done", EKMRIcon::Information, EKMRButtons::Ok);
    return true;
}

bool KMRLedTestTimerLogic::Set(FirmwareUpload& engine_i, IKMRUserInterface& ui_i, const KMRString& text_i)
{
    if (text_i.IsEmpty())
    {
        ui_i.MessageBox("Please enter a value!", "Error", EKMRIcon::Error, EKMRButtons::Ok);
        return false;
    }
    try
    {
        // Only an empty edit is refused above. Non-empty text without leading digits, such as
        // "abc", is parsed as 0 and sent as 0.
        engine_i.SetLedTestTimer(static_cast<uint16_t>(std::strtoul(text_i.GetString(), nullptr, 10)));
        return true;
    }
    catch (...)
    {
        KMRServiceCommands::ShowFailure(ui_i, "Error");
        return false;
    }
}

bool KMRLedTestTimerLogic::Get(FirmwareUpload& engine_i, IKMRUserInterface& ui_i, uint16_t& value_o)
{
    try
    {
        // value_o changes only when GetLedTestTimer returns; on a throw it keeps what the caller
        // passed in.
        value_o = engine_i.GetLedTestTimer();
        return true;
    }
    catch (...)
    {
        KMRServiceCommands::ShowFailure(ui_i, "Error");
        return false;
    }
}

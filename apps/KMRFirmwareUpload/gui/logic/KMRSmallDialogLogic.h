// KMRSmallDialogLogic: the checks and exchanges of the protocol address and LED test timer dialogs.
#pragma once

#include "FirmwareUpload.h"
#include "IKMRUserInterface.h"

#include <array>
#include <cstdint>

// Protocol types of the address dialog: combo box entries, type bytes and checks.
class KMRProtocolAddressLogic
{
public:
    static constexpr int ADDRESS_COUNT = 12;
    using Addresses = std::array<uint8_t, ADDRESS_COUNT>;

    static constexpr const char* PROTOCOL_NAMES[3] = {"KelmarCom2", "VARON", "quorvaNX"};
    // The protocol type of a selection that is none of the entries.
    static constexpr int UNKNOWN_TYPE = -1;
    static constexpr const char* INCORRECT_ADDRESSES =
        "The specified addresses are incorrect.\nPlease refer to the documentation and correct the values!\n\n"
        "Address will not be changed!";

    // The protocol type of a combo box entry: 0, 3, 4, or UNKNOWN_TYPE.
    static int ProtocolType(int index_i);
    // The type byte the requests carry; an unknown type sends 0.
    static uint8_t TypeByte(int type_i);
    // VARON (3) needs one of its six addresses set and none at 255; KelmarCom2 and
    // quorvaNX are not checked; an unknown type never passes.
    static bool CheckAddressConsistency(int type_i, const Addresses& addresses_i);
    // The 12 edit labels of a combo box entry.
    static std::array<const char*, ADDRESS_COUNT> Labels(int index_i);
    // An edit's decimal text cut to 8 bits ("300" gives 44).
    static uint8_t ByteFromText(const char* text_i);

    // "Get" and "Set" for a protocol type, with their messages; true on success.
    static bool Get(FirmwareUpload& engine_i, IKMRUserInterface& ui_i, int type_i, Addresses& addresses_o);
    static bool Set(FirmwareUpload& engine_i, IKMRUserInterface& ui_i, int type_i, const Addresses& addresses_i);
};

class KMRLedTestTimerLogic
{
public:
    // "Set": the edit's decimal text cut to 16 bits ("70000" gives 4464); true on success.
    static bool Set(FirmwareUpload& engine_i, IKMRUserInterface& ui_i, const KMRString& text_i);
    // "Get": true and the value on success.
    static bool Get(FirmwareUpload& engine_i, IKMRUserInterface& ui_i, uint16_t& value_o);
};

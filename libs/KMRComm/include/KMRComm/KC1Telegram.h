// KC1Telegram: the base of the KC1 request and response frames, with the KC1 command constants.
#pragma once

#include <KMRComm/KC1FamilyTelegram.h>
#include <KMRComm/KMRCommExport.h>

// The KC1 family: the frame and the common commands of KC1FamilyTelegram, the KC1-only
// commands below and the KC1 command-to-kind table. Requests and responses: KC1SendTelegram,
// KC1ReceiveTelegram. Thread safety: not locked; see KMRAbstractTelegram.
class KMRComm_API KC1Telegram : public KC1FamilyTelegram
{
public:
    // The request kind of a command (KC1 table); 0 for commands without one.
    static ETelegram GetRequestTelegramFromCmd(unsigned char cmd_i);
    ~KC1Telegram() override;

    // KC1-only commands; none of them has a request kind.
    static constexpr unsigned char CMD_SYNCBLINK = 0x19;
    static constexpr unsigned char CMD_START_DORMANT_MESSAGE = 0x43;
    static constexpr unsigned char CMD_ACTIVATE_DORMANT_MESSAGE = 0x44;
    static constexpr unsigned char CMD_GETLUXVALUE = 0x50;

protected:
    explicit KC1Telegram(ETelegram eTelegram_i = ENone);

    // The places named in the exceptions of the family's requests and responses.
    static constexpr const char* REQUEST_INITIALIZE_WHERE = "KC1SendTelegram::InitializeTelegram";
    static constexpr const char* RESPONSE_INITIALIZE_WHERE = "KC1ReceiveTelegram::InitializeTelegram";
    static constexpr const char* RESPONSE_GETCOUNT_WHERE = "KC1ReceiveTelegram::GetCount";
};

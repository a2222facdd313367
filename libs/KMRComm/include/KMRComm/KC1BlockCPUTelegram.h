// KC1BlockCPUTelegram: the base of the KC1 block-CPU request and response frames, with their command constants.
#pragma once

#include <KMRComm/KC1FamilyTelegram.h>
#include <KMRComm/KMRCommExport.h>

// The KC1 family of block-processor controllers: KC1 frames (KC1FamilyTelegram) with additional
// block commands and their own command-to-kind table. A separate class tree from KC1Telegram.
// Requests and responses: KC1BlockCPUSendTelegram, KC1BlockCPUReceiveTelegram.
// Thread safety: not locked; see KMRAbstractTelegram.
class KMRComm_API KC1BlockCPUTelegram : public KC1FamilyTelegram
{
public:
    // The request kind of a command: the block commands, then the commands shared with KC1.
    static ETelegram GetRequestTelegramFromCmd(unsigned char cmd_i);
    ~KC1BlockCPUTelegram() override;

    static constexpr unsigned char CMD_BLOCK_SENDPICTURE0 = 0x00;
    // The block LED status and LED test requests share one command byte.
    static constexpr unsigned char CMD_BLOCK_GETLEDSTATUS = 0xF8;
    static constexpr unsigned char CMD_BLOCK_REQUESTLEDTEST = 0xF8;
    static constexpr unsigned char CMD_BLOCK_SETINTENSITY = 0xF9;
    static constexpr unsigned char CMD_BLOCK_SYNCPICTURE = 0xFA;

protected:
    explicit KC1BlockCPUTelegram(ETelegram eTelegram_i = ENone);

    // The places named in the exceptions of the family's requests and responses.
    static constexpr const char* REQUEST_INITIALIZE_WHERE = "KC1BlockCPUSendTelegram::InitializeTelegram";
    static constexpr const char* RESPONSE_INITIALIZE_WHERE = "KC1BlockCPUReceiveTelegram::InitializeTelegram";
    static constexpr const char* RESPONSE_GETCOUNT_WHERE = "KC1BlockCPUReceiveTelegram::GetCount";
};

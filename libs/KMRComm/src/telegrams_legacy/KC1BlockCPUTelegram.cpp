// KC1BlockCPUTelegram: the block-CPU command table.
#include <KMRComm/KC1BlockCPUTelegram.h>

KC1BlockCPUTelegram::KC1BlockCPUTelegram(ETelegram eTelegram_i) : KC1FamilyTelegram(eTelegram_i) {}

KC1BlockCPUTelegram::~KC1BlockCPUTelegram() = default;

// The four block-CPU commands take precedence over the common table; every other command falls
// through to _GetCommonRequestTelegram, which answers ENone for a command it does not know.
ETelegram KC1BlockCPUTelegram::GetRequestTelegramFromCmd(unsigned char cmd_i)
{
    switch (cmd_i)
    {
    case CMD_BLOCK_SENDPICTURE0:
        return ESetContent;
    case CMD_BLOCK_GETLEDSTATUS: // also CMD_BLOCK_REQUESTLEDTEST
        return EPerformLEDTest;
    case CMD_BLOCK_SETINTENSITY:
        return ESetBrightness;
    case CMD_BLOCK_SYNCPICTURE:
        return EActivateContent;
    default:
        return _GetCommonRequestTelegram(cmd_i);
    }
}

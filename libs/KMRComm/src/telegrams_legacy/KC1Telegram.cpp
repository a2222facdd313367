// KC1Telegram: the KC1 command table.
#include <KMRComm/KC1Telegram.h>

KC1Telegram::KC1Telegram(ETelegram eTelegram_i) : KC1FamilyTelegram(eTelegram_i) {}

KC1Telegram::~KC1Telegram() = default;

ETelegram KC1Telegram::GetRequestTelegramFromCmd(unsigned char cmd_i)
{
    // The KC1-only commands have no kind: the common table answers every command.
    return _GetCommonRequestTelegram(cmd_i);
}

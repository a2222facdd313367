// KC1ReceiveTelegram: a KC1 response frame (controller to master) and the response stream splitter.
#pragma once

#include <KMRComm/KC1FamilyReceiveTelegram.h>
#include <KMRComm/KC1Telegram.h>
#include <KMRComm/KMRCommExport.h>

// A KC1 response; frame, splitter and accessors in KC1FamilyReceiveTelegram.
// Thread safety: not locked; SplitTelegram may run on a shared prototype.
class KMRComm_API KC1ReceiveTelegram : public KC1FamilyReceiveTelegram<KC1Telegram>
{
public:
    using KC1FamilyReceiveTelegram<KC1Telegram>::KC1FamilyReceiveTelegram;
    ~KC1ReceiveTelegram() override;
};

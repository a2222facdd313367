// KC1SendTelegram: a KC1 request frame (master to controller).
#pragma once

#include <KMRComm/KC1FamilySendTelegram.h>
#include <KMRComm/KC1Telegram.h>
#include <KMRComm/KMRCommExport.h>

// A KC1 request; frame, constructors and accessors in KC1FamilySendTelegram, the command
// table in KC1Telegram. Thread safety: not locked; see KMRAbstractTelegram.
class KMRComm_API KC1SendTelegram : public KC1FamilySendTelegram<KC1Telegram>
{
public:
    using KC1FamilySendTelegram<KC1Telegram>::KC1FamilySendTelegram;
    ~KC1SendTelegram() override;
};

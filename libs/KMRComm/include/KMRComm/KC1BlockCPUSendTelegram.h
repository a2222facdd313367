// KC1BlockCPUSendTelegram: a KC1 block-CPU request frame (master to controller).
#pragma once

#include <KMRComm/KC1BlockCPUTelegram.h>
#include <KMRComm/KC1FamilySendTelegram.h>
#include <KMRComm/KMRCommExport.h>

// A KC1 block-CPU request; frame, constructors and accessors in KC1FamilySendTelegram, the command
// table in KC1BlockCPUTelegram. Thread safety: not locked; see KMRAbstractTelegram.
class KMRComm_API KC1BlockCPUSendTelegram : public KC1FamilySendTelegram<KC1BlockCPUTelegram>
{
public:
    using KC1FamilySendTelegram<KC1BlockCPUTelegram>::KC1FamilySendTelegram;
    ~KC1BlockCPUSendTelegram() override;
};

// KC1BlockCPUReceiveTelegram: a KC1 block-CPU response frame (controller to master) and the response stream splitter.
#pragma once

#include <KMRComm/KC1BlockCPUTelegram.h>
#include <KMRComm/KC1FamilyReceiveTelegram.h>
#include <KMRComm/KMRCommExport.h>

// A KC1 block-CPU response; frame, splitter and accessors in KC1FamilyReceiveTelegram.
// Thread safety: not locked; SplitTelegram may run on a shared prototype.
class KMRComm_API KC1BlockCPUReceiveTelegram : public KC1FamilyReceiveTelegram<KC1BlockCPUTelegram>
{
public:
    using KC1FamilyReceiveTelegram<KC1BlockCPUTelegram>::KC1FamilyReceiveTelegram;
    ~KC1BlockCPUReceiveTelegram() override;
};

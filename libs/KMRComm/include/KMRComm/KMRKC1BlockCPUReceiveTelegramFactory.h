// KMRKC1BlockCPUReceiveTelegramFactory: the telegram factory of KC1 block-CPU responses.
#pragma once

#include <KMRComm/KC1BlockCPUReceiveTelegram.h>
#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRFamilyTelegramFactory.h>

// Creates KC1 block-CPU responses: the prototype whose SplitTelegram cuts received streams, and a
// response copied from one cut frame (throws KMRException, plausibility, for bytes that do not
// begin with a valid response). Every result is new and owned by the caller.
// Thread safety: stateless; usable from any thread.
class KMRComm_API KMRKC1BlockCPUReceiveTelegramFactory : public KMRFamilyTelegramFactory<KC1BlockCPUReceiveTelegram>
{
public:
    ~KMRKC1BlockCPUReceiveTelegramFactory() override;
};

// KMRKC1BlockCPUSendTelegramFactory: the telegram factory of KC1 block-CPU requests.
#pragma once

#include <KMRComm/KC1BlockCPUSendTelegram.h>
#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRFamilyTelegramFactory.h>

// Creates KC1 block-CPU requests: the prototype and, from any bytes, an empty request (requests are
// never parsed from received bytes). Every result is new and owned by the caller.
// Thread safety: stateless; usable from any thread.
class KMRComm_API KMRKC1BlockCPUSendTelegramFactory : public KMRFamilyTelegramFactory<KC1BlockCPUSendTelegram>
{
public:
    ~KMRKC1BlockCPUSendTelegramFactory() override;
};

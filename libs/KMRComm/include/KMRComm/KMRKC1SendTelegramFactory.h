// KMRKC1SendTelegramFactory: the telegram factory of KC1 requests.
#pragma once

#include <KMRComm/KC1SendTelegram.h>
#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRFamilyTelegramFactory.h>

// Creates KC1 requests: the prototype and, from any bytes, an empty request (requests are
// never parsed from received bytes). Every result is new and owned by the caller.
// Thread safety: stateless; usable from any thread.
class KMRComm_API KMRKC1SendTelegramFactory : public KMRFamilyTelegramFactory<KC1SendTelegram>
{
public:
    ~KMRKC1SendTelegramFactory() override;
};

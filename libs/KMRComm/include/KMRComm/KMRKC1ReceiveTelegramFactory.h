// KMRKC1ReceiveTelegramFactory: the telegram factory of KC1 responses.
#pragma once

#include <KMRComm/KC1ReceiveTelegram.h>
#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRFamilyTelegramFactory.h>

// Creates KC1 responses: the prototype whose SplitTelegram cuts received streams, and a
// response copied from one cut frame (throws KMRException, plausibility, for bytes that do not
// begin with a valid response). Every result is new and owned by the caller.
// Thread safety: stateless; usable from any thread.
class KMRComm_API KMRKC1ReceiveTelegramFactory : public KMRFamilyTelegramFactory<KC1ReceiveTelegram>
{
public:
    ~KMRKC1ReceiveTelegramFactory() override;
};

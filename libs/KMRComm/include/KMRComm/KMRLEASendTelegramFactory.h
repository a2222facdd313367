// KMRLEASendTelegramFactory: the telegram factory of LEA requests.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRFamilyTelegramFactory.h>
#include <KMRComm/LEASendTelegram.h>

// Creates empty LEA requests: CreateTelegram() a new default LEASendTelegram, owned by the
// caller; CreateTelegram(p, len) null, because LEA requests are never built from bytes.
// Thread safety: stateless; usable from any thread.
class KMRComm_API KMRLEASendTelegramFactory : public KMRFamilyTelegramFactory<LEASendTelegram>
{
public:
    ~KMRLEASendTelegramFactory() override;
};

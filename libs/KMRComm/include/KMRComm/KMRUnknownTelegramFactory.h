// KMRUnknownTelegramFactory: the telegram factory that passes received bytes on uninterpreted.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRFamilyTelegramFactory.h>
#include <KMRComm/KMRUnknownTelegram.h>

// Creates KMRUnknownTelegram objects: an empty one, or a copy of the given bytes.
// Thread safety: stateless; usable from any thread.
class KMRComm_API KMRUnknownTelegramFactory : public KMRFamilyTelegramFactory<KMRUnknownTelegram>
{
public:
    ~KMRUnknownTelegramFactory() override;
};

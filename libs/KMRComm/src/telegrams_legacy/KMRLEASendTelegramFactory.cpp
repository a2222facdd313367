// KMRLEASendTelegramFactory: empty LEA requests.
#include <KMRComm/KMRLEASendTelegramFactory.h>

KMRLEASendTelegramFactory::~KMRLEASendTelegramFactory() = default;

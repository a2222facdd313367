// KMRUnknownTelegramFactory: creates unknown telegrams.
#include <KMRComm/KMRUnknownTelegramFactory.h>

KMRUnknownTelegramFactory::~KMRUnknownTelegramFactory() = default;

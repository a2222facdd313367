// KMRKC1SendTelegramFactory: KC1 requests for transmissions.
#include <KMRComm/KMRKC1SendTelegramFactory.h>

KMRKC1SendTelegramFactory::~KMRKC1SendTelegramFactory() = default;

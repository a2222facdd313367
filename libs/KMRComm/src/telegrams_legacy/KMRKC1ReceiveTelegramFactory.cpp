// KMRKC1ReceiveTelegramFactory: KC1 responses for transmissions.
#include <KMRComm/KMRKC1ReceiveTelegramFactory.h>

KMRKC1ReceiveTelegramFactory::~KMRKC1ReceiveTelegramFactory() = default;

// KMRKC1BlockCPUSendTelegramFactory: KC1 block-CPU requests for transmissions.
#include <KMRComm/KMRKC1BlockCPUSendTelegramFactory.h>

KMRKC1BlockCPUSendTelegramFactory::~KMRKC1BlockCPUSendTelegramFactory() = default;

// KMRKC1BlockCPUReceiveTelegramFactory: KC1 block-CPU responses for transmissions.
#include <KMRComm/KMRKC1BlockCPUReceiveTelegramFactory.h>

KMRKC1BlockCPUReceiveTelegramFactory::~KMRKC1BlockCPUReceiveTelegramFactory() = default;

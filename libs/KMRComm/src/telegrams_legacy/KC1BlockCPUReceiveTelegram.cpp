// KC1BlockCPUReceiveTelegram: the KC1 block-CPU response class (its behaviour is KC1FamilyReceiveTelegram's).
#include <KMRComm/KC1BlockCPUReceiveTelegram.h>

KC1BlockCPUReceiveTelegram::~KC1BlockCPUReceiveTelegram() = default;

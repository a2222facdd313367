// KC1BlockCPUSendTelegram: the KC1 block-CPU request class (its behaviour is KC1FamilySendTelegram's).
#include <KMRComm/KC1BlockCPUSendTelegram.h>

KC1BlockCPUSendTelegram::~KC1BlockCPUSendTelegram() = default;

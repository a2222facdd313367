// KC1ReceiveTelegram: the KC1 response class (its behaviour is KC1FamilyReceiveTelegram's).
#include <KMRComm/KC1ReceiveTelegram.h>

KC1ReceiveTelegram::~KC1ReceiveTelegram() = default;

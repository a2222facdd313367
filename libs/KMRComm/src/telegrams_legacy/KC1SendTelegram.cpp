// KC1SendTelegram: the KC1 request class (its behaviour is KC1FamilySendTelegram's).
#include <KMRComm/KC1SendTelegram.h>

KC1SendTelegram::~KC1SendTelegram() = default;

// Transmission::IKMRSender: the sending side of a second-generation transmission.
#pragma once

#include <KMRComm/Transmission/KMRTelegram.h>

#include <cstdint>

namespace Transmission
{
// Sends byte telegrams and offers the communication-line-in-use signal that users of a
// shared line wait on.
class IKMRSender
{
public:
    // Slot 0: sends the telegram's bytes; an answer goes to the sender of the request
    // whose identifier it carries. Failures of the medium throw KMRCommException.
    virtual void Send(const KMRTelegram& telegram_i) = 0;
    // Slot 1.
    virtual ~IKMRSender() = default;
    // Slot 2: true when the line became (or was) free within the time-out.
    virtual bool WaitWhileCommunicationLineInUse(uint32_t ulTimeout_i) = 0;
    // Slot 3: marks the line in use.
    virtual void SetCommunicationLineInUse() = 0;
    // Slot 4: marks the line free.
    virtual void ResetCommunicationLineInUse() = 0;
};
} // namespace Transmission

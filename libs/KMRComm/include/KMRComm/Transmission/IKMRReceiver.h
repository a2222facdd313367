// Transmission::IKMRReceiver: receives the byte telegrams of second-generation transmissions.
#pragma once

#include <KMRComm/Transmission/KMRTelegram.h>

namespace Transmission
{
class KMRTransmission;

// Receives every telegram of the transmissions it is set on, together with the
// transmission the telegram arrived on (to answer over it).
// Thread safety: OnReceive is called on the delivery thread of that transmission, one
// telegram after the other; a receiver of several transmissions is called from several
// delivery threads.
class IKMRReceiver
{
public:
    // Slot 0. The telegram is valid for the call only; copy it to keep it.
    virtual void OnReceive(const KMRTelegram& telegram_i, KMRTransmission* transmission_i) = 0;
    // Slot 1.
    virtual ~IKMRReceiver() = default;
};
} // namespace Transmission

// Protocols::KMRPMPPTransmission: protocol identifier and point-to-multipoint rules over HDLC.
#include <KMRComm/KMRPMPPTransmission.h>

#include "Transmission/KMRTransmissionFactory.h"

namespace Protocols
{
namespace
{
// Transmission elements of type "PMPP" build this class (see CreateTransmission).
[[maybe_unused]] const bool s_bRegistered = Transmission::RegisterTransmissionType(
    "PMPP", []() -> Transmission::KMRTransmission* { return new KMRPMPPTransmission(); });
} // namespace

KMRPMPPTransmission::KMRPMPPTransmission() : KMRHDLCTransmission("PMPP") {}

void KMRPMPPTransmission::Send(const Transmission::KMRTelegram& telegram_i)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(telegram_i.GetSize() + 1);
    bytes.push_back(static_cast<uint8_t>(PMPP_PROTOCOL_IDENTIFIER));
    bytes.insert(bytes.end(), telegram_i.GetData().begin(), telegram_i.GetData().end());
    KMRHDLCTransmission::Send(Transmission::KMRTelegram(telegram_i.GetId(), std::move(bytes)));
}

bool KMRPMPPTransmission::Validate()
{
    return KMRHDLCTransmission::Validate() && ValidatePMPP();
}

void KMRPMPPTransmission::Release()
{
    // No thread may call into the object while its destructors run.
    UnInitialize();
    delete this;
}
} // namespace Protocols

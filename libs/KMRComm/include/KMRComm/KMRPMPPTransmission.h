// Protocols::KMRPMPPTransmission: the point-to-multipoint protocol of traffic controllers over HDLC frames.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRHDLCTransmission.h>

namespace Protocols
{
// An HDLC secondary station (see KMRHDLCTransmission) with the point-to-multipoint rules:
// every information field starts with the protocol identifier 0xC1, which Send adds and
// reception requires and removes (a UI frame with another identifier is dropped); address
// 0, address 63 in more than one byte and more than two address bytes are refused; a UP
// frame must carry the poll bit and may neither go to all stations nor carry the C/R bit;
// a UI frame to all stations or with the C/R bit must not carry the poll bit.
//
// Configuration: as the HDLC transmission, with Type="PMPP".
// Thread safety: as KMRHDLCTransmission.
class KMRComm_API KMRPMPPTransmission : public KMRHDLCTransmission
{
public:
    KMRPMPPTransmission();

    // Prefixes the bytes with 0xC1, then as the HDLC transmission.
    void Send(const Transmission::KMRTelegram& telegram_i) override;
    bool Validate() override;
    void Release() override;
};
} // namespace Protocols

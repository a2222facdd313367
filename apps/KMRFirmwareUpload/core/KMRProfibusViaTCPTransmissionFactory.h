// KMRProfibusViaTCPTransmissionFactory: builds transmissions to a PROFIBUS gateway over TCP.
#pragma once

#include "IKMRTransmissionFactory.h"

#include <KMRBase/KMRString.h>

#include <cstdint>
#include <string>

// Holds the gateway's IPv4 address (dotted decimal text) and TCP port.
class KMRProfibusViaTCPTransmissionFactory : public IKMRTransmissionFactory
{
public:
    KMRProfibusViaTCPTransmissionFactory(const KMRString& address_i, uint16_t port_i);
    KMRTransmission* CreateTransmission(IKMRReceiver* receiver_i, IKMRTelegramFactory* telegramFactory_i) override;

private:
    std::string m_strAddress;
    uint16_t m_usPort;
};

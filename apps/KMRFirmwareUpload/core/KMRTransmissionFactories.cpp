// The transmission factories of the upload tool: serial, UDP, PROFIBUS DP and PROFIBUS via TCP.
#include "KMRProfibusDPAsyncTransmissionFactory.h"
#include "KMRProfibusViaTCPTransmissionFactory.h"
#include "KMRSerialTransmissionFactory.h"
#include "KMRUDPTransmissionFactory.h"

#include "KMRProfibusDPAsyncTransmission.h"
#include "KMRProfibusViaTCPTransmission.h"

#include "KMRUDPControllerTransmission.h"
#include <KMRComm/KMRSerialTransmission.h>

#include <cstdlib>

// The numbers are cast straight to the KMRSerial enumerations without any check, so callers must
// pass the values those enumerations define.
KMRSerialTransmissionFactory::KMRSerialTransmissionFactory(const KMRString& port_i, uint32_t baudrate_i, int dataBits_i,
                                                           int parity_i, int stopBits_i)
{
    m_Config.SetCOMPort(port_i.ToStdString());
    m_Config.SetBaudrate(static_cast<KMRSerial::ESerialBaudrate>(baudrate_i));
    m_Config.SetDataBits(static_cast<KMRSerial::ESerialDataBits>(dataBits_i));
    m_Config.SetParity(static_cast<KMRSerial::ESerialParity>(parity_i));
    m_Config.SetStopBits(static_cast<KMRSerial::ESerialStopBits>(stopBits_i));
}

// The factory keeps no pointer to the new transmission; the caller holds the only one.
KMRTransmission* KMRSerialTransmissionFactory::CreateTransmission(IKMRReceiver* receiver_i,
                                                                  IKMRTelegramFactory* telegramFactory_i)
{
    return new KMRSerialTransmission(m_Config, receiver_i, telegramFactory_i);
}

namespace
{
// strtoul reads decimal digits and stops at the first other character, so "4711x" gives 4711 and
// text with no digits gives 0. Values above 65535 wrap in the cast: "70000" gives 4464.
unsigned short Port(const KMRString& text_i)
{
    return static_cast<unsigned short>(std::strtoul(text_i.GetString(), nullptr, 10));
}
} // namespace

// Each port is parsed separately by Port, so text that is not a number ends up as port 0.
KMRUDPTransmissionFactory::KMRUDPTransmissionFactory(const KMRString& localIP_i, const KMRString& localPort_i,
                                                     const KMRString& remoteIP_i, const KMRString& remotePort_i)
{
    m_Config.SetListeningAddress(localIP_i.ToStdString(), Port(localPort_i));
    m_Config.SetDestinationAddress(remoteIP_i.ToStdString(), Port(remotePort_i));
}

KMRTransmission* KMRUDPTransmissionFactory::CreateTransmission(IKMRReceiver* receiver_i,
                                                               IKMRTelegramFactory* telegramFactory_i)
{
    return new KMRUDPControllerTransmission(m_Config, receiver_i, telegramFactory_i);
}

// ---- PROFIBUS ----

KMRProfibusDPAsyncTransmissionFactory::KMRProfibusDPAsyncTransmissionFactory(uint32_t port_i, uint32_t baudrate_i,
                                                                             uint8_t slave_i, uint32_t converterType_i)
    : m_ulPort(port_i), m_ulBaudrate(baudrate_i), m_ucSlave(slave_i), m_ulConverterType(converterType_i)
{
}

// A non-empty port name makes CreateTransmission use the name; m_ulPort is then unused.
KMRProfibusDPAsyncTransmissionFactory::KMRProfibusDPAsyncTransmissionFactory(const KMRString& portName_i,
                                                                             uint32_t baudrate_i, uint8_t slave_i,
                                                                             uint32_t converterType_i)
    : m_ulPort(0), m_strPort(portName_i.ToStdString()), m_ulBaudrate(baudrate_i), m_ucSlave(slave_i),
      m_ulConverterType(converterType_i)
{
}

// m_strPort is empty only after the numeric constructor, so the choice between the two
// transmission constructors follows the factory constructor that was used.
KMRTransmission* KMRProfibusDPAsyncTransmissionFactory::CreateTransmission(IKMRReceiver* receiver_i,
                                                                           IKMRTelegramFactory* telegramFactory_i)
{
    auto* transmission = m_strPort.empty()
                             ? new KMRProfibusDPAsyncTransmission(receiver_i, telegramFactory_i, m_ulPort, m_ulBaudrate,
                                                                  m_ucSlave, m_ulConverterType)
                             : new KMRProfibusDPAsyncTransmission(receiver_i, telegramFactory_i, m_strPort,
                                                                  m_ulBaudrate, m_ucSlave, m_ulConverterType);
    // The transmission gets whatever m_pUI holds at the moment of creation.
    transmission->SetUserInterface(m_pUI);
    return transmission;
}

// The address text is stored as given, with no check here that it is valid dotted-decimal text.
KMRProfibusViaTCPTransmissionFactory::KMRProfibusViaTCPTransmissionFactory(const KMRString& address_i, uint16_t port_i)
    : m_strAddress(address_i.ToStdString()), m_usPort(port_i)
{
}

KMRTransmission* KMRProfibusViaTCPTransmissionFactory::CreateTransmission(IKMRReceiver* receiver_i,
                                                                          IKMRTelegramFactory* telegramFactory_i)
{
    return new KMRProfibusViaTCPTransmission(receiver_i, telegramFactory_i, m_strAddress, m_usPort);
}

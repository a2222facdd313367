// KMRProfibusDPAsyncTransmissionFactory: builds DP-V1 transmissions to one PROFIBUS slave.
#pragma once

#include "IKMRTransmissionFactory.h"
#include "IKMRUserInterface.h"

#include <KMRBase/KMRString.h>

#include <cstdint>
#include <string>

// Holds the port, baud rate, slave address and converter type (1 DV4410/DV4411 through the
// DP master driver, 2 trevane through the tool's own master, anything else: unknown).
class KMRProfibusDPAsyncTransmissionFactory : public IKMRTransmissionFactory
{
public:
    KMRProfibusDPAsyncTransmissionFactory(uint32_t port_i, uint32_t baudrate_i, uint8_t slave_i,
                                          uint32_t converterType_i);
    // A named port: a device path, "COMn" or "sim:<path>".
    KMRProfibusDPAsyncTransmissionFactory(const KMRString& portName_i, uint32_t baudrate_i, uint8_t slave_i,
                                          uint32_t converterType_i);
    KMRTransmission* CreateTransmission(IKMRReceiver* receiver_i, IKMRTelegramFactory* telegramFactory_i) override;
    // Where the transmissions announce the long phases of their connection set-up; may be null.
    void SetUserInterface(IKMRUserInterface* ui_i) { m_pUI = ui_i; }

private:
    IKMRUserInterface* m_pUI = nullptr;
    uint32_t m_ulPort;
    std::string m_strPort;
    uint32_t m_ulBaudrate;
    uint8_t m_ucSlave;
    uint32_t m_ulConverterType;
};

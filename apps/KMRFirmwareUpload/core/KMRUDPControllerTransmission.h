// KMRUDPControllerTransmission: a UDP transmission that takes answers from its controller only.
#pragma once

#include <KMRComm/KMRUDPTransmission.h>

#include <atomic>
#include <cstdint>

// With a destination configured, datagrams from any other IP address are not the
// controller's answers: they are dropped before they become telegrams, counted, and
// the first one is logged (a busy network must not flood the log). Without a
// destination every sender is accepted, as in the base class.
// Thread safety: as KMRUDPTransmission; the counter may be read from any thread.
class KMRUDPControllerTransmission : public KMRUDPTransmission
{
public:
    using KMRUDPTransmission::KMRUDPTransmission;

    // Datagrams dropped because they came from another sender.
    uint64_t GetForeignDatagrams() const { return m_ullForeign.load(); }

protected:
    void OnReceiveData(const unsigned char* pData_i, int32_t iLength_i) override;

private:
    std::atomic<uint64_t> m_ullForeign{0};
};

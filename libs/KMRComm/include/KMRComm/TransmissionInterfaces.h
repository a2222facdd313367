// Transmission: the receiver and sender side of the transmissions that move plain byte telegrams.
#pragma once

#include <KMRComm/KMRCommExport.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// This header declares the narrow part of the byte-telegram transmission family that
// the protocol layers (the SNMP agent) are written against: the telegram value, the
// receiver and sender interfaces and the operations of a transmission that an owner
// of transmissions calls. Concrete transmissions derive from KMRTransmission.
namespace Transmission
{
class KMRTransmission;

// A telegram: the bytes and an identifier that routes an answer back to the sender of
// a request. A value, copied freely.
class KMRTelegram
{
public:
    KMRTelegram() = default;
    // A telegram with a fresh identifier (strictly increasing within the process).
    KMRTelegram(const uint8_t* data_i, size_t size_i) : m_ulId(NextId()), m_Data(data_i, data_i + size_i) {}
    // A telegram with the given identifier (an answer carries its request's).
    KMRTelegram(uint32_t id_i, const uint8_t* data_i, size_t size_i) : m_ulId(id_i), m_Data(data_i, data_i + size_i) {}

    uint32_t GetId() const { return m_ulId; }
    const std::vector<uint8_t>& GetData() const { return m_Data; }
    const uint8_t* GetBytes() const { return m_Data.data(); }
    size_t GetSize() const { return m_Data.size(); }

    static uint32_t NextId()
    {
        static std::atomic<uint32_t> s_ulNext{1};
        return s_ulNext.fetch_add(1, std::memory_order_relaxed);
    }

private:
    uint32_t m_ulId = 0;
    std::vector<uint8_t> m_Data;
};

// Receives the telegrams of a transmission, together with the transmission they
// arrived on. Called on that transmission's delivery thread.
class IKMRReceiver
{
public:
    // Slot 0.
    virtual void OnReceive(const KMRTelegram& telegram_i, KMRTransmission* transmission_i) = 0;
    // Slot 1.
    virtual ~IKMRReceiver() = default;
};

// Sends telegrams.
class IKMRSender
{
public:
    // Slot 0: sends the bytes; an answer goes to the sender of the request whose
    // identifier the telegram carries.
    virtual void Send(const KMRTelegram& telegram_i) = 0;
    virtual ~IKMRSender() = default;
};

// A transmission as its owner sees it: a sender with a receiver, a connection that is
// established and closed, and a Release that destroys it.
// Thread safety: SetReceiver before the connection is established.
class KMRTransmission : public IKMRSender
{
public:
    ~KMRTransmission() override = default;

    void SetReceiver(IKMRReceiver* receiver_i) { m_pReceiver = receiver_i; }
    IKMRReceiver* GetReceiver() const { return m_pReceiver; }

    virtual bool EstablishConnection() = 0;
    virtual bool CloseConnection() = 0;
    // Stops delivery and closes the connection.
    virtual void UnInitialize() { CloseConnection(); }
    // Destroys the object.
    virtual void Release() = 0;

protected:
    IKMRReceiver* m_pReceiver = nullptr;
};
} // namespace Transmission

// UdpAgentTransmission: a byte-telegram transmission over the UDP transmission of KMRComm.
#pragma once

#include <KMRComm/KMRSocket.h>
#include <KMRComm/KMRUDPCommConfig.h>
#include <KMRComm/KMRUDPTransmission.h>
#include <KMRComm/TransmissionInterfaces.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

// Serves the agent over UDP: each datagram becomes one Transmission::KMRTelegram with a
// fresh identifier, its sender is recorded under that identifier, and an answer goes
// back to the sender recorded for its identifier. Routes older than 30 s are dropped.
// Reception and delivery run on the UDP transmission's receiving thread; Send may be
// called from any thread.
class UdpAgentTransmission : public Transmission::KMRTransmission
{
public:
    UdpAgentTransmission(const std::string& address_i, uint16_t port_i) : m_Link(*this, Config(address_i, port_i)) {}
    ~UdpAgentTransmission() override { m_Link.CloseConnection(); }

    void Send(const Transmission::KMRTelegram& telegram_i) override
    {
        KMRSocket::KMRInternetAddress destination;
        {
            std::lock_guard<std::mutex> guard(m_RouteLock);
            const auto route = m_Routes.find(telegram_i.GetId());
            if (route == m_Routes.end())
                return; // nobody to answer
            destination = route->second.address;
            m_Routes.erase(route);
        }
        m_Link.SendDatagram(destination, telegram_i.GetBytes(), telegram_i.GetSize());
    }
    bool EstablishConnection() override { return m_Link.EstablishConnection(); }
    bool CloseConnection() override { return m_Link.CloseConnection(); }
    void Release() override { delete this; }

    // The bound port (useful with port 0).
    uint16_t GetPort() const { return m_Link.GetListeningAddress().GetPort(); }

private:
    static KMRUDPCommConfig Config(const std::string& address_i, uint16_t port_i)
    {
        KMRUDPCommConfig config;
        config.SetListeningAddress(address_i, port_i);
        return config;
    }

    struct Route
    {
        KMRSocket::KMRInternetAddress address;
        std::chrono::steady_clock::time_point received;
    };

    void _OnDatagram(const unsigned char* data_i, int32_t length_i, const KMRSocket::KMRInternetAddress& sender_i)
    {
        const Transmission::KMRTelegram telegram(data_i, static_cast<size_t>(length_i));
        {
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> guard(m_RouteLock);
            for (auto it = m_Routes.begin(); it != m_Routes.end();)
                it = (now - it->second.received > std::chrono::seconds(30)) ? m_Routes.erase(it) : std::next(it);
            m_Routes[telegram.GetId()] = Route{sender_i, now};
        }
        if (GetReceiver() != nullptr)
            GetReceiver()->OnReceive(telegram, this);
    }

    // The UDP transmission underneath: hands each datagram with its sender to the owner.
    class Link : public KMRUDPTransmission
    {
    public:
        Link(UdpAgentTransmission& owner_i, const KMRUDPCommConfig& config_i)
            : KMRUDPTransmission(config_i, nullptr, nullptr), m_rOwner(owner_i)
        {
        }
        void SendDatagram(const KMRSocket::KMRInternetAddress& address_i, const void* data_i, size_t size_i)
        {
            SendTo(address_i, data_i, size_i);
        }

    protected:
        void OnReceiveData(const unsigned char* data_i, int32_t length_i) override
        {
            m_rOwner._OnDatagram(data_i, length_i, GetSenderAddress());
        }

    private:
        UdpAgentTransmission& m_rOwner;
    };

    std::mutex m_RouteLock;
    std::map<uint32_t, Route> m_Routes;
    Link m_Link;
};

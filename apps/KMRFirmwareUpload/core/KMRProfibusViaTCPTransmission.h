// KMRProfibusViaTCPTransmission: KelmarCom2 telegrams to a PROFIBUS gateway over TCP.
#pragma once

#include <KMRComm/KMRThread.h>
#include <KMRComm/KMRTransmission.h>

#include <KMRLogging/KMRLogger.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The gateway takes the telegram bytes unchanged and sends the controller's answers back on
// the same connection. The receive thread reassembles the byte stream with the telegram
// factory's SplitTelegram: an answer split over several segments, several answers in one
// segment and bytes that start no telegram are all handled (the last are skipped); every
// complete telegram goes to the receiver's OnReceive directly on the receive thread. Pending
// bytes are capped at MAX_PENDING. A connection the gateway closed (or refused) is noticed at
// once: a receiver that is an IKMRLinkObserver is told, so the request in flight fails
// without waiting for its time-out. The next Send connects again, at most MAX_RECONNECTS
// times in a row without an answer in between; beyond that, or when the gateway refuses,
// the send fails and the receiver is told at once. Nothing here throws: failures are logged
// ("exception while ...") and EstablishConnection answers false.
// Thread safety: Send from the caller's thread while the receive thread runs; CloseConnection
// wakes and joins the receive thread, so nothing is delivered after it returns.
class KMRProfibusViaTCPTransmission : public KMRTransmission, public KMRThread
{
public:
    static constexpr uint16_t DEFAULT_PORT = 4711;
    static constexpr std::size_t RECEIVE_SIZE = 255;
    static constexpr std::size_t MAX_PENDING = 4096;
    static constexpr int MAX_RECONNECTS = 3;

    KMRProfibusViaTCPTransmission(IKMRReceiver* receiver_i, IKMRTelegramFactory* factory_i,
                                  const std::string& address_i, uint16_t port_i);
    ~KMRProfibusViaTCPTransmission() override;

    void Send(KMRAbstractTelegram* telegram_i) override;
    void SetCommunicationLineInUse() override {}
    void ResetCommunicationLineInUse() override {}
    bool WaitWhileCommunicationLineInUse(uint32_t) override { return true; }
    bool EstablishConnection() override;
    bool CloseConnection() override;
    void Release() override;
    int32_t Run() override;

    bool IsConnected() const { return m_bConnected.load(); }
    // Sends that failed, and bytes skipped because they started no telegram.
    uint64_t GetFailedSends() const { return m_ullFailedSends.load(); }
    uint64_t GetSkippedBytes() const { return m_ullSkipped.load(); }
    // Connections made again by Send after the gateway closed one.
    uint64_t GetReconnects() const { return m_ullReconnects.load(); }

private:
    // Cuts every complete telegram off the pending bytes and hands it on.
    void _Deliver();
    void _CloseSocket();
    // Connects again when the link is gone (bounded); false when there is no link to send on.
    bool _EnsureConnected();
    // Tells the receiver, when it listens, that no answer comes on this link.
    void _ReportLinkClosed();

    std::string m_strAddress;
    uint16_t m_usPort;
    std::mutex m_mtxSocket;
    int m_iSocket = -1;
    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bStop{false};
    bool m_bThreadStarted = false;
    std::vector<uint8_t> m_Pending; // receive thread only
    std::atomic<uint64_t> m_ullFailedSends{0};
    std::atomic<uint64_t> m_ullSkipped{0};
    std::atomic<uint64_t> m_ullReconnects{0};
    // Reconnections since the last answer; the sending thread counts, the receive thread resets.
    std::atomic<int> m_iReconnectsInARow{0};
    KMRLogger m_AppLogger;
};

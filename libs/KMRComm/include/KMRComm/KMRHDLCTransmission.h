// Protocols::KMRHDLCTransmission: an HDLC secondary station over a second-generation connection.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMREvent.h>
#include <KMRComm/KMRHDLCFrame.h>
#include <KMRComm/Transmission/IKMRReceiver.h>
#include <KMRComm/Transmission/KMRTransmission.h>

#include <KMRLogging/KMRLogger.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Protocols
{
// Puts HDLC framing between a lower transmission (its connection: serial, UDP or TCP,
// created from the configuration) and its own receiver. Frames arriving on the
// connection are unpacked and checked (check sequence, control field, address: the own
// address, 63 for all stations, or a group address); the information field of a UI frame
// goes to the receiver on this transmission's delivery thread, and its answer (Send) is
// framed with control 0x13 and the own address.
//
// Polling: an answer is sent at once when the last frame received had the poll/final bit;
// otherwise it waits as the pending answer and leaves with the reply to the next UP poll
// (an empty UI frame when nothing waits). After a UI frame the connection's delivery
// thread waits up to the answer time-out for the answer, so that an answer given in that
// time leaves before the next frame is handled. A TEST frame with the poll bit is echoed
// with control 0xF3. Invalid frames are dropped and counted (GetInvalidFrameCount).
//
// Configuration (element with Type="HDLC"): Properties/Address (own address, decimal
// 0..63, required), Properties/GroupAddresses/Address (any number), Properties/AnswerTimeout
// (milliseconds, optional, default 1000), and the child element Connection (a transmission
// element, see CreateTransmission). With the attribute Modem="Yes" the attribute
// ModemInitString and a line feed are sent over the connection once.
//
// Thread safety: OnReceive runs on the connection's delivery thread, Send on this
// transmission's delivery thread (the receiver's answer) or any other; the pending answer
// and the poll state are guarded between them.
class KMRComm_API KMRHDLCTransmission : public Transmission::KMRTransmission,
                                        public Transmission::IKMRReceiver,
                                        public KMRHDLCFrame
{
public:
    static constexpr uint32_t DEFAULT_ANSWER_TIMEOUT = 1000;

    // Unconfigured: address 0, no connection.
    KMRHDLCTransmission();
    // Uninitialises and releases the connection.
    ~KMRHDLCTransmission() override;

    // Slot 0: frames the answer at once when the last frame received had the poll/final
    // bit, else keeps it as the pending answer; signals that the answer is there.
    void Send(const Transmission::KMRTelegram& telegram_i) override;
    using Transmission::KMRTransmission::Initialize;
    // Slot 8: reads the configuration and creates the connection (this transmission becomes
    // its receiver). False, logged, when an element is missing or wrong or the connection
    // cannot be established.
    bool Initialize(const KMRXMLNode& node_i) override;
    // Slots 9, 10: the connection is made by Initialize(node); these only answer true.
    bool EstablishConnection() override { return true; }
    bool CloseConnection() override { return true; }
    // Stops this transmission's delivery, then uninitialises the connection.
    void UnInitialize() override;
    void Release() override;

    // Frames from the connection (its delivery thread).
    void OnReceive(const Transmission::KMRTelegram& telegram_i, Transmission::KMRTransmission* transmission_i) override;
    // The frame checks and the address: own, all stations (63) or a group address.
    bool Validate() override;

    uint32_t GetOwnAddress() const { return m_ulOwnAddress; }
    const std::vector<uint32_t>& GetGroupAddresses() const { return m_GroupAddresses; }
    uint32_t GetAnswerTimeout() const { return m_ulAnswerTimeout; }
    // The connection, owned by this transmission; null before Initialize(node).
    Transmission::KMRTransmission* GetConnection() const { return m_pConnection; }

protected:
    // Type name for the log lines of the configuration.
    explicit KMRHDLCTransmission(const char* type_i);
    // Slot 16: builds the frame (own address, control_i, the telegram's bytes, check
    // sequence), logs it unstuffed with LogTX, stuffs it and sends it on the connection
    // with the telegram's identifier. Throws KMRCommException when the connection fails.
    virtual void SendData(const Transmission::KMRTelegram& telegram_i, unsigned char control_i);

private:
    void _HandleFrame(const Transmission::KMRTelegram& from_i);
    // SendData for the replies of the frame handling: a failure is logged, not thrown.
    void _Reply(uint32_t id_i, const std::vector<uint8_t>& information_i, unsigned char control_i);

    std::string m_sType;
    Transmission::KMRTransmission* m_pConnection = nullptr;
    uint32_t m_ulAnswerTimeout = DEFAULT_ANSWER_TIMEOUT;
    uint32_t m_ulOwnAddress = 0;
    std::vector<uint32_t> m_GroupAddresses;
    KMRLogger m_HDLCLogger;
    // Guards the pending answer and the poll state of the last frame received.
    std::mutex m_StateLock;
    std::vector<uint8_t> m_PendingAnswer;
    bool m_bPollFinal = false;
    KMRAutoResetEvent m_AnswerReady;
    // Set once by UnInitialize: a frame handler waiting for an answer lets go.
    KMRManualResetEvent m_Closing;
    std::atomic<bool> m_bClosing{false};
    // One frame is built at a time; the buffers are kept between frames.
    std::mutex m_SendLock;
    std::vector<unsigned char> m_SendFrame;
};
} // namespace Protocols

// Protocol::Snmp::KMRSnmpAgent: the SNMP version 1 agent core, fed by byte-telegram transmissions.
#pragma once

#include <KMRComm/IKMRCommunityCheck.h>
#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRSnmpPdu.h>
#include <KMRComm/Transmission/IKMRReceiver.h>
#include <KMRComm/Transmission/KMRTransmission.h>

#include <KMRBase/KMRString.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class KMRTimeSource;

namespace MibObjectManagement
{
class KMRMIBObjectManager;
}

namespace Protocol::Snmp
{
// Gathers the bytes its transmissions deliver, decodes SNMP version 1 messages,
// checks the community, hands each accepted request to HandleRequest of a subclass,
// keeps the snmp group's statistics counters in the MIB store (when it uses one) and
// sends the encoded response back over the transmission the request came from.
//
// Framing: a datagram transmission (UDP) delivers whole messages: each telegram must
// hold exactly one message, anything else is dropped and counted in snmpInASNParseErrs,
// and the next telegram is handled on its own whoever sent it. A byte-stream
// transmission (serial, TCP, PMPP) may cut a message into several telegrams: the bytes
// wait in a buffer of that transmission until the message is complete, at most
// MAX_MESSAGE bytes and at most REASSEMBLY_TIMEOUT_MS between its first and its last
// part; older bytes are dropped (and counted) when the next telegram arrives. A message
// that announces more than MAX_MESSAGE bytes, or an indefinite length, is dropped at once.
// Malformed, foreign and unauthorised messages are dropped and counted, never answered.
//
// An answer longer than the maximum message size (SetMaxMessageSize) is replaced by the
// request's bindings with error-status tooBig and error-index 0, counted in
// snmpOutTooBigs. A set whose number does not fit 32 bits (INTEGER beyond the signed,
// Counter, Gauge, TimeTicks beyond the unsigned range) is answered badValue by the core
// itself: the decoded value would otherwise be cut to 32 bits.
//
// Thread safety: OnReceive may be called from the delivery threads of several
// transmissions at once; the agent serialises them, so HandleRequest runs on one
// thread at a time per agent. Each transmission has its own receive buffer.
class KMRComm_API KMRSnmpAgent : public Transmission::IKMRReceiver
{
public:
    // The largest message read or sent: the largest UDP payload over IPv4.
    static constexpr size_t MAX_MESSAGE = 65507;
    static constexpr size_t MAX_BUFFERED = MAX_MESSAGE;
    // The longest time the parts of one message may take over a byte stream.
    static constexpr uint32_t REASSEMBLY_TIMEOUT_MS = 5000;

    enum EFraming
    {
        FRAMING_STREAM = 0,  // telegrams are pieces of a byte stream
        FRAMING_DATAGRAM = 1 // every telegram is one whole message
    };

    // The three texts are kept for the request handler (GetText1..3 answer them in
    // the order given). With useMibStore_i the agent counts in the MIB store.
    KMRSnmpAgent(const char* text1_i, const char* text2_i, const char* text3_i, bool useMibStore_i);

    // Slot 0.
    void OnReceive(const Transmission::KMRTelegram& telegram_i, Transmission::KMRTransmission* transmission_i) override;
    // Slot 1: uninitialises and destroys the transmissions.
    ~KMRSnmpAgent() override;
    // Slot 2: stores the community check (not owned); answers true.
    virtual bool Initialize(IKMRCommunityCheck* communityCheck_i);
    // Slot 3: answers a request in place; true when the PDU is to be sent back as it
    // stands after the call (normally turned into a response, command 0xA2).
    virtual bool HandleRequest(KMRSnmpPdu* pdu_i, Transmission::KMRTransmission* transmission_i) = 0;

    // Takes ownership of the transmission and becomes its receiver; null is ignored.
    // A Transmission::KMRUDPTransmission is read as datagrams, every other one as a stream.
    bool AddTransmission(Transmission::KMRTransmission* transmission_i);
    // The same with the framing given.
    bool AddTransmission(Transmission::KMRTransmission* transmission_i, EFraming framing_i);
    // The largest answer sent (MAX_MESSAGE by default, never more); a longer answer
    // becomes tooBig.
    void SetMaxMessageSize(size_t size_i);
    // The clock of the reassembly time bound (the steady clock by default); not owned.
    void SetTimeSource(KMRTimeSource& clock_i);
    bool Close() { return true; }

    const KMRString& GetText1() const { return m_sText1; }
    const KMRString& GetText2() const { return m_sText2; }
    const KMRString& GetText3() const { return m_sText3; }
    bool UsesMibStore() const { return m_pMibStore != nullptr; }

private:
    struct Session;

    void _ReceiveDatagram(const Transmission::KMRTelegram& telegram_i, Transmission::KMRTransmission* transmission_i);
    void _ReceiveStream(const Transmission::KMRTelegram& telegram_i, Transmission::KMRTransmission* transmission_i);
    void _HandleMessage(const Transmission::KMRTelegram& telegram_i, const uint8_t* data_i, size_t size_i,
                        Transmission::KMRTransmission* transmission_i);
    bool _Encode(KMRSnmpPdu& pdu_i, std::vector<uint8_t>& encoded_o);
    void _CountDecodeFailure(int error_i);
    void _CountIncoming(const KMRSnmpPdu& pdu_i);
    void _CountOutgoing(const KMRSnmpPdu& pdu_i);
    void _Count(uint32_t counter_i, uint32_t delta_i = 1);

    std::vector<Transmission::KMRTransmission*> m_Transmissions;
    KMRString m_sText3;
    KMRString m_sText1;
    KMRString m_sText2;
    std::unique_ptr<Session> m_pSession;
    MibObjectManagement::KMRMIBObjectManager* m_pMibStore = nullptr;
    IKMRCommunityCheck* m_pCommunityCheck = nullptr;
    std::map<const Transmission::KMRTransmission*, std::vector<uint8_t>> m_ReceiveBuffers;
    std::mutex m_ReceiveLock;
};
} // namespace Protocol::Snmp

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
// A message longer than what has arrived waits for the next telegram of the same
// transmission; at most MAX_BUFFERED bytes wait per transmission, a longer message is
// dropped and counted. Malformed, foreign and unauthorised messages are dropped and
// counted, never answered.
//
// Thread safety: OnReceive may be called from the delivery threads of several
// transmissions at once; the agent serialises them, so HandleRequest runs on one
// thread at a time per agent. Each transmission has its own receive buffer.
class KMRComm_API KMRSnmpAgent : public Transmission::IKMRReceiver
{
public:
    static constexpr size_t MAX_BUFFERED = 64 * 1024;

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
    bool AddTransmission(Transmission::KMRTransmission* transmission_i);
    bool Close() { return true; }

    const KMRString& GetText1() const { return m_sText1; }
    const KMRString& GetText2() const { return m_sText2; }
    const KMRString& GetText3() const { return m_sText3; }
    bool UsesMibStore() const { return m_pMibStore != nullptr; }

private:
    struct Session;

    void _HandleMessage(const Transmission::KMRTelegram& telegram_i, const uint8_t* data_i, size_t size_i,
                        Transmission::KMRTransmission* transmission_i);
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

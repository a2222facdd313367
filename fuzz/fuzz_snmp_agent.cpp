// Fuzz target: sequences of datagrams from two senders through the SNMP agent core; the second sender's get is always
// answered.
#include <KMRComm/IndexedSnmpPduWithTransmission.h>
#include <KMRComm/KMRMIBObjectManager.h>
#include <KMRComm/KMRSnmpAgent.h>

#include "Protocols/SnmpMessage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
// Keeps the last telegram sent and counts them.
class CountingTransmission : public Transmission::KMRTransmission
{
public:
    void Send(const Transmission::KMRTelegram& telegram_i) override
    {
        ++m_uSent;
        m_Last = telegram_i;
    }
    using Transmission::KMRTransmission::Initialize;
    bool Initialize(const KMRXMLNode&) override { return true; }
    bool EstablishConnection() override { return true; }
    bool CloseConnection() override { return true; }
    void Release() override { delete this; }

    size_t m_uSent = 0;
    Transmission::KMRTelegram m_Last;
};

class AllCommunities : public Protocol::Snmp::IKMRCommunityCheck
{
public:
    int CheckCommunity(const uint8_t*, size_t length_i, Protocol::Snmp::KMRSnmpPdu*) override
    {
        return static_cast<int>(length_i % 3);
    }
};

class StoreAgent : public Protocol::Snmp::KMRSnmpAgent
{
public:
    StoreAgent() : KMRSnmpAgent("", "", "", true) {}
    bool HandleRequest(Protocol::Snmp::KMRSnmpPdu* pdu_i, Transmission::KMRTransmission* transmission_i) override
    {
        auto* store = MibObjectManagement::KMRMIBObjectManager::GetInstance();
        for (uint32_t i = 0; i < pdu_i->GetVarBindCount(); ++i)
        {
            Protocol::Snmp::IndexedSnmpPduWithTransmission request{pdu_i, i, transmission_i};
            if (pdu_i->GetPduType() == 0xA1)
                store->GetNextObjectDataByVarBinding(request);
            else if (pdu_i->GetPduType() == 0xA3)
                store->ValidateNewSetValue(store->GetMIBObjectbyOID(request.GetOid()), request);
            else
                store->GetObjectDataByVarBinding(request, "");
        }
        pdu_i->SetPduType(0xA2);
        return true;
    }
};

struct Fixture
{
    Fixture()
    {
        auto* store = MibObjectManagement::KMRMIBObjectManager::GetInstance();
        store->SetSortedOIDVectorFilename("/dev/null");
        for (int n = 1; n <= 31; ++n)
            store->AddMIBObject(("1.3.6.1.2.1.11." + std::to_string(n) + ".0").c_str(),
                                MibObjectManagement::KMRMIBVariant::FromUint(0), 0x41, 2, "c", "", 0, 0, "",
                                MibObjectManagement::TREETYPE_LEAF);
        store->AddMIBObject("1.3.6.1.4.1.1206.4.2.3.1.10.0", MibObjectManagement::KMRMIBVariant::FromBytes("s", 1), 4,
                            3, "s", "", 0, 32, "", MibObjectManagement::TREETYPE_LEAF);
        agent.Initialize(&communities);
        // One UDP socket shared by both senders, and one byte stream for each.
        udp = new CountingTransmission();
        streamA = new CountingTransmission();
        streamB = new CountingTransmission();
        agent.AddTransmission(udp, Protocol::Snmp::KMRSnmpAgent::FRAMING_DATAGRAM);
        agent.AddTransmission(streamA, Protocol::Snmp::KMRSnmpAgent::FRAMING_STREAM);
        agent.AddTransmission(streamB, Protocol::Snmp::KMRSnmpAgent::FRAMING_STREAM);
    }
    AllCommunities communities;
    StoreAgent agent;
    CountingTransmission* udp = nullptr;
    CountingTransmission* streamA = nullptr;
    CountingTransmission* streamB = nullptr;
};

// The second sender's get must be answered at once, to it, with its own request id.
void SendGetAndCheck(Fixture& fixture_i, CountingTransmission* link_i, int32_t requestId_i)
{
    // "private": read access under AllCommunities.
    const snmptest::Bytes get = snmptest::Get(requestId_i, "private", {"1.3.6.1.2.1.11.1.0"});
    const uint32_t id = Transmission::KMRTelegram::NextId();
    const size_t before = link_i->m_uSent;
    fixture_i.agent.OnReceive(Transmission::KMRTelegram(id, get.data(), get.size()), link_i);
    if (link_i->m_uSent != before + 1 || link_i->m_Last.GetId() != id ||
        snmptest::Decode(link_i->m_Last.GetData()).requestId != requestId_i)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data_i, size_t size_i)
{
    // Never destroyed: a transmission's delivery thread logs when it stops, which must not
    // happen from a static destructor after the logging library has gone.
    static Fixture& fixture = *new Fixture;
    static int32_t requestId = 0;
    // Each datagram of the first sender: one byte that says where it goes and how long
    // it is (low 7 bits x 4, up to the rest of the input), then its bytes.
    size_t at = 0;
    while (at < size_i)
    {
        const uint8_t head = data_i[at++];
        const size_t length = std::min<size_t>((head & 0x7Fu) * 4u + 1u, size_i - at);
        CountingTransmission* link = (head & 0x80u) != 0 ? fixture.streamA : fixture.udp;
        fixture.agent.OnReceive(Transmission::KMRTelegram(data_i + at, length), link);
        at += length;
        // The second sender: on the shared UDP socket, and on its own byte stream.
        SendGetAndCheck(fixture, fixture.udp, ++requestId);
        SendGetAndCheck(fixture, fixture.streamB, ++requestId);
    }
    return 0;
}

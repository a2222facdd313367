// Fuzz target: arbitrary datagrams through the SNMP agent core (decoding, reassembly, counting, answering).
#include <KMRComm/IndexedSnmpPduWithTransmission.h>
#include <KMRComm/KMRMIBObjectManager.h>
#include <KMRComm/KMRSnmpAgent.h>

#include <cstddef>
#include <cstdint>

namespace
{
class NullTransmission : public Transmission::KMRTransmission
{
public:
    void Send(const Transmission::KMRTelegram&) override {}
    using Transmission::KMRTransmission::Initialize;
    bool Initialize(const KMRXMLNode&) override { return true; }
    bool EstablishConnection() override { return true; }
    bool CloseConnection() override { return true; }
    void Release() override { delete this; }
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
        link = new NullTransmission();
        agent.AddTransmission(link);
    }
    AllCommunities communities;
    StoreAgent agent;
    NullTransmission* link = nullptr;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data_i, size_t size_i)
{
    // Never destroyed: a transmission's delivery thread logs when it stops, which must not
    // happen from a static destructor after the logging library has gone.
    static Fixture& fixture = *new Fixture;
    if (size_i == 0)
        return 0;
    // The first byte chooses where the message is cut into two telegrams.
    const size_t cut = 1 + data_i[0] % size_i;
    fixture.agent.OnReceive(Transmission::KMRTelegram(data_i + 1, cut - 1), fixture.link);
    fixture.agent.OnReceive(Transmission::KMRTelegram(data_i + cut, size_i - cut), fixture.link);
    return 0;
}

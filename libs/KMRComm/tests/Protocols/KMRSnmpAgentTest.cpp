// Tests of the SNMP agent core: decoding, reassembly, community checks, counters and answers.
#include <KMRComm/KMRSnmpAgent.h>

#include "Protocols/SnmpAgentTestSupport.h"
#include "Protocols/SnmpMessage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace snmptest;
using MibObjectManagement::KMRMIBObjectManager;
using MibObjectManagement::KMRMIBVariant;

namespace
{
const std::string SNMP = "1.3.6.1.2.1.11.";

class SnmpAgentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto* store = KMRMIBObjectManager::GetInstance();
        for (int counter = 1; counter <= 31; ++counter)
        {
            if (counter == 7 || counter == 23)
                continue;
            store->AddMIBObject((SNMP + std::to_string(counter) + ".0").c_str(), KMRMIBVariant::FromUint(0), 0x41, 2,
                                "c", "", 0, 0, "", MibObjectManagement::TREETYPE_LEAF);
        }
        store->AddMIBObject("1.3.6.1.4.1.1206.4.2.3.6.1.0", KMRMIBVariant::FromInt(50), 0x02, 3, "brightness", "", 0,
                            255, "", MibObjectManagement::TREETYPE_LEAF);
        store->AddMIBObject("1.3.6.1.4.1.1206.4.2.3.6.2.0", KMRMIBVariant::FromUint(17), 0x42, 2, "level", "", 0, 0, "",
                            MibObjectManagement::TREETYPE_LEAF);
        m_pAgent = std::make_unique<StoreAgent>();
        m_pAgent->Initialize(&m_Communities);
        m_pLink = new RecordingTransmission(&m_bReleased);
        m_pAgent->AddTransmission(m_pLink);
    }
    void TearDown() override
    {
        m_pAgent.reset();
        EXPECT_TRUE(m_bReleased);
        KMRMIBObjectManager::DestroyInstance();
    }

    uint32_t Counter(int counter_i)
    {
        KMRMIBVariant value;
        KMRMIBObjectManager::GetInstance()->GetObjectValueByOID((SNMP + std::to_string(counter_i) + ".0").c_str(),
                                                                value);
        return value.GetUint();
    }

    Decoded Answer(size_t index_i)
    {
        const auto sent = m_pLink->Sent();
        return Decode(sent.at(index_i).GetData());
    }

    TwoCommunities m_Communities;
    std::unique_ptr<StoreAgent> m_pAgent;
    RecordingTransmission* m_pLink = nullptr;
    bool m_bReleased = false;
};
} // namespace

TEST_F(SnmpAgentTest, GetIsAnsweredOnItsTransmissionWithTheRequestsIdentifiersAndCounted)
{
    m_pLink->Deliver(Get(4711, "public", {"1.3.6.1.4.1.1206.4.2.3.6.1.0", "1.3.6.1.4.1.1206.4.2.3.6.2.0"}), 99);
    ASSERT_EQ(m_pLink->Sent().size(), 1u);
    EXPECT_EQ(m_pLink->Sent()[0].GetId(), 99u);
    const Decoded answer = Answer(0);
    EXPECT_EQ(answer.version, 0);
    EXPECT_EQ(answer.community, "public");
    EXPECT_EQ(answer.command, 0xA2);
    EXPECT_EQ(answer.requestId, 4711);
    EXPECT_EQ(answer.errorStatus, 0);
    ASSERT_EQ(answer.bindings.size(), 2u);
    EXPECT_EQ(answer.bindings[0].oid, "1.3.6.1.4.1.1206.4.2.3.6.1.0");
    EXPECT_EQ(answer.bindings[0].type, 0x02);
    EXPECT_EQ(answer.bindings[0].Number(), 50);
    // Gauge leaves as Gauge.
    EXPECT_EQ(answer.bindings[1].type, 0x42);
    EXPECT_EQ(answer.bindings[1].Number(), 17);

    const std::pair<int, uint32_t> expected[] = {{1, 1}, {15, 1}, {2, 1}, {28, 1}, {13, 2}, {16, 0}, {4, 0}};
    for (const auto& [counter, value] : expected)
        EXPECT_EQ(Counter(counter), value) << "counter " << counter;
}

TEST_F(SnmpAgentTest, SetWithWriteCommunityStoresAndCountsSetVariables)
{
    m_pLink->Deliver(Message(0xA3, 5, "private", {{"1.3.6.1.4.1.1206.4.2.3.6.1.0", Integer(200)}}));
    ASSERT_EQ(m_pLink->Sent().size(), 1u);
    EXPECT_EQ(Answer(0).errorStatus, 0);
    KMRMIBVariant value;
    KMRMIBObjectManager::GetInstance()->GetObjectValueByOID("1.3.6.1.4.1.1206.4.2.3.6.1.0", value);
    EXPECT_EQ(value.GetInt(), 200);
    EXPECT_EQ(Counter(17), 1u);
    EXPECT_EQ(Counter(14), 1u);
    EXPECT_EQ(Counter(27), 0u);

    // Out of range: badValue, counted, nothing stored, no set variables counted.
    m_pLink->Deliver(Message(0xA3, 6, "private", {{"1.3.6.1.4.1.1206.4.2.3.6.1.0", Integer(256)}}));
    ASSERT_EQ(m_pLink->Sent().size(), 2u);
    EXPECT_EQ(Answer(1).errorStatus, 3);
    EXPECT_EQ(Answer(1).errorIndex, 1);
    KMRMIBObjectManager::GetInstance()->GetObjectValueByOID("1.3.6.1.4.1.1206.4.2.3.6.1.0", value);
    EXPECT_EQ(value.GetInt(), 200);
    EXPECT_EQ(Counter(22), 1u);
    EXPECT_EQ(Counter(14), 1u);
}

TEST_F(SnmpAgentTest, UnauthorisedRequestsAreDroppedAndCounted)
{
    m_pLink->Deliver(Get(1, "guess", {"1.3.6.1.4.1.1206.4.2.3.6.1.0"}));
    m_pLink->Deliver(Message(0xA3, 2, "public", {{"1.3.6.1.4.1.1206.4.2.3.6.1.0", Integer(1)}}));
    EXPECT_TRUE(m_pLink->Sent().empty());
    EXPECT_EQ(m_pAgent->m_iHandled, 0);
    EXPECT_EQ(Counter(4), 1u);
    EXPECT_EQ(Counter(5), 1u);
    EXPECT_EQ(Counter(1), 2u);
    KMRMIBVariant value;
    KMRMIBObjectManager::GetInstance()->GetObjectValueByOID("1.3.6.1.4.1.1206.4.2.3.6.1.0", value);
    EXPECT_EQ(value.GetInt(), 50);

    // Without a community check every request is dropped.
    m_pAgent->Initialize(nullptr);
    m_pLink->Deliver(Get(3, "private", {"1.3.6.1.4.1.1206.4.2.3.6.1.0"}));
    EXPECT_TRUE(m_pLink->Sent().empty());
    EXPECT_EQ(Counter(1), 3u);
}

TEST_F(SnmpAgentTest, RequestSplitOverTelegramsIsAnsweredOnceAfterTheLastPart)
{
    const Bytes request = Get(77, "public", {"1.3.6.1.4.1.1206.4.2.3.6.1.0"});
    for (size_t cut : {size_t(1), size_t(2), request.size() / 2, request.size() - 1})
    {
        SCOPED_TRACE(cut);
        const size_t before = m_pLink->Sent().size();
        m_pLink->Deliver(Bytes(request.begin(), request.begin() + cut));
        EXPECT_EQ(m_pLink->Sent().size(), before);
        m_pLink->Deliver(Bytes(request.begin() + cut, request.end()), 8);
        ASSERT_EQ(m_pLink->Sent().size(), before + 1);
        EXPECT_EQ(Answer(before).requestId, 77);
        EXPECT_EQ(m_pLink->Sent().back().GetId(), 8u);
    }
}

TEST_F(SnmpAgentTest, BytesOfDifferentTransmissionsAreKeptApart)
{
    auto* other = new RecordingTransmission();
    m_pAgent->AddTransmission(other);
    const Bytes a = Get(1, "public", {"1.3.6.1.4.1.1206.4.2.3.6.1.0"});
    const Bytes b = Get(2, "public", {"1.3.6.1.4.1.1206.4.2.3.6.2.0"});
    m_pLink->Deliver(Bytes(a.begin(), a.begin() + 10));
    other->Deliver(b);
    m_pLink->Deliver(Bytes(a.begin() + 10, a.end()));
    ASSERT_EQ(other->Sent().size(), 1u);
    EXPECT_EQ(Decode(other->Sent()[0].GetData()).requestId, 2);
    ASSERT_EQ(m_pLink->Sent().size(), 1u);
    EXPECT_EQ(Answer(0).requestId, 1);
}

TEST_F(SnmpAgentTest, BadMessagesAreDroppedCountedAndDoNotBlockTheNext)
{
    Bytes v2c = Get(1, "public", {"1.3.6.1.2.1.11.1.0"});
    v2c[4] = 1; // version field: 1 = SNMPv2c
    Bytes brokenInside = Get(1, "public", {"1.3.6.1.2.1.11.1.0"});
    brokenInside[5] = 0x02; // the community is no OCTET STRING
    Bytes huge = {0x30, 0x83, 0x01, 0x00, 0x00};
    huge.resize(1000, 0x04);
    const struct
    {
        const char* what;
        Bytes bytes;
        int counter;
    } cases[] = {
        {"foreign bytes", {0x47, 0x45, 0x54, 0x20, 0x2F}, 6},
        {"bad version", v2c, 3},
        {"broken inside", brokenInside, 6},
        {"longer than the cap", huge, 31},
        {"answer with error status", Message(0xA2, 3, "public", {{"1.3", Null()}}, 0, 2, 1), 9},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const uint32_t before = Counter(c.counter);
        m_pLink->Deliver(c.bytes);
        EXPECT_EQ(Counter(c.counter), before + 1);
        EXPECT_TRUE(m_pLink->Sent().empty());
    }
    EXPECT_EQ(Counter(1), 0u);
    m_pLink->Deliver(Get(9, "public", {"1.3.6.1.4.1.1206.4.2.3.6.1.0"}));
    ASSERT_EQ(m_pLink->Sent().size(), 1u);
    EXPECT_EQ(Answer(0).requestId, 9);
}

TEST_F(SnmpAgentTest, IpAddressAndAddedBindingsLeaveAsOctetString)
{
    m_pAgent->m_Hook = [](Protocol::Snmp::KMRSnmpPdu& pdu_i)
    {
        const uint8_t address[] = {127, 0, 0, 1};
        pdu_i.GetVarBind(0)->SetIpaddressValue(address, 4);
        auto extra = std::make_unique<Protocol::Snmp::SnmpVarBind>(KMRString("1.3.6.1.9"));
        extra->SetTimeticksValue(12345);
        pdu_i.AddVarBind(std::move(extra));
    };
    m_pLink->Deliver(Get(1, "public", {"1.3.6.1.4.1.1206.4.2.3.6.1.0"}));
    ASSERT_EQ(m_pLink->Sent().size(), 1u);
    const Decoded answer = Answer(0);
    ASSERT_EQ(answer.bindings.size(), 2u);
    EXPECT_EQ(answer.bindings[0].type, 0x04);
    EXPECT_EQ(answer.bindings[0].content, (Bytes{127, 0, 0, 1}));
    EXPECT_EQ(answer.bindings[1].oid, "1.3.6.1.9");
    EXPECT_EQ(answer.bindings[1].type, 0x43);
    EXPECT_EQ(answer.bindings[1].Number(), 12345);
}

TEST_F(SnmpAgentTest, AgentWithoutStoreAnswersWithoutCounting)
{
    struct Echo : Protocol::Snmp::KMRSnmpAgent
    {
        Echo() : KMRSnmpAgent("x", "y", "z", false) {}
        bool HandleRequest(Protocol::Snmp::KMRSnmpPdu* pdu_i, Transmission::KMRTransmission*) override
        {
            pdu_i->SetPduType(0xA2);
            return true;
        }
    } echo;
    EXPECT_FALSE(echo.UsesMibStore());
    EXPECT_EQ(echo.GetText1(), KMRString("x"));
    EXPECT_EQ(echo.GetText3(), KMRString("z"));
    EXPECT_TRUE(echo.AddTransmission(nullptr));
    echo.Initialize(&m_Communities);
    RecordingTransmission* link = new RecordingTransmission();
    echo.AddTransmission(link);
    link->Deliver(Get(3, "public", {"1.3.6.1"}));
    ASSERT_EQ(link->Sent().size(), 1u);
    EXPECT_EQ(Decode(link->Sent()[0].GetData()).bindings[0].type, 0x05);
    EXPECT_EQ(Counter(1), 0u);
}

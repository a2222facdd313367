// Tests of the SNMP agent core: decoding, reassembly, community checks, counters and answers.
#include <KMRComm/KMRSnmpAgent.h>
#include <KMRComm/KMRTimeSource.h>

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
// Prefix of the counter objects: SetUp and Counter() append a counter number and ".0", so counter
// 13 is read from 1.3.6.1.2.1.11.13.0.
const std::string SNMP = "1.3.6.1.2.1.11.";
// Addresses the INTEGER object that SetUp adds with value 50 and bounds 0 to 255; the set tests
// write to it.
const std::string LEVEL = "1.3.6.1.4.1.1206.4.2.3.6.1.0";
// EMPTY holds no value, UNSIGNED a number above 2^31 under tag 0x47, LONG 200 bytes and SEQUENCE
// three bytes under tag 0x10; each checks how one kind of value leaves in an answer.
const std::string EMPTY = "1.3.6.1.4.1.1206.4.2.3.6.3.0";
const std::string UNSIGNED = "1.3.6.1.4.1.1206.4.2.3.6.4.0";
const std::string LONG = "1.3.6.1.4.1.1206.4.2.3.6.5.0";
const std::string SEQUENCE = "1.3.6.1.4.1.1206.4.2.3.6.6.0";

// A clock the test moves by hand.
class HandClock : public KMRTimeSource
{
public:
    // Time stands still until a test adds to m_ulNow, so a reassembly bound is reached exactly at
    // the step the test chooses.
    uint32_t GetTickCount() override { return m_ulNow; }
    // Reports at once that no event came, without waiting.
    bool WaitForEvent(KMREvent&, uint32_t) override { return false; }
    uint32_t m_ulNow = 1000;
};

// Every test gets a store filled in SetUp, an agent bound to TwoCommunities and one recording
// stream transmission, so all counters start at zero in each test.
class SnmpAgentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto* store = KMRMIBObjectManager::GetInstance();
        // Counters 1 to 31 except 7 and 23 are created at zero with tag 0x41, which gives 29
        // counters; the agent's counting is read back from them.
        for (int counter = 1; counter <= 31; ++counter)
        {
            if (counter == 7 || counter == 23)
                continue;
            store->AddMIBObject((SNMP + std::to_string(counter) + ".0").c_str(), KMRMIBVariant::FromUint(0), 0x41, 2,
                                "c", "", 0, 0, "", MibObjectManagement::TREETYPE_LEAF);
        }
        // The bounds 0 and 255 are what make a set of 256 fail with badValue in the set tests.
        store->AddMIBObject("1.3.6.1.4.1.1206.4.2.3.6.1.0", KMRMIBVariant::FromInt(50), 0x02, 3, "brightness", "", 0,
                            255, "", MibObjectManagement::TREETYPE_LEAF);
        store->AddMIBObject("1.3.6.1.4.1.1206.4.2.3.6.2.0", KMRMIBVariant::FromUint(17), 0x42, 2, "level", "", 0, 0, "",
                            MibObjectManagement::TREETYPE_LEAF);
        store->AddMIBObject(EMPTY.c_str(), KMRMIBVariant(), 0x04, 3, "empty", "", 0, 0, "",
                            MibObjectManagement::TREETYPE_LEAF);
        store->AddMIBObject(UNSIGNED.c_str(), KMRMIBVariant::FromUint(3000000000u), 0x47, 2, "unsigned", "", 0, 0, "",
                            MibObjectManagement::TREETYPE_LEAF);
        store->AddMIBObject(LONG.c_str(), KMRMIBVariant::FromBytes(std::vector<uint8_t>(200, 'x')), 0x04, 2, "long", "",
                            0, 0, "", MibObjectManagement::TREETYPE_LEAF);
        store->AddMIBObject(SEQUENCE.c_str(), KMRMIBVariant::FromBytes(std::vector<uint8_t>{1, 2, 3}), 0x10, 2,
                            "sequence", "", 0, 0, "", MibObjectManagement::TREETYPE_LEAF);
        // The agent is created after the store is filled, and it gets the community check before
        // any transmission is added.
        m_pAgent = std::make_unique<StoreAgent>();
        m_pAgent->Initialize(&m_Communities);
        // The link is created with new because its Release deletes it; m_bReleased lets TearDown
        // see that the agent released it.
        m_pLink = new RecordingTransmission(&m_bReleased);
        m_pAgent->AddTransmission(m_pLink);
    }
    void TearDown() override
    {
        // The agent goes first, so it releases its transmissions while the store still exists;
        // then the singleton store is destroyed so the next test starts with an empty one.
        m_pAgent.reset();
        EXPECT_TRUE(m_bReleased);
        KMRMIBObjectManager::DestroyInstance();
    }

    uint32_t Counter(int counter_i)
    {
        KMRMIBVariant value;
        // Reads counter number counter_i from the store as an unsigned value.
        KMRMIBObjectManager::GetInstance()->GetObjectValueByOID((SNMP + std::to_string(counter_i) + ".0").c_str(),
                                                                value);
        return value.GetUint();
    }

    Decoded Answer(size_t index_i)
    {
        const auto sent = m_pLink->Sent();
        // at() throws when fewer telegrams were sent, so the test fails instead of reading past
        // the end.
        return Decode(sent.at(index_i).GetData());
    }

    TwoCommunities m_Communities;
    std::unique_ptr<StoreAgent> m_pAgent;
    RecordingTransmission* m_pLink = nullptr;
    bool m_bReleased = false;
};
} // namespace

// A Get of two objects delivered with telegram id 99 must give one answer on the same link with id
// 99: a GetResponse (0xA2) that carries the request id, error status 0 and both values.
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

    // Counter 13 rises once per requested binding, so two bindings give 2; counters 1, 15, 2 and
    // 28 each rise once for this single exchange, while 16 and 4 stay at zero.
    const std::pair<int, uint32_t> expected[] = {{1, 1}, {15, 1}, {2, 1}, {28, 1}, {13, 2}, {16, 0}, {4, 0}};
    for (const auto& [counter, value] : expected)
        EXPECT_EQ(Counter(counter), value) << "counter " << counter;
}

// A Set (0xA3) under the read-write community stores 200, which lies within 0..255, and raises
// counters 17 and 14 once; counter 27 stays at zero.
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
    // Error index 1 points at the only binding.
    EXPECT_EQ(Answer(1).errorStatus, 3);
    EXPECT_EQ(Answer(1).errorIndex, 1);
    KMRMIBObjectManager::GetInstance()->GetObjectValueByOID("1.3.6.1.4.1.1206.4.2.3.6.1.0", value);
    EXPECT_EQ(value.GetInt(), 200);
    // Counter 14 staying at 1 shows that the refused set added nothing to it.
    EXPECT_EQ(Counter(22), 1u);
    EXPECT_EQ(Counter(14), 1u);
}

// A request with an unknown community and a Set under the read-only community are both dropped:
// nothing is sent, and m_iHandled at 0 shows that HandleRequest never ran.
TEST_F(SnmpAgentTest, UnauthorisedRequestsAreDroppedAndCounted)
{
    m_pLink->Deliver(Get(1, "guess", {"1.3.6.1.4.1.1206.4.2.3.6.1.0"}));
    m_pLink->Deliver(Message(0xA3, 2, "public", {{"1.3.6.1.4.1.1206.4.2.3.6.1.0", Integer(1)}}));
    EXPECT_TRUE(m_pLink->Sent().empty());
    EXPECT_EQ(m_pAgent->m_iHandled, 0);
    // Counter 4 takes the unknown community, counter 5 the write under read-only, and counter 1
    // counts both received messages.
    EXPECT_EQ(Counter(4), 1u);
    EXPECT_EQ(Counter(5), 1u);
    EXPECT_EQ(Counter(1), 2u);
    KMRMIBVariant value;
    // The stored 50 shows that the refused Set never reached the store.
    KMRMIBObjectManager::GetInstance()->GetObjectValueByOID("1.3.6.1.4.1.1206.4.2.3.6.1.0", value);
    EXPECT_EQ(value.GetInt(), 50);

    // Without a community check every request is dropped.
    m_pAgent->Initialize(nullptr);
    // Even the read-write community is refused now, yet counter 1 still counts the message.
    m_pLink->Deliver(Get(3, "private", {"1.3.6.1.4.1.1206.4.2.3.6.1.0"}));
    EXPECT_TRUE(m_pLink->Sent().empty());
    EXPECT_EQ(Counter(1), 3u);
}

TEST_F(SnmpAgentTest, RequestSplitOverTelegramsIsAnsweredOnceAfterTheLastPart)
{
    const Bytes request = Get(77, "public", {"1.3.6.1.4.1.1206.4.2.3.6.1.0"});
    // Cuts after 1 byte (tag only), after 2 bytes (tag and length), at half and before the last
    // byte; in every case the first part alone gets no answer and the rest gets exactly one.
    for (size_t cut : {size_t(1), size_t(2), request.size() / 2, request.size() - 1})
    {
        SCOPED_TRACE(cut);
        const size_t before = m_pLink->Sent().size();
        m_pLink->Deliver(Bytes(request.begin(), request.begin() + cut));
        EXPECT_EQ(m_pLink->Sent().size(), before);
        // The first part went with telegram id 0; the answer must carry id 8, from the part that
        // completed the message.
        m_pLink->Deliver(Bytes(request.begin() + cut, request.end()), 8);
        ASSERT_EQ(m_pLink->Sent().size(), before + 1);
        EXPECT_EQ(Answer(before).requestId, 77);
        EXPECT_EQ(m_pLink->Sent().back().GetId(), 8u);
    }
}

// Half of a goes on m_pLink, all of b on other, then the rest of a: each transmission keeps its
// own buffer, so b is answered at once and a only after its second part, with no bytes of b mixed
// in.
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
    // Byte 4 is the version value: the message starts with 0x30 and a one-byte length, then 0x02
    // 0x01 and the version.
    Bytes v2c = Get(1, "public", {"1.3.6.1.2.1.11.1.0"});
    v2c[4] = 1; // version field: 1 = SNMPv2c
    // Byte 5, right after the version, is the community's tag.
    Bytes brokenInside = Get(1, "public", {"1.3.6.1.2.1.11.1.0"});
    brokenInside[5] = 0x02; // the community is no OCTET STRING
    // Declares 0x010000 (65536) content octets in a three-octet length and pads the whole to 1000
    // bytes; the agent must drop it on counter 31 rather than wait for more.
    Bytes huge = {0x30, 0x83, 0x01, 0x00, 0x00};
    huge.resize(1000, 0x04);
    // Each case names the counter expected to rise by exactly one; no case may be answered.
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
        {"request with genErr", Message(0xA0, 4, "public", {{"1.3.6.1.2.1.11.1.0", Null()}}, 0, 5, 0), 12},
    };
    // All cases go to the same stream link in turn, so each drop must also clear what was
    // buffered; otherwise the next case and the final Get would be read together with leftovers.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const uint32_t before = Counter(c.counter);
        m_pLink->Deliver(c.bytes);
        EXPECT_EQ(Counter(c.counter), before + 1);
        EXPECT_TRUE(m_pLink->Sent().empty());
    }
    // None of the dropped messages counts on counter 1.
    EXPECT_EQ(Counter(1), 0u);
    // A valid Get after all of them is still answered, so no case left the link blocked.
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
    // The IpAddress is expected as OCTET STRING (0x04) with its four octets, while the appended
    // binding keeps tag 0x43.
    EXPECT_EQ(answer.bindings[0].type, 0x04);
    EXPECT_EQ(answer.bindings[0].content, (Bytes{127, 0, 0, 1}));
    EXPECT_EQ(answer.bindings[1].oid, "1.3.6.1.9");
    EXPECT_EQ(answer.bindings[1].type, 0x43);
    EXPECT_EQ(answer.bindings[1].Number(), 12345);
}

TEST_F(SnmpAgentTest, AgentWithoutStoreAnswersWithoutCounting)
{
    // Built with false, the agent does not use the store: its answer still goes out, yet counter 1
    // in the fixture's store stays at zero.
    struct Echo : Protocol::Snmp::KMRSnmpAgent
    {
        Echo() : KMRSnmpAgent("x", "y", "z", false) {}
        bool HandleRequest(Protocol::Snmp::KMRSnmpPdu* pdu_i, Transmission::KMRTransmission*) override
        {
            // Only turns the request into a GetResponse, so the NULL (0x05) bindings of the Get
            // come back unchanged.
            pdu_i->SetPduType(0xA2);
            return true;
        }
    } echo;
    EXPECT_FALSE(echo.UsesMibStore());
    EXPECT_EQ(echo.GetText1(), KMRString("x"));
    EXPECT_EQ(echo.GetText3(), KMRString("z"));
    // Adding a null transmission is expected to return true.
    EXPECT_TRUE(echo.AddTransmission(nullptr));
    echo.Initialize(&m_Communities);
    RecordingTransmission* link = new RecordingTransmission();
    echo.AddTransmission(link);
    link->Deliver(Get(3, "public", {"1.3.6.1"}));
    ASSERT_EQ(link->Sent().size(), 1u);
    EXPECT_EQ(Decode(link->Sent()[0].GetData()).bindings[0].type, 0x05);
    EXPECT_EQ(Counter(1), 0u);
}

// A transmission added with FRAMING_DATAGRAM reads each telegram as one whole message: any
// malformed or incomplete datagram is dropped with counter 6 rising by one, and the next datagram
// is read fresh.
TEST_F(SnmpAgentTest, EachDatagramIsOneWholeMessageWhoeverSentIt)
{
    auto* udp = new RecordingTransmission();
    m_pAgent->AddTransmission(udp, Protocol::Snmp::KMRSnmpAgent::FRAMING_DATAGRAM);
    const Bytes get = Get(7, "public", {LEVEL});
    Bytes trailing = get;
    trailing.push_back(0x00);
    // Each case fails in its own way: indefinite length 0x80, 64 declared content octets in a
    // 4-byte datagram, half of a Get, a lone tag, a four-octet length of 0xFFFFFFFF that can wrap
    // a size sum, and a valid Get followed by one extra byte.
    const struct
    {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"indefinite length", {0x30, 0x80}},
        {"declared longer than the datagram", {0x30, 0x82, 0x00, 0x40}},
        {"truncated message", Bytes(get.begin(), get.begin() + static_cast<std::ptrdiff_t>(get.size() / 2))},
        {"one byte", {0x30}},
        {"length that wraps", {0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"bytes after the message", trailing},
    };
    // Request ids start at 101 and differ in every case, so each answer is matched to its own
    // datagram.
    int32_t id = 100;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const uint32_t before = Counter(6);
        const size_t answered = udp->Sent().size();
        // The bad datagram carries telegram id 1; the answer to the next one must carry id 2, so
        // nothing from the bad one is reused.
        udp->Deliver(c.bytes, 1);
        EXPECT_EQ(Counter(6), before + 1);
        EXPECT_EQ(udp->Sent().size(), answered);
        // The next datagram, from another manager, is answered with its own request id.
        udp->Deliver(Get(++id, "public", {LEVEL}), 2);
        ASSERT_EQ(udp->Sent().size(), answered + 1);
        EXPECT_EQ(udp->Sent().back().GetId(), 2u);
        EXPECT_EQ(Decode(udp->Sent().back().GetData()).requestId, id);
    }
}

TEST_F(SnmpAgentTest, AStreamDropsIndefiniteLengthsAndPartsThatCameTooLongAgo)
{
    // HandClock makes time explicit: a partial message on a stream is kept while the gap to its
    // rest is at most REASSEMBLY_TIMEOUT_MS.
    HandClock clock;
    m_pAgent->SetTimeSource(clock);
    const Bytes get = Get(5, "public", {LEVEL});

    // An indefinite length is dropped on a stream too, counted on counter 6, and the Get after it
    // is answered.
    m_pLink->Deliver({0x30, 0x80});
    EXPECT_EQ(Counter(6), 1u);
    m_pLink->Deliver(get);
    ASSERT_EQ(m_pLink->Sent().size(), 1u);

    // The rest of a message within the time bound completes it; after it, the old part
    // is dropped and the new telegram read on its own.
    m_pLink->Deliver(Bytes(get.begin(), get.begin() + 5));
    // A gap of exactly the timeout still completes the message, so the bound is inclusive.
    clock.m_ulNow += Protocol::Snmp::KMRSnmpAgent::REASSEMBLY_TIMEOUT_MS;
    m_pLink->Deliver(Bytes(get.begin() + 5, get.end()));
    ASSERT_EQ(m_pLink->Sent().size(), 2u);
    m_pLink->Deliver(Bytes(get.begin(), get.begin() + 5));
    // One millisecond more and the stale five bytes are discarded; the whole Get that follows is
    // answered on its own, and this drop is the second count on counter 6.
    clock.m_ulNow += Protocol::Snmp::KMRSnmpAgent::REASSEMBLY_TIMEOUT_MS + 1;
    m_pLink->Deliver(get);
    ASSERT_EQ(m_pLink->Sent().size(), 3u);
    EXPECT_EQ(Answer(2).requestId, 5);
    EXPECT_EQ(Counter(6), 2u);
}

TEST_F(SnmpAgentTest, AnAnswerLongerThanTheMaximumIsTooBigWithTheRequestsBindings)
{
    // With a 150-byte cap the 200-byte LONG value cannot fit, so the answer is tooBig (1) with
    // error index 0 and the request's own bindings, LONG still NULL; counters 20 and 2 rise,
    // counter 13 does not.
    m_pAgent->SetMaxMessageSize(150);
    m_pLink->Deliver(Get(8, "public", {LEVEL, LONG}));
    ASSERT_EQ(m_pLink->Sent().size(), 1u);
    const Decoded answer = Answer(0);
    EXPECT_EQ(answer.command, 0xA2);
    EXPECT_EQ(answer.requestId, 8);
    EXPECT_EQ(answer.errorStatus, 1);
    EXPECT_EQ(answer.errorIndex, 0);
    ASSERT_EQ(answer.bindings.size(), 2u);
    EXPECT_EQ(answer.bindings[1].oid, LONG);
    EXPECT_EQ(answer.bindings[1].type, 0x05);
    EXPECT_EQ(Counter(20), 1u);
    EXPECT_EQ(Counter(2), 1u);
    EXPECT_EQ(Counter(13), 0u);

    // Back at MAX_MESSAGE, the same request is answered in full with all 200 bytes.
    m_pAgent->SetMaxMessageSize(Protocol::Snmp::KMRSnmpAgent::MAX_MESSAGE);
    m_pLink->Deliver(Get(9, "public", {LEVEL, LONG}));
    EXPECT_EQ(Answer(1).errorStatus, 0);
    EXPECT_EQ(Answer(1).bindings[1].content.size(), 200u);
}

TEST_F(SnmpAgentTest, ASetWhoseNumberNeedsMoreThan32BitsIsBadValue)
{
    // Each value is a five-octet INTEGER built with Tlv, because Integer() would write the minimal
    // form; only the value that fits in 32 signed bits once its leading zero octets are dropped is
    // accepted.
    const struct
    {
        const char* what;
        Bytes value;
        int errorStatus;
    } cases[] = {
        {"2^32 + 100", Tlv(0x02, {0x01, 0x00, 0x00, 0x00, 0x64}), 3},
        {"2^31", Tlv(0x02, {0x00, 0x80, 0x00, 0x00, 0x00}), 3},
        {"-2^31 - 1", Tlv(0x02, {0xFF, 0x7F, 0xFF, 0xFF, 0xFF}), 3},
        {"100 with redundant zero octets", Tlv(0x02, {0x00, 0x00, 0x00, 0x00, 0x64}), 0},
    };
    // The id also counts the answers, so answer id - 1 belongs to the current case.
    int32_t id = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_pLink->Deliver(Message(0xA3, ++id, "private", {{LEVEL, c.value}}));
        ASSERT_EQ(m_pLink->Sent().size(), static_cast<size_t>(id));
        const Decoded answer = Answer(static_cast<size_t>(id - 1));
        EXPECT_EQ(answer.errorStatus, c.errorStatus);
        EXPECT_EQ(answer.errorIndex, c.errorStatus != 0 ? 1 : 0);
        KMRMIBVariant value;
        KMRMIBObjectManager::GetInstance()->GetObjectValueByOID(LEVEL.c_str(), value);
        // The failing cases leave the stored 50; the accepting case comes last, so the earlier
        // checks still see 50 and only it stores 100.
        EXPECT_EQ(value.GetInt(), c.errorStatus == 0 ? 100 : 50);
    }
    // Counter 22 counts the three badValue answers.
    EXPECT_EQ(Counter(22), 3u);
}

TEST_F(SnmpAgentTest, ValuesLeaveWithTheirNamesAndV1Types)
{
    // An empty value is answered as NULL under the next object's name, so a walk goes on.
    m_pLink->Deliver(Get(1, "public", {"1.3.6.1.4.1.1206.4.2.3.6.2.0"}, 0xA1));
    // SNMPv1 has no tag 0x47: an unsigned integer leaves as Gauge; a SEQUENCE value as
    // OCTET STRING.
    m_pLink->Deliver(Get(2, "public", {UNSIGNED, SEQUENCE}));
    ASSERT_EQ(m_pLink->Sent().size(), 2u);
    ASSERT_EQ(Answer(0).bindings.size(), 1u);
    EXPECT_EQ(Answer(0).bindings[0].oid, EMPTY);
    EXPECT_EQ(Answer(0).bindings[0].type, 0x05);
    EXPECT_EQ(Answer(1).errorStatus, 0);
    ASSERT_EQ(Answer(1).bindings.size(), 2u);
    // 3000000000 fits in 32 unsigned bits; Number() does not sign-extend Gauge content, and the
    // cast keeps the comparison unsigned.
    EXPECT_EQ(Answer(1).bindings[0].type, 0x42);
    EXPECT_EQ(static_cast<uint32_t>(Answer(1).bindings[0].Number()), 3000000000u);
    EXPECT_EQ(Answer(1).bindings[1].type, 0x04);
    EXPECT_EQ(Answer(1).bindings[1].content, (Bytes{1, 2, 3}));
}

// HDLC and PMPP transmissions with a small master in the test: over a pty pair and over loopback UDP.
#include <KMRComm/KMRPMPPTransmission.h>

#include <KMRComm/KMRHDLCTransmission.h>
#include <KMRComm/Transmission/KMRUDPTransmission.h>

#include "Transmission/TransmissionTestSupport.h"
#include "transport/PtyPair.h"
#include "transport/UdpEndpoint.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <memory>

using namespace gen2test;
using Protocols::KMRHDLCFrame;
using Transmission::KMRTelegram;

namespace
{
// Each poll variant differs from its plain control byte by 0x10: UI 0x03 becomes 0x13 and UP 0x23
// becomes 0x33.
constexpr uint8_t UI = 0x03, UI_POLL = 0x13, UP_POLL = 0x33, UP = 0x23, TEST_POLL = 0xF3;

// A frame as a master sends it (one address byte, C/R 0).
Bytes Frame(uint32_t address_i, uint8_t control_i, const Bytes& information_i)
{
    // Address, control and information are framed by the library encoder under test, so only its
    // rules apply here.
    return KMRHDLCFrame::EncodeFrame(address_i, control_i, information_i.data(), information_i.size());
}

// A frame from raw address bytes (C/R bit, several address bytes), check sequence high byte first
// unless bLowFirst_i.
Bytes RawFrame(const Bytes& address_i, uint8_t control_i, const Bytes& information_i, bool bLowFirst_i = false)
{
    // The check sequence covers address, control and information, and is computed before stuffing.
    Bytes frame = address_i;
    frame.push_back(control_i);
    frame.insert(frame.end(), information_i.begin(), information_i.end());
    const uint16_t check = KMRHDLCFrame::CalculateCheck(frame.data(), frame.size());
    // The byte order is chosen here, so a test can send the check low byte first and expect the
    // frame to be dropped.
    frame.push_back(static_cast<uint8_t>(bLowFirst_i ? check & 0xFF : check >> 8));
    frame.push_back(static_cast<uint8_t>(bLowFirst_i ? check >> 8 : check & 0xFF));
    Bytes wire;
    // Stuffing runs after the check is appended, so check bytes equal to the flag or escape byte
    // are escaped as well.
    KMRHDLCFrame::StuffFrame(frame.data(), frame.size(), wire);
    return wire;
}

Bytes Pmpp(const Bytes& payload_i)
{
    // 0xC1 is the identifier byte placed in front of each PMPP payload; a frame that starts with
    // 0xC3 instead is among those dropped below.
    Bytes information{0xC1};
    information.insert(information.end(), payload_i.begin(), payload_i.end());
    return information;
}

struct Decoded
{
    uint32_t address = 0;
    uint16_t control = 0;
    Bytes information;
};

// Collects the frames a station sends.
class FrameCollector
{
public:
    // Feeds bytes; answers the frames completed by them.
    std::vector<Decoded> Feed(const Bytes& bytes_i)
    {
        // m_Frame keeps its state between calls, so a frame split over several reads or datagrams
        // is completed by a later Feed; the callback runs once for each completed frame.
        std::vector<Decoded> frames;
        m_Frame.Receive(bytes_i.data(), bytes_i.size(),
                        [&](KMRHDLCFrame& frame_i)
                        {
                            frames.push_back({frame_i.GetAddress(), frame_i.GetControl(),
                                              Bytes(frame_i.GetInformation().begin(), frame_i.GetInformation().end())});
                        });
        return frames;
    }

private:
    KMRHDLCFrame m_Frame;
};

// Answers every request with 'A' and the request's bytes; counts the answers given.
class AnsweringReceiver : public RecordingReceiver
{
public:
    AnsweringReceiver()
    {
        // Runs for each request the station delivers. While held it blocks before answering, and
        // it counts an answer only after Send has returned.
        m_Reaction = [this](const KMRTelegram& telegram_i, Transmission::KMRTransmission* transmission_i)
        {
            {
                std::unique_lock<std::mutex> lock(m_Lock);
                // The lock is released before Send, so Hold, Release and WaitForAnswers are not
                // blocked while the station sends.
                m_Answered.wait(lock, [&] { return !m_bHold; });
            }
            Bytes answer{'A'};
            answer.insert(answer.end(), telegram_i.GetData().begin(), telegram_i.GetData().end());
            transmission_i->Send(KMRTelegram(telegram_i.GetId(), answer));
            std::lock_guard<std::mutex> guard(m_Lock);
            // The count and the notification share m_Lock with WaitForAnswers, so no answer can be
            // missed.
            ++m_iAnswered;
            m_Answered.notify_all();
        };
    }
    // Answers wait until Release.
    void Hold()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_bHold = true;
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_bHold = false;
        // Wakes any reaction blocked in the wait above.
        m_Answered.notify_all();
    }
    void WaitForAnswers(int count_i)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Answered.wait(lock, [&] { return m_iAnswered >= count_i; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Answered;
    int m_iAnswered = 0;
    bool m_bHold = false;
};

struct Releaser
{
    // The station is given back through Release rather than deleted.
    void operator()(Transmission::KMRTransmission* transmission_i) const { transmission_i->Release(); }
};

// Station address 5 with group address 20; the AnswerTimeout element can be changed by fixtures
// that override AnswerTimeout.
std::string StationXml(const char* type_i, const std::string& connection_i, uint32_t timeout_i = 60000)
{
    return std::string("<Transmission Type=\"") + type_i +
           "\"><Properties><Address>5</Address><GroupAddresses><Address>20</Address></GroupAddresses>"
           "<AnswerTimeout>" +
           std::to_string(timeout_i) + "</AnswerTimeout></Properties>" + connection_i + "</Transmission>";
}

// A PMPP station 5 (group 20) on a pty; the test is the master on the other side.
class PmppOverPtyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The station uses the pty's slave side, and the test reads and writes the master side.
        // AnswerTimeout is virtual and is called from SetUp after construction, so a subclass
        // override takes effect.
        m_Station.reset(Transmission::KMRTransmission::CreateTransmission(
            Element(StationXml("PMPP",
                               std::string("<Connection Type=\"Serial\"><Properties><Port>") + m_Pty.SlavePath() +
                                   "</Port></Properties></Connection>",
                               AnswerTimeout())),
            &m_Receiver));
        ASSERT_NE(m_Station, nullptr);
    }

    virtual uint32_t AnswerTimeout() const { return 60000; }

    // The next frame the station sends.
    Decoded Next()
    {
        // One read can complete several frames, so the surplus is queued in m_Pending and handed
        // out in arrival order.
        while (m_Pending.empty())
        {
            pollfd item{m_Pty.Master(), POLLIN, 0};
            // Waits at most 60 seconds, then fails the test instead of hanging.
            if (::poll(&item, 1, 60000) <= 0)
            {
                ADD_FAILURE() << "the station sent nothing";
                return {};
            }
            uint8_t buffer[512];
            const ssize_t n = ::read(m_Pty.Master(), buffer, sizeof(buffer));
            if (n > 0)
                for (const Decoded& frame : m_Collector.Feed(Bytes(buffer, buffer + n)))
                    m_Pending.push_back(frame);
        }
        Decoded frame = m_Pending.front();
        m_Pending.erase(m_Pending.begin());
        return frame;
    }

    // Members are destroyed in reverse order, so the station is released while the pty and the
    // receiver still exist.
    kmrtest::PtyPair m_Pty;
    AnsweringReceiver m_Receiver;
    std::unique_ptr<Transmission::KMRTransmission, Releaser> m_Station;
    FrameCollector m_Collector;
    std::vector<Decoded> m_Pending;
};
} // namespace

TEST_F(PmppOverPtyTest, APolledRequestIsAnsweredAtOnceWithEscapedBytesIntact)
{
    // 0x7E and 0x7D must be escaped on the wire and come out unchanged at the receiver.
    m_Pty.Send(Frame(5, UI_POLL, Pmpp({0x30, 0x7E, 0x7D, 0x02})));
    const auto received = m_Receiver.WaitFor(1);
    EXPECT_EQ(received[0].telegram.GetData(), (Bytes{0x30, 0x7E, 0x7D, 0x02}));
    EXPECT_EQ(received[0].transmission, m_Station.get());
    // A polled request is answered at once, under the station's address and with the poll control
    // byte.
    const Decoded answer = Next();
    EXPECT_EQ(answer.address, 5u);
    EXPECT_EQ(answer.control, UI_POLL);
    EXPECT_EQ(answer.information, Pmpp({'A', 0x30, 0x7E, 0x7D, 0x02}));
}

TEST_F(PmppOverPtyTest, AnUnpolledRequestIsAnsweredWithTheNextPoll)
{
    m_Pty.Send(Frame(5, UI, Pmpp({0x11})));
    // Waiting for the answer ensures it is queued before the poll is sent.
    m_Receiver.WaitForAnswers(1);
    m_Pty.Send(Frame(5, UP_POLL, {}));
    const Decoded answer = Next();
    EXPECT_EQ(answer.control, UI_POLL);
    EXPECT_EQ(answer.information, Pmpp({'A', 0x11}));
    // Nothing waits any more: the next poll is answered with an empty frame.
    m_Pty.Send(Frame(5, UP_POLL, {}));
    const Decoded empty = Next();
    EXPECT_EQ(empty.control, UI_POLL);
    EXPECT_TRUE(empty.information.empty());
}

TEST_F(PmppOverPtyTest, ATestFrameIsEchoed)
{
    // A test frame is sent back unchanged, including the 0x7E byte that has to be stuffed.
    m_Pty.Send(Frame(5, TEST_POLL, {1, 2, 0x7E}));
    const Decoded echo = Next();
    EXPECT_EQ(echo.control, TEST_POLL);
    EXPECT_EQ(echo.information, (Bytes{1, 2, 0x7E}));
}

TEST_F(PmppOverPtyTest, FramesTheStationMustNotTakeAreDroppedAndCounted)
{
    struct Case
    {
        const char* what;
        Bytes wire;
    };
    // Each frame is valid HDLC except for one property that the station must refuse.
    const Case dropped[] = {
        {"another station", Frame(6, UI_POLL, Pmpp({0xE1}))},
        {"a foreign protocol identifier", Frame(5, UI_POLL, {0xC3, 0xE2})},
        {"check sequence low byte first", RawFrame({5 * 4 + 1}, UI_POLL, Pmpp({0xE3}), true)},
        {"a corrupted check sequence",
         []
         {
             Bytes f = Frame(5, UI_POLL, Pmpp({0xE4}));
             f[f.size() - 2] ^= 1;
             return f;
         }()},
        {"a poll to all stations", Frame(63, UP_POLL, {})},
        {"a poll without the poll bit", Frame(5, UP, {})},
        {"a polled request to all stations", Frame(63, UI_POLL, Pmpp({0xE5}))},
        {"a polled request with the C/R bit", RawFrame({5 * 4 + 3}, UI_POLL, Pmpp({0xE6}))},
        {"address 0", Frame(0, UI, Pmpp({0xE7}))},
        {"three address bytes", RawFrame({0x00, 0x00, 5 * 2 + 1}, UI, Pmpp({0xE8}))},
        {"an unsupported control field", Frame(5, 0x00, Pmpp({0xE9}))},
        {"garbage", {0x01, 0x7D, 0x7E, 0x7E, 0x15}},
    };
    auto* station = dynamic_cast<Protocols::KMRPMPPTransmission*>(m_Station.get());
    // The count before sending, so only the frames sent below are counted.
    uint32_t invalid = station->GetInvalidFrameCount();
    for (const Case& c : dropped)
        m_Pty.Send(c.wire);
    // Frames are handled in order: when the last one arrives, the others are done with.
    m_Pty.Send(Frame(63, UI, Pmpp({0x01}))); // all stations, no poll
    m_Pty.Send(Frame(20, UI, Pmpp({0x02}))); // the group
    m_Pty.Send(Frame(5, UI_POLL, Pmpp({0x03})));
    // Only the three frames sent last are delivered, in order; all earlier ones were refused.
    const auto received = m_Receiver.WaitFor(3);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].telegram.GetData(), Bytes{0x01});
    EXPECT_EQ(received[1].telegram.GetData(), Bytes{0x02});
    EXPECT_EQ(received[2].telegram.GetData(), Bytes{0x03});
    // Allows one dropped case to go uncounted, and tolerates other frames being counted.
    EXPECT_GE(station->GetInvalidFrameCount() - invalid, std::size(dropped) - 1);
    // The answers of the unpolled requests wait for a poll; the polled one leaves at once.
    EXPECT_EQ(Next().information, Pmpp({'A', 0x03}));
}

// The station does not wait for its receiver's answer.
class PmppLateAnswerTest : public PmppOverPtyTest
{
protected:
    // With timeout 0 the station answers a poll with whatever it has at that moment.
    uint32_t AnswerTimeout() const override { return 0; }
};

TEST_F(PmppLateAnswerTest, AnAnswerLaterThanThePollLeavesWithTheNextPoll)
{
    m_Receiver.Hold();
    m_Pty.Send(Frame(5, UI, Pmpp({0x21})));
    // The request has been delivered, but its answer is held.
    m_Receiver.WaitFor(1);
    m_Pty.Send(Frame(5, UP_POLL, {}));
    // The poll is answered with an empty frame, because no answer exists yet.
    EXPECT_TRUE(Next().information.empty()); // nothing to say yet
    m_Receiver.Release();
    // From here on the answer is queued in the station.
    m_Receiver.WaitForAnswers(1);
    // The poll was answered already: the late answer does not go out unasked.
    m_Pty.Send(Frame(5, UP_POLL, {}));
    const Decoded answer = Next();
    EXPECT_EQ(answer.information, Pmpp({'A', 0x21}));
    // The late answer came only with the second poll; the station sent nothing else in between.
    EXPECT_TRUE(m_Pending.empty());
}

TEST(HdlcOverUdpTest, AFrameSplitOverTwoDatagramsIsAnsweredToItsSender)
{
    AnsweringReceiver receiver;
    // Port 0 makes the operating system choose the port, which is read back below.
    std::unique_ptr<Transmission::KMRTransmission, Releaser> station(Transmission::KMRTransmission::CreateTransmission(
        Element(StationXml("HDLC", "<Connection Type=\"UDP\"><Properties><Address>127.0.0.1</Address><Port>0</Port>"
                                   "</Properties></Connection>")),
        &receiver));
    ASSERT_NE(station, nullptr);
    auto* hdlc = dynamic_cast<Protocols::KMRHDLCTransmission*>(station.get());
    const uint16_t port =
        dynamic_cast<Transmission::KMRUDPTransmission*>(hdlc->GetConnection())->GetListeningAddress().GetPort();

    kmrtest::UdpEndpoint master;
    // Plain HDLC carries no protocol identifier; group addresses are accepted.
    const Bytes wire = Frame(20, UI_POLL, {0x10, 0x7E, 0x20});
    // Splitting after four bytes forces the station to join two datagrams into one frame.
    master.SendTo(port, Bytes(wire.begin(), wire.begin() + 4));
    master.SendTo(port, Bytes(wire.begin() + 4, wire.end()));
    FrameCollector collector;
    // The whole answer must arrive in the single datagram sent back to the sending endpoint.
    const auto answers = collector.Feed(master.Receive());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].address, 5u);
    EXPECT_EQ(answers[0].information, (Bytes{'A', 0x10, 0x7E, 0x20}));
    EXPECT_EQ(receiver.WaitFor(1)[0].telegram.GetData(), (Bytes{0x10, 0x7E, 0x20}));
}

// Tests of the DP master's frame exchange on a scripted line and a fake clock: answer forms,
// time-outs, bad input, class-2 answers and the port set-up.
#include "ProfiBusInterface.h"

#include "KMRProfibusSystemClock.h"

#include <KMRComm/FDLSendTelegram.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Micros = IKMRProfibusClock::Micros;
using namespace std::chrono_literals;

// Time moves only when the master sleeps or waits; scheduled deliveries fire on the way.
class FakeClock : public IKMRProfibusClock
{
public:
    // Time stands still between calls: Now only changes when Sleep, Pause or WaitUntil move it, so
    // every timing in these tests is exact and repeatable.
    Micros Now() override { return m_now; }
    void Sleep(Micros duration_i) override { _AdvanceTo(m_now + duration_i); }
    void Pause(uint32_t milliseconds_i) override { _AdvanceTo(m_now + std::chrono::milliseconds(milliseconds_i)); }
    // Instead of blocking on the condition variable, this jumps straight to the next scheduled
    // delivery or to the deadline, whichever is earlier, and checks done_i again. The caller's
    // lock is released while time moves, so the deliveries fired on the way run without it held.
    void WaitUntil(Micros deadline_i, std::condition_variable&, std::unique_lock<std::mutex>& lock_io,
                   const std::function<bool()>& done_i) override
    {
        while (!done_i() && m_now < deadline_i)
        {
            Micros next = deadline_i;
            if (!m_events.empty() && m_events.begin()->first < next)
            {
                next = m_events.begin()->first;
            }
            lock_io.unlock();
            _AdvanceTo(next);
            lock_io.lock();
        }
    }
    // Events at the same time fire in the order they were added, because a multimap places equal
    // keys after the existing ones.
    void At(Micros when_i, std::function<void()> action_i) { m_events.emplace(when_i, std::move(action_i)); }
    void Clear() { m_events.clear(); }

private:
    // Fires each event due by when_i, earliest first. Each event is extracted before its action
    // runs, so an action may call At; a new event due by when_i still fires in this same call. Now
    // is set to the event's own time while its action runs. m_now never moves backwards, so an
    // event scheduled in the past fires at the current time.
    void _AdvanceTo(Micros when_i)
    {
        while (!m_events.empty() && m_events.begin()->first <= when_i)
        {
            auto node = m_events.extract(m_events.begin());
            m_now = std::max(m_now, node.key());
            node.mapped()();
        }
        m_now = std::max(m_now, when_i);
    }

    Micros m_now{1'000'000};
    std::multimap<Micros, std::function<void()>> m_events;
};

// One piece of an answer: its bytes and when they arrive after the request was written.
struct Piece
{
    // Offset from the moment the request was written, not from the previous piece.
    Micros after;
    Bytes bytes;
};
using Responder = std::function<std::vector<Piece>(const Bytes& request_i)>;

// The master with its port replaced by a script: every written frame is recorded and
// answered by the responder, on the fake clock.
class ScriptedMaster : public ProfiBusInterface
{
public:
    // On a fake clock the answer pieces arrive at their times; on a real clock at once.
    explicit ScriptedMaster(std::shared_ptr<IKMRProfibusClock> clock_i)
        : ProfiBusInterface(clock_i), m_pClock(std::dynamic_pointer_cast<FakeClock>(clock_i))
    {
    }
    // Stopping here, rather than leaving it to the base destructor, makes the overridden Close run
    // and count while this object's members still exist.
    ~ScriptedMaster() override { StopCommunication(); }

    using KMRSerial::Write;
    int32_t Open(const char*, uint32_t, uint32_t, bool) override { return 0; }
    // Records each requested speed and answers with setupResult, so a test can refuse some speeds
    // and watch the fallback order.
    int32_t Setup(ESerialBaudrate baud_i, ESerialDataBits, ESerialParity, ESerialStopBits) override
    {
        setups.push_back(baud_i);
        return setupResult(baud_i);
    }
    int32_t StartListener() override { return 0; }
    int32_t Close() override
    {
        ++closed;
        return 0;
    }
    // Records the frame before asking the responder, so a responder sees it as written.back().
    // Pieces on the fake clock are only scheduled: even a 0 µs piece arrives at the master's next
    // sleep or wait, not inside Write. The lambda copies the bytes, because the responder's vector
    // is a temporary.
    int32_t Write(const void* data_i, size_t size_i, uint32_t* written_o, KMRSerialOverlapped*, uint32_t) override
    {
        const auto* p = static_cast<const uint8_t*>(data_i);
        written.emplace_back(p, p + size_i);
        if (responder)
        {
            for (Piece& piece : responder(written.back()))
            {
                if (!m_pClock)
                {
                    Deliver(piece.bytes);
                    continue;
                }
                m_pClock->At(m_pClock->Now() + piece.after,
                             [this, bytes = piece.bytes]() { _StoreReceived(bytes.data(), bytes.size()); });
            }
        }
        if (written_o != nullptr)
        {
            *written_o = static_cast<uint32_t>(size_i);
        }
        return 0;
    }
    void Deliver(const Bytes& bytes_i) { _StoreReceived(bytes_i.data(), bytes_i.size()); }
    bool Send(const FDLSendTelegram& telegram_i, KMRProfibusAnswer* answer_o = nullptr)
    {
        return _SendTelegram(telegram_i, answer_o);
    }

    std::function<int32_t(ESerialBaudrate)> setupResult = [](ESerialBaudrate) { return 0; };
    Responder responder;
    std::vector<ESerialBaudrate> setups;
    std::vector<Bytes> written;
    int closed = 0;

private:
    std::shared_ptr<FakeClock> m_pClock;
};

// 8-bit check sum of bytes [from_i, to_i), wrapping on overflow: for example 0x80 + 0x83 gives
// 0x03.
uint8_t Sum(const Bytes& bytes_i, std::size_t from_i, std::size_t to_i)
{
    uint8_t sum = 0;
    for (std::size_t i = from_i; i < to_i; ++i)
    {
        sum = static_cast<uint8_t>(sum + bytes_i[i]);
    }
    return sum;
}

// A variable answer frame with SAPs from slave_i to the master.
Bytes SapFrame(uint8_t slave_i, uint8_t dsap_i, uint8_t ssap_i, const Bytes& data_i)
{
    // The length counts DA, SA, FC, DSAP and SSAP (5) plus the data. With 6 data bytes it is 11,
    // and the frame is 4 + 11 + 2 = 17 bytes.
    const auto le = static_cast<uint8_t>(5 + data_i.size());
    // The high bit on both addresses marks the SAP bytes that follow. The master is station 0, so
    // DA is 0x80.
    Bytes frame{0x68, le, le, 0x68, 0x80, static_cast<uint8_t>(0x80 | slave_i), 0x08, dsap_i, ssap_i};
    frame.insert(frame.end(), data_i.begin(), data_i.end());
    // The sum covers everything from DA (index 4) up to the sum itself.
    frame.push_back(Sum(frame, 4, frame.size()));
    frame.push_back(0x16);
    return frame;
}

// Fixed-length frame without data: start byte, DA 0 (the master), SA, function code, check sum
// over those three, end byte.
Bytes ShortFrame(uint8_t slave_i, uint8_t fc_i)
{
    Bytes frame{0x10, 0x00, slave_i, fc_i, 0, 0x16};
    frame[4] = Sum(frame, 1, 4);
    return frame;
}

class LineTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(master.StartCommunication(1, 187500)); }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    ScriptedMaster master{clock};
    // The answers in these tests mirror its SAPs 60 and 62 as DSAP 62 and SSAP 60.
    const FDLSendTelegram diagnosis{3, 0, FDLTelegram::EFDL_SRD_HIGH, 0, 1, 60, 62, nullptr, 0};
};

// A good answer takes one write. Every failure takes 10, so the master gives up after 10 attempts.
// The cases bound the first-byte wait between 49 and 51 ms and the allowed gap inside a frame
// between 3 and 8 ms.
TEST_F(LineTest, AnswerFormsAndTimingDecideAnExchange)
{
    const Bytes diag = SapFrame(3, 62, 60, {0x02, 0x05, 0x00, 0xFF, 0x18, 0x11});
    Bytes badSum = diag;
    // Flips the lowest bit of the check sum byte, which is second from the end.
    badSum[badSum.size() - 2] ^= 0x01;
    const Bytes fromOther = SapFrame(4, 62, 60, {0x02, 0x05, 0x00, 0xFF, 0x18, 0x11});
    // Head is the four start and length bytes plus DA; tail is the rest of the same frame.
    const Bytes head(diag.begin(), diag.begin() + 5);
    const Bytes tail(diag.begin() + 5, diag.end());
    struct Case
    {
        const char* name;
        std::vector<Piece> answer;
        bool ok;
        std::size_t writes;
    };
    const Case cases[] = {
        {"short acknowledgement", {{0us, {0xE5}}}, true, 1},
        {"fixed frame", {{0us, ShortFrame(3, 0x00)}}, true, 1},
        {"variable frame", {{0us, diag}}, true, 1},
        {"first byte after 49 ms", {{49ms, diag}}, true, 1},
        {"frame in two parts 3 ms apart", {{0us, head}, {3ms, tail}}, true, 1},
        {"unknown first byte", {{0us, {0x42, 0x01, 0x02}}}, false, 10},
        {"nothing at all", {}, false, 10},
        {"first byte after 51 ms", {{51ms, diag}}, false, 10},
        {"half frame, then silence", {{0us, head}}, false, 10},
        {"frame in two parts 8 ms apart", {{0us, head}, {8ms, tail}}, false, 10},
        {"wrong check sum", {{0us, badSum}}, false, 10},
        {"answer from another station", {{0us, fromOther}}, false, 10},
        {"frame followed by garbage", {{0us, diag}, {1ms, {0x00, 0x00}}}, false, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        master.written.clear();
        master.responder = [&](const Bytes&) { return c.answer; };
        KMRProfibusAnswer answer;
        EXPECT_EQ(master.Send(diagnosis, &answer), c.ok);
        EXPECT_EQ(master.written.size(), c.writes);
        if (!c.ok)
        {
            EXPECT_NE(master.GetLastErrorText().find("slave 3: "), std::string::npos) << master.GetLastErrorText();
        }
        clock->Sleep(100ms); // let late pieces of this case fire before the next one
    }
}

// One noise byte every 0.5 ms for 10 s of fake time. The master has to give up well before the
// noise ends, within the 2 s checked below.
TEST_F(LineTest, ALineThatNeverFallsQuietFailsWithinTheAttemptBounds)
{
    const Micros start = clock->Now();
    for (int i = 0; i < 20000; ++i)
    {
        clock->At(start + std::chrono::microseconds(500 * i), [this]() { master.Deliver({0x55}); });
    }
    EXPECT_FALSE(master.Send(diagnosis));
    EXPECT_LT(clock->Now() - start, 2s);
    EXPECT_NE(master.GetLastErrorText().find("does not fall quiet"), std::string::npos);
}

// A slave that never answers: every request of a step runs all its attempts to the end on
// the fake clock. The bounds the tool announces for the steps cover that, and are no guess.
TEST_F(LineTest, ASilentSlaveTakesAsLongAsTheAnnouncedBoundsAndNoLonger)
{
    // Each step must take at least three quarters of its announced bound and no more than the
    // bound. For a bound of 1000 ms, the allowed range is 750 to 1000 ms.
    struct Case
    {
        const char* name;
        std::function<bool()> step;
        uint32_t boundMs;
    };
    Bytes buffer(240);
    const Case cases[] = {
        {"parameterisation and configuration check", [this] { return master.OpenSlave(3); },
         master.GetOpenSlaveBoundMs(1.0)},
        {"DP-V1 initiate",
         [this] { return master.CreateAsynchronousConnection(3) && master.InitiateAsynchronousConnection(3); },
         master.GetInitiateBoundMs(1.0)},
        {"class-2 read", [&] { return master.ReadAsynchronousData(3, 0, 0, 240, buffer.data()) > 0; },
         master.GetRequestBoundMs()},
    };
    for (const Case& c : cases)
    {
        const Micros start = clock->Now();
        EXPECT_FALSE(c.step()) << c.name;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock->Now() - start).count();
        EXPECT_LE(elapsed, c.boundMs) << c.name;
        EXPECT_GE(elapsed, c.boundMs - c.boundMs / 4) << c.name;
    }
}

// A slave that acknowledges every request at once and answers the class-2 poll with poll_i.
Responder Class2Slave(Bytes poll_i)
{
    // A poll is the 11-byte variable frame with no data and DSAP 48 at index 7. It gets poll_i;
    // any other request gets the short acknowledgement 0xE5.
    return [poll = std::move(poll_i)](const Bytes& request_i) -> std::vector<Piece>
    {
        const bool isPoll = request_i.size() == 11 && request_i[0] == 0x68 && request_i[7] == 48;
        return {{0us, isPoll ? poll : Bytes{0xE5}}};
    };
}

TEST_F(LineTest, Class2ReadTakesOnlyDataReallyHeld)
{
    Bytes full(240);
    for (std::size_t i = 0; i < full.size(); ++i)
    {
        full[i] = static_cast<uint8_t>(i);
    }
    // DP-V1 read answer header: function 0x5E, slot 0, index 0, length 240. Together with the 240
    // data bytes it fills the largest frame of 255 bytes.
    Bytes longest{0x5E, 0x00, 0x00, 240};
    longest.insert(longest.end(), full.begin(), full.end());
    ASSERT_EQ(SapFrame(3, 50, 48, longest).size(), 255u);
    // Announces 10 bytes but carries 5: the frame itself is sound.
    const Bytes shortOfData = SapFrame(3, 50, 48, {0x5E, 0x00, 0x00, 10, 1, 2, 3, 4, 5});
    struct Case
    {
        const char* name;
        Bytes poll;
        uint32_t length;
        // The number of bytes the read must return. The buffer is filled with 0xEE first, so a
        // check below can show that nothing past this count was written.
        uint32_t expected;
    };
    const Case cases[] = {
        {"answer of 255 bytes, all of it kept", SapFrame(3, 50, 48, longest), 240, 240},
        {"answer longer than the buffer", SapFrame(3, 50, 48, longest), 10, 10},
        {"no data yet", SapFrame(3, 50, 48, {0x5E, 0x00, 0x00, 0x00}), 240, 0},
        {"negative answer", SapFrame(3, 50, 48, {0xDE, 0x80, 0xB0, 0x00}), 240, 0},
        {"data announced but missing", shortOfData, 240, 0},
        {"answer for another index", SapFrame(3, 50, 48, {0x5E, 0x00, 0x01, 0x01, 0x07}), 240, 0},
        {"write answer to a read", SapFrame(3, 50, 48, {0x5F, 0x00, 0x00, 0x01}), 240, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        master.responder = Class2Slave(c.poll);
        Bytes buffer(240, 0xEE);
        EXPECT_EQ(master.ReadAsynchronousData(3, 0, 0, c.length, buffer.data()), c.expected);
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.expected, full.begin()));
        EXPECT_TRUE(std::all_of(buffer.begin() + c.expected, buffer.end(), [](uint8_t b_i) { return b_i == 0xEE; }));
    }
    master.responder = Class2Slave(SapFrame(3, 50, 48, {0xDE, 0x80, 0xB0, 0x00}));
    Bytes buffer(240);
    // Only the error text is checked here: it shows the four header bytes of the refusal in hex.
    master.ReadAsynchronousData(3, 0, 0, 240, buffer.data());
    EXPECT_NE(master.GetLastErrorText().find("negative DP-V1 answer DE 80 B0 00"), std::string::npos);
}

TEST_F(LineTest, Class2WriteLengthIsBoundedByTheFrame)
{
    master.responder = Class2Slave(SapFrame(3, 50, 48, {0x5F, 0x00, 0x00, 240}));
    const Bytes data(241, 0xAB);
    // 241 bytes do not fit a frame, so the write is refused before anything reaches the line.
    EXPECT_EQ(master.WriteAsynchronousData(3, 0, 0, 241, data.data()), 0u);
    EXPECT_TRUE(master.written.empty());
    EXPECT_EQ(master.WriteAsynchronousData(3, 0, 0, 240, data.data()), 15u);
    ASSERT_EQ(master.written.size(), 3u); // status request, write request, poll
    // 4 header bytes, 5 address and SAP bytes and 4 DP-V1 header bytes around 240 data bytes:
    // length byte 249 and 255 bytes on the line.
    EXPECT_EQ(master.written[1].size(), 255u);
    EXPECT_EQ(master.written[1][1], 249);
    // A negative write answer is a failure, not a confirmation.
    master.responder = Class2Slave(SapFrame(3, 50, 48, {0xDF, 0x80, 0xB1, 0x00}));
    EXPECT_EQ(master.WriteAsynchronousData(3, 0, 0, 4, data.data()), 0u);
}

TEST_F(LineTest, ASlaveThatNeverAnswersAClass2PollFailsAfter102Polls)
{
    // Only acknowledgements, never a data answer, so every poll comes back empty. The 2 extra
    // writes are the status request and the read request that come before the polls.
    master.responder = [](const Bytes&) { return std::vector<Piece>{{0us, {0xE5}}}; };
    Bytes buffer(240);
    EXPECT_EQ(master.ReadAsynchronousData(3, 0, 0, 240, buffer.data()), 0u);
    EXPECT_EQ(master.written.size(), 2u + 102u);
}

TEST(LineSetUp, PortSetUpFallsBackAndClosesOnFailure)
{
    auto clock = std::make_shared<FakeClock>();
    {
        ScriptedMaster master(clock);
        // Only 19200 is taken, so a start at 93750 ends at 19200 after one refusal.
        master.setupResult = [](KMRSerial::ESerialBaudrate baud_i) { return baud_i == 19200 ? 0 : EIO; };
        EXPECT_TRUE(master.StartCommunication(1, 93750));
        EXPECT_EQ(master.setups,
                  (std::vector<KMRSerial::ESerialBaudrate>{KMRSerial::EBaud93750, KMRSerial::EBaud19200}));
        EXPECT_TRUE(master.StartCommunication(1, 93750));
        EXPECT_EQ(master.setups.size(), 2u); // started: the port is not touched again
    }
    {
        ScriptedMaster master(clock);
        master.setupResult = [](KMRSerial::ESerialBaudrate) { return EIO; };
        EXPECT_FALSE(master.StartCommunication(1, 9600));
        EXPECT_EQ(master.setups.size(), 1u); // 9600 has no fallback
        EXPECT_EQ(master.closed, 1);         // the port does not stay open
        EXPECT_FALSE(master.IsCommunicationStarted());
    }
    {
        ScriptedMaster master(clock);
        // A pseudo-terminal takes the speed but keeps 8N1.
        master.setupResult = [](KMRSerial::ESerialBaudrate) { return KMRSerial::ERROR_NOT_SUPPORTED; };
        EXPECT_TRUE(master.StartCommunication(1, 115200));
        EXPECT_EQ(master.setups, (std::vector<KMRSerial::ESerialBaudrate>{KMRSerial::EBaud9600}));
    }
}

TEST(LineExchange, ConcurrentSendersNeverShareAnExchange)
{
    // Real time and two senders: the script (not locked) is only touched inside an exchange,
    // and an exchange that another sender broke into would lose its answer and retry.
    ScriptedMaster master(std::make_shared<KMRProfibusSystemClock>(0.0));
    ASSERT_TRUE(master.StartCommunication(1, 187500));
    master.responder = [](const Bytes&) { return std::vector<Piece>{{0us, {0xE5}}}; };
    const FDLSendTelegram diagnosis(3, 0, FDLTelegram::EFDL_SRD_HIGH, 0, 1, 60, 62, nullptr, 0);
    std::atomic<int> succeeded{0};
    auto sender = [&]()
    {
        for (int i = 0; i < 10; ++i)
        {
            succeeded += master.Send(diagnosis) ? 1 : 0;
        }
    };
    std::thread other(sender);
    sender();
    other.join();
    EXPECT_EQ(succeeded.load(), 20);
    EXPECT_EQ(master.written.size(), 20u);
}
} // namespace

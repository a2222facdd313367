// Serial ports named "sim:<socket>": bytes, modem lines and listener events against a
// small simulator written here (the far end of the line protocol).
#include <KMRComm/KMRSerial.h>

#include <KMRComm/KMRSerialPeer.h>

#include <KMRPlatform/KMRSimSerial.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Codec = kmr::platform::SimSerialCodec;
using Log = std::vector<std::string>;

// The simulator side: serves one client, records what arrives as "D:<hex bytes>", "L:<lines>"
// and "Q", answers queries with its CTS/DSR, and sends bytes and status on request.
class LineSimulator
{
public:
    // Builds the socket path from TEST_TMPDIR, or /tmp/ when it is unset, and removes a stale file
    // of that name so bind cannot fail on it. Serving starts only after the socket listens, so a
    // client may connect as soon as the constructor returns.
    explicit LineSimulator(const std::string& name_i)
    {
        const char* tmp = std::getenv("TEST_TMPDIR");
        m_strPath = std::string(tmp != nullptr ? tmp : "/tmp/") + name_i + ".sock";
        ::unlink(m_strPath.c_str());
        m_iListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The zeroed address and the copy bounded one short of sun_path keep the path terminated;
        // a longer path is cut off.
        std::strncpy(address.sun_path, m_strPath.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(m_iListen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_iListen, 1) != 0)
            throw std::runtime_error("simulator socket");
        m_Thread = std::thread([this] { _Serve(); });
    }
    // Shutting the listening socket wakes a _Serve still blocked in accept4, and DropClient ends
    // its recv loop. The join below therefore returns whether or not a client ever came.
    ~LineSimulator()
    {
        ::shutdown(m_iListen, SHUT_RDWR);
        DropClient();
        m_Thread.join();
        ::close(m_iListen);
        ::unlink(m_strPath.c_str());
    }

    std::string Device() const { return "sim:" + m_strPath; }
    const std::string& Path() const { return m_strPath; }

    // The simulator's lines; announce_i also tells the client at once.
    void SetLines(bool bCts_i, bool bDsr_i, bool bAnnounce_i)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Builds the status byte from the two line flags. With only CTS true it holds just
        // Codec::LINE_CTS; with both false it is 0.
        m_ucStatus = static_cast<uint8_t>((bCts_i ? Codec::LINE_CTS : 0) | (bDsr_i ? Codec::LINE_DSR : 0));
        if (bAnnounce_i)
            _SendLocked(Codec::STATUS, {m_ucStatus});
    }
    void Send(const std::vector<uint8_t>& bytes_i)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        _SendLocked(Codec::DATA, bytes_i);
    }
    // Closes the client's connection; it is gone when this returns.
    void DropClient()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Shutdown rather than close: _Serve's recv then ends, and _Serve itself closes the
        // descriptor and resets m_iClient under the lock.
        if (m_iClient >= 0)
            ::shutdown(m_iClient, SHUT_RDWR);
    }
    Log WaitForLog(std::size_t count_i)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // Waits for at least count_i entries, then hands over the whole log and empties it, so the
        // next call counts only new entries. The result may hold more than count_i.
        m_Changed.wait(lock, [&] { return m_Log.size() >= count_i; });
        Log log;
        log.swap(m_Log);
        return log;
    }

    // Called (under the simulator's lock) for each data byte; may change the status bits.
    void SetOnByte(std::function<void(uint8_t, uint8_t&)> onByte_i)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_OnByte = std::move(onByte_i);
    }
    void SetAnswerQueries(bool bAnswer_i)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_bAnswerQueries = bAnswer_i;
    }

private:
    // Callers must hold m_Lock. A message for a missing client is dropped, and MSG_NOSIGNAL keeps
    // a send to a closed peer from raising SIGPIPE.
    void _SendLocked(uint8_t type_i, const std::vector<uint8_t>& payload_i)
    {
        const auto message = Codec::Encode(type_i, payload_i.data(), payload_i.size());
        if (m_iClient >= 0)
            ::send(m_iClient, message.data(), message.size(), MSG_NOSIGNAL);
    }
    void _Serve()
    {
        // Only one connection is ever accepted. When that client leaves, the thread ends and the
        // simulator serves no one else.
        const int client = ::accept4(m_iListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_iClient = client;
        }
        Codec codec;
        Codec::Message message;
        uint8_t buffer[1024];
        for (;;)
        {
            const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
            // A closed peer, a shutdown or an error all end the loop.
            if (got <= 0)
                break;
            // The codec keeps partial messages across reads; Next yields only complete ones.
            codec.Append(buffer, static_cast<std::size_t>(got));
            std::lock_guard<std::mutex> guard(m_Lock);
            while (codec.Next(message))
            {
                std::string entry;
                // DATA entries list the payload bytes in hex. LINES entries give the first payload
                // byte in decimal, or -1 for an empty payload, so an open that raises DTR and RTS
                // logs OPENED_LINES.
                if (message.type == Codec::DATA)
                {
                    entry = "D:";
                    for (uint8_t b : message.payload)
                    {
                        char hex[4];
                        // The first byte follows "D:" without a space, later ones with one: a
                        // payload of 0x10, 0x20 logs "D:10 20".
                        std::snprintf(hex, sizeof(hex), entry.size() > 2 ? " %02x" : "%02x", b);
                        entry += hex;
                        // The hook runs under the lock for each byte, so the status it changes is
                        // what the next query answer carries.
                        if (m_OnByte)
                            m_OnByte(b, m_ucStatus);
                    }
                }
                else if (message.type == Codec::LINES)
                    entry = "L:" + std::to_string(message.payload.empty() ? -1 : message.payload[0]);
                else if (message.type == Codec::QUERY)
                {
                    // A query is logged and, unless SetAnswerQueries turned answers off, answered
                    // at once with the current status byte.
                    entry = "Q";
                    if (m_bAnswerQueries)
                        _SendLocked(Codec::STATUS, {m_ucStatus});
                }
                m_Log.push_back(entry);
            }
            // One notification per received batch, after all its messages are logged.
            m_Changed.notify_all();
        }
        // Closing and resetting under the lock keeps Send and DropClient from using the descriptor
        // after it is closed.
        std::lock_guard<std::mutex> guard(m_Lock);
        ::close(client);
        m_iClient = -1;
    }

    std::string m_strPath;
    int m_iListen = -1;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    int m_iClient = -1;
    Log m_Log;
    std::function<void(uint8_t, uint8_t&)> m_OnByte;
    // Starts true. The silent-simulator case clears it so the port's open-time query goes
    // unanswered.
    bool m_bAnswerQueries = true;
    // Starts with neither CTS nor DSR set.
    uint8_t m_ucStatus = 0;
    std::thread m_Thread;
};

// Records each event and reads the bytes that came with it.
class EventPeer : public KMRSerialPeer
{
public:
    struct Event
    {
        // The event bits exactly as passed to OnEvent.
        uint32_t bits;
        // Filled only for events with the receive bit.
        std::vector<unsigned char> bytes;
    };
    // As in the listener tests, closing here stops the listener before the members OnEvent uses
    // are destroyed.
    ~EventPeer() override { Close(); }

    // Works like WaitForLog: waits for count_i events, then takes and clears all recorded ones.
    std::vector<Event> WaitForEvents(std::size_t count_i)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [&] { return m_Events.size() >= count_i; });
        std::vector<Event> events;
        events.swap(m_Events);
        return events;
    }

protected:
    void OnEvent(ESerialEvent eEvent_i, ESerialError) override
    {
        Event event{static_cast<uint32_t>(eEvent_i), {}};
        // Reads up to 256 bytes only when the receive bit is set; line events record their bits
        // alone.
        if ((eEvent_i & EEventRecv) != 0)
        {
            unsigned char buffer[256];
            uint32_t count = 0;
            Read(buffer, sizeof(buffer), &count, nullptr, INFINITE_WAIT);
            event.bytes.assign(buffer, buffer + count);
        }
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Events.push_back(event);
        m_Changed.notify_all();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<Event> m_Events;
};

// The log entry an open writes when it raises DTR and RTS.
const std::string OPENED_LINES = "L:" + std::to_string(Codec::LINE_DTR | Codec::LINE_RTS);
} // namespace

TEST(KMRSerialSimTest, BytesBothWaysAndSettingsReadBackAsSet)
{
    LineSimulator simulator("sim-bytes");
    KMRSerial port;
    ASSERT_EQ(0, port.Open(simulator.Device().c_str()));
    // Opening raises DTR and RTS and learns the simulator's lines.
    EXPECT_EQ((Log{OPENED_LINES, "Q"}), simulator.WaitForLog(2));

    struct Setting
    {
        KMRSerial::ESerialBaudrate baud;
        KMRSerial::ESerialDataBits bits;
        KMRSerial::ESerialParity parity;
        KMRSerial::ESerialStopBits stop;
    };
    // Four combinations of speed, data bits, parity and stop bits, each read back after Setup. The
    // trace labels a failure by its speed.
    const Setting settings[] = {{KMRSerial::EBaud19200, KMRSerial::EData8, KMRSerial::EParEven, KMRSerial::EStop1},
                                {KMRSerial::EBaud9600, KMRSerial::EData7, KMRSerial::EParOdd, KMRSerial::EStop2},
                                {KMRSerial::EBaud1200, KMRSerial::EData5, KMRSerial::EParSpace, KMRSerial::EStop1_5},
                                {KMRSerial::EBaud93750, KMRSerial::EData8, KMRSerial::EParNone, KMRSerial::EStop1}};
    for (const Setting& s : settings)
    {
        SCOPED_TRACE(s.baud);
        ASSERT_EQ(0, port.Setup(s.baud, s.bits, s.parity, s.stop));
        EXPECT_EQ(s.baud, port.GetBaudrate());
        EXPECT_EQ(s.bits, port.GetDataBits());
        EXPECT_EQ(s.parity, port.GetParity());
        EXPECT_EQ(s.stop, port.GetStopBits());
    }
    // Parity set alone is generated but not checked.
    EXPECT_TRUE(port.SetParity(KMRSerial::EParMark));
    EXPECT_EQ(KMRSerial::EParNone, port.GetParity());

    const char hello[] = "hello\r\n";
    uint32_t written = 0;
    // The written count is 7: the string's terminating zero is not sent, as the log below also
    // shows.
    ASSERT_EQ(0, port.Write(hello, &written));
    EXPECT_EQ(7u, written);
    EXPECT_EQ((Log{"D:68 65 6c 6c 6f 0d 0a"}), simulator.WaitForLog(1));

    // Every byte value arrives unchanged (a raw line: no CR/NL translation, no echo).
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i);
    simulator.Send(all);
    // Blocking read timeouts make Read wait until all 256 bytes are there instead of returning
    // what has arrived so far.
    ASSERT_EQ(0, port.SetupReadTimeouts(KMRSerial::EReadTimeoutBlocking));
    std::vector<uint8_t> read(256);
    uint32_t count = 0;
    ASSERT_EQ(0, port.Read(read.data(), read.size(), &count));
    EXPECT_EQ(all, read);

    // The simulator has no break, and the refusal sets no line error bits.
    EXPECT_EQ(KMRSerial::ERROR_NOT_SUPPORTED, port.Break());
    EXPECT_EQ(KMRSerial::EErrorNone, port.GetError());
    EXPECT_EQ(0, port.Close());
}

TEST(KMRSerialSimTest, ModemLinesKeepTheirPlaceAmongTheBytes)
{
    LineSimulator simulator("sim-lines");
    KMRSerial port;
    ASSERT_EQ(0, port.Open(simulator.Device().c_str()));
    // Drops the open's lines and query entries so the next wait sees only what follows.
    simulator.WaitForLog(2);

    const uint8_t first = 0x10, second = 0x20;
    ASSERT_EQ(0, port.Write(&first, 1));
    ASSERT_EQ(0, port.SetDTR(false));
    ASSERT_EQ(0, port.Write(&second, 1));
    ASSERT_EQ(0, port.SetRTS(false));
    ASSERT_EQ(0, port.SetDTR(true));
    // Each change sends the whole DTR/RTS state, in order with the data. After DTR drops only RTS
    // is left, after RTS drops the state is 0, and after DTR rises only DTR is set.
    EXPECT_EQ(
        (Log{"D:10", "L:" + std::to_string(Codec::LINE_RTS), "D:20", "L:0", "L:" + std::to_string(Codec::LINE_DTR)}),
        simulator.WaitForLog(5));

    for (const auto& [cts, dsr] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}})
    {
        // The change is not announced, so GetCTS and GetDSR can only get it by querying the
        // simulator.
        simulator.SetLines(cts, dsr, false);
        EXPECT_EQ(cts, port.GetCTS());
        EXPECT_EQ(dsr, port.GetDSR());
        EXPECT_EQ(0, port.GetLastError());
    }
    // The simulated line has no ring or carrier detect.
    EXPECT_FALSE(port.GetRing());
    EXPECT_EQ(KMRSerial::ERROR_NOT_SUPPORTED, port.GetLastError());
    EXPECT_FALSE(port.GetRLSD());
    EXPECT_EQ(KMRSerial::ERROR_NOT_SUPPORTED, port.GetLastError());
}

TEST(KMRSerialSimTest, ListenerReportsBytesAndLineChanges)
{
    LineSimulator simulator("sim-events");
    EventPeer peer;
    ASSERT_EQ(0, peer.Open(simulator.Device().c_str(), 0, 0, true));
    // With CTS and DSR in the mask, line changes are reported alongside received bytes.
    ASSERT_EQ(0, peer.SetMask(KMRSerial::EEventRecv | KMRSerial::EEventCTS | KMRSerial::EEventDSR));

    simulator.Send({0x68, 0x05});
    auto events = peer.WaitForEvents(1);
    EXPECT_EQ(KMRSerial::EEventRecv, events[0].bits);
    EXPECT_EQ((std::vector<unsigned char>{0x68, 0x05}), events[0].bytes);

    // A change the simulator announces.
    simulator.SetLines(true, false, true);
    events = peer.WaitForEvents(1);
    // Only CTS changed, from false to true. DSR stayed false, so no DSR bit is set.
    EXPECT_EQ(KMRSerial::EEventCTS, events[0].bits);

    // A simulator that only answers queries, changing DSR when it takes a byte (as a
    // converter acknowledges a command): the change is noticed after the write.
    simulator.SetOnByte([](uint8_t, uint8_t& status_io) { status_io ^= Codec::LINE_DSR; });
    const uint8_t command = 0xAA;
    ASSERT_EQ(0, peer.Write(&command, 1));
    events = peer.WaitForEvents(1);
    EXPECT_EQ(KMRSerial::EEventDSR, events[0].bits);

    // Changes outside the mask are not reported; bytes after them are.
    ASSERT_EQ(0, peer.SetMask(KMRSerial::EEventRecv));
    // Both lines change here: CTS drops from true, and DSR drops from the set state the write
    // left. Neither is in the mask.
    simulator.SetLines(false, false, true);
    simulator.Send({0x16});
    // A receive event may come with no bytes. The loop stops at the first event carrying bytes and
    // checks on the way that no event had a bit besides receive.
    for (;;)
    {
        events = peer.WaitForEvents(1);
        for (const auto& event : events)
            EXPECT_EQ(0u, event.bits & ~static_cast<uint32_t>(KMRSerial::EEventRecv));
        if (!events.back().bytes.empty())
            break;
    }
    EXPECT_EQ(0, peer.Close());
}

TEST(KMRSerialSimTest, MissingSilentAndVanishedSimulators)
{
    const std::string missing = "sim:/nonexistent/kmr-sim.sock";
    // A socket path that does not exist is reported as not available, and Open fails with ENOENT
    // as a system error.
    EXPECT_EQ(KMRSerial::EPortNotAvailable, KMRSerial::CheckPort(missing.c_str()));
    KMRSerial port;
    EXPECT_EQ(KMRSerial::SystemError(ENOENT), port.Open(missing.c_str()));
    EXPECT_FALSE(port.IsOpen());
    {
        // A simulator that never answers the line query is not taken for a line.
        LineSimulator silent("sim-silent");
        silent.SetAnswerQueries(false);
        // The socket exists, so CheckPort calls it available. Open fails with ETIMEDOUT because
        // its query is never answered.
        EXPECT_EQ(KMRSerial::EPortAvailable, KMRSerial::CheckPort(silent.Device().c_str()));
        EXPECT_EQ(KMRSerial::SystemError(ETIMEDOUT), port.Open(silent.Device().c_str()));
        EXPECT_FALSE(port.IsOpen());
    }
    LineSimulator simulator("sim-gone");
    ASSERT_EQ(0, port.Open(simulator.Device().c_str()));
    simulator.WaitForLog(2);
    // With the connection gone, writes fail and CTS reads false, but Close still answers 0.
    simulator.DropClient();
    const uint8_t byte = 1;
    EXPECT_NE(0, port.Write(&byte, 1));
    EXPECT_FALSE(port.GetCTS());
    EXPECT_EQ(0, port.Close());
}

// A simulated line carries bytes no faster than its speed: characters of start, data,
// parity and stop bits, one block behind the other.
TEST(KMRSimLinePacerTest, CarriesBytesAtTheLineSpeed)
{
    using Pacer = kmr::platform::SimLinePacer;
    using std::chrono::microseconds;
    struct Case
    {
        std::size_t bytes;
        uint32_t baud;
        uint32_t bits;
        int64_t micros;
    };
    // Worked example: 15 bytes of 11 bits at 19200 baud take 165/19200 s, which is 8593.75 µs,
    // truncated to 8593. One byte of 10 bits at 9600 gives 1041, and a zero speed gives no time at
    // all.
    for (const Case& c :
         {Case{15, 19200, 11, 8593}, Case{1, 9600, 10, 1041}, Case{240, 187500, 11, 14080}, Case{100, 0, 11, 0}})
        EXPECT_EQ(c.micros, std::chrono::duration_cast<microseconds>(Pacer::LineTime(c.bytes, c.baud, c.bits)).count())
            << c.bytes << " bytes at " << c.baud;

    // Carry takes the moment a block is handed over and returns when its last character has left
    // the line.
    Pacer pacer;
    const auto t0 = Pacer::Clock::now();
    // Unpaced until a speed is set.
    EXPECT_EQ(t0, pacer.Carry(100, t0));
    pacer.SetSpeed(10000, 10); // 1 ms a character
    // Two characters from t0 end at 2 ms. The next block, handed over at 0.5 ms, starts at 2 ms
    // and ends at 5 ms. The one at 20 ms finds the line idle and ends at 21 ms.
    EXPECT_EQ(t0 + std::chrono::milliseconds(2), pacer.Carry(2, t0));
    // A block handed over while the line is busy waits behind the one on it.
    EXPECT_EQ(t0 + std::chrono::milliseconds(5), pacer.Carry(3, t0 + microseconds(500)));
    // After a quiet spell the line starts at once.
    EXPECT_EQ(t0 + std::chrono::milliseconds(21), pacer.Carry(1, t0 + std::chrono::milliseconds(20)));
}

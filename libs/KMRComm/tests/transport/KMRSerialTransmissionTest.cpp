// KMRSerialTransmission on a pseudo-terminal: reassembly, block reads, sending and set-up errors.
#include <KMRComm/KMRSerialTransmission.h>

#include <KMRComm/KMRCommException.h>

#include "FakeTelegram.h"
#include "LogCapture.h"
#include "PtyPair.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using kmrtest::Bytes;
using kmrtest::FakeFactory;
using kmrtest::FakeTelegram;
using kmrtest::LogCapture;
using kmrtest::PtyPair;
using kmrtest::RecordingReceiver;

namespace
{
// Exposes the inherited constructors and ProcessTelegram, so tests can push bytes straight into
// reassembly without a port or a listener thread.
class ProbeSerialTransmission : public KMRSerialTransmission
{
public:
    using KMRSerialTransmission::KMRSerialTransmission;
    using KMRSerialTransmission::ProcessTelegram;
    // As the class asks of subclasses: no listener runs while the object is destroyed.
    ~ProbeSerialTransmission() override { KMRSerialPeer::Close(); }
    // Hands the bytes over as one read, as if the listener had read exactly this block; the size
    // is narrowed to the int that ProcessTelegram takes.
    void Feed(const Bytes& bytes_i) { ProcessTelegram(bytes_i.data(), static_cast<int>(bytes_i.size())); }
    // The listener thread, as it announces itself.
    std::atomic<std::thread::id> m_Listener{};

protected:
    int32_t OnServerStart() override
    {
        // Records which thread runs the listener, so a test can tell it apart from the thread that
        // delivers telegrams to the receiver.
        m_Listener = std::this_thread::get_id();
        return 0;
    }
};

// Holds the receiver inside its first OnReceive until Release.
class Gate
{
public:
    // Only the first caller blocks: it marks the gate entered, wakes any WaitUntilHeld and waits
    // for Release; every later call sees m_bEntered and returns at once, so later telegrams pass
    // straight through.
    void Hold()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        if (m_bEntered)
            return;
        m_bEntered = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return m_bReleased; });
    }
    // Returns once the first Hold has begun, so the caller knows the receiver is stuck inside
    // OnReceive.
    void WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return m_bEntered; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // Set under the lock, so Hold's wait predicate cannot miss the change between its check
        // and its sleep.
        m_bReleased = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bEntered = false;
    bool m_bReleased = false;
};

// Concatenates the parts in order; for example, {0x7F, 0x00} and a three-byte frame give five
// bytes.
Bytes Join(std::initializer_list<Bytes> parts_i)
{
    Bytes all;
    for (const auto& part : parts_i)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class KMRSerialTransmissionTest : public ::testing::Test
{
protected:
    KMRSerialTransmissionTest()
    {
        // The transmission opens the pty's slave side; the test plays the far end through the
        // master.
        m_Config.SetCOMPort(m_Pty.SlavePath());
        m_Config.SetBaudrate(KMRSerial::EBaud9600);
        // Built from m_Config, so a test that changes the config can call Make again for a second
        // instance.
        m_pTransmission = Make();
    }
    void TearDown() override
    {
        // The transmission is destroyed before live telegrams are counted, so any telegram it
        // still holds is released first and not reported as leaked.
        m_pTransmission.reset();
        EXPECT_EQ(0, FakeTelegram::Live()) << "every telegram is released";
    }
    std::unique_ptr<ProbeSerialTransmission> Make()
    {
        return std::make_unique<ProbeSerialTransmission>(m_Config, &m_Receiver, &m_Factory);
    }
    PtyPair m_Pty;
    KMRSerialCommConfig m_Config;
    FakeFactory m_Factory;
    RecordingReceiver m_Receiver;
    std::unique_ptr<ProbeSerialTransmission> m_pTransmission;
};
} // namespace

TEST_F(KMRSerialTransmissionTest, ReassemblesTelegramsFromTheByteStream)
{
    LogCapture log("org.kelmar.comm.serialtransmission");
    const Bytes first = FakeTelegram::Frame({1, 2, 3, 4});
    const Bytes second = FakeTelegram::Frame({5});
    const Bytes refused = FakeTelegram::Frame({0xEE});

    // A telegram in three reads is complete only with the third.
    m_pTransmission->Feed(Bytes(first.begin(), first.begin() + 1));
    m_pTransmission->Feed(Bytes(first.begin() + 1, first.begin() + 4));
    EXPECT_EQ(1, FakeTelegram::Live()) << "only the split prototype exists";
    // The last two bytes complete the six-byte frame.
    m_pTransmission->Feed(Bytes(first.begin() + 4, first.end()));
    // Garbage before a telegram is dropped; two telegrams in one block are two; a
    // telegram the factory refuses is logged and the next one still arrives.
    m_pTransmission->Feed(Join({{0x7F, 0x00}, second, second, refused, first}));
    // Both copies of the second frame arrive, in order; the refused frame is absent, yet the frame
    // after it is delivered.
    EXPECT_EQ((std::vector<Bytes>{first, second, second, first}), m_Receiver.WaitFor(4));
    // Exactly one log line: the leading 0x7F 0x00 bytes are skipped without an error, and only the
    // refused frame is logged.
    EXPECT_EQ(std::vector<std::string>{"ERROR The received stream is not a valid telegram!"}, log.Lines());
}

TEST_F(KMRSerialTransmissionTest, DeliversWhatArrivesOnTheLineAndWritesWhatIsSent)
{
    m_pTransmission->Initialize();
    EXPECT_EQ(KMRSerial::EBaud9600, m_pTransmission->GetBaudrate());
    const Bytes frame = FakeTelegram::Frame({0x42, 0x43});
    // The four-byte frame reaches the port in two writes; the receiver must still get it once and
    // whole.
    m_Pty.Send(Bytes(frame.begin(), frame.begin() + 2));
    m_Pty.Send(Bytes(frame.begin() + 2, frame.end()));
    EXPECT_EQ(std::vector<Bytes>{frame}, m_Receiver.WaitFor(1));

    FakeTelegram request(FakeTelegram::Frame({9}));
    m_pTransmission->Send(&request);
    m_pTransmission->Send(KMRString("\x01\x00\x02", 3));
    // Frame({9}) is the three bytes 0x02, 0x01, 0x09, followed by the raw string; passing length 3
    // keeps its embedded zero byte.
    EXPECT_EQ((Bytes{0x02, 0x01, 0x09, 0x01, 0x00, 0x02}), m_Pty.Receive(6));
    m_pTransmission->UnInitialize();
    EXPECT_FALSE(m_pTransmission->IsOpen());
}

TEST_F(KMRSerialTransmissionTest, ReadsABufferedBlockIn511ByteSteps)
{
    LogCapture sniff("org.kelmar.comm.sniffer");
    m_pTransmission->Initialize();
    // With the listener stopped, the bytes pile up in the port's input queue, so the first read
    // after the restart sees the whole block.
    ASSERT_EQ(0, m_pTransmission->StopListener(KMRSerial::INFINITE_WAIT));
    std::vector<Bytes> frames;
    Bytes block;
    for (unsigned char i = 0; i < 12; ++i)
    {
        // Twelve frames of 98 payload bytes plus two header bytes give 1200 bytes, the count the
        // loop below waits for.
        frames.push_back(FakeTelegram::Frame(Bytes(98, i)));
        block.insert(block.end(), frames.back().begin(), frames.back().end());
    }
    m_Pty.Send(block);
    // The pty moves the bytes to the port's input queue on its own worker: wait for all.
    for (int queued = 0; queued < 1200; std::this_thread::yield())
        ::ioctl(m_pTransmission->GetCommHandle(), FIONREAD, &queued);
    // Sniffing is switched on only now, so the logged [RX] lines cover exactly the reads of the
    // buffered block.
    m_pTransmission->SetSniffCommunication(true);
    ASSERT_EQ(0, m_pTransmission->StartListener());
    EXPECT_EQ(frames, m_Receiver.WaitFor(12));
    m_pTransmission->UnInitialize();
    std::vector<size_t> reads;
    for (const auto& line : sniff.LinesStartingWith("INFO [RX] "))
        reads.push_back((line.size() - 10) / 3);
    EXPECT_EQ((std::vector<size_t>{511, 511, 178}), reads);
}

TEST_F(KMRSerialTransmissionTest, AReceiverBlockedInOnReceiveDoesNotStopReading)
{
    // 1 000 frames of 122 bytes, numbered: far more than the pty and the port can buffer
    // between them, so the far end's write completes only while the line is being read.
    std::vector<Bytes> frames;
    Bytes rest;
    for (int i = 0; i < 1000; ++i)
    {
        Bytes payload(120, static_cast<unsigned char>(i * 7));
        // Bytes 0 and 1 hold the frame number, high byte first, so every frame is distinct and a
        // lost, repeated or reordered frame fails the comparison; 1000 frames of 122 bytes make
        // 122000 bytes.
        payload[0] = static_cast<unsigned char>(i >> 8);
        payload[1] = static_cast<unsigned char>(i);
        frames.push_back(FakeTelegram::Frame(payload));
        // The first frame is left out of rest: it is sent alone to trap the receiver in the gate,
        // and the rest is written only once the receiver is held.
        if (i > 0)
            rest.insert(rest.end(), frames.back().begin(), frames.back().end());
    }
    Gate gate;
    m_Receiver.m_Hook = [&](KMRAbstractTelegram*) { gate.Hold(); };
    m_pTransmission->Initialize();
    m_Pty.Send(frames.front());
    gate.WaitUntilHeld();
    // This write can only finish if the line keeps being read while the receiver is held.
    m_Pty.Send(rest);
    gate.Release();
    EXPECT_EQ(frames, m_Receiver.WaitFor(frames.size()));

    // Every telegram came on the one delivery thread, which is not the thread that read.
    const auto threads = m_Receiver.Threads();
    // Every recorded thread id equals the first one, so a single thread delivered all 1000
    // telegrams.
    EXPECT_EQ(static_cast<std::ptrdiff_t>(threads.size()), std::count(threads.begin(), threads.end(), threads.front()));
    EXPECT_NE(m_pTransmission->m_Listener.load(), threads.front());
    EXPECT_NE(std::this_thread::get_id(), threads.front());
}

TEST_F(KMRSerialTransmissionTest, AMissingPortMakesInitializeThrow)
{
    // Set before Make, so only the new instance sees the missing path.
    m_Config.SetCOMPort("/dev/kmr-no-such-port");
    auto transmission = Make();
    try
    {
        transmission->Initialize();
        FAIL() << "no exception";
    }
    catch (const KMRCommException& e)
    {
        EXPECT_STREQ("KMRSerialTransmission::EstablishConnection", e.GetWhereText());
        // rfind from position 0 can only match at the start, so this checks that the details begin
        // with the prefix.
        EXPECT_EQ(0, std::string(e.GetDetails()).rfind("Unable to open COM port: ", 0)) << e.GetDetails();
    }
}

TEST_F(KMRSerialTransmissionTest, SendOnAClosedPortIsSilentButAFailedWriteIsReported)
{
    FakeTelegram request(FakeTelegram::Frame({9}));
    // Before Initialize the port was never opened; the send is expected to do nothing and not
    // throw.
    EXPECT_NO_THROW(m_pTransmission->Send(&request));
    m_pTransmission->Initialize();
    m_pTransmission->CloseConnection();
    EXPECT_NO_THROW(m_pTransmission->Send(&request));

    auto transmission = Make();
    transmission->Initialize();
    // Closing the master makes the next write on the slave fail, and Send must report that as an
    // exception.
    m_Pty.CloseMaster();
    try
    {
        transmission->Send(&request);
        FAIL() << "no exception";
    }
    catch (const KMRCommException& e)
    {
        EXPECT_STREQ("KMRSerialTransmission::Send", e.GetWhereText());
        EXPECT_EQ(0, std::string(e.GetDetails()).rfind("Unable to write to the COM port: ", 0)) << e.GetDetails();
    }
    transmission->UnInitialize();
}

// KMRSerial on pseudo-terminals: opening, settings, reads and writes, and what a pty cannot do.
#include <KMRComm/KMRSerial.h>

#include "PtyPair.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

using kmrtest::PtyPair;

namespace
{
// Each test gets a new pty pair and a closed port. OpenPort opens the slave side with both size
// arguments 0 and the chosen overlapped flag.
class KMRSerialTest : public ::testing::Test
{
protected:
    void OpenPort(bool bOverlapped_i) { ASSERT_EQ(0, m_Port.Open(m_Pty.SlavePath(), 0, 0, bOverlapped_i)); }
    PtyPair m_Pty;
    KMRSerial m_Port;
};
} // namespace

TEST_F(KMRSerialTest, OpenTwiceAnswers1247AndKeepsTheFirstOpening)
{
    OpenPort(false);
    // A second Open on an open port fails and records the code as the last error. The first
    // opening stays as it was: the mask keeps its default, and writes still reach the pty.
    EXPECT_EQ(KMRSerial::ERROR_ALREADY_INITIALIZED, m_Port.Open(m_Pty.SlavePath()));
    EXPECT_EQ(KMRSerial::ERROR_ALREADY_INITIALIZED, m_Port.GetLastError());
    EXPECT_EQ(KMRSerial::DEFAULT_EVENT_MASK, m_Port.GetEventMask());
    uint32_t written = 0;
    EXPECT_EQ(0, m_Port.Write("AB", &written));
    EXPECT_EQ(2u, written);
    EXPECT_EQ((std::vector<unsigned char>{'A', 'B'}), m_Pty.Receive(2));
}

TEST_F(KMRSerialTest, CheckPortTellsAvailableMissingAndInUse)
{
    // The pty slave counts as available, and a path with no device as not available.
    EXPECT_EQ(KMRSerial::EPortAvailable, KMRSerial::CheckPort(m_Pty.SlavePath()));
    EXPECT_EQ(KMRSerial::EPortNotAvailable, KMRSerial::CheckPort("/dev/kmr-no-such-port"));
    OpenPort(false);
    // Once open, the port is reported in use even to the process holding it, and a second object's
    // Open fails with EBUSY as a system error.
    EXPECT_EQ(KMRSerial::EPortInUse, KMRSerial::CheckPort(m_Pty.SlavePath()));
    KMRSerial second;
    EXPECT_EQ(KMRSerial::SystemError(EBUSY), second.Open(m_Pty.SlavePath()));
    EXPECT_FALSE(second.IsOpen());
    m_Port.Close();
    // Closing frees the port again.
    EXPECT_EQ(KMRSerial::EPortAvailable, KMRSerial::CheckPort(m_Pty.SlavePath()));
}

// Exclusive mode does not hold a privileged process off, so the reconnect is checked as
// an ordinary user: in a child that drops to "nobody" when the test runs as root.
TEST_F(KMRSerialTest, AnOrdinaryUserCanReopenAPortAfterClosingIt)
{
    // As root the slave is handed to the unprivileged ids, so the child can still open it after
    // dropping to them.
    if (::geteuid() == 0)
    {
        ASSERT_EQ(0, ::chown(m_Pty.SlavePath(), 65534, 65534));
    }
    // The child reports each step through its exit status. It leaves with _exit, so no atexit
    // handlers or static destructors of the test process run in it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The group is changed first, because once the user id is dropped the process may no
        // longer change its group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(10);
        KMRSerial port;
        if (port.Open(m_Pty.SlavePath()) != 0)
            ::_exit(11);
        if (KMRSerial::CheckPort(m_Pty.SlavePath()) != KMRSerial::EPortInUse)
            ::_exit(12);
        port.Close();
        if (KMRSerial::CheckPort(m_Pty.SlavePath()) != KMRSerial::EPortAvailable)
            ::_exit(13);
        if (port.Open(m_Pty.SlavePath()) != 0)
            ::_exit(14);
        port.Close();
        // CheckPort's own opening must not leave the port locked either.
        if (port.Open(m_Pty.SlavePath()) != 0)
            ::_exit(15);
        ::_exit(0);
    }
    int status = 0;
    // The parent only reads the status; the message below maps each nonzero code to the step that
    // failed.
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "10 no unprivileged uid, 11 first open, 12 not in use while open, "
                                         "13 in use after close, 14 reopen, 15 open after CheckPort";
}

// KMR_COM7 points COM7 at the pty, and both the plain and the device-namespace spelling resolve
// through it.
TEST_F(KMRSerialTest, ComPortNamesResolveThroughTheEnvironment)
{
    ::setenv("KMR_COM7", m_Pty.SlavePath(), 1);
    EXPECT_EQ(0, m_Port.Open("COM7"));
    m_Port.Close();
    EXPECT_EQ(0, m_Port.Open("\\\\.\\COM7"));
    ::unsetenv("KMR_COM7");
    KMRSerial other;
    EXPECT_EQ(KMRSerial::EPortNotAvailable, KMRSerial::CheckPort("COM250")) << "/dev/ttyS249 does not exist";
}

// Every call on a port never opened answers the invalid-handle code, and Read zeroes count first.
// Close on a closed port still answers 0.
TEST_F(KMRSerialTest, ClosedPortAnswers6)
{
    char buffer[4];
    uint32_t count = 99;
    EXPECT_EQ(KMRSerial::ERROR_INVALID_HANDLE, m_Port.Read(buffer, sizeof(buffer), &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(KMRSerial::ERROR_INVALID_HANDLE, m_Port.Write("x", &count));
    EXPECT_EQ(KMRSerial::ERROR_INVALID_HANDLE, m_Port.Setup());
    EXPECT_EQ(KMRSerial::ERROR_INVALID_HANDLE, m_Port.WaitEvent());
    EXPECT_EQ(KMRSerial::ERROR_INVALID_HANDLE, m_Port.Purge());
    EXPECT_EQ(0, m_Port.Close());
}

TEST_F(KMRSerialTest, PortWithoutOverlappedIoRefusesRecordsAndTimeouts)
{
    // Opened without overlapped I/O, the port refuses a timeout on Read or WaitEvent and a
    // caller's overlapped record on Write with ERROR_INVALID_FUNCTION. Read zeroes count even so.
    OpenPort(false);
    char buffer[4];
    uint32_t count = 99;
    EXPECT_EQ(KMRSerial::ERROR_INVALID_FUNCTION, m_Port.Read(buffer, sizeof(buffer), &count, nullptr, 1000));
    EXPECT_EQ(0u, count);
    KMRSerialOverlapped overlapped;
    EXPECT_EQ(KMRSerial::ERROR_INVALID_FUNCTION, m_Port.Write("x", &count, &overlapped));
    EXPECT_EQ(KMRSerial::ERROR_INVALID_FUNCTION, m_Port.WaitEvent(nullptr, 10));
}

TEST_F(KMRSerialTest, NonBlockingReadAnswersAtOnceWithWhatIsBuffered)
{
    // Default read timeouts make Read return at once with whatever is queued, here nothing.
    OpenPort(false);
    char buffer[16];
    uint32_t count = 99;
    EXPECT_EQ(0, m_Port.Read(buffer, sizeof(buffer), &count));
    EXPECT_EQ(0u, count);

    m_Pty.Send({1, 2, 3});
    // WaitEvent with no arguments blocks until the bytes are reported.
    ASSERT_EQ(0, m_Port.WaitEvent());
    EXPECT_EQ(KMRSerial::EEventRecv, m_Port.GetEventType());
    EXPECT_EQ(KMRSerial::EEventNone, m_Port.GetEventType()) << "reading the bits clears them";
    EXPECT_EQ(0, m_Port.Read(buffer, sizeof(buffer), &count));
    EXPECT_EQ(3u, count);
}

TEST_F(KMRSerialTest, BlockingReadWaitsForAFullBufferAndKeepsPartialDataOnTimeout)
{
    // The first read asks for 3 of the 5 sent bytes and gets them. The second asks for 5 with no
    // time to wait, gets the other 2, and answers ERROR_TIMEOUT while still handing them over.
    OpenPort(true);
    ASSERT_EQ(0, m_Port.SetupReadTimeouts(KMRSerial::EReadTimeoutBlocking));
    m_Pty.Send({1, 2, 3, 4, 5});
    unsigned char buffer[5];
    uint32_t count = 0;
    EXPECT_EQ(0, m_Port.Read(buffer, 3, &count, nullptr, KMRSerial::INFINITE_WAIT));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(KMRSerial::ERROR_TIMEOUT, m_Port.Read(buffer, 5, &count, nullptr, 0));
    EXPECT_EQ(2u, count) << "bytes read before the time-out are handed over, not lost";
    EXPECT_EQ(4, buffer[0]);
    EXPECT_EQ(5, buffer[1]);
}

TEST_F(KMRSerialTest, WaitEventTimesOutAndIsCompletedBySetMask)
{
    OpenPort(true);
    EXPECT_EQ(KMRSerial::ERROR_TIMEOUT, m_Port.WaitEvent(nullptr, 0));
    // SetMask is called before the wait, yet the wait below completes. The completion is kept for
    // the next WaitEvent and carries no event bits.
    ASSERT_EQ(0, m_Port.SetMask(KMRSerial::EEventRecv));
    EXPECT_EQ(0, m_Port.WaitEvent(nullptr, KMRSerial::INFINITE_WAIT)) << "the new mask completes the wait";
    EXPECT_EQ(KMRSerial::EEventNone, m_Port.GetEventType());
}

TEST_F(KMRSerialTest, SetupAppliesEveryOfferedBitRate)
{
    OpenPort(true);
    // Every speed on this list is set with 8 data bits, no parity and one stop bit, and read back.
    const KMRSerial::ESerialBaudrate rates[] = {KMRSerial::EBaud1200,  KMRSerial::EBaud2400,  KMRSerial::EBaud4800,
                                                KMRSerial::EBaud9600,  KMRSerial::EBaud14400, KMRSerial::EBaud19200,
                                                KMRSerial::EBaud31250, KMRSerial::EBaud38400, KMRSerial::EBaud45450,
                                                KMRSerial::EBaud57600, KMRSerial::EBaud93750, KMRSerial::EBaud115200,
                                                KMRSerial::EBaud187500};
    for (const auto rate : rates)
    {
        EXPECT_EQ(0, m_Port.Setup(rate, KMRSerial::EData8, KMRSerial::EParNone, KMRSerial::EStop1)) << rate;
        EXPECT_EQ(rate, m_Port.GetBaudrate());
    }
    // A stop-bit change is read back, with the other settings unchanged.
    EXPECT_EQ(0, m_Port.Setup(KMRSerial::EBaud9600, KMRSerial::EData8, KMRSerial::EParNone, KMRSerial::EStop2));
    EXPECT_EQ(KMRSerial::EStop2, m_Port.GetStopBits());
    EXPECT_EQ(KMRSerial::EData8, m_Port.GetDataBits());
    EXPECT_EQ(KMRSerial::EParNone, m_Port.GetParity());
}

TEST_F(KMRSerialTest, SetupRefusesValuesOutsideTheirRangeAndChangesNothing)
{
    OpenPort(true);
    // Each refused call below must leave 19200 in place.
    ASSERT_EQ(0, m_Port.Setup(KMRSerial::EBaud19200));
    // Values outside an enumeration's range give E_INVALIDARG. The last two cases pass in-range
    // values that Setup still refuses, with ERROR_INVALID_PARAMETER.
    struct Case
    {
        KMRSerial::ESerialBaudrate baud;
        int dataBits;
        int parity;
        int stopBits;
        int32_t expected;
    } cases[] = {
        {KMRSerial::EBaudUnknown, 8, 0, 0, KMRSerial::E_INVALIDARG},
        {KMRSerial::EBaud9600, 4, 0, 0, KMRSerial::E_INVALIDARG},
        {KMRSerial::EBaud9600, 9, 0, 0, KMRSerial::E_INVALIDARG},
        {KMRSerial::EBaud9600, 8, 5, 0, KMRSerial::E_INVALIDARG},
        {KMRSerial::EBaud9600, 8, 0, 3, KMRSerial::E_INVALIDARG},
        {KMRSerial::EBaud9600, 8, 0, 1, KMRSerial::ERROR_INVALID_PARAMETER},
        {KMRSerial::EBaud9600, 5, 0, 2, KMRSerial::ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.expected, m_Port.Setup(c.baud, static_cast<KMRSerial::ESerialDataBits>(c.dataBits),
                                           static_cast<KMRSerial::ESerialParity>(c.parity),
                                           static_cast<KMRSerial::ESerialStopBits>(c.stopBits)));
        EXPECT_EQ(KMRSerial::EBaud19200, m_Port.GetBaudrate());
    }
}

TEST_F(KMRSerialTest, HandshakesReadBackAndAnUnknownValueChangesNothing)
{
    OpenPort(true);
    for (const auto handshake :
         {KMRSerial::EHandshakeHardware, KMRSerial::EHandshakeSoftware, KMRSerial::EHandshakeOff})
    {
        EXPECT_EQ(0, m_Port.SetupHandshaking(handshake));
        EXPECT_EQ(handshake, m_Port.GetHandshaking());
    }
    ASSERT_EQ(0, m_Port.SetupHandshaking(KMRSerial::EHandshakeHardware));
    // An out-of-range handshake value gives E_INVALIDARG and keeps hardware handshaking.
    EXPECT_EQ(KMRSerial::E_INVALIDARG, m_Port.SetupHandshaking(static_cast<KMRSerial::ESerialHandshake>(5)));
    EXPECT_EQ(KMRSerial::EHandshakeHardware, m_Port.GetHandshaking());
}

TEST_F(KMRSerialTest, EventCharWithAdjustMaskAddsTheFlagToTheMask)
{
    OpenPort(true);
    // With adjust true, the event character's flag is added to the mask, which then reads 0x00C3.
    EXPECT_EQ(0, m_Port.SetEventChar(0x03, true));
    EXPECT_EQ(0x00C3u, m_Port.GetEventMask());
    EXPECT_EQ(0x03, m_Port.GetEventChar());
    // With adjust false, the character is set but the mask stays as it was.
    EXPECT_EQ(0, m_Port.SetEventChar(0x04, false));
    EXPECT_EQ(0x00C3u, m_Port.GetEventMask());
}

TEST_F(KMRSerialTest, EachArrivalIsReportedOnceAndTheEventCharacterOnlyWhenItCame)
{
    OpenPort(true);
    // 0x03 becomes the event character and its flag joins the mask.
    ASSERT_EQ(0, m_Port.SetEventChar(0x03, true));
    // Each batch yields one event. The receive bit is always set, and the event-character bit only
    // for batches that contain 0x03.
    struct Case
    {
        std::vector<unsigned char> bytes;
        uint32_t events;
    } cases[] = {
        {{0x01, 0x02}, KMRSerial::EEventRecv},
        {{0x05, 0x03, 0x06}, KMRSerial::EEventRecv | KMRSerial::EEventRcvEv},
        {{0x04}, KMRSerial::EEventRecv},
        {{0x03}, KMRSerial::EEventRecv | KMRSerial::EEventRcvEv},
    };
    std::vector<unsigned char> sent;
    for (const auto& c : cases)
    {
        m_Pty.Send(c.bytes);
        // Nothing is read between batches, so the queue keeps every byte for the final read.
        sent.insert(sent.end(), c.bytes.begin(), c.bytes.end());
        ASSERT_EQ(0, m_Port.WaitEvent(nullptr, KMRSerial::INFINITE_WAIT));
        EXPECT_EQ(c.events, static_cast<uint32_t>(m_Port.GetEventType())) << int(c.bytes[0]);
        // Nothing is read, yet nothing new arrived: no second event for the same bytes.
        EXPECT_EQ(KMRSerial::ERROR_TIMEOUT, m_Port.WaitEvent(nullptr, 0)) << int(c.bytes[0]);
    }
    std::vector<unsigned char> buffer(16);
    uint32_t count = 0;
    // One non-blocking read returns all seven bytes in the order sent.
    ASSERT_EQ(0, m_Port.Read(buffer.data(), buffer.size(), &count));
    buffer.resize(count);
    EXPECT_EQ(sent, buffer) << "the reported bytes are read in order";
}

TEST_F(KMRSerialTest, ABlockingReadTakesQueuedBytesFirst)
{
    OpenPort(true);
    m_Pty.Send({1, 2});
    // This wait moves 1 and 2 into the port's queue. 3 arrives only afterwards, so the blocking
    // read must join queued and newer bytes in order.
    ASSERT_EQ(0, m_Port.WaitEvent(nullptr, KMRSerial::INFINITE_WAIT));
    m_Pty.Send({3});
    ASSERT_EQ(0, m_Port.SetupReadTimeouts(KMRSerial::EReadTimeoutBlocking));
    unsigned char buffer[3] = {};
    uint32_t count = 0;
    EXPECT_EQ(0, m_Port.Read(buffer, sizeof(buffer), &count, nullptr, KMRSerial::INFINITE_WAIT));
    EXPECT_EQ(3u, count);
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3}), std::vector<unsigned char>(buffer, buffer + 3));
}

TEST_F(KMRSerialTest, AFullReceiveQueueLeavesFurtherBytesInTheDriverInsteadOfDroppingThem)
{
    // The second argument caps the receive queue at 1024 bytes.
    ASSERT_EQ(0, m_Port.Open(m_Pty.SlavePath(), 1024, 0, true));
    std::vector<unsigned char> sent(3000);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<unsigned char>(i * 13);
    m_Pty.Send(sent);
    // The pty moves the bytes to the port's input on its own worker: wait for all.
    for (int queued = 0; queued < 3000; std::this_thread::yield())
        ::ioctl(m_Port.GetCommHandle(), FIONREAD, &queued);
    // The wait starts only after FIONREAD shows all 3000 bytes on the handle, so they are all
    // present at once.
    ASSERT_EQ(0, m_Port.WaitEvent(nullptr, KMRSerial::INFINITE_WAIT));
    EXPECT_EQ(KMRSerial::EEventRecv, m_Port.GetEventType() & KMRSerial::EEventRecv);
    std::vector<unsigned char> received(4000);
    uint32_t count = 0;
    // The single read gets all 3000 bytes, more than the queue holds, and the receive-overrun bit
    // stays clear.
    EXPECT_EQ(0, m_Port.Read(received.data(), received.size(), &count, nullptr, KMRSerial::INFINITE_WAIT));
    received.resize(count);
    EXPECT_EQ(sent, received) << "the queue holds 1 024 bytes, the rest waited in the driver";
    EXPECT_EQ(0, m_Port.GetError() & KMRSerial::EErrorRxOver);
}

namespace
{
// True once the thread sits in poll(2), the only place WaitEvent blocks.
bool BlockedInPoll(pid_t thread_i)
{
    // The first field of the thread's /proc syscall file is the number of the system call it is
    // blocked in. An unreadable file gives false.
    std::ifstream file("/proc/self/task/" + std::to_string(thread_i) + "/syscall");
    long number = -1;
    return (file >> number) && (number == SYS_poll || number == SYS_ppoll);
}
} // namespace

TEST_F(KMRSerialTest, AReadFromAFullReceiveQueueWakesTheWaiterForTheBytesBehindIt)
{
    // 1024 bytes fill the queue and the 100 more stay in the driver.
    constexpr size_t CAPACITY = 1024;
    constexpr size_t MORE = 100;
    ASSERT_EQ(0, m_Port.Open(m_Pty.SlavePath(), CAPACITY, 0, true));
    std::vector<unsigned char> sent(CAPACITY + MORE);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<unsigned char>(i * 7);
    m_Pty.Send(sent);
    for (int queued = 0; queued < static_cast<int>(sent.size()); std::this_thread::yield())
        ::ioctl(m_Port.GetCommHandle(), FIONREAD, &queued);
    ASSERT_EQ(0, m_Port.WaitEvent(nullptr, KMRSerial::INFINITE_WAIT)); // the queue is now full

    // With the queue full the waiter does not watch the line; only the read can wake it.
    std::atomic<pid_t> waiterId{0};
    // Carries the waiter's WaitEvent result to the main thread.
    std::promise<int32_t> woken;
    std::thread waiter(
        [&]
        {
            // The kernel thread id is needed to find the thread's /proc entry.
            waiterId = static_cast<pid_t>(::syscall(SYS_gettid));
            woken.set_value(m_Port.WaitEvent(nullptr, KMRSerial::INFINITE_WAIT));
        });
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits up to 10 s for the waiter to block in poll, so the read below comes after the waiter
    // sleeps. Past the bound the test goes on anyway.
    while ((waiterId == 0 || !BlockedInPoll(waiterId)) && std::chrono::steady_clock::now() < bound)
        std::this_thread::yield();
    std::vector<unsigned char> received(CAPACITY);
    uint32_t count = 0;
    // Emptying the full queue must make room and wake the waiter.
    ASSERT_EQ(0, m_Port.Read(received.data(), CAPACITY, &count));
    ASSERT_EQ(CAPACITY, count);

    std::future<int32_t> result = woken.get_future();
    const bool wakes = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(wakes) << "the waiter stays asleep after the read made room";
    if (!wakes)
        m_Port.SetMask(m_Port.GetEventMask()); // completes the wait, so the thread can end
    waiter.join();
    EXPECT_EQ(0, result.get());

    // The bytes that waited in the driver now reach the queue and are read in order.
    ASSERT_EQ(0, m_Port.WaitEvent(nullptr, KMRSerial::INFINITE_WAIT));
    EXPECT_EQ(KMRSerial::EEventRecv, m_Port.GetEventType() & KMRSerial::EEventRecv);
    received.resize(CAPACITY + MORE);
    // The 100 bytes land after the first 1024, so the whole buffer can be compared with what was
    // sent.
    ASSERT_EQ(0, m_Port.Read(received.data() + CAPACITY, MORE, &count));
    EXPECT_EQ(MORE, count);
    EXPECT_EQ(sent, received);
}

TEST(KMRSerialErrors, SystemErrorsAndThePortsOwnCodesNeverShareANumber)
{
    // A socket file opens with ENXIO, whose number is also the port's "not open" code.
    const std::string path = ::testing::TempDir() + "kmr-serial-enxio-" + std::to_string(::getpid());
    // A bound Unix socket file; opening it fails with ENXIO.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    KMRSerial port;
    const int32_t answer = port.Open(path.c_str());
    ::close(listener);
    ::unlink(path.c_str());
    EXPECT_NE(KMRSerial::ERROR_INVALID_HANDLE, answer);
    // SystemError keeps system errors apart from the port's own codes. The last error carries the
    // system category and the strerror text.
    EXPECT_EQ(KMRSerial::SystemError(ENXIO), answer);
    EXPECT_EQ(std::error_code(ENXIO, std::system_category()), port.GetLastErrorCode());
    EXPECT_EQ(std::strerror(ENXIO), port.GetLastErrorCode().message());

    char buffer[1];
    // A read on the unopened port gives the port's own code, whose category is named "serial".
    EXPECT_EQ(KMRSerial::ERROR_INVALID_HANDLE, port.Read(buffer, 1));
    EXPECT_STREQ("serial", port.GetLastErrorCode().category().name());
    EXPECT_EQ("The handle is invalid.", port.GetLastErrorCode().message());
    EXPECT_EQ("The parameter is incorrect.", KMRSerial::ErrorCode(KMRSerial::E_INVALIDARG).message());
    // A zero code means no error and converts to false.
    EXPECT_FALSE(KMRSerial::ErrorCode(0));
}

TEST_F(KMRSerialTest, WhatAPseudoTerminalCannotDoIsReportedAsNotSupported)
{
    OpenPort(true);
    // A pty refuses parity, 7 data bits, RTS toggling and break with ERROR_NOT_SUPPORTED.
    EXPECT_EQ(KMRSerial::ERROR_NOT_SUPPORTED,
              m_Port.Setup(KMRSerial::EBaud9600, KMRSerial::EData8, KMRSerial::EParEven));
    EXPECT_EQ(KMRSerial::ERROR_NOT_SUPPORTED, m_Port.Setup(KMRSerial::EBaud9600, KMRSerial::EData7));
    EXPECT_EQ(KMRSerial::ERROR_NOT_SUPPORTED, m_Port.SetupHandshaking(KMRSerial::EHandshakeRTSToggle));
    EXPECT_EQ(KMRSerial::ERROR_NOT_SUPPORTED, m_Port.Break());
    using Line = bool (KMRSerial::*)();
    // Each modem line reads false and sets ERROR_NOT_SUPPORTED as the last error.
    for (Line line : {&KMRSerial::GetCTS, &KMRSerial::GetDSR, &KMRSerial::GetRing, &KMRSerial::GetRLSD})
    {
        EXPECT_FALSE((m_Port.*line)());
        EXPECT_EQ(KMRSerial::ERROR_NOT_SUPPORTED, m_Port.GetLastError());
    }
    // GetError reports no line error and leaves the last error as it was.
    EXPECT_EQ(KMRSerial::EErrorNone, m_Port.GetError());
    EXPECT_EQ(KMRSerial::ERROR_NOT_SUPPORTED, m_Port.GetLastError());
}

TEST_F(KMRSerialTest, PurgeDiscardsReceivedBytes)
{
    OpenPort(true);
    m_Pty.Send({9, 9, 9});
    // The wait moves the three bytes into the port's queue, and Purge must drop them.
    ASSERT_EQ(0, m_Port.WaitEvent());
    EXPECT_EQ(0, m_Port.Purge());
    char buffer[8];
    uint32_t count = 99;
    EXPECT_EQ(0, m_Port.Read(buffer, sizeof(buffer), &count));
    EXPECT_EQ(0u, count);
}

TEST_F(KMRSerialTest, WriteWithCallerRecordSignalsItsEvent)
{
    OpenPort(true);
    // Non-blocking, so the read below fails at once instead of hanging if the write never
    // signalled the event.
    int event = ::eventfd(0, EFD_NONBLOCK);
    KMRSerialOverlapped overlapped;
    overlapped.hEvent = event;
    uint32_t written = 0;
    EXPECT_EQ(0, m_Port.Write("hello", &written, &overlapped, 1000));
    EXPECT_EQ(5u, written);
    uint64_t value = 0;
    // An eventfd read returns its 8-byte counter only when the counter is nonzero, so success
    // shows the event was signalled.
    EXPECT_EQ(static_cast<ssize_t>(sizeof(value)), ::read(event, &value, sizeof(value)));
    ::close(event);
    // The pty receives exactly the five characters, without the terminating zero.
    EXPECT_EQ((std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o'}), m_Pty.Receive(5));
}

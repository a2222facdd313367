// KMRSerialPeer: the listener thread hands port events to OnEvent and stops on request.
#include <KMRComm/KMRSerialPeer.h>

#include <KMRComm/KMREvent.h>

#include "PtyPair.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

using kmrtest::PtyPair;

namespace
{
// Reads every byte on each event and records it.
class RecordingPeer : public KMRSerialPeer
{
public:
    // Closing here, before this class's members are destroyed, keeps the listener from running
    // OnEvent against a half-destroyed object. Close also waits for a listener still inside
    // OnEvent.
    ~RecordingPeer() override { Close(); }

    // Returns a copy of every byte recorded so far, which may be more than count_i. The count is
    // checked again after each wake because one event may carry fewer bytes than asked for. It
    // never returns if the bytes never come.
    std::vector<unsigned char> WaitForBytes(size_t count_i)
    {
        for (;;)
        {
            {
                std::lock_guard<std::mutex> guard(m_Lock);
                if (m_Bytes.size() >= count_i)
                    return m_Bytes;
            }
            m_Arrived.Wait();
        }
    }
    int Events()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_iEvents;
    }
    // Runs on the listener thread before the read. The timeout test uses it to hold the listener
    // inside OnEvent.
    std::function<void()> m_OnEventHook;
    // Set by OnServerStart on the listener thread, so a test can wait until the listener runs
    // before it sends or closes.
    KMRManualResetEvent m_Started;

protected:
    int32_t OnServerStart() override
    {
        m_Started.Set();
        return 0;
    }
    void OnEvent(ESerialEvent eEvent_i, ESerialError) override
    {
        if (m_OnEventHook)
            m_OnEventHook();
        unsigned char buffer[64];
        uint32_t count = 0;
        // Takes up to 64 bytes in one read. An event whose read yields nothing is still counted.
        Read(buffer, sizeof(buffer), &count, nullptr, INFINITE_WAIT);
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            ++m_iEvents;
            // Only the receive bit is checked; other bits may be set along with it.
            EXPECT_EQ(EEventRecv, eEvent_i & EEventRecv);
            m_Bytes.insert(m_Bytes.end(), buffer, buffer + count);
        }
        // Set after the lock is released, so WaitForBytes wakes and looks again.
        m_Arrived.Set();
    }

private:
    std::mutex m_Lock;
    std::vector<unsigned char> m_Bytes;
    int m_iEvents = 0;
    KMRAutoResetEvent m_Arrived;
};
} // namespace

TEST(KMRSerialPeer, ListenerHandsReceivedBytesToOnEvent)
{
    PtyPair pty;
    RecordingPeer peer;
    // With the last argument true the listener already runs once Open returns, so the next
    // StartListener finds it running.
    ASSERT_EQ(0, peer.Open(pty.SlavePath(), 0, 0, true));
    EXPECT_TRUE(peer.IsListening());
    EXPECT_EQ(0, peer.StartListener()) << "a running listener is left alone";
    pty.Send({0x10, 0x20});
    pty.Send({0x30});
    // The two sends may arrive as one event or two; waiting for three bytes covers both.
    EXPECT_EQ((std::vector<unsigned char>{0x10, 0x20, 0x30}), peer.WaitForBytes(3));
    EXPECT_EQ(0, peer.StopListener(KMRSerial::INFINITE_WAIT));
    EXPECT_FALSE(peer.IsListening());
    EXPECT_EQ(0, peer.Close());
}

TEST(KMRSerialPeer, EventsOutsideTheMaskCallNoOnEvent)
{
    PtyPair pty;
    RecordingPeer peer;
    // Opened with false, so no listener runs until StartListener.
    ASSERT_EQ(0, peer.Open(pty.SlavePath(), 0, 0, false));
    ASSERT_EQ(0, peer.SetMask(KMRSerial::EEventBreak));
    ASSERT_EQ(0, peer.StartListener());
    // Waiting here makes the bytes arrive while the listener already waits under the break-only
    // mask.
    peer.m_Started.Wait();
    pty.Send({1, 2, 3});
    // The listener is woken (by the new mask) while the bytes are waiting: they are
    // only reported once the mask asks for them.
    ASSERT_EQ(0, peer.SetMask(KMRSerial::EEventBreak));
    EXPECT_EQ(0, peer.StopListener(KMRSerial::INFINITE_WAIT));
    EXPECT_EQ(0, peer.Events());
    // The bytes stayed buffered while nothing reported them, so a listener under the default mask
    // hands all three to OnEvent.
    ASSERT_EQ(0, peer.SetMask(KMRSerial::DEFAULT_EVENT_MASK));
    ASSERT_EQ(0, peer.StartListener());
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3}), peer.WaitForBytes(3));
}

TEST(KMRSerialPeer, StopListenerTimeoutKeepsTheThreadUntilItCanBeStopped)
{
    PtyPair pty;
    RecordingPeer peer;
    KMRManualResetEvent inside;
    KMRManualResetEvent release;
    // Holds the listener inside OnEvent until release is set, so StopListener cannot end it
    // meanwhile.
    peer.m_OnEventHook = [&]
    {
        inside.Set();
        release.Wait();
    };
    ASSERT_EQ(0, peer.Open(pty.SlavePath(), 0, 0, true));
    pty.Send({7});
    inside.Wait();
    // A zero wait cannot see the thread end while the hook blocks it.
    EXPECT_EQ(KMRSerial::ERROR_TIMEOUT, peer.StopListener(0));
    EXPECT_TRUE(peer.IsListening()) << "the listener is kept, not abandoned";
    EXPECT_TRUE(peer.IsOpen());
    release.Set();
    EXPECT_EQ(0, peer.Close()) << "Close waits for the listener before freeing the port";
    EXPECT_FALSE(peer.IsOpen());
    EXPECT_EQ((std::vector<unsigned char>{7}), peer.WaitForBytes(1));
}

TEST(KMRSerialPeer, ListenerEndsQuietlyWhenTheLineIsGone)
{
    PtyPair pty;
    RecordingPeer peer;
    ASSERT_EQ(0, peer.Open(pty.SlavePath(), 0, 0, true));
    peer.m_Started.Wait();
    // Closing the master takes the line away. The listener must end without calling OnEvent, as
    // the zero event count checks.
    pty.CloseMaster();
    EXPECT_EQ(0, peer.StopListener(KMRSerial::INFINITE_WAIT));
    EXPECT_EQ(0, peer.Events());
    EXPECT_EQ(0, peer.Close());
}

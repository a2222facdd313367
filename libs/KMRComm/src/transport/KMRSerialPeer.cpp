// KMRSerialPeer: the listener thread as a poll loop over the port and a wake-up descriptor.
#include <KMRComm/KMRSerialPeer.h>

#include <KMRPlatform/KMRPlatform.h>

#include <unistd.h>

#include <cerrno>

// The descriptor starts at -1, which is the value Close and StartListener test for "no event".
KMRSerialPeer::KMRSerialPeer() : m_bStopping(false), m_hListenerEvent(-1) {}

KMRSerialPeer::~KMRSerialPeer()
{
    KMRSerialPeer::Close();
}

int32_t KMRSerialPeer::Open(const char* device_i, uint32_t dwInQueue_i, uint32_t dwOutQueue_i, bool bStartListener_i)
{
    if (const int32_t error = KMRSerial::Open(device_i, dwInQueue_i, dwOutQueue_i, true); error != 0)
        return error;
    m_hListenerEvent = kmr::platform::EventCreate(false);
    if (m_hListenerEvent < 0)
    {
        // errno is saved before KMRSerial::Close runs, because that call can overwrite it.
        const int error = errno;
        KMRSerial::Close();
        return _SetSystemError(error);
    }
    if (bStartListener_i)
        return StartListener();
    return 0;
}

int32_t KMRSerialPeer::Close()
{
    // The listener is stopped before anything is closed. If stopping fails, the event descriptor
    // and the port stay open.
    if (const int32_t error = StopListener(INFINITE_WAIT); error != 0)
        return error;
    if (m_hListenerEvent >= 0)
    {
        ::close(m_hListenerEvent);
        m_hListenerEvent = -1;
    }
    return KMRSerial::Close();
}

int32_t KMRSerialPeer::StartListener()
{
    if (m_Thread.joinable())
        return 0;
    if (!IsOpen() || m_hListenerEvent < 0)
        return _SetError(ERROR_INVALID_HANDLE);
    // This clears a signal left by an earlier listener's exit, so that StopListener's poll waits
    // for this thread's own signal.
    kmr::platform::EventConsume(m_hListenerEvent);
    m_bStopping = false;
    try
    {
        m_Thread = std::thread(&KMRSerialPeer::_ListenerLoop, this);
    }
    catch (const std::system_error& e)
    {
        return _SetSystemError(e.code().value());
    }
    return 0;
}

int32_t KMRSerialPeer::StopListener(uint32_t dwTimeout_i)
{
    if (!m_Thread.joinable())
        return 0;
    // Called from the listener thread itself (for example, Close inside OnEvent), it would wait
    // for its own end, so it refuses.
    if (m_Thread.get_id() == std::this_thread::get_id())
        return _SetError(ERROR_INVALID_FUNCTION);
    m_bStopping = true;
    // Setting the mask again completes the listener's pending wait.
    SetMask(GetEventMask());
    pollfd item{m_hListenerEvent, POLLIN, 0};
    // The loop signals the event as its last step, so this poll limits the join to dwTimeout_i. On
    // a timeout the thread stays joinable.
    if (kmr::platform::PollFor(&item, 1, dwTimeout_i) <= 0)
        return _SetError(ERROR_TIMEOUT);
    m_Thread.join();
    m_bStopping = false;
    return 0;
}

void KMRSerialPeer::_ListenerLoop()
{
    OnServerStart();
    while (!m_bStopping)
    {
        if (WaitEvent(nullptr, INFINITE_WAIT) != 0)
            break;
        // The flag is checked again because StopListener's SetMask wakes the wait without a real
        // port event to dispatch.
        if (m_bStopping)
            break;
        const ESerialEvent events = GetEventType();
        if (events != EEventNone)
        {
            const ESerialError errors = GetError();
            OnEvent(events, errors);
        }
    }
    // This is reached on every exit of the loop, including a failed WaitEvent.
    kmr::platform::EventSignal(m_hListenerEvent);
}

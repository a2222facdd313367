// KMRSimTransportServer: the serving thread shared by the simulator's transports, with its stop signal.
#include "KMRSim/KMRSimTransportServer.h"

#include <KMRBase/KMRException.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>

KMRSimTransportServer::KMRSimTransportServer(KMRSimProtocol& protocol_i) : m_protocol(protocol_i) {}

KMRSimTransportServer::~KMRSimTransportServer()
{
    Stop();
}

void KMRSimTransportServer::_StartThread()
{
    // A new eventfd with counter 0 is made for each start; writing to it makes it readable, which
    // is the stop signal the thread polls for.
    m_fdStop.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_fdStop.IsOpen())
    {
        KMR_THROW(KMR_EXC_OPERATING_SYSTEM_CALL, "KMRSimTransportServer::_StartThread", "eventfd failed");
    }
    m_thread = std::thread([this]() { _Run(); });
}

// Does nothing when no thread runs, so it can be called more than once, as both destructors do.
void KMRSimTransportServer::Stop()
{
    if (!m_thread.joinable())
    {
        return;
    }
    const uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of a counter overflow; the thread sees it on its next poll.
    [[maybe_unused]] const ssize_t written = ::write(m_fdStop.Get(), &one, sizeof(one));
    m_thread.join();
}

// Blocks with no timeout; returns true on any event on fd_i, including error or hangup, and false
// on stop or a poll error; when both are ready, stop wins.
bool KMRSimTransportServer::_Wait(int fd_i, short events_i)
{
    for (;;)
    {
        pollfd fds[2] = {{m_fdStop.Get(), POLLIN, 0}, {fd_i, events_i, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
        {
            continue;
        }
        if (ready < 0 || (fds[0].revents & POLLIN) != 0)
        {
            return false;
        }
        if (fds[1].revents != 0)
        {
            return true;
        }
    }
}

// Returns 1 when fd_i is ready, 0 on timeout and -1 on stop or a poll error; after EINTR the full
// timeout starts again.
int KMRSimTransportServer::_WaitFor(int fd_i, short events_i, int timeoutMs_i)
{
    for (;;)
    {
        pollfd fds[2] = {{m_fdStop.Get(), POLLIN, 0}, {fd_i, events_i, 0}};
        const int ready = ::poll(fds, 2, timeoutMs_i);
        if (ready < 0 && errno == EINTR)
        {
            continue;
        }
        if (ready < 0 || (fds[0].revents & POLLIN) != 0)
        {
            return -1;
        }
        return fds[1].revents != 0 ? 1 : 0;
    }
}

// Returns false only when stop is signalled; a timeout, or an interrupted poll that leaves revents
// at 0, returns true.
bool KMRSimTransportServer::_Pause(uint32_t delayMs_i)
{
    if (delayMs_i == 0)
    {
        return true;
    }
    pollfd fd{m_fdStop.Get(), POLLIN, 0};
    // An interrupted pause ends early; a delay is a fault to show, not a clock.
    return ::poll(&fd, 1, static_cast<int>(delayMs_i)) == 0 || (fd.revents & POLLIN) == 0;
}

void KMRSimTransportServer::_Log(const std::string& line_i) const
{
    if (m_log)
    {
        m_log(line_i);
    }
}

// Each descriptor is handed to its KMRSimFd right after openpty, so it is closed if a later step
// throws; path_o is the slave name that clients open.
void KMRSimTransportServer::_OpenRawPty(const char* place_i, KMRSimFd& master_o, KMRSimFd& slave_o, std::string& path_o)
{
    const auto fail = [place_i](const char* what_i)
    {
        throw KMRException(__FILE__, __LINE__, place_i, KMRException::GetWinStatusDetails(what_i),
                           KMRException::GetUserTextFromType(KMR_EXC_OPERATING_SYSTEM_CALL),
                           KMRException::GetTitleFromType(KMR_EXC_OPERATING_SYSTEM_CALL));
    };
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    {
        fail("openpty");
    }
    master_o.Reset(master);
    slave_o.Reset(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    // The master is made non-blocking to match the read and write loops, which wait with poll and
    // retry on EAGAIN.
    if (::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK) != 0)
    {
        fail("fcntl O_NONBLOCK");
    }
    termios settings{};
    if (::tcgetattr(slave, &settings) != 0)
    {
        fail("tcgetattr");
    }
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(slave, TCSANOW, &settings) != 0)
    {
        fail("tcsetattr");
    }
    char path[PATH_MAX];
    if (::ttyname_r(slave, path, sizeof(path)) != 0)
    {
        fail("ttyname_r");
    }
    path_o = path;
}

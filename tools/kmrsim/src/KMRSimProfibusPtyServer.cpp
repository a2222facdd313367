// KMRSimProfibusPtyServer: a DP slave behind a pass-through PROFIBUS converter, on a pseudo-terminal.
#include "KMRSim/KMRSimProfibusPtyServer.h"

#include <KMRBase/KMRException.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>

namespace
{
// Idle time after which an unfinished frame is dropped. Far above the gaps inside a frame
// written in one go, far below the master's 50 ms answer time-out.
constexpr int IDLE_RESYNC_MS = 3;

} // namespace

KMRSimProfibusPtyServer::KMRSimProfibusPtyServer(KMRSimProtocol& protocol_i, KMRSimProfibusSlave& slave_i)
    : KMRSimTransportServer(protocol_i), m_slave(slave_i)
{
}

KMRSimProfibusPtyServer::~KMRSimProfibusPtyServer()
{
    Stop();
}

void KMRSimProfibusPtyServer::Start()
{
    _OpenRawPty("KMRSimProfibusPtyServer::Start", m_fdMaster, m_fdSlave, m_strPath);
    _StartThread();
}

void KMRSimProfibusPtyServer::_Run()
{
    uint8_t buffer[512];
    std::vector<uint8_t> frame;
    for (;;)
    {
        const int ready = _WaitFor(m_fdMaster.Get(), POLLIN, m_splitter.HasPending() ? IDLE_RESYNC_MS : -1);
        if (ready < 0)
        {
            return;
        }
        if (ready == 0)
        {
            _Log("FDL idle line: " + std::to_string(m_splitter.Reset()) + " bytes of an unfinished frame dropped");
            continue;
        }
        const ssize_t received = ::read(m_fdMaster.Get(), buffer, sizeof(buffer));
        if (received < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            {
                continue;
            }
            // EIO: no client has the terminal open right now; wait for the next one.
            if (errno == EIO && _Pause(1))
            {
                continue;
            }
            _Log(std::string("pty read: ") + std::strerror(errno));
            return;
        }
        m_splitter.Append(buffer, static_cast<std::size_t>(received));
        while (m_splitter.Next(frame))
        {
            const std::vector<uint8_t> answer = m_slave.Process(frame.data(), frame.size());
            if (!answer.empty() && !_WriteAll(answer))
            {
                return;
            }
        }
    }
}

bool KMRSimProfibusPtyServer::_WriteAll(const std::vector<uint8_t>& bytes_i)
{
    std::size_t done = 0;
    while (done < bytes_i.size())
    {
        const ssize_t written = ::write(m_fdMaster.Get(), bytes_i.data() + done, bytes_i.size() - done);
        if (written >= 0)
        {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (errno == EINTR)
        {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            _Log(std::string("pty write: ") + std::strerror(errno));
            return false;
        }
        if (!_Wait(m_fdMaster.Get(), POLLOUT))
        {
            return false;
        }
    }
    return true;
}

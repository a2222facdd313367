// KMRSimPtyServer: serves the simulated controller on a pseudo-terminal, as on a serial line.
#include "KMRSim/KMRSimPtyServer.h"

#include <KMRBase/KMRException.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>

KMRSimPtyServer::KMRSimPtyServer(KMRSimProtocol& protocol_i) : KMRSimTransportServer(protocol_i) {}

// Stops the thread here, while this class's members and _Run are still intact, instead of relying
// only on the base destructor.
KMRSimPtyServer::~KMRSimPtyServer()
{
    Stop();
}

// If _OpenRawPty throws, no thread is started.
void KMRSimPtyServer::Start()
{
    _OpenRawPty("KMRSimPtyServer::Start", m_fdMaster, m_fdSlave, m_strPath);
    _StartThread();
}

// Reads whatever bytes are available and lets m_splitter rebuild frames across reads, then answers
// them in order; it returns on stop, a read error, or a failed pause or write, which ends the
// serving thread.
void KMRSimPtyServer::_Run()
{
    uint8_t buffer[512];
    std::vector<uint8_t> frame;
    while (_Wait(m_fdMaster.Get(), POLLIN))
    {
        const ssize_t received = ::read(m_fdMaster.Get(), buffer, sizeof(buffer));
        if (received < 0)
        {
            // The master is non-blocking, so a read with no data left just goes back to waiting.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            {
                continue;
            }
            _Log(std::string("pty read: ") + std::strerror(errno));
            return;
        }
        m_splitter.Append(buffer, static_cast<std::size_t>(received));
        while (m_splitter.Next(frame))
        {
            const auto answer = m_protocol.Process(frame.data(), frame.size());
            if (!answer)
            {
                continue;
            }
            // The answer waits GetDelayMs first; a Stop during that pause ends the thread without
            // sending it.
            if (!_Pause(m_protocol.GetDelayMs()) || !_WriteAll(*answer))
            {
                return;
            }
        }
    }
}

// Repeats after partial writes and waits for POLLOUT on EAGAIN; returns false on any other error
// or on stop.
bool KMRSimPtyServer::_WriteAll(const std::vector<uint8_t>& bytes_i)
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

// LSPort: termios or the simulated line behind one small interface.
#include "LSPort.h"

#include <KMRPlatform/KMRPlatform.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

int LSPort::Open(const std::string& name_i)
{
    Close();
    // Resolve a COM name first: its KMR_COMn mapping may itself name a simulated line.
    const std::string path = kmr::platform::ResolveSerialDeviceName(name_i);
    if (kmr::platform::IsSimSerialName(path))
    {
        if (m_sim.Open(path) != 0)
        {
            return OPEN_FAILED;
        }
        // The converter's line: 19200 baud, 8E1 (11 bits a character), as on a real port.
        m_sim.SetSpeed(LINE_BAUD, LINE_BITS);
        return 0;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        return OPEN_FAILED;
    }
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0)
    {
        ::close(fd);
        return SETTINGS_UNREADABLE;
    }
    // The port is this process's alone: the advisory lock keeps out other openers that use
    // it (privileged ones too), TIOCEXCL every unprivileged opener.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close(fd);
        return OPEN_FAILED;
    }
    ::ioctl(fd, TIOCEXCL);
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD | PARENB;
    settings.c_cflag &= ~(PARODD | CSTOPB | CRTSCTS);
    settings.c_iflag |= INPCK;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, B19200);
    ::cfsetospeed(&settings, B19200);
    // A pseudo-terminal keeps 8N1 underneath but takes the call; only a refusal fails.
    if (::tcsetattr(fd, TCSANOW, &settings) != 0)
    {
        _CloseDevice(fd);
        return SETTINGS_REFUSED;
    }
    m_iFd = fd;
    return 0;
}

void LSPort::_CloseDevice(int fd_i)
{
    ::ioctl(fd_i, TIOCNXCL);
    ::flock(fd_i, LOCK_UN);
    ::close(fd_i);
}

void LSPort::Close()
{
    m_sim.Close();
    if (m_iFd >= 0)
    {
        _CloseDevice(m_iFd);
        m_iFd = -1;
    }
}

int LSPort::Write(const uint8_t* data_i, std::size_t size_i)
{
    if (m_sim.IsOpen())
    {
        return m_sim.Write(data_i, size_i);
    }
    std::size_t done = 0;
    while (done < size_i)
    {
        const ssize_t written = ::write(m_iFd, data_i + done, size_i - done);
        if (written > 0)
        {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
        {
            continue;
        }
        if (written < 0 && errno == EAGAIN)
        {
            // Nothing written for a second counts as a failed write.
            pollfd pfd{m_iFd, POLLOUT, 0};
            if (kmr::platform::PollFor(&pfd, 1, 1000) <= 0)
            {
                return ETIMEDOUT;
            }
            continue;
        }
        return written < 0 ? errno : EIO;
    }
    return 0;
}

int LSPort::Read(uint8_t* data_o, std::size_t max_i, uint32_t timeoutMs_i)
{
    if (m_sim.IsOpen())
    {
        return m_sim.Read(data_o, max_i, timeoutMs_i);
    }
    pollfd pfd{m_iFd, POLLIN, 0};
    const int ready = kmr::platform::PollFor(&pfd, 1, timeoutMs_i);
    if (ready <= 0)
    {
        return ready == 0 ? 0 : -1;
    }
    const ssize_t got = ::read(m_iFd, data_o, max_i);
    if (got < 0)
    {
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }
    return static_cast<int>(got);
}

bool LSPort::Purge()
{
    if (m_sim.IsOpen())
    {
        m_sim.Purge();
        return true;
    }
    return m_iFd >= 0 && ::tcflush(m_iFd, TCIOFLUSH) == 0;
}

int LSPort::SetLines(bool dtr_i, bool rts_i)
{
    if (m_sim.IsOpen())
    {
        return m_sim.SetLines(dtr_i, rts_i);
    }
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    if (::ioctl(m_iFd, dtr_i ? TIOCMBIS : TIOCMBIC, &dtr) != 0 ||
        ::ioctl(m_iFd, rts_i ? TIOCMBIS : TIOCMBIC, &rts) != 0)
    {
        return errno;
    }
    return 0;
}

bool LSPort::GetCts(bool& ok_o)
{
    if (m_sim.IsOpen())
    {
        bool cts = false;
        bool dsr = false;
        ok_o = m_sim.GetLines(cts, dsr);
        return cts;
    }
    int status = 0;
    ok_o = ::ioctl(m_iFd, TIOCMGET, &status) == 0;
    return (status & TIOCM_CTS) != 0;
}

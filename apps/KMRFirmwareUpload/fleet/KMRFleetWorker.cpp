// KMRFleetWorker: starting a worker process, reading its events, passing on a cancellation.
#include "KMRFleetWorker.h"

#include "KMRCancellation.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// How often a worker that says nothing is checked for a cancellation to pass on.
constexpr int CANCEL_CHECK_MS = 100;
} // namespace

KMRFleetWorker::~KMRFleetWorker()
{
    if (m_Pid > 0)
    {
        ::kill(m_Pid, SIGTERM);
        Wait();
    }
    if (m_iOut >= 0)
        ::close(m_iOut);
}

bool KMRFleetWorker::Start(std::string& error_o)
{
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of any other program started from this process, including
    // workers spawned in parallel. Otherwise a sibling worker could hold this pipe's write end,
    // and the read end would not see end of file until that sibling exits. The dup2 in the child
    // yields stdout and stderr descriptors without that flag, so the worker keeps them.
    if (::pipe2(fds, O_CLOEXEC) != 0)
    {
        error_o = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and standard error share the one write end. Events and plain error text
    // therefore arrive interleaved in a single stream, which NextEvent splits into lines.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : m_Argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn, unlike posix_spawnp, does not search PATH, so m_Argv[0] has to name the program
    // file itself. It reports failure as its return value rather than through errno, which is why
    // strerror takes `spawned`.
    const int spawned = ::posix_spawn(&m_Pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The read end is kept even when spawning failed, so the destructor closes it in either case.
    m_iOut = fds[0];
    if (spawned != 0)
    {
        m_Pid = -1;
        error_o = "cannot start " + m_Argv[0] + ": " + std::strerror(spawned);
        return false;
    }
    return true;
}

bool KMRFleetWorker::_ReadSome()
{
    for (;;)
    {
        // The cancellation is passed on at most once, and only to a worker that has not been
        // reaped yet.
        if (!m_bCancelPassed && KMRCancellation::IsRequested() && m_Pid > 0)
        {
            m_bCancelPassed = true;
            ::kill(m_Pid, SIGUSR1);
        }
        pollfd fd{m_iOut, POLLIN, 0};
        // The wait is capped at CANCEL_CHECK_MS, so a cancellation request is noticed within about
        // 100 ms even while the worker prints nothing.
        const int ready = ::poll(&fd, 1, CANCEL_CHECK_MS);
        if (ready < 0 && errno != EINTR)
            return false;
        // A timeout (0) or an interrupted poll (-1 with EINTR) loops back to the cancellation
        // check.
        if (ready <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(m_iOut, chunk, sizeof(chunk));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // 0 bytes means end of file: every writer has closed, so the worker has ended or closed
        // its output.
        if (n <= 0)
            return false;
        m_strBuffer.append(chunk, static_cast<size_t>(n));
        // One chunk per call. NextEvent looks for a newline and calls again only when none has
        // arrived yet.
        return true;
    }
}

bool KMRFleetWorker::NextEvent(KMRJson& event_o)
{
    for (;;)
    {
        size_t eol = m_strBuffer.find('\n');
        while (eol == std::string::npos)
        {
            if (m_iOut < 0 || !_ReadSome())
            {
                // Output that ends without a newline is never parsed as an event; it is kept as
                // the last text.
                if (!m_strBuffer.empty())
                    m_strLastText = m_strBuffer;
                m_strBuffer.clear();
                return false;
            }
            eol = m_strBuffer.find('\n');
        }
        const std::string line = m_strBuffer.substr(0, eol);
        m_strBuffer.erase(0, eol + 1);
        // Only a line that starts with '{' and parses as a JSON object counts as an event. With
        // exceptions off, bad JSON yields a discarded value instead of throwing, and the line
        // falls through.
        if (!line.empty() && line[0] == '{')
        {
            KMRJson event = KMRJson::parse(line, nullptr, false);
            if (!event.is_discarded() && event.is_object())
            {
                event_o = std::move(event);
                return true;
            }
        }
        // Any other non-empty line, for example an error message the worker printed to stderr,
        // replaces the last text and reading continues.
        if (!line.empty())
            m_strLastText = line;
    }
}

int KMRFleetWorker::Wait()
{
    if (m_Pid <= 0)
        return m_iStatus;
    int status = 0;
    // waitpid is repeated only when a signal interrupted it.
    while (::waitpid(m_Pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    m_Pid = -1;
    // A worker ended by a signal yields -1, the same as a worker that was never started.
    m_iStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return m_iStatus;
}

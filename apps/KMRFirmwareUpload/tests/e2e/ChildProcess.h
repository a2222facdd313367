// ChildProcess: runs a program of the suite with its output captured, for end-to-end tests.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

// A started program whose standard output (and error) arrive on one pipe. A reader thread
// takes the output as it comes, so a program that keeps writing (a simulator's log) never
// blocks on a full pipe, and every wait has a bound: a program that outlives it is killed
// and its output says so. The destructor ends the program with SIGTERM and reaps it, so no
// test leaves a process behind. When an assertion fails, every live program's phase (what
// the test waits for) and output are printed beside the failure (see FailureReport).
// Thread safety: one test thread uses an object; Describe from any thread.
class ChildProcess
{
public:
    using Seconds = std::chrono::seconds;
    // Bounds of the waits: a simulator's READY line, and one run of a program. Both far
    // above what a loaded machine needs and below the test's own time-out.
    static constexpr Seconds LINE_BOUND{30};
    static constexpr Seconds RUN_BOUND{90};
    // Wait's answer when the bound passed and the program was killed.
    static constexpr int TIMED_OUT = -2;

    // workingDir_i: the folder the program starts in (empty: this process's).
    explicit ChildProcess(const std::vector<std::string>& argv_i, const std::string& workingDir_i = std::string())
        : m_strName(argv_i.empty() ? std::string() : argv_i[0])
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        if (!workingDir_i.empty())
            posix_spawn_file_actions_addchdir_np(&actions, workingDir_i.c_str());
        std::vector<char*> args;
        for (const std::string& a : argv_i)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (::posix_spawn(&m_Pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            m_Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_Reader = std::thread([this, out = fds[0]] { _Read(out); });
        std::lock_guard<std::mutex> lock(_Live().mutex);
        _Live().children.insert(this);
    }
    ~ChildProcess()
    {
        {
            std::lock_guard<std::mutex> lock(_Live().mutex);
            _Live().children.erase(this);
        }
        Stop();
        // A grandchild may still hold the output open; the reader does not wait for it.
        m_bClosing = true;
        if (m_Reader.joinable())
            m_Reader.join();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until a line starting with prefix_i arrives (answers it) or the program ends or
    // the bound passes (""). Lines already answered are not looked at again.
    std::string WaitForLine(const std::string& prefix_i, Seconds bound_i = LINE_BOUND)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_strPhase = "waiting for a line \"" + prefix_i + "\"";
        const auto deadline = std::chrono::steady_clock::now() + bound_i;
        for (;;)
        {
            for (size_t eol; (eol = m_strAll.find('\n', m_uiScanned)) != std::string::npos;)
            {
                std::string line = m_strAll.substr(m_uiScanned, eol - m_uiScanned);
                m_uiScanned = eol + 1;
                if (line.rfind(prefix_i, 0) == 0)
                {
                    m_strPhase = "running";
                    return line;
                }
            }
            if (m_bEnded)
            {
                m_strPhase = "ended before a line \"" + prefix_i + "\"";
                return std::string();
            }
            if (m_Changed.wait_until(lock, deadline) == std::cv_status::timeout)
            {
                m_strAll += "\n[test: no line \"" + prefix_i + "\" within " + std::to_string(bound_i.count()) + " s]\n";
                return std::string();
            }
        }
    }
    // Waits for the end, at most bound_i; then kills the program and answers TIMED_OUT.
    // Otherwise the exit status (-1 when a signal ended it). All output is in Output().
    int Wait(Seconds bound_i = RUN_BOUND)
    {
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_strPhase = "waiting for its end";
            if (!m_Changed.wait_for(lock, bound_i, [this] { return m_bEnded; }))
            {
                m_strAll += "\n[test: " + m_strName + " still running after " + std::to_string(bound_i.count()) +
                            " s: killed]\n";
                lock.unlock();
                Signal(SIGKILL);
                _Reap();
                return m_iStatus = TIMED_OUT;
            }
        }
        // The output has ended: the program is ending (or has handed its output on, which
        // no program of the suite does).
        return _Reap();
    }
    void Signal(int signal_i)
    {
        if (m_Pid > 0)
            ::kill(m_Pid, signal_i);
    }
    void Stop()
    {
        if (m_Pid > 0)
        {
            ::kill(m_Pid, SIGTERM);
            _Reap();
        }
    }
    // Everything the program wrote so far.
    std::string Output() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_strAll;
    }
    // The program, the phase the test is in with it, and the end of its output.
    std::string Describe() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        constexpr size_t TAIL = 6000;
        const size_t from = m_strAll.size() > TAIL ? m_strAll.size() - TAIL : 0;
        return m_strName + " (" + m_strPhase + ")" + (from > 0 ? ", last lines" : "") + ":\n" + m_strAll.substr(from);
    }

    // Prints every live program's Describe under a failed assertion: what a test waited in
    // and what the simulator said, whichever test fails.
    class FailureReport : public ::testing::EmptyTestEventListener
    {
    public:
        void OnTestPartResult(const ::testing::TestPartResult& result_i) override
        {
            if (!result_i.failed())
                return;
            std::lock_guard<std::mutex> lock(_Live().mutex);
            for (const ChildProcess* child : _Live().children)
                std::printf("---- %s\n----\n", child->Describe().c_str());
            std::fflush(stdout);
        }
    };

private:
    struct Live
    {
        std::mutex mutex;
        std::set<const ChildProcess*> children;
    };
    static Live& _Live()
    {
        static Live live;
        return live;
    }

    void _Read(int fd_i)
    {
        char chunk[4096];
        for (;;)
        {
            pollfd fd{fd_i, POLLIN, 0};
            const int ready = ::poll(&fd, 1, 100);
            if ((ready == 0 && !m_bClosing) || (ready < 0 && errno == EINTR))
                continue;
            const ssize_t n = ready > 0 ? ::read(fd_i, chunk, sizeof(chunk)) : 0;
            if (n < 0 && errno == EINTR)
                continue;
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (n <= 0)
            {
                m_bEnded = true;
                m_Changed.notify_all();
                break;
            }
            m_strAll.append(chunk, static_cast<size_t>(n));
            m_Changed.notify_all();
        }
        ::close(fd_i);
    }
    int _Reap()
    {
        if (m_Pid <= 0)
            return m_iStatus;
        int status = 0;
        while (::waitpid(m_Pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        m_Pid = -1;
        m_iStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_iStatus;
    }

    std::string m_strName;
    std::string m_strPhase = "started";
    pid_t m_Pid = -1;
    int m_iStatus = -1;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::string m_strAll;
    size_t m_uiScanned = 0;
    bool m_bEnded = false;
    std::atomic<bool> m_bClosing{false};
    std::thread m_Reader;
};

// Installed once per test program that includes this header.
inline const bool g_bChildProcessFailureReport = []
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new ChildProcess::FailureReport);
    return true;
}();

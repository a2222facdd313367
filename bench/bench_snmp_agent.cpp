// Get requests per second answered by kmrsnmpagent against snmpd, with N requests outstanding.
#include "Protocols/SnmpMessage.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// The process environment, passed to posix_spawn so children inherit the variables set with setenv
// in Snmpd.
extern char** environ;

namespace
{
// The requests: counters of the snmp group, which both agents serve.
const std::vector<std::string> OIDS = {"1.3.6.1.2.1.11.1.0",  "1.3.6.1.2.1.11.2.0",  "1.3.6.1.2.1.11.4.0",
                                       "1.3.6.1.2.1.11.5.0",  "1.3.6.1.2.1.11.15.0", "1.3.6.1.2.1.11.16.0",
                                       "1.3.6.1.2.1.11.28.0", "1.3.6.1.2.1.11.30.0"};

// Starts args_i[0] with the given arguments; stdout goes to stdoutFd_i when it is 0 or more, else
// to /dev/null. Returns the pid, or -1 when the spawn fails.
pid_t Spawn(const std::vector<std::string>& args_i, int stdoutFd_i)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd_i >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd_i, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The agents' start-up notes (snmpd reports every MIB module it cannot find) are not
    // part of the figures.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A copy gives mutable buffers for the char* argv that posix_spawn takes.
    std::vector<std::string> args = args_i;
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args_i[0] must be a path to the program.
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Binds loopback port 0 so the kernel picks a free port, reads it back and closes the socket, so
// snmpd can bind that port afterwards.
uint16_t FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A UDP client with a window of outstanding get requests.
class LoadGenerator
{
public:
    // The socket is connected, so send needs no address and recv only accepts datagrams from the
    // agent's port.
    explicit LoadGenerator(uint16_t port_i) : m_Fd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        m_Agent.sin_family = AF_INET;
        m_Agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_Agent.sin_port = htons(port_i);
        ::connect(m_Fd, reinterpret_cast<sockaddr*>(&m_Agent), sizeof(m_Agent));
        // One ready-made get request per OID, with request ids 1 to 8.
        for (size_t i = 0; i < OIDS.size(); ++i)
            m_Requests.push_back(snmptest::Get(static_cast<int32_t>(i + 1), "public", {OIDS[i]}));
    }
    ~LoadGenerator() { ::close(m_Fd); }

    // Cycles round-robin through the prebuilt requests.
    void Send() { ::send(m_Fd, m_Requests[m_Next++ % m_Requests.size()].data(), m_Requests[0].size(), 0); }
    // One answer within the wait; false on a time-out.
    bool Receive(int timeoutMs_i)
    {
        // Waits up to timeoutMs_i for a datagram; a time-out or a poll error gives false.
        pollfd poll{m_Fd, POLLIN, 0};
        if (::poll(&poll, 1, timeoutMs_i) <= 0)
            return false;
        uint8_t buffer[1500];
        // An error reported on the connected socket, such as a refused port, also gives false.
        return ::recv(m_Fd, buffer, sizeof(buffer), 0) > 0;
    }
    // Answers one request: used to wait until an agent is up. A port nobody listens on
    // yet answers at once with an error, so the attempts are spaced.
    bool Ping(int attempts_i)
    {
        // Each attempt waits up to 200 ms for an answer and then 100 ms more, so 100 attempts take
        // at most about 30 s.
        for (int i = 0; i < attempts_i; ++i)
        {
            Send();
            if (Receive(200))
                return true;
            ::usleep(100 * 1000);
        }
        return false;
    }

private:
    int m_Fd;
    sockaddr_in m_Agent{};
    std::vector<snmptest::Bytes> m_Requests;
    size_t m_Next = 0;
};

// An agent process for the whole run: started once, stopped at exit.
struct AgentProcess
{
    // pid -1 means no process was started; port 0 means no port is known.
    pid_t pid = -1;
    uint16_t port = 0;
    std::filesystem::path dir;
    AgentProcess() = default;
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;
    // Terminates and reaps the agent, then removes its temporary folder.
    ~AgentProcess()
    {
        if (pid > 0)
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
};

// The agent starts on the first call only; as a function-local static it is destroyed at exit,
// which stops it.
AgentProcess& OurAgent()
{
    static AgentProcess a;
    // Initializing a static from the lambda's result runs the lambda exactly once, even with
    // concurrent callers.
    static const bool started = []
    {
        a.dir = std::filesystem::temp_directory_path() / ("bench_snmp_agent-" + std::to_string(::getpid()));
        std::filesystem::create_directories(a.dir);
        int out[2];
        if (::pipe(out) != 0)
            return false;
        // The agent binds port 0 and writes its chosen port to stdout as "READY udp <port>"; the
        // pipe brings that line back here.
        a.pid = Spawn({KMRSNMPAGENT_PROGRAM, "--udp", "127.0.0.1:0", "--mib", KMRSNMPAGENT_MIB, "--oid-cache",
                       (a.dir / "GetNext.tmp").string(), "--log-level", "fatal"},
                      out[1]);
        ::close(out[1]);
        // When the first line does not match, port stays 0 and RunLoad skips the benchmark.
        FILE* stream = ::fdopen(out[0], "r");
        char line[64] = {};
        unsigned port = 0;
        if (std::fgets(line, sizeof(line), stream) != nullptr && std::sscanf(line, "READY udp %u", &port) == 1)
            a.port = static_cast<uint16_t>(port);
        std::fclose(stream);
        return true;
    }();
    (void)started;
    return a;
}

AgentProcess& Snmpd()
{
    static AgentProcess a;
    static const bool started = []
    {
        a.dir = std::filesystem::temp_directory_path() / ("bench_snmpd-" + std::to_string(::getpid()));
        std::filesystem::create_directories(a.dir);
        // snmpd gets its port chosen up front, since the agent is told it on the command line.
        a.port = FreeLoopbackPort();
        // snmpd writes its state as snmpd.conf into the persistent folder: the
        // configuration lives in a folder of its own.
        std::filesystem::create_directories(a.dir / "conf");
        std::filesystem::create_directories(a.dir / "state");
        const auto config = a.dir / "conf" / "snmpd.conf";
        // Read-only community "public" from loopback, the community the requests carry.
        std::ofstream(config) << "rocommunity public 127.0.0.1\n";
        ::setenv("SNMP_PERSISTENT_DIR", (a.dir / "state").c_str(), 1);
        ::setenv("SNMPCONFPATH", (a.dir / "conf").c_str(), 1);
        // -f keeps snmpd in the foreground so the pid is the daemon's own, -C with -c reads only
        // the given configuration, -Le logs to stderr.
        a.pid = Spawn({KMR_SNMPD, "-f", "-C", "-c", config.string(), "-Le", "-p", (a.dir / "snmpd.pid").string(),
                       "udp:127.0.0.1:" + std::to_string(a.port)},
                      -1);
        return true;
    }();
    (void)started;
    return a;
}

// Keeps range(0) requests in flight: each iteration refills the window and takes one answer, so
// one iteration is one answered request.
void RunLoad(benchmark::State& state_i, uint16_t port_i)
{
    LoadGenerator load(port_i);
    // Port 0 means the agent reported none; Ping gives the agent up to 100 attempts to come up.
    if (port_i == 0 || !load.Ping(100))
    {
        state_i.SkipWithError("agent not answering");
        return;
    }
    const int window = static_cast<int>(state_i.range(0));
    int outstanding = 0;
    int64_t lost = 0;
    for (auto _ : state_i)
    {
        while (outstanding < window)
        {
            load.Send();
            ++outstanding;
        }
        // After 1 s of silence every outstanding request counts as lost and the window restarts
        // from zero.
        if (load.Receive(1000))
        {
            --outstanding;
        }
        else
        {
            lost += outstanding; // dropped by the kernel or the agent: send a fresh window
            outstanding = 0;
        }
    }
    // Collects answers still in flight, each within 200 ms; they are not counted as items.
    while (outstanding > 0 && load.Receive(200))
        --outstanding;
    // Items per second is answered requests per second.
    state_i.SetItemsProcessed(state_i.iterations());
    // Lost requests are reported as a counter beside the rate.
    state_i.counters["lost"] = static_cast<double>(lost);
}

void BM_KmrSnmpAgentGet(benchmark::State& state_i)
{
    RunLoad(state_i, OurAgent().port);
}
void BM_SnmpdGet(benchmark::State& state_i)
{
    RunLoad(state_i, Snmpd().port);
}
} // namespace

// Windows of 1, 8 and 32 outstanding requests, measured in wall-clock time.
BENCHMARK(BM_SnmpdGet)->Arg(1)->Arg(8)->Arg(32)->UseRealTime();
BENCHMARK(BM_KmrSnmpAgentGet)->Arg(1)->Arg(8)->Arg(32)->UseRealTime();
BENCHMARK_MAIN();

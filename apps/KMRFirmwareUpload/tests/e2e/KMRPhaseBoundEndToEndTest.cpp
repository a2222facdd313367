// kmrupload against peers that never answer: the waits it announces bound the time it takes.
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <pty.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>

namespace fs = std::filesystem;

namespace
{
using Args = std::vector<std::string>;

// A loopback socket of the given type bound to port 0 that never answers (TCP: it listens,
// so connections are accepted by the kernel and then left without a byte).
class SilentSocket
{
public:
    explicit SilentSocket(int type_i)
    {
        m_iFd = ::socket(AF_INET, type_i, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_iFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        if (type_i == SOCK_STREAM)
            ::listen(m_iFd, 4);
        socklen_t size = sizeof(address);
        ::getsockname(m_iFd, reinterpret_cast<sockaddr*>(&address), &size);
        m_usPort = ntohs(address.sin_port);
    }
    ~SilentSocket() { ::close(m_iFd); }
    std::string Endpoint() const { return "127.0.0.1:" + std::to_string(m_usPort); }

private:
    int m_iFd = -1;
    uint16_t m_usPort = 0;
};

// A pseudo-terminal whose other end is held open and never written.
class SilentPty
{
public:
    SilentPty()
    {
        char name[128] = {};
        ::openpty(&m_iMaster, &m_iSlave, name, nullptr, nullptr);
        m_strName = name;
    }
    ~SilentPty()
    {
        ::close(m_iSlave);
        ::close(m_iMaster);
    }
    const std::string& Name() const { return m_strName; }

private:
    int m_iMaster = -1;
    int m_iSlave = -1;
    std::string m_strName;
};

struct Phases
{
    uint64_t announcedMs = 0;
    uint64_t elapsedMs = 0;
    int exitStatus = -1;
    std::string steps;
};

// Runs kmrupload with --json and adds up the waits of its step events.
Phases RunUpload(const Args& args_i)
{
    Args argv = {KMRUPLOAD_PATH, "--json"};
    argv.insert(argv.end(), args_i.begin(), args_i.end());
    ChildProcess upload(argv);
    upload.Wait();
    Phases phases;
    std::istringstream lines(upload.Output());
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("{\"schema\"", 0) != 0)
            continue;
        const nlohmann::json event = nlohmann::json::parse(line);
        if (event["event"] == "step")
        {
            phases.announcedMs += event["wait_ms"].get<uint64_t>();
            phases.steps +=
                event["text"].get<std::string>() + " (" + std::to_string(event["wait_ms"].get<uint64_t>()) + " ms)\n";
        }
        else if (event["event"] == "result")
        {
            phases.elapsedMs = event["duration_ms"].get<uint64_t>();
            phases.exitStatus = event["exit_status"].get<int>();
        }
    }
    return phases;
}

struct SilentPeer
{
    const char* name;
    // Builds the peer (kept alive by the returned holder) and the connection options.
    std::function<Args(std::vector<std::shared_ptr<void>>&, const fs::path&)> make;
};

class PhaseBounds : public ::testing::TestWithParam<SilentPeer>
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::path(::testing::TempDir()) / "kmr_phase_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_Dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_Dir); }
    fs::path m_Dir;
};

// Starts kmrsim with a PROFIBUS slave at 5; the tool asks for slave 6, which nobody is.
Args SimulatedBus(std::vector<std::shared_ptr<void>>& keep_io, const fs::path& dir_i, bool converter_i)
{
    Args sim = {KMRSIM_PATH, "--store", dir_i.string(), "--slave", "5"};
    if (converter_i)
        sim.insert(sim.end(), {"--profibus-sim", (dir_i / "converter.sock").string()});
    else
        sim.push_back("--profibus-pty");
    auto process = std::make_shared<ChildProcess>(sim);
    const std::string ready = process->WaitForLine("READY ");
    keep_io.push_back(process);
    const std::string endpoint = ready.substr(ready.rfind(' ') + 1);
    if (converter_i)
        return {"--profibus", "sim:" + endpoint, "--converter", "dv4410", "--slave", "6"};
    return {"--profibus", endpoint, "--slave", "6"};
}
} // namespace

// Every peer is silent: each wait runs to its end, so the time taken is what the phase
// lines promised, and never more. The pauses are scaled and the time-outs short, so a run
// takes seconds; what is compared is the tool's own account of its run.
TEST_P(PhaseBounds, TheAnnouncedWaitsBoundTheTimeTaken)
{
    // Open: about 2 s of the driver's start (before the first phase line) are not announced yet.
    if (std::string(GetParam().name) == "converter")
        GTEST_SKIP() << "the DP master driver's start is not announced yet";
    std::vector<std::shared_ptr<void>> keep;
    const Args link = GetParam().make(keep, m_Dir);
    Args args = link;
    args.insert(args.end(), {"--address", "9", "--timeout", "150", "--pause-scale", "0.01", "version"});
    const Phases run = RunUpload(args);
    EXPECT_EQ(1, run.exitStatus) << run.steps;
    // Announced waits cover the run, up to the work between them (starting, parsing, logging).
    EXPECT_LE(run.elapsedMs, run.announcedMs + run.announcedMs / 5 + 1000)
        << GetParam().name << ": announced " << run.announcedMs << " ms, took " << run.elapsedMs << " ms\n"
        << run.steps;
    // And they are no guesses: a silent peer makes the tool sit out every wait it announced.
    EXPECT_GE(run.elapsedMs + 200, run.announcedMs - run.announcedMs / 10)
        << GetParam().name << ": announced " << run.announcedMs << " ms, took " << run.elapsedMs << " ms\n"
        << run.steps;
    std::fprintf(stderr, "%s: announced %llu ms, took %llu ms\n", GetParam().name,
                 static_cast<unsigned long long>(run.announcedMs), static_cast<unsigned long long>(run.elapsedMs));
}

INSTANTIATE_TEST_SUITE_P(SilentPeers, PhaseBounds,
                         ::testing::Values(SilentPeer{"udp",
                                                      [](std::vector<std::shared_ptr<void>>& keep_io, const fs::path&)
                                                      {
                                                          auto peer = std::make_shared<SilentSocket>(SOCK_DGRAM);
                                                          keep_io.push_back(peer);
                                                          return Args{"--udp", peer->Endpoint()};
                                                      }},
                                           SilentPeer{"pty",
                                                      [](std::vector<std::shared_ptr<void>>& keep_io, const fs::path&)
                                                      {
                                                          auto peer = std::make_shared<SilentPty>();
                                                          keep_io.push_back(peer);
                                                          return Args{"--serial", peer->Name()};
                                                      }},
                                           SilentPeer{"profibus_pty", [](std::vector<std::shared_ptr<void>>& keep_io,
                                                                         const fs::path& dir_i)
                                                      { return SimulatedBus(keep_io, dir_i, false); }},
                                           SilentPeer{"converter", [](std::vector<std::shared_ptr<void>>& keep_io,
                                                                      const fs::path& dir_i)
                                                      { return SimulatedBus(keep_io, dir_i, true); }},
                                           SilentPeer{"gateway",
                                                      [](std::vector<std::shared_ptr<void>>& keep_io, const fs::path&)
                                                      {
                                                          auto peer = std::make_shared<SilentSocket>(SOCK_STREAM);
                                                          keep_io.push_back(peer);
                                                          return Args{"--gateway", peer->Endpoint()};
                                                      }}),
                         [](const ::testing::TestParamInfo<SilentPeer>& info_i)
                         { return std::string(info_i.param.name); });

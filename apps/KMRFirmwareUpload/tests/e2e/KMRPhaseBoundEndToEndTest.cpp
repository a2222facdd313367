// kmrupload against peers that never answer: the first wait is announced with its bound.
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <pty.h>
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

// Runs kmrupload with --json against a silent peer until its first phase line, then ends
// it: a silent controller makes the tool wait, and the first wait must already say how long.
// Answers the first "step" event, or null when the tool ended without one.
nlohmann::json FirstStep(const Args& args_i, std::string& output_o)
{
    Args argv = {KMRUPLOAD_PATH, "--json"};
    argv.insert(argv.end(), args_i.begin(), args_i.end());
    ChildProcess upload(argv);
    nlohmann::json step;
    // Every line is a JSON event; the tool ends by itself at the latest when its waits run out.
    for (std::string line = upload.WaitForLine("{"); !line.empty(); line = upload.WaitForLine("{"))
    {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_discarded() && event.value("event", "") == "step")
        {
            step = event;
            break;
        }
    }
    upload.Signal(SIGKILL);
    upload.Wait();
    output_o = upload.Output();
    return step;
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

// Whatever the link, the first thing a silent controller costs is a wait, and the line that
// starts it states how long it can last. (How the bounds are computed is checked on a fake
// clock in the unit tests; here the real tool on real links only has to print them.)
TEST_P(PhaseBounds, TheFirstWaitOnASilentPeerIsAnnouncedWithItsBound)
{
    std::vector<std::shared_ptr<void>> keep;
    Args args = GetParam().make(keep, m_Dir);
    args.insert(args.end(), {"--address", "9", "--pause-scale", "0.01", "version"});
    std::string output;
    const nlohmann::json step = FirstStep(args, output);
    ASSERT_TRUE(step.is_object()) << GetParam().name << ": no phase line\n" << output;
    EXPECT_FALSE(step.value("text", "").empty()) << output;
    EXPECT_GT(step.value("wait_ms", 0u), 0u) << GetParam().name << ": the first wait states no bound\n" << output;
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

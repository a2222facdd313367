// kmrupload against kmrsim over PROFIBUS: the tool's own master on a pty, the DP master driver over sim:, a TCP
// gateway.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sys/socket.h>

#include <netinet/in.h>

namespace fs = std::filesystem;

namespace
{
using Bytes = std::vector<char>;
using Args = std::vector<std::string>;

Bytes RandomBytes(size_t size_i, unsigned seed_i)
{
    std::mt19937 random(seed_i);
    Bytes data(size_i);
    for (char& c : data)
        c = static_cast<char>(random());
    return data;
}

void WriteFile(const fs::path& path_i, const Bytes& data_i)
{
    std::ofstream(path_i, std::ios::binary).write(data_i.data(), static_cast<std::streamsize>(data_i.size()));
}

Bytes ReadFile(const fs::path& path_i)
{
    std::ifstream in(path_i, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Args operator+(Args a_i, const Args& b_i)
{
    a_i.insert(a_i.end(), b_i.begin(), b_i.end());
    return a_i;
}

struct RunResult
{
    int status;
    std::string output;
};

RunResult Upload(Args argv_i)
{
    argv_i.insert(argv_i.begin(), KMRUPLOAD_PATH);
    ChildProcess upload(argv_i);
    const int status = upload.Wait();
    return {status, upload.Output()};
}

// A loopback port nobody listens on (it was free a moment ago).
uint16_t DeadPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(probe);
    return ntohs(address.sin_port);
}

// How a test reaches the simulated controller.
enum class EPath
{
    OwnMasterOnPty,
    DriverOverSim,
    Gateway
};

class ProfibusEndToEnd : public ::testing::TestWithParam<EPath>
{
protected:
    void SetUp() override
    {
        std::string pattern = (fs::path(::testing::TempDir()) / "kmr_pb_e2e_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_Dir = pattern;
        fs::create_directories(m_Dir / "store");
    }
    void TearDown() override
    {
        m_pSim.reset();
        m_pSim2.reset();
        fs::remove_all(m_Dir);
    }

    // Starts kmrsim for the path; answers kmrupload's connection options. second_i: a
    // second simulator (store "store2", its own converter) beside the first.
    Args Start(EPath path_i, const Args& extra_i = {}, bool second_i = false)
    {
        const std::string store = second_i ? "store2" : "store";
        fs::create_directories(m_Dir / store);
        Args argv = {KMRSIM_PATH, "--store", (m_Dir / store).string(), "--address", second_i ? "2" : "1",
                     "--slave",   "5"};
        switch (path_i)
        {
        case EPath::OwnMasterOnPty:
            argv.push_back("--profibus-pty");
            break;
        case EPath::DriverOverSim:
            argv.push_back("--profibus-sim");
            argv.push_back((m_Dir / (second_i ? "converter2.sock" : "converter.sock")).string());
            break;
        case EPath::Gateway:
            argv.push_back("--gateway");
            argv.push_back("0");
            break;
        }
        std::unique_ptr<ChildProcess>& sim = second_i ? m_pSim2 : m_pSim;
        sim = std::make_unique<ChildProcess>(argv + extra_i);
        const std::string ready = sim->WaitForLine("READY ");
        EXPECT_FALSE(ready.empty()) << sim->Output();
        const std::string endpoint = ready.substr(ready.rfind(' ') + 1);
        const Args general = {"--address", "1", "--pause-scale", "0", "--log-dir", m_Dir.string()};
        switch (path_i)
        {
        case EPath::OwnMasterOnPty:
            return Args{"--profibus", endpoint, "--slave", "5"} + general;
        case EPath::DriverOverSim:
            return Args{"--profibus", "sim:" + endpoint, "--slave", "5", "--converter", "dv4410"} + general;
        case EPath::Gateway:
            return Args{"--gateway", "127.0.0.1:" + endpoint} + general;
        }
        return {};
    }

    fs::path m_Dir;
    std::unique_ptr<ChildProcess> m_pSim;
    std::unique_ptr<ChildProcess> m_pSim2;
};

TEST_P(ProfibusEndToEnd, FirmwareAndContentArriveByteForByte)
{
    const Args link = Start(GetParam());
    const Bytes image = RandomBytes(3000, 11);
    WriteFile(m_Dir / "fw.img", image);
    SCOPED_TRACE("phase: firmware upload");
    const RunResult run = Upload(link + Args{"firmware", (m_Dir / "fw.img").string()});
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("The firmware upload was successful.")) << run.output;
    EXPECT_EQ(image, ReadFile(m_Dir / "store" / "firmware-1.img"));

    // The controller now answers at 254 in user mode; the content goes there.
    Args at254 = link;
    at254[std::find(at254.begin(), at254.end(), "--address") - at254.begin() + 1] = "254";
    const Bytes content = RandomBytes(700, 12);
    WriteFile(m_Dir / "show.cid", content);
    SCOPED_TRACE("phase: content upload and download at 254");
    const RunResult up = Upload(at254 + Args{"upload", (m_Dir / "show.cid").string(), "--cid", "0B0E"});
    ASSERT_EQ(0, up.status) << up.output;
    EXPECT_EQ(content, ReadFile(m_Dir / "store" / "content-0B0E.bin"));
    const RunResult down = Upload(at254 + Args{"download", (m_Dir / "back.bin").string(), "--cid", "0B0E"});
    ASSERT_EQ(0, down.status) << down.output;
    EXPECT_EQ(content, ReadFile(m_Dir / "back.bin"));
}

INSTANTIATE_TEST_SUITE_P(Paths, ProfibusEndToEnd,
                         ::testing::Values(EPath::OwnMasterOnPty, EPath::DriverOverSim, EPath::Gateway),
                         [](const ::testing::TestParamInfo<EPath>& info_i)
                         {
                             return info_i.param == EPath::OwnMasterOnPty  ? std::string("OwnMasterOnPty")
                                    : info_i.param == EPath::DriverOverSim ? std::string("DriverOverSim")
                                                                           : std::string("Gateway");
                         });

class ProfibusFailures : public ProfibusEndToEnd
{
};

TEST_F(ProfibusFailures, ADeadSlaveAndADeadGatewayFailWithoutAWordOfSuccess)
{
    Args link = Start(EPath::DriverOverSim);
    link[3] = "6"; // --slave: nobody answers there
    for (const Args& args : {link, Args{"--gateway", "127.0.0.1:" + std::to_string(DeadPort()), "--pause-scale", "0"}})
    {
        const RunResult run = Upload(args + Args{"version"});
        EXPECT_EQ(1, run.status) << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("Version:")) << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("success")) << run.output;
    }
}

TEST_F(ProfibusFailures, TheOwnMasterCannotChangeASlaveAddressAndScansTheBus)
{
    const Args link = Start(EPath::OwnMasterOnPty);
    const RunResult scan = Upload(link + Args{"profibus-scan"});
    EXPECT_EQ(0, scan.status) << scan.output;
    EXPECT_NE(std::string::npos, scan.output.find("station 5 ident 0x1811")) << scan.output;

    const RunResult change = Upload(link + Args{"set-profibus-address", "7"});
    EXPECT_EQ(1, change.status) << change.output;
    EXPECT_NE(std::string::npos, change.output.find("could not change the profibus address!")) << change.output;
    EXPECT_EQ(std::string::npos, change.output.find("successfully")) << change.output;
    EXPECT_EQ(2, Upload(link + Args{"set-profibus-address", "5"}).status) << "the same address: nothing to do";
    EXPECT_EQ(2, Upload(link + Args{"set-profibus-address", "127"}).status);
}

TEST_F(ProfibusFailures, TheDriverOverAConverterChangesASlaveAddress)
{
    // The DP master driver releases the slave on close, so the address change that follows is
    // accepted and the controller answers at the new station.
    Args link = Start(EPath::DriverOverSim);
    const RunResult change = Upload(link + Args{"set-profibus-address", "7"});
    ASSERT_EQ(0, change.status) << change.output;
    link[3] = "7"; // --slave
    const RunResult version = Upload(link + Args{"version"});
    EXPECT_EQ(0, version.status) << version.output;
    EXPECT_NE(std::string::npos, version.output.find("Version:")) << version.output;
    link[3] = "5";
    EXPECT_EQ(1, Upload(link + Args{"version"}).status) << "nobody answers at the old station";
}

TEST_F(ProfibusFailures, AFlashScriptMixesAUdpAndAProfibusItem)
{
    fs::create_directories(m_Dir / "store2");
    ChildProcess udp({KMRSIM_PATH, "--store", (m_Dir / "store2").string(), "--udp", "0", "--address", "2"});
    const std::string udpReady = udp.WaitForLine("READY ");
    ASSERT_FALSE(udpReady.empty());
    const Args link = Start(EPath::OwnMasterOnPty);
    const Bytes imageA = RandomBytes(1500, 13), imageB = RandomBytes(1800, 14);
    WriteFile(m_Dir / "a.img", imageA);
    WriteFile(m_Dir / "b.img", imageB);
    std::ofstream(m_Dir / "flash.xml") << "<FlashScript>\n  <FlashItem ImageFile=\"" << (m_Dir / "a.img").string()
                                       << "\" ConnectionType=\"UDP\" KC2Addr=\"2\" RemoteIP=\"127.0.0.1\" RemotePort=\""
                                       << udpReady.substr(udpReady.rfind(' ') + 1)
                                       << "\" LocalIP=\"\" LocalPort=\"0\"/>\n  <FlashItem ImageFile=\""
                                       << (m_Dir / "b.img").string()
                                       << "\" ConnectionType=\"Profibus\" ProfibusConverter=\"trevane\" ComPort=\""
                                       << link[1] << "\" Baudrate=\"19200\" ProfibusAddr=\"5\" KC2Addr=\"1\"/>\n"
                                       << "</FlashScript>\n";
    const RunResult run =
        Upload({"--pause-scale", "0", "--log-dir", m_Dir.string(), "flash-script", (m_Dir / "flash.xml").string()});
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(imageA, ReadFile(m_Dir / "store2" / "firmware-1.img"));
    EXPECT_EQ(imageB, ReadFile(m_Dir / "store" / "firmware-1.img"));
}

// Two controllers behind two converters in one parallel flash script: the process has one
// PROFIBUS DP interface, so each converter's item runs in a kmrupload process of its own.
class ProfibusParallel : public ProfibusEndToEnd
{
protected:
    // Flashes controller 1 behind the first converter and controller 2 behind the second
    // at once; each store must hold exactly its own image.
    void FlashBoth(EPath path_i)
    {
        const Args first = Start(path_i);
        const Args second = Start(path_i, {}, true);
        const bool driver = path_i == EPath::DriverOverSim;
        const Bytes imageA = RandomBytes(2000, 21), imageB = RandomBytes(2600, 22);
        WriteFile(m_Dir / "a.img", imageA);
        WriteFile(m_Dir / "b.img", imageB);
        std::ofstream script(m_Dir / "flash.xml");
        script << "<FlashScript>\n";
        int address = 1;
        for (const auto& [link, image] : {std::pair{first, "a.img"}, std::pair{second, "b.img"}})
            script << "  <FlashItem ImageFile=\"" << (m_Dir / image).string()
                   << "\" ConnectionType=\"Profibus\" ProfibusConverter=\"" << (driver ? "DV4410" : "trevane")
                   << "\" ComPort=\"" << link[1] << "\" Baudrate=\"19200\" ProfibusAddr=\"5\" KC2Addr=\"" << address++
                   << "\"/>\n";
        script << "</FlashScript>\n";
        script.close();
        SCOPED_TRACE("phase: parallel flash script over two converters");
        const RunResult run = Upload({"--pause-scale", "0", "--log-dir", m_Dir.string(), "flash-script",
                                      (m_Dir / "flash.xml").string(), "--parallel", "2"});
        ASSERT_EQ(0, run.status) << run.output;
        EXPECT_EQ(imageA, ReadFile(m_Dir / "store" / "firmware-1.img"));
        EXPECT_EQ(imageB, ReadFile(m_Dir / "store2" / "firmware-1.img"));
        EXPECT_FALSE(fs::exists(m_Dir / "store" / "firmware-2.img")) << "one image per controller";
        EXPECT_FALSE(fs::exists(m_Dir / "store2" / "firmware-2.img")) << "one image per controller";
        EXPECT_EQ(std::string::npos, run.output.find("untranslated fault")) << run.output;
    }
};

TEST_F(ProfibusParallel, EachOwnMasterSlaveReceivesExactlyItsOwnImage)
{
    FlashBoth(EPath::OwnMasterOnPty);
}

TEST_F(ProfibusParallel, EachDriverConverterSlaveReceivesExactlyItsOwnImage)
{
    FlashBoth(EPath::DriverOverSim);
}
} // namespace

class GatewayEndToEnd : public ProfibusEndToEnd
{
};

// A gateway that closes the connection every 60 answers during a 64 KiB upload: each close is
// noticed at once, the tool connects again and the image arrives whole.
TEST_F(GatewayEndToEnd, AConnectionClosedDuringTheUploadIsMadeAgain)
{
    const Args link = Start(EPath::Gateway, {"--gateway-close-after", "60"});
    const Bytes image = RandomBytes(64 * 1024, 21);
    WriteFile(m_Dir / "fw.img", image);
    const RunResult run = Upload(link + Args{"--timeout", "2000", "firmware", (m_Dir / "fw.img").string()});
    ASSERT_EQ(0, run.status) << run.output << "\nkmrsim:\n" << m_pSim->Output();
    EXPECT_EQ(image, ReadFile(m_Dir / "store" / "firmware-1.img"));
}

// A gateway that goes away during the upload and then refuses every connection: the upload
// fails at once (no response time-outs to sit out) and says how to recover the loader.
TEST_F(GatewayEndToEnd, AGatewayThatStaysAwayFailsTheUploadWithAdvice)
{
    const Args link = Start(EPath::Gateway);
    WriteFile(m_Dir / "fw.img", RandomBytes(8 * 1024, 22));
    ChildProcess upload(Args{KMRUPLOAD_PATH} + link +
                        Args{"--timeout", "1000", "firmware", (m_Dir / "fw.img").string()});
    ASSERT_FALSE(upload.WaitForLine("sending the firmware image").empty()) << upload.Output();
    // The gateway goes away at once: its connection closes, new ones are refused.
    m_pSim->Signal(SIGKILL);
    m_pSim->Wait();
    EXPECT_EQ(1, upload.Wait()) << upload.Output();
    EXPECT_NE(std::string::npos, upload.Output().find("left in its loader")) << upload.Output();
    EXPECT_NE(std::string::npos, upload.Output().find("firmware IMAGE")) << upload.Output();
    EXPECT_EQ(std::string::npos, upload.Output().find("successful")) << upload.Output();
}

// An update over the gateway leaves the controller at 254; the receipt and the success text say
// so, and the next connection at the configured address moves the controller back there.
TEST_F(GatewayEndToEnd, TheNextConnectionMovesTheControllerBackToItsAddress)
{
    const Args link = Start(EPath::Gateway) + Args{"--timeout", "500"};
    WriteFile(m_Dir / "fw.img", RandomBytes(1000, 23));
    const fs::path receipt = m_Dir / "receipt.jsonl";
    const RunResult run = Upload(link + Args{"firmware", (m_Dir / "fw.img").string(), "--receipt", receipt.string()});
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("now answers at KelmarCom2 address 254")) << run.output;
    std::ifstream in(receipt);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, line.find("\"address\":254")) << line;

    const RunResult version = Upload(link + Args{"version"});
    EXPECT_EQ(0, version.status) << version.output << "\nkmrsim:\n" << m_pSim->Output();
    EXPECT_NE(std::string::npos, version.output.find("Version:")) << version.output;
    const RunResult poll = Upload(link + Args{"poll"});
    EXPECT_NE(std::string::npos, poll.output.find("at address 1 in user mode")) << poll.output;
}

// A gateway that refuses the TCP connection: the reachability check and the fallback run and
// the tool says the controller is not reachable.
TEST_F(GatewayEndToEnd, ARefusedConnectionEndsInNotReachable)
{
    const RunResult run = Upload(
        Args{"--gateway", "127.0.0.1:" + std::to_string(DeadPort()), "--address", "1", "--pause-scale", "0", "poll"});
    EXPECT_EQ(1, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("The controller is not reachable")) << run.output;
}

// Over PROFIBUS DP the firmware-mode reset after the upload is lost once: the loader, found
// still running on the fresh connection, is reset again and the update ends as usual.
TEST_F(ProfibusFailures, ALostFirmwareModeResetIsSentAgainOverProfibusDP)
{
    const Args link = Start(EPath::DriverOverSim, {"--lose-first-fw-reset", "request"});
    WriteFile(m_Dir / "fw.img", RandomBytes(1000, 24));
    const RunResult run = Upload(link + Args{"firmware", (m_Dir / "fw.img").string()});
    EXPECT_EQ(0, run.status) << run.output << "\nkmrsim:\n" << m_pSim->Output();
    m_pSim->Signal(SIGTERM);
    m_pSim->Wait();
    for (const char* done : {"reset firmware controller: user mode at address 254", "file system formatted",
                             "date/time set", "slave address changed from 254 to 1"})
        EXPECT_NE(std::string::npos, m_pSim->Output().find(done)) << done << "\n" << m_pSim->Output();
}

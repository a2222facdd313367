// kmrupload against kmrsim: what the technician runs, end to end over UDP and a pseudo-terminal.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace
{
using Bytes = std::vector<char>;

// Builds deterministic test data: one seed always yields the same bytes, so a failing transfer can
// be replayed exactly. Each char keeps only the low 8 bits of a 32-bit mt19937 output.
Bytes RandomBytes(size_t size_i, unsigned seed_i)
{
    std::mt19937 random(seed_i);
    Bytes data(size_i);
    for (char& c : data)
        c = static_cast<char>(random());
    return data;
}

// The stream is a temporary, so it is flushed and closed at the end of this statement, before any
// child process reads the file. An empty vector creates an empty file, which the empty-input cases
// rely on.
void WriteFile(const fs::path& path_i, const Bytes& data_i)
{
    std::ofstream(path_i, std::ios::binary).write(data_i.data(), static_cast<std::streamsize>(data_i.size()));
}

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty vector, so
// comparing it with an expected image fails the check instead of throwing.
Bytes ReadFile(const fs::path& path_i)
{
    std::ifstream in(path_i, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One simulated controller, started as the technician would start it.
class Simulator
{
public:
    // Starts kmrsim with its store folder and seed, then any extra options, and blocks until a
    // "READY " line appears. If no such line comes (WaitForLine answers empty), the endpoint stays
    // empty; the tests catch that with ASSERT_FALSE(sim.Endpoint().empty()).
    Simulator(const fs::path& store_i, const std::vector<std::string>& options_i, int seed_i = 7)
    {
        std::vector<std::string> argv = {KMRSIM_PATH, "--store", store_i.string(), "--seed", std::to_string(seed_i)};
        argv.insert(argv.end(), options_i.begin(), options_i.end());
        m_pProcess = std::make_unique<ChildProcess>(argv);
        const std::string ready = m_pProcess->WaitForLine("READY ");
        if (ready.empty())
            return;
        // The endpoint is the last word of the ready line: "READY 40123" gives "40123", and in pty
        // mode it is the terminal's path.
        m_strEndpoint = ready.substr(ready.rfind(' ') + 1);
    }
    // The UDP port or the pty path.
    const std::string& Endpoint() const { return m_strEndpoint; }
    // Stops the simulator; answers its statistics line ("... N requests, ...").
    std::string Stop()
    {
        // SIGTERM first, then Wait, so the statistics line has been printed and the captured
        // output is complete before it is searched.
        m_pProcess->Signal(SIGTERM);
        m_pProcess->Wait();
        const std::string& all = m_pProcess->Output();
        // Finds the statistics line and cuts it at its newline. If the text is missing, the whole
        // output is returned for the failure message. If there is no newline, find answers npos,
        // so substr takes the rest.
        const size_t at = all.find("stopped by signal");
        return at == std::string::npos ? all : all.substr(at, all.find('\n', at) - at);
    }
    // Everything the simulator printed; complete after Stop().
    std::string Output() const { return m_pProcess->Output(); }

private:
    // Owns the simulator process, which lives exactly as long as this object. Tests that build one
    // Simulator per loop iteration therefore get a fresh process each time.
    std::unique_ptr<ChildProcess> m_pProcess;
    std::string m_strEndpoint;
};

// The outcome of one finished kmrupload run: its exit status and its captured output. The output
// includes what the tool writes on standard error, since the bad-input cases look for their
// messages in it.
struct RunResult
{
    int status;
    std::string output;
};

// Puts the kmrupload binary in front of the arguments, runs it to completion and collects the
// result. An empty workingDir_i means no particular working folder is asked for.
RunResult Upload(std::vector<std::string> argv_i, const std::string& workingDir_i = std::string())
{
    argv_i.insert(argv_i.begin(), KMRUPLOAD_PATH);
    ChildProcess upload(argv_i, workingDir_i);
    const int status = upload.Wait();
    return {status, upload.Output()};
}

class KMRUploadEndToEnd : public ::testing::Test
{
protected:
    // Gives each test its own temporary folder, named after the test. mkdtemp replaces the XXXXXX
    // in the buffer in place, so pattern then holds the real folder name. A failed ASSERT here
    // stops the test before any process starts.
    void SetUp() override
    {
        // A folder of its own per run: several build folders may run these tests at once.
        std::string pattern =
            (fs::path(::testing::TempDir()) /
             (std::string("kmr_e2e_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_XXXXXX"))
                .string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_Dir = pattern;
        // The simulators write what they receive into a store folder, e.g. firmware-1.img or
        // content-1A2F.bin, where the tests read it back.
        fs::create_directories(m_Dir / "store");
    }
    // Removes everything a test produced: stores, images, scripts and log files.
    void TearDown() override { fs::remove_all(m_Dir); }

    // The common kmrupload options for the simulator on loopback at address 1: pauses scaled to
    // zero and logs kept in the test folder. The tests append the subcommand to this list.
    std::vector<std::string> Udp(const Simulator& sim_i) const
    {
        return {"--udp",       "127.0.0.1:" + sim_i.Endpoint(), "--address", "1", "--pause-scale", "0", "--log-dir",
                m_Dir.string()};
    }

    fs::path m_Dir;
};

// The count of the last progress line of a transfer: "79/79" of "firmware: 79/79 sequences, ...".
std::string LastCount(const std::string& output_i, const std::string& what_i)
{
    // rfind picks the last progress line of that transfer. For "firmware: 79/79 sequences, ..."
    // the count starts after "firmware: " and ends at the next space, giving "79/79". Answers
    // "none" when no progress line was printed.
    const size_t at = output_i.rfind(what_i + ": ");
    if (at == std::string::npos)
        return "none";
    const size_t from = at + what_i.size() + 2;
    return output_i.substr(from, output_i.find(' ', from) - from);
}

// Concatenates two argument lists. a_i is taken by value, so the caller's list is left unchanged.
std::vector<std::string> operator+(std::vector<std::string> a_i, const std::vector<std::string>& b_i)
{
    a_i.insert(a_i.end(), b_i.begin(), b_i.end());
    return a_i;
}
} // namespace

TEST_F(KMRUploadEndToEnd, FirmwareArrivesByteForByteOverUdp)
{
    // The simulator's UDP port is read from its READY line, not fixed by the test.
    Simulator sim(m_Dir / "store", {"--udp", "0", "--address", "1"});
    ASSERT_FALSE(sim.Endpoint().empty());
    const Bytes image = RandomBytes(10000, 1);
    WriteFile(m_Dir / "fw.img", image);

    // A version query first shows that the link and the address work before any image is sent.
    const RunResult version = Upload(Udp(sim) + std::vector<std::string>{"version"});
    EXPECT_EQ(0, version.status) << version.output;
    EXPECT_NE(std::string::npos, version.output.find("Version: ")) << version.output;

    const RunResult run = Upload(Udp(sim) + std::vector<std::string>{"firmware", (m_Dir / "fw.img").string()});
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("The firmware upload was successful."));
    // The progress counts the sequences it announced and ends at that total.
    EXPECT_NE(std::string::npos, run.output.find("sending the firmware image: 79 sequences")) << run.output;
    // The last progress line must reach the total announced above, so no sequence was skipped or
    // counted twice.
    EXPECT_EQ("79/79", LastCount(run.output, "firmware")) << run.output;
    // The stored file must equal the sent image byte for byte; a missing file reads as empty and
    // fails here.
    EXPECT_EQ(image, ReadFile(m_Dir / "store" / "firmware-1.img"));
    // The controller is back at its own address and answers there.
    EXPECT_EQ(0, Upload(Udp(sim) + std::vector<std::string>{"poll"}).status);
}

TEST_F(KMRUploadEndToEnd, FirmwareArrivesByteForByteOverAPseudoTerminal)
{
    // In pty mode the endpoint is a terminal path, which the tool is given through --serial, not
    // --udp.
    Simulator sim(m_Dir / "store", {"--pty", "--address", "3"});
    ASSERT_FALSE(sim.Endpoint().empty());
    const Bytes image = RandomBytes(3000, 2);
    WriteFile(m_Dir / "fw.img", image);
    const RunResult run = Upload({"--serial", sim.Endpoint(), "--address", "3", "--pause-scale", "0", "--log-dir",
                                  m_Dir.string(), "firmware", (m_Dir / "fw.img").string()});
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(image, ReadFile(m_Dir / "store" / "firmware-1.img"));
}

TEST_F(KMRUploadEndToEnd, ContentRoundTrip)
{
    Simulator sim(m_Dir / "store", {"--udp", "0", "--address", "1"});
    const Bytes content = RandomBytes(1000, 3);
    WriteFile(m_Dir / "show.cid", content);
    // The content ID "1A2F" decides the file name in the store, content-1A2F.bin.
    const RunResult up =
        Upload(Udp(sim) + std::vector<std::string>{"upload", (m_Dir / "show.cid").string(), "--cid", "1A2F"});
    ASSERT_EQ(0, up.status) << up.output;
    EXPECT_EQ(content, ReadFile(m_Dir / "store" / "content-1A2F.bin"));
    EXPECT_EQ("8/8", LastCount(up.output, "content")) << up.output;

    const RunResult down =
        Upload(Udp(sim) + std::vector<std::string>{"download", (m_Dir / "back.bin").string(), "--cid", "1A2F"});
    ASSERT_EQ(0, down.status) << down.output;
    EXPECT_EQ(content, ReadFile(m_Dir / "back.bin"));
    EXPECT_EQ("8/8", LastCount(down.output, "content")) << down.output;
    // Exit status 0 means the content exists. After the delete the same query must answer 1.
    EXPECT_EQ(0, Upload(Udp(sim) + std::vector<std::string>{"exists", "--cid", "1A2F"}).status);
    EXPECT_EQ(0, Upload(Udp(sim) + std::vector<std::string>{"delete", "--cid", "1A2F"}).status);
    EXPECT_EQ(1, Upload(Udp(sim) + std::vector<std::string>{"exists", "--cid", "1A2F"}).status);
}

// Each simulator has its own store and address, so each image can be checked at the controller it
// was meant for.
TEST_F(KMRUploadEndToEnd, FlashScriptUpdatesTwoControllers)
{
    fs::create_directories(m_Dir / "store2");
    Simulator first(m_Dir / "store", {"--udp", "0", "--address", "1"});
    Simulator second(m_Dir / "store2", {"--udp", "0", "--address", "2"});
    const Bytes imageA = RandomBytes(2000, 4);
    const Bytes imageB = RandomBytes(2500, 5);
    WriteFile(m_Dir / "a.img", imageA);
    WriteFile(m_Dir / "b.img", imageB);
    // The two items spell ConnectionType "UDP" and "udp", so both spellings have to be accepted
    // for the run to succeed.
    std::ofstream(m_Dir / "flash.xml") << "<FlashScript>\n"
                                          "  <FlashItem ImageFile=\""
                                       << (m_Dir / "a.img").string()
                                       << "\" ConnectionType=\"UDP\" KC2Addr=\"1\" RemoteIP=\"127.0.0.1\" RemotePort=\""
                                       << first.Endpoint() << "\" LocalIP=\"\" LocalPort=\"0\"/>\n"
                                       << "  <FlashItem ImageFile=\"" << (m_Dir / "b.img").string()
                                       << "\" ConnectionType=\"udp\" KC2Addr=\"2\" RemoteIP=\"127.0.0.1\" RemotePort=\""
                                       << second.Endpoint() << "\" LocalIP=\"\" LocalPort=\"0\"/>\n"
                                       << "</FlashScript>\n";
    // No connection options are given: each FlashItem names its own link and address.
    const RunResult run =
        Upload({"--pause-scale", "0", "--log-dir", m_Dir.string(), "flash-script", (m_Dir / "flash.xml").string()});
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(imageA, ReadFile(m_Dir / "store" / "firmware-1.img"));
    EXPECT_EQ(imageB, ReadFile(m_Dir / "store2" / "firmware-1.img"));
    // The tool prints the path of its log; 10 is the length of "log file: ", so the path runs from
    // there to the end of that line.
    const size_t at = run.output.find("log file: ");
    ASSERT_NE(std::string::npos, at);
    std::string logName = run.output.substr(at + 10);
    logName = logName.substr(0, logName.find('\n'));
    const Bytes log = ReadFile(logName);
    const std::string text(log.begin(), log.end());
    EXPECT_NE(std::string::npos, text.find("START FLASH SCRIPT FILE: "));
    // Counts every OK marker in the log. Searching again from p + 1 finds the next one, and the
    // script's two items must give exactly two.
    EXPECT_EQ(2u,
              [&]
              {
                  size_t count = 0;
                  for (size_t p = text.find("<--   OK   -->"); p != std::string::npos;
                       p = text.find("<--   OK   -->", p + 1))
                      ++count;
                  return count;
              }());
}

TEST_F(KMRUploadEndToEnd, DroppedAndBusyAnswersStillGiveAnIntactImage)
{
    // Fault injection is on for both answer kinds. With the fixed seed the same faults happen on
    // every run.
    Simulator sim(m_Dir / "store", {"--udp", "0", "--address", "1", "--drop", "0.1", "--busy", "0.1"});
    const Bytes image = RandomBytes(2500, 6);
    WriteFile(m_Dir / "fw.img", image);
    const RunResult run = Upload(Udp(sim) + std::vector<std::string>{"firmware", (m_Dir / "fw.img").string()});
    // The retries of the procedure carry the upload through (the fault pattern is fixed by the seed).
    ASSERT_EQ(0, run.status) << run.output;
    EXPECT_EQ(image, ReadFile(m_Dir / "store" / "firmware-1.img"));
    // Whatever the faults did, a stored image is always the one that was sent.
    for (const auto& entry : fs::directory_iterator(m_Dir / "store"))
        EXPECT_EQ(image, ReadFile(entry.path()));
}

// No address is given to the simulator, and every answer is dropped, so the tool never hears back.
TEST_F(KMRUploadEndToEnd, ASilentControllerFailsWithoutAWordOfSuccess)
{
    Simulator sim(m_Dir / "store", {"--pty", "--drop", "1"});
    WriteFile(m_Dir / "fw.img", RandomBytes(500, 7));
    const RunResult run = Upload({"--serial", sim.Endpoint(), "--address", "1", "--pause-scale", "0", "--log-dir",
                                  m_Dir.string(), "firmware", (m_Dir / "fw.img").string()});
    EXPECT_EQ(1, run.status) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("successful")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Error:")) << run.output;
    // The message names the link and the address that did not answer.
    EXPECT_NE(std::string::npos, run.output.find("no answer on serial port " + sim.Endpoint() + " at address 1"))
        << run.output;
    // Nothing may be stored when the controller never answered.
    EXPECT_TRUE(fs::is_empty(m_Dir / "store"));
}

// Every case must end with exit status 2 and a message containing the given text. The simulator's
// statistics at the end then show no request reached it.
TEST_F(KMRUploadEndToEnd, BadInputIsRefusedBeforeAnythingIsSent)
{
    Simulator sim(m_Dir / "store", {"--udp", "0", "--address", "1"});
    ASSERT_FALSE(sim.Endpoint().empty());
    const std::string good = "127.0.0.1:" + sim.Endpoint();
    WriteFile(m_Dir / "fw.img", RandomBytes(1000, 8));
    WriteFile(m_Dir / "empty.img", {});
    WriteFile(m_Dir / "show.cid", RandomBytes(300, 9));
    WriteFile(m_Dir / "empty.cid", {});
    WriteFile(m_Dir / "pic.bmp", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'b', 'm', 'p'});
    WriteFile(m_Dir / "bad.xml", Bytes{'<', 'x'});
    // 20 MB: more sequences than the 16-bit counter can number.
    WriteFile(m_Dir / "huge.img", Bytes(20 * 1024 * 1024, 'x'));
    const std::string dir = m_Dir.string();
    struct Case
    {
        std::vector<std::string> args;
        const char* says; // a part of the message on standard error
    };
    const Case cases[] = {
        {{"--udp", good, "delete", "--cid", "oops"}, "not a content ID"},
        {{"--udp", good, "delete", "--cid", "XYZ"}, "not a content ID"},
        {{"--udp", good, "delete", "--cid", "0x"}, "not a content ID"},
        {{"--udp", good, "exists", "--cid", "12G4"}, "not a content ID"},
        {{"--udp", good, "activate", "--cid", "1A2F3"}, "not a content ID"},
        {{"--udp", good, "download", dir + "/x.bin", "--cid", "10000"}, "not a content ID"},
        {{"--udp", good, "upload", dir + "/show.cid", "--cid", ""}, "not a content ID"},
        {{"--udp", good, "upload", dir + "/show.cid", "--cid", "1", "--type", "300"}, "300"},
        {{"--udp", "127.0.0.1:70000", "poll"}, "70000"},
        {{"--udp", "127.0.0.1:65536", "poll"}, "outside 1 to 65535"},
        {{"--udp", "127.0.0.1:0", "poll"}, "outside 1 to 65535"},
        {{"--udp", "localhost:0", "poll"}, "outside 1 to 65535"},
        {{"--udp", "127.0.0.1:port", "poll"}, "not a number"},
        {{"--udp", "999.1.1.1:5000", "poll"}, "not an IPv4 address"},
        {{"--udp", ":5000", "poll"}, "host is missing"},
        {{"--udp", good, "--local", "127.0.0.1:99999", "poll"}, "--local"},
        {{"--serial", dir + "/no-such-tty", "poll"}, "no-such-tty"},
        {{"--udp", good, "firmware", dir + "/empty.img"}, "The firmware image is empty"},
        {{"--udp", good, "firmware", dir + "/huge.img"}, "too large"},
        {{"--udp", good, "firmware", dir + "/missing.img"}, "missing.img: No such file or directory\n"},
        {{"--udp", good, "upload", dir + "/empty.cid", "--cid", "1"}, "The content file is empty"},
        {{"--udp", good, "upload", dir + "/pic.bmp", "--cid", "1"}, "--sign-type"},
        {{"--udp", good, "upload", dir + "/pic.bmp", "--cid", "1", "--sign-type", "1"}, "isn't supported"},
        {{"--udp", good, "download", dir + "/no/such/folder/x.bin", "--cid", "1"}, "no/such/folder"},
        {{"--udp", good, "upload-script", dir + "/bad.xml"}, "cannot be read"},
        {{"--udp", good, "--log-dir", dir + "/fw.img", "poll"}, "is not a folder"},
        {{"--udp", good, "protocol-address", "3", "1", "2"}, "exactly 12 bytes"},
        {{"--udp", good, "brightness", "101"}, "101"},
        {{"--udp", good, "frobnicate"}, "subcommand"},
        {{"version"}, "choose a connection"},
    };
    for (const Case& c : cases)
    {
        const RunResult run = Upload(c.args);
        // Rebuilds the command line so a failing case names the arguments that caused it.
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        EXPECT_EQ(2, run.status) << line << "\n" << run.output;
        EXPECT_NE(std::string::npos, run.output.find(c.says)) << line << "\n" << run.output;
    }
    // Stop gives the statistics line; zero requests and zero invalid ones prove no case sent
    // anything.
    const std::string stats = sim.Stop();
    EXPECT_NE(std::string::npos, stats.find(": 0 requests,")) << stats;
    EXPECT_NE(std::string::npos, stats.find(" 0 invalid")) << stats;
}

TEST_F(KMRUploadEndToEnd, UdpPortsInUseAreRefusedWithTheAddressNamed)
{
    Simulator sim(m_Dir / "store", {"--udp", "0", "--address", "1"});
    ASSERT_FALSE(sim.Endpoint().empty());
    const std::string port = sim.Endpoint();

    // A second simulator on the same port does not start (and takes no datagram).
    ChildProcess second({KMRSIM_PATH, "--store", (m_Dir / "store").string(), "--udp", port});
    // No READY line means the second simulator did not start; its output must name the system's
    // reason.
    EXPECT_EQ(second.WaitForLine("READY "), "");
    EXPECT_NE(second.Wait(), 0);
    EXPECT_NE(second.Output().find("Address already in use"), std::string::npos) << second.Output();

    // The tool's local address on that port: the message names it and the system's
    // reason, never the source text of the failed call.
    const RunResult run =
        Upload({"--udp", "127.0.0.1:" + port, "--address", "1", "--local", "127.0.0.1:" + port, "poll"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("local address 127.0.0.1:" + port + ": Address already in use"), std::string::npos)
        << run.output;
    // The message must not contain the text of the failed call.
    EXPECT_EQ(run.output.find("::bind"), std::string::npos) << run.output;

    // The simulator kept its port.
    EXPECT_EQ(Upload(Udp(sim) + std::vector<std::string>{"poll"}).status, 0);
}

TEST_F(KMRUploadEndToEnd, OptionsMayFollowTheCommandAndHelpListsExitCodes)
{
    Simulator sim(m_Dir / "store", {"--udp", "0", "--address", "1"});
    // The command comes first and the options follow it, and the run must still succeed.
    const RunResult run = Upload({"poll", "--udp", "127.0.0.1:" + sim.Endpoint(), "--address", "1"});
    EXPECT_EQ(0, run.status) << run.output;
    const RunResult help = Upload({"--help"});
    EXPECT_EQ(0, help.status);
    // Each of these pieces of text must appear somewhere in the help output.
    for (const char* part : {"Exit codes", "130", "firmware fw.img", "protocol-address TYPE: 0 KelmarCom2"})
        EXPECT_NE(std::string::npos, help.output.find(part)) << part;
}

TEST_F(KMRUploadEndToEnd, ACommandForAControllerInItsLoaderSaysSo)
{
    // A command for a controller in its loader says so and what to do.
    Simulator loader(m_Dir / "store", {"--udp", "0", "--address", "1", "--loader"});
    // A simulator started in its loader refuses a normal command. The tool then says the
    // controller is in firmware mode and suggests the firmware command.
    const RunResult version = Upload({"--udp", "127.0.0.1:" + loader.Endpoint(), "--address", "1", "version"});
    EXPECT_EQ(1, version.status);
    EXPECT_NE(std::string::npos, version.output.find("firmware mode")) << version.output;
    EXPECT_NE(std::string::npos, version.output.find("firmware IMAGE")) << version.output;
}

TEST_F(KMRUploadEndToEnd, ResetBringsAControllerOutOfItsLoader)
{
    Simulator sim(m_Dir / "store", {"--udp", "0", "--address", "1", "--loader"});
    const std::vector<std::string> udp = {"--udp", "127.0.0.1:" + sim.Endpoint(), "--address", "1", "--pause-scale",
                                          "0"};
    // A reset must report that the controller was in firmware mode; the following poll then finds
    // it in user mode.
    const RunResult reset = Upload(udp + std::vector<std::string>{"reset"});
    EXPECT_EQ(0, reset.status) << reset.output;
    EXPECT_NE(std::string::npos, reset.output.find("was in firmware mode")) << reset.output;
    const RunResult poll = Upload(udp + std::vector<std::string>{"poll"});
    EXPECT_NE(std::string::npos, poll.output.find("user mode")) << poll.output;
}

TEST_F(KMRUploadEndToEnd, CtrlCStopsAtASafePointAndSaysWhatToDo)
{
    Simulator sim(m_Dir / "store", {"--udp", "0", "--address", "1"});
    WriteFile(m_Dir / "fw.img", RandomBytes(2000, 10));
    // One press and two presses must both end with exit status 130. Only the single press is
    // checked for the advice to run the firmware command again.
    for (int presses : {1, 2})
    {
        // Real pauses: the update waits for the loader when the user presses Ctrl-C.
        ChildProcess upload({KMRUPLOAD_PATH, "--udp", "127.0.0.1:" + sim.Endpoint(), "--address", "1", "--pause-scale",
                             "0.2", "firmware", (m_Dir / "fw.img").string()});
        // The signal is sent only after the tool says it waits for the loader. With pause scale
        // 0.2 that wait is real, so the signal arrives during it.
        ASSERT_FALSE(upload.WaitForLine("loader gets ready").empty()) << upload.Output();
        for (int i = 0; i < presses; ++i)
            upload.Signal(SIGINT);
        EXPECT_EQ(130, upload.Wait()) << upload.Output();
        if (presses == 1)
        {
            EXPECT_NE(std::string::npos, upload.Output().find("Run the command firmware IMAGE again"))
                << upload.Output();
        }
    }
}

// Ctrl-C while nothing has ever answered: no advice to flash a controller that may be
// healthy, and the end comes at once instead of after the poll's time-out.
TEST_F(KMRUploadEndToEnd, CtrlCBeforeAnyAnswerSaysSoAndEndsAtOnce)
{
    // A UDP port and a TCP gateway port where nobody answers (the listener never accepts).
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    std::string ports[2];
    // Binds each socket to a loopback port chosen by the system, and getsockname reads back which
    // port that is.
    for (int i = 0; i < 2; ++i)
    {
        const int fd = i == 0 ? udp : tcp;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        socklen_t size = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        ports[i] = std::to_string(ntohs(address.sin_port));
    }
    // The TCP socket listens but is never accepted from, so the gateway link gets no answers.
    ASSERT_EQ(0, ::listen(tcp, 4));
    for (const std::vector<std::string>& link : {std::vector<std::string>{"--udp", "127.0.0.1:" + ports[0]},
                                                 std::vector<std::string>{"--gateway", "127.0.0.1:" + ports[1]}})
    {
        SCOPED_TRACE("phase: Ctrl-C while polling over " + link[0]);
        std::vector<std::string> argv = {KMRUPLOAD_PATH};
        argv.insert(argv.end(), link.begin(), link.end());
        // The temperature command makes the tool poll first. Ctrl-C is sent once it says it is
        // polling.
        argv.insert(argv.end(), {"--address", "1", "--pause-scale", "0", "temperature"});
        ChildProcess upload(argv);
        ASSERT_FALSE(upload.WaitForLine("polling the controller").empty()) << upload.Output();
        upload.Signal(SIGINT);
        // The polls alone would take 15 s (UDP) or 30 s (gateway).
        EXPECT_EQ(130, upload.Wait(ChildProcess::Seconds{5})) << upload.Output();
        EXPECT_NE(std::string::npos, upload.Output().find("No controller answered")) << upload.Output();
        // Nothing answered, so the tool must not advise a firmware-mode recovery.
        EXPECT_EQ(std::string::npos, upload.Output().find("firmware mode (address 254)")) << upload.Output();
    }
    ::close(udp);
    ::close(tcp);
}

TEST_F(KMRUploadEndToEnd, ASingleFirmwareUpdateKeepsNoLogFileUnlessAsked)
{
    Simulator sim(m_Dir / "store", {"--udp", "0", "--address", "1"});
    WriteFile(m_Dir / "fw.img", RandomBytes(700, 11));
    const fs::path work = m_Dir / "work";
    fs::create_directories(work);
    // No --log-dir is given, and the run happens in an empty working folder so any log file it
    // leaves would show.
    const RunResult run = Upload({"--udp", "127.0.0.1:" + sim.Endpoint(), "--address", "1", "--pause-scale", "0",
                                  "firmware", (m_Dir / "fw.img").string()},
                                 work.string());
    ASSERT_EQ(0, run.status) << run.output;
    // The working folder must still be empty after the update.
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_NE(std::string::npos, run.output.find("controller resets into its loader")) << run.output;
}

// The firmware-mode reset after the upload is lost once (its request, or only its answer):
// the loader, still running with the new image, is reset again, and the update ends as
// always: file system formatted, clock set, controller at its own address.
TEST_F(KMRUploadEndToEnd, ALostFirmwareModeResetIsSentAgain)
{
    const Bytes image = RandomBytes(3000, 14);
    WriteFile(m_Dir / "fw.img", image);
    // One pass loses the first firmware-mode reset request, the other only its answer. Each pass
    // uses its own store and simulator.
    for (const std::string lost : {"request", "answer"})
    {
        const fs::path store = m_Dir / ("store-" + lost);
        fs::create_directories(store);
        Simulator sim(store, {"--udp", "0", "--address", "1", "--lose-first-fw-reset", lost});
        ASSERT_FALSE(sim.Endpoint().empty());
        const RunResult run = Upload(Udp(sim) + std::vector<std::string>{"firmware", (m_Dir / "fw.img").string()});
        EXPECT_EQ(0, run.status) << lost << "\n" << run.output;
        EXPECT_EQ(image, ReadFile(store / "firmware-1.img")) << lost;
        EXPECT_EQ(0, Upload(Udp(sim) + std::vector<std::string>{"poll"}).status) << lost;
        // Stop before reading the log, so the simulator's output is complete.
        sim.Stop();
        const std::string& log = sim.Output();
        // Each step of a finished update must appear in the simulator's log, even after the lost
        // reset.
        for (const char* done : {"reset firmware controller: user mode at address 254", "file system formatted",
                                 "date/time set", "slave address changed from 254 to 1"})
            EXPECT_NE(std::string::npos, log.find(done)) << lost << ": " << done << "\n" << log;
    }
}

// 20 seeded runs against a line that loses, refuses and garbles answers: every transfer
// arrives byte for byte. A short response time-out keeps the run short; pauses are off.
TEST_F(KMRUploadEndToEnd, ANoisyLineStillGivesByteExactTransfers)
{
    // A 64 KiB image and 16 KiB of content give long transfers with many chances for faults. Each
    // seed gets a new store and simulator, and the seed is passed to the simulator.
    const Bytes image = RandomBytes(64 * 1024, 12);
    const Bytes content = RandomBytes(16 * 1024, 13);
    WriteFile(m_Dir / "fw.img", image);
    WriteFile(m_Dir / "show.cid", content);
    for (int seed = 1; seed <= 20; ++seed)
    {
        const fs::path store = m_Dir / ("store" + std::to_string(seed));
        fs::create_directories(store);
        Simulator sim(store, {"--udp", "0", "--address", "1", "--drop", "0.05", "--busy", "0.05", "--corrupt", "0.02"},
                      seed);
        ASSERT_FALSE(sim.Endpoint().empty());
        // A short response time-out keeps each retry cheap, and pauses are off.
        const std::vector<std::string> udp = {
            "--udp", "127.0.0.1:" + sim.Endpoint(), "--address", "1", "--timeout", "30", "--pause-scale", "0"};
        const RunResult firmware = Upload(udp + std::vector<std::string>{"firmware", (m_Dir / "fw.img").string()});
        ASSERT_EQ(0, firmware.status) << "seed " << seed << "\n" << firmware.output;
        EXPECT_EQ(image, ReadFile(store / "firmware-1.img")) << "seed " << seed;
        const RunResult up =
            Upload(udp + std::vector<std::string>{"upload", (m_Dir / "show.cid").string(), "--cid", "2B"});
        ASSERT_EQ(0, up.status) << "seed " << seed << "\n" << up.output;
        // The content ID "2B" is stored as content-002B.bin, with four hex digits.
        EXPECT_EQ(content, ReadFile(store / "content-002B.bin")) << "seed " << seed;
        const fs::path back = store / "back.bin";
        const RunResult down = Upload(udp + std::vector<std::string>{"download", back.string(), "--cid", "2B"});
        ASSERT_EQ(0, down.status) << "seed " << seed << "\n" << down.output;
        EXPECT_EQ(content, ReadFile(back)) << "seed " << seed;
    }
}

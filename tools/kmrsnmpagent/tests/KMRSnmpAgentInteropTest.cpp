// Interoperability of kmrsnmpagent with the Net-SNMP tools (snmpget, snmpgetnext, snmpwalk, snmpset) on loopback.
#include <KMRComm/KMRHDLCFrame.h>
#include <KMRComm/KMRMIBObjectManager.h>

#include "Protocols/SnmpMessage.h"
#include "transport/PtyPair.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// The test's own environment, handed to the spawned agent unchanged.
extern char** environ;

namespace
{
// One tool run: the exit code (-1 when it did not exit normally) and its combined output.
struct Result
{
    int exitCode = -1;
    std::string output;
};

// Starts the agent on a free loopback port and runs the tools against it.
class InteropTest : public ::testing::Test
{
protected:
    // Port 0 lets the kernel choose a free loopback port, and the agent reports it in its first
    // stdout line as "READY udp N". SetUp blocks on that line, so every test starts only once the
    // agent is listening.
    void SetUp() override
    {
        m_Dir =
            std::filesystem::temp_directory_path() / ("kmrsnmpagent-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_Dir);
        int out[2];
        ASSERT_EQ(0, ::pipe(out));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only the agent's stdout goes into the pipe; its stderr stays on the test's own stderr.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The GetNext cache lives in the per-test folder and is removed with it in TearDown.
        const std::string cache = (m_Dir / "GetNext.tmp").string();
        std::vector<std::string> args = {KMRSNMPAGENT_PROGRAM, "--udp", "127.0.0.1:0", "--mib", KMRSNMPAGENT_MIB,
                                         "--oid-cache",        cache,   "--log-level", "error"};
        // Subclasses append their own arguments here through ExtraArguments, before the agent is
        // spawned.
        for (const std::string& extra : ExtraArguments())
            args.push_back(extra);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ASSERT_EQ(0, ::posix_spawn(&m_Pid, KMRSNMPAGENT_PROGRAM, &actions, nullptr, argv.data(), environ));
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The parent's copy of the write end was closed above, so if the agent exits before READY,
        // fgets sees end of file instead of waiting forever.
        m_pOut = ::fdopen(out[0], "r");
        char line[128] = {};
        ASSERT_NE(nullptr, std::fgets(line, sizeof(line), m_pOut));
        // sscanf must match exactly one number; any other first line fails the setup and prints
        // that line.
        ASSERT_EQ(1, std::sscanf(line, "READY udp %u\n", &m_uPort)) << line;
    }
    // SIGTERM must make the agent exit normally with status 0, so a crash or any other exit code
    // fails the test that just ran.
    void TearDown() override
    {
        if (m_Pid > 0)
        {
            ::kill(m_Pid, SIGTERM);
            int status = 0;
            ::waitpid(m_Pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        if (m_pOut != nullptr)
            std::fclose(m_pOut);
        std::filesystem::remove_all(m_Dir);
    }

    // Hook for subclasses; the default adds no arguments.
    virtual std::vector<std::string> ExtraArguments() { return {}; }

    // Runs a Net-SNMP tool with numeric output, no MIB modules, one try of one second
    // and its own configuration and state folder.
    Result Tool(const std::string& tool_i, const std::string& community_i, const std::string& arguments_i)
    {
        // SNMPv1 is used, so errors print as the v1 status names (noSuchName, badValue) that the
        // tests search for. The two variables are set for this one command only.
        const std::string command =
            "SNMPCONFPATH=" + m_Dir.string() + " SNMP_PERSISTENT_DIR=" + m_Dir.string() + " " + tool_i + " -v1 -c " +
            community_i + " -m '' -On -t 1 -r 0 127.0.0.1:" + std::to_string(m_uPort) + " " + arguments_i + " 2>&1";
        Result result;
        FILE* pipe = ::popen(command.c_str(), "r");
        std::array<char, 4096> buffer{};
        size_t got = 0;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
            result.output.append(buffer.data(), got);
        const int status = ::pclose(pipe);
        // The tools exit with a nonzero code on an error status or a timeout.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    // The snmp group's counters by number.
    std::map<int, long> Counters()
    {
        // Builds one get for eleven counters of the snmp group, e.g. " 1.3.6.1.2.1.11.1.0
        // 1.3.6.1.2.1.11.2.0 ...".
        std::string oids;
        for (int n : {1, 2, 4, 5, 6, 10, 15, 16, 17, 22, 28})
            oids += " 1.3.6.1.2.1.11." + std::to_string(n) + ".0";
        const Result result = Tool("snmpget", "public", oids);
        std::map<int, long> counters;
        // Only values printed as Counter32 are parsed. A counter missing from the answer is absent
        // from the map, and operator[] later reads it as 0.
        const std::regex line(R"(\.1\.3\.6\.1\.2\.1\.11\.(\d+)\.0 = Counter32: (\d+))");
        for (std::sregex_iterator it(result.output.begin(), result.output.end(), line), end; it != end; ++it)
            counters[std::stoi((*it)[1])] = std::stol((*it)[2]);
        return counters;
    }

    std::filesystem::path m_Dir;
    pid_t m_Pid = -1;
    FILE* m_pOut = nullptr;
    unsigned m_uPort = 0;
};

// Prefix of the sign objects; the tests append arcs and the .0 instance to it.
const std::string DMS = "1.3.6.1.4.1.1206.4.2.3";
} // namespace

TEST_F(InteropTest, GetAnswersScalarsOfEachType)
{
    // Each case pairs an OID with the start of the value the tool prints; the Timeticks case
    // checks only the prefix because the value keeps growing.
    const std::pair<std::string, std::string> cases[] = {
        {DMS + ".1.4.0", "INTEGER: 4800"},
        {DMS + ".9.7.1.0", "INTEGER: -5"},
        {DMS + ".1.10.0", "STRING: \"KMR sign\""},
        {DMS + ".1.11.0", "Hex-STRING: 7F 00 00 01"},
        {DMS + ".1.12.0", "OID: .1.3.6.1.4.1.1206.4.2.3"},
        {DMS + ".9.2.0", "Timeticks: ("}, // the up time counts
        {DMS + ".9.6.0", "Gauge32: 230"},
        {DMS + ".9.4.0", "Counter32: 0"},
    };
    for (const auto& [oid, expected] : cases)
    {
        const Result result = Tool("snmpget", "public", oid);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find("." + oid + " = " + expected), std::string::npos) << result.output;
    }
    // An instance the agent does not have gets the v1 noSuchName error.
    const Result missing = Tool("snmpget", "public", DMS + ".1.99.0");
    EXPECT_NE(missing.output.find("noSuchName"), std::string::npos) << missing.output;
}

TEST_F(InteropTest, GetNextAndWalkFollowTheOidOrder)
{
    // From .1.9.0 the next object must be .1.10.0, so arcs are compared as numbers, not as text.
    // From the bare prefix, the next object is the first one below it.
    Result next = Tool("snmpgetnext", "public", DMS + ".1.9.0");
    EXPECT_NE(next.output.find("." + DMS + ".1.10.0 = STRING"), std::string::npos) << next.output;
    next = Tool("snmpgetnext", "public", DMS);
    EXPECT_NE(next.output.find("." + DMS + ".1.1.0 = INTEGER: 2"), std::string::npos) << next.output;

    const Result walk = Tool("snmpwalk", "public", "1.3");
    EXPECT_EQ(walk.exitCode, 0) << walk.output;
    std::vector<std::string> walked;
    std::istringstream lines(walk.output);
    for (std::string line; std::getline(lines, line);)
    {
        // Keeps only OID lines and cuts off the leading dot and everything from the first space,
        // so ".1.3.6.1.2.1.1.1.0 = STRING: ..." becomes "1.3.6.1.2.1.1.1.0".
        if (line.rfind(".1.3.", 0) == 0)
            walked.push_back(line.substr(1, line.find(' ') - 1));
    }
    // 7 objects of the system group, 28 counters and one switch in the snmp group, 27 sign
    // objects.
    ASSERT_EQ(walked.size(), 63u) << walk.output;
    EXPECT_EQ(walked.front(), "1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(walked.back(), DMS + ".9.7.3.0");
    // Every neighbouring pair must be ordered by the object manager's own comparator, so the walk
    // follows the same order the agent sorts by.
    for (size_t i = 1; i < walked.size(); ++i)
        EXPECT_TRUE(MibObjectManagement::KMRMIBObjectManager::SortingAlgorithm(walked[i - 1], walked[i]))
            << walked[i - 1] << " before " << walked[i];
}

TEST_F(InteropTest, SetWritesCheckedValuesAndCountersFollowEveryStep)
{
    // Read-write integer object whose range the agent checks: 200 is accepted and 256 is refused.
    const std::string level = DMS + ".7.6.0";
    // Counters are read before and after each step, and the get that reads them is itself counted.
    auto before = Counters();

    // Write community: the value reads back.
    Result set = Tool("snmpset", "private", level + " i 200");
    EXPECT_EQ(set.exitCode, 0) << set.output;
    EXPECT_NE(Tool("snmpget", "public", level).output.find("INTEGER: 200"), std::string::npos);
    auto after = Counters();
    // Counter 17 rises once for the single set request.
    EXPECT_EQ(after[17] - before[17], 1);
    // set, get, and the get that reads the counters (counted before it is answered);
    // every answer is a get-response.
    EXPECT_EQ(after[1] - before[1], 3);
    EXPECT_EQ(after[15] - before[15], 2);
    EXPECT_EQ(after[28] - before[28], 3);

    // Out of range: badValue, the old value stays.
    before = after;
    set = Tool("snmpset", "private", level + " i 256");
    EXPECT_NE(set.exitCode, 0);
    EXPECT_NE(set.output.find("badValue"), std::string::npos) << set.output;
    // A string for an INTEGER object and a read-only object are refused as well.
    EXPECT_NE(Tool("snmpset", "private", level + " s text").output.find("badValue"), std::string::npos);
    EXPECT_NE(Tool("snmpset", "private", DMS + ".1.4.0 i 1").output.find("noSuchName"), std::string::npos);
    EXPECT_NE(Tool("snmpget", "public", level).output.find("INTEGER: 200"), std::string::npos);
    after = Counters();
    // Counter 22 rose by two, for the out-of-range integer and the string; the set to the
    // read-only object added nothing to it. Counter 17 still counts all three refused sets.
    EXPECT_EQ(after[22] - before[22], 2);
    EXPECT_EQ(after[17] - before[17], 3);

    // Read community: a set is dropped (the tool times out) and counted.
    before = after;
    set = Tool("snmpset", "public", level + " i 5");
    // The agent sends no answer, so the tool gives up after its one-second try.
    EXPECT_NE(set.output.find("Timeout"), std::string::npos) << set.output;
    after = Counters();
    // Counter 5 counts the set sent with the read community, and counter 17 still counts it as a
    // set request.
    EXPECT_EQ(after[5] - before[5], 1);
    EXPECT_EQ(after[17] - before[17], 1);
    EXPECT_NE(Tool("snmpget", "public", level).output.find("INTEGER: 200"), std::string::npos);

    // Unknown community: dropped and counted.
    before = Counters();
    EXPECT_NE(Tool("snmpget", "guess", level).output.find("Timeout"), std::string::npos);
    after = Counters();
    // Counter 4 counts the request whose community is unknown.
    EXPECT_EQ(after[4] - before[4], 1);
    EXPECT_EQ(after[2] - before[2], 1); // only the counter read was answered
}

TEST_F(InteropTest, TheSystemGroupLetsManagersDiscoverTheAgentAndSeeItsUpTime)
{
    // Three objects of the system group are read in one get; object 2 names the sign's OID prefix.
    const Result system = Tool("snmpget", "public", "1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.1.2.0 1.3.6.1.2.1.1.7.0");
    EXPECT_EQ(system.exitCode, 0) << system.output;
    EXPECT_NE(system.output.find(".1.3.6.1.2.1.1.1.0 = STRING: \"Kelmar sign controller SNMP agent\""),
              std::string::npos)
        << system.output;
    EXPECT_NE(system.output.find(".1.3.6.1.2.1.1.2.0 = OID: .1.3.6.1.4.1.1206.4.2.3"), std::string::npos);
    EXPECT_NE(system.output.find(".1.3.6.1.2.1.1.7.0 = INTEGER: 72"), std::string::npos);
    // The reported name must equal the host name. Passing one byte less than the buffer keeps the
    // name terminated even if it is truncated.
    char host[256] = {};
    ::gethostname(host, sizeof(host) - 1);
    EXPECT_NE(Tool("snmpget", "public", "1.3.6.1.2.1.1.5.0").output.find(std::string("STRING: \"") + host + "\""),
              std::string::npos);
    // Contact and location are the operator's to write.
    EXPECT_EQ(Tool("snmpset", "private", "1.3.6.1.2.1.1.6.0 s 'A7 km 12'").exitCode, 0);
    EXPECT_NE(Tool("snmpget", "public", "1.3.6.1.2.1.1.6.0").output.find("STRING: \"A7 km 12\""), std::string::npos);

    // Both up-time objects count: read until they move (a tick is 10 ms; bounded).
    const std::regex ticks(R"(Timeticks: \((\d+)\))");
    auto upTimes = [&]
    {
        const Result result = Tool("snmpget", "public", "1.3.6.1.2.1.1.3.0 " + DMS + ".9.2.0");
        std::vector<long> values;
        for (std::sregex_iterator it(result.output.begin(), result.output.end(), ticks), end; it != end; ++it)
            values.push_back(std::stol((*it)[1]));
        return values;
    };
    const std::vector<long> first = upTimes();
    ASSERT_EQ(first.size(), 2u);
    std::vector<long> later = first;
    // At most 500 reads, each one a full tool run. The loop stops as soon as both values have
    // passed the first reading.
    for (int i = 0; i < 500 && (later[0] <= first[0] || later[1] <= first[1]); ++i)
        later = upTimes();
    EXPECT_GT(later[0], first[0]);
    EXPECT_GT(later[1], first[1]);
}

TEST_F(InteropTest, AFailedSetNamesTheBindingThatFailedAndStoresNothing)
{
    const std::string legend = DMS + ".1.7.0";
    const std::string level = DMS + ".7.6.0";
    // The first binding is valid and the second is out of range, so the whole request fails at the
    // second binding.
    const Result set = Tool("snmpset", "private", legend + " s changed " + level + " i 256");
    EXPECT_NE(set.exitCode, 0);
    EXPECT_NE(set.output.find("badValue"), std::string::npos) << set.output;
    // Error index 2: the tool names the second binding.
    EXPECT_NE(set.output.find("Failed object: ." + level), std::string::npos) << set.output;
    // The legend keeps its old value, which shows that the valid first binding was not stored
    // either.
    EXPECT_EQ(Tool("snmpget", "public", legend).output.find("changed"), std::string::npos);
}

TEST_F(InteropTest, HostileDatagramsAreCountedAndSilenceNoOne)
{
    // Raw UDP socket for sending malformed datagrams straight to the agent's port.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    agent.sin_port = htons(static_cast<uint16_t>(m_uPort));
    auto before = Counters();
    const std::vector<std::vector<uint8_t>> datagrams = {
        {0x30, 0x80},                      // indefinite length
        {0x30, 0x82, 0x00, 0x40},          // announces more than it holds
        {0x30, 0x1F, 0x02, 0x01},          // truncated
        std::vector<uint8_t>(60000, 0x30), // longer than the old 8192-byte limit
    };
    // After each malformed datagram, a normal get must still be answered, so no bad input holds up
    // the agent.
    for (const auto& datagram : datagrams)
    {
        ASSERT_EQ(::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&agent), sizeof(agent)),
                  static_cast<ssize_t>(datagram.size()));
        // Another manager is answered at once, every time.
        const Result get = Tool("snmpget", "public", DMS + ".1.4.0");
        EXPECT_NE(get.output.find("INTEGER: 4800"), std::string::npos) << get.output;
    }
    ::close(fd);
    auto after = Counters();
    // Counter 6 rose once for each of the four datagrams.
    EXPECT_EQ(after[6] - before[6], 4);
}

TEST_F(InteropTest, ASecondAgentOnTheSamePortIsRefused)
{
    // The same address the running agent has bound, so the second agent cannot bind it.
    const std::string address = "127.0.0.1:" + std::to_string(m_uPort);
    const std::string command = std::string(KMRSNMPAGENT_PROGRAM) + " --udp " + address + " --mib " + KMRSNMPAGENT_MIB +
                                " --oid-cache " + (m_Dir / "second.tmp").string() + " 2>&1";
    Result second;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::array<char, 4096> buffer{};
    size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        second.output.append(buffer.data(), got);
    const int status = ::pclose(pipe);
    // The second agent must exit with code 1 and never print READY. Its message names the address
    // and the system error, without the raw "::bind" call name.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << second.output;
    EXPECT_EQ(second.output.find("READY"), std::string::npos) << second.output;
    EXPECT_NE(second.output.find("cannot listen on " + address + ": Address already in use"), std::string::npos)
        << second.output;
    EXPECT_EQ(second.output.find("::bind"), std::string::npos) << second.output;
    // The first agent still has all of its traffic.
    EXPECT_NE(Tool("snmpget", "public", DMS + ".1.4.0").output.find("INTEGER: 4800"), std::string::npos);
}

namespace
{
// The agent also serves station 5 of a PMPP line; the test is the master on the pty.
class PmppInteropTest : public InteropTest
{
protected:
    // Adds the pty's slave side as station 5. The agent then prints a second READY line, for the
    // PMPP line.
    std::vector<std::string> ExtraArguments() override { return {"--pmpp", m_Pty.SlavePath(), "--station", "5"}; }
    void SetUp() override
    {
        InteropTest::SetUp();
        char line[256] = {};
        ASSERT_NE(nullptr, std::fgets(line, sizeof(line), m_pOut));
        // The second line must match exactly, newline included.
        ASSERT_EQ(std::string("READY pmpp ") + m_Pty.SlavePath() + "\n", line);
    }

    // Sends a frame addressed to station 5 with the given control byte, encoded by KMRHDLCFrame.
    void SendFrame(uint8_t control_i, const snmptest::Bytes& information_i)
    {
        m_Pty.Send(Protocols::KMRHDLCFrame::EncodeFrame(5, control_i, information_i.data(), information_i.size()));
    }
    // The information field of the next frame the station sends.
    snmptest::Bytes NextFrame()
    {
        snmptest::Bytes information;
        bool done = false;
        while (!done)
        {
            pollfd item{m_Pty.Master(), POLLIN, 0};
            if (::poll(&item, 1, 30000) <= 0)
            {
                ADD_FAILURE() << "the station sent nothing";
                return {};
            }
            uint8_t buffer[512];
            const ssize_t n = ::read(m_Pty.Master(), buffer, sizeof(buffer));
            if (n > 0)
                m_Frames.Receive(buffer, static_cast<size_t>(n),
                                 [&](Protocols::KMRHDLCFrame& frame_i)
                                 {
                                     EXPECT_EQ(frame_i.GetAddress(), 5u);
                                     EXPECT_EQ(frame_i.GetControl(), 0x13);
                                     information = frame_i.GetInformation();
                                     done = true;
                                 });
        }
        return information;
    }

    kmrtest::PtyPair m_Pty;
    // Kept as a member rather than per call, so one decoder sees every byte read from the master.
    Protocols::KMRHDLCFrame m_Frames;
};
} // namespace

TEST_F(PmppInteropTest, ARequestSplitOverTwoFramesIsAnsweredOnce)
{
    auto before = Counters();
    // The request id 4711 is checked again in the answer.
    const snmptest::Bytes request = snmptest::Get(4711, "public", {DMS + ".1.4.0"});
    // The request is split in half (a 40-byte request gives 20 bytes per frame), and each half is
    // preceded by the same leading byte 0xC1.
    const size_t cut = request.size() / 2;
    snmptest::Bytes first{0xC1}, second{0xC1};
    first.insert(first.end(), request.begin(), request.begin() + static_cast<std::ptrdiff_t>(cut));
    second.insert(second.end(), request.begin() + static_cast<std::ptrdiff_t>(cut), request.end());
    SendFrame(0x03, first);  // no poll: nothing to answer yet
    SendFrame(0x13, second); // polled: the whole request is answered at once

    const snmptest::Bytes answer = NextFrame();
    ASSERT_FALSE(answer.empty());
    // The answer starts with the same leading byte, followed by the SNMP message.
    EXPECT_EQ(answer[0], 0xC1);
    const snmptest::Decoded response = snmptest::Decode(snmptest::Bytes(answer.begin() + 1, answer.end()));
    EXPECT_EQ(response.command, 0xA2);
    EXPECT_EQ(response.requestId, 4711);
    ASSERT_EQ(response.bindings.size(), 1u);
    EXPECT_EQ(response.bindings[0].Number(), 4800);

    // Nothing else waits for a poll, and the request was counted once.
    SendFrame(0x33, {});
    EXPECT_TRUE(NextFrame().empty());
    auto after = Counters();
    EXPECT_EQ(after[15] - before[15], 2); // the PMPP get and the get that reads the counters
}

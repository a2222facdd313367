// Tests of the simulated DP-V1 slave frame by frame, its frame splitter and the program's PROFIBUS mode.
#include "KMRSim/KMRSimProfibusSlave.h"

#include "KMRSim/KMRSimFdlSplitter.h"

#include <KMRComm/FDLSendTelegram.h>
#include <KMRComm/KCSendTelegram.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// environ is passed to posix_spawn so that the spawned program gets this process's environment.
extern char** environ;

namespace
{
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Station address of the slave under test; it is used in the slave's configuration and as the
// default target of Request.
constexpr uint8_t SLAVE = 3;

// Copies a telegram's encoded bytes, from start delimiter to end byte, into a vector.
Bytes Frame(const FDLSendTelegram& telegram_i)
{
    return Bytes(telegram_i.GetTelegramStream(), telegram_i.GetTelegramStream() + telegram_i.GetSize());
}

// A request from master 0: with SAPs when dsap_i is not negative, else to the default SAP.
Bytes Request(int dsap_i, const Bytes& data_i, uint8_t ssap_i = 62, uint8_t to_i = SLAVE, unsigned char fcv_i = 0,
              unsigned char fcb_i = 1)
{
    // An empty payload is passed as a null pointer with size 0.
    const unsigned char* data = data_i.empty() ? nullptr : data_i.data();
    const auto size = static_cast<unsigned int>(data_i.size());
    // Without SAPs the frame goes to the default SAP, which carries cyclic data exchange in these
    // tests.
    if (dsap_i < 0)
    {
        return Frame(FDLSendTelegram(to_i, 0, FDLTelegram::EFDL_SRD_HIGH, fcv_i, fcb_i, data, size));
    }
    return Frame(FDLSendTelegram(to_i, 0, FDLTelegram::EFDL_SRD_HIGH, fcv_i, fcb_i, static_cast<unsigned char>(dsap_i),
                                 ssap_i, data, size));
}

// The data of an answer frame with SAPs (empty for any other answer).
Bytes SapData(const Bytes& answer_i)
{
    // A variable-length frame starts with 0x68, and bit 0x80 of the destination byte at index 4
    // marks SAP bytes. 11 bytes hold the four header bytes, addresses, control, two SAPs, checksum
    // and end byte with no data.
    if (answer_i.size() < 11 || answer_i[0] != 0x68 || (answer_i[4] & 0x80) == 0)
    {
        return {};
    }
    // Data starts after DSAP and SSAP at index 9 and ends before the checksum and end byte.
    return Bytes(answer_i.begin() + 9, answer_i.end() - 2);
}

// Single-character acknowledgement of a request when no data is waiting.
const Bytes ACK{0xE5};
const Bytes REFUSED{0x10, 0x00, SLAVE, 0x03, 0x06, 0x16}; // no service activated
// Bytes 4 and 5 hold the ident number 0x1811 the slave is built with, and bytes 1 and 2 hold the
// two watchdog factors of 31.
const Bytes SET_PRM{0x88, 0x1F, 0x1F, 0x37, 0x18, 0x11, 0x00};
// A configuration one byte shorter is refused, as FollowsTheDpStateMachine shows.
const Bytes CONFIG{0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10};
// Bytes 4 and 5 carry the master's send time-out, 0x0037.
const Bytes INITIATE{0x57, 0x01, 0x00, 0x31, 0x00, 0x37, 0x01, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};

class SlaveTest : public ::testing::Test
{
protected:
    // An empty result means the slave stayed silent.
    Bytes Send(const Bytes& frame_i) { return slave.Process(frame_i.data(), frame_i.size()); }
    // A class-2 request on the service SAP and the poll for its answer.
    Bytes Class2(const Bytes& pdu_i)
    {
        // The write on DSAP 48 from SSAP 50 is only acknowledged. Its answer waits in the slave
        // until the empty poll on the same SAPs fetches it.
        EXPECT_EQ(Send(Request(48, pdu_i, 50)), ACK);
        return SapData(Send(Request(48, {}, 50)));
    }
    void ToDataExchange()
    {
        ASSERT_EQ(Send(Request(61, SET_PRM)), ACK);
        ASSERT_EQ(Send(Request(62, CONFIG)), ACK);
        ASSERT_EQ(slave.GetState(), KMRSimProfibusSlave::EState::DataExchange);
    }
    void Initiate()
    {
        // The resource manager takes the master's send time-out (0x0037 here).
        EXPECT_EQ(SapData(Send(Request(49, INITIATE, 50))), (Bytes{0x56, 48, 0x00, 0x37}));
        // The initiate on SAP 49 is answered at once with data SAP 48. Its positive answer, first
        // byte 0x57, comes only with the poll on SAP 48.
        const Bytes answer = SapData(Send(Request(48, {}, 50)));
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer[0], 0x57);
    }

    // The slave reads time only through this clock. The clock starts at the epoch and moves only
    // when a test adds to it, so watchdog expiry happens at exact points.
    std::chrono::steady_clock::time_point now{};
    KMRSimController controller;
    KMRSimProtocol protocol{controller};
    // Declared after protocol and controller, which it refers to, so those are built first. The 48
    // in its configuration is the data SAP that Initiate's answer names.
    KMRSimProfibusSlave slave{protocol, {SLAVE, 0x1811, 48}, [this]() { return now; }};
};

TEST_F(SlaveTest, AnswersTheFdlAndDpServicesOfAFreshSlave)
{
    struct Case
    {
        const char* name;
        Bytes request;
        Bytes answer;
    };
    const Case cases[] = {
        {"FDL status",
         Frame(FDLSendTelegram(SLAVE, 0, FDLTelegram::EFDL_REQUEST_STATUS)),
         {0x10, 0x00, SLAVE, 0x00, 0x03, 0x16}},
        {"diagnosis: not ready, parameters wanted, no master",
         Request(60, {}),
         {0x68, 0x0B, 0x0B, 0x68, 0x80, 0x83, 0x08, 0x3E, 0x3C, 0x02, 0x05, 0x00, 0xFF, 0x18, 0x11, 0xB4, 0x16}},
        {"configuration", Request(59, {}), {}},
        {"data exchange before parameters", Request(-1, Bytes(6, 0)), REFUSED},
        {"master-to-master SAP", Request(54, {}), REFUSED},
        {"class-2 data SAP without connection", Request(48, {0x5E, 0, 0, 240}, 50), REFUSED},
        {"another station", Request(60, {}, 62, 4), {}},
        {"send data without acknowledge",
         Frame(FDLSendTelegram(SLAVE, 0, FDLTelegram::EFDL_SDN_HIGH, 0, 0, 58, 62, Bytes{0x00, 0x00}.data(), 2)),
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes answer = Send(c.request);
        // The configuration answer is compared through SapData, so the empty answer in that case
        // is not used.
        if (std::string(c.name) == "configuration")
        {
            EXPECT_EQ(SapData(answer), CONFIG);
            continue;
        }
        EXPECT_EQ(answer, c.answer);
    }
    // Every frame is counted, including the one for station 4 that got no answer.
    EXPECT_EQ(slave.GetFrameCount(), std::size(cases));
}

TEST_F(SlaveTest, FollowsTheDpStateMachine)
{
    // Wrong ident number: parameter fault, still waiting for parameters.
    Bytes badPrm = SET_PRM;
    // Byte 5 is the low byte of the ident number, so 0x12 turns it into 0x1812. The slave rejects
    // that value while still acknowledging the frame.
    badPrm[5] = 0x12;
    EXPECT_EQ(Send(Request(61, badPrm)), ACK);
    EXPECT_EQ(slave.GetState(), KMRSimProfibusSlave::EState::WaitPrm);
    // Bit 0x40 of the first diagnosis byte reports the rejected parameters.
    EXPECT_EQ(SapData(Send(Request(60, {})))[0] & 0x40, 0x40);

    // Wrong configuration: configuration fault, back to waiting for parameters.
    EXPECT_EQ(Send(Request(61, SET_PRM)), ACK);
    EXPECT_EQ(slave.GetState(), KMRSimProfibusSlave::EState::WaitCfg);
    // Without its last byte the configuration does not match. The slave falls back to waiting for
    // parameters and sets bit 0x04.
    EXPECT_EQ(Send(Request(62, Bytes(CONFIG.begin(), CONFIG.end() - 1))), ACK);
    EXPECT_EQ(slave.GetState(), KMRSimProfibusSlave::EState::WaitPrm);
    EXPECT_EQ(SapData(Send(Request(60, {})))[0] & 0x04, 0x04);

    ToDataExchange();
    const Bytes diag = SapData(Send(Request(60, {})));
    EXPECT_EQ(diag, (Bytes{0x00, 0x0C, 0x00, 0x00, 0x18, 0x11})) << "ready, watchdog on, master 0";
    const Bytes exchange = Send(Request(-1, {1, 2, 3, 4, 5, 6}));
    // The answer carries 8 input bytes, all zero, while the 6 output bytes sent are stored.
    EXPECT_EQ(exchange, (Bytes{0x68, 0x0B, 0x0B, 0x68, 0x00, SLAVE, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0x0B, 0x16}));
    EXPECT_EQ(slave.GetOutputs(), (Bytes{1, 2, 3, 4, 5, 6}));

    // The watchdog (31 x 31 x 10 ms) ends data exchange when the master falls silent.
    now += 9s;
    EXPECT_EQ(Send(Request(-1, Bytes(6, 0))).size(), 17u);
    now += 10s;
    EXPECT_EQ(Send(Request(-1, Bytes(6, 0))), REFUSED);
    EXPECT_EQ(slave.GetState(), KMRSimProfibusSlave::EState::WaitPrm);
}

TEST_F(SlaveTest, TakesANewStationAddressOnlyWhileWaitingForParameters)
{
    // SAP 55 takes the new address 7, then the ident number 0x1811 and a zero byte.
    EXPECT_EQ(Send(Request(55, {7, 0x18, 0x11, 0x00})), ACK);
    EXPECT_EQ(slave.GetAddress(), 7);
    EXPECT_TRUE(Send(Request(60, {})).empty()) << "the old address is gone";
    EXPECT_EQ(Send(Request(61, SET_PRM, 62, 7)), ACK);
    // Once parameters are set, the slave is no longer waiting for them. A second address change
    // then gets this short frame instead of ACK, and the address stays 7.
    EXPECT_EQ(Send(Request(55, {8, 0x18, 0x11, 0x00}, 62, 7)), (Bytes{0x10, 0x00, 7, 0x01, 0x08, 0x16}));
    EXPECT_EQ(slave.GetAddress(), 7);
}

TEST_F(SlaveTest, CarriesKelmarCom2InClass2WriteAndRead)
{
    Initiate();
    // A read on slot 0, index 0 for up to 240 bytes; with nothing queued, the length byte of the
    // answer is 0.
    EXPECT_EQ(Class2({0x5E, 0x00, 0x00, 240}), (Bytes{0x5E, 0x00, 0x00, 0x00})) << "no data yet";

    const uint8_t which = 0x04;
    const KCSendTelegram version(1, 0, 0x10, 0x0B, &which, 1);
    // The write header gives slot, index and the length of the KelmarCom2 request that follows it;
    // the answer echoes that header.
    Bytes write{0x5F, 0x00, 0x00, static_cast<uint8_t>(version.GetSize())};
    write.insert(write.end(), version.GetTelegramStream(), version.GetTelegramStream() + version.GetSize());
    EXPECT_EQ(Class2(write), (Bytes{0x5F, 0x00, 0x00, static_cast<uint8_t>(version.GetSize())}));
    // read[3] is the data length, and the data is the controller's answer telegram.
    const Bytes read = Class2({0x5E, 0x00, 0x00, 240});
    ASSERT_GT(read.size(), 4u);
    EXPECT_EQ(read[3], read.size() - 4);
    EXPECT_EQ(read[4], 0x5A) << "a KelmarCom2 answer frame";
    EXPECT_EQ(Class2({0x48}), (Bytes{0x48}));

    struct Case
    {
        const char* name;
        Bytes pdu;
        Bytes answer;
    };
    // Each negative answer sets bit 0x80 of the request's code (0x5E becomes 0xDE) and carries its
    // own error bytes.
    const Case negatives[] = {
        {"read from slot 1", {0x5E, 0x01, 0x00, 240}, {0xDE, 0x80, 0xB2, 0x00}},
        {"read from index 5", {0x5E, 0x00, 0x05, 240}, {0xDE, 0x80, 0xB0, 0x00}},
        {"write shorter than announced", {0x5F, 0x00, 0x00, 0x05, 0x01}, {0xDF, 0x80, 0xB1, 0x00}},
        {"write to index 1", {0x5F, 0x00, 0x01, 0x01, 0x01}, {0xDF, 0x80, 0xB0, 0x00}},
        {"data transport", {0x51, 0x00, 0x00, 0x00}, {0xD1, 0x80, 0xA9, 0x00}},
    };
    for (const Case& c : negatives)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Class2(c.pdu), c.answer);
    }
    // Only the one valid write reached the protocol; reads and refused requests do not count.
    EXPECT_EQ(protocol.GetStats().requests, 1u);

    // 0x58 on the data SAP is acknowledged and closes the class-2 connection, so a later poll
    // there is refused.
    EXPECT_EQ(Send(Request(48, {0x58, 0x00, 0x00}, 50)), ACK);
    EXPECT_FALSE(slave.IsClass2Open());
    EXPECT_EQ(Send(Request(48, {}, 50)), REFUSED);
}

TEST_F(SlaveTest, RepeatsItsAnswerForARepeatedFrameCountBit)
{
    Initiate();
    const uint8_t which = 0x04;
    const KCSendTelegram version(1, 0, 0x20, 0x0B, &which, 1);
    Bytes write{0x5F, 0x00, 0x00, static_cast<uint8_t>(version.GetSize())};
    write.insert(write.end(), version.GetTelegramStream(), version.GetTelegramStream() + version.GetSize());
    // With FCV set, a poll with a new frame count bit fetches the next answer, and a poll with the
    // previous bit gets the last answer again.
    EXPECT_EQ(Send(Request(48, write, 50, SLAVE, 1, 1)), ACK);
    EXPECT_EQ(Send(Request(48, {}, 50, SLAVE, 1, 0)).size(), 15u);
    // The answer to the poll was lost: the same frame count bit gets it again.
    EXPECT_EQ(Send(Request(48, {}, 50, SLAVE, 1, 0)).size(), 15u);
    // Toggling the bit asks for a new answer; with none queued, the slave only acknowledges.
    EXPECT_EQ(Send(Request(48, {}, 50, SLAVE, 1, 1)), ACK) << "nothing more waiting";
}

TEST_F(SlaveTest, RefusesABrokenInitiate)
{
    Bytes broken = INITIATE;
    // The initiate is one byte short of 20, so the answer is 0x57 with bit 0x80 set and no
    // connection opens.
    broken.pop_back();
    EXPECT_EQ(SapData(Send(Request(49, broken, 50))), (Bytes{0xD7, 0x80, 0xB8, 0x00}));
    EXPECT_FALSE(slave.IsClass2Open());
}

TEST(FdlSplitter, CutsSoundFramesOutOfNoise)
{
    // A fixed-length frame of 6 bytes and a variable-length frame of 11; badSum differs from diag
    // only in its checksum byte at index 9.
    const Bytes status{0x10, 0x03, 0x00, 0x49, 0x4C, 0x16};
    const Bytes diag{0x68, 0x05, 0x05, 0x68, 0x83, 0x80, 0x6D, 0x3C, 0x3E, 0xEA, 0x16};
    Bytes badSum = diag;
    badSum[9] ^= 0xFF;
    Bytes stream{0x00, 0xFF};
    for (const Bytes* part : std::initializer_list<const Bytes*>{&badSum, &status, &diag})
    {
        stream.insert(stream.end(), part->begin(), part->end());
    }
    // The stream holds two noise bytes, the bad frame, the two good frames and the first 6 bytes
    // of another diag.
    stream.insert(stream.end(), diag.begin(), diag.begin() + 6); // unfinished
    KMRSimFdlSplitter splitter;
    // Byte by byte, as a slow line delivers them.
    std::vector<Bytes> frames;
    Bytes frame;
    for (uint8_t byte : stream)
    {
        splitter.Append(&byte, 1);
        while (splitter.Next(frame))
        {
            frames.push_back(frame);
        }
    }
    EXPECT_EQ(frames, (std::vector<Bytes>{status, diag}));
    // The 2 noise bytes and all 11 bytes of the bad frame are skipped, 13 in all. The 6 unfinished
    // bytes stay pending until Reset discards them and returns their count.
    EXPECT_EQ(splitter.GetSkipped(), 2u + badSum.size());
    EXPECT_TRUE(splitter.HasPending());
    EXPECT_EQ(splitter.Reset(), 6u);
    const Bytes longest(255, 0x00);
    EXPECT_EQ(KMRSimFdlSplitter::FrameSize(longest.data(), 255), -1);
}

TEST(KMRSimProgramProfibus, PrintsReadyForTheProfibusTerminal)
{
    int out[2];
    // The pipe carries the program's standard output; the child gets the write end as stdout and
    // closes the read end.
    ASSERT_EQ(0, ::pipe(out));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // KMRSIM_PROGRAM is the path of the program under test and is given by the build.
    std::vector<std::string> args{KMRSIM_PROGRAM, "--profibus-pty", "--slave", "5", "--ident", "1811"};
    std::vector<char*> argv;
    for (std::string& arg : args)
    {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(0, ::posix_spawn(&pid, KMRSIM_PROGRAM, &actions, nullptr, argv.data(), environ));
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c = 0;
    pollfd wait{out[0], POLLIN, 0};
    // Reads one byte at a time until a newline. Each byte is awaited for at most 5 s, so a program
    // that never prints ends the loop instead of hanging the test.
    while (line.find('\n') == std::string::npos && ::poll(&wait, 1, 5000) == 1 && ::read(out[0], &c, 1) == 1)
    {
        line += c;
    }
    ::close(out[0]);
    // rfind from position 0 matches only at the start, so this checks that the line begins with
    // the prefix.
    EXPECT_EQ(line.rfind("READY profibus-pty /dev/pts/", 0), 0u) << line;
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A bad ident number is a usage error.
    std::vector<std::string> bad{KMRSIM_PROGRAM, "--profibus-pty", "--ident", "xyz"};
    std::vector<char*> badArgv;
    for (std::string& arg : bad)
    {
        badArgv.push_back(arg.data());
    }
    badArgv.push_back(nullptr);
    // No file actions are given, so the child keeps this process's output, and exit status 2 is
    // expected.
    ASSERT_EQ(0, ::posix_spawn(&pid, KMRSIM_PROGRAM, nullptr, nullptr, badArgv.data(), environ));
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}
} // namespace

TEST_F(SlaveTest, ResourceManagerTakesTheMastersSendTimeout)
{
    // A master aborts a connection whose slave demands a longer send time-out than its own.
    for (const Bytes& timeout : {Bytes{0x00, 0x37}, Bytes{0x00, 0x64}, Bytes{0x01, 0x2C}})
    {
        Bytes initiate = INITIATE;
        initiate[4] = timeout[0];
        initiate[5] = timeout[1];
        EXPECT_EQ(SapData(Send(Request(49, initiate, 50))), (Bytes{0x56, 48, timeout[0], timeout[1]}));
    }
}

TEST_F(SlaveTest, KeepsABoundedHistoryOfFramesAndCountsThemAll)
{
    const Bytes status = Frame(FDLSendTelegram(SLAVE, 0, FDLTelegram::EFDL_REQUEST_STATUS));
    // Sends FRAME_HISTORY + 10 frames: all status requests except the last, which is a diagnosis
    // request.
    const std::size_t total = KMRSimProfibusSlave::FRAME_HISTORY + 10;
    for (std::size_t i = 0; i + 1 < total; ++i)
    {
        Send(status);
    }
    const Bytes last = Request(60, {});
    Send(last);
    EXPECT_EQ(slave.GetFrameCount(), total);
    const auto frames = slave.GetFrames();
    // The count covers every frame, while the history keeps only the newest FRAME_HISTORY. Its
    // oldest entry is therefore a status frame and its newest the diagnosis request.
    ASSERT_EQ(frames.size(), KMRSimProfibusSlave::FRAME_HISTORY);
    EXPECT_EQ(frames.back(), last);
    EXPECT_EQ(frames.front(), status);
}

// The upload engine against a scripted controller: exchanges, checks and procedures.
#include "FirmwareUpload.h"

#include "IKMRExchangeBound.h"
#include "KMRCancellation.h"
#include "KMRControllerConnection.h"
#include "KMRFirmwareUploadDlg.h"
#include "KMRPause.h"
#include "KMRTagPool.h"
#include "ScriptedTransmission.h"

#include <KMRComm/KCTelegram.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace
{
// Time-out in ms passed to Initialize and to the direct exchange calls; worked counts below, such
// as 120/40 = 3 poll waits, rest on it.
constexpr int32_t TIMEOUT = 40;

// Makes the protected exchange helpers callable from the tests and inherits every constructor, so
// it is built exactly like FirmwareUpload.
class TestEngine : public FirmwareUpload
{
public:
    using FirmwareUpload::_CheckResponse;
    using FirmwareUpload::_CreateRequest;
    using FirmwareUpload::_SendTelegramAndWaitForResponse;
    using FirmwareUpload::FirmwareUpload;
};

// Keeps only what the upload reports: the upper end of the range, the step size, and the position
// that StepIt advances by that step.
class RecordingProgress : public IKMRProgressBar
{
public:
    void SetRange(int lower_i, int upper_i) override { m_iUpper = upper_i; }
    void SetStep(int step_i) override { m_iStep = step_i; }
    void StepIt() override { m_iPos += m_iStep; }
    void SetPos(int position_i) override { m_iPos = position_i; }
    int m_iUpper = 0;
    int m_iStep = 0;
    int m_iPos = 0;
};

// The temporary ofstream is flushed and closed at the end of the statement, so the file is
// complete when the path is returned; an existing file of that name is overwritten.
std::string WriteFile(const std::string& name_i, const Bytes& data_i)
{
    const std::string path = ::testing::TempDir() + name_i;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data_i.data()), static_cast<std::streamsize>(data_i.size()));
    return path;
}

// Returns the whole file as bytes, or nothing when the file cannot be opened.
Bytes ReadFile(const std::string& path_i)
{
    std::ifstream in(path_i, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies a request's data bytes; a telegram without data gives an empty vector rather than a read
// through a null pointer.
Bytes DataOf(const KCSendTelegram& request_i)
{
    const unsigned char* data = request_i.GetData();
    return data != nullptr ? Bytes(data, data + request_i.GetDataSize()) : Bytes();
}

// Answers every request positively; set-content answers carry the running checksum.
std::vector<Bytes> Accepting(const KCSendTelegram& request_i, Bytes& content_io)
{
    // content_io collects every set-content payload of one upload, so each answer carries the
    // checksum over all bytes so far; after two sequences, for example, it is the checksum over
    // both. Each upload needs a fresh buffer, or the sums continue from the previous one.
    if (request_i.GetCmd() == KCTelegram::CMD_SETCONTENT)
    {
        const Bytes data = DataOf(request_i);
        content_io.insert(content_io.end(), data.begin(), data.end());
        return {Answer(request_i, {FirmwareUpload::CalcChecksum_CID(content_io.data(), content_io.size())})};
    }
    return {Answer(request_i)};
}

class FirmwareUploadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Records each pause the engine asks for, so tests can check the timing pattern, such as 5
        // ms before and 25 ms after each telegram.
        KMRPause::SetHook([this](uint32_t ms_i) { m_Pauses.push_back(ms_i); });
        KMRTimeSource::Set(m_pClock);
    }
    void TearDown() override
    {
        // The engine is destroyed first, while the hook and time source it may use still exist;
        // the cancellation flag is then reset so that a test which requested it does not affect
        // the next one.
        m_pEngine.reset();
        KMRPause::SetHook({});
        KMRTimeSource::Set(nullptr);
        KMRCancellation::Reset();
    }
    // Builds a fresh engine for the given address, with an image file when a path is passed, and
    // replaces any earlier one, which invalidates references to it. Initialize with TIMEOUT runs
    // before the test uses it.
    TestEngine& Engine(uint8_t address_i = 5, const std::string& image_i = std::string())
    {
        m_pEngine = image_i.empty() ? std::make_unique<TestEngine>(&m_Factory, address_i)
                                    : std::make_unique<TestEngine>(&m_Factory, image_i.c_str(), address_i);
        m_pEngine->Initialize(TIMEOUT);
        return *m_pEngine;
    }

    // The scripted controller shared by the factory and the fake clock; its m_Script decides the
    // answers, and the line records every request.
    ScriptedLine m_Line;
    // Declared after m_Line because it refers to it, and members are built in declaration order.
    ScriptedTransmissionFactory m_Factory{m_Line};
    std::shared_ptr<FakeClock> m_pClock = std::make_shared<FakeClock>(m_Line);
    std::unique_ptr<TestEngine> m_pEngine;
    std::vector<uint32_t> m_Pauses;
};
} // namespace

// The pool is shared, so Reset comes first. Two rounds show the tags step by 16 from 16 to 240,
// fifteen values, then wrap back to 16 without ever giving 0.
TEST(KMRTagPool, RollsThroughSixteenToTwoHundredFortyAndNeverZero)
{
    KMRTagPool* pool = KMRTagPool::CreatePool();
    pool->Reset();
    for (int round = 0; round < 2; ++round)
        for (int tag = 16; tag <= 240; tag += 16)
            EXPECT_EQ(tag, KMRTagPool::GetNextTag(pool));
    EXPECT_EQ(pool, KMRTagPool::CreatePool());
}

TEST_F(FirmwareUploadTest, ResponseCheckTable)
{
    TestEngine& engine = Engine();
    struct Case
    {
        uint8_t cmd;
        uint8_t flags;
        uint8_t status1;
        uint8_t error1;
        uint8_t error2;
        const char* thrown; // null: accepted
    };
    // Each row builds an answer from the given command, flag bits (added to 0x10), status and
    // error bytes. A null text means _CheckResponse returns true; otherwise it must throw exactly
    // that text from FirmwareUpload::OnReceive. For example, a poll with flag 0x01 and error2 0x10
    // throws "SEQUENCE error.", while error2 0x02 alone is accepted.
    const Case cases[] = {
        {KCTelegram::CMD_RESETCONTROLLER, 0x00, 0x80, 0x80, 0xFF, nullptr},
        {KCTelegram::CMD_ENABLEFIRMWAREUPDATE, 0x00, 0x00, 0x00, 0x04, nullptr},
        {KCTelegram::CMD_RESETFWCONTROLLER, 0x00, 0x00, 0x00, 0x10, nullptr},
        {KCTelegram::CMD_POLL, 0x00, 0x80, 0x00, 0x00, "BUSY"},
        {KCTelegram::CMD_POLLFIRMWARE, 0x00, 0x00, 0x00, 0x00, "Controller not in Firmware Upload Mode"},
        {KCTelegram::CMD_POLL, 0x00, 0x00, 0x00, 0x00, "response is a NACK telegram."},
        {KCTelegram::CMD_POLL, 0x01, 0x00, 0x00, 0x01, "out of range error."},
        {KCTelegram::CMD_POLL, 0x01, 0x00, 0x00, 0x06, "CID error."},
        {KCTelegram::CMD_POLL, 0x01, 0x00, 0x00, 0x02, nullptr},
        {KCTelegram::CMD_POLL, 0x01, 0x00, 0x00, 0x08, "Controller has an internal conflict"},
        {KCTelegram::CMD_POLL, 0x01, 0x00, 0x00, 0x10, "SEQUENCE error."},
        {KCTelegram::CMD_POLL, 0x01, 0x00, 0x00, 0x20, "data format error."},
        {KCTelegram::CMD_POLL, 0x01, 0x00, 0x00, 0x40, "internal error."},
        {KCTelegram::CMD_POLL, 0x01, 0x00, 0x00, 0x80, "subaddress not allowed error."},
        {KCTelegram::CMD_POLL, 0x01, 0x00, 0x80, 0x00, "CLIMATE ERROR!"},
        {KCTelegram::CMD_POLL, 0x01, 0x00, 0x7F, 0x00, nullptr},
    };
    for (const Case& c : cases)
    {
        const KCReceiveTelegram answer(5, 0, static_cast<uint8_t>(0x10 | c.flags), c.status1, c.error1, c.error2, c.cmd,
                                       nullptr, 0);
        if (c.thrown == nullptr)
            EXPECT_TRUE(engine._CheckResponse(&answer)) << int(c.cmd) << " " << int(c.error2);
        else
        {
            try
            {
                engine._CheckResponse(&answer);
                ADD_FAILURE() << "accepted: " << c.thrown;
            }
            catch (const KMRExceptionBase& e)
            {
                EXPECT_STREQ(c.thrown, e.GetMessage());
                EXPECT_STREQ("FirmwareUpload::OnReceive", e.GetLocation());
            }
        }
    }
}

TEST_F(FirmwareUploadTest, AddressesAndUserModeAddress)
{
    TestEngine& engine = Engine(7);
    // Setting 254 or 0 leaves the user-mode address at 7, while 255 also becomes the user-mode
    // address.
    engine.SetKelmarCom2Address(254);
    EXPECT_EQ(254, engine.GetKelmarCom2Address());
    EXPECT_EQ(7, engine.GetUserModeAddress());
    engine.SetKelmarCom2Address(0);
    EXPECT_EQ(7, engine.GetUserModeAddress());
    engine.SetKelmarCom2Address(255);
    EXPECT_EQ(255, engine.GetUserModeAddress());
}

TEST_F(FirmwareUploadTest, RetriedExchangeSendsTheSameRequestAndReportsTimeouts)
{
    TestEngine& engine = Engine();
    auto request = engine._CreateRequest(KCTelegram::CMD_POLL);
    // Three attempts put three copies on the line, all with the request's own tag because the
    // request object is reused. True here goes with the default silent line, since the answered
    // exchange in the next test returns false.
    EXPECT_TRUE(engine._SendTelegramAndWaitForResponse(request.get(), TIMEOUT, 3));
    const auto sent = m_Line.Requests();
    ASSERT_EQ(3u, sent.size());
    for (const auto& r : sent)
        EXPECT_EQ(request->GetTag(), r.GetTag());
    // 5 ms before and 25 ms after every telegram.
    EXPECT_EQ((std::vector<uint32_t>{5, 25, 5, 25, 5, 25}), m_Pauses);
    // A count of 0 sends nothing and still returns true.
    EXPECT_TRUE(engine._SendTelegramAndWaitForResponse(request.get(), TIMEOUT, 0));
    EXPECT_EQ(3u, m_Line.Requests().size());
}

TEST_F(FirmwareUploadTest, TheResponseWaitLastsItsTimeoutAcrossTheWrapOfTheTickCount)
{
    TestEngine& engine = Engine();
    auto request = engine._CreateRequest(KCTelegram::CMD_POLL);
    // 0xFFFFFFF0 is 16 ms before the 32-bit wrap. Two full waits of 40 ms end 80 ms later, and the
    // unsigned sum in the expectation wraps to 0x40.
    m_pClock->m_ulNow = 0xFFFFFFF0u; // the 32-bit tick count wraps within the first wait
    EXPECT_TRUE(engine._SendTelegramAndWaitForResponse(request.get(), TIMEOUT, 2));
    EXPECT_EQ(0xFFFFFFF0u + 2u * TIMEOUT, m_pClock->m_ulNow) << "each attempt waits its whole time-out";
    m_pClock->m_ulNow = 0xFFFFFFF0u;
    m_Line.m_Script = [](const KCSendTelegram& r_i) { return std::vector<Bytes>{Answer(r_i)}; };
    // With an answering line, the single attempt returns false, even across the wrap.
    EXPECT_FALSE(engine._SendTelegramAndWaitForResponse(request.get(), TIMEOUT, 1));
}

TEST_F(FirmwareUploadTest, ALateAnswerToAnEarlierRequestIsNotTakenForTheCurrentOne)
{
    TestEngine& engine = Engine();
    // The controller answers every request with the tag of the request before it.
    uint8_t previousTag = 0;
    // The first poll gets no answer; each later poll gets an answer carrying the previous
    // request's tag.
    m_Line.m_Script = [&](const KCSendTelegram& r_i)
    {
        std::vector<Bytes> answers;
        if (previousTag != 0)
        {
            KCSendTelegram stale(r_i.GetAddr(), 0, previousTag, r_i.GetCmd(), nullptr, 0);
            answers.push_back(Answer(stale));
        }
        previousTag = r_i.GetTag();
        return answers;
    };
    // Both polls must fail, because the second one only sees the answer tagged for the first.
    EXPECT_FALSE(engine._PollControllerUSERMode(1, TIMEOUT));
    EXPECT_FALSE(engine._PollControllerUSERMode(1, TIMEOUT)) << "the stale answer to the first poll must not count";
}

TEST_F(FirmwareUploadTest, BusyAnswersResendThePollWithoutCountingAndAreBounded)
{
    TestEngine& engine = Engine();
    int busy = 3;
    // The first three answers are busy (flags 0x01, status 0x80), and the fourth accepts.
    m_Line.m_Script = [&](const KCSendTelegram& r_i)
    { return std::vector<Bytes>{busy-- > 0 ? Answer(r_i, {}, 0x01, 0x80) : Answer(r_i)}; };
    EXPECT_TRUE(engine._PollControllerUSERMode(1, TIMEOUT));
    const auto sent = m_Line.Requests();
    // Three busy answers and one acceptance make four sends; busy resends are not counted as poll
    // attempts, so a single attempt is enough.
    ASSERT_EQ(4u, sent.size());
    // A refused request is told apart from its repetition by the busy tag 0, then its own tag again.
    const uint8_t own = sent[0].GetTag();
    EXPECT_NE(0, own);
    EXPECT_EQ((std::vector<uint8_t>{own, 0, own, 0}),
              (std::vector<uint8_t>{sent[0].GetTag(), sent[1].GetTag(), sent[2].GetTag(), sent[3].GetTag()}));

    // A controller that stays busy is given up after MAX_BUSY_ANSWERS further sends, on top of the
    // four already recorded.
    m_Line.m_Script = [&](const KCSendTelegram& r_i) { return std::vector<Bytes>{Answer(r_i, {}, 0x01, 0x80)}; };
    EXPECT_FALSE(engine._PollControllerUSERMode(1, TIMEOUT)) << "an always busy controller fails the poll";
    EXPECT_EQ(4u + FirmwareUpload::MAX_BUSY_ANSWERS, m_Line.Requests().size());
}

TEST_F(FirmwareUploadTest, FirmwarePollNackIsNotFirmwareModeAndReachabilityKeepsPolling)
{
    TestEngine& engine = Engine();
    // Flags 0x00 make the answer a NACK, which the firmware poll turns into the
    // not-in-firmware-mode exception.
    m_Line.m_Script = [](const KCSendTelegram& r_i) { return std::vector<Bytes>{Answer(r_i, {}, 0x00)}; };
    try
    {
        engine._PollControllerFirmwareMode(1, TIMEOUT);
        FAIL();
    }
    catch (const KMRExceptionBase& e)
    {
        EXPECT_STREQ("Controller not in Firmware Upload Mode", e.GetMessage());
    }
    // The 120 ms reachability check returns false but keeps polling through the NACKs: 1 direct
    // poll plus 4 here gives 5 requests.
    EXPECT_FALSE(engine.CheckIfControllerIsReachable_FirmwareMode(3 * TIMEOUT));
    EXPECT_EQ(1u + 4u, m_Line.Requests().size()) << "K+1 polls with K = 120/40";
}

TEST_F(FirmwareUploadTest, ReachabilityFindsAControllerInFirmwareModeAt254)
{
    TestEngine& engine = Engine(9);
    // Only the firmware poll at 254 is answered, so the user-mode tries at address 9 stay silent.
    m_Line.m_Script = [](const KCSendTelegram& r_i)
    {
        if (r_i.GetAddr() == 254 && r_i.GetCmd() == KCTelegram::CMD_POLLFIRMWARE)
            return std::vector<Bytes>{Answer(r_i)};
        return std::vector<Bytes>{};
    };
    bool firmwareMode = false;
    EXPECT_TRUE(engine.CheckIfControllerIsReachable(0, &firmwareMode));
    EXPECT_TRUE(firmwareMode);
    // Finding the loader moves the KelmarCom2 address to 254, while the user-mode address stays 9.
    EXPECT_EQ(254, engine.GetKelmarCom2Address());
    EXPECT_EQ(9, engine.GetUserModeAddress());
}

TEST_F(FirmwareUploadTest, FletcherChecksum)
{
    // Fixed reference values for the three bytes 'abc'; both functions are static and need no
    // engine.
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(0x4C8C, FirmwareUpload::CalcFletcherChecksum(abc, 3));
    EXPECT_EQ(0xDA, FirmwareUpload::CalcChecksum_CID(abc, 3));
}

TEST_F(FirmwareUploadTest, FirmwareUploadSendsCountedSequencesFramedByStartAndStop)
{
    // 300 bytes of a varying pattern, so a reordered or shifted byte would break the equality with
    // what the controller received.
    Bytes image(300);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 1);
    TestEngine& engine = Engine(254, WriteFile("fw300.img", image));
    RecordingProgress progress;
    engine.SetProgressBar(&progress);
    Bytes received;
    m_Line.m_Script = [&](const KCSendTelegram& r_i)
    {
        if (r_i.GetCmd() == KCTelegram::CMD_SETCONTENTFIRMWARE)
        {
            const Bytes data = PayloadOf(r_i);
            received.insert(received.end(), data.begin(), data.end());
        }
        return std::vector<Bytes>{Answer(r_i)};
    };
    engine.UploadFile();

    const auto requests = m_Line.Requests();
    ASSERT_GE(requests.size(), 5u);
    // Start block: the first sequence counter 2 big-endian, the last sequence length 0x2C = 44,
    // then the image's Fletcher checksum with the high byte first; the remaining bytes are fixed
    // by this expectation.
    const Bytes start = DataOf(requests[0]);
    const uint16_t fletcher = FirmwareUpload::CalcFletcherChecksum(image.data(), image.size());
    EXPECT_EQ((Bytes{0x00, 0x02, 0x2C, static_cast<uint8_t>(fletcher >> 8), static_cast<uint8_t>(fletcher), 0x00, 0x02,
                     0x00, 0x00, 0x03, 0x01, 0x00}),
              start);
    std::vector<unsigned int> counters;
    std::vector<unsigned int> lengths;
    for (const auto& r : requests)
        if (r.GetCmd() == KCTelegram::CMD_SETCONTENTFIRMWARE)
        {
            counters.push_back(FirmwareCounterOf(r));
            lengths.push_back(static_cast<unsigned int>(PayloadOf(r).size()));
        }
    // 300 bytes split into 128 + 128 + 44; the counters count down from 2, so the last sequence
    // carries 0.
    EXPECT_EQ((std::vector<unsigned int>{2, 1, 0}), counters);
    EXPECT_EQ((std::vector<unsigned int>{128, 128, 44}), lengths);
    EXPECT_EQ(image, received);
    // The stop telegram is the second-last request, and one more telegram follows it.
    EXPECT_EQ(KCTelegram::CMD_STOPUPLOADFIRMWARE, requests[requests.size() - 2].GetCmd());
    // The bar's range ends at 5, while a complete upload leaves its position at 3, the number of
    // sequences.
    EXPECT_EQ(5, progress.m_iUpper);
    EXPECT_EQ(3, progress.m_iPos) << "a complete upload ends with the bar at N";
}

TEST_F(FirmwareUploadTest, StartBlockNumbersTheSequencesUpToTheLargestImage)
{
    // 65536 sequences of 128 bytes; the first counter is then 0xFFFF, the largest value the
    // two-byte field holds.
    const size_t largest = FirmwareUpload::MAX_SEQUENCES * KCSendTelegram::MAX_SEQUENCEDATALENFIRMWARE; // 8 MiB
    struct Case
    {
        size_t size;
        Bytes counterAndLast; // counter of the first sequence (big-endian), length of the last one
    };
    // Counter = sequences − 1 and last length = size − 128·counter: 129 bytes give counter 1 and a
    // 1-byte last sequence, 255 bytes give 1 and 127, and 256 bytes give 1 and 128.
    const Case cases[] = {
        {128, {0x00, 0x00, 128}}, {129, {0x00, 0x01, 1}},       {255, {0x00, 0x01, 127}},
        {256, {0x00, 0x01, 128}}, {largest, {0xFF, 0xFF, 128}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        const std::string path = WriteFile("fw_start.img", Bytes(c.size, 0x31));
        EXPECT_NO_THROW(FirmwareUpload::CheckImageFile(path.c_str()));
        // Cleared before each engine, so the single-request check sees only this case.
        m_Line.m_Sent.clear();
        TestEngine& engine = Engine(254, path);
        // The start is refused, so only the start block goes out.
        m_Line.m_Script = [](const KCSendTelegram& r_i)
        { return std::vector<Bytes>{Answer(r_i, {}, 0x01, 0, 0, 0x01)}; };
        try
        {
            engine.UploadFile();
            ADD_FAILURE() << "the refused start must end the upload";
        }
        catch (const KMRExceptionBase& e)
        {
            // Flag 0x01 with error2 0x01 is the out-of-range refusal from the response table.
            EXPECT_STREQ("out of range error.", e.GetMessage());
        }
        const auto requests = m_Line.Requests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(KCTelegram::CMD_STARTUPLOADFIRMWARE, requests[0].GetCmd());
        const Bytes start = DataOf(requests[0]);
        EXPECT_EQ(c.counterAndLast, Bytes(start.begin(), start.begin() + 3));
    }

    // One byte more needs a 65537th sequence: refused before the controller is touched.
    const std::string tooLarge = WriteFile("fw_too_large.img", Bytes(largest + 1, 0x31));
    // CheckImageFile and UploadFile both refuse the 8 MiB + 1 image, and the upload does so before
    // sending anything.
    EXPECT_THROW(FirmwareUpload::CheckImageFile(tooLarge.c_str()), KMRExceptionBase);
    m_Line.m_Sent.clear();
    TestEngine& engine = Engine(254, tooLarge);
    try
    {
        engine.UploadFile();
        ADD_FAILURE() << "an image of 65537 sequences must be refused";
    }
    catch (const KMRExceptionBase& e)
    {
        EXPECT_NE(std::string::npos, std::string(e.GetMessage().GetString()).find("too large")) << e.GetMessage();
    }
    EXPECT_TRUE(m_Line.Requests().empty());
}

TEST_F(FirmwareUploadTest, BusyAnswersDuringATransferResendTheTelegram)
{
    Bytes image(300, 0x42);
    TestEngine& engine = Engine(254, WriteFile("fw_busy.img", image));
    Bytes received;
    int calls = 0;
    m_Line.m_Script = [&](const KCSendTelegram& r_i)
    {
        // Every other transfer telegram is answered "busy" and not taken.
        const bool transfer =
            r_i.GetCmd() >= KCTelegram::CMD_STARTUPLOADFIRMWARE && r_i.GetCmd() <= KCTelegram::CMD_SETCONTENTFIRMWARE;
        // calls counts only transfer telegrams, so the first, third, fifth and later odd ones get
        // a busy answer and are sent again; the image must still arrive complete and in order.
        if (transfer && calls++ % 2 == 0)
            return std::vector<Bytes>{Answer(r_i, {}, 0x00, 0x80)};
        if (r_i.GetCmd() == KCTelegram::CMD_SETCONTENTFIRMWARE)
        {
            const Bytes data = PayloadOf(r_i);
            received.insert(received.end(), data.begin(), data.end());
        }
        return std::vector<Bytes>{Answer(r_i)};
    };
    engine.UploadFile();
    EXPECT_EQ(image, received);

    m_Line.m_Script = [](const KCSendTelegram& r_i) { return std::vector<Bytes>{Answer(r_i, {}, 0x00, 0x80)}; };
    // When every transfer telegram stays busy, the bounded retries run out and the upload throws.
    EXPECT_THROW(engine.UploadFile(), KMRExceptionBase) << "an always busy controller fails the upload";
}

TEST_F(FirmwareUploadTest, FirmwareUploadFailuresAndTheirTexts)
{
    const std::string path = WriteFile("fw256.img", Bytes(256, 0x55));
    struct Case
    {
        const char* name;
        ControllerScript script;
        const char* message;
    };
    // Each case silences or refuses a different step and expects its own text: silence everywhere
    // fails the first reachability test, silence only on sequences fails the data transfer, and
    // error2 0x10 on a sequence is the sequence refusal.
    const Case cases[] = {
        {"silent controller", [](const KCSendTelegram&) { return std::vector<Bytes>{}; }, "Controller not reachable."},
        {"sequence never answered",
         [](const KCSendTelegram& r_i) {
             return r_i.GetCmd() == KCTelegram::CMD_SETCONTENTFIRMWARE ? std::vector<Bytes>{}
                                                                       : std::vector<Bytes>{Answer(r_i)};
         },
         "Error while sending data."},
        {"sequence refused",
         [](const KCSendTelegram& r_i)
         {
             return std::vector<Bytes>{
                 r_i.GetCmd() == KCTelegram::CMD_SETCONTENTFIRMWARE ? Answer(r_i, {}, 0x01, 0, 0, 0x10) : Answer(r_i)};
         },
         "SEQUENCE error."},
    };
    for (const Case& c : cases)
    {
        TestEngine& engine = Engine(254, path);
        m_Line.m_Script = c.script;
        try
        {
            engine.UploadFile();
            ADD_FAILURE() << c.name;
        }
        catch (const KMRExceptionBase& e)
        {
            EXPECT_STREQ(c.message, e.GetMessage()) << c.name;
        }
    }
    // An empty image is refused with its own reason, before anything is sent.
    m_Line.m_Sent.clear();
    // An empty file passes the constructor, but UploadFile refuses it before touching the line.
    TestEngine& empty = Engine(254, WriteFile("empty.img", {}));
    try
    {
        empty.UploadFile();
        ADD_FAILURE() << "an empty image must be refused";
    }
    catch (const KMRExceptionBase& e)
    {
        EXPECT_STREQ("The firmware image is empty", e.GetMessage());
    }
    EXPECT_TRUE(m_Line.Requests().empty());
    // A missing image file already fails in the constructor.
    EXPECT_THROW(TestEngine(&m_Factory, "/nonexistent/image.img", 254), KMRExceptionBase);
}

TEST_F(FirmwareUploadTest, ContentUploadChecksRunningChecksums)
{
    // 126 bytes with the values 0 to 125, uploaded as content id 0x1A2F.
    Bytes content(126);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i);
    const std::string path = WriteFile("content126.bin", content);
    TestEngine& engine = Engine();
    Bytes received;
    m_Line.m_Script = [&](const KCSendTelegram& r_i) { return Accepting(r_i, received); };
    engine.UploadCidOrConfigFile(path.c_str(), 0x1A2F, 1);
    EXPECT_EQ(content, received);
    const auto requests = m_Line.Requests();
    ASSERT_EQ(KCTelegram::CMD_STARTUPLOAD, requests[0].GetCmd());
    // The start block carries the id 0x1A2F with the high byte first and the checksum over all 126
    // bytes; the other bytes are fixed by this expectation.
    EXPECT_EQ((Bytes{0x00, 0x01, 0x1A, 0x2F, 0x01, FirmwareUpload::CalcChecksum_CID(content.data(), 126), 0x01}),
              DataOf(requests[0]));

    // An answer with two data bytes is wrong even when the first byte matches.
    Bytes again;
    // Each set-content answer gets a second byte, so it no longer matches the single checksum byte
    // the engine expects.
    m_Line.m_Script = [&](const KCSendTelegram& r_i)
    {
        auto answers = Accepting(r_i, again);
        if (r_i.GetCmd() == KCTelegram::CMD_SETCONTENT)
            answers = {Answer(r_i, {FirmwareUpload::CalcChecksum_CID(again.data(), again.size()), 0})};
        return answers;
    };
    try
    {
        engine.UploadCidOrConfigFile(path.c_str(), 0x1A2F, 1);
        FAIL();
    }
    catch (const KMRExceptionBase& e)
    {
        EXPECT_STREQ("Error while sending data. running checksum not correct", e.GetMessage());
    }
}

TEST_F(FirmwareUploadTest, DownloadAsksForEverySequenceAndWritesThemInOrder)
{
    TestEngine& engine = Engine();
    // The async-data answer 0x00 0x02 makes the engine ask for the sequences with counters 2, 1
    // and 0; each content answer is its counter's letter plus '-', so the file shows the order in
    // which they were asked for.
    m_Line.m_Script = [](const KCSendTelegram& r_i)
    {
        if (r_i.GetCmd() == KCTelegram::CMD_GETASYNCDATA)
            return std::vector<Bytes>{Answer(r_i, {0x00, 0x02})};
        if (r_i.GetCmd() == KCTelegram::CMD_GETCONTENT)
        {
            // The counter sits where an extended frame carries its sequence number.
            const auto counter = static_cast<uint8_t>(r_i.GetSequenceCnt());
            return std::vector<Bytes>{Answer(r_i, {static_cast<uint8_t>('a' + counter), '-'})};
        }
        return std::vector<Bytes>{Answer(r_i)};
    };
    const std::string target = ::testing::TempDir() + "download.bin";
    engine.DownloadContent(target.c_str(), 0x10, 1);
    // Counter 2 gives 'c', 1 gives 'b' and 0 gives 'a', so the file keeps the order of the
    // requests.
    EXPECT_EQ((Bytes{'c', '-', 'b', '-', 'a', '-'}), ReadFile(target));
    EXPECT_THROW(engine.DownloadContent("/nonexistent/dir/x.bin", 0x10, 1), KMRExceptionBase)
        << "a file that cannot be written is a failure";
}

TEST_F(FirmwareUploadTest, ContentIdOperations)
{
    TestEngine& engine = Engine();
    // An answer byte of 0xFE makes the existence check throw, while 0xFF lets it pass.
    m_Line.m_Script = [](const KCSendTelegram& r_i) { return std::vector<Bytes>{Answer(r_i, {0xFE})}; };
    EXPECT_THROW(engine.CheckIfCidExists(5), KMRExceptionBase);
    m_Line.m_Script = [](const KCSendTelegram& r_i) { return std::vector<Bytes>{Answer(r_i, {0xFF})}; };
    EXPECT_NO_THROW(engine.CheckIfCidExists(5));
    // Refusals at the stop of an upload and at activation are failures, not successes.
    const std::string path = WriteFile("content3.bin", Bytes{1, 2, 3});
    Bytes received;
    m_Line.m_Script = [&](const KCSendTelegram& r_i)
    {
        // The refusals use error2 0x20, the data-format error from the response table.
        if (r_i.GetCmd() == KCTelegram::CMD_STOPUPLOAD || r_i.GetCmd() == KCTelegram::CMD_ACTIVATECONTENT)
            return std::vector<Bytes>{Answer(r_i, {}, 0x01, 0, 0, 0x20)};
        return Accepting(r_i, received);
    };
    EXPECT_THROW(engine.UploadCidOrConfigFile(path.c_str(), 7, 1), KMRExceptionBase);
    EXPECT_THROW(engine.ActivateContent(7), KMRExceptionBase);
    m_Line.m_Script = nullptr;
    // With a silent line, DeleteContentID returns quietly, while DeleteContentIDChecked throws.
    EXPECT_NO_THROW(engine.DeleteContentID(5)) << "a silent controller does not fail a delete";
    EXPECT_THROW(engine.DeleteContentIDChecked(5), KMRExceptionBase);
}

TEST_F(FirmwareUploadTest, EveryOperationNamesItsTimeout)
{
    TestEngine& engine = Engine();
    uint8_t addresses[12] = {};
    // With the default silent line, each operation must throw exactly its text; the last entry
    // throws directly and shows that the loop compares messages exactly as written.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"Could not read the Software Version", [&] { engine.ReadSoftwareVersion(); }},
        {"Could not get Led Test Timer", [&] { engine.GetLedTestTimer(); }},
        {"Controller not reachable.", [&] { engine.SetLedTestTimer(3); }},
        {"Controller not reachable.", [&] { engine.GetProtocolAddress(1, addresses); }},
        {"Controller not reachable.", [&] { engine.SetProtocolAddress(1, addresses); }},
        {"New slave address couldn't be set.", [&] { engine.ChangeSlaveAddress(9); }},
        {"The test could not be executed.", [&] { engine.Test(); }},
        {"The reset could not be executed.", [&] { engine.ResetController(true); }},
        {"Controller not reachable\nContent was not activated", [&] { engine.ActivateContent(1); }},
        {"Controller not reachable\nBrightness was not set", [&] { engine.SetSignBrightness(50); }},
        {"cid not available", [] { throw KMRExceptionBase("", "cid not available"); }},
    };
    for (const auto& [message, operation] : cases)
    {
        try
        {
            operation();
            ADD_FAILURE() << message;
        }
        catch (const KMRExceptionBase& e)
        {
            EXPECT_STREQ(message, e.GetMessage());
        }
    }
    // These calls tolerate silence: the resets pass, SetDateTime reports false and the temperature
    // is TEMPERATURE_UNKNOWN.
    EXPECT_NO_THROW(engine.ResetController(false));
    EXPECT_NO_THROW(engine.ResetControllerFirmwareMode());
    EXPECT_FALSE(engine.SetDateTime());
    EXPECT_EQ(FirmwareUpload::TEMPERATURE_UNKNOWN, engine.GetControllerTemperature());
}

TEST_F(FirmwareUploadTest, ServiceAnswersAreDecoded)
{
    TestEngine& engine = Engine();
    m_Line.m_Script = [](const KCSendTelegram& r_i)
    {
        switch (r_i.GetCmd())
        {
        case KCTelegram::CMD_GETSOFTWAREVERSION:
            // Version bytes 3 and 4, then 0x01 0x02 read big-endian as 258, give "3.4.258".
            return std::vector<Bytes>{Answer(r_i, {3, 4, 0x01, 0x02})};
        case KCTelegram::CMD_GETBUILDNUMBER:
            // Eleven ASCII digits that the engine formats into the build line checked below.
            return std::vector<Bytes>{Answer(r_i, {'1', '3', '0', '5', '1', '2', '0', '9', '4', '5', '1'})};
        case KCTelegram::CMD_GETLEDTESTTIMER:
            // 0x012C read big-endian is 300.
            return std::vector<Bytes>{Answer(r_i, {0x01, 0x2C})};
        case KCTelegram::CMD_GETPROTOCOLADDRESS:
            return std::vector<Bytes>{Answer(r_i, Bytes(11, 7))};
        default:
            return std::vector<Bytes>{Answer(r_i)};
        }
    };
    EXPECT_STREQ("Version: 3.4.258\nBuild Number: 13.05.12  09:45  (Release Version)", engine.ReadSoftwareVersion());
    EXPECT_EQ(300, engine.GetLedTestTimer());
    uint8_t addresses[12] = {};
    EXPECT_THROW(engine.GetProtocolAddress(2, addresses), KMRExceptionBase) << "11 bytes are not an address";

    struct Temperature
    {
        Bytes data;
        int32_t degrees;
    };
    // 0xFF38 is −200 as a signed 16-bit value and gives −2, and 0x0929 = 2345 gives 23; four bytes
    // decode like two, while three bytes or none give −200.
    const Temperature temperatures[] = {
        {{0xFF, 0x38}, -2}, {{0x09, 0x29}, 23}, {{0x09, 0x29, 0x00, 0x00}, 23}, {{0x09, 0x29, 0x00}, -200}, {{}, -200}};
    for (const Temperature& t : temperatures)
        EXPECT_EQ(t.degrees,
                  FirmwareUpload::DecodeTemperature(t.data.data(), static_cast<unsigned int>(t.data.size())));
}

TEST_F(FirmwareUploadTest, DateBlockIsTwoHoursAheadWithoutMonthCarry)
{
    // tm_year and tm_mon follow the std::tm rules, years since 1900 and months from 0, so 11 is
    // the twelfth month.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 14;
    t.tm_hour = 23;
    t.tm_min = 30;
    t.tm_sec = 5;
    uint8_t block[6];
    FirmwareUpload::BuildDateTimeBlock(t, block);
    // Two hours past 23:30:05 on day 14 is 01:30:05 on day 15; the year goes out as 26 and the
    // month as 12.
    EXPECT_EQ((Bytes{26, 12, 15, 1, 30, 5}), Bytes(block, block + 6));
    t.tm_hour = 10;
    // At 10:00 the day stays 14 and the hour becomes 12.
    FirmwareUpload::BuildDateTimeBlock(t, block);
    EXPECT_EQ(14, block[2]);
    EXPECT_EQ(12, block[3]);
}

TEST_F(FirmwareUploadTest, ChangeSlaveAddressRestoresTheOldAddressWhenTheNewOneIsSilent)
{
    TestEngine& engine = Engine(4);
    // Requests to the new address 7 go unanswered, and everything else is accepted.
    m_Line.m_Script = [](const KCSendTelegram& r_i)
    { return r_i.GetAddr() == 7 ? std::vector<Bytes>{} : std::vector<Bytes>{Answer(r_i)}; };
    try
    {
        engine.ChangeSlaveAddress(7);
        FAIL();
    }
    catch (const KMRExceptionBase& e)
    {
        EXPECT_STREQ("The address could not be changed!", e.GetMessage());
    }
    // After the failed change, the engine talks to address 4 again.
    EXPECT_EQ(4, engine.GetKelmarCom2Address());
}

TEST_F(FirmwareUploadTest, DeviceAddressIsAskedAtTheBroadcastAddress)
{
    TestEngine& engine = Engine(4);
    // Every request is answered with the data byte 42.
    m_Line.m_Script = [](const KCSendTelegram& r_i) { return std::vector<Bytes>{Answer(r_i, {42})}; };
    EXPECT_EQ(42, engine.GetKC2AddrOfConnectedDevice());
    // The question goes to 255, yet the engine's own address stays 4.
    EXPECT_EQ(255, m_Line.Requests().back().GetAddr());
    EXPECT_EQ(4, engine.GetKelmarCom2Address());
    m_Line.m_Script = nullptr;
    // A silent line gives 0.
    EXPECT_EQ(0, engine.GetKC2AddrOfConnectedDevice());
}

TEST_F(FirmwareUploadTest, EveryRequestAnsweredBusyIsResentWithTheBusyTag)
{
    TestEngine& engine = Engine();
    const std::string content = WriteFile("busy_content.bin", Bytes(130, 0x11));
    const std::string target = ::testing::TempDir() + "busy_download.bin";
    struct Case
    {
        const char* name;
        uint8_t command;
        std::function<void()> run;
    };
    // Each case drives one operation whose own command is refused twice before it is taken.
    const Case cases[] = {
        {"LED timer", KCTelegram::CMD_GETLEDTESTTIMER, [&] { engine.GetLedTestTimer(); }},
        {"brightness", KCTelegram::CMD_SETBRIGHTNESS, [&] { engine.SetSignBrightness(40); }},
        {"delete", KCTelegram::CMD_DELETECONTENT, [&] { engine.DeleteContentIDChecked(3); }},
        {"firmware poll", KCTelegram::CMD_POLLFIRMWARE, [&] { engine._PollControllerFirmwareMode(1, TIMEOUT); }},
        {"reset", KCTelegram::CMD_RESETCONTROLLER, [&] { engine.ResetController(true); }},
        {"set content", KCTelegram::CMD_SETCONTENT, [&] { engine.UploadCidOrConfigFile(content.c_str(), 9, 1); }},
        {"get content", KCTelegram::CMD_GETCONTENT, [&] { engine.DownloadContent(target.c_str(), 9, 1); }},
    };
    for (const Case& c : cases)
    {
        // The command under test is refused twice, then taken; everything else is taken at once.
        int busy = 2;
        Bytes received;
        // LED timer and content requests get two data bytes, and everything else gets the
        // accepting behaviour; busy and received belong to this iteration.
        m_Line.m_Script = [&](const KCSendTelegram& r_i)
        {
            if (r_i.GetCmd() == c.command && busy-- > 0)
                return std::vector<Bytes>{Answer(r_i, {}, 0x00, 0x80)};
            if (r_i.GetCmd() == KCTelegram::CMD_GETLEDTESTTIMER)
                return std::vector<Bytes>{Answer(r_i, {0, 1})};
            if (r_i.GetCmd() == KCTelegram::CMD_GETCONTENT)
                return std::vector<Bytes>{Answer(r_i, {1, 2})};
            return Accepting(r_i, received);
        };
        {
            // m_Sent is cleared under the line's lock, so the check below sees only this case's
            // requests.
            std::lock_guard<std::mutex> lock(m_Line.m_Lock);
            m_Line.m_Sent.clear();
        }
        EXPECT_NO_THROW(c.run()) << c.name;
        std::vector<uint8_t> tags;
        for (const KCSendTelegram& r : m_Line.Requests())
            if (r.GetCmd() == c.command && tags.size() < 3)
                tags.push_back(r.GetTag());
        ASSERT_EQ(3u, tags.size()) << c.name;
        // The first three sends of the command carry its own tag, then the busy tag 0, then its
        // own tag again, matching busy, busy, taken.
        EXPECT_EQ((std::vector<uint8_t>{tags[0], 0, tags[0]}), tags) << c.name;
    }
}

TEST_F(FirmwareUploadTest, LostAnswersDuringADownloadAreAskedForAgain)
{
    TestEngine& engine = Engine();
    // Every first request of a kind loses its answer (a dropped or unreadable frame).
    std::vector<Bytes> seen;
    // The whole frame, tag included, is the key, so a resend counts as seen only if it repeats the
    // earlier frame byte for byte.
    m_Line.m_Script = [&](const KCSendTelegram& r_i)
    {
        const Bytes frame(r_i.GetTelegramStream(), r_i.GetTelegramStream() + r_i.GetSize());
        const bool first = std::find(seen.begin(), seen.end(), frame) == seen.end();
        seen.push_back(frame);
        if (first && r_i.GetCmd() == KCTelegram::CMD_GETCONTENT)
        {
            Bytes garbled = Answer(r_i, {'x'});
            // Flipping bits of the last byte spoils the frame, so the content answer cannot be
            // read.
            garbled.back() ^= 0x55;
            return std::vector<Bytes>{garbled};
        }
        // Any other first request gets no answer at all, while the async-data request is always
        // answered with 0x00 0x01.
        if (first && r_i.GetCmd() != KCTelegram::CMD_GETASYNCDATA)
            return std::vector<Bytes>{};
        if (r_i.GetCmd() == KCTelegram::CMD_GETASYNCDATA)
            return std::vector<Bytes>{Answer(r_i, {0x00, 0x01})};
        if (r_i.GetCmd() == KCTelegram::CMD_GETCONTENT)
            return std::vector<Bytes>{Answer(r_i, {static_cast<uint8_t>('0' + r_i.GetSequenceCnt())})};
        return std::vector<Bytes>{Answer(r_i)};
    };
    const std::string target = ::testing::TempDir() + "lossy_download.bin";
    engine.DownloadContent(target.c_str(), 0x20, 1);
    // 0x00 0x01 asks for counters 1 and 0, and each answer is its counter as a digit; despite the
    // lost first answers, the file ends up as '1' then '0'.
    EXPECT_EQ((Bytes{'1', '0'}), ReadFile(target));
}

TEST_F(FirmwareUploadTest, ContentSizeLimits)
{
    // Content sizes are counted in sequences of MAX_SEQUENCEDATALEN bytes: 0 is refused, and so is
    // anything above 65535 full sequences.
    const size_t sequence = KCSendTelegram::MAX_SEQUENCEDATALEN;
    EXPECT_THROW(FirmwareUpload::CheckContentSize(0), KMRExceptionBase);
    EXPECT_NO_THROW(FirmwareUpload::CheckContentSize(1));
    EXPECT_NO_THROW(FirmwareUpload::CheckContentSize(65535 * sequence));
    // 65536 sequences: the sequence count would read as 0.
    EXPECT_THROW(FirmwareUpload::CheckContentSize(65535 * sequence + 1), KMRExceptionBase);
    EXPECT_THROW(FirmwareUpload::CheckContentSize(65536 * sequence), KMRExceptionBase);

    TestEngine& engine = Engine();
    // An empty content file fails before any request goes out.
    EXPECT_THROW(engine.UploadCidOrConfigFile(WriteFile("empty.cid", {}).c_str(), 1, 1), KMRExceptionBase);
    EXPECT_TRUE(m_Line.Requests().empty()) << "a refused content sends nothing";
}

TEST_F(FirmwareUploadTest, ARefusedStopReportsTheFirstRefusal)
{
    TestEngine& engine = Engine();
    const std::string path = WriteFile("stop_refused.bin", Bytes{1, 2, 3});
    int stops = 0;
    Bytes received;
    m_Line.m_Script = [&](const KCSendTelegram& r_i)
    {
        // The first stop is refused with the sequence error and the second gets a NACK (flags
        // 0x00); the engine must report the first refusal and have sent the stop twice.
        if (r_i.GetCmd() == KCTelegram::CMD_STOPUPLOAD)
            return std::vector<Bytes>{++stops == 1 ? Answer(r_i, {}, 0x01, 0, 0, 0x10) : Answer(r_i, {}, 0x00)};
        return Accepting(r_i, received);
    };
    try
    {
        engine.UploadCidOrConfigFile(path.c_str(), 7, 1);
        FAIL();
    }
    catch (const KMRExceptionBase& e)
    {
        EXPECT_STREQ("SEQUENCE error.", e.GetMessage());
    }
    EXPECT_EQ(2, stops);
}

TEST_F(FirmwareUploadTest, ACancelledProcedureStopsBeforeItsNextTelegram)
{
    TestEngine& engine = Engine(254, WriteFile("fw_cancel.img", Bytes(1000, 0x33)));
    int sequences = 0;
    // Cancellation is requested while the script handles the third sequence, so that telegram
    // still gets its answer.
    m_Line.m_Script = [&](const KCSendTelegram& r_i)
    {
        // The user presses Ctrl-C while the third sequence is on its way.
        if (r_i.GetCmd() == KCTelegram::CMD_SETCONTENTFIRMWARE && ++sequences == 3)
            KMRCancellation::Request();
        return std::vector<Bytes>{Answer(r_i)};
    };
    // The cancellation surfaces as KMRCancelledException, not as a plain failure.
    EXPECT_THROW(engine.UploadFile(), KMRCancelledException);
    const std::vector<uint8_t> commands = m_Line.Commands();
    EXPECT_EQ(KCTelegram::CMD_SETCONTENTFIRMWARE, commands.back())
        << "the telegram in flight was answered, no other sent";
    EXPECT_EQ(3, sequences);
    // Preparation steps that swallow failures do not swallow the cancellation.
    EXPECT_THROW(engine.DeleteContentID(1), KMRCancelledException);
    EXPECT_THROW(engine.SetDateTime(), KMRCancelledException);
}

TEST_F(FirmwareUploadTest, TheLastAnswerTellsWhereTheControllerWasNotTheAddressPolled)
{
    using E = FirmwareUpload::ELastAnswer;
    // The engine starts at FIRMWARE_MODE_ADDRESS, so its address alone must not be read as the
    // loader when nothing answers.
    TestEngine& engine = Engine(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
    // Silence while polling at 254: nothing is known, however the address looks.
    m_Line.m_Script = [](const KCSendTelegram&) { return std::vector<Bytes>{}; };
    EXPECT_FALSE(engine.CheckIfControllerIsReachable(0, nullptr));
    EXPECT_EQ(E::None, engine.GetLastAnswer());
    // Only the loader answers.
    m_Line.m_Script = [](const KCSendTelegram& r_i)
    { return r_i.GetCmd() == KCTelegram::CMD_POLLFIRMWARE ? std::vector<Bytes>{Answer(r_i)} : std::vector<Bytes>{}; };
    bool loader = false;
    EXPECT_TRUE(engine.CheckIfControllerIsReachable(0, &loader));
    EXPECT_TRUE(loader);
    // An answer only to the firmware poll records Loader and sets the flag.
    EXPECT_EQ(E::Loader, engine.GetLastAnswer());
    // Then the controller answers in user mode.
    m_Line.m_Script = [](const KCSendTelegram& r_i) { return std::vector<Bytes>{Answer(r_i)}; };
    // An answered user-mode poll replaces it with UserMode.
    EXPECT_TRUE(engine._PollControllerUSERMode(1, 100));
    EXPECT_EQ(E::UserMode, engine.GetLastAnswer());
}

TEST_F(FirmwareUploadTest, ALostAnswerToTheAddressChangeIsCheckedAtTheNewAddress)
{
    TestEngine& engine = Engine(4);
    uint8_t address = 4;
    // The controller takes the new address, but every answer to the change is lost.
    m_Line.m_Script = [&](const KCSendTelegram& r_i)
    {
        // The simulated controller answers only at its current address; the change telegram moves
        // it to the data byte's address and is never answered.
        if (r_i.GetAddr() != address)
            return std::vector<Bytes>{};
        if (r_i.GetCmd() == KCTelegram::CMD_SETSLAVEADDRESS)
        {
            address = r_i.GetData()[0];
            return std::vector<Bytes>{};
        }
        return std::vector<Bytes>{Answer(r_i)};
    };
    EXPECT_NO_THROW(engine.ChangeSlaveAddress(7));
    // The engine confirms the change by reaching address 7 and keeps that address.
    EXPECT_EQ(7, engine.GetKelmarCom2Address());
}

namespace
{
// Adds up the waits the phase lines announce.
class PhaseTotal : public IKMRUserInterface
{
public:
    EKMRAnswer MessageBox(const KMRString&, const KMRString&, EKMRIcon, EKMRButtons) override { return EKMRAnswer::Ok; }
    void SetWaitCursor(bool) override {}
    KMRString PickFolder(const KMRString&) override { return KMRString(); }
    std::vector<KMRString> PickOpenFiles(const KMRString&, bool) override { return {}; }
    KMRString PickSaveFile(const KMRString&) override { return KMRString(); }
    void ShowKelmarCom2Address(uint8_t) override {}
    IKMRProgressBar* GetProgressBar() override { return nullptr; }
    IKMRPaintPump* GetPaintPump() override { return nullptr; }
    // Adds each announced wait to the total and keeps a readable log line per phase, which is
    // printed when a bound check fails.
    void ShowPhase(const KMRString& text_i, uint32_t waitMs_i) override
    {
        m_ullAnnouncedMs += waitMs_i;
        m_strLines += std::string(text_i.GetString()) + ", " + std::to_string(waitMs_i) + " ms\n";
    }
    uint64_t m_ullAnnouncedMs = 0;
    std::string m_strLines;
};

// A transmission whose Send itself waits for the answer (as the PROFIBUS DP one writes and
// polls): with nobody answering, every Send spends its whole bound on the fake clock.
class SelfWaitingTransmission : public ScriptedTransmission, public IKMRExchangeBound
{
public:
    SelfWaitingTransmission(ScriptedLine& line_i, IKMRReceiver* receiver_i, IKMRTelegramFactory* factory_i,
                            FakeClock& clock_i, uint32_t sendMs_i)
        : ScriptedTransmission(line_i, receiver_i, factory_i), m_rClock(clock_i), m_ulSendMs(sendMs_i)
    {
    }
    // Sends through the scripted line, then moves the fake clock by the whole bound, like a send
    // that waits for an answer that never comes.
    void Send(KMRAbstractTelegram* telegram_i) override
    {
        ScriptedTransmission::Send(telegram_i);
        m_rClock.m_ulNow += m_ulSendMs;
    }
    // Reports the same bound that the clock is moved by.
    uint32_t GetSendBoundMs() const override { return m_ulSendMs; }

private:
    FakeClock& m_rClock;
    uint32_t m_ulSendMs;
};

class SilentLineFactory : public IKMRTransmissionFactory
{
public:
    SilentLineFactory(ScriptedLine& line_i, FakeClock& clock_i, uint32_t sendMs_i)
        : m_rLine(line_i), m_rClock(clock_i), m_ulSendMs(sendMs_i)
    {
    }
    // A sendMs of 0 gives a plain scripted transmission whose Send returns at once, and any other
    // value gives one that waits on the fake clock; each call returns a new object.
    KMRTransmission* CreateTransmission(IKMRReceiver* receiver_i, IKMRTelegramFactory* factory_i) override
    {
        if (m_ulSendMs == 0)
            return new ScriptedTransmission(m_rLine, receiver_i, factory_i);
        return new SelfWaitingTransmission(m_rLine, receiver_i, factory_i, m_rClock, m_ulSendMs);
    }

private:
    ScriptedLine& m_rLine;
    FakeClock& m_rClock;
    uint32_t m_ulSendMs;
};
} // namespace

// A controller that never answers: every wait runs to its end, on a clock that moves by the
// time-outs and the pauses, so the time the procedure takes is exactly the sum of its waits.
// The phase lines must bound it, and be no guess: what they announce is what it takes.
TEST_F(FirmwareUploadTest, ASilentControllerTakesAsLongAsThePhaseLinesSayAndNoLonger)
{
    using Dlg = KMRFirmwareUploadDlg;
    using Connection = KMRControllerConnection;
    using Wait = std::function<void(Connection&)>;
    // Reachability at address 9 within the UDP bound must fail on a silent line.
    const Wait reach = [](Connection& c_i) { EXPECT_FALSE(c_i.IsReachable(9, Dlg::REACH_UDP_MS, nullptr)); };
    struct Case
    {
        const char* name;
        int32_t timeoutMs;
        uint32_t sendMs; // how long the transmission's own Send waits for a silent slave
        Wait wait;
    };
    // Each case pairs a transport's time-out and send wait with a phase: the PROFIBUS DP cases add
    // 2300 ms to every send, and the others add nothing.
    const Case cases[] = {
        {"UDP: address and 254", Connection::UDP_TIMEOUT, 0, reach},
        {"UDP with --timeout 150", 150, 0, reach},
        {"pty: address and 254", Connection::SERIAL_TIMEOUT, 0,
         [](Connection& c_i) { EXPECT_FALSE(c_i.IsReachable(9, Dlg::REACH_SERIAL_MS, nullptr)); }},
        {"gateway: address and 254", Connection::PROFIBUS_TIMEOUT, 0,
         [](Connection& c_i) { EXPECT_FALSE(c_i.IsReachable(9, Dlg::REACH_PROFIBUS_TCP_MS, nullptr)); }},
        {"PROFIBUS: address and 254", Connection::PROFIBUS_TIMEOUT, 2300,
         [](Connection& c_i) { EXPECT_FALSE(c_i.IsReachable(9, Dlg::REACH_PROFIBUS_DP_MS, nullptr)); }},
        {"PROFIBUS: KelmarCom2 address", Connection::PROFIBUS_TIMEOUT, 2300,
         [](Connection& c_i) { EXPECT_EQ(0, c_i.GetEngine()->GetKC2AddrOfConnectedDevice()); }},
        {"pty: loader after the reset", Connection::SERIAL_TIMEOUT, 0,
         [](Connection& c_i)
         { EXPECT_FALSE(c_i.GetEngine()->CheckIfControllerIsReachable_FirmwareMode(Dlg::REACH_LOADER_MS)); }},
        {"UDP: new firmware in user mode", Connection::UDP_TIMEOUT, 0,
         [](Connection& c_i)
         { EXPECT_FALSE(c_i.GetEngine()->CheckIfControllerIsReachable_UserMode(Dlg::REACH_NEW_FIRMWARE_MS)); }},
    };
    // Pauses move the clock as far as they would sleep.
    KMRPause::SetHook([this](uint32_t ms_i) { m_pClock->m_ulNow += KMRPause::Scaled(ms_i); });
    // Each case gets a new user interface and connection, so the announced total covers only that
    // case.
    for (const Case& c : cases)
    {
        PhaseTotal ui;
        Connection connection(ui);
        connection.Open(std::make_unique<SilentLineFactory>(m_Line, *m_pClock, c.sendMs), c.timeoutMs, 9);
        // start and elapsed are read from the same clock that the time-outs and pauses move.
        const uint64_t start = m_pClock->m_ulNow;
        c.wait(connection);
        const uint64_t elapsed = m_pClock->m_ulNow - start;
        EXPECT_LE(elapsed, ui.m_ullAnnouncedMs) << c.name << "\n" << ui.m_strLines;
        // The elapsed time may fall short of the announcement by at most a fiftieth: an announced
        // 5000 ms allows 4900 to 5000.
        EXPECT_GE(elapsed, ui.m_ullAnnouncedMs - ui.m_ullAnnouncedMs / 50) << c.name << "\n" << ui.m_strLines;
    }
}

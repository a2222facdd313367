// The LEA transmission against the simulated outside libraries: which outside calls each
// request makes, in which order, and which answer (if any) reaches the receiver.
#include <KMRComm/KMRLEATransmission.h>

#include <KMRComm/IKMRReceiver.h>
#include <KMRComm/KMRLEACommunication.h>
#include <KMRComm/KMRLEALibraries.h>
#include <KMRComm/LEASendTelegram.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace std::string_literals;
using Calls = std::vector<std::string>;
using kmrtest::LogCapture;

// One simulated library, opened by the test beside the transmission (the same loaded
// object, so its control functions steer what the transmission calls).
class SimLibrary
{
public:
    // Opens lib<name>.so from the simulation directory. dlopen on a path the process already
    // loaded returns that same object with a raised reference count, so these controls change the
    // state that the transmission's own calls see. A null handle throws with the dlerror text,
    // which fails the fixture before any test body runs.
    explicit SimLibrary(const char* name_i)
        : m_pHandle(::dlopen((std::string(KMR_LEA_SIM_DIR) + "/lib" + name_i + ".so").c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (m_pHandle == nullptr)
            throw std::runtime_error(::dlerror());
    }
    // Each instance closes its handle exactly once, which is why copying is deleted.
    ~SimLibrary() { ::dlclose(m_pHandle); }
    SimLibrary(const SimLibrary&) = delete;
    SimLibrary& operator=(const SimLibrary&) = delete;

    // Every control call resolves its exported function by name through _Get at the moment of use.
    void Reset() { _Get<void (*)()>("KmrLeaSimReset")(); }
    // Sets the integer a named simulated function returns. For example, 0 for TrSetDevice makes
    // device selection fail in the tests below.
    void SetResult(const char* function_i, int32_t value_i)
    {
        _Get<void (*)(const char*, int32_t)>("KmrLeaSimSetResult")(function_i, value_i);
    }
    // The answer goes by data() and explicit size, so bytes after an embedded NUL survive, as the
    // five-byte "AB\0CD" of the trigger-file test needs. error_i becomes the error the simulated
    // transfer reports for that text.
    void SetAnswer(const std::string& text_i, const std::string& answer_i, int32_t error_i)
    {
        _Get<void (*)(const char*, const char*, int32_t, int32_t)>("KmrLeaSimSetAnswer")(
            text_i.c_str(), answer_i.data(), static_cast<int32_t>(answer_i.size()), error_i);
    }
    // Both libraries get the per-test device directory, and the file test's uploads, downloads and
    // deletions act on files there.
    void SetDeviceDirectory(const std::string& directory_i)
    {
        _Get<void (*)(const char*)>("KmrLeaSimSetDeviceDirectory")(directory_i.c_str());
    }
    // The log is read with two calls: the first, with no buffer, yields the length used to size
    // the string one byte larger, and the second fills it. Building the stream from c_str() stops
    // at the first NUL, so unused buffer bytes never become a line. Each newline-separated line is
    // one call, and the log is cleared afterwards, so the next TakeCalls sees only later calls.
    Calls TakeCalls()
    {
        auto log = _Get<int32_t (*)(char*, int32_t)>("KmrLeaSimCallLog");
        std::string text(static_cast<std::size_t>(log(nullptr, 0)) + 1, '\0');
        log(text.data(), static_cast<int32_t>(text.size()));
        Calls calls;
        std::istringstream lines(text.c_str());
        for (std::string line; std::getline(lines, line);)
            calls.push_back(line);
        _Get<void (*)()>("KmrLeaSimClearCalls")();
        return calls;
    }

private:
    // The dlsym result is cast to the function type named at the call site, and that type must
    // match the simulation's export.
    template <typename T> T _Get(const char* name_i) { return reinterpret_cast<T>(::dlsym(m_pHandle, name_i)); }
    void* m_pHandle;
};

// Holds copies of the telegram fields taken during OnReceive, so checks can run later on the test
// thread; thread records which thread delivered the answer.
struct Answer
{
    unsigned char addr = 0;
    unsigned char tag = 0;
    unsigned char cmd = 0;
    std::string text;
    unsigned int status = 0;
    std::string data;
    unsigned char error1 = 0;
    std::thread::id thread;
};

class AnswerReceiver : public IKMRReceiver
{
public:
    // Runs on the transmission's delivery thread. The Answer is filled before the lock is taken,
    // so only the append and the wake-up are serialised with WaitFor.
    void OnReceive(KMRAbstractTelegram* pTelegram_i) override
    {
        Answer answer;
        answer.addr = pTelegram_i->GetAddr();
        answer.tag = pTelegram_i->GetTag();
        answer.cmd = pTelegram_i->GetCmd();
        answer.text = pTelegram_i->GetStatusReturnString().ToStdString();
        answer.status = pTelegram_i->GetStatusReturn();
        // Data is copied only when present and by its reported size, so embedded NUL bytes are
        // kept and a telegram without data yields an empty string.
        if (pTelegram_i->GetData() != nullptr)
            answer.data.assign(reinterpret_cast<const char*>(pTelegram_i->GetData()), pTelegram_i->GetDataSize());
        answer.error1 = pTelegram_i->GetError1();
        answer.thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Answers.push_back(answer);
        m_Changed.notify_all();
    }
    // Blocks until at least count_i answers have arrived and returns a copy of all of them, which
    // can be more than asked; callers compare the size to catch extras. There is no timeout, so an
    // answer that never comes keeps the test waiting here.
    std::vector<Answer> WaitFor(std::size_t count_i)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [&] { return m_Answers.size() >= count_i; });
        return m_Answers;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<Answer> m_Answers;
};

// The device number and the configuration file reappear in the expected call strings SET_DEVICE
// and CONNECT_INIT.
constexpr unsigned char DEVICE = 3;
const char* const CONFIG_FILE = "lea.cfg";

class KMRLEATransmissionTest : public ::testing::Test
{
protected:
    // Overwrites the library search variable once for the whole suite, so the process-wide
    // communication instance finds the simulated libraries.
    static void SetUpTestSuite() { ::setenv(KMR_LEA_PATH_VARIABLE, KMR_LEA_SIM_DIR, 1); }

    // Each test gets its own directory named after it, under TEST_TMPDIR when set and otherwise
    // /tmp. It is wiped first so files left by an earlier run cannot satisfy the file checks.
    void SetUp() override
    {
        const char* tmp = std::getenv("TEST_TMPDIR");
        m_Dir = fs::path(tmp != nullptr ? tmp : "/tmp") /
                ("lea-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir / "device");
        // Both simulations are reset and pointed at the fresh device directory before any
        // transmission exists.
        for (SimLibrary* library : {&m_Transport, &m_Files})
        {
            library->Reset();
            library->SetDeviceDirectory((m_Dir / "device").string());
        }
        m_Config.SetDeviceNr(DEVICE);
        m_Config.SetLEAConfigurationFile(CONFIG_FILE);
    }
    void TearDown() override
    {
        // The transmission is stopped before its directory is removed.
        _Drop();
        fs::remove_all(m_Dir);
    }

    // A new transmission with a new receiver (the previous pair is given up first).
    KMRLEATransmission& Transmission(KMRLEACommunication& communication_i)
    {
        // Giving up the previous pair first keeps only one transmission alive, and _Drop also
        // discards the calls its shutdown made.
        _Drop();
        m_pReceiver = std::make_unique<AnswerReceiver>();
        // The transmission keeps the raw receiver pointer, so the receiver must outlive it; _Drop
        // resets them in that order.
        m_pTransmission = std::make_unique<KMRLEATransmission>(m_Config, m_pReceiver.get(), nullptr, communication_i);
        return *m_pTransmission;
    }
    std::vector<Answer> WaitFor(std::size_t count_i) { return m_pReceiver->WaitFor(count_i); }
    KMRLEATransmission& Transmission() { return Transmission(m_Communication); }
    // A request that is always answered: what arrived before it shows what the requests
    // before it produced, without waiting on time.
    Answer Fence(std::size_t expected_i)
    {
        // Selection is forced to succeed because several tests set it to 0 and the fence must
        // still be answered; the file test shows that downloading a missing file is answered even
        // on failure. This setting stays in force after the fence.
        m_Transport.SetResult("TrSetDevice", 1);
        LEASendTelegram fence(0x42, 0x99, LEATelegram::CMD_STARTDOWNLOAD, KMRString("none"), KMRString("none"));
        m_pTransmission->Send(&fence);
        // Counting works because Send makes its library calls before returning and answers arrive
        // in send order. The count is exactly expected_i earlier answers plus the fence, so
        // Fence(0) proves no earlier request was answered.
        const auto answers = WaitFor(expected_i + 1);
        EXPECT_EQ(expected_i + 1, answers.size()) << "answers before the fence";
        return answers.back();
    }
    // Reads the whole file as bytes; a missing file yields an empty string rather than an error.
    static std::string Read(const fs::path& file_i)
    {
        std::ifstream in(file_i, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The stream is a temporary, so the file is flushed and closed before the next statement.
    static void Write(const fs::path& file_i, const std::string& bytes_i)
    {
        std::ofstream(file_i, std::ios::binary) << bytes_i;
    }

    // The simulations are opened when the fixture is built. Because they are declared first, they
    // are closed last, after the transmission and communication members are destroyed.
    SimLibrary m_Transport{KMR_LEA_TRANSPORT_LIBRARY};
    SimLibrary m_Files{KMR_LEA_FILE_LIBRARY};
    KMRLEACommunication m_Communication;
    KMRLEACommConfig m_Config;
    std::unique_ptr<AnswerReceiver> m_pReceiver;
    std::unique_ptr<KMRLEATransmission> m_pTransmission;
    fs::path m_Dir;

    // Uninitialises before destruction, then destroys the transmission before the receiver it
    // points to. It also clears the transport call log so the next expectations start empty; with
    // no transmission, it only clears the log.
    void _Drop()
    {
        if (m_pTransmission)
            m_pTransmission->UnInitialize();
        m_pTransmission.reset();
        m_pReceiver.reset();
        m_Transport.TakeCalls();
    }
};

const std::string CONNECT_INIT = std::string("TrInitTransportDriver(") + CONFIG_FILE + ")";
const std::string SET_DEVICE = "TrSetDevice(3)";

// The expected line puts timeoutA before timeoutB, although the parameters come in the other
// order. Transfer("X") gives "TrAnsferData(X,5000,8000,49)", and Transfer("TRIGGER=60", 5000)
// gives "TrAnsferData(TRIGGER=60,5000,5000,49)".
std::string Transfer(const std::string& text_i, int timeoutB_i = 8000, int timeoutA_i = 5000)
{
    return "TrAnsferData(" + text_i + "," + std::to_string(timeoutA_i) + "," + std::to_string(timeoutB_i) + ",49)";
}
} // namespace

TEST_F(KMRLEATransmissionTest, TextCommandConnectsTransfersAndAnswersOnTheDeliveryThread)
{
    // GETTEMP is answered with error 9, which the second request turns into status 9.
    m_Transport.SetAnswer("GETBRIGHT", "OTbright=7", 0);
    m_Transport.SetAnswer("GETTEMP", "ET0110:disk full", 9);
    auto& transmission = Transmission();
    LEASendTelegram brightness(5, 0x21, LEATelegram::CMD_GETBRIGHTNESS, KMRString("GETBRIGHT"));
    // While disconnected, the first request logs a selection, the driver start with the configured
    // file, a second selection and then the transfer. TakeCalls right after Send sees all of them,
    // while the answers are awaited separately.
    transmission.Send(&brightness);
    EXPECT_TRUE(transmission.IsConnected());
    EXPECT_EQ((Calls{SET_DEVICE, CONNECT_INIT, SET_DEVICE, Transfer("GETBRIGHT")}), m_Transport.TakeCalls());

    // Connected: the device is selected before each transfer, the driver is not restarted.
    // An error answer is answered too, with its code as the status return.
    LEASendTelegram failing(5, 0x22, LEATelegram::CMD_READVARIABLE, KMRString("GETTEMP"));
    transmission.Send(&failing);
    EXPECT_EQ((Calls{SET_DEVICE, Transfer("GETTEMP")}), m_Transport.TakeCalls());

    const auto answers = WaitFor(2);
    ASSERT_EQ(2u, answers.size());
    EXPECT_EQ(5, answers[0].addr);
    EXPECT_EQ(0x21, answers[0].tag);
    EXPECT_EQ(LEATelegram::CMD_GETBRIGHTNESS, answers[0].cmd);
    EXPECT_EQ("OTbright=7", answers[0].text);
    EXPECT_EQ(0u, answers[0].status);
    // The answer arrives on a thread other than the sender's.
    EXPECT_NE(std::this_thread::get_id(), answers[0].thread);
    EXPECT_EQ("ET0110:disk full", answers[1].text);
    EXPECT_EQ(9u, answers[1].status);
    EXPECT_EQ(0x44, answers[1].error1);
    // Text commands never reach the file library.
    EXPECT_TRUE(m_Files.TakeCalls().empty());
}

TEST_F(KMRLEATransmissionTest, TriggerVariableIsTransferredFirstAndActivationSendsASecondText)
{
    // The configured trigger text is itself transferred ahead of the command, with 5000 in the
    // timeoutB place instead of 8000.
    m_Config.SetTriggerCommTimeoutVariableName("TRIGGER=60");
    auto& transmission = Transmission();
    ASSERT_TRUE(transmission.EstablishConnection());
    // The connection calls are discarded so that only the activation's calls are compared.
    m_Transport.TakeCalls();
    LEASendTelegram activate(1, 2, LEATelegram::CMD_ACTIVATECONTENT, KMRString("ACT 12"), KMRString("PIC=12"));
    m_Transport.SetAnswer("PIC=12", "ER0001:fault", 4);
    transmission.Send(&activate);
    EXPECT_EQ((Calls{SET_DEVICE, Transfer("TRIGGER=60", 5000), Transfer("ACT 12"), Transfer("PIC=12")}),
              m_Transport.TakeCalls());
    // One answer, from the first text; the second text's outcome is not reported.
    Fence(1);
    // ACT 12 has no set answer, and its answer is a plain OT with status 0; the ER0001 error set
    // for PIC=12 appears nowhere.
    EXPECT_EQ("OT", WaitFor(1)[0].text);
    EXPECT_EQ(0u, WaitFor(1)[0].status);
}

TEST_F(KMRLEATransmissionTest, RequestsThatEndWithoutAnswer)
{
    auto& transmission = Transmission();
    ASSERT_TRUE(transmission.EstablishConnection());
    m_Transport.TakeCalls();

    // A request to address 0xFF is transferred but, as the final Fence(0) shows, it is not
    // answered.
    LEASendTelegram broadcast(0xFF, 1, LEATelegram::CMD_POLL, KMRString("POLL"));
    transmission.Send(&broadcast);
    EXPECT_EQ((Calls{SET_DEVICE, Transfer("POLL")}), m_Transport.TakeCalls()) << "a broadcast is still sent";

    LEASendTelegram unknown(1, 1, 0x26, KMRString("X"));
    transmission.Send(&unknown);
    EXPECT_TRUE(m_Transport.TakeCalls().empty()) << "an unknown command calls nothing";

    // Connected, the device cannot be selected: nothing more happens.
    m_Transport.SetResult("TrSetDevice", 0);
    LEASendTelegram poll(1, 1, LEATelegram::CMD_POLL, KMRString("POLL"));
    transmission.Send(&poll);
    EXPECT_EQ((Calls{SET_DEVICE}), m_Transport.TakeCalls());
    EXPECT_TRUE(transmission.IsConnected());

    // None of the three requests above was answered.
    Fence(0);
}

TEST_F(KMRLEATransmissionTest, DeviceSelectionFailureWhileDisconnected)
{
    struct Case
    {
        bool ethernet;
        unsigned char cmd;
        Calls calls;
    };
    const Case cases[] = {
        // Serial mode tries to connect (and gives the driver up when that fails).
        {false, LEATelegram::CMD_POLL, {SET_DEVICE, CONNECT_INIT, SET_DEVICE, "TrKillTransportDriver()"}},
        {false, LEATelegram::CMD_TRIGGERFILEREAD, {SET_DEVICE, CONNECT_INIT, SET_DEVICE, "TrKillTransportDriver()"}},
        // An upload only closes.
        {false, LEATelegram::CMD_STARTUPLOAD, {SET_DEVICE, "TrKillTransportDriver()"}},
        // Over Ethernet nothing more happens.
        {true, LEATelegram::CMD_POLL, {SET_DEVICE}},
        {true, LEATelegram::CMD_STARTUPLOAD, {SET_DEVICE}},
    };
    // Transmission() replaces the previous pair, so each case starts disconnected with its own
    // receiver, and Fence(0) counts only this case's answers.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.cmd) + (c.ethernet ? " ethernet" : " serial"));
        m_Config.SetEthernet(c.ethernet);
        auto& transmission = Transmission();
        // Selection is failed after creating the transmission, since the previous iteration's
        // Fence set it back to 1.
        m_Transport.SetResult("TrSetDevice", 0);
        LEASendTelegram request(1, 1, c.cmd, KMRString("A"), KMRString("B"));
        transmission.Send(&request);
        EXPECT_EQ(c.calls, m_Transport.TakeCalls());
        EXPECT_FALSE(transmission.IsConnected());
        Fence(0);
    }
}

TEST_F(KMRLEATransmissionTest, LostConnectionIsClosedInSerialModeAndReestablishedByTheNextRequest)
{
    for (const bool ethernet : {false, true})
    {
        SCOPED_TRACE(ethernet ? "ethernet" : "serial");
        m_Config.SetEthernet(ethernet);
        auto& transmission = Transmission();
        ASSERT_TRUE(transmission.EstablishConnection());
        m_Transport.TakeCalls();
        // This lowercase answer with error 3 is what both modes treat as a lost link below.
        m_Transport.SetAnswer("LOST", "et50 link down", 3);
        // "ET50" without an error is an ordinary answer.
        m_Transport.SetAnswer("QUIET", "ET5000", 0);
        LEASendTelegram lost(1, 1, LEATelegram::CMD_POLL, KMRString("LOST"));
        transmission.Send(&lost);
        if (ethernet)
        {
            EXPECT_EQ((Calls{SET_DEVICE, Transfer("LOST")}), m_Transport.TakeCalls());
            EXPECT_TRUE(transmission.IsConnected());
        }
        else
        {
            // Serial mode kills the driver right after the transfer and reports itself
            // disconnected, while Ethernet stays connected.
            EXPECT_EQ((Calls{SET_DEVICE, Transfer("LOST"), "TrKillTransportDriver()"}), m_Transport.TakeCalls());
            EXPECT_FALSE(transmission.IsConnected());
        }
        LEASendTelegram next(1, 2, LEATelegram::CMD_POLL, KMRString("QUIET"));
        transmission.Send(&next);
        if (ethernet)
            EXPECT_EQ((Calls{SET_DEVICE, Transfer("QUIET")}), m_Transport.TakeCalls());
        else
            EXPECT_EQ((Calls{SET_DEVICE, CONNECT_INIT, SET_DEVICE, Transfer("QUIET")}), m_Transport.TakeCalls());
        // The single answer has tag 2, so the lost request itself was not answered in either mode;
        // in serial mode the next request reconnected first.
        const auto answers = WaitFor(1);
        ASSERT_EQ(1u, answers.size());
        EXPECT_EQ(2, answers[0].tag);
        EXPECT_EQ("ET5000", answers[0].text);
    }
}

TEST_F(KMRLEATransmissionTest, EstablishConnectionOutcomes)
{
    auto& transmission = Transmission();
    m_Transport.SetResult("TrInitTransportDriver", 0);
    // A failed driver start returns false after that one call, with no selection attempted.
    EXPECT_FALSE(transmission.EstablishConnection());
    EXPECT_EQ((Calls{CONNECT_INIT}), m_Transport.TakeCalls());
    m_Transport.SetResult("TrInitTransportDriver", 1);
    m_Transport.SetResult("TrSetDevice", 0);
    // A started driver whose selection fails also returns false, and no TrKillTransportDriver is
    // logged.
    EXPECT_FALSE(transmission.EstablishConnection());
    EXPECT_EQ((Calls{CONNECT_INIT, SET_DEVICE}), m_Transport.TakeCalls());
    // Any nonzero selection result connects here (only sending insists on exactly 1).
    m_Transport.SetResult("TrSetDevice", 2);
    transmission.Initialize();
    EXPECT_TRUE(transmission.IsConnected());
    m_Transport.TakeCalls();
    // Once connected, EstablishConnection returns true without making any call.
    EXPECT_TRUE(transmission.EstablishConnection());
    EXPECT_TRUE(m_Transport.TakeCalls().empty()) << "a connected transmission calls nothing";
    EXPECT_TRUE(transmission.CloseConnection());
    EXPECT_FALSE(transmission.IsConnected());
    EXPECT_EQ((Calls{"TrKillTransportDriver()"}), m_Transport.TakeCalls());
}

TEST_F(KMRLEATransmissionTest, FileUploadDownloadAndDeletion)
{
    LogCapture log("org.kelmar.comm.LEATransmission");
    auto& transmission = Transmission();
    const fs::path local = m_Dir / "content.bin";
    // The length 11 is passed explicitly so the embedded NUL does not end the string.
    const std::string bytes("\x01\x02\x00\xFFpicture", 11);
    Write(local, bytes);

    // While disconnected, the upload connects first. TrWriteFile takes the device name before the
    // local path, and the simulation copies the bytes into the device directory.
    LEASendTelegram upload(4, 1, LEATelegram::CMD_STARTUPLOAD, KMRString(local.c_str()), KMRString("pic1.bin"));
    transmission.Send(&upload);
    EXPECT_EQ((Calls{SET_DEVICE, CONNECT_INIT, SET_DEVICE, "TrWriteFile(pic1.bin," + local.string() + ",0,49)"}),
              m_Transport.TakeCalls());
    EXPECT_EQ(bytes, Read(m_Dir / "device" / "pic1.bin"));

    // A missing local file still reaches TrWriteFile. Its answer has empty text and status 2, and
    // it is the only request that logs the Startupload line.
    LEASendTelegram missing(4, 2, LEATelegram::CMD_STARTUPLOAD, KMRString("/no/such/file"), KMRString("x.bin"));
    transmission.Send(&missing);

    const fs::path back = m_Dir / "back.bin";
    LEASendTelegram download(4, 3, LEATelegram::CMD_STARTDOWNLOAD, KMRString("pic1.bin"), KMRString(back.c_str()));
    transmission.Send(&download);
    // The download copies the device file back to the local path.
    EXPECT_EQ(bytes, Read(back));
    LEASendTelegram downloadMissing(4, 4, LEATelegram::CMD_STARTDOWNLOAD, KMRString("gone.bin"),
                                    KMRString(back.c_str()));
    transmission.Send(&downloadMissing);

    Write(m_Dir / "device" / "pic2.bin", "2");
    Write(m_Dir / "device" / "keep.txt", "k");
    // The pattern *.bin in "." removes only the .bin files of the device directory and leaves
    // keep.txt.
    LEASendTelegram remove(4, 5, LEATelegram::CMD_DELETEFILE, KMRString("."), KMRString("*.bin"));
    transmission.Send(&remove);
    EXPECT_FALSE(fs::exists(m_Dir / "device" / "pic1.bin"));
    EXPECT_FALSE(fs::exists(m_Dir / "device" / "pic2.bin"));
    EXPECT_TRUE(fs::exists(m_Dir / "device" / "keep.txt"));
    // With FsDeleteFiles returning 0, the deletion is refused and answered ET0115 with status 0.
    m_Files.SetResult("FsDeleteFiles", 0);
    LEASendTelegram refused(4, 6, LEATelegram::CMD_DELETEFILE, KMRString("."), KMRString("*"));
    transmission.Send(&refused);

    // File commands select the device without checking the connection.
    EXPECT_EQ(
        (Calls{SET_DEVICE, "TrWriteFile(x.bin,/no/such/file,0,49)", SET_DEVICE, SET_DEVICE, SET_DEVICE, SET_DEVICE}),
        m_Transport.TakeCalls());
    EXPECT_EQ((Calls{"FsReadFile(pic1.bin," + back.string() + ",1)", "FsReadFile(gone.bin," + back.string() + ",1)",
                     "FsDeleteFiles(.,*.bin,1)", "FsDeleteFiles(.,*,1)"}),
              m_Files.TakeCalls());

    struct Expected
    {
        unsigned char cmd;
        std::string text;
        unsigned int status;
    };
    // Success reads status 1 for downloads and deletions but 0 for the upload; failures read 2,
    // except the refused deletion.
    const Expected expected[] = {
        {LEATelegram::CMD_STARTUPLOAD, "", 0},     {LEATelegram::CMD_STARTUPLOAD, "", 2},
        {LEATelegram::CMD_STARTDOWNLOAD, "OT", 1}, {LEATelegram::CMD_STARTDOWNLOAD, "ET0115", 2},
        {LEATelegram::CMD_DELETEFILE, "OT", 1},    {LEATelegram::CMD_DELETEFILE, "ET0115", 0}};
    const auto answers = WaitFor(6);
    ASSERT_EQ(6u, answers.size());
    for (std::size_t i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        // Answers arrive in send order, with tags 1 to 6.
        EXPECT_EQ(i + 1, answers[i].tag);
        EXPECT_EQ(expected[i].cmd, answers[i].cmd);
        EXPECT_EQ(expected[i].text, answers[i].text);
        EXPECT_EQ(expected[i].status, answers[i].status);
    }
    EXPECT_EQ(1u, log.LinesStartingWith("DEBUG Startupload iError:2").size());
}

TEST_F(KMRLEATransmissionTest, TriggerFileReadTakesNoMoreBytesThanTheLibraryReturned)
{
    auto& transmission = Transmission();
    const std::string file("AB\0CD", 5);
    m_Transport.SetAnswer("READ trig.dat", file, 0);
    m_Transport.SetAnswer("READ none", "", 6);
    struct Case
    {
        const char* text;
        int wanted;
        std::string data;
        unsigned int status;
    };
    // Data is bounded by both the wanted count and the bytes the library returned. A count of 3
    // gives "AB\0", 5 and 4096 give all five bytes, -1 gives nothing, and the failing read gives
    // nothing with status 6.
    const Case cases[] = {
        {"READ trig.dat", 3, "AB\0"s, 0},                                   // fewer than there are
        {"READ trig.dat", 5, file, 0},    {"READ trig.dat", 4096, file, 0}, // more than the library returned: bounded
        {"READ trig.dat", -1, "", 0},     {"READ none", 100, "", 6},
    };
    for (const Case& c : cases)
    {
        // Every read goes to address 0xFF, yet each one is answered, unlike the broadcast poll.
        LEASendTelegram read(0xFF, 7, LEATelegram::CMD_TRIGGERFILEREAD, KMRString(c.text), c.wanted);
        transmission.Send(&read);
    }
    const auto answers = WaitFor(std::size(cases));
    ASSERT_EQ(std::size(cases), answers.size()) << "the address is not checked";
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].data, answers[i].data);
        EXPECT_EQ(cases[i].status, answers[i].status);
    }
    EXPECT_EQ("AB", answers[1].text) << "the return text ends at the first NUL";
}

TEST_F(KMRLEATransmissionTest, MissingLibraryOrFunctionFailsTheRequestWithoutCallingIt)
{
    LogCapture log("org.kelmar.comm.leatransmission");
    {
        // Neither named library exists, and each failed load logs one error.
        KMRLEACommunication none("kmrleamissing", "kmrleamissingtoo");
        EXPECT_FALSE(none.IsTransportLibraryLoaded());
        EXPECT_FALSE(none.IsFileLibraryLoaded());
        EXPECT_EQ(2u, log.LinesStartingWith("ERROR Unable to load the LEA").size());
        auto& transmission = Transmission(none);
        EXPECT_FALSE(transmission.EstablishConnection());
        LEASendTelegram poll(1, 1, LEATelegram::CMD_POLL, KMRString("POLL"));
        transmission.Send(&poll); // no device selection: no answer
        LEASendTelegram download(1, 2, LEATelegram::CMD_STARTDOWNLOAD, KMRString("a"), KMRString("b"));
        // The download is answered ET0115 with the module-not-found code, and the log names the
        // missing FsReadFile.
        transmission.Send(&download);
        const auto answers = WaitFor(1);
        ASSERT_EQ(1u, answers.size());
        EXPECT_EQ(2, answers[0].tag);
        EXPECT_EQ("ET0115", answers[0].text);
        EXPECT_EQ(static_cast<unsigned>(KMRLEACommunication::ERROR_MOD_NOT_FOUND), answers[0].status);
        EXPECT_FALSE(log.LinesStartingWith("ERROR LEA library libkmrleamissingtoo.so not loaded; FsReadFile").empty());
        // Dropping here makes sure the transmission is gone before the communication object it was
        // built with is destroyed at the closing brace.
        _Drop();
    }
    {
        // A transport library without TrAnsferData and TrWriteFile.
        KMRLEACommunication partial("kmrleapartial", KMR_LEA_FILE_LIBRARY);
        EXPECT_TRUE(partial.IsTransportLibraryLoaded());
        auto& transmission = Transmission(partial);
        LEASendTelegram poll(1, 3, LEATelegram::CMD_POLL, KMRString("POLL"));
        transmission.Send(&poll);
        LEASendTelegram read(1, 4, LEATelegram::CMD_TRIGGERFILEREAD, KMRString("READ"), 10);
        transmission.Send(&read);
        LEASendTelegram upload(1, 5, LEATelegram::CMD_STARTUPLOAD, KMRString("a"), KMRString("b"));
        transmission.Send(&upload);
        // Poll, trigger read and upload each need a missing function, and each is answered with
        // the procedure-not-found code and no data.
        const auto answers = WaitFor(3);
        ASSERT_EQ(3u, answers.size());
        for (std::size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(i + 3, answers[i].tag);
            EXPECT_EQ(static_cast<unsigned>(KMRLEACommunication::ERROR_PROC_NOT_FOUND), answers[i].status);
            EXPECT_EQ("", answers[i].data);
        }
        EXPECT_FALSE(
            log.LinesStartingWith("ERROR LEA library libkmrleapartial.so has no function TrAnsferData").empty());
        _Drop();
    }
}

TEST_F(KMRLEATransmissionTest, ProcessInstanceLoadsTheLibrariesFromTheEnvironmentsDirectory)
{
    // GetInstance returns the same object each time, with paths built from the variable set in
    // SetUpTestSuite.
    KMRLEACommunication* instance = KMRLEACommunication::GetInstance();
    ASSERT_EQ(instance, KMRLEACommunication::GetInstance());
    EXPECT_EQ(std::string(KMR_LEA_SIM_DIR) + "/libkmrleatransport.so", instance->GetTransportLibraryPath());
    EXPECT_EQ(std::string(KMR_LEA_SIM_DIR) + "/libkmrleafiles.so", instance->GetFileLibraryPath());
    m_pReceiver = std::make_unique<AnswerReceiver>();
    // Built without a communication argument, the transmission uses the process instance, whose
    // calls land in the same simulation that m_Transport reads. It is stored in the fixture so
    // that TearDown uninitialises it.
    m_pTransmission = std::make_unique<KMRLEATransmission>(m_Config, m_pReceiver.get(), nullptr);
    m_pTransmission->Initialize();
    EXPECT_TRUE(m_pTransmission->IsConnected());
    // Initialize starts the driver before selecting, unlike Send from a disconnected state, which
    // selects first.
    EXPECT_EQ((Calls{CONNECT_INIT, SET_DEVICE}), m_Transport.TakeCalls());
}

TEST_F(KMRLEATransmissionTest, ConcurrentSendersAreAllAnswered)
{
    auto& transmission = Transmission();
    transmission.Initialize();
    constexpr int PER_THREAD = 50;
    std::vector<std::thread> senders;
    // Three threads send 50 polls each on one transmission at the same time. Tags repeat across
    // threads, so only the total of 150 answers is checked.
    for (int t = 0; t < 3; ++t)
        senders.emplace_back(
            [&, t]
            {
                for (int i = 0; i < PER_THREAD; ++i)
                {
                    LEASendTelegram poll(static_cast<unsigned char>(t), static_cast<unsigned char>(i),
                                         LEATelegram::CMD_POLL, KMRString("POLL"));
                    transmission.Send(&poll);
                }
            });
    for (auto& sender : senders)
        sender.join();
    const auto answers = WaitFor(3 * PER_THREAD);
    EXPECT_EQ(3u * PER_THREAD, answers.size());
}

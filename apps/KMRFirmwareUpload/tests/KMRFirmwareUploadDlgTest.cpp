// The main dialog's logic without a screen: flash-script items, log files and connections.
#include "KMRFirmwareUploadDlg.h"

#include "KMRPause.h"
#include "KMRUDPControllerTransmission.h"
#include "KMRUploadFileDlg.h"
#include "ScriptedTransmission.h"

#include "KMRSim/KMRSimServer.h"

#include <KMRComm/KCTelegram.h>
#include <KMRComm/KMRKCReceiveTelegramFactory.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Records what the user would have seen.
class RecordingUI : public IKMRUserInterface
{
public:
    // Each box is kept as "title: text" and answered Yes, so any question the dialog asks goes on
    // as if the user agreed.
    EKMRAnswer MessageBox(const KMRString& text_i, const KMRString& title_i, EKMRIcon, EKMRButtons) override
    {
        m_Boxes.push_back(std::string(title_i.GetString()) + ": " + text_i.GetString());
        return EKMRAnswer::Yes;
    }
    void SetWaitCursor(bool) override {}
    KMRString PickFolder(const KMRString&) override { return KMRString(); }
    std::vector<KMRString> PickOpenFiles(const KMRString&, bool) override { return {}; }
    KMRString PickSaveFile(const KMRString&) override { return KMRString(); }
    void ShowKelmarCom2Address(uint8_t) override {}
    IKMRProgressBar* GetProgressBar() override { return nullptr; }
    IKMRPaintPump* GetPaintPump() override { return nullptr; }
    // Log entries are appended to one string with no separator added; tests only search it with
    // find.
    void OnLogEntry(const KMRString& text_i) override { m_Log += text_i.GetString(); }
    // Each phase is kept as its text, a slash and its wait in milliseconds, for example
    // "text/250".
    void ShowPhase(const KMRString& text_i, uint32_t waitMs_i) override
    {
        m_Phases.push_back(std::string(text_i.GetString()) + "/" + std::to_string(waitMs_i));
    }

    // Counts boxes that contain text_i rather than occurrences, so a box that names it twice still
    // counts once.
    size_t BoxesContaining(const std::string& text_i) const
    {
        size_t count = 0;
        for (const std::string& box : m_Boxes)
            count += box.find(text_i) != std::string::npos ? 1 : 0;
        return count;
    }

    std::vector<std::string> m_Boxes;
    std::vector<std::string> m_Phases;
    std::string m_Log;
};

// Gives each test its own empty folder, a pause hook that does nothing and a UDP simulator that is
// started before the test and stopped after it.
class FlashScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Joining TempDir with the test's name keeps tests apart on disk; remove_all first clears
        // anything an earlier run of the same test left there.
        m_Dir = fs::path(::testing::TempDir()) /
                (std::string("kmr_dlg_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
        KMRPause::SetHook([](uint32_t) {});
        m_Sim.StartUdp();
    }
    void TearDown() override
    {
        // The simulator is stopped before the hook is cleared and the folder removed, the reverse
        // of SetUp's order.
        m_Sim.Stop();
        // An empty function clears the hook set in SetUp so it does not carry over into tests
        // outside this fixture.
        KMRPause::SetHook({});
        fs::remove_all(m_Dir);
    }
    // Wraps items_i in one FlashScript root and overwrites flash.xml; the temporary stream is
    // flushed and closed at the end of the statement, before the path is returned.
    fs::path Script(const std::string& items_i)
    {
        const fs::path path = m_Dir / "flash.xml";
        std::ofstream(path) << "<FlashScript>" << items_i << "</FlashScript>\n";
        return path;
    }
    // A UDP item for KC2 address 1 aimed at the simulator's port on loopback, with an empty
    // LocalIP and LocalPort 0.
    std::string UdpItem(const fs::path& image_i) const
    {
        return "<FlashItem ImageFile=\"" + image_i.string() +
               "\" ConnectionType=\"UDP\" KC2Addr=\"1\" RemoteIP=\"127.0.0.1\" RemotePort=\"" +
               std::to_string(m_Sim.Port()) + "\" LocalIP=\"\" LocalPort=\"0\"/>";
    }

    fs::path m_Dir;
    KMRSimServer m_Sim;
    RecordingUI m_UI;
};
} // namespace

// ComPort "3" comes back as "COM3", while a device path and a "sim:" path come back unchanged. The
// lower-case "serial" type of the third item is read too, and the description of item i+1 shows
// the same name after ", Comport: ".
TEST(KMRFirmwareUploadDlg, ComPortTakesANumberOrADevicePath)
{
    const fs::path path = fs::path(::testing::TempDir()) / "comports.xml";
    std::ofstream(path)
        << "<FlashScript>"
           "<FlashItem ImageFile=\"a.img\" ConnectionType=\"Serial\" ComPort=\"3\" KC2Addr=\"1\"/>"
           "<FlashItem ImageFile=\"a.img\" ConnectionType=\"Serial\" ComPort=\"/dev/pts/0\" KC2Addr=\"1\"/>"
           "<FlashItem ImageFile=\"a.img\" ConnectionType=\"serial\" ComPort=\"sim:/tmp/line\" KC2Addr=\"1\"/>"
           "</FlashScript>";
    RecordingUI ui;
    KMRFirmwareUploadDlg dialog(ui);
    const char* expected[] = {"COM3", "/dev/pts/0", "sim:/tmp/line"};
    for (uint8_t i = 0; i < 3; ++i)
    {
        KMRFirmwareUploadDlg::T_FLASHITEM item;
        // The third argument is the zero-based index of the FlashItem in the script, so i = 0
        // reads the first item.
        ASSERT_TRUE(dialog.ReadFlashItemFromScript(path.c_str(), &item, i));
        EXPECT_STREQ(expected[i], KMRFirmwareUploadDlg::ComPortOf(item));
        EXPECT_NE(std::string::npos, std::string(KMRFirmwareUploadDlg::DescribeFlashItem(item, i + 1).GetString())
                                         .find(std::string(", Comport: ") + expected[i]));
    }
}

// Converter names match regardless of case, and DV4410 and DV4411 give the same type. Only
// "false", in any case, turns the address change off; "no", "True" or a missing attribute leave it
// on. An unknown name such as DV4412 and a missing one both give type 0.
TEST(KMRFirmwareUploadDlg, ConverterAndAddressChangeAttributesOfAnItem)
{
    struct Case
    {
        const char* attributes;
        uint32_t converterType; // 1 DV4410/DV4411, 2 trevane, 0 unknown
        bool changeAddress;
    };
    const Case cases[] = {
        {"ProfibusConverter=\"trevane\" ChangeKC2AddrAfterUpload=\"true\"", 2, true},
        {"ProfibusConverter=\"TreVane\" ChangeKC2AddrAfterUpload=\"false\"", 2, false},
        {"ProfibusConverter=\"DV4410\" ChangeKC2AddrAfterUpload=\"FALSE\"", 1, false},
        {"ProfibusConverter=\"dv4410\"", 1, true},
        {"ProfibusConverter=\"DV4411\" ChangeKC2AddrAfterUpload=\"no\"", 1, true},
        {"ProfibusConverter=\"dv4411\" ChangeKC2AddrAfterUpload=\"True\"", 1, true},
        {"ProfibusConverter=\"DV4412\"", 0, true},
        {"", 0, true},
    };
    const fs::path path = fs::path(::testing::TempDir()) / "converters.xml";
    {
        std::ofstream script(path);
        script << "<FlashScript>";
        // All eight items go into one file in table order and are read back by index in that same
        // order.
        for (const Case& c : cases)
            script << "<FlashItem ImageFile=\"a.img\" ConnectionType=\"Profibus\" ComPort=\"1\" ProfibusAddr=\"5\" "
                   << c.attributes << "/>";
        script << "</FlashScript>";
    }
    RecordingUI ui;
    KMRFirmwareUploadDlg dialog(ui);
    for (uint8_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].attributes);
        KMRFirmwareUploadDlg::T_FLASHITEM item;
        ASSERT_TRUE(dialog.ReadFlashItemFromScript(path.c_str(), &item, i));
        EXPECT_EQ(cases[i].converterType, item.m_ulConverterType);
        EXPECT_EQ(cases[i].changeAddress, item.m_bChangeKC2AddrAfterUpload);
    }
}

// "XYZ-3" is a POSIX TZ value: zone XYZ, three hours east of UTC. The stamp 22:30 UTC on 1 January
// plus three hours is 01:30 on 2 January, so the hour is 1, the day 2 and the month 0, since
// tm_mon counts from zero.
TEST(KMRFirmwareUploadDlg, LogTimeIsTheMachinesLocalTime)
{
    const char* saved = std::getenv("TZ");
    // The value is copied because a later setenv may invalidate the pointer that getenv returned.
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("TZ", "XYZ-3", 1); // three hours east of UTC, no daylight saving
    ::tzset();
    const std::tm t = KMRFirmwareUploadDlg::LogTime(22 * 3600 + 30 * 60); // 1 Jan 1970 22:30 UTC
    // TZ is restored before any expectation runs, so a failing check cannot leave the changed zone
    // to later tests.
    if (saved != nullptr)
        ::setenv("TZ", previous.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(1, t.tm_hour);
    EXPECT_EQ(30, t.tm_min);
    EXPECT_EQ(2, t.tm_mday);
    EXPECT_EQ(0, t.tm_mon);
}

// A log folder two levels below a missing one cannot be written. The run stops with a single box
// before any request reaches the simulator, saves no log and records no item result.
TEST_F(FlashScriptTest, AnUnwritableLogFolderIsRefusedBeforeTheFirstItem)
{
    std::ofstream(m_Dir / "fw.img") << "image";
    const fs::path script = Script(UdpItem(m_Dir / "fw.img"));
    KMRFirmwareUploadDlg dialog(m_UI);
    dialog.SetLogDirectory((m_Dir / "missing" / "deeper").c_str());
    dialog.RunFlashScript(script.c_str(), false);
    EXPECT_EQ(0u, m_Sim.Stats().requests);
    EXPECT_EQ(1u, m_UI.BoxesContaining("Unable to write the log file"));
    EXPECT_EQ(0u, m_UI.BoxesContaining("saved logfile at"));
    EXPECT_TRUE(dialog.GetLastRunResults().empty());
}

// A zero-byte image fails its item before a single request is sent. The error marker reaches the
// user once, in a box and not through OnLogEntry, yet it is still written to the saved log file.
TEST_F(FlashScriptTest, AnEmptyImageIsRefusedWithoutTouchingTheControllerAndTheReportComesOnce)
{
    std::ofstream(m_Dir / "empty.img").close();
    const fs::path script = Script(UdpItem(m_Dir / "empty.img"));
    KMRFirmwareUploadDlg dialog(m_UI);
    dialog.SetLogDirectory(m_Dir.c_str());
    dialog.RunFlashScript(script.c_str(), false);
    EXPECT_EQ(0u, m_Sim.Stats().requests);
    ASSERT_EQ(1u, dialog.GetLastRunResults().size());
    EXPECT_FALSE(dialog.GetLastRunResults()[0]);
    EXPECT_NE(std::string::npos, m_UI.m_Log.find("The firmware image is empty"));
    // The report reaches the user once (its box), not also as a log entry.
    EXPECT_EQ(std::string::npos, m_UI.m_Log.find("<-- ERROR -->"));
    EXPECT_EQ(1u, m_UI.BoxesContaining("<-- ERROR -->"));
    EXPECT_EQ(1u, m_UI.BoxesContaining("saved logfile at"));
    std::ifstream log(dialog.GetFlashScriptLogFileName().GetString());
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, text.find("<-- ERROR -->"));
}

TEST_F(FlashScriptTest, AScriptedUpdateWithoutALogFileWritesNone)
{
    const fs::path image = m_Dir / "fw.img";
    std::ofstream(image) << std::string(300, 'x');
    const fs::path before = fs::current_path();
    // The working directory is switched to the test folder so that any log file written with a
    // relative name would land where the loop below looks. It is restored before the checks,
    // because TearDown deletes this folder.
    fs::current_path(m_Dir);
    KMRFirmwareUploadDlg dialog(m_UI);
    dialog.SetLogToFile(false);
    // The loader does not answer at the user address: keep that wait short.
    dialog.SetResponseTimeout(100);
    KMRFirmwareUploadDlg::T_FLASHITEM item;
    item.m_ucConnectionType = KMRFirmwareUploadDlg::CONNECTION_UDP;
    item.m_ucKC2Addr = 1;
    item.m_strImageFile = image.c_str();
    item.m_strRemoteIP = "127.0.0.1";
    item.m_strRemotePort = std::to_string(m_Sim.Port()).c_str();
    item.m_strLocalPort = "0";
    const bool connected = dialog._EstablishConnectionNoGUI(&item);
    // UpdateNoGUI runs only when the connection was made; otherwise the test records a failed
    // update.
    const bool updated = connected && dialog.UpdateNoGUI(item);
    fs::current_path(before);
    EXPECT_TRUE(updated) << m_UI.m_Log;
    EXPECT_FALSE(m_UI.m_Phases.empty()) << "long phases are announced";
    // No file whose name contains FlashScript_Logfile may appear in the folder.
    for (const auto& entry : fs::directory_iterator(m_Dir))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find("FlashScript_Logfile")) << entry.path();
}

// An upload script that only deletes content (FunctionByte 2, ContentID 0x0010) and runs without
// dialogs sends a poll and then a delete-content command, and nothing else. The scripted line
// answers every request, and the fake clock is tied to that line.
TEST(KMRUploadFileDlg, AScriptWithoutDialogsPollsFirst)
{
    ScriptedLine line;
    line.m_Script = [](const KCSendTelegram& r_i) { return std::vector<Bytes>{Answer(r_i)}; };
    ScriptedTransmissionFactory factory(line);
    KMRTimeSource::Set(std::make_shared<FakeClock>(line));
    KMRPause::SetHook([](uint32_t) {});
    {
        FirmwareUpload engine(&factory, 1);
        engine.Initialize(40);
        const fs::path script = fs::path(::testing::TempDir()) / "delete_only.xml";
        std::ofstream(script) << "<FirmwareUploadScript><UploadItem FunctionByte=\"2\" ContentID=\"0x0010\"/>"
                                 "</FirmwareUploadScript>";
        RecordingUI ui;
        KMRUploadFileDlg uploader(ui);
        uploader.SetFirmwareUploader(&engine);
        EXPECT_TRUE(uploader._ProcessUploadScriptNoGUI(script.c_str()));
    }
    KMRTimeSource::Set(nullptr);
    KMRPause::SetHook({});
    // Commands lists the command byte of each request in the order it was sent.
    EXPECT_EQ((std::vector<uint8_t>{KCTelegram::CMD_POLL, KCTelegram::CMD_DELETECONTENT}), line.Commands());
}

namespace
{
// Counts the telegrams a transmission delivers.
class CountingSink : public IKMRReceiver
{
public:
    // Counts each delivery under the lock and wakes every waiter.
    void OnReceive(KMRAbstractTelegram*) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        ++m_nReceived;
        m_Arrived.notify_all();
    }
    // Blocks until at least count_i telegrams arrived and returns the count, which can be higher
    // if more came in; it never returns if fewer arrive.
    size_t WaitFor(size_t count_i)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Arrived.wait(lock, [&] { return m_nReceived >= count_i; });
        return m_nReceived;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Arrived;
    size_t m_nReceived = 0;
};

int BoundSocket(const char* ip_i)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip_i, &address.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads the bound address back and converts its port from network byte order.
uint16_t PortOf(int fd_i)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(fd_i, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}
} // namespace

TEST(KMRUDPControllerTransmission, TakesAnswersOnlyFromTheControllersAddress)
{
    const int controller = BoundSocket("127.0.0.1");
    const int stranger = BoundSocket("127.0.0.2");
    ASSERT_GE(controller, 0);
    if (stranger < 0)
    {
        ::close(controller);
        GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    }
    // Binding and closing a socket yields a port that was free a moment ago, for the transmission
    // to bind as its listening port.
    const int local = BoundSocket("127.0.0.1");
    const uint16_t localPort = PortOf(local);
    ::close(local); // the transmission binds this port itself

    KMRUDPCommConfig config;
    config.SetListeningAddress("127.0.0.1", localPort);
    config.SetDestinationAddress("127.0.0.1", PortOf(controller));
    CountingSink sink;
    KMRKCReceiveTelegramFactory factory;
    auto* transmission = new KMRUDPControllerTransmission(config, &sink, &factory);
    transmission->Initialize();

    // One poll answer telegram whose bytes are sent unchanged from each socket.
    const KCReceiveTelegram answer(1, 0, 0x11, 0, 0, 0, KCTelegram::CMD_POLL, nullptr, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(localPort);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // The stranger sends twice before the controller, so both foreign datagrams are queued ahead
    // of the answer that ends the wait.
    for (int fd : {stranger, stranger, controller})
        ::sendto(fd, answer.GetTelegramStream(), answer.GetSize(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    // Datagrams are read in order: when the controller's answer is through, the others were judged.
    EXPECT_EQ(1u, sink.WaitFor(1));
    EXPECT_EQ(2u, transmission->GetForeignDatagrams());
    transmission->UnInitialize();
    // The transmission was created with new and ends with Release after UnInitialize, not with
    // delete.
    transmission->Release();
    ::close(controller);
    ::close(stranger);
}

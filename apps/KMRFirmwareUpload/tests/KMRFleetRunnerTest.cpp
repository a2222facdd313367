// KMRFleetRunner and KMRFleetPlan: parallel flash scripts against simulated controllers on loopback.
#include "KMRFleetRunner.h"

#include "KMRSimFleet.h"

#include "KMRCancellation.h"
#include "KMRPause.h"
#include "KMRSha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
// Keeps every emitted event under a mutex, so Emit and Of may run on different threads.
class RecordingSink : public IKMREventSink
{
public:
    void Emit(KMRJson event_i) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back(std::move(event_i));
    }
    // Returns copies of the events whose "event" field equals type_i, so callers read them without
    // holding the lock.
    std::vector<KMRJson> Of(const std::string& type_i)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<KMRJson> found;
        for (const KMRJson& event : m_Events)
            if (event["event"] == type_i)
                found.push_back(event);
        return found;
    }
    // The final status of each item ("ok", "failed", "not started").
    std::map<int, std::string> Statuses()
    {
        // Events are read in emission order, so a later status of the same item overwrites an
        // earlier one. "running" events are skipped, which leaves each item's last other status.
        std::map<int, std::string> statuses;
        for (const KMRJson& event : Of("item"))
            if (event["status"] != "running")
                statuses[event["item"].get<int>()] = event["status"].get<std::string>();
        return statuses;
    }

private:
    std::mutex m_Mutex;
    std::vector<KMRJson> m_Events;
};

class SilentUI : public IKMRUserInterface
{
public:
    // Every box text is appended to m_strLast with no separator and answered Ok; tests search the
    // whole string.
    EKMRAnswer MessageBox(const KMRString& text_i, const KMRString&, EKMRIcon, EKMRButtons) override
    {
        m_strLast += text_i.GetString();
        return EKMRAnswer::Ok;
    }
    void SetWaitCursor(bool) override {}
    // Returns ".", the current directory, for any folder request.
    KMRString PickFolder(const KMRString&) override { return "."; }
    std::vector<KMRString> PickOpenFiles(const KMRString&, bool) override { return {}; }
    KMRString PickSaveFile(const KMRString&) override { return KMRString(); }
    void ShowKelmarCom2Address(uint8_t) override {}
    IKMRProgressBar* GetProgressBar() override { return nullptr; }
    IKMRPaintPump* GetPaintPump() override { return nullptr; }
    std::string m_strLast;
};

std::string ReadText(const fs::path& path_i)
{
    std::ifstream in(path_i);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parses each line on its own as one JSON document, as receipts are written one per line.
std::vector<KMRJson> ReadLines(const fs::path& path_i)
{
    std::vector<KMRJson> lines;
    std::ifstream in(path_i);
    for (std::string line; std::getline(in, line);)
        lines.push_back(KMRJson::parse(line));
    return lines;
}

// A UDP port on loopback that receives and never answers.
class DeadController
{
public:
    // Binds to loopback on port 0 and reads back the port the system picked. The socket is never
    // read, so datagrams sent to it get no answer; the destructor closes it.
    DeadController()
    {
        m_iSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_iSocket, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        socklen_t length = sizeof(local);
        ::getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&local), &length);
        m_usPort = ntohs(local.sin_port);
    }
    ~DeadController() { ::close(m_iSocket); }
    uint16_t Port() const { return m_usPort; }

private:
    int m_iSocket = -1;
    uint16_t m_usPort = 0;
};

class KMRFleetRunnerTest : public ::testing::Test
{
protected:
    // mkdtemp replaces the trailing XXXXXX with unique characters and creates the folder in place;
    // the pattern's buffer is writable through data(). The pause hook, the time source and the
    // cancellation state are all set before each test.
    void SetUp() override
    {
        std::string pattern = (fs::path(::testing::TempDir()) / "kmr_fleet_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_Dir = pattern;
        KMRPause::SetHook([](uint32_t) {});
        KMRTimeSource::Set(std::make_shared<KMRFastClock>(25));
        KMRCancellation::Reset();
    }
    void TearDown() override
    {
        KMRPause::SetHook({});
        KMRTimeSource::Set(nullptr);
        fs::remove_all(m_Dir);
    }

    // The plan is read with true and kept in m_pPlan, so tests can inspect its groups and write
    // scripts after the run. The run uses parallel_i workers, the fixture's event sink and the
    // optional receipt writer, and then the whole log file is loaded into m_strLog.
    std::vector<bool> Run(const std::string& script_i, int parallel_i, KMRReceiptWriter* receipts_i = nullptr)
    {
        m_pPlan = std::make_unique<KMRFleetPlan>(KMRFleetPlan::Read(script_i, true));
        KMRFleetOptions options;
        options.parallel = parallel_i;
        options.logDirectory = m_Dir.string().c_str();
        options.events = &m_Events;
        options.receipts = receipts_i;
        KMRFleetRunner runner(*m_pPlan, options);
        const std::vector<bool> results = runner.Run(script_i, m_UI);
        m_strLog = ReadText(runner.GetLogFileName().GetString());
        return results;
    }

    fs::path m_Dir;
    RecordingSink m_Events;
    SilentUI m_UI;
    std::unique_ptr<KMRFleetPlan> m_pPlan;
    std::string m_strLog;
};
} // namespace

// Four simulators updated in parallel: each one's last stored image must equal its source image
// byte for byte, and each controller must end in user mode at address i + 1.
TEST_F(KMRFleetRunnerTest, FourControllersInParallelGetTheirImagesByteForByteWithReceipts)
{
    KMRSimFleet fleet(4, m_Dir);
    KMRReceiptWriter receipts;
    ASSERT_TRUE(receipts.Open((m_Dir / "receipts.jsonl").string()));
    const std::vector<bool> results =
        Run(fleet.WriteScript({fleet.Item(0), fleet.Item(1), fleet.Item(2), fleet.Item(3)}), 4, &receipts);

    EXPECT_EQ(std::vector<bool>(4, true), results);
    for (size_t i = 0; i < 4; ++i)
    {
        ASSERT_FALSE(fleet.Sim(i).FirmwareImages().empty()) << i;
        EXPECT_EQ(fleet.Image(i), fleet.Sim(i).FirmwareImages().back()) << i;
        EXPECT_EQ(KMRSimController::EMode::User, fleet.Sim(i).Controller().GetMode()) << i;
        EXPECT_EQ(i + 1, fleet.Sim(i).Controller().GetAddress()) << i;
    }
    // The log keeps the sequential format, each item's entries in one block.
    std::vector<std::string> blocks;
    // Each block runs from one "Start Flash Item " to the next, and the last one runs to the end
    // of the log. If items wrote into one another's blocks, the per-block checks below would fail.
    for (size_t at = m_strLog.find("Start Flash Item "); at != std::string::npos;)
    {
        const size_t next = m_strLog.find("Start Flash Item ", at + 1);
        blocks.push_back(m_strLog.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    ASSERT_EQ(4u, blocks.size()) << m_strLog;
    for (const std::string& block : blocks)
    {
        EXPECT_NE(std::string::npos, block.find("connection established")) << block;
        EXPECT_NE(std::string::npos, block.find("image file successfull written to device")) << block;
    }
    EXPECT_NE(std::string::npos, m_strLog.find("START FLASH SCRIPT FILE: "));
    EXPECT_NE(std::string::npos, m_strLog.find("<--   OK   -->  Flash Item 4:"));

    // One receipt per controller: the digest of what the controller stored, versions before and after.
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
              KMRSha256::OfBytes(reinterpret_cast<const uint8_t*>("abc"), 3));
    const std::vector<KMRJson> lines = ReadLines(m_Dir / "receipts.jsonl");
    ASSERT_EQ(4u, lines.size());
    for (const KMRJson& receipt : lines)
    {
        // Receipt item numbers count from 1; subtracting one gives the simulator's index.
        const size_t i = receipt["item"].get<size_t>() - 1;
        const std::vector<uint8_t> stored = fleet.Sim(i).FirmwareImages().back();
        EXPECT_EQ(KMRSha256::OfBytes(stored.data(), stored.size()), receipt["sha256"]);
        EXPECT_EQ(stored.size(), receipt["bytes"]);
        EXPECT_EQ("ok", receipt["result"]);
        EXPECT_EQ("firmware", receipt["kind"]);
        // Sequences done equals the stored size divided by 128, rounded up; for 300 bytes, (300 +
        // 127) / 128 = 3.
        EXPECT_EQ((stored.size() + 127) / 128, receipt["sequences"]["done"]);
        EXPECT_EQ(receipt["sequences"]["total"], receipt["sequences"]["done"]);
        EXPECT_EQ("Version: 1.0.1", receipt["before"]["version"]);
        EXPECT_TRUE(receipt["after"]["build"].is_string());
    }
}

// Items 1 and 3 share one simulated bus with addresses 7 and 8 on a single port, and items 2 and 4
// each have their own simulator. The plan groups indices 0 and 2 and leaves the others alone. Even
// with four workers, every bus frame of item 1 comes before the first bus frame of item 3.
TEST_F(KMRFleetRunnerTest, ItemsOnOneLinkTakeTurnsInScriptOrderWhileOthersRun)
{
    KMRSimFleet fleet(2, m_Dir);
    KMRSimBus bus({7, 8});
    const std::string onBusA = KMRSimFleet::UdpItem(fleet.ImagePath(0).string(), 7, bus.Port());
    const std::string onBusB = KMRSimFleet::UdpItem(fleet.ImagePath(1).string(), 8, bus.Port());
    const std::string script = fleet.WriteScript({onBusA, fleet.Item(0), onBusB, fleet.Item(1)});

    const std::vector<bool> results = Run(script, 4);
    EXPECT_EQ(std::vector<bool>(4, true), results);
    EXPECT_EQ((std::vector<std::vector<size_t>>{{0, 2}, {1}, {3}}), m_pPlan->Groups());

    // On the bus, every request of item 1 came before the first one of item 3.
    const std::vector<KMRSimBus::Frame> frames = bus.Frames();
    // Both start at -1, meaning not seen; the ASSERT_GE checks below stop the test if either bus
    // controller got no frame.
    int lastOfA = -1;
    int firstOfB = -1;
    for (size_t n = 0; n < frames.size(); ++n)
    {
        EXPECT_NE(-2, frames[n].controller) << "two controllers addressed at once, frame " << n;
        if (frames[n].controller == 0)
            lastOfA = static_cast<int>(n);
        if (frames[n].controller == 1 && firstOfB < 0)
            firstOfB = static_cast<int>(n);
    }
    ASSERT_GE(lastOfA, 0);
    ASSERT_GE(firstOfB, 0);
    EXPECT_LT(lastOfA, firstOfB);
    // Each bus controller stored exactly one image, so neither item wrote twice.
    ASSERT_EQ(1u, bus.Controller(0).GetFirmwareImages().size());
    ASSERT_EQ(1u, bus.Controller(1).GetFirmwareImages().size());
    EXPECT_EQ(fleet.Image(0), bus.Controller(0).GetFirmwareImages()[0]);
    EXPECT_EQ(fleet.Image(1), bus.Controller(1).GetFirmwareImages()[0]);
}

// Item 2 points at a port that never answers. Only item 2 fails, items 1 and 3 still get their
// images, and the failure shows in the events, the log and the box text.
TEST_F(KMRFleetRunnerTest, ADeadControllerFailsAloneAndIsReported)
{
    KMRSimFleet fleet(2, m_Dir);
    DeadController dead;
    const std::string deadItem = KMRSimFleet::UdpItem(fleet.ImagePath(0).string(), 5, dead.Port());
    KMRReceiptWriter receipts;
    ASSERT_TRUE(receipts.Open((m_Dir / "receipts.jsonl").string()));
    const std::string script = fleet.WriteScript({fleet.Item(0), deadItem, fleet.Item(1)});

    const std::vector<bool> results = Run(script, 3, &receipts);
    EXPECT_EQ((std::vector<bool>{true, false, true}), results);
    EXPECT_EQ(fleet.Image(0), fleet.Sim(0).FirmwareImages().back());
    EXPECT_EQ(fleet.Image(1), fleet.Sim(1).FirmwareImages().back());
    EXPECT_EQ((std::map<int, std::string>{{1, "ok"}, {2, "failed"}, {3, "ok"}}), m_Events.Statuses());
    EXPECT_NE(std::string::npos, m_strLog.find("<-- ERROR -->  Flash Item 2:")) << m_strLog;
    EXPECT_NE(std::string::npos, m_UI.m_strLast.find("<-- ERROR -->  Flash Item 2:"));

    // Its receipt says it failed and claims nothing.
    bool seen = false;
    for (const KMRJson& receipt : ReadLines(m_Dir / "receipts.jsonl"))
        if (receipt["item"] == 2)
        {
            seen = true;
            EXPECT_EQ("failed", receipt["result"]);
            EXPECT_EQ(0, receipt["sequences"]["done"]);
            EXPECT_TRUE(receipt["after"]["version"].is_null());
            EXPECT_NE(std::string::npos, receipt["error"].get<std::string>().find("not reachable")) << receipt["error"];
        }
    EXPECT_TRUE(seen);

    // The script of the failed items holds that item only, as written.
    const fs::path failed = m_Dir / "failed.xml";
    ASSERT_TRUE(m_pPlan->WriteScript(failed.string(), {1}));
    const KMRFleetPlan again = KMRFleetPlan::Read(failed.string(), true);
    ASSERT_EQ(1u, again.Items().size());
    EXPECT_EQ("UDP 127.0.0.1:" + std::to_string(dead.Port()), again.Items()[0].link);
    EXPECT_EQ(5, again.Items()[0].address);
}

// With one worker, a serial item that fails after connecting stops the run. The next item is
// reported "not started" and its simulator receives no image.
TEST_F(KMRFleetRunnerTest, AFailedSerialUpdateStartsNoFurtherItem)
{
    KMRSimFleet fleet(1, m_Dir);
    // Too hot for an update: the serial update fails after the connection was made.
    KMRSimServerOptions hot;
    hot.controller.temperatureHundredths = 9000;
    KMRSimServer serial(hot);
    serial.StartPty();
    const std::string serialItem = "<FlashItem ImageFile=\"" + fleet.ImagePath(0).string() +
                                   "\" ConnectionType=\"Serial\" ComPort=\"" + serial.PtyPath() +
                                   "\" Baudrate=\"115200\" KC2Addr=\"1\"/>";
    const std::vector<bool> results = Run(fleet.WriteScript({serialItem, fleet.Item(0)}), 1);
    EXPECT_EQ((std::vector<bool>{false, false}), results);
    EXPECT_TRUE(fleet.Sim(0).FirmwareImages().empty());
    EXPECT_EQ((std::map<int, std::string>{{1, "failed"}, {2, "not started"}}), m_Events.Statuses());
    EXPECT_NE(std::string::npos, m_strLog.find("CAUTION - stop updating of further devices")) << m_strLog;
}

TEST_F(KMRFleetRunnerTest, ADryRunOnlyPollsAndReportsEachItem)
{
    KMRSimFleet fleet(1, m_Dir);
    KMRSimBus bus({3, 4});
    DeadController dead;
    const std::string script = fleet.WriteScript({KMRSimFleet::UdpItem(fleet.ImagePath(0).string(), 3, bus.Port()),
                                                  KMRSimFleet::UdpItem((m_Dir / "missing.img").string(), 4, bus.Port()),
                                                  KMRSimFleet::UdpItem(fleet.ImagePath(0).string(), 9, dead.Port())});
    // Read is called with false here. It accepts this script, whose second item names an image
    // file that does not exist.
    const KMRFleetPlan plan = KMRFleetPlan::Read(script, false);
    KMRFleetOptions options;
    options.parallel = 3;
    options.events = &m_Events;
    // DryRun is given no log directory and no receipt writer, only the event sink.
    const std::vector<bool> results = KMRFleetRunner(plan, options).DryRun();

    // Item 1 passes, item 2 fails on its image file, and item 3 fails because its port gives no
    // answer.
    EXPECT_EQ((std::vector<bool>{true, false, false}), results);
    for (const KMRSimBus::Frame& frame : bus.Frames())
        EXPECT_TRUE(frame.command == 0x01 || frame.command == 0xF0) << int(frame.command);
    EXPECT_EQ(2u, bus.Frames().size());
    EXPECT_TRUE(bus.Controller(0).GetFirmwareImages().empty());
    std::map<int, KMRJson> reports;
    for (const KMRJson& event : m_Events.Of("plan"))
        reports[event["item"].get<int>()] = event;
    ASSERT_EQ(3u, reports.size());
    EXPECT_EQ(true, reports[1]["reachable"]);
    EXPECT_EQ("user", reports[1]["mode"]);
    EXPECT_EQ(KMRSha256::OfBytes(fleet.Image(0).data(), fleet.Image(0).size()), reports[1]["sha256"]);
    EXPECT_EQ(fleet.Image(0).size(), reports[1]["size"]);
    EXPECT_EQ(true, reports[2]["reachable"]);
    EXPECT_TRUE(reports[2]["problem"].is_string());
    EXPECT_EQ(false, reports[3]["reachable"]);
    EXPECT_NE(std::string::npos, reports[3]["problem"].get<std::string>().find("no answer"));
}

// Every refused script must throw Refused with a message that contains the listed phrase; a script
// that is accepted is reported as a failure.
TEST_F(KMRFleetRunnerTest, ThePlanRefusesBadInputAndGroupsWhatSharesALink)
{
    const std::string image = (m_Dir / "fw.img").string();
    std::ofstream(image) << "image";
    const std::string empty = (m_Dir / "empty.img").string();
    std::ofstream(empty).flush();
    const auto udp = [&](const std::string& ip_i, const std::string& port_i, const std::string& extra_i = "")
    {
        return "<FlashItem ImageFile=\"" + image + "\" ConnectionType=\"UDP\" KC2Addr=\"1\" RemoteIP=\"" + ip_i +
               "\" RemotePort=\"" + port_i + "\" " + extra_i + "/>";
    };
    struct Case
    {
        std::string script;
        const char* says;
    };
    // The cases, in order: broken XML, no items, an unreadable second item of type CAN, an invalid
    // IPv4 address, a missing IP, port 0, a LocalPort above 65535, a serial device that does not
    // exist, baud 0, PROFIBUS address 127, an unknown converter, two identical items and an empty
    // image.
    const Case refused[] = {
        {"<FlashScript><FlashItem", "cannot be read as XML"},
        {"<FlashScript/>", "has no FlashScript/FlashItem"},
        {"<FlashScript>" + udp("127.0.0.1", "5000") + "<FlashItem ConnectionType=\"CAN\"/></FlashScript>",
         "flash item 2: cannot be read"},
        {"<FlashScript>" + udp("999.1.1.1", "5000") + "</FlashScript>", "not an IPv4 address"},
        {"<FlashScript>" + udp("", "5000") + "</FlashScript>", "RemoteIP is missing"},
        {"<FlashScript>" + udp("127.0.0.1", "0") + "</FlashScript>", "RemotePort"},
        {"<FlashScript>" + udp("127.0.0.1", "5000", "LocalPort=\"70000\"") + "</FlashScript>", "LocalPort"},
        {"<FlashScript><FlashItem ImageFile=\"" + image +
             "\" ConnectionType=\"Serial\" ComPort=\"/dev/no-such-tty\" Baudrate=\"9600\" "
             "KC2Addr=\"1\"/></FlashScript>",
         "unknown link: the serial port /dev/no-such-tty does not exist"},
        {"<FlashScript><FlashItem ImageFile=\"" + image +
             "\" ConnectionType=\"Serial\" ComPort=\"sim:/x\" Baudrate=\"0\" KC2Addr=\"1\"/></FlashScript>",
         "Baudrate 0"},
        {"<FlashScript><FlashItem ImageFile=\"" + image +
             "\" ConnectionType=\"Profibus\" ComPort=\"sim:/x\" ProfibusAddr=\"127\"/></FlashScript>",
         "ProfibusAddr 127"},
        {"<FlashScript><FlashItem ImageFile=\"" + image +
             "\" ConnectionType=\"Profibus\" ComPort=\"sim:/x\" ProfibusAddr=\"5\" ProfibusConverter=\"DV4412\"/>"
             "</FlashScript>",
         "flash item 1: ProfibusConverter \"DV4412\" is not trevane, DV4410 or DV4411"},
        {"<FlashScript>" + udp("127.0.0.1", "5000") + udp("127.0.0.1", "5000") + "</FlashScript>",
         "flash items 1 and 2 are duplicates"},
        {"<FlashScript><FlashItem ImageFile=\"" + empty +
             "\" ConnectionType=\"UDP\" KC2Addr=\"1\" RemoteIP=\"127.0.0.1\" RemotePort=\"5000\"/></FlashScript>",
         "The firmware image is empty"},
    };
    for (const Case& c : refused)
    {
        // The same file is overwritten for each case.
        const fs::path path = m_Dir / "bad.xml";
        std::ofstream(path) << c.script;
        try
        {
            KMRFleetPlan::Read(path.string(), true);
            ADD_FAILURE() << "accepted: " << c.script;
        }
        catch (const KMRFleetPlan::Refused& e)
        {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.says)) << e.what();
        }
    }

    // A controller named by port number and by device path is one link; so is a fixed local
    // UDP port; PROFIBUS slaves behind one converter share it.
    ::setenv("KMR_COM7", "/dev/null", 1);
    const fs::path path = m_Dir / "good.xml";
    std::ofstream(path) << "<FlashScript>" << udp("127.0.0.1", "5000")
                        << "<FlashItem ImageFile=\"a.txt\" ConnectionType=\"Serial\" ComPort=\"7\" Baudrate=\"9600\" "
                           "KC2Addr=\"1\"/>"
                        << udp("127.0.0.1", "5001", "LocalPort=\"6000\"")
                        << "<FlashItem ImageFile=\"b.txt\" ConnectionType=\"Serial\" ComPort=\"/dev/null\" "
                           "Baudrate=\"9600\" KC2Addr=\"2\"/>"
                        << udp("127.0.0.1", "5002", "LocalPort=\"6000\"") << udp("127.0.0.1", "5003")
                        << "<FlashItem ImageFile=\"c.txt\" ConnectionType=\"Profibus\" ComPort=\"COM7\" "
                           "ProfibusAddr=\"4\" ProfibusConverter=\"trevane\"/>"
                        << "</FlashScript>";
    const KMRFleetPlan plan = KMRFleetPlan::Read(path.string(), true);
    EXPECT_EQ((std::vector<std::vector<size_t>>{{0}, {1, 3, 6}, {2, 4}, {5}}), plan.Groups());
    EXPECT_EQ("none", plan.Items()[1].action);
    ::unsetenv("KMR_COM7");
}

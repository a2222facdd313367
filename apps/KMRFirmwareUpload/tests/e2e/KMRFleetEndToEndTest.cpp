// kmrupload's fleet options against kmrsim programs: JSON events, receipts, failed items, refused input.
#include "ChildProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace
{
// K kmrsim programs on free UDP ports of 127.0.0.1 (addresses 1 .. K), each with a store
// folder, and a flash script with one firmware item per controller.
class KmrsimFleet
{
public:
    // Starts one kmrsim per entry of extraOptions_i, in order, and waits for each one's READY line
    // before starting the next, so its port is known before Item or Script use it. Controller i
    // gets address i + 1, the folder store<i> and the fixed seed 3. Its entry's options are
    // appended last. It also writes a firmware image of 1500 + 500 * i bytes: fw0.img has 1500
    // bytes and fw1.img has 2000.
    KmrsimFleet(const fs::path& dir_i, const std::vector<std::vector<std::string>>& extraOptions_i) : m_Dir(dir_i)
    {
        for (size_t i = 0; i < extraOptions_i.size(); ++i)
        {
            const fs::path store = dir_i / ("store" + std::to_string(i));
            fs::create_directories(store);
            // The simulator is given UDP port 0 here. The port it really uses is read from its
            // READY line below.
            std::vector<std::string> argv = {KMRSIM_PATH, "--udp",        "0",      "--address", std::to_string(i + 1),
                                             "--store",   store.string(), "--seed", "3"};
            argv.insert(argv.end(), extraOptions_i[i].begin(), extraOptions_i[i].end());
            m_Sims.push_back(std::make_unique<ChildProcess>(argv));
            // WaitForLine answers "" when no READY line comes within LINE_BOUND or the simulator
            // ends first. The port for that controller then stays empty instead of the constructor
            // failing here.
            const std::string ready = m_Sims.back()->WaitForLine("READY ");
            // The port is the text after the last space of the READY line. The empty check comes
            // first because rfind on an empty line gives npos, and npos + 1 wraps to 0.
            m_Ports.push_back(ready.empty() ? std::string() : ready.substr(ready.rfind(' ') + 1));
            std::vector<char> image(1500 + 500 * i);
            // Seeding with i + 1 makes every image the same on each run and different from the
            // other controllers' images, so a firmware stored at the wrong address would not
            // match.
            std::mt19937 random(static_cast<unsigned>(i + 1));
            for (char& c : image)
                c = static_cast<char>(random());
            std::ofstream(Image(i), std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
        }
    }
    const std::string& Port(size_t i_i) const { return m_Ports.at(i_i); }
    fs::path Image(size_t i_i) const { return m_Dir / ("fw" + std::to_string(i_i) + ".img"); }
    // Where simulator i keeps the firmware it received.
    // AFailedItemGetsAReceiptAndARerunnableScript compares it byte for byte with Image(i).
    fs::path Stored(size_t i_i) const { return m_Dir / ("store" + std::to_string(i_i)) / "firmware-1.img"; }
    std::string Item(size_t i_i) const
    {
        // Builds one UDP item for controller i_i: its image, address i_i + 1 and the port read
        // from READY. When that port is empty, RemotePort is written as "".
        return "<FlashItem ImageFile=\"" + Image(i_i).string() + "\" ConnectionType=\"UDP\" KC2Addr=\"" +
               std::to_string(i_i + 1) + "\" RemoteIP=\"127.0.0.1\" RemotePort=\"" + Port(i_i) +
               "\" LocalIP=\"\" LocalPort=\"0\"/>";
    }
    // A flash script of the given items (all controllers when empty).
    std::string Script(const std::string& name_i, std::vector<std::string> items_i = {}) const
    {
        // With no items, the script gets one item per controller, in index order. An explicit list
        // is written as given, so an item may appear twice.
        if (items_i.empty())
            for (size_t i = 0; i < m_Ports.size(); ++i)
                items_i.push_back(Item(i));
        // Opening the file truncates an earlier script of the same name. The stream is closed when
        // the function returns, so the file is complete before the caller passes its path on.
        std::ofstream out(m_Dir / name_i);
        out << "<FlashScript>\n";
        for (const std::string& item : items_i)
            out << "  " << item << "\n";
        out << "</FlashScript>\n";
        return (m_Dir / name_i).string();
    }
    // Stops simulator i_i; answers its summary line.
    std::string Stop(size_t i_i)
    {
        // Wait gives the simulator up to RUN_BOUND to end after SIGTERM and kills it after that.
        // Its output is read only once it has ended, so the summary line is complete.
        m_Sims.at(i_i)->Signal(SIGTERM);
        m_Sims.at(i_i)->Wait();
        const std::string& all = m_Sims.at(i_i)->Output();
        const size_t at = all.find("stopped by signal");
        // Without a "stopped by signal" line, the whole output comes back, so a failing check
        // prints everything. A summary with no newline after it runs to the end, because npos - at
        // reaches past it.
        return at == std::string::npos ? all : all.substr(at, all.find('\n', at) - at);
    }

private:
    fs::path m_Dir;
    // Index i of m_Sims and of m_Ports is controller i. Destroying m_Sims sends SIGTERM to every
    // simulator and reaps it.
    std::vector<std::unique_ptr<ChildProcess>> m_Sims;
    std::vector<std::string> m_Ports;
};

struct Outcome
{
    // The exit status from ChildProcess::Wait: TIMED_OUT when the run was killed and -1 when a
    // signal ended it.
    int status;
    std::string out; // standard output only
    // Standard output followed by what arrived on the pipe. Because of the redirection, that is
    // only standard error, so failure messages show both streams.
    std::string all;
};

// Every call writes the same stdout.txt in dir_i, so each Outcome must be used before the next
// call overwrites it. The status is that of the shell, which is kmrupload's as its last command.
Outcome Upload(std::vector<std::string> argv_i, const fs::path& dir_i)
{
    // Standard output alone: the shell keeps standard error apart.
    std::string command = std::string(KMRUPLOAD_PATH);
    for (const std::string& a : argv_i)
        command += " '" + a + "'";
    const fs::path out = dir_i / "stdout.txt";
    ChildProcess upload({"/bin/sh", "-c", command + " > '" + out.string() + "'"});
    const int status = upload.Wait();
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {status, text, text + upload.Output()};
}

// Every line is one event of the documented schema; answers them.
std::vector<Json> CheckEvents(const std::string& out_i)
{
    // A UTC time with exactly three digits of milliseconds and a Z suffix. Other precisions or
    // offsets fail the match.
    static const std::regex TIME(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    // The fields each event type must have. Further fields are allowed, and an event type missing
    // from this map fails the check.
    const std::map<std::string, std::vector<std::string>> required = {
        {"start", {"command", "arguments"}},
        {"connected", {"link", "address", "mode"}},
        {"step", {"text", "wait_ms"}},
        {"progress", {"what", "done", "total", "bytes_per_s"}},
        {"log", {"text"}},
        {"warning", {"text"}},
        {"message", {"title", "text", "level"}},
        {"item", {"item", "status", "link", "address", "action", "file"}},
        {"plan", {"item", "link", "address", "action", "file", "size", "sha256", "reachable", "mode", "problem"}},
        {"result", {"command", "exit_status", "ok", "duration_ms"}},
    };
    std::vector<Json> events;
    std::istringstream lines(out_i);
    for (std::string line; std::getline(lines, line);)
    {
        // Parsing without exceptions turns a line that is not JSON into a discarded value. That
        // fails the is_object check and is skipped, so one bad line does not abort the whole test.
        const Json event = Json::parse(line, nullptr, false);
        EXPECT_TRUE(event.is_object()) << line;
        if (!event.is_object())
            continue;
        // A missing schema field reads as 0, so it fails here instead of throwing.
        EXPECT_EQ(1, event.value("schema", 0)) << line;
        EXPECT_TRUE(std::regex_match(event.value("time", ""), TIME)) << line;
        const auto fields = required.find(event.value("event", ""));
        EXPECT_NE(required.end(), fields) << line;
        if (fields != required.end())
        {
            for (const std::string& field : fields->second)
                EXPECT_TRUE(event.contains(field)) << field << " missing: " << line;
        }
        events.push_back(event);
    }
    EXPECT_FALSE(events.empty());
    // The guard keeps front() and back() from being called on an empty vector after the failed
    // expectation above.
    if (!events.empty())
    {
        EXPECT_EQ("start", events.front()["event"]);
        EXPECT_EQ("result", events.back()["event"]);
    }
    return events;
}

size_t Count(const std::vector<Json>& events_i, const std::string& type_i)
{
    return static_cast<size_t>(
        std::count_if(events_i.begin(), events_i.end(), [&](const Json& e) { return e["event"] == type_i; }));
}

class KMRFleetEndToEnd : public ::testing::Test
{
protected:
    // mkdtemp replaces the XXXXXX in place, which gives each test its own new folder named after
    // it. If that fails, the assertion stops SetUp and gtest does not run the test body.
    void SetUp() override
    {
        std::string pattern =
            (fs::path(::testing::TempDir()) /
             (std::string("kmr_fleet_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_XXXXXX"))
                .string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_Dir = pattern;
    }
    // The fleet is a local of the test body, so its simulators are already stopped when the folder
    // with their stores is removed.
    void TearDown() override { fs::remove_all(m_Dir); }
    fs::path m_Dir;
};
} // namespace

TEST_F(KMRFleetEndToEnd, EveryCommandSpeaksJsonByTheSchema)
{
    KmrsimFleet fleet(m_Dir, {{}, {}});
    const std::vector<std::string> udp = {"--json",        "--udp", "127.0.0.1:" + fleet.Port(0), "--address", "1",
                                          "--pause-scale", "0"};
    // a_i is taken by value, so udp stays unchanged between the commands built from it.
    const auto with = [](std::vector<std::string> a_i, const std::vector<std::string>& b_i)
    {
        a_i.insert(a_i.end(), b_i.begin(), b_i.end());
        return a_i;
    };

    const Outcome version = Upload(with(udp, {"version"}), m_Dir);
    ASSERT_EQ(0, version.status) << version.all;
    std::vector<Json> events = CheckEvents(version.out);
    EXPECT_EQ(1u, Count(events, "connected"));
    EXPECT_NE(std::string::npos, events.back()["message"].get<std::string>().find("Version: ")) << version.out;

    const Outcome firmware = Upload(with(udp, {"firmware", fleet.Image(0).string()}), m_Dir);
    ASSERT_EQ(0, firmware.status) << firmware.all;
    events = CheckEvents(firmware.out);
    EXPECT_GE(Count(events, "progress"), 2u);
    EXPECT_GE(Count(events, "step"), 3u);
    EXPECT_EQ(true, events.back()["ok"]);

    const Outcome script = Upload({"--json", "--pause-scale", "0", "--log-dir", m_Dir.string(), "flash-script",
                                   fleet.Script("flash.xml"), "--parallel", "2"},
                                  m_Dir);
    ASSERT_EQ(0, script.status) << script.all;
    events = CheckEvents(script.out);
    // Item numbers are the 1-based positions in the script. The set matches only when both items
    // reported ok.
    std::set<int> ok;
    for (const Json& e : events)
        if (e["event"] == "item" && e["status"] == "ok")
            ok.insert(e["item"].get<int>());
    EXPECT_EQ((std::set<int>{1, 2}), ok);

    const fs::path receipt = m_Dir / "dry-receipts.jsonl";
    const Outcome dry = Upload(
        {"--json", "flash-script", fleet.Script("flash.xml"), "--dry-run", "--receipt", receipt.string()}, m_Dir);
    EXPECT_EQ(0, dry.status) << dry.all;
    // A dry run makes one plan event per script item, here 2.
    EXPECT_EQ(2u, Count(CheckEvents(dry.out), "plan"));
    // A dry run transfers nothing, so it leaves no (empty) receipt file behind.
    EXPECT_FALSE(fs::exists(receipt));

    // A usage error still ends with a result event.
    const Outcome usage = Upload({"--json", "--udp", "127.0.0.1:0", "poll"}, m_Dir);
    // 2 is the usage-error status. A port of 0 is refused before any connection.
    EXPECT_EQ(2, usage.status);
    events = CheckEvents(usage.out);
    EXPECT_EQ(2, events.back()["exit_status"]);
    EXPECT_NE(std::string::npos, events.back()["error"].get<std::string>().find("outside 1 to 65535"));
}

TEST_F(KMRFleetEndToEnd, AFailedItemGetsAReceiptAndARerunnableScript)
{
    // Controller 2 is too hot for an update.
    KmrsimFleet fleet(m_Dir, {{}, {"--temperature", "90"}});
    const fs::path receipts = m_Dir / "receipts.jsonl";
    const fs::path failed = m_Dir / "failed.xml";
    const Outcome run =
        Upload({"--pause-scale", "0", "--log-dir", m_Dir.string(), "flash-script", fleet.Script("flash.xml"),
                "--parallel", "2", "--receipt", receipts.string(), "--failed-out", failed.string()},
               m_Dir);
    // Status 1 means the run went through but at least one item failed.
    EXPECT_EQ(1, run.status) << run.all;
    std::ifstream image(fleet.Image(0), std::ios::binary);
    std::ifstream stored(fleet.Stored(0), std::ios::binary);
    // Controller 1's item succeeded even though item 2 failed beside it in parallel.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(image), {}),
              std::string(std::istreambuf_iterator<char>(stored), {}));

    std::map<int, Json> byItem;
    std::ifstream lines(receipts);
    for (std::string line; std::getline(lines, line);)
    {
        // One receipt per line, keyed by its item number. A line that is not JSON throws here and
        // fails the test.
        const Json receipt = Json::parse(line);
        byItem[receipt["item"].get<int>()] = receipt;
    }
    ASSERT_EQ(2u, byItem.size());
    EXPECT_EQ("ok", byItem[1]["result"]);
    EXPECT_EQ("failed", byItem[2]["result"]);
    // The temperature refusal came before any sequence was sent, yet the version read beforehand
    // is still recorded.
    EXPECT_EQ(0, byItem[2]["sequences"]["done"]);
    EXPECT_TRUE(byItem[2]["before"]["version"].is_string());
    EXPECT_NE(std::string::npos, byItem[2]["error"].get<std::string>().find("temperature invalid")) << byItem[2];

    std::ifstream in(failed);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The failed-items script keeps only controller 2's item, identified by its port.
    EXPECT_NE(std::string::npos, text.find("RemotePort=\"" + fleet.Port(1) + "\"")) << text;
    EXPECT_EQ(std::string::npos, text.find("RemotePort=\"" + fleet.Port(0) + "\"")) << text;
    const Outcome again = Upload({"flash-script", failed.string(), "--dry-run"}, m_Dir);
    EXPECT_EQ(0, again.status) << again.all;
    // Rerun alone, that item becomes item 1, and there is no item 2.
    EXPECT_NE(std::string::npos, again.out.find("item 1: firmware")) << again.all;
    EXPECT_EQ(std::string::npos, again.out.find("item 2:")) << again.all;
}

TEST_F(KMRFleetEndToEnd, BadFleetInputIsRefusedBeforeAnythingIsSent)
{
    // The single simulator stays up through all cases. Its request count at the end shows that no
    // case sent anything.
    KmrsimFleet fleet(m_Dir, {{}});
    const std::string good = fleet.Script("good.xml");
    const std::string duplicate = fleet.Script("dup.xml", {fleet.Item(0), fleet.Item(0)});
    const std::string unknownLink =
        fleet.Script("link.xml", {fleet.Item(0), "<FlashItem ImageFile=\"" + fleet.Image(0).string() +
                                                     "\" ConnectionType=\"Serial\" ComPort=\"/dev/no-such-port\" "
                                                     "Baudrate=\"9600\" KC2Addr=\"1\"/>"});
    const std::string invalid =
        fleet.Script("invalid.xml", {fleet.Item(0), "<FlashItem ImageFile=\"x.img\" ConnectionType=\"CAN\"/>"});
    // The file stops inside an element, so it is not well-formed XML.
    std::ofstream(m_Dir / "broken.xml") << "<FlashScript><FlashItem";
    const std::string missingImage =
        fleet.Script("missing.xml", {"<FlashItem ImageFile=\"" + (m_Dir / "missing.img").string() +
                                     "\" ConnectionType=\"UDP\" KC2Addr=\"1\" RemoteIP=\"127.0.0.1\" RemotePort=\"" +
                                     fleet.Port(0) + "\"/>"});
    const std::string unknownConverter =
        fleet.Script("converter.xml", {"<FlashItem ImageFile=\"" + fleet.Image(0).string() +
                                       "\" ConnectionType=\"Profibus\" ComPort=\"sim:" + m_Dir.string() +
                                       "/bus\" ProfibusAddr=\"5\" ProfibusConverter=\"DV4412\"/>"});
    struct Case
    {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string dir = m_Dir.string();
    const Case cases[] = {
        {{"flash-script", dir + "/broken.xml", "--parallel", "2"}, "cannot be read as XML"},
        {{"flash-script", duplicate, "--parallel", "2"}, "duplicates"},
        {{"flash-script", unknownLink, "--parallel", "2"}, "unknown link"},
        {{"flash-script", invalid, "--dry-run"}, "flash item 2: cannot be read"},
        {{"flash-script", good, "--parallel", "2", "--receipt", dir}, "--receipt"},
        {{"flash-script", good, "--parallel", "2", "--failed-out", dir + "/no/such/x.xml"}, "--failed-out: the folder"},
        {{"flash-script", good, "--failed-out", dir}, "--failed-out " + dir + " is a folder"},
        // The reason, and the path only once.
        {{"flash-script", missingImage, "--parallel", "2"}, "missing.img: No such file or directory\n"},
        {{"flash-script", unknownConverter, "--dry-run"},
         "ProfibusConverter \"DV4412\" is not trevane, DV4410 or DV4411"},
        {{"--log-dir", fleet.Image(0).string(), "flash-script", good, "--parallel", "2"}, "is not a folder"},
        {{"flash-script", good, "--parallel", "0"}, "--parallel"},
        {{"--udp", "127.0.0.1:" + fleet.Port(0), "firmware", fleet.Image(0).string(), "--receipt", dir}, "--receipt"},
    };
    // Each case must end with usage status 2 and name its reason in stdout or stderr. On failure,
    // c.args[1] identifies the case.
    for (const Case& c : cases)
    {
        const Outcome run = Upload(c.args, m_Dir);
        EXPECT_EQ(2, run.status) << c.args[1] << "\n" << run.all;
        EXPECT_NE(std::string::npos, run.all.find(c.says)) << c.says << "\n" << run.all;
    }
    const std::string stats = fleet.Stop(0);
    // The simulator's summary line must report zero requests after every refused run.
    EXPECT_NE(std::string::npos, stats.find(": 0 requests,")) << stats;
}

// Flash script of 8 UDP controllers (64 KiB images, the real pauses, simulators on loopback):
// one item alone (the baseline), all 8 with --parallel 8, and all 8 one after another, in
// one run. Reports each time as a ratio of the single item's.
// The mixed case ("mixed"): 2 PROFIBUS DP controllers behind two pass-through converters
// (pseudo-terminals) and 2 UDP controllers, each item alone and then all four at once; the
// DP items of the parallel run go to kmrupload worker processes. Reported as a ratio of the
// slowest single item. Usage: bench_fleet_flash [mixed] [PAUSE_SCALE] (default: both cases, 1).
#include "KMRFleetPlan.h"
#include "KMRFleetRunner.h"

#include "KMRPause.h"

#include <KMRSim/KMRSimServer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace
{
// Counts what happens and keeps the last error; shows nothing.
class QuietSink : public IKMREventSink
{
public:
    // Only events whose "event" is "item" and whose "status" is "failed" are counted; every other
    // event is dropped.
    void Emit(KMRJson event_i) override
    {
        if (event_i.value("event", "") == "item" && event_i.value("status", "") == "failed")
            ++failed;
    }
    // Atomic, so increments from concurrent callers of Emit are not lost.
    std::atomic<int> failed{0};
};

// Answers every prompt without a user: MessageBox always returns Ok, the folder picker returns
// ".", the file pickers return nothing, and no progress bar or paint pump is offered.
class QuietUI : public IKMRUserInterface
{
public:
    EKMRAnswer MessageBox(const KMRString&, const KMRString&, EKMRIcon, EKMRButtons) override { return EKMRAnswer::Ok; }
    void SetWaitCursor(bool) override {}
    KMRString PickFolder(const KMRString&) override { return "."; }
    std::vector<KMRString> PickOpenFiles(const KMRString&, bool) override { return {}; }
    KMRString PickSaveFile(const KMRString&) override { return KMRString(); }
    void ShowKelmarCom2Address(uint8_t) override {}
    IKMRProgressBar* GetProgressBar() override { return nullptr; }
    IKMRPaintPump* GetPaintPump() override { return nullptr; }
};

// Runs the script of the given items (elements); seconds, or a negative value when an item failed.
double RunItems(const fs::path& dir_i, const std::string& name_i, const std::vector<std::string>& items_i,
                int parallel_i)
{
    // Each call names its own script file, such as alone0.xml or mixed.xml, inside the temporary
    // directory that main removes at the end.
    const fs::path script = dir_i / name_i;
    {
        // The inner block closes the stream, so the whole script is on disk before
        // KMRFleetPlan::Read opens it.
        std::ofstream out(script);
        out << "<FlashScript>\n";
        for (const std::string& item : items_i)
            out << "  " << item << "\n";
        out << "</FlashScript>\n";
    }
    const KMRFleetPlan plan = KMRFleetPlan::Read(script.string(), true);
    QuietSink sink;
    QuietUI ui;
    KMRFleetOptions options;
    options.parallel = parallel_i;
    options.logDirectory = dir_i.string().c_str();
    options.events = &sink;
    // The workers get the same pause scale as this process, so their pauses shrink or grow by the
    // same factor.
    options.workerProgram = KMRUPLOAD_PATH;
    options.workerArguments = {"--pause-scale", std::to_string(KMRPause::GetScale())};
    KMRFleetRunner runner(plan, options);
    // Only Run is timed; writing the script and reading the plan stay outside the measured
    // seconds.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<bool> results = runner.Run(script.string(), ui);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The run counts only with one result per item and every result true; for example, 4 items
    // with results {true, true, false, true} give ok false and a negative return.
    bool ok = results.size() == items_i.size();
    for (size_t i = 0; i < results.size() && ok; ++i)
        ok = results[i];
    // The sign marks failure but keeps the duration; callers test for a value above zero.
    return ok ? seconds : -seconds;
}

// 2 DP controllers on two pseudo-terminal converters and 2 UDP controllers: the slowest item
// alone against all four at once. False when an item failed or an image arrived changed.
bool RunMixed(const fs::path& dir_i, size_t imageBytes_i)
{
    // Each simulator lives in its own heap object until the function returns, so it outlasts the
    // single runs and the joint run.
    std::vector<std::unique_ptr<KMRSimServer>> sims;
    std::vector<std::string> items;
    std::vector<std::vector<uint8_t>> images;
    // A fixed seed gives the same four images on every run, and the images are kept to compare
    // with what the simulators received.
    std::mt19937 random(23);
    for (size_t i = 0; i < 4; ++i)
    {
        KMRSimServerOptions options;
        // User addresses 1 to 4 match the KC2Addr written into each item.
        options.controller.userAddress = static_cast<uint8_t>(i + 1);
        sims.push_back(std::make_unique<KMRSimServer>(options));
        std::vector<uint8_t> image(imageBytes_i);
        for (auto& b : image)
            b = static_cast<uint8_t>(random());
        const fs::path file = dir_i / ("mixed" + std::to_string(i) + ".img");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        images.push_back(std::move(image));
        // Items 0 and 1 go over PROFIBUS DP pseudo-terminals, items 2 and 3 over UDP.
        if (i < 2)
        {
            KMRSimProfibusSettings settings;
            // Both DP slaves can share address 5 because each sits behind its own pseudo-terminal.
            settings.address = 5;
            sims.back()->StartProfibusPty(settings);
            items.push_back("<FlashItem ImageFile=\"" + file.string() +
                            "\" ConnectionType=\"Profibus\" ProfibusConverter=\"trevane\" ComPort=\"" +
                            sims.back()->ProfibusPtyPath() + "\" Baudrate=\"19200\" ProfibusAddr=\"5\" KC2Addr=\"" +
                            std::to_string(i + 1) + "\"/>");
        }
        else
        {
            // The item's RemotePort is read from the server with Port() after StartUdp.
            sims.back()->StartUdp();
            items.push_back("<FlashItem ImageFile=\"" + file.string() + "\" ConnectionType=\"UDP\" KC2Addr=\"" +
                            std::to_string(i + 1) + "\" RemoteIP=\"127.0.0.1\" RemotePort=\"" +
                            std::to_string(sims.back()->Port()) + "\" LocalIP=\"\" LocalPort=\"0\"/>");
        }
    }
    std::printf("mixed flash script: 2 PROFIBUS DP converters + 2 UDP controllers, %zu KiB images, pause scale %g\n",
                imageBytes_i / 1024, KMRPause::GetScale());
    std::fflush(stdout);
    // A failed run returns a negative time, which std::max never picks, so slowest is the longest
    // successful single run; the failure still clears ok.
    double slowest = 0;
    bool ok = true;
    for (size_t i = 0; i < items.size(); ++i)
    {
        // Each item runs alone with parallel 1, so every simulator is flashed once before the
        // joint run.
        const double alone = RunItems(dir_i, "alone" + std::to_string(i) + ".xml", {items[i]}, 1);
        std::printf("item %zu alone (%s): %7.1f s\n", i + 1, i < 2 ? "PROFIBUS DP" : "UDP", alone);
        std::fflush(stdout);
        ok = ok && alone > 0;
        slowest = std::max(slowest, alone);
    }
    // All four items start at once with parallel 4.
    const double together = RunItems(dir_i, "mixed.xml", items, 4);
    // Every simulator must now hold exactly two images, one from its single run and one from the
    // joint run, and the last must equal the bytes written to its file; a simulator flashed only
    // once fails the check.
    for (size_t i = 0; i < sims.size(); ++i)
        ok = ok && sims[i]->FirmwareImages().size() == 2 && sims[i]->FirmwareImages().back() == images[i];
    // The 1.3x goal is only printed; the return value depends on success alone, not on the ratio.
    std::printf("all 4, --parallel 4:   %7.1f s  ratio %.2f to the slowest single item (goal: at most 1.3x)%s\n",
                together, together / slowest, ok && together > 0 ? "" : "  FAILED");
    return ok && together > 0;
}

// Runs a script of the first count_i simulators; seconds, or a negative value on failure.
double RunScript(const fs::path& dir_i, std::vector<std::unique_ptr<KMRSimServer>>& sims_i,
                 const std::vector<std::vector<uint8_t>>& images_i, size_t count_i, int parallel_i)
{
    // The name carries the count and the parallel level, such as script1_1.xml, script8_8.xml and
    // script8_1.xml, so the three runs write different files.
    const fs::path script = dir_i / ("script" + std::to_string(count_i) + "_" + std::to_string(parallel_i) + ".xml");
    {
        std::ofstream out(script);
        out << "<FlashScript>\n";
        for (size_t i = 0; i < count_i; ++i)
            out << "  <FlashItem ImageFile=\"" << (dir_i / ("fw" + std::to_string(i) + ".img")).string()
                << "\" ConnectionType=\"UDP\" KC2Addr=\"" << i + 1 << "\" RemoteIP=\"127.0.0.1\" RemotePort=\""
                << sims_i[i]->Port() << "\" LocalIP=\"\" LocalPort=\"0\"/>\n";
        out << "</FlashScript>\n";
    }
    const KMRFleetPlan plan = KMRFleetPlan::Read(script.string(), true);
    QuietSink sink;
    QuietUI ui;
    // No worker program is set here, since every item in this script is UDP.
    KMRFleetOptions options;
    options.parallel = parallel_i;
    options.logDirectory = dir_i.string().c_str();
    options.events = &sink;
    KMRFleetRunner runner(plan, options);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<bool> results = runner.Run(script.string(), ui);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool ok = results.size() == count_i;
    for (size_t i = 0; i < count_i && ok; ++i)
        ok = results[i] && !sims_i[i]->FirmwareImages().empty() && sims_i[i]->FirmwareImages().back() == images_i[i];
    return ok ? seconds : -seconds;
}
} // namespace

int main(int argc, char** argv)
{
    constexpr size_t CONTROLLERS = 8;
    constexpr size_t IMAGE_BYTES = 64 * 1024;
    bool mixedOnly = false;
    // The argument "mixed" anywhere selects the mixed case only; every other argument goes through
    // atof as the pause scale, so a later number overrides an earlier one and text that is not a
    // number gives 0.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "mixed")
            mixedOnly = true;
        else
            KMRPause::SetScale(std::atof(argv[i]));
    std::string pattern = (fs::temp_directory_path() / "bench_fleet_XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the string's own writable buffer is
    // passed; failure ends the program with 1.
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fs::path dir = pattern;
    // The mixed case always runs first; without "mixed" the UDP cases follow in the same
    // directory.
    const bool mixed = RunMixed(dir, IMAGE_BYTES);
    if (mixedOnly)
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        return mixed ? 0 : 1;
    }
    std::vector<std::unique_ptr<KMRSimServer>> sims;
    std::vector<std::vector<uint8_t>> images;
    // Seed 8 makes these images differ from the mixed case's, which use seed 23.
    std::mt19937 random(8);
    for (size_t i = 0; i < CONTROLLERS; ++i)
    {
        KMRSimServerOptions options;
        options.controller.userAddress = static_cast<uint8_t>(i + 1);
        sims.push_back(std::make_unique<KMRSimServer>(options));
        sims.back()->StartUdp();
        std::vector<uint8_t> image(IMAGE_BYTES);
        for (auto& b : image)
            b = static_cast<uint8_t>(random());
        std::ofstream(dir / ("fw" + std::to_string(i) + ".img"), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        images.push_back(std::move(image));
    }

    std::printf("flash script of UDP controllers, %zu KiB images, real pauses\n", IMAGE_BYTES / 1024);
    std::fflush(stdout);
    // The single item is the baseline that the other two runs are divided by.
    const double single = RunScript(dir, sims, images, 1, 1);
    std::printf("1 item (baseline):         %7.1f s\n", single);
    std::fflush(stdout);
    const double parallel = RunScript(dir, sims, images, CONTROLLERS, static_cast<int>(CONTROLLERS));
    std::printf("%zu items, --parallel %zu:   %7.1f s  ratio %.2f\n", CONTROLLERS, CONTROLLERS, parallel,
                parallel / single);
    std::fflush(stdout);
    const double sequential = RunScript(dir, sims, images, CONTROLLERS, 1);
    std::printf("%zu items, one after another: %7.1f s  ratio %.2f\n", CONTROLLERS, sequential, sequential / single);
    std::printf("parallel against a single item: %.2fx (goal: at most 1.3x); sequential: %.2fx\n", parallel / single,
                sequential / single);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    // Exit code 0 only when the mixed case passed and all three timings are positive.
    return mixed && single > 0 && parallel > 0 && sequential > 0 ? 0 : 1;
}

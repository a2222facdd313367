// Firmware upload over each PROFIBUS path to the in-process simulator, beside UDP, against the
// floor the fixed pauses set (5 ms + 25 ms per telegram, 3 s after stop upload).
#include "FirmwareUpload.h"
#include "KMRPause.h"
#include "KMRProfibusDPAsyncTransmissionFactory.h"
#include "KMRProfibusViaTCPTransmissionFactory.h"
#include "KMRUDPTransmissionFactory.h"
#include "ProfiBusInterface.h"

#include <KMRSim/KMRSimConverterServer.h>
#include <KMRSim/KMRSimGatewayServer.h>
#include <KMRSim/KMRSimServer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>

namespace
{
// Figures of one upload run: milliseconds per firmware sequence, and whether the simulator ended
// up holding the uploaded image unchanged.
struct Result
{
    // Timed upload length minus the fixed pause after stop upload, divided by the number of
    // firmware sequences the engine reports.
    double perSequenceMs = 0;
    bool intact = false;
};

// Connects without pauses (the 15 s of the DP path are not what is measured), then uploads
// with every fixed pause at its full length.
Result Run(KMRSimServer& sim_i, IKMRTransmissionFactory& factory_i, const std::string& path_i,
           const std::vector<uint8_t>& image_i)
{
    // A no-op hook makes every pause return at once during connection, controller reset and the
    // switch to the firmware-mode address.
    KMRPause::SetHook([](uint32_t) {});
    FirmwareUpload engine(&factory_i, path_i.c_str(), 1);
    engine.Initialize(15000);
    engine.EnableFirmwareUpload();
    engine.ResetController(false);
    engine.SetKelmarCom2Address(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
    // From here each pause really sleeps its requested milliseconds, so the timed upload contains
    // every fixed pause.
    KMRPause::SetHook([](uint32_t ms_i) { std::this_thread::sleep_for(std::chrono::milliseconds(ms_i)); });
    const auto start = std::chrono::steady_clock::now();
    engine.UploadFile();
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    // The no-op hook is restored before UnInitialize, so shutting down and the next path's
    // connection run without pauses.
    KMRPause::SetHook([](uint32_t) {});
    Result result;
    // Example: with a 3000 ms pause after stop upload, an upload of 3600 ms over 20 sequences
    // gives (3600 - 3000) / 20 = 30 ms per sequence.
    result.perSequenceMs =
        (elapsed.count() - FirmwareUpload::PAUSE_AFTER_STOP_UPLOAD_MS) / engine.GetNumberOfFirmwareSequences();
    // The result is intact only when the simulator holds at least one image and its latest one
    // equals the bytes written to the file.
    result.intact = !sim_i.FirmwareImages().empty() && sim_i.FirmwareImages().back() == image_i;
    engine.UnInitialize();
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    // The size comes from the first argument only when it starts with a digit 1 to 9; no argument,
    // "0", "-5" or a flag all give 16 KiB.
    const size_t size =
        argc > 1 && argv[1][0] >= '1' && argv[1][0] <= '9' ? std::strtoul(argv[1], nullptr, 10) : 16 * 1024;
    std::vector<uint8_t> image(size);
    // A fixed seed makes every run upload the same image bytes.
    std::mt19937 random(17);
    for (auto& b : image)
        b = static_cast<uint8_t>(random());
    const std::string path = "/tmp/bench_profibus_firmware.img";
    if (std::FILE* f = std::fopen(path.c_str(), "wb"))
    {
        std::fwrite(image.data(), 1, image.size(), f);
        std::fclose(f);
    }
    // Floor per sequence: the pause before send plus the pause after send, 5 + 25 = 30 ms by the
    // header's figures.
    constexpr double FLOOR_MS = FirmwareUpload::PAUSE_BEFORE_SEND_MS + FirmwareUpload::PAUSE_AFTER_SEND_MS;
    bool allIntact = true;
    // Prints one row and folds its intact flag into the exit status; a baseline of zero or less
    // prints a UDP ratio of 1.0.
    auto report = [&](const char* name_i, const Result& r_i, double baseline_i)
    {
        allIntact = allIntact && r_i.intact;
        std::printf("%-32s %7.2f ms/sequence  ratio to floor %.2f  ratio to UDP %.2f  intact %s\n", name_i,
                    r_i.perSequenceMs, r_i.perSequenceMs / FLOOR_MS,
                    baseline_i > 0 ? r_i.perSequenceMs / baseline_i : 1.0, r_i.intact ? "yes" : "NO");
    };

    KMRSimServer udpSim;
    udpSim.StartUdp();
    // Local port "0" leaves the choice to the system; the destination is the port the simulator
    // bound.
    KMRUDPTransmissionFactory udp("127.0.0.1", "0", "127.0.0.1", std::to_string(udpSim.Port()).c_str());
    const Result baseline = Run(udpSim, udp, path, image);
    std::printf("image %zu bytes; floor %.0f ms per sequence (fixed pauses)\n", size, FLOOR_MS);
    // The baseline against itself always prints a UDP ratio of 1.00.
    report("UDP (baseline)", baseline, baseline.perSequenceMs);

    {
        KMRSimServer sim;
        // Each PROFIBUS path gets a fresh simulator in its own scope, so its servers end before
        // the next path starts and every image check sees only that path's upload.
        sim.StartProfibusPty({5, 0x1811, 48});
        KMRProfibusDPAsyncTransmissionFactory own(KMRString(sim.ProfibusPtyPath().c_str()), 187500, 5, 2);
        report("PROFIBUS DP, own master (pty)", Run(sim, own, path, image), baseline.perSequenceMs);
    }
    {
        KMRSimServer sim;
        KMRSimProfibusSlave slave(sim.Protocol(), {5, 0x1811, 48});
        KMRSimConverterServer converter(sim.Protocol(), slave);
        // The process id in the socket name keeps the sockets of concurrent runs apart.
        const std::string socket = "/tmp/bench-profibus-" + std::to_string(::getpid());
        converter.Start(socket);
        // The device name is the converter's socket with the "sim:" prefix.
        KMRProfibusDPAsyncTransmissionFactory driver(KMRString(("sim:" + socket).c_str()), 19200, 5, 1);
        report("PROFIBUS DP, fieldmaster (sim:)", Run(sim, driver, path, image), baseline.perSequenceMs);
        converter.Stop();
    }
    {
        KMRSimServer sim;
        KMRSimGatewayServer gateway(sim.Protocol());
        // Port 0 lets the gateway bind a free port, read back through Port() for the client.
        gateway.Start("127.0.0.1", 0);
        KMRProfibusViaTCPTransmissionFactory tcp("127.0.0.1", gateway.Port());
        report("PROFIBUS via TCP gateway", Run(sim, tcp, path, image), baseline.perSequenceMs);
        gateway.Stop();
    }
    // The exit status is 1 when any path left a missing or damaged image.
    return allIntact ? 0 : 1;
}

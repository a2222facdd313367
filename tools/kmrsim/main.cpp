// kmrsim: the sign controller simulator program (UDP and pseudo-terminal, faults, stored transfers).
#include "KMRSim/KMRSimConverterServer.h"
#include "KMRSim/KMRSimGatewayServer.h"
#include "KMRSim/KMRSimServer.h"

#include <KMRBase/KMRException.h>
#include <KMRComm/KCTelegram.h>

#include <CLI/CLI.hpp>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <pthread.h>
#include <random>
#include <string>

namespace
{
// Used as the log of the server and of the gateway and converter servers, so it is called from
// their serving threads as well as from main.
void _Log(const std::string& line_i)
{
    // One call per line: stdio locks the stream, so lines of several threads do not mix.
    std::fprintf(stderr, "kmrsim: %s\n", line_i.c_str());
}

// "[IP:]PORT" into its parts; false when it is not of that form.
bool _ParseUdp(const std::string& text_i, std::string& ip_o, uint16_t& port_o)
{
    const std::size_t colon = text_i.rfind(':');
    const std::string port = colon == std::string::npos ? text_i : text_i.substr(colon + 1);
    ip_o = colon == std::string::npos ? std::string("127.0.0.1") : text_i.substr(0, colon);
    // Allowing only one to five digits means std::stoul below cannot throw. An empty port, as in
    // "host:", is refused here.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    {
        return false;
    }
    const unsigned long value = std::stoul(port);
    // Five digits still allow 99999, so the range is checked again. ":9000" leaves an empty IP and
    // is refused.
    if (value > 65535 || ip_o.empty())
    {
        return false;
    }
    // The cast is lossless because the value was checked to be at most 65535.
    port_o = static_cast<uint16_t>(value);
    return true;
}

// "MAJOR.MINOR.BUILD" into the four version bytes the controller reports.
bool _ParseVersion(const std::string& text_i, std::array<uint8_t, 4>& version_o)
{
    unsigned int major = 0;
    unsigned int minor = 0;
    unsigned int build = 0;
    char rest = 0;
    // The trailing %c counts any extra characters: "1.0.1x" converts four items and "1.0" converts
    // two, and only exactly three is accepted.
    if (std::sscanf(text_i.c_str(), "%u.%u.%u%c", &major, &minor, &build, &rest) != 3 || major > 255 || minor > 255 ||
        build > 65535)
    {
        return false;
    }
    // BUILD fills the last two bytes, high byte first. For example, "1.0.300" gives {1, 0, 1, 44},
    // because 300 is 0x012C.
    version_o = {static_cast<uint8_t>(major), static_cast<uint8_t>(minor), static_cast<uint8_t>(build >> 8),
                 static_cast<uint8_t>(build & 0xFF)};
    return true;
}

// Ten characters "YYMMDDhhmm" and an optional release flag ('1' release, '0' test; default '1').
bool _ParseBuildNumber(const std::string& text_i, std::array<uint8_t, 11>& build_o)
{
    // Only the length is checked. Digits and the flag character are copied as they are.
    if (text_i.size() != 10 && text_i.size() != 11)
    {
        return false;
    }
    for (std::size_t i = 0; i < 11; ++i)
    {
        // With ten characters, the eleventh byte becomes '1'. For example, "2406011200" is stored
        // as a release build; eleven characters are copied unchanged.
        build_o[i] = static_cast<uint8_t>(i < text_i.size() ? text_i[i] : '1');
    }
    return true;
}
} // namespace

// Returns 2 for a bad command line, 1 when a transport or the controller fails to start, and 0
// after a clean stop by SIGINT or SIGTERM.
int main(int argc, char** argv)
{
    CLI::App app{"kmrsim: a simulated sign controller that answers KelmarCom2 requests over UDP or a "
                 "pseudo-terminal, or as a PROFIBUS DP-V1 slave on a pseudo-terminal. Prints \"READY udp <port>\", "
                 "\"READY pty <path>\" or \"READY profibus-pty <path>\" when it listens and runs "
                 "until SIGINT or SIGTERM."};
    // The version is joined to "kmrsim " by string-literal concatenation, so KMR_PROJECT_VERSION
    // must expand to a string literal.
    app.set_version_flag("--version", "kmrsim " KMR_PROJECT_VERSION);
    std::string udp;
    bool pty = false;
    bool profibusPty = false;
    std::string profibusSim;
    std::string gateway;
    KMRSimGatewaySettings gatewaySettings;
    std::string converter = "dv4410";
    unsigned int profibusSlave = 1;
    std::string ident = "1811";
    unsigned int address = 1;
    std::string store;
    KMRSimFaultSettings faults;
    // Left empty, the seed is drawn from std::random_device below, so such runs are not
    // reproducible unless the logged seed is passed back.
    std::optional<uint64_t> seed;
    double temperature = 23.45;
    std::string version = "1.0.1";
    std::string buildNumber = "24060112001";
    bool verbose = false;
    bool loader = false;

    app.add_option("--udp", udp, "serve UDP on [IP:]PORT (IP default 127.0.0.1, PORT 0 = any free port)");
    app.add_flag("--pty", pty, "serve a pseudo-terminal; its path is printed in the READY line");
    app.add_flag("--profibus-pty", profibusPty,
                 "serve a PROFIBUS DP-V1 slave behind a pass-through converter on a pseudo-terminal; its path is "
                 "printed in the READY line");
    app.add_option("--profibus-sim", profibusSim,
                   "serve a PROFIBUS DP-V1 slave behind a command-mode converter on a simulated serial line "
                   "(Unix socket at this path, device name sim:<path>)");
    // expected(0, 1) lets --gateway be given without a value. Presence is then read from
    // app.count, and an empty string means the default address and port.
    app.add_option("--gateway", gateway,
                   "serve the controller behind a PROFIBUS gateway on TCP [IP:]PORT (IP default 127.0.0.1, PORT "
                   "default 4711, 0 = any free port)")
        ->expected(0, 1)
        ->default_str("4711");
    app.add_option("--gateway-delay", gatewaySettings.delayMs, "gateway: extra delay of every answer in milliseconds");
    app.add_flag("--gateway-long", gatewaySettings.longAnswers,
                 "gateway: send each answer behind filler bytes, more than 255 bytes in one send");
    app.add_flag("--gateway-split", gatewaySettings.splitAnswers, "gateway: send each answer in two parts");
    app.add_option("--gateway-close-after", gatewaySettings.closeAfter,
                   "gateway: close the connection after this many answers");
    app.add_flag("--gateway-silent", gatewaySettings.silent, "gateway: take requests and never answer");
    app.add_option("--converter", converter,
                   "converter model of --profibus-sim: dv4410 (takes parameter blocks) "
                   "or dv4411 (does not)")
        ->check(CLI::IsMember({"dv4410", "dv4411"}))
        ->capture_default_str();
    // The range keeps the station address within 0..126, so the uint8_t cast further down loses
    // nothing.
    app.add_option("--slave", profibusSlave, "PROFIBUS station address of the DP slave")
        ->check(CLI::Range(0, 126))
        ->capture_default_str();
    app.add_option("--ident", ident, "PROFIBUS ident number of the DP slave, hexadecimal")->capture_default_str();
    // The range 1..254 keeps the user address clear of 0 and 255, and the cast to uint8_t further
    // down is lossless.
    app.add_option("--address", address, "KelmarCom2 address in user mode")
        ->check(CLI::Range(1, 254))
        ->capture_default_str();
    app.add_option("--store", store,
                   "write received firmware images (firmware-<n>.img) and contents "
                   "(content-<XXXX>.bin) into this directory");
    app.add_option("--drop", faults.drop, "probability that an answer is lost (request executed)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--busy", faults.busy, "probability of a BUSY answer (request not executed)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--nack", faults.nack, "probability of a NACK answer (request not executed)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--corrupt", faults.corrupt, "probability that an answer has one byte changed")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--delay", faults.delayMs, "delay of every answer in milliseconds");
    std::string loseFirmwareReset;
    app.add_option("--lose-first-fw-reset", loseFirmwareReset,
                   "lose the first firmware-mode reset (0xF5): its request (never executed) or its answer "
                   "(executed)")
        ->check(CLI::IsMember({"request", "answer"}));
    app.add_option("--seed", seed, "seed of the fault injection (default: random, printed on stderr)");
    // The bounds match a signed 16-bit count of hundredths: -327.68 gives -32768 and 327.67 gives
    // 32767.
    app.add_option("--temperature", temperature, "reported temperature in degrees Celsius")
        ->check(CLI::Range(-327.68, 327.67))
        ->capture_default_str();
    app.add_option("--sw-version", version, "reported software version MAJOR.MINOR.BUILD")->capture_default_str();
    app.add_option("--build-number", buildNumber,
                   "reported build number: YYMMDDhhmm and a release flag (1 release, 0 test)")
        ->capture_default_str();
    app.add_flag("--verbose", verbose, "log every telegram on stderr");
    app.add_flag("--loader", loader,
                 "start in firmware mode (the loader runs at address 254), as after an interrupted firmware update");
    try
    {
        // Range and membership checks run here, so an out-of-range probability, slave, address or
        // converter name already ends the program with 2.
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        // --help answers 0; every mistake in the command line is a usage error (2).
        return app.exit(e) == 0 ? 0 : 2;
    }

    KMRSimServerOptions options;
    std::string udpIp;
    uint16_t udpPort = 0;
    // The UDP text is only parsed when --udp was given; otherwise udpIp stays empty and UDP is not
    // started.
    if (!udp.empty() && !_ParseUdp(udp, udpIp, udpPort))
    {
        std::fprintf(stderr, "kmrsim: --udp expects [IP:]PORT, got \"%s\"\n", udp.c_str());
        return 2;
    }
    const bool gatewayWanted = app.count("--gateway") > 0;
    std::string gatewayIp;
    uint16_t gatewayPort = KMRSimGatewayServer::DEFAULT_PORT;
    // A failed parse may already have written the IP, but the program then exits, so this does not
    // matter.
    if (gatewayWanted && !gateway.empty() && !_ParseUdp(gateway, gatewayIp, gatewayPort))
    {
        std::fprintf(stderr, "kmrsim: --gateway expects [IP:]PORT, got \"%s\"\n", gateway.c_str());
        return 2;
    }
    // This happens only when --gateway had no value. A parsed IP is never empty, because _ParseUdp
    // refuses that.
    if (gatewayIp.empty())
    {
        gatewayIp = "127.0.0.1";
    }
    // At least one transport is required, because without one the program would only wait for a
    // signal.
    if (udp.empty() && !pty && !profibusPty && profibusSim.empty() && !gatewayWanted)
    {
        std::fprintf(stderr, "kmrsim: choose a transport: --udp [IP:]PORT, --pty, --profibus-pty, --profibus-sim PATH "
                             "or --gateway [IP:]PORT (see --help)\n");
        return 2;
    }
    KMRSimProfibusSettings profibus;
    profibus.address = static_cast<uint8_t>(profibusSlave);
    // Four hexadecimal digits at most keep the value within 16 bits ("FFFF" is 65535), and a "0x"
    // prefix is refused by the digit check.
    if (ident.empty() || ident.size() > 4 || ident.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    {
        std::fprintf(stderr, "kmrsim: --ident expects up to four hexadecimal digits, got \"%s\"\n", ident.c_str());
        return 2;
    }
    profibus.ident = static_cast<uint16_t>(std::stoul(ident, nullptr, 16));
    if (!_ParseVersion(version, options.controller.softwareVersion))
    {
        std::fprintf(stderr, "kmrsim: --sw-version expects MAJOR.MINOR.BUILD, got \"%s\"\n", version.c_str());
        return 2;
    }
    if (!_ParseBuildNumber(buildNumber, options.controller.buildNumber))
    {
        std::fprintf(stderr, "kmrsim: --build-number expects 10 or 11 characters, got \"%s\"\n", buildNumber.c_str());
        return 2;
    }
    options.controller.userAddress = static_cast<uint8_t>(address);
    // Rounding instead of truncating matters because 23.45 * 100.0 may come out just below 2345 in
    // floating point; lround still gives 2345.
    options.controller.temperatureHundredths = static_cast<int16_t>(std::lround(temperature * 100.0));
    // The drawn seed appears in the log only in the faults line below, which is written when a
    // probability or the delay is non-zero.
    faults.seed = seed ? *seed : std::random_device{}();
    if (!loseFirmwareReset.empty())
        faults.loseFirstFirmwareReset = loseFirmwareReset == "request" ? EKMRSimLoss::Request : EKMRSimLoss::Answer;
    options.faults = faults;
    options.storeDirectory = store;
    options.log = _Log;
    options.trace = verbose;
    if (faults.drop > 0 || faults.busy > 0 || faults.nack > 0 || faults.corrupt > 0 || faults.delayMs > 0)
    {
        _Log("faults: drop " + std::to_string(faults.drop) + ", busy " + std::to_string(faults.busy) + ", nack " +
             std::to_string(faults.nack) + ", corrupt " + std::to_string(faults.corrupt) + ", delay " +
             std::to_string(faults.delayMs) + " ms, seed " + std::to_string(faults.seed));
    }

    // The serving threads inherit this mask; the main thread alone takes the signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // This must happen before KMRSimServer below starts any thread, because threads take the mask
    // at creation. Otherwise a serving thread could receive SIGINT and the default action would
    // end the process. sigwait also needs the signals blocked.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try
    {
        KMRSimServer server(options);
        if (loader)
        {
            // The way a real controller gets there: firmware update enabled, then reset.
            KMRSimRequest request;
            request.addr = static_cast<uint8_t>(address);
            for (uint8_t command : {KCTelegram::CMD_ENABLEFIRMWAREUPDATE, KCTelegram::CMD_RESETCONTROLLER})
            {
                request.cmd = command;
                server.Controller().Handle(request);
            }
        }
        if (!udp.empty())
        {
            server.StartUdp(udpIp, udpPort);
            // The READY lines go to stdout and are flushed together below, after every requested
            // transport has started. A failure before that ends the program without any READY
            // line.
            std::printf("READY udp %u\n", server.Port());
        }
        if (pty)
        {
            server.StartPty();
            std::printf("READY pty %s\n", server.PtyPath().c_str());
        }
        if (profibusPty)
        {
            server.StartProfibusPty(profibus);
            std::printf("READY profibus-pty %s\n", server.ProfibusPtyPath().c_str());
            _Log("PROFIBUS DP slave at station " + std::to_string(profibusSlave) + ", ident " + ident);
        }
        // The converter's slave and the gateway serve the same controller as the other
        // transports, so its store and statistics cover them too.
        std::unique_ptr<KMRSimProfibusSlave> simSlave;
        // simConverter is declared after simSlave, so it is destroyed first, while the slave it
        // refers to still exists. All three are destroyed before server, whose protocol they hold
        // by reference.
        std::unique_ptr<KMRSimConverterServer> simConverter;
        std::unique_ptr<KMRSimGatewayServer> simGateway;
        if (gatewayWanted)
        {
            // Sharing server's protocol means these transports use the same fault draws, replay
            // memory and statistics as the built-in ones.
            simGateway = std::make_unique<KMRSimGatewayServer>(server.Protocol(), gatewaySettings);
            simGateway->SetLog(_Log);
            simGateway->Start(gatewayIp, gatewayPort);
            std::printf("READY gateway %u\n", simGateway->Port());
        }
        if (!profibusSim.empty())
        {
            // profibus here is the same station address and ident as --profibus-pty uses, so both
            // transports present the same slave settings.
            simSlave = std::make_unique<KMRSimProfibusSlave>(server.Protocol(), profibus);
            simConverter = std::make_unique<KMRSimConverterServer>(
                server.Protocol(), *simSlave,
                converter == "dv4411" ? KMRSimConverterServer::EModel::DV4411 : KMRSimConverterServer::EModel::DV4410);
            simConverter->SetLog(_Log);
            // Frame tracing of the converter's slave is switched on only by --verbose, like the
            // telegram trace in the options.
            if (verbose)
            {
                simSlave->SetTrace(_Log);
            }
            simConverter->Start(profibusSim);
            std::printf("READY profibus-sim %s\n", profibusSim.c_str());
            _Log("PROFIBUS DP slave at station " + std::to_string(profibusSlave) + " behind a " + converter +
                 " converter");
        }
        // stdout is usually fully buffered when it is a pipe, so without this flush a parent
        // process waiting for READY could block.
        std::fflush(stdout);
        _Log(loader ? std::string("controller in firmware mode at address 254")
                    : "controller at address " + std::to_string(address) + " in user mode");

        int received = 0;
        // This blocks until SIGINT or SIGTERM arrives, and received gets the signal number for the
        // final log line.
        sigwait(&signals, &received);
        // Each Stop waits for its serving thread, so the statistics read afterwards no longer
        // change.
        server.Stop();
        if (simConverter)
        {
            simConverter->Stop();
        }
        if (simGateway)
        {
            simGateway->Stop();
        }
        const KMRSimProtocolStats stats = server.Stats();
        _Log("stopped by signal " + std::to_string(received) + ": " + std::to_string(stats.requests) + " requests, " +
             std::to_string(stats.answered) + " answered, " + std::to_string(stats.dropped) + " dropped, " +
             std::to_string(stats.busy) + " busy, " + std::to_string(stats.nacked) + " nack, " +
             std::to_string(stats.corrupted) + " corrupted, " + std::to_string(stats.invalid) + " invalid");
    }
    catch (const KMRException& e)
    {
        // Start-up failures such as a failed bind, pseudo-terminal or store directory end with 1,
        // apart from usage errors, which end with 2.
        std::fprintf(stderr, "kmrsim: %s: %s\n", e.GetWhereText(), e.GetDetails());
        return 1;
    }
    catch (const std::exception& e)
    {
        // Other standard exceptions, for example std::invalid_argument from the fault settings,
        // also end with 1.
        std::fprintf(stderr, "kmrsim: %s\n", e.what());
        return 1;
    }
    return 0;
}

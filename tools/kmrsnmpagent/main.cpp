// kmrsnmpagent: an SNMP version 1 agent for a sign controller, serving a MIB store over UDP and PMPP.
#include "KMRAgentConfig.h"
#include "KMRMibModuleWriter.h"
#include "KMRSignAgent.h"

#include <KMRComm/KMRMIBObjectManager.h>
#include <KMRComm/KMRSocket.h>
#include <KMRComm/KMRUDPCommConfig.h>
#include <KMRComm/Transmission/KMRUDPTransmission.h>

#include <KMRBase/KMRException.h>
#include <KMRLogging/KMRLogger.h>
#include <KMRXML/KMRXMLDocument.h>

#include <CLI/CLI.hpp>
#include <systemd/sd-daemon.h>

#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

namespace
{
// The MIB description shipped with the program: share/kmrsnmpagent beside bin/.
std::string DefaultMibFile()
{
    // The buffer is zero-filled and readlink is given one byte less than its size; the returned
    // length is used to build the path anyway. Example: /opt/kmr/bin/kmrsnmpagent gives
    // /opt/kmr/share/kmrsnmpagent/kmr-sign-mib.xml.
    char path[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    // When the executable's path cannot be read, the name is resolved against the working
    // directory.
    if (length <= 0)
        return "kmr-sign-mib.xml";
    const std::filesystem::path exe(std::string(path, static_cast<size_t>(length)));
    return (exe.parent_path().parent_path() / "share" / "kmrsnmpagent" / "kmr-sign-mib.xml").string();
}

bool SplitHostPort(const std::string& text_i, std::string& host_o, uint16_t& port_o)
{
    const size_t colon = text_i.rfind(':');
    if (colon == std::string::npos)
        return false;
    host_o = text_i.substr(0, colon);
    try
    {
        size_t used = 0;
        const unsigned long port = std::stoul(text_i.substr(colon + 1), &used);
        // The digits must use up the whole rest of the text, so "161x" is refused; an empty port
        // makes stoul throw, which is caught below. Values above 65535 are refused too.
        if (used != text_i.size() - colon - 1 || port > 65535)
            return false;
        port_o = static_cast<uint16_t>(port);
    }
    catch (const std::exception&)
    {
        return false;
    }
    return true;
}

// The device path is passed through this before it goes into the XML built by CreatePmpp, so
// characters such as & or < in it do not break the document.
std::string XmlEscaped(const std::string& text_i)
{
    std::string escaped;
    for (const char c : text_i)
    {
        switch (c)
        {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// The PMPP station on the serial line, configured as a transmission element would be.
Transmission::KMRTransmission* CreatePmpp(const std::string& device_i, unsigned station_i, unsigned baud_i)
{
    // Example: station 5 on /dev/ttyS0 at 9600 gives <Address>5</Address>, <Port>/dev/ttyS0</Port>
    // and <Baudrate>9600</Baudrate> inside the Transmission element.
    const std::string xml = "<Transmission Type=\"PMPP\"><Properties><Address>" + std::to_string(station_i) +
                            "</Address></Properties><Connection Type=\"Serial\"><Properties><Port>" +
                            XmlEscaped(device_i) + "</Port><Baudrate>" + std::to_string(baud_i) +
                            "</Baudrate></Properties></Connection></Transmission>";
    KMRXMLDocument document;
    document.SetXML(KMRString(xml.c_str()));
    // main treats a null result as failure to serve PMPP.
    return Transmission::KMRTransmission::CreateTransmission(document.SelectSingleNode("/Transmission"));
}
} // namespace

int main(int argc, char** argv)
{
    // Falls back to C.UTF-8 when the locale named by the environment is not available.
    if (std::setlocale(LC_ALL, "") == nullptr)
        std::setlocale(LC_ALL, "C.UTF-8");

    CLI::App app{"kmrsnmpagent: the SNMP version 1 agent of a sign controller. Answers get, get-next and set "
                 "from the objects of a MIB description file, over UDP and as a PMPP station on a serial line. "
                 "Prints \"READY udp <port>\" and \"READY pmpp <device>\" when it serves and runs until SIGINT "
                 "or SIGTERM."};
    app.set_version_flag("--version", "kmrsnmpagent " KMR_PROJECT_VERSION);
    // Values are chosen in this order: the command line first, then the configuration file, then
    // these defaults.
    std::string udp = "127.0.0.1:161";
    std::string pmpp;
    unsigned station = 0;
    unsigned baud = 115200;
    std::string mib = DefaultMibFile();
    std::string readCommunity = "public";
    std::string writeCommunity = "private";
    std::string oidCache;
    std::string logLevel = "warn";
    std::string configFile;
    bool exportMib = false;
    // The option is kept so its count can tell whether --udp was given, which decides whether UDP
    // is served alongside --pmpp.
    CLI::Option* udpOption =
        app.add_option("--udp", udp,
                       "listening address HOST:PORT (dotted IPv4; port 0 = any free port); with --pmpp UDP is "
                       "served only when this option is given")
            ->capture_default_str();
    CLI::Option* pmppOption =
        app.add_option("--pmpp", pmpp, "serial device of a PMPP line to serve as a station (needs --station)");
    CLI::Option* stationOption =
        app.add_option("--station", station, "PMPP station address (1 to 62)")->check(CLI::Range(1, 62));
    app.add_option("--baud", baud, "bit rate of the PMPP line")->check(CLI::Range(1, 4000000))->capture_default_str();
    // Each of --pmpp and --station requires the other, so station is never used at its value of 0.
    pmppOption->needs(stationOption);
    stationOption->needs(pmppOption);
    app.add_option("--mib", mib, "MIB description file (XML)")->capture_default_str();
    app.add_option("--read-community", readCommunity, "community that may read")->capture_default_str();
    app.add_option("--write-community", writeCommunity, "community that may read and write")->capture_default_str();
    app.add_option("--oid-cache", oidCache,
                   "cache file of the sorted OID list (default GetNext.tmp in the "
                   "working directory)");
    app.add_option("--log-level", logLevel, "debug, info, warn, error or fatal (to standard error)")
        ->check(CLI::IsMember({"debug", "info", "warn", "error", "fatal"}))
        ->capture_default_str();
    app.add_option("--config", configFile,
                   "configuration file of KEY = VALUE lines (keys: udp, mib, read-community, write-community, "
                   "oid-cache, log-level); options on the command line win");
    app.add_flag("--export-mib", exportMib,
                 "write the SMIv2 module of the MIB description (--mib) to standard output and exit");
    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        // CLI11's exit prints the help, the version or the parse error and yields the matching
        // exit code.
        return app.exit(e);
    }

    // Values of the configuration file fill in what the command line leaves open.
    if (!configFile.empty())
    {
        KMRAgentConfig config;
        std::string error;
        if (!config.Read(configFile, error))
        {
            std::fprintf(stderr, "kmrsnmpagent: %s\n", error.c_str());
            return 2;
        }
        for (const auto& [key, target] :
             std::initializer_list<std::pair<const char*, std::string*>>{{"udp", &udp},
                                                                         {"mib", &mib},
                                                                         {"read-community", &readCommunity},
                                                                         {"write-community", &writeCommunity},
                                                                         {"oid-cache", &oidCache},
                                                                         {"log-level", &logLevel}})
        {
            // A key from the file is used only when its option, named by the key with "--" in
            // front, was not given on the command line.
            if (config.Get(key) != nullptr && app.get_option(std::string("--") + key)->count() == 0)
                *target = *config.Get(key);
        }
        // Adding a result makes udpOption's count nonzero, so a udp key in the file also turns on
        // UDP next to --pmpp, just as --udp would.
        if (config.Get("udp") != nullptr && udpOption->count() == 0)
            udpOption->add_result(udp);
    }
    // Export comes after the merge, so a mib key from the file is honoured, and before the store
    // is loaded or logging is configured.
    if (exportMib)
    {
        std::string error;
        if (!KMRMibModuleWriter::Write(mib, KMRMibModuleWriter::ModuleNameFor(mib), std::cout, error))
        {
            std::fprintf(stderr, "kmrsnmpagent: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }

    // Without --pmpp, UDP is always served. With --pmpp, it is served only when --udp (or the
    // file's udp key) was given.
    const bool serveUdp = pmppOption->count() == 0 || udpOption->count() != 0;
    std::string host;
    uint16_t port = 0;
    if (serveUdp && !SplitHostPort(udp, host, port))
    {
        std::fprintf(stderr, "kmrsnmpagent: --udp wants HOST:PORT, got \"%s\"\n", udp.c_str());
        return 2;
    }
    // IsMember already limited the value to the five names, so fatal is reached only for "fatal".
    const LoggerLevel level = logLevel == "debug"   ? LOGGER_LEVEL_DEBUG
                              : logLevel == "info"  ? LOGGER_LEVEL_INFO
                              : logLevel == "warn"  ? LOGGER_LEVEL_WARN
                              : logLevel == "error" ? LOGGER_LEVEL_ERROR
                                                    : LOGGER_LEVEL_FATAL;
    KMRLogger::ConfigureConsole(level);

    int exitCode = 0;
    {
        auto* store = MibObjectManagement::KMRMIBObjectManager::GetInstance();
        // When oidCache is empty, the store keeps its own default cache file.
        if (!oidCache.empty())
            store->SetSortedOIDVectorFilename(oidCache.c_str());
        // A description that loads but defines no objects is refused as well.
        if (!store->Load(mib.c_str()) || store->GetObjectCount() == 0)
        {
            // Why: the reader's message, or the file, line and contradiction found.
            const std::string reason =
                !store->GetLoadError().IsEmpty() ? store->GetLoadError().ToStdString() : "it defines no objects";
            std::fprintf(stderr, "kmrsnmpagent: cannot load the MIB description \"%s\": %s\n", mib.c_str(),
                         reason.c_str());
            // This early return tears down the store and the logger just as the normal end does.
            MibObjectManagement::KMRMIBObjectManager::DestroyInstance();
            KMRLogger::Shutdown();
            return 1;
        }
        // The sorted OID list that get-next walks is built once the load succeeds and before any
        // transmission is added.
        store->CreateSortedOIDVectorForGetNextRequests();
        store->SetReadyStatus(true);

        // The receiving threads inherit this mask; the main thread alone takes the signals.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        // The mask is set before any transmission is created, so the threads those transmissions
        // start inherit it.
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

        // The community names and the agent live only to the end of this block, which closes
        // before the store is destroyed below.
        KMRCommunityNames communities(readCommunity, writeCommunity);
        KMRSignAgent agent;
        agent.Initialize(&communities);
        if (serveUdp)
        {
            KMRUDPCommConfig config;
            try
            {
                config.SetListeningAddress(host, port);
                auto* transmission = new Transmission::KMRUDPTransmission(config, &agent);
                // The agent owns the transmission from here on, also when it cannot listen.
                agent.AddTransmission(transmission);
                // Failures to bind surface as KMRException and are caught below.
                transmission->EstablishConnection();
                // The bound port is printed, so with port 0 the line shows the port that was
                // actually chosen.
                std::printf("READY udp %u\n", static_cast<unsigned>(transmission->GetListeningAddress().GetPort()));
                std::fflush(stdout);
            }
            catch (const KMRException& e)
            {
                // The system's reason, not the failed call (which the details name for the log).
                const std::string reason = e.GetErrorCode() != 0 ? KMRSocket::ErrorCode(e.GetErrorCode()).message()
                                                                 : std::string(e.GetDetails());
                std::fprintf(stderr, "kmrsnmpagent: cannot listen on %s: %s\n", udp.c_str(), reason.c_str());
                exitCode = 1;
            }
        }
        // PMPP is started only when UDP, if it was requested, began listening.
        if (exitCode == 0 && !pmpp.empty())
        {
            // CLI11 has already range-checked the station and baud values.
            Transmission::KMRTransmission* transmission = CreatePmpp(pmpp, station, baud);
            if (transmission == nullptr)
            {
                std::fprintf(stderr, "kmrsnmpagent: cannot serve PMPP on %s (see the log)\n", pmpp.c_str());
                exitCode = 1;
            }
            else
            {
                agent.AddTransmission(transmission);
                std::printf("READY pmpp %s\n", pmpp.c_str());
                std::fflush(stdout);
            }
        }
        if (exitCode == 0)
        {
            // Under systemd (Type=notify) the service counts as started from here on.
            ::sd_notify(0, "READY=1");
            int received = 0;
            // The call blocks until SIGINT or SIGTERM arrives; which of the two it was is not
            // used.
            sigwait(&signals, &received);
            ::sd_notify(0, "STOPPING=1");
        }
    }
    // The agent is already destroyed at this point, so the store goes last.
    MibObjectManagement::KMRMIBObjectManager::DestroyInstance();
    KMRLogger::Shutdown();
    return exitCode;
}

// kmrupload: the upload tool on the command line.
#include "KMRCommandLine.h"
#include "KMRConsoleUserInterface.h"

#include "FirmwareUpload.h"
#include "KMRCancellation.h"
#include "KMRFirmwareUploadDlg.h"
#include "KMRPause.h"
#include "KMRUploadFileDlg.h"

#include <KMRComm/KMRSETranslator.h>
#include <KMRLogging/KMRLogger.h>

#include <KMRBase/KMRException.h>
#include <KMRBase/KMRFileHelper.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace KMRCommandLine;

struct Options
{
    std::string udp;
    std::string local;
    std::string serial;
    uint32_t baud = 115200;
    int address = 254;
    int timeoutMs = 0;
    double pauseScale = 1.0;
    std::string logConfig;
    std::string logDir;
    bool verbose = false;
};

// Builds the item that describes the connection, as a flash script would. Throws
// UsageError for a malformed or unresolvable address; nothing is sent here.
KMRFirmwareUploadDlg::T_FLASHITEM MakeItem(const Options& options_i)
{
    KMRFirmwareUploadDlg::T_FLASHITEM item;
    item.m_ucKC2Addr = static_cast<uint8_t>(options_i.address);
    if (!options_i.udp.empty())
    {
        const Endpoint remote = ParseEndpoint("--udp", options_i.udp, false);
        item.m_ucConnectionType = KMRFirmwareUploadDlg::CONNECTION_UDP;
        item.m_strConnectionType = "UDP";
        item.m_strRemoteIP = remote.ip.c_str();
        item.m_strRemotePort = std::to_string(remote.port).c_str();
        if (!options_i.local.empty())
        {
            const Endpoint local = ParseEndpoint("--local", options_i.local, true);
            item.m_strLocalIP = local.ip == "0.0.0.0" ? "" : local.ip.c_str();
            item.m_strLocalPort = std::to_string(local.port).c_str();
        }
        else
            item.m_strLocalPort = "0";
    }
    else if (!options_i.serial.empty())
    {
        CheckSerialDevice(options_i.serial);
        item.m_ucConnectionType = KMRFirmwareUploadDlg::CONNECTION_SERIAL;
        item.m_strConnectionType = "Serial";
        item.m_strComPortPath = options_i.serial.c_str();
        item.m_ulBaudrate = options_i.baud;
    }
    else
        throw UsageError("choose a connection: --udp HOST:PORT or --serial DEVICE");
    return item;
}

// One connection to one controller, made as a flash script makes it.
class Session
{
public:
    Session(const Options& options_i, KMRConsoleUserInterface& ui_i) : m_Dialog(ui_i), m_Item(MakeItem(options_i))
    {
        // A single command keeps no log file unless a folder is given; its log goes to standard error.
        m_Dialog.SetLogToFile(!options_i.logDir.empty());
        if (!options_i.logDir.empty())
            m_Dialog.SetLogDirectory(options_i.logDir.c_str());
        m_Dialog.SetResponseTimeout(options_i.timeoutMs);
    }

    KMRFirmwareUploadDlg& Dialog() { return m_Dialog; }
    KMRFirmwareUploadDlg::T_FLASHITEM& Item() { return m_Item; }
    bool Connected() const { return m_Dialog.GetEngine() != nullptr; }

    // allowFirmwareMode_i: the command also serves a controller whose loader runs.
    FirmwareUpload& Connect(bool allowFirmwareMode_i = false, const KMRString& image_i = KMRString())
    {
        m_Item.m_strImageFile = image_i;
        if (!m_Dialog._EstablishConnectionNoGUI(&m_Item))
        {
            const KMRString& reason = m_Dialog.GetLastConnectionError();
            throw Failure(reason.IsEmpty() ? "The controller is not reachable" : reason.GetString());
        }
        if (m_Dialog.IsInFirmwareMode() && !allowFirmwareMode_i)
            throw Failure(KMRString::Formatted(
                              "The controller is in firmware mode: its loader runs and answers at address %d, so it "
                              "cannot do this. Load a firmware with the command firmware IMAGE, or restart it with "
                              "the command reset.",
                              FirmwareUpload::FIRMWARE_MODE_ADDRESS)
                              .GetString());
        return *m_Dialog.GetEngine();
    }

private:
    KMRFirmwareUploadDlg m_Dialog;
    KMRFirmwareUploadDlg::T_FLASHITEM m_Item;
};

int Report(const KMRString& text_i)
{
    std::printf("%s\n", text_i.GetString());
    return EXIT_OK;
}

void ConfigureLogging(const Options& options_i)
{
    if (!options_i.logConfig.empty())
    {
        if (!KMRLogger::Configure(options_i.logConfig.c_str()))
            throw UsageError("Unable to read the logging configuration " + options_i.logConfig);
        return;
    }
    KMRLogger::ConfigureConsole(options_i.verbose ? LOGGER_LEVEL_INFO : LOGGER_LEVEL_FATAL);
}

// Ctrl-C: the first asks the running procedure to stop at its next safe point, the second ends at once.
void StartInterruptWatcher()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    // Blocked before any other thread exists, so only the watcher takes it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread(
        [signals]
        {
            int received = 0;
            for (int count = 0;; ++count)
            {
                if (sigwait(&signals, &received) != 0)
                    return;
                if (count > 0)
                {
                    static const char text[] = "\nkmrupload: interrupted again, ending at once\n";
                    (void)!::write(STDERR_FILENO, text, sizeof(text) - 1);
                    ::_exit(EXIT_INTERRUPTED);
                }
                std::fprintf(stderr, "\nkmrupload: interrupted, stopping after the telegram in flight "
                                     "(Ctrl-C again to end at once)\n");
                KMRCancellation::Request();
            }
        })
        .detach();
}

// What the user must know after an interruption: where the controller was left and what to do.
std::string InterruptedAdvice(const std::string& command_i, Session* session_i)
{
    const FirmwareUpload* engine = session_i != nullptr ? session_i->Dialog().GetEngine() : nullptr;
    const bool loader = engine != nullptr && engine->GetKelmarCom2Address() == FirmwareUpload::FIRMWARE_MODE_ADDRESS;
    if (command_i == "firmware")
        return "The firmware update was stopped before its end: the controller may be left in its loader (firmware "
               "mode, address 254) or without its address and clock set. Run the command firmware IMAGE again to "
               "finish the update.";
    if (command_i == "upload" || command_i == "upload-script")
        return "The upload was stopped: the content ID being sent is incomplete on the controller. Run the command "
               "again.";
    if (command_i == "download")
        return "The download was stopped: the target file is incomplete. Run the command again.";
    if (command_i == "flash-script")
        return "The flash script was stopped: the item in progress may be left in its loader (firmware mode, "
               "address 254). Run the flash script again; see the log for the items that were done.";
    if (loader)
        return "The controller was left in firmware mode (address 254). Run the command firmware IMAGE to load a "
               "firmware.";
    return "The controller was left as it was after the last answered request.";
}
} // namespace

int main(int argc, char** argv)
{
    if (std::setlocale(LC_ALL, "") == nullptr)
        std::setlocale(LC_ALL, "C.UTF-8");
    KMRSETranslator::InstallFaultHandlers();
    StartInterruptWatcher();

    Options options;
    CLI::App app("kmrupload: firmware and content upload and service commands for sign controllers", "kmrupload");
    app.require_subcommand(1);
    // Options of the connection may also follow the command.
    app.fallthrough();
    auto* connection = app.add_option_group("CONNECTION");
    connection->add_option("--udp", options.udp, "controller reached over UDP, HOST:PORT (port 1 to 65535)");
    connection->add_option("--serial", options.serial, "controller on a serial line: device path, sim:PATH or COMn");
    connection->require_option(0, 1);
    app.add_option("--local", options.local, "local UDP address IP[:PORT] (default any address, a free port)");
    app.add_option("--baud", options.baud, "serial baud rate (default 115200)")
        ->check(CLI::IsMember({1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 57600, 115200}));
    app.add_option("--address", options.address, "KelmarCom2 address of the controller (default 254)")
        ->check(CLI::Range(0, 255));
    app.add_option("--timeout", options.timeoutMs,
                   "response time-out in ms (default 520 serial, 2000 UDP; shorter only for simulators)")
        ->check(CLI::Range(1, 60000));
    app.add_option("--pause-scale", options.pauseScale,
                   "factor for the fixed pauses of the procedures (default 1; for simulators and training)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--log-config", options.logConfig, "logging configuration file (XML)");
    app.add_option("--log-dir", options.logDir,
                   "folder for log files (flash scripts: default working directory; other commands: no file without "
                   "it)");
    app.add_flag("--verbose,-v", options.verbose, "log every telegram on standard error");

    std::function<int(Session&, KMRConsoleUserInterface&)> command;
    // Checks of the command's input made before any connection; they throw UsageError.
    std::function<void()> preflight;
    std::string commandName;
    auto add = [&](const char* name_i, const char* help_i)
    {
        CLI::App* sub = app.add_subcommand(name_i, help_i);
        sub->fallthrough();
        return sub;
    };
    auto on = [&](CLI::App* sub_i, std::function<int(Session&, KMRConsoleUserInterface&)> run_i,
                  std::function<void()> check_i = nullptr)
    {
        const std::string name = sub_i->get_name();
        sub_i->callback(
            [&, name, run_i, check_i]
            {
                commandName = name;
                command = run_i;
                preflight = check_i;
            });
    };

    on(add("poll", "check that the controller answers and say in which mode"),
       [&](Session& session_i, KMRConsoleUserInterface&)
       {
           FirmwareUpload& engine = session_i.Connect(true);
           return Report(KMRString::Formatted("controller answers at address %d in %s mode",
                                              engine.GetKelmarCom2Address(),
                                              session_i.Dialog().IsInFirmwareMode() ? "firmware" : "user"));
       });
    on(add("version", "read the software version and build number"),
       [&](Session& session_i, KMRConsoleUserInterface&) { return Report(session_i.Connect().ReadSoftwareVersion()); });
    on(add("temperature", "read the controller temperature"),
       [&](Session& session_i, KMRConsoleUserInterface&)
       {
           const int32_t temperature = session_i.Connect().GetControllerTemperature();
           if (temperature == FirmwareUpload::TEMPERATURE_UNKNOWN)
               throw Failure("unknown temperature");
           return Report(KMRString::Formatted("temp. %d \xC2\xB0"
                                              "C",
                                              temperature));
       });
    on(add("set-time", "set the controller clock from this computer's clock"),
       [&](Session& session_i, KMRConsoleUserInterface&)
       {
           if (!session_i.Connect().SetDateTime())
               throw Failure("The controller did not accept the date and time.");
           return Report("date and time set");
       });
    on(add("reset", "reset the controller (a controller in its loader with the firmware-mode reset)"),
       [&](Session& session_i, KMRConsoleUserInterface& ui_i)
       {
           FirmwareUpload& engine = session_i.Connect(true);
           if (!session_i.Dialog().IsInFirmwareMode())
           {
               engine.ResetController(true);
               return Report("controller reset");
           }
           // The user-mode reset does nothing for a loader: it needs its own reset, and only
           // an answer in user mode afterwards shows that the firmware runs again.
           engine.ResetControllerFirmwareMode();
           ui_i.ShowPhase("controller in firmware mode: firmware-mode reset sent, the controller restarts",
                          KMRPause::Scaled(15000));
           KMRPause::Sleep(15000);
           // After its loader the firmware answers at 254 until its own address is set again, or at that one.
           const uint8_t user = engine.GetUserModeAddress();
           for (uint8_t address : {FirmwareUpload::FIRMWARE_MODE_ADDRESS, user})
           {
               if (address == 0 || (address == user && user == FirmwareUpload::FIRMWARE_MODE_ADDRESS))
                   continue;
               engine.SetKelmarCom2Address(address);
               try
               {
                   if (engine.CheckIfControllerIsReachable_UserMode(7500))
                       return Report(
                           KMRString::Formatted("controller was in firmware mode: reset with the firmware-mode "
                                                "reset, it answers in user mode at address %d",
                                                address));
               }
               catch (const KMRCancelledException&)
               {
                   throw;
               }
               catch (const KMRExceptionBase&)
               {
                   // An error answer is not the firmware running: try the other address.
               }
           }
           throw Failure("The controller was in firmware mode and does not answer in user mode after the firmware-mode "
                         "reset: its firmware may be missing or damaged. Run the command firmware IMAGE.");
       });

    std::string file;
    std::string cid;
    int type = -1;
    int signType = 0;
    auto* firmware = add("firmware", "load a firmware image (the scripted update procedure)");
    firmware->add_option("IMAGE", file, "firmware image file")->required();
    on(
        firmware,
        [&](Session& session_i, KMRConsoleUserInterface& ui_i)
        {
            ui_i.SetEchoLog(true);
            session_i.Connect(true, file.c_str());
            if (!session_i.Dialog().UpdateNoGUI(session_i.Item()))
            {
                if (!session_i.Dialog().GetFlashScriptLogFileName().IsEmpty())
                    std::fprintf(stderr, "log file: %s\n", session_i.Dialog().GetFlashScriptLogFileName().GetString());
                throw Failure("The firmware upload failed.");
            }
            ui_i.CompleteProgress();
            return Report("The firmware upload was successful.");
        },
        [&] { CheckImage(file); });

    auto* upload = add("upload", "upload a content, configuration or bitmap file to a content ID");
    upload->add_option("FILE", file, "file to upload")->required();
    upload->add_option("--cid", cid, "content ID, 1 to 4 hexadecimal digits")->required();
    auto* typeOption = upload->add_option("--type", type, "content type byte 0 to 255 (default by extension)")
                           ->check(CLI::Range(0, 255));
    upload->add_option("--sign-type", signType, "sign format for bitmaps: 1 monochrome, 4 two-bit, 8 eight-bit")
        ->check(CLI::IsMember({1, 4, 8}))
        ->excludes(typeOption);
    on(
        upload,
        [&](Session& session_i, KMRConsoleUserInterface& ui_i)
        {
            FirmwareUpload& engine = session_i.Connect();
            const uint32_t id = ParseContentId("--cid", cid);
            // A bitmap's size on the sign is known only after conversion: count sequences for other files.
            unsigned long size = 0;
            const bool bitmap = KMRUploadFileDlg::GetExtension(file.c_str()).CompareNoCase(".bmp") == 0;
            if (!bitmap && KMRFileHelper::GetFileSize(file.c_str(), size))
                ui_i.StartSequenceCount("content", static_cast<int>((size + 124) / 125), 125);
            if (type >= 0)
                engine.UploadCidOrConfigFile(file.c_str(), id, static_cast<uint8_t>(type));
            else
            {
                KMRUploadFileDlg uploader(ui_i);
                uploader.SetFirmwareUploader(&engine);
                uploader.SetSignType(static_cast<uint8_t>(signType));
                uploader.SetFilePath(file.c_str());
                uploader.UploadFile(id, file.c_str());
            }
            ui_i.CompleteProgress();
            return Report("The Upload was successfull");
        },
        [&]
        {
            ParseContentId("--cid", cid);
            CheckContentFile(file, type < 0 ? signType : -1);
        });

    auto* download = add("download", "read a content ID back into a file");
    download->add_option("FILE", file, "target file")->required();
    download->add_option("--cid", cid, "content ID, 1 to 4 hexadecimal digits")->required();
    download->add_option("--type", type, "content type byte 0 to 255 (default 1)")->check(CLI::Range(0, 255));
    on(
        download,
        [&](Session& session_i, KMRConsoleUserInterface&)
        {
            const uint32_t id = ParseContentId("--cid", cid);
            session_i.Connect().DownloadContent(file.c_str(), id, static_cast<uint8_t>(type < 0 ? 1 : type));
            return Report(KMRString::Formatted("content 0x%X saved to %s", id, file.c_str()));
        },
        [&]
        {
            ParseContentId("--cid", cid);
            CheckWritableTarget(file);
        });

    for (const char* name : {"exists", "delete", "activate"})
    {
        auto* sub = add(name, name == std::string("exists")   ? "check that a content ID is stored"
                              : name == std::string("delete") ? "delete a content ID"
                                                              : "activate a content ID");
        sub->add_option("--cid", cid, "content ID, 1 to 4 hexadecimal digits")->required();
        const std::string which = name;
        on(
            sub,
            [&, which](Session& session_i, KMRConsoleUserInterface&)
            {
                const uint32_t id = ParseContentId("--cid", cid);
                FirmwareUpload& engine = session_i.Connect();
                if (which == "exists")
                {
                    engine.CheckIfCidExists(id);
                    return Report(KMRString::Formatted("content 0x%X is available", id));
                }
                if (which == "delete")
                {
                    engine.DeleteContentIDChecked(id);
                    return Report("The Content ID was deleted successfully");
                }
                engine.ActivateContent(id);
                return Report("The Content ID was set successfully");
            },
            [&] { ParseContentId("--cid", cid); });
    }

    int percent = 100;
    auto* brightness = add("brightness", "set the sign brightness");
    brightness->add_option("PERCENT", percent, "0 to 100")->required()->check(CLI::Range(0, 100));
    on(brightness,
       [&](Session& session_i, KMRConsoleUserInterface&)
       {
           session_i.Connect().SetSignBrightness(static_cast<uint8_t>(percent));
           return Report(KMRString::Formatted("Sign Brightness (%d percent)", percent));
       });

    int ledValue = -1;
    auto* led = add("led-timer", "read or set the LED test timer");
    led->add_option("VALUE", ledValue, "new value (0 to 65535); without it the timer is read")
        ->check(CLI::Range(0, 65535));
    on(led,
       [&](Session& session_i, KMRConsoleUserInterface&)
       {
           FirmwareUpload& engine = session_i.Connect();
           if (ledValue < 0)
               return Report(KMRString::Formatted("LED test timer: %u", engine.GetLedTestTimer()));
           engine.SetLedTestTimer(static_cast<uint16_t>(ledValue));
           return Report(KMRString::Formatted("LED test timer set to %d", ledValue));
       });

    int protocolType = 0;
    std::vector<int> protocolBytes;
    auto* protocol = add("protocol-address", "read or set a protocol address (12 bytes)");
    protocol->add_option("TYPE", protocolType, "protocol type: 0 KelmarCom2, 3 VARON, 4 quorvaNX")
        ->required()
        ->check(CLI::Range(0, 255));
    protocol->add_option("BYTES", protocolBytes, "the 12 address bytes to set")->check(CLI::Range(0, 255));
    on(
        protocol,
        [&](Session& session_i, KMRConsoleUserInterface&)
        {
            FirmwareUpload& engine = session_i.Connect();
            uint8_t bytes[12] = {};
            if (protocolBytes.empty())
            {
                engine.GetProtocolAddress(static_cast<uint8_t>(protocolType), bytes);
                KMRString text = KMRString::Formatted("protocol address %d:", protocolType);
                for (uint8_t b : bytes)
                    text.AppendFormat(" %u", b);
                return Report(text);
            }
            for (size_t i = 0; i < 12; ++i)
                bytes[i] = static_cast<uint8_t>(protocolBytes[i]);
            engine.SetProtocolAddress(static_cast<uint8_t>(protocolType), bytes);
            return Report("protocol address set");
        },
        [&]
        {
            if (!protocolBytes.empty() && protocolBytes.size() != 12)
                throw UsageError("protocol-address: give exactly 12 bytes, or none to read");
        });

    int newAddress = 0;
    auto* setAddress = add("set-address", "change the controller's KelmarCom2 address");
    setAddress->add_option("NEW", newAddress, "new address (1 to 240)")->required()->check(CLI::Range(1, 240));
    on(setAddress,
       [&](Session& session_i, KMRConsoleUserInterface&)
       {
           session_i.Connect().ChangeSlaveAddress(static_cast<uint8_t>(newAddress));
           return Report("The new slave address was set successfully.");
       });

    std::string testAction;
    auto* test = add("test", "start or stop the sign test");
    test->add_option("ACTION", testAction, "start or stop")->required()->check(CLI::IsMember({"start", "stop"}));
    test->add_option("--brightness", percent, "brightness during the test (default 100)")->check(CLI::Range(0, 100));
    on(test,
       [&](Session& session_i, KMRConsoleUserInterface&)
       {
           FirmwareUpload& engine = session_i.Connect();
           if (testAction == "start")
           {
               engine.Test();
               engine.SetSignBrightness(static_cast<uint8_t>(percent));
               return Report("The test was started successfully.");
           }
           for (int i = 0; i < 3; ++i)
           {
               try
               {
                   engine.ResetController(true);
               }
               catch (const KMRCancelledException&)
               {
                   throw;
               }
               catch (const KMRExceptionBase&)
               {
               }
           }
           return Report("The test was stopped successfully.");
       });

    std::string downloadFolder = ".";
    auto* uploadScript = add("upload-script", "run an upload script (content operations from an XML file)");
    uploadScript->add_option("FILE", file, "upload script")->required();
    uploadScript->add_option("--download-dir", downloadFolder, "folder for downloaded contents (default .)");
    on(
        uploadScript,
        [&](Session& session_i, KMRConsoleUserInterface& ui_i)
        {
            FirmwareUpload& engine = session_i.Connect();
            ui_i.SetDownloadFolder(downloadFolder.c_str());
            KMRUploadFileDlg uploader(ui_i);
            uploader.SetFirmwareUploader(&engine);
            uploader.SetFilePath(file.c_str());
            uploader._ProcessUploadScript();
            return Report("The Upload was successfull");
        },
        [&]
        {
            CheckUploadScript(file);
            CheckWritableFolder("--download-dir", downloadFolder);
        });

    auto* flashScript = add("flash-script", "run a flash script (a list of controllers to update)");
    flashScript->add_option("FILE", file, "flash script")->required();
    on(flashScript, nullptr, [&] { CheckFlashScript(file); });

    app.footer(HelpFooter());

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::CallForHelp& e)
    {
        return app.exit(e);
    }
    catch (const CLI::CallForAllHelp& e)
    {
        return app.exit(e);
    }
    catch (const CLI::ParseError& e)
    {
        app.exit(e);
        if (e.get_name() == "ExtrasError")
            std::fprintf(stderr, "kmrupload: put the options of the connection and the general options before the "
                                 "command, the command's own options after it (see --help)\n");
        return EXIT_USAGE;
    }

    int result = EXIT_FAILED;
    KMRConsoleUserInterface ui;
    std::unique_ptr<Session> session;
    try
    {
        KMRPause::SetScale(options.pauseScale);
        if (!options.logDir.empty())
            CheckWritableFolder("--log-dir", options.logDir, true);
        if (preflight)
            preflight();
        ConfigureLogging(options);
        if (flashScript->parsed())
        {
            KMRFirmwareUploadDlg dialog(ui);
            dialog.SetResponseTimeout(options.timeoutMs);
            if (!options.logDir.empty())
                dialog.SetLogDirectory(options.logDir.c_str());
            ui.SetEchoLog(true);
            dialog.RunFlashScript(file.c_str(), false);
            const auto& results = dialog.GetLastRunResults();
            bool all = !results.empty();
            for (bool ok : results)
                all = all && ok;
            if (!dialog.GetFlashScriptLogFileName().IsEmpty())
                std::printf("log file: %s\n", dialog.GetFlashScriptLogFileName().GetString());
            result = all ? EXIT_OK : EXIT_FAILED;
        }
        else
        {
            session = std::make_unique<Session>(options, ui);
            result = command(*session, ui);
        }
    }
    catch (const UsageError& e)
    {
        std::fprintf(stderr, "kmrupload: %s\n", e.Text().c_str());
        result = EXIT_USAGE;
    }
    catch (const KMRCancelledException&)
    {
        result = EXIT_INTERRUPTED;
    }
    catch (const Failure& e)
    {
        ui.FinishProgress();
        std::fprintf(stderr, "Error: %s\n", e.Text().c_str());
        result = EXIT_FAILED;
    }
    catch (const KMRExceptionBase& e)
    {
        ui.FinishProgress();
        std::fprintf(stderr, "Error: %s\n", e.GetMessage().GetString());
        result = EXIT_FAILED;
    }
    catch (const KMRException& e)
    {
        ui.FinishProgress();
        std::fprintf(stderr, "Error: %s: %s\n", e.GetUserTitle(), e.GetDetails());
        result = EXIT_FAILED;
    }
    catch (const std::exception& e)
    {
        ui.FinishProgress();
        std::fprintf(stderr, "Error: An unknown error occurred. (%s)\n", e.what());
        result = EXIT_FAILED;
    }
    if (KMRCancellation::IsRequested() && result != EXIT_USAGE)
    {
        ui.FinishProgress();
        std::fprintf(stderr, "Interrupted. %s\n", InterruptedAdvice(commandName, session.get()).c_str());
        result = EXIT_INTERRUPTED;
    }
    session.reset();
    KMRLogger::Shutdown();
    return result;
}

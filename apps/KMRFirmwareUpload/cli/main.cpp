// kmrupload: the upload tool on the command line.
#include "KMRCommandLine.h"
#include "KMRConsoleUserInterface.h"
#include "KMRSubcommands.h"
#include "KMRUploadSession.h"

#include "FirmwareUpload.h"
#include "KMRCancellation.h"
#include "KMRFirmwareUploadDlg.h"
#include "KMRPause.h"
#include "KMRReceiptWriter.h"

#include <KMRComm/KMRSETranslator.h>
#include <KMRLogging/KMRLogger.h>

#include <KMRBase/KMRException.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
using namespace KMRCommandLine;

// A logging configuration file, when given, replaces the console setup entirely, so --verbose has
// no effect then. Without one, the console logs at INFO with --verbose and at FATAL otherwise. An
// unreadable file becomes a UsageError, which main reports with the usage exit status.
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
// SIGUSR1 (from the run that started this process as its worker) asks the same as a first Ctrl-C.
void StartInterruptWatcher()
{
    // The set holds both signals the watcher waits for. The same set is blocked in this thread and
    // then handed to sigwait.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    // Blocked before any other thread exists, so only the watcher takes it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The detached thread lives until the process ends. It stops early only if sigwait fails.
    std::thread(
        [signals]
        {
            int received = 0;
            // count counts the Ctrl-C presses taken so far. The loop increments it after each
            // signal, and a SIGUSR1 undoes that increment.
            for (int count = 0;; ++count)
            {
                if (sigwait(&signals, &received) != 0)
                    return;
                // Trace for SIGUSR1 with count 0: --count makes -1, then continue's ++count
                // restores 0. The next Ctrl-C is therefore still treated as the first.
                if (received == SIGUSR1)
                {
                    KMRCancellation::Request();
                    --count;
                    continue;
                }
                if (count > 0)
                {
                    // ::write and ::_exit go straight to the system. No stdio buffer is flushed
                    // and no destructor or atexit handler runs, so the end does not wait on the
                    // main thread.
                    static const char text[] = "\nkmrupload: interrupted again, ending at once\n";
                    (void)!::write(STDERR_FILENO, text, sizeof(text) - 1);
                    ::_exit(EXIT_INTERRUPTED);
                }
                std::fprintf(stderr, "\nkmrupload: interrupted, stopping after the telegram in flight "
                                     "(Ctrl-C again to end at once)\n");
                // Only a request is set here. The running procedure notices it at its next send or
                // while it waits for an answer.
                KMRCancellation::Request();
            }
        })
        .detach();
}

// What the user must know after an interruption: where the controller was left and what to do.
std::string InterruptedAdvice(const std::string& command_i, Session* session_i)
{
    // What the controller last answered tells where it was left; the address being polled
    // when Ctrl-C came does not.
    const FirmwareUpload* engine = session_i != nullptr ? session_i->Dialog().GetEngine() : nullptr;
    // With no session or no engine yet, last stays None. That reads as "nothing answered".
    const FirmwareUpload::ELastAnswer last =
        engine != nullptr ? engine->GetLastAnswer() : FirmwareUpload::ELastAnswer::None;
    const bool loader = last == FirmwareUpload::ELastAnswer::Loader;
    // flash-script is excluded from this shortcut. main runs flash scripts without a Session, so
    // for them last is always None, even after items were changed.
    if (command_i != "flash-script" && last == FirmwareUpload::ELastAnswer::None)
        return "No controller answered before the interruption, so none was changed.";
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
    // Reached only by commands not matched above. For these, the last answer from the loader is
    // the only case that needs action.
    if (loader)
        return "The controller last answered from its loader (firmware mode, address 254). Run the command firmware "
               "IMAGE to load a firmware.";
    return "The controller was left as it was after the last answered request.";
}
} // namespace

int main(int argc, char** argv)
{
    // The locale comes from the environment. When that locale is unavailable, C.UTF-8 is tried
    // instead.
    if (std::setlocale(LC_ALL, "") == nullptr)
        std::setlocale(LC_ALL, "C.UTF-8");
    KMRSETranslator::InstallFaultHandlers();
    StartInterruptWatcher();

    Options options;
    CLI::App app("kmrupload: firmware and content upload and service commands for sign controllers", "kmrupload");
    app.set_version_flag("--version", "kmrupload " KMR_PROJECT_VERSION);
    // Exactly one command is required. Parsing fails without one.
    app.require_subcommand(1);
    // Options of the connection may also follow the command.
    app.fallthrough();
    // The group gathers the four link options so that require_option below can limit them
    // together.
    auto* connection = app.add_option_group("CONNECTION");
    connection->add_option("--udp", options.udp, "controller reached over UDP, HOST:PORT (port 1 to 65535)");
    connection->add_option("--serial", options.serial, "controller on a serial line: device path, sim:PATH or COMn");
    connection->add_option("--profibus", options.profibus,
                           "controller on PROFIBUS DP behind a converter on this port: device path, sim:PATH or COMn "
                           "(with --slave)");
    connection->add_option("--gateway", options.gateway,
                           "controller behind a PROFIBUS gateway on TCP, HOST[:PORT] "
                           "(port default 4711)");
    // At most one of --udp, --serial, --profibus and --gateway may be given; giving none is not a
    // parse error.
    connection->require_option(0, 1);
    app.add_option("--slave", options.slave, "PROFIBUS address of the controller (1 to 126; with --profibus)")
        ->check(CLI::Validator(
            [](std::string& value_io)
            {
                int slave = 0;
                // An empty string means valid to CLI11. Text that is not a number fails
                // lexical_cast and gets the same message as an out-of-range number, e.g. "0" or
                // "127".
                return CLI::detail::lexical_cast(value_io, slave) && slave >= 1 && slave <= 126
                           ? std::string()
                           : value_io + " is not a PROFIBUS slave address (1 to 126)";
            },
            "1 to 126"));
    app.add_option("--converter", options.converter,
                   "PROFIBUS converter: trevane (pass-through, the tool's own master; default) or dv4410/dv4411 "
                   "(through the DP master driver)")
        ->check(CLI::IsMember({"trevane", "dv4410", "dv4411"}, CLI::ignore_case));
    app.add_option("--local", options.local, "local UDP address IP[:PORT] (default any address, a free port)");
    app.add_option("--baud", options.baud,
                   "baud rate: serial 1200 to 115200 (default 115200); PROFIBUS 9600, 19200 (default), 45450, 93750, "
                   "187500")
        ->check(
            CLI::IsMember({1200, 2400, 4800, 9600, 14400, 19200, 38400, 45450, 56000, 57600, 93750, 115200, 187500}));
    app.add_option("--address", options.address, "KelmarCom2 address of the controller (default 254)")
        ->check(CLI::Range(0, 255));
    app.add_option("--timeout", options.timeoutMs,
                   "response time-out in ms (default 520 serial, 2000 UDP, 15000 PROFIBUS; shorter only for "
                   "simulators)")
        ->check(CLI::Range(1, 60000));
    app.add_option("--pause-scale", options.pauseScale,
                   "factor for the fixed pauses of the procedures (default 1; for simulators and training)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--log-config", options.logConfig, "logging configuration file (XML)");
    app.add_option("--log-dir", options.logDir,
                   "folder for log files (flash scripts: default working directory; other commands: no file without "
                   "it)");
    app.add_flag("--verbose,-v", options.verbose, "log every telegram on standard error");
    app.add_flag("--json", options.json,
                 "one JSON object per line on standard output for each event (see docs/kmrupload-events.md)");

    // All commands declare their options into this one args object. Only the options of the chosen
    // command get filled.
    CommandArgs args;
    const Subcommand* chosen = nullptr;
    for (const Subcommand& entry : Subcommands())
    {
        // fallthrough on each command lets the general options placed after it reach the main app.
        CLI::App* command = app.add_subcommand(entry.name, entry.help);
        command->fallthrough();
        entry.declare(*command, args);
        // The callback runs only for the command that was parsed. chosen stays null when parsing
        // fails before a command is complete.
        command->callback([&chosen, &entry] { chosen = &entry; });
    }
    app.footer(HelpFooter());

    // steady_clock keeps duration_ms right even if the wall clock is changed during the run.
    const auto started = std::chrono::steady_clock::now();
    KMREventWriter eventWriter(stdout);
    // The result event of every run with --json, whatever the end.
    const auto emitResult =
        [&](int status_i, const std::string& command_i, const std::string& message_i, const std::string& error_i)
    {
        // Optional keys are added only when they have text. An OK run without message carries just
        // command, exit_status, ok and duration_ms.
        KMRJson event = KMREventWriter::Make("result");
        event["command"] = command_i;
        event["exit_status"] = status_i;
        event["ok"] = status_i == EXIT_OK;
        event["duration_ms"] =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        if (!message_i.empty())
            event["message"] = message_i;
        if (!error_i.empty())
            event["error"] = error_i;
        eventWriter.Emit(std::move(event));
    };
    // The raw arguments are scanned because options.json may not be set yet when parsing fails.
    // The start and result events must still appear then.
    bool jsonAsked = false;
    for (int i = 1; i < argc; ++i)
        jsonAsked = jsonAsked || std::strcmp(argv[i], "--json") == 0;

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::CallForHelp& e)
    {
        // app.exit prints the help or version text and returns CLI11's status for it.
        return app.exit(e);
    }
    catch (const CLI::CallForAllHelp& e)
    {
        return app.exit(e);
    }
    catch (const CLI::CallForVersion& e)
    {
        return app.exit(e);
    }
    catch (const CLI::ParseError& e)
    {
        // The return value is ignored: a parse error always ends with EXIT_USAGE.
        app.exit(e);
        if (jsonAsked)
        {
            // The stream starts with "start" whatever the end, as the events page promises.
            KMRJson event = KMREventWriter::Make("start");
            event["command"] = chosen != nullptr ? chosen->name : "";
            event["arguments"] = std::vector<std::string>(argv + 1, argv + argc);
            eventWriter.Emit(std::move(event));
            emitResult(EXIT_USAGE, chosen != nullptr ? chosen->name : "", "", e.what());
        }
        // An ExtrasError means an argument was left over. The usual cause is a command's own
        // option given before the command.
        if (e.get_name() == "ExtrasError")
            std::fprintf(stderr, "kmrupload: put the options of the connection and the general options before the "
                                 "command, the command's own options after it (see --help)\n");
        return EXIT_USAGE;
    }

    int result = EXIT_FAILED;
    std::string error;
    KMRConsoleUserInterface ui;
    // From here on chosen is set: parse succeeded and require_subcommand(1) made the callback run.
    if (options.json)
    {
        ui.SetEvents(&eventWriter);
        KMRJson event = KMREventWriter::Make("start");
        event["command"] = chosen->name;
        event["arguments"] = std::vector<std::string>(argv + 1, argv + argc);
        eventWriter.Emit(std::move(event));
    }
    KMRReceiptWriter receipts;
    std::unique_ptr<Session> session;
    try
    {
        // The scale is set before anything that pauses, so every procedure's fixed pauses use it.
        KMRPause::SetScale(options.pauseScale);
        if (!options.logDir.empty())
            CheckWritableFolder("--log-dir", options.logDir, true);
        if (chosen->check != nullptr)
            chosen->check(args);
        // A dry run changes nothing and writes no receipt: the file is only checked, not created.
        if (!args.receipt.empty() && args.dryRun)
            CheckWritableTarget(args.receipt, "--receipt");
        else if (!args.receipt.empty())
        {
            // errno is read right after the failed Open, before another call can change it.
            if (!receipts.Open(args.receipt))
                throw UsageError("--receipt " + args.receipt + " cannot be written: " + std::strerror(errno));
            args.receiptWriter = &receipts;
        }
        // Logging is configured after the argument checks. A usage mistake is therefore reported
        // before any log file is set up.
        ConfigureLogging(options);
        // A command without run is the flash script. It builds its own connections, and session
        // stays null.
        if (chosen->run == nullptr)
            result = RunFlashScript(options, args, ui);
        else
        {
            session = std::make_unique<Session>(options, ui);
            result = chosen->run(*session, ui, args);
        }
    }
    catch (const UsageError& e)
    {
        // Each catch takes only what the earlier ones did not, so the order decides which message
        // a derived exception gets.
        std::fprintf(stderr, "kmrupload: %s\n", e.Text().c_str());
        error = e.Text();
        result = EXIT_USAGE;
    }
    catch (const KMRCancelledException&)
    {
        // No text here: the interruption advice below supplies the message and sets error.
        result = EXIT_INTERRUPTED;
    }
    catch (const Failure& e)
    {
        // The progress display is ended first so the error text does not mix with a half-drawn
        // progress line.
        ui.FinishProgress();
        std::fprintf(stderr, "Error: %s\n", e.Text().c_str());
        error = e.Text();
        result = EXIT_FAILED;
    }
    catch (const KMRExceptionBase& e)
    {
        ui.FinishProgress();
        std::fprintf(stderr, "Error: %s\n", e.GetMessage().GetString());
        error = e.GetMessage().GetString();
        result = EXIT_FAILED;
    }
    catch (const KMRException& e)
    {
        ui.FinishProgress();
        std::fprintf(stderr, "Error: %s: %s\n", e.GetUserTitle(), e.GetDetails());
        error = std::string(e.GetUserTitle()) + ": " + e.GetDetails();
        result = EXIT_FAILED;
    }
    catch (const std::exception& e)
    {
        ui.FinishProgress();
        std::fprintf(stderr, "Error: An unknown error occurred. (%s)\n", e.what());
        error = std::string("An unknown error occurred. (") + e.what() + ")";
        result = EXIT_FAILED;
    }
    // Once Ctrl-C was requested, any failure it caused is reported as an interruption with advice.
    // For example, a Failure from an unanswered request after Ctrl-C still ends with
    // EXIT_INTERRUPTED. Usage errors keep EXIT_USAGE.
    if (KMRCancellation::IsRequested() && result != EXIT_USAGE)
    {
        ui.FinishProgress();
        error = InterruptedAdvice(chosen != nullptr ? chosen->name : "", session.get());
        std::fprintf(stderr, "Interrupted. %s\n", error.c_str());
        error = "Interrupted. " + error;
        result = EXIT_INTERRUPTED;
    }
    // ui.Said() becomes the result message, and error is empty for a run without error.
    if (options.json)
        emitResult(result, chosen->name, ui.Said(), error);
    // The session, and with it the connection, is closed while the logger is still running.
    session.reset();
    KMRLogger::Shutdown();
    return result;
}

// KMRSubcommands: the table of kmrupload's commands, their arguments, checks and actions.
#pragma once

#include "KMRUploadSession.h"

#include <CLI/CLI.hpp>

class KMRReceiptWriter;

#include <string>
#include <vector>

namespace KMRCommandLine
{
// The arguments of all commands; each command fills the ones it declares.
struct CommandArgs
{
    std::string file;
    std::string cid;
    int type = -1;
    int signType = 0;
    int percent = 100;
    int ledValue = -1;
    int protocolType = 0;
    std::vector<int> protocolBytes;
    int newAddress = 0;
    std::string testAction;
    std::string downloadFolder = ".";
    // Receipts (firmware, upload, flash-script): the file, and its writer once opened.
    std::string receipt;
    KMRReceiptWriter* receiptWriter = nullptr;
    // flash-script: items at once (0: not given), a dry run, the script of the failed items.
    int parallel = 0;
    bool dryRun = false;
    std::string failedOut;
    // flash-script in a worker process: the numbers of the items to run ("2,4"; not shown in the help).
    std::string workerItems;
};

// One command: its name and help, the arguments it adds, a check of its input made before
// any connection (throws UsageError; may be null), and its action on a connected session
// (null for commands that make their own connections, such as flash-script).
struct Subcommand
{
    const char* name;
    const char* help;
    void (*declare)(CLI::App& command_i, CommandArgs& args_io);
    void (*check)(const CommandArgs& args_i);
    int (*run)(Session& session_i, KMRConsoleUserInterface& ui_i, const CommandArgs& args_i);
};

// Every command, in the order of the help text.
const std::vector<Subcommand>& Subcommands();

// The flash-script command. Plain runs go through the dialog's runner as they always did;
// with --parallel, --dry-run, --failed-out, --receipt or --json the script is checked whole
// first (UsageError for bad input) and run by the fleet runner. Answers the exit status.
int RunFlashScript(const Options& options_i, const CommandArgs& args_i, KMRConsoleUserInterface& ui_i);
} // namespace KMRCommandLine

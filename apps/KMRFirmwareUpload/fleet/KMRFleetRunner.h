// KMRFleetRunner: runs the items of a flash script several at a time, or polls them in a dry run.
#pragma once

#include "KMREventWriter.h"
#include "KMRFleetPlan.h"
#include "KMRReceiptWriter.h"

#include "IKMRUserInterface.h"
#include "KMRFlashScriptRunner.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct KMRFleetOptions
{
    // At most this many items at once; 1 runs them one after another in script order.
    int parallel = 1;
    // Response time-out of every connection; 0: the connection type's own.
    int32_t timeoutMs = 0;
    // Folder of the log file (empty: the working directory).
    KMRString logDirectory;
    // Where the events of the run go; required.
    IKMREventSink* events = nullptr;
    // Where the receipts go; null: none.
    KMRReceiptWriter* receipts = nullptr;

    // The PROFIBUS DP interface exists once per process. With a worker program (kmrupload)
    // the items of each DP converter run in a worker process of their own, beside the
    // other items; without one, the items of all DP converters run one after another.
    std::string workerProgram;
    // General options for the workers (pause scale, time-out, logging), before the command.
    std::vector<std::string> workerArguments;
    // The receipt file the workers append to (the file of `receipts`).
    std::string receiptPath;

    // A worker's run: only these items (indexes) are run or reported, and each item's log
    // block travels in its final "item" event ("log_block") instead of a log of its own.
    std::vector<size_t> onlyItems;
};

// Each item gets a connection, an engine and a log of its own and runs the procedure of a
// sequential run unchanged; items of one group (a shared link) run one after another in
// script order on one thread, at most `parallel` groups at once. The log file has the
// format of a sequential run: each item's entries are written as one block when the item
// ends. After a failed firmware update of a serial item no further item is started; a
// cancellation request (KMRCancellation) stops starting items too. Items on PROFIBUS DP
// converters never share the process's one DP interface: see workerProgram.
// Thread safety: one thread calls Run or DryRun; the items run on threads of their own.
class KMRFleetRunner
{
public:
    KMRFleetRunner(const KMRFleetPlan& plan_i, const KMRFleetOptions& options_i) : m_rPlan(plan_i), m_Options(options_i)
    {
    }

    // Runs the script at path_i (read into the plan); ui_i shows the report as a sequential
    // run does. The result of every item; empty when the log file could not be created.
    std::vector<bool> Run(const std::string& path_i, IKMRUserInterface& ui_i);
    const KMRString& GetLogFileName() const { return m_strLogFile; }

    // Checks each item's file and polls its controller once (a user-mode poll at its
    // address, then a firmware-mode poll at 254); nothing else is sent. One "plan" event
    // per item; true per item whose file is usable and whose controller answered.
    std::vector<bool> DryRun();

private:
    // Runs run_i for every item (group by group, at most `parallel` at once) and notStarted_i
    // instead once starting was stopped.
    // Groups whose indexes are handed to runGroup_i whole (a worker's items) are not run item
    // by item; null: none.
    void _Schedule(const std::function<void(size_t)>& run_i, const std::function<void(size_t)>& notStarted_i,
                   const std::function<void(const std::vector<size_t>&)>& runGroup_i = nullptr);
    // The groups to schedule, and which of them go to a worker.
    std::vector<std::vector<size_t>> _Groups(std::vector<bool>& inWorker_o) const;
    bool _IsProfibusDP(size_t index_i) const;
    // Runs the items of one group in a worker process and takes over their events, results
    // and log blocks; items it did not finish are reported failed.
    void _RunWorker(const std::string& path_i, const std::vector<size_t>& group_i,
                    KMRFlashScriptRunner::Script& script_io, KMRFlashScriptLog& log_io, std::mutex& logMutex_i);
    void _Emit(KMRJson event_i) { m_Options.events->Emit(std::move(event_i)); }

    const KMRFleetPlan& m_rPlan;
    KMRFleetOptions m_Options;
    KMRString m_strLogFile;
    std::atomic<bool> m_bStop{false};
};

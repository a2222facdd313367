// KMRFleetRunner: runs the items of a flash script several at a time, or polls them in a dry run.
#pragma once

#include "KMREventWriter.h"
#include "KMRFleetPlan.h"
#include "KMRReceiptWriter.h"

#include "IKMRUserInterface.h"

#include <atomic>
#include <functional>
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
};

// Each item gets a connection, an engine and a log of its own and runs the procedure of a
// sequential run unchanged; items of one group (a shared link) run one after another in
// script order on one thread, at most `parallel` groups at once. The log file has the
// format of a sequential run: each item's entries are written as one block when the item
// ends. After a failed firmware update of a serial item no further item is started; a
// cancellation request (KMRCancellation) stops starting items too.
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
    void _Schedule(const std::function<void(size_t)>& run_i, const std::function<void(size_t)>& notStarted_i);
    void _Emit(KMRJson event_i) { m_Options.events->Emit(std::move(event_i)); }

    const KMRFleetPlan& m_rPlan;
    KMRFleetOptions m_Options;
    KMRString m_strLogFile;
    std::atomic<bool> m_bStop{false};
};

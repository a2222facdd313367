// KMRFleetRunner: the scheduler of a fleet run, its items, receipts and the dry run.
#include "KMRFleetRunner.h"

#include "KMRFleetItemUI.h"
#include "KMRFleetWorker.h"
#include "KMRSha256.h"

#include "KMRCancellation.h"
#include "KMRControllerConnection.h"
#include "KMRFlashScriptRunner.h"
#include "KMRUploadFileDlg.h"

#include <KMRBase/KMRException.h>
#include <KMRLogging/KMRLogger.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace
{
// Counts on the steady clock, so a change of the wall clock during an item cannot make its
// duration_ms negative or too large.
int64_t MsSince(std::chrono::steady_clock::time_point start_i)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_i).count();
}

// Fields shared by every per-item event (running, ok, failed, not started); callers add or
// overwrite address, duration_ms, error and log_block afterwards.
KMRJson ItemEvent(const KMRFleetPlan::Item& item_i, const char* status_i)
{
    KMRJson event = KMREventWriter::Make("item");
    event["item"] = item_i.number;
    event["status"] = status_i;
    event["link"] = item_i.link;
    event["address"] = item_i.address;
    event["action"] = item_i.action;
    event["file"] = item_i.settings.m_strImageFile.GetString();
    return event;
}

// Announces the connection and keeps the receipt of one item.
class ItemWatch : public IKMRFlashItemObserver
{
public:
    // A null receipt writer or an item with action "none" leaves m_pReceipts null, which turns
    // both callbacks' receipt work into no-ops; otherwise the record gets the item's identity and
    // start time before any connection exists.
    ItemWatch(const KMRFleetPlan::Item& item_i, KMRFleetItemUI& ui_i, IKMREventSink& events_i,
              KMRReceiptWriter* receipts_i)
        : m_rItem(item_i), m_rUI(ui_i), m_rEvents(events_i), m_pReceipts(receipts_i)
    {
        if (m_pReceipts == nullptr || m_rItem.action == "none")
            m_pReceipts = nullptr;
        else
        {
            m_Record.command = "flash-script";
            m_Record.item = m_rItem.number;
            m_Record.connection = m_rItem.link;
            m_Record.address = m_rItem.address;
            m_Record.started = KMREventWriter::UtcNow();
            m_Record.Describe(m_rItem.settings.m_strImageFile.GetString(), m_rItem.action);
        }
    }

    // Reports the address the engine actually uses, which can differ from the planned one;
    // versions are read as "before" only when the controller answered in user mode, otherwise
    // versionBefore keeps what the record already held.
    void OnItemConnected(int number_i, const KMRFirmwareUploadDlg::T_FLASHITEM&, FirmwareUpload& engine_i,
                         bool firmwareMode_i) override
    {
        KMRJson event = KMREventWriter::Make("connected");
        event["item"] = number_i;
        event["link"] = m_rItem.link;
        event["address"] = engine_i.GetKelmarCom2Address();
        event["mode"] = firmwareMode_i ? "firmware" : "user";
        m_rEvents.Emit(std::move(event));
        if (m_pReceipts != nullptr && !firmwareMode_i)
            KMRTransferRecord::ReadVersions(engine_i, m_Record.versionBefore, m_Record.buildBefore);
    }

    // engine_i is null when no connection was established, which also picks the error text below.
    void OnItemFinished(int, const KMRFirmwareUploadDlg::T_FLASHITEM& item_i, FirmwareUpload* engine_i,
                        bool result_i) override
    {
        // Where the controller answers at the end (254 after an update over a PROFIBUS
        // gateway, which leaves the address to the next connection). PROFIBUS DP items
        // are known by their slave address, which an update does not change.
        if (engine_i != nullptr && item_i.m_ucConnectionType != KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP)
        {
            // Taken before the receipt check so FinalAddress() works for items that write no
            // receipt; Run puts this address into the item's final event.
            m_iFinalAddress = engine_i->GetKelmarCom2Address();
            m_Record.address = m_iFinalAddress;
        }
        if (m_pReceipts == nullptr)
            return;
        if (engine_i != nullptr)
            KMRTransferRecord::ReadVersions(*engine_i, m_Record.versionAfter, m_Record.buildAfter);
        m_Record.ok = result_i;
        m_Record.sequencesDone = m_rUI.SequencesDone();
        // A UI that counted no sequences keeps the total that Describe put in the record; for
        // example, UI total 0 leaves the described total, and UI total 12 replaces it.
        m_Record.sequencesTotal = m_rUI.SequencesTotal() > 0 ? m_rUI.SequencesTotal() : m_Record.sequencesTotal;
        // Error precedence: the UI's last error, then the missing connection, then an empty string
        // for a failure with a live engine and no message.
        if (!result_i)
            m_Record.error = !m_rUI.LastError().empty() ? m_rUI.LastError()
                             : engine_i == nullptr      ? "connection could not be established"
                                                        : "";
        m_pReceipts->Append(m_Record);
    }

    // The controller's address at the end of the item; -1 when not known.
    int FinalAddress() const { return m_iFinalAddress; }

private:
    // References, not copies: the item, UI and sink must outlive the watch, which in Run holds
    // because all of them are created before it in the same block or belong to the plan.
    const KMRFleetPlan::Item& m_rItem;
    KMRFleetItemUI& m_rUI;
    IKMREventSink& m_rEvents;
    KMRReceiptWriter* m_pReceipts;
    KMRTransferRecord m_Record;
    // Stays -1 when the item never got an engine or runs over PROFIBUS DP.
    int m_iFinalAddress = -1;
};
} // namespace

bool KMRFleetRunner::_IsProfibusDP(size_t index_i) const
{
    return m_rPlan.Items()[index_i].settings.m_ucConnectionType == KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP;
}

// Returns the groups to run, with one flag per group that says whether it goes to a worker
// process. Example with parallel 2, no worker program and plan groups {0,3},{1},{2} where items 1
// and 2 are PROFIBUS DP: the result is {0,3},{1,2} with both flags false.
std::vector<std::vector<size_t>> KMRFleetRunner::_Groups(std::vector<bool>& inWorker_o) const
{
    std::vector<std::vector<size_t>> groups = m_rPlan.Groups();
    std::vector<bool> inWorker(groups.size(), false);
    // Covers 0 and negative values too: everything becomes one group in script order and nothing
    // goes to a worker.
    if (m_Options.parallel <= 1)
    {
        // One at a time means script order, across links too.
        std::vector<size_t> all(m_rPlan.Items().size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = i;
        groups = {all};
        inWorker = {false};
    }
    else
    {
        // Two converters' items on threads of one process would drive its one DP interface
        // at once: each converter's items go to a worker process, or all of them into one group.
        std::vector<size_t> profibus;
        for (size_t g = 0; g < groups.size(); ++g)
            if (std::any_of(groups[g].begin(), groups[g].end(), [this](size_t i_i) { return _IsProfibusDP(i_i); }))
                profibus.push_back(g);
        // A single DP group can run on a thread of this process; worker processes are used only
        // from two DP groups up.
        if (profibus.size() >= 2 && !m_Options.workerProgram.empty())
        {
            for (size_t g : profibus)
                inWorker[g] = true;
        }
        else if (profibus.size() >= 2)
        {
            std::vector<size_t> merged;
            for (size_t g : profibus)
                merged.insert(merged.end(), groups[g].begin(), groups[g].end());
            // Indexes are script positions, so sorting puts the merged items back in script order.
            std::sort(merged.begin(), merged.end());
            std::vector<std::vector<size_t>> kept;
            for (size_t g = 0; g < groups.size(); ++g)
                if (g == profibus[0])
                    kept.push_back(merged);
                else if (std::find(profibus.begin(), profibus.end(), g) == profibus.end())
                    kept.push_back(groups[g]);
            groups = std::move(kept);
            inWorker.assign(groups.size(), false);
        }
    }
    // The filter runs after grouping, so the kept items stay in their groups and script order; a
    // group left empty is dropped together with its worker flag.
    if (!m_Options.onlyItems.empty())
    {
        std::vector<std::vector<size_t>> kept;
        std::vector<bool> keptInWorker;
        for (size_t g = 0; g < groups.size(); ++g)
        {
            std::vector<size_t> items;
            for (size_t i : groups[g])
                if (std::find(m_Options.onlyItems.begin(), m_Options.onlyItems.end(), i) != m_Options.onlyItems.end())
                    items.push_back(i);
            if (!items.empty())
            {
                kept.push_back(std::move(items));
                keptInWorker.push_back(inWorker[g]);
            }
        }
        groups = std::move(kept);
        inWorker = std::move(keptInWorker);
    }
    inWorker_o = inWorker;
    return groups;
}

// Each thread takes the next untaken group under the mutex, so every group is taken once and in
// order, and runs its items one after another. run_i handles an item, notStarted_i handles an item
// skipped after a stop or a cancel, and runGroup_i, when given, takes over a whole flagged group.
void KMRFleetRunner::_Schedule(const std::function<void(size_t)>& run_i,
                               const std::function<void(size_t)>& notStarted_i,
                               const std::function<void(const std::vector<size_t>&)>& runGroup_i)
{
    std::vector<bool> inWorker;
    const std::vector<std::vector<size_t>> groups = _Groups(inWorker);
    {
        // The logging library sets up its shared state when the first logger is bound; do
        // that here, before the items' threads bind their engines' loggers at once.
        KMRLogger warmUp;
        warmUp.SetLogger("org.kelmar.applications.firmwareupdate");
    }
    std::mutex mutex;
    size_t next = 0;
    // Captures locals by reference; this is sound because every thread is joined before _Schedule
    // returns.
    const auto worker = [&]
    {
        for (;;)
        {
            size_t group = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (next >= groups.size())
                    return;
                group = next++;
            }
            // Without runGroup_i (as in DryRun), or after a stop, a flagged group falls through to
            // the item loop, which then runs each item on this thread or reports it not started.
            if (inWorker[group] && runGroup_i && !m_bStop && !KMRCancellation::IsRequested())
            {
                runGroup_i(groups[group]);
                continue;
            }
            for (size_t index : groups[group])
            {
                // Checked before each item, so after m_bStop is set the remaining items of every
                // group are reported not started, while items already running finish.
                if (m_bStop || KMRCancellation::IsRequested())
                    notStarted_i(index);
                else
                    run_i(index);
            }
        }
    };
    // Example: 5 groups at parallel 3 start 3 threads, 2 groups at parallel 8 start 2, parallel 0
    // starts 1; no groups start no thread.
    const size_t count = std::min(groups.size(), static_cast<size_t>(std::max(1, m_Options.parallel)));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i)
        threads.emplace_back(worker);
    for (std::thread& thread : threads)
        thread.join();
}

// A failed Begin returns an empty vector before any item runs. The script is read once; each item
// then runs in its own dialog, and its result lands in script.items, which End turns into the
// returned vector.
std::vector<bool> KMRFleetRunner::Run(const std::string& path_i, IKMRUserInterface& ui_i)
{
    KMRFirmwareUploadDlg main(ui_i);
    KMRFlashScriptLog& log = main.GetLog();
    log.SetDirectory(m_Options.logDirectory);
    KMRFlashScriptRunner report(main, ui_i, log);
    if (!report.Begin(path_i.c_str()))
        return {};
    m_strLogFile = log.GetFileName();
    KMRFlashScriptRunner::Script script = report.ReadScript(path_i.c_str());

    std::mutex logMutex;
    _Schedule(
        [&](size_t index)
        {
            const KMRFleetPlan::Item& planned = m_rPlan.Items()[index];
            const auto start = std::chrono::steady_clock::now();
            _Emit(ItemEvent(planned, "running"));
            std::string block;
            KMRFlashScriptRunner::ItemEnd end;
            std::string error;
            int finalAddress = -1;
            {
                // A separate UI, dialog and runner per item means concurrent items share no
                // engine; the block ends before block is read, so nothing writes into it after
                // that.
                KMRFleetItemUI ui(*m_Options.events, planned.number);
                KMRFirmwareUploadDlg dialog(ui);
                dialog.SetResponseTimeout(m_Options.timeoutMs);
                dialog.GetLog().CaptureTo(&block);
                ItemWatch watch(planned, ui, *m_Options.events, m_Options.receipts);
                KMRFlashScriptRunner runner(dialog, ui, dialog.GetLog());
                runner.SetObserver(&watch);
                // script.valid tells the runner whether this item's element could be read.
                end = runner.RunItem(script.items[index], static_cast<int>(index), script.valid[index]);
                error = ui.LastError();
                finalAddress = watch.FinalAddress();
            }
            if (m_Options.onlyItems.empty())
            {
                std::lock_guard<std::mutex> lock(logMutex);
                // Only the top-level run writes blocks to the shared log; a worker, which has
                // onlyItems, sends its block in the event instead.
                log.AppendBlock(block);
            }
            // Sets the stop flag that _Schedule checks, so the items not yet started in all groups
            // are reported not started.
            if (end.stopRun)
                m_bStop = true;
            KMRJson event = ItemEvent(planned, end.result ? "ok" : "failed");
            // For example, 254 after an update over a PROFIBUS gateway replaces the planned
            // address in the final event.
            if (finalAddress >= 0)
                event["address"] = finalAddress;
            event["duration_ms"] = MsSince(start);
            if (!end.result)
                event["error"] = error.empty() ? "failed" : error;
            if (!m_Options.onlyItems.empty())
                event["log_block"] = block; // the run that started this worker writes it
            _Emit(std::move(event));
        },
        [&](size_t index)
        {
            // A skipped item counts as failed in what End reports.
            script.items[index].m_bResult = false;
            KMRJson event = ItemEvent(m_rPlan.Items()[index], "not started");
            // The message tells a user cancellation apart from a stop after a failed item.
            event["error"] = KMRCancellation::IsRequested()
                                 ? "interrupted by the user"
                                 : "not started: the firmware update of a serial item failed";
            _Emit(std::move(event));
        },
        [&](const std::vector<size_t>& group_i) { _RunWorker(path_i, group_i, script, log, logMutex); });
    return report.End(path_i.c_str(), script);
}

// Starts workerProgram on the same script, restricted to this group with 1-based numbers (indexes
// 2 and 5 become "3,6"), forwards its per-item events, copies final statuses into script_io and
// writes its log blocks to the shared log under the shared mutex.
void KMRFleetRunner::_RunWorker(const std::string& path_i, const std::vector<size_t>& group_i,
                                KMRFlashScriptRunner::Script& script_io, KMRFlashScriptLog& log_io,
                                std::mutex& logMutex_i)
{
    const KMRFleetPlan::Item& first = m_rPlan.Items()[group_i.front()];
    std::string numbers;
    for (size_t index : group_i)
        numbers += (numbers.empty() ? "" : ",") + std::to_string(index + 1);
    // The worker's own log file is not wanted: its item blocks come in its events.
    std::error_code ignored;
    std::string folder = (std::filesystem::temp_directory_path(ignored) / "kmrupload_worker_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which needs the string's writable buffer; on failure
    // the empty folder marks the error below.
    if (::mkdtemp(folder.data()) == nullptr)
        folder.clear();
    std::vector<std::string> argv{m_Options.workerProgram};
    argv.insert(argv.end(), m_Options.workerArguments.begin(), m_Options.workerArguments.end());
    argv.insert(argv.end(), {"--json", "--log-dir", folder.empty() ? std::string(".") : folder, "flash-script", path_i,
                             "--worker-items", numbers});
    if (!m_Options.receiptPath.empty())
        argv.insert(argv.end(), {"--receipt", m_Options.receiptPath});

    std::set<size_t> reported;
    std::string error;
    KMRFleetWorker worker(argv);
    // Without a folder no process is started, and the loop at the end marks every item of the
    // group failed with this text.
    if (folder.empty())
        error = "no folder for the worker process of " + first.link;
    else if (worker.Start(error))
    {
        KMRJson event;
        while (worker.NextEvent(event))
        {
            // The worker's own start, messages and result say nothing about single items.
            if (!event.contains("item") || !event["item"].is_number_integer())
                continue;
            // Item numbers in events are 1-based; events for items outside this group are ignored.
            const int number = event["item"].get<int>();
            const auto at = std::find(group_i.begin(), group_i.end(), static_cast<size_t>(number - 1));
            if (at == group_i.end())
                continue;
            if (event.value("event", "") == "item")
            {
                const std::string status = event.value("status", "");
                // The block is removed before forwarding so it reaches only the shared log,
                // serialized with in-process items by the same mutex.
                if (event.contains("log_block"))
                {
                    const std::string block =
                        event["log_block"].is_string() ? event["log_block"].get<std::string>() : "";
                    event.erase("log_block");
                    std::lock_guard<std::mutex> lock(logMutex_i);
                    log_io.AppendBlock(block);
                }
                // Only final statuses count as reported; "running" events are forwarded without
                // touching the results.
                if (status == "ok" || status == "failed" || status == "not started")
                {
                    script_io.items[*at].m_bResult = status == "ok";
                    reported.insert(*at);
                }
            }
            _Emit(std::move(event));
        }
        // The text is built after every exit but is used only for items that got no final status.
        const int status = worker.Wait();
        error = "the worker process for " + first.link + " ended (exit status " + std::to_string(status) +
                ") before the item's end" + (worker.LastText().empty() ? "" : ": " + worker.LastText());
    }
    // Each item without a final status, from a failed start, a crash or a missing folder, becomes
    // failed with the error above.
    for (size_t index : group_i)
    {
        if (reported.count(index) != 0)
            continue;
        script_io.items[index].m_bResult = false;
        KMRJson event = ItemEvent(m_rPlan.Items()[index], "failed");
        event["error"] = error;
        _Emit(std::move(event));
    }
    // Removes the worker's own log file together with the folder.
    if (!folder.empty())
        std::filesystem::remove_all(folder, ignored);
}

// Sends nothing to controllers: for each item it checks and hashes the file and polls the
// controller. ok is a char vector because std::vector<bool> packs elements into shared words, and
// writes from the scheduler's threads to different indexes would collide. No runGroup_i is passed,
// so flagged groups run on threads here.
std::vector<bool> KMRFleetRunner::DryRun()
{
    std::vector<char> ok(m_rPlan.Items().size(), 0);
    _Schedule(
        [&](size_t index)
        {
            const KMRFleetPlan::Item& planned = m_rPlan.Items()[index];
            const KMRFirmwareUploadDlg::T_FLASHITEM& s = planned.settings;
            KMRJson event = KMREventWriter::Make("plan");
            event["item"] = planned.number;
            event["link"] = planned.link;
            event["address"] = planned.address;
            event["action"] = planned.action;
            event["file"] = s.m_strImageFile.GetString();
            std::string problem;
            std::string digest;
            uint64_t size = 0;
            // Hash and size are null for action "none" or a file that cannot be hashed.
            if (planned.action != "none" && KMRSha256::OfFile(s.m_strImageFile.GetString(), digest, size))
            {
                event["size"] = size;
                event["sha256"] = digest;
            }
            else
            {
                event["size"] = nullptr;
                event["sha256"] = nullptr;
            }
            try
            {
                // An unusable image throws KMRExceptionBase, whose message becomes the problem.
                if (planned.action == "firmware")
                    FirmwareUpload::CheckImageFile(s.m_strImageFile);
                std::vector<KMRUploadFileDlg::ScriptFileStruc> entries;
                if (planned.action == "upload-script" && !KMRUploadFileDlg::ReadScript(s.m_strImageFile, entries))
                    problem = "the upload script cannot be read as XML";
            }
            catch (const KMRExceptionBase& e)
            {
                problem = e.GetMessage().GetString();
            }

            bool reachable = false;
            KMRJson mode = nullptr;
            KMRFleetItemUI ui(*m_Options.events, planned.number);
            // Only serial and UDP links can be probed here; an earlier file problem is kept over
            // this one.
            if (s.m_ucConnectionType != KMRFirmwareUploadDlg::CONNECTION_SERIAL &&
                s.m_ucConnectionType != KMRFirmwareUploadDlg::CONNECTION_UDP)
            {
                if (problem.empty())
                    problem = "connection type not available in this build";
            }
            else
            {
                KMRControllerConnection connection(ui);
                connection.SetResponseTimeout(m_Options.timeoutMs);
                KMRControllerConnection::Line line;
                line.serial = s.m_ucConnectionType == KMRFirmwareUploadDlg::CONNECTION_SERIAL;
                line.comPort = KMRFirmwareUploadDlg::ComPortOf(s);
                line.baudrate = s.m_ulBaudrate;
                line.localIP = s.m_strLocalIP;
                line.localPort = s.m_strLocalPort;
                line.remoteIP = s.m_strRemoteIP;
                line.remotePort = s.m_strRemotePort;
                line.address = s.m_ucKC2Addr;
                try
                {
                    connection.Open(line);
                    FirmwareUpload& engine = *connection.GetEngine();
                    const uint32_t timeout = static_cast<uint32_t>(engine.GetResponseTimeout());
                    // One poll each: the controller's own address, then its loader's.
                    try
                    {
                        // A cancellation is rethrown to the outer handler and becomes "interrupted
                        // by the user"; any other exception only means no answer in this mode.
                        reachable = engine._PollControllerUSERMode(1, timeout);
                    }
                    catch (const KMRCancelledException&)
                    {
                        throw;
                    }
                    catch (const KMRExceptionBase&)
                    {
                    }
                    if (reachable)
                        mode = "user";
                    else
                    {
                        // The second poll goes to the loader's fixed address, not to the item's
                        // address.
                        engine.SetKelmarCom2Address(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
                        try
                        {
                            reachable = engine._PollControllerFirmwareMode(1, timeout);
                        }
                        catch (const KMRCancelledException&)
                        {
                            throw;
                        }
                        catch (const KMRExceptionBase&)
                        {
                        }
                        if (reachable)
                            mode = "firmware";
                    }
                }
                catch (const KMRCancelledException&)
                {
                    problem = "interrupted by the user";
                }
                catch (const KMRExceptionBase& e)
                {
                    problem = std::string("could not open ") + planned.link + ": " + e.GetMessage().GetString();
                }
                catch (const KMRException& e)
                {
                    problem = std::string("could not open ") + planned.link + ": " + e.GetDetails();
                }
                // For example, a planned address of 5 gives "no answer at address 5 (user mode) or
                // …", followed by the firmware-mode address.
                if (problem.empty() && !reachable)
                    problem = "no answer at address " + std::to_string(planned.address) + " (user mode) or " +
                              std::to_string(FirmwareUpload::FIRMWARE_MODE_ADDRESS) + " (firmware mode)";
            }
            event["reachable"] = reachable;
            event["mode"] = mode;
            event["problem"] = problem.empty() ? KMRJson(nullptr) : KMRJson(problem);
            // An item is ok only when it is reachable in either mode and nothing was found wrong.
            ok[index] = problem.empty() && reachable;
            _Emit(std::move(event));
        },
        [&](size_t index)
        {
            // A skipped item's plan event carries only its number and the reason.
            KMRJson event = KMREventWriter::Make("plan");
            event["item"] = m_rPlan.Items()[index].number;
            event["problem"] = "interrupted by the user";
            _Emit(std::move(event));
        });
    return std::vector<bool>(ok.begin(), ok.end());
}

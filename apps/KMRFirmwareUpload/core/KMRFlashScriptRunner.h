// KMRFlashScriptRunner: one run of a flash script over its items, with log and report.
#pragma once

#include "KMRFirmwareUploadDlg.h"
#include "KMRFlashScriptLog.h"

#include <vector>

// Told about each item while it runs; runners that keep receipts or emit events use it.
// Thread safety: called on the thread that runs the item.
class IKMRFlashItemObserver
{
public:
    virtual ~IKMRFlashItemObserver() = default;
    // The item's connection is open (engine_i answers at the item's address or at 254),
    // before its file is loaded. number_i counts from 1.
    virtual void OnItemConnected(int number_i, const KMRFirmwareUploadDlg::T_FLASHITEM& item_i,
                                 FirmwareUpload& engine_i, bool firmwareMode_i)
    {
    }
    // The item is done, before its connection is closed; engine_i is null when no
    // connection was made.
    virtual void OnItemFinished(int number_i, const KMRFirmwareUploadDlg::T_FLASHITEM& item_i, FirmwareUpload* engine_i,
                                bool result_i)
    {
    }
};

// Reads the items, asks before starting (interactive runs), connects each item through
// the dialog, loads its firmware image or upload script, and ends with the report in the
// log and in a message box. A log that cannot be created refuses the run before the
// first item. The steps of Run are public, so a runner that schedules the items itself
// (several at once, each with a dialog of its own) produces the same log and report.
// Thread safety: one thread runs it; it lives for one run.
class KMRFlashScriptRunner
{
public:
    // The items of a script as read at the start of a run.
    struct Script
    {
        std::vector<KMRFirmwareUploadDlg::T_FLASHITEM> items;
        std::vector<bool> valid;
        KMRString summary;
        bool anyInvalid = false;
    };

    // How one item ended.
    struct ItemEnd
    {
        bool result = false;
        // A serial item's firmware update failed: no further item may be started.
        bool stopRun = false;
    };

    KMRFlashScriptRunner(KMRFirmwareUploadDlg& dialog_i, IKMRUserInterface& ui_i, KMRFlashScriptLog& log_i)
        : m_rDialog(dialog_i), m_rUI(ui_i), m_rLog(log_i)
    {
    }

    void SetObserver(IKMRFlashItemObserver* observer_i) { m_pObserver = observer_i; }

    // The result of every item (true: done); empty when the run was refused or not started.
    std::vector<bool> Run(const KMRString& path_i, bool interactive_i);

    // Creates the log and writes its first line; false (and the user told why) when the
    // log cannot be created.
    bool Begin(const KMRString& path_i);
    // Reads every item of the script and writes the summary to the log.
    Script ReadScript(const KMRString& path_i);
    // Runs item index_i (from 0) on this runner's dialog: log entries from "Start Flash
    // Item" to its result, then the connection is closed.
    ItemEnd RunItem(KMRFirmwareUploadDlg::T_FLASHITEM& item_io, int index_i, bool valid_i);
    // Writes the report to the log, closes it and shows the report and the log's name.
    std::vector<bool> End(const KMRString& path_i, const Script& script_i);

private:
    void _Pause(const KMRString& what_i, uint32_t ms_i);

    KMRFirmwareUploadDlg& m_rDialog;
    IKMRUserInterface& m_rUI;
    KMRFlashScriptLog& m_rLog;
    IKMRFlashItemObserver* m_pObserver = nullptr;
};

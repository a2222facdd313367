// KMRFlashScriptRunner: one run of a flash script over its items, with log and report.
#pragma once

#include "KMRFirmwareUploadDlg.h"
#include "KMRFlashScriptLog.h"

#include <vector>

// Reads the items, asks before starting (interactive runs), connects each item through
// the dialog, loads its firmware image or upload script, and ends with the report in the
// log and in a message box. A log that cannot be created refuses the run before the
// first item.
// Thread safety: one thread runs it; it lives for one run.
class KMRFlashScriptRunner
{
public:
    KMRFlashScriptRunner(KMRFirmwareUploadDlg& dialog_i, IKMRUserInterface& ui_i, KMRFlashScriptLog& log_i)
        : m_rDialog(dialog_i), m_rUI(ui_i), m_rLog(log_i)
    {
    }

    // The result of every item (true: done); empty when the run was refused or not started.
    std::vector<bool> Run(const KMRString& path_i, bool interactive_i);

private:
    void _Pause(const KMRString& what_i, uint32_t ms_i);

    KMRFirmwareUploadDlg& m_rDialog;
    IKMRUserInterface& m_rUI;
    KMRFlashScriptLog& m_rLog;
};

// KMRScriptedUpdate: the firmware update of a flash-script item, without questions.
#pragma once

#include "KMRFirmwareUploadDlg.h"
#include "KMRFlashScriptLog.h"

// Runs the scripted update procedure on the dialog's open connection: temperature check,
// switch into the loader, upload, reset, format, clock and address. Every failure is a
// time-stamped log entry and a false result. The dialog's firmware-mode flag follows what
// the procedure found.
// Thread safety: one thread runs it; it lives for one update.
class KMRScriptedUpdate
{
public:
    KMRScriptedUpdate(KMRFirmwareUploadDlg& dialog_i, IKMRUserInterface& ui_i, KMRFlashScriptLog& log_i)
        : m_rDialog(dialog_i), m_rUI(ui_i), m_rLog(log_i)
    {
    }

    // True when the item's image runs on the controller and its address is restored.
    bool Run(KMRFirmwareUploadDlg::T_FLASHITEM item_i);

private:
    bool _UpdateSerialOrUDP(KMRFirmwareUploadDlg::T_FLASHITEM& item_i);
    // PROFIBUS DP closes and reopens the connection after each reset of the controller.
    bool _UpdateProfibusDP(KMRFirmwareUploadDlg::T_FLASHITEM& item_i);
    // Closes and reopens the item's connection; false when it could not be reopened.
    bool _Reconnect(KMRFirmwareUploadDlg::T_FLASHITEM& item_i);
    // The user-mode check after the firmware-mode reset; a check that throws is repeated.
    bool _IsNewFirmwareRunning(FirmwareUpload& engine_i);
    // The pause after a reset: 35 s over PROFIBUS via TCP, otherwise serialOrUdpMs_i.
    uint32_t _ResetPause(const KMRFirmwareUploadDlg::T_FLASHITEM& item_i, uint32_t serialOrUdpMs_i) const;
    void _Pause(const KMRString& what_i, uint32_t ms_i);

    KMRFirmwareUploadDlg& m_rDialog;
    IKMRUserInterface& m_rUI;
    KMRFlashScriptLog& m_rLog;
    bool m_bFirmwareMode = false;

public:
    static constexpr uint32_t PAUSE_PROFIBUS_RESET_MS = 35000;
    static constexpr uint32_t PAUSE_PROFIBUS_RECONNECT_MS = 2000;
    static constexpr int MAX_LOADER_RECONNECTS = 3;
    static constexpr int MAX_USER_MODE_CHECKS = 15;
};

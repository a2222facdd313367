// KMRUpdateProcedure: the interactive firmware update behind "Start Update" on every connection type.
#pragma once

#include "IKMRUserInterface.h"
#include "KMRFirmwareUploadDlg.h"

#include <cstdint>

// Runs the whole update on the connected engine: temperature gate, enable and reset into
// the loader, the image transfer, the reset back into user mode, formatting, the clock and
// the controller's own address. Every message goes through the user interface; the pauses
// go through KMRPause. Runs on the worker thread of the dialog.
class KMRUpdateProcedure
{
public:
    static constexpr int32_t MIN_TEMPERATURE = 1;
    static constexpr int32_t MAX_TEMPERATURE = 83;

    KMRUpdateProcedure(KMRFirmwareUploadDlg& dialog_i, IKMRUserInterface& ui_i) : m_rDialog(dialog_i), m_rUI(ui_i) {}

    // True only when the image was transferred and the controller came back.
    bool Run();

    // Asks or refuses by the controller's temperature; true: go on with the update.
    bool TemperatureGate(FirmwareUpload& engine_i);

private:
    bool _Update(FirmwareUpload& engine_i);
    // PROFIBUS DP: the connection is closed and opened again after each reset of the
    // controller; there is no formatting and no clock setting on this path.
    bool _UpdateProfibusDP(uint8_t ownAddress_i);
    // Closes and reopens the dialog's connection; the new engine or null.
    FirmwareUpload* _Reconnect();
    void _Pause(const KMRString& what_i, uint32_t ms_i);
    void _Error(const KMRString& text_i, EKMRIcon icon_i);

    KMRFirmwareUploadDlg& m_rDialog;
    IKMRUserInterface& m_rUI;
};

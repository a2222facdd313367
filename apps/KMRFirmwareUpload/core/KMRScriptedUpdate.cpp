// KMRScriptedUpdate: the firmware update of a flash-script item, without questions.
#include "KMRScriptedUpdate.h"

#include "KMRPause.h"

void KMRScriptedUpdate::_Pause(const KMRString& what_i, uint32_t ms_i)
{
    m_rUI.ShowPhase(what_i, KMRPause::Scaled(ms_i));
    KMRPause::Sleep(ms_i);
}

bool KMRScriptedUpdate::Run(KMRFirmwareUploadDlg::T_FLASHITEM item_i)
{
    if (!m_rDialog.IsConnected() || m_rDialog.GetEngine() == nullptr)
    {
        m_rLog.Write("Error@UpdateNoGUI ... not connected", true);
        return false;
    }
    if (item_i.m_strImageFile.IsEmpty())
    {
        m_rDialog._DisconnectConnectionNoGUI(&item_i);
        m_rLog.Write("Error@UpdateNoGUI ... no image file selected", true);
        return false;
    }
    try
    {
        // Refused before the controller is touched: never leave a sign in its loader
        // with an image that cannot be sent.
        m_rDialog.GetEngine()->CheckImage();
    }
    catch (const KMRExceptionBase& e)
    {
        m_rLog.Write("Error@UpdateNoGUI ... " + e.GetMessage(), true);
        return false;
    }
    switch (item_i.m_ucConnectionType)
    {
    case KMRFirmwareUploadDlg::CONNECTION_SERIAL:
    case KMRFirmwareUploadDlg::CONNECTION_UDP:
        try
        {
            // The procedure's view of the firmware mode goes back to the dialog at every end.
            m_bFirmwareMode = m_rDialog.IsInFirmwareMode();
            struct WriteBack
            {
                KMRScriptedUpdate& update;
                ~WriteBack() { update.m_rDialog.SetFirmwareMode(update.m_bFirmwareMode); }
            } writeBack{*this};
            return _UpdateSerialOrUDP(item_i);
        }
        catch (const KMRExceptionBase& e)
        {
            m_rLog.Write("\n\treason: " + e.GetMessage(), false, true);
            return false;
        }
        catch (...)
        {
            return false;
        }
    case KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP:
    case KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_TCP:
        m_rLog.Write("Error@UpdateNoGUI ... connection type not available in this build", true);
        return false;
    default:
        return false;
    }
}

bool KMRScriptedUpdate::_UpdateSerialOrUDP(KMRFirmwareUploadDlg::T_FLASHITEM& item_i)
{
    FirmwareUpload& engine = *m_rDialog.GetEngine();
    int attempt = 0;
    bool ready = false;
    for (;;)
    {
        engine.SetProgressBar(m_rUI.GetProgressBar());
        engine.ResetProgressBar();
        if (m_bFirmwareMode)
            ready = true;
        else if (!ready)
        {
            const int32_t temperature = engine.GetControllerTemperature();
            if (temperature == FirmwareUpload::TEMPERATURE_UNKNOWN)
                m_rLog.Write(
                    KMRString::Formatted("Error@UpdateNoGUI ... controller temperature unknown, retry %d", attempt),
                    true);
            else if (temperature >= KMRFirmwareUploadDlg::UPDATE_MIN_TEMPERATURE &&
                     temperature <= KMRFirmwareUploadDlg::UPDATE_MAX_TEMPERATURE)
                ready = true;
            else
            {
                m_rLog.Write("Error@UpdateNoGUI ... controller temperature invalid", true);
                return false;
            }
        }
        else
        {
            try
            {
                engine.DeleteContentID(KMRFirmwareUploadDlg::CID_BEFORE_FIRMWARE_UPDATE);
                engine.EnableFirmwareUpload();
                engine.ResetController(false);
                _Pause("controller resets into its loader", KMRFirmwareUploadDlg::PAUSE_AFTER_ENABLE_RESET_MS);
            }
            catch (...)
            {
            }
        }
        const bool reachable =
            engine.CheckIfControllerIsReachable(KMRFirmwareUploadDlg::REACH_LOADER_MS, &m_bFirmwareMode);
        if (reachable && m_bFirmwareMode && ready)
            break;
        if (reachable && m_bFirmwareMode)
            continue;
        if (!reachable)
            m_bFirmwareMode = true;
        if (++attempt > KMRFirmwareUploadDlg::MAX_UPDATE_PASSES)
        {
            m_rLog.Write("Error@UpdateNoGUI ... controller not resetet correct", true);
            return false;
        }
    }
    _Pause("loader gets ready", KMRFirmwareUploadDlg::PAUSE_LOADER_READY_MS);
    m_rUI.ShowPhase(KMRString::Formatted("sending the firmware image: %u sequences of 128 bytes",
                                         engine.GetNumberOfFirmwareSequences()),
                    0);
    try
    {
        engine.UploadFile();
    }
    catch (const KMRExceptionBase& e)
    {
        m_rLog.Write("Error@UpdateNoGUI ... could not upload image", true);
        m_rLog.Write("\n\treason: " + e.GetMessage(), false, true);
        return false;
    }
    catch (...)
    {
        m_rLog.Write("Error@UpdateNoGUI ... could not upload image", true);
        return false;
    }
    engine.ResetControllerFirmwareMode();
    _Pause("controller resets and starts its new firmware", KMRFirmwareUploadDlg::PAUSE_AFTER_FIRMWARE_RESET_MS);
    engine.SetKelmarCom2Address(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
    for (int repeat = 0;; ++repeat)
    {
        try
        {
            if (!engine.CheckIfControllerIsReachable_UserMode(KMRFirmwareUploadDlg::REACH_NEW_FIRMWARE_MS))
            {
                engine.ResetControllerFirmwareMode();
                m_rLog.Write("Error@UpdateNoGUI ... could not connect to controller after uploading image", true);
                return false;
            }
            break;
        }
        catch (...)
        {
            if (repeat + 1 >= KMRFirmwareUploadDlg::MAX_CHECK_REPEATS)
            {
                m_rLog.Write("Error@UpdateNoGUI ... could not connect to controller after uploading image", true);
                return false;
            }
        }
    }
    engine.FormatFilesystem(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
    _Pause("controller formats its file system", KMRFirmwareUploadDlg::PAUSE_AFTER_FORMAT_MS);
    engine.SetDateTime();
    if (item_i.m_ucConnectionType != KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_TCP && item_i.m_ucKC2Addr >= 1 &&
        item_i.m_ucKC2Addr <= 240)
        engine.ChangeSlaveAddress(item_i.m_ucKC2Addr);
    // The controller runs its new firmware in user mode now.
    m_bFirmwareMode = false;
    return true;
}

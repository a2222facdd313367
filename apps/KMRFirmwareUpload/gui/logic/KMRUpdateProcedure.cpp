// KMRUpdateProcedure: enable, reset, transfer, reset, format, clock and address of one controller.
#include "KMRUpdateProcedure.h"

#include "KMRCancellation.h"
#include "KMRPause.h"
#include "KMRScriptedUpdate.h"

namespace
{
// Resets the wait cursor at every end of the procedure.
class WaitCursor
{
public:
    explicit WaitCursor(IKMRUserInterface& ui_i) : m_rUI(ui_i) { m_rUI.SetWaitCursor(true); }
    ~WaitCursor() { m_rUI.SetWaitCursor(false); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    IKMRUserInterface& m_rUI;
};

constexpr int32_t RESET_PAUSE = 10000;
constexpr int32_t AFTER_RESET_PAUSE = 15000;
constexpr int32_t REACHABLE_MS = 30000;
} // namespace

void KMRUpdateProcedure::_Pause(const KMRString& what_i, uint32_t ms_i)
{
    m_rUI.ShowPhase(what_i, KMRPause::Scaled(ms_i));
    KMRPause::Sleep(ms_i);
}

void KMRUpdateProcedure::_Error(const KMRString& text_i, EKMRIcon icon_i)
{
    m_rUI.MessageBox(text_i, "Error", icon_i, EKMRButtons::Ok);
}

bool KMRUpdateProcedure::TemperatureGate(FirmwareUpload& engine_i)
{
    const int32_t temperature = engine_i.GetControllerTemperature();
    if (temperature == FirmwareUpload::TEMPERATURE_UNKNOWN)
    {
        return m_rUI.MessageBox("controller temperature couldn't be read\nupdate not possible below 0\xC2\xB0"
                                "C and over 85\xC2\xB0"
                                "C\nproceed with update anyway?",
                                "Warning", EKMRIcon::Warning, EKMRButtons::YesNo) == EKMRAnswer::Yes;
    }
    // The loader is only trusted well inside the rated range, hence 1..83 and not 0..85.
    if (temperature < MIN_TEMPERATURE || temperature > MAX_TEMPERATURE)
    {
        _Error("controller temperature invalid\nupdate not possible below 0\xC2\xB0"
               "C and over 85\xC2\xB0"
               "C",
               EKMRIcon::Error);
        return false;
    }
    return true;
}

bool KMRUpdateProcedure::Run()
{
    FirmwareUpload* engine = m_rDialog.GetEngine();
    if (!m_rDialog.IsConnected() || engine == nullptr)
    {
        _Error("Please connect to the slave.", EKMRIcon::Warning);
        return false;
    }
    // An empty image would "succeed" without a single sequence on the wire.
    if (m_rDialog.GetSettings().m_strImagePath.IsEmpty() || engine->GetImageLength() == 0)
    {
        _Error("Please open a file to upload.", EKMRIcon::Warning);
        m_rDialog._DisconnectConnection();
        return false;
    }
    WaitCursor cursor(m_rUI);
    engine->SetProgressBar(m_rUI.GetProgressBar());
    engine->SetPaintPump(m_rUI.GetPaintPump());
    engine->ResetProgressBar();
    const bool profibusDP = m_rDialog.GetConnectedType() == KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP;
    try
    {
        // Every reconnection over PROFIBUS DP takes the address the device reports (254
        // while its loader runs): the address to restore is the one it has now.
        return profibusDP ? _UpdateProfibusDP(m_rDialog.GetSettings().m_ucKC2Address) : _Update(*engine);
    }
    catch (const KMRExceptionBase& e)
    {
        _Error(e.GetMessage(), EKMRIcon::Error);
    }
    catch (const KMRException& e)
    {
        _Error(profibusDP ? KMRString(e.GetDetails()) : KMRString("An unknown error occurred."), EKMRIcon::Error);
    }
    catch (...)
    {
        _Error("An unknown error occurred.", EKMRIcon::Error);
    }
    if (profibusDP && m_rDialog.GetEngine() != nullptr)
        m_rDialog.GetEngine()->ResetProgressBar();
    return false;
}

FirmwareUpload* KMRUpdateProcedure::_Reconnect()
{
    m_rDialog._DisconnectConnection();
    if (!m_rDialog._EstablishConnection())
        return nullptr;
    FirmwareUpload* engine = m_rDialog.GetEngine();
    if (engine != nullptr)
        engine->SetKelmarCom2Address(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
    return engine;
}

bool KMRUpdateProcedure::_UpdateProfibusDP(uint8_t ownAddress_i)
{
    FirmwareUpload* engine = m_rDialog.GetEngine();
    if (!m_rDialog.IsInFirmwareMode())
    {
        if (!TemperatureGate(*engine))
            return false;
        try
        {
            engine->EnableFirmwareUpload();
            engine->ResetController(false);
        }
        catch (const KMRCancelledException&)
        {
            throw;
        }
        catch (...)
        {
            // The loader check after the reconnection tells whether the reset worked.
        }
    }
    _Pause("controller resets into its loader", KMRScriptedUpdate::PAUSE_PROFIBUS_RESET_MS);
    engine->SetKelmarCom2Address(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
    // Into the loader on a fresh connection; a throwing attempt is repeated, at most three in all.
    for (int tries = 1;; ++tries)
    {
        try
        {
            engine = _Reconnect();
            if (tries > KMRScriptedUpdate::MAX_LOADER_RECONNECTS || engine == nullptr ||
                !engine->CheckIfControllerIsReachable_FirmwareMode(KMRFirmwareUploadDlg::REACH_LOADER_MS))
            {
                _Error("Controller was not reseted correct", EKMRIcon::Warning);
                return false;
            }
            break;
        }
        catch (const KMRCancelledException&)
        {
            throw;
        }
        catch (...)
        {
        }
    }
    engine->UploadFile();
    try
    {
        engine->ResetControllerFirmwareMode();
    }
    catch (const KMRCancelledException&)
    {
        throw;
    }
    catch (...)
    {
    }
    _Pause("controller resets and starts its new firmware", KMRScriptedUpdate::PAUSE_PROFIBUS_RESET_MS);
    engine->SetKelmarCom2Address(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
    // Back in user mode on a fresh connection; a throwing check resets the controller again,
    // and so does a loader that still runs because its reset was lost (at most 3 times).
    for (int tries = 1, resets = 0;; ++tries)
    {
        engine = _Reconnect();
        bool inUserMode = false;
        try
        {
            inUserMode = tries <= KMRScriptedUpdate::MAX_USER_MODE_CHECKS && engine != nullptr &&
                         engine->CheckIfControllerIsReachable_UserMode(KMRFirmwareUploadDlg::REACH_LOADER_MS);
        }
        catch (const KMRCancelledException&)
        {
            throw;
        }
        catch (...)
        {
            if (tries > KMRScriptedUpdate::MAX_USER_MODE_CHECKS)
                break;
            try
            {
                engine->SetKelmarCom2Address(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
                engine->ResetControllerFirmwareMode();
            }
            catch (const KMRCancelledException&)
            {
                throw;
            }
            catch (...)
            {
            }
            engine->SetKelmarCom2Address(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
            _Pause("controller resets and starts its new firmware", KMRScriptedUpdate::PAUSE_PROFIBUS_RESET_MS);
            continue;
        }
        if (!inUserMode && engine != nullptr && tries <= KMRScriptedUpdate::MAX_USER_MODE_CHECKS &&
            resets < FirmwareUpload::MAX_LOADER_RESET_REPEATS && engine->IsLoaderRunning())
        {
            ++resets;
            engine->ResetControllerFirmwareMode();
            engine->SetKelmarCom2Address(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
            _Pause("controller resets and starts its new firmware", KMRScriptedUpdate::PAUSE_PROFIBUS_RESET_MS);
            continue;
        }
        if (!inUserMode)
            break;
        if (ownAddress_i >= 1 && ownAddress_i <= 240)
        {
            engine->ChangeSlaveAddress(ownAddress_i);
            m_rDialog.GetSettings().m_ucKC2Address = ownAddress_i;
            m_rUI.ShowKelmarCom2Address(ownAddress_i);
        }
        m_rDialog.SetFirmwareMode(false);
        engine->CompleteProgressBar();
        m_rUI.ShowPhase("", 0);
        m_rUI.MessageBox("The firmware upload was successful.", "Firmware Upload", EKMRIcon::Information,
                         EKMRButtons::Ok);
        engine->ResetProgressBar();
        return true;
    }
    _Error("Controller was not reseted correct", EKMRIcon::Warning);
    m_rDialog._DisconnectConnection();
    return false;
}

bool KMRUpdateProcedure::_Update(FirmwareUpload& engine_i)
{
    // The gateway needs longer for a controller that restarts behind it.
    const bool gateway = m_rDialog.GetConnectedType() == KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_TCP;
    const int32_t resetPause = gateway ? int32_t(KMRScriptedUpdate::PAUSE_PROFIBUS_RESET_MS) : RESET_PAUSE;
    const int32_t afterResetPause = gateway ? int32_t(KMRScriptedUpdate::PAUSE_PROFIBUS_RESET_MS) : AFTER_RESET_PAUSE;
    if (!m_rDialog.IsInFirmwareMode())
    {
        if (!TemperatureGate(engine_i))
            return false;
        try
        {
            engine_i.EnableFirmwareUpload();
            engine_i.ResetController(false);
        }
        catch (...)
        {
            // The check below tells whether the loader started.
        }
        engine_i.SetKelmarCom2Address(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
        KMRPause::Sleep(resetPause);
        if (!engine_i.CheckIfControllerIsReachable_FirmwareMode(REACHABLE_MS))
        {
            _Error("Controller was not reseted correct", EKMRIcon::Warning);
            return false;
        }
        KMRPause::Sleep(2000);
    }
    engine_i.UploadFile();

    // A firmware-mode reset that the loader never got (request or answer lost) is sent
    // again while the loader still answers, a bounded number of times.
    for (int resets = 0;; ++resets)
    {
        engine_i.ResetControllerFirmwareMode();
        engine_i.SetKelmarCom2Address(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
        KMRPause::Sleep(afterResetPause);
        if (engine_i.CheckIfControllerIsReachable_UserMode(REACHABLE_MS) ||
            resets >= FirmwareUpload::MAX_LOADER_RESET_REPEATS || !engine_i.IsLoaderRunning())
            break;
    }

    engine_i.FormatFilesystem(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
    KMRPause::Sleep(afterResetPause);
    engine_i.CheckIfControllerIsReachable_UserMode(REACHABLE_MS);

    engine_i.SetDateTime();
    const uint8_t address = m_rDialog.GetSettings().m_ucKC2Address;
    if (!gateway && address >= 1 && address <= 240)
        engine_i.ChangeSlaveAddress(address);

    // Over the gateway the address is not restored here: the next connection moves the
    // controller back, and until then it answers at 254.
    const KMRString success =
        gateway && engine_i.GetKelmarCom2Address() != address
            ? KMRString::Formatted("The firmware upload was successful.\nThe controller now answers at KelmarCom2 "
                                   "address %d; the next connection moves it back to address %d.",
                                   engine_i.GetKelmarCom2Address(), address)
            : KMRString("The firmware upload was successful.");
    // The box says the whole procedure is done: the bar stands at its end, no phase is left behind it.
    engine_i.CompleteProgressBar();
    m_rUI.ShowPhase("", 0);
    m_rUI.MessageBox(success, "Firmware Upload", EKMRIcon::Information, EKMRButtons::Ok);
    engine_i.ResetProgressBar();
    return true;
}

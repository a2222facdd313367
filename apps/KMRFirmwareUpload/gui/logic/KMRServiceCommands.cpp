// KMRServiceCommands: slave address change, software version and the sign test.
#include "KMRServiceCommands.h"

#include <exception>

namespace
{
void Show(IKMRUserInterface& ui_i, const KMRString& text_i, const KMRString& title_i)
{
    ui_i.MessageBox(text_i, title_i, EKMRIcon::Information, EKMRButtons::Ok);
}
} // namespace

// Must be called inside a catch handler, because the bare throw rethrows the exception being
// handled. The tool's own exceptions show their message; KMRException shows its details only when
// profibusDP_i is set.
void KMRServiceCommands::ShowFailure(IKMRUserInterface& ui_i, const KMRString& title_i, bool profibusDP_i)
{
    // Called from a catch block: rethrow to tell the tool's own failures from the rest.
    try
    {
        throw;
    }
    catch (const KMRExceptionBase& e)
    {
        ui_i.MessageBox(e.GetMessage(), title_i, EKMRIcon::Error, EKMRButtons::Ok);
    }
    catch (const KMRException& e)
    {
        // The PROFIBUS transmissions report their failures this way, with a readable text.
        if (profibusDP_i)
            ui_i.MessageBox(e.GetDetails(), title_i, EKMRIcon::Error, EKMRButtons::Ok);
        else
            ui_i.MessageBox("An unknown error occurred.", title_i, EKMRIcon::Error, EKMRButtons::Ok);
    }
    catch (...)
    {
        ui_i.MessageBox("An unknown error occurred.", title_i, EKMRIcon::Error, EKMRButtons::Ok);
    }
}

// Both the connected flag and an engine are required; each command below calls this first and
// stops after the warning.
bool KMRServiceCommands::CheckConnected()
{
    if (m_rDialog.IsConnected() && m_rDialog.GetEngine() != nullptr)
        return true;
    m_rUI.MessageBox("Please connect to the slave.", "Connection Error", EKMRIcon::Warning, EKMRButtons::Ok);
    return false;
}

bool KMRServiceCommands::SetKelmarCom2Address(uint8_t newAddress_i)
{
    if (!CheckConnected())
        return false;
    KMRFirmwareUploadDlg::Settings& settings = m_rDialog.GetSettings();
    // The same address is refused with a notice and nothing is sent.
    if (newAddress_i == settings.m_ucKC2Address)
    {
        Show(m_rUI, "The new address is the sames as the old one!\n\nNothing will be done.", "Information");
        return false;
    }
    if (_Type() == KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP)
    {
        Show(m_rUI, "Not possible to change KC2 address via profibus, will be implemented", "Information");
        return false;
    }
    // Other connection types return false without any message.
    if (_Type() != KMRFirmwareUploadDlg::CONNECTION_SERIAL && _Type() != KMRFirmwareUploadDlg::CONNECTION_UDP)
        return false;
    // The wait cursor is switched off by hand on both paths, before any message box.
    m_rUI.SetWaitCursor(true);
    try
    {
        m_rDialog.GetEngine()->ChangeSlaveAddress(newAddress_i);
    }
    catch (...)
    {
        m_rUI.SetWaitCursor(false);
        ShowFailure(m_rUI, "Error", _Type() == KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP);
        return false;
    }
    m_rUI.SetWaitCursor(false);
    // The stored address and its display change only after the controller accepted the new one.
    settings.m_ucKC2Address = newAddress_i;
    m_rUI.ShowKelmarCom2Address(newAddress_i);
    Show(m_rUI, "The new slave address was set successfully.", "Changed slave address");
    return true;
}

void KMRServiceCommands::ReadSoftwareVersion()
{
    if (!CheckConnected())
        return;
    // Over UDP and the PROFIBUS gateway the button does nothing.
    if (_Type() != KMRFirmwareUploadDlg::CONNECTION_SERIAL && _Type() != KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP)
        return;
    try
    {
        // The text returned by the engine is shown as it is in an information box.
        Show(m_rUI, m_rDialog.GetEngine()->ReadSoftwareVersion(), "Firmware Upload");
    }
    catch (...)
    {
        ShowFailure(m_rUI, "Error", _Type() == KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP);
    }
}

bool KMRServiceCommands::StartTest(uint8_t brightness_i)
{
    if (!CheckConnected())
        return false;
    // The PROFIBUS TCP gateway gets a notice and nothing is sent.
    if (_Type() == KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_TCP)
    {
        Show(m_rUI, NOT_SUPPORTED, "Information");
        return false;
    }
    try
    {
        FirmwareUpload& engine = *m_rDialog.GetEngine();
        // The test is started first and the brightness set afterwards; a failure in either leaves
        // m_bTestRunning unchanged and returns false.
        engine.Test();
        engine.SetSignBrightness(brightness_i);
    }
    catch (...)
    {
        ShowFailure(m_rUI, "Error", _Type() == KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP);
        return false;
    }
    m_bTestRunning = true;
    Show(m_rUI, "The test was started successfully.", "Firmware Upload");
    return true;
}

void KMRServiceCommands::StopTest()
{
    if (!CheckConnected())
        return;
    if (_Type() == KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_TCP)
    {
        Show(m_rUI, NOT_SUPPORTED, "Information");
        return;
    }
    // A reset ends the sign test; each may fail while the controller restarts. Over
    // PROFIBUS DP every reset is delivered, so two are enough.
    const int resets = _Type() == KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP ? 2 : 3;
    // Failures of the individual resets are ignored, so the test is always reported stopped and
    // the flag is always cleared, even when every reset failed.
    for (int i = 0; i < resets; ++i)
    {
        try
        {
            m_rDialog.GetEngine()->ResetController(true);
        }
        catch (...)
        {
        }
    }
    m_bTestRunning = false;
    Show(m_rUI, "The test was stopped successfully.", "Firmware Upload");
}

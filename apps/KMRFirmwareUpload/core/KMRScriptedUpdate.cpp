// KMRScriptedUpdate: the firmware update of a flash-script item, without questions.
#include "KMRScriptedUpdate.h"

#include "KMRCancellation.h"
#include "KMRPause.h"

namespace
{
// The loader keeps running after a failed transfer and waits for the next one.
const char LEFT_IN_LOADER[] = "\n\tthe controller is left in its loader (firmware mode, address 254): loading the "
                              "firmware again (kmrupload firmware IMAGE) recovers it";
} // namespace

// Shows the phase with the length KMRPause::Scaled gives for ms_i, then blocks through
// KMRPause::Sleep with the same ms_i, so every wait of the procedure is announced before it
// starts.
void KMRScriptedUpdate::_Pause(const KMRString& what_i, uint32_t ms_i)
{
    m_rUI.ShowPhase(what_i, KMRPause::Scaled(ms_i));
    KMRPause::Sleep(ms_i);
}

// The item is taken by value, so the reconnections below rewrite only this copy, never the
// caller's item. Every check here runs before anything is sent to the controller.
bool KMRScriptedUpdate::Run(KMRFirmwareUploadDlg::T_FLASHITEM item_i)
{
    // Both conditions are needed: each branch below dereferences GetEngine() without a further
    // null check.
    if (!m_rDialog.IsConnected() || m_rDialog.GetEngine() == nullptr)
    {
        m_rLog.Write("Error@UpdateNoGUI ... not connected", true);
        return false;
    }
    // Unlike the not-connected case, this failure also closes the item's connection.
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
    // Serial, UDP and PROFIBUS via TCP share one procedure; they differ only in the reset pauses
    // (_ResetPause) and in whether the address is restored. PROFIBUS DP has its own procedure
    // because it reopens the connection.
    switch (item_i.m_ucConnectionType)
    {
    case KMRFirmwareUploadDlg::CONNECTION_SERIAL:
    case KMRFirmwareUploadDlg::CONNECTION_UDP:
    case KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_TCP:
        try
        {
            // The procedure's view of the firmware mode goes back to the dialog at every end.
            m_bFirmwareMode = m_rDialog.IsInFirmwareMode();
            // The destructor of WriteBack copies m_bFirmwareMode to the dialog on every way out of
            // the try block, a return as well as an exception. So the dialog keeps the last mode
            // the procedure saw even when _UpdateSerialOrUDP throws.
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
    // This branch has no write-back guard; _UpdateProfibusDP sets the dialog's flag itself, and
    // only on success.
    case KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP:
        try
        {
            m_bFirmwareMode = m_rDialog.IsInFirmwareMode();
            return _UpdateProfibusDP(item_i);
        }
        catch (const KMRCancelledException&)
        {
            // Cancellation passes through to the caller; any other exception becomes a logged
            // false.
            throw;
        }
        catch (...)
        {
            m_rLog.Write("Error@UpdateNoGUI ... exception 1", true);
            return false;
        }
    // Unknown connection types fail without a log entry.
    default:
        return false;
    }
}

bool KMRScriptedUpdate::_UpdateSerialOrUDP(KMRFirmwareUploadDlg::T_FLASHITEM& item_i)
{
    FirmwareUpload& engine = *m_rDialog.GetEngine();
    // attempt counts the passes that did not reach the loader. ready becomes true once the
    // temperature was accepted, or once the controller is known to be in firmware mode, where no
    // temperature is read.
    int attempt = 0;
    bool ready = false;
    for (;;)
    {
        // The progress bar is attached and reset again on every pass.
        engine.SetProgressBar(m_rUI.GetProgressBar());
        engine.ResetProgressBar();
        if (m_bFirmwareMode)
            ready = true;
        else if (!ready)
        {
            const int32_t temperature = engine.GetControllerTemperature();
            // An unknown temperature does not stop the update: ready stays false, and the pass
            // goes on to the reachability check, which counts it as an attempt.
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
            // The switch into the loader runs only on a pass after the temperature was accepted in
            // user mode. Its errors are ignored; the reachability check that follows decides what
            // happens next.
            try
            {
                engine.DeleteContentID(KMRFirmwareUploadDlg::CID_BEFORE_FIRMWARE_UPDATE);
                engine.EnableFirmwareUpload();
                engine.ResetController(false);
                _Pause("controller resets into its loader",
                       _ResetPause(item_i, KMRFirmwareUploadDlg::PAUSE_AFTER_ENABLE_RESET_MS));
            }
            catch (...)
            {
            }
        }
        // The check can update m_bFirmwareMode through the pointer, and the branches below read
        // that new value.
        const bool reachable =
            engine.CheckIfControllerIsReachable(KMRFirmwareUploadDlg::REACH_LOADER_MS, &m_bFirmwareMode);
        // Normal trace with a user-mode controller: pass 1 accepts the temperature, the controller
        // answers in user mode, attempt becomes 1. Pass 2 resets it into the loader, it answers in
        // firmware mode, and the loop ends here.
        if (reachable && m_bFirmwareMode && ready)
            break;
        // Found in firmware mode before ready was set: the next pass sets ready without counting
        // an attempt.
        if (reachable && m_bFirmwareMode)
            continue;
        // An unreachable controller is taken to be on its way into the loader, so the next pass
        // sets ready and probes again instead of resetting again.
        if (!reachable)
            m_bFirmwareMode = true;
        // The update fails on the pass that raises attempt above MAX_UPDATE_PASSES.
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
        m_rLog.Write(LEFT_IN_LOADER, false, true);
        return false;
    }
    catch (...)
    {
        m_rLog.Write("Error@UpdateNoGUI ... could not upload image", true);
        m_rLog.Write(LEFT_IN_LOADER, false, true);
        return false;
    }
    // resets counts the repeated firmware-mode resets. The loop sends at most
    // MAX_LOADER_RESET_REPEATS + 1 of them before it gives up.
    for (int resets = 0;; ++resets)
    {
        engine.ResetControllerFirmwareMode();
        _Pause("controller resets and starts its new firmware",
               _ResetPause(item_i, KMRFirmwareUploadDlg::PAUSE_AFTER_FIRMWARE_RESET_MS));
        // The checks after the reset address the controller at FIRMWARE_MODE_ADDRESS. The item's
        // own address is set again only at the end.
        engine.SetKelmarCom2Address(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
        if (_IsNewFirmwareRunning(engine))
            break;
        // The reset (or its answer) was lost and the loader still runs with the new image:
        // reset it again instead of leaving the sign in its loader.
        if (resets < FirmwareUpload::MAX_LOADER_RESET_REPEATS && engine.IsLoaderRunning())
        {
            m_rLog.Write(KMRString::Formatted("Warning@UpdateNoGUI ... controller still in its loader after the "
                                              "firmware-mode reset, reset sent again (%d of %d)",
                                              resets + 1, FirmwareUpload::MAX_LOADER_RESET_REPEATS),
                         true);
            continue;
        }
        // One last firmware-mode reset is sent before the failure is reported.
        engine.ResetControllerFirmwareMode();
        m_rLog.Write("Error@UpdateNoGUI ... could not connect to controller after uploading image", true);
        return false;
    }
    // The file system is formatted at FIRMWARE_MODE_ADDRESS, before the address is changed.
    engine.FormatFilesystem(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
    _Pause("controller formats its file system", _ResetPause(item_i, KMRFirmwareUploadDlg::PAUSE_AFTER_FORMAT_MS));
    engine.SetDateTime();
    // Over PROFIBUS via TCP, and for item addresses outside 1..240 (for example 0), no address
    // change is sent.
    if (item_i.m_ucConnectionType != KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_TCP && item_i.m_ucKC2Addr >= 1 &&
        item_i.m_ucKC2Addr <= 240)
        engine.ChangeSlaveAddress(item_i.m_ucKC2Addr);
    // The controller runs its new firmware in user mode now.
    m_bFirmwareMode = false;
    return true;
}

// Only a check that throws is repeated; a false answer is returned at once. Cancellation passes
// through, and MAX_CHECK_REPEATS throws in a row give false.
bool KMRScriptedUpdate::_IsNewFirmwareRunning(FirmwareUpload& engine_i)
{
    // A check that throws (an error answer) is repeated, a bounded number of times.
    for (int repeat = 0; repeat < KMRFirmwareUploadDlg::MAX_CHECK_REPEATS; ++repeat)
    {
        try
        {
            return engine_i.CheckIfControllerIsReachable_UserMode(KMRFirmwareUploadDlg::REACH_NEW_FIRMWARE_MS);
        }
        catch (const KMRCancelledException&)
        {
            throw;
        }
        catch (...)
        {
        }
    }
    return false;
}

// Example: a PROFIBUS-via-TCP item gets PAUSE_PROFIBUS_RESET_MS (35000 ms) whatever
// serialOrUdpMs_i is; every other item gets serialOrUdpMs_i unchanged.
uint32_t KMRScriptedUpdate::_ResetPause(const KMRFirmwareUploadDlg::T_FLASHITEM& item_i, uint32_t serialOrUdpMs_i) const
{
    return item_i.m_ucConnectionType == KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_TCP ? PAUSE_PROFIBUS_RESET_MS
                                                                                      : serialOrUdpMs_i;
}

// The result reflects only the reopening; the disconnect before it is not checked.
bool KMRScriptedUpdate::_Reconnect(KMRFirmwareUploadDlg::T_FLASHITEM& item_i)
{
    m_rDialog._DisconnectConnectionNoGUI(&item_i);
    return m_rDialog._EstablishConnectionNoGUI(&item_i);
}

bool KMRScriptedUpdate::_UpdateProfibusDP(KMRFirmwareUploadDlg::T_FLASHITEM& item_i)
{
    // Every reconnection asks the device for its address (254 while its loader runs) and
    // takes the answer as the item's; the address to restore at the end is the one the
    // controller had before the update.
    const uint8_t ownAddress = item_i.m_ucKC2Addr;
    // The engine pointer is fetched again after each reconnection below. The code does not keep
    // the old pointer.
    FirmwareUpload* engine = m_rDialog.GetEngine();
    if (!m_bFirmwareMode)
    {
        const int32_t temperature = engine->GetControllerTemperature();
        // Unlike the serial path, an unknown temperature is logged once and the update goes on
        // without retrying.
        if (temperature == FirmwareUpload::TEMPERATURE_UNKNOWN)
            m_rLog.Write(KMRString::Formatted("Error@UpdateNoGUI ... controller temperature unknown, retry %d", 0),
                         true);
        else if (temperature < KMRFirmwareUploadDlg::UPDATE_MIN_TEMPERATURE ||
                 temperature > KMRFirmwareUploadDlg::UPDATE_MAX_TEMPERATURE)
        {
            m_rLog.Write("Error@UpdateNoGUI ... controller temperature invalid", true);
            return false;
        }
        // Errors while switching into the loader are ignored; the reconnection loop finds out
        // whether the loader answers.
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
        }
    }
    // This pause runs even when the controller was already in firmware mode.
    _Pause("controller resets into its loader", PAUSE_PROFIBUS_RESET_MS);
    // Into the loader: a fresh connection, at most three times.
    for (int tries = 1;; ++tries)
    {
        // Trace: a reconnection that fails ends the update at once. A reachability check that
        // answers false leads to the next try. On try MAX_LOADER_RECONNECTS + 1 the update fails
        // right after reconnecting, so at most MAX_LOADER_RECONNECTS loader checks are made.
        try
        {
            const bool connected = _Reconnect(item_i);
            engine = m_rDialog.GetEngine();
            if (engine != nullptr)
                engine->SetKelmarCom2Address(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
            if (tries > MAX_LOADER_RECONNECTS || !connected ||
                !engine->CheckIfControllerIsReachable_FirmwareMode(KMRFirmwareUploadDlg::REACH_LOADER_MS))
            {
                if (tries > MAX_LOADER_RECONNECTS || !connected)
                {
                    m_rLog.Write("Error@UpdateNoGUI ... could not connect after reset 1", true);
                    return false;
                }
                continue;
            }
            break;
        }
        catch (const KMRCancelledException&)
        {
            throw;
        }
        catch (...)
        {
            // A throw before the limit is reached just starts the next try.
            if (tries > MAX_LOADER_RECONNECTS)
            {
                m_rLog.Write("Error@UpdateNoGUI ... could not connect after reset 1", true);
                return false;
            }
        }
    }
    m_rUI.ShowPhase(KMRString::Formatted("sending the firmware image: %u sequences of 128 bytes",
                                         engine->GetNumberOfFirmwareSequences()),
                    0);
    // On this path the progress bar is attached once, right before the upload.
    engine->SetProgressBar(m_rUI.GetProgressBar());
    engine->ResetProgressBar();
    // Exceptions that are not KMRExceptionBase are not caught here; they reach the catch-all in
    // Run, which logs "exception 1".
    try
    {
        engine->UploadFile();
    }
    catch (const KMRCancelledException&)
    {
        throw;
    }
    catch (const KMRExceptionBase& e)
    {
        m_rLog.Write("Error@UpdateNoGUI ... could not upload image", true);
        m_rLog.Write("\n\treason: " + e.GetMessage(), false, true);
        return false;
    }
    // A failed firmware-mode reset is ignored; the user-mode check loop below detects it.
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
    _Pause("controller resets and starts its new firmware", PAUSE_PROFIBUS_RESET_MS);
    engine->SetKelmarCom2Address(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
    _Pause("before reconnecting", PAUSE_PROFIBUS_RECONNECT_MS);
    m_rDialog._DisconnectConnectionNoGUI(&item_i);
    _Pause("before reconnecting", PAUSE_PROFIBUS_RECONNECT_MS);
    // The result of reopening is not checked here; the loop below treats a missing engine as an
    // unreachable controller.
    m_rDialog._EstablishConnectionNoGUI(&item_i);
    // repeat advances on every pass, the passes that re-send the reset included. So each re-send
    // also uses up one of the MAX_CHECK_REPEATS throws that are tolerated.
    for (int repeat = 0, resets = 0;; ++repeat)
    {
        engine = m_rDialog.GetEngine();
        try
        {
            if (engine == nullptr ||
                !engine->CheckIfControllerIsReachable_UserMode(KMRFirmwareUploadDlg::REACH_NEW_FIRMWARE_MS))
            {
                // The firmware-mode reset did not take (request or answer lost) and the loader
                // still runs with the new image: reset it again on a fresh connection.
                if (engine != nullptr && resets < FirmwareUpload::MAX_LOADER_RESET_REPEATS && engine->IsLoaderRunning())
                {
                    ++resets;
                    m_rLog.Write(KMRString::Formatted("Warning@UpdateNoGUI ... controller still in its loader after "
                                                      "the firmware-mode reset, reset sent again (%d of %d)",
                                                      resets, FirmwareUpload::MAX_LOADER_RESET_REPEATS),
                                 true);
                    engine->ResetControllerFirmwareMode();
                    _Pause("controller resets and starts its new firmware", PAUSE_PROFIBUS_RESET_MS);
                    _Pause("before reconnecting", PAUSE_PROFIBUS_RECONNECT_MS);
                    m_rDialog._DisconnectConnectionNoGUI(&item_i);
                    _Pause("before reconnecting", PAUSE_PROFIBUS_RECONNECT_MS);
                    m_rDialog._EstablishConnectionNoGUI(&item_i);
                    if (m_rDialog.GetEngine() != nullptr)
                        m_rDialog.GetEngine()->SetKelmarCom2Address(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
                    continue;
                }
                // Before giving up, one more reset is sent and the connection is reopened, so the
                // dialog is left holding a reopened connection when false is returned.
                try
                {
                    if (engine != nullptr)
                        engine->ResetControllerFirmwareMode();
                }
                catch (...)
                {
                }
                _Pause("before reconnecting", PAUSE_PROFIBUS_RECONNECT_MS);
                m_rDialog._DisconnectConnectionNoGUI(&item_i);
                _Pause("before reconnecting", PAUSE_PROFIBUS_RECONNECT_MS);
                m_rDialog._EstablishConnectionNoGUI(&item_i);
                m_rLog.Write("Error@UpdateNoGUI ... could not connect to controller after uploading image", true);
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
            // The update fails on the throw where repeat + 1 reaches MAX_CHECK_REPEATS.
            if (repeat + 1 >= KMRFirmwareUploadDlg::MAX_CHECK_REPEATS)
            {
                m_rLog.Write("Error@UpdateNoGUI ... could not connect to controller after uploading image", true);
                return false;
            }
        }
    }
    // The engine is still the one that passed the user-mode check above.
    engine->FormatFilesystem(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
    _Pause("controller formats its file system", PAUSE_PROFIBUS_RESET_MS);
    _Pause("before reconnecting", PAUSE_PROFIBUS_RECONNECT_MS);
    m_rDialog._DisconnectConnectionNoGUI(&item_i);
    _Pause("before reconnecting", PAUSE_PROFIBUS_RECONNECT_MS);
    m_rDialog._EstablishConnectionNoGUI(&item_i);
    // Reconnecting may replace the engine, so the clock is set on the one the dialog holds now.
    engine = m_rDialog.GetEngine();
    if (engine != nullptr)
        engine->SetDateTime();
    // A check that answers false fails the update at once. Only throws are retried, and the update
    // fails on try MAX_USER_MODE_CHECKS + 1.
    for (int tries = 1;; ++tries)
    {
        try
        {
            engine = m_rDialog.GetEngine();
            if (tries > MAX_USER_MODE_CHECKS || engine == nullptr ||
                !engine->CheckIfControllerIsReachable_UserMode(KMRFirmwareUploadDlg::REACH_LOADER_MS))
            {
                m_rLog.Write("Error@UpdateNoGUI ... controller not in user mode", true);
                m_rDialog._DisconnectConnectionNoGUI(&item_i);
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
    // The address is restored from the value saved at the start, because the reconnections rewrote
    // item_i's address. No change is sent outside 1..240.
    if (ownAddress >= 1 && ownAddress <= 240)
        engine->ChangeSlaveAddress(ownAddress);
    // This path has no write-back guard, so both the procedure's flag and the dialog's flag are
    // cleared here.
    m_bFirmwareMode = false;
    m_rDialog.SetFirmwareMode(false);
    return true;
}

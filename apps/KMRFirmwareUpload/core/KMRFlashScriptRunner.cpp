// KMRFlashScriptRunner: one run of a flash script over its items, with log and report.
#include "KMRFlashScriptRunner.h"

#include "KMRPause.h"
#include "KMRUploadFileDlg.h"

#include <KMRBase/KMRFileHelper.h>

#include <cerrno>
#include <cstring>

namespace
{
const char INVALID_ITEM[] = "\nERROR ERROR ERROR: flash entry is not correct";
}

void KMRFlashScriptRunner::_Pause(const KMRString& what_i, uint32_t ms_i)
{
    // The user is shown the duration from KMRPause::Scaled, while Sleep is passed the unscaled
    // ms_i.
    m_rUI.ShowPhase(what_i, KMRPause::Scaled(ms_i));
    KMRPause::Sleep(ms_i);
}

std::vector<bool> KMRFlashScriptRunner::Run(const KMRString& path_i, bool interactive_i)
{
    // A failed Begin returns the same empty vector as a refused run, unlike a run whose items all
    // failed.
    if (!Begin(path_i))
        return {};
    Script script = ReadScript(path_i);

    // Non-interactive runs start even with invalid items; RunItem skips each of those.
    if (interactive_i)
    {
        if (script.anyInvalid)
        {
            m_rUI.MessageBox(script.summary + "\n\nupload can not be started because of invalid script file!",
                             "error in flashing script", EKMRIcon::Error, EKMRButtons::Ok);
            // The log already holds the start line and summary; it is closed without a report.
            m_rLog.Close();
            return {};
        }
        if (m_rUI.MessageBox(script.summary + "\n\nstart upload?", "do you want to upload", EKMRIcon::Question,
                             EKMRButtons::YesNoDefaultNo) != EKMRAnswer::Yes)
        {
            m_rLog.Close();
            return {};
        }
    }

    const int32_t count = static_cast<int32_t>(script.items.size());
    for (int32_t k = 0; k < count; ++k)
    {
        const ItemEnd end = RunItem(script.items[k], k, script.valid[k]);
        // The stopping item and all later ones are marked failed; End still reports every item.
        if (end.stopRun)
        {
            for (int32_t j = k; j < count; ++j)
                script.items[j].m_bResult = false;
            break;
        }
    }
    return End(path_i, script);
}

bool KMRFlashScriptRunner::Begin(const KMRString& path_i)
{
    // Clears the previous run's name, so a new file is created here, or lazily on the first entry
    // of a run without Create.
    m_rLog.Forget();
    if (m_rLog.IsToFile() && !m_rLog.Create())
    {
        // Refused before the first item: a run whose log cannot be kept is not started.
        m_rUI.MessageBox(
            KMRString::Formatted("Unable to write the log file %s: %s\n\nThe flash script was not started.",
                                 m_rLog.GetFileName().GetString(), std::strerror(errno)),
            "Error", EKMRIcon::Error, EKMRButtons::Ok);
        return false;
    }
    m_rLog.Write(KMRString::Formatted("START FLASH SCRIPT FILE: %s", path_i.GetString()), true);
    return true;
}

KMRFlashScriptRunner::Script KMRFlashScriptRunner::ReadScript(const KMRString& path_i)
{
    Script script;
    // Items are read by a uint8_t index, so only indices 0 to 255 can be read; any later item
    // counts as invalid.
    const int32_t count = m_rDialog.GetNumberOfFlashItemsInScript(path_i);
    script.items.resize(static_cast<size_t>(count));
    script.valid.assign(static_cast<size_t>(count), false);
    for (int32_t k = 0; k < count; ++k)
    {
        script.items[k].m_bResult = false;
        script.valid[k] =
            k <= 255 && m_rDialog.ReadFlashItemFromScript(path_i, &script.items[k], static_cast<uint8_t>(k));
        if (script.valid[k])
            script.summary += KMRFirmwareUploadDlg::DescribeFlashItem(script.items[k], k + 1);
        else
        {
            script.summary += INVALID_ITEM;
            script.anyInvalid = true;
        }
    }
    // The summary is written without a stamp but echoed to the user interface by default.
    m_rLog.Write("\n\nItems which should be uploaded:\n\n", false);
    m_rLog.Write(script.summary, false);
    return script;
}

KMRFlashScriptRunner::ItemEnd KMRFlashScriptRunner::RunItem(KMRFirmwareUploadDlg::T_FLASHITEM& item, int k,
                                                            bool valid_i)
{
    ItemEnd end;
    // Called once on every path out of RunItem; the engine is null when no connection was made.
    const auto finished = [&](FirmwareUpload* engine_i)
    {
        if (m_pObserver != nullptr)
            m_pObserver->OnItemFinished(k + 1, item, engine_i, item.m_bResult);
    };
    m_rLog.Write(KMRString::Formatted("Start Flash Item %d", k + 1), true);
    if (!valid_i)
    {
        // Its settings are unknown: never connect with them.
        m_rLog.Write("\n\tERROR: flash entry is not correct, item skipped", false);
        finished(nullptr);
        return end;
    }
    m_rUI.ShowKelmarCom2Address(item.m_ucKC2Addr);
    // Only .img images are checked before connecting; a failed check skips the item without
    // touching the controller.
    const KMRString itemName = KMRFileHelper::GetFileName(item.m_strImageFile);
    const int itemDot = itemName.ReverseFind('.');
    if (itemDot >= 0 && itemName.Mid(itemDot) == ".img")
    {
        try
        {
            // Checked before the controller is touched.
            FirmwareUpload::CheckImageFile(item.m_strImageFile);
        }
        catch (const KMRExceptionBase& e)
        {
            m_rLog.Write("\n\tERROR: " + e.GetMessage() + ", item skipped", false);
            item.m_bResult = false;
            finished(nullptr);
            return end;
        }
    }
    if (!m_rDialog._EstablishConnectionNoGUI(&item))
    {
        m_rLog.Write("\n\tERROR: connection could not be established!", false);
        item.m_bResult = false;
        finished(nullptr);
        return end;
    }
    m_rLog.Write("\n\tconnection established", false);
    if (m_pObserver != nullptr)
        m_pObserver->OnItemConnected(k + 1, item, *m_rDialog.GetEngine(), m_rDialog.IsInFirmwareMode());
    const KMRString name = KMRFileHelper::GetFileName(item.m_strImageFile);
    const int dot = name.ReverseFind('.');
    // With no dot the whole name is used, which matches neither branch, so such an item is
    // connected, reported and disconnected with its result still false from ReadScript.
    const KMRString extension = dot >= 0 ? name.Mid(dot) : name;
    if (extension == ".img")
    {
        try
        {
            item.m_bResult = m_rDialog.UpdateNoGUI(item);
            if (item.m_bResult)
                m_rLog.Write("\n\timage file successfull written to device", false);
            else
            {
                m_rLog.Write("\n\tERROR: could not write the image to the device (1)", false);
                // Only a serial item whose UpdateNoGUI returns false stops the run; an exception
                // caught below never sets stopRun.
                if (item.m_ucConnectionType == KMRFirmwareUploadDlg::CONNECTION_SERIAL)
                {
                    m_rLog.Write("\n CAUTION - stop updating of further devices because of error "
                                 "during update of last device. ",
                                 false);
                    end.stopRun = true;
                }
            }
        }
        catch (...)
        {
            item.m_bResult = false;
            m_rLog.Write("\n\tERROR: could not write the image to the device (2)", false);
        }
        // This path returns before _DisconnectConnectionNoGUI.
        if (end.stopRun)
        {
            // The run ends at once, with this connection still open.
            finished(m_rDialog.GetEngine());
            end.result = item.m_bResult;
            return end;
        }
    }
    else if (extension == ".xml")
    {
        FirmwareUpload& engine = *m_rDialog.GetEngine();
        // The filesystem at the firmware-mode address is formatted before the upload script is
        // processed.
        engine.FormatFilesystem(FirmwareUpload::FIRMWARE_MODE_ADDRESS);
        try
        {
            KMRUploadFileDlg uploader(m_rUI);
            uploader.SetFirmwareUploader(&engine);
            item.m_bResult = uploader._ProcessUploadScriptNoGUI(item.m_strImageFile);
            m_rLog.Write(item.m_bResult ? "\n\tuploaded xml script successfull to device"
                                        : "\n\tERROR: could not uploaded xml script to device (1)",
                         false);
        }
        catch (...)
        {
            item.m_bResult = false;
            m_rLog.Write("\n\tERROR: could not uploaded xml script to device (2)", false);
        }
        // The address changes only when the flag is set and the current address is at most 240.
        // The target is m_ucKC2AddrAfterUpload, or the current address when that is 0: address 10
        // with 0 stays 10.
        if (item.m_bChangeKC2AddrAfterUpload && item.m_ucKC2Addr <= 240)
        {
            try
            {
                engine.ChangeSlaveAddress(item.m_ucKC2AddrAfterUpload != 0 ? item.m_ucKC2AddrAfterUpload
                                                                           : item.m_ucKC2Addr);
            }
            catch (...)
            {
                m_rLog.Write("\n\tWARNING: could not change KC2 address AFTER uploading configuration script", false);
            }
        }
        const bool profibus = item.m_ucConnectionType == KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP ||
                              item.m_ucConnectionType == KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_TCP;
        // Each of the two rounds polls, resets and waits 68 s plus 25 s (35 s for PROFIBUS DP or
        // TCP), so the pauses alone total 186 s or 206 s.
        for (int round = 0; round < 2; ++round)
        {
            try
            {
                // Being unreachable is only logged; the item's result is unchanged.
                if (!engine.CheckIfControllerIsReachable(KMRFirmwareUploadDlg::REACH_AFTER_CONFIGURATION_MS, nullptr))
                    m_rLog.Write("\nerror during establishing connection after configuration ...", false);
            }
            catch (...)
            {
                m_rLog.Write("\nerror during establishing connection after configuration ...", false);
            }
            try
            {
                // Reset failures are ignored; the pauses follow either way.
                engine.ResetController(true);
            }
            catch (...)
            {
            }
            _Pause("controller restarts with its new configuration",
                   KMRFirmwareUploadDlg::PAUSE_CONFIGURATION_RESTART_MS);
            _Pause("controller finishes its restart", profibus ? KMRFirmwareUploadDlg::PAUSE_RESTART_END_PROFIBUS_MS
                                                               : KMRFirmwareUploadDlg::PAUSE_RESTART_END_MS);
        }
    }
    // The observer is told before the connection closes, as IKMRFlashItemObserver requires.
    finished(m_rDialog.GetEngine());
    m_rDialog._DisconnectConnectionNoGUI(&item);
    end.result = item.m_bResult;
    return end;
}

std::vector<bool> KMRFlashScriptRunner::End(const KMRString& path_i, const Script& script_i)
{
    const int32_t count = static_cast<int32_t>(script_i.items.size());
    KMRString report;
    std::vector<bool> results(static_cast<size_t>(count), false);
    for (int32_t k = 0; k < count; ++k)
    {
        KMRFirmwareUploadDlg::T_FLASHITEM again;
        // The report re-reads each item from the file, so it shows the script's values beside the
        // result recorded during the run.
        if (k <= 255 && m_rDialog.ReadFlashItemFromScript(path_i, &again, static_cast<uint8_t>(k)))
            report += (script_i.items[k].m_bResult ? "<--   OK   -->  " : "<-- ERROR -->  ") +
                      KMRFirmwareUploadDlg::DescribeFlashItem(again, k + 1);
        else
            report += INVALID_ITEM;
        // An item counts as done only when it was valid and its recorded result is true.
        results[k] = script_i.valid[k] && script_i.items[k].m_bResult;
    }
    try
    {
        m_rLog.Write("FLASH SCRIPT FINISHED!\n\nsee report below!\n\n\n", true);
        // The report box shows it; echoing it as a log entry as well would show it twice.
        m_rLog.Write(report, false, false);
    }
    catch (...)
    {
        m_rLog.Write("exception while writing report to logfile", false);
    }
    // Closed before the message boxes, so IsComplete covers every write, the report included.
    m_rLog.Close();
    m_rUI.MessageBox(report, "script upload finished", EKMRIcon::Information, EKMRButtons::Ok);
    // A run without a log file shows only the report box.
    if (m_rLog.IsToFile() && m_rLog.IsComplete())
        m_rUI.MessageBox(KMRString::Formatted("saved logfile at %s", m_rLog.GetFileName().GetString()), "logfile saved",
                         EKMRIcon::Information, EKMRButtons::Ok);
    else if (m_rLog.IsToFile())
        m_rUI.MessageBox(
            KMRString::Formatted("The log file %s could not be written completely.", m_rLog.GetFileName().GetString()),
            "Error", EKMRIcon::Error, EKMRButtons::Ok);
    return results;
}

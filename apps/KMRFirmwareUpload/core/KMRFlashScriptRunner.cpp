// KMRFlashScriptRunner: one run of a flash script over its items, with log and report.
#include "KMRFlashScriptRunner.h"

#include "KMRPause.h"
#include "KMRUploadFileDlg.h"

#include <KMRBase/KMRFileHelper.h>

#include <cerrno>
#include <cstring>

void KMRFlashScriptRunner::_Pause(const KMRString& what_i, uint32_t ms_i)
{
    m_rUI.ShowPhase(what_i, KMRPause::Scaled(ms_i));
    KMRPause::Sleep(ms_i);
}

std::vector<bool> KMRFlashScriptRunner::Run(const KMRString& path_i, bool interactive_i)
{
    static const char INVALID_ITEM[] = "\nERROR ERROR ERROR: flash entry is not correct";
    std::vector<bool> results;
    m_rLog.Forget();
    if (m_rLog.IsToFile() && !m_rLog.Create())
    {
        // Refused before the first item: a run whose log cannot be kept is not started.
        m_rUI.MessageBox(
            KMRString::Formatted("Unable to write the log file %s: %s\n\nThe flash script was not started.",
                                 m_rLog.GetFileName().GetString(), std::strerror(errno)),
            "Error", EKMRIcon::Error, EKMRButtons::Ok);
        return results;
    }
    m_rLog.Write(KMRString::Formatted("START FLASH SCRIPT FILE: %s", path_i.GetString()), true);

    const int32_t count = m_rDialog.GetNumberOfFlashItemsInScript(path_i);
    std::vector<KMRFirmwareUploadDlg::T_FLASHITEM> items(static_cast<size_t>(count));
    std::vector<bool> valid(static_cast<size_t>(count), false);
    KMRString summary;
    bool anyInvalid = false;
    for (int32_t k = 0; k < count; ++k)
    {
        items[k].m_bResult = false;
        valid[k] = k <= 255 && m_rDialog.ReadFlashItemFromScript(path_i, &items[k], static_cast<uint8_t>(k));
        if (valid[k])
            summary += KMRFirmwareUploadDlg::DescribeFlashItem(items[k], k + 1);
        else
        {
            summary += INVALID_ITEM;
            anyInvalid = true;
        }
    }
    m_rLog.Write("\n\nItems which should be uploaded:\n\n", false);
    m_rLog.Write(summary, false);

    if (interactive_i)
    {
        if (anyInvalid)
        {
            m_rUI.MessageBox(summary + "\n\nupload can not be started because of invalid script file!",
                             "error in flashing script", EKMRIcon::Error, EKMRButtons::Ok);
            m_rLog.Close();
            return results;
        }
        if (m_rUI.MessageBox(summary + "\n\nstart upload?", "do you want to upload", EKMRIcon::Question,
                             EKMRButtons::YesNoDefaultNo) != EKMRAnswer::Yes)
        {
            m_rLog.Close();
            return results;
        }
    }

    for (int32_t k = 0; k < count; ++k)
    {
        KMRFirmwareUploadDlg::T_FLASHITEM& item = items[k];
        m_rLog.Write(KMRString::Formatted("Start Flash Item %d", k + 1), true);
        if (!valid[k])
        {
            // Its settings are unknown: never connect with them.
            m_rLog.Write("\n\tERROR: flash entry is not correct, item skipped", false);
            continue;
        }
        m_rUI.ShowKelmarCom2Address(item.m_ucKC2Addr);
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
                continue;
            }
        }
        if (!m_rDialog._EstablishConnectionNoGUI(&item))
        {
            m_rLog.Write("\n\tERROR: connection could not be established!", false);
            item.m_bResult = false;
            continue;
        }
        m_rLog.Write("\n\tconnection established", false);
        const KMRString name = KMRFileHelper::GetFileName(item.m_strImageFile);
        const int dot = name.ReverseFind('.');
        const KMRString extension = dot >= 0 ? name.Mid(dot) : name;
        bool stopRun = false;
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
                    if (item.m_ucConnectionType == KMRFirmwareUploadDlg::CONNECTION_SERIAL)
                    {
                        m_rLog.Write("\n CAUTION - stop updating of further devices because of error "
                                     "during update of last device. ",
                                     false);
                        for (int32_t j = k; j < count; ++j)
                            items[j].m_bResult = false;
                        stopRun = true;
                    }
                }
            }
            catch (...)
            {
                item.m_bResult = false;
                m_rLog.Write("\n\tERROR: could not write the image to the device (2)", false);
            }
            if (stopRun)
                break;
        }
        else if (extension == ".xml")
        {
            FirmwareUpload& engine = *m_rDialog.GetEngine();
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
            if (item.m_bChangeKC2AddrAfterUpload && item.m_ucKC2Addr <= 240)
            {
                try
                {
                    engine.ChangeSlaveAddress(item.m_ucKC2AddrAfterUpload != 0 ? item.m_ucKC2AddrAfterUpload
                                                                               : item.m_ucKC2Addr);
                }
                catch (...)
                {
                    m_rLog.Write("\n\tWARNING: could not change KC2 address AFTER uploading configuration script",
                                 false);
                }
            }
            const bool profibus = item.m_ucConnectionType == KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP ||
                                  item.m_ucConnectionType == KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_TCP;
            for (int round = 0; round < 2; ++round)
            {
                try
                {
                    if (!engine.CheckIfControllerIsReachable(KMRFirmwareUploadDlg::REACH_AFTER_CONFIGURATION_MS,
                                                             nullptr))
                        m_rLog.Write("\nerror during establishing connection after configuration ...", false);
                }
                catch (...)
                {
                    m_rLog.Write("\nerror during establishing connection after configuration ...", false);
                }
                try
                {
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
        m_rDialog._DisconnectConnectionNoGUI(&item);
    }

    KMRString report;
    results.assign(static_cast<size_t>(count), false);
    for (int32_t k = 0; k < count; ++k)
    {
        KMRFirmwareUploadDlg::T_FLASHITEM again;
        if (k <= 255 && m_rDialog.ReadFlashItemFromScript(path_i, &again, static_cast<uint8_t>(k)))
            report += (items[k].m_bResult ? "<--   OK   -->  " : "<-- ERROR -->  ") +
                      KMRFirmwareUploadDlg::DescribeFlashItem(again, k + 1);
        else
            report += INVALID_ITEM;
        results[k] = valid[k] && items[k].m_bResult;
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
    m_rLog.Close();
    m_rUI.MessageBox(report, "script upload finished", EKMRIcon::Information, EKMRButtons::Ok);
    if (m_rLog.IsToFile() && m_rLog.IsComplete())
        m_rUI.MessageBox(KMRString::Formatted("saved logfile at %s", m_rLog.GetFileName().GetString()), "logfile saved",
                         EKMRIcon::Information, EKMRButtons::Ok);
    else if (m_rLog.IsToFile())
        m_rUI.MessageBox(
            KMRString::Formatted("The log file %s could not be written completely.", m_rLog.GetFileName().GetString()),
            "Error", EKMRIcon::Error, EKMRButtons::Ok);
    return results;
}

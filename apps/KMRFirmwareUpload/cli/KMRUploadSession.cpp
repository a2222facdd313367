// KMRUploadSession: the connection of a single kmrupload command.
#include "KMRUploadSession.h"

#include <strings.h>

namespace KMRCommandLine
{
// The first of --udp, --serial, --profibus and --gateway that is given decides the link; the
// others are not read. Bad input throws UsageError before the Session touches the dialog.
KMRFirmwareUploadDlg::T_FLASHITEM MakeItem(const Options& options_i)
{
    KMRFirmwareUploadDlg::T_FLASHITEM item;
    item.m_ucKC2Addr = static_cast<uint8_t>(options_i.address);
    if (!options_i.udp.empty())
    {
        const Endpoint remote = ParseEndpoint("--udp", options_i.udp, false);
        item.m_ucConnectionType = KMRFirmwareUploadDlg::CONNECTION_UDP;
        item.m_strConnectionType = "UDP";
        item.m_strRemoteIP = remote.ip.c_str();
        item.m_strRemotePort = std::to_string(remote.port).c_str();
        if (!options_i.local.empty())
        {
            const Endpoint local = ParseEndpoint("--local", options_i.local, true);
            item.m_strLocalIP = local.ip == "0.0.0.0" ? "" : local.ip.c_str();
            item.m_strLocalPort = std::to_string(local.port).c_str();
        }
        else
            item.m_strLocalPort = "0";
    }
    else if (!options_i.serial.empty())
    {
        CheckSerialDevice(options_i.serial);
        item.m_ucConnectionType = KMRFirmwareUploadDlg::CONNECTION_SERIAL;
        item.m_strConnectionType = "Serial";
        item.m_strComPortPath = options_i.serial.c_str();
        item.m_ulBaudrate = options_i.baud != 0 ? options_i.baud : 115200;
        // The default is 115200. Rates above it are refused, as are 45450 and 93750, which appear
        // only in the PROFIBUS list below.
        if (item.m_ulBaudrate > 115200 || item.m_ulBaudrate == 45450 || item.m_ulBaudrate == 93750)
            throw UsageError("--baud: a serial line runs at 1200 to 115200 baud");
    }
    else if (!options_i.profibus.empty())
    {
        CheckSerialDevice(options_i.profibus);
        if (options_i.slave < 1 || options_i.slave > 126)
            throw UsageError("--profibus needs --slave N, the PROFIBUS address of the controller (1 to 126)");
        item.m_ucConnectionType = KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP;
        item.m_strConnectionType = "Profibus";
        item.m_strComPortPath = options_i.profibus.c_str();
        item.m_ucProfibusAddr = static_cast<uint8_t>(options_i.slave);
        // Both converters with a command mode go through the DP master driver.
        const bool driver = strcasecmp(options_i.converter.c_str(), "dv4410") == 0 ||
                            strcasecmp(options_i.converter.c_str(), "dv4411") == 0;
        // dv4410 or dv4411, in any letter case, give converter type 1; every other name gives type
        // 2.
        item.m_ulConverterType = driver ? 1 : 2;
        item.m_ulBaudrate = options_i.baud != 0 ? options_i.baud : 19200;
        if (item.m_ulBaudrate != 9600 && item.m_ulBaudrate != 19200 && item.m_ulBaudrate != 45450 &&
            item.m_ulBaudrate != 93750 && item.m_ulBaudrate != 187500)
            throw UsageError("--baud: a PROFIBUS converter runs at 9600, 19200, 45450, 93750 or 187500 baud");
    }
    else if (!options_i.gateway.empty())
    {
        // A gateway given without a colon gets port 4711, so "host" becomes "host:4711".
        const std::string text =
            options_i.gateway.find(':') == std::string::npos ? options_i.gateway + ":4711" : options_i.gateway;
        const Endpoint gateway = ParseEndpoint("--gateway", text, false);
        item.m_ucConnectionType = KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_TCP;
        item.m_strConnectionType = "ProfibusViaTCP";
        item.m_strGatewayIP = gateway.ip.c_str();
        item.m_usGatewayPort = gateway.port;
    }
    else
        throw UsageError("choose a connection: --udp HOST:PORT, --serial DEVICE, --profibus DEVICE --slave N or "
                         "--gateway HOST[:PORT]");
    // This is checked after the link is chosen: --slave given with any link other than --profibus
    // is refused.
    if (options_i.slave != 0 && options_i.profibus.empty())
        throw UsageError("--slave belongs to --profibus");
    return item;
}

Session::Session(const Options& options_i, KMRConsoleUserInterface& ui_i)
    : m_rUI(ui_i), m_Dialog(ui_i), m_Item(MakeItem(options_i))
{
    // A single command keeps no log file unless a folder is given; its log goes to standard error.
    m_Dialog.SetLogToFile(!options_i.logDir.empty());
    if (!options_i.logDir.empty())
        m_Dialog.SetLogDirectory(options_i.logDir.c_str());
    m_Dialog.SetResponseTimeout(options_i.timeoutMs);
}

FirmwareUpload& Session::Connect(bool allowFirmwareMode_i, const KMRString& image_i)
{
    // Each call overwrites the image, so a Connect without an image clears one set by an earlier
    // call.
    m_Item.m_strImageFile = image_i;
    if (!m_Dialog._EstablishConnectionNoGUI(&m_Item))
    {
        const KMRString& reason = m_Dialog.GetLastConnectionError();
        // An empty error text from the dialog is replaced by a fixed message.
        throw Failure(reason.IsEmpty() ? "The controller is not reachable" : reason.GetString());
    }
    // The UI hears of the link, address and mode before the firmware-mode check, so this is
    // reported even when the command then fails.
    m_rUI.OnConnected(KMRFirmwareUploadDlg::DescribeLink(m_Item), m_Dialog.GetEngine()->GetKelmarCom2Address(),
                      m_Dialog.IsInFirmwareMode());
    if (m_Dialog.IsInFirmwareMode() && !allowFirmwareMode_i)
        throw Failure(KMRString::Formatted("The controller is in firmware mode: its loader runs and answers at address "
                                           "%d, so it cannot do this. Load a firmware with the command firmware IMAGE, "
                                           "or restart it with the command reset.",
                                           FirmwareUpload::FIRMWARE_MODE_ADDRESS)
                          .GetString());
    return *m_Dialog.GetEngine();
}
} // namespace KMRCommandLine

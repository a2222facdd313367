// KMRFirmwareUploadDlg: connections, the scripted firmware update, flash scripts and the initialisation file.
#include "KMRFirmwareUploadDlg.h"

#include "KMRCancellation.h"
#include "KMRFlashScriptRunner.h"
#include "KMRPause.h"
#include "KMRProfibusDPAsyncTransmission.h"
#include "KMRScriptedUpdate.h"
#include "KMRSerialTransmissionFactory.h"
#include "KMRUDPTransmissionFactory.h"
#include "KMRUploadFileDlg.h"

#include <KMRBase/KMRFileHelper.h>
#include <KMRXML/KMRXMLDocument.h>
#include <KMRXML/KMRXMLNode.h>
#include <KMRXML/KMRXMLNodeList.h>

#include <KMRBase/KMRException.h>
#include <KMRComm/KMRSocket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <strings.h>

namespace
{
// Node path handed to SelectNodes by both the counting and the reading function, so an index that
// is valid for the count also selects the same item when it is read.
constexpr char FLASH_ITEMS[] = "FlashScript/FlashItem";

// Parses leading decimal digits with strtoul in base 10; empty or non-numeric text gives 0, and
// "115200x" gives 115200, so a missing attribute quietly becomes 0 instead of failing the item.
uint32_t Decimal(const KMRString& text_i)
{
    return static_cast<uint32_t>(std::strtoul(text_i.GetString(), nullptr, 10));
}

} // namespace

// The log and the controller connection get the same user interface as the dialog, so their
// messages and phases reach the same screen.
KMRFirmwareUploadDlg::KMRFirmwareUploadDlg(IKMRUserInterface& ui_i) : m_rUI(ui_i), m_Log(ui_i), m_Connection(ui_i) {}

// The connection is released before the log is closed.
KMRFirmwareUploadDlg::~KMRFirmwareUploadDlg()
{
    _ReleaseConnection();
    _CloseFlashScriptLogFile();
}

// Resetting the connected type matters: the disconnect functions read it to decide on the closing
// phase and the pause, so a second disconnect after this one does no pause for a link that is
// already gone.
void KMRFirmwareUploadDlg::_ReleaseConnection()
{
    m_Connection.Release();
    m_eConnectedType = CONNECTION_NONE;
}

// Thin pass-through kept so the connect paths and the gateway readdressing all poll the same way;
// on failure the engine keeps its former address, which _GatewayMoveBack relies on.
bool KMRFirmwareUploadDlg::_IsControllerReachable(uint8_t address_i, uint32_t totalMs_i, bool* inFirmwareMode_o)
{
    return m_Connection.IsReachable(address_i, totalMs_i, inFirmwareMode_o);
}

// Any exception from the temperature query is swallowed, and a missing engine is handled the same
// way, so a failed read only yields the text "unknown temperature" and never breaks an otherwise
// good connection.
KMRString KMRFirmwareUploadDlg::_FillControllerTempText()
{
    int32_t temperature = FirmwareUpload::TEMPERATURE_UNKNOWN;
    try
    {
        if (GetEngine() != nullptr)
            temperature = GetEngine()->GetControllerTemperature();
    }
    catch (...)
    {
    }
    if (temperature == FirmwareUpload::TEMPERATURE_UNKNOWN)
        return "unknown temperature";
    return KMRString::Formatted("temp. %d \xC2\xB0"
                                "C",
                                temperature);
}

// A port path, when set, wins over the number: an empty path and port 3 give "COM3", while a path
// such as "/dev/ttyUSB0" is returned unchanged.
KMRString KMRFirmwareUploadDlg::ComPortOf(const T_FLASHITEM& item_i)
{
    return item_i.m_strComPortPath.IsEmpty() ? KMRString::Formatted("COM%d", item_i.m_ucComPort)
                                             : item_i.m_strComPortPath;
}

// Any connection type other than UDP, gateway or PROFIBUS DP, including an unknown value, is
// described as a serial port.
KMRString KMRFirmwareUploadDlg::DescribeLink(const T_FLASHITEM& item_i)
{
    if (item_i.m_ucConnectionType == CONNECTION_UDP)
        return "UDP " + item_i.m_strRemoteIP + ":" + item_i.m_strRemotePort;
    if (item_i.m_ucConnectionType == CONNECTION_PROFIBUS_TCP)
        return KMRString::Formatted("Profibus gateway %s:%u", item_i.m_strGatewayIP.GetString(),
                                    item_i.m_usGatewayPort);
    if (item_i.m_ucConnectionType == CONNECTION_PROFIBUS_DP)
        return KMRString::Formatted("Profibus slave %d on ", item_i.m_ucProfibusAddr) + ComPortOf(item_i);
    return "serial port " + ComPortOf(item_i);
}

KMRString KMRFirmwareUploadDlg::DescribeConnectionFailure(const KMRException& e_i, const T_FLASHITEM& item_i)
{
    // A failed socket call is told by the system's description; the call itself is in
    // the exception's details for the log, not for the person at the screen.
    const std::string where = e_i.GetWhereText() != nullptr ? e_i.GetWhereText() : "";
    // rfind with position 0 is a prefix test, so only exceptions raised in a KMRSocket member that
    // carry a nonzero error code get the system's text; all others pass their details through
    // unchanged.
    if (where.rfind("KMRSocket::", 0) != 0 || e_i.GetErrorCode() == 0)
        return e_i.GetDetails();
    const KMRString reason = KMRSocket::ErrorCode(e_i.GetErrorCode()).message().c_str();
    if (where != "KMRSocket::Bind")
        return reason;
    const KMRString localIP = item_i.m_strLocalIP.IsEmpty() ? KMRString("0.0.0.0") : item_i.m_strLocalIP;
    const KMRString localPort = item_i.m_strLocalPort.IsEmpty() ? KMRString("0") : item_i.m_strLocalPort;
    return "local address " + localIP + ":" + localPort + ": " + reason;
}

// Builds the line from a script item when one is given, otherwise from the dialog settings; it
// returns true on every path, and failures arrive only as exceptions from Open.
bool KMRFirmwareUploadDlg::_Connect(EConnectionType type_i, const T_FLASHITEM* item_i)
{
    // Exactly one of the three flags can be true; for UDP all three are false, which is how the
    // connection tells UDP apart.
    KMRControllerConnection::Line line;
    line.serial = type_i == CONNECTION_SERIAL;
    line.profibusDP = type_i == CONNECTION_PROFIBUS_DP;
    line.profibusTCP = type_i == CONNECTION_PROFIBUS_TCP;
    if (item_i != nullptr)
    {
        line.profibusAddress = item_i->m_ucProfibusAddr;
        line.converterType = item_i->m_ulConverterType;
        line.gatewayIP = item_i->m_strGatewayIP;
        line.gatewayPort = item_i->m_usGatewayPort;
        line.comPort = ComPortOf(*item_i);
        line.baudrate = item_i->m_ulBaudrate;
        line.localIP = item_i->m_strLocalIP;
        line.localPort = item_i->m_strLocalPort;
        line.remoteIP = item_i->m_strRemoteIP;
        line.remotePort = item_i->m_strRemotePort;
        line.address = item_i->m_ucKC2Addr;
        line.imageFile = item_i->m_strImageFile;
    }
    else
    {
        line.profibusAddress = m_Settings.m_ucProfibusAddress;
        line.converterType = m_Settings.m_ulConverterType;
        // The gateway is the remote IP; its port is always 4711, whatever the port field says.
        line.gatewayIP = m_Settings.m_strRemoteIP;
        line.gatewayPort = 4711;
        line.comPort = m_Settings.m_strComPort;
        line.baudrate = m_Settings.m_ulBaudrate;
        line.localIP = m_Settings.m_strLocalIP;
        line.localPort = m_Settings.m_strLocalPort;
        line.remoteIP = m_Settings.m_strRemoteIP;
        line.remotePort = m_Settings.m_strRemotePort;
        line.address = m_Settings.m_ucKC2Address;
        line.imageFile = m_Settings.m_strImagePath;
    }
    // The type is recorded before Open, so when Open throws, the disconnect called by the catch
    // handler still knows which closing phase and pause to use.
    m_eConnectedType = type_i;
    m_Connection.Open(line);
    return true;
}

bool KMRFirmwareUploadDlg::_EstablishConnection()
{
    // The flags are cleared first, so every early return leaves the dialog marked as not connected
    // and not in firmware mode.
    m_bFirmwareMode = false;
    m_bConnected = false;
    const EConnectionType type = m_Settings.m_eConnectionType;
    if (type == CONNECTION_NONE)
    {
        m_rUI.MessageBox("Please select a connection type.", "Connection Error", EKMRIcon::Warning, EKMRButtons::Ok);
        return false;
    }
    // The slave address is checked before the wait cursor is set, so these two early returns need
    // no cursor reset.
    if (type == CONNECTION_PROFIBUS_DP && (m_Settings.m_ucProfibusAddress < MIN_PROFIBUS_ADDRESS ||
                                           m_Settings.m_ucProfibusAddress > MAX_PROFIBUS_ADDRESS))
    {
        m_rUI.MessageBox("Please enter a valid Profibus slave address.\n(1 - 126)", "Error", EKMRIcon::Warning,
                         EKMRButtons::Ok);
        return false;
    }
    // Every return below this point, whether a failure or success, clears the wait cursor again
    // before showing a message or returning.
    m_rUI.SetWaitCursor(true);
    try
    {
        // Each catch below keeps the text in m_strLastConnectionError, shows it, and then runs the
        // full disconnect so the half-built factory and engine are released.
        _Connect(type, nullptr);
    }
    catch (const KMRExceptionBase& e)
    {
        m_strLastConnectionError = e.GetMessage();
        m_rUI.SetWaitCursor(false);
        m_rUI.MessageBox(e.GetMessage(), "Error", EKMRIcon::Error, EKMRButtons::Ok);
        _DisconnectConnection();
        return false;
    }
    catch (const KMRException& e)
    {
        // Which port, and the system's reason: a technician must know what to fix. Over
        // PROFIBUS DP the transmission's text says it all.
        m_strLastConnectionError = type == CONNECTION_PROFIBUS_DP ? KMRString(e.GetDetails())
                                                                  : "could not open the COM-Port " +
                                                                        m_Settings.m_strComPort + ": " + e.GetDetails();
        m_rUI.SetWaitCursor(false);
        m_rUI.MessageBox(m_strLastConnectionError, "Error", EKMRIcon::Error, EKMRButtons::Ok);
        _DisconnectConnection();
        return false;
    }
    catch (...)
    {
        m_strLastConnectionError = type == CONNECTION_PROFIBUS_DP ? KMRString("An unknown error occurred.")
                                   : type == CONNECTION_PROFIBUS_TCP
                                       ? KMRString("could not open the COM-Port")
                                       : "could not open the COM-Port " + m_Settings.m_strComPort;
        m_rUI.SetWaitCursor(false);
        m_rUI.MessageBox(m_strLastConnectionError, "Error", EKMRIcon::Error, EKMRButtons::Ok);
        _DisconnectConnection();
        return false;
    }
    if (type == CONNECTION_PROFIBUS_DP)
    {
        // _DiscoverDeviceAddress returns 254 when both of its attempts fail, so device is 0 only
        // if the engine itself answered 0; any other value replaces the address in the settings,
        // in the display and in the engine before the poll.
        const uint8_t device = _DiscoverDeviceAddress();
        if (device != 0)
        {
            m_Settings.m_ucKC2Address = device;
            m_rUI.ShowKelmarCom2Address(device);
            GetEngine()->SetKelmarCom2Address(device);
        }
        KMRString failure;
        try
        {
            // The three catch texts differ only by their number, which tells which exception kind
            // the poll raised.
            if (!_IsControllerReachable(m_Settings.m_ucKC2Address, REACH_PROFIBUS_DP_MS, &m_bFirmwareMode))
                failure = "The controller is not reachable\nplease check the KelmarCom2 address";
        }
        catch (const KMRExceptionBase&)
        {
            failure = "could not poll controller 1";
        }
        catch (const KMRException&)
        {
            failure = "could not poll controller 2";
        }
        catch (...)
        {
            failure = "could not poll controller 3";
        }
        if (!failure.IsEmpty())
        {
            m_strLastConnectionError = failure;
            m_rUI.SetWaitCursor(false);
            m_rUI.MessageBox(failure, "Error", EKMRIcon::Error, EKMRButtons::Ok);
            _DisconnectConnection();
            return false;
        }
    }
    else
    {
        // UDP is the remaining case here, because PROFIBUS DP took the other branch and
        // CONNECTION_NONE returned earlier.
        const uint32_t total = type == CONNECTION_SERIAL         ? REACH_SERIAL_MS
                               : type == CONNECTION_PROFIBUS_TCP ? REACH_PROFIBUS_TCP_MS
                                                                 : REACH_UDP_MS;
        bool reachable = _IsControllerReachable(m_Settings.m_ucKC2Address, total, &m_bFirmwareMode);
        // For the gateway, a failed poll tries to move the device to the wanted address; a
        // successful poll may have found it at another address, and _GatewayMoveBack then tries to
        // move it back to the wanted one.
        if (!reachable && type == CONNECTION_PROFIBUS_TCP)
            reachable = _GatewayFallback(m_Settings.m_ucKC2Address);
        else if (type == CONNECTION_PROFIBUS_TCP)
            _GatewayMoveBack(m_Settings.m_ucKC2Address);
        if (!reachable)
        {
            const KMRString link =
                type == CONNECTION_UDP            ? "UDP " + m_Settings.m_strRemoteIP + ":" + m_Settings.m_strRemotePort
                : type == CONNECTION_PROFIBUS_TCP ? "the Profibus gateway " + m_Settings.m_strRemoteIP + ":4711"
                                                  : "serial port " + m_Settings.m_strComPort;
            m_strLastConnectionError = KMRString::Formatted(
                "The controller is not reachable: no answer on %s at address %d (user mode) or %d (firmware mode)",
                link.GetString(), m_Settings.m_ucKC2Address, FirmwareUpload::FIRMWARE_MODE_ADDRESS);
            m_rUI.SetWaitCursor(false);
            m_rUI.MessageBox(m_strLastConnectionError, "Error", EKMRIcon::Error, EKMRButtons::Ok);
            _DisconnectConnection();
            return false;
        }
    }
    // A controller in firmware mode gets neither the clock nor a temperature query; only in user
    // mode is the date set and the temperature text filled.
    if (!m_bFirmwareMode)
    {
        GetEngine()->SetDateTime();
        m_strTemperatureText = _FillControllerTempText();
    }
    m_bConnected = true;
    m_rUI.SetWaitCursor(false);
    return true;
}

uint8_t KMRFirmwareUploadDlg::_DiscoverDeviceAddress()
{
    // Two attempts because a single read may fail; a cancellation is rethrown so that the person's
    // cancel is not swallowed as a failed attempt.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        try
        {
            return GetEngine()->GetKC2AddrOfConnectedDevice();
        }
        catch (const KMRCancelledException&)
        {
            throw;
        }
        catch (...)
        {
        }
    }
    // Falling back to the firmware-mode address makes the following poll try the loader's address.
    return FirmwareUpload::FIRMWARE_MODE_ADDRESS;
}

bool KMRFirmwareUploadDlg::_GatewayFallback(uint8_t address_i)
{
    FirmwareUpload* engine = GetEngine();
    uint8_t device = 0;
    try
    {
        // Any failure other than a cancellation ends the fallback as not reachable, since without
        // the device's current address there is nothing to change.
        device = engine->GetKC2AddrOfConnectedDevice();
    }
    catch (const KMRCancelledException&)
    {
        throw;
    }
    catch (...)
    {
        return false;
    }
    // 0 means no usable answer, and the wanted address means the device is already there, so in
    // both cases no change is sent.
    if (device == 0 || device == address_i)
        return false;
    // Switching to the broadcast address lets the change command reach the device whatever address
    // it answers at now.
    engine->SetKelmarCom2Address(FirmwareUpload::BROADCAST_ADDRESS);
    try
    {
        // Errors from the change are ignored on purpose; whether it worked is decided by the poll
        // that follows.
        engine->ChangeSlaveAddress(address_i);
    }
    catch (const KMRCancelledException&)
    {
        throw;
    }
    catch (...)
    {
    }
    // Polls the wanted address with a total of 0 ms and without asking for the mode; its answer is
    // the fallback's result.
    return _IsControllerReachable(address_i, 0, nullptr);
}

void KMRFirmwareUploadDlg::_GatewayMoveBack(uint8_t address_i)
{
    FirmwareUpload* engine = GetEngine();
    // Nothing to move when there is no engine, the controller is in firmware mode, the wanted
    // address is 0 or at least 254, or the engine already talks to the wanted address.
    if (engine == nullptr || m_bFirmwareMode || address_i == 0 || address_i >= FirmwareUpload::FIRMWARE_MODE_ADDRESS ||
        engine->GetKelmarCom2Address() == address_i)
        return;
    // Keeps the address the poll found, because _GatewayFallback leaves the engine on the
    // broadcast address; for example, with a wanted address of 5 and the device found at 7, a
    // failed move puts the engine back on 7.
    const uint8_t found = engine->GetKelmarCom2Address();
    bool moved = false;
    try
    {
        moved = _GatewayFallback(address_i);
    }
    catch (const KMRCancelledException&)
    {
        throw;
    }
    catch (...)
    {
    }
    if (!moved)
        engine->SetKelmarCom2Address(found);
}

void KMRFirmwareUploadDlg::_DisconnectConnection()
{
    // The type is read before the release, because _ReleaseConnection resets it to
    // CONNECTION_NONE.
    const EConnectionType type = m_eConnectedType;
    // The phase length equals the expected wait: twice the scaled close pause of the PROFIBUS DP
    // transmission plus the scaled pause after the disconnect.
    if (type == CONNECTION_PROFIBUS_DP)
        m_rUI.ShowPhase("closing the PROFIBUS connection",
                        2 * KMRPause::Scaled(KMRProfibusDPAsyncTransmission::PAUSE_CLOSE_MS) +
                            KMRPause::Scaled(PAUSE_AFTER_PROFIBUS_DP_DISCONNECT_MS));
    _ReleaseConnection();
    // The pause after the release gives the line time to close before a new connection is opened;
    // serial and CONNECTION_NONE have no pause.
    if (type == CONNECTION_UDP)
        KMRPause::Sleep(PAUSE_AFTER_UDP_DISCONNECT_MS);
    else if (type == CONNECTION_PROFIBUS_DP)
        KMRPause::Sleep(PAUSE_AFTER_PROFIBUS_DP_DISCONNECT_MS);
    else if (type == CONNECTION_PROFIBUS_TCP)
        KMRPause::Sleep(PAUSE_AFTER_PROFIBUS_TCP_DISCONNECT_MS);
    m_bConnected = false;
}

void KMRFirmwareUploadDlg::OnSetProfibusAddress(int newAddress_i)
{
    // The address is only changed on a disconnected PROFIBUS DP setting; this check and the one
    // below turn away every other state with a message.
    if (!m_bConnected && m_Settings.m_eConnectionType != CONNECTION_PROFIBUS_DP)
    {
        m_rUI.MessageBox("Please connect to the slave.", "Connection Error", EKMRIcon::Warning, EKMRButtons::Ok);
        return;
    }
    if (m_bConnected)
    {
        m_rUI.MessageBox(m_eConnectedType == CONNECTION_PROFIBUS_DP ? "Please disconnect the profibus connection."
                                                                    : "Please connect to the slave.",
                         m_eConnectedType == CONNECTION_PROFIBUS_DP ? "Error" : "Connection Error", EKMRIcon::Warning,
                         EKMRButtons::Ok);
        return;
    }
    if (newAddress_i < MIN_PROFIBUS_ADDRESS || newAddress_i > MAX_PROFIBUS_ADDRESS)
    {
        m_rUI.MessageBox("Please enter a valid Profibus slave address.\n(1 - 126)", "Error", EKMRIcon::Warning,
                         EKMRButtons::Ok);
        return;
    }
    // The same address would make the change pointless, so nothing is sent.
    if (newAddress_i == m_Settings.m_ucProfibusAddress)
    {
        m_rUI.MessageBox("The new address is the sames as the old one!\n\nNothing will be done.", "Information",
                         EKMRIcon::Information, EKMRButtons::Ok);
        return;
    }
    try
    {
        // Connects at the current slave address from the settings; on failure _EstablishConnection
        // has already shown the error and disconnected.
        if (!_EstablishConnection())
            return;
        GetEngine()->ChangeProfibusSlaveAddress(static_cast<uint8_t>(newAddress_i));
        _DisconnectConnection();
        // The settings take the new address only after the change and the disconnect succeeded, so
        // any exception leaves the old address in place.
        m_Settings.m_ucProfibusAddress = static_cast<uint8_t>(newAddress_i);
        m_rUI.MessageBox("The new slave address was set successfully.", "Changed slave address", EKMRIcon::Information,
                         EKMRButtons::Ok);
        return;
    }
    catch (const KMRExceptionBase& e)
    {
        m_rUI.MessageBox(e.GetMessage(), "Error", EKMRIcon::Error, EKMRButtons::Ok);
    }
    catch (const KMRException& e)
    {
        m_rUI.MessageBox(e.GetDetails(), "Error", EKMRIcon::Error, EKMRButtons::Ok);
    }
    catch (...)
    {
        m_rUI.MessageBox("An unknown error occurred.", "Error", EKMRIcon::Error, EKMRButtons::Ok);
    }
    // Reached only after an exception, because the successful path disconnects and returns on its
    // own.
    _DisconnectConnection();
}

bool KMRFirmwareUploadDlg::_EstablishConnectionNoGUI(T_FLASHITEM* item_i)
{
    // Scripted connection: errors go to the log and to m_strLastConnectionError instead of a
    // message box; a null item or an unknown type returns false with this error left empty.
    m_strLastConnectionError = KMRString();
    m_bConnected = false;
    m_bFirmwareMode = false;
    if (item_i == nullptr)
        return false;
    const auto type = static_cast<EConnectionType>(item_i->m_ucConnectionType);
    if (type != CONNECTION_SERIAL && type != CONNECTION_UDP && type != CONNECTION_PROFIBUS_DP &&
        type != CONNECTION_PROFIBUS_TCP)
        return false;
    const bool dp = type == CONNECTION_PROFIBUS_DP;
    if (dp && (item_i->m_ucProfibusAddr < MIN_PROFIBUS_ADDRESS || item_i->m_ucProfibusAddr > MAX_PROFIBUS_ADDRESS))
    {
        m_strLastConnectionError =
            KMRString::Formatted("invalid Profibus slave address %d (1 - 126)", item_i->m_ucProfibusAddr);
        _Log(m_strLastConnectionError);
        return false;
    }
    // Engine and factory of an earlier connection are released before the new ones.
    _ReleaseConnection();
    // The log lines for PROFIBUS DP follow the steps of a DP connection, so a script log reads the
    // same for every DP item.
    if (dp)
        _LogInternal("factory created");
    try
    {
        _Connect(type, item_i);
        if (dp)
        {
            _LogInternal("upload item created");
            _LogInternal("upload initialized");
        }
    }
    catch (const KMRExceptionBase& e)
    {
        m_strLastConnectionError = DescribeLink(*item_i) + ": " + e.GetMessage();
        if (dp)
            _Log("upload init error ");
        _Log("connection error: " + m_strLastConnectionError);
        _DisconnectConnectionNoGUI(item_i);
        return false;
    }
    catch (const KMRException& e)
    {
        // PROFIBUS DP reads "<link>: <reason>", other lines "could not open <link>: <reason>",
        // where the reason comes from DescribeConnectionFailure.
        m_strLastConnectionError =
            (dp ? DescribeLink(*item_i) + ": " : "could not open " + DescribeLink(*item_i) + ": ") +
            DescribeConnectionFailure(e, *item_i);
        if (dp)
            _Log("upload init error ");
        _Log("connection error: " + m_strLastConnectionError);
        _DisconnectConnectionNoGUI(item_i);
        return false;
    }
    catch (...)
    {
        m_strLastConnectionError = "could not open " + DescribeLink(*item_i);
        if (dp)
            _Log("upload init error ");
        _Log("connection error: " + m_strLastConnectionError);
        _DisconnectConnectionNoGUI(item_i);
        return false;
    }
    bool reachable = false;
    if (dp)
    {
        // The discovered address is written back into the caller's item, so later steps of the
        // update use the address the device reported.
        const uint8_t device = _DiscoverDeviceAddress();
        _LogInternal("KC2 addr read");
        if (device != 0)
        {
            item_i->m_ucKC2Addr = device;
            GetEngine()->SetKelmarCom2Address(device);
        }
        try
        {
            reachable = _IsControllerReachable(item_i->m_ucKC2Addr, REACH_PROFIBUS_DP_MS, &m_bFirmwareMode);
            if (!reachable)
                _Log("KC2 poll not possible - got no connection 1");
        }
        catch (const KMRCancelledException&)
        {
            throw;
        }
        catch (...)
        {
            _Log("KC2 poll not possible - got no connection 2");
        }
    }
    else
    {
        // Serial and gateway lines get the longer scripted time budgets; UDP uses the same budget
        // as the interactive connect.
        const uint32_t total = type == CONNECTION_SERIAL         ? REACH_SERIAL_SCRIPTED_MS
                               : type == CONNECTION_PROFIBUS_TCP ? REACH_PROFIBUS_TCP_SCRIPTED_MS
                                                                 : REACH_UDP_MS;
        reachable = _IsControllerReachable(item_i->m_ucKC2Addr, total, &m_bFirmwareMode);
        if (!reachable && type == CONNECTION_PROFIBUS_TCP)
            reachable = _GatewayFallback(item_i->m_ucKC2Addr);
        else if (type == CONNECTION_PROFIBUS_TCP)
            _GatewayMoveBack(item_i->m_ucKC2Addr);
    }
    if (!reachable)
    {
        m_strLastConnectionError = KMRString::Formatted(
            "The controller is not reachable: no answer on %s at address %d (user mode) or %d (firmware mode)",
            DescribeLink(*item_i).GetString(), item_i->m_ucKC2Addr, FirmwareUpload::FIRMWARE_MODE_ADDRESS);
        _Log(m_strLastConnectionError);
        _DisconnectConnectionNoGUI(item_i);
        return false;
    }
    if (dp)
        _Log("connection established");
    // Only the date is set in user mode; unlike the interactive connect, no temperature is read.
    if (!m_bFirmwareMode)
        GetEngine()->SetDateTime();
    m_bConnected = true;
    return true;
}

bool KMRFirmwareUploadDlg::_DisconnectConnectionNoGUI(T_FLASHITEM* item_i)
{
    // The original kept a UDP engine until the next connection replaced it; releasing it
    // here closes its socket at once, so the next item can use the same local port.
    const EConnectionType type = m_eConnectedType;
    // Only PROFIBUS DP shows the closing phase and pauses afterwards; UDP and gateway lines are
    // released with no pause, unlike in _DisconnectConnection.
    if (type == CONNECTION_PROFIBUS_DP)
        m_rUI.ShowPhase("closing the PROFIBUS connection",
                        2 * KMRPause::Scaled(KMRProfibusDPAsyncTransmission::PAUSE_CLOSE_MS) +
                            KMRPause::Scaled(PAUSE_AFTER_PROFIBUS_DP_DISCONNECT_MS));
    _ReleaseConnection();
    if (type == CONNECTION_PROFIBUS_DP)
        KMRPause::Sleep(PAUSE_AFTER_PROFIBUS_DP_DISCONNECT_MS);
    m_bConnected = false;
    (void)item_i;
    return true;
}

bool KMRFirmwareUploadDlg::UpdateNoGUI(T_FLASHITEM item_i)
{
    // The item is taken by value, so the scripted update works on its own copy and the caller's
    // item stays unchanged.
    return KMRScriptedUpdate(*this, m_rUI, m_Log).Run(item_i);
}

// ---- flash scripts ----

std::tm KMRFirmwareUploadDlg::LogTime(std::time_t utc_i)
{
    return KMRFlashScriptLog::LogTime(utc_i);
}

bool KMRFirmwareUploadDlg::_CreateFlashScriptLogFile(KMRString unused_i)
{
    (void)unused_i;
    // The argument is ignored; the log object chooses its own file.
    return m_Log.Create();
}

void KMRFirmwareUploadDlg::_WriteToFlashScriptLogFile(KMRString text_i, bool withTimeStamp_i)
{
    m_Log.Write(text_i, withTimeStamp_i, true);
}

void KMRFirmwareUploadDlg::_CloseFlashScriptLogFile()
{
    m_Log.Close();
}

// Any load or parse failure counts as 0 items, so a missing file looks the same as an empty
// script.
int32_t KMRFirmwareUploadDlg::GetNumberOfFlashItemsInScript(KMRString path_i)
{
    try
    {
        KMRXMLDocument document;
        document.Load(path_i);
        return static_cast<int32_t>(document.SelectNodes(FLASH_ITEMS).GetLength());
    }
    catch (...)
    {
        return 0;
    }
}

// The document is loaded again on every call, so reading n items parses the file n times; item_o
// is written only when the whole item was read.
bool KMRFirmwareUploadDlg::ReadFlashItemFromScript(KMRString path_i, T_FLASHITEM* item_o, uint8_t index_i)
{
    if (item_o == nullptr)
        return false;
    try
    {
        KMRXMLDocument document;
        document.Load(path_i);
        const KMRXMLNodeList items = document.SelectNodes(FLASH_ITEMS);
        if (index_i >= items.GetLength())
            return false;
        const KMRXMLNode node = items.GetItem(index_i);
        T_FLASHITEM item;
        item.m_strImageFile = node.GetSingleAttribute("ImageFile");
        item.m_strConnectionType = node.GetSingleAttribute("ConnectionType");
        const char* type = item.m_strConnectionType.GetString();
        // Type names are matched without regard to case; any other name rejects the item, with
        // item_o left untouched.
        if (::strcasecmp(type, "Serial") == 0)
            item.m_ucConnectionType = CONNECTION_SERIAL;
        else if (::strcasecmp(type, "UDP") == 0)
            item.m_ucConnectionType = CONNECTION_UDP;
        else if (::strcasecmp(type, "Profibus") == 0)
            item.m_ucConnectionType = CONNECTION_PROFIBUS_DP;
        else if (::strcasecmp(type, "ProfibusViaTCP") == 0)
            item.m_ucConnectionType = CONNECTION_PROFIBUS_TCP;
        else
            return false;
        item.m_ulBaudrate = Decimal(node.GetSingleAttribute("Baudrate"));
        const KMRString comPort = node.GetSingleAttribute("ComPort");
        // A number is a COM port; anything else ("/dev/ttyUSB0", "sim:...", "COM3") is the port's name.
        if (!comPort.IsEmpty() &&
            std::strspn(comPort.GetString(), "0123456789") != static_cast<size_t>(comPort.GetLength()))
            item.m_strComPortPath = comPort;
        else
            item.m_ucComPort = static_cast<uint8_t>(Decimal(comPort));
        item.m_ucKC2Addr = static_cast<uint8_t>(Decimal(node.GetSingleAttribute("KC2Addr")));
        item.m_ucKC2AddrAfterUpload = static_cast<uint8_t>(Decimal(node.GetSingleAttribute("KC2AddrAfterUpload")));
        // The flag is true unless the attribute says "false" in any case, so an empty value also
        // turns the address change on.
        item.m_bChangeKC2AddrAfterUpload =
            ::strcasecmp(node.GetSingleAttribute("ChangeKC2AddrAfterUpload").GetString(), "false") != 0;
        item.m_strLocalIP = node.GetSingleAttribute("LocalIP");
        item.m_strLocalPort = node.GetSingleAttribute("LocalPort");
        item.m_strRemoteIP = node.GetSingleAttribute("RemoteIP");
        item.m_strRemotePort = node.GetSingleAttribute("RemotePort");
        item.m_ucProfibusAddr = static_cast<uint8_t>(Decimal(node.GetSingleAttribute("ProfibusAddr")));
        const KMRString converter = node.GetSingleAttribute("ProfibusConverter");
        // The first name gives type 2 and the two model names give type 1; anything else becomes
        // 0, which DescribeFlashItem reports as an unknown converter.
        if (::strcasecmp(converter.GetString(), "trevane") == 0)
            item.m_ulConverterType = 2;
        else if (::strcasecmp(converter.GetString(), "DV4410") == 0 ||
                 ::strcasecmp(converter.GetString(), "DV4411") == 0)
            item.m_ulConverterType = 1;
        else
            item.m_ulConverterType = 0;
        *item_o = item;
        return true;
    }
    catch (...)
    {
        return false;
    }
}

KMRString KMRFirmwareUploadDlg::DescribeFlashItem(const T_FLASHITEM& item_i, int number_i)
{
    KMRString text = KMRString::Formatted("Flash Item %d:", number_i);
    text += "\n\tfile: " + item_i.m_strImageFile;
    text += "\n\tconnection: " + item_i.m_strConnectionType;
    const uint8_t type = item_i.m_ucConnectionType;
    // The port is listed for serial and PROFIBUS DP items, and for any unknown type, because only
    // these lines use a local port.
    if (type != CONNECTION_PROFIBUS_TCP && type != CONNECTION_UDP)
        text.AppendFormat(", Comport: %s", ComPortOf(item_i).GetString());
    switch (type)
    {
    case CONNECTION_PROFIBUS_DP:
        if (item_i.m_ulConverterType == 2)
            text += ", ProfibusConverter = trevane PB-Converter";
        else if (item_i.m_ulConverterType == 1)
            text += ", ProfibusConverter = Drosvik PB-Converter";
        else
            text += ", ProfibusConverter = ERROR ERROR - UNKNOWN CONVERTER";
        text.AppendFormat(", Profibus Addr: %d", item_i.m_ucProfibusAddr);
        break;
    case CONNECTION_SERIAL:
        text.AppendFormat(", KC2 Addr: %d", item_i.m_ucKC2Addr);
        break;
    case CONNECTION_PROFIBUS_TCP:
        text.AppendFormat(", KC2 Addr: %d", item_i.m_ucKC2Addr);
        // The new address is shown only when it is nonzero and the change is enabled.
        if (item_i.m_ucKC2AddrAfterUpload != 0 && item_i.m_bChangeKC2AddrAfterUpload)
            text.AppendFormat(", new KC2 Addr after uplaod: %d", item_i.m_ucKC2AddrAfterUpload);
        text.AppendFormat(", Remote IP Address: %s", item_i.m_strGatewayIP.GetString());
        break;
    case CONNECTION_UDP:
        text.AppendFormat(", KC2 Addr: %d", item_i.m_ucKC2Addr);
        text.AppendFormat(", remote IP: %s", item_i.m_strRemoteIP.GetString());
        text.AppendFormat(", remote port: %s", item_i.m_strRemotePort.GetString());
        text.AppendFormat(", local IP: %s", item_i.m_strLocalIP.GetString());
        text.AppendFormat(", local port: %s", item_i.m_strLocalPort.GetString());
        break;
    default:
        break;
    }
    text += "\n";
    return text;
}

void KMRFirmwareUploadDlg::RunFlashScript(KMRString path_i, bool interactive_i)
{
    // The results are kept so they can be read after the run.
    m_LastRunResults = KMRFlashScriptRunner(*this, m_rUI, m_Log).Run(path_i, interactive_i);
}

void KMRFirmwareUploadDlg::OnTimer()
{
    // Acts only on the first tick, so the init file and its scripts run once however often the
    // timer fires.
    if (m_bTimerFired)
        return;
    m_bTimerFired = true;
    ReadInitFile();
}

void KMRFirmwareUploadDlg::ReadInitFile()
{
    // A missing or unreadable init file does nothing.
    std::ifstream in(m_strInitFile.GetString());
    if (!in)
        return;
    std::string word;
    // Reads words split by whitespace; each FLASHSCRIPT keyword, in any case, runs the next word
    // as a script path without interaction, in file order, and all other words are skipped.
    while (in >> word)
    {
        if (::strcasecmp(word.c_str(), "FLASHSCRIPT") != 0)
            continue;
        std::string path;
        // A keyword at the end of the file with no path after it stops the reading.
        if (!(in >> path))
            break;
        RunFlashScript(KMRString(path), false);
    }
}

// KMRFirmwareUploadDlg: the main dialog's logic without a toolkit: connections, updates, flash scripts.
#pragma once

#include "FirmwareUpload.h"
#include "IKMRUserInterface.h"
#include "KMRControllerConnection.h"
#include "KMRFlashScriptLog.h"

#include <KMRBase/KMRString.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <vector>

// The state and procedures behind the main dialog: connection set-up for serial and
// UDP lines, reachability, and the initialisation file. The scripted firmware update
// (KMRScriptedUpdate), the flash-script runner (KMRFlashScriptRunner) and its log file
// (KMRFlashScriptLog) are classes of their own behind the operations listed here. Message boxes, pickers, the progress
// bar and the address field reach the user through IKMRUserInterface, so the dialogs and the command line share this
// logic. Thread safety: one thread runs every operation; the engine's delivery thread only talks to the engine.
class KMRFirmwareUploadDlg
{
public:
    enum EConnectionType : int
    {
        CONNECTION_NONE = -1,
        CONNECTION_SERIAL = 0,
        CONNECTION_PROFIBUS_DP = 1,
        CONNECTION_PROFIBUS_TCP = 2,
        CONNECTION_UDP = 3
    };

    // One controller of a flash script.
    struct T_FLASHITEM
    {
        KMRString m_strImageFile;
        uint8_t m_ucConnectionType = 0;
        KMRString m_strConnectionType;
        uint8_t m_ucComPort = 0;
        uint8_t m_ucKC2Addr = 0;
        uint8_t m_ucProfibusAddr = 0;
        uint32_t m_ulConverterType = 0;
        uint32_t m_ulBaudrate = 0;
        bool m_bChangeKC2AddrAfterUpload = true;
        uint8_t m_ucKC2AddrAfterUpload = 0;
        bool m_bResult = false;
        KMRString m_strGatewayIP = "127.0.0.1";
        // The gateway's TCP port (scripts: always 4711; the command line may name another).
        uint16_t m_usGatewayPort = 4711;
        KMRString m_strLocalIP;
        KMRString m_strLocalPort;
        KMRString m_strRemoteIP;
        KMRString m_strRemotePort;
        // "ComPort" given as a device path ("/dev/ttyUSB0", "sim:..."); empty: COM<m_ucComPort>.
        KMRString m_strComPortPath;
    };

    // The dialog's connection fields.
    struct Settings
    {
        EConnectionType m_eConnectionType = CONNECTION_NONE;
        KMRString m_strComPort = "COM1";
        uint32_t m_ulBaudrate = 115200;
        KMRString m_strRemoteIP;
        KMRString m_strRemotePort;
        KMRString m_strLocalIP;
        KMRString m_strLocalPort;
        uint8_t m_ucKC2Address = 254;
        uint8_t m_ucProfibusAddress = 1;
        // PROFIBUS converter type: 0 at start, 1 once PROFIBUS DP is chosen.
        uint32_t m_ulConverterType = 0;
        KMRString m_strImagePath;
    };

    // Bounds of repetitions the procedures would otherwise repeat without end.
    static constexpr int MAX_CHECK_REPEATS = 10;
    static constexpr int MAX_UPDATE_PASSES = 10;
    static constexpr int32_t SERIAL_TIMEOUT = KMRControllerConnection::SERIAL_TIMEOUT;
    static constexpr int32_t UDP_TIMEOUT = KMRControllerConnection::UDP_TIMEOUT;

    // How long the controller is polled when a connection is made (milliseconds).
    static constexpr uint32_t REACH_SERIAL_MS = 5000;
    static constexpr uint32_t REACH_SERIAL_SCRIPTED_MS = 10000;
    static constexpr uint32_t REACH_UDP_MS = 15000;
    static constexpr uint32_t REACH_PROFIBUS_TCP_MS = 30000;
    static constexpr uint32_t REACH_PROFIBUS_TCP_SCRIPTED_MS = 15000;
    static constexpr uint32_t REACH_PROFIBUS_DP_MS = 2000;
    static constexpr uint32_t PAUSE_AFTER_PROFIBUS_DP_DISCONNECT_MS = 11000;
    static constexpr uint32_t PAUSE_AFTER_PROFIBUS_TCP_DISCONNECT_MS = 1000;
    static constexpr uint8_t MIN_PROFIBUS_ADDRESS = 1;
    static constexpr uint8_t MAX_PROFIBUS_ADDRESS = 126;
    // Pauses and polls of the scripted update (milliseconds).
    static constexpr uint32_t PAUSE_AFTER_ENABLE_RESET_MS = 10000;
    static constexpr uint32_t PAUSE_LOADER_READY_MS = 2000;
    static constexpr uint32_t PAUSE_AFTER_FIRMWARE_RESET_MS = 25000;
    static constexpr uint32_t PAUSE_AFTER_FORMAT_MS = 25000;
    static constexpr int32_t REACH_LOADER_MS = 30000;
    static constexpr int32_t REACH_NEW_FIRMWARE_MS = 15000;
    // Pauses and polls after an upload script of a flash script (milliseconds).
    static constexpr int32_t REACH_AFTER_CONFIGURATION_MS = 20000;
    static constexpr uint32_t PAUSE_CONFIGURATION_RESTART_MS = 68000;
    static constexpr uint32_t PAUSE_RESTART_END_MS = 25000;
    static constexpr uint32_t PAUSE_RESTART_END_PROFIBUS_MS = 35000;
    static constexpr uint32_t PAUSE_AFTER_UDP_DISCONNECT_MS = 1000;
    // The temperature window of an update, degrees Celsius.
    static constexpr int32_t UPDATE_MIN_TEMPERATURE = 1;
    static constexpr int32_t UPDATE_MAX_TEMPERATURE = 83;
    // Deleted before a scripted firmware update.
    static constexpr uint32_t CID_BEFORE_FIRMWARE_UPDATE = 0xFFF1;

    explicit KMRFirmwareUploadDlg(IKMRUserInterface& ui_i);
    ~KMRFirmwareUploadDlg();
    KMRFirmwareUploadDlg(const KMRFirmwareUploadDlg&) = delete;
    KMRFirmwareUploadDlg& operator=(const KMRFirmwareUploadDlg&) = delete;

    Settings& GetSettings() { return m_Settings; }
    // Folder of the flash-script log files (default: the working directory).
    void SetLogDirectory(const KMRString& directory_i) { m_Log.SetDirectory(directory_i); }
    // Without a log file, log entries only reach the user interface (OnLogEntry); a single
    // update on the command line runs that way unless a log folder is given.
    void SetLogToFile(bool toFile_i) { m_Log.SetToFile(toFile_i); }
    // Response time-out of the connections made from now on; 0 (default) uses the
    // connection type's own (520 ms serial, 2000 ms UDP).
    void SetResponseTimeout(int32_t timeoutMs_i) { m_Connection.SetResponseTimeout(timeoutMs_i); }
    // Why the last connection attempt failed (which link, which address, the system's reason).
    const KMRString& GetLastConnectionError() const { return m_strLastConnectionError; }
    // The port text of an item: its device path, or "COM<n>".
    static KMRString ComPortOf(const T_FLASHITEM& item_i);
    // The link of an item for messages: "UDP 127.0.0.1:5000" or the serial port.
    static KMRString DescribeLink(const T_FLASHITEM& item_i);
    // Why opening the connection failed, in words for the user: the system's description
    // of a failed socket call, with the local address when that could not be bound.
    static KMRString DescribeConnectionFailure(const KMRException& e_i, const T_FLASHITEM& item_i);
    // Name of the initialisation file (default "FirmwareUploadTool.ini" in the working directory).
    void SetInitFileName(const KMRString& name_i) { m_strInitFile = name_i; }

    bool IsConnected() const { return m_bConnected; }
    bool IsInFirmwareMode() const { return m_bFirmwareMode; }
    // Cleared by the update procedures once the controller runs its new firmware.
    void SetFirmwareMode(bool firmwareMode_i) { m_bFirmwareMode = firmwareMode_i; }
    // The temperature text read when the connection was made (empty before).
    const KMRString& GetTemperatureText() const { return m_strTemperatureText; }
    FirmwareUpload* GetEngine() const { return m_Connection.GetEngine(); }

    // Interactive connection handling (message boxes on failure).
    bool _EstablishConnection();
    void _DisconnectConnection();
    bool _IsControllerReachable(uint8_t address_i, uint32_t totalMs_i, bool* inFirmwareMode_o);
    // "Set Profibus Address": checks, connects, changes the slave's PROFIBUS address,
    // disconnects, and reports to the user. newAddress_i is the text of the new-address field.
    void OnSetProfibusAddress(int newAddress_i);
    EConnectionType GetConnectedType() const { return m_eConnectedType; }
    // The temperature text of the main dialog ("temp. %d °C" or "unknown temperature").
    KMRString _FillControllerTempText();

    // Scripted connection handling, update and flash scripts.
    bool _EstablishConnectionNoGUI(T_FLASHITEM* item_i);
    bool _DisconnectConnectionNoGUI(T_FLASHITEM* item_i);
    bool UpdateNoGUI(T_FLASHITEM item_i);
    void RunFlashScript(KMRString path_i, bool interactive_i);
    int32_t GetNumberOfFlashItemsInScript(KMRString path_i);
    bool ReadFlashItemFromScript(KMRString path_i, T_FLASHITEM* item_o, uint8_t index_i);
    static KMRString DescribeFlashItem(const T_FLASHITEM& item_i, int number_i);
    bool _CreateFlashScriptLogFile(KMRString unused_i);
    void _WriteToFlashScriptLogFile(KMRString text_i, bool withTimeStamp_i);
    void _CloseFlashScriptLogFile();
    const KMRString& GetFlashScriptLogFileName() const { return m_Log.GetFileName(); }
    // The log the scripted procedures of this dialog write to.
    KMRFlashScriptLog& GetLog() { return m_Log; }
    // Results of the items of the last flash-script run (true: the item succeeded).
    const std::vector<bool>& GetLastRunResults() const { return m_LastRunResults; }

    // The 500 ms timer: the first call reads the initialisation file, later ones do nothing.
    void OnTimer();
    void ReadInitFile();

    // The log's clock: the machine's local time.
    static std::tm LogTime(std::time_t utc_i);

private:
    // Builds factory and engine for the dialog settings (item_i null) or a script item, and opens it.
    bool _Connect(EConnectionType type_i, const T_FLASHITEM* item_i);
    // Asks the device for its KelmarCom2 address: once more after a failure, 254 after a second.
    uint8_t _DiscoverDeviceAddress();
    // The gateway fallback: a device at another address is moved to address_i; true when it
    // then answers there.
    bool _GatewayFallback(uint8_t address_i);
    // Over the gateway: a controller that answered in user mode at another address than
    // address_i (254 after a firmware update over the gateway, which leaves the address to the
    // next connection) is moved to address_i by the fallback; it stays reachable either way.
    void _GatewayMoveBack(uint8_t address_i);
    void _ReleaseConnection();
    void _Log(const KMRString& text_i) { _WriteToFlashScriptLogFile(text_i, true); }
    // Progress notes of the connection set-up: into the log file only, never echoed to the user.
    void _LogInternal(const KMRString& text_i) { m_Log.Write(text_i, true, false); }

    IKMRUserInterface& m_rUI;
    Settings m_Settings;
    bool m_bConnected = false;
    bool m_bTestRunning = false;
    bool m_bFirmwareMode = false;
    bool m_bTimerFired = false;
    EConnectionType m_eConnectedType = CONNECTION_NONE;
    KMRString m_strTemperatureText;
    KMRString m_strInitFile = "FirmwareUploadTool.ini";
    KMRFlashScriptLog m_Log;
    KMRControllerConnection m_Connection;
    KMRString m_strLastConnectionError;
    std::vector<bool> m_LastRunResults;
};

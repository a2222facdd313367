// KMRUploadSession: kmrupload's general options and its one connection to a controller.
#pragma once

#include "KMRCommandLine.h"
#include "KMRConsoleUserInterface.h"

#include "FirmwareUpload.h"
#include "KMRFirmwareUploadDlg.h"

#include <cstdint>
#include <string>

namespace KMRCommandLine
{
// The options before (or after) the command.
struct Options
{
    std::string udp;
    std::string local;
    std::string serial;
    // PROFIBUS DP: the converter's port, the slave, the converter ("trevane": the tool's own
    // master on a pass-through converter; "dv4410": through the DP master driver).
    std::string profibus;
    int slave = 0;
    std::string converter = "trevane";
    // PROFIBUS via a TCP gateway: HOST[:PORT], port 4711 when not given.
    std::string gateway;
    uint32_t baud = 0; // 0: the link's default (115200 serial, 19200 PROFIBUS)
    int address = 254;
    int timeoutMs = 0;
    double pauseScale = 1.0;
    std::string logConfig;
    std::string logDir;
    bool verbose = false;
    // Events as JSON lines on standard output instead of text.
    bool json = false;
};

// Builds the item that describes the connection, as a flash script would. Throws
// UsageError for a malformed or unresolvable address; nothing is sent here.
KMRFirmwareUploadDlg::T_FLASHITEM MakeItem(const Options& options_i);

// One connection to one controller, made as a flash script makes it.
// Thread safety: one thread uses it.
class Session
{
public:
    // Throws UsageError for a connection that cannot be described (see MakeItem).
    Session(const Options& options_i, KMRConsoleUserInterface& ui_i);

    KMRFirmwareUploadDlg& Dialog() { return m_Dialog; }
    KMRFirmwareUploadDlg::T_FLASHITEM& Item() { return m_Item; }

    // Connects; throws Failure naming the link and address when the controller does not
    // answer. allowFirmwareMode_i: the command also serves a controller whose loader runs;
    // otherwise such a controller is a Failure that says what to do.
    FirmwareUpload& Connect(bool allowFirmwareMode_i = false, const KMRString& image_i = KMRString());

private:
    KMRConsoleUserInterface& m_rUI;
    KMRFirmwareUploadDlg m_Dialog;
    KMRFirmwareUploadDlg::T_FLASHITEM m_Item;
};
} // namespace KMRCommandLine

// KMRFleetPlan: a flash script read whole and checked, its items grouped by the links they share.
#pragma once

#include "KMRFirmwareUploadDlg.h"

#include <stdexcept>
#include <string>
#include <vector>

// Every item is read and its link resolved before anything is sent: a script with an
// item that cannot be read, an unknown link or a duplicate item is refused as a whole.
// Items whose links are independent may run at the same time; items that share anything
// on the way to their controllers (a serial port or PROFIBUS converter, a UDP controller
// address, a fixed local UDP port) form one group and run one after another in script order.
// Thread safety: immutable after Read.
class KMRFleetPlan
{
public:
    // Input that must not be run; the text says which item and why.
    class Refused : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Item
    {
        int number = 0; // from 1
        KMRFirmwareUploadDlg::T_FLASHITEM settings;
        std::string link;              // "UDP 127.0.0.1:5000", "serial port /dev/ttyUSB0", ...
        int address = 0;               // the controller on that link: KelmarCom2 address, or PROFIBUS address
        std::string action;            // "firmware", "upload-script" or "none", by the file's extension
        std::string xml;               // the item's element as written in the script
        std::vector<std::string> keys; // what it shares with others; keys[0] names its link
    };

    // Reads and checks the script; checkFiles_i: firmware images and upload scripts must be
    // usable too. Throws Refused.
    static KMRFleetPlan Read(const std::string& path_i, bool checkFiles_i);

    const std::vector<Item>& Items() const { return m_Items; }
    // Indexes into Items(): one group per set of items that share a link, each in script
    // order, the groups in the order of their first item.
    const std::vector<std::vector<size_t>>& Groups() const { return m_Groups; }

    // The action of a file by the extension of its name (as the runner decides it).
    static std::string ActionOf(const KMRString& file_i);
    // Writes a flash script with the given items' elements as they were written; false
    // (errno set) when it cannot be written.
    bool WriteScript(const std::string& path_i, const std::vector<size_t>& indexes_i) const;

private:
    std::vector<Item> m_Items;
    std::vector<std::vector<size_t>> m_Groups;
};

// KMRFleetPlan: reading, checking and grouping the items of a flash script.
#include "KMRFleetPlan.h"

#include "FirmwareUpload.h"
#include "KMRHostAddress.h"
#include "KMRUploadFileDlg.h"

#include <KMRBase/KMRFileHelper.h>
#include <KMRXML/KMRXMLDocument.h>
#include <KMRXML/KMRXMLNode.h>
#include <KMRXML/KMRXMLNodeList.h>

#include <arpa/inet.h>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <netdb.h>
#include <numeric>
#include <sys/stat.h>

namespace
{
// Reads items through the dialog's own reader, so items mean what they mean in a run.
class SilentUI : public IKMRUserInterface
{
public:
    // Every question is declined and every picker returns nothing, so reading a script can never
    // wait for a person.
    EKMRAnswer MessageBox(const KMRString&, const KMRString&, EKMRIcon, EKMRButtons) override { return EKMRAnswer::No; }
    void SetWaitCursor(bool) override {}
    KMRString PickFolder(const KMRString&) override { return KMRString(); }
    std::vector<KMRString> PickOpenFiles(const KMRString&, bool) override { return {}; }
    KMRString PickSaveFile(const KMRString&) override { return KMRString(); }
    void ShowKelmarCom2Address(uint8_t) override {}
    IKMRProgressBar* GetProgressBar() override { return nullptr; }
    IKMRPaintPump* GetPaintPump() override { return nullptr; }
};

std::string Prefix(int number_i)
{
    return "flash item " + std::to_string(number_i) + ": ";
}

// At most five digits, so stoul cannot fail or overflow. Leading zeros pass: "00080" is 80.
bool IsNumber(const std::string& text_i, unsigned long min_i, unsigned long max_i)
{
    if (text_i.empty() || text_i.size() > 5 || text_i.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(text_i);
    return value >= min_i && value <= max_i;
}

// An IPv4 address for a controller's host: a dotted address, localhost, or a name that resolves.
std::string ResolveIPv4(int number_i, const std::string& host_i)
{
    std::string address;
    std::string reason;
    // Each outcome but Ok ends in Refused with the item's number. Unresolved and any value not
    // listed fall through to the message after the switch.
    switch (KMRResolveIPv4(host_i, address, reason))
    {
    case EKMRHostAddress::Ok:
        return address;
    case EKMRHostAddress::Missing:
        throw KMRFleetPlan::Refused(Prefix(number_i) + "RemoteIP is missing");
    case EKMRHostAddress::NotAnAddress:
        throw KMRFleetPlan::Refused(Prefix(number_i) + "RemoteIP \"" + host_i + "\" is not an IPv4 address");
    case EKMRHostAddress::Unresolved:
        break;
    }
    throw KMRFleetPlan::Refused(Prefix(number_i) + "unknown link: the host \"" + host_i + "\" cannot be resolved");
}

// One name per serial device, however the script names it (a number, COMn, a path).
std::string SerialKey(int number_i, const KMRFirmwareUploadDlg::T_FLASHITEM& item_i)
{
    // COMn maps to the environment variable KMR_COMn if it is set, else to /dev/ttyS(n-1): COM3
    // becomes /dev/ttyS2. Names starting with "sim:" are returned as they are. realpath makes a
    // symlink and its target give one key.
    std::string port = KMRFirmwareUploadDlg::ComPortOf(item_i).GetString();
    // "COM0" is what ComPortOf gives when the script names no port.
    if (port == "COM0")
        throw KMRFleetPlan::Refused(Prefix(number_i) + "ComPort is missing");
    if (port.rfind("sim:", 0) == 0)
        return port;
    if (port.rfind("COM", 0) == 0 && IsNumber(port.substr(3), 1, 255))
    {
        const char* mapped = std::getenv(("KMR_" + port).c_str());
        port = mapped != nullptr ? mapped : "/dev/ttyS" + std::to_string(std::stoul(port.substr(3)) - 1);
    }
    char resolved[PATH_MAX];
    struct stat info
    {
    };
    if (::stat(port.c_str(), &info) != 0 || ::realpath(port.c_str(), resolved) == nullptr)
        throw KMRFleetPlan::Refused(Prefix(number_i) + "unknown link: the serial port " +
                                    KMRFirmwareUploadDlg::ComPortOf(item_i).GetString() + " does not exist");
    return resolved;
}

// The value of attribute name_i in the element's own XML text; empty when it is missing.
std::string AttributeOf(const std::string& xml_i, const std::string& name_i)
{
    // This is a plain text search of the element's XML for the first ` name="`, so entities are
    // not decoded. Without a closing quote the rest of the text is returned.
    const std::string key = " " + name_i + "=\"";
    const size_t at = xml_i.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t from = at + key.size();
    return xml_i.substr(from, xml_i.find('"', from) - from);
}

// Fills link (text for messages), keys (the resources the item occupies, which later decide the
// groups) and address (the controller's address on that link). It throws Refused on the first
// invalid setting.
void Resolve(KMRFleetPlan::Item& item_io)
{
    const KMRFirmwareUploadDlg::T_FLASHITEM& s = item_io.settings;
    const int n = item_io.number;
    switch (s.m_ucConnectionType)
    {
    case KMRFirmwareUploadDlg::CONNECTION_UDP:
    {
        const std::string ip = ResolveIPv4(n, s.m_strRemoteIP.GetString());
        const std::string port = s.m_strRemotePort.GetString();
        if (!IsNumber(port, 1, 65535))
            throw KMRFleetPlan::Refused(Prefix(n) + "RemotePort \"" + port + "\" is not a port from 1 to 65535");
        const std::string local = s.m_strLocalPort.GetString();
        if (!local.empty() && !IsNumber(local, 0, 65535))
            throw KMRFleetPlan::Refused(Prefix(n) + "LocalPort \"" + local + "\" is not a port from 0 to 65535");
        in_addr address{};
        if (!s.m_strLocalIP.IsEmpty() && ::inet_pton(AF_INET, s.m_strLocalIP.GetString(), &address) != 1)
            throw KMRFleetPlan::Refused(Prefix(n) + "LocalIP \"" + s.m_strLocalIP.GetString() +
                                        "\" is not an IPv4 address");
        item_io.link = "UDP " + ip + ":" + port;
        // The port is written back through stoul, so "0502" and "502" give one key.
        item_io.keys.push_back("udp " + ip + ":" + std::to_string(std::stoul(port)));
        // Local port 0 lets the system pick a port, so it occupies nothing that other items could
        // share.
        if (!local.empty() && std::stoul(local) != 0)
            item_io.keys.push_back("udp local port " + std::to_string(std::stoul(local)));
        item_io.address = s.m_ucKC2Addr;
        break;
    }
    case KMRFirmwareUploadDlg::CONNECTION_SERIAL:
    {
        // SerialKey runs before the baud rate check, so a missing or unknown port is reported
        // first.
        item_io.keys.push_back("serial " + SerialKey(n, s));
        if (s.m_ulBaudrate < 1200 || s.m_ulBaudrate > 115200)
            throw KMRFleetPlan::Refused(Prefix(n) + "Baudrate " + std::to_string(s.m_ulBaudrate) +
                                        " is outside 1200 to 115200");
        item_io.link = std::string("serial port ") + KMRFirmwareUploadDlg::ComPortOf(s).GetString();
        item_io.address = s.m_ucKC2Addr;
        break;
    }
    case KMRFirmwareUploadDlg::CONNECTION_PROFIBUS_DP:
        // The converter is the link: every slave behind it waits for the bus.
        item_io.keys.push_back("serial " + SerialKey(n, s));
        if (s.m_ucProfibusAddr < 1 || s.m_ucProfibusAddr > 126)
            throw KMRFleetPlan::Refused(Prefix(n) + "ProfibusAddr " + std::to_string(s.m_ucProfibusAddr) +
                                        " is outside 1 to 126");
        // A converter type of 0 means the name was not recognised, so the message quotes the
        // attribute's raw text from the XML.
        if (s.m_ulConverterType == 0)
            throw KMRFleetPlan::Refused(Prefix(n) + "ProfibusConverter \"" +
                                        AttributeOf(item_io.xml, "ProfibusConverter") +
                                        "\" is not trevane, DV4410 or DV4411");
        item_io.link = std::string("PROFIBUS converter ") + KMRFirmwareUploadDlg::ComPortOf(s).GetString();
        item_io.address = s.m_ucProfibusAddr;
        break;
    // Every other connection type goes through a gateway on the fixed port 4711; items behind one
    // gateway share its key.
    default:
        item_io.link = std::string("PROFIBUS via TCP ") + s.m_strGatewayIP.GetString() + ":4711";
        item_io.keys.push_back("tcp " + std::string(s.m_strGatewayIP.GetString()) + ":4711");
        item_io.address = s.m_ucKC2Addr;
        break;
    }
}

// Only the "firmware" and "upload-script" actions have a file to check; "none" passes.
void CheckFile(const KMRFleetPlan::Item& item_i)
{
    const KMRString& file = item_i.settings.m_strImageFile;
    if (item_i.action == "firmware")
    {
        try
        {
            FirmwareUpload::CheckImageFile(file);
        }
        catch (const KMRExceptionBase& e)
        {
            // A message that names the file already ("Unable to open file: PATH: reason") is not given it twice.
            const std::string message = e.GetMessage().GetString();
            // For example, "Unable to open file: /a.img: reason" stays as it is, while "bad
            // header" becomes "bad header: /a.img".
            throw KMRFleetPlan::Refused(Prefix(item_i.number) + message +
                                        (message.find(file.GetString()) == std::string::npos
                                             ? std::string(": ") + file.GetString()
                                             : std::string()));
        }
    }
    else if (item_i.action == "upload-script")
    {
        std::vector<KMRUploadFileDlg::ScriptFileStruc> entries;
        // Only that the script parses is checked; its items are not compared with the device.
        if (!KMRUploadFileDlg::ReadScript(file, entries))
            throw KMRFleetPlan::Refused(Prefix(item_i.number) + "the upload script " + file.GetString() +
                                        " cannot be read as XML");
    }
}

// Finds the representative of a union-find set. Each step points the node at its grandparent,
// which keeps later searches short.
size_t Root(std::vector<size_t>& parent_io, size_t i_i)
{
    while (parent_io[i_i] != i_i)
        i_i = parent_io[i_i] = parent_io[parent_io[i_i]];
    return i_i;
}
} // namespace

// The extension starts at the last dot and is compared with its letter case, so ".IMG" gives
// "none". A name without a dot is compared whole.
std::string KMRFleetPlan::ActionOf(const KMRString& file_i)
{
    const KMRString name = KMRFileHelper::GetFileName(file_i);
    const int dot = name.ReverseFind('.');
    const KMRString extension = dot >= 0 ? name.Mid(dot) : name;
    if (extension == ".img")
        return "firmware";
    if (extension == ".xml")
        return "upload-script";
    return "none";
}

// Steps: the items' XML texts are collected, then each item is read, resolved, optionally
// file-checked and checked for a duplicate. Only a plan without errors is grouped.
KMRFleetPlan KMRFleetPlan::Read(const std::string& path_i, bool checkFiles_i)
{
    KMRFleetPlan plan;
    std::vector<std::string> elements;
    try
    {
        KMRXMLDocument document;
        document.Load(path_i.c_str());
        const KMRXMLNodeList nodes = document.SelectNodes("FlashScript/FlashItem");
        for (long i = 0; i < nodes.GetLength(); ++i)
            elements.push_back(nodes.GetItem(i).GetXML().GetString());
    }
    catch (...)
    {
        throw Refused("the flash script " + path_i + " cannot be read as XML");
    }
    if (elements.empty())
        throw Refused("the flash script " + path_i + " has no FlashScript/FlashItem elements");
    // The item index passed to ReadFlashItemFromScript is a uint8_t, so 256 items are the most it
    // can address.
    if (elements.size() > 256)
        throw Refused("the flash script " + path_i + " has more than 256 items");

    SilentUI ui;
    KMRFirmwareUploadDlg reader(ui);
    std::map<std::string, int> seen;
    for (size_t k = 0; k < elements.size(); ++k)
    {
        Item item;
        item.number = static_cast<int>(k) + 1;
        item.xml = elements[k];
        // The dialog's reader loads item k from the file again, so its settings come from the same
        // parser as in a run.
        if (!reader.ReadFlashItemFromScript(path_i.c_str(), &item.settings, static_cast<uint8_t>(k)))
            throw Refused(Prefix(item.number) + "cannot be read (ConnectionType must be Serial, UDP, Profibus or "
                                                "ProfibusViaTCP)");
        item.action = ActionOf(item.settings.m_strImageFile);
        Resolve(item);
        if (checkFiles_i)
            CheckFile(item);
        // An item's identity is its first key, its address and its image file. Two items sending
        // the same file to the same controller are refused, and seen keeps the first item's number
        // for the message.
        const std::string identity =
            item.keys[0] + "#" + std::to_string(item.address) + "#" + item.settings.m_strImageFile.GetString();
        const auto [at, fresh] = seen.emplace(identity, item.number);
        if (!fresh)
            throw Refused("flash items " + std::to_string(at->second) + " and " + std::to_string(item.number) +
                          " are duplicates: the same file for the same controller (" + item.link + ", address " +
                          std::to_string(item.address) + ")");
        plan.m_Items.push_back(std::move(item));
    }

    // Items that share any key belong to one group.
    const size_t count = plan.m_Items.size();
    // Union-find joins every two items that share any key, such as one serial device or one UDP
    // local port, so items in different groups can run side by side.
    std::vector<size_t> parent(count);
    std::iota(parent.begin(), parent.end(), 0);
    std::map<std::string, size_t> owner;
    for (size_t i = 0; i < count; ++i)
        for (const std::string& key : plan.m_Items[i].keys)
        {
            const auto [at, fresh] = owner.emplace(key, i);
            if (!fresh)
                parent[Root(parent, i)] = Root(parent, at->second);
        }
    std::map<size_t, size_t> groupOfRoot;
    for (size_t i = 0; i < count; ++i)
    {
        const size_t root = Root(parent, i);
        // Groups are numbered in order of their first item, and each lists its items in script
        // order.
        const auto [at, fresh] = groupOfRoot.emplace(root, plan.m_Groups.size());
        if (fresh)
            plan.m_Groups.emplace_back();
        plan.m_Groups[at->second].push_back(i);
    }
    return plan;
}

// Writes the chosen items' original XML in the order of indexes_i. at() throws on an index beyond
// the plan. false means the file could not be opened or a write failed.
bool KMRFleetPlan::WriteScript(const std::string& path_i, const std::vector<size_t>& indexes_i) const
{
    std::ofstream out(path_i, std::ios::out | std::ios::trunc);
    if (!out)
        return false;
    out << "<FlashScript>\n";
    for (size_t index : indexes_i)
        out << "  " << m_Items.at(index).xml << "\n";
    out << "</FlashScript>\n";
    out.flush();
    return static_cast<bool>(out);
}

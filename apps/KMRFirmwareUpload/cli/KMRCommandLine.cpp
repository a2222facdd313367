// KMRCommandLine: input checks of kmrupload and its help text.
#include "KMRCommandLine.h"

#include "FirmwareUpload.h"
#include "KMRHostAddress.h"
#include "KMRUploadFileDlg.h"

#include <KMRXML/KMRXMLDocument.h>
#include <KMRXML/KMRXMLNodeList.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KMRCommandLine
{
namespace
{
// Reads errno, so it must be called directly after the failing system call, before any other call
// can overwrite it.
std::string Reason()
{
    return std::strerror(errno);
}

// Fills info_o for the caller and refuses, in this order, a path that cannot be stat'ed, one that
// is not a regular file (a folder or a device), and one the process cannot read; the first two
// messages carry the system's reason text.
void RequireFile(const std::string& what_i, const std::string& path_i, struct stat& info_o)
{
    if (::stat(path_i.c_str(), &info_o) != 0)
        throw UsageError(what_i + " " + path_i + ": " + Reason());
    if (!S_ISREG(info_o.st_mode))
        throw UsageError(what_i + " " + path_i + " is not a file");
    if (::access(path_i.c_str(), R_OK) != 0)
        throw UsageError(what_i + " " + path_i + ": " + Reason());
}

// A port of more than five characters is refused before std::stoul runs, so a long digit string
// can never overflow the conversion; "65536" passes the digit check and is caught by the range
// check, and "0" by the lower bound.
uint16_t ParsePort(const std::string& option_i, const std::string& text_i)
{
    if (text_i.empty() || text_i.size() > 5 || text_i.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(option_i + ": the port \"" + text_i + "\" is not a number from 1 to 65535");
    const unsigned long port = std::stoul(text_i);
    if (port < 1 || port > 65535)
        throw UsageError(option_i + ": the port " + text_i + " is outside 1 to 65535");
    return static_cast<uint16_t>(port);
}

// Unresolved leaves the switch and reaches the last throw, which quotes the resolver's reason; any
// result not listed in the switch ends there too.
std::string ResolveHost(const std::string& option_i, const std::string& host_i)
{
    std::string address;
    std::string reason;
    switch (KMRResolveIPv4(host_i, address, reason))
    {
    case EKMRHostAddress::Ok:
        return address;
    case EKMRHostAddress::Missing:
        throw UsageError(option_i + ": the host is missing (expected HOST:PORT)");
    case EKMRHostAddress::NotAnAddress:
        throw UsageError(option_i + ": \"" + host_i + "\" is not an IPv4 address");
    case EKMRHostAddress::Unresolved:
        break;
    }
    throw UsageError(option_i + ": cannot resolve the host \"" + host_i + "\": " + reason);
}
} // namespace

Endpoint ParseEndpoint(const std::string& option_i, const std::string& text_i, bool local_i)
{
    Endpoint endpoint;
    // "::1", "[::1]:4711", "fe80::1": the links of this tool speak IPv4 only.
    if (text_i.find('[') != std::string::npos || text_i.find(':') != text_i.rfind(':'))
        throw UsageError(option_i + ": \"" + text_i +
                         "\" looks like an IPv6 address; only IPv4 addresses and host names with an IPv4 address "
                         "are supported");
    // The IPv6 check above guarantees at most one colon, so rfind finds the only separator.
    const size_t colon = text_i.rfind(':');
    // Without a colon only the local side is accepted; its port stays 0 from the Endpoint default.
    if (colon == std::string::npos)
    {
        if (!local_i)
            throw UsageError(option_i + ": expected HOST:PORT, got \"" + text_i + "\"");
        in_addr address{};
        if (::inet_pton(AF_INET, text_i.c_str(), &address) != 1)
            throw UsageError(option_i + ": \"" + text_i + "\" is not a local IPv4 address");
        endpoint.ip = text_i;
        return endpoint;
    }
    const std::string host = text_i.substr(0, colon);
    endpoint.port = ParsePort(option_i, text_i.substr(colon + 1));
    if (local_i)
    {
        in_addr address{};
        if (::inet_pton(AF_INET, host.c_str(), &address) != 1)
            throw UsageError(option_i + ": \"" + host + "\" is not a local IPv4 address");
        endpoint.ip = host;
    }
    else
        endpoint.ip = ResolveHost(option_i, host);
    return endpoint;
}

// "0x1A2F" loses its prefix and gives 0x1A2F = 6703; four digits cap the result at 65535; a bare
// "0x" is only two characters, keeps its prefix and is refused by the digit check.
uint32_t ParseContentId(const std::string& option_i, const std::string& text_i)
{
    std::string digits = text_i;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.erase(0, 2);
    if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw UsageError(option_i + ": \"" + text_i + "\" is not a content ID (one to four hexadecimal digits)");
    return static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
}

// rfind(prefix, 0) == 0 is a prefix test: names starting with "sim:" or "COM" skip the existence
// check, and any other device only has to exist, with no check of its type or access rights.
void CheckSerialDevice(const std::string& device_i)
{
    if (device_i.rfind("sim:", 0) == 0 || device_i.rfind("COM", 0) == 0)
        return;
    struct stat info
    {
    };
    if (::stat(device_i.c_str(), &info) != 0)
        throw UsageError("--serial " + device_i + ": " + Reason());
}

// After the file checks, the engine's own image check runs, and its exception is turned into a
// UsageError that names the path.
void CheckImage(const std::string& path_i)
{
    struct stat info
    {
    };
    RequireFile("the firmware image", path_i, info);
    try
    {
        FirmwareUpload::CheckImageFile(path_i.c_str());
    }
    catch (const KMRExceptionBase& e)
    {
        throw UsageError(std::string(e.GetMessage().GetString()) + ": " + path_i);
    }
}

// With signType_i -1 both branches are skipped and the raw file size is checked; the extension
// comparison ignores case, so ".XML" and ".Bmp" count too.
void CheckContentFile(const std::string& path_i, int signType_i)
{
    struct stat info
    {
    };
    RequireFile("the file", path_i, info);
    const KMRString extension = KMRUploadFileDlg::GetExtension(path_i.c_str());
    // An XML file with a sign type is validated as an upload script and its size is not checked
    // here.
    if (extension.CompareNoCase(".xml") == 0 && signType_i >= 0)
    {
        CheckUploadScript(path_i);
        return;
    }
    size_t length = static_cast<size_t>(info.st_size);
    if (extension.CompareNoCase(".bmp") == 0 && signType_i >= 0)
    {
        // Sign type 1 uses the one-bit loader, 4 the two-bit loader, and every other positive
        // value the eight-bit loader.
        if (signType_i == 0)
            throw UsageError("a bitmap needs --sign-type 1, 4 or 8 (or --type to upload the file as it is)");
        // The engine is built without a link only to run the bitmap conversion; no transfer takes
        // place.
        FirmwareUpload probe(nullptr, 0);
        const bool converted = signType_i == 1   ? probe.LoadBMPFile1Bit(path_i.c_str())
                               : signType_i == 4 ? probe.LoadBMPFile2Bit(path_i.c_str())
                                                 : probe.LoadBMPFile8Bit(path_i.c_str());
        if (!converted)
            throw UsageError(path_i + ": The coosen bitmap format isn't supported.\nPlease cosse another!(monchrome or "
                                      "24bit)");
        // The size limit applies to the converted bitmap, which is what gets sent, not to the .bmp
        // file on disk.
        length = probe.GetBitmap().size();
    }
    try
    {
        FirmwareUpload::CheckContentSize(length);
    }
    catch (const KMRExceptionBase& e)
    {
        throw UsageError(std::string(e.GetMessage().GetString()) + ": " + path_i);
    }
}

// A path that does not exist yet passes the folder test, because stat fails.
void CheckWritableTarget(const std::string& path_i, const std::string& option_i)
{
    struct stat info
    {
    };
    const std::string what = option_i.empty() ? "the target" : option_i;
    if (::stat(path_i.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw UsageError(what + " " + path_i + " is a folder, not a file");
    const size_t slash = path_i.rfind('/');
    // "back.hsd" gives ".", "/x" gives "/", and "out/back.hsd" gives "out"; the folder is then
    // checked for existence and write access.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_i.substr(0, slash));
    CheckWritableFolder(option_i.empty() ? "the target's folder" : option_i + ": the folder", folder);
}

// The mkdir result is ignored on purpose: the stat that follows reports any failure, and mkdir
// creates only the last level, so a missing parent surfaces as a stat error.
void CheckWritableFolder(const std::string& option_i, const std::string& folder_i, bool create_i)
{
    if (create_i)
        ::mkdir(folder_i.c_str(), 0755);
    struct stat info
    {
    };
    if (::stat(folder_i.c_str(), &info) != 0)
        throw UsageError(option_i + " " + folder_i + ": " + Reason());
    if (!S_ISDIR(info.st_mode))
        throw UsageError(option_i + " " + folder_i + " is not a folder");
    // Creating a file inside the folder needs both write and search (execute) permission on it.
    if (::access(folder_i.c_str(), W_OK | X_OK) != 0)
        throw UsageError(option_i + " " + folder_i + " cannot be written: " + Reason());
}

void CheckUploadScript(const std::string& path_i)
{
    struct stat info
    {
    };
    RequireFile("the upload script", path_i, info);
    // The parsed items are thrown away; the only thing checked is that ReadScript succeeds.
    std::vector<KMRUploadFileDlg::ScriptFileStruc> items;
    if (!KMRUploadFileDlg::ReadScript(path_i.c_str(), items))
        throw UsageError("the upload script " + path_i + " cannot be read as XML");
}

void CheckFlashScript(const std::string& path_i)
{
    struct stat info
    {
    };
    RequireFile("the flash script", path_i, info);
    try
    {
        KMRXMLDocument document;
        document.Load(path_i.c_str());
        if (document.SelectNodes("FlashScript/FlashItem").GetLength() == 0)
            throw UsageError("the flash script " + path_i + " has no FlashScript/FlashItem elements");
    }
    catch (const UsageError&)
    {
        throw;
    }
    catch (...)
    {
        throw UsageError("the flash script " + path_i + " cannot be read as XML");
    }
}

std::string HelpFooter()
{
    // A raw string literal, so quotes and line breaks print exactly as written.
    return R"(Exit codes:
  0    success, confirmed by the controller
  1    the operation failed (the reason on standard error)
  2    usage error, or input refused before anything was sent to the controller
  130  interrupted by Ctrl-C (after the telegram in flight; the state left behind is printed)

Examples (UDP; --serial /dev/ttyUSB0 works the same way):
  kmrupload --udp 10.1.2.3:5000 --address 1 poll
  kmrupload --udp 10.1.2.3:5000 --address 1 version
  kmrupload --udp 10.1.2.3:5000 --address 1 temperature
  kmrupload --udp 10.1.2.3:5000 --address 1 set-time
  kmrupload --udp 10.1.2.3:5000 --address 1 reset
  kmrupload --udp 10.1.2.3:5000 --address 1 firmware fw.img
  kmrupload --udp 10.1.2.3:5000 --address 1 upload show.cid --cid 1A2F
  kmrupload --udp 10.1.2.3:5000 --address 1 upload logo.bmp --cid 0100 --sign-type 1
  kmrupload --udp 10.1.2.3:5000 --address 1 download back.hsd --cid 1A2F
  kmrupload --udp 10.1.2.3:5000 --address 1 exists --cid 1A2F
  kmrupload --udp 10.1.2.3:5000 --address 1 delete --cid 1A2F
  kmrupload --udp 10.1.2.3:5000 --address 1 activate --cid 1A2F
  kmrupload --udp 10.1.2.3:5000 --address 1 brightness 80
  kmrupload --udp 10.1.2.3:5000 --address 1 led-timer 300
  kmrupload --udp 10.1.2.3:5000 --address 1 protocol-address 3
  kmrupload --udp 10.1.2.3:5000 --address 1 protocol-address 3 1 2 3 4 5 6 0 0 0 0 0 0
  kmrupload --udp 10.1.2.3:5000 --address 1 set-address 7
  kmrupload --udp 10.1.2.3:5000 --address 1 test start --brightness 50
  kmrupload --udp 10.1.2.3:5000 --address 1 upload-script content.xml --download-dir saved
  kmrupload --log-dir logs flash-script signs.xml

Type numbers:
  upload/download --type: the content type byte: 0 bitmaps and pre-converted bitmaps
    (.klbmp), 1 other contents and configuration files, 5 as upload scripts use it;
    other values are passed to the controller as they are.
  protocol-address TYPE: 0 KelmarCom2, 3 VARON, 4 quorvaNX.
  upload --sign-type: 1 monochrome, 4 two-bit, 8 eight-bit.)";
}
} // namespace KMRCommandLine

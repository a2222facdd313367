// KMRCommandLine: the checks kmrupload makes on its input before it talks to a controller.
#pragma once

#include <cstdint>
#include <string>

// Every check here runs before the first request: a refused input never touches the
// controller. Each throws UsageError with a message that names what is wrong.
namespace KMRCommandLine
{
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;
// Usage errors and input refused before anything was sent.
constexpr int EXIT_USAGE = 2;
// Stopped by Ctrl-C.
constexpr int EXIT_INTERRUPTED = 130;

class UsageError
{
public:
    explicit UsageError(std::string text_i) : m_strText(std::move(text_i)) {}
    const std::string& Text() const { return m_strText; }

private:
    std::string m_strText;
};

// An operation that failed after the controller was contacted.
class Failure
{
public:
    explicit Failure(std::string text_i) : m_strText(std::move(text_i)) {}
    const std::string& Text() const { return m_strText; }

private:
    std::string m_strText;
};

struct Endpoint
{
    std::string ip; // dotted decimal
    uint16_t port = 0;
};

// "HOST:PORT" with a port of 1 to 65535 and a host that is an IPv4 address or resolves
// to one. local_i: the local side, where "IP" alone (any port) is accepted too.
Endpoint ParseEndpoint(const std::string& option_i, const std::string& text_i, bool local_i);
// One to four hexadecimal digits, optionally after "0x".
uint32_t ParseContentId(const std::string& option_i, const std::string& text_i);
// A serial device path must exist; "sim:" and "COMn" names are left to the port.
void CheckSerialDevice(const std::string& device_i);
// A firmware image: readable, not empty, not more than 65536 sequences.
void CheckImage(const std::string& path_i);
// A file to upload: readable, not empty, not too many sequences; a bitmap needs a sign
// type (signType_i 0: none given, -1: uploaded as is) and must convert.
void CheckContentFile(const std::string& path_i, int signType_i);
// A file to be written (a download, --failed-out): no folder, and its folder exists and can
// be written. option_i names the option in the message (empty: "the target").
void CheckWritableTarget(const std::string& path_i, const std::string& option_i = std::string());
// A folder that can be written; create_i: make it first when it does not exist.
void CheckWritableFolder(const std::string& option_i, const std::string& folder_i, bool create_i = false);
void CheckUploadScript(const std::string& path_i);
void CheckFlashScript(const std::string& path_i);

// Exit codes, an example per command and the meaning of the type numbers, for --help.
std::string HelpFooter();
} // namespace KMRCommandLine

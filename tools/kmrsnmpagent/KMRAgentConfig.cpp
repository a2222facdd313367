// KMRAgentConfig: reading and checking the configuration file of kmrsnmpagent.
#include "KMRAgentConfig.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace
{
// Must agree with the list spelled out in the unknown-key message below.
const std::set<std::string> KNOWN_KEYS = {"udp", "mib", "read-community", "write-community", "oid-cache", "log-level"};
const std::set<std::string> LOG_LEVELS = {"debug", "info", "warn", "error", "fatal"};

// Strips spaces, tabs and carriage returns from both ends, so CRLF files read like LF ones; an
// all-blank text gives an empty one.
std::string Trimmed(const std::string& text_i)
{
    const size_t first = text_i.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const size_t last = text_i.find_last_not_of(" \t\r");
    return text_i.substr(first, last - first + 1);
}

// Opens the file for reading: answers an empty text when it can be read, else why not.
std::string Unreadable(const std::string& path_i)
{
    std::error_code error;
    // A folder is checked first so it gets its own message instead of an errno text.
    if (std::filesystem::is_directory(path_i, error))
        return "is a folder";
    std::ifstream file(path_i, std::ios::binary);
    if (!file)
        return std::strerror(errno);
    char byte = 0;
    // Reading one byte shows the file can really be read; an empty file only reaches end of file,
    // not bad(), so it passes.
    file.read(&byte, 1);
    if (file.bad())
        return std::strerror(errno);
    return {};
}
} // namespace

bool KMRAgentConfig::SplitAddress(const std::string& sText_i, std::string& sHost_o, uint16_t& uPort_o)
{
    const size_t colon = sText_i.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == sText_i.size())
        return false;
    const std::string host = sText_i.substr(0, colon);
    const std::string port = sText_i.substr(colon + 1);
    // At most five digits and nothing else, so stoul neither throws nor sees a sign or spaces.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long number = std::stoul(port);
    in_addr address{};
    if (number > 65535 || ::inet_pton(AF_INET, host.c_str(), &address) != 1)
        return false;
    sHost_o = host;
    uPort_o = static_cast<uint16_t>(number);
    return true;
}

bool KMRAgentConfig::Read(const std::string& sFile_i, std::string& sError_o)
{
    // Cleared first and filled only from the finished local map, so a failed Read leaves no
    // values.
    m_Values.clear();
    std::ifstream file(sFile_i);
    if (!file || std::filesystem::is_directory(sFile_i))
    {
        sError_o = sFile_i + ": cannot read the configuration file: " +
                   (std::filesystem::is_directory(sFile_i) ? std::string("is a folder") : std::strerror(errno));
        return false;
    }
    std::map<std::string, std::string> values;
    std::string line;
    // Counts every line, blank and comment lines too, so messages point at the real line.
    unsigned number = 0;
    while (std::getline(file, line))
    {
        ++number;
        const std::string where = sFile_i + ":" + std::to_string(number) + ": ";
        const std::string text = Trimmed(line);
        if (text.empty() || text[0] == '#')
            continue;
        // Split at the first '=', so a value may itself hold one: "write-community = a=b" gives
        // the value "a=b".
        const size_t equals = text.find('=');
        if (equals == std::string::npos)
        {
            sError_o = where + "expected KEY = VALUE, got \"" + text + "\"";
            return false;
        }
        const std::string key = Trimmed(text.substr(0, equals));
        std::string value = Trimmed(text.substr(equals + 1));
        if (KNOWN_KEYS.count(key) == 0)
        {
            sError_o = where + "unknown key \"" + key +
                       "\" (known: udp, mib, read-community, write-community, "
                       "oid-cache, log-level)";
            return false;
        }
        if (values.count(key) != 0)
        {
            sError_o = where + "\"" + key + "\" is set a second time";
            return false;
        }
        if (value.empty())
        {
            sError_o = where + "\"" + key + "\" has no value";
            return false;
        }
        if (key == "udp")
        {
            std::string host;
            uint16_t port = 0;
            if (!SplitAddress(value, host, port))
            {
                sError_o = where + "bad address \"" + value + "\" (want HOST:PORT with a dotted IPv4 host)";
                return false;
            }
        }
        else if (key == "log-level" && LOG_LEVELS.count(value) == 0)
        {
            sError_o = where + "unknown log level \"" + value + "\" (debug, info, warn, error or fatal)";
            return false;
        }
        else if (key == "mib" || key == "oid-cache")
        {
            const std::filesystem::path path(value);
            // Relative paths are taken from the configuration file's folder: mib = mibs/sign.xml
            // beside /etc/kmr/agent.conf becomes /etc/kmr/mibs/sign.xml; oid-cache is resolved but
            // not checked.
            if (path.is_relative())
                value = (std::filesystem::path(sFile_i).parent_path() / path).string();
            if (key == "mib")
            {
                const std::string problem = Unreadable(value);
                if (!problem.empty())
                {
                    sError_o = where + "cannot read the MIB description \"" + value + "\": " + problem;
                    return false;
                }
            }
        }
        // udp and log-level are stored as written, the paths as resolved.
        values[key] = value;
    }
    m_Values = std::move(values);
    return true;
}

// The pointer stays valid until the next Read replaces m_Values.
const std::string* KMRAgentConfig::Get(const std::string& sKey_i) const
{
    const auto found = m_Values.find(sKey_i);
    return found == m_Values.end() ? nullptr : &found->second;
}

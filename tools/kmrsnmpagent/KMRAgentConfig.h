// KMRAgentConfig: the configuration file of kmrsnmpagent (KEY = VALUE lines).
#pragma once

#include <map>
#include <string>

// The settings of one configuration file. Each line is "KEY = VALUE", blank, or a
// comment starting with "#". The keys are the long command-line options without their
// dashes: udp, mib, read-community, write-community, oid-cache, log-level.
// Read refuses the whole file at its first problem, so the agent never starts with
// half of a configuration.
// Thread safety: none needed; read once at start.
class KMRAgentConfig
{
public:
    // Reads and checks sFile_i. Answers false with sError_o set to
    // "FILE:LINE: problem" (or "FILE: problem" when the file cannot be read).
    // Checked: line syntax, known keys, each key at most once, a non-empty value,
    // udp is HOST:PORT with a dotted IPv4 host and a port of 0 to 65535, log-level is a
    // known level, and the mib file can be opened for reading (a relative path is taken
    // from the configuration file's folder).
    bool Read(const std::string& sFile_i, std::string& sError_o);

    // The value of sKey_i, or nullptr when the file does not set it.
    const std::string* Get(const std::string& sKey_i) const;

    // HOST:PORT with a dotted IPv4 host and a decimal port of at most 65535.
    static bool SplitAddress(const std::string& sText_i, std::string& sHost_o, uint16_t& uPort_o);

private:
    std::map<std::string, std::string> m_Values;
};

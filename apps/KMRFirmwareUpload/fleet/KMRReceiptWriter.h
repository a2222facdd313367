// KMRReceiptWriter: one JSON line per controller and transfer, appended to a receipt file.
#pragma once

#include "KMREventWriter.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

class FirmwareUpload;

// What one transfer to one controller came to. "ok" is set only once the controller
// confirmed the whole procedure, so a receipt never claims a transfer that did not finish.
struct KMRTransferRecord
{
    std::string command; // "firmware", "upload", "flash-script"
    int item = 0;        // flash-script item (from 1); 0 outside flash scripts
    std::string connection;
    int address = 0;
    std::string kind; // "firmware", "content", "bitmap", "upload-script", "none"
    std::string file;
    std::string sha256; // of the file as sent; empty when it could not be read
    uint64_t bytes = 0;
    KMRJson files = KMRJson::array(); // upload scripts: the files they send
    std::optional<std::string> versionBefore, buildBefore, versionAfter, buildAfter;
    int sequencesDone = 0;
    int sequencesTotal = 0;
    std::string started; // UTC
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool ok = false;
    std::string error;

    // Fills file, kind, bytes and sha256 (and files for upload scripts) from the file.
    void Describe(const std::string& file_i, const std::string& kind_i);
    // Reads software version and build number; fields stay empty when the controller does not tell.
    static void ReadVersions(FirmwareUpload& engine_i, std::optional<std::string>& version_o,
                             std::optional<std::string>& build_o);
    KMRJson ToJson() const;
};

// Appends receipts to one file, each line whole (one write on a file opened for appending),
// so several runs may share a receipt file.
// Thread safety: Append may be called from any thread.
class KMRReceiptWriter
{
public:
    static constexpr int SCHEMA_VERSION = 1;

    ~KMRReceiptWriter();
    // Opens (creates) the file for appending; false (errno set) when it cannot be written.
    bool Open(const std::string& path_i);
    bool IsOpen() const { return m_iFd >= 0; }
    // False when a line could not be written.
    bool Append(const KMRTransferRecord& record_i);

private:
    int m_iFd = -1;
    std::mutex m_Mutex;
};

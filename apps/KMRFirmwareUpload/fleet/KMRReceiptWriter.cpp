// KMRReceiptWriter: receipts of transfers as JSON lines.
#include "KMRReceiptWriter.h"

#include "KMRSha256.h"

#include "FirmwareUpload.h"
#include "KMRCancellation.h"
#include "KMRUploadFileDlg.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

void KMRTransferRecord::Describe(const std::string& file_i, const std::string& kind_i)
{
    file = file_i;
    kind = kind_i;
    // An unreadable file leaves sha256 empty, which ToJson writes as null.
    if (!KMRSha256::OfFile(file_i, sha256, bytes))
        sha256.clear();
    if (kind_i != "upload-script")
        return;
    std::vector<KMRUploadFileDlg::ScriptFileStruc> entries;
    // When the script cannot be read, files stays the empty array set by the member initialiser.
    if (!KMRUploadFileDlg::ReadScript(file_i.c_str(), entries))
        return;
    for (const auto& entry : entries)
    {
        // Only script entries with function 0 are listed; every other entry is skipped.
        if (entry.m_ucFunction != 0)
            continue;
        KMRJson sent;
        sent["file"] = entry.m_strFileName.GetString();
        // The content ID is written as four upper-case hex digits, e.g. 0x1A becomes "001A".
        sent["cid"] = KMRString::Formatted("%04X", entry.m_ulContentID).GetString();
        std::string digest;
        uint64_t size = 0;
        if (KMRSha256::OfFile(entry.m_strFileName.GetString(), digest, size))
        {
            sent["bytes"] = size;
            sent["sha256"] = digest;
        }
        else
            sent["sha256"] = nullptr;
        files.push_back(sent);
    }
}

void KMRTransferRecord::ReadVersions(FirmwareUpload& engine_i, std::optional<std::string>& version_o,
                                     std::optional<std::string>& build_o)
{
    // Once a cancellation is requested, nothing more is sent to the controller, and both values
    // stay empty (null in the receipt).
    if (KMRCancellation::IsRequested())
        return;
    try
    {
        // "Version: a.b.c\nBuild Number: ..."
        const std::string text = engine_i.ReadSoftwareVersion().GetString();
        // "Version: 1.2.3\nBuild Number: 45" gives version "Version: 1.2.3" and build "Build
        // Number: 45", prefixes included. Text without a newline becomes the version whole, and
        // the build stays empty.
        const size_t eol = text.find('\n');
        version_o = text.substr(0, eol);
        if (eol != std::string::npos)
            build_o = text.substr(eol + 1);
    }
    catch (...)
    {
        // Not known (the loader runs, or no answer): the receipt says null.
    }
}

KMRJson KMRTransferRecord::ToJson() const
{
    const auto optional = [](const std::optional<std::string>& value_i)
    { return value_i ? KMRJson(*value_i) : KMRJson(nullptr); };
    KMRJson receipt;
    receipt["schema"] = KMRReceiptWriter::SCHEMA_VERSION;
    receipt["time"] = KMREventWriter::UtcNow();
    receipt["started"] = started;
    receipt["command"] = command;
    // Outside flash scripts, item is 0 and the key is left out.
    if (item > 0)
        receipt["item"] = item;
    receipt["connection"] = connection;
    receipt["address"] = address;
    receipt["kind"] = kind;
    receipt["file"] = file;
    receipt["bytes"] = bytes;
    receipt["sha256"] = sha256.empty() ? KMRJson(nullptr) : KMRJson(sha256);
    if (kind == "upload-script")
        receipt["files"] = files;
    receipt["before"] = {{"version", optional(versionBefore)}, {"build", optional(buildBefore)}};
    receipt["after"] = {{"version", optional(versionAfter)}, {"build", optional(buildAfter)}};
    receipt["sequences"] = {{"done", sequencesDone}, {"total", sequencesTotal}};
    // The duration runs from the moment the record was constructed to this call, so ToJson should
    // be called when the transfer has ended.
    receipt["duration_ms"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    receipt["result"] = ok ? "ok" : "failed";
    if (!ok)
        receipt["error"] = error.empty() ? "the transfer did not finish" : error;
    return receipt;
}

KMRReceiptWriter::~KMRReceiptWriter()
{
    if (m_iFd >= 0)
        ::close(m_iFd);
}

bool KMRReceiptWriter::Open(const std::string& path_i)
{
    // With O_APPEND, each write lands at the file's current end, even when worker processes append
    // to the same receipt file.
    m_iFd = ::open(path_i.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return m_iFd >= 0;
}

bool KMRReceiptWriter::Append(const KMRTransferRecord& record_i)
{
    // The line is built before taking the lock, so the lock covers only the single write.
    const std::string line = KMREventWriter::Dump(record_i.ToJson()) + "\n";
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_iFd < 0)
        return false;
    // A short write counts as failure, since it would leave a partial line.
    return ::write(m_iFd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

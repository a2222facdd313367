// KMRFlashScriptLog: the time-stamped log file of flash scripts and scripted updates.
#pragma once

#include "IKMRUserInterface.h"

#include <KMRBase/KMRString.h>

#include <ctime>
#include <fstream>
#include <string>

// One log file per run, named after the moment it starts, in a chosen folder; every
// entry is flushed at once and may be echoed to the user interface. Without a file
// (SetToFile(false)) entries only reach the user interface. A log that captures
// (CaptureTo) keeps its entries, stamped as they are written, in memory instead, so an
// item run beside others can be written later as one block (AppendBlock).
// Thread safety: one thread uses it.
class KMRFlashScriptLog
{
public:
    explicit KMRFlashScriptLog(IKMRUserInterface& ui_i) : m_rUI(ui_i) {}

    void SetDirectory(const KMRString& directory_i) { m_strDirectory = directory_i; }
    void SetToFile(bool toFile_i) { m_bToFile = toFile_i; }
    bool IsToFile() const { return m_bToFile; }
    // Entries go to buffer_i (not owned; null stops capturing) instead of a file.
    void CaptureTo(std::string* buffer_i) { m_pCapture = buffer_i; }

    // Creates (or truncates) a new file; false when it cannot be created (errno tells why).
    bool Create();
    // Forgets the last file name, so the next entry of a run without Create starts a new file.
    void Forget() { m_strFileName = KMRString(); }
    // "\n<d>.<m>.<y> <h>:<m>:<s>\t\t" before the text when stamped; echo_i: also to the user interface.
    void Write(const KMRString& text_i, bool withTimeStamp_i, bool echo_i = true);
    void Close();
    // Writes text_i as it is (captured entries of another log) and flushes.
    void AppendBlock(const std::string& text_i);

    const KMRString& GetFileName() const { return m_strFileName; }
    // True when the file was created and every entry reached it.
    bool IsComplete() const { return m_bWritten; }

    // The log's clock: the machine's local time.
    static std::tm LogTime(std::time_t utc_i);

private:
    IKMRUserInterface& m_rUI;
    KMRString m_strDirectory;
    KMRString m_strFileName;
    std::ofstream m_File;
    bool m_bToFile = true;
    bool m_bWritten = false;
    std::string* m_pCapture = nullptr;
};

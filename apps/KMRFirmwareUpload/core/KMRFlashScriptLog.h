// KMRFlashScriptLog: the time-stamped log file of flash scripts and scripted updates.
#pragma once

#include "IKMRUserInterface.h"

#include <KMRBase/KMRString.h>

#include <ctime>
#include <fstream>

// One log file per run, named after the moment it starts, in a chosen folder; every
// entry is flushed at once and may be echoed to the user interface. Without a file
// (SetToFile(false)) entries only reach the user interface.
// Thread safety: one thread uses it.
class KMRFlashScriptLog
{
public:
    explicit KMRFlashScriptLog(IKMRUserInterface& ui_i) : m_rUI(ui_i) {}

    void SetDirectory(const KMRString& directory_i) { m_strDirectory = directory_i; }
    void SetToFile(bool toFile_i) { m_bToFile = toFile_i; }
    bool IsToFile() const { return m_bToFile; }

    // Creates (or truncates) a new file; false when it cannot be created (errno tells why).
    bool Create();
    // Forgets the last file name, so the next entry of a run without Create starts a new file.
    void Forget() { m_strFileName = KMRString(); }
    // "\n<d>.<m>.<y> <h>:<m>:<s>\t\t" before the text when stamped; echo_i: also to the user interface.
    void Write(const KMRString& text_i, bool withTimeStamp_i, bool echo_i = true);
    void Close();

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
};

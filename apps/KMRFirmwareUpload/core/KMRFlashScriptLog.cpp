// KMRFlashScriptLog: naming, stamping and flushing the log entries.
#include "KMRFlashScriptLog.h"

// localtime_r fills t in the machine's time zone, with daylight saving applied; the
// zero-initialised t is returned unchanged if the call fails.
std::tm KMRFlashScriptLog::LogTime(std::time_t utc_i)
{
    // The machine's own time zone (with daylight saving), not a fixed offset from UTC.
    std::tm t{};
    ::localtime_r(&utc_i, &t);
    return t;
}

bool KMRFlashScriptLog::Create()
{
    Close();
    const std::tm t = LogTime(std::time(nullptr));
    // %2d pads hour, minute and second with a space rather than a zero, so 9 h 7 min 3 s becomes "
    // 9h 7_ 3s".
    const KMRString name = KMRString::Formatted("FlashScript_Logfile_%d.%d.%d_%2dh%2d_%2ds.log", t.tm_mday,
                                                t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    m_strFileName = m_strDirectory.IsEmpty() ? name : m_strDirectory + "/" + name;
    // Clears fail bits left by an earlier failed open or write, so the stream's state describes
    // only this file.
    m_File.clear();
    m_File.open(m_strFileName.GetString(), std::ios::out | std::ios::trunc);
    // m_bWritten becomes true only on a successful open, and any later failed write clears it, so
    // IsComplete covers both.
    m_bWritten = m_File.is_open();
    return m_bWritten;
}

void KMRFlashScriptLog::Write(const KMRString& text_i, bool withTimeStamp_i, bool echo_i)
{
    // A file is created lazily only when not capturing, writing to files, nothing is open and no
    // name is set yet; after Close the old name remains, so later entries are dropped until
    // Forget.
    if (m_pCapture == nullptr && m_bToFile && !m_File.is_open() && m_strFileName.IsEmpty())
        Create();
    KMRString entry;
    if (withTimeStamp_i)
    {
        const std::tm t = LogTime(std::time(nullptr));
        entry.Format("\n%d.%d.%d %d:%d:%d\t\t", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour, t.tm_min,
                     t.tm_sec);
    }
    entry += text_i;
    // Capturing takes precedence over an open file.
    if (m_pCapture != nullptr)
        m_pCapture->append(entry.GetString());
    else if (m_File.is_open())
    {
        m_File << entry.GetString();
        m_File.flush();
        if (!m_File)
            m_bWritten = false;
    }
    // The user interface gets the text without its time stamp.
    if (echo_i)
        m_rUI.OnLogEntry(text_i);
}

void KMRFlashScriptLog::Close()
{
    if (m_File.is_open())
        m_File.close();
}

void KMRFlashScriptLog::AppendBlock(const std::string& text_i)
{
    // Unlike Write, this never creates the file.
    if (!m_File.is_open())
        return;
    m_File << text_i;
    m_File.flush();
    if (!m_File)
        m_bWritten = false;
}

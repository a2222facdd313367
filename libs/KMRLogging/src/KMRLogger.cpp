// KMRLogger over log4cxx, with the failure gate and the system-log report.
#include <KMRLogging/KMRLogger.h>

#include <log4cxx/consoleappender.h>
#include <log4cxx/helpers/loglog.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/xml/domconfigurator.h>

#include <mutex>
#include <sys/stat.h>
#include <syslog.h>

// Starts at 1, meaning logging works; each failure caught below decrements it, and _Gate turns 0
// into −1 after one report.
std::atomic<int32_t> KMRLogger::m_iErrorCount{1};

namespace
{
// Sent once to the system log when logging stops; KMRLoggerTest compares this text as it stands.
const char STOP_TEXT[] = "An Error occured when logging a Message! Logging will be stopped!";

// Function-local statics are built on first use, so the hook and its mutex exist before any static
// logger in another translation unit calls ReportErrorEvent.
std::mutex& HookMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& Hook()
{
    static std::function<void(const std::string&)> hook;
    return hook;
}

// A library used by a program that configures no logging must not print log4cxx's
// "No appender could be found" on its standard error: the first logger bound while the
// back end has no appender at its root keeps log4cxx's own messages quiet, until the
// program configures logging through KMRLogger.
std::once_flag g_QuietOnce;

// Only the first call through g_QuietOnce looks at the root: if it has no appenders, log4cxx's own
// messages are silenced.
void QuietUntilConfigured()
{
    std::call_once(g_QuietOnce,
                   []()
                   {
                       if (log4cxx::Logger::getRootLogger()->getAllAppenders().empty())
                           log4cxx::helpers::LogLog::setQuietMode(true);
                   });
}

void Speak()
{
    // A program that configures before any library logger exists stays as it is.
    std::call_once(g_QuietOnce, []() {});
    log4cxx::helpers::LogLog::setQuietMode(false);
}

// Maps 0..4 to log4cxx levels. LoggerLevel and the private Level both run Fatal..Debug, so either
// can be cast; callers keep the index in 0..4.
const log4cxx::LevelPtr& BackEndLevel(int level_i)
{
    static const log4cxx::LevelPtr levels[] = {log4cxx::Level::getFatal(), log4cxx::Level::getError(),
                                               log4cxx::Level::getWarn(), log4cxx::Level::getInfo(),
                                               log4cxx::Level::getDebug()};
    return levels[level_i];
}
} // namespace

KMRLogger::KMRLogger() = default;
KMRLogger::~KMRLogger() = default;
KMRLogger::KMRLogger(const KMRLogger& other_i) = default;
KMRLogger& KMRLogger::operator=(const KMRLogger& other_i) = default;

bool KMRLogger::Configure(const char* file_i)
{
    struct stat info
    {
    };
    // A null or missing file answers false without touching quiet mode or the back end.
    if (file_i == nullptr || ::stat(file_i, &info) != 0)
        return false;
    try
    {
        // Faults in the file are reported by log4cxx itself.
        Speak();
        log4cxx::xml::DOMConfigurator::configure(std::string(file_i));
        return true;
    }
    catch (...)
    {
        return false;
    }
}

void KMRLogger::ConfigureConsole(LoggerLevel level_i)
{
    try
    {
        Speak();
        auto layout = std::make_shared<log4cxx::PatternLayout>(std::string("%d{HH:mm:ss.SSS} %-5p %c - %m%n"));
        auto appender = std::make_shared<log4cxx::ConsoleAppender>(layout, log4cxx::ConsoleAppender::getSystemErr());
        log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
        // Removing the old appenders first keeps a second call from writing every line twice.
        root->removeAllAppenders();
        root->addAppender(appender);
        // A level outside 0..4 falls back to FATAL; for example, 7 configures FATAL.
        const int level = level_i >= LOGGER_LEVEL_FATAL && level_i <= LOGGER_LEVEL_DEBUG ? level_i : LOGGER_LEVEL_FATAL;
        root->setLevel(BackEndLevel(level));
    }
    catch (...)
    {
        // A failure here counts toward the gate like a failed write.
        --m_iErrorCount;
    }
}

void KMRLogger::Shutdown()
{
    try
    {
        log4cxx::LogManager::shutdown();
    }
    catch (...)
    {
    }
}

void KMRLogger::SetLogger(const char* name_i)
{
    try
    {
        QuietUntilConfigured();
        m_pLogger = log4cxx::Logger::getLogger(std::string(name_i != nullptr ? name_i : ""));
    }
    catch (...)
    {
        // A failed bind leaves the object unbound, so later writes and checks return at once.
        m_pLogger.reset();
        --m_iErrorCount;
    }
}

void KMRLogger::SetLevel(LoggerLevel level_i)
{
    // An unbound logger or a level outside 0..4 changes nothing.
    if (!m_pLogger || level_i < LOGGER_LEVEL_FATAL || level_i > LOGGER_LEVEL_DEBUG)
        return;
    m_pLogger->setLevel(BackEndLevel(level_i));
}

// Answers whether logging may go on. compare_exchange lets exactly one caller move the count from
// 0 to −1 and report; a negative count answers false with no report. Trace: 1, a failure makes 0,
// the next call reports and stores −1.
bool KMRLogger::_Gate()
{
    int32_t count = m_iErrorCount.load(std::memory_order_relaxed);
    if (count > 0)
        return true;
    if (count == 0 && m_iErrorCount.compare_exchange_strong(count, -1))
        ReportErrorEvent(STOP_TEXT);
    return false;
}

void KMRLogger::_Write(Level level_i, const char* text_i)
{
    if (!_Gate() || !m_pLogger)
        return;
    try
    {
        const log4cxx::LevelPtr& level = BackEndLevel(static_cast<int>(level_i));
        // forcedLog skips the back end's own level check, so the check is made once, here.
        if (m_pLogger->isEnabledFor(level))
            m_pLogger->forcedLog(level, std::string(text_i != nullptr ? text_i : ""));
    }
    catch (...)
    {
        // The back end's exception stops here; the next call through _Gate reports the failure and
        // turns logging off.
        --m_iErrorCount;
    }
}

bool KMRLogger::_IsEnabled(Level level_i)
{
    if (!_Gate() || !m_pLogger)
        return false;
    try
    {
        return m_pLogger->isEnabledFor(BackEndLevel(static_cast<int>(level_i)));
    }
    catch (...)
    {
        --m_iErrorCount;
        return false;
    }
}

void KMRLogger::Debug(const char* text_i)
{
    _Write(Level::Debug, text_i);
}
void KMRLogger::Info(const char* text_i)
{
    _Write(Level::Info, text_i);
}
void KMRLogger::Warn(const char* text_i)
{
    _Write(Level::Warn, text_i);
}
void KMRLogger::Error(const char* text_i)
{
    _Write(Level::Error, text_i);
}
void KMRLogger::Fatal(const char* text_i)
{
    _Write(Level::Fatal, text_i);
}

bool KMRLogger::IsDebugEnabled()
{
    return _IsEnabled(Level::Debug);
}
bool KMRLogger::IsInfoEnabled()
{
    return _IsEnabled(Level::Info);
}
bool KMRLogger::IsWarnEnabled()
{
    return _IsEnabled(Level::Warn);
}
bool KMRLogger::IsErrorEnabled()
{
    return _IsEnabled(Level::Error);
}
bool KMRLogger::IsFatalEnabled()
{
    return _IsEnabled(Level::Fatal);
}

void KMRLogger::ReportErrorEvent(KMRString text_i)
{
    // The hook is copied under the lock and called after it is released, so a hook that calls
    // SetEventLogHook does not deadlock on the non-recursive mutex.
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        hook = Hook();
    }
    if (hook)
    {
        hook(text_i.ToStdString());
        return;
    }
    // One entry, then the source is closed again, as the event log was used.
    ::openlog("KMRLogger", LOG_PID, LOG_USER);
    ::syslog(LOG_ERR, "%s", text_i.GetString());
    ::closelog();
}

void KMRLogger::SetEventLogHook(std::function<void(const std::string&)> hook_i)
{
    std::lock_guard<std::mutex> lock(HookMutex());
    Hook() = std::move(hook_i);
}

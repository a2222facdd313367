// KMREventWriter: one JSON line per event.
#include "KMREventWriter.h"

#include <chrono>
#include <ctime>

// ordered_json keeps insertion order, so schema, event and time come first on every line and the
// caller's fields follow.
KMRJson KMREventWriter::Make(const char* type_i)
{
    KMRJson event;
    event["schema"] = SCHEMA_VERSION;
    event["event"] = type_i;
    event["time"] = UtcNow();
    return event;
}

std::string KMREventWriter::UtcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Only the millisecond part is kept; the whole seconds come from to_time_t, so 12:00:00.123
    // prints ".123".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm t{};
    ::gmtime_r(&seconds, &t);
    char text[96];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms));
    return text;
}

std::string KMREventWriter::Dump(const KMRJson& json_i)
{
    // -1 gives compact output on one line, false leaves non-ASCII text as UTF-8, and replace
    // writes invalid UTF-8 as U+FFFD instead of throwing.
    return json_i.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void KMREventWriter::Emit(KMRJson event_i)
{
    const std::string line = Dump(event_i) + "\n";
    // Serialisation happens before the lock; only the write and flush are serialised, which keeps
    // each line whole.
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::fwrite(line.data(), 1, line.size(), m_pOut);
    std::fflush(m_pOut);
}

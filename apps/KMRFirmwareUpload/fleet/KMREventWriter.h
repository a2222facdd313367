// KMREventWriter: machine-readable events, one JSON object per line.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <mutex>
#include <string>

using KMRJson = nlohmann::ordered_json;

// Where events go: the JSON writer, or a console that shows them to people.
// Thread safety: Emit may be called from any thread.
class IKMREventSink
{
public:
    virtual ~IKMREventSink() = default;
    virtual void Emit(KMRJson event_i) = 0;
};

// Writes each event as one line: {"schema":1,"event":...,"time":...,<fields>}, flushed at
// once. Texts that are not valid UTF-8 are written with replacement characters.
// Thread safety: Emit may be called from any thread; lines never interleave.
class KMREventWriter : public IKMREventSink
{
public:
    // Raised whenever a field changes meaning or disappears; new fields keep it.
    static constexpr int SCHEMA_VERSION = 1;

    explicit KMREventWriter(std::FILE* out_i) : m_pOut(out_i) {}
    void Emit(KMRJson event_i) override;

    // An event of that type with its fields to fill.
    static KMRJson Make(const char* type_i);
    // The current time in UTC, "2024-06-01T12:00:00.123Z".
    static std::string UtcNow();
    // One line of JSON, invalid UTF-8 replaced.
    static std::string Dump(const KMRJson& json_i);

private:
    std::FILE* m_pOut;
    std::mutex m_Mutex;
};

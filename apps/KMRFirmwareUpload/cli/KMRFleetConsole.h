// KMRFleetConsole: the events of a fleet run shown to people on a terminal or in a log.
#pragma once

#include "KMREventWriter.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

// On a terminal: one redrawn line per running item (address, step, sequences, bytes/s),
// with finished items and errors printed above them. Otherwise: plain lines, each with
// its item's number. Dry-run reports go to standard output, the rest to standard error.
// Thread safety: Emit may be called from any thread.
class KMRFleetConsole : public IKMREventSink
{
public:
    KMRFleetConsole();
    ~KMRFleetConsole() override;
    void Emit(KMRJson event_i) override;

private:
    struct Running
    {
        std::string link;
        int address = 0;
        std::string step;
        int done = 0;
        int total = 0;
        int64_t rate = 0;
        std::string what;
    };

    // A line that stays (finished items, errors); on a terminal above the running lines.
    void _Permanent(std::FILE* out_i, const std::string& line_i);
    void _Draw(bool force_i);
    void _Erase();

    std::mutex m_Mutex;
    bool m_bTerminal = false;
    std::map<int, Running> m_Running;
    int m_iDrawn = 0;
    std::chrono::steady_clock::time_point m_LastDraw;
    std::map<int, int> m_LastDecile;
};

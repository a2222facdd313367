// KMRFleetConsole: progress lines per item, or plain lines.
#include "KMRFleetConsole.h"

#include <unistd.h>

namespace
{
std::string Text(const KMRJson& event_i, const char* key_i)
{
    const auto at = event_i.find(key_i);
    // A missing key or a value that is not a string gives an empty string, so absent fields print
    // as nothing.
    return at != event_i.end() && at->is_string() ? at->get<std::string>() : std::string();
}

std::string Wait(const KMRJson& event_i)
{
    const int64_t ms = event_i.value("wait_ms", int64_t{0});
    // This rounds to the nearest second: 1499 ms gives "1 s" and 1500 ms gives "2 s".
    if (ms >= 1000)
        return ", waiting " + std::to_string((ms + 500) / 1000) + " s";
    if (ms > 0)
        return ", waiting " + std::to_string(ms) + " ms";
    return "";
}
} // namespace

KMRFleetConsole::KMRFleetConsole() : m_bTerminal(::isatty(STDERR_FILENO) != 0) {}

KMRFleetConsole::~KMRFleetConsole()
{
    // Takes the lock so a final Emit from another thread cannot draw between the erase and the end
    // of the object.
    std::lock_guard<std::mutex> lock(m_Mutex);
    _Erase();
}

void KMRFleetConsole::_Erase()
{
    // These are standard ANSI sequences: the cursor moves up over the m_iDrawn running lines and
    // the screen is cleared from there, so the count must match exactly the lines _Draw printed.
    if (m_bTerminal && m_iDrawn > 0)
        std::fprintf(stderr, "\x1b[%dA\x1b[J", m_iDrawn);
    m_iDrawn = 0;
}

void KMRFleetConsole::_Permanent(std::FILE* out_i, const std::string& line_i)
{
    _Erase();
    std::fprintf(out_i, "%s\n", line_i.c_str());
    std::fflush(out_i);
    // Redraws at once, so the running lines reappear below the new permanent line.
    _Draw(true);
}

void KMRFleetConsole::_Draw(bool force_i)
{
    if (!m_bTerminal)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Unforced redraws come at most once every 200 ms.
    if (!force_i && now - m_LastDraw < std::chrono::milliseconds(200))
        return;
    m_LastDraw = now;
    _Erase();
    for (const auto& [item, r] : m_Running)
    {
        std::string line = "#" + std::to_string(item) + " " + r.link + " @" + std::to_string(r.address) + "  " + r.step;
        if (r.total > 0 || r.done > 0)
            line += "  " + r.what + " " + std::to_string(r.done) + "/" + std::to_string(r.total) + " sequences, " +
                    std::to_string(r.rate) + " bytes/s";
        // Each running line is cut to 150 characters; \x1b[K clears whatever is left of the row.
        if (line.size() > 150)
            line.resize(150);
        std::fprintf(stderr, "%s\x1b[K\n", line.c_str());
        ++m_iDrawn;
    }
    std::fflush(stderr);
}

void KMRFleetConsole::Emit(KMRJson event_i)
{
    // One lock covers the whole event, because Emit may come from several threads at once and the
    // cursor state is shared.
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::string type = Text(event_i, "event");
    const int item = event_i.value("item", 0);
    const std::string prefix = "item " + std::to_string(item) + ": ";
    // Dry-run reports are the only events that go to standard output.
    if (type == "plan")
    {
        std::string line = prefix + Text(event_i, "action") + " " + Text(event_i, "file");
        // Size and hash are added only when the size is present and not null.
        if (event_i.contains("size") && !event_i["size"].is_null())
            line += " (" + std::to_string(event_i["size"].get<uint64_t>()) + " bytes, sha256 " +
                    Text(event_i, "sha256") + ")";
        line += " on " + Text(event_i, "link") + ", address " + std::to_string(event_i.value("address", 0));
        if (event_i.value("reachable", false))
            line += ": answers in " + Text(event_i, "mode") + " mode";
        if (!Text(event_i, "problem").empty())
            line += ": PROBLEM: " + Text(event_i, "problem");
        _Permanent(stdout, line);
        return;
    }
    if (type == "item")
    {
        const std::string status = Text(event_i, "status");
        if (status == "running")
        {
            Running running;
            running.link = Text(event_i, "link");
            running.address = event_i.value("address", 0);
            running.step = "starting";
            m_Running[item] = running;
            if (m_bTerminal)
                _Draw(true);
            else
                _Permanent(stderr,
                           prefix + "started on " + running.link + ", address " + std::to_string(running.address));
            return;
        }
        // Any status other than "running" ends the item: its running line and its tens-step state
        // are dropped, and a status other than ok or failed prints as NOT STARTED.
        m_Running.erase(item);
        m_LastDecile.erase(item);
        std::string line = prefix + (status == "ok" ? "OK" : status == "failed" ? "FAILED" : "NOT STARTED");
        if (event_i.contains("duration_ms"))
            line += " after " + std::to_string(event_i["duration_ms"].get<int64_t>() / 1000) + " s";
        if (!Text(event_i, "error").empty())
            line += ": " + Text(event_i, "error");
        _Permanent(stderr, line);
        return;
    }
    // An event for an item that has no running entry is still printed as a line but is not stored.
    const auto running = m_Running.find(item);
    if (type == "step")
    {
        if (running != m_Running.end())
        {
            running->second.step = Text(event_i, "text") + Wait(event_i);
            // A new step clears the sequence counts, so the item's line no longer shows the
            // previous transfer.
            running->second.done = running->second.total = 0;
        }
        if (m_bTerminal)
            _Draw(true);
        else
            _Permanent(stderr, prefix + Text(event_i, "text") + Wait(event_i));
    }
    else if (type == "progress")
    {
        const int done = event_i.value("done", 0);
        const int total = event_i.value("total", 0);
        if (running != m_Running.end())
        {
            running->second.what = Text(event_i, "what");
            running->second.done = done;
            running->second.total = total;
            running->second.rate = event_i.value("bytes_per_s", int64_t{0});
        }
        if (m_bTerminal)
            _Draw(total > 0 && done >= total);
        else
        {
            // 35 of 100 gives tens step 3; with no total, done/100 is used instead; an item's
            // first progress event always prints, and after that a line appears only when the step
            // changes.
            const int decile = total > 0 ? done * 10 / total : done / 100;
            const auto last = m_LastDecile.find(item);
            if (last != m_LastDecile.end() && last->second == decile)
                return;
            m_LastDecile[item] = decile;
            _Permanent(stderr, prefix + Text(event_i, "what") + ": " + std::to_string(done) + "/" +
                                   std::to_string(total) + " sequences, " +
                                   std::to_string(event_i.value("bytes_per_s", int64_t{0})) + " bytes/s");
        }
    }
    else if (type == "connected")
    {
        // On a terminal a connection prints nothing.
        if (!m_bTerminal)
            _Permanent(stderr, prefix + "connected, the controller answers in " + Text(event_i, "mode") + " mode");
    }
    else if (type == "warning")
        _Permanent(stderr, prefix + "warning: " + Text(event_i, "text"));
    else if (type == "log")
    {
        const std::string text = Text(event_i, "text");
        // A terminal shows the steps in the item's line; only failures stay above.
        if (!m_bTerminal || text.find("ERROR") != std::string::npos || text.find("Error") != std::string::npos)
            _Permanent(stderr, prefix + text);
    }
}

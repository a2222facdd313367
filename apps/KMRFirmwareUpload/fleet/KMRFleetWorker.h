// KMRFleetWorker: a kmrupload process that runs some items of a flash script, read through its JSON events.
#pragma once

#include "KMREventWriter.h"

#include <string>
#include <sys/types.h>
#include <vector>

// A PROFIBUS DP interface exists once per process, so the items of each DP converter run in
// a process of their own. The worker's standard output and error come through one pipe;
// each line that is a JSON object is an event, other lines are kept as the worker's last
// words. A cancellation request (KMRCancellation) is passed on to the worker once, as
// SIGUSR1, which it takes as a first Ctrl-C.
// Thread safety: one thread uses an object.
class KMRFleetWorker
{
public:
    // argv_i[0] is the program.
    explicit KMRFleetWorker(std::vector<std::string> argv_i) : m_Argv(std::move(argv_i)) {}
    // Ends a worker that still runs (SIGTERM) and reaps it.
    ~KMRFleetWorker();
    KMRFleetWorker(const KMRFleetWorker&) = delete;
    KMRFleetWorker& operator=(const KMRFleetWorker&) = delete;

    // Starts the program; false with the reason when it cannot be started.
    bool Start(std::string& error_o);
    // The next event; false once the worker has closed its output.
    bool NextEvent(KMRJson& event_o);
    // Waits for the end: the exit status, or -1 when a signal ended it.
    int Wait();
    // The last line of output that was not an event ("" when none).
    const std::string& LastText() const { return m_strLastText; }

private:
    bool _ReadSome();

    std::vector<std::string> m_Argv;
    pid_t m_Pid = -1;
    int m_iOut = -1;
    int m_iStatus = -1;
    bool m_bCancelPassed = false;
    std::string m_strBuffer;
    std::string m_strLastText;
};

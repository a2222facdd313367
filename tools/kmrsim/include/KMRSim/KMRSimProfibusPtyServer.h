// KMRSimProfibusPtyServer: a DP slave behind a pass-through PROFIBUS converter, on a pseudo-terminal.
#pragma once

#include "KMRSim/KMRSimFd.h"
#include "KMRSim/KMRSimFdlSplitter.h"
#include "KMRSim/KMRSimProfibusSlave.h"
#include "KMRSim/KMRSimTransportServer.h"

#include <string>

// The pseudo-terminal is the bus: every byte a client writes is a bus byte, and every answer
// frame is written whole at once. A frame left unfinished when the line has been idle for
// a few milliseconds is dropped, as a bus station does after its idle time, so the next
// frame is read in step. The terminal keeps 8N1 whatever parity the client sets.
// Thread safety: see KMRSimTransportServer; PtyPath may be read from any thread after Start.
class KMRSimProfibusPtyServer : public KMRSimTransportServer
{
public:
    // The slave and the protocol must outlive this object.
    KMRSimProfibusPtyServer(KMRSimProtocol& protocol_i, KMRSimProfibusSlave& slave_i);
    ~KMRSimProfibusPtyServer() override;

    // Creates the pseudo-terminal and starts serving. Throws KMRException on failure.
    void Start();
    const std::string& PtyPath() const { return m_strPath; }

private:
    void _Run() override;
    bool _WriteAll(const std::vector<uint8_t>& bytes_i);

    KMRSimProfibusSlave& m_slave;
    KMRSimFd m_fdMaster;
    KMRSimFd m_fdSlave;
    std::string m_strPath;
    KMRSimFdlSplitter m_splitter;
};

// KMRSimConverterServer: a command-mode PROFIBUS converter in front of the simulated DP slave, on a sim: socket.
#pragma once

#include "KMRSim/KMRSimFd.h"
#include "KMRSim/KMRSimFdlSplitter.h"
#include "KMRSim/KMRSimProfibusSlave.h"
#include "KMRSim/KMRSimTransportServer.h"

#include <KMRPlatform/KMRSimSerial.h>

#include <atomic>
#include <string>
#include <vector>

// The converter models differ in one point: the "dv4410" takes parameter blocks (it
// acknowledges the probe FE 04 FA and then a block 81 n ... check), the "dv4411" does not
// answer the probe. Both acknowledge 07 xx check and the 03 0C template command.
//
// The line is the simulated serial line of KMRPlatform/KMRSimSerial.h. With DTR high every
// data byte is a bus byte: frames are cut out and answered by the slave. With DTR low the
// bytes form a converter command; a command whose check byte is right is acknowledged by
// toggling CTS. One client at a time; a new client finds DTR high and CTS low.
// Thread safety: see KMRSimTransportServer; the counters may be read from any thread.
class KMRSimConverterServer : public KMRSimTransportServer
{
public:
    enum class EModel
    {
        DV4410,
        DV4411
    };

    // The slave and the protocol must outlive this object.
    KMRSimConverterServer(KMRSimProtocol& protocol_i, KMRSimProfibusSlave& slave_i, EModel model_i = EModel::DV4410);
    ~KMRSimConverterServer() override;

    // Listens on the Unix socket path (an old socket file there is replaced). Throws KMRException.
    void Start(const std::string& path_i);
    const std::string& Path() const { return m_strPath; }
    // Commands acknowledged so far; the parameter block the converter took last.
    uint32_t GetAcknowledged() const { return m_uiAcknowledged.load(); }
    std::vector<uint8_t> GetParameterBlock() const;

    // The length of the command at the start of bytes_i: 0 when more bytes are needed, -1
    // when the first byte starts no command.
    static long CommandSize(const uint8_t* bytes_i, std::size_t size_i);

private:
    void _Run() override;
    void _Serve(int fd_i);
    bool _Send(int fd_i, uint8_t type_i, const std::vector<uint8_t>& payload_i);
    void _Command(uint8_t byte_i);

    KMRSimProfibusSlave& m_slave;
    EModel m_eModel;
    KMRSimFd m_fdListen;
    std::string m_strPath;
    KMRSimFdlSplitter m_splitter;
    bool m_bDtr = true;
    bool m_bCts = false;
    std::vector<uint8_t> m_command;
    std::atomic<uint32_t> m_uiAcknowledged{0};
    mutable std::mutex m_mtxBlock;
    std::vector<uint8_t> m_block;
};

// A DP-V1 class-2 write+read of a KelmarCom2 request through fieldmaster, linkserial and the
// simulated converter, against the same request and answer frames over the raw simulated line.
#include <fieldmaster/fieldmaster.h>

#include "KMRSim/KMRSimController.h"
#include "KMRSim/KMRSimConverterServer.h"
#include "KMRSim/KMRSimProfibusSlave.h"
#include "KMRSim/KMRSimProtocol.h"

#include <KMRComm/KCSendTelegram.h>
#include <KMRPlatform/KMRSimSerial.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Codec = kmr::platform::SimSerialCodec;
constexpr uint8_t SLAVE = 1;

// The in-process controller, slave and converter behind one socket path.
struct Rig
{
    KMRSimController controller;
    KMRSimProtocol protocol{controller};
    KMRSimProfibusSlave slave{protocol, KMRSimProfibusSettings{}};
    KMRSimConverterServer converter{protocol, slave};
    std::string path = "/tmp/kmr-bench-dpv1-" + std::to_string(::getpid());
    Rig() { converter.Start(path); }
    ~Rig() { converter.Stop(); }
};

KCSendTelegram VersionRequest()
{
    static const uint8_t which = 0x04;
    return KCSendTelegram(1, 0, 0x10, 0x0B, &which, 1);
}

// ---- through the chain
uint32_t g_message = 0;

bool WaitNotice(uintptr_t wParam_i)
{
    KMRMsg msg{};
    do
    {
        if (KMRMsgGet(nullptr, &msg, 20000) != 1)
            return false;
    } while (msg.wParam != wParam_i);
    return true;
}

bool NextResult(DPEResult& r_o)
{
    while (DPEReadResult(&r_o) != FM_OK)
    {
        if (!WaitNotice(4))
            return false;
    }
    return true;
}

bool OpenChain(const Rig& rig_i, uint32_t& id_o)
{
    g_message = KMRMsgRegister("SerialMessage");
    if (DPInit(nullptr, ("sim:" + rig_i.path).c_str()) != FM_OK || DPEnableCommThread(1) != FM_OK ||
        DPSetUserMsg(nullptr, KMRMsgGetCurrentThreadId(), g_message, 5) != FM_OK)
        return false;
    DPSlaveData d{};
    d.bClass1Connection = 1;
    d.bClass1MaxLength = 244;
    d.dwClass1Timeout = 200;
    d.bStationStatus = 0x88;
    d.bWatchdog1 = 0x10;
    d.bWatchdog2 = 0x10;
    d.bMinTsdr = 0x37;
    if (FM_RESULT_CODE(DPOpenSlave(SLAVE, &d, 5)) != FM_QUEUED || !WaitNotice(1))
        return false;
    DPAsyncResult open{};
    if (DPGetAsyncResult(&open) != FM_OK || open.iResult != FM_OK || DPECreateConnection(&id_o) != FM_OK)
        return false;
    DPERequest request{};
    request.dwConnection = id_o;
    request.iType = FM_DPE_INITIATE;
    request.abParams[0] = SLAVE;
    const uint32_t timeout = 100;
    std::memcpy(&request.abParams[4], &timeout, 4);
    request.abParams[8] = 0x01;
    request.abParams[17] = 2;
    request.abParams[19] = 2;
    DPEResult result{};
    if (DPESendRequest(&request) != FM_OK || !NextResult(result))
        return false;
    while (result.iType == FM_DPR_CLASS1_STARTED)
    {
        if (!NextResult(result))
            return false;
    }
    return result.iType == FM_DPR_INITIATE_OK;
}

bool ChainRoundTrip(uint32_t id_i, const KCSendTelegram& telegram_i)
{
    DPERequest request{};
    request.dwConnection = id_i;
    request.iType = FM_DPE_WRITE;
    request.abParams[2] = static_cast<uint8_t>(telegram_i.GetSize());
    std::memcpy(&request.abParams[3], telegram_i.GetTelegramStream(), telegram_i.GetSize());
    DPEResult result{};
    if (DPESendRequest(&request) != FM_OK || !NextResult(result) || result.iType != FM_DPR_WRITE_OK)
        return false;
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        request = DPERequest{};
        request.dwConnection = id_i;
        request.iType = FM_DPE_READ;
        request.abParams[2] = 240;
        if (DPESendRequest(&request) != FM_OK || !NextResult(result) || result.iType != FM_DPR_READ_OK)
            return false;
        if (result.abContent[0] > 0)
            return result.abContent[1] == 0x5A;
    }
    return false;
}

// ---- over the raw line
Bytes Sd2(uint8_t dsap_i, uint8_t ssap_i, const Bytes& data_i)
{
    Bytes frame = {0x68, 0, 0, 0x68, static_cast<uint8_t>(0x80 | SLAVE), 0x80, 0x6D, dsap_i, ssap_i};
    frame.insert(frame.end(), data_i.begin(), data_i.end());
    const uint8_t length = static_cast<uint8_t>(frame.size() - 4);
    frame[1] = frame[2] = length;
    uint8_t sum = 0;
    for (std::size_t i = 4; i < frame.size(); ++i)
        sum = static_cast<uint8_t>(sum + frame[i]);
    frame.push_back(sum);
    frame.push_back(0x16);
    return frame;
}

class RawLine
{
public:
    explicit RawLine(const std::string& path_i)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_i.c_str(), path_i.size());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        const uint8_t lines = Codec::LINE_DTR;
        _Send(Codec::Encode(Codec::LINES, &lines, 1));
    }
    ~RawLine()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    // One frame out, its answer back.
    bool Exchange(const Bytes& frame_i, Bytes& answer_o)
    {
        if (!_Send(Codec::Encode(Codec::DATA, frame_i.data(), frame_i.size())))
            return false;
        Codec::Message message;
        uint8_t buffer[1024];
        while (!m_codec.Next(message) || message.type != Codec::DATA)
        {
            const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                return false;
            m_codec.Append(buffer, static_cast<std::size_t>(got));
        }
        answer_o = message.payload;
        return true;
    }

private:
    bool _Send(const Bytes& bytes_i)
    {
        return ::send(m_fd, bytes_i.data(), bytes_i.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes_i.size());
    }
    int m_fd = -1;
    Codec m_codec;
};

constexpr uint8_t SAP_CLASS2 = 0x30, SAP_MASTER_C2 = 0x32;

bool RawRoundTrip(RawLine& line_i, const Bytes& write_i, const Bytes& read_i)
{
    Bytes answer;
    if (!line_i.Exchange(write_i, answer))
        return false;
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        if (!line_i.Exchange(read_i, answer))
            return false;
        // The answer frame: SD2 header, function 0x5E, slot, index, length, then the data.
        if (answer.size() > 13 && answer[0] == 0x68 && answer[9] == 0x5E && answer[12] > 0)
            return answer[13] == 0x5A;
    }
    return false;
}

void BM_Dpv1ThroughTheChain(benchmark::State& state_io)
{
    Rig rig;
    uint32_t id = 0;
    if (!OpenChain(rig, id))
    {
        state_io.SkipWithError("the chain did not open");
        DPExit();
        return;
    }
    const KCSendTelegram telegram = VersionRequest();
    for (auto _ : state_io)
    {
        if (!ChainRoundTrip(id, telegram))
        {
            state_io.SkipWithError("round trip failed");
            break;
        }
    }
    DPExit();
}

void BM_Dpv1OverTheRawLine(benchmark::State& state_io)
{
    Rig rig;
    RawLine line(rig.path);
    Bytes answer;
    // MSAC2 Initiate as the driver sends it, then the write and read frames it builds.
    const Bytes initiate = Sd2(0x31, SAP_MASTER_C2, {0x57, 0x01, 0x00, 0x31, 0x00, 0x37, 0x01, 0x00, 0x00, 0x00,
                                                     0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00});
    if (!line.Ok() || !line.Exchange(initiate, answer) || answer.size() < 10 || answer[9] != 0x57)
    {
        state_io.SkipWithError("the raw initiate failed");
        return;
    }
    const KCSendTelegram telegram = VersionRequest();
    Bytes write = {0x5F, 0x00, 0x00, static_cast<uint8_t>(telegram.GetSize())};
    write.insert(write.end(), telegram.GetTelegramStream(), telegram.GetTelegramStream() + telegram.GetSize());
    const Bytes writeFrame = Sd2(SAP_CLASS2, SAP_MASTER_C2, write);
    const Bytes readFrame = Sd2(SAP_CLASS2, SAP_MASTER_C2, {0x5E, 0x00, 0x00, 0xF0});
    for (auto _ : state_io)
    {
        if (!RawRoundTrip(line, writeFrame, readFrame))
        {
            state_io.SkipWithError("round trip failed");
            break;
        }
    }
}
} // namespace

BENCHMARK(BM_Dpv1OverTheRawLine)->UseRealTime();
BENCHMARK(BM_Dpv1ThroughTheChain)->UseRealTime();
BENCHMARK_MAIN();

// A DP-V1 class-2 write+read of a KelmarCom2 request through fieldmaster, linkserial and the
// simulated converter, against the very frames of that round trip sent over the raw simulated line.
//
// The raw half does not build its own frames: it takes the class-2 frames the chain put on the
// line (as the simulated slave received them) and sends them again through the same serial
// client that linkserial uses, frame by frame, each waiting for its answer. Only the frame count
// bit is kept alternating, as the station expects. What the ratio shows is the cost of the two
// libraries, the request and result queues and the notifications on top of the line itself.
#include <fieldmaster/fieldmaster.h>

#include "KMRSim/KMRSimController.h"
#include "KMRSim/KMRSimConverterServer.h"
#include "KMRSim/KMRSimProfibusSlave.h"
#include "KMRSim/KMRSimProtocol.h"

#include <KMRComm/KCSendTelegram.h>
#include <KMRPlatform/KMRSimSerial.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
constexpr uint8_t SLAVE = 1;
constexpr uint8_t SERVICE_SAP = 48; // the class-2 SAP the simulated slave hands out
constexpr uint8_t DPV1_READ = 0x5E;
constexpr uint8_t KC_ANSWER_START = 0x5A;
constexpr uint8_t FC_SDN_LOW = 0x4, FC_SDN_HIGH = 0x6;
constexpr int MAX_READS = 200;
constexpr uint32_t ANSWER_WAIT_MS = 2000;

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

bool WaitNotice(uintptr_t wParam_i)
{
    KMRMsg msg{};
    do
    {
        if (KMRMsgGet(nullptr, &msg, 20000) != 1)
        {
            return false;
        }
    } while (msg.wParam != wParam_i);
    return true;
}

bool NextResult(DPEResult& r_o)
{
    while (DPEReadResult(&r_o) != FM_OK)
    {
        if (!WaitNotice(4))
        {
            return false;
        }
    }
    return true;
}

// What the upload tool does: the driver on the sim: line, the slave opened, a class-2 connection.
bool OpenChain(const Rig& rig_i, uint32_t& id_o)
{
    const uint32_t message = KMRMsgRegister("SerialMessage");
    if (DPInit(nullptr, ("sim:" + rig_i.path).c_str()) != FM_OK || DPEnableCommThread(1) != FM_OK ||
        DPSetUserMsg(nullptr, KMRMsgGetCurrentThreadId(), message, 5) != FM_OK)
    {
        return false;
    }
    DPSlaveData d{};
    d.bClass1Connection = 1;
    d.bClass1MaxLength = 244;
    d.dwClass1Timeout = 200;
    d.bStationStatus = 0x88;
    d.bWatchdog1 = 0x10;
    d.bWatchdog2 = 0x10;
    d.bMinTsdr = 0x37;
    if (FM_RESULT_CODE(DPOpenSlave(SLAVE, &d, 5)) != FM_QUEUED || !WaitNotice(1))
    {
        return false;
    }
    DPAsyncResult open{};
    if (DPGetAsyncResult(&open) != FM_OK || open.iResult != FM_OK || DPECreateConnection(&id_o) != FM_OK)
    {
        return false;
    }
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
    {
        return false;
    }
    while (result.iType == FM_DPR_CLASS1_STARTED)
    {
        if (!NextResult(result))
        {
            return false;
        }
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
    {
        return false;
    }
    for (int attempt = 0; attempt < MAX_READS; ++attempt)
    {
        request = DPERequest{};
        request.dwConnection = id_i;
        request.iType = FM_DPE_READ;
        request.abParams[2] = 240;
        if (DPESendRequest(&request) != FM_OK || !NextResult(result) || result.iType != FM_DPR_READ_OK)
        {
            return false;
        }
        if (result.abContent[0] > 0)
        {
            return result.abContent[1] == KC_ANSWER_START;
        }
    }
    return false;
}

// ---- the frames of the chain, taken from what the slave received

bool IsSapFrame(const Bytes& frame_i, uint8_t dsap_i)
{
    return frame_i.size() >= 11 && frame_i[0] == 0x68 && (frame_i[5] & 0x80) != 0 && frame_i[7] == dsap_i;
}

bool IsPoll(const Bytes& frame_i)
{
    return IsSapFrame(frame_i, SERVICE_SAP) && frame_i[1] == 5;
}

// The frames of the chain as the slave received them: everything up to and including one
// write+read (opening the slave, the initiate, a first round trip), then one more round trip.
struct Recording
{
    std::vector<Bytes> setUp;
    std::vector<Bytes> roundTrip; // every frame: FDL status requests and DP cycle included
    Bytes readRequest;
    Bytes poll;
};

bool Record(Recording& recording_o)
{
    Rig rig;
    uint32_t id = 0;
    const KCSendTelegram telegram = VersionRequest();
    bool ok = OpenChain(rig, id) && ChainRoundTrip(id, telegram);
    const std::size_t before = rig.slave.GetFrameCount();
    ok = ok && ChainRoundTrip(id, telegram);
    const std::size_t after = rig.slave.GetFrameCount();
    const auto frames = rig.slave.GetFrames();
    DPExit();
    if (!ok || after > frames.size())
    {
        return false;
    }
    recording_o.setUp.assign(frames.begin(), frames.begin() + static_cast<long>(before));
    recording_o.roundTrip.assign(frames.begin() + static_cast<long>(before), frames.begin() + static_cast<long>(after));
    for (const Bytes& frame : recording_o.roundTrip)
    {
        if (IsPoll(frame))
        {
            recording_o.poll = frame;
        }
        else if (IsSapFrame(frame, SERVICE_SAP) && frame[9] == DPV1_READ)
        {
            recording_o.readRequest = frame;
        }
    }
    return !recording_o.poll.empty() && !recording_o.readRequest.empty();
}

// The class-2 frames among the last count_i frames the slave received (as far as it keeps them).
double Class2Frames(const KMRSimProfibusSlave& slave_i, std::size_t count_i)
{
    const auto frames = slave_i.GetFrames();
    double class2 = 0;
    for (std::size_t i = frames.size() - std::min(count_i, frames.size()); i < frames.size(); ++i)
    {
        class2 += IsSapFrame(frames[i], SERVICE_SAP) ? 1 : 0;
    }
    return class2;
}

// ---- over the raw line

class RawLine
{
public:
    explicit RawLine(const std::string& path_i) { m_bOk = m_client.Open("sim:" + path_i) == 0; }
    bool Ok() const { return m_bOk; }

    // One recorded frame out with the frame count bit toggled as the station expects, and its answer back.
    bool Exchange(Bytes frame_i, Bytes& answer_o)
    {
        constexpr uint8_t FCV = 0x10, FCB = 0x20;
        if ((frame_i[6] & FCV) != 0)
        {
            m_bFcb = !m_bFcb;
            frame_i[6] = static_cast<uint8_t>((frame_i[6] & ~FCB) | (m_bFcb ? FCB : 0));
            uint8_t sum = 0;
            for (std::size_t i = 4; i + 2 < frame_i.size(); ++i)
            {
                sum = static_cast<uint8_t>(sum + frame_i[i]);
            }
            frame_i[frame_i.size() - 2] = sum;
        }
        else
        {
            m_bFcb = (frame_i[6] & FCB) != 0;
        }
        if (m_client.Write(frame_i.data(), frame_i.size()) != 0)
        {
            return false;
        }
        answer_o.clear();
        const uint8_t service = frame_i[0] == 0x10 ? frame_i[3] & 0x0F : frame_i[6] & 0x0F;
        if (service == FC_SDN_LOW || service == FC_SDN_HIGH)
        {
            return true; // sent without acknowledgement: nothing comes back
        }
        while (answer_o.empty() || answer_o.size() < _Expected(answer_o))
        {
            uint8_t buffer[300];
            const int got = m_client.Read(buffer, sizeof(buffer), ANSWER_WAIT_MS);
            if (got <= 0)
            {
                return false;
            }
            answer_o.insert(answer_o.end(), buffer, buffer + got);
        }
        return true;
    }

private:
    // The length of the answer frame that starts the buffer.
    static std::size_t _Expected(const Bytes& answer_i)
    {
        switch (answer_i[0])
        {
        case 0xE5:
            return 1;
        case 0x10:
            return 6;
        case 0x68:
            return answer_i.size() < 2 ? 2 : answer_i[1] + 6u;
        default:
            return answer_i.size(); // not a frame start: take it as it is, the caller checks
        }
    }

    kmr::platform::SimSerialClient m_client;
    bool m_bOk = false;
    bool m_bFcb = false;
};

// A read answer with the KelmarCom2 answer in it: SD2, SAPs, function, slot, index, length, data.
int ReadAnswer(const Bytes& answer_i)
{
    if (answer_i.size() < 14 || answer_i[0] != 0x68 || answer_i[9] != DPV1_READ)
    {
        return -1;
    }
    if (answer_i[12] == 0)
    {
        return 0;
    }
    return answer_i[13] == KC_ANSWER_START ? 1 : -1;
}

// One write+read replayed: the recorded frames that pass the filter, each waiting for its
// answer, then reads again (as the chain does) while the answer is not ready yet.
template <typename Filter> bool RawRoundTrip(RawLine& line_i, const Recording& recording_i, Filter keep_i)
{
    Bytes answer;
    Bytes polled;
    for (const Bytes& frame : recording_i.roundTrip)
    {
        if (!keep_i(frame))
        {
            continue;
        }
        if (!line_i.Exchange(frame, answer))
        {
            return false;
        }
        if (IsPoll(frame))
        {
            polled = answer;
        }
    }
    for (int attempt = 0; attempt < MAX_READS; ++attempt)
    {
        const int state = ReadAnswer(polled);
        if (state != 0)
        {
            return state == 1;
        }
        if (!line_i.Exchange(recording_i.readRequest, answer) || !line_i.Exchange(recording_i.poll, polled))
        {
            return false;
        }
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
    const std::size_t before = rig.slave.GetFrameCount();
    for (auto _ : state_io)
    {
        if (!ChainRoundTrip(id, telegram))
        {
            state_io.SkipWithError("round trip failed");
            break;
        }
    }
    // Every frame on the line, the DP cycle's data exchanges included, and the class-2 ones.
    const std::size_t sent = rig.slave.GetFrameCount() - before;
    state_io.counters["frames"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kAvgIterations);
    state_io.counters["class2"] = benchmark::Counter(Class2Frames(rig.slave, sent), benchmark::Counter::kAvgIterations);
    DPExit();
}

// Argument 0: the class-2 frames of the round trip only; 1: every frame the chain sent in it.
void BM_Dpv1OverTheRawLine(benchmark::State& state_io)
{
    Recording recording;
    if (!Record(recording))
    {
        state_io.SkipWithError("the chain's frames could not be recorded");
        return;
    }
    Rig rig;
    RawLine line(rig.path);
    Bytes answer;
    bool ok = line.Ok();
    for (std::size_t i = 0; ok && i < recording.setUp.size(); ++i)
    {
        ok = line.Exchange(recording.setUp[i], answer);
    }
    if (!ok || !rig.slave.IsClass2Open())
    {
        state_io.SkipWithError("the recorded set-up was not answered");
        return;
    }
    const bool everyFrame = state_io.range(0) != 0;
    const auto keep = [everyFrame](const Bytes& frame_i) { return everyFrame || IsSapFrame(frame_i, SERVICE_SAP); };
    const std::size_t before = rig.slave.GetFrameCount();
    for (auto _ : state_io)
    {
        if (!RawRoundTrip(line, recording, keep))
        {
            state_io.SkipWithError("round trip failed");
            break;
        }
    }
    const std::size_t sent = rig.slave.GetFrameCount() - before;
    state_io.counters["frames"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kAvgIterations);
    state_io.counters["class2"] = benchmark::Counter(Class2Frames(rig.slave, sent), benchmark::Counter::kAvgIterations);
}
} // namespace

BENCHMARK(BM_Dpv1OverTheRawLine)->ArgName("every_frame")->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_Dpv1ThroughTheChain)->UseRealTime();
BENCHMARK_MAIN();

// KMRSimProfibusSlave: the simulated controller as a PROFIBUS DP-V1 slave, one FDL frame at a time.
#pragma once

#include "KMRSim/KMRSimProtocol.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct KMRSimProfibusSettings
{
    uint8_t address = 1;     // station address, 0 to 126
    uint16_t ident = 0x1811; // ident number; Set_Prm and Set_Slave_Add must name it
    uint8_t serviceSap = 48; // the SAP a class-2 initiate hands out
};

// A DP slave with six output and eight input bytes (configuration 0x20 x6, 0x10 x8) and a
// DP-V1 class-2 server whose slot 0, index 0 is the sign controller: a write carries one
// KelmarCom2 request, which is executed at once (faults applied by the protocol layer); its
// answer is handed out by the next read of slot 0, index 0 (oldest first) once the answer
// delay has passed; a read with nothing ready answers with data length 0.
//
// FDL: answers the FDL status request, SRD and SDA requests addressed to it (SDN and
// broadcasts get no answer); with the frame count bit valid, a repeated frame count bit
// gets the last answer again. DP: Slave_Diag (60), Set_Prm (61), Chk_Cfg (62), Get_Cfg (59),
// Global_Control (58), Rd_Inp (56), Rd_Outp (57), Set_Slave_Add (55), data exchange on the
// default SAP in data exchange only, the watchdog from Set_Prm. Class 2: initiate at the
// resource manager (SAP 49) hands out the service SAP and leaves the initiate answer there
// to be polled; read (0x5E), write (0x5F), idle (0x48) and abort (0x58) on the service SAP;
// negative answers for other slots, indexes, bad lengths and unknown functions. A request to
// an inactive SAP is refused with "no service activated".
// Thread safety: every operation may be called from any thread; one lock guards the state.
class KMRSimProfibusSlave
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    enum class EState
    {
        WaitPrm,
        WaitCfg,
        DataExchange
    };

    // The protocol must outlive this object. clock_i: the time for the watchdog and the
    // answer delay (empty: the steady clock).
    KMRSimProfibusSlave(KMRSimProtocol& protocol_i, const KMRSimProfibusSettings& settings_i, Clock clock_i = {});

    // One line per frame received and sent, and per DP event; empty: silent.
    void SetTrace(std::function<void(const std::string&)> trace_i);

    // The answer to one sound frame (as cut by KMRSimFdlSplitter); empty when it gets none.
    std::vector<uint8_t> Process(const uint8_t* frame_i, std::size_t size_i);

    EState GetState() const;
    uint8_t GetAddress() const;
    bool IsClass2Open() const;
    // The frames received (any address), oldest first: the last FRAME_HISTORY of them, so that
    // a simulator serving a cycling master for hours keeps a bounded memory.
    std::vector<std::vector<uint8_t>> GetFrames() const;
    // How many frames were received in all (not capped).
    std::size_t GetFrameCount() const;
    static constexpr std::size_t FRAME_HISTORY = 65536;
    // Output bytes of the last data exchange.
    std::vector<uint8_t> GetOutputs() const;

private:
    struct Request
    {
        uint8_t master = 0;
        uint8_t fc = 0;
        bool saps = false;
        uint8_t dsap = 0;
        uint8_t ssap = 0;
        std::vector<uint8_t> data;
    };
    struct Answer
    {
        std::chrono::steady_clock::time_point ready;
        std::vector<uint8_t> bytes;
    };

    std::vector<uint8_t> _Handle(const Request& request_i);
    std::vector<uint8_t> _DataExchange(const Request& request_i);
    std::vector<uint8_t> _SetPrm(const Request& request_i);
    std::vector<uint8_t> _ChkCfg(const Request& request_i);
    std::vector<uint8_t> _SetSlaveAdd(const Request& request_i);
    std::vector<uint8_t> _Initiate(const Request& request_i);
    std::vector<uint8_t> _Class2(const Request& request_i);
    void _Class2Write(const std::vector<uint8_t>& pdu_i);
    void _Class2Read(const std::vector<uint8_t>& pdu_i);
    std::vector<uint8_t> _Diagnosis() const;

    // Answer frames.
    std::vector<uint8_t> _Short(uint8_t master_i, uint8_t fc_i) const;
    std::vector<uint8_t> _Data(const Request& request_i, const std::vector<uint8_t>& data_i) const;
    static std::vector<uint8_t> _Ack() { return {0xE5}; }
    void _Trace(const std::string& line_i) const;

    KMRSimProtocol& m_protocol;
    KMRSimProfibusSettings m_settings;
    Clock m_clock;
    mutable std::mutex m_mtxState;
    std::function<void(const std::string&)> m_trace;

    EState m_eState = EState::WaitPrm;
    uint8_t m_ucAddress;
    bool m_bAddressLocked = false;
    bool m_bPrmFault = false;
    bool m_bCfgFault = false;
    bool m_bNotSupported = false;
    uint8_t m_ucMaster = 0xFF;
    std::chrono::milliseconds m_watchdog{0};
    std::chrono::steady_clock::time_point m_lastFrame;
    std::vector<uint8_t> m_outputs;

    // Frame count bit: the last answer per requesting station.
    int m_iLastFcbMaster = -1;
    bool m_bLastFcb = false;
    std::vector<uint8_t> m_lastAnswer;

    // Class-2 connection.
    bool m_bClass2Open = false;
    uint8_t m_ucClass2Master = 0;
    uint8_t m_ucClass2MasterSap = 0;
    std::vector<uint8_t> m_pendingPdu;
    std::deque<Answer> m_answers;

    std::deque<std::vector<uint8_t>> m_frames;
    std::size_t m_uiFramesReceived = 0;
};

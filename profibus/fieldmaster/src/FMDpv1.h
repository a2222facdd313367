// FMDpv1: the DP-V1 class-1 and class-2 connections of the DP master, run one step at a time.
#pragma once

#include <fieldmaster/fieldmaster.h>

#include <KMRPlatform/KMRTimedMutex.h>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>

#include <mutex>
#include <vector>

// What the connections need of the master: bus exchanges (called while the master holds its
// busy flag), the own station address, the clock and the result notification.
class IFMDpv1Bus
{
public:
    virtual ~IFMDpv1Bus() = default;
    // SendStatusRequest then SendSrd; the FDL result, the reply data in reply_o.
    virtual int32_t Dpv1Exchange(uint8_t address_i, uint8_t ssap_i, uint8_t dsap_i, const std::vector<uint8_t>& data_i,
                                 std::vector<uint8_t>& reply_o) = 0;
    virtual uint8_t OwnAddress(uint8_t address_i) = 0;
    virtual uint64_t NowMs() = 0;
    // A result was queued; posts the caller's notification when it asks for one.
    virtual void Dpv1ResultQueued() = 0;
};

// Connections, pending requests and results behind one lock (500 ms bounded waits). The
// caller's threads only touch the lists; all bus traffic runs in Step, which the master
// calls from its driver thread (or its open wait) with the busy flag held.
// Thread safety: every public operation may be called from any thread; Step from one at a time.
class FMDpv1
{
public:
    enum class ENotice
    {
        None,
        Started,
        Closed,
        Failed
    };

    explicit FMDpv1(IFMDpv1Bus& bus_i) : m_bus(bus_i) {}

    // The caller's operations (results as in fieldmaster.h).
    int32_t CreateConnection(uint32_t& id_o);
    int32_t DestroyConnection(uint32_t id_i);
    int32_t SendRequest(const DPERequest& request_i);
    int32_t ReadResult(DPEResult& result_o);

    // The DP state machine's class-1 operations; the connection identifier is the address.
    bool CreateClass1(uint8_t address_i, const DPSlaveData& data_i);
    void DestroyClass1(uint8_t address_i);
    // Queues a start or stop request for the slave's class-1 connection. StopClass1 answers
    // false when there is no connection to stop (for example after Clear): no notice will come.
    void StartClass1(uint8_t address_i, const DPSlaveData& data_i);
    bool StopClass1(uint8_t address_i);
    // Takes the oldest notice of the slave's class-1 connection.
    ENotice TakeNotice(uint8_t address_i);

    enum class EWork
    {
        None,    // nothing to do until a request arrives
        Timer,   // only idle timers of connected connections run
        Exchange // a request or an exchange is under way
    };
    EWork HasWork();
    // One DP-V1 step: hand pending requests to idle connections, run the next connection.
    void Step();
    // Drops connections, requests and results.
    void Clear();

private:
    struct Connection
    {
        uint32_t id = 0;
        uint64_t serial = 0; // tells a re-created connection with the same identifier apart
        bool class2 = true;
        int state = 0;
        bool hasRequest = false;
        DPERequest request{};
        uint64_t timerMs = 0; // start of the running timer
        uint8_t remote = 0;
        uint8_t masterSap = 50;
        uint8_t slaveSap = 0;
        uint32_t sendTimeout = 0; // T in 10 ms units
        uint32_t maxLength = 240;
        bool closingNotice = false;
        std::deque<ENotice> notices;
    };

    void _StepClass2(Connection& c_i, std::vector<DPEResult>& results_o);
    void _StepClass1(Connection& c_i, std::vector<DPEResult>& results_o);
    // Abort raised by the master with reason_i: result 9, Abort PDU, state 8 (or 1 when answered).
    void _Abort(Connection& c_i, uint8_t subnet_i, uint8_t reason_i, bool report_i, std::vector<DPEResult>& results_o);
    int32_t _Exchange(Connection& c_i, uint8_t dsap_i, const std::vector<uint8_t>& pdu_i,
                      std::vector<uint8_t>& reply_o);
    bool _Expired(const Connection& c_i, uint32_t units_i);
    void _Push(std::vector<DPEResult>& results_o, const Connection& c_i, int32_t type_i,
               std::initializer_list<uint8_t> content_i = {});
    static std::vector<uint8_t> _RequestPdu(const DPERequest& request_i);

    IFMDpv1Bus& m_bus;
    kmr::platform::TimedMutex m_mtx;
    std::map<uint32_t, Connection> m_connections;
    std::deque<DPERequest> m_pending;
    std::deque<DPEResult> m_results;
    uint32_t m_dwCursor = 0;
    uint64_t m_uNextSerial = 1;
};

// FMDpv1: DP-V1 connections: request and result lists, class-2 and class-1 state machines.
#include "FMDpv1.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace
{
// Every lock in these operations waits at most this long; when the lock is not taken, the
// operation fails, does nothing, or (in HasWork) reports Exchange.
constexpr auto LOCK_WAIT = std::chrono::milliseconds(500);
// Class-2 identifiers are 0x10000 plus a number from 0 to 0xFFFF, while class-1 identifiers are
// slave addresses below 256, so the two kinds never share a key in m_connections.
constexpr uint32_t CLASS2_FLAG = 0x10000;
constexpr uint8_t SAP_RM = 49;     // the slave's resource manager takes the initiate
constexpr uint8_t SAP_CLASS2 = 50; // the master's class-2 SAP
constexpr uint8_t SAP_CLASS1 = 51; // class-1 frames go from 51 to 51
// What a frame carries besides the PDU header: initiate header 16 bytes, read/write 4.
constexpr std::size_t MAX_INITIATE_ADDRESSES = 228;
// Caps the maximum length agreed at initiate and the length of any write or transport request.
constexpr uint32_t MAX_DATA_LENGTH = 240;

constexpr uint8_t PDU_INITIATE = 0x57;
constexpr uint8_t PDU_RM = 0x56;
constexpr uint8_t PDU_READ = 0x5E;
constexpr uint8_t PDU_WRITE = 0x5F;
constexpr uint8_t PDU_TRANSPORT = 0x51;
constexpr uint8_t PDU_IDLE = 0x48;
constexpr uint8_t PDU_ABORT = 0x58;
constexpr uint8_t PDU_ALARM_ACK = 0x5C;
// Set in the first byte of a reply, it marks a negative response: a refused initiate arrives as
// 0x57 | 0x80 = 0xD7.
constexpr uint8_t PDU_ERROR = 0x80;

// Class-2 states.
enum : int
{
    C2_START = 0,
    C2_CLOSED = 1,
    C2_INITIATE_SENT = 2,
    C2_WAIT_INITIATE = 3,
    C2_CONNECTED = 4,
    C2_REQUEST_SENT = 5,
    C2_IDLE_SENT = 7,
    C2_ABORT_SENT = 8
};
// Class-1 states.
enum : int
{
    C1_START = 0,
    C1_STOPPED = 1,
    C1_STARTED = 2
};

// Offsets are counted with abParams starting at 8, so _Param(r, 10) reads abParams[2]; every
// caller passes an offset of 8 or more.
uint8_t _Param(const DPERequest& r_i, std::size_t offset_i)
{
    return r_i.abParams[offset_i - 8];
}

// Only these three request types may run on a connected class-2 connection.
bool _IsDataRequest(int32_t type_i)
{
    return type_i == FM_DPE_READ || type_i == FM_DPE_WRITE || type_i == FM_DPE_TRANSPORT;
}

// The reply data of an exchange that brought data.
bool _HasData(int32_t fdl_i, const std::vector<uint8_t>& reply_i)
{
    return (fdl_i == FDL_DL || fdl_i == FDL_DH) && !reply_i.empty();
}
} // namespace

// Scans numbers upward from 0 and takes the first free one, so the lowest freed identifier is
// reused; the fresh serial tells it apart from the destroyed connection. Fails once all 65536
// numbers are taken.
int32_t FMDpv1::CreateConnection(uint32_t& id_o)
{
    std::unique_lock<kmr::platform::TimedMutex> lock(m_mtx, LOCK_WAIT);
    if (!lock.owns_lock())
    {
        return FM_ERR_FAILED;
    }
    for (uint32_t number = 0; number <= 0xFFFF; ++number)
    {
        const uint32_t id = CLASS2_FLAG + number;
        if (m_connections.count(id) == 0)
        {
            try
            {
                Connection c;
                c.id = id;
                c.serial = m_uNextSerial++;
                c.class2 = true;
                c.masterSap = SAP_CLASS2;
                m_connections.emplace(id, c);
            }
            catch (const std::bad_alloc&)
            {
                return FM_ERR_FAILED;
            }
            id_o = id;
            return FM_OK;
        }
    }
    return FM_ERR_FAILED;
}

int32_t FMDpv1::DestroyConnection(uint32_t id_i)
{
    // Class-1 identifiers lack the flag and are refused here; only DestroyClass1 removes them.
    if ((id_i & CLASS2_FLAG) == 0)
    {
        return FM_ERR_FAILED;
    }
    std::unique_lock<kmr::platform::TimedMutex> lock(m_mtx, LOCK_WAIT);
    if (!lock.owns_lock())
    {
        return FM_ERR_FAILED;
    }
    if (m_connections.erase(id_i) == 0)
    {
        return FM_ERR_FAILED;
    }
    // Drops the connection's queued requests as well; results it already produced stay in
    // m_results for ReadResult.
    std::erase_if(m_pending, [id_i](const DPERequest& r_i) { return r_i.dwConnection == id_i; });
    return FM_OK;
}

// Only queues the request; the connection must exist now, and Step hands it over later. Several
// requests for one connection run one at a time in the order they were queued.
int32_t FMDpv1::SendRequest(const DPERequest& request_i)
{
    std::unique_lock<kmr::platform::TimedMutex> lock(m_mtx, LOCK_WAIT);
    if (!lock.owns_lock() || m_connections.count(request_i.dwConnection) == 0)
    {
        return FM_ERR_FAILED;
    }
    try
    {
        m_pending.push_back(request_i);
    }
    catch (const std::bad_alloc&)
    {
        return FM_ERR_FAILED;
    }
    return FM_OK;
}

int32_t FMDpv1::ReadResult(DPEResult& result_o)
{
    std::unique_lock<kmr::platform::TimedMutex> lock(m_mtx, LOCK_WAIT);
    if (!lock.owns_lock())
    {
        return FM_ERR_FAILED;
    }
    if (m_results.empty())
    {
        return FM_NO_RESULT;
    }
    // Results come out oldest first.
    result_o = m_results.front();
    m_results.pop_front();
    return FM_OK;
}

// operator[] replaces any connection already at this address, and the new serial makes a Step
// still running on the old one drop its outcome.
bool FMDpv1::CreateClass1(uint8_t address_i, const DPSlaveData& data_i)
{
    std::unique_lock<kmr::platform::TimedMutex> lock(m_mtx, LOCK_WAIT);
    if (!lock.owns_lock())
    {
        return false;
    }
    try
    {
        Connection c;
        c.id = address_i;
        c.serial = m_uNextSerial++;
        c.class2 = false;
        c.masterSap = SAP_CLASS1;
        c.slaveSap = SAP_CLASS1;
        c.remote = address_i;
        m_connections[address_i] = c;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

void FMDpv1::DestroyClass1(uint8_t address_i)
{
    std::unique_lock<kmr::platform::TimedMutex> lock(m_mtx, LOCK_WAIT);
    if (lock.owns_lock())
    {
        // When the lock is not taken within the wait, nothing is removed and the caller is not
        // told.
        m_connections.erase(address_i);
        std::erase_if(m_pending, [address_i](const DPERequest& r_i) { return r_i.dwConnection == address_i; });
    }
}

// Packs the maximum length into abParams[0], the parameter byte into abParams[1] and the 4-byte
// time-out into abParams[4..7] in host byte order; _StepClass1 reads them back from the same
// positions. A failed SendRequest goes unreported.
void FMDpv1::StartClass1(uint8_t address_i, const DPSlaveData& data_i)
{
    DPERequest request{};
    request.dwConnection = address_i;
    request.iType = FM_DPE_START;
    request.abParams[0] = data_i.bClass1MaxLength;
    request.abParams[1] = data_i.bClass1Parameter;
    std::memcpy(&request.abParams[4], &data_i.dwClass1Timeout, 4);
    SendRequest(request);
}

bool FMDpv1::StopClass1(uint8_t address_i)
{
    DPERequest request{};
    request.dwConnection = address_i;
    request.iType = FM_DPE_STOP;
    return SendRequest(request) == FM_OK;
}

FMDpv1::ENotice FMDpv1::TakeNotice(uint8_t address_i)
{
    std::unique_lock<kmr::platform::TimedMutex> lock(m_mtx, LOCK_WAIT);
    if (!lock.owns_lock())
    {
        return ENotice::None;
    }
    auto it = m_connections.find(address_i);
    if (it == m_connections.end() || it->second.notices.empty())
    {
        return ENotice::None;
    }
    const ENotice notice = it->second.notices.front();
    it->second.notices.pop_front();
    return notice;
}

// A lock that cannot be taken reports Exchange, so the caller keeps stepping rather than sleeping.
// A class-2 connection in any state other than CLOSED or CONNECTED, including START, needs
// exchanges; connected ones need only their idle timer.
FMDpv1::EWork FMDpv1::HasWork()
{
    std::unique_lock<kmr::platform::TimedMutex> lock(m_mtx, LOCK_WAIT);
    if (!lock.owns_lock() || !m_pending.empty())
    {
        return EWork::Exchange;
    }
    EWork work = EWork::None;
    for (const auto& [id, c] : m_connections)
    {
        if (c.hasRequest || (c.class2 && c.state != C2_CLOSED && c.state != C2_CONNECTED))
        {
            return EWork::Exchange;
        }
        if (c.class2 && c.state == C2_CONNECTED)
        {
            work = EWork::Timer;
        }
    }
    return work;
}

void FMDpv1::Clear()
{
    // Waits for the lock without a bound. m_uNextSerial is kept, so a Step already running finds
    // no matching connection and drops its results.
    std::lock_guard<kmr::platform::TimedMutex> lock(m_mtx);
    m_connections.clear();
    m_pending.clear();
    m_results.clear();
    m_dwCursor = 0;
}

void FMDpv1::Step()
{
    Connection work;
    {
        std::unique_lock<kmr::platform::TimedMutex> lock(m_mtx, LOCK_WAIT);
        if (!lock.owns_lock())
        {
            return;
        }
        // Requests for vanished connections are dropped; an idle connection takes the first
        // request queued for it, and later ones for a busy connection stay in order.
        for (auto it = m_pending.begin(); it != m_pending.end();)
        {
            auto c = m_connections.find(it->dwConnection);
            if (c == m_connections.end())
            {
                it = m_pending.erase(it);
                continue;
            }
            if (!c->second.hasRequest)
            {
                c->second.hasRequest = true;
                c->second.request = *it;
                it = m_pending.erase(it);
                continue;
            }
            ++it;
        }
        if (m_connections.empty())
        {
            return;
        }
        // Round robin over identifiers: upper_bound picks the first identifier after the one run
        // last and wraps to the start. With identifiers 3, 7 and 0x10000 and the cursor at 7,
        // 0x10000 runs next, then 3.
        auto next = m_connections.upper_bound(m_dwCursor);
        if (next == m_connections.end())
        {
            next = m_connections.begin();
        }
        m_dwCursor = next->first;
        // The connection is copied, so bus exchanges run without the lock and callers can queue
        // requests or read results meanwhile.
        work = next->second;
    }

    std::vector<DPEResult> results;
    if (work.class2)
    {
        _StepClass2(work, results);
    }
    else
    {
        _StepClass1(work, results);
    }

    {
        std::lock_guard<kmr::platform::TimedMutex> lock(m_mtx);
        auto it = m_connections.find(work.id);
        if (it == m_connections.end() || it->second.serial != work.serial)
        {
            return; // destroyed (and perhaps created anew) meanwhile: its results go with it
        }
        // Steps and the slaves' state machines run on one thread at a time (the master's
        // busy flag), so nothing else changed this connection meanwhile.
        it->second = std::move(work);
        for (const DPEResult& r : results)
        {
            m_results.push_back(r);
        }
    }
    // Notifies once per queued result, after the lock is released.
    for (std::size_t i = 0; i < results.size(); ++i)
    {
        m_bus.Dpv1ResultQueued();
    }
}

bool FMDpv1::_Expired(const Connection& c_i, uint32_t units_i)
{
    // Units are 10 ms: a sendTimeout of 300 expires 3000 ms after timerMs.
    return m_bus.NowMs() - c_i.timerMs >= static_cast<uint64_t>(units_i) * 10u;
}

// The content bytes go to the start of abContent, and the rest stays zero.
void FMDpv1::_Push(std::vector<DPEResult>& results_o, const Connection& c_i, int32_t type_i,
                   std::initializer_list<uint8_t> content_i)
{
    DPEResult r{};
    r.iType = type_i;
    r.dwConnection = c_i.id;
    std::copy(content_i.begin(), content_i.end(), r.abContent);
    results_o.push_back(r);
}

int32_t FMDpv1::_Exchange(Connection& c_i, uint8_t dsap_i, const std::vector<uint8_t>& pdu_i,
                          std::vector<uint8_t>& reply_o)
{
    return m_bus.Dpv1Exchange(c_i.remote, c_i.masterSap, dsap_i, pdu_i, reply_o);
}

// The first four PDU bytes are function, slot, index and length, taken from abParams[0..2]. A
// write or transport request appends length data bytes from abParams[3] onward, so a write of 2
// bytes gives a 6-byte PDU. A read carries only the requested length, and every type other than
// read, alarm acknowledge and write is sent as transport.
std::vector<uint8_t> FMDpv1::_RequestPdu(const DPERequest& r_i)
{
    const uint8_t slot = _Param(r_i, 8);
    const uint8_t index = _Param(r_i, 9);
    const uint8_t length = _Param(r_i, 10);
    switch (r_i.iType)
    {
    case FM_DPE_READ:
        return {PDU_READ, slot, index, length};
    case FM_DPE_ALARM_ACK:
        return {PDU_ALARM_ACK, slot, index, length};
    default:
    {
        std::vector<uint8_t> pdu{r_i.iType == FM_DPE_WRITE ? PDU_WRITE : PDU_TRANSPORT, slot, index, length};
        pdu.insert(pdu.end(), &r_i.abParams[3], &r_i.abParams[3] + length);
        return pdu;
    }
    }
}

// The first content byte 1 marks an abort raised by the master; aborts received from the slave
// carry 0 in the same place.
void FMDpv1::_Abort(Connection& c_i, uint8_t subnet_i, uint8_t reason_i, bool report_i,
                    std::vector<DPEResult>& results_o)
{
    if (report_i)
    {
        _Push(results_o, c_i, FM_DPR_ABORT, {1, 0, 0, 0, subnet_i, reason_i});
    }
    std::vector<uint8_t> reply;
    const int32_t fdl = _Exchange(c_i, c_i.slaveSap, {PDU_ABORT, subnet_i, reason_i, 0x00}, reply);
    // A local FDL error drops the request and goes back to START, which the next step turns into
    // CLOSED.
    if (fdl == FDL_LOCAL_ERROR)
    {
        _Push(results_o, c_i, FM_DPR_FDL_FAILURE);
        c_i.state = C2_START;
        c_i.hasRequest = false;
        return;
    }
    // An acknowledged Abort closes at once; otherwise ABORT_SENT polls for the acknowledgement
    // until the send time-out.
    if (fdl == FDL_OK || fdl == FDL_NR || _HasData(fdl, reply))
    {
        _Push(results_o, c_i, FM_DPR_CLOSED);
        c_i.state = C2_CLOSED;
        return;
    }
    c_i.timerMs = m_bus.NowMs();
    c_i.state = C2_ABORT_SENT;
}

// Each call makes at most a few exchanges, chosen by the connection's state, and appends its
// results for Step to queue.
void FMDpv1::_StepClass2(Connection& c, std::vector<DPEResult>& results_o)
{
    std::vector<uint8_t> reply;
    // A reset puts the connection back to its start from any state.
    if (c.hasRequest && c.request.iType == FM_DPE_RESET)
    {
        c.hasRequest = false;
        c.state = C2_START;
        _Push(results_o, c, FM_DPR_RESET);
        return;
    }
    // Only a local FDL error counts as a failure here; every caller returns at once when this
    // reports true.
    const auto failFdl = [&](int32_t fdl_i)
    {
        if (fdl_i != FDL_LOCAL_ERROR)
        {
            return false;
        }
        _Push(results_o, c, FM_DPR_FDL_FAILURE);
        c.state = C2_START;
        c.hasRequest = false;
        return true;
    };
    // Reports an abort and the closing without sending any Abort PDU.
    const auto closeWith = [&](uint8_t received_i, uint8_t subnet_i, uint8_t reason_i)
    {
        _Push(results_o, c, FM_DPR_ABORT, {received_i, 0, 0, 0, subnet_i, reason_i});
        _Push(results_o, c, FM_DPR_CLOSED);
        c.state = C2_CLOSED;
        c.hasRequest = false;
    };
    // The running request's answer arrived: results 2/4/6 or 3/5/7.
    const auto answerRequest = [&](const std::vector<uint8_t>& pdu_i)
    {
        // The reply's first byte equal to the request's function means success. Otherwise
        // takeAnswer has already matched it with the error bit masked, so the reply is negative
        // and its bytes 1 to 3 become the error content.
        const uint8_t function = _RequestPdu(c.request)[0];
        const int32_t base = c.request.iType == FM_DPE_READ    ? FM_DPR_READ_OK
                             : c.request.iType == FM_DPE_WRITE ? FM_DPR_WRITE_OK
                                                               : FM_DPR_TRANSPORT_OK;
        DPEResult r{};
        r.dwConnection = c.id;
        if (pdu_i[0] == function)
        {
            r.iType = base;
            const uint8_t length = pdu_i.size() > 3 ? pdu_i[3] : 0;
            r.abContent[0] = length;
            if (base != FM_DPR_WRITE_OK)
            {
                // Copies at most the reply's length byte, bounded by the data actually received
                // and by abContent less one byte. A read of length 10 whose reply holds only 6
                // data bytes reports 6 in abContent[0].
                const std::size_t count =
                    std::min<std::size_t>({length, pdu_i.size() > 4 ? pdu_i.size() - 4 : 0, sizeof(r.abContent) - 1});
                std::copy_n(pdu_i.begin() + 4, count, r.abContent + 1);
                r.abContent[0] = static_cast<uint8_t>(count);
            }
        }
        else
        {
            r.iType = base + 1;
            for (std::size_t i = 0; i < 3 && i + 1 < pdu_i.size(); ++i)
            {
                r.abContent[i] = pdu_i[i + 1];
            }
        }
        results_o.push_back(r);
        c.hasRequest = false;
        c.state = C2_CONNECTED;
        c.timerMs = m_bus.NowMs();
    };

    // An answer with data to a frame of states 4, 5 and 7 (the request, Idle or a poll); the
    // answer may come with the reply to the frame itself or to a later poll.
    std::function<void(const std::vector<uint8_t>&, bool)> takeAnswer =
        [&](const std::vector<uint8_t>& pdu_i, bool answerIdle_i)
    {
        // An Abort from the slave closes the connection with the received flag 0.
        if (pdu_i[0] == PDU_ABORT)
        {
            closeWith(0, pdu_i.size() > 1 ? pdu_i[1] : 0, pdu_i.size() > 2 ? pdu_i[2] : 0);
            return;
        }
        if (pdu_i[0] == PDU_IDLE)
        {
            if (c.state == C2_IDLE_SENT)
            {
                c.state = C2_CONNECTED;
                c.timerMs = m_bus.NowMs();
            }
            else if (answerIdle_i)
            {
                // The slave's Idle is answered with Idle; its reply may already carry the answer.
                std::vector<uint8_t> idleReply;
                const int32_t fdl = _Exchange(c, c.slaveSap, {PDU_IDLE}, idleReply);
                if (!failFdl(fdl) && _HasData(fdl, idleReply))
                {
                    takeAnswer(idleReply, false);
                }
            }
            return;
        }
        // The answer matches the request with its error bit masked: a read request 0x5E accepts
        // 0x5E and 0xDE.
        if (c.state == C2_REQUEST_SENT && (pdu_i[0] & ~PDU_ERROR) == _RequestPdu(c.request)[0])
        {
            answerRequest(pdu_i);
            return;
        }
        // Any other PDU, or an answer arriving in a state that expects none, aborts the connection
        // as unexpected.
        c.hasRequest = false;
        _Abort(c, 0, FM_ABORT_UNEXPECTED, true, results_o);
    };

    switch (c.state)
    {
    // No exchange here; a queued initiate waits for the next step.
    case C2_START:
        c.state = C2_CLOSED;
        return;
    case C2_CLOSED:
    {
        if (!c.hasRequest)
        {
            return;
        }
        const DPERequest& r = c.request;
        // A closed connection accepts only an initiate; any other request gets an abort result and
        // a closed result.
        if (r.iType != FM_DPE_INITIATE)
        {
            closeWith(1, 0, FM_ABORT_STATE);
            return;
        }
        // The remote address comes from byte 8, and the send time-out comes from abParams[4..7] in
        // 10 ms units. The timer starts at the first send, so retries count against it.
        c.remote = _Param(r, 8);
        uint32_t timeout = 0;
        std::memcpy(&timeout, &r.abParams[4], 4);
        c.sendTimeout = timeout;
        c.timerMs = m_bus.NowMs();
        c.state = C2_INITIATE_SENT;
        [[fallthrough]];
    }
    case C2_INITIATE_SENT:
    {
        const DPERequest& r = c.request;
        // The two address lengths sit at bytes 25 and 27, and their address bytes are copied from
        // abParams[20] onward. Lengths 2 and 3 give 5 address bytes and a 21-byte PDU.
        const std::size_t addresses = static_cast<std::size_t>(_Param(r, 25)) + _Param(r, 27);
        if (addresses > MAX_INITIATE_ADDRESSES || c.sendTimeout > 0xFFFF)
        {
            // The initiate PDU would not fit in one frame, or its two bytes would carry
            // another send time-out than the one this connection times itself by.
            _Push(results_o, c, FM_DPR_NOT_ACCEPTED, {0});
            c.hasRequest = false;
            c.state = C2_CLOSED;
            return;
        }
        // The send time-out travels high byte first in PDU bytes 4 and 5, and bytes 20 and 21 go
        // in swapped order.
        std::vector<uint8_t> pdu{PDU_INITIATE,
                                 c.remote,
                                 m_bus.OwnAddress(c.remote),
                                 0x31,
                                 static_cast<uint8_t>(c.sendTimeout >> 8),
                                 static_cast<uint8_t>(c.sendTimeout),
                                 _Param(r, 16),
                                 _Param(r, 17),
                                 _Param(r, 18),
                                 _Param(r, 19),
                                 _Param(r, 21),
                                 _Param(r, 20),
                                 _Param(r, 24),
                                 _Param(r, 25),
                                 _Param(r, 26),
                                 _Param(r, 27)};
        pdu.insert(pdu.end(), &r.abParams[20], &r.abParams[20] + addresses);
        const int32_t fdl = _Exchange(c, SAP_RM, pdu, reply);
        if (failFdl(fdl))
        {
            return;
        }
        // The slave's reply gives, in byte 1, the data SAP used for every later frame of this
        // connection and, in bytes 2 and 3, its own send time-out high byte first. If that
        // time-out is longer than this connection's, the connection is aborted.
        if (_HasData(fdl, reply) && reply[0] == PDU_RM && reply.size() >= 4)
        {
            c.slaveSap = reply[1];
            const uint32_t slaveTimeout = static_cast<uint32_t>(reply[2] << 8 | reply[3]);
            if (slaveTimeout > c.sendTimeout)
            {
                c.hasRequest = false;
                c.state = C2_CONNECTED; // the Abort PDU goes to the data SAP just learned
                _Abort(c, 0, FM_ABORT_SEND_TIMEOUT, true, results_o);
                return;
            }
            c.state = C2_WAIT_INITIATE;
            c.timerMs = m_bus.NowMs();
            return;
        }
        // Data that is not the expected reply closes the connection with the initiate abort
        // reason.
        if (_HasData(fdl, reply))
        {
            closeWith(1, 0, FM_ABORT_INITIATE);
            return;
        }
        // The state stays INITIATE_SENT, so the next step sends the whole initiate PDU again.
        if (fdl == FDL_RR || fdl == FDL_NO_REPLY)
        {
            // Sent again on the next step until the send time-out runs out.
            if (_Expired(c, c.sendTimeout))
            {
                closeWith(1, 0, FM_ABORT_TIMEOUT);
            }
            return;
        }
        // Any other FDL result becomes the abort reason byte itself.
        closeWith(1, 0, static_cast<uint8_t>(fdl));
        return;
    }
    case C2_WAIT_INITIATE:
    {
        // Empty frames to the slave's data SAP poll for its initiate response.
        const int32_t fdl = _Exchange(c, c.slaveSap, {}, reply);
        if (failFdl(fdl))
        {
            return;
        }
        if (!_HasData(fdl, reply))
        {
            // NR, OK and no-reply keep polling until the send time-out, which then sends an Abort
            // PDU; any other FDL result closes at once with that result as the reason.
            if (fdl != FDL_NR && fdl != FDL_OK && fdl != FDL_NO_REPLY)
            {
                closeWith(1, 0, static_cast<uint8_t>(fdl));
            }
            else if (_Expired(c, c.sendTimeout))
            {
                c.hasRequest = false;
                _Abort(c, 0, FM_ABORT_TIMEOUT, true, results_o);
            }
            return;
        }
        if (reply[0] == PDU_INITIATE)
        {
            DPEResult ok{};
            ok.iType = FM_DPR_INITIATE_OK;
            ok.dwConnection = c.id;
            // Reply bytes 2 to 5 go to abContent[0..3]; the identifier in bytes 6 and 7, high byte
            // first, goes to abContent[4..7] in host order.
            for (std::size_t i = 0; i < 4 && i + 2 < reply.size(); ++i)
            {
                ok.abContent[i] = reply[i + 2];
            }
            const uint32_t ident = reply.size() >= 8 ? static_cast<uint32_t>(reply[6] << 8 | reply[7]) : 0;
            std::memcpy(&ok.abContent[4], &ident, 4);
            if (reply.size() > 8)
            {
                // Up to 259 further bytes fill abContent[8..266], leaving abContent[267] for the
                // maximum length.
                std::copy_n(reply.begin() + 8, std::min<std::size_t>(reply.size() - 8, 259), ok.abContent + 8);
            }
            const uint8_t maxLength = reply.size() > 1 ? reply[1] : 0;
            ok.abContent[267] = maxLength;
            // The slave's maximum length is capped, so an offered 250 allows requests of at most
            // 240 bytes.
            c.maxLength = std::min<uint32_t>(maxLength, MAX_DATA_LENGTH);
            results_o.push_back(ok);
            c.hasRequest = false;
            c.state = C2_CONNECTED;
            c.timerMs = m_bus.NowMs();
            return;
        }
        // A refused initiate reports the reply's three error bytes and closes without an Abort
        // PDU.
        if (reply[0] == (PDU_INITIATE | PDU_ERROR))
        {
            _Push(results_o, c, FM_DPR_INITIATE_REFUSED,
                  {reply.size() > 1 ? reply[1] : uint8_t(0), reply.size() > 2 ? reply[2] : uint8_t(0),
                   reply.size() > 3 ? reply[3] : uint8_t(0)});
            _Push(results_o, c, FM_DPR_CLOSED);
            c.hasRequest = false;
            c.state = C2_CLOSED;
            return;
        }
        if (reply[0] == PDU_ABORT)
        {
            closeWith(0, reply.size() > 1 ? reply[1] : 0, reply.size() > 2 ? reply[2] : 0);
            return;
        }
        c.hasRequest = false;
        _Abort(c, 0, FM_ABORT_UNEXPECTED, true, results_o);
        return;
    }
    case C2_CONNECTED:
    {
        if (!c.hasRequest)
        {
            // With no request, an Idle PDU goes out once the send time-out passes since the last
            // activity, and its reply may already bring a PDU to handle.
            if (_Expired(c, c.sendTimeout))
            {
                const int32_t fdl = _Exchange(c, c.slaveSap, {PDU_IDLE}, reply);
                if (failFdl(fdl))
                {
                    return;
                }
                c.state = C2_IDLE_SENT;
                c.timerMs = m_bus.NowMs();
                if (_HasData(fdl, reply))
                {
                    takeAnswer(reply, true);
                }
            }
            return;
        }
        const DPERequest& r = c.request;
        // An abort asked for by the caller takes its subnet and reason from bytes 8 and 9 and is
        // not reported as an abort result; only its closing is.
        if (r.iType == FM_DPE_ABORT)
        {
            c.hasRequest = false;
            _Abort(c, _Param(r, 8), _Param(r, 9), false, results_o);
            return;
        }
        // Any other request, such as a second initiate, aborts the connection with the state
        // reason.
        if (!_IsDataRequest(r.iType))
        {
            c.hasRequest = false;
            _Abort(c, 0, FM_ABORT_STATE, true, results_o);
            return;
        }
        const uint8_t length = _Param(r, 10);
        // A request that is too long is refused without an exchange, and the connection stays
        // CONNECTED.
        if (length > c.maxLength || (r.iType != FM_DPE_READ && length > MAX_DATA_LENGTH))
        {
            _Push(results_o, c, FM_DPR_NOT_ACCEPTED, {0});
            c.hasRequest = false;
            return;
        }
        const int32_t fdl = _Exchange(c, c.slaveSap, _RequestPdu(r), reply);
        if (failFdl(fdl))
        {
            return;
        }
        // The state changes before the reply is examined, so takeAnswer treats an immediate answer
        // as the request's own.
        c.state = C2_REQUEST_SENT;
        c.timerMs = m_bus.NowMs();
        if (_HasData(fdl, reply))
        {
            takeAnswer(reply, true);
        }
        return;
    }
    case C2_REQUEST_SENT:
    case C2_IDLE_SENT:
    {
        const int32_t fdl = _Exchange(c, c.slaveSap, {}, reply);
        if (failFdl(fdl))
        {
            return;
        }
        if (!_HasData(fdl, reply))
        {
            // Polling continues for three send time-outs counted from the frame that was sent,
            // because sending restarted the timer.
            if (_Expired(c, c.sendTimeout * 3))
            {
                c.hasRequest = false;
                _Abort(c, 0, FM_ABORT_TIMEOUT, true, results_o);
            }
            return;
        }
        takeAnswer(reply, true);
        return;
    }
    case C2_ABORT_SENT:
    {
        // Empty frames poll until the slave acknowledges the Abort; if it does not before the send
        // time-out, the connection closes with the close time-out reason, marked as raised by the
        // master.
        const int32_t fdl = _Exchange(c, c.slaveSap, {}, reply);
        if (failFdl(fdl))
        {
            return;
        }
        if (fdl == FDL_OK || fdl == FDL_NR || _HasData(fdl, reply))
        {
            _Push(results_o, c, FM_DPR_CLOSED);
            c.state = C2_CLOSED;
        }
        else if (_Expired(c, c.sendTimeout))
        {
            closeWith(1, 0, FM_ABORT_CLOSE_TIMEOUT);
        }
        return;
    }
    default:
        // An unknown state falls back to START, which the next step turns into CLOSED.
        c.state = C2_START;
        return;
    }
}

// Start and stop need no bus traffic. A read, write or alarm acknowledge runs its whole exchange
// within this one step, polling until an answer comes or the time-out T runs out.
void FMDpv1::_StepClass1(Connection& c, std::vector<DPEResult>& results_o)
{
    if (c.state == C1_START)
    {
        c.state = C1_STOPPED;
    }
    if (!c.hasRequest)
    {
        return;
    }
    // The request is copied before its flag is cleared, so every path below ends with no request
    // held.
    const DPERequest r = c.request;
    c.hasRequest = false;
    if (r.iType == FM_DPE_STOP)
    {
        // A stopped result comes only if the connection had been started, but the Closed notice is
        // queued every time.
        if (c.state == C1_STARTED)
        {
            _Push(results_o, c, FM_DPR_CLASS1_STOPPED);
        }
        c.notices.push_back(ENotice::Closed);
        c.state = C1_STOPPED;
        return;
    }
    if (r.iType == FM_DPE_START)
    {
        // A second start ends the running connection with code 1 and no notice; the state goes to
        // START, which the next step makes STOPPED.
        if (c.state == C1_STARTED)
        {
            _Push(results_o, c, FM_DPR_CLASS1_ENDED, {1});
            c.state = C1_START;
            return;
        }
        c.maxLength = r.abParams[0];
        std::memcpy(&c.sendTimeout, &r.abParams[4], 4);
        _Push(results_o, c, FM_DPR_CLASS1_STARTED);
        c.notices.push_back(ENotice::Started);
        c.state = C1_STARTED;
        return;
    }
    // Any other request type is dropped without a result.
    if (r.iType != FM_DPE_READ && r.iType != FM_DPE_WRITE && r.iType != FM_DPE_ALARM_ACK)
    {
        return;
    }
    if (c.state != C1_STARTED)
    {
        _Push(results_o, c, FM_DPR_CLASS1_REQUEST_ENDED, {2});
        return;
    }
    // Byte 10 is the length of a read or write; an alarm acknowledge carries its sequence there.
    if (r.iType != FM_DPE_ALARM_ACK && _Param(r, 10) > std::min<uint32_t>(c.maxLength, MAX_DATA_LENGTH))
    {
        // A read or write longer than the smaller of the started maximum length and 240 ends with
        // code 4; with a maximum of 64, a length of 100 is refused.
        _Push(results_o, c, FM_DPR_CLASS1_REQUEST_ENDED, {4});
        return;
    }
    c.request = r;
    std::vector<uint8_t> pdu = _RequestPdu(r);
    std::vector<uint8_t> reply;
    const uint64_t start = m_bus.NowMs();
    int32_t fdl = _Exchange(c, c.slaveSap, pdu, reply);
    // Polls until the answer, bounded by the time-out T of the connection.
    while (fdl != FDL_LOCAL_ERROR && !_HasData(fdl, reply) &&
           m_bus.NowMs() - start < static_cast<uint64_t>(c.sendTimeout) * 10u)
    {
        fdl = _Exchange(c, c.slaveSap, {}, reply);
    }
    // No answer, which includes a local FDL error, ends the request with code 3, stops the
    // connection and queues a Failed notice.
    if (!_HasData(fdl, reply))
    {
        _Push(results_o, c, FM_DPR_CLASS1_REQUEST_ENDED, {3});
        _Push(results_o, c, FM_DPR_CLASS1_STOPPED);
        c.notices.push_back(ENotice::Failed);
        c.state = C1_STOPPED;
        return;
    }
    const bool refused = (reply[0] & PDU_ERROR) != 0;
    if (r.iType == FM_DPE_ALARM_ACK)
    {
        // The result echoes bytes 8 to 10 of the request rather than any reply bytes.
        _Push(results_o, c, refused ? FM_DPR_ALARM_ACK_REFUSED : FM_DPR_ALARM_ACK_OK,
              {_Param(r, 8), _Param(r, 9), _Param(r, 10)});
        return;
    }
    DPEResult out{};
    out.dwConnection = c.id;
    const int32_t base = r.iType == FM_DPE_READ ? FM_DPR_READ_OK : FM_DPR_WRITE_OK;
    out.iType = refused ? base + 1 : base;
    if (refused)
    {
        for (std::size_t i = 0; i < 3 && i + 1 < reply.size(); ++i)
        {
            out.abContent[i] = reply[i + 1];
        }
    }
    else
    {
        // A write reports the reply's length byte unchanged; a read copies that many data bytes,
        // bounded by what the reply holds, and reports the count actually copied.
        const uint8_t length = reply.size() > 3 ? reply[3] : 0;
        out.abContent[0] = length;
        if (base == FM_DPR_READ_OK)
        {
            const std::size_t count = std::min<std::size_t>(length, reply.size() > 4 ? reply.size() - 4 : 0);
            std::copy_n(reply.begin() + 4, count, out.abContent + 1);
            out.abContent[0] = static_cast<uint8_t>(count);
        }
    }
    results_o.push_back(out);
}

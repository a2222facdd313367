// Protocol::Snmp::KMRSnmpAgent: framing, decoding, community check, counters and answers.
#include <KMRComm/KMRSnmpAgent.h>

#include "Protocols/Snmp/NetSnmp.h"

#include <KMRComm/KMRMIBObjectManager.h>
#include <KMRComm/KMRTimeSource.h>
#include <KMRComm/Transmission/KMRUDPTransmission.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

namespace Protocol::Snmp
{
namespace
{
// snmp group of MIB-II: 1.3.6.1.2.1.11.N.0
enum ECounter : uint32_t
{
    IN_PKTS = 1,
    OUT_PKTS = 2,
    IN_BAD_VERSIONS = 3,
    IN_BAD_COMMUNITY_NAMES = 4,
    IN_BAD_COMMUNITY_USES = 5,
    IN_ASN_PARSE_ERRS = 6,
    IN_TOO_BIGS = 8,
    IN_TOTAL_REQ_VARS = 13,
    IN_TOTAL_SET_VARS = 14,
    IN_GET_REQUESTS = 15,
    OUT_TOO_BIGS = 20,
    OUT_GET_REQUESTS = 25,
    SILENT_DROPS = 31
};

// The command counter for a PDU command (In: 15..19, Out: 25..29), 0 for others.
uint32_t CommandCounter(uint8_t command_i, uint32_t base_i)
{
    switch (command_i)
    {
    case KMRSnmpPdu::PDU_GET:
        return base_i;
    case KMRSnmpPdu::PDU_GETNEXT:
        return base_i + 1;
    case KMRSnmpPdu::PDU_SET:
        return base_i + 2;
    case KMRSnmpPdu::PDU_RESPONSE:
        return base_i + 3;
    case KMRSnmpPdu::PDU_TRAP:
        return base_i + 4;
    default:
        return 0;
    }
}

constexpr int32_t ERROR_TOO_BIG = 1;
constexpr int32_t ERROR_BAD_VALUE = 3;

struct FreeDeleter
{
    void operator()(u_char* p_i) const { free(p_i); }
};

enum class EHeader
{
    NEED_MORE, // the header or the message is not complete yet
    COMPLETE,  // total_o bytes make the message
    INVALID,   // no SNMP message starts here (no SEQUENCE, indefinite or absurd length)
    TOO_LONG   // the message announces more than the agent reads
};

// Reads the outer SEQUENCE header of a message. Only the definite lengths of BER are
// accepted: an SNMP message never uses the indefinite form, and waiting for its end
// would let a two-byte datagram hold the buffer for ever.
EHeader ReadMessageHeader(const uint8_t* data_i, size_t size_i, size_t& total_o)
{
    if (size_i == 0)
        return EHeader::NEED_MORE;
    if (data_i[0] != 0x30)
        return EHeader::INVALID;
    if (size_i < 2)
        return EHeader::NEED_MORE;
    size_t header = 2;
    size_t length = data_i[1];
    if ((data_i[1] & 0x80) != 0)
    {
        const size_t count = data_i[1] & 0x7Fu;
        if (count == 0 || count > 4)
            return EHeader::INVALID;
        if (size_i < 2 + count)
            return EHeader::NEED_MORE;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | data_i[2 + i];
        header += count;
    }
    total_o = header + length;
    if (total_o > KMRSnmpAgent::MAX_MESSAGE)
        return EHeader::TOO_LONG;
    return size_i >= total_o ? EHeader::COMPLETE : EHeader::NEED_MORE;
}

// One BER element inside [pos_io, end_i): its tag and content; pos_io moves behind it.
bool ReadElement(const uint8_t* data_i, size_t end_i, size_t& pos_io, uint8_t& tag_o, size_t& content_o,
                 size_t& length_o)
{
    if (pos_io + 2 > end_i)
        return false;
    tag_o = data_i[pos_io];
    size_t at = pos_io + 1;
    size_t length = data_i[at++];
    if ((length & 0x80) != 0)
    {
        const size_t count = length & 0x7Fu;
        if (count == 0 || count > 4 || at + count > end_i)
            return false;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | data_i[at++];
    }
    if (length > end_i - at)
        return false;
    content_o = at;
    length_o = length;
    pos_io = at + length;
    return true;
}

// Whether a BER number needs more than 32 bits: INTEGER as a signed, the other number
// types as an unsigned value (leading sign octets do not count).
bool WiderThan32Bits(uint8_t tag_i, const uint8_t* content_i, size_t length_i)
{
    size_t skip = 0;
    if (tag_i == ASN_INTEGER)
    {
        while (length_i - skip > 1 && ((content_i[skip] == 0x00 && content_i[skip + 1] < 0x80) ||
                                       (content_i[skip] == 0xFF && content_i[skip + 1] >= 0x80)))
            ++skip;
    }
    else
    {
        while (length_i - skip > 1 && content_i[skip] == 0x00)
            ++skip;
    }
    return length_i - skip > 4;
}

// The position (from 1) of the first binding of a message whose number needs more than
// 32 bits, 0 when there is none. The library has already accepted the message.
int32_t FirstWideNumber(const uint8_t* data_i, size_t size_i)
{
    uint8_t tag = 0;
    size_t content = 0;
    size_t length = 0;
    size_t pos = 0;
    if (!ReadElement(data_i, size_i, pos, tag, content, length)) // message
        return 0;
    size_t end = content + length;
    pos = content;
    if (!ReadElement(data_i, end, pos, tag, content, length) || // version
        !ReadElement(data_i, end, pos, tag, content, length) || // community
        !ReadElement(data_i, end, pos, tag, content, length))   // PDU
        return 0;
    end = content + length;
    pos = content;
    for (int i = 0; i < 3; ++i) // request id, error status, error index
        if (!ReadElement(data_i, end, pos, tag, content, length))
            return 0;
    if (!ReadElement(data_i, end, pos, tag, content, length)) // binding list
        return 0;
    end = content + length;
    pos = content;
    for (int32_t index = 1; pos < end; ++index)
    {
        if (!ReadElement(data_i, end, pos, tag, content, length)) // binding
            return 0;
        size_t inner = content;
        const size_t innerEnd = content + length;
        if (!ReadElement(data_i, innerEnd, inner, tag, content, length) || // name
            !ReadElement(data_i, innerEnd, inner, tag, content, length))   // value
            return 0;
        const bool number =
            tag == ASN_INTEGER || tag == ASN_COUNTER || tag == ASN_GAUGE || tag == ASN_TIMETICKS || tag == ASN_UINTEGER;
        if (number && length > 0 && WiderThan32Bits(tag, data_i + content, length))
            return index;
    }
    return 0;
}
} // namespace

struct KMRSnmpAgent::Session
{
    netsnmp_session session{};
    // Transmissions whose telegrams are whole messages.
    std::set<const Transmission::KMRTransmission*> datagramTransmissions;
    // When the first bytes now buffered for a stream transmission arrived.
    std::map<const Transmission::KMRTransmission*, uint32_t> bufferStarted;
    size_t maxMessageSize = MAX_MESSAGE;
    KMRTimeSource* clock = &KMRTimeSource::GetSteadyTimeSource();
};

KMRSnmpAgent::KMRSnmpAgent(const char* text1_i, const char* text2_i, const char* text3_i, bool useMibStore_i)
    : m_sText3(text3_i), m_sText1(text1_i), m_sText2(text2_i), m_pSession(std::make_unique<Session>())
{
    {
        std::lock_guard<std::mutex> guard(NetSnmp::Lock());
        snmp_sess_init(&m_pSession->session);
    }
    m_pSession->session.version = SNMP_VERSION_1;
    if (useMibStore_i)
        m_pMibStore = MibObjectManagement::KMRMIBObjectManager::GetInstance();
}

KMRSnmpAgent::~KMRSnmpAgent()
{
    // Delivery must end before the buffers and the session go away.
    for (Transmission::KMRTransmission* transmission : m_Transmissions)
    {
        transmission->UnInitialize();
        transmission->Release();
    }
    m_Transmissions.clear();
    m_pMibStore = nullptr;
    m_pCommunityCheck = nullptr;
}

bool KMRSnmpAgent::Initialize(IKMRCommunityCheck* communityCheck_i)
{
    std::lock_guard<std::mutex> guard(m_ReceiveLock);
    m_pCommunityCheck = communityCheck_i;
    return true;
}

bool KMRSnmpAgent::AddTransmission(Transmission::KMRTransmission* transmission_i)
{
    const bool datagrams = dynamic_cast<Transmission::KMRUDPTransmission*>(transmission_i) != nullptr;
    return AddTransmission(transmission_i, datagrams ? FRAMING_DATAGRAM : FRAMING_STREAM);
}

bool KMRSnmpAgent::AddTransmission(Transmission::KMRTransmission* transmission_i, EFraming framing_i)
{
    if (transmission_i == nullptr)
        return true;
    {
        // Known before the first telegram can arrive.
        std::lock_guard<std::mutex> guard(m_ReceiveLock);
        m_Transmissions.push_back(transmission_i);
        if (framing_i == FRAMING_DATAGRAM)
            m_pSession->datagramTransmissions.insert(transmission_i);
    }
    transmission_i->SetReceiver(this);
    return true;
}

void KMRSnmpAgent::SetMaxMessageSize(size_t size_i)
{
    std::lock_guard<std::mutex> guard(m_ReceiveLock);
    m_pSession->maxMessageSize = std::min(size_i, MAX_MESSAGE);
}

void KMRSnmpAgent::SetTimeSource(KMRTimeSource& clock_i)
{
    std::lock_guard<std::mutex> guard(m_ReceiveLock);
    m_pSession->clock = &clock_i;
}

void KMRSnmpAgent::OnReceive(const Transmission::KMRTelegram& telegram_i, Transmission::KMRTransmission* transmission_i)
{
    // One request at a time per agent: the session and the handler are not shared
    // between threads, and each transmission gathers its own bytes.
    std::lock_guard<std::mutex> guard(m_ReceiveLock);
    if (!m_pSession || telegram_i.GetSize() == 0)
        return;
    if (m_pSession->datagramTransmissions.count(transmission_i) != 0)
        _ReceiveDatagram(telegram_i, transmission_i);
    else
        _ReceiveStream(telegram_i, transmission_i);
}

void KMRSnmpAgent::_ReceiveDatagram(const Transmission::KMRTelegram& telegram_i,
                                    Transmission::KMRTransmission* transmission_i)
{
    // A datagram is one whole message: no bytes of it wait for the next one, which may
    // come from another manager.
    size_t total = 0;
    if (ReadMessageHeader(telegram_i.GetBytes(), telegram_i.GetSize(), total) != EHeader::COMPLETE ||
        total != telegram_i.GetSize())
    {
        _CountDecodeFailure(SNMPERR_BAD_PARSE);
        return;
    }
    _HandleMessage(telegram_i, telegram_i.GetBytes(), total, transmission_i);
}

void KMRSnmpAgent::_ReceiveStream(const Transmission::KMRTelegram& telegram_i,
                                  Transmission::KMRTransmission* transmission_i)
{
    const uint32_t now = m_pSession->clock->GetTickCount();
    auto buffered = m_ReceiveBuffers.find(transmission_i);
    if (buffered != m_ReceiveBuffers.end() && now - m_pSession->bufferStarted[transmission_i] > REASSEMBLY_TIMEOUT_MS)
    {
        // The rest of that message never came: its bytes must not spoil the next one.
        m_ReceiveBuffers.erase(buffered);
        buffered = m_ReceiveBuffers.end();
        _CountDecodeFailure(SNMPERR_BAD_PARSE);
    }
    const uint8_t* data = telegram_i.GetBytes();
    size_t size = telegram_i.GetSize();
    if (buffered != m_ReceiveBuffers.end())
    {
        buffered->second.insert(buffered->second.end(), telegram_i.GetData().begin(), telegram_i.GetData().end());
        data = buffered->second.data();
        size = buffered->second.size();
    }

    size_t total = 0;
    const EHeader header = ReadMessageHeader(data, size, total);
    if (header == EHeader::NEED_MORE)
    {
        if (buffered == m_ReceiveBuffers.end())
        {
            m_ReceiveBuffers[transmission_i].assign(data, data + size);
            m_pSession->bufferStarted[transmission_i] = now;
        }
        return; // the rest of the message is still to come
    }
    if (header != EHeader::COMPLETE)
    {
        m_ReceiveBuffers.erase(transmission_i);
        // Not a message, or longer than any message this agent reads.
        _CountDecodeFailure(header == EHeader::INVALID ? SNMPERR_BAD_PARSE : SNMPERR_TOO_LONG);
        return;
    }
    if (buffered == m_ReceiveBuffers.end())
    {
        // The usual case: a whole message in one telegram, decoded without a copy.
        _HandleMessage(telegram_i, data, total, transmission_i);
        return;
    }
    // Bytes after the message belong to no request: they are dropped with it.
    const std::vector<uint8_t> message(data, data + total);
    m_ReceiveBuffers.erase(transmission_i);
    _HandleMessage(telegram_i, message.data(), message.size(), transmission_i);
}

void KMRSnmpAgent::_HandleMessage(const Transmission::KMRTelegram& telegram_i, const uint8_t* data_i, size_t size_i,
                                  Transmission::KMRTransmission* transmission_i)
{
    auto pdu = std::make_unique<KMRSnmpPdu>();
    int result = 0;
    int error = 0;
    {
        std::lock_guard<std::mutex> snmpGuard(NetSnmp::Lock());
        m_pSession->session.s_snmp_errno = 0;
        result = snmp_parse(nullptr, &m_pSession->session, pdu->GetPdu(), const_cast<u_char*>(data_i), size_i);
        error = m_pSession->session.s_snmp_errno;
    }
    if (result != 0)
    {
        _CountDecodeFailure(error);
        return;
    }
    pdu->UpdateVarBind();

    if (pdu->GetErrorStatus() != 0 || pdu->GetErrorIndex() != 0)
    {
        const int32_t status = pdu->GetErrorStatus();
        if (status >= 1 && status <= 5)
            _Count(IN_TOO_BIGS + static_cast<uint32_t>(status) - 1);
        return;
    }
    _CountIncoming(*pdu);
    if (m_pCommunityCheck == nullptr)
        return;

    const uint8_t command = pdu->GetPduType();
    const int access = m_pCommunityCheck->CheckCommunity(pdu->GetCommunity(), pdu->GetCommunityLength(), pdu.get());
    if (access == IKMRCommunityCheck::COMMUNITY_UNKNOWN)
    {
        _Count(IN_BAD_COMMUNITY_NAMES);
        return;
    }
    if (access == IKMRCommunityCheck::COMMUNITY_READ_ONLY && command != KMRSnmpPdu::PDU_GET &&
        command != KMRSnmpPdu::PDU_GETNEXT)
    {
        _Count(IN_BAD_COMMUNITY_USES);
        return;
    }
    const int32_t wide = command == KMRSnmpPdu::PDU_SET ? FirstWideNumber(data_i, size_i) : 0;
    if (wide != 0)
    {
        // The library cut the number to 32 bits: storing that would store another value.
        pdu->SetPduType(KMRSnmpPdu::PDU_RESPONSE);
        pdu->SetErrorStatus(ERROR_BAD_VALUE);
        pdu->SetErrorIndex(wide);
    }
    else if (!HandleRequest(pdu.get(), transmission_i))
    {
        return;
    }
    pdu->UpdatePduData();

    std::vector<uint8_t> encoded;
    if (!_Encode(*pdu, encoded))
        return;
    if (encoded.size() > m_pSession->maxMessageSize)
    {
        // The answer does not fit: the request's own bindings with tooBig, index 0.
        auto tooBig = std::make_unique<KMRSnmpPdu>();
        int result = 0;
        {
            std::lock_guard<std::mutex> snmpGuard(NetSnmp::Lock());
            result = snmp_parse(nullptr, &m_pSession->session, tooBig->GetPdu(), const_cast<u_char*>(data_i), size_i);
        }
        if (result != 0)
            return;
        tooBig->UpdateVarBind();
        tooBig->SetPduType(KMRSnmpPdu::PDU_RESPONSE);
        tooBig->SetErrorStatus(ERROR_TOO_BIG);
        tooBig->SetErrorIndex(0);
        tooBig->UpdatePduData();
        if (!_Encode(*tooBig, encoded) || encoded.size() > m_pSession->maxMessageSize)
        {
            _Count(SILENT_DROPS);
            return;
        }
        pdu = std::move(tooBig);
    }

    _CountOutgoing(*pdu);
    if (pdu->GetErrorStatus() == 0)
    {
        // The variable totals count the request's bindings by the request's command;
        // the handler has turned the PDU into a response by now.
        if (command == KMRSnmpPdu::PDU_GET || command == KMRSnmpPdu::PDU_GETNEXT)
            _Count(IN_TOTAL_REQ_VARS, pdu->GetVarBindCount());
        else if (command == KMRSnmpPdu::PDU_SET)
            _Count(IN_TOTAL_SET_VARS, pdu->GetVarBindCount());
    }
    transmission_i->Send(Transmission::KMRTelegram(telegram_i.GetId(), encoded.data(), encoded.size()));
}

bool KMRSnmpAgent::_Encode(KMRSnmpPdu& pdu_i, std::vector<uint8_t>& encoded_o)
{
    std::lock_guard<std::mutex> snmpGuard(NetSnmp::Lock());
    size_t capacity = 1500;
    size_t offset = 0;
    u_char* raw = static_cast<u_char*>(malloc(capacity));
    if (raw == nullptr)
        return false;
    std::unique_ptr<u_char, FreeDeleter> guard(raw);
    u_char* packet = raw;
    const int built = snmp_build(&packet, &capacity, &offset, &m_pSession->session, pdu_i.GetPdu());
    guard.release();
    guard.reset(packet); // the library may have grown the buffer
    if (built != 0)
        return false;
#ifdef NETSNMP_USE_REVERSE_ASNENCODING
    // Encoded backwards: the message ends at the end of the buffer.
    const u_char* begin = packet + capacity - offset;
#else
    const u_char* begin = packet;
#endif
    encoded_o.assign(begin, begin + offset);
    return true;
}

void KMRSnmpAgent::_Count(uint32_t counter_i, uint32_t delta_i)
{
    if (m_pMibStore == nullptr || counter_i == 0 || delta_i == 0)
        return;
    // A counter the loaded MIB lacks is not counted.
    m_pMibStore->IncreaseCounterByOID(KMRString(("1.3.6.1.2.1.11." + std::to_string(counter_i) + ".0").c_str()),
                                      delta_i);
}

void KMRSnmpAgent::_CountDecodeFailure(int error_i)
{
    if (error_i == SNMPERR_BAD_VERSION)
        _Count(IN_BAD_VERSIONS);
    else if (error_i == SNMPERR_BAD_PARSE)
        _Count(IN_ASN_PARSE_ERRS);
    else
        _Count(SILENT_DROPS);
}

void KMRSnmpAgent::_CountIncoming(const KMRSnmpPdu& pdu_i)
{
    _Count(IN_PKTS);
    _Count(CommandCounter(pdu_i.GetPduType(), IN_GET_REQUESTS));
}

void KMRSnmpAgent::_CountOutgoing(const KMRSnmpPdu& pdu_i)
{
    _Count(OUT_PKTS);
    const int32_t status = pdu_i.GetErrorStatus();
    if (status == 1 || status == 2 || status == 3)
        _Count(OUT_TOO_BIGS + static_cast<uint32_t>(status) - 1);
    else if (status == 5)
        _Count(OUT_TOO_BIGS + 4);
    _Count(CommandCounter(pdu_i.GetPduType(), OUT_GET_REQUESTS));
}
} // namespace Protocol::Snmp

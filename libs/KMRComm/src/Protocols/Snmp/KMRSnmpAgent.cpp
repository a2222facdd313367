// Protocol::Snmp::KMRSnmpAgent: reassembly, decoding, community check, counters and answers.
#include <KMRComm/KMRSnmpAgent.h>

#include "Protocols/Snmp/NetSnmp.h"

#include <KMRComm/KMRMIBObjectManager.h>

#include <cstdlib>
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

struct FreeDeleter
{
    void operator()(u_char* p_i) const { free(p_i); }
};
} // namespace

struct KMRSnmpAgent::Session
{
    netsnmp_session session{};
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
    if (transmission_i == nullptr)
        return true;
    transmission_i->SetReceiver(this);
    std::lock_guard<std::mutex> guard(m_ReceiveLock);
    m_Transmissions.push_back(transmission_i);
    return true;
}

void KMRSnmpAgent::OnReceive(const Transmission::KMRTelegram& telegram_i, Transmission::KMRTransmission* transmission_i)
{
    // One request at a time per agent: the session and the handler are not shared
    // between threads, and each transmission gathers its own bytes.
    std::lock_guard<std::mutex> guard(m_ReceiveLock);
    if (!m_pSession || telegram_i.GetSize() == 0)
        return;

    const auto buffered = m_ReceiveBuffers.find(transmission_i);
    if (buffered == m_ReceiveBuffers.end())
    {
        // The usual case: a whole message in one telegram, decoded without a copy.
        u_char* data = const_cast<u_char*>(telegram_i.GetBytes());
        int length = 0;
        {
            std::lock_guard<std::mutex> snmpGuard(NetSnmp::Lock());
            length = asn_check_packet(data, telegram_i.GetSize());
        }
        if (length > 0 && static_cast<size_t>(length) <= telegram_i.GetSize())
        {
            _HandleMessage(telegram_i, data, static_cast<size_t>(length), transmission_i);
            return;
        }
    }

    std::vector<uint8_t>& buffer = m_ReceiveBuffers[transmission_i];
    buffer.insert(buffer.end(), telegram_i.GetData().begin(), telegram_i.GetData().end());
    int length = 0;
    {
        std::lock_guard<std::mutex> snmpGuard(NetSnmp::Lock());
        length = asn_check_packet(buffer.data(), buffer.size());
    }
    if (length < 0)
    {
        // Not a BER sequence: no SNMP message starts here.
        m_ReceiveBuffers.erase(transmission_i);
        _CountDecodeFailure(SNMPERR_BAD_PARSE);
        return;
    }
    if (static_cast<size_t>(length) > MAX_BUFFERED || (length == 0 && buffer.size() > MAX_BUFFERED))
    {
        // Longer than any message this agent waits for.
        m_ReceiveBuffers.erase(transmission_i);
        _CountDecodeFailure(SNMPERR_TOO_LONG);
        return;
    }
    if (length == 0 || static_cast<size_t>(length) > buffer.size())
        return; // the rest of the message is still to come

    // Bytes after the message belong to no request: they are dropped with it.
    std::vector<uint8_t> message(buffer.begin(), buffer.begin() + length);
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
    if (!HandleRequest(pdu.get(), transmission_i))
        return;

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
    pdu->UpdatePduData();

    std::vector<uint8_t> encoded;
    {
        std::lock_guard<std::mutex> snmpGuard(NetSnmp::Lock());
        size_t capacity = 1500;
        size_t offset = 0;
        u_char* raw = static_cast<u_char*>(malloc(capacity));
        if (raw == nullptr)
            return;
        std::unique_ptr<u_char, FreeDeleter> guard(raw);
        u_char* packet = raw;
        const int built = snmp_build(&packet, &capacity, &offset, &m_pSession->session, pdu->GetPdu());
        guard.release();
        guard.reset(packet); // the library may have grown the buffer
        if (built != 0)
            return;
#ifdef NETSNMP_USE_REVERSE_ASNENCODING
        // Encoded backwards: the message ends at the end of the buffer.
        const u_char* begin = packet + capacity - offset;
#else
        const u_char* begin = packet;
#endif
        encoded.assign(begin, begin + offset);
    }
    transmission_i->Send(Transmission::KMRTelegram(telegram_i.GetId(), encoded.data(), encoded.size()));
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

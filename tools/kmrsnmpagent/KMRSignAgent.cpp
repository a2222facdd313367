// KMRSignAgent: get, get-next and set from the MIB store.
#include "KMRSignAgent.h"

#include <KMRComm/IndexedSnmpPduWithTransmission.h>
#include <KMRComm/KMRMIBObjectManager.h>

#include <cstring>
#include <unistd.h>

using namespace MibObjectManagement;
using Protocol::Snmp::IndexedSnmpPduWithTransmission;
using Protocol::Snmp::KMRSnmpPdu;

namespace
{
const char* const UP_TIME_OIDS[] = {"1.3.6.1.2.1.1.3.0", "1.3.6.1.4.1.1206.4.2.3.9.2.0"};
const char* const SYS_NAME_OID = "1.3.6.1.2.1.1.5.0";
} // namespace

// Up time is measured from the moment this constructor runs, because m_Started is set here.
KMRSignAgent::KMRSignAgent() : KMRSnmpAgent("kmrsnmpagent", "", "", true), m_Started(std::chrono::steady_clock::now())
{
    // A manager tells signs apart by sysName: an empty one gets the host name.
    KMRMIBObjectManager* store = KMRMIBObjectManager::GetInstance();
    // GetObjectValueByOID fails when the MIB has no sysName, and then nothing is written. Only an
    // empty value, or a byte string of length zero, is replaced.
    KMRMIBVariant name;
    if (store->GetObjectValueByOID(SYS_NAME_OID, name) &&
        (name.IsEmpty() || (name.GetKind() == KMRMIBVariant::BYTES && name.GetBytes().empty())))
    {
        // The buffer is zero-filled and gethostname is given one byte less than its size, so the
        // name stays terminated even when it is cut short.
        char host[256] = {};
        if (::gethostname(host, sizeof(host) - 1) == 0)
            store->SetObjectDataByOID(SYS_NAME_OID, KMRMIBVariant::FromBytes(host, std::strlen(host)));
    }
}

// Stops at the first binding that names an up-time object, so a get of many objects costs at most
// one scan.
bool KMRSignAgent::_AsksForUpTime(KMRSnmpPdu* pdu_i, Transmission::KMRTransmission* transmission_i)
{
    for (uint32_t i = 0; i < pdu_i->GetVarBindCount(); ++i)
    {
        // OIDs are compared as dotted text, so only the exact instances count. A get of
        // "1.3.6.1.2.1.1.3" without the ".0" does not refresh the up time.
        const std::string oid = IndexedSnmpPduWithTransmission{pdu_i, i, transmission_i}.GetOid().ToStdString();
        for (const char* upTime : UP_TIME_OIDS)
        {
            if (oid == upTime)
                return true;
        }
    }
    return false;
}

void KMRSignAgent::_UpdateUpTime()
{
    // Hundredths of a second since the start; TimeTicks wrap after 497 days.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_Started);
    // Example: 123456 ms elapsed gives 12345 ticks. The cast to uint32_t keeps the low 32 bits,
    // which is where the wrap comes from.
    const auto ticks = static_cast<uint32_t>(static_cast<uint64_t>(elapsed.count()) / 10);
    KMRMIBObjectManager* store = KMRMIBObjectManager::GetInstance();
    for (const char* oid : UP_TIME_OIDS)
    {
        // Only the up-time objects the loaded MIB defines are written, so a description may carry
        // either one, both or neither.
        if (store->GetMIBObjectbyOID(oid) != nullptr)
            store->SetObjectDataByOID(oid, KMRMIBVariant::FromUint(ticks));
    }
}

// Every binding is checked before HandleRequest stores any of them, so a failed set changes
// nothing. On failure failed_o holds the index of the binding that failed.
int KMRSignAgent::_CheckSet(KMRSnmpPdu* pdu_i, Transmission::KMRTransmission* transmission_i, uint32_t& failed_o)
{
    KMRMIBObjectManager* store = KMRMIBObjectManager::GetInstance();
    for (uint32_t i = 0; i < pdu_i->GetVarBindCount(); ++i)
    {
        // This is set before each check, so whichever return is taken leaves the failing binding's
        // index for the error index.
        failed_o = i;
        IndexedSnmpPduWithTransmission request{pdu_i, i, transmission_i};
        const KMRMIBObject* object = store->GetMIBObjectbyOID(request.GetOid());
        // Missing objects, inner nodes and read-only leaves all answer noSuchName, since SNMP
        // version 1 has no separate notWritable error.
        if (object == nullptr || object->GetTreeType() != TREETYPE_LEAF ||
            object->GetObjectAccessType() != ACCESS_READ_WRITE)
            return SNMP_NO_SUCH_NAME;
        const uint8_t sent = request.GetVarBind()->GetType();
        const uint8_t declared = object->GetObjectType();
        // IpAddress is kept as OCTET STRING; an unsigned integer is answered (and so
        // written back by managers) as Gauge.
        const bool sameType = sent == declared || (declared == MIB_TYPE_OCTET_STRING && sent == MIB_TYPE_IPADDRESS) ||
                              (declared == MIB_TYPE_UINTEGER && sent == MIB_TYPE_GAUGE);
        if (!sameType)
            return SNMP_BAD_VALUE;
        // The store checks the range or enumeration, and its error code is passed back unchanged.
        const int result = store->ValidateNewSetValue(object, request);
        if (result != SNMP_NO_ERROR)
            return result;
    }
    return SNMP_NO_ERROR;
}

bool KMRSignAgent::HandleRequest(KMRSnmpPdu* pdu_i, Transmission::KMRTransmission* transmission_i)
{
    KMRMIBObjectManager* store = KMRMIBObjectManager::GetInstance();
    const uint8_t command = pdu_i->GetPduType();
    int result = SNMP_NO_ERROR;
    uint32_t failed = 0;
    switch (command)
    {
    case KMRSnmpPdu::PDU_GET:
    case KMRSnmpPdu::PDU_GETNEXT:
        // A get-next refreshes every time because its answer may land on an up-time object from
        // any starting OID. A get refreshes only when it names one.
        if (command == KMRSnmpPdu::PDU_GETNEXT || _AsksForUpTime(pdu_i, transmission_i))
            _UpdateUpTime();
        // The loop stops at the first failing binding, and failed keeps that binding's index.
        for (uint32_t i = 0; i < pdu_i->GetVarBindCount() && result == SNMP_NO_ERROR; ++i)
        {
            failed = i;
            IndexedSnmpPduWithTransmission request{pdu_i, i, transmission_i};
            result = command == KMRSnmpPdu::PDU_GET ? store->GetObjectDataByVarBinding(request, "")
                                                    : store->GetNextObjectDataByVarBinding(request);
        }
        break;
    case KMRSnmpPdu::PDU_SET:
        // The store loop below runs only when _CheckSet answered noError, since result starts as
        // its answer.
        result = _CheckSet(pdu_i, transmission_i, failed);
        for (uint32_t i = 0; i < pdu_i->GetVarBindCount() && result == SNMP_NO_ERROR; ++i)
        {
            failed = i;
            IndexedSnmpPduWithTransmission request{pdu_i, i, transmission_i};
            result = store->SetObjectDataByVarBinding(request);
        }
        break;
    default:
        return false; // responses and traps are not answered
    }
    if (result != SNMP_NO_ERROR)
    {
        pdu_i->UpdateVarBind(); // the request's bindings as they came
        pdu_i->SetErrorStatus(result);
        // The SNMP error index counts from 1. Example: the third binding fails, failed is 2 and
        // the index sent is 3.
        pdu_i->SetErrorIndex(static_cast<int32_t>(failed + 1));
    }
    // Success and error both turn the same PDU into the response; returning true hands it back for
    // sending.
    pdu_i->SetPduType(KMRSnmpPdu::PDU_RESPONSE);
    return true;
}

int KMRCommunityNames::CheckCommunity(const uint8_t* community_i, size_t length_i, Protocol::Snmp::KMRSnmpPdu*)
{
    const std::string community(reinterpret_cast<const char*>(community_i), community_i == nullptr ? 0 : length_i);
    // The write name is tested first, so when both names are equal a manager gets read-write
    // access. A null community compares as the empty string.
    if (community == m_sWrite)
        return COMMUNITY_READ_WRITE;
    if (community == m_sRead)
        return COMMUNITY_READ_ONLY;
    return COMMUNITY_UNKNOWN;
}

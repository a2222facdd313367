// MibObjectManagement::KMRMIBObjectManager: objects, requests, the sorted OID list and its cache file.
#include <KMRComm/KMRMIBObjectManager.h>

#include "Protocols/Mib/KMRMIBFileParser.h"

#include <KMRComm/Convert.h>
#include <KMRComm/IndexedSnmpPduWithTransmission.h>

#include <KMRBase/KMRException.h>
#include <KMRBase/KMRFileHelper.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace MibObjectManagement
{
using Protocol::Snmp::IndexedSnmpPduWithTransmission;
using Protocol::Snmp::SnmpVarBind;

namespace
{
// Guards only the creation and deletion of the single instance, not calls made on it.
std::mutex s_InstanceLock;
KMRMIBObjectManager* s_pInstance = nullptr;

// gmtime_r is the POSIX reentrant form, so concurrent callers do not share a static tm buffer.
std::tm UtcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return utc;
}

// Sub-identifiers of a dotted text; a part that is no number gives 0.
std::vector<uint32_t> ParseOid(const std::string& text_i)
{
    std::vector<uint32_t> ids;
    if (text_i.empty())
        return ids;
    size_t start = 0;
    while (true)
    {
        // Each part between dots becomes one sub-identifier. "1.x.3" gives {1,0,3}, "1..2" gives
        // {1,0,2} and a trailing dot adds a final 0.
        const size_t end = text_i.find('.', start);
        const std::string part = text_i.substr(start, end == std::string::npos ? std::string::npos : end - start);
        ids.push_back(static_cast<uint32_t>(std::strtoul(part.c_str(), nullptr, 10)));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return ids;
}
} // namespace

// Creates the store on first use. After DestroyInstance the next call creates a fresh, empty
// store.
KMRMIBObjectManager* KMRMIBObjectManager::GetInstance()
{
    std::lock_guard<std::mutex> guard(s_InstanceLock);
    if (s_pInstance == nullptr)
        s_pInstance = new KMRMIBObjectManager();
    return s_pInstance;
}

// Deletes the store and all its objects; any object pointer handed out before becomes invalid.
void KMRMIBObjectManager::DestroyInstance()
{
    std::lock_guard<std::mutex> guard(s_InstanceLock);
    delete s_pInstance;
    s_pInstance = nullptr;
}

// The sorted-OID cache file defaults to "GetNext.tmp" in the working directory until
// SetSortedOIDVectorFilename changes it.
KMRMIBObjectManager::KMRMIBObjectManager() : m_sSortedOidFile("GetNext.tmp")
{
    m_Logger.SetLogger("ntcip.mom");
    m_TimeOfLastChange = UtcNow();
    m_FirstSupportedRegionIds = {1, 3, 6, 1, 4, 1, 1206, 4};
    m_FirstSupportedRegion.idLength = static_cast<uint32_t>(m_FirstSupportedRegionIds.size());
    // The region's id pointer refers into the member vector's buffer, so that vector must not be
    // resized or reassigned afterwards.
    m_FirstSupportedRegion.ids = m_FirstSupportedRegionIds.data();
}

KMRMIBObjectManager::~KMRMIBObjectManager()
{
    KMRCriticalSection::Owner guard(m_Lock);
    m_Objects.clear();
    m_DraftObjects.clear();
    m_Logger.Info("Instance stopped - Objects deleted!");
}

// Holds m_Lock for the whole parse, because the parser adds objects through this store. Returns
// true and clears the last error on success. Otherwise it logs and stores a one-line reason and
// returns false, without rethrowing.
bool KMRMIBObjectManager::Load(const KMRString& fileName_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    std::string reason;
    try
    {
        KMRMIBFileParser parser(*this);
        parser.Parse(fileName_i);
        m_sLoadError = KMRString();
        return true;
    }
    catch (const KMRMIBDescriptionError& e)
    {
        // Description errors already read "FILE:LINE: reason" and are kept as they are.
        reason = e.what();
    }
    catch (const KMRException& e)
    {
        // The reader's message on one line: reason, file, line and column.
        for (const char ch : std::string(e.GetDetails()))
        {
            if (ch == '\r')
                continue;
            if (ch == '\n')
            {
                if (!reason.empty() && reason.back() != ' ')
                    reason += ' ';
                continue;
            }
            reason += ch;
        }
        while (!reason.empty() && reason.back() == ' ')
            reason.pop_back();
    }
    catch (...)
    {
        reason = "unknown failure";
    }
    KMRMIBFileParser::Logger().Fatal(("Problem parsing MIB File or due setting of Regions! " + reason).c_str());
    m_sLoadError = reason.c_str();
    return false;
}

KMRString KMRMIBObjectManager::GetLoadError()
{
    KMRCriticalSection::Owner guard(m_Lock);
    return m_sLoadError;
}

int KMRMIBObjectManager::AddMIBObject(const KMRString& oid_i, const KMRMIBVariant& value_i, uint8_t type_i,
                                      uint32_t access_i, const KMRString& name_i, const KMRString& reservedText_i,
                                      int64_t minimum_i, int64_t maximum_i, const KMRString& allowedValuesText_i,
                                      Treetype treeType_i)
{
    // The object is initialized under its own lock before the store lock is taken. Adding an OID
    // that is already present replaces the old object, and the OID is appended to the list a
    // second time until _SortUnique removes the duplicate.
    auto object = std::make_unique<KMRMIBObject>();
    object->Initialize(name_i, oid_i, value_i, type_i, access_i, reservedText_i, minimum_i, maximum_i,
                       allowedValuesText_i, treeType_i);
    KMRCriticalSection::Owner guard(m_Lock);
    PutOIDtoMap(oid_i, object.release());
    PushOIDToVektor(oid_i);
    return SNMP_NO_ERROR;
}

// Erasing the map entry destroys the object, then every list entry for the OID is removed. An
// unknown OID is only logged.
void KMRMIBObjectManager::DeleteMIBObject(const KMRString& oid_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    const auto found = m_Objects.find(oid_i.ToStdString());
    if (found == m_Objects.end())
    {
        m_Logger.Error(KMRString("The following OID was not found for been deleted - OID: ") + oid_i);
        return;
    }
    m_Objects.erase(found);
    RemoveElementFromVector(oid_i);
}

void KMRMIBObjectManager::PutOIDtoMap(const KMRString& oid_i, KMRMIBObject* object_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    // reset deletes any object previously stored under this OID, and the map takes ownership of
    // object_i.
    m_Objects[oid_i.ToStdString()].reset(object_i);
}

void KMRMIBObjectManager::PushOIDToVektor(const KMRString& oid_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    const std::string oid = oid_i.ToStdString();
    // Appending keeps the list sorted when the OID comes after the last entry (the
    // usual case while a MIB file is read in order); anything else is sorted lazily.
    if (m_bSorted && !m_SortedOids.empty() && !SortingAlgorithm(m_SortedOids.back(), oid))
        m_bSorted = false;
    m_SortedOids.push_back(oid);
}

// Does no locking itself; every caller already holds m_Lock.
KMRMIBObject* KMRMIBObjectManager::_Find(const std::string& oid_i) const
{
    const auto found = m_Objects.find(oid_i);
    return found == m_Objects.end() ? nullptr : found->second.get();
}

// Only leaves that are not not-accessible carry a value for Get and GetNext answers.
bool KMRMIBObjectManager::_IsReadableLeaf(const KMRMIBObject* object_i) const
{
    return object_i != nullptr && object_i->GetTreeType() == TREETYPE_LEAF &&
           object_i->GetObjectAccessType() != ACCESS_NOT_ACCESSIBLE;
}

// The returned pointer stays owned by the store and is valid only until the OID is deleted,
// replaced or moved to the drafts.
KMRMIBObject* KMRMIBObjectManager::GetMIBObjectbyOID(const KMRString& oid_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    return _Find(oid_i.ToStdString());
}

bool KMRMIBObjectManager::GetObjectValueByOID(const KMRString& oid_i, KMRMIBVariant& value_o)
{
    KMRCriticalSection::Owner guard(m_Lock);
    const KMRMIBObject* object = _Find(oid_i.ToStdString());
    if (object == nullptr)
        return false;
    value_o = object->GetObjectValue();
    return true;
}

KMRString KMRMIBObjectManager::GetObjectName(const KMRString& oid_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    const KMRMIBObject* object = _Find(oid_i.ToStdString());
    return object == nullptr ? KMRString() : object->GetObjectName();
}

uint32_t KMRMIBObjectManager::GetObjectAccessType(const KMRString& oid_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    return GetObjectAccessTypeByObjectPointer(_Find(oid_i.ToStdString()));
}

uint8_t KMRMIBObjectManager::GetObjectDataType(const KMRString& oid_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    return GetObjectDataTypeByObjectPointer(_Find(oid_i.ToStdString()));
}

// A missing object reads as not accessible, and the data-type counterpart below gives
// MIB_TYPE_NULL, so callers need no null check.
uint32_t KMRMIBObjectManager::GetObjectAccessTypeByObjectPointer(const KMRMIBObject* object_i)
{
    return object_i == nullptr ? ACCESS_NOT_ACCESSIBLE : object_i->GetObjectAccessType();
}

uint8_t KMRMIBObjectManager::GetObjectDataTypeByObjectPointer(const KMRMIBObject* object_i)
{
    return object_i == nullptr ? MIB_TYPE_NULL : object_i->GetObjectType();
}

size_t KMRMIBObjectManager::GetObjectCount()
{
    KMRCriticalSection::Owner guard(m_Lock);
    return m_Objects.size();
}

// Unknown OIDs give SNMP_GEN_ERR. Only a value the object accepts updates the last-change time,
// and SetTimeOfLastChangement decides whether the OID counts.
int KMRMIBObjectManager::SetObjectDataByOID(const KMRString& oid_i, const KMRMIBVariant& value_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    KMRMIBObject* object = _Find(oid_i.ToStdString());
    if (object == nullptr)
        return SNMP_GEN_ERR;
    const int result = object->SetObjectValue(value_i);
    if (result == SNMP_NO_ERROR)
        SetTimeOfLastChangement(oid_i);
    return result;
}

// The new value still passes the object's range check, so a counter with a range can refuse to
// wrap. This path does not touch the last-change time.
int KMRMIBObjectManager::IncreaseCounterByOID(const KMRString& oid_i, uint32_t delta_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    KMRMIBObject* object = _Find(oid_i.ToStdString());
    if (object == nullptr)
        return SNMP_NO_SUCH_NAME;
    // Counters wrap at 2^32 like every SNMP counter.
    const uint32_t value = object->GetObjectValue().GetUint() + delta_i;
    return object->SetObjectValue(KMRMIBVariant::FromUint(value));
}

// An empty oid_i answers the request's own OID in its existing binding. A given oid_i, from
// GetNext, clears the binding and renames it to that OID, so the answer carries the OID actually
// read.
int KMRMIBObjectManager::GetObjectDataByVarBinding(IndexedSnmpPduWithTransmission& request_i, const KMRString& oid_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    SnmpVarBind* binding = request_i.GetVarBind();
    if (binding == nullptr)
        return SNMP_GEN_ERR;
    KMRString oid = oid_i;
    if (oid.IsEmpty())
    {
        oid = request_i.GetOid();
    }
    else
    {
        binding->Dispose();
        binding->SetName(oid);
    }
    const KMRMIBObject* object = _Find(oid.ToStdString());
    // Inner nodes and not-accessible objects hold no value a manager can read.
    if (!_IsReadableLeaf(object))
        return SNMP_NO_SUCH_NAME;

    // Copied under the object's lock; the switch below then picks the binding setter from the type
    // the MIB declares, not from the stored value's kind.
    const KMRMIBVariant value = object->GetObjectValue();
    KMRString text;
    bool converted = true;
    switch (object->GetObjectType())
    {
    case MIB_TYPE_INTEGER:
        binding->SetIntValue(value.GetInt());
        text.Format("%d", value.GetInt());
        break;
    case MIB_TYPE_OCTET_STRING:
    case MIB_TYPE_SEQUENCE:
        if (value.IsEmpty())
        {
            binding->SetNullValue();
            text = "NULL Value set";
        }
        else if (value.GetKind() != KMRMIBVariant::BYTES)
        {
            m_Logger.Error("Wrong type of ccomvariant!");
            converted = false;
        }
        else
        {
            const auto& bytes = value.GetBytes();
            if (object->GetObjectType() == MIB_TYPE_SEQUENCE)
                binding->SetSequenceValue(bytes.data(), static_cast<uint32_t>(bytes.size()));
            else
                binding->SetOctetStringValue(bytes.data(), static_cast<uint32_t>(bytes.size()));
            // The text is built only for the debug message; the bytes are not assumed to be
            // printable.
            text = KMRString(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
        }
        break;
    case MIB_TYPE_OBJECT_IDENTIFIER:
        binding->SetOidValue(KMRString(value.GetText()));
        text = value.GetText();
        break;
    case MIB_TYPE_COUNTER:
        binding->SetCounterValue(value.GetUint());
        text.Format("%u", value.GetUint());
        break;
    case MIB_TYPE_GAUGE:
        // Answered with the type the MIB declares: a manager reads Gauge as Gauge.
        binding->SetGaugeValue(value.GetUint());
        text.Format("%u", value.GetUint());
        break;
    case MIB_TYPE_TIMETICKS:
        binding->SetTimeticksValue(value.GetUint());
        text.Format("%u", value.GetUint());
        break;
    case MIB_TYPE_UINTEGER:
        // SetUintValue types it Gauge (66): SNMPv1 has no tag 0x47.
        binding->SetUintValue(value.GetUint());
        text.Format("%u", value.GetUint());
        break;
    default:
        converted = false;
        break;
    }
    // Reached for an unhandled declared type or an OCTET STRING/SEQUENCE object whose value is not
    // bytes; the binding may already be cleared and renamed.
    if (!converted)
    {
        m_Logger.Error(KMRString("Get(Next)Request to: ") + oid + " could not be answered");
        return SNMP_GEN_ERR;
    }
    if (m_Logger.IsDebugEnabled())
        m_Logger.Debug(KMRString("Get(Next)Request to: ") + oid + " answered with R-Value of: " + text);
    return SNMP_NO_ERROR;
}

// Needs the list in get-next order, so an unsorted list is sorted and de-duplicated here first.
int KMRMIBObjectManager::GetNextObjectDataByVarBinding(IndexedSnmpPduWithTransmission& request_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    if (!m_bSorted)
        _SortUnique();
    const std::string oid = request_i.GetOid().ToStdString();
    // The first entry ordered after the request's OID; an OID that is not in the
    // list (a prefix such as 1.3.6.1) starts at its first descendant.
    auto position = std::upper_bound(m_SortedOids.begin(), m_SortedOids.end(), oid, SortingAlgorithm);
    for (; position != m_SortedOids.end(); ++position)
    {
        if (_IsReadableLeaf(_Find(*position)))
            return GetObjectDataByVarBinding(request_i, KMRString(*position));
    }
    return SNMP_NO_SUCH_NAME;
}

namespace
{
// The binding's value as a store value; false when the binding's type has no store form.
bool VarBindToVariant(const SnmpVarBind& binding_i, KMRMIBVariant& value_o, KMRString& text_o)
{
    // Maps the binding's ASN type to a store value: integers to int, the unsigned kinds to uint,
    // OIDs to dotted text and byte kinds to bytes. The stored kind then follows the request, and
    // the object only checks its constraints.
    switch (binding_i.GetType())
    {
    case MIB_TYPE_INTEGER:
        value_o = KMRMIBVariant::FromInt(binding_i.GetIntValue());
        text_o.Format("%d", binding_i.GetIntValue());
        return true;
    case MIB_TYPE_OCTET_STRING:
    case MIB_TYPE_SEQUENCE:
    // An IP address is kept as its raw bytes, like an OCTET STRING.
    case MIB_TYPE_IPADDRESS:
        value_o = KMRMIBVariant::FromBytes(binding_i.GetStringStream(), binding_i.GetStringLength());
        text_o = KMRString(reinterpret_cast<const char*>(binding_i.GetStringStream()),
                           static_cast<int>(binding_i.GetStringLength()));
        return true;
    case MIB_TYPE_OBJECT_IDENTIFIER:
    {
        const auto oid = binding_i.GetOidValue();
        text_o = Protocol::Snmp::Convert::AsnOIDPartsToString(oid.ids, oid.idLength);
        value_o = KMRMIBVariant::FromText(text_o.ToStdString());
        return true;
    }
    case MIB_TYPE_COUNTER:
    case MIB_TYPE_GAUGE:
    case MIB_TYPE_TIMETICKS:
    case MIB_TYPE_UINTEGER:
        value_o = KMRMIBVariant::FromUint(binding_i.GetUintValue());
        text_o.Format("%u", binding_i.GetUintValue());
        return true;
    default:
        return false;
    }
}
} // namespace

// Converts the binding and then goes through SetObjectDataByOID. Unknown OIDs and refused values
// both return its error code, and unsupported binding types give SNMP_GEN_ERR before any lookup.
int KMRMIBObjectManager::SetObjectDataByVarBinding(IndexedSnmpPduWithTransmission& request_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    const SnmpVarBind* binding = request_i.GetVarBind();
    const KMRString oid = request_i.GetOid();
    KMRMIBVariant value;
    KMRString text;
    if (binding == nullptr || !VarBindToVariant(*binding, value, text))
    {
        m_Logger.Error(KMRString("Set Request to: ") + oid + " could not be processed: unsupported value type");
        return SNMP_GEN_ERR;
    }
    const int result = SetObjectDataByOID(oid, value);
    if (result == SNMP_NO_ERROR)
    {
        if (m_Logger.IsDebugEnabled())
            m_Logger.Debug(KMRString("Set Request to: ") + oid + " processed with the Value: " + text);
    }
    else
    {
        m_Logger.Error(KMRString("Set Request to: ") + oid + " failed with the Value: " + text);
    }
    return result;
}

// Checks the request's value against the object's constraints without storing it.
int KMRMIBObjectManager::ValidateNewSetValue(const KMRMIBObject* object_i, IndexedSnmpPduWithTransmission& request_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    const SnmpVarBind* binding = request_i.GetVarBind();
    KMRMIBVariant value;
    KMRString text;
    if (object_i == nullptr || binding == nullptr || !VarBindToVariant(*binding, value, text))
        return SNMP_GEN_ERR;
    return object_i->ValidateNewSetValue(value);
}

// Stores straight into the given object, bypassing the map lookup and the last-change time update
// of SetObjectDataByOID.
int KMRMIBObjectManager::DirectObjectValueSet(KMRMIBObject* object_i, IndexedSnmpPduWithTransmission& request_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    const SnmpVarBind* binding = request_i.GetVarBind();
    KMRMIBVariant value;
    KMRString text;
    if (object_i == nullptr || binding == nullptr || !VarBindToVariant(*binding, value, text))
        return SNMP_GEN_ERR;
    const int result = object_i->SetObjectValue(value);
    if (result == SNMP_NO_ERROR && m_Logger.IsDebugEnabled())
        m_Logger.Debug(KMRString("New object value set to OID: ") + object_i->GetOID() + " with the value: " + text);
    return result;
}

int KMRMIBObjectManager::GetSupportStatusOfOID(const KMRString& oid_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    if (_Find(oid_i.ToStdString()) != nullptr)
    {
        if (m_Logger.IsDebugEnabled())
            m_Logger.Debug(KMRString("OID Support Status of: ") + oid_i + " - OID supported");
        return SNMP_NO_ERROR;
    }
    m_Logger.Error(KMRString("OID Support Status of: ") + oid_i + " - OID NOT supported");
    return SNMP_NO_SUCH_NAME;
}

int KMRMIBObjectManager::GetRequestOIDRootStatus(const KMRString& oid_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    const KMRMIBObject* object = _Find(oid_i.ToStdString());
    if (object == nullptr || object->GetTreeType() == TREETYPE_NODE || object->GetTreeType() == TREETYPE_OTHER)
        return SNMP_GEN_ERR;
    return SNMP_NO_ERROR;
}

// Takes the object out of the map and the list but keeps it alive in the drafts. Gets and GetNexts
// no longer see it, but it can still serve as a clone template.
int KMRMIBObjectManager::PutObjectToTempDraftObject(const KMRString& oid_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    const auto found = m_Objects.find(oid_i.ToStdString());
    if (found == m_Objects.end())
        return SNMP_GEN_ERR;
    // The map entry is left holding an empty pointer after the move, which is why it is erased
    // right after.
    m_DraftObjects[found->first] = std::move(found->second);
    m_Objects.erase(found);
    RemoveElementFromVector(oid_i);
    return SNMP_NO_ERROR;
}

// The returned clone belongs to the caller and is not added to the store; object_o is null on any
// failure.
int KMRMIBObjectManager::CreateObjectFromTempDraftObject(const KMRString& oid_i, const KMRString& newOid_i,
                                                         const KMRMIBVariant& value_i, KMRMIBObject*& object_o)
{
    KMRCriticalSection::Owner guard(m_Lock);
    object_o = nullptr;
    const auto found = m_DraftObjects.find(oid_i.ToStdString());
    if (found == m_DraftObjects.end())
        return SNMP_GEN_ERR;
    object_o = found->second->CloneWithNewValues(newOid_i, value_i);
    return object_o == nullptr ? SNMP_GEN_ERR : SNMP_NO_ERROR;
}

// Clones a live object under a new OID and value and adds the clone to the store. An existing
// object at newOid_i is replaced.
int KMRMIBObjectManager::CreateClonedObjectNewValues(const KMRString& oid_i, const KMRString& newOid_i,
                                                     const KMRMIBVariant& value_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    const KMRMIBObject* source = _Find(oid_i.ToStdString());
    if (source == nullptr)
    {
        m_Logger.Error(KMRString("No object found for cloning - clone oid:") + oid_i);
        return SNMP_GEN_ERR;
    }
    KMRMIBObject* clone = source->CloneWithNewValues(newOid_i, value_i);
    if (clone == nullptr)
    {
        m_Logger.Error(KMRString("No cloned object could be created - clone oid: ") + newOid_i);
        return SNMP_GEN_ERR;
    }
    const std::string newOid = newOid_i.ToStdString();
    // Checked before PutOIDtoMap so that replacing an existing OID does not list it twice.
    const bool listed = _Find(newOid) != nullptr;
    PutOIDtoMap(newOid_i, clone);
    if (!listed)
    {
        // A sorted list stays sorted by inserting at the ordered position. An unsorted one just
        // gets the OID appended and is sorted later.
        if (m_bSorted)
            m_SortedOids.insert(std::upper_bound(m_SortedOids.begin(), m_SortedOids.end(), newOid, SortingAlgorithm),
                                newOid);
        else
            m_SortedOids.push_back(newOid);
    }
    return SNMP_NO_ERROR;
}

bool KMRMIBObjectManager::SetReadyStatus(bool ready_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    m_bReady = ready_i;
    return true;
}

bool KMRMIBObjectManager::GetReadyStatus()
{
    KMRCriticalSection::Owner guard(m_Lock);
    return m_bReady;
}

std::tm KMRMIBObjectManager::GetTimeOfLastChange()
{
    KMRCriticalSection::Owner guard(m_Lock);
    return m_TimeOfLastChange;
}

// Only a successful write to an existing read-write OID that is not on the exclusion list counts
// as a change. It returns whether the time was updated.
bool KMRMIBObjectManager::SetTimeOfLastChangement(const KMRString& oid_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    const std::string oid = oid_i.ToStdString();
    const KMRMIBObject* object = _Find(oid);
    if (object == nullptr || object->GetObjectAccessType() != ACCESS_READ_WRITE || m_ExcludedOids.count(oid) != 0)
        return false;
    m_TimeOfLastChange = UtcNow();
    return true;
}

void KMRMIBObjectManager::AddOidToExcluedeListForLastChangements(const KMRString& oid_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    m_ExcludedOids.insert(oid_i.ToStdString());
}

// Affects only later cache reads and writes; the list in memory is unchanged.
bool KMRMIBObjectManager::SetSortedOIDVectorFilename(const KMRString& name_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    m_sSortedOidFile = name_i;
    return true;
}

// std::unique removes only adjacent duplicates, so it must follow the sort that brings equal OIDs
// together.
void KMRMIBObjectManager::_SortUnique()
{
    std::sort(m_SortedOids.begin(), m_SortedOids.end(), SortingAlgorithm);
    m_SortedOids.erase(std::unique(m_SortedOids.begin(), m_SortedOids.end(), OIDComparisonAlgorithm),
                       m_SortedOids.end());
    m_bSorted = true;
}

// Writes one OID per line without a trailing newline; GetVectorFromFile reads this format back.
bool KMRMIBObjectManager::_WriteSortedList()
{
    std::string text;
    for (size_t i = 0; i < m_SortedOids.size(); ++i)
    {
        if (i != 0)
            text += '\n';
        text += m_SortedOids[i];
    }
    return KMRFileHelper::WriteText(m_sSortedOidFile, KMRString(text));
}

bool KMRMIBObjectManager::SortAndWriteGetNextVector()
{
    KMRCriticalSection::Owner guard(m_Lock);
    _SortUnique();
    return _WriteSortedList();
}

// A missing cache file is created from the current list. Otherwise the cache replaces the list
// only if it matches the store's OIDs.
bool KMRMIBObjectManager::CreateSortedOIDVectorForGetNextRequests()
{
    KMRCriticalSection::Owner guard(m_Lock);
    if (!KMRFileHelper::ExistFile(m_sSortedOidFile))
        return SortAndWriteGetNextVector();
    std::vector<std::string> cached;
    GetVectorFromFile(cached);
    // The cache stands for this MIB only when it lists exactly the store's OIDs, each
    // once, in get-next order; a count alone would accept a changed MIB of the same size.
    std::unordered_set<std::string> current(m_SortedOids.begin(), m_SortedOids.end());
    bool matches = cached.size() == current.size();
    // Strictly increasing order plus membership and equal size means each OID appears exactly
    // once. For example, cached {1.3, 1.3.6} matches, while {1.3.6, 1.3} fails on order.
    for (size_t i = 0; matches && i < cached.size(); ++i)
    {
        matches = current.count(cached[i]) != 0 && (i == 0 || SortingAlgorithm(cached[i - 1], cached[i]));
    }
    if (!matches)
        return SortAndWriteGetNextVector();
    // The cached list is already in get-next order, which spares a sort.
    m_SortedOids = std::move(cached);
    m_bSorted = true;
    return true;
}

// Clears list_o first, so a read failure returns false with an empty list.
bool KMRMIBObjectManager::GetVectorFromFile(std::vector<std::string>& list_o)
{
    KMRCriticalSection::Owner guard(m_Lock);
    list_o.clear();
    unsigned char* data = nullptr;
    unsigned int size = 0;
    if (!KMRFileHelper::ReadData(m_sSortedOidFile, &data, size))
        return false;
    const std::string text(reinterpret_cast<const char*>(data), size);
    KMRFileHelper::FreeData(data);
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Strips a '\r' so a file saved with CRLF line ends gives the same OIDs. Blank lines are
        // dropped.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            list_o.push_back(std::move(line));
        start = end + 1;
    }
    return true;
}

bool KMRMIBObjectManager::GetSortedOIDVector(std::vector<std::string>& list_o)
{
    KMRCriticalSection::Owner guard(m_Lock);
    if (!m_bSorted)
        _SortUnique();
    list_o = m_SortedOids;
    return true;
}

// Sorts a copy only; the stored list and its sorted flag are left as they are, and duplicates are
// not removed.
bool KMRMIBObjectManager::GetQuickSortedOIDVector(std::vector<std::string>& list_o)
{
    KMRCriticalSection::Owner guard(m_Lock);
    list_o = m_SortedOids;
    std::sort(list_o.begin(), list_o.end(), QuickSortingAlgorithm);
    return true;
}

// Linear search by exact text, so it works on an unsorted list. It returns the first position or
// -1.
int KMRMIBObjectManager::FindOIDInSortedList(const KMRString& oid_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    const std::string oid = oid_i.ToStdString();
    const auto found = std::find(m_SortedOids.begin(), m_SortedOids.end(), oid);
    return found == m_SortedOids.end() ? -1 : static_cast<int>(found - m_SortedOids.begin());
}

// Inserts the whole block right after oid_i, or at the end when oid_i is not listed. It returns
// the number of OIDs inserted.
int KMRMIBObjectManager::InsertElementsIntoGetNextVector(const KMRString& oid_i, const std::vector<std::string>& list_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    const int position = FindOIDInSortedList(oid_i);
    const auto where = position < 0 ? m_SortedOids.end() : m_SortedOids.begin() + position + 1;
    m_SortedOids.insert(where, list_i.begin(), list_i.end());
    // Rechecks the order rather than assuming the block fits; GetNext sorts again if it does not.
    m_bSorted = std::is_sorted(m_SortedOids.begin(), m_SortedOids.end(), SortingAlgorithm);
    return static_cast<int>(list_i.size());
}

// Removes every copy of the OID and returns how many there were.
int KMRMIBObjectManager::RemoveElementFromVector(const KMRString& oid_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    const std::string oid = oid_i.ToStdString();
    const auto before = m_SortedOids.size();
    m_SortedOids.erase(std::remove(m_SortedOids.begin(), m_SortedOids.end(), oid), m_SortedOids.end());
    return static_cast<int>(before - m_SortedOids.size());
}

// Removes the inclusive range between the first positions of the two OIDs. If either is not
// listed, or last comes before first, nothing is removed and 0 is returned.
int KMRMIBObjectManager::RemoveElementsFromVector(const KMRString& first_i, const KMRString& last_i)
{
    KMRCriticalSection::Owner guard(m_Lock);
    const int first = FindOIDInSortedList(first_i);
    const int last = FindOIDInSortedList(last_i);
    if (first < 0 || last < first)
        return 0;
    m_SortedOids.erase(m_SortedOids.begin() + first, m_SortedOids.begin() + last + 1);
    return last - first + 1;
}

// Numeric order per sub-identifier, so "1.3.6.1.9" comes before "1.3.6.1.10", unlike plain string
// order.
bool KMRMIBObjectManager::SortingAlgorithm(const std::string& a_i, const std::string& b_i)
{
    // Compares sub-identifier by sub-identifier without building vectors: this runs in
    // every get-next lookup.
    const char* a = a_i.c_str();
    const char* b = b_i.c_str();
    while (*a != '\0' && *b != '\0')
    {
        char* endA = nullptr;
        char* endB = nullptr;
        const unsigned long long idA = std::strtoull(a, &endA, 10);
        const unsigned long long idB = std::strtoull(b, &endB, 10);
        if (idA != idB)
            return idA < idB;
        a = (*endA == '.') ? endA + 1 : endA;
        b = (*endB == '.') ? endB + 1 : endB;
        // A character that is neither a digit nor a dot reads as a 0 sub-identifier and is then
        // stepped over, e.g. the 'a' in "1.a".
        if (endA == a && *a != '\0')
            ++a; // skip a stray character so the loop always advances
        if (endB == b && *b != '\0')
            ++b;
    }
    // A prefix comes first.
    return *a == '\0' && *b != '\0';
}

// Gives the same order as SortingAlgorithm.
bool KMRMIBObjectManager::QuickSortingAlgorithm(const std::string& a_i, const std::string& b_i)
{
    return SortingAlgorithm(a_i, b_i);
}

// Equality for std::unique; for dotted decimal text, ignoring case makes no difference.
bool KMRMIBObjectManager::OIDComparisonAlgorithm(const std::string& a_i, const std::string& b_i)
{
    return KMRString(a_i).CompareNoCase(b_i.c_str()) == 0;
}

void KMRMIBObjectManager::_GetAsnObjectIdentifierFromString(const KMRString& text_i,
                                                            std::vector<uint32_t>& identifier_o)
{
    identifier_o = ParseOid(text_i.ToStdString());
}
} // namespace MibObjectManagement

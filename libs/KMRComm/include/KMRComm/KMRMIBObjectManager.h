// MibObjectManagement::KMRMIBObjectManager: the process-wide MIB store of an SNMP agent.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/KMRMIBObject.h>
#include <KMRComm/KMRMIBVariant.h>
#include <KMRComm/SnmpAsnTypes.h>

#include <KMRBase/KMRCriticalSection.h>
#include <KMRBase/KMRString.h>
#include <KMRLogging/KMRLogger.h>

#include <ctime>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Protocol::Snmp
{
struct IndexedSnmpPduWithTransmission;
}

namespace MibObjectManagement
{
// The in-memory MIB: objects keyed by OID text, loaded from an XML MIB description
// (docs/mib-description.md), answering get, get-next and set for the variable
// bindings of SNMP requests, with a sorted OID list for get-next (cached in a text
// file), draft objects that rows are cloned from, and the time of the last change of
// a read-write object.
//
// Request operations answer SNMP version 1 error-status values (0, 2, 3, 5).
// Thread safety: every operation takes the manager's lock; the manager may be used
// from several delivery threads at once. Object pointers handed out stay valid until
// the object is deleted or the instance destroyed.
class KMRComm_API KMRMIBObjectManager
{
public:
    // The instance, created empty on first use.
    static KMRMIBObjectManager* GetInstance();
    // Destroys the instance with all objects and drafts.
    static void DestroyInstance();

    // Parses the XML MIB description and adds its objects. Answers false, with the
    // reason in GetLoadError, for a file that cannot be read or is no XML, and for a
    // description that contradicts itself: an OID defined twice, a DEFVAL outside the
    // object's range or enumeration, a DEFVAL label the enumeration lacks. Parts the
    // format tolerates (an unknown type word, constraints that cannot be read, an
    // element without a valid OID) load as documented and log a warning with file and line.
    bool Load(const KMRString& fileName_i);
    // Why the last Load answered false ("FILE:LINE: reason" or the reader's message);
    // empty after a successful one.
    KMRString GetLoadError();

    // Adds (or replaces) an object and its OID in the sorted list; answers 0.
    int AddMIBObject(const KMRString& oid_i, const KMRMIBVariant& value_i, uint8_t type_i, uint32_t access_i,
                     const KMRString& name_i, const KMRString& reservedText_i, int64_t minimum_i, int64_t maximum_i,
                     const KMRString& allowedValuesText_i, Treetype treeType_i);
    void DeleteMIBObject(const KMRString& oid_i);
    // Takes ownership of the object (replacing one with the same OID).
    void PutOIDtoMap(const KMRString& oid_i, KMRMIBObject* object_i);
    void PushOIDToVektor(const KMRString& oid_i);

    KMRMIBObject* GetMIBObjectbyOID(const KMRString& oid_i);
    bool GetObjectValueByOID(const KMRString& oid_i, KMRMIBVariant& value_o);
    KMRString GetObjectName(const KMRString& oid_i);
    // 0 (not accessible) and 5 (NULL type) for an unknown OID.
    uint32_t GetObjectAccessType(const KMRString& oid_i);
    uint8_t GetObjectDataType(const KMRString& oid_i);
    uint32_t GetObjectAccessTypeByObjectPointer(const KMRMIBObject* object_i);
    uint8_t GetObjectDataTypeByObjectPointer(const KMRMIBObject* object_i);
    size_t GetObjectCount();

    // Validates and stores; 5 for an unknown OID, else the validation result. A
    // stored value of a read-write object counts as a change.
    int SetObjectDataByOID(const KMRString& oid_i, const KMRMIBVariant& value_i);
    // Adds delta_i to an unsigned counter in one step under the lock; 2 for an
    // unknown OID.
    int IncreaseCounterByOID(const KMRString& oid_i, uint32_t delta_i);

    // Writes the object's type and value into the request's binding. An empty oid_i
    // reads the binding's own OID; otherwise the binding is renamed to oid_i.
    // 2 for an OID that names no readable leaf, 5 when the value cannot be given.
    int GetObjectDataByVarBinding(Protocol::Snmp::IndexedSnmpPduWithTransmission& request_i, const KMRString& oid_i);
    // Answers the first readable leaf after the binding's OID; 2 at the end.
    int GetNextObjectDataByVarBinding(Protocol::Snmp::IndexedSnmpPduWithTransmission& request_i);
    int SetObjectDataByVarBinding(Protocol::Snmp::IndexedSnmpPduWithTransmission& request_i);
    int ValidateNewSetValue(const KMRMIBObject* object_i, Protocol::Snmp::IndexedSnmpPduWithTransmission& request_i);
    int DirectObjectValueSet(KMRMIBObject* object_i, Protocol::Snmp::IndexedSnmpPduWithTransmission& request_i);

    int GetSupportStatusOfOID(const KMRString& oid_i);
    int GetRequestOIDRootStatus(const KMRString& oid_i);
    const Protocol::Snmp::AsnObjectIdentifier& GetFirstSupportedRegion() const { return m_FirstSupportedRegion; }

    int PutObjectToTempDraftObject(const KMRString& oid_i);
    // Clones the draft of oid_i with the OID newOid_i and the value; the caller owns
    // the object handed out in object_o.
    int CreateObjectFromTempDraftObject(const KMRString& oid_i, const KMRString& newOid_i, const KMRMIBVariant& value_i,
                                        KMRMIBObject*& object_o);
    int CreateClonedObjectNewValues(const KMRString& oid_i, const KMRString& newOid_i, const KMRMIBVariant& value_i);

    bool SetReadyStatus(bool ready_i);
    bool GetReadyStatus();
    // UTC calendar time of the last change.
    std::tm GetTimeOfLastChange();
    bool SetTimeOfLastChangement(const KMRString& oid_i);
    void AddOidToExcluedeListForLastChangements(const KMRString& oid_i);

    bool SetSortedOIDVectorFilename(const KMRString& name_i);
    // Takes the cached order from the file when it lists exactly the OIDs of the store
    // in order; otherwise sorts and rewrites the file.
    bool CreateSortedOIDVectorForGetNextRequests();
    bool SortAndWriteGetNextVector();
    bool GetVectorFromFile(std::vector<std::string>& list_o);
    bool GetSortedOIDVector(std::vector<std::string>& list_o);
    bool GetQuickSortedOIDVector(std::vector<std::string>& list_o);
    // Position of the OID in the sorted list, -1 when absent.
    int FindOIDInSortedList(const KMRString& oid_i);
    // Inserts the OIDs after the position of oid_i (at the end when absent); answers
    // the number inserted.
    int InsertElementsIntoGetNextVector(const KMRString& oid_i, const std::vector<std::string>& list_i);
    // Answers the number removed.
    int RemoveElementFromVector(const KMRString& oid_i);
    // Removes the entries from first_i up to and including last_i; answers the number removed.
    int RemoveElementsFromVector(const KMRString& first_i, const KMRString& last_i);

    // True when a comes before b: sub-identifiers compared as numbers, a prefix first.
    static bool SortingAlgorithm(const std::string& a_i, const std::string& b_i);
    static bool QuickSortingAlgorithm(const std::string& a_i, const std::string& b_i);
    // True when the OID texts are equal without regard to case.
    static bool OIDComparisonAlgorithm(const std::string& a_i, const std::string& b_i);

private:
    friend class KMRMIBFileParser;
    KMRMIBObjectManager();
    ~KMRMIBObjectManager();

    KMRMIBObject* _Find(const std::string& oid_i) const;
    bool _IsReadableLeaf(const KMRMIBObject* object_i) const;
    static void _GetAsnObjectIdentifierFromString(const KMRString& text_i, std::vector<uint32_t>& identifier_o);
    void _SortUnique();
    bool _WriteSortedList();

    std::vector<std::string> m_SortedOids;
    KMRLogger m_Logger;
    std::tm m_TimeOfLastChange{};
    std::set<std::string> m_ExcludedOids;
    std::vector<uint32_t> m_FirstSupportedRegionIds;
    Protocol::Snmp::AsnObjectIdentifier m_FirstSupportedRegion{};
    mutable KMRCriticalSection m_Lock;
    std::map<std::string, std::unique_ptr<KMRMIBObject>> m_Objects;
    std::map<std::string, std::unique_ptr<KMRMIBObject>> m_DraftObjects;
    bool m_bReady = false;
    // The list is in get-next order (false after an out-of-order insertion).
    bool m_bSorted = true;
    KMRString m_sSortedOidFile;
    KMRString m_sLoadError;
};
} // namespace MibObjectManagement

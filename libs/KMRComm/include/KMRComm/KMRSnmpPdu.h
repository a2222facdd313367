// Protocol::Snmp::KMRSnmpPdu: a decoded SNMP request or a response, with its bindings.
#pragma once

#include <KMRComm/KMRCommExport.h>
#include <KMRComm/SnmpVarBind.h>

#include <cstdint>
#include <memory>
#include <vector>

struct snmp_pdu;

namespace Protocol::Snmp
{
// The library's PDU record (owned) and the bindings copied out of it. UpdateVarBind
// copies the record's bindings, error status and error index into this object;
// UpdatePduData writes them back before the message is encoded.
// Thread safety: one PDU belongs to one request on one thread.
class KMRComm_API KMRSnmpPdu
{
public:
    // PDU command codes.
    static constexpr uint8_t PDU_GET = 0xA0;
    static constexpr uint8_t PDU_GETNEXT = 0xA1;
    static constexpr uint8_t PDU_RESPONSE = 0xA2;
    static constexpr uint8_t PDU_SET = 0xA3;
    static constexpr uint8_t PDU_TRAP = 0xA4;

    KMRSnmpPdu();
    virtual ~KMRSnmpPdu();
    KMRSnmpPdu(const KMRSnmpPdu&) = delete;
    KMRSnmpPdu& operator=(const KMRSnmpPdu&) = delete;

    snmp_pdu* GetPdu() const { return m_pPdu; }
    uint8_t GetPduType() const;
    void SetPduType(uint8_t command_i);
    int32_t GetErrorStatus() const { return m_iErrorStatus; }
    void SetErrorStatus(int32_t status_i) { m_iErrorStatus = status_i; }
    int32_t GetErrorIndex() const { return m_iErrorIndex; }
    void SetErrorIndex(int32_t index_i) { m_iErrorIndex = index_i; }
    // The community of the decoded message.
    const uint8_t* GetCommunity() const;
    size_t GetCommunityLength() const;

    // Counts the variables of the library's record.
    uint32_t GetVarBindCount() const;
    // Null beyond the copied bindings.
    SnmpVarBind* GetVarBind(uint32_t index_i) const;

    // Appends a binding (owned); UpdatePduData adds a variable for it to the record.
    void AddVarBind(std::unique_ptr<SnmpVarBind> varBind_i);

    void UpdateVarBind();
    // Writes name and value of each binding into the record's variable of the same
    // position (IpAddress with the OCTET STRING type; a NULL binding leaves the
    // variable as it was, or adds a NULL variable beyond the record's list), and the
    // error status and index.
    void UpdatePduData();
    // Frees all bindings.
    void Dispose();

private:
    snmp_pdu* m_pPdu;
    std::vector<std::unique_ptr<SnmpVarBind>> m_VarBinds;
    int32_t m_iErrorStatus = 0;
    int32_t m_iErrorIndex = 0;
};
} // namespace Protocol::Snmp

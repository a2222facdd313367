// Test helpers for the SNMP agent: a recording transmission, a community check, a store-backed agent.
#pragma once

#include <KMRComm/IndexedSnmpPduWithTransmission.h>
#include <KMRComm/KMRMIBObjectManager.h>
#include <KMRComm/KMRSnmpAgent.h>
#include <KMRComm/Transmission/KMRTransmission.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace snmptest
{
// Records what the agent sends; feeds telegrams to its receiver.
class RecordingTransmission : public Transmission::KMRTransmission
{
public:
    // released_o, when given, must outlive the transmission, because Release writes to it while
    // deleting the object.
    explicit RecordingTransmission(bool* released_o = nullptr) : m_pReleased(released_o) {}

    void Send(const Transmission::KMRTelegram& telegram_i) override
    {
        // Records under the lock and wakes WaitForSent, so the agent may also send from another
        // thread.
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Sent.push_back(telegram_i);
        m_Changed.notify_all();
    }
    using Transmission::KMRTransmission::Initialize;
    bool Initialize(const KMRXMLNode&) override { return true; }
    bool EstablishConnection() override { return true; }
    bool CloseConnection() override { return true; }
    void Release() override
    {
        if (m_pReleased != nullptr)
            *m_pReleased = true;
        // Deletes itself, so every instance must be created with new.
        delete this;
    }

    void Deliver(const std::vector<uint8_t>& bytes_i, uint32_t id_i = 0)
    {
        // Hands the bytes to the receiver as one telegram with id id_i; the tests read Sent()
        // right after it returns.
        GetReceiver()->OnReceive(Transmission::KMRTelegram(id_i, bytes_i.data(), bytes_i.size()), this);
    }
    std::vector<Transmission::KMRTelegram> Sent()
    {
        // Returns a copy taken under the lock, so callers can index it while sends go on.
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Sent;
    }
    void WaitForSent(size_t count_i)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // Waits without a timeout until at least count_i telegrams have been sent.
        m_Changed.wait(lock, [&] { return m_Sent.size() >= count_i; });
    }

private:
    bool* m_pReleased;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<Transmission::KMRTelegram> m_Sent;
};

// "public" reads, "private" reads and writes.
class TwoCommunities : public Protocol::Snmp::IKMRCommunityCheck
{
public:
    int CheckCommunity(const uint8_t* community_i, size_t length_i, Protocol::Snmp::KMRSnmpPdu*) override
    {
        // Compares the exact bytes, case-sensitively; any other community gets 0, which the agent
        // treats as refused.
        const std::string community(reinterpret_cast<const char*>(community_i), length_i);
        return community == "private" ? COMMUNITY_READ_WRITE : community == "public" ? COMMUNITY_READ_ONLY : 0;
    }
};

// Answers get, get-next and set from the MIB store; an optional hook changes the answer.
class StoreAgent : public Protocol::Snmp::KMRSnmpAgent
{
public:
    StoreAgent() : KMRSnmpAgent("a", "b", "c", true) {}
    ~StoreAgent() override = default;

    // Serves the bindings in order: 0xA0 is Get, 0xA1 GetNext and any other command Set; the first
    // nonzero result becomes the error status with a 1-based error index and ends the loop, so
    // later bindings stay untouched.
    bool HandleRequest(Protocol::Snmp::KMRSnmpPdu* pdu_i, Transmission::KMRTransmission* transmission_i) override
    {
        auto* store = MibObjectManagement::KMRMIBObjectManager::GetInstance();
        const uint8_t command = pdu_i->GetPduType();
        for (uint32_t i = 0; i < pdu_i->GetVarBindCount(); ++i)
        {
            Protocol::Snmp::IndexedSnmpPduWithTransmission request{pdu_i, i, transmission_i};
            const int result = command == 0xA0   ? store->GetObjectDataByVarBinding(request, "")
                               : command == 0xA1 ? store->GetNextObjectDataByVarBinding(request)
                                                 : store->SetObjectDataByVarBinding(request);
            if (result != 0)
            {
                pdu_i->SetErrorStatus(result);
                pdu_i->SetErrorIndex(static_cast<int32_t>(i + 1));
                break;
            }
        }
        // The hook sees the PDU after the store has answered, also when an error was set.
        if (m_Hook)
            m_Hook(*pdu_i);
        // Always answers as a GetResponse and returns true; m_iHandled counts every call.
        pdu_i->SetPduType(0xA2);
        ++m_iHandled;
        return true;
    }

    std::function<void(Protocol::Snmp::KMRSnmpPdu&)> m_Hook;
    int m_iHandled = 0;
};
} // namespace snmptest

// Test helpers for the byte-telegram transmissions: a recording receiver, a hand-set clock, XML elements.
#pragma once

#include <KMRComm/KMREvent.h>
#include <KMRComm/KMRTimeSource.h>
#include <KMRComm/Transmission/IKMRReceiver.h>
#include <KMRComm/Transmission/KMRTransmission.h>

#include <KMRXML/KMRXMLDocument.h>
#include <KMRXML/KMRXMLNode.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace gen2test
{
using Bytes = std::vector<uint8_t>;

// The root element of the XML text (the handle keeps its document alive).
inline KMRXMLNode Element(const std::string& xml_i)
{
    KMRXMLDocument document;
    document.SetXML(KMRString(xml_i.c_str()));
    return document.SelectSingleNode("/*");
}

// Records every telegram with the transmission it came on; an optional reaction runs on
// the delivery thread (to answer, or to throw).
class RecordingReceiver : public Transmission::IKMRReceiver
{
public:
    struct Entry
    {
        Transmission::KMRTelegram telegram;
        Transmission::KMRTransmission* transmission;
    };

    void OnReceive(const Transmission::KMRTelegram& telegram_i, Transmission::KMRTransmission* transmission_i) override
    {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Received.push_back({telegram_i, transmission_i});
        }
        m_Changed.notify_all();
        if (m_Reaction)
            m_Reaction(telegram_i, transmission_i);
    }
    // Blocks until count_i telegrams have come; answers a copy of them.
    std::vector<Entry> WaitFor(size_t count_i)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [&] { return m_Received.size() >= count_i; });
        return m_Received;
    }
    // All bytes received so far, in order.
    Bytes Joined()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        Bytes all;
        for (const Entry& entry : m_Received)
            all.insert(all.end(), entry.telegram.GetData().begin(), entry.telegram.GetData().end());
        return all;
    }
    // Blocks until the received bytes add up to size_i.
    void WaitForBytes(size_t size_i)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock,
                       [&]
                       {
                           size_t total = 0;
                           for (const Entry& entry : m_Received)
                               total += entry.telegram.GetSize();
                           return total >= size_i;
                       });
    }

    std::function<void(const Transmission::KMRTelegram&, Transmission::KMRTransmission*)> m_Reaction;

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<Entry> m_Received;
};

// A clock whose tick count the test sets; waits are on the event without time.
class ManualClock : public KMRTimeSource
{
public:
    uint32_t GetTickCount() override { return m_ulTick; }
    bool WaitForEvent(KMREvent& event_i, uint32_t) override { return event_i.Wait(0); }
    void Advance(uint32_t ms_i) { m_ulTick += ms_i; }

private:
    std::atomic<uint32_t> m_ulTick{1000};
};
} // namespace gen2test

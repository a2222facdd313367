// A transmission without a line: a script answers every request, and the sent frames are recorded.
#pragma once

#include "IKMRTransmissionFactory.h"

#include <KMRComm/IKMRTelegramFactory.h>
#include <KMRComm/KCReceiveTelegram.h>
#include <KMRComm/KCSendTelegram.h>
#include <KMRComm/KMREvent.h>
#include <KMRComm/KMRTimeSource.h>
#include <KMRComm/KMRTransmission.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The controller side of a test: answers (frames) for one request; none means "no answer".
using ControllerScript = std::function<std::vector<Bytes>(const KCSendTelegram& request_i)>;

// An answer to request_i: the request's tag with the given flags, status bytes and data.
inline Bytes Answer(const KCSendTelegram& request_i, const Bytes& data_i = {}, uint8_t flags_i = 0x01,
                    uint8_t status1_i = 0, uint8_t error1_i = 0, uint8_t error2_i = 0)
{
    const uint8_t tagFlags = static_cast<uint8_t>((request_i.GetTag() & 0xF0) | (flags_i & 0x0F));
    const unsigned char* data = data_i.empty() ? nullptr : data_i.data();
    const auto size = static_cast<unsigned int>(data_i.size());
    // Set-content and get-content answers are extended frames carrying the request's counter.
    const bool extended = request_i.GetCmd() == 0x1A || request_i.GetCmd() == 0x1B;
    const KCReceiveTelegram answer =
        extended
            ? KCReceiveTelegram(request_i.GetAddr(), request_i.GetSubAddr(), tagFlags, status1_i, error1_i, error2_i,
                                request_i.GetCmd(), static_cast<unsigned short>(request_i.GetSequenceCnt()), data, size)
            : KCReceiveTelegram(request_i.GetAddr(), request_i.GetSubAddr(), tagFlags, status1_i, error1_i, error2_i,
                                request_i.GetCmd(), data, size);
    return Bytes(answer.GetTelegramStream(), answer.GetTelegramStream() + answer.GetSize());
}

// Shared between the test and the transmissions the engine creates.
// Payload of a request; firmware sequences (0xF3) carry their counter in the first two bytes.
inline Bytes PayloadOf(const KCSendTelegram& request_i)
{
    const unsigned char* data = request_i.GetData();
    Bytes payload = data != nullptr ? Bytes(data, data + request_i.GetDataSize()) : Bytes();
    if (request_i.GetCmd() == 0xF3 && payload.size() >= 2)
        payload.erase(payload.begin(), payload.begin() + 2);
    return payload;
}

inline unsigned int FirmwareCounterOf(const KCSendTelegram& request_i)
{
    const unsigned char* data = request_i.GetData();
    return data != nullptr && request_i.GetDataSize() >= 2 ? (data[0] << 8 | data[1]) : 0;
}

struct ScriptedLine
{
    ControllerScript m_Script;
    std::mutex m_Lock;
    std::condition_variable m_Delivered;
    std::vector<Bytes> m_Sent;
    // Answers handed to the delivery thread, and those it has passed to the receiver.
    size_t m_nQueued = 0;
    size_t m_nDeliveries = 0;

    // Returns once every queued answer has reached the receiver.
    void WaitUntilDelivered()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Delivered.wait(lock, [this] { return m_nDeliveries >= m_nQueued; });
    }

    std::vector<KCSendTelegram> Requests()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<KCSendTelegram> requests;
        for (const Bytes& frame : m_Sent)
            requests.emplace_back(frame.data(), static_cast<unsigned int>(frame.size()));
        return requests;
    }
    std::vector<uint8_t> Commands()
    {
        std::vector<uint8_t> commands;
        for (const KCSendTelegram& request : Requests())
            commands.push_back(request.GetCmd());
        return commands;
    }
};

// Passes every delivered answer on and tells the line, so a fake clock can wait for it.
class CountingReceiver : public IKMRReceiver
{
public:
    CountingReceiver(ScriptedLine& line_i, IKMRReceiver* receiver_i) : m_rLine(line_i), m_pReceiver(receiver_i) {}
    void OnReceive(KMRAbstractTelegram* telegram_i) override
    {
        m_pReceiver->OnReceive(telegram_i);
        {
            std::lock_guard<std::mutex> lock(m_rLine.m_Lock);
            ++m_rLine.m_nDeliveries;
        }
        m_rLine.m_Delivered.notify_all();
    }

private:
    ScriptedLine& m_rLine;
    IKMRReceiver* m_pReceiver;
};

class ScriptedTransmission : public KMRTransmission
{
public:
    ScriptedTransmission(ScriptedLine& line_i, IKMRReceiver* receiver_i, IKMRTelegramFactory* factory_i)
        : ScriptedTransmission(line_i, std::make_unique<CountingReceiver>(line_i, receiver_i), factory_i)
    {
    }
    ~ScriptedTransmission() override { UnInitialize(); }

    void Send(KMRAbstractTelegram* telegram_i) override
    {
        const Bytes frame(telegram_i->GetTelegramStream(), telegram_i->GetTelegramStream() + telegram_i->GetSize());
        {
            std::lock_guard<std::mutex> lock(m_rLine.m_Lock);
            m_rLine.m_Sent.push_back(frame);
        }
        if (!m_rLine.m_Script)
            return;
        const KCSendTelegram request(frame.data(), static_cast<unsigned int>(frame.size()));
        for (const Bytes& answer : m_rLine.m_Script(request))
        {
            KMRAbstractTelegram* telegram = nullptr;
            try
            {
                telegram = GetFactory()->CreateTelegram(answer.data(), static_cast<int>(answer.size()));
            }
            catch (...)
            {
                continue; // unreadable bytes never reach the receiver, as on a real line
            }
            {
                std::lock_guard<std::mutex> lock(m_rLine.m_Lock);
                ++m_rLine.m_nQueued;
            }
            AddReceiveTelegram(telegram);
        }
    }
    bool EstablishConnection() override { return true; }
    bool CloseConnection() override { return true; }
    void Release() override { delete this; }

private:
    ScriptedTransmission(ScriptedLine& line_i, std::unique_ptr<CountingReceiver> receiver_i,
                         IKMRTelegramFactory* factory_i)
        : KMRTransmission(receiver_i.get(), factory_i), m_rLine(line_i), m_pReceiver(std::move(receiver_i))
    {
    }

    ScriptedLine& m_rLine;
    std::unique_ptr<CountingReceiver> m_pReceiver;
};

// The engine's clock in tests: a wait first lets every answer already sent reach the
// engine (a condition, not a sleep), then either finds the answer or moves the clock
// to the end of the time-out at once.
class FakeClock : public KMRTimeSource
{
public:
    explicit FakeClock(ScriptedLine& line_i) : m_rLine(line_i) {}
    uint32_t GetTickCount() override { return m_ulNow; }
    bool WaitForEvent(KMREvent& event_i, uint32_t timeoutMs_i) override
    {
        m_rLine.WaitUntilDelivered();
        if (event_i.Wait(0))
            return true;
        m_ulNow += timeoutMs_i;
        return false;
    }
    uint32_t m_ulNow = 1000;

private:
    ScriptedLine& m_rLine;
};

class ScriptedTransmissionFactory : public IKMRTransmissionFactory
{
public:
    explicit ScriptedTransmissionFactory(ScriptedLine& line_i) : m_rLine(line_i) {}
    KMRTransmission* CreateTransmission(IKMRReceiver* receiver_i, IKMRTelegramFactory* factory_i) override
    {
        return new ScriptedTransmission(m_rLine, receiver_i, factory_i);
    }

private:
    ScriptedLine& m_rLine;
};

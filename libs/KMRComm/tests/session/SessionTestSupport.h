// Test doubles for sessions: a clock the test drives, a transmission that records what was sent and
// answers from a script, and a session that is its own receiver and records its hooks.
#pragma once

#include <KMRComm/CommunicationUnit.h>
#include <KMRComm/IKMRReceiver.h>
#include <KMRComm/KCReceiveTelegram.h>
#include <KMRComm/KCSendTelegram.h>
#include <KMRComm/KMRCommException.h>
#include <KMRComm/KMRCommunicationSession.h>
#include <KMRComm/KMREvent.h>
#include <KMRComm/KMRTimeSource.h>
#include <KMRComm/KMRVirtualTransmission.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace sessiontest
{
using Bytes = std::vector<unsigned char>;

// A clock that only moves when told. In AutoAdvance mode a wait whose event is not
// signalled lets its whole time-out pass at once (single-threaded tests: silence is a
// time-out). In Manual mode a wait blocks until the event is signalled or the test has
// advanced the clock past its deadline. Every wait's time-out is recorded.
class FakeTimeSource : public KMRTimeSource
{
public:
    enum class Mode
    {
        AutoAdvance,
        Manual
    };

    explicit FakeTimeSource(Mode mode_i = Mode::AutoAdvance) : m_Mode(mode_i) {}

    uint32_t GetTickCount() override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return static_cast<uint32_t>(m_Now);
    }

    bool WaitForEvent(KMREvent& event_i, uint32_t ulTimeout_i) override
    {
        uint64_t deadline = 0;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Waits.push_back(ulTimeout_i);
            deadline = m_Now + ulTimeout_i;
            m_Changed.notify_all();
        }
        if (event_i.Wait(0))
            return true;
        if (m_Mode == Mode::AutoAdvance)
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Now = deadline;
            return false;
        }
        for (;;)
        {
            if (KMREvent::WaitForAny({&event_i, &m_Tick}, KMREvent::INFINITE_WAIT) == 0)
                return true;
            m_Tick.Reset();
            std::lock_guard<std::mutex> guard(m_Lock);
            if (m_Now >= deadline)
                return false;
        }
    }

    void Advance(uint32_t ms_i)
    {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Now += ms_i;
        }
        m_Tick.Set();
    }

    // Blocks until count_i waits have begun.
    void WaitUntilWaiting(size_t count_i)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [&] { return m_Waits.size() >= count_i; });
    }

    std::vector<uint32_t> Waits()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Waits;
    }

private:
    const Mode m_Mode;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    uint64_t m_Now = 1000;
    std::vector<uint32_t> m_Waits;
    KMRManualResetEvent m_Tick;
};

// What the controller does with one request.
struct Reaction
{
    enum Kind
    {
        Answer,
        Busy,
        Silence,
        SendError
    };
    Kind kind = Answer;
    unsigned char flags = 0x01; // accepted
    unsigned char status1 = 0;
    unsigned char error1 = 0;
    unsigned char error2 = 0;
    Bytes data;
    int tag = -1; // the answer's tag; -1: the request's
};

inline Reaction Answer(Bytes data_i = {}, unsigned char status1_i = 0, unsigned char error1_i = 0,
                       unsigned char error2_i = 0)
{
    Reaction r;
    r.data = std::move(data_i);
    r.status1 = status1_i;
    r.error1 = error1_i;
    r.error2 = error2_i;
    return r;
}
inline Reaction Busy()
{
    Reaction r;
    r.kind = Reaction::Busy;
    r.status1 = 0x80;
    return r;
}
inline Reaction Silence()
{
    Reaction r;
    r.kind = Reaction::Silence;
    return r;
}
// An answer that carries another request's tag.
inline Reaction ForeignTag()
{
    Reaction r;
    r.tag = 0x70;
    return r;
}
inline Reaction SendError()
{
    Reaction r;
    r.kind = Reaction::SendError;
    return r;
}

// The controller's answer to a request, with the request's address, tag and command.
inline KCReceiveTelegram* MakeResponse(const KMRAbstractTelegram& request_i, const Reaction& reaction_i)
{
    const unsigned char tag = reaction_i.tag >= 0 ? static_cast<unsigned char>(reaction_i.tag) : request_i.GetTag();
    const unsigned char tagFlags = static_cast<unsigned char>((tag & 0xF0) | (reaction_i.flags & 0x0F));
    return new KCReceiveTelegram(request_i.GetAddr(), request_i.GetSubAddr(), tagFlags, reaction_i.status1,
                                 reaction_i.error1, reaction_i.error2, request_i.GetCmd(),
                                 reaction_i.data.empty() ? nullptr : reaction_i.data.data(),
                                 static_cast<unsigned int>(reaction_i.data.size()));
}

// Records every sent frame (and whether the line was marked in use at that moment) and
// answers from a script; an empty script is silence. Answers go straight to the receiver
// on the sending thread (Direct) or through the delivery thread (Queued). After
// SEND_LIMIT sends it throws, so that a session that never ends fails instead of hanging.
class ScriptedTransmission : public KMRVirtualTransmission
{
public:
    static constexpr size_t SEND_LIMIT = 1000;
    enum class Delivery
    {
        Direct,
        Queued
    };

    ScriptedTransmission(IKMRReceiver* pReceiver_i, Delivery delivery_i)
        : KMRVirtualTransmission(pReceiver_i, nullptr), m_Delivery(delivery_i)
    {
    }

    void Script(std::initializer_list<Reaction> reactions_i)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Script.insert(m_Script.end(), reactions_i.begin(), reactions_i.end());
    }

    void Send(KMRAbstractTelegram* pTelegram_i) override
    {
        Reaction reaction = Silence();
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            if (m_Sent.size() >= SEND_LIMIT)
                throw std::runtime_error("the session does not stop sending");
            m_Sent.emplace_back(pTelegram_i->GetTelegramStream(),
                                pTelegram_i->GetTelegramStream() + pTelegram_i->GetSize());
            m_LineInUseAtSend.push_back(!WaitWhileCommunicationLineInUse(0));
            if (!m_Script.empty())
            {
                reaction = m_Script.front();
                m_Script.pop_front();
            }
        }
        if (reaction.kind == Reaction::SendError)
            KMR_COMM_THROW(KMR_COMM_EXC_SOCKET, "ScriptedTransmission::Send", "line is down");
        if (reaction.kind == Reaction::Silence)
            return;
        KCReceiveTelegram* response = MakeResponse(*pTelegram_i, reaction);
        if (m_Delivery == Delivery::Queued)
        {
            AddReceiveTelegram(response);
            return;
        }
        GetReceiver()->OnReceive(response);
        response->Release();
    }

    std::vector<Bytes> Sent()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Sent;
    }
    std::vector<bool> LineInUseAtSend()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_LineInUseAtSend;
    }

private:
    const Delivery m_Delivery;
    std::mutex m_Lock;
    std::deque<Reaction> m_Script;
    std::vector<Bytes> m_Sent;
    std::vector<bool> m_LineInUseAtSend;
};

// A session that is the receiver of its transmission and records its hooks. The
// transmission is created by the test (Attach) because it needs the receiver first.
class TestSession : public KMRCommunicationSession, public IKMRReceiver
{
public:
    explicit TestSession(const KMRString& name_i = "test") : KMRCommunicationSession(name_i) {}
    ~TestSession() override
    {
        if (m_pTransmission != nullptr)
            m_pTransmission->UnInitialize();
    }

    ScriptedTransmission& Attach(ScriptedTransmission::Delivery delivery_i)
    {
        m_pTransmission = std::make_unique<ScriptedTransmission>(this, delivery_i);
        m_pTransmission->Initialize();
        return *m_pTransmission;
    }

    KMRTransmission* GetTransmission(unsigned char subAddr_i) override
    {
        return subAddr_i == m_ucUnreachableSubAddr ? nullptr : m_pTransmission.get();
    }

    // The client's receiver: copy the response, hand it to the current unit, signal it.
    void OnReceive(KMRAbstractTelegram* pTelegram_i) override
    {
        auto* response = dynamic_cast<KCReceiveTelegram*>(pTelegram_i);
        if (response == nullptr)
            return;
        InsertResponseTelegram(new KCReceiveTelegram(*response));
        if (CommunicationUnit* unit = GetCurrentCommunicationUnit())
            unit->SetResponseReceivedEvent();
    }

    void OnBeforeSend(const KMRAbstractTelegram*) override { ++m_iBeforeSend; }
    void OnTimeout(const KMRAbstractTelegram*) override
    {
        ++m_iTimeouts;
        m_TimedOut.Set();
    }
    void OnSendError(const KMRString& text_i) override { m_SendErrors.emplace_back(text_i.GetString()); }

    using KMRCommunicationSession::ProcessCommunicationUnit;

    std::unique_ptr<ScriptedTransmission> m_pTransmission;
    unsigned char m_ucUnreachableSubAddr = 0xEE;
    int m_iBeforeSend = 0;
    int m_iTimeouts = 0;
    KMRManualResetEvent m_TimedOut; // set by the first time-out
    std::vector<std::string> m_SendErrors;
};

// A KelmarCom2 request to address 1 with the given tag and command.
inline KCSendTelegram* Request(unsigned char tag_i, unsigned char cmd_i = KCTelegram::CMD_POLL,
                               unsigned char addr_i = 1, unsigned char subAddr_i = 0)
{
    return new KCSendTelegram(addr_i, subAddr_i, tag_i, cmd_i, nullptr, 0);
}
} // namespace sessiontest

// KMRSimProtocol: turns request frames into the simulated controller's answer frames.
#include "KMRSim/KMRSimProtocol.h"

#include <KMRBase/KMRException.h>
#include <KMRComm/KCReceiveTelegram.h>
#include <KMRComm/KCSendTelegram.h>

#include <cstdio>

namespace
{
// Formats bytes as two-digit uppercase hex with a single space between them and none in front,
// e.g. {0x5A, 0xA5} gives "5A A5"; zero length gives an empty string.
std::string _Hex(const uint8_t* p_i, std::size_t len_i)
{
    std::string text;
    // Four chars fit the longest piece written, " %02X": a space, two digits and the terminator.
    char byte[4];
    for (std::size_t i = 0; i < len_i; ++i)
    {
        std::snprintf(byte, sizeof(byte), i == 0 ? "%02X" : " %02X", p_i[i]);
        text += byte;
    }
    return text;
}
} // namespace

KMRSimProtocol::KMRSimProtocol(KMRSimController& controller_i, const KMRSimFaultSettings& faults_i)
    : m_controller(controller_i), m_faults(faults_i)
{
}

// Takes the same mutex as Process, so the callback cannot be swapped while a frame is being
// traced.
void KMRSimProtocol::SetTrace(std::function<void(const std::string&)> trace_i)
{
    std::lock_guard<std::mutex> lock(m_mtxProcess);
    m_trace = std::move(trace_i);
}

// Returns a copy made under the lock, so the counters agree with each other at one moment.
KMRSimProtocolStats KMRSimProtocol::GetStats() const
{
    std::lock_guard<std::mutex> lock(m_mtxProcess);
    return m_stats;
}

std::vector<uint8_t> KMRSimProtocol::BuildAnswerFrame(uint8_t addr_i, uint8_t subAddr_i, uint8_t tag_i,
                                                      const KMRSimAnswer& answer_i)
{
    // Keeps the request tag's high nibble and sets bit 0 only for an accepted answer, e.g. tag
    // 0x37 gives 0x31 when accepted and 0x30 when refused.
    const auto tagFlags = static_cast<uint8_t>((tag_i & 0xF0) | (answer_i.accepted ? 0x01 : 0x00));
    const uint8_t* data = answer_i.data.empty() ? nullptr : answer_i.data.data();
    const auto size = static_cast<unsigned int>(answer_i.data.size());
    // Answers to commands that are not plain basic ones must carry a sequence number, or the
    // receiving side cannot read them (it expects one for every such command).
    const bool extended =
        answer_i.extended || KCTelegram::GetTelegramTypeFromCmd(answer_i.cmd) != KCTelegram::ETypeBasic;
    // Only the extended form carries answer_i.seq; the basic form has no sequence number.
    const KCReceiveTelegram frame =
        extended ? KCReceiveTelegram(addr_i, subAddr_i, tagFlags, answer_i.status1, answer_i.error1, answer_i.error2,
                                     answer_i.cmd, answer_i.seq, data, size)
                 : KCReceiveTelegram(addr_i, subAddr_i, tagFlags, answer_i.status1, answer_i.error1, answer_i.error2,
                                     answer_i.cmd, data, size);
    // Copies the bytes out so the result does not depend on the local telegram object.
    return std::vector<uint8_t>(frame.GetTelegramStream(), frame.GetTelegramStream() + frame.GetSize());
}

// Serialized by m_mtxProcess; returns the answer frame, or nullopt when nothing is to be sent: a
// malformed frame, a frame for another address, a lost or dropped frame, or a request the
// controller does not answer.
std::optional<std::vector<uint8_t>> KMRSimProtocol::Process(const uint8_t* frame_i, std::size_t len_i)
{
    std::lock_guard<std::mutex> lock(m_mtxProcess);
    // The trace callback runs while m_mtxProcess is held, so it must not call SetTrace, GetStats
    // or Process on this object, since a std::mutex cannot be locked twice by one thread.
    auto trace = [&](const std::string& line_i)
    {
        if (m_trace)
        {
            m_trace(line_i);
        }
    };
    const auto len = static_cast<unsigned int>(len_i);
    const char* defect = KCSendTelegram::FindTelegramDefect(frame_i, len);
    // Byte 4 is the count, which includes the command byte; a count of 0 or a frame under 8 bytes
    // has no command at index 7.
    if (defect == nullptr && (len_i < 8 || frame_i[4] == 0))
    {
        defect = "no command byte";
    }
    if (defect != nullptr)
    {
        ++m_stats.invalid;
        trace(std::string("invalid request (") + defect + "): " + _Hex(frame_i, len_i));
        return std::nullopt;
    }

    KMRSimRequest request;
    uint8_t tag = 0;
    try
    {
        const KCSendTelegram telegram(frame_i, len);
        request.addr = telegram.GetAddr();
        request.subAddr = telegram.GetSubAddr();
        request.cmd = telegram.GetCmd();
        tag = telegram.GetTag();
        // Everything between the command byte and Chk2; sequenced commands start with their counter.
        const uint8_t* stream = telegram.GetTelegramStream();
        // Payload starts behind the command byte and holds count - 1 bytes, e.g. count 3 gives
        // bytes 8 and 9, with Chk2 at index 10.
        request.payload.assign(stream + 8, stream + 8 + (telegram.GetCount() - 1));
    }
    catch (const KMRException& e)
    {
        ++m_stats.invalid;
        trace(std::string("invalid request (") + e.GetDetails() + "): " + _Hex(frame_i, len_i));
        return std::nullopt;
    }
    ++m_stats.requests;
    // Checked before m_faults.Next(), so frames for other addresses do not use up fault decisions.
    if (!m_controller.IsAddressed(request.addr, request.cmd))
    {
        ++m_stats.ignored;
        trace("not for us: " + _Hex(frame_i, len_i));
        return std::nullopt;
    }

    const EKMRSimLoss loss = m_faults.GetSettings().loseFirstFirmwareReset;
    const bool firstFirmwareReset =
        loss != EKMRSimLoss::None && !m_bFirmwareResetLost && request.cmd == KCTelegram::CMD_RESETFWCONTROLLER;
    // A lost request returns before Next() is called, so it is not executed and draws no fault;
    // the flag limits this to the first reset.
    if (firstFirmwareReset && loss == EKMRSimLoss::Request)
    {
        m_bFirmwareResetLost = true;
        ++m_stats.dropped;
        trace("RECV " + _Hex(frame_i, len_i) + " [first firmware-mode reset: request lost, not executed]");
        return std::nullopt;
    }
    KMRSimFaultDecision fault = m_faults.Next();
    if (firstFirmwareReset && !fault.busy && !fault.nack)
    {
        // Only an executed reset loses its answer; a refused one is simply refused.
        m_bFirmwareResetLost = true;
        fault.drop = true;
    }
    std::vector<uint8_t> answer;
    std::string note;
    // A refusal does not call the controller and does not update the last-request cache, so a
    // retry of the same frame is executed.
    if (fault.busy || fault.nack)
    {
        KMRSimAnswer refusal;
        refusal.accepted = false;
        refusal.cmd = request.cmd;
        refusal.status1 = fault.busy ? KMRSimController::STATUS1_BUSY : 0;
        answer = BuildAnswerFrame(request.addr, request.subAddr, tag, refusal);
        ++(fault.busy ? m_stats.busy : m_stats.nacked);
        note = fault.busy ? " [busy, not executed]" : " [nack, not executed]";
    }
    else if (!m_vecLastRequest.empty() && m_vecLastRequest == std::vector<uint8_t>(frame_i, frame_i + len_i))
    {
        answer = m_vecLastAnswer;
        ++m_stats.replayed;
        note = " [repeated request, answer repeated]";
    }
    else
    {
        const std::optional<KMRSimAnswer> result = m_controller.Handle(request);
        // A request the controller leaves unanswered counts as ignored, is not traced and leaves
        // the cache unchanged.
        if (!result)
        {
            ++m_stats.ignored;
            return std::nullopt;
        }
        answer = BuildAnswerFrame(request.addr, request.subAddr, tag, *result);
        // The cache is filled before drop or corruption are applied, so a later repeat receives
        // the clean answer.
        m_vecLastRequest.assign(frame_i, frame_i + len_i);
        m_vecLastAnswer = answer;
    }

    // Drop applies to refusals and replays as well, and to an executed request only after it has
    // run.
    if (fault.drop)
    {
        ++m_stats.dropped;
        trace("RECV " + _Hex(frame_i, len_i) + note + " [answer dropped]");
        return std::nullopt;
    }
    if (fault.corrupt)
    {
        // Any byte behind the count: the header sum or the frame sum no longer adds up, while
        // the frame keeps its length (a stream reader stays in step).
        const std::size_t index = 5 + fault.corruptDraw % (answer.size() - 5);
        // XOR with 0x55 always changes the byte.
        answer[index] ^= 0x55;
        ++m_stats.corrupted;
        note += " [answer corrupted]";
    }
    ++m_stats.answered;
    trace("RECV " + _Hex(frame_i, len_i) + note);
    trace("SEND " + _Hex(answer.data(), answer.size()));
    return answer;
}

// KMRFaultingReceiver: a receiver whose OnReceive divides by the first data byte of each answer.
#pragma once

#include <KMRComm/IKMRReceiver.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// Built with the compile options of the upload-tool core, so a fault in its OnReceive
// behaves as one in the engine's would: an answer whose first data byte is 0 divides
// by zero on the delivery thread.
// Thread safety: OnReceive runs on the delivery thread, WaitFor on any other.
class KMRFaultingReceiver : public IKMRReceiver
{
public:
    static constexpr int DIVIDEND = 100;

    void OnReceive(KMRAbstractTelegram* telegram_i) override;
    // Blocks until count_i answers were divided; the quotients in arrival order.
    std::vector<int> WaitFor(size_t count_i);

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<int> m_Quotients;
    std::vector<std::string> m_Notes;
};

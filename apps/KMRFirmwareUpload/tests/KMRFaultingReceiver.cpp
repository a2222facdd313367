// KMRFaultingReceiver: a receiver whose OnReceive divides by the first data byte of each answer.
#include "KMRFaultingReceiver.h"

#include <KMRComm/KMRAbstractTelegram.h>

#include <string>

// UndefinedBehaviorSanitizer would stop at the division before the processor faults.
__attribute__((no_sanitize("undefined"))) void KMRFaultingReceiver::OnReceive(KMRAbstractTelegram* telegram_i)
{
    const unsigned char* data = telegram_i->GetData();
    // An object to clean up makes this a function with an unwind table of its own, as
    // the engine's OnReceive is; the division lies outside every call, so only code built
    // with -fnon-call-exceptions has an unwind entry for it.
    std::string note = "answer ";
    const volatile int divisor = data != nullptr && telegram_i->GetDataSize() > 0 ? data[0] : 0;
    const int quotient = DIVIDEND / divisor;
    note += std::to_string(quotient);
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Notes.push_back(note);
    m_Quotients.push_back(quotient);
    m_Changed.notify_all();
}

std::vector<int> KMRFaultingReceiver::WaitFor(size_t count_i)
{
    std::unique_lock<std::mutex> lock(m_Lock);
    m_Changed.wait(lock, [&] { return m_Quotients.size() >= count_i; });
    return m_Quotients;
}

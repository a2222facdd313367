// Transmission::KMRTelegram: byte telegrams and their strictly increasing identifiers.
#include <KMRComm/Transmission/KMRTelegram.h>

#include <KMRComm/KMRTimeSource.h>

#include <atomic>
#include <utility>

namespace Transmission
{
KMRTelegram::KMRTelegram(const uint8_t* data_i, size_t size_i) : m_ulId(NextId()), m_Data(data_i, data_i + size_i) {}

KMRTelegram::KMRTelegram(std::vector<uint8_t> data_i) : m_ulId(NextId()), m_Data(std::move(data_i)) {}

KMRTelegram::KMRTelegram(uint32_t id_i, const uint8_t* data_i, size_t size_i)
    : m_ulId(id_i), m_Data(data_i, data_i + size_i)
{
}

KMRTelegram::KMRTelegram(uint32_t id_i, std::vector<uint8_t> data_i) : m_ulId(id_i), m_Data(std::move(data_i)) {}

uint32_t KMRTelegram::NextId()
{
    static std::atomic<uint32_t> s_ulLast{0};
    const uint32_t tick = KMRTimeSource::GetSteadyTimeSource().GetTickCount();
    uint32_t last = s_ulLast.load(std::memory_order_relaxed);
    for (;;)
    {
        // Compared as a difference, so that the order holds across the wrap of the tick count.
        uint32_t next = static_cast<int32_t>(tick - last) > 0 ? tick : last + 1;
        if (next == 0)
            next = 1; // 0 is the identifier of a telegram that has none
        if (s_ulLast.compare_exchange_weak(last, next, std::memory_order_relaxed))
            return next;
    }
}
} // namespace Transmission

// Transmission::KMRTelegram: a byte telegram with the identifier that routes its answer.
#pragma once

#include <KMRComm/KMRCommExport.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Transmission
{
// The bytes of one telegram and an identifier. A telegram made from received bytes gets
// a fresh identifier; an answer carries the identifier of its request, so that the
// transmission can send it to the request's sender. A value, copied freely.
//
// Fresh identifiers follow the millisecond tick count but are strictly increasing within
// the process: two telegrams made in the same millisecond never share one (the later
// gets the next number), so an answer can never be routed to another request's sender.
// Thread safety: NextId may be called from any thread; a telegram object is a value.
class KMRComm_API KMRTelegram
{
public:
    // Empty data, identifier 0.
    KMRTelegram() = default;
    // A copy of the bytes with a fresh identifier.
    KMRTelegram(const uint8_t* data_i, size_t size_i);
    explicit KMRTelegram(std::vector<uint8_t> data_i);
    // A copy of the bytes with the given identifier (an answer carries its request's).
    KMRTelegram(uint32_t id_i, const uint8_t* data_i, size_t size_i);
    KMRTelegram(uint32_t id_i, std::vector<uint8_t> data_i);

    uint32_t GetId() const { return m_ulId; }
    void SetId(uint32_t id_i) { m_ulId = id_i; }
    const std::vector<uint8_t>& GetData() const { return m_Data; }
    void SetData(const uint8_t* data_i, size_t size_i) { m_Data.assign(data_i, data_i + size_i); }
    const uint8_t* GetBytes() const { return m_Data.data(); }
    size_t GetSize() const { return m_Data.size(); }
    bool IsEmpty() const { return m_Data.empty(); }

    // The next fresh identifier: the current millisecond tick count, or one more than the
    // last identifier handed out when that is not below the tick count.
    static uint32_t NextId();

private:
    uint32_t m_ulId = 0;
    std::vector<uint8_t> m_Data;
};
} // namespace Transmission

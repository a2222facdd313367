// KMRSimFdlSplitter: cuts PROFIBUS FDL frames out of the byte stream of a pass-through line.
#include "KMRSim/KMRSimFdlSplitter.h"

namespace
{
// PROFIBUS FDL delimiters: SC is the one-byte short acknowledgement, SD1 a fixed frame without
// data, SD2 a variable-length frame, SD3 a fixed frame with data, SD4 the token, and ED the end
// delimiter.
constexpr uint8_t SC = 0xE5;
constexpr uint8_t SD1 = 0x10;
constexpr uint8_t SD2 = 0x68;
constexpr uint8_t SD3 = 0xA2;
constexpr uint8_t SD4 = 0xDC;
constexpr uint8_t ED = 0x16;

// The FDL frame check byte is the 8-bit sum of the covered bytes, wrapping at 256.
bool _SumMatches(const uint8_t* p_i, std::size_t n_i, uint8_t fcs_i)
{
    uint8_t sum = 0;
    for (std::size_t i = 0; i < n_i; ++i)
    {
        sum = static_cast<uint8_t>(sum + p_i[i]);
    }
    return sum == fcs_i;
}
} // namespace

// Returns 0 when more bytes are needed, -1 when no valid frame starts at p_i[0], and otherwise the
// full frame length. SD2 repeats LE and SD2 in its header and totals LE + 6 bytes. Example: LE 5
// gives 11 bytes, with the check sum at index 9 over bytes 4 to 8 and ED at index 10.
long KMRSimFdlSplitter::FrameSize(const uint8_t* p_i, std::size_t size_i)
{
    if (size_i == 0)
    {
        return 0;
    }
    switch (p_i[0])
    {
    case SC:
        return 1;
    case SD4:
        return size_i < 3 ? 0 : 3;
    case SD1:
        if (size_i < 6)
        {
            return 0;
        }
        return p_i[5] == ED && _SumMatches(p_i + 1, 3, p_i[4]) ? 6 : -1;
    case SD3:
        if (size_i < 14)
        {
            return 0;
        }
        return p_i[13] == ED && _SumMatches(p_i + 1, 11, p_i[12]) ? 14 : -1;
    case SD2:
    {
        if (size_i < 4)
        {
            // The header can already be judged in part.
            return (size_i >= 3 && p_i[1] != p_i[2]) ? -1 : 0;
        }
        const std::size_t le = p_i[1];
        if (p_i[2] != le || p_i[3] != SD2 || le < 3 || le > 249)
        {
            return -1;
        }
        if (size_i < le + 6)
        {
            return 0;
        }
        return p_i[le + 5] == ED && _SumMatches(p_i + 4, le, p_i[le + 4]) ? static_cast<long>(le + 6) : -1;
    }
    default:
        return -1;
    }
}

void KMRSimFdlSplitter::Append(const uint8_t* bytes_i, std::size_t size_i)
{
    m_buffer.insert(m_buffer.end(), bytes_i, bytes_i + size_i);
}

// Skips, one byte at a time and counted in m_ullSkipped, every position where no frame can start.
// It stops at the first complete frame or at an unfinished one, which stays buffered. All bytes
// before the stopping point, and the returned frame, are erased in one step.
bool KMRSimFdlSplitter::Next(std::vector<uint8_t>& frame_o)
{
    std::size_t start = 0;
    bool found = false;
    while (start < m_buffer.size())
    {
        const long size = FrameSize(m_buffer.data() + start, m_buffer.size() - start);
        if (size < 0)
        {
            ++start;
            ++m_ullSkipped;
            continue;
        }
        if (size > 0)
        {
            frame_o.assign(m_buffer.begin() + static_cast<long>(start),
                           m_buffer.begin() + static_cast<long>(start) + size);
            start += static_cast<std::size_t>(size);
            found = true;
        }
        break;
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<long>(start));
    return found;
}

// Returns how many buffered bytes were thrown away, so callers can log it.
std::size_t KMRSimFdlSplitter::Reset()
{
    const std::size_t dropped = m_buffer.size();
    m_buffer.clear();
    return dropped;
}

// KMRSimFdlSplitter: cuts PROFIBUS FDL frames out of the byte stream of a pass-through line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Recognises the frame forms of the bus: SD1 (fixed, no data), SD2 (variable), SD3 (fixed,
// eight data bytes), SD4 (token) and the short acknowledgement SC. A frame is handed out
// only when its length bytes, end delimiter and check sum are right; a byte that cannot
// start a sound frame is skipped (and counted), so the stream falls back into step at the
// next frame. The owner calls Reset when the line has been idle with a frame unfinished.
// Thread safety: not locked; one owner.
class KMRSimFdlSplitter
{
public:
    void Append(const uint8_t* bytes_i, std::size_t size_i);
    // The next complete frame into frame_o; false when more bytes are needed.
    bool Next(std::vector<uint8_t>& frame_o);
    // Drops an unfinished frame; answers the number of bytes dropped.
    std::size_t Reset();
    bool HasPending() const { return !m_buffer.empty(); }
    // Bytes skipped because they began no sound frame.
    uint64_t GetSkipped() const { return m_ullSkipped; }

    // The size of the sound frame at the start of p_i: 0 when it needs more bytes, -1 when
    // these bytes start no sound frame.
    static long FrameSize(const uint8_t* p_i, std::size_t size_i);

private:
    std::vector<uint8_t> m_buffer;
    uint64_t m_ullSkipped = 0;
};

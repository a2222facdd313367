// KMRProfibusAnswer: one slave answer as the DP master received it, and the checks on it.
#include "KMRProfibusAnswer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// Adds the bytes modulo 256, since the uint8_t result wraps; this is the frame check sum the
// answer carries.
uint8_t _Sum(const uint8_t* p_i, uint32_t n_i)
{
    uint8_t sum = 0;
    for (uint32_t i = 0; i < n_i; ++i)
    {
        sum = static_cast<uint8_t>(sum + p_i[i]);
    }
    return sum;
}

bool _Fail(std::string* why_o, const char* text_i)
{
    if (why_o != nullptr)
    {
        *why_o = text_i;
    }
    return false;
}
} // namespace

// Bytes beyond MAX_SIZE are dropped, and with size_i 0 nothing is copied, so bytes_i is not read
// then.
KMRProfibusAnswer::KMRProfibusAnswer(const uint8_t* bytes_i, uint32_t size_i) : m_uiSize(std::min(size_i, MAX_SIZE))
{
    if (m_uiSize > 0)
    {
        std::memcpy(m_bytes.data(), bytes_i, m_uiSize);
    }
}

// For SD2 the count is LE plus SD2, LE, LEr, SD2, FCS and ED; for example LE 7 gives 13 bytes.
uint32_t KMRProfibusAnswer::ExpectedSize(const uint8_t* bytes_i, uint32_t size_i)
{
    if (size_i == 0)
    {
        return 0;
    }
    switch (bytes_i[0])
    {
    case SC:
        return 1;
    case SD1:
        return 6;
    case SD2:
        return size_i >= 2 ? bytes_i[1] + 6u : 0;
    default:
        return 0;
    }
}

// Layout of SD1: SD1 DA SA FC FCS ED. Layout of SD2: SD2 LE LEr SD2 DA SA FC [DSAP SSAP] data FCS
// ED.
bool KMRProfibusAnswer::IsSound(uint8_t slave_i, uint8_t master_i, std::string* why_o) const
{
    const uint8_t* p = m_bytes.data();
    if (m_uiSize == 0)
    {
        return _Fail(why_o, "no answer");
    }
    // A size that differs from ExpectedSize also catches a first byte of unknown form, because
    // ExpectedSize gives 0 for it and m_uiSize is not 0 here.
    if (ExpectedSize(p, m_uiSize) != m_uiSize)
    {
        return _Fail(why_o, "answer incomplete or of unknown form");
    }
    if (p[0] == SC)
    {
        return true;
    }
    if (p[0] == SD1)
    {
        if (p[5] != ED)
        {
            return _Fail(why_o, "answer without end delimiter");
        }
        // The SD1 check sum covers DA, SA and FC at offsets 1 to 3.
        if (_Sum(p + 1, 3) != p[4])
        {
            return _Fail(why_o, "check sum error in the answer");
        }
        if (p[1] != master_i || p[2] != slave_i)
        {
            return _Fail(why_o, "answer with wrong addresses");
        }
        return true;
    }
    // LE of at least 3 covers DA, SA and FC. The SD2 check sum covers LE bytes from DA on and sits
    // just after them; with LE 7 it is p[11], and ED is p[12].
    const uint32_t le = p[1];
    if (p[2] != le || p[3] != SD2 || le < 3)
    {
        return _Fail(why_o, "answer with a broken length field");
    }
    if (p[m_uiSize - 1] != ED)
    {
        return _Fail(why_o, "answer without end delimiter");
    }
    if (_Sum(p + 4, le) != p[4 + le])
    {
        return _Fail(why_o, "check sum error in the answer");
    }
    // Bit 7 of DA and SA marks that DSAP and SSAP follow; both bits must agree, and with SAPs LE
    // must hold at least DA SA FC DSAP SSAP.
    const bool saps = (p[4] & 0x80) != 0;
    if ((p[4] & 0x7F) != master_i || (p[5] & 0x7F) != slave_i || (saps != ((p[5] & 0x80) != 0)) || (saps && le < 5))
    {
        return _Fail(why_o, "answer with wrong addresses");
    }
    return true;
}

bool KMRProfibusAnswer::IsRefusal() const
{
    if (m_uiSize != 6 || m_bytes[0] != SD1)
    {
        return false;
    }
    // The low four bits of the FC byte of an SD1 answer carry the refusal code.
    const uint8_t code = m_bytes[3] & 0x0F;
    return code == 0x01 || code == 0x02 || code == 0x03;
}

int KMRProfibusAnswer::Dpv1Function() const
{
    // The frame must reach offset 11, be SD2, have the SAP bit in DA, and have an LE that counts
    // at least one byte after the two SAPs.
    if (m_uiSize < DPV1_FUNCTION + 3 || m_bytes[0] != SD2 || (m_bytes[4] & 0x80) == 0 || m_bytes[1] < 6)
    {
        return -1;
    }
    return m_bytes[DPV1_FUNCTION];
}

uint32_t KMRProfibusAnswer::TakeReadData(uint8_t slot_i, uint8_t index_i, uint32_t length_i, uint8_t* buffer_o) const
{
    // Bytes 10 and 11 echo the slot and index of the request, and byte 12 announces the data
    // length.
    if (Dpv1Function() != 0x5E || m_uiSize < DPV1_DATA || m_bytes[10] != slot_i || m_bytes[11] != index_i)
    {
        return 0;
    }
    // For example, LE 13 holds 4 data bytes at offsets 13 to 16, so an announced 5 gives 0.
    const uint32_t announced = m_bytes[DPV1_DATA_LENGTH];
    // The data end where the frame check sum begins: LE counts from DA to the last data byte.
    const uint32_t held = m_bytes[1] >= 9 ? m_bytes[1] - 9u : 0;
    if (announced == 0 || announced > held || length_i == 0 || buffer_o == nullptr)
    {
        return 0;
    }
    const uint32_t count = std::min(announced, length_i);
    std::memcpy(buffer_o, m_bytes.data() + DPV1_DATA, count);
    return count;
}

std::string KMRProfibusAnswer::DescribeNegative() const
{
    const int function = Dpv1Function();
    // A positive function byte has bit 7 clear, so only a function with bit 7 set is described;
    // the text shows the function byte and the three bytes after it.
    if (function < 0 || (function & 0x80) == 0)
    {
        return std::string();
    }
    char text[64];
    std::snprintf(text, sizeof(text), "negative DP-V1 answer %02X %02X %02X %02X", m_bytes[9], m_bytes[10], m_bytes[11],
                  m_bytes[12]);
    return text;
}

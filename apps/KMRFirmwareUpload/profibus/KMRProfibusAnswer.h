// KMRProfibusAnswer: one slave answer as the DP master received it, and the checks on it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The bytes of one answer (a short acknowledgement, a fixed frame or a variable frame),
// starting with its first byte, at most 255 of them. All checks read only the bytes held
// and never throw.
// Thread safety: a value; not locked.
class KMRProfibusAnswer
{
public:
    static constexpr uint32_t MAX_SIZE = 255;
    static constexpr uint8_t SC = 0xE5;  // short acknowledgement
    static constexpr uint8_t SD1 = 0x10; // fixed frame without data
    static constexpr uint8_t SD2 = 0x68; // variable frame
    static constexpr uint8_t ED = 0x16;
    // Offsets inside a variable frame with SAPs.
    static constexpr uint32_t DPV1_FUNCTION = 9;
    static constexpr uint32_t DPV1_DATA_LENGTH = 12;
    static constexpr uint32_t DPV1_DATA = 13;

    KMRProfibusAnswer() = default;
    KMRProfibusAnswer(const uint8_t* bytes_i, uint32_t size_i);

    const uint8_t* Bytes() const { return m_bytes.data(); }
    uint32_t Size() const { return m_uiSize; }

    // The length the answer must have, judged by its first byte: 1 for SC, 6 for SD1,
    // LE + 6 for SD2 (0 while its length byte has not arrived), 0 for anything else.
    static uint32_t ExpectedSize(const uint8_t* bytes_i, uint32_t size_i);

    // True when the answer is a complete, sound frame from slave_i to master_i: SC, or
    // SD1/SD2 with matching length bytes, end delimiter, check sum and addresses. why_o
    // (may be null) receives what is wrong.
    bool IsSound(uint8_t slave_i, uint8_t master_i, std::string* why_o = nullptr) const;

    // An SD1 answer that refuses the request: user error, no resources, or the service or
    // SAP not activated.
    bool IsRefusal() const;

    // The DP-V1 function byte of a variable frame with SAPs; -1 when there is none.
    int Dpv1Function() const;

    // The data of a positive DP-V1 read answer from slot_i/index_i: the number of data bytes
    // copied into buffer_o (never more than length_i), 0 when the answer is not such a read
    // answer, says "no data yet", or does not hold all the data it announces.
    uint32_t TakeReadData(uint8_t slot_i, uint8_t index_i, uint32_t length_i, uint8_t* buffer_o) const;

    // Text of a negative DP-V1 answer ("negative DP-V1 answer DE 80 B0 00"), empty otherwise.
    std::string DescribeNegative() const;

private:
    std::array<uint8_t, MAX_SIZE> m_bytes{};
    uint32_t m_uiSize = 0;
};

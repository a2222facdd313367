// FMConfiguration: walks general and special configuration identifiers.
#include "FMConfiguration.h"

namespace
{
// The length byte of a special identifier: the low six bits hold the count minus one and bit 6
// counts words, so 0x43 gives (3 + 1) * 2 = 8 bytes.
int _SpecialLength(uint8_t byte_i)
{
    const int length = (byte_i & 0x3F) + 1;
    return (byte_i & 0x40) != 0 ? length * 2 : length;
}
} // namespace

bool FMConfiguration::Parse(const uint8_t* cfg_i, std::size_t size_i, int& inputs_o, int& outputs_o)
{
    // Both totals are zeroed before any check, so they always start from 0.
    inputs_o = 0;
    outputs_o = 0;
    if (cfg_i == nullptr || size_i == 0 || size_i > static_cast<std::size_t>(MAX_FRAME_DATA))
    {
        return false;
    }
    std::size_t pos = 0;
    while (pos < size_i)
    {
        const uint8_t id = cfg_i[pos];
        // Either of bits 4 and 5 set means the one-byte general format; both clear means the
        // special format with its extra bytes.
        if ((id & 0x30) != 0)
        {
            // General format: one byte.
            int length = (id & 0x0F) + 1;
            // Bit 6 counts words: 0x53 has bit 6, bit 4 and low nibble 3, so it adds (3 + 1) * 2 =
            // 8 bytes to the inputs only.
            if ((id & 0x40) != 0)
            {
                length *= 2;
            }
            if ((id & 0x10) != 0)
            {
                inputs_o += length;
            }
            // An identifier with both bits 4 and 5 set adds the same length to inputs and outputs.
            if ((id & 0x20) != 0)
            {
                outputs_o += length;
            }
            ++pos;
            continue;
        }
        const int manufacturer = id & 0x0F;
        if (manufacturer == 15)
        {
            return false;
        }
        std::size_t next = pos + 1;
        // Bit 7 announces an output length byte and bit 6 an input length byte, and the output
        // byte comes first when both are present.
        if ((id & 0x80) != 0)
        {
            if (next >= size_i)
            {
                return false;
            }
            outputs_o += _SpecialLength(cfg_i[next++]);
        }
        if ((id & 0x40) != 0)
        {
            if (next >= size_i)
            {
                return false;
            }
            inputs_o += _SpecialLength(cfg_i[next++]);
        }
        // The manufacturer bytes are skipped unread; if they run past size_i, pos ends beyond it
        // and the final check fails.
        pos = next + static_cast<std::size_t>(manufacturer);
    }
    return pos == size_i && inputs_o <= MAX_FRAME_DATA && outputs_o <= MAX_FRAME_DATA;
}

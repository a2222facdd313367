// FMConfiguration: input and output lengths from a DP slave's configuration identifiers.
#pragma once

#include <cstddef>
#include <cstdint>

// Thread safety: pure functions.
class FMConfiguration
{
public:
    // The most data bytes one frame carries with both SAPs; a longer configuration, and
    // input or output totals above it, cannot travel in Chk_Cfg or data exchange.
    static constexpr int MAX_FRAME_DATA = 244;

    // Walks the identifiers; false for an invalid configuration (empty, a special identifier
    // with low nibble 15, a walk that does not end exactly at size_i, totals above 244).
    static bool Parse(const uint8_t* cfg_i, std::size_t size_i, int& inputs_o, int& outputs_o);
};

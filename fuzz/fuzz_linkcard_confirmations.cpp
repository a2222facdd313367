// Fuzz target: confirmation blocks from a card-access library.
#include "LCDriver.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data_i, std::size_t size_i)
{
    uint8_t status = 0;
    std::vector<uint8_t> out;
    // The same bytes are parsed as the confirmation for each of five service numbers, reusing
    // status and out across rounds.
    for (uint8_t service : {uint8_t(1), uint8_t(3), uint8_t(11), uint8_t(14), uint8_t(18)})
    {
        // A successful parse must leave out within KMRCARD_MAX_DATA and, with the header added,
        // within the input.
        if (LCDriver::ParseConfirmation(data_i, size_i, service, status, out) &&
            (out.size() > KMRCARD_MAX_DATA || out.size() + KMRCARD_HEADER_SIZE > size_i))
        {
            __builtin_trap();
        }
        // The result is discarded; the call only exercises the mapping of whatever status the
        // parse left.
        LCDriver::StatusToResult(status);
    }
    return 0;
}

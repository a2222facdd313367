// Fuzz target: converter replies checked against a request (frame forms, lengths, SAPs, check bytes).
#include "LSFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data_i, std::size_t size_i)
{
    if (size_i < 1)
    {
        return 0;
    }
    // The first byte picks the request: which SAPs it carried and the stations.
    LSFrame::Request request;
    request.address = data_i[0] & 0x7F;
    request.own = (data_i[0] >> 4) & 0x03;
    request.dsap = (data_i[0] & 0x80) != 0 ? 60 : -1;
    request.ssap = (data_i[0] & 0x40) != 0 ? 62 : -1;
    const uint8_t* reply = data_i + 1;
    const std::size_t size = size_i - 1;
    const long expected = LSFrame::ReplySize(reply, size);
    std::vector<uint8_t> out;
    const int32_t result = LSFrame::CheckReply(request, reply, size, out);
    if (out.size() > 249 || (result != 17 && expected > 0 && static_cast<std::size_t>(expected) != size))
    {
        __builtin_trap();
    }
    return 0;
}

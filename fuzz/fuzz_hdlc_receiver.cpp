// Fuzzes the HDLC receiver: arbitrary line bytes, fed in pieces of varying size to a receiver with a
// small frame cap. The buffers never exceed the cap, and every frame accepted is received again
// unchanged after encoding it anew.
#include <KMRComm/KMRHDLCFrame.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using Protocols::KMRHDLCFrame;

namespace
{
constexpr size_t MAX_FRAME = 256;

void CheckRoundTrip(const KMRHDLCFrame& frame_i)
{
    if (frame_i.GetAddressBytes() != 0 || frame_i.GetAddress() > KMRHDLCFrame::MAX_SEND_ADDRESS ||
        frame_i.GetCommandResponse())
        return; // only single-byte command addresses are ever sent
    const std::vector<unsigned char>& information = frame_i.GetInformation();
    const auto control = static_cast<unsigned char>(frame_i.GetControl());
    const std::vector<unsigned char> wire =
        KMRHDLCFrame::EncodeFrame(frame_i.GetAddress(), control, information.data(), information.size());
    KMRHDLCFrame again(MAX_FRAME);
    size_t seen = 0;
    again.Receive(wire.data(), wire.size(),
                  [&](KMRHDLCFrame& copy_i)
                  {
                      ++seen;
                      if (copy_i.GetAddress() != frame_i.GetAddress() || copy_i.GetControl() != frame_i.GetControl() ||
                          copy_i.GetInformation() != information)
                          abort();
                  });
    if (seen != 1)
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the piece size, so frames also arrive split across calls.
    const size_t piece = 1 + data[0] % 64;
    ++data;
    --size;
    KMRHDLCFrame receiver(MAX_FRAME);
    size_t valid = 0;
    for (size_t offset = 0; offset < size; offset += piece)
    {
        const size_t n = size - offset < piece ? size - offset : piece;
        valid += receiver.Receive(data + offset, n,
                                  [](KMRHDLCFrame& frame_i)
                                  {
                                      if (frame_i.GetFrame().size() + 2 > MAX_FRAME)
                                          abort();
                                      CheckRoundTrip(frame_i);
                                      KMRHDLCFrame copy(frame_i);
                                      (void)copy.IsAddressedTo(5, {7, 9});
                                      (void)copy.ValidatePMPP();
                                  });
        if (receiver.GetFrame().size() > MAX_FRAME)
            abort();
    }
    if (valid != receiver.GetValidFrameCount())
        abort();
    return 0;
}

// Fuzzes the KC1 and KC1 block-CPU frames: the response copying constructors and every accessor
// of what they accept, the request builder driven by the input, and CreateTelegram(bytes) of the
// four factories.
#include <KMRComm/KC1BlockCPUReceiveTelegram.h>
#include <KMRComm/KC1BlockCPUSendTelegram.h>
#include <KMRComm/KC1ReceiveTelegram.h>
#include <KMRComm/KC1SendTelegram.h>
#include <KMRComm/KMRKC1BlockCPUReceiveTelegramFactory.h>
#include <KMRComm/KMRKC1BlockCPUSendTelegramFactory.h>
#include <KMRComm/KMRKC1ReceiveTelegramFactory.h>
#include <KMRComm/KMRKC1SendTelegramFactory.h>

#include <KMRBase/KMRException.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
// volatile so the sum is stored and the reads feeding it are not optimized away.
volatile unsigned int g_iSink;

// Reads every field and the whole payload; the payload must lie inside the frame.
void Touch(KMRAbstractTelegram& telegram_i)
{
    // Every header accessor is called and summed.
    unsigned int sum = telegram_i.GetAddr() + telegram_i.GetSubAddr() + telegram_i.GetTag() + telegram_i.GetCmd() +
                       telegram_i.GetStatus1() + telegram_i.GetError1() + telegram_i.GetError2() +
                       telegram_i.GetSequenceCnt() + telegram_i.IsSuccessful() + telegram_i.IsTelegramBusy();
    const unsigned char* data = telegram_i.GetData();
    const unsigned int dataSize = telegram_i.GetDataSize();
    const unsigned char* frame = telegram_i.GetTelegramStream();
    // A payload pointer that lies outside the frame, or runs past its end, aborts.
    if (data != nullptr && (data < frame || data + dataSize > frame + telegram_i.GetSize()))
        abort();
    for (unsigned int i = 0; data != nullptr && i < dataSize; ++i)
        sum += data[i];
    // ToString into a 64-byte buffer, of which the first character is read.
    char text[64];
    telegram_i.ToString(text, sizeof(text));
    sum += static_cast<unsigned char>(text[0]);
    g_iSink = sum;
}

// Parses a response from the input; an input that throws KMRException is rejected and ignored.
template <class Receive> void CopyResponse(const uint8_t* data_i, unsigned int len_i)
{
    try
    {
        Receive response(data_i, len_i);
        // The response keeps the frame at the start of the input, nothing after it.
        unsigned int consumed = 0;
        // Splitting the same bytes must report a complete telegram whose length equals the parsed
        // size.
        if (response.SplitTelegram(data_i, len_i, consumed) != ETelegramComplete || response.GetSize() != consumed)
            abort();
        Touch(response);
        (void)response.GetCount();
        // The copy must pass the same checks as the original.
        Receive copy(response);
        Touch(copy);
    }
    catch (const KMRException&)
    {
    }
}

// Bytes 0 to 2 are constructor arguments; byte 3 splits the remaining bytes into two data pieces.
// With 10 data bytes and byte 3 = 25 the split is 25 % 11 = 3, giving pieces of 3 and 7.
template <class Send> void BuildRequest(const uint8_t* data_i, size_t size_i)
{
    if (size_i < 4)
        return;
    const unsigned int len = static_cast<unsigned int>(size_i - 4);
    const unsigned int split = len == 0 ? 0 : data_i[3] % (len + 1);
    Send request(data_i[0], data_i[1], data_i[2], data_i + 4, split, data_i + 4 + split, len - split);
    Touch(request);
    // A third argument of 0x10 must give a 7-byte poll frame; any other gives data plus 9 bytes,
    // for example 10 data bytes give 19.
    const bool poll = data_i[2] == 0x10;
    if (request.GetSize() != (poll ? 7u : len + 9u))
        abort();
    if (!poll && request.GetDataSize() != len)
        abort();
}

// Builds whatever telegram the factory parses from the raw input; KMRException means the input was
// rejected.
void FromFactory(IKMRTelegramFactory& factory_i, const uint8_t* data_i, size_t size_i)
{
    try
    {
        KMRTelegramPtr telegram(factory_i.CreateTelegram(data_i, static_cast<unsigned int>(size_i)));
        Touch(*telegram);
    }
    catch (const KMRException&)
    {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The size is cut to unsigned int for the calls that take an unsigned length.
    const auto len = static_cast<unsigned int>(size);
    CopyResponse<KC1ReceiveTelegram>(data, len);
    CopyResponse<KC1BlockCPUReceiveTelegram>(data, len);
    BuildRequest<KC1SendTelegram>(data, size);
    BuildRequest<KC1BlockCPUSendTelegram>(data, size);
    KMRKC1SendTelegramFactory kc1Requests;
    KMRKC1ReceiveTelegramFactory kc1Responses;
    KMRKC1BlockCPUSendTelegramFactory blockRequests;
    KMRKC1BlockCPUReceiveTelegramFactory blockResponses;
    // Every input goes through all four factories.
    IKMRTelegramFactory* factories[] = {&kc1Requests, &kc1Responses, &blockRequests, &blockResponses};
    for (IKMRTelegramFactory* factory : factories)
        FromFactory(*factory, data, size);
    return 0;
}

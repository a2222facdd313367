// Fuzzes CreateTelegram(bytes) of the request, response and unknown telegram factories.
#include <KMRComm/KMRKCReceiveTelegramFactory.h>
#include <KMRComm/KMRKCSendTelegramFactory.h>
#include <KMRComm/KMRUnknownTelegramFactory.h>

#include <KMRBase/KMRException.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// All three factories get the same bytes. Each runs in its own try block, so a rejection by one
// still lets the next one run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KMRKCSendTelegramFactory requests;
    KMRKCReceiveTelegramFactory responses;
    KMRUnknownTelegramFactory unknown;
    IKMRTelegramFactory* factories[] = {&requests, &responses, &unknown};
    const auto len = static_cast<unsigned int>(size);
    for (IKMRTelegramFactory* factory : factories)
    {
        // A KMRException while building or inspecting counts as the factory refusing the bytes.
        // Any other exception leaves the fuzzer, and a failed check ends the run through abort.
        try
        {
            KMRTelegramPtr telegram(factory->CreateTelegram(data, len));
            // A telegram built from bytes holds exactly those bytes.
            if (telegram->GetSize() != size)
                abort();
            // Comparing byte by byte also catches a telegram with the right length whose bytes
            // were altered or reordered.
            for (size_t i = 0; i < size; ++i)
                if (telegram->GetTelegramStream()[i] != data[i])
                    abort();
            char text[64];
            // Only the call into a 64-byte buffer is exercised; the text is not examined.
            telegram->ToString(text, sizeof(text));
            // The payload lies inside the frame, so it can never be longer than the input.
            if (telegram->GetDataSize() > size)
                abort();
        }
        catch (const KMRException&)
        {
        }
    }
    return 0;
}

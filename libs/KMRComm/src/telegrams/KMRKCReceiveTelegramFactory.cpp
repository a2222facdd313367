// KMRKCReceiveTelegramFactory: responses from received frames and the controller's answers to each command.
#include <KMRComm/KMRKCReceiveTelegramFactory.h>

#include "telegrams/KCFrameData.h"

#include <memory>

namespace
{
// Shared builder for responses: folds tag and flags into one byte by OR and hands over the payload
// built with KCFrameData; an omitted payload, status or error byte defaults to empty or zero.
KCReceiveTelegram* Response(unsigned char addr_i, unsigned char subAddr_i, unsigned char tag_i, unsigned char flags_i,
                            unsigned char cmd_i, const KCFrameData& data_i = KCFrameData(), unsigned char status1_i = 0,
                            unsigned char error1_i = 0, unsigned char error2_i = 0)
{
    // A KCFrameData argument lives until the end of the full expression, so Data() stays valid
    // while the telegram is constructed.
    return new KCReceiveTelegram(addr_i, subAddr_i, static_cast<unsigned char>(tag_i | flags_i), status1_i, error1_i,
                                 error2_i, cmd_i, data_i.Data(), data_i.Size());
}

// Ceiling division giving the number of sequences needed for size_i bytes at MAX_SEQUENCEDATALEN
// bytes each. Writing that length as L, a size of 2L gives 2, 2L + 1 gives 3 and 0 gives 0.
uint32_t NumberOfSequences(uint32_t size_i)
{
    const uint32_t len = KCReceiveTelegram::MAX_SEQUENCEDATALEN;
    return size_i / len + (size_i % len != 0 ? 1 : 0);
}
} // namespace

KMRKCReceiveTelegramFactory::~KMRKCReceiveTelegramFactory() = default;

// General builder for any command: the caller supplies the status byte, both error bytes and a raw
// payload, and tag and flags are combined by OR as in Response, so a bit set in either ends up
// set.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                 unsigned char tag_i, unsigned char flags_i,
                                                                 unsigned char status1_i, unsigned char error1_i,
                                                                 unsigned char error2_i, unsigned char cmd_i,
                                                                 const unsigned char* data_i, unsigned int len_i)
{
    return new KCReceiveTelegram(addr_i, subAddr_i, static_cast<unsigned char>(tag_i | flags_i), status1_i, error1_i,
                                 error2_i, cmd_i, data_i, len_i);
}

// Answer to a poll: no payload, so only the status byte and the two error bytes carry information.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnGetStatusTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                          unsigned char tag_i, unsigned char flags_i,
                                                                          unsigned char status1_i,
                                                                          unsigned char error1_i,
                                                                          unsigned char error2_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_POLL, KCFrameData(), status1_i, error1_i,
                    error2_i);
}

// Acknowledgement only: the defaults of Response leave the payload empty and the status and both
// error bytes zero.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnSetSlaveAddressTelegram(unsigned char addr_i,
                                                                                unsigned char subAddr_i,
                                                                                unsigned char tag_i,
                                                                                unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_SETSLAVEADDRESS);
}

// The slave address travels as a one-byte payload next to the caller's status and error bytes.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnGetSlaveAddressTelegram(
    unsigned char addr_i, unsigned char subAddr_i, unsigned char tag_i, unsigned char flags_i, unsigned char status1_i,
    unsigned char error1_i, unsigned char error2_i, unsigned char address_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_GETSLAVEADDRESS, KCFrameData().U8(address_i),
                    status1_i, error1_i, error2_i);
}

// Bare acknowledgement like the slave-address one, echoing only the command.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnSetGroupAddressTelegram(unsigned char addr_i,
                                                                                unsigned char subAddr_i,
                                                                                unsigned char tag_i,
                                                                                unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_SETGROUPADDRESS);
}

// Passes the caller's bytes through unchanged as payload; status and error bytes are fixed at zero
// here, unlike the slave-address answer.
KCReceiveTelegram*
KMRKCReceiveTelegramFactory::CreateOnGetGroupAddressTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                             unsigned char tag_i, unsigned char flags_i,
                                                             const unsigned char* data_i, unsigned int len_i)
{
    return CreateOnTelegram(addr_i, subAddr_i, tag_i, flags_i, 0, 0, 0, KCTelegram::CMD_GETGROUPADDRESS, data_i, len_i);
}

// Setting brightness, date and time and the digital output are all answered with a bare
// acknowledgement.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnSetBrightnessTelegram(unsigned char addr_i,
                                                                              unsigned char subAddr_i,
                                                                              unsigned char tag_i,
                                                                              unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_SETBRIGHTNESS);
}

// One-byte payload; status and error bytes stay zero because this overload takes none.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnGetBrightnessTelegram(unsigned char addr_i,
                                                                              unsigned char subAddr_i,
                                                                              unsigned char tag_i,
                                                                              unsigned char flags_i,
                                                                              unsigned char brightness_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_GETBRIGHTNESS, KCFrameData().U8(brightness_i));
}

KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnSetDateTimeTelegram(unsigned char addr_i,
                                                                            unsigned char subAddr_i,
                                                                            unsigned char tag_i, unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_SETDATETIME);
}

// Six bytes written in argument order, v1_i first; what each position means is left to the caller.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnGetDateTimeTelegram(
    unsigned char addr_i, unsigned char subAddr_i, unsigned char tag_i, unsigned char flags_i, unsigned char v1_i,
    unsigned char v2_i, unsigned char v3_i, unsigned char v4_i, unsigned char v5_i, unsigned char v6_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_GETDATETIME,
                    KCFrameData().U8(v1_i).U8(v2_i).U8(v3_i).U8(v4_i).U8(v5_i).U8(v6_i));
}

// Two payload bytes, first_i then second_i.
KCReceiveTelegram*
KMRKCReceiveTelegramFactory::CreateOnGetSoftwareVersionTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                unsigned char tag_i, unsigned char flags_i,
                                                                unsigned char first_i, unsigned char second_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_GETSOFTWAREVERSION,
                    KCFrameData().U8(first_i).U8(second_i));
}

KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnSetDigitalOutputTelegram(unsigned char addr_i,
                                                                                 unsigned char subAddr_i,
                                                                                 unsigned char tag_i,
                                                                                 unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_SETDIGITALOUTPUT);
}

// A single value written through KCFrameData::U16, so its byte order is whatever that class uses.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnGetCategoryValuesTelegram(
    unsigned char addr_i, unsigned char subAddr_i, unsigned char tag_i, unsigned char flags_i, unsigned short value_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_GETCATEGORYVALUES, KCFrameData().U16(value_i));
}

// Each value is written explicitly low byte first: 0x1234 becomes 0x34, 0x12. A null array or a
// count of 0 gives an empty payload instead of failing.
KCReceiveTelegram*
KMRKCReceiveTelegramFactory::CreateOnGetCategoryValuesTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                               unsigned char tag_i, unsigned char flags_i,
                                                               const unsigned short* values_i, unsigned int count_i)
{
    KCFrameData data;
    for (unsigned int i = 0; values_i != nullptr && i < count_i; ++i)
        data.U8(static_cast<unsigned char>(values_i[i] & 0xFF)).U8(static_cast<unsigned char>(values_i[i] >> 8));
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_GETCATEGORYVALUES, data);
}

// Eight payload bytes in argument order.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnGetControllerIDTelegram(
    unsigned char addr_i, unsigned char subAddr_i, unsigned char tag_i, unsigned char flags_i, unsigned char v1_i,
    unsigned char v2_i, unsigned char v3_i, unsigned char v4_i, unsigned char v5_i, unsigned char v6_i,
    unsigned char v7_i, unsigned char v8_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_GETCONTROLLERID,
                    KCFrameData().U8(v1_i).U8(v2_i).U8(v3_i).U8(v4_i).U8(v5_i).U8(v6_i).U8(v7_i).U8(v8_i));
}

// Reset and both delete commands are answered without payload, with status and error bytes zero.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnResetControllerTelegram(unsigned char addr_i,
                                                                                unsigned char subAddr_i,
                                                                                unsigned char tag_i,
                                                                                unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_RESETCONTROLLER);
}

KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnDeleteContentTelegram(unsigned char addr_i,
                                                                              unsigned char subAddr_i,
                                                                              unsigned char tag_i,
                                                                              unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_DELETECONTENT);
}

KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnDeleteAllContentTelegram(unsigned char addr_i,
                                                                                 unsigned char subAddr_i,
                                                                                 unsigned char tag_i,
                                                                                 unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_DELETEALLCONTENT);
}

// Answers CMD_GETCONTENTSIZE with the size as a 32-bit payload together with the caller's status
// and error bytes.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnGetFileSizeTelegram(
    unsigned char addr_i, unsigned char subAddr_i, unsigned char tag_i, unsigned char flags_i, unsigned char status1_i,
    unsigned char error1_i, unsigned char error2_i, uint32_t size_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_GETCONTENTSIZE, KCFrameData().U32(size_i),
                    status1_i, error1_i, error2_i);
}

// Upload start and stop and download stop are bare acknowledgements; only the download start
// carries a payload.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnStartUploadTelegram(unsigned char addr_i,
                                                                            unsigned char subAddr_i,
                                                                            unsigned char tag_i, unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_STARTUPLOAD);
}

KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnStopUploadTelegram(unsigned char addr_i,
                                                                           unsigned char subAddr_i, unsigned char tag_i,
                                                                           unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_STOPUPLOAD);
}

// The payload is the count minus one, the counter of the first sequence in the downward numbering
// that CreateOnGetContentTelegram uses: 3 sequences give 2. A count of 0 wraps to 0xFFFF through
// the unsigned short cast.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnStartDownloadTelegram(unsigned char addr_i,
                                                                              unsigned char subAddr_i,
                                                                              unsigned char tag_i,
                                                                              unsigned char flags_i,
                                                                              unsigned short sequences_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_STARTDOWNLOAD,
                    KCFrameData().U16(static_cast<unsigned short>(sequences_i - 1)));
}

KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnStopDownloadTelegram(unsigned char addr_i,
                                                                             unsigned char subAddr_i,
                                                                             unsigned char tag_i, unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_STOPDOWNLOAD);
}

// The payload is the 16-bit sequence counter followed by one byte, sent with the caller's status
// and error bytes.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnSetContentTelegram(
    unsigned char addr_i, unsigned char subAddr_i, unsigned char tag_i, unsigned char flags_i, unsigned char status1_i,
    unsigned char error1_i, unsigned char error2_i, unsigned short counter_i, unsigned char value_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_SETCONTENT,
                    KCFrameData().U16(counter_i).U8(value_i), status1_i, error1_i, error2_i);
}

// Returns the one sequence of the content chosen by counter_i, or nullptr when content_i is null
// or counter_i is out of range; an empty content gives a telegram without data whatever content_i
// is, still carrying counter_i.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnGetContentTelegram(unsigned char addr_i,
                                                                           unsigned char subAddr_i, unsigned char tag_i,
                                                                           unsigned char flags_i,
                                                                           const unsigned char* content_i,
                                                                           uint32_t size_i, unsigned short counter_i)
{
    const auto tagFlags = static_cast<unsigned char>(tag_i | flags_i);
    if (size_i == 0)
        return new KCReceiveTelegram(addr_i, subAddr_i, tagFlags, 0, 0, 0, KCTelegram::CMD_GETCONTENT, counter_i,
                                     nullptr, 0);
    // The counter runs down: n - 1 is the first sequence of the content, 0 the last. Any
    // other counter would address bytes outside the content.
    const uint32_t sequences = NumberOfSequences(size_i);
    if (content_i == nullptr || counter_i >= sequences)
        return nullptr;
    const uint32_t len = KCReceiveTelegram::MAX_SEQUENCEDATALEN;
    // Example with L for MAX_SEQUENCEDATALEN and size_i 2L + 5: sequences is 3; counter 2 gives
    // offset 0 and length L, counter 1 gives offset L and length L, counter 0 gives offset 2L and
    // length 5.
    const uint32_t offset = (sequences - 1 - counter_i) * len;
    // Only counter 0, the last sequence, can be shorter than L; every other sequence is full.
    const uint32_t length = counter_i != 0 ? len : size_i - offset;
    return new KCReceiveTelegram(addr_i, subAddr_i, tagFlags, 0, 0, 0, KCTelegram::CMD_GETCONTENT, counter_i,
                                 content_i + offset, length);
}

// Splits the whole content into pieces of at most MAX_SEQUENCEDATALEN bytes, in ascending offset
// order, and appends them to out_o; unlike CreateOnGetContentTelegram no counter is passed, and
// every telegram carries the same status and error bytes.
void KMRKCReceiveTelegramFactory::CreateOnGetContentTelegrams(unsigned char addr_i, unsigned char subAddr_i,
                                                              unsigned char tag_i, unsigned char flags_i,
                                                              unsigned char status1_i, unsigned char error1_i,
                                                              unsigned char error2_i, const unsigned char* content_i,
                                                              uint32_t size_i, std::list<KCReceiveTelegram*>& out_o)
{
    // A null content appends nothing, and so does a size of 0, since the loop below then never
    // runs.
    if (content_i == nullptr)
        return;
    const uint32_t len = KCReceiveTelegram::MAX_SEQUENCEDATALEN;
    // Build all first so that a failure leaves the caller's list as it was.
    std::list<KCReceiveTelegram*> built;
    try
    {
        for (uint32_t offset = 0; offset < size_i; offset += len)
        {
            // The last piece takes whatever remains: size_i 2L + 5 gives pieces of L, L and 5.
            const uint32_t length = size_i - offset < len ? size_i - offset : len;
            built.push_back(CreateOnTelegram(addr_i, subAddr_i, tag_i, flags_i, status1_i, error1_i, error2_i,
                                             KCTelegram::CMD_GETCONTENT, content_i + offset, length));
        }
    }
    catch (...)
    {
        // Telegrams already built are freed before the exception is passed on.
        for (KCReceiveTelegram* telegram : built)
            delete telegram;
        throw;
    }
    // splice relinks the nodes without copying or allocating, so appending cannot fail once
    // building has finished.
    out_o.splice(out_o.end(), built);
}

// Activation and the LED test are acknowledged without payload or status.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnActivateContentTelegram(unsigned char addr_i,
                                                                                unsigned char subAddr_i,
                                                                                unsigned char tag_i,
                                                                                unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_ACTIVATECONTENT);
}

KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnPerformLEDTestTelegram(unsigned char addr_i,
                                                                               unsigned char subAddr_i,
                                                                               unsigned char tag_i,
                                                                               unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_PERFORMLEDTEST);
}

// The wig-wag time, mode and sync commands likewise get bare acknowledgements.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnSetWigWagTimeTelegram(unsigned char addr_i,
                                                                              unsigned char subAddr_i,
                                                                              unsigned char tag_i,
                                                                              unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_SETWIGWAGTIME);
}

KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnSetWigWagModeTelegram(unsigned char addr_i,
                                                                              unsigned char subAddr_i,
                                                                              unsigned char tag_i,
                                                                              unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_SETWIGWAGMODE);
}

KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnSyncWigWagTelegram(unsigned char addr_i,
                                                                           unsigned char subAddr_i, unsigned char tag_i,
                                                                           unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_SYNCWIGWAG);
}

// Free memory travels as a 32-bit payload, with status and error bytes zero.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnGetFreeMemoryTelegram(unsigned char addr_i,
                                                                              unsigned char subAddr_i,
                                                                              unsigned char tag_i,
                                                                              unsigned char flags_i, uint32_t bytes_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_GETFREEMEMORY, KCFrameData().U32(bytes_i));
}

// Both auto-dimming setters answer without payload; only the getter carries data.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnEnableAutoDimming(unsigned char addr_i, unsigned char subAddr_i,
                                                                          unsigned char tag_i, unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_ENABLEAUTODIMMING);
}

KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnSetAutoDimming(unsigned char addr_i, unsigned char subAddr_i,
                                                                       unsigned char tag_i, unsigned char flags_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_SETAUTODIMMING);
}

// The payload is three 16-bit values followed by one byte, in argument order.
KCReceiveTelegram* KMRKCReceiveTelegramFactory::CreateOnGetAutoDimming(unsigned char addr_i, unsigned char subAddr_i,
                                                                       unsigned char tag_i, unsigned char flags_i,
                                                                       unsigned short a_i, unsigned short b_i,
                                                                       unsigned short c_i, unsigned char d_i)
{
    return Response(addr_i, subAddr_i, tag_i, flags_i, KCTelegram::CMD_GETAUTODIMMING,
                    KCFrameData().U16(a_i).U16(b_i).U16(c_i).U8(d_i));
}

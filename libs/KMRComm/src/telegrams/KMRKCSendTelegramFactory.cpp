// KMRKCSendTelegramFactory: the data layouts of the controller commands and the sequence frames.
#include <KMRComm/KMRKCSendTelegramFactory.h>

#include "telegrams/KCFrameData.h"

namespace
{
// Shared builder for every fixed-layout command in this file. It heap-allocates a KCSendTelegram
// from the address, sub-address, tag and command byte, plus whatever bytes the KCFrameData chain
// collected, and returns the raw pointer; the caller then owns it and must delete it. Commands
// without arguments use the defaulted frame parameter instead of building a frame.
KCSendTelegram* Request(unsigned char addr_i, unsigned char subAddr_i, unsigned char tag_i, unsigned char cmd_i,
                        const KCFrameData& data_i = KCFrameData())
{
    // Data() and Size() are read from the same frame in one expression, so the pointer and the
    // count describe one buffer. A temporary frame built in a caller's argument list lives until
    // the end of that caller's full expression, which covers this constructor call.
    return new KCSendTelegram(addr_i, subAddr_i, tag_i, cmd_i, data_i.Data(), data_i.Size());
}

// Sequence counter_i of a content cut into pieces of sequenceLen_i bytes; the counter runs
// down, so counter n - 1 is the first piece and counter 0 the last. Null for a counter
// outside 0..n-1, which would address bytes outside the content.
KCSendTelegram* SequenceRequest(unsigned char addr_i, unsigned char subAddr_i, unsigned char tag_i, unsigned char cmd_i,
                                const unsigned char* content_i, uint32_t size_i, unsigned short counter_i,
                                uint32_t sequenceLen_i)
{
    // Ceiling division gives the number of pieces. Size 250 with piece length 100 gives 2 + 1 = 3,
    // size 300 gives exactly 3, and size 0 gives 0, so an empty content fails the counter check on
    // the next line for every counter.
    const uint32_t sequences = size_i / sequenceLen_i + (size_i % sequenceLen_i != 0 ? 1 : 0);
    // Content is checked before any pointer arithmetic, so a null buffer yields null and no offset
    // is ever added to it. Callers have to read null as "no such piece", whichever of the two
    // reasons caused it.
    if (content_i == nullptr || counter_i >= sequences)
        return nullptr;
    // Because the counter runs down, the offset is measured from the front by the distance from
    // the top counter: with 3 pieces of 100 bytes, counter 2 starts at 0, counter 1 at 100 and
    // counter 0 at 200. The range check above keeps sequences - 1 - counter_i from wrapping in
    // unsigned arithmetic.
    const uint32_t offset = (sequences - 1 - counter_i) * sequenceLen_i;
    // Only counter 0 takes the remainder. Size 250 gives 250 - 200 = 50 bytes, and size 300 gives
    // a full 100-byte last piece, so for any non-empty content the final piece is never empty.
    const uint32_t length = counter_i != 0 ? sequenceLen_i : size_i - offset;
    // Unlike Request, which passes everything to the constructor, this telegram is created empty
    // and then filled by CreateExtendedTelegram. That two-step build is why the try block below is
    // needed.
    auto* request = new KCSendTelegram();
    try
    {
        // The counter goes in with the piece pointer and its length; content_i + offset + length
        // stays inside the size_i bytes because of the range check and the length rule above.
        request->CreateExtendedTelegram(addr_i, subAddr_i, tag_i, cmd_i, counter_i, content_i + offset, length);
    }
    catch (...)
    {
        // No one else holds the pointer yet, so without this delete a throw from
        // CreateExtendedTelegram would leak the half-built telegram.
        delete request;
        // A bare throw passes the original exception object on unchanged, so callers see the same
        // error as if the build had not been wrapped.
        throw;
    }
    // On success the caller owns the heap telegram, as with Request.
    return request;
}
} // namespace

KMRKCSendTelegramFactory::~KMRKCSendTelegramFactory() = default;

// Unlike the named builders below, this one accepts any command byte and a raw payload and returns
// the base type KMRAbstractTelegram, so code that only knows the abstract interface can build any
// request. The payload passes straight through, with no KCFrameData layout.
KMRAbstractTelegram* KMRKCSendTelegramFactory::CreateTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                              unsigned char tag_i, unsigned char cmd_i,
                                                              const unsigned char* data_i, unsigned int len_i)
{
    return new KCSendTelegram(addr_i, subAddr_i, tag_i, cmd_i, data_i, len_i);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetStatusTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                  unsigned char tag_i)
{
    // The status request is sent as CMD_POLL with the default frame, the same command-only shape
    // as the Get builders here.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_POLL);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateSetSlaveAddressTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                        unsigned char tag_i, unsigned char address_i)
{
    // The new slave address is the only payload byte.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SETSLAVEADDRESS, KCFrameData().U8(address_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetSlaveAddressTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                        unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETSLAVEADDRESS);
}

// Unlike the other setters, the group address payload is the caller's buffer passed straight
// through, so its layout and length are entirely up to the caller and no KCFrameData is built.
KCSendTelegram* KMRKCSendTelegramFactory::CreateSetGroupAddressTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                        unsigned char tag_i,
                                                                        const unsigned char* data_i, unsigned int len_i)
{
    return new KCSendTelegram(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SETGROUPADDRESS, data_i, len_i);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetGroupAddressTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                        unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETGROUPADDRESS);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateSetBrightnessTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                      unsigned char tag_i, unsigned char brightness_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SETBRIGHTNESS, KCFrameData().U8(brightness_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetBrightnessTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                      unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETBRIGHTNESS);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateSetDateTimeTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                    unsigned char tag_i, unsigned char v1_i,
                                                                    unsigned char v2_i, unsigned char v3_i,
                                                                    unsigned char v4_i, unsigned char v5_i,
                                                                    unsigned char v6_i)
{
    // The six values are appended one byte each in argument order, v1 first. Nothing here checks
    // their ranges, so the frame holds exactly the bytes passed.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SETDATETIME,
                   KCFrameData().U8(v1_i).U8(v2_i).U8(v3_i).U8(v4_i).U8(v5_i).U8(v6_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetDateTimeTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                    unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETDATETIME);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetSoftwareVersionTelegram(unsigned char addr_i,
                                                                           unsigned char subAddr_i, unsigned char tag_i,
                                                                           unsigned char which_i)
{
    // which_i is the single payload byte; CreateGetBuildNumberTelegram uses the same one-byte
    // selector layout under its own command.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETSOFTWAREVERSION, KCFrameData().U8(which_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateSetDigitalOutputTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                         unsigned char tag_i, unsigned char value_i)
{
    // value_i goes out as one raw byte with no range check.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SETDIGITALOUTPUT, KCFrameData().U8(value_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetCategoryValuesTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                          unsigned char tag_i, unsigned char category_i)
{
    // The category is the only payload byte.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETCATEGORYVALUES, KCFrameData().U8(category_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetWigWagParametersTelegram(unsigned char addr_i,
                                                                            unsigned char subAddr_i,
                                                                            unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETWIGWAGPARAMETERS);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetControllerIDTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                        unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETCONTROLLERID);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateDeleteContentIDTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                        unsigned char tag_i, unsigned short contentId_i)
{
    // The content id goes in through U16, so its byte order is whatever KCFrameData writes for
    // that field. The content-size, activation and checksum requests reuse the same one-field
    // layout.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_DELETECONTENT, KCFrameData().U16(contentId_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateDeleteAllContentTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                         unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_DELETEALLCONTENT);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetContentSizeTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                       unsigned char tag_i, unsigned short contentId_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETCONTENTSIZE, KCFrameData().U16(contentId_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateStartUploadTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                    unsigned char tag_i, unsigned short sequences_i,
                                                                    unsigned short contentId_i,
                                                                    unsigned char lastLength_i,
                                                                    unsigned char checksum_i, unsigned char type_i)
{
    // The payload order is count, content id, last length, checksum, type. Each field's position
    // follows from the calls before it, so reordering these calls moves every later byte.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_STARTUPLOAD,
                   KCFrameData()
                       .U16(static_cast<unsigned short>(sequences_i - 1))
                       .U16(contentId_i)
                       .U8(lastLength_i)
                       .U8(checksum_i)
                       .U8(type_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateStopUploadTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                   unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_STOPUPLOAD);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateStartDownloadTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                      unsigned char tag_i, unsigned short contentId_i,
                                                                      unsigned char type_i)
{
    // Content id first, then the one-byte type; these are the same two fields that
    // CreateStartUploadTelegram places around its other fields.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_STARTDOWNLOAD, KCFrameData().U16(contentId_i).U8(type_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateStopDownloadTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                     unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_STOPDOWNLOAD);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetContentTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                   unsigned char tag_i, unsigned short counter_i)
{
    // The counter picks which piece to fetch and is written as a 16-bit field, so it spans the
    // same range as the counter accepted by SequenceRequest.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETCONTENT, KCFrameData().U16(counter_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateSetContentTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                   unsigned char tag_i, const unsigned char* content_i,
                                                                   uint32_t size_i, unsigned short /*reserved_i*/,
                                                                   unsigned short counter_i)
{
    // The reserved argument is ignored. The piece is cut with MAX_SEQUENCEDATALEN, so the counter
    // range, offsets and last length all follow from that constant and size_i, and a counter
    // outside the range returns null instead of a telegram.
    return SequenceRequest(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SETCONTENT, content_i, size_i, counter_i,
                           KCSendTelegram::MAX_SEQUENCEDATALEN);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateSetContentFirmwareTelegram(unsigned char addr_i,
                                                                           unsigned char subAddr_i, unsigned char tag_i,
                                                                           const unsigned char* image_i,
                                                                           uint32_t size_i, unsigned short counter_i)
{
    // The cutting is the same as in CreateSetContentTelegram, but the piece length is
    // MAX_SEQUENCEDATALENFIRMWARE, so the piece count for an image can differ from that for
    // content of the same size. To describe the same pieces, the count given to
    // CreateStartUploadFirmwareTelegram has to be computed with this piece length.
    return SequenceRequest(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SETCONTENTFIRMWARE, image_i, size_i, counter_i,
                           KCSendTelegram::MAX_SEQUENCEDATALENFIRMWARE);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateActivateContentTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                        unsigned char tag_i, unsigned short contentId_i)
{
    // Plain activation sends only the content id.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_ACTIVATECONTENT, KCFrameData().U16(contentId_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateActivateContentSignalgeeverTelegram(unsigned char addr_i,
                                                                                    unsigned char subAddr_i,
                                                                                    unsigned char tag_i,
                                                                                    unsigned short contentId_i,
                                                                                    unsigned char value_i)
{
    // This variant sends the same CMD_ACTIVATECONTENT command but appends one extra byte after the
    // id, so the two requests differ only in payload length.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_ACTIVATECONTENT,
                   KCFrameData().U16(contentId_i).U8(value_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreatePerformLEDTestTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                       unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_PERFORMLEDTEST);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateSetWigWagTimeTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                      unsigned char tag_i, unsigned char first_i,
                                                                      unsigned char second_i)
{
    // first_i precedes second_i in the frame; swapping the arguments swaps their positions.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SETWIGWAGTIME, KCFrameData().U8(first_i).U8(second_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateSetWigWagModeTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                      unsigned char tag_i, unsigned char mode_i)
{
    // The mode is the only payload byte.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SETWIGWAGMODE, KCFrameData().U8(mode_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateSyncWigWagTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                   unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SYNCWIGWAG);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetFreeMemoryTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                      unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETFREEMEMORY);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateEnableAutoDimmingTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                          unsigned char tag_i, unsigned char enable_i)
{
    // enable_i is sent as a raw byte and is not normalised to 0 or 1.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_ENABLEAUTODIMMING, KCFrameData().U8(enable_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateSetAutoDimmingTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                       unsigned char tag_i, unsigned short a_i,
                                                                       unsigned short b_i, unsigned short c_i,
                                                                       unsigned char d_i)
{
    // Three 16-bit fields a, b and c come in that order, then the byte d; the matching get request
    // below carries no payload.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SETAUTODIMMING,
                   KCFrameData().U16(a_i).U16(b_i).U16(c_i).U8(d_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetAutoDimmingTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                       unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETAUTODIMMING);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetAsyncDataTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                     unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETASYNCDATA);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateSetComTimeoutTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                      unsigned char tag_i, uint32_t timeout_i)
{
    // The timeout is one 32-bit field, with no unit conversion or range check here.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SETCOMTIMEOUT, KCFrameData().U32(timeout_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetComTimeoutTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                      unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETCOMTIMEOUT);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetActiveContentIDTelegram(unsigned char addr_i,
                                                                           unsigned char subAddr_i, unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETACTIVECONTENTID);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateSetLedErrorFilterTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                          unsigned char tag_i, uint32_t filter_i)
{
    // The filter value goes out unchanged as one 32-bit field.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SETLEDERRORFILTER, KCFrameData().U32(filter_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetLedErrorFilterTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                          unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETLEDERRORFILTER);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateSetBlinktimeTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                     unsigned char tag_i, unsigned char time_i)
{
    // The blink time is a single byte, so values above 255 cannot be expressed here.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SETBLINKTIME, KCFrameData().U8(time_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetBlinktimeTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                     unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETBLINKTIME);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetActiveSequenceTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                          unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETACTIVESEQUENCE);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetContentIDChecksumTelegram(unsigned char addr_i,
                                                                             unsigned char subAddr_i,
                                                                             unsigned char tag_i,
                                                                             unsigned short contentId_i)
{
    // Same single content-id layout as the delete and size requests, under the checksum command.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETCONTENTIDCHECKSUM, KCFrameData().U16(contentId_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateSyncSequenceTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                     unsigned char tag_i, unsigned char value_i)
{
    // The sync value is one byte, whereas CreateStartSequenceTelegram below writes its sequence as
    // a 16-bit field.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SYNCSEQUENCE, KCFrameData().U8(value_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateStartSequenceTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                      unsigned char tag_i, unsigned short sequence_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_STARTSEQUENCE, KCFrameData().U16(sequence_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateStopSequenceTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                     unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_STOPSEQUENCE);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateSetComTimeoutContentTelegram(unsigned char addr_i,
                                                                             unsigned char subAddr_i,
                                                                             unsigned char tag_i,
                                                                             unsigned short contentId_i,
                                                                             unsigned char value_i)
{
    // Content id then one byte, the same layout as CreateActivateContentSignalgeeverTelegram but
    // under a different command.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SETCOMTIMEOUTCONTENT,
                   KCFrameData().U16(contentId_i).U8(value_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetComTimeoutContentTelegram(unsigned char addr_i,
                                                                             unsigned char subAddr_i,
                                                                             unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETCOMTIMEOUTCONTENT);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetBuildNumberTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                       unsigned char tag_i, unsigned char which_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETBUILDNUMBER, KCFrameData().U8(which_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGenerateDirTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                    unsigned char tag_i, unsigned short value_i)
{
    // value_i is written as a single 16-bit field.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GENERATEDIR, KCFrameData().U16(value_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateSetManualControlTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                         unsigned char tag_i, unsigned char mode_i)
{
    // The mode is the only payload byte.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_SETMANUALCONTROL, KCFrameData().U8(mode_i));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetStatusExTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                    unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_GETSTATUSEX);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateGetAsyncFWDataTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                       unsigned char tag_i)
{
    // Although named for async firmware data, this sends CMD_POLLFIRMWARE with no payload, the
    // firmware counterpart of the CMD_POLL status request.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_POLLFIRMWARE);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateStartUploadFirmwareTelegram(
    unsigned char addr_i, unsigned char subAddr_i, unsigned char tag_i, unsigned short sequences_i,
    unsigned char lastLength_i, unsigned short checksum_i, uint32_t value_i, unsigned char flag_i)
{
    // The firmware start layout differs from CreateStartUploadTelegram: it has no content id, the
    // last length comes right after the count, and the checksum is 16-bit rather than one byte,
    // followed by a 32-bit value and a flag.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_STARTUPLOADFIRMWARE,
                   KCFrameData()
                       .U16(static_cast<unsigned short>(sequences_i - 1))
                       .U8(lastLength_i)
                       .U16(checksum_i)
                       .U32(value_i)
                       .U8(flag_i)
                       .U8(0x00)
                       .U8(0x00));
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateStopUploadFirmwareTelegram(unsigned char addr_i,
                                                                           unsigned char subAddr_i, unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_STOPUPLOADFIRMWARE);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateEnableFirmwareUpdate(unsigned char addr_i, unsigned char subAddr_i,
                                                                     unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_ENABLEFIRMWAREUPDATE);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateResetFWController(unsigned char addr_i, unsigned char subAddr_i,
                                                                  unsigned char tag_i)
{
    // Uses CMD_RESETFWCONTROLLER, a different command from the CMD_RESETCONTROLLER sent by the two
    // builders below.
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_RESETFWCONTROLLER);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateResetController(unsigned char addr_i, unsigned char subAddr_i,
                                                                unsigned char tag_i)
{
    return Request(addr_i, subAddr_i, tag_i, KCTelegram::CMD_RESETCONTROLLER);
}

KCSendTelegram* KMRKCSendTelegramFactory::CreateResetControllerTelegram(unsigned char addr_i, unsigned char subAddr_i,
                                                                        unsigned char tag_i)
{
    // Forwards to CreateResetController, so both names build the same CMD_RESETCONTROLLER
    // telegram, and changing that one changes this one too.
    return CreateResetController(addr_i, subAddr_i, tag_i);
}

// KC1 and KC1 block-CPU telegrams: request frames, command kinds, response splitting, bounded reads, factories.
#include <KMRComm/KC1BlockCPUReceiveTelegram.h>
#include <KMRComm/KC1BlockCPUSendTelegram.h>
#include <KMRComm/KC1ReceiveTelegram.h>
#include <KMRComm/KC1SendTelegram.h>
#include <KMRComm/KMRCommException.h>
#include <KMRComm/KMRKC1BlockCPUReceiveTelegramFactory.h>
#include <KMRComm/KMRKC1BlockCPUSendTelegramFactory.h>
#include <KMRComm/KMRKC1ReceiveTelegramFactory.h>
#include <KMRComm/KMRKC1SendTelegramFactory.h>

#include <KMRBase/KMRException.h>

#include "telegrams/TelegramTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace
{
const Bytes POLL_ADDR5 = {0x5A, 0xA5, 0x05, 0x00, 0x00, 0x10, 0xEC};
const Bytes SET_INTENSITY_80 = {0x5A, 0xA5, 0x05, 0x00, 0x02, 0x10, 0xEA, 0x2A, 0x80, 0x56};
// Accepted response without data, tag 0x20.
const Bytes RESPONSE_NO_DATA = {0x5A, 0xA5, 0x05, 0x00, 0x00, 0x21, 0x00, 0x00, 0xDB};
// Accepted response, tag 0x30, Status1 0x80, Error1 0x04, data 12 34.
const Bytes RESPONSE_TWO_BYTES = {0x5A, 0xA5, 0x05, 0x00, 0x02, 0x31, 0x80, 0x04, 0x45, 0x12, 0x34, 0xBA};

// The vector size as the unsigned int that the telegram constructors and SplitTelegram take.
unsigned int Len(const Bytes& b_i)
{
    return static_cast<unsigned int>(b_i.size());
}

// Bundles one family's send, receive and factory types with the where-text of its receive
// constructor, so each typed test runs once per family.
struct KC1Family
{
    using Send = KC1SendTelegram;
    using Receive = KC1ReceiveTelegram;
    using SendFactory = KMRKC1SendTelegramFactory;
    using ReceiveFactory = KMRKC1ReceiveTelegramFactory;
    // Must match the where-text that the receive constructor puts into its exception; checked at
    // 530.
    static constexpr const char* RECEIVE_WHERE = "KC1ReceiveTelegram::InitializeTelegram";
};

struct KC1BlockCPUFamily
{
    using Send = KC1BlockCPUSendTelegram;
    using Receive = KC1BlockCPUReceiveTelegram;
    using SendFactory = KMRKC1BlockCPUSendTelegramFactory;
    using ReceiveFactory = KMRKC1BlockCPUReceiveTelegramFactory;
    static constexpr const char* RECEIVE_WHERE = "KC1BlockCPUReceiveTelegram::InitializeTelegram";
};

// Empty fixture: the tests get everything from TypeParam.
template <class Family> class KC1FrameTest : public ::testing::Test
{
};
using Families = ::testing::Types<KC1Family, KC1BlockCPUFamily>;
TYPED_TEST_SUITE(KC1FrameTest, Families);
} // namespace

// Command 0x10 is a poll. Its frame stops after the header, so there is no command byte: GetCmd
// answers 0xFF and the count is 0.
TYPED_TEST(KC1FrameTest, PollIsTheHeaderAloneAndCarriesNoData)
{
    typename TypeParam::Send poll(5, 0x10, 0x10, nullptr, 0);
    EXPECT_EQ(FrameOf(poll), POLL_ADDR5);
    EXPECT_EQ(poll.GetTelegram(), EPoll);
    EXPECT_EQ(poll.GetCmd(), 0xFF); // no command byte
    EXPECT_EQ(poll.GetCount(), 0);
    EXPECT_EQ(poll.GetDataSize(), 0u);
    EXPECT_EQ(poll.GetData(), nullptr);
    EXPECT_EQ(poll.GetAddr(), 5);
    // The sub-address read back equals the address, 5.
    EXPECT_EQ(poll.GetSubAddr(), 5);
    EXPECT_EQ(poll.GetTag(), 0x10);

    // Data handed to a poll has no place in its frame and is not sent.
    const Bytes data = {0xDE, 0xAD, 0xBE, 0xEF};
    // A 4-byte and a 2-byte data part still give the same 7-byte poll.
    typename TypeParam::Send pollWithData(5, 0x10, 0x10, data.data(), Len(data), data.data(), 2);
    EXPECT_EQ(FrameOf(pollWithData), POLL_ADDR5);
}

// One data byte plus the command byte gives the count 2. Data starts at offset 8, right after the
// command at offset 7.
TYPED_TEST(KC1FrameTest, RequestCarriesCommandDataAndBothChecksums)
{
    const unsigned char value = 0x80;
    typename TypeParam::Send request(5, 0x10, 0x2A, &value, 1);
    EXPECT_EQ(FrameOf(request), SET_INTENSITY_80);
    EXPECT_EQ(request.GetCount(), 2);
    EXPECT_EQ(request.GetCmd(), 0x2A);
    ASSERT_NE(request.GetData(), nullptr);
    EXPECT_EQ(request.GetData(), request.GetTelegramStream() + 8);
    EXPECT_EQ(DataOf(request), (Bytes{0x80}));
    EXPECT_TRUE(request.IsSuccessful());
    EXPECT_TRUE(request.IsBasicTelegram());
    EXPECT_FALSE(request.IsExtendedTelegram());
    // A request frame fails the receive-side check, and SplitTelegram discards all 10 bytes as
    // invalid.
    EXPECT_FALSE(request.IsTelegramValid(request.GetTelegramStream(), request.GetSize()));
    unsigned int consumed = 0;
    EXPECT_EQ(request.SplitTelegram(SET_INTENSITY_80.data(), 10, consumed), ETelegramInvalid);
    EXPECT_EQ(consumed, 10u);

    // The copy has its own buffer with equal bytes.
    typename TypeParam::Send copy(request);
    EXPECT_EQ(FrameOf(copy), SET_INTENSITY_80);
    EXPECT_NE(copy.GetTelegramStream(), request.GetTelegramStream());
}

// 200 + 100 data bytes give the count 301 = 0x012D, stored high byte first at offsets 3 and 4. The
// frame is 8 + 300 + 1 closing checksum = 309 bytes.
TYPED_TEST(KC1FrameTest, TwoDataPartsFollowEachOtherUnderOneSixteenBitCount)
{
    const Bytes first(200, 0x11);
    const Bytes second(100, 0x22);
    typename TypeParam::Send request(1, 0x20, 0x11, first.data(), Len(first), second.data(), Len(second));
    const Bytes frame = FrameOf(request);
    ASSERT_EQ(frame.size(), 309u);
    EXPECT_EQ(frame[3], 0x01);
    EXPECT_EQ(frame[4], 0x2D);
    EXPECT_EQ(request.GetCount(), 301);
    EXPECT_EQ(DataOf(request), Concat(first, second));
    // The header checksum at offset 6 covers bytes 0..5, and the final one at 308 covers bytes
    // 0..307.
    EXPECT_TRUE(request.IsChecksumCorrect(frame[6], frame.data(), 6));
    EXPECT_TRUE(request.IsChecksumCorrect(frame[308], frame.data(), 308));

    // The count holds data + 1 in 16 bits: more data would wrap it.
    const Bytes tooMuch(0xFFFF, 0x00);
    // 0xFFFE data bytes give the count 0xFFFF, the largest that fits; 0xFFFF bytes would need
    // 0x10000. Two parts of 0xFFFF each add up to 0x1FFFE, which also throws.
    EXPECT_NO_THROW(typename TypeParam::Send(1, 0, 0x11, tooMuch.data(), 0xFFFE));
    EXPECT_THROW(typename TypeParam::Send(1, 0, 0x11, tooMuch.data(), 0xFFFF), KMRException);
    EXPECT_THROW(typename TypeParam::Send(1, 0, 0x11, tooMuch.data(), 0xFFFF, tooMuch.data(), 0xFFFF), KMRException);
}

// Tag 0x30 and flags 0x01 both come from the single tag-flags byte 0x31, high and low nibble.
// Responses carry no command byte, so GetCmd is 0 and the count 2 equals the data size.
TYPED_TEST(KC1FrameTest, ResponseFieldsAndPayload)
{
    typename TypeParam::Receive response(RESPONSE_TWO_BYTES.data(), Len(RESPONSE_TWO_BYTES));
    EXPECT_EQ(response.GetAddr(), 5);
    EXPECT_EQ(response.GetSubAddr(), 5);
    EXPECT_EQ(response.GetTag(), 0x30);
    EXPECT_EQ(response.GetFlags(), 0x01);
    EXPECT_EQ(response.GetTagFlags(), 0x31);
    EXPECT_EQ(response.GetStatus1(), 0x80);
    EXPECT_EQ(response.GetError1(), 0x04);
    EXPECT_EQ(response.GetError2(), 0);
    EXPECT_EQ(response.GetCmd(), 0);
    EXPECT_EQ(response.GetCount(), 2);
    EXPECT_EQ(DataOf(response), (Bytes{0x12, 0x34}));
    EXPECT_TRUE(response.IsSuccessful());
    EXPECT_EQ(response.GetTelegram(), ENone);
    EXPECT_EQ(response.GetTelegramTypeString(), "");

    // With no data the pointer is null rather than pointing at the frame end.
    typename TypeParam::Receive empty(RESPONSE_NO_DATA.data(), Len(RESPONSE_NO_DATA));
    EXPECT_EQ(empty.GetDataSize(), 0u);
    EXPECT_EQ(empty.GetData(), nullptr);
    EXPECT_EQ(empty.GetTag(), 0x20);
}

// Without a frame every getter answers a fixed fallback instead of reading memory. Tag 0xF0 and
// flags 0x0F are the two nibbles of the fallback tag-flags byte 0xFF. Only a response's GetCount
// throws; a frameless request answers 0x00FF.
TYPED_TEST(KC1FrameTest, TelegramsWithoutFrameNeverReadOutsideIt)
{
    typename TypeParam::Receive response;
    EXPECT_EQ(response.GetAddr(), 0xFF);
    EXPECT_EQ(response.GetTagFlags(), 0xFF);
    EXPECT_EQ(response.GetTag(), 0xF0);
    EXPECT_EQ(response.GetFlags(), 0x0F);
    EXPECT_EQ(response.GetStatus1(), 0xFF);
    EXPECT_EQ(response.GetError1(), 0xFF);
    EXPECT_EQ(response.GetDataSize(), 0u);
    EXPECT_EQ(response.GetData(), nullptr);
    try
    {
        (void)response.GetCount();
        FAIL() << "GetCount of a frameless response must throw";
    }
    catch (const KMRCommException& e)
    {
        EXPECT_NE(std::string(e.GetDetails()).find("Unable to retrieve count byte"), std::string::npos);
    }

    typename TypeParam::Send request;
    EXPECT_EQ(request.GetAddr(), 0xFF);
    EXPECT_EQ(request.GetTag(), 0xFF);
    EXPECT_EQ(request.GetCmd(), 0xFF);
    EXPECT_EQ(request.GetCount(), 0x00FF);
    EXPECT_EQ(request.GetDataSize(), 0u);
    EXPECT_EQ(request.GetData(), nullptr);
}

// consumed keeps 99 whenever the result is incomplete, because only complete and invalid results
// write it.
TYPED_TEST(KC1FrameTest, SplitterFollowsTheStreamContract)
{
    struct Case
    {
        const char* name;
        Bytes input;
        ETelegramState state;
        unsigned int consumed; // 99 = untouched
    };
    const Bytes twoFrames = Concat(RESPONSE_NO_DATA, RESPONSE_TWO_BYTES);
    Bytes badChk1 = RESPONSE_TWO_BYTES;
    badChk1[8] ^= 0x01;
    Bytes badChk2 = RESPONSE_TWO_BYTES;
    badChk2[11] ^= 0x01;
    // An invalid input skips up to the next possible frame start. In "garbage then frame" the 0x5A
    // at index 1 is followed by 0x13, so 3 bytes are skipped and the frame starts at index 3. "bad
    // second sync" skips only 1 byte, since the second 0x5A could start a frame. A bad checksum
    // discards the whole 12-byte frame, even when a valid frame follows it.
    const Case cases[] = {
        {"empty", {}, ETelegramIncomplete, 99},
        {"one sync byte", {0x5A}, ETelegramIncomplete, 99},
        {"header cut", Bytes(RESPONSE_TWO_BYTES.begin(), RESPONSE_TWO_BYTES.begin() + 8), ETelegramIncomplete, 99},
        {"data cut", Bytes(RESPONSE_TWO_BYTES.begin(), RESPONSE_TWO_BYTES.end() - 1), ETelegramIncomplete, 99},
        {"no data", RESPONSE_NO_DATA, ETelegramComplete, 9},
        {"data", RESPONSE_TWO_BYTES, ETelegramComplete, 12},
        {"two frames", twoFrames, ETelegramComplete, 9},
        {"garbage then frame", Concat({0x00, 0x5A, 0x13}, RESPONSE_NO_DATA), ETelegramInvalid, 3},
        {"garbage only", {0x01, 0x02, 0x5A}, ETelegramInvalid, 3},
        {"bad second sync", {0x5A, 0x5A, 0xA5}, ETelegramInvalid, 1},
        {"bad Chk1", badChk1, ETelegramInvalid, 12},
        {"bad Chk2", Concat(badChk2, RESPONSE_NO_DATA), ETelegramInvalid, 12},
    };
    typename TypeParam::Receive splitter;
    for (const Case& c : cases)
    {
        unsigned int consumed = 99;
        EXPECT_EQ(splitter.SplitTelegram(c.input.data(), Len(c.input), consumed), c.state) << c.name;
        EXPECT_EQ(consumed, c.consumed) << c.name;
        // The validity check agrees with the splitter: only inputs that split as complete are
        // valid.
        EXPECT_EQ(splitter.IsTelegramValid(c.input.data(), Len(c.input)), c.state == ETelegramComplete) << c.name;
    }
    unsigned int consumed = 99;
    // A null pointer with a non-zero length counts as incomplete.
    EXPECT_EQ(splitter.SplitTelegram(nullptr, 5, consumed), ETelegramIncomplete);
}

// Three inputs: a bad Chk2, a frame one byte short and a leading garbage byte. Each makes the
// constructor throw a plausibility exception whose details name the check that failed.
TYPED_TEST(KC1FrameTest, ResponseConstructorRefusesBytesThatDoNotBeginWithAValidFrame)
{
    Bytes badChk2 = RESPONSE_TWO_BYTES;
    badChk2[11] ^= 0x01;
    for (const Bytes& bytes :
         {badChk2, Bytes(RESPONSE_NO_DATA.begin(), RESPONSE_NO_DATA.end() - 1), Concat({0x00}, RESPONSE_NO_DATA)})
    {
        try
        {
            typename TypeParam::Receive response(bytes.data(), Len(bytes));
            FAIL() << "accepted an invalid response";
        }
        catch (const KMRException& e)
        {
            EXPECT_STREQ(e.GetUserTitle(), KMRException::GetTitleFromType(KMR_EXC_PLAUSIBILITY));
            EXPECT_STREQ(e.GetWhereText(), TypeParam::RECEIVE_WHERE);
            EXPECT_EQ(std::string(e.GetDetails()), "IsTelegramValid (pTelegram_i, iTelegramLen_i)");
        }
    }
}

// The validity check ignores bytes after the frame end, and the factory keeps only the frame. The
// 9-byte frame has no data and the 12-byte frame has 2 bytes.
TYPED_TEST(KC1FrameTest, BytesAfterTheFrameEndAreAcceptedAndNotKept)
{
    // A datagram or segment may carry a byte after the response; the response is still one.
    for (const Bytes& frame : {RESPONSE_NO_DATA, RESPONSE_TWO_BYTES})
    {
        const Bytes received = Concat(frame, {0x00, 0x5A});
        typename TypeParam::Receive splitter;
        EXPECT_TRUE(splitter.IsTelegramValid(received.data(), Len(received)));

        typename TypeParam::ReceiveFactory responses;
        KMRTelegramPtr response(responses.CreateTelegram(received.data(), Len(received)));
        EXPECT_EQ(FrameOf(*response), frame);
        EXPECT_EQ(response->GetDataSize(), frame.size() == 9 ? 0u : 2u);
    }
}

// The receive factory parses whole frames and throws on a 5-byte cut. The send factory gives a
// send object but always an empty one.
TYPED_TEST(KC1FrameTest, Factories)
{
    typename TypeParam::ReceiveFactory responses;
    KMRTelegramPtr prototype(responses.CreateTelegram());
    EXPECT_EQ(prototype->GetSize(), 0u);
    KMRTelegramPtr response(responses.CreateTelegram(RESPONSE_TWO_BYTES.data(), Len(RESPONSE_TWO_BYTES)));
    EXPECT_EQ(FrameOf(*response), RESPONSE_TWO_BYTES);
    EXPECT_NE(dynamic_cast<typename TypeParam::Receive*>(response.get()), nullptr);
    EXPECT_THROW(responses.CreateTelegram(RESPONSE_TWO_BYTES.data(), 5), KMRException);

    typename TypeParam::SendFactory requests;
    KMRTelegramPtr request(requests.CreateTelegram(SET_INTENSITY_80.data(), Len(SET_INTENSITY_80)));
    EXPECT_NE(dynamic_cast<typename TypeParam::Send*>(request.get()), nullptr);
    EXPECT_EQ(request->GetSize(), 0u); // requests are not parsed from bytes
    KMRTelegramPtr empty(requests.CreateTelegram());
    EXPECT_EQ(empty->GetSize(), 0u);
}

// The two families are separate class trees: code that tells them apart by type keeps working.
static_assert(std::is_base_of_v<KC1Telegram, KC1SendTelegram> && std::is_base_of_v<KC1Telegram, KC1ReceiveTelegram>);
static_assert(!std::is_base_of_v<KC1Telegram, KC1BlockCPUSendTelegram> &&
              !std::is_base_of_v<KC1Telegram, KC1BlockCPUReceiveTelegram>);
static_assert(std::is_base_of_v<KC1BlockCPUTelegram, KC1BlockCPUReceiveTelegram>);

// Only the command byte decides the kind, since every request here is built without data. The
// families differ at 0x00 and 0xF8..0xFA, where block-CPU knows block commands. Neighbouring codes
// such as 0x17, 0x19 and 0xFB map to ENone in both.
TEST(KC1SendTelegramKinds, CommandTablesOfBothFamilies)
{
    struct Row
    {
        unsigned char cmd;
        ETelegram kc1;
        ETelegram blockCPU;
    };
    const Row table[] = {
        {0x00, ENone, ESetContent},
        {0x10, EPoll, EPoll},
        {0x11, ESetContent, ESetContent},
        {0x12, EActivateContent, EActivateContent},
        {0x15, EActivateContent, EActivateContent},
        {0x16, EPerformLEDTest, EPerformLEDTest},
        {0x17, ENone, ENone},
        {0x18, EGetBrightness, EGetBrightness},
        {0x19, ENone, ENone},
        {0x1A, ESetConfiguration, ESetConfiguration},
        {0x26, EPerformLEDTest, EPerformLEDTest},
        {0x28, ENone, ENone},
        {0x2A, ESetBrightness, ESetBrightness},
        {0x33, EGetActiveContentID, EGetActiveContentID},
        {0x43, ENone, ENone},
        {0x44, ENone, ENone},
        {0x50, ENone, ENone},
        {0xE1, EGetContent, EGetContent},
        {0xF8, ENone, EPerformLEDTest},
        {0xF9, ENone, ESetBrightness},
        {0xFA, ENone, EActivateContent},
        {0xFB, ENone, ENone},
    };
    for (const Row& row : table)
    {
        // The command is streamed as an int so a failure names its row.
        EXPECT_EQ(KC1SendTelegram(1, 0, row.cmd, nullptr, 0).GetTelegram(), row.kc1) << static_cast<int>(row.cmd);
        EXPECT_EQ(KC1BlockCPUSendTelegram(1, 0, row.cmd, nullptr, 0).GetTelegram(), row.blockCPU)
            << static_cast<int>(row.cmd);
    }
}

// A block command without data still carries its command byte: count 1 and a 9-byte frame, unlike
// the 7-byte poll. The frames show SENDPICTURE0 as 0x00 and SETINTENSITY as 0xF9, the table rows
// for ESetContent and ESetBrightness.
TEST(KC1BlockCPUSendTelegramKinds, BlockCommandsAreFullRequests)
{
    KC1BlockCPUSendTelegram sendPicture0(5, 0x10, KC1BlockCPUTelegram::CMD_BLOCK_SENDPICTURE0, nullptr, 0);
    EXPECT_EQ(FrameOf(sendPicture0), (Bytes{0x5A, 0xA5, 0x05, 0x00, 0x01, 0x10, 0xEB, 0x00, 0x00}));
    EXPECT_EQ(sendPicture0.GetTelegram(), ESetContent);

    const unsigned char value = 0x80;
    KC1BlockCPUSendTelegram setIntensity(5, 0x10, KC1BlockCPUTelegram::CMD_BLOCK_SETINTENSITY, &value, 1);
    EXPECT_EQ(FrameOf(setIntensity), (Bytes{0x5A, 0xA5, 0x05, 0x00, 0x02, 0x10, 0xEA, 0xF9, 0x80, 0x87}));
    EXPECT_EQ(setIntensity.GetTelegram(), ESetBrightness);
}

// Response factory and address-order configuration: the controller's answers and parsing responses from bytes.
#include <KMRComm/KMRKCReceiveTelegramFactory.h>

#include <KMRBase/KMRException.h>
#include <KMRComm/KMRKCTelegramConfig.h>

#include "telegrams/TelegramTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
// Each byte is i * 5 + 1 truncated to 8 bits, so neighbouring bytes differ and a chunk taken from
// the wrong offset shows up; i = 51 wraps to 0x00.
Bytes Ramp(unsigned int size_i)
{
    Bytes content(size_i);
    for (unsigned int i = 0; i < size_i; ++i)
        content[i] = static_cast<unsigned char>(i * 5 + 1);
    return content;
}

class KMRKCReceiveTelegramFactoryTest : public ::testing::Test
{
protected:
    KMRKCReceiveTelegramFactory m_Factory;
    // Declared after the factory, it is constructed after it, and every test of the fixture runs
    // with the address byte before the sub-address.
    UseSubAddressScope m_Order{true};
};

using ResponsePtr = std::unique_ptr<KCReceiveTelegram>;
} // namespace

TEST_F(KMRKCReceiveTelegramFactoryTest, StatusAnswerCarriesFlagsAndStatusBytes)
{
    // After the tag come command 0x01 and status 0x80, with which the answer reports busy. Its tag
    // byte reads 0x21: the request tag 0x20 with the low bit set, as in an accepted simple answer.
    ResponsePtr status(m_Factory.CreateOnGetStatusTelegram(1, 0, 0x20, 0x01, 0x80, 0, 0));
    EXPECT_TRUE(status->IsSuccessful());
    EXPECT_TRUE(status->IsTelegramBusy());
    EXPECT_EQ(status->GetCmd(), 0x01);
    EXPECT_EQ(status->GetDataSize(), 0u);
    EXPECT_EQ(status->GetTagFlags(), 0x21);
    EXPECT_EQ(status->GetTelegram(), EOnPoll);
}

TEST_F(KMRKCReceiveTelegramFactoryTest, AnswerDataLayouts)
{
    // These feed the multi-value category answer, whose bytes come out low byte first per value,
    // unlike the single value 0xA1B2, which is written high byte first.
    const unsigned short values[] = {0x0102, 0x0304};
    const unsigned char group[] = {0x07, 0x08};
    struct Case
    {
        const char* what;
        ResponsePtr response;
        unsigned char cmd;
        Bytes data;
        unsigned char status1;
    };
    // Multi-byte fields such as file size 0x00012345 and free memory 0x0A0B0C0D are written high
    // byte first. The order of entries matters because cases[10] is read again after the loop.
    Case cases[] = {
        {"GetSlaveAddress",
         ResponsePtr(m_Factory.CreateOnGetSlaveAddressTelegram(1, 0, 0x20, 1, 0x04, 0, 0, 42)),
         0x03,
         {42},
         0x04},
        {"GetGroupAddress",
         ResponsePtr(m_Factory.CreateOnGetGroupAddressTelegram(1, 0, 0x20, 1, group, 2)),
         0x05,
         {0x07, 0x08},
         0},
        {"GetBrightness", ResponsePtr(m_Factory.CreateOnGetBrightnessTelegram(1, 0, 0x20, 1, 99)), 0x07, {99}, 0},
        {"GetDateTime",
         ResponsePtr(m_Factory.CreateOnGetDateTimeTelegram(1, 0, 0x20, 1, 1, 2, 3, 4, 5, 6)),
         0x09,
         {1, 2, 3, 4, 5, 6},
         0},
        {"GetSoftwareVersion",
         ResponsePtr(m_Factory.CreateOnGetSoftwareVersionTelegram(1, 0, 0x20, 1, 3, 14)),
         0x0B,
         {3, 14},
         0},
        {"GetCategoryValues one",
         ResponsePtr(m_Factory.CreateOnGetCategoryValuesTelegram(1, 0, 0x20, 1, 0xA1B2)),
         0x0D,
         {0xA1, 0xB2},
         0},
        {"GetCategoryValues many",
         ResponsePtr(m_Factory.CreateOnGetCategoryValuesTelegram(1, 0, 0x20, 1, values, 2)),
         0x0D,
         {0x02, 0x01, 0x04, 0x03},
         0},
        {"GetControllerID",
         ResponsePtr(m_Factory.CreateOnGetControllerIDTelegram(1, 0, 0x20, 1, 1, 2, 3, 4, 5, 6, 7, 8)),
         0x11,
         {1, 2, 3, 4, 5, 6, 7, 8},
         0},
        {"GetFileSize",
         ResponsePtr(m_Factory.CreateOnGetFileSizeTelegram(1, 0, 0x20, 1, 0, 0, 0x04, 0x00012345)),
         0x15,
         {0x00, 0x01, 0x23, 0x45},
         0},
        {"StartDownload",
         ResponsePtr(m_Factory.CreateOnStartDownloadTelegram(1, 0, 0x20, 1, 3)),
         0x18,
         {0x00, 0x02},
         0},
        {"SetContent",
         ResponsePtr(m_Factory.CreateOnSetContentTelegram(1, 0, 0x20, 1, 0x80, 0, 0, 0x0102, 9)),
         0x1A,
         {},
         0x80},
        {"GetFreeMemory",
         ResponsePtr(m_Factory.CreateOnGetFreeMemoryTelegram(1, 0, 0x20, 1, 0x0A0B0C0D)),
         0x22,
         {0x0A, 0x0B, 0x0C, 0x0D},
         0},
        {"GetAutoDimming",
         ResponsePtr(m_Factory.CreateOnGetAutoDimming(1, 0, 0x20, 1, 0x0102, 0x0304, 0x0506, 7)),
         0x29,
         {1, 2, 3, 4, 5, 6, 7},
         0},
        {"SetAutoDimming", ResponsePtr(m_Factory.CreateOnSetAutoDimming(1, 0, 0x20, 1)), 0x28, {}, 0},
        {"ActivateContent", ResponsePtr(m_Factory.CreateOnActivateContentTelegram(1, 0, 0x20, 1)), 0x1C, {}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_NE(c.response, nullptr);
        EXPECT_EQ(c.response->GetCmd(), c.cmd);
        EXPECT_EQ(c.response->GetStatus1(), c.status1);
        EXPECT_TRUE(c.response->IsSuccessful());
        // Every answer must survive the trip through the stream splitter and the parser.
        unsigned int consumed = 0;
        KCReceiveTelegram splitter;
        // The splitter must see each answer as one complete frame and consume exactly its size.
        ASSERT_EQ(splitter.SplitTelegram(c.response->GetTelegramStream(), c.response->GetSize(), consumed),
                  ETelegramComplete);
        EXPECT_EQ(consumed, c.response->GetSize());
        KMRTelegramPtr parsed(m_Factory.CreateTelegram(c.response->GetTelegramStream(), c.response->GetSize()));
        EXPECT_EQ(parsed->GetTelegram(), c.response->GetTelegram());
        // For extended answers the data column is not compared; their data after the sequence
        // number is checked separately below.
        if (!c.response->IsExtendedTelegram())
        {
            EXPECT_EQ(DataOf(*c.response), c.data);
        }
    }
    // 0x1A is an extended command: its counter reads as the sequence number.
    EXPECT_EQ(cases[10].response->GetSequenceCnt(), 0x0102u);
    // The single data byte 9 follows the two sequence bytes.
    EXPECT_EQ(DataOf(*cases[10].response), Bytes{9});
}

TEST_F(KMRKCReceiveTelegramFactoryTest, ContentSequenceAnswers)
{
    const Bytes content = Ramp(260);
    // 260 bytes make three sequences, numbered down from 2. Number 0 is the last chunk, bytes 250
    // to 259, and number 2 is the first, bytes 0 to 124.
    ResponsePtr last(m_Factory.CreateOnGetContentTelegram(1, 0, 0x20, 1, content.data(), 260, 0));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetSequenceCnt(), 0u);
    EXPECT_EQ(DataOf(*last), Bytes(content.begin() + 250, content.end()));
    ResponsePtr first(m_Factory.CreateOnGetContentTelegram(1, 0, 0x20, 1, content.data(), 260, 2));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetSequenceCnt(), 2u);
    EXPECT_EQ(DataOf(*first), Bytes(content.begin(), content.begin() + 125));

    // Empty content still yields an extended answer, with no data bytes.
    ResponsePtr empty(m_Factory.CreateOnGetContentTelegram(1, 0, 0x20, 1, nullptr, 0, 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->IsExtendedTelegram());
    EXPECT_EQ(empty->GetDataSize(), 0u);

    // Sequence 3 lies past the three chunks, and null content with a nonzero size is refused; both
    // give null.
    EXPECT_EQ(m_Factory.CreateOnGetContentTelegram(1, 0, 0x20, 1, content.data(), 260, 3), nullptr);
    EXPECT_EQ(m_Factory.CreateOnGetContentTelegram(1, 0, 0x20, 1, nullptr, 260, 0), nullptr);
}

TEST_F(KMRKCReceiveTelegramFactoryTest, WholeDownloadInContentOrder)
{
    std::list<KCReceiveTelegram*> out;
    // Zero-length content produces no answers and leaves the list empty.
    m_Factory.CreateOnGetContentTelegrams(1, 0, 0x20, 1, 0, 0, 0, nullptr, 0, out);
    EXPECT_TRUE(out.empty());

    const Bytes content = Ramp(251);
    // 251 bytes need three answers in content order, each carrying the status 0x80 passed here.
    m_Factory.CreateOnGetContentTelegrams(1, 0, 0x20, 1, 0x80, 0, 0, content.data(), 251, out);
    ASSERT_EQ(out.size(), 3u);
    Bytes joined;
    for (KCReceiveTelegram* response : out)
    {
        EXPECT_EQ(response->GetCmd(), KCTelegram::CMD_GETCONTENT);
        EXPECT_EQ(response->GetStatus1(), 0x80);
        // Plain frames: the content follows the command byte directly.
        joined.insert(joined.end(), response->GetTelegramStream() + 11,
                      response->GetTelegramStream() + response->GetSize() - 1);
        // Each answer is handed back through KMRAbstractTelegram::Release once read.
        KMRAbstractTelegram::Release(response);
    }
    // Joined in list order, the chunks must rebuild the content exactly, so both the order and the
    // chunk boundaries are checked.
    EXPECT_EQ(joined, content);
}

TEST_F(KMRKCReceiveTelegramFactoryTest, TelegramFactoryInterface)
{
    IKMRTelegramFactory& factory = m_Factory;
    // The no-argument overload yields an empty telegram with no frame.
    KMRTelegramPtr prototype(factory.CreateTelegram());
    EXPECT_EQ(prototype->GetSize(), 0u);
    // This is a brightness answer: tag 0x21 and three zero bytes, Chk1 = 0x100 - (0x02 + 0x21) =
    // 0xDD, command 0x07, data 0x40, and Chk2 = 0x100 - (0x07 + 0x40) = 0xB9.
    Bytes frame = {0x5A, 0xA5, 0x01, 0x00, 0x02, 0x21, 0x00, 0x00, 0x00, 0xDD, 0x07, 0x40, 0xB9};
    KMRTelegramPtr parsed(factory.CreateTelegram(frame.data(), static_cast<unsigned int>(frame.size())));
    EXPECT_EQ(parsed->GetTelegram(), EOnGetBrightness);
    EXPECT_EQ(DataOf(*parsed), Bytes{0x40});
    // Flipping a bit of Chk2 makes the parser throw instead of returning a telegram.
    frame.back() ^= 0x01;
    EXPECT_THROW(factory.CreateTelegram(frame.data(), static_cast<unsigned int>(frame.size())), KMRException);
}

namespace
{
// A factory written against the published interface: the length is unsigned int and the
// operation is declared override, so it must replace slot 1 for every caller.
class RecordingFactory : public KMRKCReceiveTelegramFactory
{
public:
    using KMRKCReceiveTelegramFactory::CreateTelegram;
    // The using declaration above keeps the base's other CreateTelegram overloads callable, since
    // this declaration would otherwise hide them. This one records the length before delegating,
    // so the test can see which function an interface call reached.
    KMRAbstractTelegram* CreateTelegram(const unsigned char* pTelegram_i, unsigned int iTelegramLen_i) override
    {
        m_iLastLen = iTelegramLen_i;
        return KMRKCReceiveTelegramFactory::CreateTelegram(pTelegram_i, iTelegramLen_i);
    }
    unsigned int m_iLastLen = 0;
};
} // namespace

TEST(IKMRTelegramFactoryTest, AnOverrideWithTheUnsignedLengthReplacesTheFactorysParser)
{
    RecordingFactory recording;
    IKMRTelegramFactory& factory = recording;
    const Bytes frame = {0x5A, 0xA5, 0x01, 0x00, 0x02, 0x21, 0x00, 0x00, 0x00, 0xDD, 0x07, 0x40, 0xB9};
    KMRTelegramPtr parsed(factory.CreateTelegram(frame.data(), static_cast<unsigned int>(frame.size())));
    // A recorded length of 13 shows that the call through the interface reference reached this
    // override.
    EXPECT_EQ(recording.m_iLastLen, 13u);
    EXPECT_EQ(FrameOf(*parsed), frame);
}

TEST(KMRKCTelegramConfigTest, KeyedFlagsAndCopies)
{
    KMRKCTelegramConfig config;
    // A fresh config has the global setting on. A key never set reads as off and is added by that
    // read, as the next check shows.
    EXPECT_TRUE(config.GetUseSubAddress());
    EXPECT_FALSE(config.HasUseSubAddressKey(7));
    EXPECT_FALSE(config.GetUseSubAddress(7u));
    EXPECT_TRUE(config.HasUseSubAddressKey(7));
    config.SetUseSubAddress(8u, true);
    // The keyed setting for 8 and the global one are independent. The copy keeps both, plus key 7
    // created by the earlier read.
    config.SetUseSubAddress(false);
    KMRKCTelegramConfig copy(config);
    EXPECT_FALSE(copy.GetUseSubAddress());
    EXPECT_TRUE(copy.GetUseSubAddress(8u));
    EXPECT_TRUE(copy.HasUseSubAddressKey(7));
    // Every call returns the same shared config.
    EXPECT_EQ(KMRKCTelegramConfig::GetKCTelegramConfig(), KMRKCTelegramConfig::GetKCTelegramConfig());
}

TEST(KMRKCTelegramConfigTest, FrameReadersFollowTheSettingAtEveryRead)
{
    UseSubAddressScope order(true);
    KMRKCReceiveTelegramFactory factory;
    // The answer is built with address 5 and sub-address 2.
    ResponsePtr response(factory.CreateOnSetBrightnessTelegram(5, 2, 0x10, 1));
    EXPECT_EQ(response->GetAddr(), 5);
    // Changing the shared setting after the answer exists changes how its stored bytes are read,
    // because the order is looked up at each read.
    KMRKCTelegramConfig::GetKCTelegramConfig()->SetUseSubAddress(false);
    // Read under the other setting, address and sub-address trade places.
    EXPECT_EQ(response->GetAddr(), 2);
    EXPECT_EQ(response->GetSubAddr(), 5);
}

// HDLC frames: the check sequence and its byte order, stuffing, the receiver state machine with its
// resynchronisation, addressing and the point-to-multipoint rules.
#include <KMRComm/KMRHDLCFrame.h>

#include <KMRComm/KMRCommException.h>

#include <KMRBase/KMRCrc16.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using Protocols::KMRHDLCFrame;
using Bytes = std::vector<unsigned char>;

namespace
{
// A frame as the receiver hands it over.
struct Received
{
    uint32_t address;
    int addressBytes;
    bool commandResponse;
    uint16_t control;
    Bytes information;
};

std::vector<Received> ReceiveAll(KMRHDLCFrame& receiver_i, const Bytes& wire_i)
{
    std::vector<Received> frames;
    receiver_i.Receive(wire_i.data(), wire_i.size(),
                       [&](KMRHDLCFrame& frame_i)
                       {
                           frames.push_back({frame_i.GetAddress(), frame_i.GetAddressBytes(),
                                             frame_i.GetCommandResponse(), frame_i.GetControl(),
                                             frame_i.GetInformation()});
                       });
    return frames;
}

// Address, control, information and check sequence (as built), stuffed with flags.
Bytes Wire(const Bytes& frame_i)
{
    Bytes wire;
    KMRHDLCFrame::StuffFrame(frame_i.data(), frame_i.size(), wire);
    return wire;
}

// An unstuffed frame with a correct check sequence over the given header and information.
Bytes WithCheck(Bytes frame_i)
{
    const uint16_t check = KMRHDLCFrame::CalculateCheck(frame_i.data(), frame_i.size());
    frame_i.push_back(static_cast<unsigned char>(check >> 8));
    frame_i.push_back(static_cast<unsigned char>(check & 0xFF));
    return frame_i;
}

Bytes Concat(std::initializer_list<Bytes> parts_i)
{
    Bytes all;
    for (const Bytes& part : parts_i)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}
} // namespace

TEST(KMRHDLCFrameTest, CheckSequenceIsTheSwappedX25ValueAndPutsTheCrcLowByteFirst)
{
    const std::string digits = "123456789";
    EXPECT_EQ(0x6E90, KMRHDLCFrame::CalculateCheck(reinterpret_cast<const unsigned char*>(digits.data()), 9));
    // Over a frame with its check sequence as sent, the running CRC ends in the X.25 residue
    // 0xF0B8 (swapped by Calculate): this holds only for the byte order on the wire.
    const Bytes frame = WithCheck({0x15, 0x13, 0xC1, 0x30, 0x02});
    EXPECT_EQ(
        0xB8F0,
        KMRCrc16(KMRCrc16::CCITT).Calculate(frame.data(), static_cast<unsigned int>(frame.size()), 0xFFFF, 0x0000));
}

TEST(KMRHDLCFrameTest, EncodedFrameMatchesTheWireExample)
{
    const Bytes information = {0xC1, 0x30, 0x02, 0x7E};
    EXPECT_EQ((Bytes{0x7E, 0x15, 0x13, 0xC1, 0x30, 0x02, 0x7D, 0x5E, 0xB1, 0x00, 0x7E}),
              KMRHDLCFrame::EncodeFrame(5, KMRHDLCFrame::CONTROL_UI_POLL, information.data(), information.size()));
    EXPECT_EQ((Bytes{0x7E, 0x7D, 0x5D, 0x7D, 0x5E, 0x7E}), Wire({0x7D, 0x7E})) << "both special bytes are escaped";
    EXPECT_THROW(KMRHDLCFrame::EncodeFrame(64, KMRHDLCFrame::CONTROL_UI, nullptr, 0), KMRCommException);
}

TEST(KMRHDLCFrameTest, ReceivedFrameIsUnstuffedAndChecked)
{
    KMRHDLCFrame receiver;
    const auto frames = ReceiveAll(receiver, {0x7E, 0x15, 0x13, 0xC1, 0x30, 0x02, 0x7D, 0x5E, 0xB1, 0x00, 0x7E});
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(5u, frames[0].address);
    EXPECT_EQ(0x13, frames[0].control);
    EXPECT_FALSE(frames[0].commandResponse);
    EXPECT_EQ((Bytes{0xC1, 0x30, 0x02, 0x7E}), frames[0].information);
    EXPECT_EQ(1u, receiver.GetValidFrameCount());
}

TEST(KMRHDLCFrameTest, BadFramesAreDroppedAndCounted)
{
    const Bytes good = WithCheck({0x15, 0x13, 0xAA});
    Bytes swapped = good;
    std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);
    Bytes corrupt = good;
    corrupt[2] ^= 0x01;
    struct Case
    {
        const char* what;
        Bytes wire;
    };
    const Case cases[] = {
        {"check sequence low byte first", Wire(swapped)},
        {"corrupted information", Wire(corrupt)},
        {"numbered (I) control field", Wire(WithCheck({0x15, 0x10, 0xAA}))},
        {"unknown unnumbered kind", Wire(WithCheck({0x15, 0x83, 0xAA}))},
        {"too short: address and control only", Bytes{0x7E, 0x15, 0x13, 0x7E}},
        {"five address bytes", Wire(WithCheck({0x14, 0x02, 0x02, 0x02, 0x03, 0x13}))},
        {"aborted by escape and flag", Concat({Bytes{0x7E, 0x15, 0x13, 0x01, 0x02, 0x03, 0x7D}, Bytes{0x7E}})},
    };
    for (const Case& c : cases)
    {
        KMRHDLCFrame receiver;
        // The good frame after the bad one shows the receiver is back in step.
        const auto frames = ReceiveAll(receiver, Concat({c.wire, Wire(good)}));
        ASSERT_EQ(1u, frames.size()) << c.what;
        EXPECT_EQ((Bytes{0xAA}), frames[0].information) << c.what;
        EXPECT_EQ(1u, receiver.GetInvalidFrameCount()) << c.what;
    }
}

TEST(KMRHDLCFrameTest, GarbageSharedFlagsAndSplitBuffersAreHandled)
{
    const Bytes first = WithCheck({0x15, 0x03, 0x01});
    const Bytes second = WithCheck({0x19, 0x23});
    Bytes wire = Concat({Bytes{0x00, 0x15, 0x7D}, Wire(first)}); // garbage before the first flag
    const Bytes secondWire = Wire(second);
    wire.insert(wire.end(), secondWire.begin() + 1, secondWire.end()); // the closing flag opens the next frame
    wire.push_back(0x7E);                                              // idle flags between frames
    wire.push_back(0x7E);

    KMRHDLCFrame whole;
    auto frames = ReceiveAll(whole, wire);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(5u, frames[0].address);
    EXPECT_EQ((Bytes{0x01}), frames[0].information);
    EXPECT_EQ(6u, frames[1].address);
    EXPECT_EQ(0x23, frames[1].control);
    EXPECT_TRUE(frames[1].information.empty());
    EXPECT_EQ(0u, whole.GetInvalidFrameCount());

    KMRHDLCFrame byteByByte;
    std::vector<Received> pieces;
    for (unsigned char byte : wire)
    {
        auto more = ReceiveAll(byteByByte, {byte});
        pieces.insert(pieces.end(), more.begin(), more.end());
    }
    ASSERT_EQ(2u, pieces.size());
    EXPECT_EQ(frames[1].address, pieces[1].address);
}

TEST(KMRHDLCFrameTest, ExtendedAddressesAreDecodedFromSevenBitGroups)
{
    KMRHDLCFrame receiver;
    // 0x16: address 5, C/R set, more bytes follow; 0x07: 3 and the last address byte.
    const auto frames = ReceiveAll(receiver, Wire(WithCheck({0x16, 0x07, 0x13, 0x42})));
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ((5u << 7) | 3u, frames[0].address);
    EXPECT_EQ(1, frames[0].addressBytes);
    EXPECT_TRUE(frames[0].commandResponse);
}

TEST(KMRHDLCFrameTest, OverlongFrameIsDroppedAndReceptionResumesAtTheNextFlag)
{
    KMRHDLCFrame receiver(64);
    Bytes endless = {0x7E, 0x15, 0x13};
    endless.insert(endless.end(), 1000, 0x55);
    EXPECT_TRUE(ReceiveAll(receiver, endless).empty());
    EXPECT_EQ(1u, receiver.GetOverflowCount());
    EXPECT_EQ(KMRHDLCFrame::EStateHunt, receiver.GetState());
    EXPECT_LE(receiver.GetFrame().size(), 64u);

    const Bytes information(58, 0x11); // address + control + 58 + check = 62 bytes: fits
    const auto frames = ReceiveAll(receiver, Wire(WithCheck(Concat({Bytes{0x15, 0x13}, information}))));
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(information, frames[0].information);
}

TEST(KMRHDLCFrameTest, StationsAcceptTheirOwnTheCommonAndTheirGroupAddresses)
{
    struct Case
    {
        unsigned char addressByte;
        uint32_t own;
        std::vector<uint32_t> groups;
        bool accepted;
    };
    const Case cases[] = {
        {63 * 4 + 1, 7, {}, true},     {5 * 4 + 1, 5, {}, true},  {5 * 4 + 1, 7, {5}, true},
        {5 * 4 + 1, 7, {4, 6}, false}, {5 * 4 + 1, 7, {}, false},
    };
    for (const Case& c : cases)
    {
        KMRHDLCFrame receiver;
        bool accepted = false;
        const Bytes wire = Wire(WithCheck({c.addressByte, 0x13, 0xC1, 0x00}));
        receiver.Receive(wire.data(), wire.size(),
                         [&](KMRHDLCFrame& frame_i) { accepted = frame_i.IsAddressedTo(c.own, c.groups); });
        EXPECT_EQ(c.accepted, accepted) << int(c.addressByte) << " to " << c.own;
    }
}

TEST(KMRHDLCFrameTest, PointToMultipointRulesAndProtocolIdentifier)
{
    struct Case
    {
        const char* what;
        Bytes header; // address bytes and control
        Bytes information;
        bool valid;
        Bytes remaining;
    };
    const Case cases[] = {
        {"UI with 0xC1", {0x15, 0x13}, {0xC1, 0x30, 0x01}, true, {0x30, 0x01}},
        {"UI with two-byte identifier 00 C1", {0x15, 0x03}, {0x00, 0xC1, 0x30}, true, {0x30}},
        {"UI with another identifier", {0x15, 0x13}, {0xC3, 0x30}, false, {}},
        {"UI too short for an identifier", {0x15, 0x13}, {0xC1}, false, {}},
        {"UI to all stations with poll", {0xFD, 0x13}, {0xC1, 0x30}, false, {}},
        {"UI to all stations without poll", {0xFD, 0x03}, {0xC1, 0x30}, true, {0x30}},
        {"UI with C/R and poll", {0x17, 0x13}, {0xC1, 0x30}, false, {}},
        {"UP with poll", {0x15, 0x33}, {}, true, {}},
        {"UP without poll", {0x15, 0x23}, {}, false, {}},
        {"UP to all stations", {0xFD, 0x33}, {}, false, {}},
        {"UP with C/R", {0x17, 0x33}, {}, false, {}},
        {"TEST with poll", {0x15, 0xF3}, {0x01, 0x02}, true, {0x01, 0x02}},
        {"address 0", {0x01, 0x13}, {0xC1, 0x30}, false, {}},
        {"two address bytes", {0x14, 0x03, 0x13}, {0xC1, 0x30}, true, {0x30}},
        {"three address bytes", {0x14, 0x02, 0x03, 0x13}, {0xC1, 0x30}, false, {}},
        {"all stations in two bytes", {0x00, 0x7F, 0x03}, {0xC1, 0x30}, false, {}},
    };
    for (const Case& c : cases)
    {
        KMRHDLCFrame receiver;
        int frames = 0;
        bool valid = false;
        Bytes remaining;
        const Bytes wire = Wire(WithCheck(Concat({c.header, c.information})));
        receiver.Receive(wire.data(), wire.size(),
                         [&](KMRHDLCFrame& frame_i)
                         {
                             ++frames;
                             valid = frame_i.ValidatePMPP();
                             remaining = frame_i.GetInformation();
                         });
        ASSERT_EQ(1, frames) << c.what;
        EXPECT_EQ(c.valid, valid) << c.what;
        if (c.valid)
        {
            EXPECT_EQ(c.remaining, remaining) << c.what;
        }
    }
}

TEST(KMRHDLCFrameTest, RandomFramesSurviveEncodingAndReception)
{
    std::mt19937 random(1234);
    KMRHDLCFrame receiver;
    for (int i = 0; i < 300; ++i)
    {
        Bytes information(random() % 300);
        for (auto& b : information)
            b = static_cast<unsigned char>(random() % 4 == 0 ? 0x7D + random() % 2 : random());
        const uint32_t address = 1 + random() % 63;
        const Bytes wire =
            KMRHDLCFrame::EncodeFrame(address, KMRHDLCFrame::CONTROL_UI_POLL, information.data(), information.size());
        const auto frames = ReceiveAll(receiver, wire);
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(address, frames[0].address);
        EXPECT_EQ(information, frames[0].information);
    }
    EXPECT_EQ(0u, receiver.GetInvalidFrameCount());
}

// KMRSocket and KMRInternetAddress: address conversions and the socket error numbers.
#include <KMRComm/KMRSocket.h>

#include <KMRComm/KMRCommException.h>
#include <KMRComm/KMRInternetAddress.h>
#include <KMRComm/KMRTCPSocket.h>

#include <KMRBase/KMRString.h>

#include "UdpEndpoint.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

TEST(KMRInternetAddress, DottedTextAndPortReadBackInHostOrder)
{
    const KMRInternetAddress address("10.1.2.3", 502);
    EXPECT_EQ(502, address.GetPort());
    EXPECT_EQ(167838211u, address.GetIPAddr());
    EXPECT_EQ(16, KMRInternetAddress::GetSize());
    // The object is exactly the 16 bytes that GetSize reports, so GetSize matches its real size.
    EXPECT_EQ(16u, sizeof(KMRInternetAddress));
    // A construction from one number leaves the address at zero.
    EXPECT_EQ(0u, KMRInternetAddress(7).GetIPAddr());
    KMRInternetAddress cleared(address);
    cleared.Clear();
    EXPECT_EQ(0, cleared.GetPort());
    // Clear zeroes the family as well as the port.
    EXPECT_EQ(0, cleared.sin_family);
}

TEST(KMRInternetAddress, TextThatIsNotADottedAddressIsRefused)
{
    for (const char* text : {"10.1.2.256", "255.255.255.255", "host.example", "", "1.2.3"})
    {
        try
        {
            KMRInternetAddress::ConvertIPAddress(text);
            ADD_FAILURE() << "accepted " << text;
        }
        catch (const KMRException& e)
        {
            EXPECT_STREQ("Cannot convert IP Address", e.GetDetails()) << text;
            EXPECT_STREQ("KMRSocket::KMRInternetAddress::GetIPAddress() - inet_addr", e.GetWhereText());
        }
    }
}

TEST(KMRSocket, AnInvalidHandleIsRefused)
{
    try
    {
        // A -1 handle is rejected when the socket is constructed, not on first use.
        KMRSocket socket(-1);
        FAIL() << "no exception";
    }
    catch (const KMRCommException& e)
    {
        EXPECT_STREQ("Invalid socket", e.GetDetails());
        EXPECT_STREQ("Socket", e.GetUserTitle());
    }
}

TEST(KMRSocket, BindingATakenPortThrowsWithTheSocketErrorNumber)
{
    kmrtest::UdpEndpoint taken;
    // The UDP endpoint already holds the port, so binding a second socket to it must fail.
    KMRSocket socket(::socket(AF_INET, SOCK_DGRAM, 0));
    try
    {
        socket.Bind(KMRInternetAddress("127.0.0.1", taken.Port()));
        FAIL() << "no exception";
    }
    catch (const KMRCommException& e)
    {
        EXPECT_EQ(10048u, e.GetErrorCode());
        EXPECT_STREQ("KMRSocket::Bind", e.GetWhereText());
        // The details start with the text of the failing bind call.
        EXPECT_EQ(0, std::string(e.GetDetails()).rfind("::bind(m_Socket, reinterpret_cast", 0));
    }
}

TEST(KMRSocket, ADatagramLongerThanTheBufferIsRefusedAndTheNextOneArrives)
{
    KMRSocket socket(::socket(AF_INET, SOCK_DGRAM, 0));
    socket.Bind(KMRInternetAddress("127.0.0.1", 0));
    KMRInternetAddress local;
    socket.GetSocketAddress(local);
    kmrtest::UdpEndpoint sender;
    // The 9000-byte datagram cannot fit the 8192-byte buffer; it is sent first so that it is read
    // first.
    sender.SendTo(local.GetPort(), std::vector<unsigned char>(9000, 1));
    sender.SendTo(local.GetPort(), {1, 2, 3});
    std::vector<unsigned char> buffer(8192);
    try
    {
        socket.ReceiveFrom(buffer.data(), buffer.size());
        FAIL() << "no exception";
    }
    catch (const KMRCommException& e)
    {
        EXPECT_EQ(10040u, e.GetErrorCode());
        EXPECT_STREQ("KMRSocket::ReceiveFrom", e.GetWhereText());
    }
    KMRInternetAddress from;
    // The failed call consumed the oversized datagram, so the next read gets the three-byte one
    // together with its sender's address.
    EXPECT_EQ(3, socket.ReceiveFrom(buffer.data(), buffer.size(), from));
    EXPECT_EQ(sender.Port(), from.GetPort());
    EXPECT_EQ(0x7F000001u, from.GetIPAddr());
}

TEST(KMRTCPSocket, FailuresCarryTheSocketNumberAndTheSystemsDescriptionAlone)
{
    // Never connected, so every call works on no valid descriptor and must fail.
    KMRTCPSocket unconnected;
    KMRString bytes("x");
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"KMRTCPSocket::Send", [&] { unconnected.Send(bytes); }},
        {"KMRTCPSocket::Receive", [&] { unconnected.Receive(bytes); }},
        {"KMRTCPSocket::Accept", [&] { unconnected.Accept(); }},
    };
    // Each call must name itself as the where text and carry the same code and system text.
    for (const auto& [where, call] : calls)
    {
        try
        {
            call();
            ADD_FAILURE() << "no exception from " << where;
        }
        catch (const KMRCommException& e)
        {
            EXPECT_STREQ(where, e.GetWhereText());
            EXPECT_EQ(10009u, e.GetErrorCode()) << where;
            EXPECT_STREQ("Bad file descriptor", e.GetDetails()) << where;
            // ErrorCode turns the stored number back into an error_code whose message and category
            // name match the exception.
            EXPECT_EQ(std::string("Bad file descriptor"), KMRSocket::ErrorCode(e.GetErrorCode()).message());
            EXPECT_STREQ("socket", KMRSocket::ErrorCode(e.GetErrorCode()).category().name());
        }
    }
}

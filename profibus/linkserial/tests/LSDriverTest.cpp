// Tests of linkserial: frames on the line byte for byte, replies, converter commands, the keep-alive frame.
#include "LSDriver.h"
#include "LSFrame.h"

#include "KMRSim/KMRSimController.h"
#include "KMRSim/KMRSimConverterServer.h"
#include "KMRSim/KMRSimProfibusSlave.h"
#include "KMRSim/KMRSimProtocol.h"

#include <KMRPlatform/KMRSimSerial.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <pty.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace
{
using Codec = kmr::platform::SimSerialCodec;
using Bytes = std::vector<uint8_t>;

std::string _SocketPath(const char* name_i)
{
    return std::string("/tmp/kmr-linkserial-") + std::to_string(::getpid()) + "-" + name_i;
}

// A scripted line peer: records every data message and answers each with the next scripted reply.
class ScriptedPeer
{
public:
    explicit ScriptedPeer(const std::string& path_i) : m_path(path_i)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_i.c_str(), path_i.size());
        ::unlink(path_i.c_str());
        m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(0, ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        EXPECT_EQ(0, ::listen(m_listen, 1));
        m_thread = std::thread([this] { _Run(); });
    }
    ~ScriptedPeer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_client >= 0)
        {
            ::shutdown(m_client, SHUT_RDWR);
        }
        m_thread.join();
        ::close(m_listen);
        ::unlink(m_path.c_str());
    }
    void Reply(Bytes reply_i)
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_reply = std::move(reply_i);
    }
    std::vector<Bytes> Written()
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_written;
    }
    // Waits (bounded as a safety net) until a data message satisfies the predicate.
    bool WaitFor(const std::function<bool(const Bytes&)>& predicate_i)
    {
        std::unique_lock<std::mutex> lock(m_mtx);
        return m_cv.wait_for(lock, std::chrono::seconds(20),
                             [&]
                             {
                                 for (const Bytes& b : m_written)
                                 {
                                     if (predicate_i(b))
                                     {
                                         return true;
                                     }
                                 }
                                 return false;
                             });
    }

private:
    void _Run()
    {
        m_client = ::accept(m_listen, nullptr, nullptr);
        if (m_client < 0)
        {
            return;
        }
        Codec codec;
        uint8_t buffer[1024];
        for (;;)
        {
            const ssize_t got = ::recv(m_client, buffer, sizeof(buffer), 0);
            if (got <= 0)
            {
                break;
            }
            codec.Append(buffer, static_cast<std::size_t>(got));
            Codec::Message message;
            while (codec.Next(message))
            {
                Bytes answer;
                if (message.type == Codec::QUERY)
                {
                    answer = Codec::Encode(Codec::STATUS, Bytes{0x00}.data(), 1);
                }
                else if (message.type == Codec::DATA)
                {
                    std::lock_guard<std::mutex> lock(m_mtx);
                    m_written.push_back(message.payload);
                    m_cv.notify_all();
                    if (!m_reply.empty())
                    {
                        answer = Codec::Encode(Codec::DATA, m_reply.data(), m_reply.size());
                    }
                }
                if (!answer.empty())
                {
                    ::send(m_client, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
        }
        ::close(m_client);
    }

    std::string m_path;
    int m_listen = -1;
    std::atomic<int> m_client{-1};
    std::thread m_thread;
    std::mutex m_mtx;
    std::condition_variable m_cv;
    Bytes m_reply;
    std::vector<Bytes> m_written;
};

Bytes _Buffer(const Bytes& data_i)
{
    Bytes buffer(FDL_BUFFER_SIZE, 0);
    std::copy(data_i.begin(), data_i.end(), buffer.begin());
    buffer[FDL_LENGTH_INDEX] = static_cast<uint8_t>(data_i.size());
    return buffer;
}
} // namespace

class LinkserialTest : public ::testing::Test
{
protected:
    // The receive time-out outlives a close: every test starts from the one at load.
    void SetUp() override { SetReceiveTimeout(1000); }
    void TearDown() override { CloseFdl(); }
};

TEST_F(LinkserialTest, FramesOnTheLineByteForByte)
{
    ScriptedPeer peer(_SocketPath("vectors"));
    ASSERT_EQ(0, OpenFdl(("sim:" + _SocketPath("vectors")).c_str()));
    EXPECT_EQ(1, OpenFdl(("sim:" + _SocketPath("vectors")).c_str()));
    Bytes send = _Buffer({});
    Bytes receive(FDL_BUFFER_SIZE, 0xCC);
    // A SAP that was not activated: nothing goes out.
    EXPECT_EQ(FDL_LOCAL_ERROR, SendSrd(62, 5, 60, send.data(), receive.data()));
    ASSERT_EQ(0, ActivateSap(62));
    EXPECT_EQ(2, ActivateSap(62));
    // Station 5 answers its diagnosis request with a short acknowledgement.
    peer.Reply({0xE5});
    EXPECT_EQ(FDL_NR, SendSrd(62, 5, 60, send.data(), receive.data()));
    EXPECT_EQ(0, receive[FDL_LENGTH_INDEX]);
    // The largest retry count still means one answered try.
    EXPECT_EQ(FDL_NR, SendSrdRetrySelect(62, 5, 60, send.data(), receive.data(), INT32_MAX));
    // Status requests towards station 5 and station 0 (own address 1 there).
    peer.Reply({0x10, 0x00, 0x05, 0x00, 0x05, 0x16});
    EXPECT_EQ(0, SendStatusRequest(5));
    peer.Reply({0x10, 0x01, 0x00, 0x00, 0x01, 0x16});
    EXPECT_EQ(0, SendStatusRequest(0));
    // Without SAPs and data: the fixed frame. "No SAP" (255) is a SAP number of its own that
    // must be activated like any other.
    EXPECT_EQ(FDL_LOCAL_ERROR, SendSrd(255, 5, 255, send.data(), receive.data()));
    ASSERT_EQ(0, ActivateSap(255));
    peer.Reply({0xE5});
    EXPECT_EQ(FDL_NR, SendSrd(255, 5, 255, send.data(), receive.data()));
    const auto written = peer.Written();
    ASSERT_EQ(5u, written.size());
    EXPECT_EQ((Bytes{0x68, 0x05, 0x05, 0x68, 0x85, 0x80, 0x6D, 0x3C, 0x3E, 0xEC, 0x16}), written[0]);
    EXPECT_EQ(written[0], written[1]);
    EXPECT_EQ((Bytes{0x10, 0x05, 0x00, 0x49, 0x4E, 0x16}), written[2]);
    EXPECT_EQ((Bytes{0x10, 0x00, 0x01, 0x49, 0x4A, 0x16}), written[3]);
    EXPECT_EQ((Bytes{0x10, 0x05, 0x00, 0x6D, 0x72, 0x16}), written[4]);
    // With the bus idle, the broadcast keep-alive frame follows.
    EXPECT_TRUE(
        peer.WaitFor([](const Bytes& b)
                     { return b == Bytes{0x68, 0x06, 0x06, 0x68, 0xFF, 0x80, 0x46, 0x01, 0x3E, 0x00, 0x04, 0x16}; }));
}

TEST_F(LinkserialTest, AComNameFollowsItsMappingToASimulatedLine)
{
    ScriptedPeer peer(_SocketPath("mapped"));
    ASSERT_EQ(0, ::setenv("KMR_COM7", ("sim:" + _SocketPath("mapped")).c_str(), 1));
    const int opened = OpenFdl("COM7");
    ::unsetenv("KMR_COM7");
    ASSERT_EQ(0, opened);
    ASSERT_EQ(0, ActivateSap(62));
    Bytes send = _Buffer({});
    Bytes receive(FDL_BUFFER_SIZE, 0);
    peer.Reply({0xE5});
    EXPECT_EQ(FDL_NR, SendSrd(62, 5, 60, send.data(), receive.data()));
    ASSERT_FALSE(peer.Written().empty());
    EXPECT_EQ((Bytes{0x68, 0x05, 0x05, 0x68, 0x85, 0x80, 0x6D, 0x3C, 0x3E, 0xEC, 0x16}), peer.Written().front());
}

TEST_F(LinkserialTest, BrokenRepliesAreTriedThreeTimes)
{
    ScriptedPeer peer(_SocketPath("broken"));
    ASSERT_EQ(0, OpenFdl(("sim:" + _SocketPath("broken")).c_str()));
    ASSERT_EQ(0, ActivateSap(62));
    SetReceiveTimeout(50);
    Bytes send = _Buffer({});
    Bytes receive(FDL_BUFFER_SIZE, 0);
    // The reply to 68 05 05 68 85 80 6D 3C 3E ... with a wrong check byte.
    peer.Reply({0x68, 0x06, 0x06, 0x68, 0x80, 0x85, 0x08, 0x3E, 0x3C, 0x01, 0x89, 0x16});
    EXPECT_EQ(FDL_NO_REPLY, SendSrd(62, 5, 60, send.data(), receive.data()));
    EXPECT_EQ(0, receive[FDL_LENGTH_INDEX]);
    std::size_t srd = 0;
    for (const Bytes& b : peer.Written())
    {
        srd += b.size() == 11 ? 1 : 0;
    }
    EXPECT_EQ(3u, srd);
    // The same reply with the right check byte carries one data byte.
    peer.Reply({0x68, 0x06, 0x06, 0x68, 0x80, 0x85, 0x08, 0x3E, 0x3C, 0x01, 0x88, 0x16});
    EXPECT_EQ(FDL_DL, SendSrd(62, 5, 60, send.data(), receive.data()));
    EXPECT_EQ(1, receive[FDL_LENGTH_INDEX]);
    EXPECT_EQ(0x01, receive[0]);
    // No reply at all, and more data than a frame carries.
    peer.Reply({});
    EXPECT_EQ(FDL_NO_REPLY, SendSrd(62, 5, 60, send.data(), receive.data()));
    send[FDL_LENGTH_INDEX] = 245;
    EXPECT_EQ(FDL_LOCAL_ERROR, SendSrd(62, 5, 60, send.data(), receive.data()));
    // A converter that never toggles CTS acknowledges no command.
    const uint8_t command[] = {0x07, 0x18, 0x1F};
    EXPECT_EQ(0, SendConvertCom(command, 3));
}

TEST_F(LinkserialTest, ConverterSetUpWithAndWithoutParameterBlocks)
{
    struct Case
    {
        KMRSimConverterServer::EModel model;
        const char* values;
        uint32_t acknowledged;
        int32_t lsa5;
        int32_t lsa0;
        Bytes block;
    };
    const Case cases[] = {
        // Nine values: byte 10 carries the own address given as "SA7" (in place of the ninth value).
        {KMRSimConverterServer::EModel::DV4410,
         ",1,2,3,4,5,6,7,8,9",
         4,
         7,
         7,
         {0x81, 9, 1, 2, 3, 4, 5, 6, 7, 8, 7, 0x87}},
        // Eight values: byte 10 is the check byte, not an address; the default address stays.
        {KMRSimConverterServer::EModel::DV4410, ",1,2,3,4,5,6,7,8", 4, 0, 1, {0x81, 8, 1, 2, 3, 4, 5, 6, 7, 8, 0x81}},
        // A converter that takes no parameter blocks: the default address.
        {KMRSimConverterServer::EModel::DV4411, ",1,2,3,4,5,6,7,8,9", 2, 0, 1, {}},
    };
    for (const Case& c : cases)
    {
        KMRSimController controller;
        KMRSimProtocol protocol(controller);
        KMRSimProfibusSlave slave(protocol, KMRSimProfibusSettings{});
        KMRSimConverterServer converter(protocol, slave, c.model);
        converter.Start(_SocketPath("converter"));
        const std::string parameters = "sim:" + _SocketPath("converter") + ",SA7" + c.values;
        ASSERT_EQ(0, OpenFdl(parameters.c_str()));
        ASSERT_EQ(1, ParamConverter()) << c.values;
        EXPECT_EQ(c.acknowledged, converter.GetAcknowledged()) << c.values;
        EXPECT_EQ(c.lsa5, GetFdlLsa(5)) << c.values;
        EXPECT_EQ(c.lsa0, GetFdlLsa(0)) << c.values;
        EXPECT_EQ(c.block, converter.GetParameterBlock()) << c.values;
        // Frames reach the slave behind the converter.
        ASSERT_EQ(0, ActivateSap(62));
        Bytes send = _Buffer({});
        Bytes receive(FDL_BUFFER_SIZE, 0);
        EXPECT_EQ(FDL_DL, SendSrd(62, 1, 60, send.data(), receive.data()));
        EXPECT_GE(receive[FDL_LENGTH_INDEX], 6);
        EXPECT_EQ(0, CloseFdl());
        converter.Stop();
    }
}

TEST_F(LinkserialTest, OpenReportsTheStepThatFailed)
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(0, ::openpty(&master, &slave, name, nullptr, nullptr));
    const std::string pty = name;
    // Another opener holds the line: the port is not shared.
    const int holder = ::open(pty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, ::flock(holder, LOCK_EX | LOCK_NB));
    struct Case
    {
        const char* name;
        std::string port;
        int32_t result;
    };
    const Case cases[] = {
        {"no such device", "/nonexistent/ttyS9", 2},
        {"no terminal: its settings cannot be read", "/dev/null", 7},
        {"in use by another opener", pty, 2},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.result, OpenFdl(c.port.c_str())) << c.name;
    }
    ::close(holder);
    // Free now; a pseudo-terminal has no modem lines to raise DTR on.
    EXPECT_EQ(9, OpenFdl(pty.c_str()));
    ::close(slave);
    ::close(master);
}

TEST_F(LinkserialTest, FramesUpToTheLengthLimitGoOut)
{
    ScriptedPeer peer(_SocketPath("limit"));
    ASSERT_EQ(0, OpenFdl(("sim:" + _SocketPath("limit")).c_str()));
    ASSERT_EQ(0, ActivateSap(62));
    ASSERT_EQ(0, ActivateSap(255));
    struct Case
    {
        int32_t ssap;
        int32_t dsap;
        std::size_t data;
        int32_t result;
    };
    // LE counts DA, SA, FC, the SAP bytes and the data; 249 is the most a frame carries.
    const Case cases[] = {{62, 60, 244, 0}, {62, 60, 245, 16}, {255, 255, 246, 0}, {255, 255, 247, 16}};
    for (const Case& c : cases)
    {
        Bytes send = _Buffer(Bytes(c.data, 0x11));
        EXPECT_EQ(c.result, SendSdn(c.ssap, 5, c.dsap, send.data())) << c.data;
    }
    const auto written = peer.Written();
    ASSERT_EQ(2u, written.size());
    for (const Bytes& frame : written)
    {
        ASSERT_EQ(255u, frame.size());
        EXPECT_EQ((Bytes{0x68, 249, 249, 0x68}), Bytes(frame.begin(), frame.begin() + 4));
        EXPECT_EQ(0x16, frame.back());
    }
}

TEST_F(LinkserialTest, CloseEndsAnExchangeInProgressFirst)
{
    ScriptedPeer peer(_SocketPath("closing"));
    ASSERT_EQ(0, OpenFdl(("sim:" + _SocketPath("closing")).c_str()));
    ASSERT_EQ(0, ActivateSap(62));
    Bytes send = _Buffer({});
    Bytes receive(FDL_BUFFER_SIZE, 0);
    // The peer never answers: each try waits the full receive time-out (1000 ms), three tries
    // hold the bus longer than a bounded lock wait would last.
    std::atomic<int32_t> result{-1};
    std::thread exchange([&] { result = SendSrd(62, 5, 60, send.data(), receive.data()); });
    ASSERT_TRUE(peer.WaitFor([](const Bytes& b) { return b.size() == 11; }));
    EXPECT_EQ(0, CloseFdl());
    exchange.join();
    // The exchange ended with "no reply" on the port it started on, not with a failed write
    // on a port closed under it.
    EXPECT_EQ(FDL_NO_REPLY, result.load());
    EXPECT_EQ(0, receive[FDL_LENGTH_INDEX]);
    EXPECT_EQ(FDL_LOCAL_ERROR, SendSrd(62, 5, 60, send.data(), receive.data()));
}

TEST(LinkserialParameters, BlockFromTheOpenText)
{
    struct Case
    {
        const char* text;
        bool valid;
        const char* port;
        Bytes block;
    };
    const Case cases[] = {
        {nullptr, true, "COM2", {}},
        {"", true, "COM2", {}},
        {"COM3", true, "COM3", {}},
        {"COM1,SA5,0A,FF", true, "COM1", {0x81, 2, 0x0A, 0xFF, 0x81 ^ 2 ^ 0x0A ^ 0xFF}},
        // The address item is too short, and the block does not reach byte 10: neither is read.
        {"COM1 S,01", true, "COM1", {0x81, 1, 0x01, 0x81}},
        {"COM1,SA5,XY", false, "", {}},
        {"COM1,SA5,100", false, "", {}},
    };
    for (const Case& c : cases)
    {
        std::string port;
        Bytes block;
        EXPECT_EQ(c.valid, LSDriver::ParseParameters(c.text, port, block)) << (c.text ? c.text : "null");
        if (c.valid)
        {
            EXPECT_EQ(c.port, port);
            EXPECT_EQ(c.block, block) << c.text;
        }
    }
    std::string many = "COM1,SA5";
    for (int i = 0; i < 97; ++i)
    {
        many += ",01";
    }
    std::string port;
    Bytes block;
    EXPECT_FALSE(LSDriver::ParseParameters(many.c_str(), port, block));
}

TEST(LinkserialFrame, ReplyChecks)
{
    LSFrame::Request r;
    r.address = 5;
    r.own = 0;
    r.dsap = 60;
    r.ssap = 62;
    struct Case
    {
        const char* name;
        Bytes reply;
        int32_t result;
        std::size_t data;
    };
    const Case cases[] = {
        {"short acknowledgement", {0xE5}, 9, 0},
        {"data with SAPs", {0x68, 0x06, 0x06, 0x68, 0x80, 0x85, 0x08, 0x3E, 0x3C, 0x01, 0x88, 0x16}, 8, 1},
        {"wrong check byte", {0x68, 0x06, 0x06, 0x68, 0x80, 0x85, 0x08, 0x3E, 0x3C, 0x01, 0x89, 0x16}, 17, 0},
        {"SAPs swapped", {0x68, 0x06, 0x06, 0x68, 0x80, 0x85, 0x08, 0x3C, 0x3E, 0x01, 0x88, 0x16}, 17, 0},
        {"length bytes differ", {0x68, 0x06, 0x07, 0x68, 0x80, 0x85, 0x08, 0x3E, 0x3C, 0x01, 0x88, 0x16}, 17, 0},
        {"fixed reply, SAP not active", {0x10, 0x00, 0x05, 0x03, 0x08, 0x16}, 3, 0},
        {"fixed reply from another station", {0x10, 0x00, 0x06, 0x03, 0x09, 0x16}, 17, 0},
        {"unknown function code", {0x10, 0x00, 0x05, 0x0E, 0x13, 0x16}, 19, 0},
        {"truncated", {0x68, 0x06}, 17, 0},
        // The fixed-length form: eight bytes after FC, here both SAPs and six data bytes.
        {"fixed-length data reply", {0xA2, 0x80, 0x85, 0x08, 0x3E, 0x3C, 1, 2, 3, 4, 5, 6, 0x9C, 0x16}, 8, 6},
        {"fixed-length reply, wrong end byte",
         {0xA2, 0x80, 0x85, 0x08, 0x3E, 0x3C, 1, 2, 3, 4, 5, 6, 0x9C, 0x17},
         17,
         0},
    };
    for (const Case& c : cases)
    {
        Bytes data;
        EXPECT_EQ(c.result, LSFrame::CheckReply(r, c.reply.data(), c.reply.size(), data)) << c.name;
        EXPECT_EQ(c.data, data.size()) << c.name;
    }
    EXPECT_EQ(-1, LSFrame::ReplySize(Bytes{0x68, 250, 250, 0x68}.data(), 4));
}

// The three libraries together: fieldmaster over linkserial and the converter, and over linkcard and the card.
#include <fieldmaster/fieldmaster.h>

#include "KMRSim/KMRSimController.h"
#include "KMRSim/KMRSimConverterServer.h"
#include "KMRSim/KMRSimProfibusSlave.h"
#include "KMRSim/KMRSimProtocol.h"

#include <KMRComm/KCSendTelegram.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

class ChainTest : public ::testing::Test
{
protected:
    // KMR_FDL_PATH is cleared and the card library chosen before any DPInit, since both are read
    // from the environment.
    void SetUp() override
    {
        ::unsetenv("KMR_FDL_PATH"); // the drivers are found beside libfieldmaster
        ::setenv("KMR_CARD_LIBRARY", "kmrcardsim", 1);
        // Drains every notification left on this thread by an earlier test, so WaitFor and
        // NextResult see only this test's messages.
        KMRMsg stale{};
        while (KMRMsgPeek(nullptr, &stale, 1) == 1)
        {
        }
        // The registered message id is the one DPSetUserMsg asks fieldmaster to post to this
        // thread.
        m_message = KMRMsgRegister("SerialMessage");
    }
    // DPExit must answer FM_OK here even after a test has already called it itself.
    void TearDown() override { EXPECT_EQ(FM_OK, DPExit()); }

    // The next notification with this parameter (bounded as a safety net).
    void WaitFor(uintptr_t wParam_i)
    {
        KMRMsg msg{};
        do
        {
            // Each wait is bounded at 20000 ms; notifications with any other wParam are read and
            // dropped.
            ASSERT_EQ(1, KMRMsgGet(nullptr, &msg, 20000));
        } while (msg.wParam != wParam_i);
    }
    DPEResult NextResult()
    {
        DPEResult r{};
        // DPEReadResult is polled, and while no result is ready the loop sleeps on the wParam 4
        // notification before trying again.
        while (DPEReadResult(&r) != FM_OK)
        {
            WaitFor(4);
        }
        return r;
    }

    // What the upload tool does: open the slave, a class-2 connection, one KelmarCom2 exchange.
    void RunExchange(uint8_t slave_i)
    {
        ASSERT_EQ(FM_OK, DPEnableCommThread(1));
        ASSERT_EQ(FM_OK, DPSetUserMsg(nullptr, KMRMsgGetCurrentThreadId(), m_message, 5));
        DPSlaveData d{};
        d.bClass1Connection = 1;
        d.bClass1MaxLength = 244;
        d.dwClass1Timeout = 200;
        d.bStationStatus = 0x88;
        d.bWatchdog1 = 0x10;
        d.bWatchdog2 = 0x10;
        d.bMinTsdr = 0x37;
        // The open is only queued; its completion arrives as wParam 1 and its outcome is then
        // fetched with DPGetAsyncResult.
        ASSERT_EQ(FM_QUEUED, FM_RESULT_CODE(DPOpenSlave(slave_i, &d, 5)));
        WaitFor(1);
        DPAsyncResult open{};
        ASSERT_EQ(FM_OK, DPGetAsyncResult(&open));
        ASSERT_EQ(FM_OK, open.iResult);
        // The slave's configuration was read: six outputs, eight inputs.
        DPSlaveData read{};
        ASSERT_EQ(FM_OK, DPReadSlaveData(slave_i, &read, 1));
        EXPECT_EQ(14, read.bCfgLength);
        EXPECT_EQ(8, read.bInputLength);
        EXPECT_EQ(6, read.bOutputLength);
        EXPECT_EQ(0x18, read.abIdent[0]);

        uint32_t id = 0;
        ASSERT_EQ(FM_OK, DPECreateConnection(&id));
        DPERequest request{};
        request.dwConnection = id;
        request.iType = FM_DPE_INITIATE;
        request.abParams[0] = slave_i;
        const uint32_t timeout = 100; // the simulated slave demands 100
        // The time-out goes into abParams[4..7] as four raw bytes in host order.
        std::memcpy(&request.abParams[4], &timeout, 4);
        request.abParams[8] = 0x01;
        request.abParams[17] = 2;
        request.abParams[19] = 2;
        ASSERT_EQ(FM_OK, DPESendRequest(&request));
        DPEResult result = NextResult();
        // Results reporting the class-1 start can come before the initiate answer and are skipped.
        while (result.iType == FM_DPR_CLASS1_STARTED)
        {
            result = NextResult();
        }
        ASSERT_EQ(FM_DPR_INITIATE_OK, result.iType);

        const uint8_t which = 0x04;
        const KCSendTelegram version(1, 0, 0x10, 0x0B, &which, 1);
        request = DPERequest{};
        request.dwConnection = id;
        request.iType = FM_DPE_WRITE;
        // abParams[2] holds the telegram length and the telegram follows from byte 3; the write
        // confirmation echoes that length in abContent[0].
        request.abParams[2] = static_cast<uint8_t>(version.GetSize());
        std::memcpy(&request.abParams[3], version.GetTelegramStream(), version.GetSize());
        ASSERT_EQ(FM_OK, DPESendRequest(&request));
        result = NextResult();
        ASSERT_EQ(FM_DPR_WRITE_OK, result.iType);
        EXPECT_EQ(version.GetSize(), result.abContent[0]);

        // The answer may need a few reads before it is ready.
        for (int attempt = 0; attempt < 200; ++attempt)
        {
            request = DPERequest{};
            request.dwConnection = id;
            request.iType = FM_DPE_READ;
            // Each read asks for up to 240 bytes. An empty answer has length 0, and the loop reads
            // again up to 200 times.
            request.abParams[2] = 240;
            ASSERT_EQ(FM_OK, DPESendRequest(&request));
            result = NextResult();
            ASSERT_EQ(FM_DPR_READ_OK, result.iType);
            if (result.abContent[0] > 0)
            {
                break;
            }
        }
        ASSERT_GT(result.abContent[0], 0);
        EXPECT_EQ(0x5A, result.abContent[1]) << "a KelmarCom2 answer frame";
    }

    uint32_t m_message = 0;
};
} // namespace

TEST_F(ChainTest, FieldmasterOverLinkserialAndTheConverter)
{
    KMRSimController controller;
    KMRSimProtocol protocol(controller);
    KMRSimProfibusSlave slave(protocol, KMRSimProfibusSettings{});
    KMRSimConverterServer converter(protocol, slave);
    const std::string path = "/tmp/kmr-chain-" + std::to_string(::getpid());
    converter.Start(path);
    // A null first argument leaves the driver choice to fieldmaster, which picks linkserial, and
    // the sim: text goes to OpenFdl as its parameters.
    ASSERT_EQ(FM_OK, DPInit(nullptr, ("sim:" + path).c_str())); // linkserial by default
    EXPECT_EQ(3u, converter.GetAcknowledged());                 // 07, 03 and the probe; no block was given
    RunExchange(1);
    // The driver is shut down before the converter stops, so the port closes while its peer still
    // exists; TearDown calls DPExit a second time.
    EXPECT_EQ(FM_OK, DPExit());
    converter.Stop();
}

TEST_F(ChainTest, FieldmasterOverLinkcardAndTheSimulatedCard)
{
    // The card comes from the kmrcardsim library named in SetUp, so no socket or converter is
    // needed.
    ASSERT_EQ(FM_OK, DPInit("linkcard", nullptr));
    RunExchange(1);
}

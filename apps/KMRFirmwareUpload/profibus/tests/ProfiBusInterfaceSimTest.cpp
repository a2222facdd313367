// Tests of the DP master against the simulated DP-V1 slave over a pseudo-terminal.
#include "ProfiBusInterface.h"

#include "KMRProfibusSystemClock.h"

#include <KMRComm/KCReceiveTelegram.h>
#include <KMRComm/KCSendTelegram.h>
#include <KMRSim/KMRSimServer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Bus address the simulator's slave is started with and the master opens; the bad-address test
// relies on it being accepted, unlike 0 and 126.
constexpr uint8_t SLAVE = 3;
// Port number the master is started on; the fixture maps it to the pseudo-terminal through the
// KMR_COM47 environment variable, as the missing-port test shows with KMR_COM48.
constexpr uint32_t PORT = 47;
constexpr uint8_t CMD_GETSOFTWAREVERSION = 0x0B;

// Builds the raw KelmarCom2 request frame for the software-version command with one data byte;
// tag_i lets each test tell its own exchange apart, and the bytes are copied out of the telegram's
// stream so they outlive the telegram.
Bytes VersionRequest(uint8_t tag_i)
{
    const uint8_t which = 0x04; // the application's version
    const KCSendTelegram telegram(1, 0, tag_i, CMD_GETSOFTWAREVERSION, &which, 1);
    return Bytes(telegram.GetTelegramStream(), telegram.GetTelegramStream() + telegram.GetSize());
}

// Real line time-outs, no fixed pauses: the simulator answers at memory speed.
class SimTest : public ::testing::Test
{
protected:
    // Starts the simulator and its pseudo-terminal before any test body runs; the master is
    // already built by then, but it only opens the port in StartCommunication. Derived fixtures
    // pass other fault options or other slave settings.
    explicit SimTest(KMRSimServerOptions options_i = {}, KMRSimProfibusSettings settings_i = {SLAVE, 0x1811, 48})
        : sim(options_i)
    {
        // The environment variable must be set before StartCommunication, which looks the port up
        // by this name; the overwrite flag 1 replaces any value an earlier test left.
        sim.StartProfibusPty(settings_i);
        ::setenv(("KMR_COM" + std::to_string(PORT)).c_str(), sim.ProfibusPtyPath().c_str(), 1);
    }

    // Dereferences the simulator's slave pointer, which is valid only after StartProfibusPty has
    // run in the constructor.
    KMRSimProfibusSlave& Slave() { return *sim.ProfibusSlave(); }
    std::size_t Frames() { return Slave().GetFrameCount(); }
    // Checks whether an exact frame was recorded at or after index from_i, so a test can look only
    // at traffic caused by its last step; from_i must not exceed the number of frames in the
    // snapshot.
    bool Saw(const Bytes& frame_i, std::size_t from_i = 0)
    {
        const auto frames = Slave().GetFrames();
        return std::find(frames.begin() + static_cast<long>(from_i), frames.end(), frame_i) != frames.end();
    }
    // Full bring-up order for the class-2 tests: open the line, bring the slave up, create the
    // asynchronous connection and then initiate it. Each step needs the one before it.
    void Connect()
    {
        ASSERT_TRUE(master->StartCommunication(PORT, 187500)) << master->GetLastErrorText();
        ASSERT_TRUE(master->OpenSlave(SLAVE)) << master->GetLastErrorText();
        ASSERT_TRUE(master->CreateAsynchronousConnection(SLAVE)) << master->GetLastErrorText();
        ASSERT_TRUE(master->InitiateAsynchronousConnection(SLAVE));
    }

    KMRSimServer sim;
    std::unique_ptr<ProfiBusInterface> master =
        std::make_unique<ProfiBusInterface>(std::make_shared<KMRProfibusSystemClock>(0.0));
};

TEST_F(SimTest, BringsTheSlaveIntoDataExchangeWithTheFramesOfTheBus)
{
    ASSERT_TRUE(master->StartCommunication(PORT, 187500)) << master->GetLastErrorText();
    ASSERT_TRUE(master->OpenSlave(SLAVE)) << master->GetLastErrorText();
    // Opening alone must take the slave all the way to data exchange, with at least 24 frames
    // sent; the expected byte strings pin the first two telegrams and the last one exactly.
    EXPECT_EQ(Slave().GetState(), KMRSimProfibusSlave::EState::DataExchange);
    const auto frames = Slave().GetFrames();
    ASSERT_GE(frames.size(), 24u);
    EXPECT_EQ(frames[0], (Bytes{0x68, 0x05, 0x05, 0x68, 0x83, 0x80, 0x6D, 0x3C, 0x3E, 0xEA, 0x16}));
    EXPECT_EQ(frames[1], (Bytes{0x68, 0x0C, 0x0C, 0x68, 0x83, 0x80, 0x6D, 0x3D, 0x3E, 0x88, 0x1F, 0x1F, 0x37, 0x18,
                                0x11, 0x00, 0x11, 0x16}));
    EXPECT_EQ(frames.back(),
              (Bytes{0x68, 0x09, 0x09, 0x68, 0x03, 0x00, 0x6D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x16}));
    // The master's outputs to the slave are six zero bytes after start-up.
    EXPECT_EQ(Slave().GetOutputs(), Bytes(6, 0x00));
}

TEST_F(SimTest, CarriesAKelmarCom2ExchangeInClass2WriteAndRead)
{
    Connect();
    EXPECT_TRUE(Slave().IsClass2Open());
    const Bytes request = VersionRequest(0x10);
    EXPECT_GT(master->WriteAsynchronousData(SLAVE, 0, 0, static_cast<uint32_t>(request.size()), request.data()), 11u);
    Bytes answer(240);
    // Reads the slave's answer into a 240-byte buffer; a return of 0 means no answer was ready.
    const uint32_t size = master->ReadAsynchronousData(SLAVE, 0, 0, 240, answer.data());
    ASSERT_GT(size, 0u) << master->GetLastErrorText();
    const KCReceiveTelegram telegram(answer.data(), size);
    EXPECT_EQ(telegram.GetCmd(), CMD_GETSOFTWAREVERSION);
    ASSERT_EQ(telegram.GetDataSize(), 4u);
    // The simulator answers the version request with these four data bytes.
    EXPECT_EQ(Bytes(telegram.GetData(), telegram.GetData() + 4), (Bytes{1, 0, 0, 1}));
    EXPECT_TRUE(Saw({0x68, 0x09, 0x09, 0x68, 0x83, 0x80, 0x6D, 0x30, 0x32, 0x5E, 0x00, 0x00, 0xF0, 0x20, 0x16}));
    // The answer is handed out once: the next read finds nothing ready.
    EXPECT_EQ(master->ReadAsynchronousData(SLAVE, 0, 0, 240, answer.data()), 0u);
}

TEST_F(SimTest, EveryFifthWriteIsPrecededByIdleAndDataExchange)
{
    Connect();
    const Bytes request = VersionRequest(0x20);
    const Bytes idle{0x68, 0x06, 0x06, 0x68, 0x83, 0x80, 0x6D, 0x30, 0x32, 0x48, 0x1A, 0x16};
    const Bytes exchange{0x68, 0x09, 0x09, 0x68, 0x03, 0x00, 0x6D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x16};
    // Ten writes cover two multiples of five, so writes 5 and 10 must add the idle and
    // data-exchange frames and the other eight must not. Each check looks only at frames recorded
    // since that write began.
    for (int write = 1; write <= 10; ++write)
    {
        const std::size_t before = Frames();
        ASSERT_GT(master->WriteAsynchronousData(SLAVE, 0, 0, static_cast<uint32_t>(request.size()), request.data()),
                  0u);
        const bool fifth = write % 5 == 0;
        EXPECT_EQ(Saw(idle, before), fifth) << "write " << write;
        EXPECT_EQ(Saw(exchange, before), fifth) << "write " << write;
    }
}

TEST_F(SimTest, BadAddressesAndUnsupportedServicesCauseNoTraffic)
{
    ASSERT_TRUE(master->StartCommunication(PORT, 187500));
    // Addresses 0 and 126 are refused, as are the address change and the cyclic read and write
    // calls here; the frame count of zero shows that none of them reached the line.
    EXPECT_FALSE(master->OpenSlave(0));
    EXPECT_FALSE(master->OpenSlave(126));
    EXPECT_FALSE(master->ChangeSlaveAddress(SLAVE, 5));
    Bytes buffer(8);
    EXPECT_EQ(master->ReadData(SLAVE, buffer.data()), 0u);
    EXPECT_EQ(master->WriteData(SLAVE, 6, buffer.data()), 0u);
    EXPECT_EQ(Frames(), 0u);
}

TEST_F(SimTest, PollingThreadIsSilentWithoutOpenSlavesAndKeepsOpenOnesAlive)
{
    ASSERT_TRUE(master->StartCommunication(PORT, 187500));
    master->Start();
    // Three poll cycles with no open slave must pass within ten seconds without a single frame.
    ASSERT_TRUE(master->WaitForPollCycles(3, 10s));
    EXPECT_EQ(Frames(), 0u);

    ASSERT_TRUE(master->OpenSlave(SLAVE));
    ASSERT_TRUE(master->CreateAsynchronousConnection(SLAVE));
    const std::size_t before = Frames();
    // Waits for two more cycles than have run so far, so the checked frames come from polling
    // after the slave was opened.
    ASSERT_TRUE(master->WaitForPollCycles(master->GetPollCycles() + 2, 10s));
    const Bytes exchange{0x68, 0x09, 0x09, 0x68, 0x03, 0x00, 0x6D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0x16};
    EXPECT_TRUE(Saw(exchange, before));
    EXPECT_TRUE(Saw({0x68, 0x06, 0x06, 0x68, 0x83, 0x80, 0x6D, 0x30, 0x32, 0x48, 0x1A, 0x16}, before));

    // A KelmarCom2 exchange beside the polling thread.
    const Bytes request = VersionRequest(0x30);
    // The asynchronous exchange must still succeed while the polling thread shares the line.
    ASSERT_GT(master->WriteAsynchronousData(SLAVE, 0, 0, static_cast<uint32_t>(request.size()), request.data()), 0u);
    Bytes answer(240);
    EXPECT_GT(master->ReadAsynchronousData(SLAVE, 0, 0, 240, answer.data()), 0u);

    master->CloseSlave(SLAVE);
    master.reset(); // ends the polling thread before the object goes
}

TEST_F(SimTest, StartingTwiceAndUnusualSpeeds)
{
    ASSERT_TRUE(master->StartCommunication(PORT, 115200));
    // 115200 is accepted but the reported rate is 9600; starting again at 187500 still returns
    // true and leaves that rate unchanged.
    EXPECT_EQ(master->GetBaudrate(), KMRSerial::EBaud9600);
    EXPECT_TRUE(master->StartCommunication(PORT, 187500));
    EXPECT_EQ(master->GetBaudrate(), KMRSerial::EBaud9600);
    EXPECT_TRUE(master->StopCommunication());
    EXPECT_FALSE(master->IsOpen());
}

TEST(SimStart, AMissingPortFailsWithItsName)
{
    ::setenv("KMR_COM48", "/nonexistent/tty", 1);
    ProfiBusInterface master(std::make_shared<KMRProfibusSystemClock>(0.0));
    // The error text must name the port derived from the number 48.
    EXPECT_FALSE(master.StartCommunication(48, 19200));
    EXPECT_NE(master.GetLastErrorText().find("COM48"), std::string::npos);
    EXPECT_FALSE(master.IsOpen());
    // Without communication nothing is sent and nothing succeeds.
    EXPECT_FALSE(master.CreateAsynchronousConnection(SLAVE));
    // Without a started line, creating a connection fails and the error text says "not started".
    EXPECT_NE(master.GetLastErrorText().find("not started"), std::string::npos);
}

TEST(SimSingleton, GetInstanceAndDestroy)
{
    // GetInstance hands out one shared object until Destroy, which clears the stored instance;
    // once Start has run, the thread id is still nonzero after Destroy.
    AbstractProfibusInterface* first = ProfiBusInterface::GetInstance();
    EXPECT_EQ(ProfiBusInterface::GetInstance(), first);
    first->Start();
    AbstractProfibusInterface::Destroy();
    EXPECT_EQ(AbstractProfibusInterface::m_pInstance, nullptr);
    EXPECT_NE(AbstractProfibusInterface::m_dwThreadID.load(), 0u);
}

class WrongIdentTest : public SimTest
{
protected:
    // Same slave address and last setting as the default, but a second value of 0x4711 instead of
    // 0x1811, which the slave refuses.
    WrongIdentTest() : SimTest({}, {SLAVE, 0x4711, 48}) {}
};

TEST_F(WrongIdentTest, ASlaveThatRefusesTheParametersIsNotOpened)
{
    ASSERT_TRUE(master->StartCommunication(PORT, 187500));
    EXPECT_FALSE(master->OpenSlave(SLAVE));
    // The refused slave stays in WaitPrm, and the error text says "refused".
    EXPECT_EQ(Slave().GetState(), KMRSimProfibusSlave::EState::WaitPrm);
    EXPECT_NE(master->GetLastErrorText().find("refused"), std::string::npos);
}

// A drop_i of 1.0 drops the single answer in DroppedAnswerTest, and delayMs_i holds answers back
// by that many milliseconds before they are ready.
KMRSimServerOptions WithFaults(double drop_i, uint32_t delayMs_i)
{
    KMRSimServerOptions options;
    options.faults.drop = drop_i;
    options.faults.delayMs = delayMs_i;
    return options;
}

class NothingReadyTest : public SimTest
{
protected:
    // 600000 ms holds every answer back for ten minutes, far longer than any read waits, so both
    // reads find nothing ready.
    NothingReadyTest() : SimTest(WithFaults(0.0, 600000)) {}
};

TEST_F(NothingReadyTest, AReadWithNoAnswerReadyGivesZero)
{
    Connect();
    Bytes answer(240);
    EXPECT_EQ(master->ReadAsynchronousData(SLAVE, 0, 0, 240, answer.data()), 0u);
    const Bytes request = VersionRequest(0x40);
    ASSERT_GT(master->WriteAsynchronousData(SLAVE, 0, 0, static_cast<uint32_t>(request.size()), request.data()), 0u);
    EXPECT_EQ(master->ReadAsynchronousData(SLAVE, 0, 0, 240, answer.data()), 0u);
}

class DroppedAnswerTest : public SimTest
{
protected:
    DroppedAnswerTest() : SimTest(WithFaults(1.0, 0)) {}
};

TEST_F(DroppedAnswerTest, ADroppedAnswerIsNeverReadable)
{
    Connect();
    const Bytes request = VersionRequest(0x50);
    ASSERT_GT(master->WriteAsynchronousData(SLAVE, 0, 0, static_cast<uint32_t>(request.size()), request.data()), 0u);
    Bytes answer(240);
    EXPECT_EQ(master->ReadAsynchronousData(SLAVE, 0, 0, 240, answer.data()), 0u);
    // Exactly one answer was dropped: the answer to the single write.
    EXPECT_EQ(sim.Stats().dropped, 1u);
}
} // namespace

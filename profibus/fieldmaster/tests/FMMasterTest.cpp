// Tests of the DP master on the caller's thread: loading the driver, opening slaves, the cycle, errors.
#include "FieldmasterTestFixture.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>

TEST_F(FieldmasterTest, InitResultsFromTheDriver)
{
    struct Case
    {
        const char* name;
        const char* library;
        int32_t open, type, paramConverter, activate;
        int32_t expected;
    };
    const Case cases[] = {
        {"sound driver", "fakefdl", 0, 1, 1, 0, FM_OK},
        {"no such library", "nosuchfdl", 0, 1, 1, 0, FM_ERR_FDL_LOAD},
        {"a function missing", "fakefdl_incomplete", 0, 1, 1, 0, FM_ERR_FDL_LOAD},
        {"a path instead of a name", "../lib/fakefdl", 0, 1, 1, 0, FM_ERR_FDL_LOAD},
        {"open fails", "fakefdl", 1, 1, 1, 0, FM_ERR_FDL_OPEN},
        {"converter refuses its set-up", "fakefdl", 0, 0, 0, 0, FM_ERR_CONVERTER},
        {"card needs no converter set-up", "fakefdl", 0, 1, 0, 0, FM_OK},
        {"SAP activation fails", "fakefdl", 0, 1, 1, 1, FM_ERR_SAP},
    };
    for (const Case& c : cases)
    {
        m_slave.m_openResult = c.open;
        m_slave.m_type = c.type;
        m_slave.m_paramConverter = c.paramConverter;
        m_slave.m_activateResult = c.activate;
        EXPECT_EQ(c.expected, DPInit(c.library, "")) << c.name;
        EXPECT_EQ(FM_OK, DPExit()) << c.name;
    }
}

TEST_F(FieldmasterTest, InitTwiceDoesNotReopen)
{
    Init();
    EXPECT_EQ(FM_OK, DPInit("fakefdl", ""));
    EXPECT_EQ(1, m_slave.m_opens);
}

TEST_F(FieldmasterTest, CallsBeforeInitAndBadArguments)
{
    DPSlaveData d = Record();
    EXPECT_EQ(FM_ERR_NOT_INITIALISED, DPOpenSlave(5, &d, 0));
    EXPECT_EQ(FM_ERR_NOT_INITIALISED, DPOpenSlave(5, nullptr, 0)); // the state is told before the pointer
    EXPECT_EQ(FM_ERR_NOT_INITIALISED, DPSendPrm(5, nullptr));
    EXPECT_EQ(FM_ERR_NOT_INITIALISED, DPDoSingleComm());
    EXPECT_EQ(FM_ERR_NOT_INITIALISED, DPReadSlaveData(5, &d, 0));
    EXPECT_EQ(FM_OK, DPExit());
    Init();
    EXPECT_EQ(FM_ERR_ADDRESS, DPOpenSlave(127, &d, 0));
    EXPECT_EQ(FM_ERR_ADDRESS, DPCloseSlave(-1));
    EXPECT_EQ(FM_ERR_ADDRESS, DPOpenSlave(127, nullptr, 0));
    EXPECT_EQ(FM_ERR_ADDRESS, DPSendPrm(127, nullptr));
    EXPECT_EQ(FM_ERR_ARGUMENT, DPOpenSlave(5, nullptr, 0));
    EXPECT_EQ(FM_ERR_ARGUMENT, DPSendPrm(5, nullptr));
    EXPECT_EQ(FM_ERR_NOT_OPEN, DPReadSlaveData(5, &d, 0));
    EXPECT_EQ(FM_OK, DPCloseSlave(5)); // no slave there
    EXPECT_EQ(FM_ERR_THREAD_DISABLED, DPEReadResult(nullptr));
}

TEST_F(FieldmasterTest, OpenBringsSlaveIntoDataExchange)
{
    Init();
    DPSlaveData d = Record();
    ASSERT_EQ(FM_OK, DPOpenSlave(5, &d, 0));
    // The slave's own configuration, ident and lengths come back in the record.
    EXPECT_EQ(14, d.bCfgLength);
    EXPECT_EQ(8, d.bInputLength);
    EXPECT_EQ(6, d.bOutputLength);
    EXPECT_EQ(0x18, d.abIdent[0]);
    EXPECT_EQ(0x11, d.abIdent[1]);
    EXPECT_EQ(1u, d.dwDataExchange);
    EXPECT_EQ(1u, d.dwReached);
    EXPECT_EQ(0, std::memcmp(d.abInput, m_slave.m_inputs.data(), 8));

    // Get_Cfg, diagnosis, Set_Prm with the slave's ident, Chk_Cfg, Global_Control, data exchange.
    const auto frames = m_slave.Frames();
    std::vector<int32_t> saps;
    for (const auto& f : frames)
    {
        saps.push_back(f.dsap);
    }
    EXPECT_EQ((std::vector<int32_t>{59, 60, 60, 61, 57, 62, 60, 58, 255}), saps);
    EXPECT_EQ((std::vector<uint8_t>{0x88, 0x10, 0x10, 0x37, 0x18, 0x11, 0x00}), frames[3].data);
    EXPECT_EQ("sdn", frames[7].kind);
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00}), frames[7].data);

    EXPECT_EQ(FM_ERR_ALREADY_OPEN, DPOpenSlave(5, &d, 0));

    // Outputs reach the slave with the next cycle; a wrong output length changes nothing.
    DPSlaveData out{};
    out.bOutputLength = 5;
    out.abOutput[0] = 0x77;
    EXPECT_EQ(FM_ERR_OUTPUT_LENGTH, DPWriteSlaveData(5, &out));
    ASSERT_EQ(FM_OK, DPDoSingleComm());
    EXPECT_EQ(std::vector<uint8_t>(6, 0), m_slave.m_outputs);
    out.bOutputLength = 6;
    ASSERT_EQ(FM_OK, DPWriteSlaveData(5, &out));
    ASSERT_EQ(FM_OK, DPDoCycleComm());
    EXPECT_EQ((std::vector<uint8_t>{0x77, 0, 0, 0, 0, 0}), m_slave.m_outputs);

    // The new-diagnosis flag stays until the caller clears it.
    DPSlaveData read{};
    ASSERT_EQ(FM_OK, DPReadSlaveData(5, &read, 1));
    EXPECT_EQ(1u, read.dwNewDiag);
    ASSERT_EQ(FM_OK, DPReadSlaveData(5, &read, 0));
    EXPECT_EQ(0u, read.dwNewDiag);

    // Closing releases the slave with Set_Prm carrying the unlock bit beside the opened status
    // (lock and unlock together mean "unlocked"), twice, the rest of the parameters as opened;
    // the slave then waits for parameters again.
    m_slave.ClearFrames();
    ASSERT_EQ(FM_OK, DPCloseSlave(5));
    EXPECT_EQ(2, Count(61));
    for (const auto& frame : m_slave.Frames())
    {
        if (frame.dsap == 61)
        {
            EXPECT_EQ((std::vector<uint8_t>{0xC8, 0x10, 0x10, 0x37, 0x18, 0x11, 0x00}), frame.data);
        }
    }
    EXPECT_FALSE(m_slave.m_parameterised);
    EXPECT_EQ(FM_ERR_NOT_OPEN, DPReadSlaveData(5, &read, 0));
}

TEST_F(FieldmasterTest, OpenRefusals)
{
    Init();
    struct Case
    {
        const char* name;
        std::function<void(FakeDpSlave&, DPSlaveData&)> prepare;
        int32_t expected;
    };
    const Case cases[] = {
        {"slave does not answer", [](FakeDpSlave& s, DPSlaveData&) { s.m_silent = true; }, FM_ERR_EXCHANGE},
        {"special identifier with low nibble 15",
         [](FakeDpSlave& s, DPSlaveData&) {
             s.m_cfg = {0x4F, 0x01};
         },
         FM_ERR_CONFIGURATION},
        {"configuration above 244 bytes",
         [](FakeDpSlave&, DPSlaveData& d)
         {
             d.bCfgLength = 245;
             std::memset(d.abCfg, 0x10, 245);
         },
         FM_ERR_CONFIGURATION},
        {"totals above 244", [](FakeDpSlave& s, DPSlaveData&) { s.m_cfg = std::vector<uint8_t>(8, 0x5F); },
         FM_ERR_CONFIGURATION},
        {"user parameters that do not fit the frame", [](FakeDpSlave&, DPSlaveData& d) { d.bUserPrmLength = 238; },
         FM_ERR_ARGUMENT},
    };
    for (const Case& c : cases)
    {
        FakeDpSlave fresh;
        m_slave.m_silent = fresh.m_silent;
        m_slave.m_cfg = fresh.m_cfg;
        DPSlaveData d = Record();
        c.prepare(m_slave, d);
        EXPECT_EQ(c.expected, DPOpenSlave(5, &d, 0)) << c.name;
        DPSlaveData read{};
        EXPECT_EQ(FM_ERR_NOT_OPEN, DPReadSlaveData(5, &read, 0)) << c.name;
    }
}

TEST_F(FieldmasterTest, OpenWaitEndsWithTheSlavesReason)
{
    Init();
    m_slave.m_tickMs = 100; // each frame takes 100 ms of the fake clock
    struct Case
    {
        const char* name;
        bool askPrm, cfgFault;
        int32_t expected;
    };
    const Case cases[] = {
        {"never ready", false, false, FM_ERR_NO_DATA_EXCHANGE},
        {"asks for parameters", true, false, FM_ERR_WANTS_PARAMETERS},
        {"configuration fault", true, true, FM_ERR_CONFIG_FAULT},
    };
    for (const Case& c : cases)
    {
        m_slave.m_notReady = -1;
        m_slave.m_askPrm = c.askPrm;
        m_slave.m_cfgFault = c.cfgFault;
        DPSlaveData d = Record();
        EXPECT_EQ(c.expected, DPOpenSlave(5, &d, 2)) << c.name;
        DPSlaveData read{};
        EXPECT_EQ(FM_ERR_NOT_OPEN, DPReadSlaveData(5, &read, 0)) << c.name;
    }
    // A slave that becomes ready within the time is open.
    m_slave.m_notReady = 3;
    m_slave.m_askPrm = false;
    m_slave.m_cfgFault = false;
    DPSlaveData d = Record();
    EXPECT_EQ(FM_OK, DPOpenSlave(5, &d, 2));
    EXPECT_EQ(1u, d.dwDataExchange);
}

TEST_F(FieldmasterTest, ForeignMasterMeansParameterisingAgain)
{
    Init();
    m_slave.m_foreignMaster = 1;
    DPSlaveData d = Record();
    ASSERT_EQ(FM_OK, DPOpenSlave(5, &d, 1));
    EXPECT_EQ(2, Count(61));
    EXPECT_EQ(1u, d.dwDataExchange);
}

TEST_F(FieldmasterTest, SilentSlaveFallsBackAndReturns)
{
    Init();
    DPSlaveData d = Record();
    ASSERT_EQ(FM_OK, DPOpenSlave(5, &d, 0));
    m_slave.m_silent = true;
    ASSERT_EQ(FM_OK, DPDoSingleComm()); // data exchange: no reply -> repeat
    ASSERT_EQ(FM_OK, DPDoSingleComm()); // repeat: no reply
    DPSlaveData read{};
    ASSERT_EQ(FM_OK, DPReadSlaveData(5, &read, 0));
    EXPECT_EQ(0u, read.dwReached);
    {
        auto lock = m_slave.Lock();
        m_slave.m_silent = false;
        m_slave.m_parameterised = false; // the slave restarted meanwhile
        m_slave.m_configured = false;
    }
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_EQ(FM_OK, DPDoSingleComm());
    }
    ASSERT_EQ(FM_OK, DPReadSlaveData(5, &read, 0));
    EXPECT_EQ(1u, read.dwDataExchange);
    EXPECT_EQ(1u, read.dwReached);
    EXPECT_EQ(0, std::memcmp(read.abInput, m_slave.m_inputs.data(), 8));
}

TEST_F(FieldmasterTest, OneLostDataExchangeReplyIsRepeatedWithoutParameterisingAgain)
{
    Init();
    DPSlaveData d = Record();
    ASSERT_EQ(FM_OK, DPOpenSlave(5, &d, 0));
    m_slave.ClearFrames();
    bool dropped = false; // read and written under the fake's lock
    m_slave.m_override = [&dropped](const FakeDpSlave::Frame& f, std::vector<uint8_t>&) -> std::optional<int32_t>
    {
        if (f.dsap != FDL_NO_SAP || dropped)
        {
            return std::nullopt;
        }
        dropped = true;
        return FDL_NO_REPLY;
    };
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_EQ(FM_OK, DPDoSingleComm());
    }
    DPSlaveData read{};
    ASSERT_EQ(FM_OK, DPReadSlaveData(5, &read, 0));
    EXPECT_EQ(1u, read.dwDataExchange);
    EXPECT_EQ(0, std::memcmp(read.abInput, m_slave.m_inputs.data(), 8)) << "the inputs are kept";
    EXPECT_EQ(0, Count(61)) << "no new Set_Prm";
    EXPECT_EQ(4, Count(FDL_NO_SAP)) << "the lost exchange is repeated, then the cycle goes on";
}

TEST_F(FieldmasterTest, SlaveWithoutInputsStaysInDataExchange)
{
    Init();
    m_slave.m_cfg = {0x20}; // one output byte, no inputs
    struct Case
    {
        const char* name;
        int32_t fdl;
        bool fetchesDiagnosis;
    };
    const Case cases[] = {
        {"empty low-priority data", FDL_DL, false},
        {"acknowledgement without data", FDL_NR, false},
        {"empty high-priority data", FDL_DH, true},
    };
    for (const Case& c : cases)
    {
        m_slave.m_override = [&c](const FakeDpSlave::Frame& f, std::vector<uint8_t>& reply_o) -> std::optional<int32_t>
        {
            if (f.dsap != FDL_NO_SAP)
            {
                return std::nullopt;
            }
            reply_o.clear();
            return c.fdl;
        };
        DPSlaveData d = Record();
        ASSERT_EQ(FM_OK, DPOpenSlave(5, &d, 0)) << c.name;
        for (int i = 0; i < 3; ++i)
        {
            m_slave.ClearFrames();
            ASSERT_EQ(FM_OK, DPDoSingleComm()) << c.name;
            DPSlaveData read{};
            ASSERT_EQ(FM_OK, DPReadSlaveData(5, &read, 1)) << c.name;
            EXPECT_EQ(1u, read.dwDataExchange) << c.name << " step " << i;
            EXPECT_EQ(c.fetchesDiagnosis ? 1 : 0, Count(60)) << c.name << " step " << i;
        }
        ASSERT_EQ(FM_OK, DPCloseSlave(5)) << c.name;
    }
}

TEST_F(FieldmasterTest, Class1StartStillQueuedWhenTheSlaveFallsBack)
{
    Init();
    // Without the driver thread no DP-V1 step runs: the class-1 start stays queued and the
    // slave waits for it in its ready state.
    DPSlaveData d = Record(true);
    ASSERT_EQ(FM_OK, DPOpenSlave(5, &d, 0));
    ASSERT_EQ(0u, d.dwDataExchange);
    m_slave.m_silent = true;
    ASSERT_EQ(FM_OK, DPDoSingleComm()); // no diagnosis: back to waiting for the slave
    // The thread takes the start while the slave, still silent, is waited for: the started
    // notice arrives outside the ready state. Three diagnoses mean it has been taken there.
    int diagnoses = 0; // counted and read under the fake's lock
    m_slave.m_override = [&diagnoses](const FakeDpSlave::Frame& f, std::vector<uint8_t>&) -> std::optional<int32_t>
    {
        diagnoses += f.dsap == 60 ? 1 : 0;
        return std::nullopt;
    };
    ASSERT_EQ(FM_OK, DPEnableCommThread(1));
    ASSERT_TRUE(m_slave.WaitForFrame([&diagnoses](const FakeDpSlave::Frame&) { return diagnoses >= 3; }));
    {
        auto lock = m_slave.Lock();
        m_slave.m_silent = false;
        m_slave.m_override = {};
    }
    // Back in its ready state the slave must get a started connection again and reach data
    // exchange, not wait for a started notice that was taken long ago.
    EXPECT_TRUE(m_slave.WaitForFrame([](const FakeDpSlave::Frame& f) { return f.dsap == FDL_NO_SAP; }));
}

TEST_F(FieldmasterTest, SlaveServicesAndTheirErrors)
{
    Init();
    uint32_t ident = 0;
    ASSERT_EQ(FM_OK, DPIdentifySlave(5, &ident, 1));
    EXPECT_EQ(0x1811u, ident);
    EXPECT_EQ(0, m_slave.Frames().back().retries); // a single attempt
    uint8_t cfg[256] = {};
    uint8_t length = 0;
    ASSERT_EQ(FM_OK, DPGetCfg(5, cfg, &length));
    EXPECT_EQ(14, length);
    DPSlaveData d = Record();
    d.abIdent[0] = 0x18;
    d.abIdent[1] = 0x11;
    EXPECT_EQ(FM_OK, DPSendPrm(5, &d));
    d.bUserPrmLength = 240;
    EXPECT_EQ(FM_ERR_ARGUMENT, DPSendPrm(5, &d));
    ASSERT_EQ(FM_OK, DPChangeAddress(5, 9));
    EXPECT_EQ(9, m_slave.m_address);
    EXPECT_EQ((std::vector<uint8_t>{9, 0x18, 0x11, 0x00}), m_slave.Frames()[m_slave.Frames().size() - 2].data);

    // Every FDL answer other than data ends these services with 14.
    for (int32_t fdl : {0, 1, 2, 3, 9, 12, 13, 16, 17, 19})
    {
        m_slave.m_override = [fdl](const FakeDpSlave::Frame&, std::vector<uint8_t>&) { return fdl; };
        EXPECT_EQ(FM_ERR_EXCHANGE, DPGetCfg(9, cfg, &length)) << fdl;
        EXPECT_EQ(FM_ERR_EXCHANGE, DPIdentifySlave(9, &ident, 0)) << fdl;
    }
    // A slave that never answers at its new address: 1 after the 2000 ms of the fake clock.
    m_slave.m_override = {};
    m_slave.m_tickMs = 50;
    m_slave.m_override = [](const FakeDpSlave::Frame& f, std::vector<uint8_t>&) -> std::optional<int32_t>
    {
        if (f.dsap == 55)
        {
            return FDL_NR; // taken, but the slave stays at its address
        }
        return std::nullopt;
    };
    EXPECT_EQ(FM_ERR_FAILED, DPChangeAddress(9, 20));
}

TEST_F(FieldmasterTest, DriverSettingsWhileTheDriverIsLoadedAndUnloaded)
{
    // The settings reach the FDL driver's functions while another thread loads and unloads it
    // (the thread sanitizer build tells a race on the function table).
    std::atomic<bool> stop{false};
    std::thread settings(
        [&stop]
        {
            while (!stop)
            {
                DPSethWnd(nullptr);
                DPSetDispatchMessage(nullptr);
                DPSetFDLReceiveTimeout(100);
            }
        });
    for (int i = 0; i < 50; ++i)
    {
        EXPECT_EQ(FM_OK, DPInit("fakefdl", ""));
        EXPECT_EQ(FM_OK, DPExit());
    }
    stop = true;
    settings.join();
}

TEST_F(FieldmasterTest, NoDriverThreadOutlivesExit)
{
    // Another thread keeps asking for the driver thread while DPExit tears down: a thread
    // started between DPExit's stop and the unload would run on an unloaded FDL library.
    std::atomic<bool> stop{false};
    std::thread enabler(
        [&stop]
        {
            while (!stop)
            {
                DPEnableCommThread(1);
            }
        });
    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_EQ(FM_OK, DPInit("fakefdl", ""));
        DPSlaveData d = Record();
        DPOpenSlave(5, &d, 0);
        ASSERT_EQ(FM_OK, DPExit());
        EXPECT_FALSE(FMMaster::Instance().IsThreadRunning()) << i;
    }
    stop = true;
    enabler.join();
    // The wish for the thread outlives DPExit; the next tests run without it.
    ASSERT_EQ(FM_OK, DPInit("fakefdl", ""));
    EXPECT_EQ(FM_OK, DPEnableCommThread(0));
}

TEST_F(FieldmasterTest, BusyCallsAndExitWaitForARunningExchange)
{
    Init();
    DPSlaveData d = Record();
    ASSERT_EQ(FM_OK, DPOpenSlave(5, &d, 0));
    std::mutex mtx;
    std::condition_variable cv;
    bool inside = false;
    bool release = false;
    m_slave.m_override = [&](const FakeDpSlave::Frame& f, std::vector<uint8_t>&) -> std::optional<int32_t>
    {
        if (f.dsap != FDL_NO_SAP)
        {
            return std::nullopt;
        }
        std::unique_lock<std::mutex> lock(mtx);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return std::nullopt;
    };
    // The fake's own lock is held during the override; the test only talks to fieldmaster.
    std::thread cycle([] { EXPECT_EQ(FM_OK, DPDoSingleComm()); });
    {
        std::unique_lock<std::mutex> lock(mtx);
        cv.wait(lock, [&] { return inside; });
    }
    uint8_t cfg[256];
    uint8_t length = 0;
    EXPECT_EQ(FM_ERR_BUSY, DPGetCfg(5, cfg, &length));
    EXPECT_EQ(FM_ERR_BUSY, DPDoCycleComm());
    // Exit refuses while the exchange runs and frees nothing under it.
    EXPECT_EQ(FM_ERR_BUSY, DPExit());
    // Process data stays readable: no lock is held during bus traffic.
    DPSlaveData read{};
    EXPECT_EQ(FM_OK, DPReadSlaveData(5, &read, 0));
    {
        std::lock_guard<std::mutex> lock(mtx);
        release = true;
    }
    cv.notify_all();
    cycle.join();
    m_slave.m_override = {};
    EXPECT_EQ(FM_OK, DPExit());
    EXPECT_EQ(FM_ERR_NOT_INITIALISED, DPReadSlaveData(5, &read, 0));
}

// Tests of the driver thread: queued requests, their identifiers and notifications, DP-V1 connections.
#include "FieldmasterTestFixture.h"

#include <cstring>

namespace
{
// Waits for the next notification on the calling thread's queue (bounded as a safety net).
KMRMsg _NextMessage()
{
    KMRMsg msg{};
    EXPECT_EQ(1, KMRMsgGet(nullptr, &msg, 20000));
    return msg;
}
} // namespace

class FieldmasterThreadTest : public FieldmasterTest
{
protected:
    void SetUp() override
    {
        FieldmasterTest::SetUp();
        // Notifications of an earlier test may still wait in this thread's queue.
        KMRMsg stale{};
        while (KMRMsgPeek(nullptr, &stale, 1) == 1)
        {
        }
        Init();
        m_message = KMRMsgRegister("SerialMessage");
        ASSERT_EQ(FM_OK, DPSetUserMsg(nullptr, KMRMsgGetCurrentThreadId(), m_message, 5));
        ASSERT_EQ(FM_OK, DPEnableCommThread(1));
    }

    // The next DP-V1 result after its notification.
    DPEResult NextResult()
    {
        DPEResult r{};
        for (;;)
        {
            if (DPEReadResult(&r) == FM_OK)
            {
                return r;
            }
            const KMRMsg msg = _NextMessage();
            EXPECT_EQ(m_message, msg.uiMessage);
            if (msg.uiMessage != m_message)
            {
                return r;
            }
        }
    }

    DPERequest Initiate(uint32_t id_i, uint32_t timeout_i)
    {
        DPERequest r{};
        r.dwConnection = id_i;
        r.iType = FM_DPE_INITIATE;
        r.abParams[0] = 5;
        std::memcpy(&r.abParams[4], &timeout_i, 4);
        r.abParams[8] = 0x01;
        r.abParams[17] = 2; // source length
        r.abParams[19] = 2; // destination length
        return r;
    }

    static DPERequest Data(uint32_t id_i, int32_t type_i, std::vector<uint8_t> data_i, uint8_t length_i = 0)
    {
        DPERequest r{};
        r.dwConnection = id_i;
        r.iType = type_i;
        r.abParams[2] = data_i.empty() ? length_i : static_cast<uint8_t>(data_i.size());
        std::copy(data_i.begin(), data_i.end(), &r.abParams[3]);
        return r;
    }

    uint32_t Connect(uint32_t timeout_i = 100)
    {
        uint32_t id = 0;
        EXPECT_EQ(FM_OK, DPECreateConnection(&id));
        EXPECT_EQ(0x10000u, id & 0x10000u);
        DPERequest r = Initiate(id, timeout_i);
        EXPECT_EQ(FM_OK, DPESendRequest(&r));
        const DPEResult ok = NextResult();
        EXPECT_EQ(FM_DPR_INITIATE_OK, ok.iType);
        EXPECT_EQ(240, ok.abContent[267]);
        return id;
    }

    uint32_t m_message = 0;
};

TEST_F(FieldmasterThreadTest, QueuedOpenReportsThroughTheQueue)
{
    DPSlaveData d = Record();
    const int32_t queued = DPOpenSlave(5, &d, 5);
    ASSERT_EQ(FM_QUEUED, FM_RESULT_CODE(queued));
    EXPECT_EQ(FM_ERR_THREAD_RUNNING, DPDoSingleComm());
    EXPECT_EQ(FM_ERR_ADDRESS, DPOpenSlave(127, &d, 5));

    const KMRMsg msg = _NextMessage();
    EXPECT_EQ(m_message, msg.uiMessage);
    EXPECT_EQ(1u, msg.wParam);
    EXPECT_EQ(static_cast<intptr_t>(FM_REQUEST_ID(queued)), msg.lParam);
    DPAsyncResult result{};
    ASSERT_EQ(FM_OK, DPGetAsyncResult(&result));
    EXPECT_EQ(FM_REQ_OPEN_SLAVE, result.iRequestType);
    EXPECT_EQ(FM_REQUEST_ID(queued), result.dwRequestId);
    EXPECT_EQ(FM_OK, result.iResult);
    EXPECT_EQ(1u, result.payload.slave.dwDataExchange);
    EXPECT_EQ(FM_NO_RESULT, DPGetAsyncResult(&result));

    // Identifiers count up; the results come in request order.
    const int32_t cfg = DPGetCfg(5, nullptr, nullptr);
    const int32_t ident = DPIdentifySlave(5, nullptr, 0);
    EXPECT_EQ(FM_REQUEST_ID(queued) + 1, FM_REQUEST_ID(cfg));
    EXPECT_EQ(FM_REQUEST_ID(queued) + 2, FM_REQUEST_ID(ident));
    _NextMessage();
    _NextMessage();
    ASSERT_EQ(FM_OK, DPGetAsyncResult(&result));
    EXPECT_EQ(FM_REQ_GET_CFG, result.iRequestType);
    EXPECT_EQ(14, result.payload.cfg.bLength);
    ASSERT_EQ(FM_OK, DPGetAsyncResult(&result));
    EXPECT_EQ(FM_REQ_IDENTIFY, result.iRequestType);
    EXPECT_EQ(0x1811u, result.payload.dwIdent);

    // The thread keeps the slave in data exchange: new inputs arrive without the caller.
    {
        auto lock = m_slave.Lock();
        m_slave.m_inputs = {9, 9, 9, 9, 9, 9, 9, 9};
    }
    m_slave.WaitForFrame([](const FakeDpSlave::Frame& f) { return f.dsap == FDL_NO_SAP; });
    ASSERT_EQ(FM_QUEUED, FM_RESULT_CODE(DPCloseSlave(5)));
    _NextMessage();
    ASSERT_EQ(FM_OK, DPGetAsyncResult(&result));
    EXPECT_EQ(FM_REQ_CLOSE_SLAVE, result.iRequestType);
    EXPECT_EQ(FM_OK, result.iResult);
}

TEST_F(FieldmasterThreadTest, ResultBeforeTheThreadRanIsNotThere)
{
    // With the bus held by a blocked exchange, the queued request cannot run yet.
    std::mutex mtx;
    std::condition_variable cv;
    bool inside = false;
    bool release = false;
    m_slave.m_override = [&](const FakeDpSlave::Frame& f, std::vector<uint8_t>&) -> std::optional<int32_t>
    {
        std::unique_lock<std::mutex> lock(mtx);
        if (!inside)
        {
            inside = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
        return std::nullopt;
    };
    const int32_t first = DPGetCfg(5, nullptr, nullptr);
    {
        std::unique_lock<std::mutex> lock(mtx);
        cv.wait(lock, [&] { return inside; });
    }
    DPAsyncResult result{};
    EXPECT_EQ(FM_NO_RESULT, DPGetAsyncResult(&result));
    {
        std::lock_guard<std::mutex> lock(mtx);
        release = true;
    }
    cv.notify_all();
    _NextMessage();
    ASSERT_EQ(FM_OK, DPGetAsyncResult(&result));
    EXPECT_EQ(FM_REQUEST_ID(first), result.dwRequestId);
}

TEST_F(FieldmasterThreadTest, Class2WriteThenReadCarriesTheBytes)
{
    const uint32_t id = Connect();
    const std::vector<uint8_t> telegram{0x10, 0x01, 0x02, 0x03, 0x16};
    DPERequest write = Data(id, FM_DPE_WRITE, telegram);
    DPERequest read = Data(id, FM_DPE_READ, {}, 240);
    // Both queued at once: the read starts only after the write's result.
    ASSERT_EQ(FM_OK, DPESendRequest(&write));
    ASSERT_EQ(FM_OK, DPESendRequest(&read));
    const DPEResult w = NextResult();
    EXPECT_EQ(FM_DPR_WRITE_OK, w.iType);
    EXPECT_EQ(5, w.abContent[0]);
    const DPEResult r = NextResult();
    ASSERT_EQ(FM_DPR_READ_OK, r.iType);
    ASSERT_EQ(5, r.abContent[0]);
    EXPECT_EQ(telegram, std::vector<uint8_t>(r.abContent + 1, r.abContent + 6));
    EXPECT_EQ(FM_NO_RESULT, DPEReadResult(&w == nullptr ? nullptr : const_cast<DPEResult*>(&w)));

    // Every class-2 frame is preceded by a status request to the slave.
    const auto frames = m_slave.Frames();
    for (std::size_t i = 0; i < frames.size(); ++i)
    {
        if (frames[i].kind == "srd" && frames[i].ssap == 50)
        {
            ASSERT_GT(i, 0u);
            EXPECT_EQ("status", frames[i - 1].kind);
        }
    }

    // Too long for the frame, refused by the slave, and a failing driver.
    DPERequest tooLong = Data(id, FM_DPE_WRITE, std::vector<uint8_t>(241, 0xAB));
    ASSERT_EQ(FM_OK, DPESendRequest(&tooLong));
    DPEResult refused = NextResult();
    EXPECT_EQ(FM_DPR_NOT_ACCEPTED, refused.iType);
    EXPECT_EQ(0, refused.abContent[0]);
    DPERequest transport = Data(id, FM_DPE_TRANSPORT, {1, 2});
    ASSERT_EQ(FM_OK, DPESendRequest(&transport));
    refused = NextResult();
    EXPECT_EQ(FM_DPR_TRANSPORT_REFUSED, refused.iType);
    EXPECT_EQ(0x80, refused.abContent[0]);
    {
        auto lock = m_slave.Lock();
        m_slave.m_override = [](const FakeDpSlave::Frame& f, std::vector<uint8_t>&) -> std::optional<int32_t>
        { return f.ssap == 50 ? std::optional<int32_t>(FDL_LOCAL_ERROR) : std::nullopt; };
    }
    ASSERT_EQ(FM_OK, DPESendRequest(&write));
    EXPECT_EQ(FM_DPR_FDL_FAILURE, NextResult().iType);
    EXPECT_EQ(FM_OK, DPEDestroyConnection(id));
    EXPECT_EQ(FM_ERR_FAILED, DPEDestroyConnection(id));
    EXPECT_EQ(FM_ERR_FAILED, DPEDestroyConnection(5)); // a class-1 identifier
}

TEST_F(FieldmasterThreadTest, Class2StateErrors)
{
    uint32_t id = 0;
    ASSERT_EQ(FM_OK, DPECreateConnection(&id));
    // A read on a connection that was never initiated.
    DPERequest read = Data(id, FM_DPE_READ, {}, 10);
    ASSERT_EQ(FM_OK, DPESendRequest(&read));
    DPEResult r = NextResult();
    EXPECT_EQ(FM_DPR_ABORT, r.iType);
    EXPECT_EQ(1, r.abContent[0]);
    EXPECT_EQ(FM_ABORT_STATE, r.abContent[5]);
    EXPECT_EQ(FM_DPR_CLOSED, NextResult().iType);

    // Our send time-out 55 against a slave that demands 100.
    DPERequest initiate = Initiate(id, 55);
    ASSERT_EQ(FM_OK, DPESendRequest(&initiate));
    r = NextResult();
    EXPECT_EQ(FM_DPR_ABORT, r.iType);
    EXPECT_EQ(FM_ABORT_SEND_TIMEOUT, r.abContent[5]);
    EXPECT_EQ(FM_DPR_CLOSED, NextResult().iType);

    // Address bytes beyond what one initiate frame holds.
    initiate = Initiate(id, 100);
    initiate.abParams[17] = 200;
    initiate.abParams[19] = 29;
    ASSERT_EQ(FM_OK, DPESendRequest(&initiate));
    EXPECT_EQ(FM_DPR_NOT_ACCEPTED, NextResult().iType);
    // A send time-out the initiate's two bytes cannot carry (it would reach the slave as 100).
    initiate = Initiate(id, 0x10000 + 100);
    ASSERT_EQ(FM_OK, DPESendRequest(&initiate));
    EXPECT_EQ(FM_DPR_NOT_ACCEPTED, NextResult().iType);

    // Every FDL failure of the initiate becomes an abort with that code (16: driver failure).
    for (int32_t fdl : {1, 3, 12, 13, 19})
    {
        {
            auto lock = m_slave.Lock();
            m_slave.m_override = [fdl](const FakeDpSlave::Frame& f, std::vector<uint8_t>&) -> std::optional<int32_t>
            { return f.dsap == 49 ? std::optional<int32_t>(fdl) : std::nullopt; };
        }
        initiate = Initiate(id, 100);
        ASSERT_EQ(FM_OK, DPESendRequest(&initiate));
        r = NextResult();
        EXPECT_EQ(FM_DPR_ABORT, r.iType) << fdl;
        EXPECT_EQ(fdl, r.abContent[5]) << fdl;
        EXPECT_EQ(FM_DPR_CLOSED, NextResult().iType) << fdl;
    }
    // No answer at all: the initiate is repeated until the send time-out runs out.
    {
        auto lock = m_slave.Lock();
        m_slave.m_tickMs = 100;
        m_slave.m_override = [](const FakeDpSlave::Frame& f, std::vector<uint8_t>&) -> std::optional<int32_t>
        { return f.dsap == 49 ? std::optional<int32_t>(FDL_NO_REPLY) : std::nullopt; };
    }
    initiate = Initiate(id, 100);
    ASSERT_EQ(FM_OK, DPESendRequest(&initiate));
    r = NextResult();
    EXPECT_EQ(FM_DPR_ABORT, r.iType);
    EXPECT_EQ(FM_ABORT_TIMEOUT, r.abContent[5]);
    EXPECT_EQ(FM_DPR_CLOSED, NextResult().iType);
    EXPECT_GE(Count(49), 10);
}

TEST_F(FieldmasterThreadTest, IdleAfterTheSendTimeout)
{
    const uint32_t id = Connect(100);
    (void)id;
    m_slave.ClearFrames();
    m_slave.m_nowMs += 1001; // past T = 100 x 10 ms without a request
    ASSERT_TRUE(m_slave.WaitForFrame([](const FakeDpSlave::Frame& f)
                                     { return f.dsap == 48 && f.data == std::vector<uint8_t>{0x48}; }));
    // The slave's Idle answer is polled, and the connection takes requests again.
    DPERequest write = Data(id, FM_DPE_WRITE, {7});
    ASSERT_EQ(FM_OK, DPESendRequest(&write));
    EXPECT_EQ(FM_DPR_WRITE_OK, NextResult().iType);
}

TEST_F(FieldmasterThreadTest, Class1ConnectionStartsBeforeDataExchange)
{
    DPSlaveData d = Record(true);
    ASSERT_EQ(FM_QUEUED, FM_RESULT_CODE(DPOpenSlave(5, &d, 5)));
    DPEResult started = NextResult();
    EXPECT_EQ(FM_DPR_CLASS1_STARTED, started.iType);
    EXPECT_EQ(5u, started.dwConnection);
    KMRMsg msg{};
    do
    {
        msg = _NextMessage();
    } while (msg.wParam != 1);
    DPAsyncResult result{};
    ASSERT_EQ(FM_OK, DPGetAsyncResult(&result));
    EXPECT_EQ(FM_OK, result.iResult);
    EXPECT_EQ(1u, result.payload.slave.dwDataExchange);
}

TEST_F(FieldmasterThreadTest, ExitReleasesASlaveWithAClass1ConnectionOnce)
{
    DPSlaveData d = Record(true);
    ASSERT_EQ(FM_QUEUED, FM_RESULT_CODE(DPOpenSlave(5, &d, 5)));
    EXPECT_EQ(FM_DPR_CLASS1_STARTED, NextResult().iType);
    KMRMsg msg{};
    do
    {
        msg = _NextMessage();
    } while (msg.wParam != 1);
    DPAsyncResult result{};
    ASSERT_EQ(FM_OK, DPGetAsyncResult(&result));
    ASSERT_EQ(FM_OK, result.iResult);

    // Exit drops the connections before it closes the slaves, so no stop notice can come:
    // the release must not wait for one and repeat its Set_Prm until the close gives up.
    m_slave.ClearFrames();
    ASSERT_EQ(FM_OK, DPExit());
    EXPECT_EQ(2, Count(61));
    EXPECT_FALSE(m_slave.m_parameterised);
}

TEST_F(FieldmasterThreadTest, Class2AnswersInTheReplyToTheFrameItself)
{
    const uint32_t id = Connect(100);
    // The slave answers Idle in the reply to the Idle frame: the connection is connected again
    // (before, it kept polling for an answer it had already dropped).
    {
        auto lock = m_slave.Lock();
        m_slave.m_override = [](const FakeDpSlave::Frame& f, std::vector<uint8_t>& reply_o) -> std::optional<int32_t>
        {
            if (f.ssap != 50 || f.data != std::vector<uint8_t>{0x48})
            {
                return std::nullopt;
            }
            reply_o = {0x48};
            return FDL_DL;
        };
    }
    m_slave.ClearFrames();
    m_slave.m_nowMs += 1001; // past T without a request
    ASSERT_TRUE(m_slave.WaitForFrame([](const FakeDpSlave::Frame& f)
                                     { return f.dsap == 48 && f.data == std::vector<uint8_t>{0x48}; }));
    DPERequest write = Data(id, FM_DPE_WRITE, {7});
    ASSERT_EQ(FM_OK, DPESendRequest(&write));
    EXPECT_EQ(FM_DPR_WRITE_OK, NextResult().iType);

    // An abort in the reply to a request closes the connection; it is no refusal of the write.
    {
        auto lock = m_slave.Lock();
        m_slave.m_override = [](const FakeDpSlave::Frame& f, std::vector<uint8_t>& reply_o) -> std::optional<int32_t>
        {
            if (f.ssap != 50 || f.data.empty() || f.data[0] != 0x5F)
            {
                return std::nullopt;
            }
            reply_o = {0x58, 3, 0x44, 0x00};
            return FDL_DL;
        };
    }
    ASSERT_EQ(FM_OK, DPESendRequest(&write));
    const DPEResult abort = NextResult();
    ASSERT_EQ(FM_DPR_ABORT, abort.iType);
    EXPECT_EQ(0, abort.abContent[0]); // received from the slave
    EXPECT_EQ(3, abort.abContent[4]);
    EXPECT_EQ(0x44, abort.abContent[5]);
    EXPECT_EQ(FM_DPR_CLOSED, NextResult().iType);
    // Closed: the next request is refused in the connection's state.
    ASSERT_EQ(FM_OK, DPESendRequest(&write));
    const DPEResult refused = NextResult();
    EXPECT_EQ(FM_DPR_ABORT, refused.iType);
    EXPECT_EQ(FM_ABORT_STATE, refused.abContent[5]);
}

TEST_F(FieldmasterThreadTest, Class1AlarmAcknowledgeAndLengthLimit)
{
    DPSlaveData d = Record(true);
    d.bClass1MaxLength = 8;
    {
        auto lock = m_slave.Lock();
        // The slave confirms class-1 alarm acknowledges and reads at once.
        m_slave.m_override = [](const FakeDpSlave::Frame& f, std::vector<uint8_t>& reply_o) -> std::optional<int32_t>
        {
            if (f.ssap != 51 || f.data.size() < 4)
            {
                return std::nullopt;
            }
            reply_o = f.data;
            return FDL_DL;
        };
    }
    ASSERT_EQ(FM_QUEUED, FM_RESULT_CODE(DPOpenSlave(5, &d, 5)));
    EXPECT_EQ(FM_DPR_CLASS1_STARTED, NextResult().iType);

    struct Case
    {
        const char* name;
        int32_t type;
        uint8_t slot, second, third;
        int32_t expected;
        uint8_t content0;
    };
    const Case cases[] = {
        {"alarm acknowledge with a sequence above the maximum length", FM_DPE_ALARM_ACK, 1, 2, 20, FM_DPR_ALARM_ACK_OK,
         1},
        {"read within the maximum length", FM_DPE_READ, 1, 2, 0, FM_DPR_READ_OK, 0},
        {"read above the maximum length", FM_DPE_READ, 1, 2, 9, FM_DPR_CLASS1_REQUEST_ENDED, 4},
    };
    for (const Case& c : cases)
    {
        DPERequest r{};
        r.dwConnection = 5;
        r.iType = c.type;
        r.abParams[0] = c.slot;
        r.abParams[1] = c.second;
        r.abParams[2] = c.third;
        ASSERT_EQ(FM_OK, DPESendRequest(&r)) << c.name;
        const DPEResult result = NextResult();
        EXPECT_EQ(c.expected, result.iType) << c.name;
        EXPECT_EQ(c.content0, result.abContent[0]) << c.name;
        if (c.type == FM_DPE_ALARM_ACK)
        {
            EXPECT_EQ(2, result.abContent[1]) << c.name;
            EXPECT_EQ(20, result.abContent[2]) << c.name;
        }
    }
}

TEST_F(FieldmasterThreadTest, ConnectionCreatedAnewDuringAStepStartsClosed)
{
    const uint32_t id = Connect(100);
    // Block the thread inside the write's exchange, destroy the connection and create a new one,
    // which gets the same identifier.
    std::mutex mtx;
    std::condition_variable cv;
    bool inside = false;
    bool release = false;
    {
        auto lock = m_slave.Lock();
        m_slave.m_override = [&](const FakeDpSlave::Frame& f, std::vector<uint8_t>&) -> std::optional<int32_t>
        {
            if (f.ssap != 50 || f.data.empty() || f.data[0] != 0x5F)
            {
                return std::nullopt;
            }
            std::unique_lock<std::mutex> lock(mtx);
            inside = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            return std::nullopt;
        };
    }
    DPERequest write = Data(id, FM_DPE_WRITE, {7});
    ASSERT_EQ(FM_OK, DPESendRequest(&write));
    {
        std::unique_lock<std::mutex> lock(mtx);
        cv.wait(lock, [&] { return inside; });
    }
    ASSERT_EQ(FM_OK, DPEDestroyConnection(id));
    uint32_t again = 0;
    ASSERT_EQ(FM_OK, DPECreateConnection(&again));
    ASSERT_EQ(id, again);
    {
        std::lock_guard<std::mutex> lock(mtx);
        release = true;
    }
    cv.notify_all();
    // The old connection's step must not overwrite the new one: a read on it is refused in
    // the closed state, and the old write's result is gone with its connection.
    DPERequest read = Data(again, FM_DPE_READ, {}, 10);
    ASSERT_EQ(FM_OK, DPESendRequest(&read));
    const DPEResult r = NextResult();
    EXPECT_EQ(FM_DPR_ABORT, r.iType);
    EXPECT_EQ(FM_ABORT_STATE, r.abContent[5]);
    EXPECT_EQ(FM_DPR_CLOSED, NextResult().iType);
}

TEST_F(FieldmasterThreadTest, CycleNotificationOnlyWhenSlavesAreCycled)
{
    ASSERT_EQ(FM_OK, DPSetUserMsg(nullptr, KMRMsgGetCurrentThreadId(), m_message, 7));
    // DP-V1 traffic without any open slave completes no slave cycle.
    Connect(100);
    int cycles = 0;
    KMRMsg msg{};
    while (KMRMsgPeek(nullptr, &msg, 1) == 1)
    {
        cycles += msg.uiMessage == m_message && msg.wParam == 2 ? 1 : 0;
    }
    EXPECT_EQ(0, cycles);
    // With a slave open the cycle is reported.
    DPSlaveData d = Record();
    ASSERT_EQ(FM_QUEUED, FM_RESULT_CODE(DPOpenSlave(5, &d, 0)));
    do
    {
        msg = _NextMessage();
    } while (msg.wParam != 2);
}

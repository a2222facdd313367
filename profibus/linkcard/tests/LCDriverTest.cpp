// Tests of linkcard against the simulated card: open, SAPs, frame services, confirmations.
#include "LCDriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace
{
using CountFunction = uint32_t (*)();
using SetFunction = void (*)(int32_t);
using TextFunction = void (*)(const char*);

// What the driver handed to the dispatch function (it calls it on the caller's thread).
std::vector<uint32_t> g_dispatched;
void _Dispatch(const KMRMsg* pMsg_i)
{
    g_dispatched.push_back(pMsg_i->uiMessage);
}
} // namespace

class LinkcardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("KMR_FDL_PATH", CARD_SIM_DIR, 1);
        ::setenv("KMR_CARD_LIBRARY", "kmrcardsim", 1);
        m_sim = ::dlopen(CARD_SIM_DIR "/libkmrcardsim.so", RTLD_NOW);
        ASSERT_NE(nullptr, m_sim) << ::dlerror();
        m_count = reinterpret_cast<CountFunction>(::dlsym(m_sim, "KMRCardSimRequestCount"));
        m_silent = reinterpret_cast<SetFunction>(::dlsym(m_sim, "KMRCardSimSetSilent"));
        m_refuse = reinterpret_cast<SetFunction>(::dlsym(m_sim, "KMRCardSimSetRefuseSaps"));
        m_long = reinterpret_cast<SetFunction>(::dlsym(m_sim, "KMRCardSimSetLongAnswers"));
        m_twice = reinterpret_cast<SetFunction>(::dlsym(m_sim, "KMRCardSimSetConfirmTwice"));
        m_description = reinterpret_cast<TextFunction>(::dlsym(m_sim, "KMRCardSimSetDescription"));
        ASSERT_TRUE(m_count && m_silent && m_refuse && m_long && m_twice && m_description);
    }
    void TearDown() override
    {
        CloseFdl();
        m_silent(0);
        m_refuse(0);
        m_long(0);
        m_twice(0);
        m_description(nullptr);
        ::dlclose(m_sim);
    }

    void* m_sim = nullptr;
    CountFunction m_count = nullptr;
    SetFunction m_silent = nullptr;
    SetFunction m_refuse = nullptr;
    SetFunction m_long = nullptr;
    SetFunction m_twice = nullptr;
    TextFunction m_description = nullptr;
};

TEST_F(LinkcardTest, OpenReadsTheOwnStation)
{
    EXPECT_EQ(1, CloseFdl()); // not open
    ASSERT_EQ(0, OpenFdl(nullptr));
    EXPECT_EQ(1, OpenFdl("/CP_L2_1:/FLC"));
    EXPECT_EQ(2, GetFdlLsa(5));
    EXPECT_EQ(FDL_TYPE_CARD, GetFDLType());
    EXPECT_EQ(1, ParamConverter());
    EXPECT_EQ(0, CloseFdl());
    EXPECT_EQ(2, OpenFdl(std::string(100, 'x').c_str()));
    ::setenv("KMR_CARD_LIBRARY", "nosuchcard", 1);
    EXPECT_EQ(2, OpenFdl(nullptr));
}

TEST_F(LinkcardTest, SapsCountOnlyWhenConfirmed)
{
    ASSERT_EQ(0, OpenFdl(nullptr));
    EXPECT_EQ(2, DeactivateSap(62));
    m_refuse(1);
    EXPECT_EQ(1, ActivateSap(62));
    m_refuse(0);
    const uint32_t before = m_count();
    EXPECT_EQ(0, ActivateSap(62)); // tried again, because the refusal left it inactive
    EXPECT_EQ(before + 1, m_count());
    EXPECT_EQ(0, ActivateSap(62)); // active: no request
    EXPECT_EQ(before + 1, m_count());
    EXPECT_EQ(0, DeactivateSap(62));
}

TEST_F(LinkcardTest, CardWithoutSapDeactivation)
{
    m_description("SIMATIC NET CP5412 (A2)");
    ASSERT_EQ(0, OpenFdl(nullptr));
    const uint32_t before = m_count();
    // Checked before the SAP table: 0 even for a SAP that is not active, and no request.
    EXPECT_EQ(0, DeactivateSap(62));
    ASSERT_EQ(0, ActivateSap(62));
    EXPECT_EQ(0, DeactivateSap(62));
    EXPECT_EQ(0, CloseFdl());
    EXPECT_EQ(before + 1, m_count()) << "only the activation reaches the card";
}

TEST_F(LinkcardTest, ALateConfirmationAnswersNoLaterRequest)
{
    ASSERT_EQ(0, OpenFdl(nullptr));
    ASSERT_EQ(0, ActivateSap(62));
    uint8_t send[FDL_BUFFER_SIZE] = {};
    uint8_t receive[FDL_BUFFER_SIZE] = {};
    // The diagnosis of station 1 is confirmed twice; the second confirmation stays behind.
    m_twice(1);
    ASSERT_EQ(FDL_DL, SendSrd(62, 1, 60, send, receive));
    m_twice(0);
    // Station 9 does not exist: its own confirmation says so, not station 1's left-over data.
    EXPECT_EQ(FDL_NO_REPLY, SendSrd(62, 9, 60, send, receive));
    EXPECT_EQ(0, receive[FDL_LENGTH_INDEX]);
}

TEST_F(LinkcardTest, FrameServices)
{
    uint8_t send[FDL_BUFFER_SIZE] = {};
    uint8_t receive[FDL_BUFFER_SIZE] = {};
    EXPECT_EQ(FDL_LOCAL_ERROR, SendSrd(62, 1, 60, send, receive));
    ASSERT_EQ(0, OpenFdl(nullptr));
    ASSERT_EQ(0, ActivateSap(62));
    // Diagnosis of the simulated slave at station 1: data with its ident number.
    ASSERT_EQ(FDL_DL, SendSrd(62, 1, 60, send, receive));
    ASSERT_GE(receive[FDL_LENGTH_INDEX], 6);
    EXPECT_EQ(0x18, receive[4]);
    EXPECT_EQ(0x11, receive[5]);
    // No station there; a status request costs nothing.
    EXPECT_EQ(FDL_NO_REPLY, SendSrd(62, 9, 60, send, receive));
    EXPECT_EQ(0, receive[FDL_LENGTH_INDEX]);
    const uint32_t before = m_count();
    EXPECT_EQ(0, SendStatusRequest(1));
    EXPECT_EQ(before, m_count());
    // More than a frame carries (LE above 249) is refused, not wrapped; without SAPs two
    // more data bytes fit.
    send[FDL_LENGTH_INDEX] = 245;
    EXPECT_EQ(FDL_LOCAL_ERROR, SendSrd(62, 1, 60, send, receive));
    EXPECT_EQ(FDL_LOCAL_ERROR, SendSdn(62, 1, 60, send));
    send[FDL_LENGTH_INDEX] = 246;
    EXPECT_NE(FDL_LOCAL_ERROR, SendSdn(FDL_NO_SAP, 1, FDL_NO_SAP, send));
    send[FDL_LENGTH_INDEX] = 247;
    EXPECT_EQ(FDL_LOCAL_ERROR, SendSdn(FDL_NO_SAP, 1, FDL_NO_SAP, send));
}

TEST_F(LinkcardTest, AnswerLongerThanTheBufferIsCut)
{
    ASSERT_EQ(0, OpenFdl(nullptr));
    ASSERT_EQ(0, ActivateSap(62));
    m_long(1);
    // Exactly the documented buffer on the heap, so that a copy past it is caught by ASan too.
    std::vector<uint8_t> send(FDL_BUFFER_SIZE, 0);
    std::vector<uint8_t> receive(FDL_BUFFER_SIZE, 0xEE);
    ASSERT_EQ(FDL_DL, SendSrd(62, 1, 60, send.data(), receive.data()));
    EXPECT_EQ(255, receive[FDL_LENGTH_INDEX]);
    EXPECT_EQ(0x5C, receive[254]);
    EXPECT_EQ(0xEE, receive[255]) << "nothing is written past the 255 bytes the length byte can count";
}

TEST_F(LinkcardTest, SilentCardEndsWithResultCodes)
{
    ASSERT_EQ(0, OpenFdl(nullptr));
    // While it waits, the driver hands the window's messages to the dispatch function.
    KMRMsgQueue* window = KMRMsgCreateQueue();
    ASSERT_NE(nullptr, window);
    g_dispatched.clear();
    FDLSetDispatchMessage(&_Dispatch);
    FDLSethWnd(window);
    ASSERT_EQ(KMRMSG_OK, KMRMsgPostQueue(window, 0x0401, 0, 0));
    m_silent(1);
    uint8_t send[FDL_BUFFER_SIZE] = {};
    uint8_t receive[FDL_BUFFER_SIZE] = {};
    EXPECT_EQ(FDL_NO_REPLY, SendSrd(62, 1, 60, send, receive));
    EXPECT_EQ(std::vector<uint32_t>{0x0401}, g_dispatched);
    EXPECT_EQ(1, ActivateSap(50));
    EXPECT_EQ(0, CloseFdl());
    KMRMsgDestroyQueue(window);
}

TEST(LinkcardConfirmation, BlocksAreBoundsChecked)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> block;
        bool valid;
        std::size_t data;
    };
    const Case cases[] = {
        {"sound", {3, 1, 8, 0, 0, 0, 2, 0, 0xAA, 0xBB}, true, 2},
        {"shorter than its header", {3, 1, 8, 0}, false, 0},
        {"length past the block", {3, 1, 8, 0, 0, 0, 3, 0, 0xAA}, false, 0},
        {"length above 260", std::vector<uint8_t>(8 + 261, 0), false, 0},
        {"another service", {1, 1, 0, 0, 0, 0, 0, 0}, false, 0},
        {"a request, not a confirmation", {3, 0, 0, 0, 0, 0, 0, 0}, false, 0},
    };
    for (Case c : cases)
    {
        if (c.block.size() > 8 + 260)
        {
            c.block[0] = 3;
            c.block[1] = 1;
            c.block[6] = 5;
            c.block[7] = 1; // 261
        }
        uint8_t status = 0;
        std::vector<uint8_t> data;
        EXPECT_EQ(c.valid, LCDriver::ParseConfirmation(c.block.data(), c.block.size(), 3, status, data)) << c.name;
        if (c.valid)
        {
            EXPECT_EQ(c.data, data.size()) << c.name;
        }
    }
    for (int32_t status : {0, 1, 2, 3, 8, 9, 10, 12, 13, 16, 18, 19, 20, 21, 32, 33, 34})
    {
        EXPECT_EQ(status, LCDriver::StatusToResult(status));
    }
    for (int32_t status : {4, 11, 17, 22, 35, 255})
    {
        EXPECT_EQ(FDL_NO_REPLY, LCDriver::StatusToResult(status));
    }
}
